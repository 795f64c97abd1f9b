/*
 * Builds cache index entries from a date and a path, given directly or decoded from an archive
 * through the same constructor.
 */
#include "app/library/PersistentThumbnailCacheEntry.h"

#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"

LM_REGISTER_CODING_CLASS(PersistentThumbnailCacheEntry, NSObject)

PersistentThumbnailCacheEntry::PersistentThumbnailCacheEntry(QDateTime lruDate, QString path)
    : ThumbnailCacheEntryBase(std::move(lruDate), std::move(path))
{
}

std::shared_ptr<PersistentThumbnailCacheEntry> PersistentThumbnailCacheEntry::initWithCoder(NSCoder& coder)
{
    const QDateTime date = coder.decodeObjectOfClass(QStringLiteral("NSDate"), kThumbnailCacheEntryLRUDateKey).toDateTime();
    // Same key text as pathKey() returns in the header, so the two have to change together.
    const QString path
        = coder.decodeObjectOfClass(QStringLiteral("NSString"), QStringLiteral("Full Path to Thumbnail")).toString();
    return std::make_shared<PersistentThumbnailCacheEntry>(date, path);
}
