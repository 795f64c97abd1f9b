/*
 * Draws the on-image tools' overlays (crop frame, bars, grid), each into a layer of its own inside
 * a host layer. A subclass's drawInLayer stores what to draw, then the base places the layer at
 * the view rectangle and marks it for display; the drawing itself happens later, in drawLayer.
 * There drawsAtViewRect first checks the layer's position and, if the layer has moved, puts it
 * back and puts the drawing off. Input geometry shares the view rectangle's coordinates, and its
 * origin is subtracted before drawing. The crop overlay also redraws only changed bands where it
 * can.
 */
#include "LumoraExtension/workspace/ViewerOverlay.h"

#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/workspace/ThemeDrawing.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/display/CAAnimation.h"
#include "platform/graphics/NSColor.h"

#include <cmath>

namespace {

// Opacity of the black laid over the image outside the crop rectangle.
constexpr double kDimAlpha = 0.6;
constexpr double kHandleSize = 16;
constexpr double kGridSpacing = 50;
// In seconds; how long the crop overlay waits before drawing again after its layer was found out
// of place.
constexpr double kRedisplayDelay = 0.2;

/// A transaction whose changes do not animate, for the scope's lifetime.
struct StillTransaction {
    StillTransaction()
    {
        CATransaction::begin();
        CATransaction::setDisableActions(true);
    }
    // Committing in the destructor keeps begin and commit paired on every way out of the scope.
    ~StillTransaction() { CATransaction::commit(); }
};

// Subtracts `by`, turning view coordinates into layer coordinates: a rectangle at (110, 70) in a
// view at (100, 50) comes out at (10, 20), its size unchanged.
CGRect offsetRect(CGRect rect, CGPoint by)
{
    return CGRectMake(rect.origin.x - by.x, rect.origin.y - by.y, rect.size.width, rect.size.height);
}

/// Adds a tangent arc of `radius` at the corner `corner` of a right angle, from the current
/// point `from` towards `to` (the platform's arc-to-point, for right angles only).
void addCornerArc(const CGContextRef& context, CGPoint from, CGPoint corner, CGPoint to, double radius)
{
    // The point `radius` away from the corner on the side leading to `p`; when `p` is the corner
    // itself, the corner is returned to avoid dividing by zero.
    const auto toward = [radius, corner](CGPoint p) {
        const double dx = p.x - corner.x, dy = p.y - corner.y;
        const double length = std::hypot(dx, dy);
        return length > 0 ? CGPointMake(corner.x + dx / length * radius, corner.y + dy / length * radius) : corner;
    };
    // From (0, 5) round the corner (0, 10) towards (50, 10) with radius 5, the arc runs from (0,
    // 5) to (5, 10), with control points near (0, 7.76) and (2.24, 10).
    const CGPoint start = toward(from);
    const CGPoint end = toward(to);
    // The cubic that best follows a quarter circle.
    constexpr double k = 0.5522847498;
    CGContextAddLineToPoint(context, start.x, start.y);
    CGContextAddCurveToPoint(context, start.x + (corner.x - start.x) * k, start.y + (corner.y - start.y) * k,
                             end.x + (corner.x - end.x) * k, end.y + (corner.y - end.y) * k, end.x, end.y);
}

} // namespace

// ---- ViewerOverlay ----

ViewerOverlay::ViewerOverlay() : m_alive(std::make_shared<bool>(true)) {}

ViewerOverlay::~ViewerOverlay()
{
    *m_alive = false;
    // The layer is shared and may outlive the overlay, for instance in a pending redisplay block,
    // so it must stop pointing here as its delegate.
    if (m_overlayLayer) {
        m_overlayLayer->setDelegate(nullptr);
        StillTransaction still;
        m_overlayLayer->removeFromSuperlayer();
    }
}

