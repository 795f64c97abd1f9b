/*
 * Checks views and their layers in two ways: by rendering a view to an image and sampling pixels,
 * and by stepping an animation clock by hand and reading values back. Two small views paint known
 * colours, so one pixel tells whether drawing, sublayer, subview or background ended up on top
 * there. The fixture installs the stepped clock before each test and removes it afterwards, so
 * time in the animation tests moves only through explicit steps. Layer coordinates run upwards
 * from the bottom left while image samples count down from the top left, so y and row swap ends.
 */
#include "platform/appkit/NSAnimationContext.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSLayoutConstraint.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"

#include "platform/display/CAAnimation.h"
#include "platform/display/CAShapeLayer.h"

#include <QApplication>
#include <QImage>
#include "tests/support/TimingCurves.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Fills its lower half red through drawRect:, which a layer-backed view shows as its layer's contents.
class HalfRedView : public NSView {
public:
    using NSView::NSView;
    int draws = 0;
    void drawRect(const NSRect&) override
    {
        // Counted so that a test can tell a fresh draw from contents that were kept.
        ++draws;
        CGContextRef context = NSGraphicsContext::currentContext()->CGContext();
        CGContextSetRGBFillColor(context, 1, 0, 0, 1);
        // For a 100-point view this covers y 0 to 50, which is image rows 50 to 99. The upper half
        // stays unpainted, so the layer's background can show through.
        CGContextFillRect(context, {{0, 0}, {frame().size.width, frame().size.height / 2}});
    }
};

class SolidView : public NSView {
public:
    SolidView(const NSRect& frame, QColor color) : NSView(frame), m_color(color) {}
    void drawRect(const NSRect&) override
    {
        QColor c = m_color;
        CGContextRef context = NSGraphicsContext::currentContext()->CGContext();
        // Alpha is fixed at 1 whatever the colour carries, so nothing beneath blends into a
        // sampled pixel.
        CGContextSetRGBFillColor(context, c.redF(), c.greenF(), c.blueF(), 1);
        CGContextFillRect(context, {{0, 0}, {frame().size.width, frame().size.height}});
    }

private:
    QColor m_color;
};

class LayerViews : public ::testing::Test {
protected:
    void SetUp() override { CAAnimationClock::installSteppedClock(); }
    void TearDown() override
    {
        // Flushed while the stepped clock is still installed, so pending layer changes don't
        // outlive it.
        CATransaction::flush();
        CAAnimationClock::uninstallSteppedClock();
    }
};

} // namespace

