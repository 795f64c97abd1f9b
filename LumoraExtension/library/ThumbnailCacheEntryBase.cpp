#include "LumoraExtension/library/ThumbnailCacheEntryBase.h"

#include "platform/foundation/NSCoder.h"

const QString kThumbnailCacheEntryLRUDateKey = QStringLiteral("LRU Date");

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
    coder.encodeObject(QVariant(lruDate()), kThumbnailCacheEntryLRUDateKey);
    coder.encodeObject(QVariant(m_path), pathKey());
}
