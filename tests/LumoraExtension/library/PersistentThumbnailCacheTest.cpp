/*
 * Tests the persistent thumbnail cache and the scaling that makes its images: set sizes, purging
 * at launch and while running, an unreadable index, and previews stored through RAWUtilities.
 * Images are written asynchronously, so tests call waitForPendingWrites() before they count
 * entries or look at files. A second cache object opened on the same folder plays the part of a
 * restart.
 */
#include "ThumbnailCacheTestSupport.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/library/PHPersistentThumbnailAndMetadataCache.h"
#include "LumoraExtension/library/ThumbnailerCommon.h"
#include "LumoraExtension/raw/RAWUtilities.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/PHAsset.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace lumora::thumbnail_cache_test;

namespace {

// Only the uuid is set, as it is what tells these assets apart in the cache.
std::shared_ptr<PHAsset> assetWithUUID(const QString& uuid)
{
    PHAssetRecord record;
    record.uuid = uuid;
    return std::make_shared<PHAsset>(record);
}

} // namespace

TEST(ThumbnailerCommon, ThumbnailSetSizes)
{
    struct Case {
        std::size_t w, h, w1024, h1024, w512, h512, w256, h256;
    };
    // The longer side is scaled to the slot and the other is rounded down: 6000 × 4000 gives 4000
    // × 1024 / 6000 = 682.67, so 682. Smaller inputs are enlarged, so 500 × 300 becomes 1024 ×
    // 614, and a portrait image gets the slot as its height.
    const Case cases[] = {
        { 6000, 4000, 1024, 682, 512, 341, 256, 170 },
        { 1024, 512, 1024, 512, 512, 256, 256, 128 },
        { 500, 300, 1024, 614, 512, 307, 256, 153 },
        { 300, 600, 512, 1024, 256, 512, 128, 256 },
    };
    for (const Case& c : cases) {
        const CGImageRef input = greyImage(c.w, c.h);
        // Shows that the callback ran before the call returned. Without this flag, a callback that
        // never ran would skip all the checks inside it and the test would pass.
        bool called = false;
        ThumbnailerCommon::scaleThumbnailsFromImage(input, true, [&](bool ok, const ThumbnailSet& set, bool hasSet) {
            called = true;
            ASSERT_TRUE(ok);
            ASSERT_TRUE(hasSet);
            EXPECT_EQ(CGImageGetWidth(set.value("1024")), c.w1024) << c.w;
            EXPECT_EQ(CGImageGetHeight(set.value("1024")), c.h1024) << c.w;
            EXPECT_EQ(CGImageGetWidth(set.value("512")), c.w512) << c.w;
            EXPECT_EQ(CGImageGetHeight(set.value("512")), c.h512) << c.w;
            EXPECT_EQ(CGImageGetWidth(set.value("256")), c.w256) << c.w;
            EXPECT_EQ(CGImageGetHeight(set.value("256")), c.h256) << c.w;
            // The `true` passed above marks the input as full size, which is why the set also
            // carries it, unscaled, under "0".
            EXPECT_EQ(set.value("0"), input);
        });
        EXPECT_TRUE(called);
    }
    // An input of exactly 1024 × 512 is used itself; not full size: no "0".
    const CGImageRef exact = greyImage(1024, 512);
    ThumbnailerCommon::scaleThumbnailsFromImage(exact, false, [&](bool ok, const ThumbnailSet& set, bool) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(set.value("1024"), exact);
        EXPECT_FALSE(set.contains("0"));
    });
    // A null image is a failure with an empty set, even though it is flagged as full size.
    ThumbnailerCommon::scaleThumbnailsFromImage(nullptr, true, [&](bool ok, const ThumbnailSet& set, bool hasSet) {
        EXPECT_FALSE(ok);
        EXPECT_FALSE(hasSet);
        EXPECT_TRUE(set.isEmpty());
    });
}

