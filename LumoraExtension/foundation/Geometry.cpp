/*
 * Computes with rectangles, points and sizes passed by value, from one-line helpers up to fitting
 * a crop inside a turned image. Angles arrive in degrees and go through radians.
 * constrainRectToRectWithAngle limits the crop's size with scaleFactorWhenRectRotatedByDegrees,
 * turns the image's corners, and lets constrainRect1ToRotatedRect2WithPoints push the crop inside
 * step by step. keepRectInsideTurnedImage reaches its answer directly, by bounding the crop's
 * centre. There is no shared state, so calls need no order.
 */
#include "LumoraExtension/foundation/Geometry.h"

#include "platform/foundation/NSLog.h"

#include <algorithm>
#include <cmath>

namespace {

/// Nearest whole number with halves away from zero, computed in single precision.
CGFloat roundSingle(CGFloat value)
{
    // Single precision absorbs tiny errors just below a half: 0.49999999 becomes 0.5 as a float
    // and rounds to 1, where double precision would give 0.
    return CGFloat(std::round(float(value)));
}

} // namespace

CGRect CGRectMakeWithOriginAndSize(CGPoint origin, CGSize size)
{
    return CGRect{origin, size};
}

CGRect CGRectMakeWithSize(CGSize size)
{
    return CGRect{{0, 0}, size};
}

CGRect rectFromSize(CGSize size)
{
    return CGRectMakeWithSize(size);
}

CGRect CGImageGetRect(const CGImageRef& image)
{
    if (!image)
        return CGRectZero;
    return CGRectMake(0, 0, CGFloat(CGImageGetWidth(image)), CGFloat(CGImageGetHeight(image)));
}

CGPoint centerOfRect(CGRect rect)
{
    return {rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2};
}

CGFloat aspectRatioForRect(CGRect rect)
{
    // The height must not be zero for the ratio to be finite.
    return rect.size.width / rect.size.height;
}

CGFloat radians(CGFloat degrees)
{
    return degrees * M_PI / 180.0;
}

CGFloat distanceBetweenPoints(CGPoint p, CGPoint q)
{
    // hypot avoids the overflow that squaring large differences could cause.
    return std::hypot(p.x - q.x, p.y - q.y);
}

CGRect scaleRect(CGRect rect, CGFloat factor)
{
    // Scales about (0, 0), so the origin moves too: a rectangle at (10, 20) scaled by 2 starts at
    // (20, 40).
    return {{rect.origin.x * factor, rect.origin.y * factor}, {rect.size.width * factor, rect.size.height * factor}};
}

CGPoint scalePoint(CGPoint point, CGFloat factor)
{
    return {point.x * factor, point.y * factor};
}

CGSize scaleSize(CGSize size, CGFloat factor)
{
    return {size.width * factor, size.height * factor};
}

CGPoint addPoint(CGPoint p, CGPoint q)
{
    return {p.x + q.x, p.y + q.y};
}

CGPoint translatePoint(CGPoint p, CGFloat dx, CGFloat dy)
{
    return {p.x + dx, p.y + dy};
}

CGPoint subtractPoint(CGPoint p, CGPoint q)
{
    return {p.x - q.x, p.y - q.y};
}

CGSize addCGSize(CGSize a, CGSize b)
{
    return {a.width + b.width, a.height + b.height};
}

CGSize subtractSize(CGSize a, CGSize b)
{
    return {a.width - b.width, a.height - b.height};
}

CGSize swapSize(CGSize size)
{
    return {size.height, size.width};
}

CGPoint swapPoint(CGPoint point)
{
    return {point.y, point.x};
}

// For example, origin (1.5, -1.5) and size 9.9 by 9.9 become origin (2, -2) and size 9 by 9.
CGRect truncateRect(CGRect rect)
{
    return {{roundSingle(rect.origin.x), roundSingle(rect.origin.y)},
            {std::trunc(rect.size.width), std::trunc(rect.size.height)}};
}

CGPoint truncatePoint(CGPoint point)
{
    return {std::trunc(point.x), std::trunc(point.y)};
}

CGPoint roundPoint(CGPoint point)
{
    return {std::round(point.x), std::round(point.y)};
}

// Drops the fraction before adding the half, so 3.7 becomes 3.5, while roundRectToHalfPixel turns
// it into 4.5. The size is kept as it is.
CGRect alignRectToHalfPixel(CGRect rect)
{
    return {{std::trunc(rect.origin.x) + 0.5, std::trunc(rect.origin.y) + 0.5}, rect.size};
}

CGRect roundRectToHalfPixel(CGRect rect)
{
    return {{std::round(rect.origin.x) + 0.5, std::round(rect.origin.y) + 0.5}, rect.size};
}

