#include "CloudLibraryFixture.h"
#include "LibraryFixture.h"

#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PHPersistentThumbnailAndMetadataCache.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/graphics/CGImage.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QMutex>
#include <atomic>

using namespace lumora::test;

namespace {

const QString kSony = QStringLiteral("jpeg/sony-a6000.jpg");
const QString kTiny = QStringLiteral("jpeg/orientation/f1-exif.jpg");

/// The notifications about one asset's full-size load, in order.
struct Heard {
    // Guards events and indicators, so that a notification being recorded cannot collide with
    // snapshot().
    QMutex lock;
    QStringList events; // "Starting", "Downloading", "Finished", "Stopped", "Loaded", "Failed"
    // One entry for each download report, in step with its "Starting", "Downloading" or
    // "Finished". The other events add none, so this list can be shorter than events.
    QList<bool> indicators;
    // Declared last and therefore destroyed first, while the lock and the lists that the blocks
    // write to still exist.
    std::vector<NSObserverToken> tokens;

    // The blocks hold a pointer to this object, which therefore has to stay in place. Passing the
    // asset as sender keeps two Heards apart when two loads run at once.
    explicit Heard(const std::shared_ptr<PHAsset>& asset)
    {
        auto& centre = NSNotificationCenter::defaultCenter();
        const auto record = [this](const QString& event) {
            QMutexLocker guard(&lock);
            events.append(event);
        };
        tokens.push_back(centre.addObserverForName(kDownloadingFullSizeNotification, asset.get(), nullptr,
                                                   [this, record](const NSNotification& n) {
                                                       // record() takes and releases the lock itself and so
                                                       // has to come before the guard below. QMutex is not
                                                       // recursive: calling it with the guard held would
                                                       // deadlock.
                                                       record(n.userInfo.value("Status").toString());
                                                       QMutexLocker guard(&lock);
                                                       indicators.append(n.userInfo.value("ShowIndicator").toBool());
                                                   }));
        tokens.push_back(centre.addObserverForName(kStoppedDownloadingFullSizeNotification, asset.get(), nullptr,
                                                   [record](const NSNotification&) { record("Stopped"); }));
        tokens.push_back(centre.addObserverForName(kFullSizePreviewLoadedNotification, asset.get(), nullptr,
                                                   [record](const NSNotification&) { record("Loaded"); }));
        tokens.push_back(centre.addObserverForName(kFullSizePreviewLoadFailureNotification, asset.get(), nullptr,
                                                   [record](const NSNotification&) { record("Failed"); }));
    }
    // Hands out a copy made under the lock, so callers can compare it at leisure while further
    // events arrive.
    QStringList snapshot()
    {
        QMutexLocker guard(&lock);
        return events;
    }
};

/// What a placeholder request's block heard.
struct Outcome {
    // Raised last in the block, after the plain fields are written. A test that has seen calls
    // above 0 can therefore read success, error and image without a lock.
    std::atomic<int> calls{0};
    bool success = false;
    NSError error;
    std::shared_ptr<CIImage> image;
    // The returned block writes through a pointer to this Outcome, which must outlive the request
    // it is given to.
    AssetInfo::PlaceholderCompletion block()
    {
        return [this](bool ok, const NSError& e, const std::shared_ptr<CIImage>& i) {
            success = ok;
            error = e;
            image = i;
            ++calls;
        };
    }
};

// The condition is never true, so this pumps until the time limit runs out. Tests call it before
// claiming that something did not happen or happened just once, to give late events their chance
// to arrive.
void settle()
{
    pumpUntil([] { return false; }, 1);
}

class FullSize : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so the tests need no check of
        // their own for this fixture.
        if (fixturePath(kSony).isEmpty())
            GTEST_SKIP() << "fixtures not present";
        useCloudLibrary();
        PHNetworkSimulation network;
        // Four steps make four reports: "Starting", two times "Downloading", then "Finished".
        network.progressSteps = 4;
        PHPhotoLibrary::setNetworkSimulation(network);
    }
    // Both settings would otherwise leak into the next test. The clock matters doubly, as one test
    // installs a block that refers to a local variable of its body.
    void TearDown() override
    {
        PHPhotoLibrary::setNetworkSimulation({});
        AssetInfo::setClockForTesting(nullptr);
    }
    // Gives nullptr unless exactly one asset was imported, which is why the tests assert the
    // result before using it.
    std::shared_ptr<AssetInfo> infoFor(const QString& fixture, bool notDownloaded = true)
    {
        const auto assets = importCloudPhotos({fixture}, notDownloaded);
        return assets.size() == 1 ? AssetInfo::assetInfoWithAsset(assets[0]) : nullptr;
    }
};

} // namespace

