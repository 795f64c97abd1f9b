#pragma once

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "platform/appkit/NSAlert.h"

#include <cstdio>

/// Benchmarks run without anyone to answer an alert: its text goes to the log and the first
/// button is taken.
class SilentAlerts : public SimpleAlertService {
public:
    long simpleAlertWithMessageText(const QString& text) override
    {
        std::fprintf(stderr, "alert: %s\n", qPrintable(text));
        return NSAlertFirstButtonReturn;
    }
    long simpleAlertWithMessageText(const QString& text, const QString&, const QString&) override
    {
        return simpleAlertWithMessageText(text);
    }
};
