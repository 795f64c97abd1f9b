/*
 * Ties a configuration file to the window that shows it: a Document is decoded from or archived to
 * the file, and the window's parts come from an interface file or an installed builder. A saved
 * configuration runs through decoding, setDocument, loadNibForFileBrowser and open; after that,
 * commands, sidebar toggles and closing are passed to the services held in m_parts. Controllers
 * should come from newForFileBrowser, because it fills m_self, from which the delayed and animated
 * callbacks take the weak pointer they test before touching the controller. Much of the behaviour
 * branches on singleFileEditMode, which follows from the document's file URL and the plug-in mode.
 */
#include "app/shell/DocumentController.h"

#include "app/shell/AdjustmentInfoViewController.h"

#include "LumoraExtension/foundation/OVMetrics.h"
#include "LumoraExtension/foundation/Utilities.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "app/browser/BrowserTabController.h"
#include "app/shell/ConfigurationSheets.h"
#include "app/shell/DocumentWindow.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/GridServices.h"
#include "app/shell/document/ShellServices.h"
#include "app/shell/document/SidebarServices.h"
#include "app/shell/document/ViewerServices.h"
#include "platform/appkit/NSAnimationContext.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSLayoutConstraint.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSNib.h"
#include "platform/appkit/NSScreen.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/PropertyList.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kExtension = QStringLiteral("lmconfiguration");
const QString kWindowInterface = QStringLiteral("DocumentWindow");
const QString kSingleFileTabbing = QStringLiteral("Single File Edit Tabbing Identifier");
constexpr int kFileBrowserPing = 19;
constexpr int kPhotosBrowserPing = 20;

// While the builder is empty, loadNibForFileBrowser loads the interface file instead.
DocumentController::WindowBuilder& windowBuilder()
{
    static DocumentController::WindowBuilder builder;
    return builder;
}

// Gives back a reference so the caller can test and set the flag in one step. The two flags belong
// to the process and not to a controller, so a second window of the same kind sends no ping.
bool& pingSent(bool fileBrowser)
{
    static bool sent[2] = {false, false};
    return sent[fileBrowser ? 0 : 1];
}

NSError posixError(int code, const QString& path)
{
    return NSError(NSPOSIXErrorDomain, code,
                   {{NSLocalizedDescriptionKey, QString::fromLocal8Bit(std::strerror(code))},
                    {NSFilePathErrorKey, path}});
}

// rename(2) replaces a taken name silently; configurations must never overwrite each other.
int renameWithoutReplacing(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // The flag makes the check for a taken name and the move one step, so a file that appears
    // between the two cannot be overwritten.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two codes mean that the flag itself is not supported. Others, such as EEXIST for
    // a taken name, are real answers and go back to the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the flag: a hard link fails on a taken name too.
    if (::link(source.constData(), target.constData()) != 0)
        return errno;
    ::unlink(source.constData());
    return 0;
}

void post(const QString& name, const void* object)
{
    NSNotificationCenter::defaultCenter().postNotificationName(name, object);
}
} // namespace

void DocumentController::setWindowBuilder(WindowBuilder builder) { windowBuilder() = std::move(builder); }

void DocumentController::resetUsagePings()
{
    pingSent(true) = false;
    pingSent(false) = false;
}

DocumentController::DocumentController(bool forFileBrowser) : m_document(std::make_shared<Document>())
{
    m_document->setForPhotoLibrary(!forFileBrowser);
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    // The window is not loaded yet, so every poster is heard and the object compared here.
    m_observers.append(center.addObserverForName(QStringLiteral("entering modal state"), nullptr, nullptr,
                                                 [this](const NSNotification& note) { enteringModalState(note); }));
    m_observers.append(center.addObserverForName(QStringLiteral("exiting modal state"), nullptr, nullptr,
                                                 [this](const NSNotification& note) { exitingModalState(note); }));
    setUpToolbarObservers();
    if (ShellServices* shell = ShellServices::installed())
        m_inPluginMode = shell->inPluginMode();
}