TEST_F(FullSize, ADownloadReportsStartingDownloadingFinishedThenTheImage)
{
    const auto info = infoFor(kSony);
    ASSERT_TRUE(info);
    // The indicator shows once more than a second has passed; the clock moves 0.4 s a reading.
    std::atomic<int> ticks{0};
    // The readings run 0, 0.4, 0.8, 1.2, so the fourth is the first to lie past one second. That
    // is why the first report is expected without the indicator and the last one with it.
    AssetInfo::setClockForTesting([&] { return 0.4 * ticks++; });
    Heard heard(info->asset());
    Outcome outcome;
    EXPECT_FALSE(info->placeholderImageWithHighestQuality(true, false, true, outcome.block()));
    // A second request while the first is pending starts nothing and answers at once.
    Outcome second;
    // Success without an image means "already under way". The picture goes to the first request's
    // block alone.
    info->placeholderImageWithHighestQuality(true, false, true, second.block());
    EXPECT_EQ(second.calls, 1);
    EXPECT_TRUE(second.success);
    EXPECT_FALSE(second.image);

    ASSERT_TRUE(pumpUntil([&] { return outcome.calls > 0; }));
    // Waits on after the first call, so that a block called twice would be noticed by the count
    // below.
    settle();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.success);
    ASSERT_TRUE(outcome.image);
    EXPECT_EQ(outcome.image->extent().size.width, 6000);
    EXPECT_EQ(heard.snapshot(), QStringList({"Starting", "Downloading", "Downloading", "Finished", "Loaded"}));
    EXPECT_FALSE(heard.indicators.first());
    EXPECT_TRUE(heard.indicators.last());
    EXPECT_TRUE(info->fullSizeIsLoaded());
    EXPECT_FALSE(info->loadingFullSize());
    EXPECT_FALSE(info->previewMetadataDictionary().isEmpty());
    // The current request's number is back to 0 once the load is over.
    EXPECT_EQ(info->currentDownloadRequestID(), 0);
}

TEST_F(FullSize, WithoutDownloadNothingIsReportedAndALaterAllowedRequestLoads)
{
    const auto info = infoFor(kTiny);
    ASSERT_TRUE(info);
    Heard heard(info->asset());
    Outcome refused;
    info->placeholderImageWithHighestQuality(true, false, false, refused.block());
    settle();
    // Being refused a download is not a failure: the block stays silent and no mark is set. A mark
    // would stop the allowed request below, as the failure tests show.
    EXPECT_EQ(refused.calls, 0);
    EXPECT_TRUE(heard.snapshot().isEmpty());
    EXPECT_FALSE(info->fullSizePreviewFailedToLoad());

    Outcome allowed;
    info->placeholderImageWithHighestQuality(true, false, true, allowed.block());
    ASSERT_TRUE(pumpUntil([&] { return allowed.calls > 0; }));
    EXPECT_TRUE(allowed.success);
    EXPECT_TRUE(allowed.image);
}

TEST_F(FullSize, AFailedDownloadIsMarkedAndNotRetried)
{
    const auto info = infoFor(kTiny);
    ASSERT_TRUE(info);
    PHNetworkSimulation failing;
    // Two reports get through before the error, hence "Starting" and "Downloading" and then
    // "Failed" in place of "Finished".
    failing.failAfterStep = 2;
    PHPhotoLibrary::setNetworkSimulation(failing);
    Heard heard(info->asset());
    Outcome outcome;
    info->placeholderImageWithHighestQuality(true, false, true, outcome.block());
    ASSERT_TRUE(pumpUntil([&] { return outcome.calls > 0; }));
    settle();
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.error.domain(), PHPhotosErrorDomain);
    EXPECT_EQ(outcome.error.code(), PHPhotosErrorNetworkError);
    EXPECT_TRUE(info->fullSizePreviewFailedToLoad());
    EXPECT_EQ(heard.snapshot(), QStringList({"Starting", "Downloading", "Failed"}));

    // No new load while the mark is set, even with the network back.
    PHPhotoLibrary::setNetworkSimulation({});
    Outcome again;
    info->placeholderImageWithHighestQuality(true, false, true, again.block());
    settle();
    // The block is answered, but without an image, and the event list keeps its three entries:
    // nothing was started.
    EXPECT_EQ(again.calls, 1);
    EXPECT_FALSE(again.image);
    EXPECT_EQ(heard.snapshot().size(), 3);
}

