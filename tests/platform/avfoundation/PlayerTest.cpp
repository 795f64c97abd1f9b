/*
 * Plays real test movies and judges the player by what its observers and its layer show.
 * ObservedPlayer records status, rate and ticks in lists, and the tests compare these with the
 * expected sequence of changes. Loading, seeking and ticking finish later than the call that
 * starts them, so a test waits with spinUntil for a condition, or with spinFor for a fixed time,
 * before it checks. The layer tests go on to compare pixels, and the rectangle arithmetic is
 * tested without a player.
 */
#include "tests/support/MediaChecks.h"

#include "platform/avfoundation/AVMediaLoader.h"
#include "platform/avfoundation/AVPlayer.h"
#include "platform/avfoundation/AVPlayerLayer.h"
#include "platform/foundation/NSURLError.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QElapsedTimer>
#include <cmath>

using lumora::test::TestMovie;

namespace {
/// A player on a movie with the observations a player view makes: the item's status and the
/// player's rate, both with the initial value, and ticks every quarter second.
struct ObservedPlayer {
    AVPlayerPtr player;
    AVPlayerItemPtr item;
    QList<int> statuses;
    QList<double> rates;
    QList<double> ticks;
    // Latches to false at the first tick that arrives on another thread.
    bool ticksOnMainThread = true;
    AVTimeObserverToken ticker;

    // Builds the item first and attaches the observers before anything waits, so no status change
    // is missed. The callbacks capture `this` and write into the lists, so the object must stay at
    // the address where it was built.
    explicit ObservedPlayer(const QString& path)
    {
        item = AVPlayerItem::playerItemWithAsset(AVAsset::assetWithURL(QUrl::fromLocalFile(path)));
        player = AVPlayer::playerWithPlayerItem(item);
        const unsigned options = NSKeyValueObservingOptionInitial | NSKeyValueObservingOptionNew;
        item->addObserver(QStringLiteral("status"), options,
            [this](const QString&, const QVariantMap& change) { statuses << change.value(NSKeyValueChangeNewKey).toInt(); });
        player->addObserver(QStringLiteral("rate"), options,
            [this](const QString&, const QVariantMap& change) { rates << change.value(NSKeyValueChangeNewKey).toDouble(); });
        ticker = player->addPeriodicTimeObserverForInterval(CMTimeMake(1, 4), dispatch_get_main_queue(), [this](CMTime t) {
            ticksOnMainThread = ticksOnMainThread && isMainThread();
            ticks << CMTimeGetSeconds(t);
        });
    }
    double now() const { return CMTimeGetSeconds(player->currentTime()); }
    // True once the status is decided, which includes failure: callers must still check which
    // status it is. False means the wait ran out.
    bool ready() { return spinUntil([&] { return item->status() != AVPlayerItemStatusUnknown; }); }
};

/// Media seconds that pass in `milliseconds` of wall time, divided by the wall time.
double speedOver(ObservedPlayer& p, int milliseconds)
{
    QElapsedTimer wall;
    const double start = p.now();
    wall.start();
    spinFor(milliseconds);
    // Divides by the measured time, since the wait may overrun what was asked. 0.75 media seconds
    // in 500 ms give 1.5, and backwards play gives a negative speed. The movie must not reach its
    // end or start within the interval, or the standstill lowers the result.
    return (p.now() - start) / (wall.elapsed() / 1000.0);
}
} // namespace

