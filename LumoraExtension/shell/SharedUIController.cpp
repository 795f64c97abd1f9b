/*
 * Fills the Preferences and About controls from stored values and stores what the user changes.
 * Controls reach the handlers through the selector names bound in registerActions, and
 * awakeFromNib sets titles, colours and the save-edits observer on whichever outlets are
 * connected. showPreferences copies the stored values into the controls each time, then opens a
 * sheet or a window depending on gRunningInExtension. Most handlers write their key straight away;
 * the clipping fields and the selected tab have no storing handler and go through updateDefaults.
 * The keys are split between two stores, suite() and standard().
 */
#include "LumoraExtension/shell/SharedUIController.h"

#include "LumoraExtension/export/watermark/editor/WatermarkController.h"
#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/panels/CustomSlider.h"
#include "LumoraExtension/shell/AboutURLTextField.h"
#include "LumoraExtension/shell/GuidedTour2.h"
#include "LumoraExtension/shell/SmartTabViewItem.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSSlider.h"
#include "platform/appkit/NSTabView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSToolbar.h"
#include "platform/appkit/NSToolbarItem.h"
#include "platform/foundation/NSBundle.h"
#include "platform/graphics/NSColor.h"

// Names the store that suite() opens; under another name the settings saved so far would not be
// found.
const QString SharedUIController::kSharedDefaultsSuite = QStringLiteral("Q2ZK7W4TX9.Lumora.sharedDefaults");

namespace {

const QString kHideGuidedTour = QStringLiteral("hideGuidedTour");
// The keys from here through kExtensionExportProfile are read and written through suite(). Their
// text identifies values already stored, so rewording one loses the user's setting.
const QString kInterfaceBrightness = QStringLiteral("interfaceBrightness");
const QString kViewerBrightness = QStringLiteral("viewerBrightness");
const QString kFixedSizeHistogram = QStringLiteral("fixedSizeHistogramImage");
const QString kCPUForExport = QStringLiteral("Use CPU for Export Defaults Key");
const QString kGPUCompatibility = QStringLiteral("GPUCompatibilityKey");
const QString kAutoClipBlack = QStringLiteral("Auto Clip Black");
const QString kAutoClipWhite = QStringLiteral("Auto Clip White");
const QString kCompressionQuality = QStringLiteral("Compression Quality Percentage");
const QString kDPI = QStringLiteral("DPI");
const QString kExtensionExportProfile = QStringLiteral("Last Extension Export Profile Tag");
// The keys from here on go through standard() instead, so they are not found in the shared suite.
const QString kUseCurrentDirectory = QStringLiteral("Use Current Directory for Export");
const QString kSidecarLocation = QStringLiteral("Sidecar Location Defaults Key");
const QString kSaveEditsAutomatically = QStringLiteral("Save Edits Automatically");
const QString kDefaultNewWindow = QStringLiteral("defaultNewWindow");
const QString kDefaultTab = QStringLiteral("Default Preferences Tab Identifier");

NSUserDefaults& suite()
{
    return NSUserDefaults::sharedSuite(SharedUIController::kSharedDefaultsSuite);
}

NSUserDefaults& standard()
{
    return NSUserDefaults::standardUserDefaults();
}

// Any sender that is not a pop-up, null included, counts as tag 0, so the handlers built on this
// store 0 for it rather than leaving the old value.
long selectedTagOf(NSObject* sender)
{
    auto* popup = dynamic_cast<NSPopUpButton*>(sender);
    return popup ? popup->selectedTag() : 0;
}

// Like the helpers below, this accepts a null control, which lets showPreferences address both
// sets of outlets without testing each one.
void selectTag(NSPopUpButton* popup, long tag)
{
    if (popup)
        popup->selectItemWithTag(tag);
}

void setSliderValue(NSSlider* slider, double value)
{
    if (slider)
        slider->setDoubleValue(value);
}

void setFieldValue(NSTextField* field, float value)
{
    if (field)
        field->setFloatValue(value);
}

// Turns on into off and any other state into on. It only changes the box; callers must store the
// new state themselves.
void flip(NSButton* box)
{
    if (box)
        box->setState(box->state() == NSControlStateValueOn ? NSControlStateValueOff : NSControlStateValueOn);
}

void makeLayerBacked(NSView* view, const QString& colourKey)
{
    if (!view)
        return;
    // A view may have no layer until it is told to want one, so this comes before layer() is read.
    // With no theme colour or no layer, the background stays as it was.
    view->setWantsLayer(true);
    if (NSColorPtr colour = ThemeManager::sharedThemeManager().colorForKey(colourKey); colour && view->layer())
        view->layer()->setBackgroundColor(colour->qtColor());
}

/// Labels over a themed background take the theme's label colour.
void colourLabels(NSView* root)
{
    if (!root)
        return;
    const NSColorPtr colour = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Label Text Field Text Color"));
    // The search covers descendants at every depth but not root itself. Editable fields keep their
    // own colour.
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        auto* field = dynamic_cast<NSTextField*>(widget);
        if (field && !field->isEditable() && colour)
            field->setTextColor(colour);
    }
}

} // namespace