DocumentController::~DocumentController()
{
    // The observer blocks hold a bare pointer to this controller, so they are let go before
    // anything else is taken down.
    m_observers.clear();
    if (m_parts.window) {
        // The window lives on until the event loop deletes it, so it must not keep pointers to a
        // controller that is already gone.
        m_parts.window->setDocumentController(nullptr);
        m_parts.window->setDelegate(nullptr);
        // The interface file's objects (tab controller, constraints) go with the window's views.
        QObject::connect(m_parts.window, &QObject::destroyed, [objects = std::move(m_topLevelObjects)] {});
        // Deleting later, not here, lets a window call that is still on the stack return before
        // its object is destroyed.
        m_parts.window->deleteLater();
    }
}

std::shared_ptr<DocumentController> DocumentController::newForFileBrowser(bool forFileBrowser)
{
    auto controller = std::make_shared<DocumentController>(forFileBrowser);
    // Has to be set before the window is loaded: callbacks copy their weak pointer from m_self,
    // and with an empty one their lock fails and they do nothing.
    controller->m_self = controller;
    return controller;
}

// ---- configuration files ------------------------------------------------------------------

QString DocumentController::pathToApplicationSupport()
{
    const QList<QUrl> urls = NSFileManager::defaultManager().URLsForDirectory(NSApplicationSupportDirectory, NSUserDomainMask);
    return urls.isEmpty() ? QString() : urls.first().toLocalFile();
}

QString DocumentController::pathToDocuments()
{
    const QList<QUrl> urls = NSFileManager::defaultManager().URLsForDirectory(NSDocumentDirectory, NSUserDomainMask);
    return urls.isEmpty() ? QString() : urls.first().toLocalFile();
}

QList<QUrl> DocumentController::documents()
{
    QList<QUrl> found;
    const QString folder = pathToApplicationSupport();
    if (folder.isEmpty())
        return found;
    // No FollowSymlinks: a link to a folder above would never end.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The suffix must match in letter case too. The length test drops a file whose whole name
        // is the dot and the extension: ".lmconfiguration" has 16 characters, not more than 15 +
        // 1, while "a.lmconfiguration" has 17 and passes.
        if (QFileInfo(path).suffix() == kExtension && it.fileName().size() > kExtension.size() + 1)
            found.append(QUrl::fromLocalFile(path));
    }
    return found;
}

std::shared_ptr<DocumentController> DocumentController::documentControllerWithFullFileName(const QString& path,
                                                                                           bool restoreSelection)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray data = file.readAll();
    file.close();

    // The true given here is only a starting value: setDocument puts the decoded document in
    // place, and the window is then loaded for the kind of browser that document asks for.
    auto controller = newForFileBrowser(true);
    ensureDocumentRegistered();
    NSError error;
    // Secure decoding: the file may name only the classes a configuration holds.
    const auto document = NSKeyedUnarchiver::unarchivedObjectOfClass<Document>(data, &error);
    if (!document) {
        const QString reason = error.isNull() ? QStringLiteral("the root object is no Document")
                                              : error.userInfo().value(QStringLiteral("NSDebugDescription"), error.localizedDescription()).toString();
        NSLog(QStringLiteral("couldn't find document at '%1': %2").arg(path, reason));
        // Kept aside: the reopen list forgets this path, so the next launch would delete it.
        moveUnreadableFileAside(path);
        return nullptr;
    }
    if (!document->decodingIssues().isEmpty()) {
        NSLog(QStringLiteral("document at '%1' read with defaults for: %2")
                  .arg(path, document->decodingIssues().join(QStringLiteral("; "))));
        // The next save rewrites the file without what was dropped; keep the original.
        const QString aside = moveUnreadableFileAside(path);
        // The original has moved to the new name, so a copy goes back to the old path, where the
        // configuration is still expected. QFile::copy does not replace an existing file.
        if (!aside.isEmpty())
            QFile::copy(aside, path);
    }
    // Taken from the path just read, so that a later save() writes back to this same file.
    document->setFullFileName(path);
    // Must come before the window is loaded, since loading asks the document for its file URL to
    // choose single file mode. If the load fails, that is only logged and the caller still gets
    // the controller.
    controller->setDocument(document);
    if (controller->loadNibForFileBrowser(!document->forPhotoLibrary(), restoreSelection))
        controller->open(false);
    else
        NSLog(QStringLiteral("failed to load document controller"));
    return controller;
}

