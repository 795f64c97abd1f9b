#pragma once

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "app/shell/document/ShellServices.h"
#include "platform/appkit/NSApplication.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class SharedUIController;
class DocumentController;
class QObject;
class NSMenu;
class NSMenuItem;
class NSPopUpButton;
class NSWindow;
class QTimer;
struct NSNotification;

/// The application's delegate. It carries the alerts every subsystem uses and what window
/// controllers and windows ask of the application: while it lives it is the installed
/// simple-alert service and shell services, so the libraries below the shell reach it
/// through them. Main thread.
class AppDelegate : public NSApplicationDelegate, public SimpleAlertService, public ShellServices {
public:
    AppDelegate();
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    /// The message exactly as passed (callers localize it) and one button titled by the
    /// localized "OK"; answers 1000.
    long simpleAlertWithMessageText(const QString& text) override;
    /// The message and a first button titled by localizedString(key1), a second one by
    /// localizedString(key2) unless key2 is empty; answers 1000 or 1001. The message is
    /// always shown as plain text, however much it looks like markup.
    long simpleAlertWithMessageText(const QString& text, const QString& unlocalizedButton1,
                                    const QString& unlocalizedButton2) override;
    /// With a key: reads the standard-defaults integer n under it and stores n + 1 (on every
    /// call); without one n is 0. Shows the simple alert when the maximum is 0 or n is below it.
    void showInfoMessage(const QString& text, const QString& defaultsKey, long displayCountMaximum) override;

    // Shell services.
    bool inPluginMode() const override { return m_inPluginMode; }
    void setInPluginMode(bool value) { m_inPluginMode = value; }
    void terminate(NSObject* sender) override;
    /// Important news, unless this launch already showed the welcome panel or the tour.
    void showImportantUpdateInfoInWindow(NSWindow* window) override;
    void setShowedWelcome(bool value) { m_showedWelcome = value; }
    void setShowedGuidedTourOnLaunch(bool value) { m_showedGuidedTourOnLaunch = value; }
    void setSharedUIController(SharedUIController* controller) { m_sharedUIController = controller; }

private:
    bool m_inPluginMode = false;
    bool m_showedWelcome = false;
    bool m_showedGuidedTourOnLaunch = false;
    SharedUIController* m_sharedUIController = nullptr; // not owned; the one the delegate made

    // Launch (AppDelegateLaunch.cpp, WelcomePanel.cpp) -----------------------------------------
public:
    /// The launch steps, in their fixed order (restoration, autosave, plug-in file, defaults,
    /// observers, menus, update check, watchdog, welcome panel, single-file window).
    void applicationDidFinishLaunching(const NSNotification& notification) override;

    /// Every open browser and single-file window, in the order they were opened or reopened.
    QList<std::shared_ptr<DocumentController>>& openDocuments() { return m_openDocuments; }
    /// The configuration files to reopen, read once when the delegate was made.
    const QStringList& documentsToReopen() const { return m_documentsToReopen; }

    // Outlets the main interface connects (not owned).
    NSWindow* window() const { return m_window; }
    void setWindow(NSWindow* window) { m_window = window; }
    NSMenuItem* editMenu() const { return m_editMenu; }
    void setEditMenu(NSMenuItem* item) { m_editMenu = item; }
    NSMenu* fileMenu() const { return m_fileMenu; }
    void setFileMenu(NSMenu* menu) { m_fileMenu = menu; }
    NSWindow* welcomePanel() const { return m_welcomePanel; }
    void setWelcomePanel(NSWindow* panel) { m_welcomePanel = panel; }
    NSPopUpButton* finderOrPhotosPopup() const { return m_finderOrPhotosPopup; }
    void setFinderOrPhotosPopup(NSPopUpButton* popup) { m_finderOrPhotosPopup = popup; }

    /// Made on first use with the "SharedUI" interface, attached to `window`.
    SharedUIController* sharedUIController();

    // Welcome panel.
    bool runWelcomeScreen();
    void startWithPhotosLibrary(NSObject* sender);
    void startWithFinderFolder(NSObject* sender);
    void showInitialWindow();
    bool haveAskedAboutDefaultWindowType() const;
    bool showedWelcome() const { return m_showedWelcome; }
    bool showedGuidedTourOnLaunch() const { return m_showedGuidedTourOnLaunch; }

    // Memory watchdog.
    struct MemoryFigures {
        double residentMiB = 0;
        double physicalMiB = 0;
    };
    /// The figures, or none when they cannot be read.
    using MemoryFiguresSource = std::function<std::optional<MemoryFigures>()>;
    /// Replaces /proc/self/statm and the machine's memory (tests); empty restores them.
    static void setMemoryFiguresSource(MemoryFiguresSource source);
    static std::optional<MemoryFigures> currentMemoryFigures();
    /// Resident at or above 80 % of physical memory.
    static bool memoryWarningDue(const MemoryFigures& figures);
    /// Checks now and schedules the next check: 5 s, or 180 s after a warning.
    void watchDogProcess();
    /// Seconds until the check watchDogProcess scheduled last.
    int nextWatchdogDelaySeconds() const { return m_nextWatchdogDelay; }
    virtual void warnAboutMemory();

