/*
 * Checks how the recently viewed albums and photos are collected, limited, stored and read back.
 * Views are posted as notifications, which RecentsSupport hears and turns into lists with the
 * newest first, writing them to disk about three seconds later. Resetting the shared instance
 * plays the part of a restart: the next recents() call builds a new one from the files. Each test
 * therefore has to let the write happen, or force it, before it resets.
 */
#include "PhotoLibraryModelFixture.h"

#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/RecentsSupport.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSObject.h"
#include "platform/foundation/PropertyList.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/tool/PhotosTool.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QUrl>

namespace lumora::test {
namespace {

class RecentsSupportTest : public PhotoLibraryModelTest {
protected:
    // Reports a view only through the notification center, so a RecentsSupport instance must
    // already exist to hear it. The album travels in the user info as a base-class pointer.
    static void viewAlbum(const std::shared_ptr<PHAssetCollection>& album)
    {
        NSNotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("Asset Collection Was Viewed"), album.get(),
            {{QStringLiteral("object"), QVariant::fromValue<NSObjectPtr>(album)}});
        QThread::msleep(2); // distinct view dates
    }
    static void viewAsset(const std::shared_ptr<PHAsset>& asset)
    {
        NSNotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("Asset Was Viewed"), asset.get(), {{QStringLiteral("object"), QVariant::fromValue<NSObjectPtr>(asset)}});
    }
    static std::shared_ptr<RecentsSupport> recents() { return RecentsSupport::sharedRecentsSupport(); }
    QStringList recentAlbumIds() const
    {
        QStringList out;
        for (const auto& album : recents()->recentAlbumsForReading())
            out << album->localIdentifier();
        return out;
    }
    // The list may be absent altogether, not just empty; both give an empty result here, so tests
    // that care about the difference ask the instance directly.
    QStringList recentAssetNames() const
    {
        QStringList out;
        for (const auto& asset : recents()->recentlyViewedAssets().value_or(QList<std::shared_ptr<PHAsset>>()))
            out << name(asset->localIdentifier());
        return out;
    }
    // A file that is missing or does not hold a list gives an empty list, so its size reads as 0.
    static QVariantList stored(const QString& path) { return propertyListFromFile(path).toList(); }
};

TEST_F(RecentsSupportTest, AlbumsKeepFiveAndNeverDropTheSentAlbum)
{
    REQUIRE_MODEL_LIBRARY();
    // Viewed before the model knows the album: recorded once the library has loaded.
    recents();
    viewAlbum(album(trip));
    EXPECT_TRUE(recentAlbumIds().isEmpty());
    ASSERT_TRUE(loadModel());
    // trip was viewed before the load and is recorded now, ahead of the sent album that the load
    // itself contributes.
    EXPECT_EQ(recentAlbumIds(), (QStringList{trip, sent}));

    int changes = 0;
    const auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Recent Asset Collection List Changed"), nullptr, nullptr, [&changes](const NSNotification&) { ++changes; });
    // Never recorded: smart albums, special albums, the "Recently Viewed" collection.
    viewAlbum(PhotoLibrary::sharedLibrary().allPhotosAlbum());
    viewAlbum(album(PhotoLibrary::sharedLibrary().flaggedAlbumIdentifier()));
    viewAsset(asset(QStringLiteral("f1")));
    viewAlbum(recents()->recentlyViewedAssetCollection());
    EXPECT_EQ(recentAlbumIds(), (QStringList{trip, sent}));
    EXPECT_EQ(changes, 0);
    // The "Sent to Lumora" album has the earliest date: the sixth album pushes out the oldest other.
    viewAlbum(album(beta));
    viewAlbum(album(alpha));
    viewAlbum(album(percent));
    EXPECT_EQ(recentAlbumIds(), (QStringList{percent, alpha, beta, trip, sent}));
    viewAlbum(album(sent));  // a date update: same place, no announcement
    // One each for beta, alpha and percent.
    EXPECT_EQ(changes, 3);
    viewAlbum(album(newline));
    // Five are kept. The sent album stands last but is passed over, so trip goes; with the next
    // view beta goes in the same way.
    EXPECT_EQ(recentAlbumIds(), (QStringList{newline, percent, alpha, beta, sent}));
    EXPECT_EQ(changes, 4);
    viewAlbum(album(markup));
    EXPECT_EQ(recentAlbumIds(), (QStringList{markup, newline, percent, alpha, sent}));
}