TEST(Player, PlaysPausesSeeksAndTicks)
{
    LUMORA_REQUIRE_MOVIE(path, TestMovie::H264); // sound too: the test machine has no sound device
    ObservedPlayer p(path);
    // Both observations answer at once, before anything loaded.
    EXPECT_EQ(p.statuses, QList<int> { AVPlayerItemStatusUnknown });
    EXPECT_EQ(p.rates, QList<double> { 0.0 });

    ASSERT_TRUE(p.ready());
    ASSERT_EQ(p.item->status(), AVPlayerItemStatusReadyToPlay) << qPrintable(p.item->error().localizedDescription());
    EXPECT_EQ(p.statuses, (QList<int> { AVPlayerItemStatusUnknown, AVPlayerItemStatusReadyToPlay }));
    const double duration = CMTimeGetSeconds(p.item->duration());
    EXPECT_NEAR(duration, 2.0, 0.04);
    EXPECT_EQ(p.item->presentationSize(), (CGSize { 320, 240 }));

    p.player->play();
    // No waiting lies between play() and this check, so the rate must change and be reported
    // within the call itself.
    EXPECT_EQ(p.rates, (QList<double> { 0.0, 1.0 }));
    ASSERT_TRUE(spinUntil([&] { return !p.ticks.isEmpty() && p.ticks.last() >= 0.5; }));
    EXPECT_TRUE(p.ticksOnMainThread);
    EXPECT_TRUE(std::is_sorted(p.ticks.begin(), p.ticks.end()));
    // A tick per quarter second of media (plus the one for starting); a main thread held up by
    // a loaded machine may merge two.
    for (int i = 1; i < p.ticks.size(); ++i)
        EXPECT_LT(p.ticks[i] - p.ticks[i - 1], 0.55) << "tick " << i;
    // A last tick at 0.5 s demands two ticks. Those at 0, 0.25 and 0.5 make three, which leaves
    // room for one merge.
    EXPECT_GE(p.ticks.size(), int(p.ticks.last() / 0.25));

    p.player->pause();
    EXPECT_EQ(p.rates, (QList<double> { 0.0, 1.0, 0.0 }));
    const double pausedAt = p.now();
    spinFor(300);
    EXPECT_NEAR(p.now(), pausedAt, 0.02);

    // The scrubber's seek to 75 %: tolerances of the whole seconds of the duration.
    const CMTimeScale scale = p.item->duration().timescale;
    bool finished = false;
    // Cleared before the seek, so that the first tick recorded afterwards belongs to the jump.
    p.ticks.clear();
    p.player->seekToTime(CMTimeMakeWithSeconds(0.75 * duration, scale), CMTimeMake(std::trunc(duration), scale),
        CMTimeMake(std::trunc(duration), scale), [&](bool done) { finished = done; });
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_NEAR(p.now(), 0.75 * duration, 0.05);
    ASSERT_FALSE(p.ticks.isEmpty()); // the jump ticks
    EXPECT_NEAR(p.ticks.first(), 0.75 * duration, 0.05);

    // Played on from there the item ends, and the rate returns to 0 by itself.
    p.player->play();
    ASSERT_TRUE(spinUntil([&] { return p.player->rate() == 0.0f; }));
    EXPECT_EQ(p.rates, (QList<double> { 0.0, 1.0, 0.0, 1.0, 0.0 }));
    EXPECT_EQ(CMTimeCompare(p.player->currentTime(), p.item->duration()), 0); // a view restarts on this

    // A removed observer's ticks stop, even those already queued.
    p.player->removeTimeObserver(p.ticker);
    p.ticks.clear();
    // The earlier seek ticked while paused, so this one would too if the observer were still
    // attached.
    p.player->seekToTime(kCMTimeZero);
    spinFor(100);
    EXPECT_TRUE(p.ticks.isEmpty());
}

