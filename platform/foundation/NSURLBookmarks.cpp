/*
 * Turns a local file URL into a tagged byte record and back, and counts security-scoped access per
 * path. Creating a record takes the cleaned absolute path with the device and inode that stat
 * reports, and writes them as a binary property list. Resolving decodes the record, tries the
 * recorded path, then searches that path's folder for the recorded identity. The access functions
 * do not use the records: they share one table of counters behind one mutex.
 */
#include "platform/foundation/NSURLBookmarks.h"

#include "platform/foundation/FileSystemRepresentation.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace {

// "book" starts the platform's bookmarks; ours carry their own tag and a version.
const QByteArray kMagic("LMBK");
// decode() accepts just this number, so raising it makes earlier bookmarks resolve as corrupt
// unless decode() also learns to read the old form.
constexpr qint64 kVersion = 1;

// These names are part of the stored data: with another path, device, inode or version key,
// decode() would reject bookmarks already saved.
const QString kPathKey = QStringLiteral("path");
const QString kDeviceKey = QStringLiteral("device");
const QString kInodeKey = QStringLiteral("inode");
const QString kOptionsKey = QStringLiteral("options");
const QString kVersionKey = QStringLiteral("version");

// The device and inode together identify a file; they mean something only while exists is true.
struct Identity {
    bool exists = false;
    bool directory = false;
    qint64 device = 0;
    qint64 inode = 0;
};

// stat follows symbolic links, so a link has the identity of its target. Any stat failure gives
// exists == false, including a parent folder that may not be searched.
Identity identityOf(const QString& path)
{
    struct stat info { };
    Identity identity;
    if (::stat(fileSystemRepresentation(path).constData(), &info) == 0) {
        identity.exists = true;
        identity.directory = S_ISDIR(info.st_mode);
        identity.device = qint64(info.st_dev);
        identity.inode = qint64(info.st_ino);
    }
    return identity;
}

