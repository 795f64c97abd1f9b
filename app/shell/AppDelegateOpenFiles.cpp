// Files and folders handed to the application, the Open command, the questions about files
// being edited, and plug-in mode.
#include "app/shell/AppDelegate.h"

#include "app/browser/FileBrowserController.h"
#include "app/browser/FileSystemItem.h"
#include "app/browser/FilesRootItem.h"
#include "app/shell/DocumentController.h"
#include "app/shell/DocumentWindow.h"
#include "app/shell/OpenFilesRequest.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/ViewerServices.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSDocumentController.h"
#include "platform/appkit/NSSavePanel.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSProcessInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSidecarExtension = QStringLiteral("lumora");
const QString kPhotosExternalEdits = QStringLiteral("photoslibrary/private/com.apple.Photos/ExternalEditSessions");
const QString kLaunchSuccess = QStringLiteral("Launch Success");
const QString kFailedToOpen = QStringLiteral("failed to open file for editing");

/// Why the file cannot be edited; empty when it can be read. Checked before a window exists,
/// so a bad path never flashes a window that closes at once.
QString unreadableReason(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("an empty path names no file");
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("not a regular file");
    // Non-blocking, so a file that turned into a pipe meanwhile cannot hang the launch.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return {};
}

std::shared_ptr<PHAsset> editedAsset(const DocumentController& controller)
{
    const ViewerServices* viewer = controller.viewerEditViewController();
    return viewer && viewer->editing() ? viewer->currentEditedAsset() : nullptr;
}

FileBrowserController* folderBrowserOf(const DocumentController* controller)
{
    if (!controller || controller->singleFileEditMode() || controller->forPhotosLibrary())
        return nullptr;
    return dynamic_cast<FileBrowserController*>(controller->parts().fileBrowserController);
}

} // namespace

// ---- plug-in mode ---------------------------------------------------------------------------

void AppDelegate::determinePluginState(const QStringList& arguments)
{
    const OpenFilesRequest request = OpenFilesRequest::fromArguments(arguments, QDir::currentPath());
    m_checkedPluginState = true;
    m_inPluginMode = request.pluginMode;
    m_pluginOutputDirectory = request.pluginOutputDirectory;
}