// Ties the selector names that controls send to the methods that answer them. A method can be
// renamed freely, but a changed string cuts off the controls that still send the old one.
void SharedUIController::registerActions(NSActionTable& table)
{
    table.action(SEL("donePreferences:"), &SharedUIController::donePreferences);
    table.action(SEL("toolbarButtonClicked:"), &SharedUIController::toolbarButtonClicked);
    table.action(SEL("showNextTime:"), &SharedUIController::showNextTime);
    table.action(SEL("showNextTimeTextButton:"), &SharedUIController::showNextTimeTextButton);
    table.action(SEL("interfaceBrightnessChanged:"), &SharedUIController::interfaceBrightnessChanged);
    table.action(SEL("backgroundBrightnessChanged:"), &SharedUIController::backgroundBrightnessChanged);
    table.action(SEL("histogramSizeChanged:"), &SharedUIController::histogramSizeChanged);
    table.action(SEL("cpuGPUExportChanged:"), &SharedUIController::cpuGPUExportChanged);
    table.action(SEL("gpuCompatibilityChanged:"), &SharedUIController::gpuCompatibilityChanged);
    table.action(SEL("compressionQualityChanged:"), &SharedUIController::compressionQualityChanged);
    table.action(SEL("exportDPIChanged:"), &SharedUIController::exportDPIChanged);
    table.action(SEL("extensionExportProfileChanged:"), &SharedUIController::extensionExportProfileChanged);
    table.action(SEL("saveToCurrentDirectoryButtonPressed:"), &SharedUIController::saveToCurrentDirectoryButtonPressed);
    table.action(SEL("toggleSaveToCurrentDirectoryButton:"), &SharedUIController::toggleSaveToCurrentDirectoryButton);
    table.action(SEL("sidecarLocationPopupChanged:"), &SharedUIController::sidecarLocationPopupChanged);
    table.action(SEL("saveEditsAutomaticallyButtonPressed:"), &SharedUIController::saveEditsAutomaticallyButtonPressed);
    table.action(SEL("toggleSaveEditsAutomaticallyButton:"), &SharedUIController::toggleSaveEditsAutomaticallyButton);
    table.action(SEL("changeNewBrowserWindow:"), &SharedUIController::changeNewBrowserWindow);
    table.action(SEL("aboutDoneClicked:"), &SharedUIController::aboutDoneClicked);
    table.action(SEL("reportIssueClicked:"), &SharedUIController::reportIssueClicked);
    table.action(SEL("logoClicked:"), &SharedUIController::logoClicked);
    table.action(SEL("twitterClicked:"), &SharedUIController::twitterClicked);
    // showUserManual and showReleaseNotes take no sender, so the wrappers that do take one are
    // bound here.
    table.action(SEL("showUserManual:"), &SharedUIController::showUserManualAction);
    table.action(SEL("showReleaseNotes:"), &SharedUIController::showReleaseNotesAction);
    table.action(SEL("closeWhatsNew:"), &SharedUIController::closeWhatsNew);
}

SharedUIController::SharedUIController() = default;

