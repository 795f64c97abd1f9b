#pragma once

#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSResponder.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/graphics/CGGeometry.h"

#include <QList>
#include <QPointer>
#include <array>
#include <memory>

class ClipIndicatorView;
class EditController;
class HistogramView;
class NSButton;
class NSLayoutConstraint;
class NSPopUpButton;
class NSView;
class PanelColumnToolServices;

/// The histogram panel of the adjustment column: which channel draws on top (remembered in
/// "TopmostChannel"), collapsing and expanding, and the clipped-pixel display of one
/// channel at a time, switched by clicks on the clip indicators.
class HistogramUIController : public NSResponder, public NSMenuDelegate {
    LM_RESPONDER(HistogramUIController, NSResponder)
public:
    HistogramUIController();
    ~HistogramUIController() override;

    // Outlets (weak).
    QPointer<HistogramView> histogramView;
    QPointer<NSPopUpButton> histogramNSPopup;
    QPointer<NSButton> histogramDisclosureButton;
    QPointer<NSView> histogramBox;
    std::weak_ptr<NSLayoutConstraint> histogramBoxHeight;
    QPointer<ClipIndicatorView> luminanceClipIndicator;
    QPointer<ClipIndicatorView> redClipIndicator;
    QPointer<ClipIndicatorView> greenClipIndicator;
    QPointer<ClipIndicatorView> blueClipIndicator;
    /// The panel column, which draws the disclosure triangle. Weak.
    PanelColumnToolServices* adjustmentUIController = nullptr;

    /// Records the box's sizes, expands, becomes the channel menu's delegate and observes
    /// "Turn Off Overlays Notification".
    void awakeFromNib() override;

    EditController* editController() const { return m_editController; }
    /// Weak; hands its edit model to the histogram.
    void setEditController(EditController* controller);
    /// At each set-up of the column's panels: indicator channels and options, the model,
    /// and the stored topmost channel.
    void setupControls();

    void histogramDisclosure(NSObject* sender);
    void histogramTopmostChannelChanged(NSObject* sender);
    void toggleHotPixelsForChannel(qint32 channel, qint32 hotPixels);
    bool hotPixelsEnabledForChannel(qint32 channel) const;
    void clearHotPixels(const NSNotification& notification);
    NSPopUpButton* popup() const;

    bool histogramDisclosed() const { return m_histogramDisclosed; }
    CGSize histogramBoxFullSize() const { return m_fullSize; }
    CGSize histogramBoxCollapsedSize() const { return m_collapsedSize; }
    qint32 currentTopChannel() const { return m_currentTopChannel; }

    void menuWillOpen(NSMenu* menu) override;
    void menuWillHighlightItem(NSMenu* menu, NSMenuItem* item) override;
    void menuDidClose(NSMenu* menu) override;

    /// Builds the panel's views (box, histogram, channel popup, disclosure button and the
    /// four indicators) inside `parent` at `origin`, wires them to this controller and
    /// awakes it. The views belong to `parent`.
    void buildViews(NSView* parent, CGPoint origin, double width);
    /// The same inside a box already placed (the editor's column gives one): its frame is the
    /// expanded size, and its parent holds the height constraint.
    void buildViewsInBox(NSView* box);

private:
    EditController* m_editController = nullptr;
    CGSize m_fullSize = CGSizeZero;
    CGSize m_collapsedSize = CGSizeZero;
    bool m_histogramDisclosed = true;
    qint32 m_currentTopChannel = 0;
    NSMenuItem* m_highlightedItem = nullptr;
    // Luminance, red, green, blue: at most one on.
    std::array<bool, 4> m_hotPixelsEnabled{};
    std::shared_ptr<NSLayoutConstraint> m_ownedHeight;
    QList<NSObserverToken> m_observers;
    bool m_awake = false;
};
