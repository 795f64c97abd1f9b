// Indexing a real stand-in library into the real "phmetadata.db".
#include "IndexingFixture.h"

#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BackgroundIndexingTask.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/library/IndexerOperation.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/PhotoLibraryIndexer.h"
#include "LumoraExtension/library/SQLDatabase.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetResource.h"

#include <QFile>
#include <QUuid>
#include <QThread>
#include <atomic>
#include <cmath>

#include <gtest/gtest.h>

namespace lumora::test {
namespace {

const QString kCR2 = QStringLiteral("com.canon.cr2-raw-image");

class IndexingTestWithLibrary : public IndexingTest {
protected:
    void SetUp() override
    {
        IndexingTest::SetUp();
        IndexingLibrary& library = IndexingLibrary::shared();
        if (!library.ready)
            GTEST_SKIP() << qPrintable(library.problem);
        useLibrary(library.path);
        ids = library.ids;
    }
    QHash<QString, QString> ids;
};

TEST_F(IndexingTestWithLibrary, FirstScanWritesEveryOriginalsFactsOnceForTwoLoads)
{
    int starting = 0, finished = 0;
    auto& center = NSNotificationCenter::defaultCenter();
    auto t1 = center.addObserverForName(QStringLiteral("Library Indexing Starting"), nullptr, nullptr,
                                        [&](const NSNotification&) { ++starting; });
    auto t2 = center.addObserverForName(QStringLiteral("Library Indexing Finished"), nullptr, nullptr,
                                        [&](const NSNotification&) { ++finished; });
    ASSERT_TRUE(indexer());
    // The store's start-up tasks and the indexer both hear the load; the second load is late.
    center.postNotificationName(QStringLiteral("Library Load Completed"));
    center.postNotificationName(QStringLiteral("Library Load Completed"));
    ASSERT_TRUE(pumpUntil([&] { return finished == 1; }));
    EXPECT_EQ(starting, 1);
    EXPECT_TRUE(indexer()->completedInitialScan());
    EXPECT_TRUE(manager()->startupTasksCompletedForFileBrowser(false));

    const auto rows = readRows(photosDatabasePath());
    struct Expected {
        const char* name;
        bool isRAW, pair;
        QString uti, file;
    };
    const QList<Expected> table{
        {"cr2", true, false, kCR2, "CanonRaw.cr2"},
        {"nef", true, false, "com.nikon.raw-image", "Nikon.nef"},
        {"dng", true, false, "com.adobe.raw-image", "DNG.dng"},
        {"raf", true, false, "com.fuji.raw-image", "FujiFilm.raf"},
        {"heic", false, false, "public.heic", "example.heic"},
        {"f1", false, false, "public.jpeg", "f1-exif.jpg"},
        {"f8", false, false, "public.jpeg", "f8-exif.jpg"},
        {"pair", true, true, kCR2, "IMG_0042.CR2"},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(rows.contains(ids.value(e.name)));
        const StoredRow row = rows.value(ids.value(e.name));
        EXPECT_EQ(row.isRAW, e.isRAW);
        EXPECT_EQ(row.rawPlusJPEG, e.pair);
        EXPECT_EQ(row.uti, e.uti);
        EXPECT_EQ(row.originalFileName, e.file);
    }
    EXPECT_EQ(rows.size(), ids.size());
    // The notifications named exactly the rows written.
    QSet<QString> announced;
    for (const QStringList& change : metadataChanges)
        for (const QString& id : change)
            announced.insert(id);
    EXPECT_EQ(announced, QSet<QString>(rows.keyBegin(), rows.keyEnd()));

    // A second scan finds everything up to date: nothing written, nothing announced.
    metadataChanges.clear();
    bool done = false;
    auto task = indexer()->scanLibrary();
    ASSERT_TRUE(task);
    EXPECT_FALSE(task->seedWithCacheFiles());
    task->setCompletionHandler([&](bool ok) { done = ok; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_TRUE(metadataChanges.isEmpty());
    EXPECT_EQ(task->assetsUpdated(), 0);
    EXPECT_EQ(task->assetsSkipped(), ids.size());
    EXPECT_EQ(task->remaining(), 0);
    EXPECT_EQ(readRows(photosDatabasePath()), rows);
}

// Which resource decides a new row, whatever order the library keeps them in.
TEST_F(IndexingTest, ResourcesDecideTheRow)
{
    struct Case {
        const char* name;
        QList<ResourceEntry> resources;
        bool row;
        bool isRAW, pair;
        QString uti, file;
        bool adjusted;
    };
    const ResourceEntry raw{PHAssetResourceTypeAlternatePhoto, kCR2, "A.CR2"};
    const ResourceEntry rawPhoto{PHAssetResourceTypePhoto, kCR2, "B.CR2"};
    const ResourceEntry jpeg{PHAssetResourceTypePhoto, "public.jpeg", "A.JPG"};
    const ResourceEntry heic{PHAssetResourceTypePhoto, "public.heic", "C.HEIC"};
    const ResourceEntry edit{PHAssetResourceTypeAdjustmentData, "com.apple.adjustment", "Adjustments.plist"};
    const ResourceEntry video{PHAssetResourceTypeVideo, "com.apple.quicktime-movie", "D.MOV"};
    const ResourceEntry full{PHAssetResourceTypeFullSizePhoto, "public.jpeg", "E.JPG"};
    const QList<Case> cases{
        {"JPEG then RAW", {jpeg, raw}, true, true, true, kCR2, "A.CR2", false},
        {"RAW then JPEG", {rawPhoto, jpeg}, true, true, true, kCR2, "B.CR2", false},
        {"HEIC only", {heic}, true, false, false, "public.heic", "C.HEIC", false},
        {"edited JPEG", {jpeg, edit}, true, false, false, "public.jpeg", "A.JPG", true},
        {"movie", {video}, true, false, false, "com.apple.quicktime-movie", "D.MOV", false},
        {"only a rendered photo", {full}, false, false, false, {}, {}, false},
        {"no resource", {}, false, false, false, {}, {}, false},
    };
    QList<std::shared_ptr<PHAsset>> assets;
    for (const Case& c : cases) {
        assets.append(assetWithResources(c.resources));
        ASSERT_TRUE(assets.last());
    }
    ASSERT_TRUE(indexer());
    bool done = false;
    indexer()->indexAssetArray(assets, QString(), QStringLiteral("Test"), true, [&](bool ok) { done = ok; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    const auto rows = readRows(photosDatabasePath());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString id = assets[i]->localIdentifier();
        ASSERT_EQ(rows.contains(id), c.row);
        EXPECT_EQ(store()->assetIsAdjusted(assets[i]), c.adjusted);
        if (!c.row)
            continue;
        EXPECT_EQ(rows[id].isRAW, c.isRAW);
        EXPECT_EQ(rows[id].rawPlusJPEG, c.pair);
        EXPECT_EQ(rows[id].uti, c.uti);
        EXPECT_EQ(rows[id].originalFileName, c.file);
    }
    ASSERT_EQ(metadataChanges.size(), 1);
    EXPECT_EQ(metadataChanges.first().size(), 5);
}

TEST_F(IndexingTest, WithoutResourceAccessANewAssetGetsNoRow)
{
    auto asset = assetWithResources({{PHAssetResourceTypePhoto, "public.heic", "X.HEIC"}});
    ASSERT_TRUE(asset && indexer());
    NSProcessInfo::setOperatingSystemVersion({10, 14, 6});
    bool done = false;
    indexer()->indexAssetArray({asset}, QString(), QStringLiteral("Test"), true, [&](bool ok) { done = ok; });
    const bool finished = pumpUntil([&] { return done; });
    NSProcessInfo::setOperatingSystemVersion(NSProcessInfo::defaultOperatingSystemVersion());
    ASSERT_TRUE(finished);
    EXPECT_TRUE(readRows(photosDatabasePath()).isEmpty());
    EXPECT_TRUE(metadataChanges.isEmpty());
}

} // namespace
} // namespace lumora::test
