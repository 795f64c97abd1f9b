#include "app/shell/AppDelegate.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "app/shell/DocumentController.h"
#include "app/shell/DocumentWindow.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/ViewerServices.h"
#include "platform/appkit/NSAlert.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kExtension = QStringLiteral("lmconfiguration");
const QString kDocumentsToReopen = QStringLiteral("Array of Documents to reopen");
const QString kTabGroups = QStringLiteral("Tab Group Window Array of Dictionaries");
const QString kLegacyTabGroups = QStringLiteral("Tab Group Window Array");
const QString kTabName = QStringLiteral("Tab Name");
const QString kTabArray = QStringLiteral("Tab Array");
const QString kSuccessfulTermination = QStringLiteral("successful termination");
const QString kLaunchCount = QStringLiteral("Launch Count");
constexpr int kSaveIntervalMs = 5000;

// An atomic write goes through "<target>.XXXXXX" beside the target; a forced end between the
// write and the rename leaves that behind. At launch no other instance writes here.
bool isInterruptedWriteTemporary(const QString& fileName, const QString& targetSuffix)
{
    static const QRegularExpression pattern(QStringLiteral("^.+\\.([A-Za-z]+)\\.[A-Za-z0-9]{6}$"));
    const QRegularExpressionMatch match = pattern.match(fileName);
    return match.hasMatch() && match.captured(1) == targetSuffix;
}

void removeInterruptedWrites(const QString& folder, const QString& targetSuffix, QDirIterator::IteratorFlags flags)
{
    if (folder.isEmpty())
        return;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, flags);
    while (it.hasNext()) {
        it.next();
        if (isInterruptedWriteTemporary(it.fileName(), targetSuffix))
            QFile::remove(it.filePath());
    }
}

NSWindow* asWindow(DocumentWindow* window) { return window; }

// For the process tests: what reopening did, on standard error.
bool tracingRestoration() { return qEnvironmentVariableIsSet("LUMORA_RESTORATION_TRACE"); }

void trace(const QString& line)
{
    if (tracingRestoration()) {
        std::fprintf(stderr, "restoration: %s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    }
}

QString fileNameOf(const DocumentController& controller) { return QFileInfo(controller.fullFileName()).fileName(); }

// The signal handler only writes a byte; the main loop reads it and ends the program. Should
// the main thread not get there (stuck outside the event loop), the alarm ends the process.
int gTerminationPipe[2] = {-1, -1};
constexpr unsigned kTerminationDeadlineSeconds = 5;

void noteTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gTerminationPipe[1], &byte, 1);
    ::alarm(kTerminationDeadlineSeconds);
}

class TerminationSignal : public QObject {
public:
    explicit TerminationSignal(AppDelegate* delegate) : m_notifier(gTerminationPipe[0], QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [delegate] {
            char byte = 0;
            [[maybe_unused]] const ssize_t got = ::read(gTerminationPipe[0], &byte, 1);
            delegate->terminateWithoutAsking();
        });
        struct sigaction action {};
        action.sa_handler = noteTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
    }
    ~TerminationSignal() override { std::signal(SIGTERM, SIG_DFL); }

private:
    QSocketNotifier m_notifier;
};
} // namespace

void AppDelegate::setUpRestoration()
{
    m_documentsToReopen = NSUserDefaults::standardUserDefaults().stringArrayForKey(kDocumentsToReopen);
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    m_restorationObservers.append(center.addObserverForName(NSWindow::NSWindowWillCloseNotification, nullptr, nullptr,
                                                            [this](const NSNotification& note) { windowWillClose(note); }));
    m_restorationObservers.append(center.addObserverForName(NSApplication::NSApplicationWillResignActiveNotification,
                                                            nullptr, nullptr,
                                                            [this](const NSNotification& note) { willBecomeInactive(note); }));
    // The Open Configuration command lists the saved configurations.
    setConfigurationPrompt(&DocumentController::promptToOpenWithCompletion);
    if (QCoreApplication::instance()
        && (gTerminationPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gTerminationPipe) == 0))
        m_terminationSignal = std::make_unique<TerminationSignal>(this);
}

// ---- configuration files ------------------------------------------------------------------

