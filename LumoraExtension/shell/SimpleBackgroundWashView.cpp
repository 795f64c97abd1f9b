#include "LumoraExtension/shell/SimpleBackgroundWashView.h"

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/shell/ThemeDrawing.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSTextField.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/NSColor.h"

#include <QColor>
#include <array>

SimpleBackgroundWashView::SimpleBackgroundWashView(const NSRect& frame)
    : NSView(frame)
{
}

void SimpleBackgroundWashView::awakeFromNib()
{
    NSView::awakeFromNib();
    setWantsLayer(true);
    if (layer())
        layer()->setBackgroundColor(ThemeDrawing::qtColor(QStringLiteral("Wash Interior Color")));
    if (!gRunningInExtension)
        return;
    const NSFontPtr font = NSFont::systemFontOfSize(14);
    for (NSView* subview : subviews()) {
        if (auto* field = dynamic_cast<NSTextField*>(subview); field && font)
            field->setFont(font->qtFont());
    }
}

void SimpleBackgroundWashView::setArrowDirection(int direction)
{
    m_arrowDirection = direction;
    setShapeForArrow();
}

void SimpleBackgroundWashView::setShapeForArrow()
{
    m_shapePath = nullptr;
    if (m_arrowDirection < ArrowLeft || m_arrowDirection > ArrowBottom)
        return;
    const NSRect b = bounds();
    m_pathRect = NSMakeRect(b.origin.x + 6, b.origin.y + 6, b.size.width - 12, b.size.height - 12);
    const double left = m_pathRect.origin.x, bottom = m_pathRect.origin.y;
    const double right = left + m_pathRect.size.width, top = bottom + m_pathRect.size.height;
    const double gv = (m_pathRect.size.height - 6) / 2, gh = (m_pathRect.size.width - 6) / 2;
    using Points = std::array<CGPoint, 7>;
    Points points;
    switch (m_arrowDirection) {
    case ArrowLeft:
        points = Points{{{left, bottom}, {left, bottom + gv}, {left - 6, bottom + gv + 3}, {left, bottom + gv + 6},
                         {left, top}, {right, top}, {right, bottom}}};
        break;
    case ArrowRight:
        points = Points{{{left, bottom}, {left, top}, {right, top}, {right, top - gv}, {right + 6, top - gv - 3},
                         {right, top - gv - 6}, {right, bottom}}};
        break;
    case ArrowTop:
        points = Points{{{left, bottom}, {left, top}, {left + gh, top}, {left + gh + 3, top + 6}, {left + gh + 6, top},
                         {right, top}, {right, bottom}}};
        break;
    default:
        points = Points{{{left, bottom}, {left, top}, {right, top}, {right, bottom}, {right - gh, bottom},
                         {right - gh - 3, bottom - 6}, {right - gh - 6, bottom}}};
        break;
    }
    const CGMutablePathRef path = CGPathCreateMutable();
    CGPathMoveToPoint(path, nullptr, points[0].x, points[0].y);
    for (std::size_t i = 1; i < points.size(); ++i)
        CGPathAddLineToPoint(path, nullptr, points[i].x, points[i].y);
    CGPathCloseSubpath(path);
    m_shapePath = path;
    setWantsLayer(true);
    if (layer())
        layer()->setBackgroundColor(ThemeDrawing::qtColor(QStringLiteral("Transparent Color")));
    setNeedsDisplay(true);
}

void SimpleBackgroundWashView::drawRect(const NSRect&)
{
    NSGraphicsContext* current = NSGraphicsContext::currentContext();
    if (!m_shapePath || !current)
        return;
    const NSColorPtr fill = ThemeDrawing::color(QStringLiteral("Tool Background Color"));
    const NSColorPtr border = ThemeDrawing::color(QStringLiteral("Tool Border Color"));
    ThemeDrawing::fillRect(fill.get(), m_pathRect);
    const CGContextRef context = current->CGContext();
    CGFloat rgba[4];
    if (fill) {
        fill->getRGBA(rgba);
        CGContextSetRGBFillColor(context, rgba[0], rgba[1], rgba[2], rgba[3]);
        CGContextAddPath(context, m_shapePath);
        CGContextFillPath(context);
    }
    if (border) {
        border->getRGBA(rgba);
        CGContextSetRGBStrokeColor(context, rgba[0], rgba[1], rgba[2], rgba[3]);
        CGContextSetLineWidth(context, 1);
        CGContextAddPath(context, m_shapePath);
        CGContextStrokePath(context);
    }
}