CALayerPtr ViewerOverlay::overlayLayerForLayer(const CALayerPtr& hostLayer)
{
    // The layer is made once and stays in the host it was first given; a later call with another
    // host returns the same layer.
    if (m_overlayLayer || !hostLayer)
        return m_overlayLayer;
    StillTransaction still;
    m_overlayLayer = std::make_shared<OverlayLayer>();
    // Anchored at its origin, so that setting the frame places it exactly.
    m_overlayLayer->setAnchorPoint(CGPointZero);
    // Index 0 puts it behind the host's other sublayers.
    hostLayer->insertSublayer(m_overlayLayer, 0);
    m_overlayLayer->setDelegate(this);
    // Copied, extended and set back, so that the host's other actions are kept.
    QHash<QString, CAActionPtr> hostActions = hostLayer->actions();
    hostActions.insert(QStringLiteral("sublayers"), CAActionPtr());
    hostLayer->setActions(hostActions);
    m_overlayLayer->setActions({{QStringLiteral("contents"), CAActionPtr()}});
    return m_overlayLayer;
}

void ViewerOverlay::drawInLayer(const CALayerPtr& hostLayer, double scaleFactor, CGRect viewRect)
{
    const CALayerPtr layer = overlayLayerForLayer(hostLayer);
    if (!layer)
        return;
    // Kept for drawLayer, which runs later and gets neither value as an argument.
    m_scaleFactor = scaleFactor;
    m_viewRect = viewRect;
    StillTransaction still;
    layer->setContentsScale(scaleFactor);
    if (!CGRectEqualToRect(layer->frame(), viewRect)) {
        layer->setAnchorPoint(CGPointZero);
        layer->setFrame(viewRect);
    }
    layer->setNeedsDisplay();
}

// Compares the origin only; a layer that differs just in size still counts as in place.
bool ViewerOverlay::layerIsAtViewRect() const
{
    return m_overlayLayer && CGPointEqualToPoint(m_overlayLayer->frame().origin, m_viewRect.origin);
}

// True means draw now. On false the layer has been moved back and a new display is due after
// `delay` seconds, so the caller must return without drawing.
bool ViewerOverlay::drawsAtViewRect(CALayer& layer, double delay)
{
    if (layerIsAtViewRect())
        return true;
    {
        StillTransaction still;
        layer.setAnchorPoint(CGPointZero);
        layer.setFrame(m_viewRect);
    }
    // Later: a display asked for while this one runs would be forgotten when it ends.
    const std::weak_ptr<bool> alive = m_alive;
    // The block keeps the layer alive but not the overlay; the weak flag tells it whether the
    // overlay still exists, and without it nothing is redisplayed.
    const CALayerPtr keep = m_overlayLayer;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, std::int64_t(delay * NSEC_PER_SEC)), dispatch_get_main_queue(),
                   [alive, keep] {
                       if (const auto a = alive.lock(); a && *a)
                           keep->setNeedsDisplay();
                   });
    return false;
}

// A filled rectangle is stroked as well, so the filled and the empty form have the same outer
// size.
void ViewerOverlay::frameOrFillRect(CGRect rect, double lineWidth, bool fill, const CGContextRef& context)
{
    if (fill)
        CGContextFillRect(context, rect);
    CGContextSetLineWidth(context, lineWidth);
    CGContextStrokeRect(context, rect);
}

// ---- CropToolOverlay ----

void CropToolOverlay::drawInLayer(const CALayerPtr& hostLayer, double scaleFactor, CGRect viewRect, CGRect cropRect,
                                  bool showGuides, int dragType)
{
    // A frame moving over the image changes the overlay only about its edges: the dimmed
    // surround and the clear inside stay as they are, and a whole-view redraw each pointer
    // move is most of the frame's cost.
    if (overlayLayer() && canRedrawPartly(viewRect, scaleFactor, showGuides)) {
        // Must come before m_cropRect is overwritten, since it needs both the old and the new
        // rectangle.
        QList<CGRect> changed = changedArea(m_cropRect, cropRect, showGuides);
        // Only the highlighted handle changed, and equal rectangles give no bands. Comparing with
        // a copy inset by one point yields the edge bands, which hold all the handles; the guides
        // are not affected.
        if (dragType != m_dragType && changed.isEmpty())
            changed = changedArea(cropRect, CGRectInset(cropRect, 1, 1), false);
        m_cropRect = cropRect;
        m_dragType = dragType;
        // Layer coordinates are needed here. If nothing changed, the list is empty and nothing is
        // redrawn.
        for (const CGRect& rect : std::as_const(changed))
            m_overlayLayer->setNeedsDisplayInRect(offsetRect(rect, viewRect.origin));
        return;
    }
    m_cropRect = cropRect;
    m_dragType = dragType;
    m_showGuides = showGuides;
    ViewerOverlay::drawInLayer(hostLayer, scaleFactor, viewRect);
}