TEST(Player, FastForwardAndBackwards)
{
    for (TestMovie movie : { TestMovie::VP9, TestMovie::H264 }) {
        LUMORA_REQUIRE_MOVIE(path, movie);
        SCOPED_TRACE(qPrintable(path));
        ObservedPlayer p(path);
        ASSERT_TRUE(p.ready());
        ASSERT_EQ(p.item->status(), AVPlayerItemStatusReadyToPlay);

        // A rate other than 0 starts playback by itself; play() is never called here.
        p.player->setRate(1.5f);
        EXPECT_EQ(p.rates.last(), 1.5);
        spinFor(150); // past the start of playing
        EXPECT_GT(speedOver(p, 500), 1.2);

        // Backwards from 1.5 s: time runs down, and at the start the rate returns to 0.
        bool sought = false;
        p.player->pause();
        // Zero tolerances ask for exactly 1.5 s, far enough from the start for the speed
        // measurement below.
        p.player->seekToTime(CMTimeMake(3, 2), kCMTimeZero, kCMTimeZero, [&](bool done) { sought = done; });
        ASSERT_TRUE(spinUntil([&] { return sought; }));
        p.ticks.clear();
        p.player->setRate(-1.0f);
        EXPECT_EQ(p.rates.last(), -1.0);
        spinFor(150);
        // About 0.55 s of the 1.5 s are used up by the end of this measurement, so the start is
        // not reached while measuring.
        EXPECT_LT(speedOver(p, 400), -0.5);
        ASSERT_TRUE(spinUntil([&] { return p.player->rate() == 0.0f; }));
        EXPECT_LT(p.now(), 0.1);
        // With three ticks the order check below has at least two left to compare after it drops
        // the first.
        ASSERT_GE(p.ticks.size(), 3);
        // Reversed, falling times must rise. `rend() - 1` leaves out the oldest tick, which may
        // still stem from before the turn.
        EXPECT_TRUE(std::is_sorted(p.ticks.rbegin(), p.ticks.rend() - 1)); // falling after the first
    }
}

TEST(Player, SoundOnlyBecomesReadyAndLearnsItsDuration)
{
    LUMORA_REQUIRE_MOVIE(path, TestMovie::SoundOnly); // the test machine has no sound device
    ObservedPlayer p(path);
    ASSERT_TRUE(p.ready());
    ASSERT_EQ(p.item->status(), AVPlayerItemStatusReadyToPlay);
    EXPECT_EQ(p.item->presentationSize(), CGSizeZero);
    // Being ready does not promise a duration for sound alone, so it is waited for separately.
    ASSERT_TRUE(spinUntil([&] { return CMTimeGetSeconds(p.item->duration()) > 0; }));
    EXPECT_NEAR(CMTimeGetSeconds(p.item->duration()), 2.0, 0.05);
    p.player->play();
    // The clock must advance with neither a picture nor a sound device to drive it.
    ASSERT_TRUE(spinUntil([&] { return p.now() > 0.3; }));
}

TEST(Player, BadMoviesFailTheItem)
{
    const QList<QString> paths { QDir(lumora::test::testHome()).filePath(QStringLiteral("gone.mp4")),
        lumora::test::testMovie(TestMovie::Truncated), lumora::test::testMovie(TestMovie::Garbage) };
    for (const QString& path : paths) {
        // A movie the helper gives no path for is left out; the missing file always has a path, so
        // the loop never runs empty.
        if (path.isEmpty())
            continue;
        SCOPED_TRACE(qPrintable(path));
        ObservedPlayer p(path);
        p.player->play(); // asked for before the failure: nothing plays
        ASSERT_TRUE(p.ready());
        EXPECT_EQ(p.item->status(), AVPlayerItemStatusFailed);
        EXPECT_EQ(p.statuses.first(), AVPlayerItemStatusUnknown);
        EXPECT_EQ(p.statuses.last(), AVPlayerItemStatusFailed);
        EXPECT_FALSE(p.item->error().isNull());
        EXPECT_EQ(p.player->rate(), 0.0f);
        // Starts as true so that only a callback reporting false can satisfy the check below. A
        // callback that never came would leave it true.
        bool finished = true;
        p.player->seekToTime(kCMTimeZero, kCMTimeZero, kCMTimeZero, [&](bool done) { finished = done; });
        spinFor(50);
        EXPECT_FALSE(finished);
    }
}

