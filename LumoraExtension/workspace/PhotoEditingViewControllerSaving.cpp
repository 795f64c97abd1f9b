// Saving the edit from the editor: the general entry, the editor's own save panel and the
// plug-in host's save with its two result files.
#include "LumoraExtension/workspace/PhotoEditingViewController.h"

#include "LumoraExtension/export/ExportSupport.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/ThemeDrawing.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSSavePanel.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/display/CALayer.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The first four keys hold integer tags of popup items. The editor's export and the plug-in save
// use separate keys, so a choice made in one doesn't change what the other preselects. Changing a
// string here loses the choice users already have stored under it.
const QString kLastExportFormatKey = QStringLiteral("Last Export File Format Tag");
const QString kLastExportProfileKey = QStringLiteral("Last Export Profile Tag");
const QString kLastExtensionExportProfileKey = QStringLiteral("Last Extension Export Profile Tag");
const QString kPluginFormatKey = QStringLiteral("Plugin Format Key");
const QString kPluginProfileKey = QStringLiteral("Plugin Color Profile Key");
// The host looks these two files up by name in the plug-in output directory, so the names are part
// of the agreement with it.
const QString kOutputFileName = QStringLiteral("outputFile.txt");
const QString kExportResultName = QStringLiteral("Export Result.txt");

// The name with its last extension (if any) replaced; a leading dot is part of the name.
QString replacingExtension(const QString& name, const QString& extension)
{
    // Testing for dot > 0 rather than >= 0 keeps a name such as ".scan" whole: with "tif" it
    // becomes ".scan.tif". Only the last extension goes, so "a.b.cr2" becomes "a.b.tif". An empty
    // extension gives the bare stem, without a trailing dot.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    return extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
}

// Uses the same dot rule as replacingExtension, so both agree on what counts as an extension:
// "a.b.cr2" gives "cr2", while ".scan" and "scan" give an empty string.
QString extensionOf(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

// The format popup's selection, or its first item when the tag is not offered (a format
// removed from this popup, or a value from another version).
long selectFormat(NSPopUpButton* popup, long tag)
{
    if (!popup)
        return tag;
    if (!popup->selectItemWithTag(tag) && popup->numberOfItems() > 0)
        popup->selectItemAtIndex(0);
    // Callers must go on with this returned tag, not the one they passed in, because the selection
    // may have fallen back to the first item. Without a popup the passed tag comes back unchanged.
    return popup->selectedTag();
}

// The fallback covers both a popup that isn't connected and one with nothing selected.
long selectedTagOr(const NSPopUpButton* popup, long fallback)
{
    return popup && popup->selectedItem() ? popup->selectedTag() : fallback;
}

// A text file the plug-in host reads: UTF-8, no line end, never half written.
bool writeResultFile(const QString& folder, const QString& name, const QString& text, NSError* error)
{
    return writeDataAtomically(text.toUtf8(), QDir(folder).filePath(name), error);
}

// Falls back to a general text when the error is unset or has no description, so an alert or
// result file built from it still says something.
QString describe(const NSError& error)
{
    const QString text = error ? error.localizedDescription() : QString();
    return text.isEmpty() ? localizedString(QStringLiteral("Unknown Export Error")) : text;
}

} // namespace

// Hands the edit to the edit controller's renderer and reports back on the main queue. The
// completion is called even if this controller has gone by then, so a completion that uses the
// controller must test m_alive itself, as the callers below do.
void PhotoEditingViewController::saveEditsToURL(const QUrl& url, const CGColorSpaceRef& colorSpace, int depth,
                                                const QString& watermarkName, CGSize outputSize, qint64 compression,
                                                qint64 dpi, qint64 finalSize, SaveCompletion completionHandler)
{
    // Captures only the completion, not this, so it stays valid after the controller is destroyed.
    // The early return below goes through it too, so a caller sees its completion run later and
    // not from inside its own call.
    const auto handOver = [completionHandler](const QByteArray& data, const NSError& error, bool success) {
        dispatch_async_main_queue([completionHandler, data, error, success] {
            if (completionHandler)
                completionHandler(data, error, success);
        });
    };
    if (!m_editController)
        return handOver(QByteArray(), errorWithCode(kExportErrorNoRenderer), false);
    const std::weak_ptr<bool> alive = m_alive;
    m_editController->exportToURL(
        url, asset(), colorSpace, depth, outputSize, compression, dpi, finalSize, false, watermarkName,
        [this, alive](double progress) {
            dispatch_async_main_queue([this, alive, progress] {
                // The flag is tested inside the queued block, since the controller may be
                // destroyed between posting the progress and running it. An expired pointer and a
                // false value both mean that it is gone.
                if (const auto flag = alive.lock(); flag && *flag)
                    _updateProgress(progress);
            });
        },
        handOver);
}