SharedUIController::~SharedUIController()
{
    // Observation ends first, so a change to the key during teardown no longer reaches the
    // checkbox.
    m_saveEditsObservation.reset();
    // The file's windows are this controller's; Qt owns only what lies inside them.
    const QList<QPointer<NSWindow>> windows { appPreferencesPanel.data(), preferencesPanel.data(), aboutPanel.data(),
        appWhatsNewPanel.data(), extensionWhatsNewPanel.data(),
        guidedTour ? static_cast<NSWindow*>(guidedTour->guidedTourPanel.data()) : nullptr };
    // The window gives up the toolbar while both still exist; the toolbar is held by this
    // controller's shared pointer, not by the window's widget tree.
    if (preferencesToolbar && appPreferencesPanel)
        setWindowToolbar(appPreferencesPanel, nullptr);
    // Each entry is a QPointer, so a window that went away along with an earlier one reads as
    // null, and deleting null does nothing.
    for (const QPointer<NSWindow>& window : windows)
        delete window.data();
}

void SharedUIController::setWindow(NSWindow* window)
{
    m_window = window;
}

// Callers should not keep the reference across setBundle, which may release the bundle it refers
// to.
const NSBundle& SharedUIController::bundle() const
{
    return m_bundle ? *m_bundle : NSBundle::mainBundle();
}

QString SharedUIController::buildValue(const QString& key) const
{
    return bundle().objectForInfoDictionaryKey(key).toString().trimmed();
}

void SharedUIController::awakeFromNib()
{
    // The base class goes first. Every outlet is then tested before use, so an interface that
    // leaves some unconnected still loads.
    NSResponder::awakeFromNib();
    // About.
    if (aboutPanel) {
        makeLayerBacked(aboutPanel->contentView(), QStringLiteral("General Background Color"));
        colourLabels(aboutPanel->contentView());
        aboutPanel->setWindowOpacity(1);
    }
    makeLayerBacked(aboutPanelWash, QStringLiteral("About Wash Color"));
    if (ratingsTextField)
        ratingsTextField->setStringValue(QString());
    if (reportAnIssueButton)
        reportAnIssueButton->setTitle(localizedString(QStringLiteral("Report an Issue\u2026")));
    if (aboutPanelDoneButton)
        aboutPanelDoneButton->setTitle(localizedString(QStringLiteral("OK")));
    if (aboutPanelManualButton)
        aboutPanelManualButton->setTitle(localizedString(QStringLiteral("Manual")));
    if (aboutURLField) {
        aboutURLField->setStringValue(buildValue(QStringLiteral("LumoraWebSiteAddress")));
        // The handler holds a bare this, so the field must not outlive the controller. It looks
        // the address up again on each click instead of using the displayed text.
        aboutURLField->setOpenHandler([this] { openBuildAddress(QStringLiteral("LumoraWebSiteAddress")); });
    }

    // Preferences.
    if (preferencesPanel) {
        makeLayerBacked(preferencesPanel->contentView(), QStringLiteral("General Background Color"));
        colourLabels(preferencesPanel->contentView());
    }
    if (preferencesDoneButton)
        preferencesDoneButton->setTitle(localizedString(QStringLiteral("Done")));
    // The observer gets its own QPointer copy, which turns null if the checkbox is destroyed
    // before the observation ends.
    QPointer<NSButton> saveEdits = saveEditsAutomaticallyCheckbox;
    // Both arguments are ignored and the store is read again, which is why the direct call below
    // can pass an empty value.
    auto showSaveEdits = [saveEdits](const QString&, const QVariant&) {
        if (saveEdits)
            saveEdits->setState(standard().boolForKey(kSaveEditsAutomatically) ? NSControlStateValueOn : NSControlStateValueOff);
    };
    m_saveEditsObservation = standard().addObserverForKey(kSaveEditsAutomatically, showSaveEdits);
    // Called once by hand so the box shows the stored state now, without waiting for the first
    // change.
    showSaveEdits(kSaveEditsAutomatically, {});
    // On systems before Catalina the label and pop-up are greyed out, yet the stored choice is
    // still selected.
    const bool catalina = catalinaOrLater();
    if (browserWindowLabel)
        browserWindowLabel->setEnabled(catalina);
    if (browserWindowPopup) {
        browserWindowPopup->setEnabled(catalina);
        selectTag(browserWindowPopup, long(standard().integerForKey(kDefaultNewWindow)));
    }
}

