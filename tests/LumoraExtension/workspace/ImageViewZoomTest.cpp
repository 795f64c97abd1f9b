/*
 * Checks zooming, panning and partial rendering of the image view, over both render paths. Its
 * fixture extends ImageViewTest with a cropped photo in a smaller view, which gives a fit scale of
 * exactly 0.3, and with helpers that send wheel and drag events in Qt's coordinates. The expected
 * numbers follow from that 0.3, so a test calls openCropped() before anything else. Commands and
 * gestures change the scale at once, while the new render and its drawing come later; tests that
 * compare pixels call settle() first, and the others call it at the end to leave nothing under
 * way.
 */
#include "ImageViewTestSupport.h"

#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/display/CAAnimation.h"

#include <QApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

namespace {

/// The Kodak RAW cropped to 1000 × 600 in a 300 × 200 view: a fit scale of 0.3.
class ImageViewZoomTest : public ImageViewTest {
protected:
    bool openCropped()
    {
        // The crop is added through the prepare hook, so the view never shows the uncropped photo.
        const bool opened = open(QStringLiteral("raw/kodak-c330.kdc.raw"), [](EditModel& edit) {
            auto crop = std::make_shared<CropAdjustment>();
            crop->setCropRect(CGRectMake(100, 100, 1000, 600));
            crop->setApplied(true);
            QList<AdjustmentPtr> adjustments = edit.adjustments();
            adjustments.append(crop);
            edit.setAdjustments(adjustments);
        });
        if (!opened)
            return false;
        // 300 / 1000 is 0.3 and 200 / 600 is 0.333; the smaller one fits the whole crop. The
        // expected sizes and the point (150, 100) used as the centre all rest on this frame.
        view->setFrame(NSMakeRect(0, kSliderHeight, 300, 200));
        waitFor([this] { return std::abs(view->scale() - 0.3) < 1e-9; }, 5000);
        settle();
        return true;
    }

    /// Actual size, about the view's centre, rendered and drawn.
    void zoomToActualSize()
    {
        // The zoom takes its fixed point in window coordinates, hence centreInWindow().
        view->_doZoom(1.0, centreInWindow(), true);
        view->invalidateImage();
        settle();
    }

    CGPoint centreInWindow() const
    {
        // The view starts 24 points above the bottom of the window, so its centre (150, 100)
        // becomes (150, 124) there.
        const NSPoint p = view->convertPointToView(NSMakePoint(150, 100), nullptr);
        return CGPointMake(p.x, p.y);
    }

    /// A Qt point of the view (y down) as the view's own point (y up).
    CGPoint viewPoint(QPoint qt) const { return CGPointMake(qt.x(), view->bounds().size.height - qt.y()); }

    /// A mouse wheel turned by `notches`, or a touchpad moved by `points`.
    void wheel(double notches, int points = 0, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               QPoint at = QPoint(150, 100))
    {
        // Qt gives 120 for one notch, so half a notch is sent as 60. A touchpad is told apart by
        // its pixel delta and its scroll phase; with points at 0 the event is that of a plain
        // wheel.
        QWheelEvent event(at, view->mapToGlobal(at), QPoint(0, points), QPoint(0, int(notches * 120)), Qt::NoButton,
                          modifiers, points ? Qt::ScrollUpdate : Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &event);
    }

    void dragView(QPoint from, QPoint to)
    {
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
        // Four even moves, the last of them exactly at `to`. For a drag of (40, 30) the first is
        // at (10, 8), as QPoint rounds to whole pixels, but each is reckoned from the start and so
        // no error adds up.
        for (int i = 1; i <= 4; ++i) {
            const QPoint at = from + (to - from) * i / 4;
            QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(view, &move);
        }
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, to);
    }
};

