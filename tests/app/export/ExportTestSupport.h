#pragma once

#include "LumoraExtension/foundation/SimpleAlert.h"

#include <QStringList>
#include <functional>

namespace lumora::export_test {

/// Pumps the main queue and Qt's events until `done` answers YES or `seconds` pass.
bool waitUntil(const std::function<bool()>& done, double seconds = 60);

/// The application delegate's alerts, recorded; every alert answers the first button.
class AlertRecorder : public SimpleAlertService {
public:
    long simpleAlertWithMessageText(const QString& text) override;
    long simpleAlertWithMessageText(const QString& text, const QString&, const QString&) override;
    QStringList alerts;
};

} // namespace lumora::export_test
