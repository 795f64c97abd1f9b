/*
 * Keeps thumbnails as JPEG files on disk, with an index of entries that is loaded at start and
 * saved after changes. storeThumbnail compresses and writes on a background queue, readThumbnail
 * decodes a file and renews the entry's date, and both then ask for a delayed save of the index.
 * When there are too many entries the ones unused for longest are purged together with their
 * files. Delayed work checks the shared m_alive flag, as it may run after the cache is gone. Call
 * start() once after construction, before using the cache.
 */
#include "LumoraExtension/library/PersistentThumbnailCacheBase.h"

#include "LumoraExtension/foundation/Utilities.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/imageio/CGImageDestination.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <algorithm>

// Returns empty data on every failure, which storeThumbnail takes as "store nothing". The
// destination writes into data through the pointer, and the JPEG is complete only after the
// finalize call.
QByteArray jpegDataForThumbnail(const CGImageRef& image)
{
    QByteArray data;
    data.reserve(100000);
    const CGImageDestinationRef destination = CGImageDestinationCreateWithData(&data, QStringLiteral("public.jpeg"), 1);
    if (!destination || !image)
        return {};
    CGImageDestinationAddImage(destination, image, { { kCGImageDestinationLossyCompressionQuality, 0.98 } });
    if (!CGImageDestinationFinalize(destination))
        return {};
    return data;
}

// QSaveFile writes to a temporary file and puts it in place on commit, so a reader or a crash
// never meets a half-written file. A failed write is remembered by QSaveFile and makes commit
// return false, which is why write is not checked.
bool writeFileAtomically(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(data);
    return file.commit();
}

// Only works out the paths and makes the cache folder; the index is not read until start().
PersistentThumbnailCacheBase::PersistentThumbnailCacheBase(
    qint64 maxEntries, const QString& indexFileName, const QString& entryClassName)
    : m_maxEntries(maxEntries)
    , m_entryClassName(entryClassName)
    , m_compressionQueue(dispatch_queue_create(QStringLiteral("Thumbnail Compression Queue")))
    , m_saveQueue(dispatch_queue_create(QStringLiteral("Cache Save Queue")))
{
    const QStringList caches = NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true);
    m_pathToCacheDirectory = caches.isEmpty() ? QString() : stringByExpandingTildeInPath(caches.first());
    QDir().mkpath(m_pathToCacheDirectory);
    m_pathToCacheFile = QDir(m_pathToCacheDirectory).filePath(indexFileName);
}

// Blocks on the compression queue use m_dict without looking at the flag, so they must finish
// before the members are destroyed. A delayed save that fires later finds the flag false or gone
// and returns.
PersistentThumbnailCacheBase::~PersistentThumbnailCacheBase()
{
    *m_alive = false;
    waitForPendingWrites();
}

void PersistentThumbnailCacheBase::start()
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // The application may outlive the cache, so the quit handler holds the flag weakly and
        // checks it before touching this.
        const std::weak_ptr<bool> alive = m_alive;
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this, alive] {
            if (alive.lock() && *alive.lock())
                applicationWillTerminate();
        });
    }
    QFile file(m_pathToCacheFile);
    if (file.exists() && file.open(QIODevice::ReadOnly)) {
        NSError error;
        const QVariant root = Utilities::unarchivedObjectOfClasses(
            { QStringLiteral("NSDictionary"), m_entryClassName }, true, file.readAll(), &error);
        // Data that cannot be unarchived does not give a map; that is logged and the cache starts
        // empty. A missing index file, as on a first run, is passed over without a log line.
        if (root.metaType() == QMetaType::fromType<QVariantMap>()) {
            const QVariantMap map = root.toMap();
            for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
                if (auto entry = objectFromVariant<ThumbnailCacheEntryBase>(it.value()))
                    m_dict.setObject(entry, it.key());
            }
        } else {
            NSLog(QStringLiteral("error = %1").arg(error.localizedDescription()));
        }
    }
    // The saved index may hold more entries than the present limit allows.
    purgeCacheIfNeeded();
}

// Gathers changes into one save a second later. The first call sets m_needsSave and queues the
// block; calls made until it runs return at once, as that save will cover their changes.
void PersistentThumbnailCacheBase::scheduleSave()
{
    bool expected = false;
    if (!m_needsSave.compare_exchange_strong(expected, true))
        return;
    const std::weak_ptr<bool> alive = m_alive;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC), dispatch_get_main_queue(), [this, alive] {
        const auto living = alive.lock();
        if (!living || !*living)
            return;
        // Cleared before saving, so that a change made during the save queues another one.
        m_needsSave = false;
        if (m_dict.count() > m_maxEntries)
            purgeCacheIfNeeded(); // saves
        else
            saveData();
    });
}