// Takes half the size: a half size of 5 by 5 gives a rectangle of 10 by 10.
CGRect centerRectAroundPoint(CGPoint center, CGSize halfSize)
{
    return {{center.x - halfSize.width, center.y - halfSize.height}, {2 * halfSize.width, 2 * halfSize.height}};
}

// On each axis the far edge is tested last and therefore wins when rect1 is too big. A width of 12
// in a rect2 from 0 to 10 ends at x = -2; a rect1 that is too tall likewise ends flush with the
// top.
CGRect pinRect1InsideRect2(CGRect rect1, CGRect rect2)
{
    if (CGRectContainsRect(rect2, rect1))
        return rect1;
    CGRect r = rect1;
    if (r.origin.x < rect2.origin.x)
        r.origin.x = rect2.origin.x;
    if (r.origin.x + r.size.width > rect2.origin.x + rect2.size.width)
        r.origin.x = rect2.origin.x + rect2.size.width - r.size.width;
    if (r.origin.y < rect2.origin.y)
        r.origin.y = rect2.origin.y;
    if (r.origin.y + r.size.height > rect2.origin.y + rect2.size.height)
        r.origin.y = rect2.origin.y + rect2.size.height - r.size.height;
    return r;
}

CGRect centerRect1OnTopOfRect2WithoutChangingSize(CGRect rect1, CGRect rect2)
{
    return {{rect2.origin.x + (rect2.size.width - rect1.size.width) / 2,
             rect2.origin.y + (rect2.size.height - rect1.size.height) / 2},
            rect1.size};
}

CGRect alignRect1ToBottomRightOfRect2WithoutChangingSize(CGRect rect1, CGRect rect2)
{
    return {{rect2.origin.x + rect2.size.width - rect1.size.width, rect2.origin.y + rect2.size.height - rect1.size.height},
            rect1.size};
}

CGRect centerRect1InsideRect2PreservingRect1AspectRatio(CGRect rect1, CGRect rect2)
{
    // When rect2 is wider in shape than rect1, the height is the limiting side, otherwise the
    // width. A 200 by 100 rect1 in a 100 by 100 rect2 has ratio 2, so the width becomes 100, the
    // height 50, and centring puts it at y = 25.
    const CGFloat ratio = rect1.size.width / rect1.size.height;
    CGSize size;
    if (rect2.size.width / rect2.size.height > ratio) {
        // Taking the minimum with rect1's own side is what prevents enlarging;
        // centerAndScaleRect1InsideRect2PreservingRect1AspectRatio differs only in leaving it out.
        size.height = std::min(rect1.size.height, rect2.size.height);
        size.width = ratio * size.height;
    } else {
        size.width = std::min(rect1.size.width, rect2.size.width);
        size.height = size.width / ratio;
    }
    return centerRect1OnTopOfRect2WithoutChangingSize(CGRect{{0, 0}, size}, rect2);
}

// Enlarges as well: 20 by 10 inside 100 by 100 becomes 100 by 50, where the version above keeps 20
// by 10.
CGRect centerAndScaleRect1InsideRect2PreservingRect1AspectRatio(CGRect rect1, CGRect rect2)
{
    const CGFloat ratio = rect1.size.width / rect1.size.height;
    CGSize size;
    if (rect2.size.width / rect2.size.height > ratio) {
        size.height = rect2.size.height;
        size.width = ratio * size.height;
    } else {
        size.width = rect2.size.width;
        size.height = size.width / ratio;
    }
    return centerRect1OnTopOfRect2WithoutChangingSize(CGRect{{0, 0}, size}, rect2);
}

CGRect transformRect(CGPoint center, CGRect rect, CGAffineTransform transform)
{
    // Concatenation applies its first argument first, so the order matters: move the centre to the
    // origin, transform, then move back.
    CGAffineTransform about = CGAffineTransformMakeTranslation(-center.x, -center.y);
    about = CGAffineTransformConcat(about, transform);
    about = CGAffineTransformConcat(about, CGAffineTransformMakeTranslation(center.x, center.y));
    return CGRectApplyAffineTransform(rect, about);
}

// The turned rectangle's bounding box is w*c + h*s wide and w*s + h*c high; the tighter of the two
// quotients is the scale. A size of 200 by 100 at 90 degrees gives min(200/100, 100/200) = 0.5,
// and 0 degrees gives 1. The absolute values make the direction of the turn irrelevant.
CGFloat scaleFactorWhenRectRotatedByDegrees(CGFloat degrees, CGSize size)
{
    const CGFloat angle = radians(degrees);
    const CGFloat c = std::fabs(std::cos(angle));
    const CGFloat s = std::fabs(std::sin(angle));
    const CGFloat w = size.width;
    const CGFloat h = size.height;
    return std::min(w / (w * c + h * s), h / (w * s + h * c));
}

