// Movies in the viewer: the still, then the player with its control bar; play, pause,
// restart at the end, the scrubber's click and drag, the time texts, and a broken movie.
#include "ViewerTestSupport.h"

#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/workspace/AVPlayerControlView.h"
#include "LumoraExtension/workspace/AVView.h"
#include "LumoraExtension/workspace/ScrubberView.h"
#include "LumoraExtension/workspace/WorkspaceImages.h"
#include "app/workspace/AssetScrollContainerView.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/avfoundation/AVPlayer.h"
#include "platform/avfoundation/AVPlayerLayer.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "tests/platform/appkit/ControlClicks.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Movies.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace lumora::viewer_test;

namespace {

// Plays short test movies in a real viewer window and checks the player's rate and time, its
// control bar and the colours on screen. The fixture registers its observers before it makes the
// window; show() then adds a movie to the grid and selects it. A test waits for the ready or the
// cannot-play notification before it uses player() or bar(), which are null until the viewer holds
// an AVView. The last test stands outside the fixture, as it needs neither a window nor a movie
// that loads.
class ViewerPlayback : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GoogleTest leaves out the test body after a skip in SetUp but still calls TearDown,
        // which then finds no window; resetting an empty unique_ptr does nothing.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "the player is checked on X11 (run under xvfb-run)";
        // Observed before the window exists, so that no notification can come too early to be
        // recorded.
        for (const char* name : {"Audio / Video Ready to Play Notification", "Audio / Video Cannot Play Notification"})
            m_observers << NSNotificationCenter::defaultCenter().addObserverForName(
                QString::fromLatin1(name), nullptr, nullptr, [this](const NSNotification& n) { m_posted << n.name; });
        m_observers << NSNotificationCenter::defaultCenter().addObserverForName(
            QStringLiteral("Play Pause State Notification"), nullptr, nullptr,
            [this](const NSNotification& n) { m_playStates << n.userInfo.value(QStringLiteral("playing")).toBool(); });
        m_window = std::make_unique<ViewerWindow>();
        ASSERT_TRUE(m_window->exposed);
    }
    void TearDown() override
    {
        // The window goes first, while the observers and the lists they write to are still there
        // for anything it posts on its way out.
        m_window.reset();
        m_observers.clear();
    }
    // Shows a copy of the movie (the viewer's cache keeps one media object per file).
    void show(const QString& movie, const QString& name)
    {
        const QString path = QDir(lumora::test::testHome()).filePath(name);
        // QFile::copy does not overwrite, so a copy left by an earlier run has to go first.
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(movie, path));
        m_window->grid->assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
        m_window->grid->select(m_window->grid->assets.size() - 1);
    }
    // The cast gives null while the viewer shows something other than a movie, for instance a
    // still. bar() and avPlayer() pass that null on.
    AVView* player() const { return dynamic_cast<AVView*>(m_window->viewer->mainImageView()->assetView()); }
    AVPlayerControlView* bar() const { return player() ? player()->playerControlView() : nullptr; }
    AVPlayerPtr avPlayer() const
    {
        return player() && player()->playerLayer() ? player()->playerLayer()->player() : nullptr;
    }
    // Without a player this is -1, which is further than 0.1 from every position the scrubber
    // checks expect, 0.0 included.
    double seconds() const { return avPlayer() ? CMTimeGetSeconds(avPlayer()->currentTime()) : -1; }
    // The colour at a fraction of the viewer's width, in the middle of its height.
    QColor colourAt(double x) const
    {
        const QImage shot = grabViewer(*m_window->viewer);
        return shot.pixelColor(int(shot.width() * x), shot.height() / 2);
    }
    // Less than 60 off per channel leaves room for the shifts of lossy video: a red of 200 still
    // passes for 255, one of 195 does not.
    static bool near(const QColor& c, int r, int g, int b) { return std::abs(c.red() - r) < 60 && std::abs(c.green() - g) < 60 && std::abs(c.blue() - b) < 60; }

    std::unique_ptr<ViewerWindow> m_window;
    QList<NSObserverToken> m_observers;
    QStringList m_posted;
    QList<bool> m_playStates;
};

} // namespace

