#include "platform/graphics/CGGeometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

const CGRect CGRectNull {
    { std::numeric_limits<CGFloat>::infinity(), std::numeric_limits<CGFloat>::infinity() }, { 0, 0 }
};
const CGRect CGRectInfinite { { -DBL_MAX / 2, -DBL_MAX / 2 }, { DBL_MAX, DBL_MAX } };

bool CGRectIsNull(CGRect rect)
{
    return std::isinf(rect.origin.x) || std::isinf(rect.origin.y);
}

bool CGRectIsInfinite(CGRect rect)
{
    return rect == CGRectInfinite;
}

bool CGRectIsEmpty(CGRect rect)
{
    return CGRectIsNull(rect) || rect.size.width == 0 || rect.size.height == 0;
}

CGRect CGRectStandardize(CGRect rect)
{
    if (CGRectIsNull(rect) || CGRectIsInfinite(rect))
        return rect;
    if (rect.size.width < 0) {
        rect.origin.x += rect.size.width;
        rect.size.width = -rect.size.width;
    }
    if (rect.size.height < 0) {
        rect.origin.y += rect.size.height;
        rect.size.height = -rect.size.height;
    }
    return rect;
}

bool CGRectEqualToRect(CGRect a, CGRect b)
{
    if (CGRectIsNull(a) || CGRectIsNull(b))
        return CGRectIsNull(a) && CGRectIsNull(b);
    return CGRectStandardize(a) == CGRectStandardize(b);
}

CGFloat CGRectGetMinX(CGRect rect)
{
    return CGRectStandardize(rect).origin.x;
}

CGFloat CGRectGetMinY(CGRect rect)
{
    return CGRectStandardize(rect).origin.y;
}

CGFloat CGRectGetMaxX(CGRect rect)
{
    rect = CGRectStandardize(rect);
    return rect.origin.x + rect.size.width;
}

CGFloat CGRectGetMaxY(CGRect rect)
{
    rect = CGRectStandardize(rect);
    return rect.origin.y + rect.size.height;
}

CGFloat CGRectGetMidX(CGRect rect)
{
    rect = CGRectStandardize(rect);
    return rect.origin.x + rect.size.width / 2;
}

CGFloat CGRectGetMidY(CGRect rect)
{
    rect = CGRectStandardize(rect);
    return rect.origin.y + rect.size.height / 2;
}

CGFloat CGRectGetWidth(CGRect rect)
{
    return CGRectIsNull(rect) ? 0 : std::fabs(rect.size.width);
}

CGFloat CGRectGetHeight(CGRect rect)
{
    return CGRectIsNull(rect) ? 0 : std::fabs(rect.size.height);
}

CGRect CGRectIntersection(CGRect a, CGRect b)
{
    if (CGRectIsNull(a) || CGRectIsNull(b))
        return CGRectNull;
    if (CGRectIsInfinite(a))
        return CGRectStandardize(b);
    if (CGRectIsInfinite(b))
        return CGRectStandardize(a);
    a = CGRectStandardize(a);
    b = CGRectStandardize(b);
    const CGFloat x0 = std::max(a.origin.x, b.origin.x);
    const CGFloat y0 = std::max(a.origin.y, b.origin.y);
    const CGFloat x1 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const CGFloat y1 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    if (x1 < x0 || y1 < y0)
        return CGRectNull;
    return { { x0, y0 }, { x1 - x0, y1 - y0 } };
}

CGRect CGRectUnion(CGRect a, CGRect b)
{
    if (CGRectIsNull(a))
        return CGRectStandardize(b);
    if (CGRectIsNull(b))
        return CGRectStandardize(a);
    if (CGRectIsInfinite(a) || CGRectIsInfinite(b))
        return CGRectInfinite;
    a = CGRectStandardize(a);
    b = CGRectStandardize(b);
    const CGFloat x0 = std::min(a.origin.x, b.origin.x);
    const CGFloat y0 = std::min(a.origin.y, b.origin.y);
    const CGFloat x1 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const CGFloat y1 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return { { x0, y0 }, { x1 - x0, y1 - y0 } };
}

CGRect CGRectInset(CGRect rect, CGFloat dx, CGFloat dy)
{
    if (CGRectIsNull(rect) || CGRectIsInfinite(rect))
        return rect;
    rect = CGRectStandardize(rect);
    rect.origin.x += dx;
    rect.origin.y += dy;
    rect.size.width -= 2 * dx;
    rect.size.height -= 2 * dy;
    if (rect.size.width < 0 || rect.size.height < 0)
        return CGRectNull;
    return rect;
}

CGRect CGRectOffset(CGRect rect, CGFloat dx, CGFloat dy)
{
    if (CGRectIsNull(rect) || CGRectIsInfinite(rect))
        return rect;
    rect = CGRectStandardize(rect);
    rect.origin.x += dx;
    rect.origin.y += dy;
    return rect;
}