QString AppDelegate::fullFileNameForNewDocument(const QString& prefix)
{
    const QString folder = DocumentController::pathToApplicationSupport();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    QSet<QString> taken;
    for (const auto& controller : m_openDocuments)
        taken.insert(QFileInfo(controller->fullFileName()).fileName());
    for (qint64 n = 1;; ++n) {
        const QString candidate = prefix + QString::number(n) + QLatin1Char('.') + kExtension;
        if (taken.contains(candidate))
            continue;
        const QString path = folder + QLatin1Char('/') + candidate;
        const QByteArray name = QFile::encodeName(path);
        struct stat info {};
        if (::lstat(name.constData(), &info) != 0)
            return path;
        // A leftover configuration (or a link) goes; a folder of that name is somebody's, not ours,
        // and a file that cannot be removed keeps its name too.
        if ((S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) && ::unlink(name.constData()) == 0)
            return path;
    }
}

void AppDelegate::removeStaleDocuments()
{
    // A plug-in run is a process of its own: the files belong to the instance that runs.
    if (inPluginMode() && SingleInstance::isInstanceRunning())
        return;
    QSet<QString> keep(m_documentsToReopen.begin(), m_documentsToReopen.end());
    // Files handed over at launch open their windows before this runs: theirs stay.
    for (const auto& controller : m_openDocuments)
        keep.insert(controller->fullFileName());
    QStringList stale;
    for (const QUrl& url : DocumentController::documents())
        if (!keep.contains(url.toLocalFile()))
            stale.append(url.toLocalFile());
    for (const QString& path : stale)
        QFile::remove(path);
    removeInterruptedWrites(DocumentController::pathToApplicationSupport(), kExtension, QDirIterator::Subdirectories);
    removeInterruptedWrites(userDefaultsDirectory(), QStringLiteral("plist"), QDirIterator::NoIteratorFlags);
}

// ---- reopening ------------------------------------------------------------------------------

bool AppDelegate::reopenDocuments()
{
    if (inPluginMode())
        return true;
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    const bool restoreSelection = defaults.boolForKey(kSuccessfulTermination);
    defaults.removeObjectForKey(kSuccessfulTermination);

    bool reopened = false;
    for (qsizetype i = m_documentsToReopen.size() - 1; i >= 0; --i) {
        if (auto controller = DocumentController::documentControllerWithFullFileName(m_documentsToReopen[i], restoreSelection)) {
            trace(QStringLiteral("reopened %1 restoring selection %2").arg(fileNameOf(*controller)).arg(restoreSelection));
            addOpenDocument(controller);
            reopened = true;
        }
    }

    QVariantList groups;
    const QVariant stored = defaults.objectForKey(kTabGroups);
    if (stored.isValid()) {
        groups = stored.toList();
    } else {
        const QVariantList legacy = defaults.arrayForKey(kLegacyTabGroups);
        if (!legacy.isEmpty() && legacy.first().typeId() == QMetaType::QVariantList)
            for (const QVariant& element : legacy)
                groups.append(QVariantMap{{kTabName, QString()}, {kTabArray, element}});
    }
    for (const QVariant& entry : groups) {
        const QVariantMap group = entry.toMap();
        const QVariant nameValue = group.value(kTabName);
        const bool hasName = nameValue.isValid();
        const QString name = nameValue.toString();
        NSWindow* previous = nullptr;
        NSWindow* selected = nullptr;
        for (const QVariant& pathValue : group.value(kTabArray).toList()) {
            const QString path = pathValue.toString();
            for (const auto& controller : m_openDocuments) {
                if (controller->fullFileName() != path || !controller->window())
                    continue;
                NSWindow* window = asWindow(controller->window());
                if (previous && previous != window)
                    previous->addTabbedWindow(window, NSWindowAbove);
                previous = window;
                if (hasName && controller->document() && controller->document()->lastBrowserItemSelected() == name)
                    selected = window;
            }
        }
        if (selected && previous)
            previous->tabGroup()->setSelectedWindow(selected);
        if (tracingRestoration() && previous) {
            QStringList members;
            QString shown;
            for (const auto& controller : m_openDocuments) {
                if (!controller->window())
                    continue;
                NSWindow* window = asWindow(controller->window());
                if (previous->tabGroup()->windows().contains(window))
                    members.append(QString::number(previous->tabGroup()->windows().indexOf(window)) + QLatin1Char(':') + fileNameOf(*controller));
                if (previous->tabGroup()->selectedWindow() == window)
                    shown = fileNameOf(*controller);
            }
            members.sort();
            trace(QStringLiteral("tab group %1 selected %2").arg(members.join(QLatin1Char(' ')), shown));
        }
    }

    trace(QStringLiteral("reopen done, %1 window(s)").arg(m_openDocuments.size()));
    m_reopenedNothing = !reopened;
    // Nothing could be reopened: the application would stay without a window.
    if (!reopened && m_openDocuments.isEmpty()) {
        if (NSApplication* application = NSApplication::sharedApplication()) {
            if (applicationShouldOpenUntitledFile(application))
                applicationOpenUntitledFile(application);
        }
    }
    return reopened;
}

