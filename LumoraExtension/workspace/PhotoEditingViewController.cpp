/*
 * Runs the photo editor's main view and connects the content-editing protocol, the menu and the
 * buttons to the objects that do the editing. canHandleAdjustmentData records the format of stored
 * edits, startContentEditingWithInput relies on that record, and
 * finishContentEditingWithCompletionHandler exports a copy of the model in the background and
 * reports on the main queue. Commands are largely forwarded to the edit controller or the
 * adjustment column, and either may be absent. gRunningInExtension and m_pluginMode split the
 * behaviour between application, extension and plugin. Callbacks that can outlive the controller
 * check m_alive before they touch it.
 */
#include "LumoraExtension/workspace/PhotoEditingViewController.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/foundation/OVMetrics.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/model/PresetManager.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/shell/SharedUIController.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSNib.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSSavePanel.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/display/CALayer.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHContentEditingInput.h"
#include "platform/photos/PHContentEditingOutput.h"

#include <QColor>
#include <QFileInfo>
#include <cctype>
#include <cmath>
#include <limits>
#include <mutex>

namespace {

// The usage pings of the first appearance go once per process.
bool sentFirstAppearancePings = false;

// A caller's number as a whole count; anything not finite or beyond any real size is 0
// (the writer's "use the default"), never an undefined conversion.
qint64 wholeOrZero(double value)
{
    // The cast drops the fraction: 99.7 becomes 99, -0.5 becomes 0, and 1.0e9 itself is already
    // out of range and gives 0.
    return std::isfinite(value) && std::fabs(value) < 1.0e9 ? qint64(value) : 0;
}

// Leading white space, a sign, digits with at most one point and an exponent; 0 without digits.
double leadingNumber(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    qsizetype i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n'))
        ++i;
    // The number starts after the white space, so the slice parsed at the end holds the sign but
    // no blanks.
    const qsizetype start = i;
    if (i < bytes.size() && (bytes[i] == '+' || bytes[i] == '-'))
        ++i;
    // Digits on both sides of the point count together, so ".5" and "7." are numbers while "." and
    // "-" are not.
    qsizetype digits = 0;
    // isdigit needs a value in the range of unsigned char, and a plain char above 127 can be
    // negative, hence the cast.
    while (i < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[i])))
        ++i, ++digits;
    if (i < bytes.size() && bytes[i] == '.')
        for (++i; i < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[i])); ++i)
            ++digits;
    if (digits == 0)
        return 0.0;
    // The end moves past the exponent only when a digit follows it, so "7e" reads as 7 and "7e2x"
    // as 700.
    qsizetype end = i;
    if (i < bytes.size() && (bytes[i] == 'e' || bytes[i] == 'E')) {
        qsizetype j = i + 1;
        if (j < bytes.size() && (bytes[j] == '+' || bytes[j] == '-'))
            ++j;
        if (j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[j]))) {
            while (j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[j])))
                ++j;
            end = j;
        }
    }
    bool ok = false;
    const double value = QByteArray(bytes.constData() + start, end - start).toDouble(&ok);
    return ok ? value : std::numeric_limits<double>::infinity();
}

} // namespace

// Connects selector names to member functions. A new command needs an entry here, and if it sits
// in a menu validated by this controller, a case in validateMenuItem as well, which otherwise
// answers false.
void PhotoEditingViewController::registerActions(NSActionTable& table)
{
    table.action(SEL("zoomIn:"), &PhotoEditingViewController::zoomIn);
    table.action(SEL("zoomOut:"), &PhotoEditingViewController::zoomOut);
    table.action(SEL("zoomToFit:"), &PhotoEditingViewController::zoomToFit);
    table.action(SEL("zoomToActualSize:"), &PhotoEditingViewController::zoomToActualSize);
    table.action(SEL("doGuidedTour:"), &PhotoEditingViewController::doGuidedTour);
    table.action(SEL("showHelp:"), &PhotoEditingViewController::showHelp);
    table.action(SEL("showPreferencesModal:"), &PhotoEditingViewController::showPreferencesModal);
    table.action(SEL("aboutClicked:"), &PhotoEditingViewController::aboutClicked);
    table.action(SEL("exportButton:"), &PhotoEditingViewController::exportButton);
    table.action(SEL("cancelButton:"), &PhotoEditingViewController::cancelButton);
    table.action(SEL("exportFileFormatChanged:"), &PhotoEditingViewController::exportFileFormatChanged);
    table.action(SEL("cancelExport:"), &PhotoEditingViewController::cancelExport);
    table.answers(SEL("validateMenuItem:"));
}

