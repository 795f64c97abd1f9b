#include "platform/appkit/NSApplication.h"

#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSMenu.h"
#include "platform/display/CAOpenGLLayer.h"
#include "platform/foundation/NSFormatter.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

NSApplication* NSApp = nullptr;

LM_DEFINE_NOTIFICATION(NSApplication, NSApplicationWillFinishLaunchingNotification);
LM_DEFINE_NOTIFICATION(NSApplication, NSApplicationDidFinishLaunchingNotification);
LM_DEFINE_NOTIFICATION(NSApplication, NSApplicationWillTerminateNotification);
LM_DEFINE_NOTIFICATION(NSApplication, NSApplicationWillBecomeActiveNotification);
LM_DEFINE_NOTIFICATION(NSApplication, NSApplicationDidBecomeActiveNotification);
LM_DEFINE_NOTIFICATION(NSApplication, NSApplicationWillResignActiveNotification);
LM_DEFINE_NOTIFICATION(NSApplication, NSApplicationDidResignActiveNotification);

namespace {

// A chain longer than this is a loop of next responders.
constexpr int kMaxChainLength = 512;

} // namespace

struct NSApplication::ModalSession {
    QPointer<NSWindow> window;
    QEventLoop loop;
    NSModalResponse code = NSModalResponseStop;
    bool stopped = false;

    void abort()
    {
        if (stopped)
            return;
        code = NSModalResponseAbort;
        stopped = true;
        loop.quit();
    }
};

void NSApplicationDelegate::applicationOpenFiles(NSApplication* application, const QStringList& paths)
{
    for (const QString& path : paths)
        applicationOpenFile(application, path);
}

void NSApplication::registerActions(NSActionTable& table)
{
    table.action("terminate:", &NSApplication::terminate);
    table.action("hide:", &NSApplication::hide);
    table.action("unhideAllApplications:", &NSApplication::unhideAllApplications);
    table.action("stop:", &NSApplication::stop);
}

NSApplication::NSApplication()
{
    // The program has one beep, the foundation's NSBeep (formatters and the image layers sound
    // it too): it plays the desktop's sound unless something else was installed first.
    NSBeepFunction previous = setNSBeepFunction([] {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            QApplication::beep();
    });
    if (previous)
        setNSBeepFunction(std::move(previous));
    if (qGuiApp) {
        QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, qGuiApp,
                         [this](Qt::ApplicationState state) { setActiveFromSystem(state == Qt::ApplicationActive); });
        QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, qGuiApp, [this](QWindow* focus) {
            // Keep the key window in step when the window system moves the focus.
            for (NSWindow* window : std::as_const(m_windows))
                if (focus && window->windowHandle() == focus)
                    windowFocusedBySystem(window);
        });
    }
}

NSApplication::~NSApplication() = default;

NSApplication* NSApplication::sharedApplication()
{
    if (!NSApp)
        NSApp = new NSApplication(); // lives for the process, as the platform's does
    return NSApp;
}

void NSApplication::setMainMenu(std::shared_ptr<NSMenu> menu)
{
    m_mainMenu = std::move(menu);
    for (NSWindow* window : std::as_const(m_windows))
        window->updateMenuBar();
}

// Windows -------------------------------------------------------------------------------------

void NSApplication::addWindow(NSWindow* window)
{
    if (window && !m_windows.contains(window))
        m_windows.append(window);
}

void NSApplication::removeWindow(NSWindow* window)
{
    m_windows.removeOne(window);
    if (m_keyWindow == window)
        m_keyWindow = nullptr;
    if (m_mainWindow == window)
        m_mainWindow = nullptr;
    for (ModalSession* session : std::as_const(m_modalSessions))
        if (session->window == window)
            session->abort();
}

QList<NSWindow*> NSApplication::orderedWindows() const
{
    QList<NSWindow*> result;
    for (NSWindow* window : m_windows)
        if (window->isVisible())
            result.append(window);
    return result;
}

void NSApplication::windowOrderedFront(NSWindow* window)
{
    const qsizetype at = m_windows.indexOf(window);
    if (at > 0)
        m_windows.move(at, 0);
}