bool AppDelegate::applicationShouldOpenUntitledFile(NSApplication*)
{
    // Until the user has picked the default window kind the welcome panel stands in for it.
    if (!haveAskedAboutDefaultWindowType())
        return false;
    return m_documentsToReopen.isEmpty() || m_reopenedNothing;
}

// ---- autosave -------------------------------------------------------------------------------

void AppDelegate::startSaveTimer()
{
    if (m_saveTimer)
        return;
    bool overridden = false;
    const int interval = qEnvironmentVariableIntValue("LUMORA_AUTOSAVE_INTERVAL_MS", &overridden);
    m_saveTimer = std::make_unique<QTimer>();
    m_saveTimer->setInterval(overridden && interval >= 0 ? interval : kSaveIntervalMs);
    QObject::connect(m_saveTimer.get(), &QTimer::timeout, [this] { saveOpenDocuments(nullptr); });
    m_saveTimer->start();
}

void AppDelegate::saveOpenDocuments(NSObject*)
{
    if (m_terminating) {
        // Every tab of a group keeps the frame of the tab the user saw.
        QHash<NSWindowTabGroup*, NSRect> frames;
        for (const auto& controller : m_openDocuments) {
            NSWindow* window = controller->window();
            if (window && window->tabGroup()->selectedWindow() == window)
                frames.insert(window->tabGroup(), window->frame());
        }
        for (const auto& controller : m_openDocuments) {
            NSWindow* window = controller->window();
            if (!window || window->tabGroup()->selectedWindow() == window)
                continue;
            const auto frame = frames.constFind(window->tabGroup());
            if (frame != frames.constEnd())
                window->setFrame(*frame, false);
        }
    }

    QList<NSWindowTabGroup*> groups;
    QHash<NSWindow*, QString> fileNames;
    for (const auto& controller : m_openDocuments) {
        if (NSWindow* window = controller->window()) {
            if (!groups.contains(window->tabGroup()))
                groups.append(window->tabGroup());
            fileNames.insert(window, controller->fullFileName());
        }
        controller->save();
    }

    QVariantList dictionaries;
    for (NSWindowTabGroup* group : groups) {
        QVariantList paths;
        for (NSWindow* window : group->windows()) {
            const auto name = fileNames.constFind(window);
            if (name != fileNames.constEnd() && !name->isEmpty())
                paths.append(*name);
        }
        QVariantMap dictionary{{kTabArray, paths}};
        for (const auto& controller : m_openDocuments)
            if (controller->window() && asWindow(controller->window()) == group->selectedWindow() && controller->document())
                dictionary.insert(kTabName, controller->document()->lastBrowserItemSelected());
        dictionaries.append(dictionary);
    }
    NSUserDefaults::standardUserDefaults().setObject(dictionaries, kTabGroups);
}

void AppDelegate::willBecomeInactive(const NSNotification&)
{
    for (const auto& controller : m_openDocuments)
        controller->save();
}

void AppDelegate::windowWillClose(const NSNotification& notification)
{
    std::shared_ptr<DocumentController> closing;
    for (const auto& controller : m_openDocuments) {
        if (controller->window() && static_cast<const void*>(asWindow(controller->window())) == notification.object) {
            closing = controller;
            break;
        }
    }
    if (!closing)
        return;
    // A window the user closes is not reopened, so its configuration goes with it.
    if (m_terminating || closing->singleFileEditMode())
        closing->save();
    else
        closing->deleteDocument();
    if (!m_terminating) {
        m_openDocuments.removeOne(closing);
        // The window is still closing: the controller lives until the close has run.
        dispatch_async(dispatch_get_main_queue(), [closing] {});
    }
}

// ---- quitting ---------------------------------------------------------------------------------

bool AppDelegate::documentsAreDirty() const
{
    for (const auto& controller : m_openDocuments)
        if (ViewerServices* viewer = controller->viewerEditViewController())
            if (viewer->editing() && viewer->documentIsDirty())
                return true;
    return false;
}

