/*
 * Checks the rectangle and point arithmetic behind cropping: rounding, pinning, centring, scaling
 * and keeping a crop inside an image turned about its centre. Simple functions are compared with
 * fixed numbers. For turned images the tests work out the geometry again by themselves and ask
 * whether the corners of the result are covered. Tests that look at log output install a handler
 * first and remove it before checking what was collected.
 */
#include "LumoraExtension/foundation/Geometry.h"

#include "platform/foundation/NSLog.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QStringList>
#include <cmath>

namespace {

// EXPECT_NEAR does not stop the test, so one wrong rectangle reports every field that differs.
void expectRect(CGRect actual, CGRect expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.origin.x, expected.origin.x, tolerance);
    EXPECT_NEAR(actual.origin.y, expected.origin.y, tolerance);
    EXPECT_NEAR(actual.size.width, expected.size.width, tolerance);
    EXPECT_NEAR(actual.size.height, expected.size.height, tolerance);
}

// Works for convex shapes whose corners come in clockwise order; with the order reversed, points
// well inside would be rejected. The cross product is positive on the left of the edge a to b, and
// dividing it by the edge's length gives the distance from that edge in pixels.
bool insideQuadrilateral(CGPoint p, const CGPoint q[4])
{
    // Every edge taken in order P1→P2→P3→P4 (clockwise in y-up) keeps the point on its right.
    for (int i = 0; i < 4; ++i) {
        const CGPoint a = q[i];
        // The remainder closes the shape: after q[3] comes q[0].
        const CGPoint b = q[(i + 1) % 4];
        const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        // The result's origin is rounded to whole pixels: allow a pixel of distance.
        if (cross / std::hypot(b.x - a.x, b.y - a.y) > 1.0)
            return false;
    }
    return true;
}

} // namespace