// Four bands along the edges, each wide enough for the old and the new edge with its handles. From
// x 100–300 to x 110–300, the left band covers 98 to 128 and the right one 282 to 302. The bands
// overlap at the corners.
QList<CGRect> CropToolOverlay::changedArea(CGRect from, CGRect to, bool showGuides)
{
    if (CGRectEqualToRect(from, to))
        return {};
    // Beyond the rectangle: its rounding to whole points and the antialiased edges. Inside:
    // the handles, drawn along each edge.
    constexpr double kMargin = 2;
    constexpr double kInside = kHandleSize + kMargin;
    const double minX = std::min(CGRectGetMinX(from), CGRectGetMinX(to)) - kMargin;
    const double maxX = std::max(CGRectGetMaxX(from), CGRectGetMaxX(to)) + kMargin;
    const double minY = std::min(CGRectGetMinY(from), CGRectGetMinY(to)) - kMargin;
    const double maxY = std::max(CGRectGetMaxY(from), CGRectGetMaxY(to)) + kMargin;
    const double leftTo = std::max(CGRectGetMinX(from), CGRectGetMinX(to)) + kInside;
    const double rightFrom = std::min(CGRectGetMaxX(from), CGRectGetMaxX(to)) - kInside;
    const double bottomTo = std::max(CGRectGetMinY(from), CGRectGetMinY(to)) + kInside;
    const double topFrom = std::min(CGRectGetMaxY(from), CGRectGetMaxY(to)) - kInside;
    // Every point inside one rectangle and not the other lies past one of the other's edges,
    // so within that edge's band.
    QList<CGRect> bands{CGRectMake(minX, minY, leftTo - minX, maxY - minY),
                        CGRectMake(rightFrom, minY, maxX - rightFrom, maxY - minY),
                        CGRectMake(minX, minY, maxX - minX, bottomTo - minY),
                        CGRectMake(minX, topFrom, maxX - minX, maxY - topFrom)};
    if (showGuides) {
        // The lines sit at a third of the frame rounded to whole points, half a point wide.
        constexpr double kLineMargin = kMargin + 2;
        // One band per guide spans its old and new place. In the same example the 0.33 line goes
        // from 166 to 172.7, so its band covers 162 to 176.7.
        for (const double f : {0.33, 0.67}) {
            const double x0 = CGRectGetMinX(from) + f * from.size.width, x1 = CGRectGetMinX(to) + f * to.size.width;
            const double y0 = CGRectGetMinY(from) + f * from.size.height, y1 = CGRectGetMinY(to) + f * to.size.height;
            bands << CGRectMake(std::min(x0, x1) - kLineMargin, minY, std::abs(x1 - x0) + 2 * kLineMargin, maxY - minY)
                  << CGRectMake(minX, std::min(y0, y1) - kLineMargin, maxX - minX, std::abs(y1 - y0) + 2 * kLineMargin);
        }
    }
    return bands;
}

bool CropToolOverlay::canRedrawPartly(CGRect viewRect, double scaleFactor, bool showGuides) const
{
    // A partial redraw relies on the pixels outside the bands, so the last drawing must have been
    // completed with the same scale, guides and view rectangle, and the layer must still match
    // them.
    return m_drawn && m_overlayLayer && scaleFactor == m_scaleFactor
        && showGuides == m_showGuides && CGRectEqualToRect(viewRect, m_viewRect)
        && CGRectEqualToRect(m_overlayLayer->frame(), viewRect) && m_overlayLayer->contentsScale() == scaleFactor;
}

