/*
 * Replays a Qt path, element by element, as Core Graphics calls. Qt keeps no close marker, so a
 * close is inferred when a new subpath begins while the last drawn point equals the current
 * subpath's start; the flag and the two points carry that state from one element to the next.
 */
#include "app/foundation/NSBezierPathExtensions.h"

#include <QPainterPath>

CGPathRef CGPathFromBezierPath(const QPainterPath& path)
{
    const int count = path.elementCount();
    if (count == 0)
        return nullptr;
    CGMutablePathRef result = CGPathCreateMutable();
    bool drawnSinceClose = false;
    QPointF subpathStart;
    QPointF lastPoint;
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            // Qt closes a subpath by drawing back to its start.
            if (drawnSinceClose && lastPoint == subpathStart) {
                CGPathCloseSubpath(result);
                drawnSinceClose = false;
            }
            CGPathMoveToPoint(result, nullptr, e.x, e.y);
            subpathStart = lastPoint = QPointF(e);
            break;
        case QPainterPath::LineToElement:
            CGPathAddLineToPoint(result, nullptr, e.x, e.y);
            lastPoint = QPointF(e);
            drawnSinceClose = true;
            break;
        case QPainterPath::CurveToElement: {
            // A curve spans three elements: this one holds the first control point, the next two
            // the second control point and the end. At i = 4 it reads 5 and 6, and the loop goes
            // on at 7.
            if (i + 2 >= count)
                break;
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            CGPathAddCurveToPoint(result, nullptr, e.x, e.y, c2.x, c2.y, end.x, end.y);
            lastPoint = QPointF(end);
            drawnSinceClose = true;
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    if (drawnSinceClose)
        CGPathCloseSubpath(result);
    return result;
}
