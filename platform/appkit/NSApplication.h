#pragma once

#include "platform/appkit/NSResponder.h"
#include "platform/appkit/NSWindow.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class NSApplication;
struct NSNotification;
class NSMenu;
class QApplication;

enum NSApplicationTerminateReply : int {
    NSTerminateCancel = 0,
    NSTerminateNow = 1,
    NSTerminateLater = 2,
};

/// The application's delegate; every method is optional.
class NSApplicationDelegate {
public:
    virtual ~NSApplicationDelegate() = default;
    virtual void applicationWillFinishLaunching(const NSNotification&) {}
    virtual void applicationDidFinishLaunching(const NSNotification&) {}
    virtual NSApplicationTerminateReply applicationShouldTerminate(NSApplication*) { return NSTerminateNow; }
    virtual void applicationWillTerminate(const NSNotification&) {}
    virtual bool applicationShouldTerminateAfterLastWindowClosed(NSApplication*) { return false; }
    virtual bool applicationShouldOpenUntitledFile(NSApplication*) { return false; }
    virtual bool applicationOpenUntitledFile(NSApplication*) { return false; }
    /// application:openFile: — NO when the file could not be opened.
    virtual bool applicationOpenFile(NSApplication*, const QString&) { return false; }
    /// application:openFiles: — the default opens each through applicationOpenFile.
    virtual void applicationOpenFiles(NSApplication* application, const QStringList& paths);
    virtual bool applicationShouldHandleReopen(NSApplication*, bool) { return true; }
    virtual void applicationWillBecomeActive(const NSNotification&) {}
    virtual void applicationDidBecomeActive(const NSNotification&) {}
    virtual void applicationWillResignActive(const NSNotification&) {}
    virtual void applicationDidResignActive(const NSNotification&) {}
};

/// The application object: the window list with key and main windows, the main menu, the
/// one action router, termination, modal runs and the active state. One per process,
/// made by sharedApplication() once a QApplication exists.
class NSApplication : public NSResponder {
    LM_RESPONDER(NSApplication, NSResponder)
public:
    static NSApplication* sharedApplication();
    ~NSApplication() override;

    static const QString NSApplicationWillFinishLaunchingNotification;
    static const QString NSApplicationDidFinishLaunchingNotification;
    static const QString NSApplicationWillTerminateNotification;
    static const QString NSApplicationWillBecomeActiveNotification;
    static const QString NSApplicationDidBecomeActiveNotification;
    static const QString NSApplicationWillResignActiveNotification;
    static const QString NSApplicationDidResignActiveNotification;

    NSApplicationDelegate* delegate() const { return m_delegate; }
    void setDelegate(NSApplicationDelegate* delegate) { m_delegate = delegate; }
    std::shared_ptr<NSMenu> mainMenu() const { return m_mainMenu; }
    /// Every window shows the main menu as its menu bar.
    void setMainMenu(std::shared_ptr<NSMenu> menu);
    std::shared_ptr<NSMenu> windowsMenu() const { return m_windowsMenu; }
    void setWindowsMenu(std::shared_ptr<NSMenu> menu) { m_windowsMenu = std::move(menu); }

    // Windows ----------------------------------------------------------------------------------
    QList<NSWindow*> windows() const { return m_windows; }
    /// Visible windows, front to back.
    QList<NSWindow*> orderedWindows() const;
    NSWindow* keyWindow() const { return m_keyWindow; }
    NSWindow* mainWindow() const { return m_mainWindow; }
    NSWindow* modalWindow() const;

    // Actions ----------------------------------------------------------------------------------
    /// Sends `action` to `target`, or, with no target, to the first object that answers it
    /// along the chain: the key window's first responder and its next responders, the key
    /// window, its delegate, then the same for the main window, the application and its
    /// delegate. A missing, deleted or non-answering target gives one log line naming it
    /// and NO; nothing is called.
    bool sendAction(SEL action, NSResponder* target, NSObject* sender);
    /// The same for a target held weakly (a menu item's or a control's).
    bool sendAction(SEL action, const NSWeakResponder& target, NSObject* sender);
    /// The object that would receive the action; nullptr when none answers.
    NSResponder* targetForAction(SEL action, NSResponder* target = nullptr, NSObject* sender = nullptr) const;
    /// Visits the chain in the order above; stops when `visit` answers YES.
    void forEachInChain(const std::function<bool(NSResponder*)>& visit) const;
    bool tryToPerform(SEL action, NSObject* sender) override;

