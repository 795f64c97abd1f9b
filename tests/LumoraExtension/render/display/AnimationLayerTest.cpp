/*
 * Checks that an animated scale factor on the layer reaches the image view as a series of zoom
 * calls, and when it must not. The fixture replaces the animation clock with one that moves only
 * when stepped, so each frame falls at a known time. startZoom() sets up an animation, the tests
 * step the clock, and the view double records each zoom for comparison.
 */
#include "DisplayLayersSupport.h"

#include "LumoraExtension/render/ImageAnimationLayer.h"
#include "platform/display/CAAnimation.h"
#include "platform/display/CAMediaTimingFunction.h"

#include "tests/support/TimingCurves.h"

#include <gtest/gtest.h>

namespace {

class AnimationLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before any animation is added, so that all of them are timed by the stepped
        // clock.
        CAAnimationClock::installSteppedClock();
        layer->setImageView(view);
    }
    void TearDown() override { CAAnimationClock::uninstallSteppedClock(); }

    /// Starts a zoom the way the image view does.
    void startZoom(double from, double to, double duration)
    {
        layer->setLocationInView({120, 80});
        // Animating is off while the layer takes its final scale, so that jump is not sent to the
        // view as a zoom. The layer already holds `to` when the animation ends.
        layer->setDoAnimate(false);
        layer->setScaleFactor(to);
        layer->setDoAnimate(true);
        CATransaction::begin();
        auto animation = CABasicAnimation::animationWithKeyPath("scaleFactor");
        animation->setFromValue(from);
        animation->setToValue(to);
        animation->setDuration(duration);
        animation->setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut));
        layer->addAnimation(animation, "zoom");
        CATransaction::commit();
    }

    std::shared_ptr<ImageViewDouble> view = std::make_shared<ImageViewDouble>();
    std::shared_ptr<ImageAnimationLayer> layer = ImageAnimationLayer::layer();
};

TEST_F(AnimationLayer, EachFrameZoomsTheViewToTheShownScale)
{
    startZoom(0.5, 2, 0.6);
    for (int step = 1; step <= 5; ++step) {
        CAAnimationClock::step(0.1);
        ASSERT_FALSE(view->zooms.isEmpty()) << step;
        const auto& zoom = view->zooms.back();
        // Each step is 0.1 of 0.6 seconds. At step 3 the progress is one half, where the symmetric
        // curve also gives one half, so the scale is 0.5 + 1.5 * 0.5 = 1.25.
        EXPECT_NEAR(zoom.scale, 0.5 + 1.5 * easeInEaseOutReference(step / 6.0), 1e-3) << step;
        EXPECT_EQ(zoom.location.x, 120);
        EXPECT_EQ(zoom.location.y, 80);
        EXPECT_TRUE(zoom.needsDisplay);
    }
    // Brings the time to 0.7, past the end: the last zoom is exactly the target and the animation
    // is removed.
    CAAnimationClock::step(0.2);
    EXPECT_EQ(view->zooms.back().scale, 2);
    EXPECT_TRUE(layer->animationKeys().isEmpty());
}

TEST_F(AnimationLayer, NothingZoomsWithoutAnimatingOrAtScaleZero)
{
    // Scale 0: frames run, the view hears nothing.
    startZoom(0, 0, 0.3);
    CAAnimationClock::step(0.1);
    CAAnimationClock::step(0.3);
    EXPECT_TRUE(view->zooms.isEmpty());

    // Not animating: neither the frames nor a direct display reach the view, and a request
    // to redisplay is dropped.
    startZoom(1, 2, 0.3);
    layer->setDoAnimate(false);
    view->zooms.clear(); // the frame the start may show
    CAAnimationClock::step(0.1);
    layer->display();
    EXPECT_TRUE(view->zooms.isEmpty());
    layer->setNeedsDisplay();
    EXPECT_FALSE(layer->needsDisplay());
    layer->setDoAnimate(true);
    layer->setNeedsDisplay();
    EXPECT_TRUE(layer->needsDisplay());

    // A view that has gone away is not called.
    view.reset();
    CAAnimationClock::step(0.1);
    EXPECT_TRUE(layer->needsDisplayForKey("scaleFactor"));
    EXPECT_FALSE(layer->needsDisplayForKey("opacity"));
}

} // namespace