QString DocumentController::fullFileName() const { return m_document ? m_document->fullFileName() : QString(); }

bool DocumentController::saveWithFullFileName(const QString& path)
{
    // The document keeps the new path even when the write below fails, so fullFileName() and the
    // next save() use it.
    m_document->setFullFileName(path);
    NSError error;
    const QByteArray data = Utilities::archivedDataWithRootObject(m_document, false, &error);
    // Empty data means the archiving failed. Nothing is written then, and the file already on disk
    // stays as it is.
    bool written = !data.isEmpty();
    // The autosave comes every few seconds: an unchanged configuration still on disk as it was
    // written is left alone, so an idle program neither wakes the disk nor waits on it.
    const auto stamp = [&path] {
        // Size and status change time together show whether someone else touched the file; the
        // time is in nanoseconds, so 2 s and 5 ns give 2000000005. A missing file gives size -1,
        // which no written file has, so a deleted configuration is written again even if its data
        // is the same.
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0
                   ? std::pair<qint64, qint64>(info.st_size, qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec)
                   : std::pair<qint64, qint64>(-1, 0);
    };
    // Path, bytes and the state on disk must all match the last successful write. Comparing the
    // bytes alone would miss a file that was removed or replaced from outside.
    const bool unchanged = path == m_written.path && data == m_written.data
                           && stamp() == std::pair(m_written.size, m_written.changed);
    if (written && !unchanged) {
        written = writeDataAtomically(data, path, &error);
        // Forgotten before the result is looked at, so after a failed write the next save tries
        // again instead of taking the file as unchanged.
        m_written = {};
        if (written) {
            // Read after the write, because writing changes both values; a stamp from before would
            // make the next save look changed.
            const auto [size, changed] = stamp();
            m_written = {path, data, size, changed};
        }
    }
    if (!written)
        NSLog(QStringLiteral("failed to save Document, error = %1").arg(error.localizedDescription()));
    // Done even when the file was left alone, as the window may have moved meanwhile. The key is
    // the bare file name, the same one displayDocument reads the frame back with.
    if (m_parts.window)
        m_parts.window->saveFrameUsingName(QFileInfo(path).fileName());
    return written;
}

bool DocumentController::save() { return saveWithFullFileName(fullFileName()); }

NSError DocumentController::deleteDocument()
{
    const QString path = fullFileName();
    const QByteArray name = QFile::encodeName(path);
    if (path.isEmpty() || ::unlink(name.constData()) != 0) {
        // errno is read before the log call, which could change it. An empty path never reaches
        // unlink and is reported as ENOENT.
        const NSError error = posixError(path.isEmpty() ? ENOENT : errno, path);
        NSLog(QStringLiteral("failed to delete configuration file at '%1'").arg(path));
        return error;
    }
    return {};
}

NSError DocumentController::renameWithFullFileName(const QString& name)
{
    m_document->setUserSavedDocument(true);
    const QString oldPath = fullFileName();
    // The argument is the bare name without folder or extension: "Trip" becomes
    // "Trip.lmconfiguration" directly in the support folder, even if the old file lay in a
    // subfolder.
    const QString newPath = pathToApplicationSupport() + QLatin1Char('/') + name + QLatin1Char('.') + kExtension;
    // Stays 0 when the new path equals the old one; the configuration is then just saved and shown
    // again, and the call counts as a success.
    int code = 0;
    // A name is a name: a slash or a dot entry would move the file out of the folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        code = EINVAL;
    else if (newPath != oldPath)
        code = renameWithoutReplacing(oldPath, newPath);
    if (code != 0) {
        NSLog(QStringLiteral("failed to move configuration file at '%1' to '%2'").arg(oldPath, newPath));
        return posixError(code, newPath);
    }
    // Follows the move on purpose: a save to the new path first would create the file, and the
    // move, which refuses taken names, would then fail. It also records the new path in the
    // document and stores the window frame under the new name, which displayDocument reads next.
    saveWithFullFileName(newPath);
    displayDocument();
    return {};
}