void AppDelegate::writePluginLaunchSuccess()
{
    if (m_pluginOutputDirectory.isEmpty())
        return;
    const QString folder = QDir(m_pluginOutputDirectory).absolutePath();
    // A fresh file renamed over the name: a link or file there is replaced, never written through.
    QByteArray temporary = QFile::encodeName(folder + QStringLiteral("/.Launch Success.XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    ::fchmod(fd, 0644);
    ::close(fd);
    const QByteArray target = QFile::encodeName(folder + QLatin1Char('/') + kLaunchSuccess);
    if (::rename(temporary.constData(), target.constData()) != 0)
        ::unlink(temporary.constData());
}

// ---- open-files requests --------------------------------------------------------------------

void AppDelegate::applicationOpenFiles(NSApplication* application, const QStringList& paths)
{
    m_gotOpenFilesEvent = true;
    for (const QString& path : paths)
        applicationOpenFile(application, path);
}

bool AppDelegate::applicationOpenFile(NSApplication*, const QString& path)
{
    const void* event = NSAppleEventManager::sharedAppleEventManager()->currentAppleEvent();
    if (calledByPhotos(event, path)) {
        NSAlert alert;
        alert.setMessageText(localizedString(QStringLiteral("Edit With Warning Message")));
        alert.setInformativeText(localizedString(QStringLiteral("Edit With Warning Info")));
        alert.addButtonWithTitle(localizedString(QStringLiteral("Cancel")));
        if (alert.runModal() == NSAlertFirstButtonReturn)
            terminate(nullptr);
        return false;
    }
    if (!path.isEmpty() && QFileInfo(path).isDir()) {
        // After launching: the reopened windows are there to take it.
        const QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        dispatch_async(dispatch_get_main_queue(), [this, folder] { showFolderInBrowser(folder); });
        m_gotOpenFilesEvent = true;
        return true;
    }
    m_gotOpenFilesEvent = commonOpen({QUrl::fromLocalFile(path)});
    return m_gotOpenFilesEvent;
}

bool AppDelegate::calledByPhotos(const void* appleEvent, const QString& filename) const
{
    // The sender of a scripting event would count too; none reach this system.
    (void)appleEvent;
    return filename.contains(kPhotosExternalEdits);
}

void AppDelegate::showFolderInBrowser(const QString& path)
{
    std::shared_ptr<DocumentController> target;
    NSApplication* application = NSApplication::sharedApplication();
    NSWindow* key = application ? application->keyWindow() : nullptr;
    for (const auto& controller : m_openDocuments)
        if (key && controller->window() == key && folderBrowserOf(controller.get()))
            target = controller;
    for (const auto& controller : m_openDocuments)
        if (!target && folderBrowserOf(controller.get()))
            target = controller;
    if (!target && applicationOpenUntitledWindowForFileBrowser(true))
        target = m_openDocuments.last();
    if (!target)
        return;
    if (target->window())
        target->window()->makeKeyAndOrderFront(nullptr);
    FileBrowserController* browser = folderBrowserOf(target.get());
    if (!browser)
        return;
    const QUrl url = QUrl::fromLocalFile(path);
    const auto node = FileSystemItem::initWithURL(url, true);
    for (const auto& listed : browser->folderFileSystemItems())
        if (node->isEqualItem(listed)) {
            browser->selectItem(listed, browser->fsLocationsNode());
            return;
        }
    browser->addFinderFolderURLs({url});
}

// ---- single-file windows --------------------------------------------------------------------

bool AppDelegate::commonOpen(const QList<QUrl>& fileURLs)
{
    bool result = false;
    for (const QUrl& url : fileURLs)
        result = openURLForEditingInNewWindow(url);
    return result;
}

void AppDelegate::open(NSObject*) { commonOpen(openPanel()); }

QList<QUrl> AppDelegate::openPanel()
{
    std::unique_ptr<NSOpenPanel> panel(NSOpenPanel::openPanel());
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setResolvesAliases(true);
    panel->setAllowsMultipleSelection(true);
    panel->setAllowedFileTypes({QStringLiteral("public.image")});
    panel->setMessage(localizedString(QStringLiteral("Open Panel Message")));
    if (panel->runModal() != NSModalResponseOK)
        return {};
    return panel->URLs();
}

bool AppDelegate::openURLForEditingInNewWindow(const QUrl& url)
{
    if (isURLBeingEdited(url)) {
        alertImageAlreadyBeingEdited();
        return false;
    }
    if (!openFileURLForEditing(url)) {
        NSLog(kFailedToOpen);
        return false;
    }
    NSDocumentController::sharedDocumentController().noteNewRecentDocumentURL(url);
    return true;
}

bool AppDelegate::openFileURLForEditing(const QUrl& url)
{
    const QString path = url.toLocalFile();
    if (QFileInfo(path).suffix() == kSidecarExtension) {
        tellStandardError(QStringLiteral("“%1” is an edit sidecar, not a photo; open the photo beside it").arg(path));
        return false;
    }
    // An empty path gives an empty URL, which is no local file either.
    const bool local = url.isLocalFile() || url.isEmpty();
    if (const QString reason = local ? unreadableReason(path) : QStringLiteral("not a local file"); !reason.isEmpty()) {
        tellStandardError(QStringLiteral("cannot open “%1”: %2").arg(local ? path : url.toString(), reason));
        return false;
    }
    auto controller = DocumentController::newForFileBrowser(true);
    const QString configuration = fullFileNameForNewDocument(QFileInfo(path).completeBaseName());
    if (!controller || configuration.isEmpty())
        return false;
    auto document = std::make_shared<Document>();
    document->setForPhotoLibrary(false);
    controller->setDocument(document);
    controller->setFileURLToEdit(url);
    if (m_inPluginMode)
        controller->setPluginOutputDirectory(m_pluginOutputDirectory);
    if (!controller->saveWithFullFileName(configuration) || !controller->loadNibForFileBrowser(true, true))
        return false;
    addOpenDocument(controller);
    controller->open(true);
    return true;
}

// ---- files being edited ---------------------------------------------------------------------

bool AppDelegate::isURLBeingEdited(const QUrl& url) const
{
    for (const auto& controller : m_openDocuments) {
        const auto asset = std::dynamic_pointer_cast<PHURLAsset>(editedAsset(*controller));
        if (asset && asset->url() == url)
            return true;
    }
    return false;
}

bool AppDelegate::isAssetBeingEdited(const std::shared_ptr<PHAsset>& asset)
{
    if (!isURLAsset(asset))
        return false;
    for (const auto& controller : m_openDocuments) {
        const auto edited = editedAsset(*controller);
        if (isURLAsset(edited) && edited->isEqual(asset.get()))
            return true;
    }
    return false;
}

std::shared_ptr<PHContentEditingInput> AppDelegate::liveContentEditingInputForAsset(const std::shared_ptr<PHAsset>& asset)
{
    const auto fileAsset = std::dynamic_pointer_cast<PHURLAsset>(asset);
    if (!fileAsset)
        return nullptr;
    for (const auto& controller : m_openDocuments) {
        const auto edited = std::dynamic_pointer_cast<PHURLAsset>(editedAsset(*controller));
        if (edited && edited->isEqual(fileAsset.get()))
            return EditDocument::contentEditingInputForAdjustmentData(
                controller->viewerEditViewController()->currentAdjustmentData(), fileAsset->url());
    }
    return nullptr;
}

void AppDelegate::alertImageAlreadyBeingEdited()
{
    NSAlert alert;
    alert.setMessageText(localizedString(QStringLiteral("asset being edited already message")));
    alert.setInformativeText(localizedString(QStringLiteral("asset being edited already informative")));
    alert.addButtonWithTitle(localizedString(QStringLiteral("OK")));
    alert.runModal();
}
