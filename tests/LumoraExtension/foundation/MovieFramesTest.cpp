/*
 * Checks how a still frame is taken from a movie and what is logged when the time cannot be met or
 * the file cannot be read. logOf collects the log around a call, so that a picture and its
 * messages are judged together. The good movies are compared with reference frames or a known
 * colour. The bad ones must give no pixels and exactly one message.
 */
#include "LumoraExtension/foundation/DisplayImages.h"
#include "LumoraExtension/foundation/ImageFunctions.h"
#include "platform/foundation/NSLog.h"
#include "tests/support/MediaChecks.h"

#include <QDir>

using lumora::test::TestMovie;

namespace {
/// The log lines written while `body` runs.
QStringList logOf(const std::function<void()>& body)
{
    QStringList lines;
    setNSLogHandler([&](const QString& line) { lines << line; });
    body();
    // The handler refers to the local list, so it must be removed before returning; a later
    // message would otherwise write to a list that no longer exists.
    setNSLogHandler({});
    return lines;
}
} // namespace

TEST(MovieFrames, FrameFromMovieIsUprightAndSaysWhenTheTimeWasNotPulled)
{
    struct Case {
        TestMovie movie;
        double seconds;
        QSize size;
        bool pulled; // the frame is the one at that time
    };
    // The rotated movie must come out as 240 by 320, with its turn applied. The request for 5 s
    // still yields a frame, and the message is the sign that it belongs to another time.
    for (const Case& c : { Case { TestMovie::H264, 0, { 320, 240 }, true }, Case { TestMovie::H264Rotated, 0, { 240, 320 }, true },
             Case { TestMovie::VP9, 1.5, { 320, 240 }, true }, Case { TestMovie::H264, 5, { 320, 240 }, false } }) {
        LUMORA_REQUIRE_MOVIE(path, c.movie);
        SCOPED_TRACE(qPrintable(QStringLiteral("%1 at %2 s").arg(path).arg(c.seconds)));
        CGImageRef frame;
        const QStringList log = logOf([&] { frame = frameFromMovie(path, c.seconds); });
        ASSERT_TRUE(frame) << qPrintable(log.join('\n'));
        const QImage image = CGImageCopyQImage(frame);
        EXPECT_EQ(image.size(), c.size);
        // At time 0 the whole picture is compared. Later frames are checked by their colour at
        // (160, 120), the middle of 320 by 240.
        if (c.seconds == 0)
            EXPECT_TRUE(matchesReference(image, lumora::test::referenceFrame(path, 0)));
        else
            EXPECT_TRUE(hasColour(image, 160, 120, lumora::test::kMovieLater));
        EXPECT_EQ(log, c.pulled ? QStringList() : QStringList { "didn't pull the requested time" });
    }
}

TEST(MovieFrames, DisplayImageOfAMovieIsItsUprightFirstFrame)
{
    LUMORA_REQUIRE_MOVIE(path, TestMovie::H264Rotated);
    CGSize size = CGSizeZero;
    const NSCGImagePtr image = imageForVideoURLForDisplay(QUrl::fromLocalFile(path), &size);
    ASSERT_TRUE(image && image->cgImage());
    // The out-parameter must report the turned size too, not the stored one.
    EXPECT_EQ(size, (CGSize { 240, 320 }));
    EXPECT_EQ(image->size(), size);
    EXPECT_TRUE(matchesReference(CGImageCopyQImage(image->cgImage()), lumora::test::referenceFrame(path, 0)));
}

TEST(MovieFrames, BadMoviesLogAndGiveNoImage)
{
    // The space makes the encoded URL differ from the path: the message has to contain
    // gone%20away.mov.
    const QString missing = QDir(lumora::test::testHome()).filePath(QStringLiteral("gone away.mov"));
    for (const QString& path : { missing, lumora::test::testMovie(TestMovie::Truncated), lumora::test::testMovie(TestMovie::Garbage) }) {
        if (path.isEmpty())
            continue; // made by ffmpeg, which is missing
        SCOPED_TRACE(qPrintable(path));
        CGImageRef frame = nullptr;
        const QStringList log = logOf([&] { frame = frameFromMovie(path, 0); });
        EXPECT_FALSE(frame);
        // Asserted, because the checks below read the first line and an empty list has none.
        ASSERT_EQ(log.size(), 1);
        const QString prefix = QStringLiteral("failed to generate image for url '%1', error = Error Domain=")
                                   .arg(QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded()));
        EXPECT_TRUE(log.first().startsWith(prefix)) << qPrintable(log.first());
        EXPECT_FALSE(log.first().contains("did not load")) << "a fault of the file, not the time-out";

        CGSize size = CGSizeZero;
        const NSCGImagePtr image = imageForVideoURLForDisplay(QUrl::fromLocalFile(path), &size);
        // A bad movie still gives an object, so callers must look at cgImage() to notice the
        // failure.
        ASSERT_TRUE(image);
        EXPECT_FALSE(image->cgImage());
        EXPECT_EQ(size, CGSizeZero);
    }
    const QStringList missingLog = logOf([&] { frameFromMovie(missing, 0); });
    ASSERT_EQ(missingLog.size(), 1);
    EXPECT_TRUE(missingLog.first().contains("Code=-1100")) << qPrintable(missingLog.first());
}