// Exports at the image view's full size, or CGSizeZero without a view. A caller that passes a
// completion takes over all reporting of the outcome; with none, the result is shown by
// showExportResult if the controller is still alive.
void PhotoEditingViewController::_exportToURL(const QUrl& url, const CGColorSpaceRef& colorSpace, int depth,
                                              const QString& watermarkName, SaveCompletion completion)
{
    const ImageView2* view = imageView();
    const CGSize size = view ? view->imageFullSize() : CGSizeZero;
    const std::weak_ptr<bool> alive = m_alive;
    saveEditsToURL(url, colorSpace, depth, watermarkName, size, 0, 0, 0,
                   [this, alive, url, completion](const QByteArray& data, const NSError& error, bool success) {
                       if (completion)
                           return completion(data, error, success);
                       if (const auto flag = alive.lock(); flag && *flag)
                           showExportResult(url, error, success);
                   });
}

void PhotoEditingViewController::showExportResult(const QUrl& url, const NSError& error, bool success)
{
    if (success && !error) {
        // The completion block below captures this shared pointer, which keeps the alert alive
        // after this method returns and until its sheet has been answered.
        auto alert = std::make_shared<NSAlert>();
        alert->setMessageText(
            localizedString(QStringLiteral("Export completed plugin message")).arg(url.toLocalFile()));
        alert->setIcon(nullptr);
        alert->addButtonWithTitle(localizedString(QStringLiteral("OK")));
        // The order of the buttons matters: this one is added second, and the response is compared
        // with NSAlertSecondButtonReturn.
        alert->addButtonWithTitle(localizedString(QStringLiteral("Reveal in Finder")));
        alert->beginSheetModalForWindow(isViewLoaded() ? view()->window() : nullptr,
                                        [alert, url](NSModalResponse response) {
                                            if (response != NSAlertSecondButtonReturn)
                                                return;
                                            // Waits one second before revealing the file. The
                                            // block holds only the URL, so it doesn't depend on
                                            // the controller still existing.
                                            dispatch_after(dispatch_time(DISPATCH_TIME_NOW, std::int64_t(NSEC_PER_SEC)),
                                                           dispatch_get_main_queue(), [url] {
                                                               NSWorkspace::sharedWorkspace()
                                                                   .activateFileViewerSelectingURLs({url});
                                                           });
                                        });
    } else if (!success && error) {
        simpleAlertWithMessageText(localizedString(QStringLiteral("Export Failed Format")).arg(describe(error)));
    }
}

// Creates the panel on first request and then returns the same one until releaseSavePanel. A set
// m_savePanel therefore also means that a panel is in use, which saveImageForPlugin and
// exportFileFormatChanged rely on.
NSSavePanel* PhotoEditingViewController::ensureSavePanel()
{
    if (!m_savePanel)
        m_savePanel.reset(NSSavePanel::savePanel());
    return m_savePanel.get();
}

void PhotoEditingViewController::releaseSavePanel()
{
    // Called from the panel's own completion: it goes once that has returned.
    std::shared_ptr<NSSavePanel> done(m_savePanel.release());
    // m_savePanel is already empty here, so a new panel can be made at once. The queued block
    // holds the last reference to the old one and drops it on a later turn of the main queue,
    // after the panel's completion has returned.
    dispatch_async_main_queue([done] {});
}

// Shows the panel as a sheet and calls chosen only for a confirmed, non-empty URL while the
// controller is alive, so chosen may use this without a test of its own. ensureSavePanel must have
// been called first, as m_savePanel is dereferenced unchecked.
void PhotoEditingViewController::runSavePanel(std::function<void(const QUrl& url)> chosen)
{
    const std::weak_ptr<bool> alive = m_alive;
    m_savePanel->beginSheetModalForWindow(view()->window(), [this, alive, chosen](NSModalResponse response) {
        const auto flag = alive.lock();
        if (!flag || !*flag)
            return;
        // The URL has to be read before releaseSavePanel empties the member. The release also
        // happens on cancel; otherwise the old panel would stay set and block the next plug-in
        // save.
        const QUrl url = m_savePanel ? m_savePanel->URL() : QUrl();
        releaseSavePanel();
        if (response == NSModalResponseOK && !url.isEmpty())
            chosen(url);
    });
}

