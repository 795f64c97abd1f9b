/*
 * Checks that a large thumbnail prepared alongside a small one never outlives the file it was made
 * from. The test opens a folder with a RAW and a JPEG, lets the small 160 slots fill, optionally
 * swaps the two files' contents, then runs further passes and reads the 480 slots from the shared
 * cache. The two pictures differ in shape, so the size of the large thumbnail alone tells which
 * picture it shows. Both caches have to be emptied before each case, or an earlier thumbnail would
 * answer in place of the file.
 */
#include "tests/app/browser/GridThumbnailsFixture.h"

#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "app/browser/MacCollectionViewController.h"
#include "app/library/PersistentThumbnailDatabaseCache.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/NSOperationQueue.h"
#include "platform/photos/PHFetchResult.h"
#include "tests/support/Fixtures.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

class GridThumbnailsAheadTest : public ThumbnailGridTest {};

// The slot is part of the cache key, so 160 and 480 are separate entries of one photo; the answer
// is null while a slot has not been filled.
NSCGImagePtr cachedImage(const std::shared_ptr<PHAsset>& asset, long long slot)
{
    return ThumbnailCache::sharedThumbnailCache().objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(asset, slot));
}

} // namespace

// The large thumbnail a file's small one brought along (the RAW's, from the same decode; the
// JPEG's, made ahead) is the file's own: a file saved again in between gets its new picture.
TEST_F(GridThumbnailsAheadTest, LargeThumbnailsMadeWithTheSmallOnesFollowTheFile)
{
    const auto collection = fixtureFolder("Ahead", {"raw/kodak-c330.kdc.raw", "jpeg/sony-a6000.jpg"});
    if (!collection)
        GTEST_SKIP() << "fixtures absent";
    struct Case {
        const char* name;
        bool changed;
    };
    for (const Case& c : {Case{"unchanged", false}, Case{"saved again", true}}) {
        SCOPED_TRACE(c.name);
        clearCache();
        window.doc->setThumbnailSizeTag(2);
        openGrid(collection);
        const auto shown = controller->filteredFetchResult();
        ASSERT_EQ(shown->count(), 2);
        // Looked up by file name, so the test does not depend on the order in which the grid lists
        // the two files.
        QHash<QString, std::shared_ptr<PHAsset>> byName;
        for (qsizetype i = 0; i < shown->count(); ++i)
            byName.insert(std::static_pointer_cast<PHURLAsset>(shown->objectAtIndex(i))->url().fileName(),
                          shown->objectAtIndex(i));
        const auto raw = byName.value("kodak-c330.kdc.raw");
        const auto jpeg = byName.value("sony-a6000.jpg");
        ASSERT_TRUE(raw && jpeg);

        const QString rawPath = std::static_pointer_cast<PHURLAsset>(raw)->url().toLocalFile();
        const QString jpegPath = std::static_pointer_cast<PHURLAsset>(jpeg)->url().toLocalFile();
        // Nothing stored from the case before: both slots come from the files.
        if (PersistentThumbnailDatabaseCache* persistent = MacCollectionViewController::persistentCache()) {
            // Pending writes are finished first; one still under way could put a slot back after
            // its removal.
            persistent->waitForPendingWrites();
            for (const QString& path : {rawPath, jpegPath})
                for (long slot : {160L, 480L})
                    persistent->removeThumbnailSlot(slot, path);
        }

        runPasses(1); // the first pass asks for the small slots
        // Waits for the loading operations, then runs what they have queued for the main thread.
        controller->thumbnailLoadingQueue()->waitUntilAllOperationsAreFinished();
        dispatch_main_queue_drain();
        ASSERT_TRUE(cachedImage(raw, 160));
        ASSERT_TRUE(cachedImage(jpeg, 160));
        // The large slot must still be empty here, so that the swap falls between the two sizes.
        ASSERT_FALSE(cachedImage(raw, 480));
        if (c.changed) {
            // Each file takes the other's picture: 4:3 and 3:2.
            QFile::remove(rawPath);
            QFile::remove(jpegPath);
            // QFile::copy does not overwrite an existing file, hence the removals. The names stay,
            // so the RAW's path now holds JPEG data and the other way round.
            ASSERT_TRUE(QFile::copy(fixturePath("jpeg/sony-a6000.jpg"), rawPath));
            ASSERT_TRUE(QFile::copy(fixturePath("raw/kodak-c330.kdc.raw"), jpegPath));
        }
        runPasses(3);
        const auto rawLarge = cachedImage(raw, 480);
        const auto jpegLarge = cachedImage(jpeg, 480);
        ASSERT_TRUE(rawLarge && jpegLarge);
        // The longer side is 480, so 4:3 gives 480 × 3 / 4 = 360 and 3:2 gives 480 × 2 / 3 = 320.
        // Unchanged, the RAW is the 4:3 one; after the swap the expected sizes trade places.
        const CGSize fourByThree{480, 360};
        const CGSize threeByTwo{480, 320};
        const CGSize expectedRaw = c.changed ? threeByTwo : fourByThree;
        const CGSize expectedJpeg = c.changed ? fourByThree : threeByTwo;
        EXPECT_EQ(rawLarge->size().width, expectedRaw.width);
        EXPECT_EQ(rawLarge->size().height, expectedRaw.height);
        EXPECT_EQ(jpegLarge->size().width, expectedJpeg.width);
        EXPECT_EQ(jpegLarge->size().height, expectedJpeg.height);
        // Put the fixtures back for the next case.
        QFile::remove(rawPath);
        QFile::remove(jpegPath);
        QFile::copy(fixturePath("raw/kodak-c330.kdc.raw"), rawPath);
        QFile::copy(fixturePath("jpeg/sony-a6000.jpg"), jpegPath);
    }
}
