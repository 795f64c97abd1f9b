#pragma once

#include "platform/appkit/NSResponder.h"
#include "platform/appkit/NSTabView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <memory>

class NSColor;
class NSColorWell;
class NSImageView;
class NSPopUpButton;
class NSSlider;
class NSView;
class NSWindow;
class WatermarkImageGenerator;
class WatermarkModel;

/// The watermark pane of the Preferences window: text or picture, font family and face,
/// colour, outline, opacity, size, insets, and one of seven positions picked by clicking
/// the preview. Edits change the in-memory model; the settings file is written when the
/// Preferences window stops being main or key. Main thread.
class WatermarkController : public NSResponder, public NSTabViewDelegate, public NSTextFieldDelegate {
    LM_RESPONDER(WatermarkController, NSResponder)
public:
    /// The family a missing or uninstalled one becomes (through what it resolves to here).
    static const QString kFallbackFamily;

    WatermarkController();
    ~WatermarkController() override;

    void awakeFromNib() override;
    void prepareForDisplay() { updateWatermarkPreview(); }
    void populateFontMenus();
    /// The font name of the family's first member; empty for a family not installed.
    QString defaultFontStyleForFontName(const QString& familyName) const;
    void selectFontWithName(const QString& familyName, const QString& fontName);
    void setupStyleMenuWithFontName(const QString& familyName, const QString& fontName);
    void updateOutlineChoices();
    void updateWatermarkPreview();
    /// The dot where the watermark is drawn: the dots lie with y down in a y-up preview.
    int flipPosition() const;
    /// The position a click at `location` (the preview's y-up coordinates) picks in a
    /// preview of `size`: top third 0, 1, 2; middle band 6; bottom third 5, 4, 3.
    static int positionForClick(NSPoint location, NSSize size);

    void fontFamilyChanged(NSObject* sender);
    void fontStyleChanged(NSObject* sender);
    void opacityChanged(NSObject* sender);
    void sizeChanged(NSObject* sender);
    void xInsetChanged(NSObject* sender);
    void yInsetChanged(NSObject* sender);
    void colorWellChanged(NSObject* sender);
    /// Brings the shared colour panel up with this pane as its target.
    void colorButtonClicked(NSObject* sender);
    void fontColorChanged(NSObject* sender);
    void updateColor(std::shared_ptr<NSColor> color);
    void chooseImageClicked(NSObject* sender);
    /// What confirming the picture choice does: copies the file first; only then is the
    /// previous copy removed (when its name differs). A file no decoder reads is refused
    /// with an alert. YES when the picture was taken.
    bool useChosenImage(const QUrl& url);
    void clickOnPreview(NSObject* sender);
    /// Hides the shared font and colour panels and saves the model.
    void windowResignedMainNotification(const NSNotification& notification);

    void controlTextDidChange(const NSNotification& notification) override;
    void tabViewDidSelectTabViewItem(NSTabView* tabView, NSTabViewItem* item) override;

    const std::shared_ptr<WatermarkModel>& watermarkModel() const { return m_watermarkModel; }
    const std::shared_ptr<WatermarkImageGenerator>& imageGenerator() const { return m_imageGenerator; }
    QStringList fontFamilies() const { return m_fontFamilies; }

    /// Replaces the alert shown for a picture no decoder reads (tests).
    void setRefusalHandler(std::function<void(const QString& message)> handler) { m_refusal = std::move(handler); }

    QPointer<NSTabView> textImageTabView;
    QPointer<NSTextField> watermarkTextField;
    QPointer<NSImageView> watermarkImageView;
    QPointer<NSSlider> opacitySlider, sizeSlider, xInsetSlider, yInsetSlider;
    QPointer<NSTextField> opacityTextField, sizeTextField, xInsetTextField, yInsetTextField;
    QPointer<NSColorWell> colorWell;
    QPointer<NSPopUpButton> fontPopup;
    QPointer<NSPopUpButton> stylePopup;
    QPointer<NSView> previewView;
    QPointer<NSWindow> preferencesPanel;

private:
    void sliderChanged(NSObject* sender, void (WatermarkModel::*setter)(double), NSTextField* field);
    void showImage();

    QStringList m_fontFamilies;
    std::shared_ptr<WatermarkModel> m_watermarkModel;
    std::shared_ptr<WatermarkImageGenerator> m_imageGenerator;
    std::function<void(const QString&)> m_refusal;
    QList<NSObserverToken> m_observers;
};