// Showing and closing ----------------------------------------------------------------------

void SharedUIController::showPreferences()
{
    // Loads the application's controls and their _ext counterparts alike, whichever set is about
    // to be seen. Everything is filled in before the sheet or window opens, so no stale value
    // shows.
    NSUserDefaults& shared = suite();
    // The key says hide while the box says show, so the two are opposites: a stored true leaves
    // the box off. showNextTime inverts it again when storing.
    if (showGuidedTourCheckbox)
        showGuidedTourCheckbox->setState(shared.boolForKey(kHideGuidedTour) ? NSControlStateValueOff : NSControlStateValueOn);
    setSliderValue(interfaceBrightnessSlider, shared.floatForKey(kInterfaceBrightness));
    setSliderValue(interfaceBrightnessSlider_ext, shared.floatForKey(kInterfaceBrightness));
    setSliderValue(viewerBrightnessSlider, shared.floatForKey(kViewerBrightness));
    setSliderValue(viewerBrightnessSlider_ext, shared.floatForKey(kViewerBrightness));
    // The pop-up works with tags and the store with a bool: true selects tag 1, false tag 0.
    // histogramSizeChanged does the reverse.
    const long histogram = shared.boolForKey(kFixedSizeHistogram) ? 1 : 0;
    selectTag(histogramSizeNSPopup, histogram);
    selectTag(histogramSizeNSPopup_ext, histogram);
    selectTag(cpuGPUExportNSPopup, long(shared.integerForKey(kCPUForExport)));
    selectTag(cpuGPUExportNSPopup_ext, long(shared.integerForKey(kCPUForExport)));
    selectTag(gpuCompatibilityNSPopup, long(shared.integerForKey(kGPUCompatibility)));
    selectTag(gpuCompatibilityNSPopup_ext, long(shared.integerForKey(kGPUCompatibility)));
    for (NSTextField* field : { autoBlackClippingTextField.data(), autoBlackClippingTextField_ext.data() })
        setFieldValue(field, shared.floatForKey(kAutoClipBlack));
    for (NSTextField* field : { autoWhiteClippingTextField.data(), autoWhiteClippingTextField_ext.data() })
        setFieldValue(field, shared.floatForKey(kAutoClipWhite));
    if (saveToCurrentDirectoryCheckbox)
        saveToCurrentDirectoryCheckbox->setState(
            standard().boolForKey(kUseCurrentDirectory) ? NSControlStateValueOn : NSControlStateValueOff);
    selectTag(compressionQualityNSPopup, long(shared.integerForKey(kCompressionQuality)));
    selectTag(dpiNSPopup, long(shared.integerForKey(kDPI)));
    if (preferencesPanel)
        preferencesPanel->setWindowOpacity(1);
    if (extensionExportProfileView)
        extensionExportProfileView->setHidden(!gRunningInExtension);
    selectTag(extensionExportProfilePopup, long(shared.integerForKey(kExtensionExportProfile)));
    selectTag(sidecarLocationNSPopup, long(standard().integerForKey(kSidecarLocation)));

    // The extension shows its panel as a sheet and leaves here, so the tab, toolbar and window
    // size below concern the application only. Without a host window no sheet opens.
    if (gRunningInExtension) {
        if (m_window && preferencesPanel)
            m_window->beginSheet(preferencesPanel, [](NSModalResponse) {});
        return;
    }
    const QString tab = standard().stringForKey(kDefaultTab);
    if (!tab.isEmpty()) {
        // The toolbar is marked separately from the tab selection, so that its highlighted item
        // agrees with the tab shown.
        if (preferencesToolbar)
            preferencesToolbar->setSelectedItemIdentifier(tab);
        selectTabWithIdentifier(tab);
    } else {
        // With no tab remembered, the tab view keeps its current selection and the window is only
        // fitted to it.
        resizePreferencesWindow();
    }
    if (appPreferencesPanel)
        appPreferencesPanel->makeKeyAndOrderFront(nullptr);
}

void SharedUIController::donePreferences(NSObject*)
{
    // Stored before the sheet ends, so a clipping value still being typed is taken from its open
    // editor.
    updateDefaults();
    if (m_window && preferencesPanel)
        m_window->endSheet(preferencesPanel);
}