void PersistentThumbnailCacheBase::saveData()
{
    QVariantMap root;
    const auto entries = m_dict.unlockedDictionary();
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
        root.insert(it.key(), variantFromObject(it.value()));
    const QByteArray data = Utilities::archivedDataWithRootObject(QVariant(root), false, nullptr);
    // An empty archive means encoding failed; the index already on disk is then left as it is.
    if (!data.isEmpty())
        writeFileAtomically(m_pathToCacheFile, data);
}

void PersistentThumbnailCacheBase::purgeCacheIfNeeded()
{
    const qint64 count = m_dict.count();
    if (count <= m_maxEntries)
        return;
    // Purges down to 80 percent of the limit, so that the next few additions do not purge again.
    // With a limit of 1000 and 1050 entries, n is 1050 - 800 = 250 and 800 remain.
    const qint64 n = qint64(double(count) - 0.8 * double(m_maxEntries));
    auto entries = m_dict.unlockedDictionary();
    QList<QString> keys = entries.keys();
    // Oldest use first, so the loop below removes from the front.
    std::sort(keys.begin(), keys.end(),
        [&](const QString& a, const QString& b) { return entries.value(a)->lruDate() < entries.value(b)->lruDate(); });
    QList<QString> removed;
    for (qint64 i = 0; i < n && i < keys.size(); ++i) {
        const EntryPtr entry = entries.value(keys[i]);
        if (!entry)
            continue;
        const QString path = absolutePathOfEntry(*entry);
        QFile file(path);
        // A file that is already gone counts as removed and its entry is dropped. If removal fails
        // the entry stays, so the file is still known and a later purge can try again.
        if (file.exists() && !file.remove()) {
            NSLog(QStringLiteral("remove cache file error = %1").arg(file.errorString()));
            continue;
        }
        removed.append(keys[i]);
    }
    m_dict.removeObjectsForKeys(removed);
    saveData();
}

// Saves directly, since a delayed save would need the event loop that is about to end. Waiting
// first brings thumbnails still being compressed into the index.
void PersistentThumbnailCacheBase::applicationWillTerminate()
{
    waitForPendingWrites();
    if (m_dict.count() > m_maxEntries)
        purgeCacheIfNeeded();
    else
        saveData();
}

// The empty block runs after the blocks queued before it, so returning means they are done.
// Calling this from a block on that same queue would deadlock.
void PersistentThumbnailCacheBase::waitForPendingWrites()
{
    dispatch_sync(m_compressionQueue, [] {});
}

QString PersistentThumbnailCacheBase::description() const
{
    return QStringLiteral("%1 maxEntries = %2, path = %3, contents = %4")
        .arg(NSObject::description())
        .arg(m_maxEntries)
        .arg(m_pathToCacheFile, m_dict.description());
}

void PersistentThumbnailCacheBase::storeThumbnail(
    const NSCGImagePtr& image, const QString& identifier, const QString& entryPath, const QString& absolutePath)
{
    if (!image || !image->cgImage() || identifier.isEmpty())
        return;
    const EntryPtr entry = makeEntry(entryPath);
    const CGImageRef bitmap = image->cgImage();
    const std::weak_ptr<bool> alive = m_alive;
    dispatch_async(m_compressionQueue, [this, alive, entry, bitmap, identifier, absolutePath] {
        const QByteArray jpeg = jpegDataForThumbnail(bitmap);
        if (jpeg.isEmpty())
            return;
        // Reached only when compression worked, so a failed one leaves no entry. The entry goes in
        // before the file is written; a read of a new thumbnail in between cannot open the file
        // and counts as a miss.
        m_dict.setObject(entry, identifier);
        writeFileAtomically(absolutePath, jpeg);
        if (alive.lock())
            scheduleSave();
    });
}

// Returns null for every kind of miss: no identifier, no entry, an unreadable or empty file, or
// data that does not decode. The entry itself is left in place in those cases.
NSCGImagePtr PersistentThumbnailCacheBase::readThumbnail(const QString& identifier)
{
    if (identifier.isEmpty())
        return nullptr;
    const auto entry = m_dict.objectForKey(identifier);
    if (!entry || !*entry || (*entry)->path().isEmpty())
        return nullptr;
    QFile file(absolutePathOfEntry(**entry));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray data = file.readAll();
    if (data.isEmpty())
        return nullptr;
    const CGImageSourceRef source = CGImageSourceCreateWithData(data);
    const CGImageRef image = CGImageSourceCreateImageAtIndex(source, 0);
    if (!image)
        return nullptr;
    (*entry)->setLruDate(QDateTime::currentDateTimeUtc());
    // The new date has to reach the index file, or a purge after the next start would judge this
    // entry by its old one.
    scheduleSave();
    return NSCGImage::imageWithCGImage(image);
}