// ---- window -------------------------------------------------------------------------------

bool DocumentController::loadNibForFileBrowser(bool fileBrowser, bool restoreSelection)
{
    bool loaded = false;
    // A builder fills m_parts itself, and its return value counts as the result of the load.
    if (windowBuilder()) {
        loaded = windowBuilder()(*this, m_parts);
    } else {
        registerWindowInterface();
        // The objects at the top of the interface file are kept in m_topLevelObjects; the
        // destructor hands them to the window's destroyed signal so they last as long as its
        // views.
        loaded = loadNibNamed(NSBundle::mainBundle(), kWindowInterface, this, &m_topLevelObjects);
        // Awake now, the tab controller announces its tab to the disk tab and applies the width.
        if (auto* tabs = dynamic_cast<BrowserTabController*>(m_parts.browserTabController))
            tabs->viewDidLoad();
    }
    // Not tied to the result of the load, because the parts may hold a window even when loading
    // reports a failure.
    if (m_parts.window) {
        m_parts.window->setDocumentController(this);
        m_parts.window->setDelegate(this);
        m_parts.window->setNextResponder(commandResponder());
    }
    // Only the browser that fits the document is set up. The other one's pointers are cleared so
    // that no command or toolbar request can reach it.
    if (fileBrowser) {
        if (m_parts.fileBrowserController)
            m_parts.fileBrowserController->setupAndRestoreSelection(restoreSelection);
        m_parts.photoBrowserController = nullptr;
        m_parts.photoBrowserResponder = nullptr;
    } else {
        if (m_parts.photoBrowserController)
            m_parts.photoBrowserController->setupAndRestoreSelection(restoreSelection);
        m_parts.fileBrowserController = nullptr;
        m_parts.fileBrowserResponder = nullptr;
    }
    // exchange sets the flag and returns its old value, so the ping goes out on the first load of
    // each kind. It comes before the check of the result, so a failed load is counted as well.
    if (!std::exchange(pingSent(fileBrowser), true))
        OVMetrics::sharedMetrics().logMetricsType(fileBrowser ? kFileBrowserPing : kPhotosBrowserPing);
    if (!loaded)
        return false;
    DocumentOpenViewController::makeShared();
    if (singleFileEditMode()) {
        if (m_parts.collectionViewController)
            m_parts.collectionViewController->doHideThumbnails();
        // An identifier of their own keeps these windows from being grouped into tabs with
        // ordinary ones.
        if (m_parts.window)
            m_parts.window->setTabbingIdentifier(kSingleFileTabbing);
        // The edit starts 200 ms later from the main queue, and the window may be closed by then;
        // the weak pointer turns the block into nothing in that case.
        std::weak_ptr<DocumentController> weak = m_self;
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 200 * NSEC_PER_MSEC), dispatch_get_main_queue(), [weak] {
            if (const auto controller = weak.lock())
                controller->startSingleFileEdit();
        });
    }
    return true;
}