TEST_F(FullSize, DamagedOriginalsSetTheFailureMark)
{
    QFile sony(fixturePath(kSony));
    ASSERT_TRUE(sony.open(QIODevice::ReadOnly));
    // The first 4000 bytes of a real photo begin like a JPEG and break off; the 5000 letters in
    // the other round are no image from the first byte on. Both have to end the same way.
    const QByteArray truncated = sony.readAll().left(4000);
    for (const QByteArray& bytes : {truncated, QByteArray(5000, 'x')}) {
        // A new record for each round, as the failure mark of the first would keep the second from
        // loading.
        const auto info = infoFor(kTiny, false);
        ASSERT_TRUE(info);
        Heard heard(info->asset());
        Outcome outcome;
        // Feeds the bytes straight to the decoding step. No download takes part, so "Failed"
        // stands alone with no "Starting" before it.
        info->loadFullSizeImageWithData(bytes, 1, "public.jpeg", outcome.block());
        ASSERT_TRUE(pumpUntil([&] { return outcome.calls > 0; }));
        EXPECT_FALSE(outcome.success);
        EXPECT_TRUE(info->fullSizePreviewFailedToLoad());
        EXPECT_FALSE(info->fullSizeIsLoaded());
        // While the mark is set no load starts: the answer comes at once, and nothing follows.
        Outcome again;
        info->placeholderImageWithHighestQuality(true, false, true, again.block());
        settle();
        EXPECT_EQ(again.calls, 1);
        EXPECT_FALSE(again.image);
        EXPECT_EQ(heard.snapshot(), QStringList({"Failed"}));
    }
}

TEST_F(FullSize, TheNewerOfTwoDownloadsGoesOnAndTheOlderStops)
{
    const auto infos = std::make_pair(infoFor(kSony), infoFor(kSony));
    ASSERT_TRUE(infos.first && infos.second);
    PHNetworkSimulation slow;
    // Ten steps of 30 ms stretch the download to roughly 300 ms, long enough for the second
    // request to arrive while the first is still running.
    slow.progressSteps = 10;
    slow.stepDelayMilliseconds = 30;
    PHPhotoLibrary::setNetworkSimulation(slow);
    Heard older(infos.first->asset()), newer(infos.second->asset());
    Outcome first, second;
    infos.first->placeholderImageWithHighestQuality(true, false, true, first.block());
    // The older download has to be under way before the newer is asked for, or there would be
    // nothing to stop.
    ASSERT_TRUE(pumpUntil([&] { return older.snapshot().contains("Downloading"); }));
    infos.second->placeholderImageWithHighestQuality(true, false, true, second.block());
    // Waits for both signs, since the newer image and the older stop may come in either order.
    ASSERT_TRUE(pumpUntil([&] { return second.calls > 0 && older.snapshot().contains("Stopped"); }));
    settle();
    EXPECT_TRUE(second.success);
    EXPECT_TRUE(second.image);
    EXPECT_EQ(first.calls, 0) << "a stop is no failure";
    EXPECT_FALSE(infos.first->fullSizePreviewFailedToLoad());
    EXPECT_FALSE(older.snapshot().contains("Failed"));
    EXPECT_EQ(newer.snapshot().last(), "Loaded");
}

TEST_F(FullSize, ASingleReportOfOneIsFinished)
{
    const auto info = infoFor(kTiny);
    ASSERT_TRUE(info);
    PHNetworkSimulation oneStep;
    // With one step the first report is also the last, so the sequence goes straight to "Finished"
    // without "Starting".
    oneStep.progressSteps = 1;
    PHPhotoLibrary::setNetworkSimulation(oneStep);
    Heard heard(info->asset());
    // Starts as true, so the check at the end also fails if no report came. It expects the loading
    // flag to be down already while "Finished" is being delivered.
    std::atomic<bool> loadingDuringReport{true};
    const NSObserverToken watch = NSNotificationCenter::defaultCenter().addObserverForName(
        kDownloadingFullSizeNotification, info->asset().get(), nullptr,
        [&](const NSNotification&) { loadingDuringReport = info->loadingFullSize(); });
    Outcome outcome;
    info->placeholderImageWithHighestQuality(true, false, true, outcome.block());
    ASSERT_TRUE(pumpUntil([&] { return outcome.calls > 0; }));
    settle();
    EXPECT_EQ(heard.snapshot(), QStringList({"Finished", "Loaded"}));
    EXPECT_FALSE(loadingDuringReport);
}

