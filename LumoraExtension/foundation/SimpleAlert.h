#pragma once

#include <QString>
#include <memory>

/// Answers of a simple alert, as the platform numbers its buttons.
enum : long {
    NSAlertFirstButtonReturn = 1000,
    NSAlertSecondButtonReturn = 1001,
};

/// Runs the program's small modal alerts: a message and one "OK" button, or a message and two
/// buttons. The shell shows them as message boxes; tests install a double that records them.
/// Call from the main thread only.
class SimpleAlertService {
public:
    virtual ~SimpleAlertService() = default;
    /// An already localized message and one button titled by the localized "OK"; answers the
    /// button's code.
    virtual long simpleAlertWithMessageText(const QString& text) = 0;
    /// The message and two buttons titled by the localized keys; NSAlertFirstButtonReturn for
    /// the first, NSAlertSecondButtonReturn for the second.
    virtual long simpleAlertWithMessageText(const QString& text, const QString& unlocalizedButton1,
                                            const QString& unlocalizedButton2) = 0;
};

/// Replaces the service; nullptr goes back to the default (message boxes when widgets can be
/// shown, else a log line and the first button).
void setSimpleAlertService(std::shared_ptr<SimpleAlertService> service);

/// Through the installed service.
long simpleAlertWithMessageText(const QString& text);
long simpleAlertWithMessageText(const QString& text, const QString& unlocalizedButton1,
                                const QString& unlocalizedButton2);
