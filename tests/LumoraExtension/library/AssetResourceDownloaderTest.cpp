#include "CloudLibraryFixture.h"
#include "LibraryFixture.h"

#include "LumoraExtension/library/AssetResourceDownloader.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QSet>
#include <atomic>

using namespace lumora::test;

namespace {

const QString kTiny = QStringLiteral("jpeg/orientation/f1-exif.jpg");
const QString kPair = QStringLiteral("raw/kodak-c330.kdc.raw|jpeg/orientation/f6-exif.jpg");

/// Everything one run reported.
struct DownloadRun {
    QMutex lock;
    QList<qsizetype> started;
    QList<double> progress;
    QList<std::pair<qsizetype, bool>> finished;
    QList<NSError> finishErrors;
    std::atomic<int> completions{0};
    bool success = false, cancelled = false;
    NSError error;
    qint64 failureCount = -1;

    void start(AssetResourceDownloader& downloader, const QList<std::shared_ptr<PHAsset>>& assets,
               std::function<void(qsizetype, double, bool*)> onProgress = nullptr)
    {
        downloader.downloadAllResourcesForAssets(
            assets,
            [this](const std::shared_ptr<PHAsset>&, qsizetype index) {
                QMutexLocker guard(&lock);
                started.append(index);
            },
            [this, onProgress](const std::shared_ptr<PHAsset>&, qsizetype index, double p, bool* stop) {
                {
                    QMutexLocker guard(&lock);
                    progress.append(p);
                }
                if (onProgress)
                    onProgress(index, p, stop);
            },
            [this](const std::shared_ptr<PHAsset>&, qsizetype index, bool ok, const NSError& e) {
                QMutexLocker guard(&lock);
                finished.append({index, ok});
                finishErrors.append(e);
            },
            [this](bool ok, bool c, const NSError& e, qint64 failures) {
                QMutexLocker guard(&lock);
                success = ok;
                cancelled = c;
                error = e;
                failureCount = failures;
                ++completions;
            });
    }
    /// Waits for the completion, then a little longer for a stray second one.
    bool wait()
    {
        const bool done = pumpUntil([this] { return completions > 0; });
        pumpUntil([] { return false; }, 1);
        return done;
    }
};

class Downloads : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (fixturePath(kTiny).isEmpty() || fixturePath("raw/kodak-c330.kdc.raw").isEmpty())
            GTEST_SKIP() << "fixtures not present";
    }
    void TearDown() override { PHPhotoLibrary::setNetworkSimulation({}); }
};

} // namespace

TEST_F(Downloads, RunsOfNoneOneAndFiftyAssetsCompleteExactlyOnce)
{
    auto downloader = std::make_shared<AssetResourceDownloader>();
    DownloadRun empty;
    empty.start(*downloader, {});
    EXPECT_EQ(empty.completions, 1); // at once, without a queue pass
    EXPECT_TRUE(empty.success);
    EXPECT_FALSE(empty.cancelled);
    EXPECT_EQ(empty.failureCount, 0);

    for (const int count : {1, 50}) {
        SCOPED_TRACE(count);
        QStringList files;
        for (int i = 0; i < count; ++i)
            files.append(kTiny);
        const auto assets = importCloudPhotos(files, true);
        ASSERT_EQ(assets.size(), count);
        auto wide = std::make_shared<AssetResourceDownloader>(4);
        DownloadRun run;
        run.start(*wide, assets);
        ASSERT_TRUE(run.wait());
        EXPECT_EQ(run.completions, 1);
        EXPECT_TRUE(run.success);
        EXPECT_EQ(run.failureCount, 0);
        EXPECT_EQ(run.finished.size(), count);
        EXPECT_EQ(run.started.size(), count);
        // Every original is in the library now: a request without network reads it.
        for (const auto& asset : assets)
            for (const auto& resource : PHAssetResource::assetResourcesForAsset(asset))
                EXPECT_FALSE(resource->record().inCloud) << qPrintable(resource->originalFilename());
    }
}

