/*
 * Checks what image, data, movie and resource requests answer: sizes, orientation, delivery order,
 * threads, errors, cloud downloads and cancellation. Synchronous requests go through requestSync,
 * which has its answer when the call returns. Asynchronous ones leave their result in a Collector
 * or in captured locals while pumpUntil drains the main queue, where image results arrive. The
 * PhotosCloud tests build their own library whose originals are not stored locally, and steer its
 * downloads through a process-wide network simulation that is reset after each test.
 */
#include "PhotosTestLibrary.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHAssetResourceManager.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "tests/support/Fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

namespace {

// One call of a result handler. The image is null when the request failed or was cancelled, and
// info then tells why through its error, cancelled or in-cloud key.
struct Delivery {
    CGImageRef image;
    QVariantMap info;
    bool onMainThread = false;
};

// Collects the deliveries of one request.
struct Collector {
    // Guards the list, because count() may poll it while a handler appends on another thread.
    std::mutex mutex;
    QList<Delivery> deliveries;
    // The returned handler captures this, so the collector must outlive the last delivery of its
    // request.
    PHImageManager::ResultHandler handler()
    {
        return [this](const CGImageRef& image, const QVariantMap& info) {
            std::lock_guard<std::mutex> lock(mutex);
            // The thread is asked for inside the handler, so the entry records where the delivery
            // ran, not where the list is read later.
            deliveries.append({image, info, isMainThread()});
        };
    }
    qsizetype count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return deliveries.size();
    }
};

// Runs the main queue until `done` holds (or ten seconds pass).
template <typename Done>
bool pumpUntil(Done done)
{
    // The predicate is tested right after each drain and before the sleep, so a result delivered
    // in this pass ends the wait at once.
    for (int i = 0; i < 10000; ++i) {
        dispatch_main_queue_drain();
        if (done())
            return true;
        QThread::msleep(1);
    }
    return false;
}

// Looks in whichever library is in use at the time, so a test selects its library before calling
// this.
PHAssetPtr asset(const QString& identifier)
{
    return PHAsset::fetchAssetsWithLocalIdentifiers({identifier}, nullptr)->firstObject();
}

// With the default Fast resizing an aspect-fill result may be larger than the target box; a test
// that needs the exact box passes Exact.
PHImageRequestOptions options(PHImageRequestOptionsDeliveryMode mode, bool synchronous,
                              PHImageRequestOptionsResizeMode resize = PHImageRequestOptionsResizeModeFast)
{
    PHImageRequestOptions o;
    o.setDeliveryMode(mode);
    o.setSynchronous(synchronous);
    o.setResizeMode(resize);
    return o;
}

// The lambda writes to locals of this function by reference, so the options must be synchronous: a
// later answer would find those locals gone. On failure the returned image is null and the reason
// is left in info.
CGImageRef requestSync(const PHAssetPtr& a, CGSize size, PHImageContentMode mode, const PHImageRequestOptions& o,
                       QVariantMap* info = nullptr)
{
    CGImageRef result;
    int calls = 0;
    PHImageManager::defaultManager()->requestImageForAsset(a, size, mode, &o, [&](const CGImageRef& image, const QVariantMap& i) {
        result = image;
        ++calls;
        if (info)
            *info = i;
    });
    // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and does not
    // compile in a function that returns an image.
    EXPECT_EQ(calls, 1) << "a synchronous request answers once, before it returns";
    return result;
}

// Mean absolute difference of the grey values of two images of one size, 0 … 255.
double meanDifference(const QImage& a, const QImage& b)
{
    // Both images must have the same size and must not be empty, since b is read at the
    // coordinates of a and the sum is divided by the pixel count. The caller asserts both before
    // it gets here.
    const QImage ga = a.convertToFormat(QImage::Format_Grayscale8);
    const QImage gb = b.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y < ga.height(); ++y)
        for (int x = 0; x < ga.width(); ++x)
            sum += std::abs(int(ga.constScanLine(y)[x]) - int(gb.constScanLine(y)[x]));
    // Two 40x80 images that differ by 8 in every pixel give 25600 / 3200 = 8.
    return sum / (ga.width() * ga.height());
}