TEST_F(RecentsSupportTest, PhotosKeepAHundredAndSkipFiles)
{
    REQUIRE_MODEL_LIBRARY();
    NSError error;
    // A hundred new photos on top of those already in the library guarantee the 101 needed to
    // overflow the list by one.
    ASSERT_TRUE(PhotosTool::makeSyntheticAssets(libraryPath, 100, &error));
    useLibrary(libraryPath);
    ASSERT_TRUE(loadModel());
    const auto all = PHAsset::fetchAssetsWithOptions(nullptr);
    ASSERT_GE(all->count(), 101);
    // Views indexes 0 to 100 in turn. With the newest first, 100 leads, 1 comes last and 0 has
    // been dropped.
    for (qsizetype i = 0; i < 101; ++i)
        viewAsset(all->objectAtIndex(i));
    const auto& listed = *recents()->recentlyViewedAssets();
    ASSERT_EQ(listed.size(), 100);
    EXPECT_EQ(listed.first()->localIdentifier(), all->localIdentifierAtIndex(100));
    EXPECT_EQ(listed.last()->localIdentifier(), all->localIdentifierAtIndex(1)) << "the oldest left";
    int changes = 0;
    const auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Recent Asset List Changed"), nullptr, nullptr, [&changes](const NSNotification&) { ++changes; });
    viewAsset(all->objectAtIndex(100)); // already first
    EXPECT_EQ(changes, 0);
    // Already listed further down, so it moves to the front and the order changes, which is
    // announced.
    viewAsset(all->objectAtIndex(50));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(recents()->recentlyViewedAssets()->first()->localIdentifier(), all->localIdentifierAtIndex(50));
    const QString file = makeFile(QStringLiteral("file.jpg"));
    viewAsset(PHURLAsset::assetWithURL(QUrl::fromLocalFile(file)));
    // Still 1: a picture opened from a file is not a library photo and never enters the list.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(recents()->recentlyViewedAssetCollection()->localizedTitle(), QStringLiteral("Recently Viewed"));
}

TEST_F(RecentsSupportTest, ListsSurviveARestartAndDeletionsOutsideLeaveThem)
{
    REQUIRE_MODEL_LIBRARY();
    ASSERT_TRUE(loadModel());
    viewAlbum(album(beta));
    viewAlbum(album(alpha));
    for (const char* photo : {"f1", "f2", "sony"})
        viewAsset(asset(QString::fromLatin1(photo)));
    // Quitting before the deferred write still stores the last views.
    recents()->writePendingListsNow();
    EXPECT_EQ(stored(RecentsSupport::recentlyViewedAssetsPath()).size(), 3);

    // A restart: a new instance reads both lists back in order.
    RecentsSupport::resetSharedRecentsSupportForTesting();
    EXPECT_EQ(recentAssetNames(), (QStringList{QStringLiteral("sony"), QStringLiteral("f2"), QStringLiteral("f1")}));
    EXPECT_EQ(recentAlbumIds(), (QStringList{alpha, beta, sent}));
    EXPECT_EQ(recents()->recentlyViewedCombinedArray().size(), 4);
    EXPECT_EQ(recents()->recentlyViewedAssetCollectionLocalIdentifier(), QStringLiteral("Recently Viewed"));

    // Deleted with the tool: out of the lists, and the files are rewritten 3 s later.
    tool({QStringLiteral("delete"), ids["f2"]});
    tool({QStringLiteral("delete-collection"), beta});
    deliverOutsideChanges();
    ASSERT_TRUE(stepUntil([&] { return !recentAssetNames().contains(QStringLiteral("f2")) && !recentAlbumIds().contains(beta); }));
    // The lists in memory have already changed while the file still has three entries, which shows
    // that the write is deferred.
    EXPECT_EQ(stored(RecentsSupport::recentlyViewedAssetsPath()).size(), 3) << "not yet written";
    // Just over the delay of three seconds.
    step(3100);
    EXPECT_EQ(stored(RecentsSupport::recentlyViewedAssetsPath()).size(), 2);
    EXPECT_EQ(stored(RecentsSupport::recentAlbumsPath()).size(), 2);

    // Deleted while the program is stopped: dropped at launch.
    RecentsSupport::resetSharedRecentsSupportForTesting();
    // Starts at -1 so that a tool run that never reported its exit code cannot pass for success.
    int exit = -1;
    tool({QStringLiteral("delete"), ids["sony"]}, &exit);
    ASSERT_EQ(exit, 0);
    useLibrary(libraryPath);
    EXPECT_EQ(recentAssetNames(), QStringList{QStringLiteral("f1")});
}