    // Modal state.
    void enteringModalState(const NSNotification& notification);
    void exitingModalState(const NSNotification& notification);
    bool inModalState() const { return m_inModalState; }

    /// Files arrived through an open-files request before or during launch.
    bool gotOpenFilesEvent() const { return m_gotOpenFilesEvent; }
    void setGotOpenFilesEvent(bool value) { m_gotOpenFilesEvent = value; }

    /// Each launch step's name as it runs (tests); empty switches it off.
    using LaunchTrace = std::function<void(const QString& step)>;
    static void setLaunchTrace(LaunchTrace trace);

    // Steps defined with restoration, plug-in mode and the menu commands.
    void removeStaleDocuments();
    bool reopenDocuments();
    void saveOpenDocuments(NSObject* sender);
    void windowWillClose(const NSNotification& notification);
    void willBecomeInactive(const NSNotification& notification);
    void writePluginLaunchSuccess();
    void viewerFocusNotification(const NSNotification& notification);
    /// Key-value observation of the standard defaults' "defaultNewWindow".
    void observeValueForKeyPath(const QString& keyPath, const QVariant& newValue);

private:
    void prepareForLaunch();
    void scheduleWatchdog(int seconds);

    QList<std::shared_ptr<DocumentController>> m_openDocuments;
    QStringList m_documentsToReopen;
    NSWindow* m_window = nullptr;
    NSMenuItem* m_editMenu = nullptr;
    NSMenu* m_fileMenu = nullptr;
    NSWindow* m_welcomePanel = nullptr;
    NSPopUpButton* m_finderOrPhotosPopup = nullptr;
    std::shared_ptr<SharedUIController> m_ownedSharedUIController;
    std::shared_ptr<QTimer> m_saveTimer; // shared: its deleter is made where QTimer is known
    QList<std::shared_ptr<void>> m_launchObservers; // notification and defaults observations
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // the watchdog's weak hold
    int m_nextWatchdogDelay = 0;
    bool m_inModalState = false;
    bool m_gotOpenFilesEvent = false;

    // ---- Window restoration, configuration autosave and quitting (AppDelegateRestoration.cpp)
public:
    const QList<std::shared_ptr<DocumentController>>& openDocuments() const { return m_openDocuments; }
    void addOpenDocument(std::shared_ptr<DocumentController> controller);
    /// Lets SIGTERM (a session ending) quit as the Quit command does.
    void setUpRestoration();
    /// A free configuration path in Application Support: prefix, the first number no open
    /// window uses, ".lmconfiguration". A leftover file of that name is removed; a folder or
    /// anything else that holds it makes the next number the answer. Empty without a folder.
    QString fullFileNameForNewDocument(const QString& prefix = QStringLiteral("Configuration-"));
    // removeStaleDocuments also takes the temporaries of configuration and defaults writes a
    // forced end interrupted; reopenDocuments answers YES when a window came back (always in
    // plug-in mode), and when none did the untitled window opens, as with nothing to reopen.
    /// The autosave period: 5 s ($LUMORA_AUTOSAVE_INTERVAL_MS, for tests, overrides it).
    static int autosaveIntervalMs();
    bool applicationShouldOpenUntitledFile(NSApplication* application) override;
    bool applicationOpenUntitledFile(NSApplication* application) override;
    /// YES before macOS 10.15 or while "defaultNewWindow" is 0 or absent.
    bool newWindowIsForFileBrowser() const;
    /// A new, empty browser window of that kind, its configuration saved first; NO when the
    /// configuration cannot be saved or the window cannot be loaded.
    bool applicationOpenUntitledWindowForFileBrowser(bool forFileBrowser);
    bool documentsAreDirty() const;
    NSApplicationTerminateReply applicationShouldTerminate(NSApplication* application) override;
    void scheduleWindowClosingForTermination();
    void quitIfNoDirtyWindowsAreOpen();
    /// The plug-in run's quit confirmation; YES outside plug-in mode.
    bool okayToCloseWindow(NSWindow* window);
    void applicationWillTerminate(const NSNotification& notification) override;
    bool applicationShouldTerminateAfterLastWindowClosed(NSApplication* application) override;
    bool okToQuit() const { return m_okToQuit; }
    void setOkToQuit(bool value) { m_okToQuit = value; }
    bool isTerminating() const { return m_terminating; }

private:
    std::unique_ptr<QObject> m_terminationSignal; // SIGTERM quits as the Quit command does
    bool m_okToQuit = false;
    bool m_terminating = false;
    bool m_reopenedNothing = false; // the reopen list was tried and gave no window
    // ---- end of window restoration
};