void CropToolOverlay::drawLayer(CALayer& layer, const CGContextRef& context)
{
    // Stretched by the host: drawn once it has settled.
    m_drawn = false;
    if (!drawsAtViewRect(layer, kRedisplayDelay))
        return;
    // Set only once this pass really draws; until then canRedrawPartly refuses and a full redraw
    // is requested.
    m_drawn = true;
    const double width = m_viewRect.size.width;
    const double height = m_viewRect.size.height;
    CGRect c = offsetRect(m_cropRect, m_viewRect.origin);

    // The whole layer is dimmed first and the crop area then cleared back to transparent; in the
    // other order the dimming would cover the image inside the frame.
    CGContextSetGrayFillColor(context, 0, kDimAlpha);
    CGContextFillRect(context, CGRectMake(0, -1, width, height + 1));
    CGContextClearRect(context, c);

    c = CGRectIntegral(c);
    // Half-point coordinates make a one-point line fill whole points. A frame from 10.3 to 50.6 is
    // rounded out to 10–51 and then stroked from 10.5 to 50.5, covering 10 to 51 exactly.
    c = CGRectMake(c.origin.x + 0.5, c.origin.y + 0.5, c.size.width - 1, c.size.height - 1);
    CGContextSetRGBStrokeColor(context, 1, 1, 1, 1);
    CGContextSetRGBFillColor(context, 1, 1, 1, 1);
    CGContextSetLineWidth(context, 1);
    CGContextStrokeRect(context, c);

    if (m_showGuides) {
        for (const double f : {0.33, 0.67}) {
            const CGRect vertical
                = alignRectToHalfPixel(CGRectMake(std::trunc(c.origin.x + f * c.size.width), c.origin.y, 0.5, c.size.height));
            const CGRect horizontal
                = alignRectToHalfPixel(CGRectMake(c.origin.x, std::trunc(c.origin.y + f * c.size.height), c.size.width, 0.5));
            CGContextSetLineWidth(context, 1);
            CGContextStrokeRect(context, vertical);
            CGContextStrokeRect(context, horizontal);
        }
    }

    const double minX = CGRectGetMinX(c), minY = CGRectGetMinY(c), maxX = CGRectGetMaxX(c), maxY = CGRectGetMaxY(c);
    const double midX = CGRectGetMidX(c), midY = CGRectGetMidY(c);
    const double h = kHandleSize;
    // The type is what m_dragType is compared with. Numbers run clockwise with y upwards, from 1
    // at the middle of the left edge to 8 at the lower left corner. All squares lie inside the
    // frame; another drag type highlights none.
    const struct {
        int type;
        double x, y;
    } handles[] = {{8, minX, minY},          {1, minX, midY - h / 2},     {2, minX, maxY - h},
                   {3, midX - h / 2, maxY - h}, {4, maxX - h, maxY - h}, {5, maxX - h, midY - h / 2},
                   {6, maxX - h, minY},          {7, midX - h / 2, minY}};
    for (const auto& handle : handles)
        frameOrFillRect(alignRectToHalfPixel(CGRectMake(handle.x, handle.y, h, h)), 1, m_dragType == handle.type, context);
}

// ---- Bars ----

void BarToolOverlay::drawInLayer(const CALayerPtr& hostLayer, double scaleFactor, CGRect viewRect, CGPoint startPoint,
                                 CGPoint endPoint)
{
    m_startPoint = startPoint;
    m_endPoint = endPoint;
    ViewerOverlay::drawInLayer(hostLayer, scaleFactor, viewRect);
}

void BarToolOverlay::strokeRoundRect(CGRect rect, const CGContextRef& context)
{
    // Half the height makes each end a semicircle, which needs a rectangle at least as wide as it
    // is high. Both callers of drawBar pass an extra length above the thickness, so this holds
    // even for a bar of length zero.
    const double radius = rect.size.height / 2;
    const double minX = CGRectGetMinX(rect), minY = CGRectGetMinY(rect), maxX = CGRectGetMaxX(rect),
                 maxY = CGRectGetMaxY(rect), midX = CGRectGetMidX(rect), midY = CGRectGetMidY(rect);
    CGContextBeginPath(context);
    CGContextMoveToPoint(context, minX, midY);
    addCornerArc(context, CGPointMake(minX, midY), CGPointMake(minX, maxY), CGPointMake(midX, maxY), radius);
    addCornerArc(context, CGPointMake(midX, maxY), CGPointMake(maxX, maxY), CGPointMake(maxX, midY), radius);
    addCornerArc(context, CGPointMake(maxX, midY), CGPointMake(maxX, minY), CGPointMake(midX, minY), radius);
    addCornerArc(context, CGPointMake(midX, minY), CGPointMake(minX, minY), CGPointMake(minX, midY), radius);
    CGContextClosePath(context);
    CGContextStrokePath(context);
}