CGRect constrainRect1ToRotatedRect2WithPoints(CGPoint p1, CGPoint p2, CGPoint p3, CGPoint p4, CGRect rect)
{
    // Overlaps this small count as inside; without it, rounding residue could keep causing moves
    // until the pass limit.
    constexpr CGFloat tolerance = 0.0001;
    // Side edges: slope b through P1/P2 and P4; top and bottom edges: slope a through P2/P3 and P4.
    const bool verticalSides = p2.x == p1.x;
    const CGFloat b = verticalSides ? 0 : (p2.y - p1.y) / (p2.x - p1.x);
    const CGFloat a = (p3.x == p2.x) ? 0 : (p3.y - p2.y) / (p3.x - p2.x);
    // Opposite edges are parallel and share a slope, so only their intercepts differ: P1 and P4
    // fix the sides, P2 and P4 the top and bottom.
    const CGFloat leftIntercept = p1.y - b * p1.x;
    const CGFloat rightIntercept = p4.y - b * p4.x;
    const CGFloat topIntercept = p2.y - a * p2.x;
    const CGFloat bottomIntercept = p4.y - a * p4.x;

    // The edges are treated as endless lines, so these answer for any x, even beyond the corners.
    auto topAt = [&](CGFloat x) { return a * x + topIntercept; };
    auto bottomAt = [&](CGFloat x) { return a * x + bottomIntercept; };
    // At angle 0 the sides are vertical and have no x at a height: only top and bottom move.
    auto leftXAt = [&](CGFloat y) { return verticalSides ? p1.x : (y - leftIntercept) / b; };
    auto rightXAt = [&](CGFloat y) { return verticalSides ? p4.x : (y - rightIntercept) / b; };

    CGRect r = rect;
    for (int pass = 1;; ++pass) {
        bool moved = false;
        // A pass stops at the first corner that had to move, because the move shifts the other
        // three as well; the next pass starts again from the top left.
        for (int corner = 0; corner < 4 && !moved; ++corner) {
            const CGFloat left = r.origin.x;
            const CGFloat right = r.origin.x + r.size.width;
            const CGFloat bottom = r.origin.y;
            const CGFloat top = r.origin.y + r.size.height;
            switch (corner) {
            case 0: { // top-left
                const CGFloat over = top - topAt(left);
                if (over > tolerance) {
                    r.origin.y -= over;
                    moved = true;
                }
                // This uses the height from before the vertical move above. Any small error that
                // leaves is picked up by the next pass.
                const CGFloat inside = leftXAt(top) - left;
                if (!verticalSides && inside > tolerance) {
                    r.origin.x += inside;
                    moved = true;
                }
                break;
            }
            case 1: { // top-right
                const CGFloat over = top - topAt(right);
                if (over > tolerance) {
                    r.origin.y -= over;
                    moved = true;
                }
                const CGFloat beyond = right - rightXAt(top);
                if (!verticalSides && beyond > tolerance) {
                    r.origin.x -= beyond;
                    moved = true;
                }
                break;
            }
            case 2: { // bottom-right
                const CGFloat under = bottomAt(right) - bottom;
                if (under > tolerance) {
                    r.origin.y += under;
                    moved = true;
                }
                const CGFloat beyond = right - rightXAt(bottom);
                if (!verticalSides && beyond > tolerance) {
                    r.origin.x -= beyond;
                    moved = true;
                }
                break;
            }
            default: { // bottom-left
                const CGFloat under = bottomAt(left) - bottom;
                if (under > tolerance) {
                    r.origin.y += under;
                    moved = true;
                }
                const CGFloat inside = leftXAt(bottom) - left;
                if (!verticalSides && inside > tolerance) {
                    r.origin.x += inside;
                    moved = true;
                }
                break;
            }
            }
        }
        // A rectangle too large for the quadrilateral can be pushed back and forth between
        // opposite edges without end. The limit returns its last position, which may still stick
        // out.
        if (pass == 20) {
            NSLog(QStringLiteral("had to break out of loop"));
            break;
        }
        if (!moved)
            break;
    }
    return r;
}

