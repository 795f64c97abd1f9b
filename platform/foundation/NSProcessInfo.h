#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

struct NSOperatingSystemVersion {
    qint64 majorVersion = 0;
    qint64 minorVersion = 0;
    qint64 patchVersion = 0;
};

/// The running process. The operating-system version is the emulated macOS release the
/// program behaves as on: 12.0.0 unless a test sets another. Thread-safe.
class NSProcessInfo {
public:
    static NSProcessInfo& processInfo();

    NSOperatingSystemVersion operatingSystemVersion() const;
    /// True when the emulated version is `version` or later (compared major, minor, patch).
    bool isOperatingSystemAtLeastVersion(const NSOperatingSystemVersion& version) const;
    /// "Version 12.0 (Build Lumora)" or "Version 10.15.7 (Build Lumora)".
    QString operatingSystemVersionString() const;
    /// Sets the emulated version (tests; macOS-release-dependent paths).
    static void setOperatingSystemVersion(const NSOperatingSystemVersion& version);
    static NSOperatingSystemVersion defaultOperatingSystemVersion() { return { 12, 0, 0 }; }

    /// A snapshot of the environment variables at the time of the call.
    QHash<QString, QString> environment() const;
    /// The command line, the program first.
    QStringList arguments() const;
    /// The program's file name, unless set.
    QString processName() const;
    void setProcessName(const QString& name);
    qint64 processIdentifier() const;
    QString hostName() const;
    /// A fresh, unique text at every call (a UUID in capitals).
    QString globallyUniqueString() const;

    /// Bytes of memory of the machine.
    quint64 physicalMemory() const;
    qint64 processorCount() const;
    /// Processors this process may run on.
    qint64 activeProcessorCount() const;
    /// Seconds since the machine started.
    double systemUptime() const;
};
