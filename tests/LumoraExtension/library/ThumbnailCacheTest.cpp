#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/PHAsset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::shared_ptr<PHAsset> photoWithUUID(const QString& uuid)
{
    PHAssetRecord record;
    record.uuid = uuid;
    return std::make_shared<PHAsset>(record);
}

std::shared_ptr<PHAsset> fileAsset(const QString& path)
{
    return PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
}

std::shared_ptr<NSCGImage> image()
{
    return NSCGImage::imageWithCGImage(nullptr);
}

} // namespace

TEST(ThumbnailCache, KeysAreTheIdentifierAndTheSlot)
{
    const auto photo = photoWithUUID("0A1B");
    EXPECT_EQ(ThumbnailCache::thumbnailCacheKeyForAsset(photo, 160), "0A1B/L0/001-160");
    EXPECT_EQ(ThumbnailCache::thumbnailCacheKeyForAsset(photo, 10000), "0A1B/L0/001-10000");
    // A file asset is keyed by its path.
    EXPECT_EQ(ThumbnailCache::thumbnailCacheKeyForAsset(fileAsset("/photos/a.jpg"), 480), "/photos/a.jpg-480");
}

TEST(ThumbnailCache, RemovingAnAssetDropsItsFourSlotsOnly)
{
    ThumbnailCache cache(100, 0);
    const auto photo = fileAsset("/photos/a");
    // Its identifier begins with the other's, and its keys with the other's key text.
    const auto neighbour = fileAsset("/photos/a-1");
    const QList<long long> allSlots{160, 480, 1024, 10000, 256, 1600};
    for (const long long slot : allSlots) {
        cache.setObject(image(), ThumbnailCache::thumbnailCacheKeyForAsset(photo, slot));
        cache.setObject(image(), ThumbnailCache::thumbnailCacheKeyForAsset(neighbour, slot));
    }
    cache.removeAllCacheEntriesForAsset(photo);
    for (const long long slot : allSlots) {
        const bool dropped = slot == 160 || slot == 480 || slot == 1024 || slot == 10000;
        EXPECT_EQ(cache.objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(photo, slot)) == nullptr, dropped) << slot;
        EXPECT_TRUE(cache.objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(neighbour, slot))) << slot;
    }
}

TEST(ThumbnailCache, SharedCacheKeepsThreeThousandEntriesAndEvictsSilently)
{
    ThumbnailCache& cache = ThumbnailCache::sharedThumbnailCache();
    EXPECT_EQ(cache.thumbnailCache().name(), "Thumbnail Cache");
    EXPECT_EQ(cache.thumbnailCache().countLimit(), 3000);
    EXPECT_EQ(cache.thumbnailCache().totalCostLimit(), 1'536'000'000LL);

    std::atomic<int> notifications{0};
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        QString(), nullptr, nullptr, [&](const NSNotification&) { ++notifications; });
    for (int i = 0; i < 3001; ++i)
        cache.setObject(image(), QStringLiteral("shared-%1-160").arg(i), 100);
    EXPECT_EQ(cache.thumbnailCache().count(), 3000);
    EXPECT_FALSE(cache.objectForKey("shared-0-160"));
    EXPECT_TRUE(cache.objectForKey("shared-3000-160"));
    EXPECT_EQ(notifications, 0);
    for (int i = 0; i < 3001; ++i)
        cache.removeObjectForKey(QStringLiteral("shared-%1-160").arg(i));
}

TEST(ThumbnailCache, TotalCostStaysWithinTheLimitUnderEightWriters)
{
    const long long limit = 4 * 160 * 160 * 50;
    ThumbnailCache cache(3000, limit);
    std::atomic<long long> highest{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                cache.setObject(image(), QStringLiteral("t%1-%2-160").arg(t).arg(i), 4ULL * 160 * 160);
                const long long cost = cache.thumbnailCache().totalCost();
                long long seen = highest;
                while (cost > seen && !highest.compare_exchange_weak(seen, cost)) {
                }
                cache.objectForKey(QStringLiteral("t%1-%2-160").arg((t + 1) % 8).arg(i));
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_LE(highest.load(), limit);
    EXPECT_LE(cache.thumbnailCache().totalCost(), limit);
    EXPECT_GT(cache.thumbnailCache().count(), 0);
}
