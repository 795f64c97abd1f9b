#include "LumoraExtension/library/ThumbnailCache.h"

#include "LumoraExtension/foundation/NSCGImage.h"
#include "platform/photos/PHAsset.h"

ThumbnailCache& ThumbnailCache::sharedThumbnailCache()
{
    static ThumbnailCache cache;
    return cache;
}

ThumbnailCache::ThumbnailCache() : ThumbnailCache(kDefaultMaxItems, kDefaultCostLimit) {}

ThumbnailCache::ThumbnailCache(long long maxItems, long long costLimit)
{
    m_thumbnailCache.setCountLimit(long(maxItems));
    m_thumbnailCache.setTotalCostLimit(costLimit);
    m_thumbnailCache.setName(QStringLiteral("Thumbnail Cache"));
    m_thumbnailCache.setDelegate(this);
}

ThumbnailCache::~ThumbnailCache()
{
    m_thumbnailCache.setDelegate(nullptr);
}

QString ThumbnailCache::thumbnailCacheKeyForAsset(const std::shared_ptr<PHAsset>& asset, long long thumbnailSlot)
{
    // Joined in one buffer: every cell a grid fills looks up two of these keys.
    const QString identifier = asset ? asset->localIdentifier() : QString();
    const QString slot = QString::number(thumbnailSlot);
    QString key;
    key.reserve(identifier.size() + 1 + slot.size());
    key.append(identifier).append(QLatin1Char('-')).append(slot);
    return key;
}

std::shared_ptr<NSCGImage> ThumbnailCache::objectForKey(const QString& key) const
{
    return m_thumbnailCache.objectForKey<NSCGImage>(key);
}

void ThumbnailCache::setObject(const std::shared_ptr<NSCGImage>& image, const QString& key)
{
    m_thumbnailCache.setObject(image, key, 0);
}

void ThumbnailCache::setObject(const std::shared_ptr<NSCGImage>& image, const QString& key, unsigned long long cost)
{
    m_thumbnailCache.setObject(image, key, static_cast<long long>(cost));
}

void ThumbnailCache::removeObjectForKey(const QString& key)
{
    m_thumbnailCache.removeObjectForKey(key);
}

void ThumbnailCache::removeCacheEntriesForAsset(const std::shared_ptr<PHAsset>& asset, const QList<long long>& thumbnailSlots)
{
    for (const long long slot : thumbnailSlots)
        m_thumbnailCache.removeObjectForKey(thumbnailCacheKeyForAsset(asset, slot));
}

void ThumbnailCache::removeAllCacheEntriesForAsset(const std::shared_ptr<PHAsset>& asset)
{
    removeCacheEntriesForAsset(asset, {160, 480, 1024, 10000});
}

void ThumbnailCache::setMaxItems(long long maxItems)
{
    m_thumbnailCache.setCountLimit(long(maxItems));
}

void ThumbnailCache::setCacheCostLimit(long long costLimit)
{
    m_thumbnailCache.setTotalCostLimit(costLimit);
}

void ThumbnailCache::willEvictObject(NSCache*, const std::shared_ptr<void>&) {}