// Sets up the panel for a normal export. Inside the extension the format is fixed to 16-bit TIFF
// and no accessory view is shown; elsewhere the popups start from the last stored choices.
void PhotoEditingViewController::exportImage()
{
    NSSavePanel* panel = ensureSavePanel();
    panel->setAllowsOtherFileTypes(false);
    panel->setCanCreateDirectories(true);
    panel->setCanSelectHiddenExtension(true);
    const bool inExtension = gRunningInExtension;
    NSUserDefaults& standard = NSUserDefaults::standardUserDefaults();
    if (inExtension) {
        panel->setAllowedFileTypes({ExportSupport::extensionForFormat(kExportFormatTIFF16)});
    } else {
        panel->setAccessoryView(savePanelAccessory);
        // saveImageForPlugin hides this same control, so it has to be shown again here.
        if (revealInFinderWhenExportCompletes)
            revealInFinderWhenExportCompletes->setHidden(false);
        // The extension, the allowed type and the proposed name below all follow from the tag
        // actually selected, so they match the popup even when the stored tag isn't offered.
        const long format = selectFormat(exportFileFormatPopupButton, standard.integerForKey(kLastExportFormatKey));
        if (exportProfilePopupButton)
            exportProfilePopupButton->selectItemWithTag(standard.integerForKey(kLastExportProfileKey));
        const QString extension = ExportSupport::extensionForFormat(format);
        panel->setAllowedFileTypes({extension});
        const QString original = currentEditModelOriginalLastPathComponent();
        if (!original.isEmpty())
            panel->setNameFieldStringValue(replacingExtension(original, extension));
    }

    runSavePanel([this, inExtension](const QUrl& url) {
        // These starting values are the extension's final ones: TIFF depth, and the profile from
        // the shared defaults, or Display P3 if there are none. Outside the extension both are
        // replaced from the popups.
        int depth = ExportSupport::depthForExport(kExportFormatTIFF16);
        long profile = m_sharedDefaults ? m_sharedDefaults->integerForKey(kLastExtensionExportProfileKey)
                                        : long(kExportProfileDisplayP3);
        if (!inExtension) {
            NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
            const long format = selectedTagOr(exportFileFormatPopupButton, kExportFormatJPEG);
            profile = selectedTagOr(exportProfilePopupButton, kExportProfileSRGB);
            // The choices are stored once the user confirms, so a cancelled panel leaves the
            // earlier ones in place.
            defaults.setInteger(format, kLastExportFormatKey);
            defaults.setInteger(profile, kLastExportProfileKey);
            depth = ExportSupport::depthForExport(format);
        }
        const CGColorSpaceRef space = ExportSupport::profileForExport(profile);
        if (!space) {
            NSLog(QStringLiteral("unable to create colorspace for export"));
            return;
        }
        // The null completion makes _exportToURL report through showExportResult.
        _exportToURL(url, space, depth, QString(), nullptr);
    });
}

// Keeps the open panel in step with the format popup: with "shot.jpg" in the name field, a format
// whose extension is "tif" turns it into "shot.tif". Does nothing while no panel exists.
void PhotoEditingViewController::exportFileFormatChanged(NSObject*)
{
    if (!m_savePanel || !exportFileFormatPopupButton)
        return;
    const QString extension = ExportSupport::extensionForFormat(exportFileFormatPopupButton->selectedTag());
    const QString name = replacingExtension(m_savePanel->nameFieldStringValue(), extension);
    m_savePanel->setAllowedFileTypes({extension});
    m_savePanel->setNameFieldStringValue(name);
}

// Works from the stored plug-in format, not from the popup's current selection. The result is
// empty when there is no original to name the file after.
QString PhotoEditingViewController::outputFileNameForPlugin() const
{
    const long format = NSUserDefaults::standardUserDefaults().integerForKey(kPluginFormatKey);
    return pluginPathWithExtension(ExportSupport::extensionForFormat(format));
}