TEST_F(CacheTest, PurgeAtLaunchKeepsTheMostRecentAndDeletesEvictedFiles)
{
    // With a limit of 20 a purge goes down to 0.8 × 20 = 16 entries. 21 stored is over the limit,
    // so 21 − 16 = 5 are evicted; 20 is exactly at the limit, so none are.
    struct Case {
        int stored, remaining;
    };
    // A small limit keeps the fixture fast; the rule is count − 0.8 × limit.
    for (const Case c : { Case { 21, 16 }, Case { 20, 20 } }) {
        // Starts each case with an empty folder, so that the index and JPEGs of the case before do
        // not count.
        QDir(cachesFolder()).removeRecursively();
        QDir().mkpath(cachesFolder());
        {
            // The limit of 1000 keeps this cache from purging while it is filled. The enclosing
            // block ends its life before the restart below.
            PHPersistentThumbnailAndMetadataCache cache(1000);
            for (int i = 0; i < c.stored; ++i)
                cache.cacheThumbnailImage(NSCGImage::imageWithCGImage(greyImage(8, 8)), 256,
                    assetWithUUID(QStringLiteral("ASSET-%1").arg(i, 3, 10, QLatin1Char('0'))));
            cache.waitForPendingWrites();
            // Make the dates ordered by index: asset 0 is the least recently used.
            const auto entries = cache.dict().unlockedDictionary();
            // The keys start with the uuid, so mid(6, 3) skips "ASSET-" and reads the zero-padded
            // index: ASSET-007 gets second 1007. The values are pointers, so the dates reach the
            // cache's own entries.
            for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
                it.value()->setLruDate(QDateTime::fromSecsSinceEpoch(1000 + it.key().mid(6, 3).toInt()));
            // Writes the changed dates to the index on disk, which is all that the restarted cache
            // can order its entries by.
            cache.saveData();
        }
        PHPersistentThumbnailAndMetadataCache restarted(20);
        EXPECT_EQ(restarted.dict().count(), c.remaining);
        const int evicted = c.stored - c.remaining;
        for (int i = 0; i < c.stored; ++i) {
            const auto asset = assetWithUUID(QStringLiteral("ASSET-%1").arg(i, 3, 10, QLatin1Char('0')));
            const QString file = QDir(cachesFolder()).filePath(restarted.thumbnailRelativePathForAsset(asset, 256));
            // For 21 stored, files 0 to 4 must be gone and 5 to 20 still there, so the check
            // covers which entries were evicted and not just how many.
            EXPECT_EQ(QFile::exists(file), i >= evicted) << i;
        }
    }
}

TEST_F(CacheTest, StoresOverTheLimitArePurgedWithoutARestart)
{
    PHPersistentThumbnailAndMetadataCache cache(10);
    for (int i = 0; i < 15; ++i)
        cache.cacheThumbnailImage(NSCGImage::imageWithCGImage(greyImage(8, 8)), 512,
            assetWithUUID(QStringLiteral("MANY-%1").arg(i)));
    cache.waitForPendingWrites();
    // The purge is expected here, once, taking 15 entries to 0.8 × 10 = 8. Purging at every store
    // beyond the limit would end at 9 instead: down to 8 at the 11th and 14th, then one more.
    runDelayedSaves();
    EXPECT_EQ(cache.dict().count(), 8);
    // The JPEGs of evicted entries have to go too, or the folder would keep growing while the
    // index stays small.
    EXPECT_EQ(QDir(cachesFolder()).entryList({ "MANY-*.jpg" }, QDir::Files).size(), 8);
}