CGRect CGRectIntegral(CGRect rect)
{
    if (CGRectIsNull(rect) || CGRectIsInfinite(rect))
        return rect;
    rect = CGRectStandardize(rect);
    const CGFloat x0 = std::floor(rect.origin.x);
    const CGFloat y0 = std::floor(rect.origin.y);
    if (rect.size.width == 0 || rect.size.height == 0)
        return { { x0, y0 }, { 0, 0 } };
    const CGFloat x1 = std::ceil(rect.origin.x + rect.size.width);
    const CGFloat y1 = std::ceil(rect.origin.y + rect.size.height);
    return { { x0, y0 }, { x1 - x0, y1 - y0 } };
}

bool CGRectContainsPoint(CGRect rect, CGPoint point)
{
    if (CGRectIsNull(rect))
        return false;
    rect = CGRectStandardize(rect);
    return point.x >= rect.origin.x && point.x < rect.origin.x + rect.size.width && point.y >= rect.origin.y
        && point.y < rect.origin.y + rect.size.height;
}

bool CGRectContainsRect(CGRect outer, CGRect inner)
{
    if (CGRectIsNull(outer) || CGRectIsNull(inner))
        return false;
    if (CGRectIsInfinite(outer))
        return true;
    outer = CGRectStandardize(outer);
    inner = CGRectStandardize(inner);
    return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y
        && inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width
        && inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height;
}

bool CGRectIntersectsRect(CGRect a, CGRect b)
{
    const CGRect r = CGRectIntersection(a, b);
    return !CGRectIsNull(r) && r.size.width > 0 && r.size.height > 0;
}

void CGRectDivide(CGRect rect, CGRect* slice, CGRect* remainder, CGFloat amount, CGRectEdge edge)
{
    CGRect s = CGRectNull;
    CGRect r = CGRectNull;
    if (!CGRectIsNull(rect)) {
        rect = CGRectStandardize(rect);
        const bool horizontal = edge == CGRectMinXEdge || edge == CGRectMaxXEdge;
        const CGFloat extent = horizontal ? rect.size.width : rect.size.height;
        amount = std::clamp(amount, CGFloat(0), extent);
        s = rect;
        r = rect;
        switch (edge) {
        case CGRectMinXEdge:
            s.size.width = amount;
            r.origin.x += amount;
            r.size.width -= amount;
            break;
        case CGRectMaxXEdge:
            s.origin.x += rect.size.width - amount;
            s.size.width = amount;
            r.size.width -= amount;
            break;
        case CGRectMinYEdge:
            s.size.height = amount;
            r.origin.y += amount;
            r.size.height -= amount;
            break;
        case CGRectMaxYEdge:
            s.origin.y += rect.size.height - amount;
            s.size.height = amount;
            r.size.height -= amount;
            break;
        }
    }
    if (slice)
        *slice = s;
    if (remainder)
        *remainder = r;
}

CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle)
{
    const CGFloat c = std::cos(angle);
    const CGFloat s = std::sin(angle);
    return { c, s, -s, c, 0, 0 };
}

CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2)
{
    return { t1.a * t2.a + t1.b * t2.c, t1.a * t2.b + t1.b * t2.d, t1.c * t2.a + t1.d * t2.c,
        t1.c * t2.b + t1.d * t2.d, t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty };
}

CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx, CGFloat ty)
{
    return CGAffineTransformConcat(CGAffineTransformMakeTranslation(tx, ty), t);
}

CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy)
{
    return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), t);
}

CGAffineTransform CGAffineTransformRotate(CGAffineTransform t, CGFloat angle)
{
    return CGAffineTransformConcat(CGAffineTransformMakeRotation(angle), t);
}

CGAffineTransform CGAffineTransformInvert(CGAffineTransform t)
{
    const CGFloat det = t.a * t.d - t.b * t.c;
    if (det == 0 || !std::isfinite(det))
        return t;
    const CGFloat a = t.d / det;
    const CGFloat b = -t.b / det;
    const CGFloat c = -t.c / det;
    const CGFloat d = t.a / det;
    return { a, b, c, d, -(t.tx * a + t.ty * c), -(t.tx * b + t.ty * d) };
}

bool CGAffineTransformIsIdentity(CGAffineTransform t)
{
    return t == CGAffineTransformIdentity;
}

CGPoint CGPointApplyAffineTransform(CGPoint p, CGAffineTransform t)
{
    return { t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty };
}

CGSize CGSizeApplyAffineTransform(CGSize s, CGAffineTransform t)
{
    return { t.a * s.width + t.c * s.height, t.b * s.width + t.d * s.height };
}

CGRect CGRectApplyAffineTransform(CGRect rect, CGAffineTransform t)
{
    if (CGRectIsNull(rect) || CGRectIsInfinite(rect))
        return rect;
    rect = CGRectStandardize(rect);
    const CGPoint corners[4] = {
        CGPointApplyAffineTransform(rect.origin, t),
        CGPointApplyAffineTransform({ rect.origin.x + rect.size.width, rect.origin.y }, t),
        CGPointApplyAffineTransform({ rect.origin.x, rect.origin.y + rect.size.height }, t),
        CGPointApplyAffineTransform({ rect.origin.x + rect.size.width, rect.origin.y + rect.size.height }, t),
    };
    CGFloat x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
    for (const CGPoint& p : corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return { { x0, y0 }, { x1 - x0, y1 - y0 } };
}