// This version is written with each finished edit. canHandleAdjustmentData accepts 1 to 7, so
// raising the number here without raising the limit there would make the editor refuse its own
// output.
QString PhotoEditingViewController::_currentFormatVersion()
{
    return QString::number(7);
}

void PhotoEditingViewController::resetFirstAppearanceForTesting()
{
    sentFirstAppearancePings = false;
}

// Registered defaults are fallbacks: a value the user has stored wins over them.
void PhotoEditingViewController::initialize()
{
    // call_once also makes a second thread wait until the first has finished, so the defaults are
    // in place whenever this returns.
    static std::once_flag once;
    std::call_once(once, [] {
        NSUserDefaults& suite = NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite);
        suite.registerDefaults({{QStringLiteral("GPUCompatibilityKey"), 0}});
        suite.registerDefaults({{QStringLiteral("DPI"), 600}});
        suite.registerDefaults({{QStringLiteral("Use CPU for Export Defaults Key"), 2}});
        suite.registerDefaults({{QStringLiteral("Compression Quality Percentage"), 99}});
        suite.registerDefaults({{QStringLiteral("Auto Clip Black"), 0.001}});
        suite.registerDefaults({{QStringLiteral("Auto Clip White"), 0.001}});
        NSUserDefaults& standard = NSUserDefaults::standardUserDefaults();
        standard.registerDefaults({{QStringLiteral("Include AWB in Auto Enhance"), true},
                                   {QStringLiteral("Plugin Format Key"), 1}});
        // Read after the registration above, so a preference that was never stored counts as 0 and
        // the environment stays untouched.
        if (suite.integerForKey(QStringLiteral("GPUCompatibilityKey")) == 2)
            qputenv("CI_ENABLE_SUBDIVIDE_ROI", QByteArray(""));
    });
}

std::unique_ptr<PhotoEditingViewController> PhotoEditingViewController::makeFromInterfaceFile()
{
    // The defaults and the interface must be registered before the constructor runs with the
    // interface's name.
    initialize();
    registerInterface();
    return std::make_unique<PhotoEditingViewController>(kPhotoEditingViewControllerInterface);
}

PhotoEditingViewController::PhotoEditingViewController(const QString& nibName) : NSViewController(nibName) {}

// The alive flag is cleared before anything is taken down, so the brightness observer and the
// delayed alert return early if they run from here on.
PhotoEditingViewController::~PhotoEditingViewController()
{
    *m_alive = false;
    if (m_brightnessObserver)
        m_brightnessObserver->remove();
    // The view may outlive this controller in its window; it must not call the interface
    // file's objects, which go with it.
    if (m_imageView) {
        m_imageView->setEditController(nullptr);
        m_imageView->setAdjustmentUIController(nullptr);
    }
    // A view nobody adopted goes with its controller; one placed in another view is that
    // view's.
    if (isViewLoaded() && !view()->parentWidget())
        delete view();
}

ImageView2* PhotoEditingViewController::imageView() const
{
    return m_imageView;
}

NSView* PhotoEditingViewController::adjustmentView() const
{
    return m_adjustmentView;
}