// A file that cannot be opened gives an empty array, which never equals the 32-byte digest of data
// that was really received.
QByteArray fileHash(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A library holding f1 and f6 whose originals are in the cloud only.
struct CloudLibrary {
    QString path;
    // Local identifiers of the two photos; both stay empty unless the import returned exactly two.
    QString f1, f6;
};

CloudLibrary makeCloudLibrary()
{
    CloudLibrary c;
    c.path = PhotosTestLibrary::makeEmptyLibrary(QStringLiteral("cloud"));
    // A fixed UTC date keeps the staged files independent of the clock and time zone of the
    // machine.
    const QDateTime date(QDate(2021, 5, 5), QTime(9, 0), QTimeZone::utc());
    const QString f1 = PhotosTestLibrary::stageFile(QStringLiteral("jpeg/orientation/f1-exif.jpg"), QStringLiteral("c1.jpg"), date);
    const QString f6 = PhotosTestLibrary::stageFile(QStringLiteral("jpeg/orientation/f6-exif.jpg"), QStringLiteral("c6.jpg"), date);
    PhotosTool::ImportOptions import;
    import.notDownloaded = true;
    NSError error;
    const QStringList ids = PhotosTool::importFiles(c.path, {f1, f6}, import, &error);
    // Identifiers are matched to files by position, f1 first. With any other count neither is set,
    // and SetUp turns the empty f1 into a failure.
    if (ids.size() == 2) {
        c.f1 = ids[0];
        c.f6 = ids[1];
    }
    // The identifiers belong to this library, so it must be the one in use before a test fetches
    // by them.
    PhotosTestLibrary::useLibrary(c.path);
    return c;
}

class PhotosCloud : public ::testing::Test {
protected:
    // A skip or a failed assertion in SetUp keeps the test body from running, so the tests use
    // m_cloud.f1 without checking it first.
    void SetUp() override
    {
        if (lumora::test::fixturePath(QStringLiteral("jpeg/orientation/f1-exif.jpg")).isEmpty())
            GTEST_SKIP() << "fixtures not present";
        m_cloud = makeCloudLibrary();
        ASSERT_FALSE(m_cloud.f1.isEmpty());
    }
    // The simulation is static state of the process. Without the reset, the slow or failing
    // network of one test would carry over to the next.
    void TearDown() override { PHPhotoLibrary::setNetworkSimulation({}); }
    CloudLibrary m_cloud;
};

} // namespace