TEST_F(CacheTest, UnreadableIndexStartsEmptyAndSlashesBecomeBars)
{
    {
        // Written before the cache is constructed, and closed by the end of the block so that the
        // bytes are on disk when the cache reads them.
        QFile index(QDir(cachesFolder()).filePath("PHPersistent Cache.dat"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write("not a keyed archive");
    }
    PHPersistentThumbnailAndMetadataCache cache(2000);
    EXPECT_EQ(cache.dict().count(), 0);
    // Photo library identifiers can contain slashes, and one left in a file name would point into
    // a subfolder.
    const auto asset = assetWithUUID("AB/CD");
    EXPECT_FALSE(cache.thumbnailIdentifierForAsset(asset, 1024).contains('/'));
    EXPECT_TRUE(cache.thumbnailIdentifierForAsset(asset, 1024).endsWith("-1024"));
    cache.cacheThumbnailImage(NSCGImage::imageWithCGImage(greyImage(20, 10)), 1024, asset);
    // A null image and a null asset are both ignored, so of the three stores only the first counts
    // below.
    cache.cacheThumbnailImage(NSCGImage::imageWithCGImage(nullptr), 512, asset);
    cache.cacheThumbnailImage(NSCGImage::imageWithCGImage(greyImage(20, 10)), 512, nullptr);
    cache.waitForPendingWrites();
    EXPECT_EQ(cache.dict().count(), 1);
    EXPECT_TRUE(cache.thumbnailImageForSlot(1024, asset));
    // A JPEG deleted behind the cache's back reads as none.
    QFile::remove(QDir(cachesFolder()).filePath(cache.thumbnailRelativePathForAsset(asset, 1024)));
    EXPECT_EQ(cache.thumbnailImageForSlot(1024, asset), nullptr);
    // Metadata is kept apart from the images: it can be stored and read back although the asset's
    // JPEG has just been deleted.
    cache.cacheMetadataDictionary({ { "PixelWidth", 20 } }, asset);
    EXPECT_EQ(cache.metadataDictionaryForAsset(asset).value("PixelWidth").toInt(), 20);
    EXPECT_TRUE(cache.metadataDictionaryForAsset(assetWithUUID("other")).isEmpty());
}

TEST_F(CacheTest, RAWPreviewsOfFixturesStoredAndReadAfterRestart)
{
    LUMORA_REQUIRE_FIXTURE(raw, "raw/kodak-c330.kdc.raw");
    LUMORA_REQUIRE_FIXTURE(jpeg, "jpeg/sony-a6000.jpg");
    const std::pair<QString, QString> files[] = { { raw, "com.kodak.raw-image" }, { jpeg, "public.jpeg" } };
    {
        PHPersistentThumbnailAndMetadataCache cache(2000);
        // Routes RAWUtilities::saveImageToPersistentCache() to this cache. The store is set back
        // to null before the block ends, so RAWUtilities is not left with a cache that no longer
        // exists.
        cache.installAsRAWPreviewStore();
        int posted = 0;
        const auto token = NSNotificationCenter::defaultCenter().addObserverForName(
            kPersistentThumbnailForAssetChanged, nullptr, nullptr, [&](const NSNotification&) { ++posted; });
        int index = 0;
        for (const auto& [path, uti] : files) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            QVariantMap metadata;
            // Starts as true so that the check below proves the call set it to false.
            bool extended = true;
            const CIImagePtr preview = RAWUtilities::ciPreviewImageWithFullSizeData(file.readAll(), uti, &metadata, &extended);
            ASSERT_TRUE(preview) << path.toStdString();
            EXPECT_FALSE(extended);
            EXPECT_FALSE(metadata.isEmpty());
            RAWUtilities::saveImageToPersistentCache(preview, metadata, assetWithUUID(QStringLiteral("FIX-%1").arg(index++)), nullptr);
        }
        // A null preview stores nothing and posts nothing, so the counts below still stand for two
        // assets.
        RAWUtilities::saveImageToPersistentCache(nullptr, {}, assetWithUUID("none"), nullptr);
        cache.waitForPendingWrites();
        runDelayedSaves();
        // One notification is posted per asset and not per slot, while the entries number 2 assets
        // × 4 slots (0, 1024, 512 and 256) = 8.
        EXPECT_EQ(posted, 2);
        EXPECT_EQ(cache.dict().count(), 8);
        RAWUtilities::setPreviewStore(nullptr);
    }
    PHPersistentThumbnailAndMetadataCache restarted(2000);
    for (int i = 0; i < 2; ++i) {
        const auto asset = assetWithUUID(QStringLiteral("FIX-%1").arg(i));
        for (long slot : { 0L, 1024L, 512L, 256L }) {
            const auto image = restarted.thumbnailImageForSlot(slot, asset);
            ASSERT_TRUE(image && image->cgImage()) << i << " " << slot;
            // Slot 0 is the full-size preview, whose dimensions depend on the fixture, so only the
            // scaled slots have a known longer side.
            if (slot) {
                EXPECT_EQ(std::max(image->size().width, image->size().height), slot);
            }
        }
        // The metadata has to survive the restart as well as the images.
        EXPECT_FALSE(restarted.metadataDictionaryForAsset(asset).isEmpty());
    }
}
