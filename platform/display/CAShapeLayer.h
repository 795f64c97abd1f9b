#pragma once

#include "platform/display/CALayer.h"
#include "platform/graphics/CGPath.h"

#include <QRgba64>

class CAShapeLayer;
using CAShapeLayerPtr = std::shared_ptr<CAShapeLayer>;

inline const QString kCAFillRuleNonZero = QStringLiteral("non-zero");
inline const QString kCAFillRuleEvenOdd = QStringLiteral("even-odd");

/// A layer that fills and strokes a path given in its own space. The fill is opaque black and
/// the stroke none unless set; "path", "fillColor", "strokeColor" and "lineWidth" animate.
class CAShapeLayer : public CALayer {
public:
    static CAShapeLayerPtr layer() { return std::make_shared<CAShapeLayer>(); }

    CGPathRef path() const { return m_path; }
    void setPath(const CGPathRef& path);
    /// An invalid colour is none.
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor& color);
    QColor strokeColor() const { return m_strokeColor; }
    void setStrokeColor(const QColor& color);
    CGFloat lineWidth() const { return m_lineWidth; }
    void setLineWidth(CGFloat width);
    QString fillRule() const { return m_fillRule; }
    void setFillRule(const QString& rule);
    /// Dash and gap lengths in points; empty draws solid lines.
    QList<CGFloat> lineDashPattern() const { return m_lineDashPattern; }
    void setLineDashPattern(const QList<CGFloat>& pattern);

    QVariant valueForKey(const QString& key) const override;
    CAActionPtr defaultActionForKey(const QString& key) const override;

protected:
    CALayerPtr makeCopy() const override;
    void paintOwnContent(QPainter& painter) const override;
    bool storeValue(const QString& key, const QVariant& value) override;

private:
    void drawShape(QPainter& painter) const;

    struct Key {
        const void* path = nullptr;
        QRgba64 fill, stroke;
        CGFloat lineWidth = 0, scaleX = 0, scaleY = 0;
        QString fillRule;
        QList<CGFloat> dashes;
        bool operator==(const Key&) const = default;
    };

    CGPathRef m_path;
    QColor m_fillColor = QColor(0, 0, 0);
    QColor m_strokeColor;
    CGFloat m_lineWidth = 1;
    QString m_fillRule = kCAFillRuleNonZero;
    QList<CGFloat> m_lineDashPattern;
    // The shape drawn for the device, redrawn when the key changes.
    mutable QImage m_cache;
    mutable Key m_cacheKey;
};
