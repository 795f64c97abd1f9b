/*
 * Writes one cache index entry to a keyed coder and reads it back: the date goes under a key that
 * both entry classes share, the path under the key the subclass names, and each static
 * initWithCoder rebuilds its own class from the two. The date is guarded by the entry's mutex,
 * while the path is fixed at construction and read without it.
 */
#include "LumoraExtension/library/PersistentThumbnailCacheEntry.h"

#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"

LM_REGISTER_CODING_CLASS(PersistentThumbnailCacheEntry, NSObject)
LM_REGISTER_CODING_CLASS(PHPersistentThumbnailAndMetadataCacheEntry, NSObject)

namespace {
// The encoder and both decoders use this text, so changing it would leave the dates in existing
// archives unfound.
const QString kLRUDateKey = QStringLiteral("LRU Date");
}

QDateTime ThumbnailCacheEntryBase::lruDate() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lruDate;
}

void ThumbnailCacheEntryBase::setLruDate(const QDateTime& date)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lruDate = date;
}

QString ThumbnailCacheEntryBase::description() const
{
    return QStringLiteral("%1 LRU = %2, path = %3")
        .arg(NSObject::description(), lruDate().toString(Qt::ISODateWithMs), m_path);
}

void ThumbnailCacheEntryBase::encodeWithCoder(NSCoder& coder) const
{
    coder.encodeObject(QVariant(lruDate()), kLRUDateKey);
    // The static decoders cannot call the virtual pathKey(), so the literal in each must stay
    // equal to its class's pathKey().
    coder.encodeObject(QVariant(m_path), pathKey());
}

std::shared_ptr<PersistentThumbnailCacheEntry> PersistentThumbnailCacheEntry::initWithCoder(NSCoder& coder)
{
    const QDateTime date = coder.decodeObjectOfClass(QStringLiteral("NSDate"), kLRUDateKey).toDateTime();
    const QString path
        = coder.decodeObjectOfClass(QStringLiteral("NSString"), QStringLiteral("Full Path to Thumbnail")).toString();
    return std::make_shared<PersistentThumbnailCacheEntry>(date, path);
}

std::shared_ptr<PHPersistentThumbnailAndMetadataCacheEntry> PHPersistentThumbnailAndMetadataCacheEntry::initWithCoder(
    NSCoder& coder)
{
    const QDateTime date = coder.decodeObjectOfClass(QStringLiteral("NSDate"), kLRUDateKey).toDateTime();
    const QString path
        = coder.decodeObjectOfClass(QStringLiteral("NSString"), QStringLiteral("Relative Path to Thumbnail")).toString();
    return std::make_shared<PHPersistentThumbnailAndMetadataCacheEntry>(date, path);
}