void SharedUIController::windowWillClose(const NSNotification&)
{
    updateDefaults();
}

void SharedUIController::windowDidResignKey(const NSNotification&)
{
    updateDefaults();
}

// Stores what has no handler of its own. It may run several times for one visit, as when the
// window stops being key and later closes; each run simply writes the current values again.
void SharedUIController::updateDefaults()
{
    NSTextField* black = gRunningInExtension ? autoBlackClippingTextField_ext.data() : autoBlackClippingTextField.data();
    NSTextField* white = gRunningInExtension ? autoWhiteClippingTextField_ext.data() : autoWhiteClippingTextField.data();
    // An editor open in a field holds what was typed; the field's value comes from its text.
    for (NSTextField* field : { black, white }) {
        // Without this copy, floatValue() would miss digits typed but not yet committed.
        if (field && field->currentEditor())
            field->setStringValue(field->currentEditor()->string());
    }
    // Values are held to 0 through 10, so a typed 12 is stored as 10 and -1 as 0. The field's own
    // text is not corrected here. A missing field leaves its stored value alone.
    if (black)
        suite().setFloat(float(clamp(black->floatValue(), 0, 10)), kAutoClipBlack);
    if (white)
        suite().setFloat(float(clamp(white->floatValue(), 0, 10)), kAutoClipWhite);
    if (preferencesTabView) {
        if (NSTabViewItemPtr item = preferencesTabView->selectedTabViewItem()) {
            const QString identifier = item->identifier().toString();
            // An empty identifier is not stored, since showPreferences reads an empty string as no
            // tab remembered.
            if (!identifier.isEmpty())
                standard().setObject(identifier, kDefaultTab);
        }
    }
}

// The item's identifier is passed on unchanged, so toolbar items and tab items must share the same
// identifiers.
void SharedUIController::toolbarButtonClicked(NSObject* sender)
{
    if (auto* item = dynamic_cast<NSToolbarItem*>(sender))
        selectTabWithIdentifier(item->itemIdentifier());
}

void SharedUIController::selectTabWithIdentifier(const QString& identifier)
{
    if (preferencesTabView)
        preferencesTabView->selectTabViewItemWithIdentifier(identifier);
    // Must follow the selection, because the new size is taken from the tab selected at that
    // moment.
    resizePreferencesWindow();
    if (watermarkController)
        watermarkController->prepareForDisplay();
}

void SharedUIController::resizePreferencesWindow()
{
    // Only the application's window is resized; the extension's sheet keeps its size.
    if (!appPreferencesPanel)
        return;
    NSRect tab {};
    if (preferencesTabView) {
        if (auto* item = dynamic_cast<SmartTabViewItem*>(preferencesTabView->selectedTabViewItem().get()))
            tab = item->initialFrame();
    }
    const NSRect current = appPreferencesPanel->frame();
    // The window is 98 taller than the tab, and its width is the tab's right edge plus 16. For a
    // tab at x 16, 500 wide and 302 high, that gives 532 by 400.
    const double height = tab.size.height + 98;
    // The origin is at the bottom left, so y moves to hold the top edge still. A window at y 100
    // and 500 high has its top at 600; shrinking it to 400 puts y at 200, and the top stays at
    // 600.
    const NSRect frame = NSMakeRect(current.origin.x, current.origin.y + current.size.height - height,
        tab.origin.x + tab.size.width + 16, height);
    appPreferencesPanel->animator().setFrame(frame, appPreferencesPanel->isVisible());
}

// Settings ---------------------------------------------------------------------------------

void SharedUIController::showNextTime(NSObject* sender)
{
    // A ticked box stores false, because the key records hiding. Another kind of sender stores
    // nothing.
    if (auto* box = dynamic_cast<NSButton*>(sender))
        suite().setBool(box->state() != NSControlStateValueOn, kHideGuidedTour);
}

void SharedUIController::showNextTimeTextButton(NSObject*)
{
    if (!showGuidedTourCheckbox)
        return;
    // The box is flipped first and the store then follows its new state: off becomes on, which
    // stores false.
    flip(showGuidedTourCheckbox);
    suite().setBool(showGuidedTourCheckbox->state() != NSControlStateValueOn, kHideGuidedTour);
}