// Proposes the full path for the plug-in's result. It returns an empty string without an edit
// controller, a model or a local original, and callers must handle that case.
QString PhotoEditingViewController::pluginPathWithExtension(const QString& extension) const
{
    const EditModelPtr model = m_editController ? m_editController->editModel() : nullptr;
    const QString original = model ? model->originalURL().toLocalFile() : QString();
    if (original.isEmpty())
        return QString();
    const QString name = replacingExtension(QFileInfo(original).fileName(), extension);

    // A folder the host prepared in its output directory receives the image under the
    // original's name; the first one by name, hidden ones left alone.
    if (!m_pluginOutputDirectory.isEmpty()) {
        const QDir output(m_pluginOutputDirectory);
        const QStringList folders = output.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        if (!folders.isEmpty())
            return uniqueNameUsingNumber(QDir(output.filePath(folders.first())).filePath(name));
    }
    // Beside the original, numbered when the formats share an extension, so the original is
    // never proposed for overwriting.
    QString path = original;
    // The comparison ignores case, so "IMG.TIF" counts as sharing the extension "tif" and gets a
    // number. With "IMG.CR2" the path stays as it is, and the line below makes it "IMG.tif" in the
    // same folder. For a numbered name that line only brings the extension to the requested
    // spelling.
    if (extensionOf(original).toLower() == extension.toLower())
        path = uniqueNameUsingNumber(original);
    return QDir(QFileInfo(path).path()).filePath(replacingExtension(QFileInfo(path).fileName(), extension));
}

void PhotoEditingViewController::saveImageForPlugin()
{
    // Refuses to start while an earlier plug-in save is still running or a save panel is already
    // open.
    if (m_pluginSaving || m_savePanel)
        return;
    NSUserDefaults& standard = NSUserDefaults::standardUserDefaults();
    const long profile = standard.integerForKey(kPluginProfileKey);
    // This test has to come before ensureSavePanel. Returning after the panel was created, but
    // before it was shown, would leave m_savePanel set, and the guard above would then turn away
    // later saves.
    if (!ExportSupport::profileForExport(profile))
        return;

    NSSavePanel* panel = ensureSavePanel();
    // The PNG formats are removed before selectFormat runs, so a stored PNG tag falls back to the
    // first remaining item. The items aren't put back, so on a later save the index is negative
    // and the removal is skipped.
    for (const long png : {long(kExportFormatPNG8), long(kExportFormatPNG16)})
        if (exportFileFormatPopupButton) {
            const long index = exportFileFormatPopupButton->indexOfItemWithTag(png);
            if (index >= 0)
                exportFileFormatPopupButton->removeItemAtIndex(index);
        }
    const long format = selectFormat(exportFileFormatPopupButton, standard.integerForKey(kPluginFormatKey));
    if (exportProfilePopupButton)
        exportProfilePopupButton->selectItemWithTag(profile);
    const QString extension = ExportSupport::extensionForFormat(format);

    const QString proposed = pluginPathWithExtension(extension);
    // With a proposed path of "/a/IMG.tif" the panel opens in "/a" with "IMG.tif" filled in.
    // Without one it opens in the host's output directory, if known, with an empty name.
    const QString folder = proposed.isEmpty() ? m_pluginOutputDirectory : QFileInfo(proposed).path();
    if (!folder.isEmpty())
        panel->setDirectoryURL(QUrl::fromLocalFile(folder));
    panel->setNameFieldStringValue(proposed.isEmpty() ? QString() : QFileInfo(proposed).fileName());
    panel->setAllowsOtherFileTypes(false);
    panel->setAllowedFileTypes({extension});
    panel->setCanCreateDirectories(true);
    panel->setCanSelectHiddenExtension(false);
    panel->setExtensionHidden(false);
    if (revealInFinderWhenExportCompletes) {
        // The plug-in save reports through finishPluginSave, not showExportResult, so the option
        // is switched off as well as hidden.
        revealInFinderWhenExportCompletes->setHidden(true);
        revealInFinderWhenExportCompletes->setState(NSControlStateValueOff);
    }
    panel->setAccessoryView(savePanelAccessory);

    runSavePanel([this](const QUrl& url) {
        NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
        // Read again on confirmation, because the user may have changed both popups while the
        // panel was open. The fallbacks apply only when a popup is absent or has no selection.
        const long chosenFormat = selectedTagOr(exportFileFormatPopupButton, kExportFormatTIFF8);
        const long chosenProfile = selectedTagOr(exportProfilePopupButton, kExportProfileSRGB);
        defaults.setInteger(chosenFormat, kPluginFormatKey);
        defaults.setInteger(chosenProfile, kPluginProfileKey);
        const CGColorSpaceRef space = ExportSupport::profileForExport(chosenProfile);
        if (space)
            saveImageForPluginAtURL(url, space, ExportSupport::depthForExport(chosenFormat));
    });
}