TEST_F(FullSize, ASmallerDecodeKeepsTheScaledPreview)
{
    const auto info = infoFor(kTiny, false);
    ASSERT_TRUE(info);
    // At 2000 by 1500 this is larger than what the tiny file decodes to, so the decode must not
    // replace it. The checks below compare pointers: the very same image object has to come back.
    const auto big = CIImage::imageWithCGImage(CGImageCreateWithQImage(QImage(2000, 1500, QImage::Format_RGB32)));
    info->setPreviewScaledImage(big);
    QFile tiny(fixturePath(kTiny));
    ASSERT_TRUE(tiny.open(QIODevice::ReadOnly));
    Outcome outcome;
    info->loadFullSizeImageWithData(tiny.readAll(), 1, "public.jpeg", outcome.block());
    ASSERT_TRUE(pumpUntil([&] { return outcome.calls > 0; }));
    EXPECT_EQ(info->previewFullSizeImage(), big);
    // A loaded or loading preview answers at once with what is there.
    Outcome now;
    info->placeholderImageWithHighestQuality(true, false, true, now.block());
    EXPECT_EQ(now.calls, 1);
    EXPECT_EQ(now.image, big);
}

TEST_F(FullSize, ACachedRawPreviewIsUsedForItsMetadata)
{
    const auto assets = importCloudPhotos({QStringLiteral("raw/kodak-c330.kdc.raw")}, false);
    if (assets.isEmpty())
        GTEST_SKIP() << "RAW fixture not present";
    auto& cache = PHPersistentThumbnailAndMetadataCache::sharedPHPersistentThumbnailAndMetadataCache();
    // The 64 by 48 marker deliberately disagrees with the cached PixelWidth of 1216. A preview 64
    // wide can therefore only be the cached thumbnail, neither a decode nor a size taken from the
    // dictionary.
    QImage marker(64, 48, QImage::Format_RGB32);
    marker.fill(Qt::red);
    cache.cacheThumbnailImage(NSCGImage::imageWithNSImage(marker), 0, assets[0]);
    cache.cacheMetadataDictionary({{"PixelWidth", 1216.0}, {"Marker", "cached"}}, assets[0]);
    // The JPEG is written on the cache's own queue.
    ASSERT_TRUE(pumpUntil([&] { return cache.thumbnailImageForSlot(0, assets[0]) != nullptr; }));
    const auto info = AssetInfo::assetInfoWithAsset(assets[0]);
    // The data passed in is no image at all, so the "Marker" entry has to come from the cache.
    const QVariantMap metadata = info->metadataForFullSizeImageData(QByteArray("unused"), "com.kodak.raw-image", 1, true);
    EXPECT_EQ(metadata.value("Marker").toString(), "cached");
    ASSERT_TRUE(info->previewFullSizeImage());
    EXPECT_EQ(info->previewFullSizeImage()->extent().size.width, 64);
}

TEST(AssetInfoPlaceholder, WithoutAThumbnailTheTemporaryPlaceholderIsAGreySquare)
{
    const auto asset = libraryAssetWithResources({{PHAssetResourceTypePhoto, "public.jpeg", "absent.jpg"}});
    ASSERT_TRUE(asset);
    const auto info = AssetInfo::assetInfoWithAsset(asset);
    // Asked for 300 by 200, the placeholder still comes out as a square of 300: the smaller number
    // does not become its height.
    const auto placeholder = info->makeTemporaryPlaceholderImage({300, 200});
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->extent(), (CGRect{{0, 0}, {300, 300}}));
    const CGImageRef pixels = CIContext::contextWithOptions()->createCGImage(placeholder, placeholder->extent());
    const QImage image = CGImageCopyQImage(pixels).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(300, 300));
    // Two opposite corners and the centre would show a gradient or an edge left unpainted. The
    // tolerance of 1 allows for rounding in the colour conversion.
    for (const QPoint p : {QPoint(0, 0), QPoint(150, 150), QPoint(299, 299)}) {
        const QRgb rgb = image.pixel(p);
        EXPECT_NEAR(qRed(rgb), 97, 1);
        EXPECT_NEAR(qGreen(rgb), 97, 1);
        EXPECT_NEAR(qBlue(rgb), 97, 1);
    }
}

TEST(AssetInfoPlaceholder, DroppingTheMovieTellsThePlayersFirst)
{
    const auto info = AssetInfo::assetInfoWithAsset(libraryAssetWithResources({}));
    // The local pointer keeps the movie alive after the record drops it, so its address can still
    // be compared. The path need not exist, as nothing is played.
    const auto movie = AVAsset::assetWithURL(QUrl::fromLocalFile("/nowhere/clip.mov"));
    info->setAvAsset(movie);
    const void* told = nullptr;
    int count = 0;
    // No sender is given, so posts from any object are counted, including the later one without an
    // object.
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        kWillDeallocateAVPlayerNotification, nullptr, nullptr, [&](const NSNotification& n) {
            told = n.object;
            ++count;
        });
    info->clearCaches();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(told, movie.get());
    EXPECT_FALSE(info->avAsset());
    // The movie is already gone, yet the notification is posted again, this time with a null
    // object. Observers must cope with that.
    info->removeAudioVideoFile();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(told, nullptr);
}