void DocumentController::startSingleFileEdit()
{
    const QUrl url = fileURLToEdit();
    const auto asset = PHURLAsset::assetWithURL(url);
    QList<std::shared_ptr<PHAsset>> assets;
    // Without an asset the list stays empty, but the grid is still given a result.
    if (asset)
        assets.append(asset);
    auto fetchResult = std::make_shared<PHURLFetchResult>(assets);
    auto collection = std::make_shared<PHURLAssetCollection>(assets, QStringLiteral("Single File Collection"));
    GridServices* grid = m_parts.collectionViewController;
    if (!grid)
        return;
    std::weak_ptr<DocumentController> weak = m_self;
    // Selecting the image and starting the edit wait in this callback, since the grid has no first
    // image to go to until it has taken the new result. The weak pointer covers a controller that
    // went away in between.
    grid->setFetchResult(fetchResult, collection, [weak, url] {
        const auto controller = weak.lock();
        if (!controller)
            return;
        // A folder node of the file: its selection identifier is the file's full path.
        if (GridServices* loadedGrid = controller->m_parts.collectionViewController) {
            loadedGrid->setContainerIdentifier(url.toLocalFile());
            loadedGrid->goToFirstImage();
        }
        // If the edit cannot start, the window is closed, as it was opened only for that edit.
        if (ViewerServices* viewer = controller->m_parts.viewerEditViewController)
            viewer->doToggleEditAndClose(false, false, [weak](bool started) {
                const auto owner = weak.lock();
                if (!started && owner && owner->m_parts.window)
                    owner->m_parts.window->close();
            });
    });
}

void DocumentController::open(bool sizeToMaximum)
{
    if (sizeToMaximum)
        sizeWindowToMaximum();
    displayDocument();
}

void DocumentController::displayDocument()
{
    NSWindow* window = m_parts.window;
    if (!window)
        return;
    if (singleFileEditMode() && fileURLToEdit().isLocalFile())
        window->setTitle(QFileInfo(fileURLToEdit().toLocalFile()).fileName());
    // In open this comes after sizeWindowToMaximum, so a frame stored under this name has the last
    // word over the maximum size.
    window->setFrameUsingName(QFileInfo(fullFileName()).fileName());
    window->makeKeyAndOrderFront(nullptr);
}

void DocumentController::sizeWindowToMaximum()
{
    NSWindow* window = m_parts.window;
    if (!window)
        return;
    const NSScreen* screen = window->screen();
    // With no screen this is an empty rectangle at the origin.
    const NSRect visible = screen ? screen->visibleFrame() : NSRect{};
    if (!singleFileEditMode()) {
        window->setFrame(visible, true);
        return;
    }
    // The frame to cascade from: that of another key window if there is one, otherwise the visible
    // area of the main screen.
    NSRect key{};
    NSApplication* application = NSApplication::sharedApplication();
    NSWindow* keyWindow = application ? application->keyWindow() : nullptr;
    if (keyWindow && keyWindow != window)
        key = keyWindow->frame();
    else if (const NSScreen* main = NSScreen::mainScreen())
        key = main->visibleFrame();
    // The y axis points up, so the top edge is the origin plus the height; cascading works on top
    // left corners.
    const double keyTop = key.origin.y + key.size.height;
    const NSPoint next = window->cascadeTopLeftFromPoint(NSMakePoint(key.origin.x, keyTop));
    NSRect frame = NSMakeRect(next.x, next.y - keyTop, key.size.width, key.size.height);
    // Raises the bottom edge and shortens the window, leaving its top where it was. With a key
    // frame of 1000 by 800 at (0, 0) and a next corner of (20, 780), y comes out as -20; it
    // becomes 10 and the height 770, so the top is still 780.
    if (frame.origin.y < 10) {
        frame.origin.y = 10;
        frame.size.height = next.y - 10;
    }
    if (frame.origin.x + frame.size.width > visible.origin.x + visible.size.width)
        frame.size.width = visible.origin.x + visible.size.width - frame.origin.x;
    window->setFrame(frame, true);
    window->makeKeyWindow();
}

