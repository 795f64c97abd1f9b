/*
 * Finds LUT files on disk, lists them as a tree, hands out their cubes and converts text LUTs to
 * the compressed form. Nodes carry encoded paths, which fullPathFromEncodedPath expands just
 * before a file is touched. Renders reach cubes through a cache keyed by full path and checked
 * against the file's size and modification time. The scan for foreign LUTs collects text files
 * whose compressed sibling is absent or out of date, and asyncConvertLUTNodes writes those
 * siblings on a background queue. Neither step refreshes the tree; reloadLUTs does that.
 */
#include "LumoraExtension/render/LUTSupport.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <mutex>

namespace {

// These markers stand in for the folder in a stored path, so the path still resolves after the
// container or the bundle has moved.
const QString kUserPrefix = QStringLiteral("($USER_LUT)");
const QString kAppPrefix = QStringLiteral("($APP_LUT)");
const QString kAppGroupIdentifier = QStringLiteral("Q2ZK7W4TX9.group.com.orvane.Lumora");
const QString kCubeDataExtension = QStringLiteral("lumoraCubeData");
const QString kCubeExtension = QStringLiteral("cube");

/// What tells a changed LUT file from the one that was read.
struct FileStamp {
    bool exists = false;
    qint64 size = -1;
    qint64 modified = 0;

    static FileStamp of(const QString& path)
    {
        const QFileInfo info(path);
        FileStamp stamp;
        if (!info.isFile())
            return stamp;
        stamp.exists = true;
        stamp.size = info.size();
        stamp.modified = info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
        return stamp;
    }
    bool operator==(const FileStamp& other) const
    {
        // Two stamps of a missing file are unequal on purpose: a cube remembered while its file
        // was absent does not count as current.
        return exists && other.exists && size == other.size && modified == other.modified;
    }
};

/// The remainder of `path` after `folder` when the folder appears in it as whole path
/// components; the first such match counts.
bool remainderAfterFolder(const QString& path, const QString& folder, QString* rest)
{
    if (folder.isEmpty())
        return false;
    // The folder may start anywhere in the path, so "/private/data/LUTs/x.cube" matches the folder
    // "/data/LUTs" and leaves "x.cube".
    qsizetype from = 0;
    while (true) {
        const qsizetype index = path.indexOf(folder, from);
        if (index < 0)
            return false;
        const qsizetype end = index + folder.size();
        // "Custom LUTs Old/x.cube" does not lie in "Custom LUTs".
        if (end == path.size() || path.at(end) == QLatin1Char('/')) {
            // When the path is the folder itself, this position lies past the end and mid gives an
            // empty string, which joinedPrefix turns into the bare marker without a slash.
            QString remainder = path.mid(end + 1);
            while (remainder.endsWith(QLatin1Char('/')))
                remainder.chop(1);
            *rest = remainder;
            return true;
        }
        // Moves on by one character, so a rejected match such as "LUTs Old" does not hide a proper
        // one further along.
        from = index + 1;
    }
}

QString joinedPrefix(const QString& prefix, const QString& rest)
{
    return rest.isEmpty() ? prefix : prefix + QLatin1Char('/') + rest;
}

// Every render asks again for a LUT it cannot have; one line per path is enough.
void logOnce(const QString& message)
{
    // Guards the set, since renders on several threads may log at once. The whole message is the
    // key.
    static std::mutex mutex;
    static QSet<QString> logged;
    std::lock_guard lock(mutex);
    if (logged.contains(message))
        return;
    logged.insert(message);
    NSLog(message);
}

bool hasExtension(const QString& path, const QString& extension)
{
    return QFileInfo(path).suffix().compare(extension, Qt::CaseInsensitive) == 0;
}

} // namespace

// Locking has two levels. `mutex` is held just long enough to find or create an entry, while the
// entry's own mutex is held through the file read, so a slow read of one LUT does not hold up
// renders that use another.
struct LUTSupport::Cache {
    struct Entry {
        std::mutex mutex;
        FileStamp stamp;
        LUTReaderPtr reader;
    };

    std::mutex mutex;
    QHash<QString, std::shared_ptr<Entry>> entries;
    // Files that failed to convert, as they were then (under `mutex`).
    QHash<QString, FileStamp> refused;
    // Apart from the cube map's lock: a render asking for its cube must not wait while the
    // panel walks the LUT folders.
    std::mutex lutsMutex;
    bool lutsBuilt = false;
    QList<LUTNodePtr> luts;