void SharedUIController::interfaceBrightnessChanged(NSObject* sender)
{
    if (auto* slider = dynamic_cast<NSSlider*>(sender))
        suite().setFloat(slider->floatValue(), kInterfaceBrightness);
}

// The value goes under the viewer brightness key, the one showPreferences loads into both viewer
// sliders.
void SharedUIController::backgroundBrightnessChanged(NSObject* sender)
{
    if (auto* slider = dynamic_cast<NSSlider*>(sender))
        suite().setFloat(slider->floatValue(), kViewerBrightness);
}

void SharedUIController::histogramSizeChanged(NSObject* sender)
{
    // Any tag other than 0 is stored as true, so a third menu entry could not be told apart from
    // the second.
    suite().setBool(selectedTagOf(sender) != 0, kFixedSizeHistogram);
}

void SharedUIController::cpuGPUExportChanged(NSObject* sender)
{
    suite().setInteger(selectedTagOf(sender), kCPUForExport);
}

void SharedUIController::gpuCompatibilityChanged(NSObject* sender)
{
    // Stored before the alert runs, so the choice is already kept while runModal waits for an
    // answer. The alert offers no way to take it back.
    suite().setInteger(selectedTagOf(sender), kGPUCompatibility);
    NSAlert alert;
    alert.setMessageText(localizedString(gRunningInExtension ? QStringLiteral("Extension : Quit After Changing Metal Setting")
                                                             : QStringLiteral("App : Quit After Changing Metal Setting")));
    alert.addButtonWithTitle(localizedString(QStringLiteral("OK")));
    alert.runModal();
}

void SharedUIController::compressionQualityChanged(NSObject* sender)
{
    suite().setInteger(selectedTagOf(sender), kCompressionQuality);
}

void SharedUIController::exportDPIChanged(NSObject* sender)
{
    suite().setInteger(selectedTagOf(sender), kDPI);
}

void SharedUIController::extensionExportProfileChanged(NSObject* sender)
{
    suite().setInteger(selectedTagOf(sender), kExtensionExportProfile);
}

void SharedUIController::saveToCurrentDirectoryButtonPressed(NSObject* sender)
{
    if (auto* box = dynamic_cast<NSButton*>(sender))
        standard().setBool(box->state() == NSControlStateValueOn, kUseCurrentDirectory);
}

void SharedUIController::toggleSaveToCurrentDirectoryButton(NSObject*)
{
    // With no checkbox, flip returns and the cast in the handler yields null, so nothing is
    // stored.
    flip(saveToCurrentDirectoryCheckbox);
    saveToCurrentDirectoryButtonPressed(saveToCurrentDirectoryCheckbox);
}

void SharedUIController::sidecarLocationPopupChanged(NSObject* sender)
{
    const long tag = selectedTagOf(sender);
    // The tag is narrowed to eight signed bits, so menu tags must stay within -128 to 127 to come
    // back unchanged.
    standard().setInteger(qint8(tag), kSidecarLocation);
    // The folder setup runs after the choice is stored, and again each time tag 1 is chosen.
    if (tag == 1)
        setupDocumentsFor_iCloudDrive();
}

void SharedUIController::saveEditsAutomaticallyButtonPressed(NSObject* sender)
{
    if (auto* box = dynamic_cast<NSButton*>(sender))
        standard().setBool(box->state() == NSControlStateValueOn, kSaveEditsAutomatically);
}

void SharedUIController::toggleSaveEditsAutomaticallyButton(NSObject*)
{
    flip(saveEditsAutomaticallyCheckbox);
    // The write also concerns the observer made in awakeFromNib, which sets the box from the
    // store. It only reads, so the two cannot chase each other.
    saveEditsAutomaticallyButtonPressed(saveEditsAutomaticallyCheckbox);
}

void SharedUIController::changeNewBrowserWindow(NSObject* sender)
{
    // awakeFromNib reads this back, not showPreferences. The tag must fit in eight signed bits
    // here too.
    standard().setInteger(qint8(selectedTagOf(sender)), kDefaultNewWindow);
}
