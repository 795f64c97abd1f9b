/*
 * Checks the photo library cache at two levels. Caches built on the stack show eviction, slot
 * reuse and sharing between threads, while the cloud tests run real loads through the shared cache
 * against a simulated network. A load reports through a LoadResult and may call back from another
 * queue, so the tests pump events until its completion counter rises before they read anything.
 * The shared cache and the network simulation belong to the whole process, which is why each load
 * uses newly imported assets and the fixture resets the simulation afterwards.
 */
#include "CloudLibraryFixture.h"
#include "LibraryFixture.h"

#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/model/PHEditDocument.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PhotoLibraryCache.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHContentEditingInput.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Movies.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMutex>
#include <atomic>
#include <thread>
#include <vector>

using namespace lumora::test;

namespace {

const QString kSony = QStringLiteral("jpeg/sony-a6000.jpg");
const QString kHEIC = QStringLiteral("heic/example.heic");
const QString kKodak = QStringLiteral("raw/kodak-c330.kdc.raw");
// One import entry naming two files, RAW before JPEG. The tests expect a single asset from it that
// offers both originals.
const QString kPair = QStringLiteral("raw/kodak-c330.kdc.raw|jpeg/sony-a6000.jpg");

// Builds an asset from a bare record without importing it, so these cache tests need no library.
// Each n gives its own uuid, for example SLOT5 for 5.
std::shared_ptr<PHAsset> unsavedPhoto(int n)
{
    PHAssetRecord record;
    record.uuid = QStringLiteral("SLOT%1").arg(n);
    return std::make_shared<PHAsset>(record);
}

/// What one load reported, filled on the main queue or a Photos queue.
struct LoadResult {
    // A counter and not a flag, so that a load which completes twice can be told from one that
    // completes once.
    std::atomic<int> completions{0};
    QMutex lock;
    std::shared_ptr<AssetInfo> info;
    bool ownData = false;
    NSError error;
    bool cancelled = false;
    QStringList titles;

    // The handler captures this object by pointer, so the LoadResult has to outlive every call
    // made to it.
    PhotoLibraryCache::CompletionHandler completion()
    {
        return [this](const std::shared_ptr<AssetInfo>& i, bool own, const NSError& e, bool c) {
            QMutexLocker guard(&lock);
            info = i;
            ownData = own;
            error = e;
            cancelled = c;
            // Raised last, after the other fields are stored. A waiter that sees a count above
            // zero can therefore read them without taking the lock.
            ++completions;
        };
    }
};

class CloudPhotos : public ::testing::Test {
protected:
    // A skip returns before the cloud library is set up, and the test body then does not run.
    void SetUp() override
    {
        if (fixturePath(kSony).isEmpty() || fixturePath(kKodak).isEmpty())
            GTEST_SKIP() << "camera fixtures not present";
        useCloudLibrary();
    }
    // The simulation is a static setting, so a failing, slow or offline network would otherwise
    // carry over into the next test.
    void TearDown() override { PHPhotoLibrary::setNetworkSimulation({}); }

    /// Runs a content-editing load to its end.
    void load(const std::shared_ptr<PHAsset>& asset, bool fetchRAW, bool preferJPEG, LoadResult& result,
              PhotoLibraryCache::ProgressHandler progress = nullptr)
    {
        // Without a handler from the caller, titles are recorded with consecutive repeats dropped:
        // ten reports named "Downloading" leave one entry, so the list shows the phases in order
        // and not the number of steps. With the caller's own handler, result.titles stays empty.
        if (!progress)
            progress = [&result](double, bool*, bool, const QString& title, bool) {
                QMutexLocker guard(&result.lock);
                if (result.titles.isEmpty() || result.titles.last() != title)
                    result.titles.append(title);
            };
        PhotoLibraryCache::sharedLibraryCache().updateAssetInfoForAsset(asset, true, fetchRAW, false, preferJPEG,
                                                                        progress, result.completion());
        // A timeout here leaves load() only, not the calling test, so callers still have to check
        // the result themselves.
        ASSERT_TRUE(pumpUntil([&] { return result.completions > 0; }));
        pumpUntil([] { return false; }, 0); // anything queued behind the completion
        // The extra pumping above gives a second completion its chance to arrive, which would make
        // this 2.
        EXPECT_EQ(result.completions, 1);
    }
};

} // namespace