// "The file “name” couldn’t be opened because <reason>."
NSError fileReadError(long code, const QString& path, const QString& reason)
{
    return NSError(NSCocoaErrorDomain, code,
        { { NSLocalizedDescriptionKey,
              QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened because %2.").arg(QFileInfo(path).fileName(), reason) },
            { NSFilePathErrorKey, path } });
}

NSError noSuchFile(const QString& path)
{
    return fileReadError(NSFileReadNoSuchFileError, path, QStringLiteral("there is no such file"));
}

NSError noPermission(const QString& path)
{
    return fileReadError(NSFileReadNoPermissionError, path, QStringLiteral("you don\u2019t have permission to view it"));
}

NSError corrupt()
{
    return NSError(NSCocoaErrorDomain, NSFileReadCorruptFileError,
        { { NSLocalizedDescriptionKey,
            QStringLiteral(
                "The file couldn\u2019t be opened because it isn\u2019t in the correct format.") } });
}

struct Record {
    QString path;
    qint64 device = 0;
    qint64 inode = 0;
    qint64 options = 0;
};

// Fills the record only after every check has passed, so a false return leaves it untouched.
bool decode(const QByteArray& data, Record* record)
{
    if (!data.startsWith(kMagic))
        return false;
    const QVariant plist = propertyListFromData(data.mid(kMagic.size()));
    if (plist.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = plist.toMap();
    const QVariant path = map.value(kPathKey);
    // The types are compared exactly because toLongLong() on a missing or textual value would
    // quietly give a number such as 0. A relative path is refused since it would depend on the
    // current directory.
    if (map.value(kVersionKey).typeId() != QMetaType::LongLong
        || map.value(kVersionKey).toLongLong() != kVersion || path.typeId() != QMetaType::QString
        || !QDir::isAbsolutePath(path.toString()) || map.value(kDeviceKey).typeId() != QMetaType::LongLong
        || map.value(kInodeKey).typeId() != QMetaType::LongLong)
        return false;
    record->path = QDir::cleanPath(path.toString());
    record->device = map.value(kDeviceKey).toLongLong();
    record->inode = map.value(kInodeKey).toLongLong();
    // The options are not checked above; a record without them reads as 0, which is no option bits
    // set.
    record->options = map.value(kOptionsKey).toLongLong();
    return true;
}

// Never destroyed: objects that live until exit (the folder monitors' registry) stop their
// access from their destructors, after function statics made later are already gone.
std::mutex& accessMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Use the table only with accessMutex() held. A path has an entry just while its count is above 0.
QHash<QString, int>& accessCounts()
{
    static auto* counts = new QHash<QString, int>;
    return *counts;
}

// Different spellings of a path share one count: /a/b/../c and /a/c both become /a/c. Symbolic
// links are not resolved.
QString accessKey(const QUrl& url)
{
    return QDir::cleanPath(url.toLocalFile());
}

} // namespace

QByteArray bookmarkDataWithOptions(const QUrl& url, unsigned options,
    const QStringList& includingResourceValuesForKeys, const QUrl& relativeToURL, NSError* error)
{
    Q_UNUSED(includingResourceValuesForKeys);
    Q_UNUSED(relativeToURL);
    if (!url.isLocalFile()) {
        setError(error,
            NSError(NSCocoaErrorDomain, NSFileReadUnknownError,
                { { NSLocalizedDescriptionKey, QStringLiteral("Only local files can be bookmarked.") },
                    { NSURLErrorKey, url } }));
        return {};
    }
    // A relative path is fixed against the current directory now, because decode() demands an
    // absolute one.
    const QString path = QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
    const Identity identity = identityOf(path);
    if (!identity.exists) {
        setError(error, noSuchFile(path));
        return {};
    }
    // A security scope hands on the access the process has, so there must be some: a file it
    // can read, a folder it can list.
    const int needed = identity.directory ? R_OK | X_OK : R_OK;
    // Without the security scope option this check is skipped, so a file the process cannot read
    // can still be bookmarked.
    if ((options & NSURLBookmarkCreationWithSecurityScope) && ::access(fileSystemRepresentation(path).constData(), needed) != 0) {
        setError(error, noPermission(path));
        return {};
    }
    const QVariantMap record { { kVersionKey, kVersion }, { kPathKey, path }, { kDeviceKey, identity.device },
        { kInodeKey, identity.inode }, { kOptionsKey, qint64(options) } };
    const QByteArray plist = dataFromPropertyList(record, NSPropertyListBinaryFormat_v1_0, error);
    if (plist.isEmpty())
        return {};
    // The tag stays outside the property list, so decode() can turn away foreign data before
    // parsing anything.
    return kMagic + plist;
}

QUrl URLByResolvingBookmarkData(
    const QByteArray& data, unsigned options, const QUrl& relativeToURL, bool* isStale, NSError* error)
{
    Q_UNUSED(options);
    Q_UNUSED(relativeToURL);
    // Set before any return, so the caller's flag has a defined value on failure too.
    if (isStale)
        *isStale = false;
    Record record;
    if (!decode(data, &record)) {
        setError(error, corrupt());
        return {};
    }
    const Identity now = identityOf(record.path);
    if (now.exists) {
        // Replacing a file by renaming a new one over it keeps the path but changes the inode: the
        // path is still returned, marked stale.
        if (isStale)
            *isStale = now.device != record.device || now.inode != record.inode;
        return QUrl::fromLocalFile(record.path);
    }
    // Gone from its path: look for the same file, renamed, in its folder.
    const QFileInfo original(record.path);
    const QDir folder = original.dir();
    // Subfolders are not searched, so a file moved to another folder counts as missing. The search
    // costs one stat per entry.
    if (folder.exists()) {
        const QFileInfoList entries
            = folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            const Identity candidate = identityOf(entry.absoluteFilePath());
            // Both numbers must match, since inode numbers repeat across file systems.
            if (candidate.exists && candidate.device == record.device && candidate.inode == record.inode) {
                if (isStale)
                    *isStale = true;
                return QUrl::fromLocalFile(QDir::cleanPath(entry.absoluteFilePath()));
            }
        }
    }
    setError(error, noSuchFile(record.path));
    return {};
}

bool bookmarkDataIsReadOnly(const QByteArray& data)
{
    Record record;
    return decode(data, &record) && (record.options & NSURLBookmarkCreationSecurityScopeAllowOnlyReadAccess);
}

bool startAccessingSecurityScopedResource(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    std::lock_guard lock(accessMutex());
    // The index operator inserts 0 for a new path, so the first start gives 1.
    ++accessCounts()[accessKey(url)];
    return true;
}

void stopAccessingSecurityScopedResource(const QUrl& url)
{
    if (!url.isLocalFile())
        return;
    std::lock_guard lock(accessMutex());
    auto found = accessCounts().find(accessKey(url));
    // A stop without a start is ignored, which keeps the count from going below 0.
    if (found == accessCounts().end())
        return;
    // Two starts and two stops run 1, 2, 1 and then erase the entry, so finished paths do not pile
    // up.
    if (--found.value() <= 0)
        accessCounts().erase(found);
}

int securityScopedAccessCount(const QUrl& url)
{
    if (!url.isLocalFile())
        return 0;
    std::lock_guard lock(accessMutex());
    // value() answers 0 for an unknown path without adding an entry.
    return accessCounts().value(accessKey(url));
}