NSApplicationTerminateReply AppDelegate::applicationShouldTerminate(NSApplication*)
{
    if (m_okToQuit || !documentsAreDirty())
        return NSTerminateNow;
    scheduleWindowClosingForTermination();
    return NSTerminateCancel;
}

void AppDelegate::scheduleWindowClosingForTermination()
{
    NSApplication* application = NSApplication::sharedApplication();
    if (inPluginMode()) {
        // A quit asked for again while the question is up waits for its answer: a held Ctrl+Q
        // repeats into the question's own loop, and each repeat stacked another question over
        // it, the one answered only uncovering the next.
        if (m_askingToStopPlugIn)
            return;
        NSWindow* keyWindow = application ? application->keyWindow() : nullptr;
        m_askingToStopPlugIn = true;
        const bool stop = okayToCloseWindow(keyWindow);
        m_askingToStopPlugIn = false;
        if (stop) {
            m_okToQuit = true;
            if (application)
                application->terminate(nullptr);
        }
        return;
    }
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 200 * NSEC_PER_MSEC), dispatch_get_main_queue(), [this] {
        const QList<std::shared_ptr<DocumentController>> controllers = m_openDocuments;
        auto remaining = std::make_shared<qsizetype>(controllers.size());
        const auto quitLater = [this] {
            dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 500 * NSEC_PER_MSEC), dispatch_get_main_queue(),
                           [this] { quitIfNoDirtyWindowsAreOpen(); });
        };
        if (controllers.isEmpty()) {
            quitLater();
            return;
        }
        for (const auto& controller : controllers)
            controller->handleWindowPreCloseWithCompletionHandler([remaining, quitLater](bool) {
                if (--*remaining == 0)
                    quitLater();
            });
    });
}

void AppDelegate::terminateWithoutAsking()
{
    if (m_terminating)
        return;
    // A session ending sends SIGTERM and kills the program soon after: nothing may wait for an
    // answer, whatever is on screen. An unsaved edit goes to its edit document (the original is
    // never written, so nothing is lost and nothing overwritten); a plug-in run's edit belongs
    // to its host, which is ending too. Then the program ends as a quit does, storing the
    // windows and settings; ending aborts every modal run and nested loop on the way.
    if (!inPluginMode())
        for (const auto& controller : m_openDocuments)
            if (ViewerServices* viewer = controller->viewerEditViewController())
                if (viewer->editing() && viewer->documentIsDirty() && !viewer->saveEditWithoutAsking())
                    NSLogf("the edit in %s could not be saved before ending", qPrintable(fileNameOf(*controller)));
    m_okToQuit = true;
    if (NSApplication* application = NSApplication::sharedApplication()) {
        // A reply still awaited is given now; otherwise terminate: finds nothing to ask.
        application->replyToApplicationShouldTerminate(true);
        application->terminate(nullptr);
    }
}

void AppDelegate::quitIfNoDirtyWindowsAreOpen()
{
    // An edit the user chose to keep abandons the quit.
    if (documentsAreDirty())
        return;
    m_okToQuit = true;
    if (NSApplication* application = NSApplication::sharedApplication())
        application->terminate(nullptr);
}

bool AppDelegate::okayToCloseWindow(NSWindow*)
{
    if (!inPluginMode())
        return true;
    NSAlert alert;
    alert.setMessageText(localizedString(QStringLiteral("Cancel Plugin Title")));
    alert.setInformativeText(localizedString(QStringLiteral("Cancel Plugin Message")));
    alert.addButtonWithTitle(localizedString(QStringLiteral("Continue")));
    alert.addButtonWithTitle(localizedString(QStringLiteral("Quit")));
    return alert.runModal() == NSAlertSecondButtonReturn;
}

void AppDelegate::applicationWillTerminate(const NSNotification&)
{
    m_terminating = true;
    if (m_saveTimer)
        m_saveTimer->stop();
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    if (!inPluginMode()) {
        QStringList reopen;
        for (const auto& controller : m_openDocuments)
            if (!controller->singleFileEditMode())
                reopen.append(controller->fullFileName());
        saveOpenDocuments(nullptr);
        defaults.setObject(reopen, kDocumentsToReopen);
    }
    defaults.setBool(true, kSuccessfulTermination);
    defaults.setInteger(defaults.integerForKey(kLaunchCount) + 1, kLaunchCount);
    defaults.synchronize();
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed(NSApplication*) { return inPluginMode(); }
