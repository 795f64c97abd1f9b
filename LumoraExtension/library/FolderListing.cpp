#include "LumoraExtension/library/FolderListing.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileSystemRepresentation.h"
#include "platform/foundation/NSLog.h"

#include <QFile>
#include <algorithm>
#include <QSet>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString printableBytes(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toPercentEncoding("/-_.,:;() "));
}

} // namespace

QList<FolderEntry> listFolder(const QString& folder, bool linkCounts)
{
    QList<FolderEntry> entries;
    const QByteArray encoded = fileSystemRepresentation(folder);
    DIR* dir = opendir(encoded.constData());
    if (!dir)
        return entries;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const int dirFd = dirfd(dir);
    // Folders whose link count is asked for; stat'ed together after the read.
    QList<QPair<qsizetype, QByteArray>> counted;
    while (const dirent* entry = readdir(dir)) {
        const QByteArray bytes(entry->d_name);
        if (bytes.startsWith('.'))
            continue;
        // A name that is not UTF-8 keeps its bytes in the path (see FileSystemRepresentation.h).
        const QString name = stringWithFileSystemRepresentation(bytes);
        FolderEntry item;
        item.path = prefix + name;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISLNK(info.st_mode) ? DT_LNK : S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
        }
        // Folders so named stay out: the sidebar, its bookmarks and the folder watch know
        // folders by Qt's paths only.
        if (hasFileSystemBytes(name) && (type == DT_DIR || type == DT_LNK)) {
            NSLog(QStringLiteral("Skipping the folder \"%1\" in \"%2\": its name is not UTF-8")
                      .arg(printableBytes(bytes), folder));
            continue;
        }
        item.isSymbolicLink = type == DT_LNK;
        if (type == DT_DIR) {
            item.isDirectory = true;
            if (linkCounts)
                counted.append({entries.size(), bytes});
        } else if (type == DT_LNK) {
            struct stat info {};
            item.isDirectory = fstatat(dirFd, entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
        }
        entries.append(std::move(item));
    }
    // A large folder's stats go faster in parallel runs; each run writes only its own entries.
    constexpr qsizetype kRun = 256;
    const std::size_t runs = std::size_t((counted.size() + kRun - 1) / kRun);
    const auto statRun = [&](std::size_t run) {
        const qsizetype end = std::min(counted.size(), qsizetype(run + 1) * kRun);
        for (qsizetype i = qsizetype(run) * kRun; i < end; ++i) {
            struct stat info {};
            if (fstatat(dirFd, counted[i].second.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                entries[counted[i].first].linkCount = quint32(info.st_nlink);
        }
    };
    if (runs == 1)
        statRun(0);
    else if (runs > 1)
        dispatch_apply(runs, dispatch_get_global_queue(), statRun);
    closedir(dir);
    return entries;
}

bool FolderVisits::enter(const QString& folder)
{
    struct stat info {};
    if (stat(fileSystemRepresentation(folder).constData(), &info) != 0)
        return false;
    const QPair<quint64, quint64> id(quint64(info.st_dev), quint64(info.st_ino));
    if (m_entered.contains(id))
        return false;
    m_entered.insert(id);
    return true;
}

QList<FolderEntry> walkFolderTree(const QString& folder, bool (*descend)(const QString& path))
{
    QList<FolderEntry> files;
    FolderVisits visits;
    QList<QString> pending{folder};
    while (!pending.isEmpty()) {
        const QString current = pending.takeLast();
        if (!visits.enter(current))
            continue;
        for (FolderEntry& entry : listFolder(current)) {
            if (!entry.isDirectory) {
                files.append(std::move(entry));
            } else if (!entry.isSymbolicLink && (!descend || descend(entry.path))) {
                pending.append(entry.path);
            }
        }
    }
    return files;
}