void BarToolOverlay::drawBar(const CGContextRef& context, double extraLength, double thickness,
                             const double inner[4]) const
{
    const CGPoint start = subtractPoint(m_startPoint, m_viewRect.origin);
    const CGPoint end = subtractPoint(m_endPoint, m_viewRect.origin);
    CGContextSetShouldAntialias(context, true);
    // Ordered by y, so the bar comes out the same whichever end the drag started from.
    const CGPoint upper = start.y > end.y ? start : end;
    const CGPoint lower = start.y > end.y ? end : start;
    const CGPoint centre = CGPointMake((upper.x + lower.x) / 2, (upper.y + lower.y) / 2);
    const double length = distanceBetweenPoints(upper, lower);
    // Laid out level around the midpoint and turned into place below; half of the extra length
    // sticks out past each end point.
    const CGRect bar = CGRectMake(centre.x - length / 2 - extraLength / 2, centre.y - thickness / 2,
                                  length + extraLength, thickness);
    // atan2 with x first measures from the vertical, and the subtraction turns that into an angle
    // from the x axis: a vertical line gives 0 and so 90°, a level one gives 90° and so 0°.
    const double angle = M_PI / 2 - std::atan2(upper.x - lower.x, upper.y - lower.y);

    CGContextSaveGState(context);
    // Moves the centre to the origin, rotates and moves back, so the bar turns about its own
    // middle.
    CGContextTranslateCTM(context, centre.x, centre.y);
    CGContextRotateCTM(context, angle);
    CGContextTranslateCTM(context, -centre.x, -centre.y);
    CGContextSetLineWidth(context, 3);
    CGContextSetRGBStrokeColor(context, 0, 0, 0, 1);
    // The black outline covers 0.5 to 3.5 points outside the bar's edge. The inner stroke, drawn
    // second, covers up to 1.5, which leaves a black rim of 2 points.
    strokeRoundRect(CGRectInset(bar, -2, -2), context);
    CGContextSetRGBStrokeColor(context, inner[0], inner[1], inner[2], inner[3]);
    strokeRoundRect(bar, context);
    CGContextRestoreGState(context);
}

void StraightenToolOverlay::drawLayer(CALayer& layer, const CGContextRef& context)
{
    if (!drawsAtViewRect(layer))
        return;
    static const double white[4] = {1, 1, 1, 1};
    // End points 100 apart give a bar 111 long, reaching 5.5 beyond each.
    drawBar(context, 11, 5, white);
}

void HSLColorTargetOverlay::drawLayer(CALayer& layer, const CGContextRef& context)
{
    // Tested first, so a bar without length neither draws nor schedules a later display.
    if (CGPointEqualToPoint(m_startPoint, m_endPoint) || !drawsAtViewRect(layer))
        return;
    // White stands in until a target colour is set.
    const QColor c = m_targetColor ? m_targetColor->qtColor() : QColor(Qt::white);
    const double inner[4] = {c.redF(), c.greenF(), c.blueF(), c.alphaF()};
    drawBar(context, 7, 6, inner);
}

// ---- StraightenGridOverlay ----

void StraightenGridOverlay::drawLayer(CALayer& layer, const CGContextRef& context)
{
    if (!drawsAtViewRect(layer))
        return;
    setThemeDrawingColor(context, QStringLiteral("Straighten Grid Color"));
    const double width = m_viewRect.size.width;
    const double height = m_viewRect.size.height;
    // Rows are counted from the upper edge: a height of 430 gives 8 lines, the first at y 381 and
    // the last at 31. Columns start from the left, at 51, 101 and so on. A side under 50 gets no
    // lines.
    const int rows = int(std::trunc(height / kGridSpacing));
    for (int i = 1; i <= rows; ++i)
        frameOrFillRect(CGRectMake(0.5, std::trunc(height - kGridSpacing * i) + 1, width, 0.5), 0.5, false, context);
    const int columns = int(std::trunc(width / kGridSpacing));
    for (int i = 1; i <= columns; ++i)
        frameOrFillRect(CGRectMake(kGridSpacing * i + 1, 0.5, 0.5, height - 0.5), 0.5, false, context);
}
