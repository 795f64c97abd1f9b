#include "LumoraExtension/shell/BoxView.h"

#include "LumoraExtension/shell/ThemeDrawing.h"

BoxView::BoxView(const NSRect& frame)
    : NSBox(frame)
{
}

void BoxView::setColor(NSColorPtr color)
{
    m_color = std::move(color);
    setNeedsDisplay(true);
}

void BoxView::setDrawTopLine(bool draw)
{
    m_drawTopLine = draw;
    setNeedsDisplay(true);
}

void BoxView::awakeFromNib()
{
    m_color = ThemeDrawing::color(QStringLiteral("Box Border Color"));
    NSBox::awakeFromNib();
}

void BoxView::drawRect(const NSRect&)
{
    const NSRect b = bounds();
    const NSRect r = NSMakeRect(b.origin.x, b.origin.y + 4, b.size.width, b.size.height - 8);
    const double lineWidth = 0.9 * r.size.width;
    ThemeDrawing::fillRect(m_color.get(), NSMakeRect(r.origin.x + (r.size.width - lineWidth) / 2, r.origin.y, lineWidth, 0.5));
    if (m_drawTopLine)
        ThemeDrawing::fillRect(m_color.get(), NSMakeRect(r.origin.x, r.origin.y + r.size.height + 0.5, r.size.width, 0.5));
}
