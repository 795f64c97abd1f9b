#pragma once

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "app/shell/document/ShellServices.h"
#include "platform/appkit/NSApplication.h"

#include <QString>
#include <memory>

class SharedUIController;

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

};
