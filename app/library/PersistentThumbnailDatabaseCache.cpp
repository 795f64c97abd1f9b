/*
 * Keeps JPEG thumbnails on disk under an identifier built from a file's identity and a slot
 * number. Storing, reading and removing first turn path and slot into that identifier, which is
 * also the key in the index dictionary. The base class supplies image storage, the index and its
 * saving, while the two overrides at the end supply the entry type and the path of an entry.
 */
#include "app/library/PersistentThumbnailDatabaseCache.h"
#include "app/library/PersistentThumbnailCacheEntry.h"

#include "LumoraExtension/library/FileIdentifier.h"
#include "platform/foundation/NSLog.h"

#include <QDir>
#include <QFile>

PersistentThumbnailDatabaseCache::PersistentThumbnailDatabaseCache(qint64 maxEntries)
    : PersistentThumbnailCacheBase(maxEntries, QStringLiteral("Persistent Cache.dat"),
          PersistentThumbnailCacheEntry::staticClassName())
{
    // Started from this constructor, where virtual calls already reach this class's overrides;
    // during the base constructor they would not.
    start();
}

PersistentThumbnailDatabaseCache& PersistentThumbnailDatabaseCache::sharedPersistentThumbnailCache()
{
    // Built on the first call and not deleted, so references to it stay valid until the process
    // ends.
    static PersistentThumbnailDatabaseCache* cache = new PersistentThumbnailDatabaseCache(2000);
    return *cache;
}

QString PersistentThumbnailDatabaseCache::identifierForFullFilePath(const QString& filePath, long thumbSlot) const
{
    // The leading :: is needed because the member of the same name hides the free function.
    const QString file = ::identifierForFullFilePath(filePath);
    if (file.isEmpty())
        return QString();
    // With file identity "abc" and slot 2 this gives "abc-2".
    return QStringLiteral("%1-%2").arg(file).arg(thumbSlot);
}

QString PersistentThumbnailDatabaseCache::thumbnailFileForFullIdentifier(const QString& identifier) const
{
    return QDir(pathToCacheDirectory()).filePath(identifier + QStringLiteral(".jpg"));
}

QString PersistentThumbnailDatabaseCache::thumbnailFileForFullFilePath(const QString& filePath, long thumbSlot) const
{
    const QString identifier = identifierForFullFilePath(filePath, thumbSlot);
    // Passes the empty result on, so callers do not get a path to a bare ".jpg".
    return identifier.isEmpty() ? QString() : thumbnailFileForFullIdentifier(identifier);
}

void PersistentThumbnailDatabaseCache::cacheThumbnailImage(const NSCGImagePtr& image, long thumbSlot, const QString& filePath)
{
    const QString identifier = identifierForFullFilePath(filePath, thumbSlot);
    if (identifier.isEmpty())
        return;
    const QString path = thumbnailFileForFullIdentifier(identifier);
    storeThumbnail(image, identifier, path, path);
}

NSCGImagePtr PersistentThumbnailDatabaseCache::thumbnailImageForSlot(long thumbSlot, const QString& filePath)
{
    return readThumbnail(identifierForFullFilePath(filePath, thumbSlot));
}

void PersistentThumbnailDatabaseCache::removeThumbnailSlot(long thumbSlot, const QString& filePath)
{
    const QString identifier = identifierForFullFilePath(filePath, thumbSlot);
    if (identifier.isEmpty())
        return;
    const auto entry = dict().objectForKey(identifier);
    if (!entry)
        return;
    dict().removeObjectForKey(identifier);
    QFile file(absolutePathOfEntry(**entry));
    if (file.exists() && !file.remove())
        NSLog(QStringLiteral("(removeThumbnailSlot) remove thumbnail cache file error = %1").arg(file.errorString()));
    // Reached only when an index entry was really removed.
    scheduleSave();
}

PersistentThumbnailCacheBase::EntryPtr PersistentThumbnailDatabaseCache::makeEntry(const QString& path) const
{
    return std::make_shared<PersistentThumbnailCacheEntry>(QDateTime::currentDateTimeUtc(), path);
}

QString PersistentThumbnailDatabaseCache::absolutePathOfEntry(const ThumbnailCacheEntryBase& entry) const
{
    return entry.path();
}
