/*
 * Answers questions about the running process and its machine from Qt, /proc and Linux system
 * calls. Two answers can be overridden, the emulated system version and the process name; both
 * live in one process-wide State, read and written under its mutex. The other answers are not
 * stored here but fetched at each call, several with a fallback for when the first source gives
 * nothing.
 */
#include "platform/foundation/NSProcessInfo.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QUuid>

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

namespace {

struct State {
    std::mutex mutex;
    NSOperatingSystemVersion version = NSProcessInfo::defaultOperatingSystemVersion();
    QString processName;
};

State& state()
{
    static State shared;
    return shared;
}

QStringList commandLineFromProc()
{
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    const QList<QByteArray> parts = file.readAll().split('\0');
    for (const QByteArray& part : parts)
        arguments << QString::fromLocal8Bit(part);
    // "app\0-v\0" splits into "app", "-v" and an empty tail. Only that one tail is dropped, so a
    // genuinely empty last argument survives.
    if (!arguments.isEmpty() && arguments.last().isEmpty())
        arguments.removeLast(); // the list ends with a NUL
    return arguments;
}

} // namespace

NSProcessInfo& NSProcessInfo::processInfo()
{
    static NSProcessInfo info;
    return info;
}

NSOperatingSystemVersion NSProcessInfo::operatingSystemVersion() const
{
    std::lock_guard lock(state().mutex);
    return state().version;
}

bool NSProcessInfo::isOperatingSystemAtLeastVersion(const NSOperatingSystemVersion& version) const
{
    const NSOperatingSystemVersion current = operatingSystemVersion();
    // The first field that differs decides: 12.0.0 against 10.15.7 is settled by 12 > 10, and the
    // smaller minor number is not looked at. Equal versions answer true.
    if (current.majorVersion != version.majorVersion)
        return current.majorVersion > version.majorVersion;
    if (current.minorVersion != version.minorVersion)
        return current.minorVersion > version.minorVersion;
    return current.patchVersion >= version.patchVersion;
}

QString NSProcessInfo::operatingSystemVersionString() const
{
    const NSOperatingSystemVersion v = operatingSystemVersion();
    QString number = QStringLiteral("%1.%2").arg(v.majorVersion).arg(v.minorVersion);
    if (v.patchVersion != 0)
        number += QStringLiteral(".%1").arg(v.patchVersion);
    return QStringLiteral("Version %1 (Build Lumora)").arg(number);
}

void NSProcessInfo::setOperatingSystemVersion(const NSOperatingSystemVersion& version)
{
    std::lock_guard lock(state().mutex);
    state().version = version;
}

QHash<QString, QString> NSProcessInfo::environment() const
{
    QHash<QString, QString> result;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& key : environment.keys())
        result.insert(key, environment.value(key));
    return result;
}

QStringList NSProcessInfo::arguments() const
{
    if (QCoreApplication::instance())
        return QCoreApplication::arguments();
    return commandLineFromProc();
}

QString NSProcessInfo::processName() const
{
    {
        // An empty stored name counts as unset, so setting an empty name brings back the derived
        // one. The lock covers only this block, not the lookups below.
        std::lock_guard lock(state().mutex);
        if (!state().processName.isEmpty())
            return state().processName;
    }
    const QStringList args = arguments();
    if (!args.isEmpty())
        return QFileInfo(args.first()).fileName();
    // With no command line to go by, the name is what follows the last slash in the target of the
    // executable's link.
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(QLatin1Char('/'), -1);
}

void NSProcessInfo::setProcessName(const QString& name)
{
    std::lock_guard lock(state().mutex);
    state().processName = name;
}

qint64 NSProcessInfo::processIdentifier() const
{
    return qint64(::getpid());
}

QString NSProcessInfo::hostName() const
{
    return QSysInfo::machineHostName();
}

QString NSProcessInfo::globallyUniqueString() const
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

quint64 NSProcessInfo::physicalMemory() const
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf answers -1 for an unknown value; testing before the casts keeps that from turning
    // into a huge unsigned number. Both factors are widened before multiplying, so 2,000,000 pages
    // of 4096 bytes give 8,192,000,000 even where long has 32 bits.
    return pages > 0 && pageSize > 0 ? quint64(pages) * quint64(pageSize) : 0;
}

qint64 NSProcessInfo::processorCount() const
{
    const long count = ::sysconf(_SC_NPROCESSORS_CONF);
    // Counts configured processors, offline ones included, and never answers less than 1.
    return count > 0 ? count : 1;
}

qint64 NSProcessInfo::activeProcessorCount() const
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask reflects pinning: a process bound to 2 of 8 processors gets 2. The call
    // fails if the kernel's mask is larger than cpu_set_t, and the online count below is used
    // instead.
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? online : 1;
}

double NSProcessInfo::systemUptime() const
{
    // CLOCK_BOOTTIME also counts time spent suspended, which CLOCK_MONOTONIC leaves out. 5 s and
    // 250,000,000 ns become 5.25.
    timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}
