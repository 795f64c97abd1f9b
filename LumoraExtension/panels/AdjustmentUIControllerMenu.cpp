// The column's smaller services: the menu that adds panels, the preset popup's entries, the
// Ctrl-key display of clipped pixels, the shooting-information line with its popover, the help
// popover, the non-RAW notice and the conversion of user LUT files.
#include "LumoraExtension/panels/AdjustmentUIController.h"

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/BasicsAdjustment.h"
#include "LumoraExtension/model/BlackAndWhiteAdjustment.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/DepthAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/EnhanceAdjustment.h"
#include "LumoraExtension/model/LevelsAdjustment.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/PresetManager.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/model/SharpenAdjustment.h"
#include "LumoraExtension/model/VignetteAdjustment.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "LumoraExtension/raw/MetadataParser.h"
#include "LumoraExtension/render/AutoEnhanceAdjustment.h"
#include "LumoraExtension/render/LUTSupport.h"
#include "LumoraExtension/shell/SimpleBackgroundWashView.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "LumoraExtension/workspace/EditController.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSLog.h"

#include <QFileInfo>
#include <algorithm>

namespace {

// Action given to the fixed reorder and default-set entries as well as to the adjustment entries,
// so one handler serves them all and tells them apart by tag.
const SEL kAddAdjustment("addAdjustmentIfNotPresent:");
// Marks the entry for the last edited preset. Being negative, it can't collide with the tags of
// the listed presets, which count up from 4.
constexpr long kLastEditPresetTag = -1000;
// Half a second, 500,000,000 ns. It bounds how long the clipping display can outlast the released
// key when no slider moves.
constexpr std::int64_t kHotPixelPollNanoseconds = NSEC_PER_SEC / 2;

// Reads the modifier state at the moment of the call rather than from an event, so the timer can
// use it as well as a slider's request.
bool commandHeld()
{
    return (NSEvent::currentModifierFlags() & NSEventModifierFlagCommand) != 0;
}

// Creates an empty label already attached to its parent; the text is filled in later, when the
// popover is about to show or has just been shown.
NSTextField* popoverLabel(NSView* parent, const NSRect& frame)
{
    auto* field = NSTextField::labelWithString(QString());
    field->setFrame(frame);
    parent->addSubview(field);
    return field;
}

} // namespace

// ---- views the interface file would carry ------------------------------------------------------

