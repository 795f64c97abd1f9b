#pragma once

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "app/shell/document/ShellServices.h"
#include "platform/appkit/NSApplication.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

class SharedUIController;

// Opening files and plug-in mode.
class DocumentController;
class PHAsset;
class PHContentEditingInput;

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

    // Opening files and plug-in mode ------------------------------------------------------------
    /// The command line's files and folders (after "--PlugIn" and its folder). "--PlugIn"
    /// without its output folder answers exit status 2, with the reason on standard error.
    QStringList applicationFilesFromArguments(const QStringList& arguments, int& exitStatus) override;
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
    /// An empty "Launch Success" in the output folder, replacing a file or link of that name
    /// (never writing through a link). Failures are ignored.
    void writePluginLaunchSuccess();
    bool gotOpenFilesEvent() const { return m_gotOpenFilesEvent; }

private:
    // Opening files and plug-in mode.
    void showFolderInBrowser(const QString& path);
    bool m_checkedPluginState = false;
    bool m_gotOpenFilesEvent = false;
    QString m_pluginOutputDirectory;

    // The window list that opening files shares with restoration (AppDelegateWindowList.cpp).
public:
    /// Every open browser and single-file window, in the order opened or reopened.
    const QList<std::shared_ptr<DocumentController>>& openDocuments() const { return m_openDocuments; }
    void addOpenDocument(std::shared_ptr<DocumentController> controller);
    /// A free configuration path in Application Support: prefix, the first number no open
    /// window uses, ".lmconfiguration". A leftover file of that name is removed; a folder
    /// holding it makes the next number the answer. Empty without the folder.
    QString fullFileNameForNewDocument(const QString& prefix = QStringLiteral("Configuration-"));
    /// A new, empty browser window of that kind, its configuration saved first.
    bool applicationOpenUntitledWindowForFileBrowser(bool forFileBrowser);

private:
    QList<std::shared_ptr<DocumentController>> m_openDocuments;

private:
    bool m_inPluginMode = false;
    bool m_showedWelcome = false;
    bool m_showedGuidedTourOnLaunch = false;
    SharedUIController* m_sharedUIController = nullptr; // not owned; the one the delegate made

};
