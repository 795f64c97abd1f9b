/*
 * Runs the histogram panel: it builds the views or works with ones already connected, keeps the
 * open or collapsed state, and passes channel choices and clipped-pixel toggles on. When the views
 * are built here, the order is views and height constraint first, then awakeFromNib, then
 * setupControls, because the later steps read what the earlier ones made. The popup menu's
 * delegate calls preview a channel on hover and settle it on close, with m_currentTopChannel as
 * the value to fall back to. Clipped-pixel changes are announced through notifications whose
 * object is the histogram's window.
 */
#include "LumoraExtension/workspace/HistogramUIController.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/panels/PanelColumnToolServices.h"
#include "LumoraExtension/workspace/ClipIndicatorView.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/HistogramView.h"
#include "platform/appkit/NSAnimationContext.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSLayoutConstraint.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSUserDefaults.h"

#include <algorithm>

namespace {

const QString kTurnOffOverlays = QStringLiteral("Turn Off Overlays Notification");
const QString kOverlaysChanged = QStringLiteral("Overlays Changed Notification");
const QString kTopmostChannel = QStringLiteral("TopmostChannel");
// Also the threshold in buildViewsInBox: a box no taller than this is laid out at kFullHeight
// instead.
constexpr double kCollapsedHeight = 29.0;
constexpr double kFullHeight = 160.0;
/// The clipped-pixel mode of each channel's display: luminance, red, green, blue.
constexpr qint32 kChannelModes[4] = {0, 3, 4, 5};

} // namespace

void HistogramUIController::registerActions(NSActionTable& table)
{
    // These selector strings must match the ones given to setAction in buildViewsInBox.
    table.action(SEL("histogramDisclosure:"), &HistogramUIController::histogramDisclosure);
    table.action(SEL("histogramTopmostChannelChanged:"), &HistogramUIController::histogramTopmostChannelChanged);
}

HistogramUIController::HistogramUIController() = default;

HistogramUIController::~HistogramUIController()
{
    // The menu's delegate is cleared just when it is still this controller, so a delegate set by
    // someone else stays in place.
    if (histogramNSPopup && histogramNSPopup->menu() && histogramNSPopup->menu()->delegate() == this)
        histogramNSPopup->menu()->setDelegate(nullptr);
}

void HistogramUIController::awakeFromNib()
{
    // A second run would add a second observer, and would record the collapsed height as the full
    // one if the panel were closed by then.
    if (m_awake)
        return;
    m_awake = true;
    const double width = histogramBox ? histogramBox->frame().size.width : 0;
    const auto height = histogramBoxHeight.lock();
    // The full height comes from the constraint, so the constraint must exist before this runs;
    // without one the height is recorded as 0.
    m_fullSize = CGSizeMake(width, height ? height->constant() : 0);
    m_collapsedSize = CGSizeMake(width, kCollapsedHeight);
    m_histogramDisclosed = true;
    if (histogramView) {
        histogramView->setDisclosed(true);
        histogramView->setWhichHistogramImage(0);
    }
    if (histogramNSPopup && histogramNSPopup->menu())
        histogramNSPopup->menu()->setDelegate(this);
    m_observers.append(NSNotificationCenter::defaultCenter().addObserverForName(
        kTurnOffOverlays, nullptr, nullptr, [this](const NSNotification& n) { clearHotPixels(n); }));
    NSResponder::awakeFromNib();
}

void HistogramUIController::setEditController(EditController* controller)
{
    m_editController = controller;
    if (histogramView)
        histogramView->setEditModel(controller ? controller->editModel() : nullptr);
}

void HistogramUIController::setupControls()
{
    // The index is the channel number used throughout: 0 luminance, 1 red, 2 green, 3 blue. It
    // also picks the entry of kChannelModes.
    const std::array<ClipIndicatorView*, 4> indicators{luminanceClipIndicator, redClipIndicator, greenClipIndicator,
                                                       blueClipIndicator};
    for (int c = 0; c < 4; ++c) {
        if (!indicators[c])
            continue;
        indicators[c]->setChannel(c);
        indicators[c]->setHotPixelsOptions(kChannelModes[c]);
    }
    if (!histogramView)
        return;
    histogramView->setEditModel(m_editController ? m_editController->editModel() : nullptr);
    histogramView->setShowExtendedRange(false);
    const auto stored = NSUserDefaults::standardUserDefaults().integerForKey(kTopmostChannel);
    // Clamping keeps a stored number within the four menu tags: 7 becomes 3 and -2 becomes 0.
    const auto channel = qint32(std::clamp<qint64>(stored, 0, 3));
    histogramView->setTopmostChannel(channel);
    if (histogramNSPopup)
        histogramNSPopup->selectItemWithTag(channel);
}

