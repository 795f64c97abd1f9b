/*
 * Pins down the list of zoom steps for a given fit scale, and how zooming in and out moves along
 * it, including at its ends.
 */
#include "LumoraExtension/workspace/ZoomSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(ZoomSupport, StepsStartAtTheFitScaleAndSkipThoseTooCloseAboveIt)
{
    const QList<double> expected{0.3, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4, 5, 6, 7, 8};
    // The fit scale itself is the first step and replaces the fixed ones below it.
    EXPECT_EQ(ZoomSupport::_scaleFactorsWithZoomToFitScaleFactor(0.3), expected);
    EXPECT_EQ(ZoomSupport::_scaleFactorsWithZoomToFitScaleFactor(1).first(), 1);
    EXPECT_EQ(ZoomSupport::_scaleFactorsWithZoomToFitScaleFactor(1).at(1), 1.25);
}

TEST(ZoomSupport, InAndOutWalkTheSteps)
{
    struct Case {
        double fit, current, in, out;
        bool canIn, canOut;
    };
    // At the top step, 8, zooming in stays put; below the fit scale, zooming in goes to the fit
    // and zooming out stays. The casts reflect a step that passed through float, about 1.2e-8 off
    // 0.3 and within the tolerance of 1e-7.
    const Case cases[] = {
        {0.3, 0.3, 0.5, 0.3, true, true},
        {0.3, 0.5, 0.75, double(float(0.3)), true, true},
        {0.3, 8, 8, 7, false, true},
        {1, 1, 1.25, 1, true, true}, // zoom out at fit is refused by the view, not here
        {0.3, 0.2, double(float(0.3)), 0.2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fit " << c.fit << " current " << c.current);
        EXPECT_NEAR(ZoomSupport::zoomInScaleFactorWithZoomToFitScaleFactor(c.fit, c.current), c.in, 1e-7);
        EXPECT_NEAR(ZoomSupport::zoomOutScaleFactorWithZoomToFitScaleFactor(c.fit, c.current), c.out, 1e-7);
        EXPECT_EQ(ZoomSupport::canZoomInWithZoomToFitScaleFactor(c.fit, c.current), c.canIn);
        EXPECT_EQ(ZoomSupport::canZoomOutWithZoomToFitScaleFactor(c.fit, c.current), c.canOut);
    }
}

} // namespace
