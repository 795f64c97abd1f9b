// The flag and rating tasks that copy special-album membership into the Photos store's sets.
#include "IndexingFixture.h"

#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BackgroundFlagMetadataTask.h"
#include "LumoraExtension/library/BackgroundIndexingTask.h"
#include "LumoraExtension/library/BackgroundRatingMetadataTask.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/library/IndexerOperation.h"
#include "LumoraExtension/library/MetadataCacheEntry.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PhotoLibraryIndexer.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetResource.h"

#include <QThread>
#include <QUuid>
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

namespace lumora::test {
namespace {

QList<std::shared_ptr<PHAsset>> makeAssets(int count)
{
    QList<std::shared_ptr<PHAsset>> assets;
    for (int i = 0; i < count; ++i) {
        PHAssetRecord record;
        record.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        assets.append(std::make_shared<PHAsset>(record));
    }
    return assets;
}

/// Records each batch's size and the remaining count it found.
class CountingFlagTask : public BackgroundFlagMetadataTask {
public:
    using BackgroundFlagMetadataTask::BackgroundFlagMetadataTask;
    void processAssetArrayUnderQueue(const QList<std::shared_ptr<PHAsset>>& assets) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        batches.append(assets.size());
        remainingSeen.append(remaining());
        BackgroundFlagMetadataTask::processAssetArrayUnderQueue(assets);
    }
    std::mutex mutex;
    QList<qsizetype> batches;
    QList<qint64> remainingSeen;
};

class MetadataTaskTest : public IndexingTest {
protected:
    /// Registers the task and runs the main queue until its completion handler ran.
    bool runToEnd(const std::shared_ptr<BackgroundTask>& task, bool* reported = nullptr)
    {
        bool done = false;
        task->setCompletionHandler([&done, reported](bool value) {
            done = true;
            if (reported)
                *reported = value;
        });
        BackgroundTaskManager::sharedBGTaskManager().registerBackgroundTask(task);
        return pumpUntil([&] { return done; });
    }
    bool flagged(const std::shared_ptr<PHAsset>& asset) { return store()->metadataForAsset(asset)->flagged(); }
    qint64 rating(const std::shared_ptr<PHAsset>& asset) { return store()->metadataForAsset(asset)->rating(); }
};

TEST_F(MetadataTaskTest, AlbumOf1234AssetsGoesInBatchesOf500)
{
    ASSERT_TRUE(store());
    const auto assets = makeAssets(1234);
    auto result = std::make_shared<PHFetchResult<PHAsset>>(assets);
    auto task = std::make_shared<CountingFlagTask>(QStringLiteral("Updating Flags"), result, indexer(), store(), 1);
    EXPECT_FALSE(task->userCancellable());
    EXPECT_FALSE(task->userSuspendable());
    EXPECT_FALSE(task->autoSuspendable());
    EXPECT_EQ(task->total(), 1234);
    bool reported = true;
    ASSERT_TRUE(runToEnd(task, &reported));
    EXPECT_FALSE(reported) << "the handler gets the task's cancelled flag";
    EXPECT_EQ(task->batches, (QList<qsizetype>{500, 500, 234}));
    EXPECT_EQ(task->remainingSeen, (QList<qint64>{1234, 734, 234}));
    EXPECT_EQ(task->remaining(), 0);
    EXPECT_EQ(BackgroundTaskManager::sharedBGTaskManager().taskCount(), 0);
    EXPECT_TRUE(flagged(assets.first()) && flagged(assets.last()));
}

TEST_F(MetadataTaskTest, SetChanges)
{
    ASSERT_TRUE(store());
    const auto assets = makeAssets(4);
    // Earlier state: 0 and 1 flagged, 3 in the five-star set.
    store()->setAssetIsFlagged(assets[0], true);
    store()->setAssetIsFlagged(assets[1], true);
    store()->setAssetRating(assets[3], 5, true);
    const QList<std::shared_ptr<PHAsset>> three{assets[0], assets[1], assets[2]};
    auto result = std::make_shared<PHFetchResult<PHAsset>>(three);

    ASSERT_TRUE(runToEnd(std::make_shared<BackgroundFlagMetadataTask>(QStringLiteral("Updating Flags"), result, indexer(),
                                                                      store(), 0)));
    for (const auto& asset : three)
        EXPECT_FALSE(flagged(asset)) << "index type 0 takes every asset out";

    ASSERT_TRUE(runToEnd(std::make_shared<BackgroundRatingMetadataTask>(QStringLiteral("Updating Ratings"), result,
                                                                        indexer(), store(), 1, 3)));
    for (const auto& asset : three)
        EXPECT_EQ(rating(asset), 3);
    EXPECT_EQ(rating(assets[3]), 5) << "other ratings' sets are left alone";

    // An empty album does no batch and still ends.
    auto empty = std::make_shared<CountingFlagTask>(QStringLiteral("Updating Flags"),
                                                    std::make_shared<PHFetchResult<PHAsset>>(), indexer(), store(), 1);
    ASSERT_TRUE(runToEnd(empty));
    EXPECT_TRUE(empty->batches.isEmpty());
    EXPECT_EQ(empty->total(), 0);
    EXPECT_EQ(BackgroundTaskManager::sharedBGTaskManager().taskCount(), 0);

    auto rated = std::make_shared<BackgroundRatingMetadataTask>(QStringLiteral("Updating Ratings"), three, indexer(),
                                                                store(), 1, 3);
    EXPECT_TRUE(rated->description().endsWith(QStringLiteral(", rating = 3")));
}

TEST_F(MetadataTaskTest, FlagTaskPausesARunningIndexingTask)
{
    IndexingLibrary& library = IndexingLibrary::shared();
    if (!library.ready)
        GTEST_SKIP() << qPrintable(library.problem);
    useLibrary(library.path);
    ASSERT_TRUE(store());
    // Hold the indexing task at its first asset until the flag task is registered.
    std::atomic<bool> reached{false}, release{false};
    IndexerOperation::setResourcesProviderForTesting([&](const std::shared_ptr<PHAsset>& asset) {
        reached = true;
        while (!release)
            QThread::msleep(1);
        return PHAssetResource::assetResourcesForAsset(asset);
    });
    QStringList order;
    auto indexing = indexer()->scanLibrary();
    ASSERT_TRUE(indexing);
    indexing->setCompletionHandler([&](bool ok) { order.append(ok ? "indexing" : "indexing cancelled"); });
    ASSERT_TRUE(pumpUntil([&] { return reached.load(); }));

    auto flag = std::make_shared<BackgroundFlagMetadataTask>(QStringLiteral("Updating Flags"), makeAssets(3), indexer(),
                                                             store(), 1);
    flag->setCompletionHandler([&](bool) {
        order.append(indexing->suspended() ? "flag (indexing suspended)" : "flag");
    });
    BackgroundTaskManager::sharedBGTaskManager().registerBackgroundTask(flag);
    EXPECT_TRUE(indexing->suspended());
    EXPECT_TRUE(flag->running());
    release = true;
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (QStringList{"flag (indexing suspended)", "indexing"}));
    EXPECT_FALSE(indexing->suspended());
    EXPECT_EQ(indexing->remaining(), 0);
    EXPECT_EQ(readRows(photosDatabasePath()).size(), library.ids.size());
}

} // namespace
} // namespace lumora::test