// Receives the objects built from the interface file. The methods that use them test for null
// first, so the controller also works before this call or with some of them missing.
void PhotoEditingViewController::setInterfaceObjects(const std::shared_ptr<EditController>& editController,
                                                     const std::shared_ptr<AdjustmentUIController>& column,
                                                     ImageView2* imageView, NSView* adjustmentView)
{
    m_editController = editController;
    m_adjustmentUIController = column;
    m_imageView = imageView;
    m_adjustmentView = adjustmentView;
}

// Loading and appearance --------------------------------------------------------------------------

void PhotoEditingViewController::addToolbarView(NSView* toolbar)
{
    if (!toolbar || !bottomToolbarView)
        return;
    // Adding it again is skipped when the toolbar already sits in the bar, so a repeated call just
    // resizes and shows it.
    if (toolbar->superview() != bottomToolbarView)
        bottomToolbarView->addSubview(toolbar);
    toolbar->setFrame(bottomToolbarView->bounds());
    toolbar->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    toolbar->setHidden(false);
    // Beneath the zoom and image tools, which the bar holds itself.
    toolbar->lower();
}

// Sets the view's background to a grey from 0 for black to 1 for white. 0.5 becomes 127.5 and
// rounds to level 128; values outside the range are clamped.
void PhotoEditingViewController::paintBackground(double white)
{
    NSView* root = view();
    // The layer is requested before it is read, since a view need not have one until then.
    root->setWantsLayer(true);
    if (root->layer()) {
        // NaN passes through std::clamp unchanged and cannot be rounded to a level, so anything
        // not finite is turned into black first.
        const int level = int(std::lround(std::clamp(std::isfinite(white) ? white : 0.0, 0.0, 1.0) * 255.0));
        root->layer()->setBackgroundColor(QColor(level, level, level, 255));
    }
}

void PhotoEditingViewController::viewDidLoad()
{
    NSViewController::viewDidLoad();
    m_pluginMode = inPluginMode();
    if (extensionExportButton)
        extensionExportButton->setHidden(true);

    // Picks the toolbar and its revert button as a pair. The extension is tested before plugin
    // mode alone, so with both flags set the extension's pair is used.
    NSView* toolbar = nullptr;
    NSButton* revert = nullptr;
    if (!gRunningInExtension && !m_pluginMode) {
        toolbar = appBottomToolbar;
        revert = appRevertToOriginalButton;
    } else if (gRunningInExtension) {
        toolbar = extensionBottomToolbar;
        revert = extensionRevertToOriginalButton;
    } else {
        toolbar = pluginBottomToolbar;
        revert = pluginRevertToOriginalButton;
    }
    addToolbarView(toolbar);
    // The column is given the button of the toolbar in use, since the interface has one for each
    // of the three modes.
    if (m_adjustmentUIController)
        m_adjustmentUIController->setActiveRevertToOriginalButton(revert);

    NSUserDefaults& suite = NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite);
    // Painted directly, because observeViewerBrightness ignores values outside the extension and
    // the application would get no background from it.
    paintBackground(suite.floatForKey(kViewerBrightnessKey));
    if (gRunningInExtension && view()->layer())
        view()->layer()->setOpacity(0);

    // The interface must be registered before the nib is loaded, and the new controller must exist
    // because it is passed in as the nib's owner.
    SharedUIController::registerInterface();
    m_sharedUIController = std::make_shared<SharedUIController>();
    loadNibNamed(NSBundle::mainBundle(), QStringLiteral("SharedUI"), m_sharedUIController.get());

    // Kept as a member because the observer is registered on this object and has to go on
    // reporting after this method returns.
    m_sharedDefaults = std::make_unique<NSUserDefaults>(kLumoraSharedDefaultsSuite);
    const std::weak_ptr<bool> alive = m_alive;
    // The lambda holds a plain this, so it also takes a weak reference to the alive flag and does
    // nothing once the controller is going away.
    m_brightnessObserver = m_sharedDefaults->addObserverForKey(kViewerBrightnessKey, [this, alive](const QString&, const QVariant& value) {
        if (const auto flag = alive.lock(); flag && *flag)
            observeViewerBrightness(value);
    });
    // Runs the handler once with the stored value, so the first painting does not depend on the
    // observer reporting a value that has not changed.
    observeViewerBrightness(m_sharedDefaults->objectForKey(kViewerBrightnessKey));
    m_sharedDefaults->registerDefaults({{QStringLiteral("Last Extension Export Profile Tag"), 3}});

    if (exportFileFormatPopupButton) {
        for (long tag : {5L, 6L}) {
            // Looked up afresh for each tag, because removing an item shifts those after it. A
            // missing tag gives a negative index and is skipped.
            const long index = exportFileFormatPopupButton->indexOfItemWithTag(tag);
            if (index >= 0)
                exportFileFormatPopupButton->removeItemAtIndex(index);
        }
    }
}