TEST_F(LayerViews, BackingLayerShowsDrawingThenSublayersUnderSubviews)
{
    HalfRedView view(NSMakeRect(0, 0, 100, 100));
    view.setWantsLayer(true);
    ASSERT_TRUE(view.layer());
    EXPECT_EQ(view.layer()->bounds(), (CGRect{{0, 0}, {100, 100}}));
    CATransaction::begin();
    // Without this the setters could start implicit animations, and the grab might catch values in
    // between.
    CATransaction::setDisableActions(true);
    view.layer()->setBackgroundColor(Qt::white);
    // A green strip at y = 0 across the middle, added by code: over the drawing...
    CALayerPtr strip = CALayer::layer();
    strip->setFrame({{0, 0}, {100, 10}});
    strip->setBackgroundColor(QColor(0, 255, 0));
    view.layer()->addSublayer(strip);
    CATransaction::commit();
    // ...and under a blue subview at the bottom left.
    auto* sub = new SolidView(NSMakeRect(0, 0, 20, 20), QColor(0, 0, 255));
    // The subview spans rows 80 to 99 and overlaps the strip in rows 90 to 99, where the sample at
    // (10, 95) decides which is in front.
    view.addSubview(sub);

    // A rounded, bordered badge in the top right corner, as grid items carry them.
    CAShapeLayerPtr badge = CAShapeLayer::layer();
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    badge->setFrame({{70, 70}, {24, 24}});
    // The 2-point inset leaves room for the stroke, which reaches 1 point outside the path. The
    // circle's centre is at (82, 82) in the view, hence row 18 in the image.
    badge->setPath(CGPathCreateWithEllipseInRect({{2, 2}, {20, 20}}, nullptr));
    badge->setFillColor(QColor(255, 200, 0));
    badge->setStrokeColor(Qt::black);
    badge->setLineWidth(2);
    view.layer()->addSublayer(badge);
    view.layer()->setBorderWidth(2);
    view.layer()->setBorderColor(Qt::darkGray);
    view.layer()->setCornerRadius(8);
    CATransaction::commit();

    const QImage image = view.grab().toImage();
    if (const QString folder = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR"); !folder.isEmpty())
        image.save(folder + "/layer-backed-view.png");
    const qreal dpr = image.devicePixelRatio();
    // Takes points and scales them to pixels: at a ratio of 2, (82, 18) reads pixel (164, 36).
    const auto at = [&](int x, int y) { return image.pixelColor(int(x * dpr), int(y * dpr)); };
    EXPECT_EQ(at(82, 18), QColor(255, 200, 0)) << "the badge's fill";
    EXPECT_EQ(at(50, 95), QColor(0, 255, 0)) << "a sublayer at y = 0 sits at the bottom";
    EXPECT_EQ(at(50, 70), QColor(255, 0, 0)) << "drawRect: is the layer's contents";
    EXPECT_EQ(at(50, 20), QColor(Qt::white)) << "the layer's background";
    EXPECT_EQ(at(10, 95), QColor(0, 0, 255)) << "subviews above the sublayers";
    // Only the difference matters from here on, so the test doesn't depend on how often the view
    // drew before.
    const int draws = view.draws;
    view.grab();
    EXPECT_EQ(view.draws, draws) << "the contents stay until the view needs display";
    view.setNeedsDisplay(true);
    view.grab();
    EXPECT_EQ(view.draws, draws + 1);
}

TEST_F(LayerViews, HostedLayerTreeAndNoImplicitAnimationOutsideGroups)
{
    NSView view(NSMakeRect(0, 0, 60, 60));
    CAShapeLayerPtr shape = CAShapeLayer::layer();
    // The shape gets no frame, so its path places it: (10, 50) in the image is y = 10, inside the
    // square, and (50, 10) is y = 50, outside.
    shape->setPath(CGPathCreateWithRect({{0, 0}, {30, 30}}, nullptr));
    shape->setFillColor(QColor(255, 0, 255));
    CALayerPtr root = CALayer::layer();
    root->addSublayer(shape);
    view.setLayer(root);
    // The root was given no size above, so this one has to come from the view.
    EXPECT_EQ(root->bounds().size, (CGSize{60, 60}));
    QImage image = view.grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    EXPECT_EQ(image.pixelColor(int(10 * dpr), int(50 * dpr)), QColor(255, 0, 255));
    EXPECT_NE(image.pixelColor(int(50 * dpr), int(10 * dpr)), QColor(255, 0, 255)) << "the shape stops at 30";

    NSView backed(NSMakeRect(0, 0, 10, 10));
    backed.setWantsLayer(true);
    backed.grab();
    backed.layer()->setOpacity(0.5f);
    EXPECT_TRUE(backed.layer()->animationKeys().isEmpty()) << "a view's layer does not animate on its own";
    NSAnimationContext::runAnimationGroup([&](NSAnimationContext& context) {
        // Set before the opacity changes, since it must be in force when the setter runs.
        context.setAllowsImplicitAnimation(true);
        backed.layer()->setOpacity(0.2f);
    });
    EXPECT_FALSE(backed.layer()->animationKeys().isEmpty()) << "inside a group that allows it, it does";
}

TEST_F(LayerViews, AnimatorsFollowTheGroupAndCompleteAfterTheLastChange)
{
    NSView view(NSMakeRect(0, 0, 100, 50));
    auto leading = NSLayoutConstraint::constraintWithItem(&view, NSLayoutAttributeLeading, NSLayoutRelationEqual,
                                                           nullptr, NSLayoutAttributeNotAnAttribute, 1, 10);
    bool completed = false;
    NSAnimationContext::runAnimationGroup(
        [&](NSAnimationContext& context) {
            context.setDuration(1.0);
            view.animator().setFrame(NSMakeRect(100, 0, 100, 50));
            // Both values travel 100, from 0 and from 10, so one expected offset serves for the
            // two.
            leading->animator().setConstant(110);
        },
        [&] { completed = true; });
    EXPECT_EQ(view.frame().origin.x, 0) << "nothing moves before the clock does";
    for (int step = 1; step <= 3; ++step) {
        CAAnimationClock::step(0.25);
        // The duration is 1, so elapsed time is also the fraction passed to the curve. Halfway,
        // the symmetric curve gives 50, so the constant reads 60.
        const double expected = 100 * easeInEaseOutReference(0.25 * step);
        EXPECT_NEAR(view.frame().origin.x, expected, 1e-6) << step;
        EXPECT_NEAR(leading->constant(), 10 + expected, 1e-6) << step;
        EXPECT_FALSE(completed);
    }
    // Brings the total to 1.05, past the end: the values must stop exactly on their targets, not
    // run beyond them.
    CAAnimationClock::step(0.3);
    EXPECT_EQ(view.frame().origin.x, 100);
    EXPECT_EQ(leading->constant(), 110);
    EXPECT_TRUE(completed);

    bool immediate = false;
    NSAnimationContext::runAnimationGroup(
        [&](NSAnimationContext& context) {
            context.setDuration(0);
            view.animator().setFrameOrigin(NSMakePoint(5, 5));
        },
        [&] { immediate = true; });
    // The clock has not been stepped since the group ran, so both the new origin and the
    // completion must already be in place.
    EXPECT_EQ(view.frame().origin, NSMakePoint(5, 5)) << "duration 0 means at once";
    EXPECT_TRUE(immediate);
}

TEST_F(LayerViews, HidingFadesOutThenHidesAndANewerChangeWins)
{
    NSView parent(NSMakeRect(0, 0, 100, 100));
    auto* view = new NSView(NSMakeRect(0, 0, 10, 10));
    parent.addSubview(view);
    NSAnimationContext::runAnimationGroup([&](NSAnimationContext& context) {
        context.setDuration(0.4);
        view->animator().setHidden(true);
    });
    // Half of the 0.4 fade: the view must still count as visible, or the fade could not be seen.
    CAAnimationClock::step(0.2);
    EXPECT_FALSE(view->isHidden());
    EXPECT_GT(view->alphaValue(), 0);
    EXPECT_LT(view->alphaValue(), 1);
    CAAnimationClock::step(0.3);
    EXPECT_TRUE(view->isHidden());
    EXPECT_EQ(view->alphaValue(), 1) << "alpha comes back once hidden";

    NSAnimationContext::runAnimationGroup([&](NSAnimationContext& context) {
        context.setDuration(1);
        // The view is still hidden here, and its alpha starts again from the restored 1.
        view->animator().setAlphaValue(0);
    });
    CAAnimationClock::step(0.5);
    NSAnimationContext::runAnimationGroup([&](NSAnimationContext& context) {
        context.setDuration(0);
        view->animator().setAlphaValue(0.75);
    });
    // Takes the older fade to 1.5, past its duration of 1. Had it survived the newer change, alpha
    // would have ended at 0.
    CAAnimationClock::step(1);
    EXPECT_EQ(view->alphaValue(), 0.75) << "the older fade no longer runs";
}