    std::shared_ptr<Entry> entry(const QString& key)
    {
        std::lock_guard lock(mutex);
        // This reference into the hash is good only under the lock, because a later insertion may
        // move the slots. Callers therefore get a shared pointer, which keeps the entry alive by
        // itself.
        std::shared_ptr<Entry>& slot = entries[key];
        if (!slot)
            slot = std::make_shared<Entry>();
        return slot;
    }
};

LUTSupport& LUTSupport::shared()
{
    static LUTSupport instance;
    return instance;
}

LUTSupport::LUTSupport() : m_cache(std::make_unique<Cache>()), m_lutQueue(dispatch_queue_create(QStringLiteral("LUT")))
{
    m_cache->entries.reserve(100);
}

LUTSupport::~LUTSupport() = default;

// ---- folders and encoded paths ---------------------------------------------------------

QString LUTSupport::userLUTDirectory() const
{
    const QUrl container = NSFileManager::defaultManager().containerURLForSecurityApplicationGroupIdentifier(kAppGroupIdentifier);
    if (container.isEmpty())
        return QString();
    const QString support = stringByExpandingTildeInPath(
        QDir(container.toLocalFile()).filePath(QStringLiteral("Library/Application Support")));
    const QString path = QDir::cleanPath(QDir(support).filePath(QStringLiteral("Custom LUTs")));
    // Creates the folder on demand, so asking for the path has a side effect on disk. Without a
    // container the answer is a null string, and callers test for that.
    QDir().mkpath(path);
    return path;
}

QString LUTSupport::builtInLUTDirectory() const
{
    return QDir::cleanPath(QDir(NSBundle::mainBundle().resourcePath()).filePath(QStringLiteral("LUTs")));
}

QString LUTSupport::oldUserLUTDirectory() const
{
    const QList<QUrl> folders =
        NSFileManager::defaultManager().URLsForDirectory(NSApplicationSupportDirectory, NSUserDomainMask);
    if (folders.isEmpty())
        return QString();
    return QDir::cleanPath(QDir(folders.first().toLocalFile()).filePath(QStringLiteral("Custom LUTs")));
}

QString LUTSupport::encodedPathForStorage(const QString& fullPath) const
{
    // With a user folder U, "U/Film/a.cube" becomes "($USER_LUT)/Film/a.cube". A path outside both
    // folders is stored unchanged, and fullPathFromEncodedPath returns such a path as it stands.
    QString rest;
    if (remainderAfterFolder(fullPath, userLUTDirectory(), &rest))
        return joinedPrefix(kUserPrefix, rest);
    if (remainderAfterFolder(fullPath, builtInLUTDirectory(), &rest))
        return joinedPrefix(kAppPrefix, rest);
    return fullPath;
}

QString LUTSupport::fullPathFromEncodedPath(const QString& encodedPath) const
{
    const bool user = encodedPath.startsWith(kUserPrefix);
    if (!user && !encodedPath.startsWith(kAppPrefix))
        return encodedPath;
    const QString folder = user ? userLUTDirectory() : builtInLUTDirectory();
    if (folder.isEmpty())
        return QString();
    // The extra 1 skips the slash after the marker. For a bare marker the position lies past the
    // end, the rest is empty and the result is the folder itself.
    const QString rest = encodedPath.mid((user ? kUserPrefix : kAppPrefix).size() + 1);
    // cleanPath resolves dot segments in the text before the test below.
    // "($USER_LUT)/Film/../a.cube" ends inside the folder and passes, while
    // "($USER_LUT)/../a.cube" ends beside it and is refused. The slash added in the comparison
    // also rules out a sibling such as "Custom LUTs Old".
    const QString joined = QDir::cleanPath(rest.isEmpty() ? folder : folder + QLatin1Char('/') + rest);
    // Edits arrive from elsewhere: a stored path must not climb out of its folder.
    if (joined != folder && !joined.startsWith(folder + QLatin1Char('/'))) {
        logOnce(QStringLiteral("LUT path %1 leaves its folder; ignored").arg(encodedPath));
        return QString();
    }
    return joined;
}