NSWindow* NSApplication::frontmostWindow(NSWindow* except, bool forMain) const
{
    for (NSWindow* window : m_windows) {
        if (window == except || !window->isVisible())
            continue;
        if (forMain ? window->canBecomeMainWindow() : window->canBecomeKeyWindow())
            return window;
    }
    return nullptr;
}

void NSApplication::noteKeyRequest(NSWindow* window) { m_pendingKeyRequest = window; }

void NSApplication::windowFocusedBySystem(NSWindow* window)
{
    if (m_pendingKeyRequest) {
        // Until our own request arrives, focus events are echoes of older ones.
        if (m_pendingKeyRequest == window)
            m_pendingKeyRequest = nullptr;
        return;
    }
    if (window != m_keyWindow && window->canBecomeKeyWindow() && !window->attachedSheet())
        setKeyWindow(window);
}

void NSApplication::setKeyWindow(NSWindow* window)
{
    if (window == m_keyWindow)
        return;
    NSWindow* old = m_keyWindow;
    m_keyWindow = window;
    if (old)
        old->resignKeyWindow();
    if (window) {
        window->becomeKeyWindow();
        if (window->canBecomeMainWindow())
            setMainWindow(window);
    }
}

void NSApplication::setMainWindow(NSWindow* window)
{
    if (window == m_mainWindow)
        return;
    NSWindow* old = m_mainWindow;
    m_mainWindow = window;
    if (old)
        old->resignMainWindow();
    if (window)
        window->becomeMainWindow();
}

void NSApplication::windowDidHide(NSWindow* window)
{
    if (m_keyWindow == window) {
        NSWindow* parent = window->sheetParent();
        setKeyWindow(parent && parent->isVisible() ? parent : frontmostWindow(window, false));
    }
    if (m_mainWindow == window)
        setMainWindow(frontmostWindow(window, true));
    if (m_delegate && !m_terminating && orderedWindows().isEmpty()
        && m_delegate->applicationShouldTerminateAfterLastWindowClosed(this))
        terminate(this);
}

NSWindow* NSApplication::modalWindow() const
{
    return m_modalSessions.isEmpty() ? nullptr : m_modalSessions.last()->window.data();
}

// Actions -----------------------------------------------------------------------------------------

bool NSApplication::tryChainOf(NSWindow* window, const std::function<bool(NSResponder*)>& visit) const
{
    bool sawWindow = false;
    int steps = 0;
    for (NSResponder* r = window->firstResponder(); r && steps < kMaxChainLength; r = r->nextResponder(), ++steps) {
        sawWindow = sawWindow || r == window;
        if (visit(r))
            return true;
    }
    if (!sawWindow && visit(window))
        return true;
    if (auto* delegate = dynamic_cast<NSResponder*>(window->delegate()))
        if (visit(delegate))
            return true;
    return false;
}

void NSApplication::forEachInChain(const std::function<bool(NSResponder*)>& visit) const
{
    if (m_keyWindow && tryChainOf(m_keyWindow, visit))
        return;
    if (m_mainWindow && m_mainWindow != m_keyWindow && tryChainOf(m_mainWindow, visit))
        return;
    if (visit(const_cast<NSApplication*>(this)))
        return;
    if (auto* delegate = dynamic_cast<NSResponder*>(m_delegate))
        visit(delegate);
}

NSResponder* NSApplication::targetForAction(SEL action, NSResponder* target, NSObject*) const
{
    if (!action)
        return nullptr;
    if (target)
        return target->respondsToSelector(action) ? target : nullptr;
    NSResponder* found = nullptr;
    forEachInChain([&](NSResponder* r) {
        if (r->respondsToSelector(action))
            found = r;
        return found != nullptr;
    });
    return found;
}

