#include "platform/appkit/NSProgressIndicator.h"

#include <QPainter>
#include <QPalette>
#include <QTimerEvent>

NSProgressIndicator::NSProgressIndicator(const NSRect& frame)
    : NSView(frame)
{
}

NSProgressIndicator::~NSProgressIndicator()
{
    if (m_timer)
        killTimer(m_timer);
}

void NSProgressIndicator::setDoubleValue(double value)
{
    m_value = std::clamp(value, std::min(m_min, m_max), std::max(m_min, m_max));
    update();
}

double NSProgressIndicator::fraction() const
{
    return m_max > m_min ? (m_value - m_min) / (m_max - m_min) : 0;
}

void NSProgressIndicator::setDisplayedWhenStopped(bool displayed)
{
    m_displayedWhenStopped = displayed;
    update();
}

void NSProgressIndicator::startAnimation(NSObject*)
{
    if (!m_timer)
        m_timer = startTimer(50);
    update();
}

void NSProgressIndicator::stopAnimation(NSObject*)
{
    if (m_timer)
        killTimer(m_timer);
    m_timer = 0;
    update();
}

void NSProgressIndicator::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timer)
        return NSView::timerEvent(event);
    m_phase = (m_phase + 1) % 12;
    update();
}

void NSProgressIndicator::paintEvent(QPaintEvent* event)
{
    NSView::paintEvent(event);
    const bool animating = isAnimating();
    if (!animating && !m_displayedWhenStopped && (m_indeterminate || m_style == NSProgressIndicatorStyleSpinning))
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_style == NSProgressIndicatorStyleSpinning) {
        const QPointF centre = area.center();
        const double radius = std::min(area.width(), area.height()) / 2;
        for (int i = 0; i < 12; ++i) {
            QColor colour = pal.color(QPalette::WindowText);
            colour.setAlphaF(float(animating ? 0.15 + 0.85 * ((i + 12 - m_phase) % 12) / 11.0 : 0.3));
            painter.setPen(QPen(colour, std::max(1.5, radius / 5), Qt::SolidLine, Qt::RoundCap));
            painter.save();
            painter.translate(centre);
            painter.rotate(i * 30.0);
            painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
            painter.restore();
        }
        return;
    }
    painter.setPen(pal.color(QPalette::Mid));
    painter.setBrush(pal.color(QPalette::Base));
    painter.drawRoundedRect(area, 3, 3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pal.color(QPalette::Highlight));
    if (m_indeterminate) {
        const double w = area.width() / 4;
        const double x = area.left() + (area.width() - w) * (m_phase / 11.0);
        painter.drawRoundedRect(QRectF(x, area.top(), w, area.height()), 3, 3);
    } else if (fraction() > 0) {
        painter.drawRoundedRect(QRectF(area.left(), area.top(), area.width() * fraction(), area.height()), 3, 3);
    }
}
