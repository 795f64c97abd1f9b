// The files cache's thumbnails, an application-only cache.
#include "app/library/PersistentThumbnailDatabaseCache.h"

#include "tests/LumoraExtension/library/ThumbnailCacheTestSupport.h"

#include <QFile>

using namespace lumora::thumbnail_cache_test;

TEST_F(CacheTest, FileThumbnailSurvivesRestartAndReplacedFilesMiss)
{
    const QString original = QDir(cachesFolder()).filePath("../photo.jpg");
    // A file left by an earlier run would carry its own identity and perhaps a thumbnail, so the
    // test starts by removing it.
    QFile(original).remove();
    {
        QFile file(original);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("some image bytes");
    }
    {
        PersistentThumbnailDatabaseCache cache(2000);
        cache.cacheThumbnailImage(NSCGImage::imageWithCGImage(greyImage(160, 107)), 160, original);
        // The thumbnail is written in the background, so the state of the cache is looked at only
        // after that work is done.
        cache.waitForPendingWrites();
        EXPECT_TRUE(cache.needsSave());
        runDelayedSaves();
        EXPECT_FALSE(cache.needsSave());
        EXPECT_TRUE(QFile::exists(cache.pathToCacheFile()));
        EXPECT_TRUE(cache.identifierForFullFilePath(original, 160).startsWith("(photo)-(jpg)-"));
    }
    // A second cache object shares no memory with the first, so the image has to come from what
    // was saved to disk.
    PersistentThumbnailDatabaseCache restarted(2000);
    const auto image = restarted.thumbnailImageForSlot(160, original);
    ASSERT_TRUE(image && image->cgImage());
    EXPECT_EQ(image->size().width, 160);
    // Only slot 160 was filled; a request for 480 is not answered with the smaller image.
    EXPECT_EQ(restarted.thumbnailImageForSlot(480, original), nullptr);
    EXPECT_EQ(restarted.thumbnailImageForSlot(160, original + ".missing"), nullptr);

    // A new file in the same place has a new inode: the old thumbnail is not served.
    const QString thumbnailFile = restarted.thumbnailFileForFullFilePath(original, 160);
    // The copy is made while the original still exists, because a file system may give a freed
    // inode to the next new file. The bytes stay the same, so the miss below cannot come from
    // changed contents.
    QFile::remove(original + ".new");
    QFile::copy(original, original + ".new");
    QFile::remove(original);
    QFile::rename(original + ".new", original);
    EXPECT_EQ(restarted.thumbnailImageForSlot(160, original), nullptr);
    EXPECT_TRUE(QFile::exists(thumbnailFile));
}

TEST_F(CacheTest, RemovedSlotDeletesItsFile)
{
    const QString original = QDir(cachesFolder()).filePath("../remove-me.png");
    QFile file(original);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    PersistentThumbnailDatabaseCache cache(2000);
    // The image is 48 by 32 but is filed under 480: the slot is a key chosen by the caller and
    // need not match the size of the image.
    cache.cacheThumbnailImage(NSCGImage::imageWithCGImage(greyImage(48, 32)), 480, original);
    cache.waitForPendingWrites();
    const QString path = cache.thumbnailFileForFullFilePath(original, 480);
    ASSERT_TRUE(QFile::exists(path));
    cache.removeThumbnailSlot(480, original);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(cache.thumbnailImageForSlot(480, original), nullptr);
}
