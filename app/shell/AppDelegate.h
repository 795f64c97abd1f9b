#pragma once

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "app/shell/document/ShellServices.h"
#include "platform/appkit/NSApplication.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class SharedUIController;
class DocumentController;
class QObject;
class QTimer;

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


    // ---- Window restoration, configuration autosave and quitting (AppDelegateRestoration.cpp)
public:
    /// Every open browser and single-file window, in the order opened or reopened.
    const QList<std::shared_ptr<DocumentController>>& openDocuments() const { return m_openDocuments; }
    void addOpenDocument(std::shared_ptr<DocumentController> controller);
    const QStringList& documentsToReopen() const { return m_documentsToReopen; }
    void setDocumentsToReopen(const QStringList& paths) { m_documentsToReopen = paths; }
    /// Reads the reopen list, starts following window closing and resigning active, and lets
    /// SIGTERM (a session ending) quit as the Quit command does.
    void setUpRestoration();
    /// A free configuration path in Application Support: prefix, the first number no open
    /// window uses, ".lmconfiguration". A leftover file of that name is removed; a folder or
    /// anything else that holds it makes the next number the answer. Empty without a folder.
    QString fullFileNameForNewDocument(const QString& prefix = QStringLiteral("Configuration-"));
    /// Deletes configurations not listed for reopening and the temporaries of configuration
    /// and defaults writes that a forced end interrupted.
    void removeStaleDocuments();
    /// YES when a window came back (always in plug-in mode). When none did, the untitled
    /// window opens, as it would have with nothing to reopen.
    bool reopenDocuments();
    /// The repeating autosave, every 5 s ($LUMORA_AUTOSAVE_INTERVAL_MS, for tests, overrides).
    void startSaveTimer();
    void saveOpenDocuments(NSObject* sender);
    void willBecomeInactive(const NSNotification& notification);
    void windowWillClose(const NSNotification& notification);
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
    QList<std::shared_ptr<DocumentController>> m_openDocuments;
    QStringList m_documentsToReopen;
    std::unique_ptr<QTimer> m_saveTimer;
    QList<NSObserverToken> m_restorationObservers;
    std::unique_ptr<QObject> m_terminationSignal; // SIGTERM quits as the Quit command does
    bool m_okToQuit = false;
    bool m_terminating = false;
    bool m_reopenedNothing = false; // the reopen list was tried and gave no window
    // ---- end of window restoration
};