TEST(PhotosImages, TargetSizesAndContentModes)
{
    REQUIRE_TEST_LIBRARY(lib);
    const auto sony = asset(lib.ids["sony"]);
    ASSERT_TRUE(sony);
    // The expected sizes below are worked out for a 3:2 picture 6000 pixels wide, so a different
    // source picture stops the test here and not in the table.
    ASSERT_EQ(sony->pixelWidth(), 6000u);
    struct Case {
        CGSize target;
        PHImageContentMode mode;
        PHImageRequestOptionsResizeMode resize;
        int width, height;
    };
    // Fit uses the smaller of the two scales and fill the larger. From 6000x4000 to 300x300,
    // 300/6000 gives 300x200 and 300/4000 gives 450x300, which Exact cuts to 300x300. For 100x1000
    // the width decides and 66.67 becomes 67; for 120x40 the height decides, 40/4000, which gives
    // 60x40.
    for (const Case& c : QList<Case>{{{300, 300}, PHImageContentModeAspectFit, PHImageRequestOptionsResizeModeFast, 300, 200},
                                     {{300, 300}, PHImageContentModeAspectFill, PHImageRequestOptionsResizeModeFast, 450, 300},
                                     {{300, 300}, PHImageContentModeAspectFill, PHImageRequestOptionsResizeModeExact, 300, 300},
                                     {{100, 1000}, PHImageContentModeAspectFit, PHImageRequestOptionsResizeModeExact, 100, 67},
                                     {{120, 40}, PHImageContentModeAspectFit, PHImageRequestOptionsResizeModeNone, 60, 40}}) {
        QVariantMap info;
        const CGImageRef image = requestSync(sony, c.target, c.mode,
                                             options(PHImageRequestOptionsDeliveryModeHighQualityFormat, true, c.resize), &info);
        ASSERT_TRUE(image) << c.target.width << "x" << c.target.height;
        // One pixel of tolerance leaves the rounding open, so 66.67 may come out as 66 or 67.
        EXPECT_NEAR(double(CGImageGetWidth(image)), c.width, 1) << c.target.width << "x" << c.target.height << " mode " << c.mode;
        EXPECT_NEAR(double(CGImageGetHeight(image)), c.height, 1) << c.target.width << "x" << c.target.height << " mode " << c.mode;
        EXPECT_FALSE(info.value(PHImageResultIsDegradedKey).toBool());
        EXPECT_GT(info.value(PHImageResultRequestIDKey).toInt(), 0);
    }
    // Small originals are never enlarged; the maximum size is the upright full size.
    const auto f6 = asset(lib.ids["f6"]);
    const CGImageRef full = requestSync(f6, PHImageManagerMaximumSize, PHImageContentModeAspectFit,
                                        options(PHImageRequestOptionsDeliveryModeHighQualityFormat, true));
    ASSERT_TRUE(full);
    // f6 carries a quarter-turn orientation: its stored pixels are 80x40 and the upright picture
    // is 40x80.
    EXPECT_EQ(CGImageGetWidth(full), 40u);
    EXPECT_EQ(CGImageGetHeight(full), 80u);
}

// Orientations 5 to 8 swap width and height, so ignoring the tag already fails the size checks.
// Orientations 2 to 4 keep the size, and only the pixel comparison with the peer decoder can tell
// them apart.
TEST(PhotosImages, EveryOrientationComesUpright)
{
    REQUIRE_TEST_LIBRARY(lib);
    for (int n = 1; n <= 8; ++n) {
        const auto a = asset(lib.ids[QStringLiteral("f%1").arg(n)]);
        ASSERT_TRUE(a) << n;
        EXPECT_EQ(a->pixelWidth(), 40u) << n;
        EXPECT_EQ(a->pixelHeight(), 80u) << n;
        const CGImageRef image = requestSync(a, PHImageManagerMaximumSize, PHImageContentModeAspectFit,
                                             options(PHImageRequestOptionsDeliveryModeHighQualityFormat, true));
        ASSERT_TRUE(image) << n;
        const QImage ours = CGImageCopyQImage(image);
        // A peer decoder applying the same EXIF orientation.
        QImageReader reader(lumora::test::fixturePath(QStringLiteral("jpeg/orientation/f%1-exif.jpg").arg(n)));
        // QImageReader leaves the EXIF orientation unapplied by default; without this call the
        // peer image for 5 to 8 would be 80x40.
        reader.setAutoTransform(true);
        const QImage peer = reader.read();
        ASSERT_FALSE(peer.isNull()) << n;
        ASSERT_EQ(ours.size(), peer.size()) << n;
        // Two JPEG decoders may round differently, so the test allows a small mean difference and
        // does not ask for equal pixels.
        EXPECT_LT(meanDifference(ours, peer), 8.0) << "orientation " << n;
    }
}

