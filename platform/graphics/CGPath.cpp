#include "platform/graphics/CGPath.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

CGPoint apply(const CGAffineTransform* t, CGFloat x, CGFloat y)
{
    return t ? CGPointApplyAffineTransform({ x, y }, *t) : CGPoint { x, y };
}

void add(CGPath& path, CGPathElementType type, std::initializer_list<CGPoint> points)
{
    // A drawing element without a current point starts a subpath at its first point.
    if (type != kCGPathElementMoveToPoint && type != kCGPathElementCloseSubpath && path.elements.empty()) {
        CGPathElement move;
        move.type = kCGPathElementMoveToPoint;
        move.points[0] = *points.begin();
        path.elements.push_back(move);
        path.subpathStart = move.points[0];
    }
    CGPathElement e;
    e.type = type;
    std::copy(points.begin(), points.end(), e.points);
    path.elements.push_back(e);
    if (type == kCGPathElementMoveToPoint)
        path.subpathStart = e.points[0];
    if (type == kCGPathElementCloseSubpath)
        path.current = path.subpathStart;
    else
        path.current = *(points.end() - 1);
}

// Cubic approximation of a quarter ellipse.
constexpr CGFloat kKappa = 0.5522847498307936;

} // namespace

CGMutablePathRef CGPathCreateMutable()
{
    return std::make_shared<CGPath>();
}

CGMutablePathRef CGPathCreateMutableCopy(const CGPathRef& path)
{
    return path ? std::make_shared<CGPath>(*path) : CGPathCreateMutable();
}

CGPathRef CGPathCreateCopy(const CGPathRef& path)
{
    return path ? std::make_shared<const CGPath>(*path) : nullptr;
}

CGPathRef CGPathCreateWithRect(CGRect rect, const CGAffineTransform* transform)
{
    auto path = CGPathCreateMutable();
    CGPathAddRect(path, transform, rect);
    return path;
}

CGPathRef CGPathCreateWithEllipseInRect(CGRect rect, const CGAffineTransform* transform)
{
    auto path = CGPathCreateMutable();
    CGPathAddEllipseInRect(path, transform, rect);
    return path;
}

CGPathRef CGPathCreateWithRoundedRect(
    CGRect rect, CGFloat cornerWidth, CGFloat cornerHeight, const CGAffineTransform* transform)
{
    if (cornerWidth < 0 || cornerHeight < 0)
        return nullptr;
    auto path = CGPathCreateMutable();
    CGPathAddRoundedRect(path, transform, rect, cornerWidth, cornerHeight);
    return path;
}

void CGPathMoveToPoint(const CGMutablePathRef& path, const CGAffineTransform* t, CGFloat x, CGFloat y)
{
    if (path)
        add(*path, kCGPathElementMoveToPoint, { apply(t, x, y) });
}

void CGPathAddLineToPoint(const CGMutablePathRef& path, const CGAffineTransform* t, CGFloat x, CGFloat y)
{
    if (path)
        add(*path, kCGPathElementAddLineToPoint, { apply(t, x, y) });
}

void CGPathAddQuadCurveToPoint(
    const CGMutablePathRef& path, const CGAffineTransform* t, CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y)
{
    if (path)
        add(*path, kCGPathElementAddQuadCurveToPoint, { apply(t, cpx, cpy), apply(t, x, y) });
}

void CGPathAddCurveToPoint(const CGMutablePathRef& path, const CGAffineTransform* t, CGFloat cp1x,
    CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y)
{
    if (path)
        add(*path, kCGPathElementAddCurveToPoint,
            { apply(t, cp1x, cp1y), apply(t, cp2x, cp2y), apply(t, x, y) });
}

void CGPathCloseSubpath(const CGMutablePathRef& path)
{
    if (path && !path->elements.empty() && path->elements.back().type != kCGPathElementCloseSubpath) {
        CGPathElement e;
        e.type = kCGPathElementCloseSubpath;
        path->elements.push_back(e);
        path->current = path->subpathStart;
    }
}

void CGPathAddRect(const CGMutablePathRef& path, const CGAffineTransform* t, CGRect rect)
{
    if (!path || CGRectIsNull(rect))
        return;
    rect = CGRectStandardize(rect);
    const CGFloat x0 = rect.origin.x, y0 = rect.origin.y;
    const CGFloat x1 = x0 + rect.size.width, y1 = y0 + rect.size.height;
    CGPathMoveToPoint(path, t, x0, y0);
    CGPathAddLineToPoint(path, t, x1, y0);
    CGPathAddLineToPoint(path, t, x1, y1);
    CGPathAddLineToPoint(path, t, x0, y1);
    CGPathCloseSubpath(path);
}

