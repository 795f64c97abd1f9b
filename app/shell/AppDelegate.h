#pragma once

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "platform/appkit/NSApplication.h"

#include <QString>
#include <memory>

/// The application's delegate. For now it carries the alerts every subsystem uses: while it
/// lives it is the installed simple-alert service, so the libraries below the shell reach
/// these alerts through that service. Main thread.
class AppDelegate : public NSApplicationDelegate, public SimpleAlertService {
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

};