CGRect constrainRectToRectWithAngle(CGFloat degrees, CGRect cropRect, CGRect imageRect, CGRect referenceRect)
{
    const CGFloat angle = radians(degrees);
    const CGFloat c = std::cos(angle);
    const CGFloat s = std::sin(angle);
    const CGFloat k = scaleFactorWhenRectRotatedByDegrees(degrees, referenceRect.size);

    // The crop keeps its own size unless it exceeds the scaled reference: at 90 degrees a 200 by
    // 100 reference allows at most 100 by 50.
    const CGSize size{std::min(k * referenceRect.size.width, cropRect.size.width),
                      std::min(k * referenceRect.size.height, cropRect.size.height)};
    // Crop centre measured from half the image's size. It uses the limited size, so a crop that
    // was cut down keeps its lower-left corner here, not its centre.
    const CGPoint m{cropRect.origin.x + size.width / 2 - imageRect.size.width / 2,
                    cropRect.origin.y + size.height / 2 - imageRect.size.height / 2};
    const CGPoint rotated{c * m.x - s * m.y, s * m.x + c * m.y};
    // Only the centre turns with the image; the crop's sides stay upright.
    const CGRect working{{rotated.x - size.width / 2, rotated.y - size.height / 2}, size};

    auto rotate = [&](CGPoint p) { return CGPoint{c * p.x - s * p.y, s * p.x + c * p.y}; };
    const CGFloat halfW = imageRect.size.width / 2;
    const CGFloat halfH = imageRect.size.height / 2;
    const CGPoint o = imageRect.origin;
    // The image rectangle's origin serves as the centre of the turn's corners. Their order must
    // match what the constraining function expects: lower left, upper left, upper right, lower
    // right.
    const CGPoint p1 = rotate({o.x - halfW, o.y - halfH});
    const CGPoint p2 = rotate({o.x - halfW, o.y + halfH});
    const CGPoint p3 = rotate({o.x + halfW, o.y + halfH});
    const CGPoint p4 = rotate({o.x + halfW, o.y - halfH});

    const CGRect moved = constrainRect1ToRotatedRect2WithPoints(p1, p2, p3, p4, working);
    // Picking left and right by corner name holds for turns of up to 90 degrees either way; beyond
    // that the corners change sides.
    const CGFloat boundingWidth = std::max(p3.x, p4.x) - std::min(p1.x, p2.x);
    const CGFloat boundingHeight = std::max(p2.y, p3.y) - std::min(p1.y, p4.y);
    return {{roundSingle(moved.origin.x + boundingWidth / 2), roundSingle(moved.origin.y + boundingHeight / 2)},
            {std::trunc(moved.size.width), std::trunc(moved.size.height)}};
}

CGRect keepRectInsideTurnedImage(CGFloat degrees, CGRect rect, CGRect extent, CGFloat margin)
{
    const CGFloat width = extent.size.width, height = extent.size.height;
    // Written as negated comparisons so that NaN sizes also return the rectangle unchanged.
    if (!(width > 0 && height > 0) || !(rect.size.width > 0 && rect.size.height > 0))
        return rect;
    const CGFloat c = std::fabs(std::cos(radians(degrees)));
    const CGFloat s = std::fabs(std::sin(radians(degrees)));
    // Seen from the image, the upright crop is turned back by the angle: it fits exactly when
    // its bounding box there lies inside the image, which bounds its centre to a box.
    CGFloat w = rect.size.width, h = rect.size.height;
    // These are lambdas because w and h may shrink below, and the centre limits must then use the
    // new spans.
    auto spanX = [&] { return w * c + h * s + 2 * margin; };
    auto spanY = [&] { return w * s + h * c + 2 * margin; };
    if (spanX() > width || spanY() > height) {
        // A 100 by 100 crop in a 100 by 100 extent at 45 degrees spans 141.4, so with no margin k
        // is 0.707 and the crop becomes 70 by 70.
        const CGFloat k = std::min((width - 2 * margin) / (w * c + h * s), (height - 2 * margin) / (w * s + h * c));
        // A margin larger than half the extent makes k negative; it is then taken as 0 and the
        // crop keeps at least one pixel each way.
        w = std::max(std::trunc(w * std::max(k, 0.0)), 1.0);
        h = std::max(std::trunc(h * std::max(k, 0.0)), 1.0);
    }
    const CGPoint centre = centerOfRect(rect);
    // Capping the span at the extent keeps the lower limit from passing the upper one, which
    // std::clamp requires. A crop that cannot fit is simply centred.
    const CGFloat halfX = std::min(spanX(), width) / 2, halfY = std::min(spanY(), height) / 2;
    const CGFloat x = std::clamp(centre.x, extent.origin.x + halfX, extent.origin.x + width - halfX);
    const CGFloat y = std::clamp(centre.y, extent.origin.y + halfY, extent.origin.y + height - halfY);
    return truncateRect(CGRectMake(x - w / 2, y - h / 2, w, h));
}
