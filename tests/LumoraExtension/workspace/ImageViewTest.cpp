/*
 * Checks the image view end to end on the fixture from ImageViewTestSupport, once over OpenGL and
 * once over Metal. A test opens a photo with open(), skips when that fails, lets the view come to
 * rest with settle(), and then compares the scale, the requested render sizes and the drawn pixels
 * with expected numbers. The slider tests also replace the view's frame clock, so that rendering
 * looks slow whatever the machine does. That clock is shared by all views and has to be cleared
 * before the test ends.
 */
#include "ImageViewTestSupport.h"

#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/render/ImageOpenGLLayer.h"
#include "LumoraExtension/render/OVMetalLayer.h"
#include "LumoraExtension/render/Renderer.h"
#include "platform/appkit/NSWindow.h"
#include "platform/coreimage/CIImage.h"
#include "tests/support/Fixtures.h"

#include <QImageReader>
#include <QTest>
#include <cmath>

namespace {

/// The mean grey of a block of the frame, 0…255.
double meanGrey(const QImage& image, QRect block)
{
    double sum = 0;
    int count = 0;
    // QRect's bottom() and right() are inclusive, so a block at 20 with a height of 40 covers rows
    // 20 to 59. The block must lie inside the image.
    for (int y = block.top(); y <= block.bottom(); ++y)
        for (int x = block.left(); x <= block.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            sum += (qRed(p) + qGreen(p) + qBlue(p)) / 3.0;
            ++count;
        }
    // An empty block gives 0 instead of a division by zero.
    return count ? sum / count : 0;
}

// Goes into the screenshot names, so that the run on one path does not overwrite the pictures of
// the other.
QString pathName(bool metal)
{
    return metal ? QStringLiteral("metal") : QStringLiteral("opengl");
}

TEST_P(ImageViewTest, SonyJPEGOpensFittedAfterTheRendererNotifications)
{
    if (!open(QStringLiteral("jpeg/sony-a6000.jpg")))
        GTEST_SKIP() << "fixture jpeg/sony-a6000.jpg not present, or no first image";
    settle();
    // The renderer is announced before anything is drawn; the first image is drawn once.
    ASSERT_GE(notifications.size(), 4) << notifications.join(", ").toStdString();
    EXPECT_EQ(notifications.at(0), QStringLiteral("RAW Properties Loaded Notification"));
    EXPECT_EQ(notifications.at(1), QStringLiteral("Renderer Allocated Notification"));
    const qsizetype rendered = notifications.indexOf(QStringLiteral("New Rendered Image For Viewer"));
    const qsizetype drawn = notifications.indexOf(QStringLiteral("Initial Image Drawn Notification"));
    // The first two places are taken by the notifications checked above. indexOf gives -1 for a
    // missing name, so this also fails when no render was announced.
    EXPECT_GT(rendered, 1);
    EXPECT_GT(drawn, rendered);
    EXPECT_EQ(notifications.count(QStringLiteral("Initial Image Drawn Notification")), 1);

    // 6000 × 4000 in 600 × 400 points at one pixel per point: a tenth, filling the view.
    EXPECT_TRUE(view->zoomToFit());
    EXPECT_NEAR(view->scale(), 0.1, 1e-9);
    EXPECT_TRUE(CGRectEqualToRect(view->imageRect(), CGRectMake(0, 0, 600, 400)));
    EXPECT_TRUE(CGRectEqualToRect(view->destRect(), CGRectMake(0, 0, 600, 400)));
    EXPECT_TRUE(CGSizeEqualToSize(view->lastRequestedRenderSize(), CGSizeMake(600, 400)));

    // The frame against the file decoded by Qt's own reader, block by block (top row first).
    const QImage shown = frame();
    saveScreenshot(shown, QStringLiteral("image-view-sony-%1.png").arg(pathName(metal())));
    ASSERT_EQ(shown.size(), QSize(600, 400));
    QImageReader reader(lumora::test::fixturePath(QStringLiteral("jpeg/sony-a6000.jpg")));
    // Scaled to the size of the frame, so that the same block coordinates cover the same part of
    // the photo in both images.
    reader.setScaledSize(QSize(600, 400));
    const QImage reference = reader.read();
    ASSERT_FALSE(reference.isNull());
    // Blocks near the four corners and one in the middle: an image that is flipped, shifted or
    // wrongly scaled would differ in some of them, while the tolerance of 14 grey levels allows
    // for different scaling filters.
    for (const QRect& block : {QRect(20, 20, 40, 40), QRect(280, 180, 40, 40), QRect(520, 320, 40, 40),
                               QRect(40, 330, 40, 40), QRect(500, 40, 40, 40)})
        EXPECT_NEAR(meanGrey(shown, block), meanGrey(reference, block), 14.0)
            << "block at " << block.x() << "," << block.y();
}

TEST_P(ImageViewTest, KodakRAWOpensFitted)
{
    if (!open(QStringLiteral("raw/kodak-c330.kdc.raw")))
        GTEST_SKIP() << "fixture raw/kodak-c330.kdc.raw not present, or no first image";
    settle();
    const CGSize full = view->imageFullSize();
    ASSERT_GT(full.width, 0);
    // The smaller ratio makes the whole photo fit, and the 1.0 keeps a photo smaller than the view
    // at its own size.
    const double fit = std::min({1.0, 600 / full.width, 400 / full.height});
    EXPECT_NEAR(view->scale(), fit, 1e-9);
    EXPECT_EQ(initialImageDrawn, 1);
    const QImage shown = frame();
    saveScreenshot(shown, QStringLiteral("image-view-kodak-%1.png").arg(pathName(metal())));
    EXPECT_GT(meanGrey(shown, QRect(250, 150, 100, 100)), 10) << "the photo shows";
}

TEST_P(ImageViewTest, SlowSliderDragRendersAtHalfSizeUntilItEnds)
{
    if (!open(QStringLiteral("jpeg/sony-a6000.jpg")))
        GTEST_SKIP() << "fixture jpeg/sony-a6000.jpg not present, or no first image";
    settle();
    const double before = meanGrey(frame(), QRect(200, 100, 200, 200));
    // Kept for the end of the test, where it shows that the drag did cause renders.
    const int requestsAtStart = view->renderRequestCount();

    // Every render takes 0.2 s on this clock: 5 frames per second.
    double now = 0;
    // Each reading of the clock moves it on by 0.2 s, so the measured rate does not depend on the
    // real speed.
    ImageView2::setFrameClock([&now] { return now += 0.2; });
    QList<CGSize> sizes;
    // Notes the extent of the view's image at each announced render, or a zero size without an
    // image, so sizes.last() tells how large the latest render came out.
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("New Rendered Image For Viewer"), nullptr, nullptr,
        [&](const NSNotification&) { sizes.append(view->image() ? view->image()->extent().size : CGSizeZero); });