void DocumentController::cascadeFrame(const NSRect& frame)
{
    NSWindow* window = m_parts.window;
    if (!window)
        return;
    // 20 points right and 20 down; down means a smaller y here.
    NSRect next = NSMakeRect(frame.origin.x + 20, frame.origin.y - 20, frame.size.width, frame.size.height);
    // Moved from a window that fills the screen, the copy would hang over its right and bottom
    // edges, with its corner out of reach: it gives up that much of its size instead.
    const NSScreen* screen = window->screen() ? window->screen() : NSScreen::mainScreen();
    const NSRect visible = screen ? screen->visibleFrame() : NSRect{};
    // An empty rectangle means no screen is known, and the frame is then used unclipped.
    if (visible.size.width > 0 && visible.size.height > 0) {
        const double right = visible.origin.x + visible.size.width;
        // The second test keeps the width above zero: a frame that starts beyond the right edge is
        // left as it is. On a visible area of 1920 by 1080 at (0, 0), a frame that filled it
        // starts at x 20 and is cut to a width of 1900.
        if (next.origin.x + next.size.width > right && next.origin.x < right)
            next.size.width = right - next.origin.x;
        // The same for the bottom edge: y -20 with height 1080 becomes y 0 with height 1060, so
        // the title bar keeps its place at the top.
        if (next.origin.y < visible.origin.y && next.origin.y + next.size.height > visible.origin.y) {
            next.size.height -= visible.origin.y - next.origin.y;
            next.origin.y = visible.origin.y;
        }
    }
    window->setFrame(next, false);
}

bool DocumentController::browserCurrentlyShown() const
{
    // A constant of 0 puts the panel flush with the window's edge; a hidden one has a negative
    // constant. A missing constraint counts as not shown.
    return m_parts.browserLeadingConstraint && m_parts.browserLeadingConstraint->constant() == 0;
}

bool DocumentController::infoCurrentlyShown() const
{
    return m_parts.infoTrailingConstraint && m_parts.infoTrailingConstraint->constant() == 0;
}

void DocumentController::showHide(NSLayoutConstraint* edge, NSLayoutConstraint* width, bool shown)
{
    if (!edge)
        return;
    // The argument is the present state, so this is the opposite one: a shown panel 250 wide
    // slides out to -250, a hidden one returns to 0. Without a width constraint the target is 0
    // either way.
    const double target = shown ? -(width ? width->constant() : 0) : 0;
    std::weak_ptr<DocumentController> weak = m_self;
    // Serves only as the sender of the notifications, which go out after the weak pointer has
    // shown that the controller still exists.
    const void* self = this;
    NSAnimationContext::runAnimationGroup(
        [edge, target](NSAnimationContext& context) {
            context.setDuration(0.3);
            edge->animator().setConstant(target);
        },
        [weak, self] {
            if (weak.expired())
                return;
            post(QStringLiteral("Toolbar Should Update Notification"), self);
            post(QStringLiteral("Window Layout Changed Notification"), self);
        });
}

void DocumentController::showHideBrowser(NSObject*)
{
    // Read once before the change. The image is chosen for the state to come, while showHide
    // expects the old state; reading again after the animation began could give another answer.
    const bool shown = browserCurrentlyShown();
    // The toolbar image would be asked of the sidebar here; the toolbar item comes later.
    if (SidebarServices* sidebar = currentBrowserController())
        sidebar->toolbarImageNamed(shown ? QStringLiteral("toolbar_browser") : QStringLiteral("toolbar_browser_selected"),
                                   !shown);
    showHide(m_parts.browserLeadingConstraint, m_parts.browserWidthConstraint, shown);
}

void DocumentController::showHideInfo(NSObject*)
{
    const bool shown = infoCurrentlyShown();
    if (SidebarServices* sidebar = currentBrowserController())
        sidebar->toolbarImageNamed(shown ? QStringLiteral("toolbar_info") : QStringLiteral("toolbar_info_selected"), !shown);
    showHide(m_parts.infoTrailingConstraint, m_parts.infoWidthConstraint, shown);
}

void DocumentController::showInfo()
{
    // showHideInfo toggles, so without this test a call on an open panel would close it.
    if (!infoCurrentlyShown())
        showHideInfo(nullptr);
}

void DocumentController::showAdjustmentInfo(bool shown)
{
    // Asking for view() would load it, so a panel that was never loaded is not built just to be
    // hidden.
    if (m_adjustmentInfoViewController && m_adjustmentInfoViewController->isViewLoaded())
        m_adjustmentInfoViewController->view()->setHidden(!shown);
}

