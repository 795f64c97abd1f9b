#pragma once

#include "LumoraExtension/library/PersistentThumbnailCacheBase.h"

/// JPEG thumbnails of files, keyed by the file's identity and a slot; index "Persistent
/// Cache.dat". A file that cannot be examined has no identifier: nothing is stored, read or
/// removed for it.
class PersistentThumbnailDatabaseCache : public PersistentThumbnailCacheBase {
    LM_OBJECT(PersistentThumbnailDatabaseCache)
public:
    explicit PersistentThumbnailDatabaseCache(qint64 maxEntries);
    static PersistentThumbnailDatabaseCache& sharedPersistentThumbnailCache();

    void cacheThumbnailImage(const NSCGImagePtr& image, long thumbSlot, const QString& filePath);
    NSCGImagePtr thumbnailImageForSlot(long thumbSlot, const QString& filePath);
    void removeThumbnailSlot(long thumbSlot, const QString& filePath);

    QString identifierForFullFilePath(const QString& filePath, long thumbSlot) const;
    QString thumbnailFileForFullIdentifier(const QString& identifier) const;
    QString thumbnailFileForFullFilePath(const QString& filePath, long thumbSlot) const;

protected:
    EntryPtr makeEntry(const QString& path) const override;
    QString absolutePathOfEntry(const ThumbnailCacheEntryBase& entry) const override;
};