TEST_F(ViewerPlayback, AMoviePlaysPausesRestartsAndSeeksByTheScrubber)
{
    LUMORA_REQUIRE_MOVIE(movie, lumora::test::TestMovie::H264);
    show(movie, QStringLiteral("counter movie.mp4"));
    ASSERT_TRUE(waitFor([this] { return m_posted.contains(QStringLiteral("Audio / Video Ready to Play Notification")); }, 20));
    ASSERT_TRUE(bar());
    EXPECT_EQ(bar()->superview(), m_window->viewer->mainImageView()) << "the bar floats in the scroll container";
    EXPECT_TRUE(bar()->playerShown());
    // The movie lasts two seconds, and the positions expected further down are worked out from
    // that.
    EXPECT_EQ(bar()->remainingTime()->stringValue(), QStringLiteral("00:00:02"));
    EXPECT_EQ(bar()->currentTime()->stringValue(), QStringLiteral("00:00:00"));
    // The default is true, so an empty list fails the check instead of passing for a reported
    // false.
    EXPECT_EQ(m_playStates.value(0, true), false) << "the rate observation reports once at once";
    // In its first second the movie is red on the left and blue on the right. Looking at both
    // quarters also shows that the picture fills the view the right way round.
    ASSERT_TRUE(waitFor([this] { return near(colourAt(0.25), 255, 0, 0) && near(colourAt(0.75), 0, 0, 255); }, 10))
        << colourAt(0.25).name().toStdString() << " " << colourAt(0.75).name().toStdString();
    // The condition cannot come true, so this is a plain pause of half a second.
    waitFor([] { return false; }, 0.5); // the bar's fade in
    EXPECT_EQ(bar()->alphaValue(), 1.0);
    saveScreenshot(m_window->window.get(), QStringLiteral("viewer-movie.png"));

    // Play: the frames move on to the second second's green.
    clickWidget(bar()->playPauseButtonView());
    ASSERT_TRUE(waitFor([this] { return player()->playing(); }, 5));
    EXPECT_EQ(bar()->playPauseButtonView()->image(), workspaceImageNamed(QStringLiteral("avPause")));
    ASSERT_TRUE(waitFor([this] { return near(colourAt(0.25), 0, 255, 0); }, 10)) << colourAt(0.25).name().toStdString();

    // The end: playing stops; play again starts from the beginning.
    ASSERT_TRUE(waitFor([this] { return !player()->playing() && avPlayer()->rate() == 0; }, 10));
    clickWidget(bar()->playPauseButtonView());
    // The movie stood at its end, near 2.0, so a running player below 1.0 must have jumped back to
    // the start.
    ASSERT_TRUE(waitFor([this] { return avPlayer()->rate() != 0 && seconds() < 1.0; }, 5)) << seconds();
    clickWidget(bar()->playPauseButtonView()); // pause
    ASSERT_TRUE(waitFor([this] { return avPlayer()->rate() == 0; }, 5));
    EXPECT_FALSE(m_playStates.last());

    // A click at three quarters of the scrubber goes to 75 %.
    ScrubberView* scrubber = bar()->scrubberView();
    // Three quarters of two seconds is 1.5 s. The tolerance of 0.1 s is a twentieth of the
    // scrubber's width, which covers the rounding to a whole pixel.
    const QPoint threeQuarters(int(scrubber->width() * 0.75), scrubber->height() / 2);
    QTest::mouseClick(scrubber, Qt::LeftButton, {}, threeQuarters);
    ASSERT_TRUE(waitFor([this] { return std::fabs(seconds() - 1.5) < 0.1; }, 5)) << seconds();

    // Drags past either end stop at the ends.
    const struct {
        int toX;
        // The targets lie three widths to the right and to the left, so an unlimited position
        // would be far outside the movie; held to the ends they give 2.0 and 0.0.
        double expected;
    } drags[] = {{scrubber->width() * 3, 2.0}, {-scrubber->width() * 3, 0.0}};
    for (const auto& drag : drags) {
        // Every drag starts again from three quarters, moves 20 pixels and then jumps outside with
        // the button held. The second drag so does not depend on where the first one ended.
        QTest::mousePress(scrubber, Qt::LeftButton, {}, threeQuarters);
        QTest::mouseMove(scrubber, QPoint(threeQuarters.x() + 20, threeQuarters.y()));
        QTest::mouseMove(scrubber, QPoint(drag.toX, threeQuarters.y()));
        QTest::mouseRelease(scrubber, Qt::LeftButton, {}, QPoint(drag.toX, threeQuarters.y()));
        EXPECT_TRUE(waitFor([&] { return std::fabs(seconds() - drag.expected) < 0.1; }, 5))
            << "to " << drag.expected << ": " << seconds();
    }
}

