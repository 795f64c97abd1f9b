#pragma once

#include "LumoraExtension/panels/SingleAdjustmentUIController.h"
#include "platform/appkit/NSMenu.h"

#include <QPointer>

class BlackAndWhiteAdjustment;
class NSPopUpButton;
class PanelActionTarget;

/// The black and white panel: red, green and blue weights of the grey mix, and a pull-down
/// of mixes that previews the highlighted one live and commits the chosen one as one step.
class BlackAndWhiteUIController_Mac : public SingleAdjustmentUIController, public NSMenuDelegate {
    LM_OBJECT(BlackAndWhiteUIController_Mac)
public:
    BlackAndWhiteUIController_Mac();
    ~BlackAndWhiteUIController_Mac() override;

    QString nibName() const override { return QStringLiteral("BlackAndWhite"); }
    QString adjustmentDisplayName() const override { return QStringLiteral("Black and White"); }
    double expandedHeightForAdjustmentUI() const override { return 129; }
    AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const override;
    /// The standard weights and not applied: an applied mix converts even at the defaults.
    bool adjustmentIsAtDefaultValues() const override;
    void setupControls(const CIFilterPtr& rawFilter) override;
    /// The three weights back to 0.299, 0.587, 0.114 and off, as one step.
    void reset() override;

    std::shared_ptr<BlackAndWhiteAdjustment> blackAndWhiteAdjustment() const;
    void redChanged();
    void greenChanged();
    void blueChanged();

    /// The mix of a pull-down tag (0 … 6); NO for any other tag.
    static bool mixForTag(long tag, double* red, double* green, double* blue);
    /// A highlighted or chosen item (`sender`), else the pop-up's selected tag.
    void presetPopupChanged(NSObject* sender);
    /// The chosen item: committed as one step "Change All Channels" from the mix before the menu.
    void presetPopupChosen(NSObject* sender);
    void setupUIFromPopupTag(long tag, bool commit);
    void setRed(double red, double green, double blue, bool undoable);

    // NSMenuDelegate
    void menuWillOpen(NSMenu* menu) override;
    void menuDidClose(NSMenu* menu) override;
    void menuWillHighlightItem(NSMenu* menu, NSMenuItem* item) override;

    AdjustmentSlider* redSlider() const;
    AdjustmentSlider* greenSlider() const;
    AdjustmentSlider* blueSlider() const;
    NSTextField* sliderValue(int row) const;
    NSPopUpButton* presetNSPopup() const;

protected:
    void buildBody(NSView* body) override;
    void copyExtraStateTo(SingleAdjustmentUIController& copy) const override;

private:
    void channelChanged(int row);
    void applyMix(double red, double green, double blue, bool apply, bool undoable);

    QPointer<AdjustmentSlider> m_sliders[3];
    QPointer<NSTextField> m_fields[3];
    QPointer<NSPopUpButton> m_presetNSPopup;
    std::shared_ptr<PanelActionTarget> m_actionTarget;
    double m_saveRed = 0.299;
    double m_saveGreen = 0.587;
    double m_saveBlue = 0.114;
    bool m_saveApplied = false;
    bool m_interactiveEnded = false;
    /// Bumped by every open, so that a withdrawal scheduled at a close ignores later opens.
    quint64 m_menuSession = 0;
};