void PhotoEditingViewController::observeViewerBrightness(const QVariant& value)
{
    // The application's viewer paints its own background.
    if (!gRunningInExtension || !isViewLoaded())
        return;
    // A missing preference arrives as an invalid value and is painted as black.
    paintBackground(value.isValid() ? value.toDouble() : 0.0);
    if (m_imageView)
        m_imageView->setNeedsDisplay(true);
}

void PhotoEditingViewController::viewWillAppear()
{
    // Set before the edit controller is told about the appearance, so the flag is already right if
    // that call leads to loading.
    if (m_imageView)
        m_imageView->setDeferredLoading(m_deferredLoading);
    if (m_editController)
        m_editController->viewWillAppear();
    // Outside the extension the image view and the column are not told here; viewInstalledInWindow
    // does that.
    if (!gRunningInExtension)
        return;
    if (m_imageView)
        m_imageView->viewWillAppear();
    if (m_adjustmentUIController)
        m_adjustmentUIController->viewWillAppear();
    // The flag belongs to the process and not to the controller, so a second editor in the same
    // process sends nothing.
    if (!sentFirstAppearancePings) {
        OVMetrics::sharedMetrics().logMetricsType(23);
        OVMetrics::sharedMetrics().logMetricsType(21);
        sentFirstAppearancePings = true;
    }
}

// Makes the two calls that viewWillAppear makes in the extension. Calling it there as well would
// announce the appearance twice.
void PhotoEditingViewController::viewInstalledInWindow()
{
    if (m_imageView)
        m_imageView->viewWillAppear();
    if (m_adjustmentUIController)
        m_adjustmentUIController->viewWillAppear();
}

// The counterpart of the extension part of viewWillAppear; elsewhere it does nothing.
void PhotoEditingViewController::viewWillDisappear()
{
    if (!gRunningInExtension)
        return;
    if (m_imageView)
        m_imageView->viewWillDisappear();
    if (m_adjustmentUIController)
        m_adjustmentUIController->viewWillDisappear();
}

void PhotoEditingViewController::viewWillLayout()
{
    if (m_editController)
        m_editController->viewWillLayout();
}

void PhotoEditingViewController::cleanup()
{
    if (m_adjustmentUIController)
        m_adjustmentUIController->cleanup();
}

// The content-editing protocol ----------------------------------------------------------------

bool PhotoEditingViewController::canHandleAdjustmentData(const std::shared_ptr<PHAdjustmentData>& adjustmentData)
{
    // Without data the recorded format is cleared, so one left by an earlier photo cannot trigger
    // the alert in startContentEditingWithInput.
    if (!adjustmentData) {
        m_formatIdentifier.clear();
        m_formatVersion.clear();
        return false;
    }
    // Recorded even when the answer will be false, because startContentEditingWithInput needs to
    // know that data was in this editor's format but could not be read.
    m_formatIdentifier = adjustmentData->formatIdentifier();
    m_formatVersion = adjustmentData->formatVersion();
    if (m_formatIdentifier != kLumoraFormatIdentifier)
        return false;
    // The version's number is its leading decimal text, as a float value reads it ("7abc" is 7,
    // "seven" 0); compared as a double, so a huge or non-finite text never reaches an integer.
    const double version = leadingNumber(m_formatVersion);
    if (!std::isfinite(version))
        return false;
    // The fraction is dropped before the comparison: "7.9" counts as 7 and is accepted, "0.9"
    // counts as 0 and is refused, and so is "8".
    const double truncated = std::trunc(version);
    return truncated >= 1.0 && truncated <= 7.0;
}