namespace {
// Counts the repaint requests and paints nothing; the tests paint on their own through
// paintedLayer.
struct RepaintCounter : CALayerHost {
    int repaints = 0;
    void layerTreeNeedsRepaint(CALayer&) override { ++repaints; }
};

/// The layer's superlayer space (y up) painted into a grey picture of `side` × `side` pixels.
QImage paintedLayer(CALayer& layer, int side)
{
    QImage picture(side, side, QImage::Format_RGB32);
    picture.fill(QColor(128, 128, 128));
    QPainter painter(&picture);
    // Maps y to side - y, because QPainter counts rows downwards. With a side of 660, the layer's
    // bottom edge at y = 10 lands on row 650.
    layer.renderInPainter(painter, QTransform(1, 0, 0, -1, 0, side));
    // Painting must end before the image is handed back.
    painter.end();
    return picture;
}
} // namespace

TEST(PlayerLayer, ShowsTheCurrentFrameUprightAndAspectFit)
{
    using lumora::test::kMovieLeft;
    using lumora::test::kMovieRight;
    using lumora::test::MovieColour;
    struct Sample {
        int x, y;
        MovieColour colour;
    };
    struct Case {
        TestMovie movie;
        QSize size;
        // 320 × 240 grows by 640 / 320 = 2 to 640 × 480, and the 160 left over split into 80 below
        // and 80 above. The rotated movie has its bars left and right instead.
        CGRect inSquare; // the frame fitted into 640 × 640, y up
        QList<Sample> painted; // in the 660 × 660 picture, the layer at (10, 10)
    };
    const MovieColour grey { 128, 128, 128 };
    // Sample rows count from the top. In the first case the bars cover rows 10 to 90 and 570 to
    // 650, so rows 50 and 610 must stay grey. In the second the right colour lies on top and the
    // left one at the bottom, which proves the rotation is applied.
    for (const Case& c : {
             Case { TestMovie::H264, { 320, 240 }, { { 0, 80 }, { 640, 480 } },
                 { { 30, 330, kMovieLeft }, { 630, 330, kMovieRight }, { 330, 50, grey }, { 330, 610, grey } } },
             Case { TestMovie::H264Rotated, { 240, 320 }, { { 80, 0 }, { 480, 640 } },
                 { { 330, 100, kMovieRight }, { 330, 600, kMovieLeft }, { 50, 330, grey }, { 610, 330, grey } } } }) {
        LUMORA_REQUIRE_MOVIE(path, c.movie);
        SCOPED_TRACE(qPrintable(path));
        const AVPlayerPtr player = AVPlayer::playerWithURL(QUrl::fromLocalFile(path));
        const AVPlayerLayerPtr layer = AVPlayerLayer::playerLayerWithPlayer(player);
        RepaintCounter host;
        layer->setHost(&host);
        layer->setFrame(CGRect { { 10, 10 }, { 640, 640 } });
        EXPECT_EQ(layer->videoGravity(), AVLayerVideoGravityResizeAspect);
        // Ready and paused, the first frame shows without playing.
        ASSERT_TRUE(spinUntil([&] { return layer->isReadyForDisplay(); }));
        EXPECT_GE(host.repaints, 1);
        const QImage image = layer->currentImage();
        EXPECT_EQ(image.size(), c.size);
        EXPECT_TRUE(matchesReference(image, lumora::test::referenceFrame(path, 0)));
        // Given in the layer's own coordinates, so the frame's offset of 10 does not appear.
        EXPECT_EQ(layer->videoRect(), c.inSquare);
        // The size is the one after rotation: 240 × 320 for the rotated movie.
        EXPECT_EQ(player->currentItem()->presentationSize(), (CGSize { CGFloat(c.size.width()), CGFloat(c.size.height()) }));

        const QImage painted = paintedLayer(*layer, 660);
        for (const Sample& sample : c.painted)
            EXPECT_TRUE(hasColour(painted, sample.x, sample.y, sample.colour));
        if (qEnvironmentVariableIsSet("LUMORA_SCREENSHOTS"))
            painted.save(QDir(qEnvironmentVariable("LUMORA_SCREENSHOTS")).filePath(QFileInfo(path).baseName() + ".png"));

        // A paused seek shows the frame there.
        player->seekToTime(CMTimeMake(3, 2));
        // Waits for the picture itself to change, since the new frame arrives some time after the
        // seek is asked for.
        ASSERT_TRUE(spinUntil([&] { return hasColour(layer->currentImage(), 20, 20, lumora::test::kMovieLater); }));
        EXPECT_TRUE(hasColour(paintedLayer(*layer, 660), 330, 330, lumora::test::kMovieLater));
        layer->setPlayer(nullptr);
        EXPECT_FALSE(layer->isReadyForDisplay());
        // Without a player the layer paints nothing, not even the last frame, so the grey fill
        // shows through.
        EXPECT_TRUE(hasColour(paintedLayer(*layer, 660), 330, 330, grey));
        // The host is declared after the layer and so destroyed before it; detaching keeps the
        // layer from calling a dead host.
        layer->setHost(nullptr);
    }
}

