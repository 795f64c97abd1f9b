#pragma once

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "app/shell/document/ShellServices.h"
#include "platform/appkit/NSApplication.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class Adjustment;
class DocumentController;
class NSBundle;
class QObject;
class NSMenu;
class NSMenuItem;
struct NSNotification;
class PHAsset;
class NSViewController;
class SharedUIController;
class SupportedCamerasController;
class NSPopUpButton;
class NSWindow;
class QTimer;

// Opening files and plug-in mode.
class DocumentController;
class PHAsset;
class PHContentEditingInput;

/// The application's delegate. It carries the alerts every subsystem uses and what window
/// controllers and windows ask of the application: while it lives it is the installed
/// simple-alert service and shell services, so the libraries below the shell reach it
/// through them. Main thread.
class AppDelegate : public NSResponder, public NSApplicationDelegate, public SimpleAlertService, public ShellServices {
    LM_RESPONDER(AppDelegate, NSResponder)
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

    // Opening files and plug-in mode ------------------------------------------------------------
    /// Each path in order through applicationOpenFile; gotOpenFilesEvent is the last answer.
    void applicationOpenFiles(NSApplication* application, const QStringList& paths) override;
    /// A folder is added to "Folders" and selected in a folder browser window once launching
    /// has finished; a file opens in a single-file window. The Photos app's "Edit With" files
    /// are refused with an alert, and the application ends.
    bool applicationOpenFile(NSApplication* application, const QString& path) override;
    /// YES for the Photos app's "Edit With" command: its sender, or a path in its external
    /// edit sessions. There are no scripting events here, so only the path counts.
    bool calledByPhotos(const void* appleEvent, const QString& filename) const;
    /// Opens each URL; the answer is the last one's (NO for none).
    bool commonOpen(const QList<QUrl>& fileURLs);
    /// The "Open" command: the chosen files in single-file windows.
    void open(NSObject* sender);
    /// Runs the Open panel (image files, several allowed); empty when cancelled.
    virtual QList<QUrl> openPanel();
    bool openURLForEditingInNewWindow(const QUrl& url) override;
    /// Makes, saves and shows the single-file window. NO, with "failed to open file for
    /// editing" logged by the caller, for a sidecar, a file that is missing or unreadable
    /// (before any window exists; the reason goes to standard error too) or a window that
    /// cannot be made.
    bool openFileURLForEditing(const QUrl& url);
    bool isURLBeingEdited(const QUrl& url) const;
    /// Photos library assets always answer NO.
    bool isAssetBeingEdited(const std::shared_ptr<PHAsset>& asset) override;
    /// The live (maybe unsaved) edit of the first window editing that file; nullptr when none.
    std::shared_ptr<PHContentEditingInput> liveContentEditingInputForAsset(const std::shared_ptr<PHAsset>& asset) override;
    void alertImageAlreadyBeingEdited() override;
    /// The same switch as the shell services', for the editing workspace.
    bool inPluginMode() override { return m_inPluginMode; }
    /// Reads plug-in mode and its output folder from the process arguments. The delegate
    /// does it once when made; tests hand in arguments of their own.
    void determinePluginState(const QStringList& arguments);
    QString pluginOutputDirectory() const { return m_pluginOutputDirectory; }
    void setPluginOutputDirectory(const QString& path) { m_pluginOutputDirectory = path; }

private:
    // Opening files and plug-in mode.
    void showFolderInBrowser(const QString& path);
    bool m_checkedPluginState = false;
    QString m_pluginOutputDirectory;

    // Naming new configurations, shared with restoration (AppDelegateRestoration.cpp).
public:
    /// A free configuration path in Application Support: prefix, the first number no open
    /// window uses, ".lmconfiguration". A leftover file of that name is removed; a folder
    /// holding it makes the next number the answer. Empty without the folder.
    QString fullFileNameForNewDocument(const QString& prefix = QStringLiteral("Configuration-"));

