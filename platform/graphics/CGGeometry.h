#pragma once

#include <cstddef>

/// Core Graphics geometry: points, sizes, rectangles and affine transforms, all in doubles.
/// Coordinates are y-up. The null rectangle (the result of an empty intersection) and the
/// infinite rectangle behave as the platform's: operations on null give null, the infinite
/// rectangle absorbs unions and is neutral in intersections.
using CGFloat = double;

struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;
    friend bool operator==(const CGPoint&, const CGPoint&) = default;
};

struct CGSize {
    CGFloat width = 0;
    CGFloat height = 0;
    friend bool operator==(const CGSize&, const CGSize&) = default;
};

struct CGVector {
    CGFloat dx = 0;
    CGFloat dy = 0;
    friend bool operator==(const CGVector&, const CGVector&) = default;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
    friend bool operator==(const CGRect&, const CGRect&) = default;
};

/// x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct CGAffineTransform {
    CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    friend bool operator==(const CGAffineTransform&, const CGAffineTransform&) = default;
};

enum CGRectEdge { CGRectMinXEdge, CGRectMinYEdge, CGRectMaxXEdge, CGRectMaxYEdge };

inline constexpr CGPoint CGPointZero { 0, 0 };
inline constexpr CGSize CGSizeZero { 0, 0 };
inline constexpr CGRect CGRectZero { { 0, 0 }, { 0, 0 } };
inline constexpr CGAffineTransform CGAffineTransformIdentity { 1, 0, 0, 1, 0, 0 };
/// Origin at +infinity, zero size.
extern const CGRect CGRectNull;
/// Origin (-DBL_MAX/2, -DBL_MAX/2), size (DBL_MAX, DBL_MAX).
extern const CGRect CGRectInfinite;

constexpr CGPoint CGPointMake(CGFloat x, CGFloat y)
{
    return { x, y };
}
constexpr CGSize CGSizeMake(CGFloat width, CGFloat height)
{
    return { width, height };
}
constexpr CGVector CGVectorMake(CGFloat dx, CGFloat dy)
{
    return { dx, dy };
}
constexpr CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height)
{
    return { { x, y }, { width, height } };
}

inline bool CGPointEqualToPoint(CGPoint a, CGPoint b)
{
    return a == b;
}
inline bool CGSizeEqualToSize(CGSize a, CGSize b)
{
    return a == b;
}
/// Compares standardized rectangles; two null rectangles are equal.
bool CGRectEqualToRect(CGRect a, CGRect b);

/// Minimum, middle and maximum of the standardized rectangle. For the null rectangle the
/// minima and maxima are +infinity, as on the platform.
CGFloat CGRectGetMinX(CGRect rect);
CGFloat CGRectGetMidX(CGRect rect);
CGFloat CGRectGetMaxX(CGRect rect);
CGFloat CGRectGetMinY(CGRect rect);
CGFloat CGRectGetMidY(CGRect rect);
CGFloat CGRectGetMaxY(CGRect rect);
/// Absolute width and height; 0 for the null rectangle.
CGFloat CGRectGetWidth(CGRect rect);
CGFloat CGRectGetHeight(CGRect rect);

bool CGRectIsNull(CGRect rect);
bool CGRectIsInfinite(CGRect rect);
/// True for null rectangles and for rectangles of zero width or height.
bool CGRectIsEmpty(CGRect rect);

/// Positive width and height, origin moved accordingly. Null and infinite pass unchanged.
CGRect CGRectStandardize(CGRect rect);
/// The common part; CGRectNull when the rectangles are apart or either is null.
/// Rectangles that only touch give the zero-width (or zero-height) shared edge.
CGRect CGRectIntersection(CGRect a, CGRect b);
/// The smallest rectangle holding both; a null argument is ignored.
CGRect CGRectUnion(CGRect a, CGRect b);
/// Shrinks by dx on each side horizontally and dy vertically (negative values grow);
/// null when the result would have negative size.
CGRect CGRectInset(CGRect rect, CGFloat dx, CGFloat dy);
CGRect CGRectOffset(CGRect rect, CGFloat dx, CGFloat dy);
/// The smallest rectangle with whole-number edges that contains the rectangle; an empty
/// non-null rectangle keeps its (floored) origin and gets zero size.
CGRect CGRectIntegral(CGRect rect);
/// Half-open containment: min ≤ p < max.
bool CGRectContainsPoint(CGRect rect, CGPoint point);
/// True when `inner` lies within `outer`; false when either is null.
bool CGRectContainsRect(CGRect outer, CGRect inner);
bool CGRectIntersectsRect(CGRect a, CGRect b);
/// Splits `rect` at `amount` from `edge`: the slice next to that edge and the remainder.
void CGRectDivide(CGRect rect, CGRect* slice, CGRect* remainder, CGFloat amount, CGRectEdge edge);

constexpr CGAffineTransform CGAffineTransformMake(
    CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx, CGFloat ty)
{
    return { a, b, c, d, tx, ty };
}
constexpr CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty)
{
    return { 1, 0, 0, 1, tx, ty };
}
constexpr CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy)
{
    return { sx, 0, 0, sy, 0, 0 };
}
/// Counter-clockwise in y-up coordinates, angle in radians.
CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle);
/// `t1` followed by `t2`.
CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2);
/// The translation applied first, then `t` (the platform's order).
CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy);
CGAffineTransform CGAffineTransformRotate(CGAffineTransform t, CGFloat angle);
/// The inverse; a singular transform is returned unchanged, as the platform does.
CGAffineTransform CGAffineTransformInvert(CGAffineTransform t);
bool CGAffineTransformIsIdentity(CGAffineTransform t);
inline bool CGAffineTransformEqualToTransform(CGAffineTransform a, CGAffineTransform b)
{
    return a == b;
}

CGPoint CGPointApplyAffineTransform(CGPoint point, CGAffineTransform t);
/// Applies the linear part only (no translation).
CGSize CGSizeApplyAffineTransform(CGSize size, CGAffineTransform t);
/// The bounding box of the transformed corners; null and infinite pass unchanged.
CGRect CGRectApplyAffineTransform(CGRect rect, CGAffineTransform t);
