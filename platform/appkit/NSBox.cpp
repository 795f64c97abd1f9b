/*
 * Paints a titled frame, a separator line or a custom filled rectangle around one content view.
 * Type, title and border width feed both contentRect(), which places the content, and drawRect(),
 * which paints around it, so both must reserve the same title height. layout() reapplies that
 * placement.
 */
#include "platform/appkit/NSBox.h"

#include "platform/appkit/NSAttributedString.h"
#include "platform/appkit/NSCell.h"

#include <QFontMetricsF>
#include <QPainter>

NSBox::NSBox(const NSRect& frame)
    : NSView(frame)
    , m_contentView(new NSView(frame))
{
    m_contentView->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    addSubview(m_contentView);
    m_contentView->setFrame(contentRect());
}

void NSBox::setContentView(NSView* view)
{
    // Without this return, installing the current view again would schedule that same view for
    // deletion.
    if (view == m_contentView)
        return;
    // The box disposes of the view it replaces, so callers must not keep using the old one; null
    // leaves the box without content.
    if (m_contentView)
        m_contentView->deleteLater();
    m_contentView = view;
    if (view) {
        addSubview(view);
        view->setFrame(contentRect());
    }
}

NSRect NSBox::contentRect() const
{
    if (m_type == NSBoxSeparator)
        return {};
    const double inset = m_type == NSBoxCustom ? m_borderWidth : 4;
    const double titleHeight = (m_titlePosition != NSNoTitle && !m_title.isEmpty() && m_type == NSBoxPrimary)
        ? QFontMetricsF(font()).height()
        : 0;
    const NSRect b = bounds();
    // A 200 by 100 primary box with a title 16 high gives origin (4, 4) and size 192 by 76; the
    // max() calls keep tiny boxes from getting negative sizes.
    return NSMakeRect(inset, inset, std::max(0.0, b.size.width - 2 * inset),
                      std::max(0.0, b.size.height - 2 * inset - titleHeight));
}

void NSBox::layout()
{
    NSView::layout();
    if (m_contentView)
        m_contentView->setFrame(contentRect());
}

void NSBox::drawRect(const NSRect&)
{
    if (m_transparent)
        return;
    QPainter painter(this);
    const QRectF area = QRectF(rect());
    QColor border = qColorFromNSColor(m_borderColor.get());
    if (!border.isValid())
        border = palette().color(QPalette::Mid);
    if (m_type == NSBoxSeparator) {
        const bool horizontal = area.width() >= area.height();
        painter.setPen(QPen(border, 1));
        if (horizontal)
            painter.drawLine(QPointF(0, area.center().y()), QPointF(area.width(), area.center().y()));
        else
            painter.drawLine(QPointF(area.center().x(), 0), QPointF(area.center().x(), area.height()));
        return;
    }
    if (m_type == NSBoxCustom) {
        const QColor fill = qColorFromNSColor(m_fillColor.get());
        if (fill.isValid())
            painter.fillRect(area, fill);
        if (m_borderWidth > 0) {
            painter.setPen(QPen(border, m_borderWidth));
            // A pen straddles its path, so a border width of 4 moves the rectangle in by 2 to keep
            // the whole stroke inside the view.
            const double half = m_borderWidth / 2;
            painter.drawRect(area.adjusted(half, half, -half, -half));
        }
        return;
    }
    const double titleHeight = (m_titlePosition != NSNoTitle && !m_title.isEmpty()) ? QFontMetricsF(font()).height() : 0;
    painter.setPen(border);
    painter.drawRoundedRect(area.adjusted(0.5, titleHeight + 0.5, -0.5, -0.5), 4, 4);
    if (titleHeight > 0) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRectF(6, 0, area.width() - 12, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    }
}