TEST_P(ImageViewZoomTest, ZoomInWalksFromTheFitScaleToEightAndOutBackToFit)
{
    if (!openCropped())
        GTEST_SKIP() << "fixture raw/kodak-c330.kdc.raw not present, or no first image";
    ASSERT_NEAR(view->_zoomToFitScaleFactor(), 0.3, 1e-9);
    EXPECT_TRUE(view->zoomToFit());
    EXPECT_FALSE(view->canZoomOut()) << "at fit";

    QList<double> scales{view->scale()};
    // Ends only because canZoomIn() turns false at the largest scale.
    while (view->canZoomIn()) {
        view->doZoomIn();
        scales.append(view->scale());
    }
    // The fit scale is not one of the fixed steps; the first zoom in goes from it to the next step
    // above, 0.5.
    const QList<double> expected{0.3, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(scales.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(scales[i], expected[i], 1e-6) << "step " << i;
    // The command itself must respect the limit too, not just canZoomIn().
    view->doZoomIn();
    EXPECT_EQ(view->scale(), scales.last()) << "no zoom in at 8";

    view->doZoomToFit(true);
    view->doZoomIn();
    EXPECT_NEAR(view->scale(), 0.5, 1e-6);
    // From 0.5 the way out ends at the fit scale of 0.3, and the view counts as fitted again.
    view->doZoomOut();
    EXPECT_NEAR(view->scale(), 0.3, 1e-6);
    EXPECT_TRUE(view->zoomToFit());
    settle();
}

TEST_P(ImageViewZoomTest, ActualSizeRemembersTheScaleItLeft)
{
    if (!openCropped())
        GTEST_SKIP() << "fixture raw/kodak-c330.kdc.raw not present, or no first image";
    for (int i = 0; i < 6; ++i) // 0.3 → … → 2
        view->doZoomIn();
    ASSERT_NEAR(view->scale(), 2, 1e-6);
    // The first call goes from 2 to 1 and keeps 2 as the last scale; the second, made at 1, goes
    // back to it.
    view->doZoomToActualSize(true);
    EXPECT_EQ(view->scale(), 1);
    EXPECT_NEAR(view->lastScale(), 2, 1e-6);
    view->doZoomToActualSize(true);
    EXPECT_NEAR(view->scale(), 2, 1e-6);
    // Leaving from 0.5 must lead to 1 again: the remembered scale matters only when the view is
    // already at actual size.
    view->doZoomToFit(true);
    view->doZoomIn(); // 0.5
    view->doZoomToActualSize(true);
    EXPECT_EQ(view->scale(), 1);

    // A double click goes to actual size, and from there back to fit.
    view->doZoomToFit(true);
    QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
    EXPECT_EQ(view->scale(), 1);
    QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
    EXPECT_NEAR(view->scale(), 0.3, 1e-9);
    EXPECT_TRUE(view->zoomToFit());
    settle();
}

TEST_P(ImageViewZoomTest, CropToolNotificationsDisableAndRestoreTheZoomTools)
{
    if (!openCropped())
        GTEST_SKIP() << "fixture raw/kodak-c330.kdc.raw not present, or no first image";
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    // The notification carries the window whose crop tool started, and the view reacts to its own
    // window's.
    center.postNotificationName(QStringLiteral("In Crop Tool Started Notification"), static_cast<const void*>(window));
    EXPECT_FALSE(view->canZoomIn());
    // A command, the actual-size toggle and a double click are tried in turn; any of them getting
    // through would move the scale away from 0.3.
    view->doZoomIn();
    view->doZoomToActualSize(true);
    QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
    EXPECT_NEAR(view->scale(), 0.3, 1e-9) << "neither commands nor double clicks zoom";

    // Another window's crop tool changes nothing here.
    NSWindow other;
    center.postNotificationName(QStringLiteral("In Crop Tool Ended Notification"), static_cast<const void*>(&other));
    EXPECT_FALSE(view->canZoomIn());
    center.postNotificationName(QStringLiteral("In Crop Tool Ended Notification"), static_cast<const void*>(window));
    EXPECT_TRUE(view->canZoomIn());
    view->doZoomIn();
    EXPECT_NEAR(view->scale(), 0.5, 1e-6);
    settle();
}

TEST_P(ImageViewZoomTest, DragKeepsThePixelUnderThePointerAndWheelMovesAccelerated)
{
    if (!openCropped())
        GTEST_SKIP() << "fixture raw/kodak-c330.kdc.raw not present, or no first image";
    // At fit nothing pans.
    dragView(QPoint(150, 100), QPoint(100, 60));
    wheel(3);
    // The display centre is a fraction of the image, so 0.5 in both directions is the middle.
    EXPECT_EQ(view->displayCenter().x, 0.5);
    EXPECT_EQ(view->displayCenter().y, 0.5);

    // At scale 1 the 1000 × 600 crop is larger than the 300 × 200 view, which leaves room to pan.
    zoomToActualSize();
    ASSERT_EQ(view->scale(), 1);
    const QPoint from(150, 100), to(190, 130);
    // Taken before the drag; the same image pixel must lie under the pointer where the drag ends.
    const CGPoint under = view->_viewPointToImagePixel(viewPoint(from));
    const QImage before = frame();
    dragView(from, to);
    const CGPoint after = view->_viewPointToImagePixel(viewPoint(to));
    EXPECT_NEAR(after.x, under.x, 1e-6);
    EXPECT_NEAR(after.y, under.y, 1e-6);
    // The drag moves the geometry at once, but the frame shows it only after the next drawing.
    settle();
    const QImage moved = frame();
    saveScreenshot(moved, QStringLiteral("image-view-dragged-%1.png").arg(metal() ? "metal" : "opengl"));
    // What was at from + d must now be at to + d. Three offsets make a chance match of a single
    // pixel unlikely, and 3 grey levels allow for rounding.
    for (const QPoint& d : {QPoint(0, 0), QPoint(-5, 7), QPoint(9, -3)}) {
        const QRgb a = before.pixel(from + d), b = moved.pixel(to + d);
        EXPECT_NEAR(qGray(a), qGray(b), 3) << "offset " << d.x() << "," << d.y();
    }

    // One notch per 120 eighths of a degree, a touchpad in points; beyond one the delta is
    // squared.
    struct Case {
        double notches;
        int points;
        double pixels;
    };
    // 3 notches give 3² = 9 pixels, and -2 give -4, keeping the sign. Half a notch is not beyond
    // one and stays 0.5. In the last case 3 points come with a quarter notch and the result is 9,
    // so the points are used and not the notches.
    for (const Case& c : {Case{3, 0, 9}, Case{0.5, 0, 0.5}, Case{-2, 0, -4}, Case{0.25, 3, 9}}) {
        const CGPoint start = view->displayCenter();
        wheel(c.notches, c.points);
        // The centre moves as a fraction of the image; times the height of the image rectangle it
        // becomes pixels.
        EXPECT_NEAR((view->displayCenter().y - start.y) * view->imageRect().size.height, c.pixels, 1e-6)
            << c.notches << " notches, " << c.points << " points";
    }
}

// A mouse has no pinch: Ctrl with the wheel zooms a quarter a notch about the pointer, the
// pixel under it staying there, no further out than the fitted size nor in than eight times.
TEST_P(ImageViewZoomTest, CtrlWheelZoomsAboutThePointerBetweenFitAndEight)
{
    if (!openCropped())
        GTEST_SKIP() << "fixture raw/kodak-c330.kdc.raw not present, or no first image";
    const double fit = view->scale();
    // Already at the fit scale, so a notch outwards must leave it exactly as it is.
    wheel(-1, 0, Qt::ControlModifier);
    EXPECT_EQ(view->scale(), fit) << "no further out than the fitted size";
    // Away from the centre, so that a zoom about the middle of the view would not pass for one
    // about the pointer.
    const QPoint at(160, 95);
    const CGPoint under = view->_viewPointToImagePixel(viewPoint(at));
    // One notch in multiplies the scale by 1.25, from 0.3 to 0.375.
    wheel(1, 0, Qt::ControlModifier, at);
    EXPECT_NEAR(view->scale(), fit * 1.25, 1e-9);
    const CGPoint after = view->_viewPointToImagePixel(viewPoint(at));
    EXPECT_NEAR(after.x, under.x, 1.5);
    EXPECT_NEAR(after.y, under.y, 1.5);
    // From 0.375 the limit of 8 is reached at the 14th notch; the remaining ones must not go past
    // it.
    for (int i = 0; i < 30; ++i)
        wheel(1, 0, Qt::ControlModifier, at);
    EXPECT_EQ(view->scale(), 8);
    // Two notches out divide by 1.25² = 1.5625, which gives 5.12. The squaring used for panning
    // does not apply to zooming.
    wheel(-2, 0, Qt::ControlModifier, at);
    EXPECT_NEAR(view->scale(), 8 / 1.5625, 1e-9);
    settle();
}

TEST_P(ImageViewZoomTest, RendersOnlyTheVisiblePartOnceThePointerLeaves)
{
    if (!openCropped())
        GTEST_SKIP() << "fixture raw/kodak-c330.kdc.raw not present, or no first image";
    // Crossings sent to the view itself: the X pointer of a shared display is left alone.
    QEnterEvent enter(QPointF(150, 100), QPointF(150, 100), view->mapToGlobal(QPointF(150, 100)));
    QApplication::sendEvent(view, &enter);
    ASSERT_TRUE(waitFor([this] { return view->mouseInView(); }, 3000)) << "the pointer entered";
    zoomToActualSize();
    // An empty clip rectangle asks for the whole image, so that panning has pixels ready outside
    // the visible part.
    EXPECT_TRUE(CGRectEqualToRect(view->lastRequestedClipRect(), CGRectZero)) << "whole image under the pointer";

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view, &leave);
    ASSERT_TRUE(waitFor([this] { return !view->mouseInView(); }, 3000)) << "the pointer left";
    // A changed exposure calls for a new render, the first one asked for since the pointer left.
    tone->setExposure(0.5);
    tone->setApplied(true);
    view->invalidateImage();
    // Without this the last request would still be the one made under the pointer.
    dispatch_main_queue_drain(); // requests go out at the end of the turn
    EXPECT_TRUE(CGRectEqualToRect(view->lastRequestedClipRect(), view->sourceRect()));
    // Rules out that the two rectangles above are equal merely because both are empty.
    EXPECT_FALSE(CGRectIsEmpty(view->lastRequestedClipRect()));
    settle();
}

TEST_P(ImageViewZoomTest, PinchStaysWithinItsBoundsAndSpringsBackToFit)
{
    if (!openCropped())
        GTEST_SKIP() << "fixture raw/kodak-c330.kdc.raw not present, or no first image";
    // Sends one step of a two-finger pinch at the view's centre. The value is the change in
    // magnification since the step before, not a scale.
    const auto pinch = [this](Qt::NativeGestureType type, double value) {
        const QPointF at(150, 100);
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at, view->mapToGlobal(at),
                                  value, {}, 1);
        QApplication::sendEvent(view, &event);
    };
    pinch(Qt::BeginNativeGesture, 0);
    EXPECT_TRUE(view->inTouchMode());
    // (40 + 1) × 0.3 would be 12.3.
    pinch(Qt::ZoomNativeGesture, 40);
    EXPECT_EQ(view->scale(), 8) << "capped at 8";
    // The steps add up to -0.5, which would give a scale of 0.15; the lower bound of 0.75 × 0.3 =
    // 0.225 holds it.
    pinch(Qt::ZoomNativeGesture, -40.5); // (−0.5 + 1) × 0.3
    EXPECT_NEAR(view->scale(), 0.225, 1e-9) << "never below three quarters of the fit scale";
    // Installed before the pinch ends, because the end starts the animation back to fit. From here
    // on its time moves only with step().
    CAAnimationClock::installSteppedClock();
    pinch(Qt::EndNativeGesture, 0);
    EXPECT_FALSE(view->inTouchMode());
    CAAnimationClock::step(0.15);
    EXPECT_TRUE(view->animationRunning());
    EXPECT_GT(view->scale(), 0.225);
    EXPECT_LT(view->scale(), 0.3) << "half way";
    // 0.15 + 0.16 = 0.31 s, just past the end of the animation.
    CAAnimationClock::step(0.16);
    EXPECT_FALSE(view->animationRunning()) << "a quick zoom of 0.3 s";
    EXPECT_NEAR(view->scale(), 0.3, 1e-6);
    EXPECT_TRUE(view->zoomToFit());
    // The clock is global and would otherwise stay stepped for the tests that follow.
    CAAnimationClock::uninstallSteppedClock();
    settle();
}

// A derived fixture is a suite of its own and needs its own parameters; the tests of ImageViewTest
// are not run again by it.
INSTANTIATE_TEST_SUITE_P(Paths, ImageViewZoomTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Metal") : std::string("OpenGL");
                         });

} // namespace