void PhotoEditingViewController::showPluginSavingOverlay(bool show)
{
    NSView* overlay = lightroomPluginSaveView;
    if (!overlay)
        return;
    if (!show) {
        overlay->setHidden(true);
        if (pluginSaveSpinner)
            pluginSaveSpinner->stopAnimation(nullptr);
        return;
    }
    // The view needs a layer before a background colour can be set on it, so this comes before the
    // call to layer().
    overlay->setWantsLayer(true);
    if (const CALayerPtr layer = overlay->layer())
        layer->setBackgroundColor(themeColor(QStringLiteral("Lightroom Plugin Save Background Color")));
    NSWindow* window = view()->window();
    if (NSView* content = window ? window->contentView() : nullptr) {
        // Adding the overlay again on each save puts it above the content view's other subviews.
        content->addSubview(overlay);
        const NSRect bounds = content->bounds();
        const NSRect frame = overlay->frame();
        // Centres the overlay and then shifts it by 20 points vertically. In an 800 by 600 content
        // view at origin 0, a 200 by 100 overlay lands at x = 300 and y = 250 + 20 = 270. It is
        // unhidden only after this, so it doesn't appear in its old place first.
        overlay->setFrameOrigin(NSMakePoint(bounds.origin.x + (bounds.size.width - frame.size.width) / 2,
                                            bounds.origin.y + (bounds.size.height - frame.size.height) / 2 + 20));
    }
    overlay->setHidden(false);
    if (pluginSaveSpinner)
        pluginSaveSpinner->startAnimation(nullptr);
}

void PhotoEditingViewController::saveImageForPluginAtURL(const QUrl& url, const CGColorSpaceRef& colorSpace, int depth)
{
    if (m_pluginSaving)
        return;
    // Stays set until finishPluginSave clears it. The export's completion arrives through the main
    // queue, even when there is no renderer, so it can't run before the flag and the overlay are
    // set.
    m_pluginSaving = true;
    showPluginSavingOverlay(true);
    const std::weak_ptr<bool> alive = m_alive;
    _exportToURL(url, colorSpace, depth, QString(),
                 [this, alive, url](const QByteArray&, const NSError& error, bool success) {
                     if (const auto flag = alive.lock(); flag && *flag)
                         finishPluginSave(url, error, success);
                 });
}

void PhotoEditingViewController::finishPluginSave(const QUrl& url, const NSError& error, bool success)
{
    // Cleared before anything else, so the user can start another save if this one failed.
    m_pluginSaving = false;
    showPluginSavingOverlay(false);
    const QString folder = m_pluginOutputDirectory;

    // The host reads "outputFile.txt" only after a good write, and "Export Result.txt" always.
    QString result;
    bool reported = false;
    if (success) {
        NSError outputError;
        // The path file is written before the result file, so by the time the host can read
        // "Success" the path it needs is already in place. If this write fails, the whole save
        // counts as failed, although the image itself was exported.
        if (writeResultFile(folder, kOutputFileName, url.toLocalFile(), &outputError)) {
            result = QStringLiteral("Success");
        } else {
            result = QStringLiteral("Failed to write outputFile.txt, error = %1").arg(describe(outputError));
            success = false;
        }
    } else {
        result = describe(error);
        NSLog(QStringLiteral("error saving the image to the output directory)"));
    }
    NSError resultError;
    reported = writeResultFile(folder, kExportResultName, result, &resultError);

    if (success && reported) {
        const std::weak_ptr<bool> alive = m_alive;
        // Closes the window after a fifth of a second, 200 milliseconds, and only when both files
        // were written. The controller may go away in that time, so the flag is tested again in
        // the block.
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, std::int64_t(NSEC_PER_SEC) / 5), dispatch_get_main_queue(),
                       [this, alive] {
                           const auto flag = alive.lock();
                           if (!flag || !*flag)
                               return;
                           // Set before the window is closed, so the state is already in place
                           // when the close is handled.
                           setOkToQuit(true);
                           if (NSWindow* window = isViewLoaded() ? view()->window() : nullptr)
                               window->close();
                       });
        return;
    }
    // The editor stays with the edit so the user can save again elsewhere; the host only
    // hears of the outcome once the window closes.
    const QString shown = success ? describe(resultError) : result;
    simpleAlertWithMessageText(localizedString(QStringLiteral("Plugin Save Failed Format")).arg(shown));
}