TEST_F(ViewerPlayback, RewindPlaysBackwardsAndFastForwardFaster)
{
    LUMORA_REQUIRE_MOVIE(movie, lumora::test::TestMovie::H264);
    show(movie, QStringLiteral("rewound movie.mp4"));
    ASSERT_TRUE(waitFor([this] { return m_posted.contains(QStringLiteral("Audio / Video Ready to Play Notification")); }, 20));
    // Playing backwards needs something to go back over, so the movie is first moved to 1.8 s,
    // that is 1800 units of a thousandth. The drop below 1.2 then shows real movement.
    avPlayer()->seekToTime(CMTimeMakeWithSeconds(1.8, 1000));
    ASSERT_TRUE(waitFor([this] { return seconds() > 1.7; }, 5));
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Rewind Notification"));
    // Read straight after the post, so the player has to take up the new rate while the
    // notification is being delivered.
    EXPECT_EQ(avPlayer()->rate(), -1.0f);
    EXPECT_TRUE(player()->playing());
    ASSERT_TRUE(waitFor([this] { return seconds() < 1.2; }, 5)) << "still at " << seconds();
    // Sent while the movie still runs backwards: the new rate replaces -1 without a pause in
    // between.
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Fast Forward Notification"));
    EXPECT_EQ(avPlayer()->rate(), 1.5f);
}

TEST_F(ViewerPlayback, ABrokenMovieSaysItCannotPlayAndKeepsItsView)
{
    LUMORA_REQUIRE_MOVIE(garbage, lumora::test::TestMovie::Garbage);
    show(garbage, QStringLiteral("broken.mp4"));
    ASSERT_TRUE(waitFor([this] { return m_posted.contains(QStringLiteral("Audio / Video Cannot Play Notification")); }, 20));
    // The movie's view must remain after the failure. Its bar exists too, but stays fully
    // transparent.
    ASSERT_TRUE(player());
    EXPECT_FALSE(m_posted.contains(QStringLiteral("Audio / Video Ready to Play Notification")));
    waitFor([] { return false; }, 0.5); // the bar's fade
    EXPECT_EQ(bar()->alphaValue(), 0.0);
}

TEST(PlayerTimes, TimeTextsAndTheScrubberWithoutADuration)
{
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{3725.9, "01:02:05"}, {59.99, "00:00:59"}, {0, "00:00:00"}, {-3, "00:00:00"},
                 {std::nan(""), "00:00:00"}, {INFINITY, "00:00:00"}};
    // Fractions are cut off, not rounded: 3725.9 is 3600 + 120 + 5.9 and gives 01:02:05, and 59.99
    // stays at 59. Negative, NaN and infinite times read as zero; the last two have no integer
    // value in C++ and must be caught before a conversion.
    for (const auto& c : cases)
        EXPECT_EQ(AVPlayerControlView::timeStringWithSeconds(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
    // An unknown duration counts as 0, so that what is worked out from it stays a number.
    EXPECT_EQ(AVPlayerControlView::durationSeconds(kCMTimeIndefinite), 0);
    EXPECT_EQ(AVPlayerControlView::durationSeconds(kCMTimeInvalid), 0);

    // An item that never loaded has no duration: the bar reads zero and a seek goes nowhere.
    auto player = AVPlayer::playerWithURL(QUrl::fromLocalFile(QStringLiteral("/nonexistent/movie.mp4")));
    // The loader returns a plain pointer, and the test takes ownership of it here.
    std::unique_ptr<AVPlayerControlView> bar(AVPlayerControlView::loadFromInterfaceFile());
    bar->setupInterfaceForPlayer(player);
    EXPECT_EQ(bar->remainingTime()->stringValue(), QStringLiteral("00:00:00"));
    // Three quarters of a duration of 0 is 0, so neither the player nor the scrubber's mark may
    // move.
    bar->scrubberView()->seekToPercentage(0.75);
    EXPECT_EQ(CMTimeGetSeconds(player->currentTime()), 0);
    EXPECT_EQ(bar->scrubberView()->scrubberPercentage(), 0);
    // Passing null detaches the bar from the player before either is destroyed.
    bar->setupInterfaceForPlayer(nullptr);
}
