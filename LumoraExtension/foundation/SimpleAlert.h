#pragma once

#include "platform/appkit/NSAlert.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <memory>

class NSViewController;
class PHContentEditingInput;
class NSWindow;
class PHAsset;

/// The application delegate's alerts, as the libraries below the shell reach them: modal, on
/// the main thread, answering the platform's button codes (NSAlertFirstButtonReturn 1000,
/// NSAlertSecondButtonReturn 1001). The application installs its delegate at launch; tests
/// install a double that records them. With none installed, as in the extension, every call
/// answers 0 and shows nothing.
class SimpleAlertService {
public:
    virtual ~SimpleAlertService() = default;
    /// An already localized message and one button titled by the localized "OK"; answers the
    /// button's code.
    virtual long simpleAlertWithMessageText(const QString& text) = 0;
    /// The message and buttons titled by the localized keys (no second button for an empty
    /// key); NSAlertFirstButtonReturn for the first, NSAlertSecondButtonReturn for the second.
    virtual long simpleAlertWithMessageText(const QString& text, const QString& unlocalizedButton1,
                                            const QString& unlocalizedButton2) = 0;
    /// With a key, counts the calls in the standard defaults under it; shows the simple alert
    /// when `displayCountMaximum` is 0 or fewer calls than it came before. The default shows
    /// nothing.
    virtual void showInfoMessage(const QString& /*text*/, const QString& /*defaultsKey*/,
                                 long /*displayCountMaximum*/)
    {
    }

    /// The process was started with "--PlugIn". NO by default (the extension).
    virtual bool inPluginMode() { return false; }
    /// Lets the application terminate without asking. Nothing by default.
    virtual void setOkToQuit(bool /*ok*/) {}
    /// Opens the export dialog for one asset, rendered through the editing view controller.
    /// Nothing by default.
    virtual void singleImageLiveExportOfAsset(const std::shared_ptr<PHAsset>& /*asset*/, NSViewController* /*pevc*/,
                                              NSWindow* /*window*/)
    {
    }
    /// The content-editing input of an open editor on that file, so batch work applies to
    /// what the user sees there. nullptr by default (no editor has it).
    virtual std::shared_ptr<PHContentEditingInput> liveContentEditingInputForAsset(const std::shared_ptr<PHAsset>& /*asset*/)
    {
        return nullptr;
    }
    /// Opens the files with the application (its desktop entry's URL); a failure is shown
    /// as an alert. The default launches through the workspace.
    virtual void openURLsWithAppURL(const QList<QUrl>& urls, const QUrl& applicationURL);
    /// Shows or hides the background task list of the current window. Nothing by default.
    virtual void showHideBackgroundTasks() {}
};

/// Replaces the service; nullptr removes it.
void setSimpleAlertService(std::shared_ptr<SimpleAlertService> service);
std::shared_ptr<SimpleAlertService> simpleAlertService();

/// Through the installed service; 0 without one.
long simpleAlertWithMessageText(const QString& text);
long simpleAlertWithMessageText(const QString& text, const QString& unlocalizedButton1,
                                const QString& unlocalizedButton2);
void showInfoMessage(const QString& text, const QString& defaultsKey, long displayCountMaximum);

/// The application delegate's other services, through the installed service (none: NO,
/// nothing).
bool inPluginMode();
void setOkToQuit(bool ok);
void singleImageLiveExportOfAsset(const std::shared_ptr<PHAsset>& asset, NSViewController* pevc, NSWindow* window);
std::shared_ptr<PHContentEditingInput> liveContentEditingInputForAsset(const std::shared_ptr<PHAsset>& asset);
/// Through the installed service; without one, the default launch and alert.
void openURLsWithAppURL(const QList<QUrl>& urls, const QUrl& applicationURL);
void showHideBackgroundTasks();