void PhotoEditingViewController::startContentEditingWithInput(const std::shared_ptr<PHContentEditingInput>& input,
                                                             const std::shared_ptr<NSImage>& placeholderImage)
{
    // Stored before the early return, because finishing builds its output from it.
    m_input = input;
    if (!m_editController)
        return;
    // The asset and the column's two flags are set before editing starts, so they are in place
    // when the start call reaches the controller.
    m_editController->setAsset(asset());
    if (m_adjustmentUIController) {
        m_adjustmentUIController->setExternallyEdited(m_externallyEdited);
        m_adjustmentUIController->setHasRAWOriginal(m_rawOriginalPHAsset);
    }
    m_editController->startContentEditingWithInput(input, placeholderImage);
    const EditModelPtr model = m_editController->editModel();
    // A copy, because the live model changes with each edit. adjustmentsChanged compares against
    // it, so it has to be taken after the start call has supplied the model and before the user
    // edits.
    m_editModelOnEntry = model ? model->copy() : nullptr;
    m_adjustedOnEntry = !imageIsUnadjusted();

    const PHAdjustmentDataPtr offered = input ? input->adjustmentData() : nullptr;
    // The recorded identifier is tested first, since canHandleAdjustmentData overwrites it. With
    // the editor's own format at version 8 the left side is true and the call returns false, so
    // the alert is shown; with another program's format nothing is said.
    if (m_formatIdentifier == kLumoraFormatIdentifier && !canHandleAdjustmentData(offered)) {
        const std::weak_ptr<bool> alive = m_alive;
        // Shown a second later from the main queue. The controller may be gone by then, which is
        // why the block checks the flag before it uses view().
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, std::int64_t(NSEC_PER_SEC)), dispatch_get_main_queue(),
                       [this, alive] {
                           const auto flag = alive.lock();
                           if (!flag || !*flag)
                               return;
                           auto alert = std::make_shared<NSAlert>();
                           alert->setMessageText(localizedString(QStringLiteral("adjustments too new - plugin")));
                           alert->setIcon(nullptr);
                           alert->addButtonWithTitle(localizedString(QStringLiteral("OK")));
                           // The completion handler holds the alert, which keeps it alive while
                           // the sheet is open after this block has returned.
                           alert->beginSheetModalForWindow(view()->window(), [alert](NSModalResponse) {});
                       });
    }

    // The extension does not look the asset up and reports false. On systems before Catalina
    // neither branch runs and the field keeps its value.
    if (gRunningInExtension) {
        m_assetIsRAWPlusJPEG = false;
    } else if (catalinaOrLater()) {
        const auto services = LibraryServices::shared();
        if (const auto owner = asset())
            m_assetIsRAWPlusJPEG = services->assetInfoIsRAWPlusJPEG(services->assetInfoForAsset(owner, true));
        else
            m_assetIsRAWPlusJPEG = false;
    }
}