TEST(PlayerLayer, VideoRectForBounds)
{
    struct Case {
        CGRect bounds;
        CGSize size;
        QString gravity;
        CGRect expected;
    };
    const CGRect wide { { 0, 0 }, { 400, 100 } };
    // Fit takes the smaller scale, 100 / 240, giving 133.33 × 100 with (400 - 133.33) / 2 = 133.33
    // on each side. Fill takes the larger, 400 / 320 = 1.25, giving 400 × 300 that starts at (100
    // - 300) / 2 = -100. An unknown gravity acts as fit, here with y = 7 + (100 - 50) / 2 = 32. An
    // empty video size yields an empty rectangle at the origin, not one centred at (200, 50).
    for (const Case& c : {
             Case { wide, { 320, 240 }, AVLayerVideoGravityResizeAspect, { { 133.33333333333334, 0 }, { 133.33333333333331, 100 } } },
             Case { wide, { 320, 240 }, AVLayerVideoGravityResizeAspectFill, { { 0, -100 }, { 400, 300 } } },
             Case { wide, { 320, 240 }, AVLayerVideoGravityResize, wide },
             Case { { { 5, 7 }, { 100, 100 } }, { 200, 100 }, QStringLiteral("unknown"), { { 5, 32 }, { 100, 50 } } },
             Case { wide, { 0, 0 }, AVLayerVideoGravityResizeAspect, { { 0, 0 }, { 0, 0 } } },
         }) {
        const CGRect r = AVPlayerLayer::videoRectForBounds(c.bounds, c.size, c.gravity);
        EXPECT_NEAR(r.origin.x, c.expected.origin.x, 1e-9);
        EXPECT_NEAR(r.origin.y, c.expected.origin.y, 1e-9);
        EXPECT_NEAR(r.size.width, c.expected.size.width, 1e-9);
        EXPECT_NEAR(r.size.height, c.expected.size.height, 1e-9);
    }
}

TEST(Player, ALoadThatDoesNotAnswerFailsTheItemAtTheTimeOut)
{
    LUMORA_REQUIRE_MOVIE(path, TestMovie::VP9);
    const int saved = AVMediaLoadTimeoutMilliseconds();
    // The limit is a global setting, so it must be in place before the constructor creates the
    // item, and it is put back straight after for the other tests. This relies on the load taking
    // its limit during construction.
    AVSetMediaLoadTimeoutMilliseconds(1);
    ObservedPlayer p(path);
    AVSetMediaLoadTimeoutMilliseconds(saved);
    ASSERT_TRUE(p.ready());
    EXPECT_EQ(p.item->status(), AVPlayerItemStatusFailed);
    // The reason text tells a time-out from other failures, which end in the same status.
    EXPECT_TRUE(p.item->error().userInfo().value(NSLocalizedFailureReasonErrorKey).toString().contains("did not load"));
}