TEST(Geometry, SimpleFunctions)
{
    // The origin is rounded and the size truncated: 1.5 becomes 2 while 3.9 becomes 3. With
    // negative numbers, -1.5 rounds away from zero to -2 and -3.9 is cut to -3.
    expectRect(truncateRect(CGRectMake(1.5, 2.5, 3.9, 4.9)), CGRectMake(2, 3, 3, 4));
    expectRect(truncateRect(CGRectMake(-1.5, -0.4, -3.9, 2)), CGRectMake(-2, 0, -3, 2));
    expectRect(pinRect1InsideRect2(CGRectMake(-5, 0, 10, 10), CGRectMake(0, 0, 100, 100)), CGRectMake(0, 0, 10, 10));
    // A rectangle wider than its container cannot fit. It keeps its size and ends flush with the
    // far edge, at 100 - 150 = -50.
    expectRect(pinRect1InsideRect2(CGRectMake(-5, 0, 150, 10), CGRectMake(0, 0, 100, 100)), CGRectMake(-50, 0, 150, 10));
    expectRect(pinRect1InsideRect2(CGRectMake(20, 95, 10, 10), CGRectMake(0, 0, 100, 100)), CGRectMake(20, 90, 10, 10));
    // Here the origin is truncated and then moved by a half: 1.7 gives 1 + 0.5, and -2.7 gives -2
    // + 0.5. The next function rounds first, so 1.7 gives 2 + 0.5 and -2.5 gives -3 + 0.5.
    expectRect(alignRectToHalfPixel(CGRectMake(1.7, -2.7, 3, 4)), CGRectMake(1.5, -1.5, 3, 4));
    expectRect(roundRectToHalfPixel(CGRectMake(1.7, -2.5, 3, 4)), CGRectMake(2.5, -2.5, 3, 4));
    // The second argument is half the size, so {2, 3} makes a rectangle of 4 by 6.
    expectRect(centerRectAroundPoint({10, 10}, {2, 3}), CGRectMake(8, 7, 4, 6));
    // A rectangle that already fits is centred without being enlarged. The larger one below
    // shrinks by 10 to 300 by 200, which leaves (300 - 200) / 2 = 50 on either side. The AndScale
    // form also enlarges, here 30 by 20 by a factor of 10.
    expectRect(centerRect1InsideRect2PreservingRect1AspectRatio(CGRectMake(0, 0, 300, 200), CGRectMake(0, 0, 1000, 1000)),
               CGRectMake(350, 400, 300, 200));
    expectRect(centerRect1InsideRect2PreservingRect1AspectRatio(CGRectMake(0, 0, 3000, 2000), CGRectMake(0, 0, 300, 300)),
               CGRectMake(0, 50, 300, 200));
    expectRect(centerAndScaleRect1InsideRect2PreservingRect1AspectRatio(CGRectMake(0, 0, 30, 20), CGRectMake(0, 0, 300, 300)),
               CGRectMake(0, 50, 300, 200));
    // Bottom means the larger y here: 50 - 10 = 40.
    expectRect(alignRect1ToBottomRightOfRect2WithoutChangingSize(CGRectMake(0, 0, 10, 10), CGRectMake(0, 0, 100, 50)),
               CGRectMake(90, 40, 10, 10));
    // The transform acts about the given point. The corner (0, 0) lies 5 before the pivot on each
    // axis, 10 after doubling, and so lands at -5.
    expectRect(transformRect({5, 5}, CGRectMake(0, 0, 10, 10), CGAffineTransformMakeScale(2, 2)), CGRectMake(-5, -5, 20, 20));
    QImage picture(6, 4, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    EXPECT_EQ(CGImageGetRect(CGImageCreateWithQImage(picture)), CGRectMake(0, 0, 6, 4));
    EXPECT_EQ(CGImageGetRect(nullptr), CGRectZero);
    EXPECT_DOUBLE_EQ(aspectRatioForRect(CGRectMake(0, 0, 6000, 4000)), 1.5);
    EXPECT_DOUBLE_EQ(distanceBetweenPoints({0, 0}, {3, 4}), 5);
    // Halves round away from zero on both sides, whereas truncatePoint moves towards zero.
    EXPECT_EQ(roundPoint({2.5, -2.5}), (CGPoint{3, -3}));
    EXPECT_EQ(truncatePoint({2.7, -2.7}), (CGPoint{2, -2}));
}

TEST(Geometry, ScaleFactorForRotation)
{
    EXPECT_DOUBLE_EQ(scaleFactorWhenRectRotatedByDegrees(0, {3000, 2000}), 1.0);
    const double c = std::cos(10 * M_PI / 180), s = std::sin(10 * M_PI / 180);
    // The turned rectangle needs a box of w·cos + h·sin by w·sin + h·cos, about 3302 by 2491 here.
    // The two ratios are about 0.909 and 0.803, and the smaller one decides, since both sides have
    // to fit.
    const double expected = std::min(3000 / (3000 * c + 2000 * s), 2000 / (3000 * s + 2000 * c));
    EXPECT_NEAR(scaleFactorWhenRectRotatedByDegrees(10, {3000, 2000}), expected, 1e-12);
    EXPECT_NEAR(expected, 0.803, 0.001);
}

TEST(Geometry, ConstrainAtZeroAngleRoundsOriginAndTruncatesSize)
{
    const CGRect image = CGRectMake(0, 0, 1000, 800);
    const CGRect reference = CGRectMake(0, 0, 1000, 1000 * 200.0 / 300.0);
    expectRect(constrainRectToRectWithAngle(0, CGRectMake(100.4, 50.6, 300.9, 200.2), image, reference),
               CGRectMake(100, 51, 300, 200));
}

TEST(Geometry, ConstrainMovesAnOutsideCropBackIntoTheRotatedImage)
{
    const double degrees = 12;
    const CGRect image = CGRectMake(0, 0, 3000, 2000);
    const CGRect reference = CGRectMake(0, 0, 3000, 2000);
    const CGRect crop = CGRectMake(2500, 1700, 800, 500); // centre beyond the upper-right corner
    QStringList log;
    // An empty log shows that the crop was placed without the break-out message that the next test
    // expects.
    setNSLogHandler([&](const QString& line) { log << line; });
    const CGRect result = constrainRectToRectWithAngle(degrees, crop, image, reference);
    setNSLogHandler({});
    EXPECT_TRUE(log.isEmpty()) << qPrintable(log.join(QLatin1Char('\n')));
    EXPECT_EQ(result.size.width, 800);
    EXPECT_EQ(result.size.height, 500);

    // Back in the rotated frame, each corner of the result lies in the rotated image.
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    auto rotate = [&](CGPoint p) { return CGPoint{c * p.x - s * p.y, s * p.x + c * p.y}; };
    // The corners run lower left, upper left, upper right, lower right around a centre at zero,
    // the clockwise order that insideQuadrilateral needs.
    const CGPoint quad[4] = {rotate({-1500, -1000}), rotate({-1500, 1000}), rotate({1500, 1000}), rotate({1500, -1000})};
    const double bw = std::max(quad[2].x, quad[3].x) - std::min(quad[0].x, quad[1].x);
    const double bh = std::max(quad[1].y, quad[2].y) - std::min(quad[0].y, quad[3].y);
    // The result is measured from the lower-left corner of the box around the turned image, about
    // 3350 by 2580 here. Taking off half of that box moves it to the centred coordinates of the
    // quadrilateral.
    const CGPoint o{result.origin.x - bw / 2, result.origin.y - bh / 2};
    for (const CGPoint corner : {o, CGPoint{o.x + 800, o.y}, CGPoint{o.x, o.y + 500}, CGPoint{o.x + 800, o.y + 500}})
        EXPECT_TRUE(insideQuadrilateral(corner, quad)) << corner.x << ", " << corner.y;
}

TEST(Geometry, ARectLargerThanTheQuadrilateralKeepsItsSizeAndLogs)
{
    QStringList log;
    setNSLogHandler([&](const QString& line) { log << line; });
    // A 100 by 100 rectangle can never fit in a 20 by 20 square. The call must still return, with
    // the size untouched and a single message.
    const CGRect r = constrainRect1ToRotatedRect2WithPoints({-10, -10}, {-10, 10}, {10, 10}, {10, -10},
                                                            CGRectMake(-50, -50, 100, 100));
    setNSLogHandler({});
    EXPECT_EQ(r.size.width, 100);
    EXPECT_EQ(r.size.height, 100);
    EXPECT_EQ(log, QStringList{QStringLiteral("had to break out of loop")});
}

TEST(GeometryTest, KeepRectInsideTurnedImage)
{
    const CGRect extent = CGRectMake(0, 0, 6000, 4000);
    // Each corner of the upright crop, in the image turned about its centre, must fall
    // inside the turned image: turned back, inside the extent.
    auto coveredByTurnedImage = [&](CGRect r, double degrees) {
        // The angle is negated, so the terms with -a turn the crop's centre forward with the
        // image, and those with plain a turn its corners back.
        const double a = -degrees * M_PI / 180;
        const CGPoint c{3000, 2000};
        const CGPoint m = centerOfRect(r);
        // The crop's centre turns with the image; its corners stay upright around it.
        const CGPoint q{c.x + (m.x - c.x) * std::cos(-a) - (m.y - c.y) * std::sin(-a),
                        c.y + (m.x - c.x) * std::sin(-a) + (m.y - c.y) * std::cos(-a)};
        for (const double sx : {-0.5, 0.5})
            for (const double sy : {-0.5, 0.5}) {
                const CGPoint p{q.x + sx * r.size.width - c.x, q.y + sy * r.size.height - c.y};
                const double x = c.x + p.x * std::cos(a) - p.y * std::sin(a);
                const double y = c.y + p.x * std::sin(a) + p.y * std::cos(a);
                // The small margin absorbs rounding in the sines and cosines for corners that
                // touch the edge.
                if (x < -1e-6 || y < -1e-6 || x > 6000 + 1e-6 || y > 4000 + 1e-6)
                    return false;
            }
        return true;
    };
    struct Case {
        double degrees;
        CGRect rect;
    };
    // Four crops start in the corners of the image and have to move for their angle. The full
    // frame cannot fit at 7.5 degrees and must shrink, while the small central crop fits even at
    // 20.
    const Case cases[] = {{10, CGRectMake(0, 0, 2000, 1500)},     {-10, CGRectMake(4000, 2500, 2000, 1500)},
                          {10, CGRectMake(0, 2500, 2000, 1500)},  {-10, CGRectMake(4000, 0, 2000, 1500)},
                          {7.5, CGRectMake(0, 0, 6000, 4000)},    {20, CGRectMake(2900, 1900, 200, 200)}};
    for (const Case& c : cases) {
        const CGRect r = keepRectInsideTurnedImage(c.degrees, c.rect, extent, 1);
        EXPECT_TRUE(coveredByTurnedImage(r, c.degrees)) << c.degrees << " " << c.rect.origin.x;
        // The limit of 3000 separates the crops 200 or 2000 wide, which can fit, from the full
        // frame of 6000.
        if (c.rect.size.width < 3000)
            EXPECT_EQ(r.size, c.rect.size) << "a crop that fits only moves";
        else
            EXPECT_NEAR(r.size.width / r.size.height, 1.5, 0.01) << "a crop that cannot fit keeps its shape";
    }
    // Already inside: unchanged. At 0 degrees: plainly kept inside the extent.
    EXPECT_EQ(keepRectInsideTurnedImage(10, CGRectMake(2000, 1500, 2000, 1000), extent, 1),
              CGRectMake(2000, 1500, 2000, 1000));
    // The right edge would lie at 6050, so x moves back to 6000 - 100 = 5900.
    EXPECT_EQ(keepRectInsideTurnedImage(0, CGRectMake(5950, 10, 100, 100), extent, 0), CGRectMake(5900, 10, 100, 100));
    // An empty extent offers nothing to fit into, so the rectangle comes back as it was.
    EXPECT_EQ(keepRectInsideTurnedImage(5, CGRectMake(1, 2, 3, 4), CGRectZero, 1), CGRectMake(1, 2, 3, 4));
}