    // Events -----------------------------------------------------------------------------------
    void sendEvent(NSEvent* event);
    NSEvent* currentEvent() const { return m_currentEvent; }
    /// Plays the alert sound: the foundation's NSBeep, which the shared application sets to the
    /// desktop's sound. Tests count beeps with setBeepHandler (the same function).
    static void beep();
    using BeepHandler = std::function<void()>;
    static BeepHandler setBeepHandler(BeepHandler handler);

    // Running --------------------------------------------------------------------------------
    /// Will-finish, then the files (application:openFiles:) or an untitled window when the
    /// delegate wants one, then did-finish.
    void finishLaunching(const QStringList& files = {});
    int run();
    void stop(NSObject* sender);
    /// Runs the window modally (application-modal) until stopModal / stopModalWithCode /
    /// abortModal; answers the code.
    NSModalResponse runModalForWindow(NSWindow* window);
    void stopModal();
    void stopModalWithCode(NSModalResponse code);
    void abortModal();
    /// Asks the delegate: now ends the run, cancel goes on, later waits for the reply.
    void terminate(NSObject* sender);
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    bool isTerminating() const { return m_terminating; }
    bool isRunning() const { return m_running; }
    /// Opens files as the desktop would hand them over (application:openFiles:).
    void openFiles(const QStringList& paths);

    bool isActive() const { return m_active; }
    void activateIgnoringOtherApps(bool flag);
    void hide(NSObject* sender);
    void unhideAllApplications(NSObject* sender);
    /// Internal: Qt's application state, or a test, changes the active state.
    void setActiveFromSystem(bool active);

    // Internal: windows register themselves and report key and main changes.
    void addWindow(NSWindow* window);
    void removeWindow(NSWindow* window);
    void setKeyWindow(NSWindow* window);
    void setMainWindow(NSWindow* window);
    void windowDidHide(NSWindow* window);
    void windowOrderedFront(NSWindow* window);
    /// The window system focused `window`: it becomes key unless that is a late echo of
    /// an earlier request of ours (focus events arrive after the program moved on).
    void windowFocusedBySystem(NSWindow* window);
    void noteKeyRequest(NSWindow* window);
    /// Tests end a termination and start over.
    void resetTerminationForTesting();
    void setCurrentEvent(NSEvent* event) { m_currentEvent = event; }

private:
    NSApplication();
    void postApplicationNotification(const QString& name,
                                     void (NSApplicationDelegate::*method)(const NSNotification&));
    bool tryChainOf(NSWindow* window, const std::function<bool(NSResponder*)>& visit) const;
    void terminateNow();
    NSWindow* frontmostWindow(NSWindow* except, bool forMain) const;

    NSApplicationDelegate* m_delegate = nullptr;
    std::shared_ptr<NSMenu> m_mainMenu;
    std::shared_ptr<NSMenu> m_windowsMenu;
    QList<NSWindow*> m_windows;
    NSWindow* m_keyWindow = nullptr;
    NSWindow* m_mainWindow = nullptr;
    QPointer<NSWindow> m_pendingKeyRequest;
    NSEvent* m_currentEvent = nullptr;
    struct ModalSession;
    QList<ModalSession*> m_modalSessions;
    bool m_terminating = false;
    bool m_waitingForTerminateReply = false;
    bool m_running = false;
    bool m_active = false;
};

/// The shared application (NSApp); nullptr before sharedApplication() was first called.
extern NSApplication* NSApp;

/// Creates the QApplication and the shared application, lets `makeDelegate` make the
/// delegate, finishes launching (handing over files named on the command line) and runs
/// the event loop. Answers the exit code.
int NSApplicationMain(int argc, char** argv, const std::function<NSApplicationDelegate*()>& makeDelegate);

/// The scripting event manager: this system receives no Apple events, so there is never a
/// current event.
class NSAppleEventManager {
public:
    static NSAppleEventManager* sharedAppleEventManager();
    const void* currentAppleEvent() const { return nullptr; }
    const void* currentReplyAppleEvent() const { return nullptr; }
};