TEST(AssetInfoPlaceholder, CreationRecordsTheClassificationInTheMetadataStore)
{
    const auto asset = libraryAssetWithResources({{PHAssetResourceTypePhoto, "public.jpeg", "IMG_7.JPG"},
                                                  {PHAssetResourceTypeAlternatePhoto, "com.canon.cr2-raw-image", "IMG_7.CR2"}});
    ASSERT_TRUE(asset);
    const auto store = AssetMetadataManager::sharedAssetMetadataManager()->phMetadataDBManager();
    ASSERT_TRUE(store);
    // A row the indexer made before the facts were known.
    ASSERT_TRUE(store->updateMetadataCacheEntry(store->cacheEntryForIdentifier(asset->localIdentifier())));
    // Establishes that the row is still marked as needing an update, so the cleared mark further
    // down can be put down to creating the record.
    const auto before = std::dynamic_pointer_cast<PHMetadataCacheEntry>(store->metadataForAsset(asset, false));
    ASSERT_TRUE(before);
    ASSERT_TRUE(before->needsUpdate);

    // The returned record is dropped at once; what counts here is the row that its creation
    // writes.
    AssetInfo::assetInfoWithAsset(asset);
    const auto after = std::dynamic_pointer_cast<PHMetadataCacheEntry>(store->metadataForAsset(asset, false));
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->needsUpdate);
    EXPECT_TRUE(after->isRAW);
    EXPECT_TRUE(after->isRAWPlusJPEG);
    // Type and file name are those of the RAW file, although the JPEG is listed first.
    EXPECT_EQ(after->uti, "com.canon.cr2-raw-image");
    EXPECT_EQ(after->originalFileName, "IMG_7.CR2");
}

TEST(AssetInfoPlaceholder, AFileGetsAScreenPreviewAndNoFullSizeLoad)
{
    const QString source = fixturePath(kSony);
    if (source.isEmpty())
        GTEST_SKIP() << "fixture not present";
    const QString path = scratchFolder("file-previews") + "/sony.jpg";
    ASSERT_TRUE(QFile::copy(source, path));
    const auto info = AssetInfo::assetInfoWithAsset(PHURLAsset::assetWithURL(QUrl::fromLocalFile(path)));
    Heard heard(info->asset());

    // The files image manager gives no data: no block, no report, and the next request may ask again.
    Outcome full;
    // Asks for full size with downloading allowed, and still gets no preview and no call of the
    // block.
    EXPECT_FALSE(info->placeholderImageWithHighestQuality(true, false, true, full.block()));
    settle();
    EXPECT_EQ(full.calls, 0);
    EXPECT_TRUE(heard.snapshot().isEmpty());
    EXPECT_FALSE(info->loadingFullSize());
    Outcome again;
    info->placeholderImageWithHighestQuality(true, false, true, again.block());
    settle();
    // Zero calls show that the first request left nothing pending: a request made during a load
    // would have been answered at once, raising this to 1.
    EXPECT_EQ(again.calls, 0);

    // The lower quality is the file's image fitted to the screen, portrait or not.
    Outcome scaled;
    const auto preview = info->placeholderImageWithHighestQuality(false, true, false, scaled.block());
    ASSERT_TRUE(preview);
    settle();
    EXPECT_EQ(scaled.calls, 1);
    EXPECT_TRUE(scaled.success);
    const CGSize screen = AssetInfo::scaledScreenSize();
    const CGSize size = preview->extent().size;
    // Without a known screen size there is no bound to compare with. Otherwise longer side is held
    // against longer side, which makes the check independent of orientation.
    if (screen.width > 0) {
        EXPECT_LE(std::max(size.width, size.height), std::max(screen.width, screen.height));
    }
    // Not known without asking; asked once, it is kept.
    EXPECT_EQ(info->placeholderImageSizeForHighestQuality(false, false).width, 0);
    // The second argument permits working the size out. The call before it, without that
    // permission, has to report a width of 0 although a preview was just returned.
    EXPECT_EQ(info->placeholderImageSizeForHighestQuality(false, true).width, size.width);
    EXPECT_EQ(info->lowQualityPlaceholderImageSize().width, size.width);
    EXPECT_FALSE(info->temporaryPlaceholderImage());
}
