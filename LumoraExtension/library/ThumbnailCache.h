#pragma once

#include "platform/foundation/NSCache.h"

#include <QList>
#include <QString>
#include <memory>

class NSCGImage;
class PHAsset;

/// The process's in-memory thumbnails and previews, keyed "<local identifier>-<slot>": 160 and
/// 480 are the grid's sizes, 1024 the viewer's quick preview and 10000 its full-size render.
/// Eviction is silent: a reader treats a missing entry as absent and loads the image again.
/// Safe from any thread (the platform cache locks).
class ThumbnailCache : public NSCacheDelegate {
public:
    static constexpr long kDefaultMaxItems = 3000;
    static constexpr long long kDefaultCostLimit = 1'536'000'000;

    static ThumbnailCache& sharedThumbnailCache();
    ThumbnailCache();
    ThumbnailCache(long long maxItems, long long costLimit);
    ~ThumbnailCache() override;
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    static QString thumbnailCacheKeyForAsset(const std::shared_ptr<PHAsset>& asset, long long thumbnailSlot);

    std::shared_ptr<NSCGImage> objectForKey(const QString& key) const;
    void setObject(const std::shared_ptr<NSCGImage>& image, const QString& key);
    /// `cost` in bytes as the writer counts them (the grid: 4 × width × height).
    void setObject(const std::shared_ptr<NSCGImage>& image, const QString& key, unsigned long long cost);
    void removeObjectForKey(const QString& key);
    /// Removes the asset's entries of the given slots, in order.
    void removeCacheEntriesForAsset(const std::shared_ptr<PHAsset>& asset, const QList<long long>& thumbnailSlots);
    /// Drops slots 160, 480, 1024 and 10000 of a changed asset, so no stale size survives.
    void removeAllCacheEntriesForAsset(const std::shared_ptr<PHAsset>& asset);

    void setMaxItems(long long maxItems);
    void setCacheCostLimit(long long costLimit);

    /// Eviction is silent.
    void willEvictObject(NSCache* cache, const std::shared_ptr<void>& object) override;

    const NSCache& thumbnailCache() const { return m_thumbnailCache; }

private:
    NSCache m_thumbnailCache;
};
