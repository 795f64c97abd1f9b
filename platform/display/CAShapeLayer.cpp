/*
 * Paints a path's fill and stroke, keeping the result in a bitmap that is reused until the shape
 * or its scale changes. Each setter ignores an equal value, reads the shown value before storing
 * the new one, and passes the old one to propertyChanged. valueForKey and storeValue give access
 * to the same fields by name and leave other keys to CALayer. paintOwnContent either blits the
 * cached bitmap or calls drawShape directly when caching does not suit.
 */
#include "platform/display/CAShapeLayer.h"

#include "platform/display/CAAnimation.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

void CAShapeLayer::setPath(const CGPathRef& path)
{
    // The pointer test also covers two null paths; CGPathEqualToPath runs only when both exist.
    if (m_path == path || (m_path && path && CGPathEqualToPath(m_path, path)))
        return;
    // Must be read before m_path changes, or the old value would be lost to propertyChanged.
    const QVariant previous = shownValue(QStringLiteral("path"));
    // A copy: the caller may go on changing a mutable path.
    m_path = path ? CGPathCreateCopy(path) : nullptr;
    propertyChanged(QStringLiteral("path"), previous);
}

void CAShapeLayer::setFillColor(const QColor& color)
{
    if (m_fillColor == color)
        return;
    const QVariant previous = shownValue(QStringLiteral("fillColor"));
    m_fillColor = color;
    propertyChanged(QStringLiteral("fillColor"), previous);
}

void CAShapeLayer::setStrokeColor(const QColor& color)
{
    if (m_strokeColor == color)
        return;
    const QVariant previous = shownValue(QStringLiteral("strokeColor"));
    m_strokeColor = color;
    propertyChanged(QStringLiteral("strokeColor"), previous);
}

void CAShapeLayer::setLineWidth(CGFloat width)
{
    if (m_lineWidth == width)
        return;
    const QVariant previous = shownValue(QStringLiteral("lineWidth"));
    m_lineWidth = width;
    propertyChanged(QStringLiteral("lineWidth"), previous);
}

void CAShapeLayer::setFillRule(const QString& rule)
{
    if (m_fillRule == rule)
        return;
    const QVariant previous = shownValue(QStringLiteral("fillRule"));
    m_fillRule = rule;
    propertyChanged(QStringLiteral("fillRule"), previous);
}

void CAShapeLayer::setLineDashPattern(const QList<CGFloat>& pattern)
{
    if (m_lineDashPattern == pattern)
        return;
    const QVariant previous = shownValue(QStringLiteral("lineDashPattern"));
    m_lineDashPattern = pattern;
    propertyChanged(QStringLiteral("lineDashPattern"), previous);
}

QVariant CAShapeLayer::valueForKey(const QString& key) const
{
    if (key == QLatin1String("path"))
        return QVariant::fromValue(m_path);
    if (key == QLatin1String("fillColor"))
        return m_fillColor;
    if (key == QLatin1String("strokeColor"))
        return m_strokeColor;
    if (key == QLatin1String("lineWidth"))
        return m_lineWidth;
    if (key == QLatin1String("fillRule"))
        return m_fillRule;
    if (key == QLatin1String("lineDashPattern"))
        return QVariant::fromValue(m_lineDashPattern);
    return CALayer::valueForKey(key);
}

// Stores without the setters' equality test and without calling propertyChanged. A value that does
// not convert becomes the type's default: text that is no number gives a line width of 0, which
// draws no stroke.
bool CAShapeLayer::storeValue(const QString& key, const QVariant& value)
{
    if (key == QLatin1String("path"))
        m_path = value.value<CGPathRef>();
    else if (key == QLatin1String("fillColor"))
        m_fillColor = value.value<QColor>();
    else if (key == QLatin1String("strokeColor"))
        m_strokeColor = value.value<QColor>();
    else if (key == QLatin1String("lineWidth"))
        m_lineWidth = value.toDouble();
    else if (key == QLatin1String("fillRule"))
        m_fillRule = value.toString();
    else if (key == QLatin1String("lineDashPattern"))
        m_lineDashPattern = value.value<QList<CGFloat>>();
    else
        return CALayer::storeValue(key, value);
    return true;
}

CAActionPtr CAShapeLayer::defaultActionForKey(const QString& key) const
{
    // Paths switch at the end of an implicit animation rather than morph.
    if (key == QLatin1String("fillColor") || key == QLatin1String("strokeColor") || key == QLatin1String("lineWidth"))
        return implicitAnimation(key);
    return CALayer::defaultActionForKey(key);
}

