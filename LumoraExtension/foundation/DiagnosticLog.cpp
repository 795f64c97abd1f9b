/*
 * Appends timestamped lines to a per-user text file, with one atomic descriptor as the switch:
 * above 0 means on, 0 means off. setLoggingOn opens or closes the file, the append functions load
 * the descriptor and write through it, and clearLog closes and deletes the file. An empty path
 * means that the private folder could not be used.
 */
#include "LumoraExtension/foundation/DiagnosticLog.h"

#include "platform/foundation/NSLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "LumoraBuildPaths.h"

namespace {

std::atomic<int> gLogDescriptor{0};

QString bundleVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral(LUMORA_VERSION) : version;
}

/// A folder only this user can enter: under $LUMORA_HOME when set, else in the temporary
/// folder, named after the user id. A path that exists but is a link, not a folder, or not
/// ours is refused.
QString privateTemporaryFolder()
{
    const QString home = qEnvironmentVariable("LUMORA_HOME");
    const QString folder = home.isEmpty()
        ? QDir(QDir::tempPath()).filePath(QStringLiteral("lumora-%1").arg(getuid()))
        : QDir(home).filePath(QStringLiteral("tmp"));
    const QByteArray path = QFile::encodeName(folder);
    // An existing path is no error yet; the checks below judge it. mkdir makes only the last
    // folder, so a $LUMORA_HOME that does not exist ends in an empty result.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat status {};
    // lstat describes the entry itself, where stat would follow a link and describe its target.
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid())
        return QString();
    // The mask picks out the group and other bits: a folder with mode 0755 leaves 0055 and is
    // narrowed to 0700.
    if ((status.st_mode & 0077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return QString();
    return folder;
}

void writeLine(int descriptor, const QString& text)
{
    // Both values go into one arg call, so a "%1" inside the logged text is not taken for a
    // placeholder.
    const QByteArray line = QStringLiteral("%1: %2\n")
                                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t")), text)
                                .toUtf8();
    // One write per line on an O_APPEND descriptor keeps lines from different threads whole.
    const ssize_t status = ::write(descriptor, line.constData(), size_t(line.size()));
    if (status < 0)
        NSLog(QStringLiteral("status = %1, error = %2").arg(status).arg(QString::fromUtf8(std::strerror(errno))));
}

} // namespace

QString logFileFullPath()
{
    const QString folder = privateTemporaryFolder();
    if (folder.isEmpty())
        return QString();
    return QDir(folder).filePath(QStringLiteral("Lumora Log File.txt"));
}

void setLoggingOn(bool on)
{
    if (!on) {
        const int descriptor = gLogDescriptor.exchange(0);
        if (descriptor > 0)
            ::close(descriptor);
        return;
    }
    if (gLogDescriptor.load() > 0)
        return;
    const QString path = logFileFullPath();
    int descriptor = -1;
    if (!path.isEmpty()) {
        // O_SYNC makes each write wait for storage, so the last lines before a crash are kept.
        // O_CLOEXEC keeps the descriptor out of programs started by exec.
        descriptor = ::open(QFile::encodeName(path).constData(),
                            O_WRONLY | O_APPEND | O_CREAT | O_SYNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (descriptor > 0) {
        int expected = 0;
        if (!gLogDescriptor.compare_exchange_strong(expected, descriptor)) {
            ::close(descriptor); // another thread opened it first
        } else {
            writeLine(descriptor, QStringLiteral("Launch of Lumora version %1").arg(bundleVersion()));
        }
    }
    NSLog(QStringLiteral("LOGGING FILE AT: %1").arg(path));
}

bool isLogOn()
{
    return gLogDescriptor.load() > 0;
}

void appendLogString(const QString& text)
{
    const int descriptor = gLogDescriptor.load();
    if (descriptor > 0)
        writeLine(descriptor, text);
}

void appendLogStringWithFormat(const char* format, ...)
{
    // Tested before formatting, so a switched-off log costs no string work.
    if (!isLogOn())
        return;
    va_list args;
    va_start(args, format);
    const QString text = NSStringWithFormatV(format, args);
    va_end(args);
    appendLogString(text);
}

void clearLog()
{
    // Closed first, since an open descriptor would go on writing to the removed file. Logging
    // stays off afterwards until it is switched on again.
    setLoggingOn(false);
    const QString path = logFileFullPath();
    if (path.isEmpty() || !QFile::exists(path))
        return;
    QFile file(path);
    if (!file.remove())
        NSLog(QStringLiteral("clear log: error = %1").arg(file.errorString()));
}
