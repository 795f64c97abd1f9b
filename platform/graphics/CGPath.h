#pragma once

#include "platform/graphics/CGGeometry.h"

#include <memory>
#include <vector>

class QPainterPath;

/// Vector paths: subpaths of lines and cubic curves (quadratic curves are raised to cubic).
class CGPath;
using CGPathRef = std::shared_ptr<const CGPath>;
using CGMutablePathRef = std::shared_ptr<CGPath>;

enum CGPathElementType : int {
    kCGPathElementMoveToPoint = 0,
    kCGPathElementAddLineToPoint = 1,
    kCGPathElementAddQuadCurveToPoint = 2,
    kCGPathElementAddCurveToPoint = 3,
    kCGPathElementCloseSubpath = 4,
};

struct CGPathElement {
    CGPathElementType type = kCGPathElementMoveToPoint;
    /// 1 point for move/line, 2 for quadratic, 3 for cubic (control, control, end), 0 for close.
    CGPoint points[3];
};

class CGPath {
public:
    std::vector<CGPathElement> elements;
    /// The current point; meaningless while `elements` is empty.
    CGPoint current;
    /// Where the open subpath began (close returns there).
    CGPoint subpathStart;
};

CGMutablePathRef CGPathCreateMutable();
CGMutablePathRef CGPathCreateMutableCopy(const CGPathRef& path);
CGPathRef CGPathCreateCopy(const CGPathRef& path);
CGPathRef CGPathCreateWithRect(CGRect rect, const CGAffineTransform* transform);
CGPathRef CGPathCreateWithEllipseInRect(CGRect rect, const CGAffineTransform* transform);
/// Corner radii are limited to half the width and height; negative radii give nullptr.
CGPathRef CGPathCreateWithRoundedRect(
    CGRect rect, CGFloat cornerWidth, CGFloat cornerHeight, const CGAffineTransform* transform);

/// Each call applies `transform` (may be nullptr) to its points. Drawing calls on an empty
/// path without a move start one at the given point, as the platform's tolerant builds do.
void CGPathMoveToPoint(
    const CGMutablePathRef& path, const CGAffineTransform* transform, CGFloat x, CGFloat y);
void CGPathAddLineToPoint(
    const CGMutablePathRef& path, const CGAffineTransform* transform, CGFloat x, CGFloat y);
void CGPathAddQuadCurveToPoint(const CGMutablePathRef& path, const CGAffineTransform* transform, CGFloat cpx,
    CGFloat cpy, CGFloat x, CGFloat y);
void CGPathAddCurveToPoint(const CGMutablePathRef& path, const CGAffineTransform* transform, CGFloat cp1x,
    CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y);
void CGPathCloseSubpath(const CGMutablePathRef& path);
void CGPathAddRect(const CGMutablePathRef& path, const CGAffineTransform* transform, CGRect rect);
void CGPathAddEllipseInRect(const CGMutablePathRef& path, const CGAffineTransform* transform, CGRect rect);
void CGPathAddRoundedRect(const CGMutablePathRef& path, const CGAffineTransform* transform, CGRect rect,
    CGFloat cornerWidth, CGFloat cornerHeight);
void CGPathAddPath(const CGMutablePathRef& path, const CGAffineTransform* transform, const CGPathRef& other);

bool CGPathIsEmpty(const CGPathRef& path);
CGPoint CGPathGetCurrentPoint(const CGPathRef& path);
/// The box of all points, control points included; CGRectNull for an empty path.
CGRect CGPathGetBoundingBox(const CGPathRef& path);
/// Non-zero winding unless `evenOdd`.
bool CGPathContainsPoint(
    const CGPathRef& path, const CGAffineTransform* transform, CGPoint point, bool evenOdd);
bool CGPathEqualToPath(const CGPathRef& a, const CGPathRef& b);

/// The path as a QPainterPath in the same (y-up) coordinates.
QPainterPath CGPathCopyQPainterPath(const CGPathRef& path);