QString LUTSupport::trimmedPathFromEncodedPath(const QString& encodedPath) const
{
    for (const QString& prefix : {kUserPrefix, kAppPrefix})
        if (encodedPath.startsWith(prefix))
            return encodedPath.mid(prefix.size() + 1);
    return encodedPath;
}

QString LUTSupport::compressedFileNameForLUTName(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // The dot must lie in the last component and not be its first character. "Film.cube" loses its
    // extension, whereas "/a.b/look" and ".cube" are kept whole and get the new extension
    // appended. The method works on encoded and full paths alike.
    const QString base = dot > slash + 1 ? path.left(dot) : path;
    return base + QLatin1Char('.') + kCubeDataExtension;
}

// ---- the tree ------------------------------------------------------------------------------

QList<LUTNodePtr> LUTSupport::lutsAtDirectoryURL(const QUrl& folder, const QString& fileExtension) const
{
    QList<LUTNodePtr> nodes;
    const QDir dir(folder.toLocalFile());
    // Unsorted, because the order is decided below by the localized display names, which the file
    // system does not know.
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name.isEmpty())
            continue;
        // A link to a folder is not descended into, so a link to a parent cannot loop.
        if (entry.isDir() && !entry.isSymLink()) {
            const QList<LUTNodePtr> children = lutsAtDirectoryURL(QUrl::fromLocalFile(entry.filePath()), fileExtension);
            // A folder with no matching LUT anywhere beneath it is left out of the tree.
            if (!children.isEmpty())
                if (LUTNodePtr node = LUTNode::lutNodeWithEncodedFilePath(encodedPathForStorage(entry.filePath()), name, children))
                    nodes.append(node);
        } else if (!entry.isDir() && entry.suffix().compare(fileExtension, Qt::CaseInsensitive) == 0) {
            if (LUTNodePtr node = LUTNode::lutNodeWithEncodedFilePath(encodedPathForStorage(entry.filePath()),
                                                                      entry.completeBaseName()))
                nodes.append(node);
        }
    }
    // Letter case is ignored, and names that compare equal keep the order in which the directory
    // listed them.
    std::stable_sort(nodes.begin(), nodes.end(), [](const LUTNodePtr& a, const LUTNodePtr& b) {
        return a->displayName().compare(b->displayName(), Qt::CaseInsensitive) < 0;
    });
    return nodes;
}

LUTNodePtr LUTSupport::lutNodeForRootDirectory(const QString& path, const QString& unlocalizedName) const
{
    if (path.isEmpty())
        return nullptr;
    const QList<LUTNodePtr> children = lutsAtDirectoryURL(QUrl::fromLocalFile(path), kCubeDataExtension);
    if (children.isEmpty())
        return nullptr;
    return LUTNode::lutNodeWithEncodedFilePath(encodedPathForStorage(path), localizedString(unlocalizedName), children);
}

QList<LUTNodePtr> LUTSupport::loadLUTs() const
{
    // Must come before the scan, so that files moved just now already appear in this tree.
    migrateLUTsToSharedDirectory();
    QList<LUTNodePtr> roots;
    if (LUTNodePtr user = lutNodeForRootDirectory(userLUTDirectory(), QStringLiteral("User LUTs")))
        roots.append(user);
    if (LUTNodePtr builtIn = lutNodeForRootDirectory(builtInLUTDirectory(), QStringLiteral("Built-in LUTs")))
        roots.append(builtIn);
    return roots;
}

QList<LUTNodePtr> LUTSupport::luts()
{
    // Held through the first build: callers arriving meanwhile wait for that one scan instead of
    // starting their own.
    std::lock_guard lock(m_cache->lutsMutex);
    if (!m_cache->lutsBuilt) {
        m_cache->luts = loadLUTs();
        m_cache->lutsBuilt = true;
    }
    return m_cache->luts;
}

void LUTSupport::reloadLUTs()
{
    // The folders are scanned before the lock is taken, so luts() goes on answering with the
    // previous tree during a reload.
    QList<LUTNodePtr> roots = loadLUTs();
    std::lock_guard lock(m_cache->lutsMutex);
    m_cache->luts = std::move(roots);
    m_cache->lutsBuilt = true;
}