bool NSApplication::sendAction(SEL action, NSResponder* target, NSObject* sender)
{
    if (!action) {
        NSLog(QStringLiteral("sendAction: no action to send"));
        return false;
    }
    NSResponder* receiver = targetForAction(action, target, sender);
    if (!receiver) {
        if (target)
            NSLog(QStringLiteral("sendAction: %1 does not respond to %2").arg(target->className(), action.name()));
        else
            NSLog(QStringLiteral("sendAction: no responder for %1").arg(QString::fromUtf8(action.name())));
        return false;
    }
    if (!receiver->performAction(action, sender)) {
        NSLog(QStringLiteral("sendAction: %1 answers %2 but has no such action")
                  .arg(receiver->className(), action.name()));
        return false;
    }
    return true;
}

bool NSApplication::sendAction(SEL action, const NSWeakResponder& target, NSObject* sender)
{
    if (target.isDeleted()) {
        NSLog(QStringLiteral("sendAction: the %1 target of %2 was deleted")
                  .arg(target.name(), QString::fromUtf8(action.name())));
        return false;
    }
    return sendAction(action, target.get(), sender);
}

bool NSApplication::tryToPerform(SEL action, NSObject* sender)
{
    if (NSResponder::tryToPerform(action, sender))
        return true;
    auto* delegate = dynamic_cast<NSResponder*>(m_delegate);
    return delegate && delegate->tryToPerform(action, sender);
}

// Events -------------------------------------------------------------------------------------------

void NSApplication::sendEvent(NSEvent* event)
{
    if (event && event->window())
        event->window()->sendEvent(event);
}

void NSApplication::beep()
{
    NSBeep();
}

NSApplication::BeepHandler NSApplication::setBeepHandler(BeepHandler handler)
{
    return setNSBeepFunction(std::move(handler));
}

// Running --------------------------------------------------------------------------------------------

void NSApplication::postApplicationNotification(const QString& name,
                                                void (NSApplicationDelegate::*method)(const NSNotification&))
{
    const NSNotification notification{name, this, {}};
    if (m_delegate)
        (m_delegate->*method)(notification);
    NSNotificationCenter::defaultCenter().postNotification(notification);
}

void NSApplication::finishLaunching(const QStringList& files)
{
    postApplicationNotification(NSApplicationWillFinishLaunchingNotification,
                                &NSApplicationDelegate::applicationWillFinishLaunching);
    if (!files.isEmpty())
        openFiles(files);
    else if (m_delegate && m_delegate->applicationShouldOpenUntitledFile(this))
        m_delegate->applicationOpenUntitledFile(this);
    postApplicationNotification(NSApplicationDidFinishLaunchingNotification,
                                &NSApplicationDelegate::applicationDidFinishLaunching);
}

int NSApplication::run()
{
    // Terminated while launching (an alert that ends the application): there is nothing to run.
    if (m_terminating)
        return 0;
    m_running = true;
    // The first OpenGL layer (the editor's photo) would wait for the OpenGL driver to load:
    // a worker loads it once the windows shown at launch have had their first paint.
    QTimer::singleShot(0, [] { CAOpenGLLayer::probeRendererAhead(); });
    const int code = QCoreApplication::exec();
    m_running = false;
    return code;
}

void NSApplication::stop(NSObject*)
{
    if (!m_modalSessions.isEmpty()) {
        stopModal();
        return;
    }
    if (m_running)
        QCoreApplication::exit(0);
}

NSModalResponse NSApplication::runModalForWindow(NSWindow* window)
{
    // Nothing to ask once the application is ending: the answer could not be acted on.
    if (!window || m_terminating)
        return NSModalResponseAbort;
    ModalSession session;
    session.window = window;
    m_modalSessions.append(&session);
    const Qt::WindowModality previous = window->windowModality();
    const bool wasVisible = window->isVisible();
    if (!wasVisible)
        window->setWindowModality(Qt::ApplicationModal);
    window->makeKeyAndOrderFront(nullptr);
    if (!session.stopped)
        session.loop.exec();
    m_modalSessions.removeOne(&session);
    if (session.window && !wasVisible) {
        const bool visible = session.window->isVisible();
        session.window->hide();
        session.window->setWindowModality(previous);
        if (visible)
            session.window->show();
    }
    return session.code;
}