CALayerPtr CAShapeLayer::makeCopy() const
{
    auto copy = std::make_shared<CAShapeLayer>();
    copyPropertiesTo(*copy);
    // Fields are assigned directly, so the copy announces no changes. The path object is shared,
    // which works because this class replaces m_path and does not edit what it points to. The
    // bitmap is not copied; the copy draws its own.
    copy->m_path = m_path;
    copy->m_fillColor = m_fillColor;
    copy->m_strokeColor = m_strokeColor;
    copy->m_lineWidth = m_lineWidth;
    copy->m_fillRule = m_fillRule;
    copy->m_lineDashPattern = m_lineDashPattern;
    return copy;
}

void CAShapeLayer::drawShape(QPainter& painter) const
{
    QPainterPath path = CGPathCopyQPainterPath(m_path);
    // Any rule other than even-odd, unknown strings included, fills by winding.
    path.setFillRule(m_fillRule == kCAFillRuleEvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (m_fillColor.isValid() && m_fillColor.alpha() > 0)
        painter.fillPath(path, m_fillColor);
    // Drawn after the fill, so the stroke's inner half covers the fill's edge. The width test also
    // keeps the dash division from dividing by zero, and avoids Qt's zero-width pen, which draws a
    // one-pixel line.
    if (m_strokeColor.isValid() && m_strokeColor.alpha() > 0 && m_lineWidth > 0) {
        QPen pen(m_strokeColor, m_lineWidth);
        if (!m_lineDashPattern.isEmpty()) {
            // Qt's dashes are in multiples of the pen width.
            QList<qreal> dashes;
            // At a line width of 2, lengths 6 and 3 become 3 and 1.5.
            for (CGFloat length : m_lineDashPattern)
                dashes.append(length / m_lineWidth);
            // Qt needs an even number of entries, so an odd pattern is repeated once: 1, 2, 3
            // becomes 1, 2, 3, 1, 2, 3, with dashes and gaps swapping roles the second time.
            if (dashes.size() % 2)
                dashes.append(dashes);
            pen.setDashPattern(dashes);
        }
        painter.strokePath(path, pen);
    }
}

void CAShapeLayer::paintOwnContent(QPainter& painter) const
{
    if (!m_path || CGPathIsEmpty(m_path))
        return;
    const QTransform toDevice = painter.transform();
    // Antialiased paths are slow to fill: a shape that did not change is drawn once into a
    // bitmap at the device's scale and blitted at the nearest whole pixel afterwards.
    if (toDevice.type() > QTransform::TxScale) {
        // Rotation, shear and perspective are drawn directly, because the cache key records only
        // the two scale factors.
        drawShape(painter);
        return;
    }
    // Half the line width lies outside the path, and the corners of Qt's default square caps reach
    // about 0.71 of it, so a full width plus one leaves room for antialiasing.
    const double margin = m_lineWidth + 1;
    const QRectF box = CGPathCopyQPainterPath(m_path).boundingRect().adjusted(-margin, -margin, margin, margin);
    const QRectF device = toDevice.mapRect(box);
    // Rounded outwards to whole pixels: a box from 10.3 to 20.6 starts at 10 and is 21 - 10 = 11
    // wide.
    const QPoint origin(int(std::floor(device.x())), int(std::floor(device.y())));
    const QSize pixels(int(std::ceil(device.right())) - origin.x(), int(std::ceil(device.bottom())) - origin.y());
    // Widened to 64 bits so the product cannot overflow. The limit is 16,777,216 pixels, or 64 MiB
    // at four bytes each; a 5000 by 4000 shape exceeds it and is drawn directly.
    if (pixels.isEmpty() || qint64(pixels.width()) * pixels.height() > 4096 * 4096) {
        drawShape(painter);
        return;
    }
    // The offset is left out on purpose of reuse: a shape that only moves keeps its bitmap.
    const Key key{m_path.get(), m_fillColor.rgba64(), m_strokeColor.isValid() ? m_strokeColor.rgba64() : QRgba64(),
                  m_lineWidth, toDevice.m11(), toDevice.m22(), m_fillRule, m_lineDashPattern};
    // The size is tested too, because a fractional move can change it: the box from 10.3 to 20.6
    // needs 11 pixels, but moved by 0.5 it needs 22 - 10 = 12.
    if (!(m_cacheKey == key) || m_cache.size() != pixels) {
        m_cache = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_cache.fill(Qt::transparent);
        QPainter shape(&m_cache);
        // The same mapping, moved so that the box's device corner lands on the bitmap's.
        shape.setTransform(toDevice * QTransform::fromTranslate(-origin.x(), -origin.y()));
        drawShape(shape);
        m_cacheKey = key;
    }
    // The origin is already in device coordinates, so the old transform would apply scale and
    // offset twice; it is restored below for the caller.
    painter.setTransform(QTransform());
    painter.drawImage(origin, m_cache);
    painter.setTransform(toDevice);
}