    // Main menu, window lookup and application commands --------------------------------------
    /// The main menu's objects the delegate works with; the main-menu builder connects them.
    struct MenuOutlets {
        std::weak_ptr<NSMenuItem> editMenu; // the Edit item; its submenu is the Edit menu
        std::weak_ptr<NSMenu> fileMenu;
        std::weak_ptr<NSMenuItem> makeNewDocumentItem;
        std::weak_ptr<NSMenuItem> makeNewAlternateDocumentItem;
        std::weak_ptr<NSMenu> applyPresetsAdd;
        std::weak_ptr<NSMenu> applyPresetsReplace;
        std::weak_ptr<NSMenu> tagsMenu;
        std::weak_ptr<NSMenu> ratingMenu;
        std::weak_ptr<NSMenu> editWithMenu;
        std::weak_ptr<NSMenu> openRecentMenu;
    };
    MenuOutlets& menuOutlets() { return m_menuOutlets; }
    NSMenuItem* editMenu() const { return m_menuOutlets.editMenu.lock().get(); }
    NSMenu* fileMenu() const { return m_menuOutlets.fileMenu.lock().get(); }
    NSMenuItem* makeNewDocumentItem() const { return m_menuOutlets.makeNewDocumentItem.lock().get(); }
    NSMenuItem* makeNewAlternateDocumentItem() const { return m_menuOutlets.makeNewAlternateDocumentItem.lock().get(); }
    NSMenu* applyPresetsAdd() const override { return m_menuOutlets.applyPresetsAdd.lock().get(); }
    NSMenu* applyPresetsReplace() const override { return m_menuOutlets.applyPresetsReplace.lock().get(); }
    NSMenu* tagsMenu() const override { return m_menuOutlets.tagsMenu.lock().get(); }
    NSMenu* ratingMenu() const override { return m_menuOutlets.ratingMenu.lock().get(); }
    /// The grid fills it with the applications that can open the selection.
    std::shared_ptr<NSMenu> editWithMenu() const override { return m_menuOutlets.editWithMenu.lock(); }
    SupportedCamerasController* supportedCameraController() const { return m_supportedCameraController; }
    void setSupportedCameraController(SupportedCamerasController* controller) { m_supportedCameraController = controller; }

    /// Every open browser and single-file window's controller, in the order they opened.
    const QList<std::shared_ptr<DocumentController>>& openDocuments() const { return m_openDocuments; }
    void addOpenDocument(std::shared_ptr<DocumentController> controller);
    /// YES while a sheet or modal dialog runs on some window: every menu item is disabled.
    bool inModalState() const { return m_inModalState; }
    void setInModalState(bool value) { m_inModalState = value; }

    /// The first open controller whose window is that very window.
    DocumentController* documentControllerForWindow(const NSWindow* window) const;
    /// The key window's controller; nullptr without one.
    DocumentController* currentDocumentController() const;

    /// Folder browsers unless "defaultNewWindow" is 1 (always before 10.15).
    bool newWindowIsForFileBrowser() const;
    bool applicationOpenUntitledFile(NSApplication* application) override;
    /// A new, empty browser window of that kind; NO when its file or interface failed.
    bool applicationOpenUntitledWindowForFileBrowser(bool forFileBrowser);
    /// A new window copying the key window's configuration; an empty one (and nullptr) when
    /// the key window is missing, single-file or of the other kind. Not listed as open when
    /// its file could not be written.
    std::shared_ptr<DocumentController> duplicateDocumentForFileBrowser(bool forFileBrowser, bool cascadeWindow);
    std::shared_ptr<DocumentController> newDocumentWithCascade(bool cascade);
    void newPhotoLibraryDocumentWithCascade(bool cascade) override;
    /// A new tab of the key window showing that sidebar item; in the background unless
    /// `activateTab`. YES when a tab opened.
    bool newTabForPartialPath(const QString& partialPath, const QString& nodeClass, bool activateTab) override;
    /// The controller of the tab made by the last newTabForPartialPath (tests, callers).
    std::shared_ptr<DocumentController> lastOpenedTab() const { return m_lastOpenedTab.lock(); }

    // Copied adjustments: in memory only, shared by all windows, lost at quit.
    void saveAdjustmentsToClipboard(const QList<std::shared_ptr<Adjustment>>& adjustments) override;
    QList<std::shared_ptr<Adjustment>> clipboardAdjustments() const override { return m_copiedAdjustments; }

