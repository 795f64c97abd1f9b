#pragma once

#include <QString>
#include <cstdarg>
#include <functional>

/// The system log: one line per call, through Qt's logging (category "lumora").
void NSLog(const QString& message);
/// printf-style form, for log lines written with C formats ("%s: error = %s"); QString
/// arguments go through qPrintable.
void NSLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// The printf-style text of a format and its arguments, as UTF-8.
QString NSStringWithFormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

/// Tests capture log lines: a handler sees every line before it is written. Returns the
/// previous handler. Pass an empty function to restore the default.
using NSLogHandler = std::function<void(const QString&)>;
NSLogHandler setNSLogHandler(NSLogHandler handler);