void AdjustmentUIController::makeMenuAndPopoverViews()
{
    if (!m_adjustmentMenu) {
        // The fixed entries: the pull-down's title, then reorder (-2) and the default set (-3).
        auto* popup = new NSPopUpButton(NSMakeRect(0, 0, 160, 24), true);
        auto menu = std::make_shared<NSMenu>();
        // With automatic enabling off, the enabled flag passed for each item is the one that
        // counts. The preset menu depends on this too, where "Apply Preset" is a disabled caption.
        menu->setAutoenablesItems(false);
        menu->addItem(
            menuItemWithTitle(localizedString(QStringLiteral("Add Adjustment")), false, -1, true, 0));
        menu->addItem(NSMenuItem::separatorItem());
        for (const auto& [key, tag] : { std::pair { QStringLiteral("Reorder Adjustments…"), -2L },
                 std::pair { QStringLiteral("Reset Default Adjustments"), -3L } }) {
            auto item = menuItemWithTitle(localizedString(key), false, tag, true, 0);
            item->setAction(kAddAdjustment);
            // "Reset Default Adjustments" gets no represented object, so its tag -3 is all the
            // handler has to recognise it by.
            item->setTarget(this);
            menu->addItem(item);
        }
        popup->setMenu(menu);
        m_adjustmentMenu = popup;
    }
    if (!m_presetPopup) {
        // Fixed items 0…4 and one trailing item; the entries between are rebuilt.
        auto* popup = new NSPopUpButton(NSMakeRect(0, 0, 160, 24), true);
        auto menu = std::make_shared<NSMenu>();
        menu->setAutoenablesItems(false);
        menu->addItem(menuItemWithTitle(localizedString(QStringLiteral("Presets")), false, -1, true, 0));
        menu->addItem(
            menuItemWithTitle(localizedString(QStringLiteral("Save as New Preset…")), false, 1, true, 0));
        menu->addItem(menuItemWithTitle(localizedString(QStringLiteral("Edit Presets…")), false, 2, true, 0));
        menu->addItem(NSMenuItem::separatorItem());
        menu->addItem(
            menuItemWithTitle(localizedString(QStringLiteral("Apply Preset")), false, -4, false, 0));
        menu->addItem(
            menuItemWithTitle(localizedString(QStringLiteral("Show Presets Folder")), false, -5, true, 0));
        popup->setMenu(menu);
        m_presetPopup = popup;
    }
    if (!m_metadataView) {
        auto* view = new SimpleBackgroundWashView(NSMakeRect(0, 0, 260, 150));
        // Six rows, 22 points apart, with y running from 124 for the first to 14 for the last. The
        // order must match the array of values in _setMetadataDisplay(), which fills them by
        // position.
        for (int i = 0; i < 6; ++i)
            m_metadataFields << QPointer<NSTextField>(
                popoverLabel(view, NSMakeRect(12, 124 - 22 * i, 236, 18)));
        view->setHidden(true);
        m_metadataView = view;
    }
    if (!m_shootingInfoLabel) {
        m_shootingInfoLabel = NSTextField::labelWithString(QString());
        if (NSColorPtr color
            = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Label Text Field Text Color")))
            m_shootingInfoLabel->setTextColor(color);
    }
    if (!m_nonRAWAlertButton) {
        auto* button = new PanelButton(NSMakeRect(0, 0, 24, 20));
        button->setTitle(QStringLiteral("i"));
        button->setToolTip(localizedString(QStringLiteral("Non RAW Tooltip")));
        // The handler must not own the controller. weak_from_this() also yields a usable pointer
        // only once a shared_ptr owns the object, so calling this from the constructor would leave
        // a button that does nothing.
        const std::weak_ptr<AdjustmentUIController> weak = weak_from_this();
        // The button closes the popover when it shows, and otherwise tells about non-RAW files.
        button->setClickHandler(weak, [weak] {
            auto self = weak.lock();
            if (!self)
                return;
            if (self->m_metadataView && !self->m_metadataView->isHidden())
                self->metadataButtonPressed();
            else
                self->nonRAWButtonPressed(self->m_nonRAWAlertButton.data());
        });
        m_nonRAWAlertButton = button;
    }
    if (!m_helpView) {
        auto* view = new SimpleBackgroundWashView(NSMakeRect(0, 0, 320, 120));
        m_helpViewTextField = popoverLabel(view, NSMakeRect(14, 10, 292, 100));
        view->setHidden(true);
        m_helpView = view;
    }
    // _setMetadataDisplay() uses the parser without a check and relies on this having run.
    if (!m_metadataParser)
        m_metadataParser = std::make_shared<MetadataParser>();
}

NSPopUpButton* AdjustmentUIController::adjustmentMenu() const
{
    // Null until makeMenuAndPopoverViews() has run; the same goes for the view accessors below.
    return m_adjustmentMenu.data();
}
NSPopUpButton* AdjustmentUIController::presetNSPopupMenu() const
{
    return m_presetPopup.data();
}
SimpleBackgroundWashView* AdjustmentUIController::metadataView() const
{
    return m_metadataView.data();
}
NSTextField* AdjustmentUIController::shootingInfoLabel() const
{
    return m_shootingInfoLabel.data();
}
NSButton* AdjustmentUIController::nonRAWAlertButton() const
{
    return m_nonRAWAlertButton.data();
}
SimpleBackgroundWashView* AdjustmentUIController::helpView() const
{
    return m_helpView.data();
}
NSTextField* AdjustmentUIController::helpViewTextField() const
{
    return m_helpViewTextField.data();
}

NSTextField* AdjustmentUIController::metadataField(int index) const
{
    // The index counts from 1, while the list counts from 0: 1 gives the first row and 6 the last.
    // 0, 7 or a call before the views exist gives null.
    return index >= 1 && index <= m_metadataFields.size() ? m_metadataFields[index - 1].data() : nullptr;
}

// Puts the information line and its button into the given parent. The views are created even when
// the parent is null, so later calls can still fill them.
void AdjustmentUIController::placeShootingInfo(
    NSView* parent, const NSRect& labelFrame, const NSRect& buttonFrame)
{
    makeMenuAndPopoverViews();
    if (!parent)
        return;
    m_shootingInfoLabel->setFrame(labelFrame);
    parent->addSubview(m_shootingInfoLabel.data());
    m_nonRAWAlertButton->setFrame(buttonFrame);
    m_nonRAWAlertButton->setHidden(true); // until an image shows whether it is RAW
    parent->addSubview(m_nonRAWAlertButton.data());
}

// Picks the view that popovers are added to, so that they can extend beyond the column. In the
// extension that is the main containing view; otherwise it is the content view of the window
// holding the column or, failing that, the image. The result can be null, which both popover
// methods check before placing anything.
NSView* AdjustmentUIController::popoverContainer() const
{
    if (gRunningInExtension && m_mainContainingView)
        return m_mainContainingView.data();
    NSWindow* window = m_adjustmentView ? m_adjustmentView->window() : nullptr;
    if (!window && m_imageView)
        window = m_imageView->window();
    return window ? window->contentView() : m_mainContainingView.data();
}

// ---- the adjustment menu -----------------------------------------------------------------------

std::shared_ptr<NSMenuItem> AdjustmentUIController::menuItemWithTitle(
    const QString& title, bool, long tag, bool enabled, long)
{
    auto item = std::make_shared<NSMenuItem>(title, SEL(), QString());
    item->setTag(tag);
    item->setEnabled(enabled);
    return item;
}

bool AdjustmentUIController::skipAdjustmentForMenu(const AdjustmentPtr& adjustment) const
{
    // The RAW tuning and the automatic enhancement are always present, never added by hand.
    if (std::dynamic_pointer_cast<RFTAdjustment>(adjustment)
        || std::dynamic_pointer_cast<AutoEnhanceAdjustment>(adjustment))
        return true;
    // Depth is offered only while m_canApplyDepth is set, so the menu has to be reloaded after
    // that flag changes. A null adjustment matches no cast and is not skipped here; the caller
    // filters it out.
    return !m_canApplyDepth && std::dynamic_pointer_cast<DepthAdjustment>(adjustment);
}

// Chooses the Control shortcut by the adjustment's class. Letters must stay unique: B goes to
// basics, so black and white takes M, and C goes to crop, so curves takes U. A class not in the
// chain, or a null adjustment, gets an empty key and so no shortcut.
void AdjustmentUIController::keyEquivalentForAdjustment(const AdjustmentPtr& adjustment, NSMenuItem* item)
{
    if (!item)
        return;
    const Adjustment* a = adjustment.get();
    QString key;
    if (dynamic_cast<const BasicsAdjustment*>(a))
        key = QStringLiteral("b");
    else if (dynamic_cast<const BlackAndWhiteAdjustment*>(a))
        key = QStringLiteral("m");
    else if (dynamic_cast<const CropAdjustment*>(a))
        key = QStringLiteral("c");
    else if (dynamic_cast<const LevelsAdjustment*>(a))
        key = QStringLiteral("l");
    else if (dynamic_cast<const CurvesAdjustment*>(a))
        key = QStringLiteral("u");
    else if (dynamic_cast<const EnhanceAdjustment*>(a))
        key = QStringLiteral("e");
    else if (dynamic_cast<const SharpenAdjustment*>(a))
        key = QStringLiteral("s");
    else if (dynamic_cast<const VignetteAdjustment*>(a))
        key = QStringLiteral("v");
    else if (dynamic_cast<const WhiteBalanceAdjustment*>(a))
        key = QStringLiteral("w");
    item->setKeyEquivalent(key);
    item->setKeyEquivalentModifierMask(NSEventModifierFlagControl);
}

// Rebuilds the adjustment entries in alphabetical order while leaving the fixed, negatively tagged
// ones alone. Call it again whenever the set of adjustments or the depth flag changes.
void AdjustmentUIController::loadAdjustmentMenu()
{
    makeMenuAndPopoverViews();
    const NSMenuPtr menu = m_adjustmentMenu->menu();
    // Runs from the end so that a removal doesn't shift the indexes still to be visited. The sign
    // of the tag separates generated entries from fixed ones, so a new fixed entry needs a
    // negative tag.
    for (long i = menu->numberOfItems() - 1; i >= 0; --i)
        if (NSMenuItem* item = menu->itemAtIndex(i); item && item->tag() >= 0)
            menu->removeItemAtIndex(i);
    QStringList names = m_localizedNameToAdjustment.keys();
    std::sort(
        names.begin(), names.end(), [](const QString& a, const QString& b) { return a.compare(b) < 0; });
    long tag = 0;
    // Walks the names backwards because each item is inserted at index 1, just below the title,
    // and pushes the earlier ones down. For A, B and C, C goes in first with tag 0, then B with 1
    // and A with 2, and the menu reads A, B, C. Tags therefore run against the visible order.
    for (auto it = names.crbegin(); it != names.crend(); ++it) {
        const AdjustmentPtr adjustment = m_localizedNameToAdjustment.value(*it);
        if (!adjustment || skipAdjustmentForMenu(adjustment))
            continue;
        auto item = menuItemWithTitle(*it, false, tag++, true, 0);
        item->setTarget(this);
        item->setAction(kAddAdjustment);
        // The item carries the adjustment itself, which the handler and the check marks read back;
        // neither relies on the tag to find it.
        item->setRepresentedObject(variantFromObject(adjustment));
        keyEquivalentForAdjustment(adjustment, item.get());
        menu->insertItem(item, 1);
    }
    // The new items carry no check marks yet, so the state is worked out again from the panels.
    updateAdjustmentMenuForCurrentControllers();
}

// Ticks the entries whose adjustment is applied in some panel. It changes only the state of
// existing items, so it is cheaper than a reload when just the panels have changed.
void AdjustmentUIController::updateAdjustmentMenuForCurrentControllers()
{
    if (!m_adjustmentMenu)
        return;
    // Compared by localized name rather than by object, so a panel may hold a different instance
    // from the one in the menu. Two adjustments sharing a name would be ticked together.
    QSet<QString> applied;
    for (const auto& panel : m_adjustmentUIControllers)
        if (panel && panel->adjustment() && panel->adjustment()->applied())
            applied.insert(panel->adjustment()->localizedName());
    for (const NSMenuItemPtr& item : m_adjustmentMenu->menu()->itemArray()) {
        // Fixed entries carry no adjustment and so end up unticked.
        const auto adjustment = objectFromVariant<Adjustment>(item->representedObject());
        item->setState(adjustment && applied.contains(adjustment->localizedName()) ? NSControlStateValueOn
                                                                                   : NSControlStateValueOff);
    }
}

void AdjustmentUIController::addAdjustmentFromMenuItem(NSObject* sender)
{
    auto* item = dynamic_cast<NSMenuItem*>(sender);
    if (!item)
        return;
    if (item->tag() == -2) {
        NSLog(QStringLiteral("AdjustmentUIController: the reorder sheet is not available"));
        return;
    }
    // For "Reset Default Adjustments" there is no adjustment to pass on, and the tag -3 tells the
    // receiver what was chosen. Adjustment entries pass both their object and a tag of 0 or more.
    addAdjustmentIfNotPresent(objectFromVariant<Adjustment>(item->representedObject()), item->tag());
}

// ---- the preset popup ----------------------------------------------------------------------------

void AdjustmentUIController::updatePresetPopupMenu()
{
    makeMenuAndPopoverViews();
    // Mirrors the three fixed items after the title. _loadPresets() uses only their number, so
    // this list must keep the same length as the fixed part of the menu.
    QList<NSMenuItemPtr> leading;
    leading << menuItemWithTitle(localizedString(QStringLiteral("Save as New Preset…")), false, 1, true, 0)
            << menuItemWithTitle(localizedString(QStringLiteral("Edit Presets…")), false, 2, true, 0)
            << NSMenuItem::separatorItem();
    _loadPresets(leading);
    m_presetPopup->selectItem(nullptr);
}

// Replaces the entries between the fixed head and the trailing folder item. Only the size of the
// argument matters: with L = 3, the presets start at index 5, or at index 8 when the last edited
// preset is shown above them between two separators.
void AdjustmentUIController::_loadPresets(const QList<NSMenuItemPtr>& leadingEntries)
{
    if (!m_presetPopup)
        return;
    const NSMenuPtr menu = m_presetPopup->menu();
    const long L = long(leadingEntries.size());
    long base = L;
    if (m_lastEditPreset) {
        // With L = 3 these go to indexes 5, 6 and 7. Anything left from an earlier call, including
        // an older block like this one, moves down to 8 and beyond, where the loop below removes
        // it.
        menu->insertItem(NSMenuItem::separatorItem(), L + 2);
        menu->insertItem(
            menuItemWithTitle(m_lastEditPreset->name(), false, kLastEditPresetTag, true, 0), L + 3);
        menu->insertItem(NSMenuItem::separatorItem(), L + 4);
        base = L + 3;
    }
    // Deletes at one fixed index until only the head and the trailing item remain. Without a last
    // edited preset, base is 3: items go from index 5 until 6 are left, namely 0 to 4 and the
    // folder entry. With one, base is 6: items go from index 8 until 9 are left.
    while (menu->numberOfItems() > base + 3)
        menu->removeItemAtIndex(base + 2);
    // An override, even an empty one, takes the place of the shared manager's list.
    const QList<PresetPtr> presets
        = m_presetsOverride ? *m_presetsOverride : PresetManager::sharedPresetManager().presets();
    // The tag encodes the position in the list: with L = 3 the first preset gets 4 and the third
    // gets 6, so a preset's index is its tag minus 4.
    for (int i = 0; i < presets.size(); ++i)
        if (presets[i])
            menu->insertItem(menuItemWithTitle(presets[i]->name(), false, L + 1 + i, true, 0), base + 2 + i);
    if (presets.isEmpty())
        menu->insertItem(
            menuItemWithTitle(localizedString(QStringLiteral("No Presets")), false, 0, false, 0), 5);
    m_presetPopup->setTitle(localizedString(QStringLiteral("Presets")));
}

// ---- the clipping key -----------------------------------------------------------------------------

void AdjustmentUIController::_updateHotPixels(int type)
{
    const auto controller = m_editController.lock();
    if (!controller)
        return;
    const bool held = commandHeld();
    if (held && !m_hotPixelsHotKeySet) {
        // Must be read before the setters below, or the temporary values would be saved as the
        // user's own.
        m_saveHotPixelsEnabled = controller->hotPixelsEnabled();
        m_saveHotPixelsLuminanceMode = controller->hotPixelsLuminanceMode();
        controller->setHotPixelsEnabled(true);
        controller->setHotPixelsLuminanceMode(0);
        // The type matters only when the display is switched on. Another value leaves the
        // multichannel mode as it was, and a different type arriving while the key stays down
        // changes nothing until it has been released.
        if (type == 0)
            controller->setHotPixelsMultichannelMode(2);
        else if (type == 1)
            controller->setHotPixelsMultichannelMode(1);
        else if (type == 2)
            controller->setHotPixelsMultichannelMode(6);
        m_hotPixelsHotKeySet = true;
    } else if (m_hotPixelsHotKeySet && !held) {
        controller->setHotPixelsEnabled(m_saveHotPixelsEnabled);
        controller->setHotPixelsLuminanceMode(m_saveHotPixelsLuminanceMode);
        // The multichannel mode goes back to 0 rather than to a saved value; only the other two
        // settings are remembered.
        controller->setHotPixelsMultichannelMode(0);
        m_hotPixelsHotKeySet = false;
    } else {
        // Nothing changed, so no notification goes out and the overlays aren't redrawn for every
        // slider step.
        return;
    }
    NSNotificationCenter::defaultCenter().postNotificationName(
        kOverlaysChangedNotification, notificationWindow());
}

// Catches a key release that no slider movement reports. It only ever switches the display off,
// and the 0 it passes has no effect on that path. Each call queues the next one, so a single
// outside call keeps the poll running.
void AdjustmentUIController::hotPixelTimer()
{
    m_createdHotPixelTimer = true;
    if (m_hotPixelsHotKeySet && !commandHeld())
        _updateHotPixels(0);
    // Held weakly, so the poll ends with the column.
    const std::weak_ptr<AdjustmentUIController> weak = weak_from_this();
    dispatch_after(
        dispatch_time(DISPATCH_TIME_NOW, kHotPixelPollNanoseconds), dispatch_get_main_queue(), [weak] {
            if (auto self = weak.lock())
                self->hotPixelTimer();
        });
}

// ---- shooting information --------------------------------------------------------------------------

void AdjustmentUIController::_setMetadataDisplay()
{
    // Needed here because this can be called before any popover has been opened.
    makeMenuAndPopoverViews();
    const auto controller = m_editController.lock();
    const EditModelPtr model = editModel();
    const QVariantMap properties = controller ? controller->metadataProperties() : QVariantMap();
    // Without a model the orientation falls back to 1, the TIFF value for an upright image.
    // Without a controller the parser gets an empty map.
    const QVariantMap d = m_metadataParser->metadataDisplay(properties, model ? model->tiffOrientation() : 1);
    const auto text = [&d](const char* key) { return d.value(QString::fromLatin1(key)).toString(); };
    // Listed in the order of the popover's rows. A key that is absent gives an empty string, which
    // also clears what the previous photo left in that row.
    const QString values[6] = { text("Camera Model"), text("Lens Model"),
        QStringLiteral("%1 %2").arg(text("Pixel Size"), text("Megapixels")), text("Shooting Info"),
        text("Capture Date"), text("Flash") };
    for (int i = 0; i < 6; ++i)
        if (NSTextField* field = metadataField(i + 1))
            field->setStringValue(values[i]);
    m_shootingInfoLabel->setStringValue(text("Shooting Info No Dividers"));
}

// Toggles the shooting-information popover and keeps the button highlighted while it is open. The
// first use sets a top arrow, unless a direction has already been chosen.
void AdjustmentUIController::metadataButtonPressed()
{
    makeMenuAndPopoverViews();
    SimpleBackgroundWashView* view = m_metadataView.data();
    if (view->arrowDirection() == SimpleBackgroundWashView::ArrowNone)
        view->setArrowDirection(SimpleBackgroundWashView::ArrowTop);
    if (!view->isHidden()) {
        view->setHidden(true);
        m_nonRAWAlertButton->setHighlighted(false);
        return;
    }
    NSView* container = popoverContainer();
    if (!container)
        return;
    // The button's own origin, wherever in the container it sits.
    const NSPoint p = m_nonRAWAlertButton->convertPointToView(NSMakePoint(0, 0), container);
    const NSSize size = view->frame().size;
    // Placed relative to the button's origin. For the 260 by 150 view and a button 20 high, that
    // is p.x - 207 and p.y - 130. A change to the view's size carries through, but 53 and 40 are
    // fixed adjustments.
    view->setFrameOrigin(NSMakePoint(
        p.x - size.width + 53, p.y - size.height - m_nonRAWAlertButton->frame().size.height + 40));
    container->addSubview(view, NSWindowAbove, nullptr);
    view->setHidden(false);
    m_nonRAWAlertButton->setHighlighted(true);
    _setMetadataDisplay();
}

// Closes the popover through the button's click handler, which takes its closing branch because
// the view is visible. The visibility test is essential: with the popover closed, the same click
// would bring up the non-RAW notice instead.
void AdjustmentUIController::removeOverlay()
{
    if (m_metadataView && !m_metadataView->isHidden() && m_nonRAWAlertButton)
        m_nonRAWAlertButton->performClick(nullptr);
}

void AdjustmentUIController::nonRAWButtonPressed(NSObject*)
{
    if (!gRunningInExtension)
        return;
    NSWindow* window = m_adjustmentView ? m_adjustmentView->window() : nullptr;
    auto alert = std::make_shared<NSAlert>();
    alert->setMessageText(localizedString(QStringLiteral("Non RAW Alert")));
    alert->setIcon(nullptr);
    // The alert lives until it is dismissed.
    alert->beginSheetModalForWindow(window, [alert](NSModalResponse) {});
}

// ---- help ----------------------------------------------------------------------------------------

double AdjustmentUIController::helpPopoverYOffset(int languageCode, bool inExtension)
{
    // Longer translations wrap the help text differently.
    double dy = inExtension ? -66 : -54;
    switch (languageCode) {
    case 3: // Chinese of Hong Kong
    case 4: // simplified Chinese
        return dy + 16;
    case 2: // German
        return dy - 10;
    case 1: // French
        return dy - 9;
    default:
        return dy;
    }
}

// Toggles the help popover. The sender fixes the horizontal position and buttonView, with the
// given offset, the vertical one, so the two may be different views. A second press closes it
// whichever view it came from.
void AdjustmentUIController::helpPressed(
    NSView* sender, double yOffsetInButtonCoordinates, NSView* buttonView)
{
    makeMenuAndPopoverViews();
    SimpleBackgroundWashView* view = m_helpView.data();
    if (view->arrowDirection() == SimpleBackgroundWashView::ArrowNone)
        view->setArrowDirection(SimpleBackgroundWashView::ArrowRight);
    if (!view->isHidden()) {
        view->setHidden(true);
        view->removeFromSuperview();
        return;
    }
    NSView* container = popoverContainer();
    if (!container || !sender || !buttonView)
        return;
    const double dy = helpPopoverYOffset(currentLanguageCode(), gRunningInExtension);
    const NSPoint a = sender->convertPointToView(NSMakePoint(0, 0), container);
    const NSPoint b = buttonView->convertPointToView(NSMakePoint(0, yOffsetInButtonCoordinates), container);
    // 336 is the view's width of 320 plus 16, which leaves its right edge 16 points to the left of
    // the sender's origin.
    view->setFrameOrigin(NSMakePoint(a.x - 336, b.y + dy));
    container->addSubview(view, NSWindowAbove, nullptr);
    view->setHidden(false);
    // The two popovers share the container, so the shooting information makes way for the help.
    if (m_metadataView)
        m_metadataView->setHidden(true);
}

void AdjustmentUIController::adjustmentHelpPressed(NSView* view, const QString& stringToDisplay)
{
    makeMenuAndPopoverViews();
    // Set before the toggle so that the popover opens with its text in place. If it is already
    // open, the press closes it and the new text is not seen.
    m_helpViewTextField->setStringValue(localizedString(stringToDisplay));
    if (!view)
        return;
    const NSRect bounds = view->bounds();
    // Aims at the vertical middle of the view: bounds starting at 0 with a height of 20 give an
    // offset of 10.
    helpPressed(view, bounds.origin.y + bounds.size.height / 2, view);
}

// ---- user LUTs -----------------------------------------------------------------------------------

void AdjustmentUIController::processUserLUTsWithMainQueueCompletionBlock(std::function<void()> block)
{
    processUserLUTsWithMainQueueCompletionBlock(std::move(block), {});
}

QString AdjustmentUIController::unreadableLUTsMessage(const QStringList& fileNames)
{
    QStringList shown;
    // The loop works on a copy because replace() changes the string in place. Line breaks become
    // spaces so that a file name can't split the message into extra lines.
    for (QString name : fileNames)
        shown << name.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    // Literal replacement: a "%1" or "%@" inside a name stays text.
    return localizedString(QStringLiteral("Unable to read LUT Error"))
        .replace(QStringLiteral("%@"), shown.join(QStringLiteral("\u201d, \u201c")));
}

// Converts foreign LUT files in the user's folder behind a progress sheet, then runs the block.
// Names in refusedNames are reported together with the files that fail to convert, in one alert.
// With nothing to convert and nothing to report, the block runs before this returns.
void AdjustmentUIController::processUserLUTsWithMainQueueCompletionBlock(std::function<void()> block,
                                                                         const QStringList& refusedNames)
{
    const auto finish = [block] {
        if (block)
            block();
    };
    const QString directory = LUTSupport::shared().userLUTDirectory();
    NSWindow* window = m_adjustmentView ? m_adjustmentView->window() : nullptr;
    // The block waits until the alert is dismissed, so whatever follows doesn't start beneath an
    // open sheet.
    const auto alertThenFinish = [finish](NSWindow* w, const QStringList& names) {
        auto alert = std::make_shared<NSAlert>();
        alert->setMessageText(unreadableLUTsMessage(names));
        alert->setIcon(nullptr);
        alert->beginSheetModalForWindow(w, [alert, finish](NSModalResponse) { finish(); });
    };
    if (directory.isEmpty() || !window) {
        finish();
        return;
    }
    const auto foreign = LUTSupport::shared().scanForForeignLUTsInDirectory(directory);
    if (foreign.isEmpty()) {
        if (refusedNames.isEmpty())
            finish();
        else
            alertThenFinish(window, refusedNames);
        return;
    }
    // Built once and reused for later conversions. The indicator is therefore looked up by its
    // object name, and its value is set back to 0 each time.
    if (!m_lutConversionWindow) {
        m_lutConversionWindow = std::make_shared<NSWindow>(NSMakeRect(0, 0, 300, 80));
        auto* indicator = new NSProgressIndicator(NSMakeRect(20, 30, 260, 20));
        indicator->setObjectName(QStringLiteral("lutAccessoryViewProgressIndicator"));
        m_lutConversionWindow->contentView()->addSubview(indicator);
    }
    auto* indicator = m_lutConversionWindow->findChild<NSProgressIndicator*>(
        QStringLiteral("lutAccessoryViewProgressIndicator"));
    if (indicator) {
        indicator->setMinValue(0);
        indicator->setMaxValue(1);
        indicator->setDoubleValue(0);
    }
    const std::weak_ptr<AdjustmentUIController> weak = weak_from_this();
    // A guarded pointer, since progress reports may still arrive after the indicator has been
    // destroyed.
    const QPointer<NSProgressIndicator> progress(indicator);
    LUTSupport::shared().asyncConvertLUTNodes(
        foreign,
        [progress](double value) {
            if (progress)
                progress->setDoubleValue(value);
        },
        [weak, finish, alertThenFinish, refusedNames](const QStringList& failed) {
            auto self = weak.lock();
            // The column may be gone by the time the conversion ends. The caller's block still
            // runs, but there is no window left to report failures in.
            if (!self) {
                finish();
                return;
            }
            // Fetched again rather than captured, because the column may have moved to another
            // window or left it during the conversion.
            NSWindow* w = self->m_adjustmentView ? self->m_adjustmentView->window() : nullptr;
            // The progress sheet has to end before the alert opens its own sheet on the same
            // window.
            if (w && self->m_lutConversionWindow)
                w->endSheet(self->m_lutConversionWindow.get());
            QStringList names = refusedNames;
            // The failures arrive as paths, and only the file name is shown to the user.
            for (const QString& path : failed)
                names << QFileInfo(path).fileName();
            if (names.isEmpty()) {
                finish();
                return;
            }
            alertThenFinish(w, names);
        });
    // The completion above closes this sheet with endSheet(), so it has to run after this line has
    // opened it.
    window->beginSheet(m_lutConversionWindow.get(), [](NSModalResponse) {});
}