// Saves the edits as the last-edit preset, exports a copy of the model on a background queue and
// hands the result to the completion on the main queue. Without an edit model the completion is
// called at once, with no output.
void PhotoEditingViewController::finishContentEditingWithCompletionHandler(FinishCompletion completion)
{
    saveLastEditPreset();
    // Wraps the completion so that the paths below can call it without testing for null.
    const auto finish = [completion](const std::shared_ptr<PHContentEditingOutput>& output, bool success,
                                     const NSError& error) {
        if (completion)
            completion(output, success, error);
    };
    if (!m_editController || !m_editController->editModel())
        return finish(nullptr, false, errorWithCode(kExportErrorNoRenderer));
    // The model is copied here, on the main thread, and the view's renderer taken here too;
    // the write runs elsewhere and must not read either while the user goes on editing.
    const EditModelPtr model = m_editController->editModel()->copy();
    const std::shared_ptr<Renderer> renderer = m_imageView ? m_imageView->renderer() : nullptr;
    // Held weakly off the main thread: an editor closed meanwhile must be released on the
    // main thread, where its views live.
    const std::weak_ptr<EditController> weakController = m_editController;
    const std::shared_ptr<PHContentEditingInput> input = m_input;
    dispatch_async(dispatch_get_global_queue(), [weakController, model, renderer, input, finish] {
        auto output = std::make_shared<PHContentEditingOutput>(input);
        // Locking keeps the controller alive while the export is set up. If the editor has closed
        // already there is nothing to export with, and the caller gets an error along with an
        // output that has no adjustment data.
        std::shared_ptr<EditController> controller = weakController.lock();
        if (!controller) {
            dispatch_async_main_queue([output, finish] { finish(output, false, errorWithCode(kExportErrorNoRenderer)); });
            return;
        }
        // Exports at 8 bits in sRGB. The zeros ask the writer for its own defaults, as wholeOrZero
        // does for unusable numbers in exportToURL.
        controller->exportEditModel(
            model, renderer, output->renderedContentURL(), nullptr, sRGBColorSpace(), 8, CGSizeZero, 0, 0, 0, true,
            QString(), [](double progress) { dispatch_async_main_queue([progress] { (void)progress; }); },
            [output, finish](const QByteArray& archive, const NSError& error, bool success) {
                dispatch_async_main_queue([output, finish, archive, error, success] {
                    // An export without an archive counts as failed even if it reports success,
                    // because the edits could not be opened again from it.
                    if (!success || archive.isEmpty()) {
                        // An export can fail without giving an error; a general one is put in so
                        // the caller always gets a reason.
                        const NSError reported = error ? error : errorWithCode(kExportErrorRenderFailed);
                        NSLogf("finishing the edit failed: %s", qPrintable(reported.localizedDescription()));
                        finish(output, false, reported);
                        return;
                    }
                    // The archive is labelled with the identifier and version that
                    // canHandleAdjustmentData checks, and is attached before the completion sees
                    // the output.
                    output->setAdjustmentData(std::make_shared<PHAdjustmentData>(
                        kLumoraFormatIdentifier, _currentFormatVersion(), archive));
                    finish(output, true, NSError());
                });
            });
        // The only reference left goes to the main queue, to be dropped there.
        dispatch_async_main_queue([held = std::move(controller)] { (void)held; });
    });
}

bool PhotoEditingViewController::shouldShowCancelConfirmation() const
{
    // view() is tried just when the view is loaded, so asking does not create it. Without a window
    // there is no undo manager and the answer is false.
    NSWindow* window = isViewLoaded() ? const_cast<PhotoEditingViewController*>(this)->view()->window() : nullptr;
    NSUndoManager* undo = window ? window->undoManager() : nullptr;
    return undo && undo->canUndo();
}

// Commands ------------------------------------------------------------------------------------

void PhotoEditingViewController::zoomIn(NSObject*)
{
    if (m_editController)
        m_editController->zoomIn(nullptr);
}

void PhotoEditingViewController::zoomOut(NSObject*)
{
    if (m_editController)
        m_editController->zoomOut(nullptr);
}

void PhotoEditingViewController::zoomToFit(NSObject*)
{
    if (m_editController)
        m_editController->zoomToFit(nullptr);
}

void PhotoEditingViewController::zoomToActualSize(NSObject*)
{
    if (m_editController)
        m_editController->zoomToActualSize(nullptr);
}

bool PhotoEditingViewController::canZoomIn() const
{
    return m_editController && m_editController->canZoomIn();
}

bool PhotoEditingViewController::canZoomOut() const
{
    return m_editController && m_editController->canZoomOut();
}