TEST(PhotoLibraryCache, KeepsTwentyRecordsFirstMadeFirstEvicted)
{
    // A cache of its own, so the entry counts below do not depend on what other tests left in the
    // shared one.
    PhotoLibraryCache cache;
    QList<std::shared_ptr<PHAsset>> assets;
    for (int i = 0; i < 21; ++i)
        assets.append(unsavedPhoto(i));
    // Passing true makes a missing record. The lookups without it only search, which lets them
    // test for absence without changing the cache.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(cache.assetInfoForAsset(assets[i], true));
    // Looking the first one up does not protect it.
    EXPECT_TRUE(cache.assetInfoForAsset(assets[0]));
    // Assets 0 to 19 fill all twenty places. Adding 20 pushes out 0, the count stays at 20, and
    // asset 1 becomes the oldest.
    cache.assetInfoForAsset(assets[20], true);
    EXPECT_EQ(cache.numberOfEntries(), 20);
    EXPECT_FALSE(cache.assetInfoForAsset(assets[0]));
    EXPECT_TRUE(cache.assetInfoForAsset(assets[1]));
    // The next one takes the second-oldest, though entries were made within one clock tick.
    cache.assetInfoForAsset(assets[0], true);
    EXPECT_FALSE(cache.assetInfoForAsset(assets[1]));
    EXPECT_TRUE(cache.assetInfoForAsset(assets[20]));

    // Making a record for an asset that already has one replaces it in place: the object is new,
    // but the slot index stays the same and no other entry is displaced.
    const int slot = cache.indexForAsset(assets[5]);
    const auto before = cache.assetInfoForAsset(assets[5]);
    const auto remade = cache.makeAssetInfo(assets[5]);
    EXPECT_NE(remade, before);
    EXPECT_EQ(cache.indexForAsset(assets[5]), slot);
    EXPECT_EQ(cache.assetInfoForAsset(assets[5]), remade);

    cache.purgeAssetInfoForAsset(assets[5]);
    EXPECT_FALSE(cache.assetInfoForAsset(assets[5]));
    // Purging really frees the place, so the full twenty become nineteen.
    EXPECT_EQ(cache.numberOfEntries(), 19);
    // A file asset never matches a library photo, whatever their identifiers.
    EXPECT_FALSE(cache.assetInfoForAsset(PHURLAsset::assetWithURL(QUrl::fromLocalFile("/SLOT6/L0/001"))));
}

// Eight threads race to make the same missing record. They can agree on one object only if looking
// up and inserting happen as a single step inside the cache.
TEST(PhotoLibraryCache, ThreadsAskingForOneAssetShareOneRecord)
{
    PhotoLibraryCache cache;
    const auto asset = unsavedPhoto(99);
    std::vector<std::shared_ptr<AssetInfo>> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes its own element of the presized vector, so the vector needs no lock. The
    // index t is captured by value because the loop changes it while the threads run.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { seen[t] = cache.assetInfoForAsset(asset, true); });
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& info : seen)
        EXPECT_EQ(info, seen.front());
    // Equal pointers alone would not reveal a second entry left in another slot, so the count is
    // checked too.
    EXPECT_EQ(cache.numberOfEntries(), 1);
}

