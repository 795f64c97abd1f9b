/*
 * Pins down the rectangle and affine transform functions with small values that can be checked by
 * hand. The null rectangle means "no area at all" and must survive each operation tried on it,
 * while an empty rectangle still has a position. Transform results are compared exactly where the
 * arithmetic is exact and within 1e-12 where a rotation brings in rounding.
 */
#include "platform/graphics/CGGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Compares the stored fields and not the edges, so a result left with a negative size fails even
// if it covers the right area.
void expectRect(CGRect r, double x, double y, double w, double h)
{
    EXPECT_DOUBLE_EQ(r.origin.x, x);
    EXPECT_DOUBLE_EQ(r.origin.y, y);
    EXPECT_DOUBLE_EQ(r.size.width, w);
    EXPECT_DOUBLE_EQ(r.size.height, h);
}

TEST(CGGeometry, NullAndInfiniteRectangles)
{
    EXPECT_TRUE(CGRectIsNull(CGRectNull));
    EXPECT_TRUE(CGRectIsEmpty(CGRectNull));
    EXPECT_FALSE(CGRectIsNull(CGRectZero));
    EXPECT_TRUE(CGRectIsEmpty(CGRectZero));
    EXPECT_TRUE(CGRectIsInfinite(CGRectInfinite));
    EXPECT_FALSE(CGRectIsEmpty(CGRectInfinite));
    EXPECT_EQ(CGRectGetWidth(CGRectNull), 0);
    // The null rectangle is marked by an infinite origin, so its edges must not go into ordinary
    // arithmetic without a check.
    EXPECT_TRUE(std::isinf(CGRectGetMinX(CGRectNull)));

    const CGRect r = CGRectMake(1, 2, 3, 4);
    EXPECT_TRUE(CGRectIsNull(CGRectIntersection(r, CGRectNull)));
    EXPECT_EQ(CGRectUnion(r, CGRectNull), r);
    EXPECT_EQ(CGRectUnion(CGRectNull, r), r);
    EXPECT_EQ(CGRectIntersection(r, CGRectInfinite), r);
    EXPECT_TRUE(CGRectIsInfinite(CGRectUnion(r, CGRectInfinite)));
    EXPECT_TRUE(CGRectIsNull(CGRectOffset(CGRectNull, 5, 5)));
    EXPECT_TRUE(CGRectIsNull(CGRectInset(CGRectNull, 1, 1)));
    EXPECT_TRUE(CGRectIsNull(CGRectIntegral(CGRectNull)));
    EXPECT_TRUE(
        CGRectIsInfinite(CGRectApplyAffineTransform(CGRectInfinite, CGAffineTransformMakeScale(2, 2))));
    EXPECT_TRUE(CGRectEqualToRect(CGRectNull, CGRectIntersection(r, CGRectMake(100, 100, 1, 1))));
    EXPECT_FALSE(CGRectContainsRect(r, CGRectNull));
    EXPECT_TRUE(CGRectContainsRect(CGRectInfinite, r));
}