TEST_F(RecentsSupportTest, LegacyFilesMoveOverAndDamagedFilesAreSetAside)
{
    REQUIRE_MODEL_LIBRARY();
    ASSERT_TRUE(loadModel());
    const QString legacyAssets = RecentsSupport::legacyRecentlyViewedAssetsPath();
    QDir().mkpath(QFileInfo(legacyAssets).absolutePath());
    ASSERT_TRUE(writePropertyListToFile(QVariantList{ids["f3"], ids["f4"]}, legacyAssets, NSPropertyListBinaryFormat_v1_0));
    RecentsSupport::resetSharedRecentsSupportForTesting();
    // Taken over in the order of the file, f3 before f4.
    EXPECT_EQ(recentAssetNames(), (QStringList{QStringLiteral("f3"), QStringLiteral("f4")}));
    viewAsset(asset(QStringLiteral("f5")));
    // The view of f5 causes the write: the new file then holds f5 with the two older entries, and
    // the old file is gone.
    step(3100);
    EXPECT_EQ(stored(RecentsSupport::recentlyViewedAssetsPath()).size(), 3);
    EXPECT_FALSE(QFile::exists(legacyAssets));

    struct Damage {
        const char* what;
        QByteArray bytes;
    };
    const QByteArray good = dataFromPropertyList(QVariantList{ids["f1"]}, NSPropertyListBinaryFormat_v1_0);
    // Three kinds of damage: a file cut in half, bytes that are no property list, and a valid
    // property list whose root is a dictionary instead of a list.
    const QList<Damage> damages{{"truncated", good.left(good.size() / 2)},
                                {"garbage", QByteArray("\x01\x02 not a list", 14)},
                                {"wrong root", dataFromPropertyList(QVariantMap{{QStringLiteral("a"), 1}},
                                                                    NSPropertyListBinaryFormat_v1_0)}};
    for (const Damage& d : damages) {
        // Both files are damaged in each round, which is why two more files must have been set
        // aside afterwards.
        for (const QString& path : {RecentsSupport::recentlyViewedAssetsPath(), RecentsSupport::recentAlbumsPath()}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(d.bytes);
        }
        const QDir folder = QFileInfo(RecentsSupport::recentAlbumsPath()).dir();
        // Files set aside in earlier rounds remain in the folder, so only the difference counts.
        const auto asideBefore = folder.entryList({QStringLiteral("*.corrupt-*")}).size();
        RecentsSupport::resetSharedRecentsSupportForTesting();
        EXPECT_FALSE(recents()->recentlyViewedAssets()) << d.what;
        EXPECT_TRUE(recents()->recentAlbumsForReading().isEmpty()) << d.what;
        EXPECT_EQ(folder.entryList({QStringLiteral("*.corrupt-*")}).size(), asideBefore + 2) << d.what;
        // What the user had is kept even after the next write.
        viewAsset(asset(QStringLiteral("f1")));
        step(3100);
        // The fresh list holds just f1, so nothing from the damaged file has found its way in.
        EXPECT_EQ(stored(RecentsSupport::recentlyViewedAssetsPath()).size(), 1) << d.what;
    }
}

} // namespace
} // namespace lumora::test