TEST(PhotosImages, DeliveryModesSynchronousAndAsynchronous)
{
    REQUIRE_TEST_LIBRARY(lib);
    const auto sony = asset(lib.ids["sony"]);
    struct Case {
        PHImageRequestOptionsDeliveryMode mode;
        bool expectDegradedFirst;
    };
    QSet<int> identifiers;
    for (const Case& c : QList<Case>{{PHImageRequestOptionsDeliveryModeOpportunistic, true},
                                     {PHImageRequestOptionsDeliveryModeHighQualityFormat, false},
                                     {PHImageRequestOptionsDeliveryModeFastFormat, false}}) {
        // A new collector for each mode keeps the counts of the three requests apart.
        Collector collector;
        const PHImageRequestOptions o = options(c.mode, false);
        const PHImageRequestID id = PHImageManager::defaultManager()->requestImageForAsset(
            sony, {400, 400}, PHImageContentModeAspectFit, &o, collector.handler());
        EXPECT_GT(id, 0);
        identifiers.insert(id);
        // Opportunistic delivery answers twice, first with a degraded preview and then with the
        // final image; the other two modes answer once.
        const qsizetype expected = c.expectDegradedFirst ? 2 : 1;
        ASSERT_TRUE(pumpUntil([&] { return collector.count() >= expected; })) << "mode " << c.mode;
        // Reaching the expected count does not rule out a surplus answer. The pause and second
        // drain give one time to arrive, and the exact size check below then catches it.
        QThread::msleep(20);
        dispatch_main_queue_drain();
        const QList<Delivery> got = collector.deliveries;
        ASSERT_EQ(got.size(), expected) << "mode " << c.mode;
        if (c.expectDegradedFirst) {
            EXPECT_TRUE(got.first().info.value(PHImageResultIsDegradedKey).toBool());
            ASSERT_TRUE(got.first().image);
            // The preview has to stay below the requested 400 on its longer side, while the final
            // image reaches it: 400 wide and 400 * 2/3 = 267 high.
            EXPECT_LT(std::max(CGImageGetWidth(got.first().image), CGImageGetHeight(got.first().image)), 400u);
        }
        for (const Delivery& d : got) {
            EXPECT_TRUE(d.onMainThread) << "asynchronous results arrive on the main queue";
            EXPECT_EQ(d.info.value(PHImageResultRequestIDKey).toInt(), id);
        }
        ASSERT_TRUE(got.last().image);
        // Fast format may settle for another size, so only the presence of its image is checked.
        if (c.mode != PHImageRequestOptionsDeliveryModeFastFormat) {
            EXPECT_EQ(CGImageGetWidth(got.last().image), 400u);
            EXPECT_NEAR(double(CGImageGetHeight(got.last().image)), 267, 1);
        }

        // The same mode synchronously: one final answer on the calling thread.
        QVariantMap info;
        EXPECT_TRUE(requestSync(sony, {400, 400}, PHImageContentModeAspectFit, options(c.mode, true), &info));
        // A fast-format answer may be marked as degraded although it is the only one, so that flag
        // is left open here.
        if (c.mode != PHImageRequestOptionsDeliveryModeFastFormat) {
            EXPECT_FALSE(info.value(PHImageResultIsDegradedKey).toBool());
        }
    }
    // A set drops duplicates, so a size of three proves that no request identifier was handed out
    // twice.
    EXPECT_EQ(identifiers.size(), 3);
}

TEST(PhotosImages, OriginalDataAndOrientation)
{
    REQUIRE_TEST_LIBRARY(lib);
    // Both assets must return the bytes of the same f6 source file, so "pair" shares the
    // expectations of "f6".
    for (const char* name : {"f6", "pair"}) {
        const auto a = asset(lib.ids[QString::fromLatin1(name)]);
        PHImageRequestOptions o;
        o.setVersion(PHImageRequestOptionsVersionOriginal);
        o.setSynchronous(true);
        QByteArray data;
        QString uti;
        int orientation = 0;
        // The request is synchronous, so the handler has filled the locals when the call returns.
        // Had it not run, data would be empty and orientation 0, and the checks below would fail.
        PHImageManager::defaultManager()->requestImageDataAndOrientationForAsset(
            a, &o, [&](const QByteArray& d, const QString& u, int orient, const QVariantMap& info) {
                data = d;
                uti = u;
                orientation = orient;
                EXPECT_FALSE(info.contains(PHImageErrorKey));
            });
        QFile original(lumora::test::fixturePath(QStringLiteral("jpeg/orientation/f6-exif.jpg")));
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        EXPECT_EQ(data, original.readAll()) << name;
        EXPECT_EQ(uti, QStringLiteral("public.jpeg")) << name;
        // The bytes are delivered untouched, so the turn is not applied but reported next to them
        // as the EXIF number.
        EXPECT_EQ(orientation, 6) << name;
    }
}