void NSApplication::stopModalWithCode(NSModalResponse code)
{
    if (m_modalSessions.isEmpty())
        return;
    ModalSession* session = m_modalSessions.last();
    session->code = code;
    session->stopped = true;
    session->loop.quit();
}

void NSApplication::stopModal() { stopModalWithCode(NSModalResponseStop); }

void NSApplication::abortModal() { stopModalWithCode(NSModalResponseAbort); }

void NSApplication::terminate(NSObject*)
{
    if (m_terminating || m_waitingForTerminateReply)
        return;
    const NSApplicationTerminateReply reply = m_delegate ? m_delegate->applicationShouldTerminate(this) : NSTerminateNow;
    if (reply == NSTerminateNow)
        terminateNow();
    else if (reply == NSTerminateLater)
        m_waitingForTerminateReply = true;
}

void NSApplication::replyToApplicationShouldTerminate(bool shouldTerminate)
{
    if (!m_waitingForTerminateReply)
        return;
    m_waitingForTerminateReply = false;
    if (shouldTerminate)
        terminateNow();
}

void NSApplication::terminateNow()
{
    m_terminating = true;
    postApplicationNotification(NSApplicationWillTerminateNotification, &NSApplicationDelegate::applicationWillTerminate);
    // A modal run (a panel asked during the launch, before run() has a loop to end) would
    // otherwise keep the ending application on screen until someone answered it.
    for (ModalSession* session : std::as_const(m_modalSessions))
        session->abort();
    // Ends run(). Without it running there is no loop to end, and an exit request would
    // make every later event loop (modal runs, menus, tracking) return at once.
    if (m_running)
        QCoreApplication::exit(0);
}

void NSApplication::resetTerminationForTesting()
{
    m_terminating = false;
    m_waitingForTerminateReply = false;
}

void NSApplication::openFiles(const QStringList& paths)
{
    if (m_delegate && !paths.isEmpty())
        m_delegate->applicationOpenFiles(this, paths);
}

void NSApplication::setActiveFromSystem(bool active)
{
    if (active == m_active)
        return;
    if (active) {
        postApplicationNotification(NSApplicationWillBecomeActiveNotification,
                                    &NSApplicationDelegate::applicationWillBecomeActive);
        m_active = true;
        postApplicationNotification(NSApplicationDidBecomeActiveNotification,
                                    &NSApplicationDelegate::applicationDidBecomeActive);
    } else {
        postApplicationNotification(NSApplicationWillResignActiveNotification,
                                    &NSApplicationDelegate::applicationWillResignActive);
        m_active = false;
        postApplicationNotification(NSApplicationDidResignActiveNotification,
                                    &NSApplicationDelegate::applicationDidResignActive);
    }
}

void NSApplication::activateIgnoringOtherApps(bool)
{
    setActiveFromSystem(true);
    if (NSWindow* window = m_keyWindow ? m_keyWindow : frontmostWindow(nullptr, false))
        window->makeKeyAndOrderFront(this);
}

void NSApplication::hide(NSObject*)
{
    for (NSWindow* window : orderedWindows())
        window->hide();
    setActiveFromSystem(false);
}

void NSApplication::unhideAllApplications(NSObject*)
{
    for (NSWindow* window : std::as_const(m_windows))
        if (!window->isSheet() && window->tabGroup()->selectedWindow() == window)
            window->show();
}

int NSApplicationMain(int argc, char** argv, const std::function<NSApplicationDelegate*()>& makeDelegate)
{
    QApplication application(argc, argv);
    NSApplication* app = NSApplication::sharedApplication();
    NSApplicationDelegate* delegate = makeDelegate ? makeDelegate() : nullptr;
    app->setDelegate(delegate);
    QStringList files;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (!arguments[i].startsWith(QLatin1Char('-')) && QFileInfo(arguments[i]).isFile())
            files.append(QFileInfo(arguments[i]).absoluteFilePath());
    app->finishLaunching(files);
    return app->run();
}

NSAppleEventManager* NSAppleEventManager::sharedAppleEventManager()
{
    static NSAppleEventManager manager;
    return &manager;
}
