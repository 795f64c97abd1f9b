#include "LumoraExtension/library/PHPersistentThumbnailAndMetadataCacheEntry.h"

#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"

LM_REGISTER_CODING_CLASS(PHPersistentThumbnailAndMetadataCacheEntry, NSObject)

PHPersistentThumbnailAndMetadataCacheEntry::PHPersistentThumbnailAndMetadataCacheEntry(QDateTime lruDate, QString path)
    : ThumbnailCacheEntryBase(std::move(lruDate), std::move(path))
{
}

std::shared_ptr<PHPersistentThumbnailAndMetadataCacheEntry> PHPersistentThumbnailAndMetadataCacheEntry::initWithCoder(
    NSCoder& coder)
{
    const QDateTime date = coder.decodeObjectOfClass(QStringLiteral("NSDate"), kThumbnailCacheEntryLRUDateKey).toDateTime();
    const QString path
        = coder.decodeObjectOfClass(QStringLiteral("NSString"), QStringLiteral("Relative Path to Thumbnail")).toString();
    return std::make_shared<PHPersistentThumbnailAndMetadataCacheEntry>(date, path);
}