void HistogramUIController::histogramDisclosure(NSObject*)
{
    m_histogramDisclosed = !m_histogramDisclosed;
    const bool open = m_histogramDisclosed;
    NSAnimationContext::runAnimationGroup([&](NSAnimationContext&) {
        // The box moves between the two heights recorded in awakeFromNib, so later changes to the
        // constraint do not alter the open size.
        if (const auto height = histogramBoxHeight.lock())
            height->animator().setConstant(open ? m_fullSize.height : m_collapsedSize.height);
    });
    if (adjustmentUIController && histogramDisclosureButton)
        adjustmentUIController->_setupDisclosureTriangle(histogramDisclosureButton, open, true);
    if (histogramView) {
        NSAnimationContext::runAnimationGroup(
            [&](NSAnimationContext&) { histogramView->animator().setAlphaValue(open ? 1.0 : 0.0); });
        // Besides hiding, this tells the view whether to measure: while closed it requests nothing
        // for new images, and on opening it asks for fresh counts.
        histogramView->setDisclosed(open);
    }
    if (histogramNSPopup)
        histogramNSPopup->setHidden(!open);
    for (ClipIndicatorView* indicator : {luminanceClipIndicator.data(), redClipIndicator.data(),
                                         greenClipIndicator.data(), blueClipIndicator.data()})
        if (indicator)
            indicator->setIndicatorVisible(open);
}

void HistogramUIController::histogramTopmostChannelChanged(NSObject* sender)
{
    if (!histogramView)
        return;
    // Any sender that is not a menu item, null included, leaves the channel alone and just stores
    // the view's current one. menuDidClose relies on this.
    if (const auto* item = dynamic_cast<NSMenuItem*>(sender))
        histogramView->setTopmostChannel(qint32(item->tag()));
    NSUserDefaults::standardUserDefaults().setInteger(histogramView->topmostChannel(), kTopmostChannel);
    histogramView->setNeedsDisplay(true);
}

void HistogramUIController::menuWillOpen(NSMenu*)
{
    // Remembered so that menuDidClose can undo the previews made by hovering.
    if (histogramView)
        m_currentTopChannel = histogramView->topmostChannel();
}

void HistogramUIController::menuWillHighlightItem(NSMenu*, NSMenuItem* item)
{
    // Hovering previews the channel; closing decides whether it stays.
    if (!item || !histogramNSPopup)
        return;
    // Sends the popup's own action with the hovered item as sender, so
    // histogramTopmostChannelChanged reads the channel from the item's tag.
    if (NSResponder* target = histogramNSPopup->target())
        target->performAction(histogramNSPopup->action(), item);
}

void HistogramUIController::menuDidClose(NSMenu* menu)
{
    if (!histogramView)
        return;
    NSMenuItem* highlighted = menu ? menu->highlightedItem() : nullptr;
    // The preview stays if the highlighted item is also the selected one. Otherwise the old
    // channel returns: opened on 0, hovered over 2 and closed without a choice, the view goes back
    // to 0.
    if (highlighted && histogramNSPopup && highlighted == histogramNSPopup->selectedItem())
        m_currentTopChannel = histogramView->topmostChannel();
    else
        histogramView->setTopmostChannel(m_currentTopChannel);
    // Hovering has already written previewed channels to the defaults, so the settled one is
    // stored over them.
    histogramTopmostChannelChanged(nullptr);
}

bool HistogramUIController::hotPixelsEnabledForChannel(qint32 channel) const
{
    // The range test comes first, so an unknown channel reads as off and never indexes the array.
    return channel >= 0 && channel <= 3 && m_hotPixelsEnabled[std::size_t(channel)];
}

void HistogramUIController::toggleHotPixelsForChannel(qint32 channel, qint32)
{
    // Copied before posting, because the notification below comes back to clearHotPixels for this
    // window and empties m_hotPixelsEnabled. Without the copy, a click on a lit channel would turn
    // it on again.
    const std::array<bool, 4> before = m_hotPixelsEnabled;
    const void* win = histogramView ? static_cast<const void*>(histogramView->window()) : nullptr;
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    center.postNotificationName(kTurnOffOverlays, win);
    m_hotPixelsEnabled = {};
    if (channel >= 0 && channel <= 3) {
        // With red on, toggling red leaves everything off, while toggling green leaves green alone
        // on with mode 4. A channel outside 0 to 3 just switches the display off.
        m_hotPixelsEnabled[std::size_t(channel)] = !before[std::size_t(channel)];
        if (m_editController)
            m_editController->setHotPixelsMultichannelMode(kChannelModes[channel]);
    }
    if (m_editController) {
        m_editController->setHotPixelsEnabled(
            std::any_of(m_hotPixelsEnabled.begin(), m_hotPixelsEnabled.end(), [](bool on) { return on; }));
        m_editController->setHotPixelsLuminanceMode(0);
    }
    // Posted last, so an observer that asks hotPixelsEnabledForChannel sees the new state.
    center.postNotificationName(kOverlaysChanged, win);
}

