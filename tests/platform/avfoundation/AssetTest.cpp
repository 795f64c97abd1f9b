#include "tests/support/MediaChecks.h"

#include "platform/avfoundation/AVAssetImageGenerator.h"
#include "platform/avfoundation/AVError.h"
#include "platform/avfoundation/AVMediaLoader.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSURLError.h"

#include <QDir>
#include <QFile>
#include <thread>

using lumora::test::TestMovie;

namespace {
struct MovieCase {
    const char* name;
    TestMovie movie;
    bool turned;
};

class MovieAsset : public ::testing::TestWithParam<MovieCase> { };

CGImageRef uprightFrameAt(const AVAssetPtr& asset, CMTime time, CMTime* actual, NSError* error)
{
    AVAssetImageGenerator generator(asset);
    generator.setAppliesPreferredTrackTransform(true);
    generator.setRequestedTimeToleranceBefore(kCMTimeZero);
    generator.setRequestedTimeToleranceAfter(kCMTimeZero);
    return generator.copyCGImageAtTime(time, actual, error);
}
} // namespace

TEST_P(MovieAsset, DurationTrackAndFramesMatchTheMovie)
{
    LUMORA_REQUIRE_MOVIE(path, GetParam().movie);
    const AVAssetPtr asset = AVAsset::assetWithURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(asset->isPlayable()) << qPrintable(asset->loadError().localizedDescription());
    EXPECT_NEAR(CMTimeGetSeconds(asset->duration()), 2.0, 0.04); // one frame at 25 a second

    const QList<AVAssetTrackPtr> video = asset->tracksWithMediaType(AVMediaTypeVideo);
    ASSERT_EQ(video.size(), 1);
    EXPECT_EQ(video.first()->naturalSize(), (CGSize { 320, 240 }));
    // The transform maps the stored frame onto the upright one, with its origin at zero.
    const CGRect upright = CGRectApplyAffineTransform(CGRect { { 0, 0 }, { 320, 240 } }, video.first()->preferredTransform());
    EXPECT_EQ(upright, GetParam().turned ? (CGRect { { 0, 0 }, { 240, 320 } }) : (CGRect { { 0, 0 }, { 320, 240 } }));

    // The first frame, upright, against ffmpeg's own decode (which applies the turn too).
    CMTime actual = kCMTimeInvalid;
    NSError error;
    const QImage first = CGImageCopyQImage(uprightFrameAt(asset, kCMTimeZero, &actual, &error));
    ASSERT_FALSE(first.isNull()) << qPrintable(error.localizedDescription());
    EXPECT_EQ(first.size(), GetParam().turned ? QSize(240, 320) : QSize(320, 240));
    EXPECT_TRUE(matchesReference(first, lumora::test::referenceFrame(path, 0)));
    if (!GetParam().turned) {
        EXPECT_TRUE(hasColour(first, 40, 120, lumora::test::kMovieLeft));
        EXPECT_TRUE(hasColour(first, 280, 120, lumora::test::kMovieRight));
    }
    EXPECT_EQ(CMTimeCompare(actual, kCMTimeZero), 0);

    // A later time is pulled exactly: the green second.
    const CMTime later = CMTimeMakeWithSeconds(1.5, 600);
    const QImage green = CGImageCopyQImage(uprightFrameAt(asset, later, &actual, &error));
    ASSERT_FALSE(green.isNull()) << qPrintable(error.localizedDescription());
    EXPECT_TRUE(hasColour(green, green.width() / 2, green.height() / 2, lumora::test::kMovieLater));
    EXPECT_EQ(CMTimeCompare(actual, later), 0);
}