void LUTSupport::migrateLUTsToSharedDirectory() const
{
    const QString oldFolder = oldUserLUTDirectory();
    if (oldFolder.isEmpty() || !QFileInfo(oldFolder).isDir())
        return;
    const QString newFolder = userLUTDirectory();
    if (newFolder.isEmpty())
        return;
    // Takes files directly in the old folder, not those in its subfolders. The pass repeats at
    // each load; what has been moved is gone from here, so it finds only what remains.
    const QFileInfoList entries = QDir(oldFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (!hasExtension(entry.fileName(), kCubeExtension) && !hasExtension(entry.fileName(), kCubeDataExtension))
            continue;
        const QString target = QDir(newFolder).filePath(entry.fileName());
        // A name already taken keeps both files where they are.
        if (QFileInfo::exists(target))
            continue;
        QFile::rename(entry.filePath(), target);
    }
}

// ---- the cube cache ------------------------------------------------------------------------

LUTReaderPtr LUTSupport::cachedReaderForFullPath(const QString& fullPath)
{
    if (fullPath.isEmpty())
        return nullptr;
    // Normalized so that different spellings of one path share an entry and its lock.
    const QString key = QDir::cleanPath(fullPath);
    // Taken before the read. If the file changes while it is being read, the stored stamp is
    // already out of date, and the next request reads the file again.
    const FileStamp stamp = FileStamp::of(key);
    const std::shared_ptr<Cache::Entry> entry = m_cache->entry(key);
    // One reader per file at a time: renders asking for the same LUT wait for one read.
    std::lock_guard lock(entry->mutex);
    if (entry->reader && entry->stamp == stamp)
        return entry->reader;
    // A missing or unreadable file also replaces the older reader, so a stale cube is not served.
    // As the test above needs a reader, a failed load is tried again at the next request.
    entry->reader = stamp.exists ? LUTReader::initWithURL(QUrl::fromLocalFile(key)) : nullptr;
    entry->stamp = stamp;
    return entry->reader;
}

LUTReaderPtr LUTSupport::lutReaderForLUTNode(const LUTNodePtr& node)
{
    if (!node)
        return nullptr;
    return cachedReaderForFullPath(fullPathFromEncodedPath(node->encodedFilePath()));
}

// Serves a cube the caller already holds, without reading the file. A current cached reader takes
// precedence over the supplied data.
LUTReaderPtr LUTSupport::lutReaderForLUTNode(const LUTNodePtr& node, const QByteArray& cubeData, qint64 cubeSize)
{
    if (!node)
        return nullptr;
    const QString path = fullPathFromEncodedPath(node->encodedFilePath());
    // With no path there is no key to cache under, so each call makes a fresh reader.
    if (path.isEmpty())
        return LUTReader::isValidCube(cubeData, cubeSize) ? LUTReader::initWithCubeData(cubeData, cubeSize) : nullptr;
    const QString key = QDir::cleanPath(path);
    const FileStamp stamp = FileStamp::of(key);
    const std::shared_ptr<Cache::Entry> entry = m_cache->entry(key);
    std::lock_guard lock(entry->mutex);
    if (entry->reader && entry->stamp == stamp)
        return entry->reader;
    if (!LUTReader::isValidCube(cubeData, cubeSize))
        return nullptr;
    // If the file exists, this cube now counts as its content, and cachedReaderForFullPath returns
    // it until the stamp changes. If the file is missing, the stamp cannot match, and the next
    // call replaces the entry.
    entry->reader = LUTReader::initWithCubeData(cubeData, cubeSize);
    entry->stamp = stamp;
    return entry->reader;
}

// ---- conversion ----------------------------------------------------------------------------

QList<LUTNodePtr> LUTSupport::scanForForeignLUTsInDirectory(const QString& path) const
{
    QList<LUTNodePtr> missing;
    processLUTNodeArrayForForeignLUTs(lutsAtDirectoryURL(QUrl::fromLocalFile(path), kCubeExtension), &missing);
    return missing;
}