// Resource order matters in these cases. Of two plain photos the later one wins, so a.jpg then
// b.jpg gives b.jpg, while a video listed first is taken even though a photo follows it and the
// JPEG is preferred.
TEST(PhotoLibraryCache, ChoosesTheOriginalToFetch)
{
    const QString raw = "com.kodak.raw-image", jpeg = "public.jpeg";
    struct Case {
        const char* name;
        QList<ResourceEntry> resources;
        bool preferJPEG;
        // Null means that no resource should be chosen, as when an asset carries adjustment data
        // alone.
        const char* expected;
    } cases[] = {
        {"pair, RAW wanted", {{PHAssetResourceTypePhoto, jpeg, "p.jpg"}, {PHAssetResourceTypeAlternatePhoto, raw, "p.kdc"}}, false, "p.kdc"},
        {"pair, JPEG preferred", {{PHAssetResourceTypePhoto, jpeg, "p.jpg"}, {PHAssetResourceTypeAlternatePhoto, raw, "p.kdc"}}, true, "p.jpg"},
        {"the last photo", {{PHAssetResourceTypePhoto, jpeg, "a.jpg"}, {PHAssetResourceTypePhoto, jpeg, "b.jpg"}}, false, "b.jpg"},
        {"a video at once", {{PHAssetResourceTypeVideo, "com.apple.quicktime-movie", "v.mov"}, {PHAssetResourceTypePhoto, jpeg, "c.jpg"}}, true, "v.mov"},
        {"nothing to fetch", {{PHAssetResourceTypeAdjustmentData, "", "Adjustments.plist"}}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto asset = libraryAssetWithResources(c.resources);
        ASSERT_TRUE(asset);
        const auto resource = PhotoLibraryCache::resourceForOriginalImage(asset, c.preferJPEG);
        if (c.expected) {
            ASSERT_TRUE(resource);
            EXPECT_EQ(resource->originalFilename(), c.expected);
        } else {
            EXPECT_FALSE(resource);
        }
    }
}

// Versions 1 and 7 are the accepted edges and 0 and 8 lie just outside them. A version that is not
// a number, a foreign identifier or a cleared accept flag also leads to refusal.
TEST(PhotoLibraryCache, AcceptsOnlyItsOwnAdjustmentDataOfKnownVersions)
{
    struct Case {
        bool accept;
        const char* identifier;
        const char* version;
        bool expected;
    } cases[] = {
        {true, "com.orvane.lumora", "1", true},   {true, "com.orvane.lumora", "7", true},
        {true, "com.orvane.lumora", "8", false},  {true, "com.orvane.lumora", "0", false},
        {true, "com.orvane.lumora", "x", false},  {true, "com.other.editor", "1", false},
        {false, "com.orvane.lumora", "1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(c.accept).arg(c.identifier, c.version).toStdString());
        // Counts calls of the observer, which is shown the adjustment data exactly once whether it
        // is then accepted or refused.
        int offered = 0;
        const auto options = PhotoLibraryCache::makePHContentEditingInputRequestOptions(
            c.accept, true, nullptr, [&](const std::shared_ptr<PHAdjustmentData>&) { ++offered; });
        EXPECT_TRUE(options.networkAccessAllowed);
        EXPECT_EQ(options.canHandleAdjustmentData(std::make_shared<PHAdjustmentData>(c.identifier, c.version, QByteArray())),
                  c.expected);
        EXPECT_EQ(offered, 1);
    }
}

TEST(PhotoLibraryCache, AFileAssetCompletesAtOnceWithoutAnEntry)
{
    // The bytes are no valid image, yet no error is expected below: the load does not depend on
    // the file being decodable.
    const QString path = scratchFile("file.jpg", "not really a jpeg");
    const auto file = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
    LoadResult result;
    PhotoLibraryCache::sharedLibraryCache().updateAssetInfoForAsset(file, true, true, false, false, nullptr,
                                                                    result.completion());
    // Nothing is pumped first, because for a file asset the completion has to run before the
    // update call returns.
    ASSERT_EQ(result.completions, 1);
    ASSERT_TRUE(result.info);
    EXPECT_EQ(result.info->asset(), file);
    EXPECT_FALSE(result.ownData);
    EXPECT_FALSE(result.error);
    EXPECT_FALSE(PhotoLibraryCache::sharedLibraryCache().assetInfoForAsset(file));
}

TEST_F(CloudPhotos, ARawPlusJPEGPairFetchesItsRawOriginalWithProgress)
{
    const auto assets = importCloudPhotos({kPair}, true);
    ASSERT_EQ(assets.size(), 1);
    LoadResult result;
    // The RAW is not requested up front, but the pair's original still has to arrive.
    load(assets[0], false, false, result);
    ASSERT_TRUE(result.info);
    EXPECT_FALSE(result.error) << result.error.localizedDescription().toStdString();
    EXPECT_TRUE(result.ownData);
    EXPECT_TRUE(result.info->isRAWPlusJPEG());
    QFile raw(fixturePath(kKodak));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // Comparing every byte with the fixture shows that the original arrived whole and unconverted.
    EXPECT_EQ(result.info->rawImageData(), raw.readAll());
    EXPECT_TRUE(result.info->originalFileName().endsWith(".kdc"));
    EXPECT_TRUE(result.info->editingContentEditingInput());
    EXPECT_FALSE(result.info->editingMetadataDictionary().isEmpty());
    // As load() drops repeated titles, one entry means that all progress came under this one name.
    EXPECT_EQ(result.titles, QStringList({"Downloading"}));
    // The record handed to the completion must be the very object the cache keeps, not a copy.
    EXPECT_EQ(PhotoLibraryCache::sharedLibraryCache().assetInfoForAsset(assets[0]), result.info);

    // Asked for up front and preferring the JPEG, another pair brings in the JPEG's bytes.
    const auto second = importCloudPhotos({kPair}, true);
    // A freshly imported asset, so the record loaded for the first pair cannot answer for this
    // one.
    ASSERT_EQ(second.size(), 1);
    LoadResult jpeg;
    load(second[0], true, true, jpeg);
    ASSERT_TRUE(jpeg.info);
    QFile sony(fixturePath(kSony));
    ASSERT_TRUE(sony.open(QIODevice::ReadOnly));
    EXPECT_EQ(jpeg.info->rawImageData(), sony.readAll());
    EXPECT_EQ(jpeg.titles, QStringList({"Downloading Content Editing Input"}));
}

// Sets two kinds of unusable edit side by side: one under a foreign identifier, and one under the
// accepted identifier with a version above the accepted range.
TEST_F(CloudPhotos, AnotherProgramsEditGetsNoSecondDownloadAndVersionEightIsRefused)
{
    const auto assets = importCloudPhotos({kPair, kSony}, false);
    ASSERT_EQ(assets.size(), 2);
    // The foreign edit makes ownData false, and the original is then left unfetched without that
    // counting as an error.
    ASSERT_TRUE(setAdjustmentData(assets[0], "com.other.editor", "1"));
    LoadResult other;
    load(assets[0], false, false, other);
    ASSERT_TRUE(other.info);
    EXPECT_FALSE(other.ownData);
    EXPECT_FALSE(other.error);
    EXPECT_TRUE(other.info->rawImageData().isEmpty());

    // Version 8 is refused as adjustment data, so the editing input comes without any, although
    // ownData stays true.
    ASSERT_TRUE(setAdjustmentData(assets[1], "com.orvane.lumora", "8"));
    LoadResult newer;
    load(assets[1], false, false, newer);
    ASSERT_TRUE(newer.info);
    EXPECT_TRUE(newer.ownData);
    ASSERT_TRUE(newer.info->editingContentEditingInput());
    EXPECT_FALSE(newer.info->editingContentEditingInput()->adjustmentData());
}

TEST_F(CloudPhotos, ADownloadFailingMidwayKeepsNoPartialOriginal)
{
    const auto assets = importCloudPhotos({kPair}, true);
    ASSERT_EQ(assets.size(), 1);
    LoadResult result;
    // The first phase downloads the editing input; the original's download then fails midway.
    load(assets[0], true, false, result, [](double progress, bool*, bool, const QString&, bool secondFollows) {
        // Switching the simulation only when the first phase reports 1.0 with another to follow
        // leaves that phase untouched. The second then breaks off after step 2 of 4, with some
        // bytes already delivered.
        if (secondFollows && progress == 1.0) {
            PHNetworkSimulation failing;
            failing.progressSteps = 4;
            failing.failAfterStep = 2;
            PHPhotoLibrary::setNetworkSimulation(failing);
        }
    });
    ASSERT_TRUE(result.info);
    EXPECT_EQ(result.error.domain(), PHPhotosErrorDomain);
    EXPECT_EQ(result.error.code(), PHPhotosErrorNetworkError);
    EXPECT_FALSE(result.cancelled);
    // The record survives the failure, since its editing input did load. The half-received
    // original is dropped, and the error is also stored on the record.
    EXPECT_TRUE(result.info->rawImageData().isEmpty());
    EXPECT_EQ(result.info->loadingError().code(), PHPhotosErrorNetworkError);
}

TEST_F(CloudPhotos, StoppingTheOriginalsDownloadReportsCancelled)
{
    const auto assets = importCloudPhotos({kPair}, true);
    ASSERT_EQ(assets.size(), 1);
    // Eight delayed steps keep the download running long enough for the handler to stop it
    // partway.
    PHNetworkSimulation slow;
    slow.progressSteps = 8;
    slow.stepDelayMilliseconds = 20;
    PHPhotoLibrary::setNetworkSimulation(slow);
    LoadResult result;
    load(assets[0], true, false, result, [](double progress, bool* stop, bool, const QString& title, bool follows) {
        // The follows flag is false only in the last phase, so the stop request hits the
        // original's download and not the editing input before it.
        if (!follows && title == "Downloading" && progress >= 0.25)
            *stop = true;
    });
    ASSERT_TRUE(result.info);
    // Stopping is reported through the cancelled flag, which the failed download above leaves
    // false. The partial data is discarded here as well.
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.info->rawImageData().isEmpty());
}

TEST_F(CloudPhotos, WithoutNetworkTheEditingInputFails)
{
    const auto assets = importCloudPhotos({kHEIC}, true);
    if (assets.isEmpty())
        GTEST_SKIP() << "no HEIC fixture";
    // Taken offline only after the import, so that the load is the first thing to meet the missing
    // network.
    PHNetworkSimulation offline;
    offline.networkAvailable = false;
    PHPhotoLibrary::setNetworkSimulation(offline);
    LoadResult result;
    load(assets[0], false, false, result);
    // Unlike a failure in the original's download, a failure of the editing input gives no record
    // at all, and no entry stays behind in the cache.
    EXPECT_FALSE(result.info);
    EXPECT_EQ(result.error.domain(), PHPhotosErrorDomain);
    EXPECT_FALSE(PhotoLibraryCache::sharedLibraryCache().assetInfoForAsset(assets[0]));
}

namespace {

/// Answers every movie request with nothing: no movie and no error.
class SilentImageManager : public PHImageManager {
public:
    // Calls the handler before returning the request id, so the caller sees its result before it
    // knows which request it belongs to.
    PHImageRequestID requestAVAssetForVideo(const std::shared_ptr<PHAsset>&, const PHVideoRequestOptions*,
                                            VideoResultHandler resultHandler) override
    {
        resultHandler(QUrl(), {});
        return 1;
    }
};

} // namespace

// The first half uses a manager that yields neither movie nor error, so the cache has to supply an
// error of its own. The second half loads a real movie through the same call.
TEST_F(CloudPhotos, VideosGetTheirMovieOrErrorEleventHundred)
{
    const auto silent = std::make_shared<SilentImageManager>();
    AssetInfo::setImageManagerProvider([silent](const std::shared_ptr<PHAsset>&) { return silent; });
    NSError error;
    std::shared_ptr<AssetInfo> info;
    bool done = false;
    PhotoLibraryCache::sharedLibraryCache().updateAssetInfoForVideoAsset(
        unsavedPhoto(500), false, nullptr,
        [&](const std::shared_ptr<AssetInfo>& i, const NSError& e, bool, bool) {
            info = i;
            error = e;
            done = true;
        });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    // The provider is static, so it is cleared before the second half, which needs a real answer.
    AssetInfo::setImageManagerProvider(nullptr);
    EXPECT_FALSE(info);
    // The manager reported no error, so this one carries the cache's own domain and not that of
    // the photo framework.
    EXPECT_EQ(error.domain(), kPhotoLibraryCacheErrorDomain);
    EXPECT_EQ(error.code(), 1100);
    EXPECT_EQ(error.localizedDescription(), "iOS Photo Library failed to load video data");

    const QString movie = testMovie(TestMovie::H264);
    if (movie.isEmpty())
        GTEST_SKIP() << "ffmpeg not installed";
    const auto assets = importCloudPhotos({movie}, true);
    ASSERT_EQ(assets.size(), 1);
    ASSERT_EQ(assets[0]->mediaType(), PHAssetMediaTypeVideo);
    std::atomic<int> reports{0};
    // Without this reset the wait below would end at once on the first half's completion.
    done = false;
    PhotoLibraryCache::sharedLibraryCache().updateAssetInfoForVideoAsset(
        assets[0], true, [&](double, const NSError&, bool*, const QVariantMap&) { ++reports; },
        [&](const std::shared_ptr<AssetInfo>& i, const NSError& e, bool, bool) {
            info = i;
            error = e;
            done = true;
        });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    ASSERT_TRUE(info) << error.localizedDescription().toStdString();
    ASSERT_TRUE(info->avAsset());
    // The movie has to exist as a local file, not merely be named by the asset.
    EXPECT_TRUE(QFile::exists(info->avAsset()->URL().toLocalFile()));
    EXPECT_FALSE(info->loadingFullSize());
    EXPECT_GT(reports, 0);
    EXPECT_EQ(PhotoLibraryCache::sharedLibraryCache().assetInfoForAsset(assets[0]), info);
}

TEST_F(CloudPhotos, APhotosEditDocumentOpensAPairThroughTheCache)
{
    FileLibraryServices::install();
    // Two separate pairs, one per case, so the JPEG case cannot be answered from the record that
    // the RAW case loaded.
    const auto assets = importCloudPhotos({kPair, kPair}, true);
    ASSERT_EQ(assets.size(), 2);
    QFile raw(fixturePath(kKodak)), sony(fixturePath(kSony));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly) && sony.open(QIODevice::ReadOnly));
    // Read once and kept, because a second readAll() on the same open file would start at its end
    // and return nothing.
    const QByteArray rawBytes = raw.readAll(), jpegBytes = sony.readAll();
    struct Case {
        bool editJPEG;
        QByteArray expected;
    } cases[] = {{false, rawBytes}, {true, jpegBytes}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].editJPEG);
        auto document = std::make_shared<PHEditDocument>();
        ASSERT_TRUE(document->openWithAsset(assets[i]));
        std::atomic<int> calls{0};
        std::shared_ptr<AssetInfo> info;
        std::shared_ptr<PHContentEditingInput> input;
        NSError error;
        // The override makes the choice explicit: editJPEG false must bring the RAW bytes and true
        // the JPEG bytes, from pairs imported alike.
        document->contentEditingInputWithRAWPlusJPEGOverride(
            true, cases[i].editJPEG, nullptr,
            [&](const std::shared_ptr<PHContentEditingInput>& in, const std::shared_ptr<AssetInfo>& record,
                const QString&, const NSError& e) {
                input = in;
                info = record;
                error = e;
                ++calls;
            });
        ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
        // Lets anything still queued run, so that a repeated callback would show in the count.
        pumpUntil([] { return false; }, 0);
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(error) << error.localizedDescription().toStdString();
        ASSERT_TRUE(info);
        EXPECT_TRUE(input);
        // The document must hand on the record held by the shared cache, not load one for itself.
        EXPECT_EQ(info, PhotoLibraryCache::sharedLibraryCache().assetInfoForAsset(assets[i]));
        EXPECT_EQ(info->rawImageData(), cases[i].expected);
    }
    // Removes the services installed at the start, which are shared by the whole process.
    LibraryServices::setShared(nullptr);
}