    // Menu actions.
    void newDocument(NSObject* sender);
    void newAlternateDocument(NSObject* sender);
    void newTab(NSObject* sender);
    void newWindowForTab(NSObject* sender);
    void newTabBehindCurrent(NSObject* sender);
    void openDocument(NSObject* sender);
    void openRecentDocument(NSObject* sender);
    void toggleViewer(NSObject* sender);
    void toggleThumbnails(NSObject* sender);
    void copyAdjustments(NSObject* sender) override;
    void pasteAdjustmentsWithAdd(NSObject* sender);
    void pasteAdjustmentsWithReplace(NSObject* sender);
    void rebuildThumbnails(NSObject* sender);
    void showSupportedCameras(NSObject* sender);
    void showGuidedTour(NSObject* sender);
    void showPreferences(NSObject* sender);
    void aboutClicked(NSObject* sender);
    void sendFeedback(NSObject* sender);
    void showReleaseNotes(NSObject* sender);
    void whatsNew(NSObject* sender);
    void showUserManual(NSObject* sender);
    void showFAQ(NSObject* sender);
    void showVideos(NSObject* sender);
    void showPresetInfo(NSObject* sender);
    void showAppStorePage(NSObject* sender);
    void showMultipleLibrarySupport(NSObject* sender);

    bool validateMenuItem(NSMenuItem* item) override;
    /// The viewer's contextual items: copy and paste only; the modal state is not asked.
    bool validateContextualMenuItem(NSMenuItem* item) const override;
    /// Retitles the two new-window items for "defaultNewWindow".
    void observeValueForKeyPath(const QString& keyPath, const QVariant& newValue);
    /// "Focus Click in Viewer Notification": the key window's grid takes the focus.
    void viewerFocusNotification(const NSNotification& notification);
    /// The export dialog for the image being edited in that window.
    void singleImageLiveExportOfAsset(const std::shared_ptr<PHAsset>& asset, NSViewController* pevc,
                                      NSWindow* window) override;
    /// Opens the files with the application of that desktop entry; a failure is alerted.
    void openURLsWithAppURL(const QList<QUrl>& fileURLs, const QUrl& applicationURL) override;
    void showAlertCantOpenExternalAppAtURL(const QUrl& applicationURL, const QString& errorDescription);

    /// The web page a link item opens: the build's address for the action (the French page
    /// for language code 1 when there is one); empty, and the item disabled, for none or for
    /// anything but a web address.
    QUrl linkForAction(const QString& action, int languageCode) const;
    /// Where the addresses are read; the main bundle unless set (tests).
    void setLinkBundle(std::shared_ptr<NSBundle> bundle) { m_linkBundle = std::move(bundle); }
    /// The configuration prompt of the Open command; tests replace it. Answers the chosen
    /// configuration's full path, empty when cancelled.
    using ConfigurationPrompt = std::function<void(const std::function<void(bool ok, const QString& fullPath)>&)>;
    void setConfigurationPrompt(ConfigurationPrompt prompt) { m_configurationPrompt = std::move(prompt); }
    static void registerMenuActions(NSActionTable& table);

private:
    bool m_inPluginMode = false;
    bool m_showedWelcome = false;
    bool m_showedGuidedTourOnLaunch = false;
    SharedUIController* m_sharedUIController = nullptr; // not owned; the one the delegate made

    // Main menu and commands.
    /// The shared UI controller the About, Preferences and help items use, made on first use.
    SharedUIController* menuUIController() { return sharedUIController(); }
    MenuOutlets m_menuOutlets;
    SupportedCamerasController* m_supportedCameraController = nullptr; // not owned
    QList<std::shared_ptr<DocumentController>> m_openDocuments;
    QList<std::shared_ptr<Adjustment>> m_copiedAdjustments;
    std::weak_ptr<DocumentController> m_lastOpenedTab;
    std::shared_ptr<bool> m_menuAlive = std::make_shared<bool>(true); // what late answers check
    ConfigurationPrompt m_configurationPrompt;
    std::shared_ptr<NSBundle> m_linkBundle;
    bool m_inModalState = false;