bool DocumentController::windowShouldClose(NSWindow*)
{
    // In plug-in mode closing the window means ending the program. The close is refused and the
    // request is sent 200 ms later, outside this call; it goes out even if the controller is gone,
    // with a null sender.
    if (m_inPluginMode) {
        std::weak_ptr<DocumentController> weak = m_self;
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 200 * NSEC_PER_MSEC), dispatch_get_main_queue(), [weak] {
            if (ShellServices* shell = ShellServices::installed())
                shell->terminate(weak.lock().get());
        });
        return false;
    }
    ViewerServices* viewer = m_parts.viewerEditViewController;
    const bool editing = viewer && viewer->editing();
    if (!singleFileEditMode() && !editing)
        return true;
    std::weak_ptr<DocumentController> weak = m_self;
    // Ending the edit may take a while, so the close is refused now and done from here once the
    // viewer agrees. NSWindow's close does not ask windowShouldClose again, so this does not loop.
    handleWindowPreCloseWithCompletionHandler([weak](bool mayClose) {
        const auto controller = weak.lock();
        if (mayClose && controller && controller->m_parts.window)
            controller->m_parts.window->close();
    });
    return false;
}

void DocumentController::handleWindowPreCloseWithCompletionHandler(std::function<void(bool)> completion)
{
    ViewerServices* viewer = m_parts.viewerEditViewController;
    const bool editing = viewer && viewer->editing();
    // With no edit to end, or no viewer to end it, the answer is yes, given before this call
    // returns. Otherwise the viewer receives the completion and decides when and how to answer.
    if ((!singleFileEditMode() && !editing) || !viewer) {
        if (completion)
            completion(true);
        return;
    }
    viewer->startStopEditing(false, false, false, std::move(completion));
}

bool DocumentController::commonCommandDispatch(SEL action, NSObject* sender)
{
    // The order decides who wins: tab controller, current sidebar, grid, viewer. The first part
    // that knows the action gets it, and its result is final; a false from it does not pass the
    // action on.
    for (NSResponder* part : {m_parts.browserTabController, currentBrowserResponder(), m_parts.collectionViewResponder,
                              m_parts.viewerResponder})
        if (part && part->respondsToSelector(action))
            return part->performAction(action, sender);
    return false;
}

bool DocumentController::shouldValidateMenuItem(NSMenuItem* item) const
{
    if (!item || !item->action())
        return false;
    // Must stay the same list as in commonCommandDispatch, or an item could be enabled with no
    // part to carry it out.
    for (const NSResponder* part : {m_parts.browserTabController, currentBrowserResponder(), m_parts.collectionViewResponder,
                                    m_parts.viewerResponder})
        if (part && part->respondsToSelector(item->action()))
            return true;
    return false;
}

// ---- state ----------------------------------------------------------------------------------

bool DocumentController::forPhotosLibrary() const { return m_document && m_document->forPhotoLibrary(); }

QUrl DocumentController::fileURLToEdit() const { return m_document ? m_document->fileURLToEdit() : QUrl(); }

void DocumentController::setFileURLToEdit(const QUrl& url)
{
    if (m_document)
        m_document->setFileURLToEdit(url);
}

// Plug-in mode counts even while no file URL is set, so callers here test the URL themselves
// before using it as a file name.
bool DocumentController::singleFileEditMode() const { return !fileURLToEdit().isEmpty() || m_inPluginMode; }

SidebarServices* DocumentController::currentBrowserController() const
{
    // Can be null, before the window is loaded or when it has no such part, so callers check it.
    return forFileBrowser() ? m_parts.fileBrowserController : m_parts.photoBrowserController;
}

NSResponder* DocumentController::currentBrowserResponder() const
{
    // Goes with currentBrowserController: this one takes part in command dispatch, the other in
    // calls to the sidebar's own services. Both must choose by the same test.
    return forFileBrowser() ? m_parts.fileBrowserResponder : m_parts.photoBrowserResponder;
}