// True whenever the image is not already fitted, so the command is off when it would change
// nothing. canZoomToActualSize follows the same rule.
bool PhotoEditingViewController::canZoomToFit() const
{
    return m_editController && !m_editController->atZoomToFit();
}

bool PhotoEditingViewController::canZoomToActualSize() const
{
    return m_editController && !m_editController->atActualSize();
}

// Compares the item's action with the four zoom commands. Anything else gets false, including
// other actions listed in registerActions.
bool PhotoEditingViewController::validateMenuItem(NSMenuItem* item) const
{
    if (!item)
        return false;
    const SEL action = item->action();
    if (action == SEL("zoomIn:"))
        return canZoomIn();
    if (action == SEL("zoomOut:"))
        return canZoomOut();
    if (action == SEL("zoomToFit:"))
        return canZoomToFit();
    if (action == SEL("zoomToActualSize:"))
        return canZoomToActualSize();
    return false;
}

void PhotoEditingViewController::hideToolbarButtons(bool hide)
{
    if (m_editController)
        m_editController->hideToolbarButtons(hide);
}

void PhotoEditingViewController::setRevertToOriginalButtonName(const QString& key)
{
    if (m_editController)
        m_editController->setRevertToOriginalButtonName(key);
}

void PhotoEditingViewController::setExportButtonName(const QString& key)
{
    if (m_editController)
        m_editController->setExportButtonName(key);
}

// Without a column there are no adjustments to speak of, so the image counts as unadjusted. That
// in turn makes canCopyAdjustments false and saveLastEditPreset do nothing.
bool PhotoEditingViewController::imageIsUnadjusted() const
{
    return !m_adjustmentUIController || m_adjustmentUIController->imageIsUnadjusted();
}

bool PhotoEditingViewController::canCopyAdjustments() const
{
    return !imageIsUnadjusted();
}

QList<std::shared_ptr<Adjustment>> PhotoEditingViewController::copyAdjustments() const
{
    return m_adjustmentUIController ? m_adjustmentUIController->copyAdjustments() : QList<std::shared_ptr<Adjustment>>();
}

// Asks whether the open model has a list of adjustments to paste into; what would be pasted is not
// looked at.
bool PhotoEditingViewController::canPasteAdjustments() const
{
    const EditModelPtr model = m_editController ? m_editController->editModel() : nullptr;
    return model && !model->adjustments().isEmpty();
}

void PhotoEditingViewController::pasteAdjustments(const QList<std::shared_ptr<Adjustment>>& adjustments, bool replace,
                                                  bool undo)
{
    if (m_adjustmentUIController)
        m_adjustmentUIController->pasteAdjustments(adjustments, replace, undo, QStringLiteral("Paste Adjustments"));
}

void PhotoEditingViewController::applyAutoEnhanceWithSender(NSObject* sender)
{
    if (m_adjustmentUIController)
        m_adjustmentUIController->applyAutoEnhance(sender, true, false);
}

QByteArray PhotoEditingViewController::serializedDataForEdits()
{
    return m_editController ? m_editController->currentAdjustmentData() : QByteArray();
}

QString PhotoEditingViewController::currentEditModelOriginalLastPathComponent() const
{
    const EditModelPtr model = m_editController ? m_editController->editModel() : nullptr;
    // toLocalFile gives an empty string for a URL that is not a local file, so the name is then
    // empty too, as it is without a model.
    return model ? QFileInfo(model->originalURL().toLocalFile()).fileName() : QString();
}

// The model must differ from the copy taken on entry, so edits undone back to the start count as
// no change. Beyond that, the window's undo manager must have something to undo and the column
// must report removed undo actions; if any of these is missing the answer is false.
bool PhotoEditingViewController::adjustmentsChanged() const
{
    const EditModelPtr model = m_editController ? m_editController->editModel() : nullptr;
    if (!model || !m_editModelOnEntry || m_editModelOnEntry->isEqual(model.get()))
        return false;
    NSWindow* window = m_adjustmentView ? m_adjustmentView->window() : nullptr;
    NSUndoManager* undo = window ? window->undoManager() : nullptr;
    return undo && undo->canUndo() && m_adjustmentUIController && m_adjustmentUIController->hasRemovedUndoActions();
}