TEST(PhotosImages, MoviesComeAsTheirFilesAndGiveNoImage)
{
    REQUIRE_TEST_LIBRARY(lib);
    const auto clip = asset(lib.ids["clip"]);
    std::atomic<bool> done{false};
    QUrl url;
    PHImageManager::defaultManager()->requestAVAssetForVideo(clip, nullptr, [&](const QUrl& movie, const QVariantMap& info) {
        url = movie;
        EXPECT_FALSE(info.contains(PHImageErrorKey));
        // Set last, because the atomic store is what makes the url written before it visible to
        // the waiting thread.
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    QFile movie(url.toLocalFile());
    ASSERT_TRUE(movie.open(QIODevice::ReadOnly));
    // The stored clip is 4096 bytes of 'm', so the URL has to lead to an exact copy and nothing
    // may depend on decoding a movie.
    EXPECT_EQ(movie.readAll(), QByteArray(4096, 'm'));

    // Asking a photo for its movie, or a movie for an image, is an error, not a crash.
    done = false;
    PHImageManager::defaultManager()->requestAVAssetForVideo(asset(lib.ids["f1"]), nullptr,
                                                             [&](const QUrl& movie, const QVariantMap& info) {
                                                                 EXPECT_TRUE(movie.isEmpty());
                                                                 EXPECT_TRUE(info.contains(PHImageErrorKey));
                                                                 done = true;
                                                             });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    QVariantMap info;
    EXPECT_FALSE(requestSync(clip, {100, 100}, PHImageContentModeAspectFit,
                             options(PHImageRequestOptionsDeliveryModeHighQualityFormat, true), &info));
    EXPECT_TRUE(info.contains(PHImageErrorKey));
}

TEST(PhotosImages, ResourceManagerStreamsAndWritesOriginals)
{
    REQUIRE_TEST_LIBRARY(lib);
    const auto resources = PHAssetResource::assetResourcesForAsset(asset(lib.ids["sony"]));
    // Pins the count, because the rest of the test reads and writes resources[0] alone.
    ASSERT_EQ(resources.size(), 1);
    const QString source = lumora::test::fixturePath(QStringLiteral("jpeg/sony-a6000.jpg"));

    QByteArray received;
    int chunks = 0;
    std::atomic<bool> done{false};
    NSError result;
    PHAssetResourceManager::defaultManager()->requestDataForAssetResource(
        resources[0], nullptr,
        [&](const QByteArray& chunk) {
            received += chunk;
            ++chunks;
        },
        [&](const NSError& error) {
            result = error;
            // The result is stored before the flag, so whoever sees done as true also sees the
            // final error and all received chunks.
            done = true;
        });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    EXPECT_TRUE(result.isNull()) << qPrintable(result.localizedDescription());
    EXPECT_GT(chunks, 1); // streamed, not whole
    // Hashing the joined chunks in order of arrival shows a lost, repeated or reordered chunk.
    EXPECT_EQ(QCryptographicHash::hash(received, QCryptographicHash::Sha256), fileHash(source));

    const QString target = QDir(lumora::test::testHome()).filePath(QStringLiteral("written.jpg"));
    // A file left by an earlier run would make the first write fail, which is expected only of the
    // second.
    QFile::remove(target);
    for (bool existing : {false, true}) {
        // The flag still holds true from the request before and must be cleared, or pumpUntil
        // would return before this write has ended.
        done = false;
        PHAssetResourceManager::defaultManager()->writeDataForAssetResource(resources[0], QUrl::fromLocalFile(target), nullptr,
                                                                            [&](const NSError& error) {
                                                                                result = error;
                                                                                done = true;
                                                                            });
        ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
        EXPECT_EQ(result.isNull(), !existing) << "a second write to the same file fails";
        // Checked in both rounds: the refused second write must leave the first file whole.
        EXPECT_EQ(fileHash(target), fileHash(source));
    }
}

TEST_F(PhotosCloud, WithoutNetworkTheAnswerIsInCloud)
{
    // The asset itself can be fetched without the network; only its original is missing.
    const auto a = asset(m_cloud.f1);
    ASSERT_TRUE(a);
    QVariantMap info;
    EXPECT_FALSE(requestSync(a, {100, 100}, PHImageContentModeAspectFit,
                             options(PHImageRequestOptionsDeliveryModeHighQualityFormat, true), &info));
    EXPECT_TRUE(info.value(PHImageResultIsInCloudKey).toBool());
    // The cancelled key must be absent, so that callers can tell a missing original from a request
    // that was stopped.
    EXPECT_FALSE(info.contains(PHImageCancelledKey));

    // Left at its defaults, which do not allow network access, so the request must end with an
    // error and not start a download.
    PHAssetResourceRequestOptions resourceOptions;
    std::atomic<bool> done{false};
    NSError result;
    PHAssetResourceManager::defaultManager()->requestDataForAssetResource(
        PHAssetResource::assetResourcesForAsset(a).value(0), &resourceOptions, nullptr, [&](const NSError& error) {
            result = error;
            done = true;
        });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    EXPECT_EQ(result.code(), PHPhotosErrorNetworkAccessRequired);
}

TEST_F(PhotosCloud, WithNetworkProgressRunsToOneAndTheImageArrives)
{
    const auto a = asset(m_cloud.f6);
    PHImageRequestOptions o = options(PHImageRequestOptionsDeliveryModeHighQualityFormat, true);
    // Permission is given per request; without it the answer would be in-cloud, as in the test
    // above.
    o.setNetworkAccessAllowed(true);
    QList<double> progress;
    o.setProgressHandler([&](double p, const NSError& error, bool*, const QVariantMap& info) {
        progress << p;
        EXPECT_TRUE(error.isNull());
        EXPECT_GT(info.value(PHImageResultRequestIDKey).toInt(), 0);
    });
    QVariantMap info;
    const CGImageRef image = requestSync(a, PHImageManagerMaximumSize, PHImageContentModeAspectFit, o, &info);
    ASSERT_TRUE(image);
    EXPECT_EQ(CGImageGetWidth(image), 40u); // upright after the download too
    ASSERT_FALSE(progress.isEmpty());
    // is_sorted accepts equal neighbours, so progress may repeat a value but never fall.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    // Downloaded now: served without the network.
    QVariantMap later;
    // These options do not allow network access, so an image can come only from the original that
    // the first request stored.
    EXPECT_TRUE(requestSync(a, {20, 20}, PHImageContentModeAspectFit,
                            options(PHImageRequestOptionsDeliveryModeHighQualityFormat, true), &later));
    EXPECT_FALSE(later.value(PHImageResultIsInCloudKey).toBool());
}

TEST_F(PhotosCloud, InjectedFailureGivesAnError)
{
    PHNetworkSimulation network;
    // The download breaks off after it has begun, so a partly fetched original is what the last
    // check is about.
    network.failAfterStep = 2;
    PHPhotoLibrary::setNetworkSimulation(network);
    PHImageRequestOptions o = options(PHImageRequestOptionsDeliveryModeHighQualityFormat, true);
    o.setNetworkAccessAllowed(true);
    NSError reported;
    o.setProgressHandler([&](double, const NSError& error, bool*, const QVariantMap&) {
        // Reports without an error are passed over, so a later one cannot overwrite the error that
        // was kept.
        if (error)
            reported = error;
    });
    QVariantMap info;
    EXPECT_FALSE(requestSync(asset(m_cloud.f1), {50, 50}, PHImageContentModeAspectFit, o, &info));
    const NSError error = info.value(PHImageErrorKey).value<NSError>();
    EXPECT_EQ(error.code(), PHPhotosErrorNetworkError);
    // The same error must reach both the progress handler and the info of the final answer.
    EXPECT_EQ(reported.code(), PHPhotosErrorNetworkError);
    // Still not downloaded.
    QVariantMap offline;
    // A request without network access shows whether the failed download was wrongly recorded as
    // present.
    requestSync(asset(m_cloud.f1), {50, 50}, PHImageContentModeAspectFit,
                options(PHImageRequestOptionsDeliveryModeHighQualityFormat, true), &offline);
    EXPECT_TRUE(offline.value(PHImageResultIsInCloudKey).toBool());
}

TEST_F(PhotosCloud, CancellationEndsTheRunningRequest)
{
    PHNetworkSimulation slow;
    // 20 steps of 20 ms make a download of about 400 ms, long enough to cancel it while it runs.
    slow.progressSteps = 20;
    slow.stepDelayMilliseconds = 20;
    PHPhotoLibrary::setNetworkSimulation(slow);
    const auto a = asset(m_cloud.f1);

    // Cancelled by the manager while the download runs.
    PHImageRequestOptions o = options(PHImageRequestOptionsDeliveryModeOpportunistic, false);
    o.setNetworkAccessAllowed(true);
    // Atomic, because progress may be reported from another thread while this one polls the count.
    std::atomic<int> reports{0};
    o.setProgressHandler([&](double, const NSError&, bool*, const QVariantMap&) { ++reports; });
    Collector collector;
    const PHImageRequestID id =
        PHImageManager::defaultManager()->requestImageForAsset(a, {30, 30}, PHImageContentModeAspectFit, &o, collector.handler());
    // Waiting for the first report ensures that the cancellation meets a running download and not
    // a request still to start.
    ASSERT_TRUE(pumpUntil([&] { return reports.load() > 0; }));
    PHImageManager::defaultManager()->cancelImageRequest(id);
    ASSERT_TRUE(pumpUntil([&] { return collector.count() > 0; }));
    // The pause is longer than two download steps, so a second answer would have time to show
    // before the count is checked. Opportunistic mode may otherwise answer twice, but a cancelled
    // request answers once.
    QThread::msleep(50);
    dispatch_main_queue_drain();
    ASSERT_EQ(collector.deliveries.size(), 1);
    EXPECT_FALSE(collector.deliveries[0].image);
    EXPECT_TRUE(collector.deliveries[0].info.value(PHImageCancelledKey).toBool());
    EXPECT_EQ(collector.deliveries[0].info.value(PHImageResultRequestIDKey).toInt(), id);
    // Fewer reports than steps prove that the download was cut short and did not just have its
    // result thrown away.
    EXPECT_LT(reports.load(), slow.progressSteps);

    // Stopped through the progress handler's flag, synchronously.
    PHImageRequestOptions stopping = options(PHImageRequestOptionsDeliveryModeHighQualityFormat, true);
    stopping.setNetworkAccessAllowed(true);
    // The flag is written on every report: false below 0.1 and true from there on. The download
    // runs again here because the cancelled one stored nothing.
    stopping.setProgressHandler([](double p, const NSError&, bool* stop, const QVariantMap&) { *stop = p >= 0.1; });
    QVariantMap info;
    EXPECT_FALSE(requestSync(a, {30, 30}, PHImageContentModeAspectFit, stopping, &info));
    EXPECT_TRUE(info.value(PHImageCancelledKey).toBool());
}
