/*
 * Draws the guide lines for the controller's current channel, asking it for the black, white and
 * mid knots on every redraw, so no levels are cached here. The controller is held as a plain
 * pointer and must stay alive while set.
 */
#include "LumoraExtension/panels/LevelsLineView.h"

#include "LumoraExtension/panels/LevelsUIController_Mac.h"
#include "platform/appkit/NSGraphicsContext.h"

LevelsLineView::LevelsLineView(const NSRect& frame) : NSView(frame) {}

void LevelsLineView::drawRect(const NSRect&)
{
    // The view draws nothing while the adjustment is missing or switched off.
    const AdjustmentPtr adj = m_controller ? m_controller->adjustment() : nullptr;
    if (!adj || !adj->applied())
        return;
    NSGraphicsContext* graphics = NSGraphicsContext::currentContext();
    const CGContextRef context = graphics ? graphics->CGContext() : nullptr;
    if (!context)
        return;
    CurvePointPtr black, white, mid;
    m_controller->blackPoint(&black, &white, &mid, m_controller->currentChannelForKnots());
    // The line settings are this drawing's alone.
    CGContextSaveGState(context);
    CGContextSetLineCap(context, kCGLineCapRound);
    CGContextSetLineWidth(context, 1);
    CGContextSetRGBStrokeColor(context, 0.9, 0.9, 0.9, 1);
    // The helper fetches the current context again, so the stroke settings above apply to its
    // lines too.
    for (const CurvePointPtr& knot : {black, white, mid})
        drawLineForPoint(knot, 0);
    CGContextRestoreGState(context);
}

void LevelsLineView::drawLineForPoint(const CurvePointPtr& knot, double offset)
{
    NSGraphicsContext* graphics = NSGraphicsContext::currentContext();
    const CGContextRef context = graphics ? graphics->CGContext() : nullptr;
    if (!knot || !context)
        return;
    const double W = bounds().size.width, H = bounds().size.height;
    CGContextBeginPath(context);
    // Knot values scale with the width: with W 200 and offset 0, a knot at x 0.25, y 0.5 gives a
    // line from (100, H) to (50, 0).
    CGContextMoveToPoint(context, offset + W * knot->point().y, H);
    CGContextAddLineToPoint(context, offset + W * knot->point().x, 0);
    CGContextStrokePath(context);
}