void PhotoEditingViewController::saveLastEditPreset()
{
    // An unadjusted image is skipped, so that closing one does not replace the last useful preset
    // with an empty one.
    if (canCopyAdjustments())
        PresetManager::sharedPresetManager().saveLastEditPresetWithAdjustments(copyAdjustments());
}

void PhotoEditingViewController::doGuidedTour(NSObject*)
{
    if (!m_sharedUIController)
        return;
    // The automatic offer after the editor first shows: once, then the What's New check.
    if (!m_sharedUIController->doGuidedTour(true, false))
        m_sharedUIController->alertForAnythingImportantInWindow(isViewLoaded() ? view()->window() : nullptr);
}

// Passes false where doGuidedTour passes true and ignores the result, so a request for help does
// not lead on to the What's New check.
void PhotoEditingViewController::showHelp(NSObject*)
{
    if (m_sharedUIController)
        m_sharedUIController->doGuidedTour(false, false);
}

void PhotoEditingViewController::showPreferencesModal(NSObject*)
{
    if (!m_sharedUIController)
        return;
    // The shared controller is told the window before it shows anything, as it is handed in afresh
    // for each request. aboutClicked does the same.
    m_sharedUIController->setWindow(view()->window());
    m_sharedUIController->showPreferencesModal();
}

void PhotoEditingViewController::aboutClicked(NSObject*)
{
    if (!m_sharedUIController)
        return;
    m_sharedUIController->setWindow(view()->window());
    m_sharedUIController->aboutClicked();
}

// Plugin mode is tested before the extension flag, so it wins if both are set. Only the
// application's export needs the asset and a window passed along.
void PhotoEditingViewController::exportButton(NSObject*)
{
    if (m_pluginMode)
        saveImageForPlugin();
    else if (gRunningInExtension)
        exportImage();
    else
        singleImageLiveExportOfAsset(asset(), this, view()->window());
}

void PhotoEditingViewController::cancelButton(NSObject*)
{
    // In plugin mode cancelling ends the whole process, and otherwise it closes just this window.
    // Nothing is asked here; whether to confirm is a separate question answered by
    // shouldShowCancelConfirmation.
    if (m_pluginMode) {
        if (NSApplication* application = NSApplication::sharedApplication())
            application->terminate(nullptr);
        return;
    }
    if (NSWindow* window = view()->window())
        window->close();
}

// Turns the caller's floating-point settings into the whole numbers the edit controller takes.
// progressBlock is handed on as it is, while completion is wrapped and may be empty.
void PhotoEditingViewController::exportToURL(const QUrl& url, const std::shared_ptr<PHAsset>& asset,
                                             const CGColorSpaceRef& colorSpace, int depth, double outputSize,
                                             double compression, double dpi, double finalSize, bool overrideMetadata,
                                             const QString& watermarkName, std::function<void(double)> progressBlock,
                                             ExportCompletion completion)
{
    // Without an edit controller the failure is reported at once, before this method returns.
    if (!m_editController) {
        if (completion)
            completion(QByteArray(), errorWithCode(kExportErrorNoRenderer), false);
        return;
    }
    // One number becomes a square limit: 2048.7 gives 2048 by 2048. Zero, a negative number or NaN
    // gives CGSizeZero, so no size is asked for.
    const double side = double(wholeOrZero(outputSize));
    const CGSize size = side > 0 ? CGSizeMake(side, side) : CGSizeZero;
    m_editController->exportToURL(url, asset, colorSpace, depth, size, wholeOrZero(compression), wholeOrZero(dpi),
                                  wholeOrZero(finalSize), overrideMetadata, watermarkName, std::move(progressBlock),
                                  [completion](const QByteArray& data, const NSError& error, bool success) {
                                      if (completion)
                                          completion(data, error, success);
                                  });
}