void HistogramUIController::clearHotPixels(const NSNotification& notification)
{
    const void* win = histogramView ? static_cast<const void*>(histogramView->window()) : nullptr;
    // Reacts to its own window alone. A histogram without a window ignores the notification, even
    // one whose object is null.
    if (!win || notification.object != win)
        return;
    m_hotPixelsEnabled = {};
    if (m_editController)
        m_editController->setHotPixelsMultichannelMode(0);
    NSNotificationCenter::defaultCenter().postNotificationName(kOverlaysChanged, win, notification.userInfo);
}

void HistogramUIController::buildViews(NSView* parent, CGPoint origin, double width)
{
    auto* box = new NSView(NSMakeRect(origin.x, origin.y, width, kFullHeight));
    parent->addSubview(box);
    buildViewsInBox(box);
}

void HistogramUIController::buildViewsInBox(NSView* box)
{
    histogramBox = box;
    const double width = box->frame().size.width;
    // A box given at 29 points or less counts as collapsed, so its contents are laid out for 160;
    // a taller box keeps its own height.
    const double full = box->frame().size.height > kCollapsedHeight ? box->frame().size.height : kFullHeight;
    // The constraint lives with the box's parent, which lays out whatever follows the box.
    NSView* holder = box->superview() ? box->superview() : box;
    m_ownedHeight = NSLayoutConstraint::constraintWithItem(box, NSLayoutAttributeHeight, NSLayoutRelationEqual, nullptr,
                                                           NSLayoutAttributeNotAnAttribute, 1, full);
    holder->addConstraint(m_ownedHeight);
    // The outlet is weak; m_ownedHeight is the strong reference that keeps the constraint alive
    // for it.
    histogramBoxHeight = m_ownedHeight;

    // The margin below the views is the flexible one, so they keep their distance from the top
    // edge when the box's height changes.
    const unsigned top = NSViewMinYMargin;
    auto* disclosure = new NSButton(NSMakeRect(6, full - 24, 20, 20));
    disclosure->setAutoresizingMask(top);
    disclosure->setTitle(localizedString(QStringLiteral("Histogram")));
    disclosure->setTarget(this);
    disclosure->setAction(SEL("histogramDisclosure:"));
    box->addSubview(disclosure);
    histogramDisclosureButton = disclosure;

    auto* popup = new NSPopUpButton(NSMakeRect(width - 128, full - 26, 120, 24));
    popup->setAutoresizingMask(top | NSViewMinXMargin);
    const QString titles[4] = {QStringLiteral("Luminance"), QStringLiteral("Red"), QStringLiteral("Green"),
                               QStringLiteral("Blue")};
    for (int c = 0; c < 4; ++c) {
        popup->addItemWithTitle(localizedString(titles[c]));
        // The tag carries the channel number: setupControls selects by it and the popup's action
        // reads it back.
        popup->lastItem()->setTag(c);
    }
    popup->setTarget(this);
    popup->setAction(SEL("histogramTopmostChannelChanged:"));
    box->addSubview(popup);
    histogramNSPopup = popup;

    auto* view = new HistogramView(NSMakeRect(8, 30, width - 16, full - 62));
    view->setAutoresizingMask(top);
    box->addSubview(view);
    view->awakeFromNib();
    histogramView = view;

    std::array<ClipIndicatorView*, 4> indicators{};
    for (int c = 0; c < 4; ++c) {
        // Indicators sit 22 points apart, at x 8, 30, 52 and 74.
        indicators[std::size_t(c)] = new ClipIndicatorView(NSMakeRect(8 + 22 * c, 8, 14, 14));
        indicators[std::size_t(c)]->setAutoresizingMask(top);
        indicators[std::size_t(c)]->setHistogramUIController(this);
        box->addSubview(indicators[std::size_t(c)]);
        // The views are made in code, so nothing else here sends them awakeFromNib.
        indicators[std::size_t(c)]->awakeFromNib();
    }
    luminanceClipIndicator = indicators[0];
    redClipIndicator = indicators[1];
    greenClipIndicator = indicators[2];
    blueClipIndicator = indicators[3];
    view->setClipIndicators(indicators[0], indicators[1], indicators[2], indicators[3]);
    // Must follow the wiring above: it reads the box, the constraint and the popup's menu, and
    // setupControls then fills the connected views.
    awakeFromNib();
    setupControls();
}

NSPopUpButton* HistogramUIController::popup() const
{
    return histogramNSPopup.data();
}
