#pragma once

#include "platform/foundation/NSLog.h"

#include <QStringList>

namespace lumora::test {

/// Collects NSLog lines while it lives.
struct LogCapture {
    QStringList lines;
    NSLogHandler previous;
    LogCapture() { previous = setNSLogHandler([this](const QString& line) { lines.append(line); }); }
    ~LogCapture() { setNSLogHandler(previous); }
    bool contains(const QString& text) const
    {
        for (const QString& line : lines)
            if (line.contains(text))
                return true;
        return false;
    }
};

} // namespace lumora::test