void CGPathAddEllipseInRect(const CGMutablePathRef& path, const CGAffineTransform* t, CGRect rect)
{
    if (!path || CGRectIsNull(rect))
        return;
    rect = CGRectStandardize(rect);
    const CGFloat cx = CGRectGetMidX(rect), cy = CGRectGetMidY(rect);
    const CGFloat rx = rect.size.width / 2, ry = rect.size.height / 2;
    const CGFloat kx = rx * kKappa, ky = ry * kKappa;
    CGPathMoveToPoint(path, t, cx + rx, cy);
    CGPathAddCurveToPoint(path, t, cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    CGPathAddCurveToPoint(path, t, cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    CGPathAddCurveToPoint(path, t, cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    CGPathAddCurveToPoint(path, t, cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    CGPathCloseSubpath(path);
}

void CGPathAddRoundedRect(
    const CGMutablePathRef& path, const CGAffineTransform* t, CGRect rect, CGFloat cw, CGFloat ch)
{
    if (!path || CGRectIsNull(rect) || cw < 0 || ch < 0)
        return;
    rect = CGRectStandardize(rect);
    cw = std::min(cw, rect.size.width / 2);
    ch = std::min(ch, rect.size.height / 2);
    if (cw == 0 || ch == 0) {
        CGPathAddRect(path, t, rect);
        return;
    }
    const CGFloat x0 = rect.origin.x, y0 = rect.origin.y;
    const CGFloat x1 = x0 + rect.size.width, y1 = y0 + rect.size.height;
    const CGFloat kx = cw * kKappa, ky = ch * kKappa;
    CGPathMoveToPoint(path, t, x0 + cw, y0);
    CGPathAddLineToPoint(path, t, x1 - cw, y0);
    CGPathAddCurveToPoint(path, t, x1 - cw + kx, y0, x1, y0 + ch - ky, x1, y0 + ch);
    CGPathAddLineToPoint(path, t, x1, y1 - ch);
    CGPathAddCurveToPoint(path, t, x1, y1 - ch + ky, x1 - cw + kx, y1, x1 - cw, y1);
    CGPathAddLineToPoint(path, t, x0 + cw, y1);
    CGPathAddCurveToPoint(path, t, x0 + cw - kx, y1, x0, y1 - ch + ky, x0, y1 - ch);
    CGPathAddLineToPoint(path, t, x0, y0 + ch);
    CGPathAddCurveToPoint(path, t, x0, y0 + ch - ky, x0 + cw - kx, y0, x0 + cw, y0);
    CGPathCloseSubpath(path);
}

void CGPathAddPath(const CGMutablePathRef& path, const CGAffineTransform* t, const CGPathRef& other)
{
    if (!path || !other)
        return;
    const std::vector<CGPathElement> elements = other->elements; // `other` may be `path`
    for (const CGPathElement& e : elements) {
        const CGPoint* p = e.points;
        switch (e.type) {
        case kCGPathElementMoveToPoint:
            CGPathMoveToPoint(path, t, p[0].x, p[0].y);
            break;
        case kCGPathElementAddLineToPoint:
            CGPathAddLineToPoint(path, t, p[0].x, p[0].y);
            break;
        case kCGPathElementAddQuadCurveToPoint:
            CGPathAddQuadCurveToPoint(path, t, p[0].x, p[0].y, p[1].x, p[1].y);
            break;
        case kCGPathElementAddCurveToPoint:
            CGPathAddCurveToPoint(path, t, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
            break;
        case kCGPathElementCloseSubpath:
            CGPathCloseSubpath(path);
            break;
        }
    }
}

bool CGPathIsEmpty(const CGPathRef& path)
{
    return !path || path->elements.empty();
}

CGPoint CGPathGetCurrentPoint(const CGPathRef& path)
{
    return CGPathIsEmpty(path) ? CGPointZero : path->current;
}

CGRect CGPathGetBoundingBox(const CGPathRef& path)
{
    if (CGPathIsEmpty(path))
        return CGRectNull;
    CGFloat x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const CGPathElement& e : path->elements) {
        const int n = e.type == kCGPathElementCloseSubpath ? 0
            : e.type == kCGPathElementAddCurveToPoint      ? 3
            : e.type == kCGPathElementAddQuadCurveToPoint  ? 2
                                                           : 1;
        for (int i = 0; i < n; ++i) {
            x0 = std::min(x0, e.points[i].x);
            y0 = std::min(y0, e.points[i].y);
            x1 = std::max(x1, e.points[i].x);
            y1 = std::max(y1, e.points[i].y);
        }
    }
    return { { x0, y0 }, { x1 - x0, y1 - y0 } };
}

QPainterPath CGPathCopyQPainterPath(const CGPathRef& path)
{
    QPainterPath out;
    if (!path)
        return out;
    for (const CGPathElement& e : path->elements) {
        const CGPoint* p = e.points;
        switch (e.type) {
        case kCGPathElementMoveToPoint:
            out.moveTo(p[0].x, p[0].y);
            break;
        case kCGPathElementAddLineToPoint:
            out.lineTo(p[0].x, p[0].y);
            break;
        case kCGPathElementAddQuadCurveToPoint:
            out.quadTo(p[0].x, p[0].y, p[1].x, p[1].y);
            break;
        case kCGPathElementAddCurveToPoint:
            out.cubicTo(p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
            break;
        case kCGPathElementCloseSubpath:
            out.closeSubpath();
            break;
        }
    }
    return out;
}

bool CGPathContainsPoint(
    const CGPathRef& path, const CGAffineTransform* transform, CGPoint point, bool evenOdd)
{
    if (CGPathIsEmpty(path))
        return false;
    QPainterPath qp = CGPathCopyQPainterPath(path);
    qp.setFillRule(evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    if (transform) {
        const CGAffineTransform inv = CGAffineTransformInvert(*transform);
        point = CGPointApplyAffineTransform(point, inv);
    }
    return qp.contains(QPointF(point.x, point.y));
}

bool CGPathEqualToPath(const CGPathRef& a, const CGPathRef& b)
{
    if (a == b)
        return true;
    if (!a || !b || a->elements.size() != b->elements.size())
        return false;
    for (std::size_t i = 0; i < a->elements.size(); ++i) {
        const CGPathElement& x = a->elements[i];
        const CGPathElement& y = b->elements[i];
        if (x.type != y.type)
            return false;
        const int n = x.type == kCGPathElementCloseSubpath ? 0
            : x.type == kCGPathElementAddCurveToPoint      ? 3
            : x.type == kCGPathElementAddQuadCurveToPoint  ? 2
                                                           : 1;
        for (int k = 0; k < n; ++k)
            if (!(x.points[k] == y.points[k]))
                return false;
    }
    return true;
}