TEST_F(Downloads, ProgressIsTheShareOfAllTheAssetsResources)
{
    const auto assets = importCloudPhotos({kPair}, true);
    ASSERT_EQ(assets.size(), 1);
    ASSERT_EQ(PHAssetResource::assetResourcesForAsset(assets[0]).size(), 2);
    PHNetworkSimulation network;
    network.progressSteps = 4;
    PHPhotoLibrary::setNetworkSimulation(network);
    auto downloader = std::make_shared<AssetResourceDownloader>();
    DownloadRun run;
    run.start(*downloader, assets);
    ASSERT_TRUE(run.wait());
    QSet<double> seen(run.progress.cbegin(), run.progress.cend());
    // Resource 0 reports 0.25..1 as 0.125..0.5, resource 1 as (p + 1) / 2 = 0.625..1.
    EXPECT_EQ(seen, QSet<double>({0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0}));
    EXPECT_TRUE(run.success);
}

TEST_F(Downloads, FailuresAreCountedAndTheLastErrorKept)
{
    // Resources whose files are not in the library cannot be read.
    const auto broken1 = libraryAssetWithResources({{PHAssetResourceTypePhoto, "public.jpeg", "gone1.jpg"}});
    const auto bare = libraryAssetWithResources({});
    const auto broken2 = libraryAssetWithResources({{PHAssetResourceTypePhoto, "public.jpeg", "gone2.jpg"}});
    ASSERT_TRUE(broken1 && bare && broken2);
    auto downloader = std::make_shared<AssetResourceDownloader>();
    DownloadRun run;
    run.start(*downloader, {broken1, bare, broken2});
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(run.completions, 1);
    EXPECT_FALSE(run.success);
    EXPECT_EQ(run.failureCount, 2);
    ASSERT_EQ(run.finished.size(), 3);
    // With one download at a time the order is the list's: the bare asset succeeds at once.
    EXPECT_EQ(run.finished[0], std::make_pair(qsizetype(0), false));
    EXPECT_EQ(run.finished[1], std::make_pair(qsizetype(1), true));
    EXPECT_EQ(run.finished[2], std::make_pair(qsizetype(2), false));
    EXPECT_TRUE(run.error);
    EXPECT_EQ(run.error.code(), run.finishErrors[2].code());
}

TEST_F(Downloads, StoppingARunSkipsTheAssetsNotStarted)
{
    const auto assets = importCloudPhotos({kTiny, kTiny, kTiny}, true);
    ASSERT_EQ(assets.size(), 3);
    // Slow enough that the cancellation, sent through the main queue, arrives midway.
    PHNetworkSimulation slow;
    slow.progressSteps = 8;
    slow.stepDelayMilliseconds = 40;
    PHPhotoLibrary::setNetworkSimulation(slow);
    auto downloader = std::make_shared<AssetResourceDownloader>();
    DownloadRun run;
    run.start(*downloader, assets, [](qsizetype, double, bool* stop) { *stop = true; });
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(run.completions, 1);
    EXPECT_TRUE(run.cancelled);
    EXPECT_FALSE(run.success);
    EXPECT_EQ(run.started, QList<qsizetype>({0}));
    ASSERT_EQ(run.finished.size(), 1);
    EXPECT_FALSE(run.finished[0].second);
    // The stopped original stays in the cloud.
    EXPECT_TRUE(PHAssetResource::assetResourcesForAsset(assets[0]).first()->record().inCloud);
}

TEST_F(Downloads, ACancelledPrefetchStopsAtItsFirstReport)
{
    const auto assets = importCloudPhotos({kTiny, kTiny}, true);
    ASSERT_EQ(assets.size(), 2);
    const auto prefetch = [](AssetResourceDownloader& prefetcher, const std::shared_ptr<PHAsset>& asset, bool* finished,
                             bool* cancelled) {
        std::atomic<int> calls{0};
        prefetcher.prefetchAsset(asset, [&](bool f, bool c) {
            *finished = f;
            *cancelled = c;
            ++calls;
        });
        return pumpUntil([&] { return calls > 0; });
    };
    bool finished = true, cancelled = false;
    auto stopped = std::make_shared<AssetResourceDownloader>();
    stopped->cancelPrefetch();
    ASSERT_TRUE(prefetch(*stopped, assets[0], &finished, &cancelled));
    EXPECT_FALSE(finished);
    EXPECT_TRUE(cancelled);

    auto plain = std::make_shared<AssetResourceDownloader>();
    ASSERT_TRUE(prefetch(*plain, assets[1], &finished, &cancelled));
    EXPECT_TRUE(finished);
    EXPECT_FALSE(cancelled);
}