    QWidget* strip = slider;
    QTest::mousePress(strip, Qt::LeftButton, Qt::NoModifier, QPoint(300, 12));
    EXPECT_TRUE(view->interactiveMode());
    EXPECT_TRUE(view->previewMode()) << "the slider is in this window";
    // The press at x = 300 of 600 sets 1 EV and so asks for a render. The view can judge its speed
    // only after a render has been timed, hence the wait before the next check.
    waitFor([&] { return !view->renderInFlight() && !sizes.isEmpty(); });
    EXPECT_TRUE(view->switchToLowResRendering()) << "5 frames per second is too slow";
    for (int x = 320; x <= 480; x += 40) {
        // Built by hand so that the event carries the held left button, which makes it a drag. The
        // moves go to 320, 360, 400, 440 and 480.
        QMouseEvent move(QEvent::MouseMove, QPoint(x, 12), strip->mapToGlobal(QPoint(x, 12)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(strip, &move);
        // Waiting after each move gives each exposure its own render instead of letting several
        // moves fall into one.
        waitFor([&] { return !view->renderInFlight(); });
    }
    EXPECT_GE(slider->steps, 4);
    // Half of the fitted 600 × 400, and so half of the fitted scale of 0.1.
    EXPECT_TRUE(CGSizeEqualToSize(view->lastRequestedRenderSize(), CGSizeMake(300, 200)));
    EXPECT_NEAR(view->lastRequestedRenderScale(), 0.05, 1e-9);
    EXPECT_TRUE(CGSizeEqualToSize(sizes.last(), CGSizeMake(300, 200)));

    // The release comes at x = 480, where the last move ended. The exposure stays at 1.6 EV and
    // the slider asks for nothing, so the one extra render can come only from leaving interactive
    // mode.
    const int beforeRelease = view->renderRequestCount();
    QTest::mouseRelease(strip, Qt::LeftButton, Qt::NoModifier, QPoint(480, 12));
    EXPECT_FALSE(view->interactiveMode());
    EXPECT_FALSE(view->previewMode());
    settle();
    EXPECT_EQ(view->renderRequestCount(), beforeRelease + 1) << "leaving asks one full render";
    EXPECT_TRUE(CGSizeEqualToSize(sizes.last(), CGSizeMake(600, 400)));

    const QImage after = frame();
    saveScreenshot(after, QStringLiteral("image-view-exposure-%1.png").arg(pathName(metal())));
    EXPECT_GT(meanGrey(after, QRect(200, 100, 200, 200)), before + 20) << "1.6 EV brighter";

    // Idle: redisplays come and go, nothing renders.
    const int idle = view->renderRequestCount();
    // A redisplay draws the image already rendered; the count must stay the same through the wait.
    view->doSetNeedsDisplay();
    QTest::qWait(400);
    settle();
    EXPECT_EQ(view->renderRequestCount(), idle);
    EXPECT_GT(idle, requestsAtStart);
    // The clock refers to the local `now`, so it must be gone before the test returns.
    ImageView2::setFrameClock({});
}

TEST_P(ImageViewTest, ClippedPixelDisplayKeepsFullSizeWhileSlow)
{
    if (!open(QStringLiteral("jpeg/sony-a6000.jpg")))
        GTEST_SKIP() << "fixture jpeg/sony-a6000.jpg not present, or no first image";
    settle();
    // Makes the controller's okayToReduceResolutionWhenRendering() answer false. It is set before
    // the press, so that it already holds for the first interactive render.
    controller.hotPixels = true;
    double now = 0;
    // The same 5 frames per second that brought the half size in the drag test, so only the
    // controller's answer differs.
    ImageView2::setFrameClock([&now] { return now += 0.2; });
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(300, 12));
    waitFor([&] { return !view->renderInFlight(); });
    EXPECT_FALSE(view->switchToLowResRendering()) << "the edit controller refuses the reduction";
    QMouseEvent move(QEvent::MouseMove, QPoint(400, 12), slider->mapToGlobal(QPoint(400, 12)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    waitFor([&] { return !view->renderInFlight(); });
    // The full fitted size, although the drag is still going on.
    EXPECT_TRUE(CGSizeEqualToSize(view->lastRequestedRenderSize(), CGSizeMake(600, 400)));
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(400, 12));
    ImageView2::setFrameClock({});
    settle();
}

// The parameter is what metal() returns: false runs a test over OpenGL, true over Metal.
INSTANTIATE_TEST_SUITE_P(Paths, ImageViewTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Metal") : std::string("OpenGL");
                         });

} // namespace