    // Launch (AppDelegateLaunch.cpp, WelcomePanel.cpp) -----------------------------------------
public:
    /// The launch steps, in their fixed order (restoration, autosave, plug-in file, defaults,
    /// observers, menus, update check, watchdog, welcome panel, single-file window).
    void applicationDidFinishLaunching(const NSNotification& notification) override;


    // Outlets the main interface connects (not owned).
    NSWindow* window() const { return m_window; }
    void setWindow(NSWindow* window) { m_window = window; }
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

    /// Files arrived through an open-files request before or during launch.
    bool gotOpenFilesEvent() const { return m_gotOpenFilesEvent; }
    void setGotOpenFilesEvent(bool value) { m_gotOpenFilesEvent = value; }

    /// Each launch step's name as it runs (tests); empty switches it off.
    using LaunchTrace = std::function<void(const QString& step)>;
    static void setLaunchTrace(LaunchTrace trace);

    // Steps defined with plug-in mode.
    void writePluginLaunchSuccess();

    // Steps defined with window restoration (AppDelegateRestoration.cpp).
    const QStringList& documentsToReopen() const { return m_documentsToReopen; }
    /// Reads the reopen list and follows window closing and resigning active.
    void setUpRestoration();
    void removeStaleDocuments();
    bool reopenDocuments();
    void startSaveTimer();
    void saveOpenDocuments(NSObject* sender);
    void windowWillClose(const NSNotification& notification);
    void willBecomeInactive(const NSNotification& notification);

private:
    void prepareForLaunch();
    void scheduleWatchdog(int seconds);

    NSWindow* m_window = nullptr;
    NSWindow* m_welcomePanel = nullptr;
    NSPopUpButton* m_finderOrPhotosPopup = nullptr;
    std::shared_ptr<SharedUIController> m_ownedSharedUIController;
    QList<std::shared_ptr<void>> m_launchObservers; // notification and defaults observations
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // the watchdog's weak hold
    int m_nextWatchdogDelay = 0;
    bool m_gotOpenFilesEvent = false;

    // ---- Window restoration, configuration autosave and quitting (AppDelegateRestoration.cpp)
public:
    // setUpRestoration also lets SIGTERM (a session ending) end the program without a question;
    // removeStaleDocuments also takes the temporaries of configuration and defaults writes a
    // forced end interrupted; reopenDocuments answers YES when a window came back (always in
    // plug-in mode), and when none did the untitled window opens, as with nothing to reopen;
    // startSaveTimer saves every 5 s ($LUMORA_AUTOSAVE_INTERVAL_MS, for tests, overrides it).
    bool applicationShouldOpenUntitledFile(NSApplication* application) override;
    bool documentsAreDirty() const;
    NSApplicationTerminateReply applicationShouldTerminate(NSApplication* application) override;
    void scheduleWindowClosingForTermination();
    void quitIfNoDirtyWindowsAreOpen();
    /// Ends the program at once (SIGTERM): unsaved edits are written without a question, then
    /// the termination runs as after Quit.
    void terminateWithoutAsking();
    /// The plug-in run's quit confirmation; YES outside plug-in mode.
    bool okayToCloseWindow(NSWindow* window);
    void applicationWillTerminate(const NSNotification& notification) override;
    bool applicationShouldTerminateAfterLastWindowClosed(NSApplication* application) override;
    bool okToQuit() const { return m_okToQuit; }
    void setOkToQuit(bool value) { m_okToQuit = value; }
    bool isTerminating() const { return m_terminating; }

private:
    QStringList m_documentsToReopen;
    std::unique_ptr<QTimer> m_saveTimer;
    QList<NSObserverToken> m_restorationObservers;
    std::unique_ptr<QObject> m_terminationSignal; // SIGTERM ends the program (terminateWithoutAsking)
    bool m_okToQuit = false;
    bool m_terminating = false;
    bool m_askingToStopPlugIn = false; // the plug-in run's quit question is up
    bool m_reopenedNothing = false; // the reopen list was tried and gave no window
    // ---- end of window restoration
};