void LUTSupport::processLUTNodeArrayForForeignLUTs(const QList<LUTNodePtr>& nodes,
                                                   QList<LUTNodePtr>* nodesMissingCacheFiles) const
{
    for (const LUTNodePtr& node : nodes) {
        if (!node)
            continue;
        if (node->isFolder()) {
            processLUTNodeArrayForForeignLUTs(node->children(), nodesMissingCacheFiles);
            continue;
        }
        if (!hasExtension(node->encodedFilePath(), kCubeExtension))
            continue;
        const QFileInfo cube(fullPathFromEncodedPath(node->encodedFilePath()));
        const QFileInfo data(fullPathFromEncodedPath(compressedFileNameForLUTName(node->encodedFilePath())));
        const QDateTime cubeTime = cube.fileTime(QFileDevice::FileModificationTime);
        const QDateTime dataTime = data.fileTime(QFileDevice::FileModificationTime);
        // Equal times count as current. A cube saved at second 160 beside data written at second
        // 100 is listed; the reverse is not. A time that cannot be read counts as out of date.
        if (!data.exists() || !cubeTime.isValid() || !dataTime.isValid() || dataTime < cubeTime) {
            {
                std::lock_guard lock(m_cache->mutex);
                const auto refused = m_cache->refused.constFind(cube.filePath());
                // A file that failed before is skipped while its size and time are unchanged, so
                // each scan does not retry it; editing the file makes it eligible again. The key
                // matches the path that asyncConvertLUTNodes records, as both come from
                // fullPathFromEncodedPath.
                if (refused != m_cache->refused.constEnd() && *refused == FileStamp::of(cube.filePath()))
                    continue;
            }
            nodesMissingCacheFiles->append(node);
        }
    }
}

bool LUTSupport::isReadable3DLUTFile(const QString& fullPath)
{
    if (fullPath.isEmpty() || !QFileInfo(fullPath).isFile())
        return false;
    // Reads the file directly and leaves the cache alone. A 1D table loads without error but has
    // size 0, so the second test is what rejects it.
    const LUTReaderPtr reader = LUTReader::initWithURL(QUrl::fromLocalFile(fullPath));
    return reader && LUTReader::isValidCube(reader->cubeData(), reader->cubeSize());
}

void LUTSupport::asyncMakeCacheFilesForLUTNodes(const QList<LUTNodePtr>& nodes, std::function<void(double)> progressBlock,
                                                std::function<void(bool, const QString&)> completionBlock)
{
    // Reduces the list of failures to a flag and the first failed path.
    asyncConvertLUTNodes(nodes, std::move(progressBlock), [completionBlock](const QStringList& failed) {
        if (completionBlock)
            completionBlock(failed.isEmpty(), failed.isEmpty() ? QString() : failed.first());
    });
}

void LUTSupport::asyncConvertLUTNodes(const QList<LUTNodePtr>& nodes, std::function<void(double)> progressBlock,
                                      std::function<void(const QStringList&)> completionBlock)
{
    QStringList encodedPaths;
    // Only the strings cross to the queue, not the nodes. A null node keeps its place as an empty
    // path, which fails below, so the progress still reaches 1.
    for (const LUTNodePtr& node : nodes)
        encodedPaths << (node ? node->encodedFilePath() : QString());
    dispatch_async(m_lutQueue, [this, encodedPaths, progressBlock = std::move(progressBlock),
                                completionBlock = std::move(completionBlock)] {
        // A double, so that the division below is fractional: one of four files done reports 0.25.
        // With no nodes the loop is skipped and completion gets an empty list.
        const double total = encodedPaths.size();
        int done = 0;
        QStringList failed;
        for (const QString& encodedPath : encodedPaths) {
            const QString path = fullPathFromEncodedPath(encodedPath);
            const LUTReaderPtr reader = path.isEmpty() ? nullptr : LUTReader::initWithURL(QUrl::fromLocalFile(path));
            // A file without a usable 3D table would be listed as a LUT that never loads.
            const bool success = reader && LUTReader::isValidCube(reader->cubeData(), reader->cubeSize()) &&
                                 reader->compressCubeDataToFile(compressedFileNameForLUTName(path));
            if (!success) {
                // An encoded path that could not be expanded is reported as stored, so the caller
                // can still name it. It is not remembered as refused, having no file to stamp.
                failed << (path.isEmpty() ? encodedPath : path);
                if (!path.isEmpty()) {
                    std::lock_guard lock(m_cache->mutex);
                    m_cache->refused.insert(path, FileStamp::of(path));
                }
            }
            ++done;
            if (progressBlock) {
                const double fraction = done / total;
                // Callbacks run on the main queue, in the order they are posted, so the last
                // progress value arrives before completion.
                dispatch_async_main_queue([progressBlock, fraction] { progressBlock(fraction); });
            }
        }
        if (completionBlock)
            dispatch_async_main_queue([completionBlock, failed] { completionBlock(failed); });
    });
}