TEST(CGGeometry, RectangleOperations)
{
    // Negative sizes are standardized by every operation.
    expectRect(CGRectStandardize(CGRectMake(10, 10, -4, -6)), 6, 4, 4, 6);
    expectRect(CGRectIntersection(CGRectMake(0, 0, 10, 10), CGRectMake(5, -5, 10, 10)), 5, 0, 5, 5);
    // Rectangles that share only an edge intersect in a zero-width rectangle, not the null one,
    // yet do not count as intersecting below.
    expectRect(CGRectIntersection(CGRectMake(0, 0, 10, 10), CGRectMake(10, 0, 5, 5)), 10, 0, 0, 5);
    EXPECT_FALSE(CGRectIntersectsRect(CGRectMake(0, 0, 10, 10), CGRectMake(10, 0, 5, 5)));
    // The second rectangle spans x 2 to 4 and y 3 to 5 once standardized.
    expectRect(CGRectUnion(CGRectMake(0, 0, 1, 1), CGRectMake(4, 5, -2, -2)), 0, 0, 4, 5);
    expectRect(CGRectInset(CGRectMake(0, 0, 10, 8), 2, 1), 2, 1, 6, 6);
    expectRect(CGRectInset(CGRectMake(0, 0, 10, 8), -2, -1), -2, -1, 14, 10);
    // Taking 6 from both sides of a width of 10 would leave -2, which gives the null rectangle.
    EXPECT_TRUE(CGRectIsNull(CGRectInset(CGRectMake(0, 0, 10, 8), 6, 0)));
    // Edges move outwards: x 0.5 to 2.7 becomes 0 to 3, and y -0.5 to 0.5 becomes -1 to 1. An
    // empty rectangle, as on the next line, loses both sizes.
    expectRect(CGRectIntegral(CGRectMake(0.5, -0.5, 2.2, 1.0)), 0, -1, 3, 2);
    expectRect(CGRectIntegral(CGRectMake(1.5, 2.5, 0, 3)), 1, 2, 0, 0);
    EXPECT_TRUE(CGRectContainsPoint(CGRectMake(0, 0, 2, 2), { 0, 0 }));
    // The minimum edges belong to a rectangle and the maximum edges do not.
    EXPECT_FALSE(CGRectContainsPoint(CGRectMake(0, 0, 2, 2), { 2, 1 }));
    EXPECT_TRUE(CGRectContainsRect(CGRectMake(0, 0, 4, 4), CGRectMake(1, 1, 3, 3)));
    EXPECT_FALSE(CGRectContainsRect(CGRectMake(0, 0, 4, 4), CGRectMake(1, 1, 3.5, 3)));
    EXPECT_DOUBLE_EQ(CGRectGetMaxX(CGRectMake(10, 0, -4, 1)), 10);
    EXPECT_DOUBLE_EQ(CGRectGetMidY(CGRectMake(0, 2, 1, 4)), 4);

    CGRect slice, rest;
    CGRectDivide(CGRectMake(0, 0, 10, 4), &slice, &rest, 3, CGRectMaxXEdge);
    expectRect(slice, 7, 0, 3, 4);
    expectRect(rest, 0, 0, 7, 4);
}

TEST(CGGeometry, TransformsComposeInThePlatformOrder)
{
    // Translate(t, …) applies the translation first, then t.
    const CGAffineTransform scaleThenMove
        = CGAffineTransformTranslate(CGAffineTransformMakeScale(2, 3), 1, 1);
    // (1, 1) moves to (2, 2) and is then scaled to (4, 6).
    const CGPoint p = CGPointApplyAffineTransform({ 1, 1 }, scaleThenMove);
    EXPECT_DOUBLE_EQ(p.x, 4);
    EXPECT_DOUBLE_EQ(p.y, 6);

    // Concat(a, b) is a then b.
    const CGAffineTransform t = CGAffineTransformConcat(
        CGAffineTransformMakeTranslation(1, 0), CGAffineTransformMakeRotation(M_PI / 2));
    // (1, 0) moves to (2, 0), then turns to (0, 2). Turning first would give (1, 1).
    const CGPoint q = CGPointApplyAffineTransform({ 1, 0 }, t);
    EXPECT_NEAR(q.x, 0, 1e-12);
    EXPECT_NEAR(q.y, 2, 1e-12);

    const CGAffineTransform inv = CGAffineTransformInvert(t);
    const CGPoint back = CGPointApplyAffineTransform(q, inv);
    EXPECT_NEAR(back.x, 1, 1e-12);
    EXPECT_NEAR(back.y, 0, 1e-12);
    const CGAffineTransform singular = CGAffineTransformMakeScale(0, 1);
    // A transform without an inverse comes back unchanged, so callers get no error.
    EXPECT_EQ(CGAffineTransformInvert(singular), singular);

    // The corner (2, 1) turns to (-1, 2), so the box reaches left of the origin.
    const CGRect box
        = CGRectApplyAffineTransform(CGRectMake(0, 0, 2, 1), CGAffineTransformMakeRotation(M_PI / 2));
    EXPECT_NEAR(box.origin.x, -1, 1e-12);
    EXPECT_NEAR(box.origin.y, 0, 1e-12);
    EXPECT_NEAR(box.size.width, 1, 1e-12);
    EXPECT_NEAR(box.size.height, 2, 1e-12);
    EXPECT_TRUE(CGAffineTransformIsIdentity(CGAffineTransformConcat(t, inv))
        || std::fabs(CGAffineTransformConcat(t, inv).a - 1) < 1e-12);
}

} // namespace
