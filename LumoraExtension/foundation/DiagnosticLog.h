#pragma once

#include <QString>

/// An optional log of timestamped lines for diagnosing problems on a user's machine. Off
/// unless switched on; every append is a no-op while off.
///
/// The file lives in a private per-user folder (mode 0700) and is created with mode 0600
/// without following links, so other users can neither read it nor redirect it.

/// Full path of "Lumora Log File.txt".
QString logFileFullPath();
void setLoggingOn(bool on);
bool isLogOn();
void appendLogString(const QString& text);
void appendLogStringWithFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
void clearLog();