INSTANTIATE_TEST_SUITE_P(Movies, MovieAsset,
    ::testing::Values(MovieCase { "H264", TestMovie::H264, false }, MovieCase { "Turned", TestMovie::H264Rotated, true },
        MovieCase { "VP9", TestMovie::VP9, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AssetImageGenerator, StoredOrientationPastTheEndAndOtherThreads)
{
    LUMORA_REQUIRE_MOVIE(path, TestMovie::H264Rotated);
    const AVAssetPtr asset = AVAsset::assetWithURL(QUrl::fromLocalFile(path));

    // Without the transform frames come as stored.
    AVAssetImageGenerator stored(asset);
    NSError error;
    const QImage asStored = CGImageCopyQImage(stored.copyCGImageAtTime(kCMTimeZero, nullptr, &error));
    ASSERT_EQ(asStored.size(), QSize(320, 240)) << qPrintable(error.localizedDescription());
    EXPECT_TRUE(hasColour(asStored, 40, 120, lumora::test::kMovieLeft));

    // Past the end: the last frame, and the actual time says it is not the one asked for.
    CMTime actual = kCMTimeInvalid;
    const CMTime beyond = CMTimeMake(5, 1);
    const QImage last = CGImageCopyQImage(uprightFrameAt(asset, beyond, &actual, &error));
    ASSERT_FALSE(last.isNull()) << qPrintable(error.localizedDescription());
    EXPECT_TRUE(hasColour(last, 120, 160, lumora::test::kMovieLater));
    EXPECT_LT(CMTimeCompare(actual, beyond), 0);
    EXPECT_GT(CMTimeGetSeconds(actual), 1.9);

    // Any thread may ask; the main thread's queued work does not run inside the call.
    bool mainQueueRan = false;
    dispatch_async(dispatch_get_main_queue(), [&] { mainQueueRan = true; });
    CGImageRef onMain = uprightFrameAt(asset, kCMTimeZero, nullptr, nullptr);
    EXPECT_FALSE(mainQueueRan);
    CGImageRef onWorker;
    std::thread([&] { onWorker = uprightFrameAt(AVAsset::assetWithURL(QUrl::fromLocalFile(path)), kCMTimeZero, nullptr, nullptr); })
        .join();
    ASSERT_TRUE(onMain && onWorker);
    EXPECT_EQ(CGImageGetWidth(onWorker), 240u);
    EXPECT_EQ(CGImageCopyQImage(onMain), CGImageCopyQImage(onWorker));
    dispatch_main_queue_drain();
}

TEST(AssetImageGenerator, SoundOnlyAndNonNumericTimesGiveNoImage)
{
    LUMORA_REQUIRE_MOVIE(tone, TestMovie::SoundOnly);
    const AVAssetPtr sound = AVAsset::assetWithURL(QUrl::fromLocalFile(tone));
    NSError error;
    EXPECT_EQ(AVAssetImageGenerator(sound).copyCGImageAtTime(kCMTimeZero, nullptr, &error), nullptr);
    EXPECT_EQ(error.code(), AVErrorNoImageAtTime);
    // The failed frame still told the asset what the file holds.
    EXPECT_TRUE(sound->isPlayable());
    EXPECT_NEAR(CMTimeGetSeconds(sound->duration()), 2.0, 0.05);
    EXPECT_TRUE(sound->tracksWithMediaType(AVMediaTypeVideo).isEmpty());
    EXPECT_EQ(sound->tracksWithMediaType(AVMediaTypeAudio).size(), 1);

    LUMORA_REQUIRE_MOVIE(path, TestMovie::H264);
    const AVAssetPtr asset = AVAsset::assetWithURL(QUrl::fromLocalFile(path));
    EXPECT_EQ(asset->tracksWithMediaType(AVMediaTypeAudio).size(), 1);
    AVAssetImageGenerator generator(asset);
    for (CMTime time : { kCMTimeInvalid, kCMTimeIndefinite, kCMTimePositiveInfinity }) {
        error = NSError();
        EXPECT_EQ(generator.copyCGImageAtTime(time, nullptr, &error), nullptr);
        EXPECT_EQ(error.code(), AVErrorNoImageAtTime);
    }
}

TEST(AssetBadInput, FailsWithAnErrorWithinTheTimeOut)
{
    struct Case {
        const char* name;
        QString path;
        QString domain;
        qint64 code;
    };
    const QString missing = QDir(lumora::test::testHome()).filePath(QStringLiteral("no such movie.mp4"));
    const QList<Case> cases {
        { "missing", missing, NSURLErrorDomain, NSURLErrorFileDoesNotExist },
        { "folder", lumora::test::testHome(), NSURLErrorDomain, NSURLErrorFileDoesNotExist },
        { "truncated", lumora::test::testMovie(TestMovie::Truncated), AVFoundationErrorDomain, 0 },
        { "garbage", lumora::test::testMovie(TestMovie::Garbage), AVFoundationErrorDomain, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path.isEmpty())
            continue; // made by ffmpeg, which is missing
        const AVAssetPtr asset = AVAsset::assetWithURL(QUrl::fromLocalFile(c.path));
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->URL(), QUrl::fromLocalFile(c.path));
        EXPECT_FALSE(asset->isPlayable());
        const NSError error = asset->loadError();
        EXPECT_EQ(error.domain(), c.domain);
        if (c.code) {
            EXPECT_EQ(error.code(), c.code);
        }
        // A fault of the file, not a load that ran out of time.
        EXPECT_FALSE(error.userInfo().value(NSLocalizedFailureReasonErrorKey).toString().contains("did not load"));
        EXPECT_TRUE(CMTIME_IS_INVALID(asset->duration()));
        EXPECT_TRUE(asset->tracks().isEmpty());

        NSError frameError;
        CMTime actual = kCMTimeZero;
        EXPECT_EQ(AVAssetImageGenerator(AVAsset::assetWithURL(QUrl::fromLocalFile(c.path)))
                      .copyCGImageAtTime(kCMTimeZero, &actual, &frameError),
            nullptr);
        EXPECT_EQ(frameError.domain(), c.domain);
        EXPECT_TRUE(CMTIME_IS_INVALID(actual));
    }
}

namespace {
QByteArray box(const char* type, QByteArray body, quint32 declaredSize = 0)
{
    QByteArray bytes;
    const quint32 size = declaredSize ? declaredSize : quint32(8 + body.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((size >> shift) & 0xFF));
    return bytes + QByteArray(type, 4) + body;
}
} // namespace

TEST(AssetBadInput, MP4BoxesThatOverrunTheFileFailBeforeAnyPipeline)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool fails;
    };
    const QByteArray ftyp = box("ftyp", QByteArray("isom\0\0\0\1isom", 12));
    const QByteArray large = QByteArray::fromHex("00000001") + "mdat" + QByteArray::fromHex("0000000000100000");
    const QList<Case> cases {
        { "whole", ftyp + box("moov", QByteArray(32, 'x')) + box("mdat", QByteArray(64, 'y')), false },
        { "movie box runs on", ftyp + box("moov", QByteArray(32, 'x'), 4000), true },
        { "no movie box", ftyp + box("mdat", QByteArray(64, 'y')), true },
        { "box smaller than its header", ftyp + box("moov", {}, 3), true },
        { "large box runs on", ftyp + box("moov", QByteArray(8, 'x')) + large, true },
        { "last box to the end", ftyp + box("moov", QByteArray(8, 'x')) + QByteArray(4, '\0') + "mdat" + QByteArray(99, 'z'), false },
        { "not ISO media", QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray& bytes = c.bytes;
        const QString path = QDir(lumora::test::testHome()).filePath(QStringLiteral("boxes.mp4"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        const NSError error = AVFileOpenError(QUrl::fromLocalFile(path));
        EXPECT_EQ(bool(error), c.fails) << qPrintable(error.localizedDescription());
        if (c.fails) {
            EXPECT_EQ(error.domain(), AVFoundationErrorDomain);
            EXPECT_EQ(error.code(), AVErrorFileFailedToParse);
        }
    }
}

TEST(AssetBadInput, ALoadThatDoesNotAnswerEndsAtTheTimeOut)
{
    LUMORA_REQUIRE_MOVIE(path, TestMovie::VP9);
    const int saved = AVMediaLoadTimeoutMilliseconds();
    AVSetMediaLoadTimeoutMilliseconds(1);
    const AVAssetPtr asset = AVAsset::assetWithURL(QUrl::fromLocalFile(path));
    const NSError error = asset->loadError();
    AVSetMediaLoadTimeoutMilliseconds(saved);
    EXPECT_EQ(error.domain(), AVFoundationErrorDomain);
    EXPECT_TRUE(error.userInfo().value(NSLocalizedFailureReasonErrorKey).toString().contains("did not load"));
    // The answer is kept: the asset does not load again behind its users' backs.
    EXPECT_FALSE(asset->isPlayable());
}
