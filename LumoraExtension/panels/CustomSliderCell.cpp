/*
 * Paints a slider's track, the stretch between its default and current value, and its knob.
 * drawBarInside clips to a cached rounded path, lays down the track colour, then an optional
 * gradient, and finally the fill computed by valueFillRectForTrack. Gradients are built on first
 * use and kept until invalidateGradients, so a change of colours shows only after that call. The
 * hover and enabled states choose the colours throughout.
 */
#include "LumoraExtension/panels/CustomSliderCell.h"

#include "LumoraExtension/panels/CustomSlider.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSControl.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

QColor themeColor(const char* key, const QColor& fallback)
{
    const NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(QString::fromLatin1(key));
    return color ? color->qtColor() : fallback;
}

// Both colours must be non-null, since they are dereferenced here; drawBarInside checks the pair
// before calling.
std::unique_ptr<QLinearGradient> makeGradient(const NSColorPtr& left, const NSColorPtr& right)
{
    auto gradient = std::make_unique<QLinearGradient>();
    gradient->setCoordinateMode(QGradient::ObjectMode); // spans whatever rectangle it fills
    gradient->setStart(0, 0);
    gradient->setFinalStop(1, 0);
    gradient->setColorAt(0, left->qtColor());
    gradient->setColorAt(1, right->qtColor());
    return gradient;
}

// One end of the value fill: the fraction along the track, kept 3 points from the right end
// and never left of the track.
double fillEnd(double fraction, double width)
{
    // For a width of 100, fraction 0.5 gives 48.5 and 0.95 gives 93.5. From 0.955 upwards the
    // result snaps to 97, and fraction 0 gives -1.5, which the last line raises to 0.
    double p = fraction * width - 1.5;
    if (!(width - 3 > p + 3))
        p = width - 3;
    return std::max(0.0, p);
}

NSRect intersect(const NSRect& a, const NSRect& b)
{
    const double x0 = std::max(a.origin.x, b.origin.x), x1 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double y0 = std::max(a.origin.y, b.origin.y), y1 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    // Rectangles that merely touch count as not overlapping and give the empty rectangle.
    if (x1 <= x0 || y1 <= y0)
        return NSRect{};
    return NSMakeRect(x0, y0, x1 - x0, y1 - y0);
}

double maxX(const NSRect& r) { return r.origin.x + r.size.width; }

} // namespace

CustomSliderCell::CustomSliderCell() = default;
CustomSliderCell::~CustomSliderCell() = default;

void CustomSliderCell::invalidateGradients()
{
    m_rolloverGradient.reset();
    m_gradient.reset();
    m_brighterGradient.reset();
}

// Caches the path for the last rectangle. The pointer refers to a member, so a call with a
// different rectangle changes what it points to. An empty rectangle gives null, and the bar is
// then drawn without a clip.
const QPainterPath* CustomSliderCell::roundRectPathForRect(const NSRect& rect)
{
    if (m_hasPath && rect == m_saveBounds)
        return &m_sliderPath;
    m_hasPath = false;
    m_sliderPath = QPainterPath();
    if (rect.size.width > 0 && rect.size.height > 0) {
        m_sliderPath.addRoundedRect(qtRect(rect), 2, 2);
        m_saveBounds = rect;
        m_hasPath = true;
        return &m_sliderPath;
    }
    return nullptr;
}

// Hue and saturation are kept, brightness is capped at 1, and the result is opaque whatever the
// alpha of the input. With factor 2, a brightness of 0.4 becomes 0.8 and 0.6 becomes 1.
NSColorPtr CustomSliderCell::brighterColorForColor(const NSColorPtr& color, double brightnessFactor)
{
    if (!color)
        return nullptr;
    CGFloat hue = 0, saturation = 0, brightness = 0, alpha = 0;
    color->getHue(&hue, &saturation, &brightness, &alpha);
    return NSColor::colorWithCalibratedHue(hue, saturation, std::min(1.0, brightness * brightnessFactor), 1.0);
}

bool CustomSliderCell::enabledAndActive() const { return m_controlIsActive && isEnabled(); }

NSColorPtr CustomSliderCell::fillColor() const
{
    if (enabledAndActive())
        return CustomSlider::hoverAccentColor();
    if (isEnabled())
        return CustomSlider::accentColor();
    const NSColorPtr disabled
        = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Custom Slider Disabled Color"));
    return disabled ? disabled : NSColor::grayColor();
}

NSRect CustomSliderCell::valueFillRectForTrack(const NSRect& track) const
{
    const double value = doubleValue();
    const double span = maxValue() - minValue();
    // Nothing to fill at the default value; the span test also prevents a division by zero below.
    if (value == m_defaultValue || span == 0)
        return NSRect{};
    const double w = track.size.width, x0 = track.origin.x;
    const double fv = (value - minValue()) / span;
    const double fd = (m_defaultValue - minValue()) / span;
    double pv = fillEnd(fv, w);
    if (fv == 1.0)
        pv += 1; // the knob at the right end covers one more point
    // Both ends are cut to whole points so the fill has sharp edges. On a track from 0 to 100 with
    // range 0 to 10, default 5 and value 10, the value end is 97 + 1 = 98 and the default end is
    // 48, giving a fill from 48 to 98.
    const double xv = std::trunc(x0 + pv);
    const double xd = std::trunc(x0 + fillEnd(fd, w));
    // The value may lie on either side of the default, hence the smaller end as origin and the
    // absolute difference as width.
    const NSRect fill = NSMakeRect(std::min(xv, xd), track.origin.y, std::fabs(xv - xd), track.size.height);
    return intersect(fill, track);
}

void CustomSliderCell::drawBarInside(const NSRect& rect, bool)
{
    QPainter* painter = currentPainter();
    if (!painter)
        return;
    const bool active = enabledAndActive();
    const QColor trackColor = active ? themeColor("Custom Slider Control On Color", QColor(120, 120, 120))
        : isEnabled()                ? themeColor("Custom Slider Enabled Color", QColor(90, 90, 90))
                                     : themeColor("Custom Slider Disabled Color", QColor(60, 60, 60));
    // Paired with the restore at the end, so that the clip and pen don't leak into later drawing
    // by the same painter.
    painter->save();
    painter->setPen(Qt::NoPen);
    if (const QPainterPath* path = roundRectPathForRect(rect))
        painter->setClipPath(*path);
    painter->fillRect(qtRect(rect), trackColor);

    const bool bothColours = m_leftGradientColor && m_rightGradientColor;
    if (m_drawGradient && bothColours) {
        // The hover gradient is built when first needed and dereferenced only while active. It
        // needs no rebuilding for a new rectangle, because object mode stretches it over whatever
        // is filled.
        if (active && !m_rolloverGradient)
            m_rolloverGradient = makeGradient(brighterColorForColor(m_leftGradientColor, 1.1),
                                              brighterColorForColor(m_rightGradientColor, 1.1));
        if (!m_gradient || !(m_gradientRect == rect)) {
            m_gradient = makeGradient(m_leftGradientColor, m_rightGradientColor);
            m_gradientRect = rect;
        }
        painter->fillRect(qtRect(m_gradientRect), QBrush(active ? *m_rolloverGradient : *m_gradient));
    }

    NSRect fill = valueFillRectForTrack(rect);
    if (fill.size.width > 0) {
        if (m_drawGradient) {
            if (bothColours) {
                // Doubled brightness sets the fill apart from the gradient beneath it: a
                // brightness of 0.4 shows as 0.44 in the hovered track and 0.8 in the fill.
                if (!m_brighterGradient)
                    m_brighterGradient = makeGradient(brighterColorForColor(m_leftGradientColor, 2.0),
                                                      brighterColorForColor(m_rightGradientColor, 2.0));
                painter->fillRect(qtRect(fill), QBrush(*m_brighterGradient));
            }
        } else {
            // fillEnd stops 3 points short of the right end, so a fill ending there is extended to
            // close the gap. With the default at the maximum and the value halfway on a 100-point
            // track, 48 to 97 becomes 48 to 100.
            if (maxX(rect) - maxX(fill) == 3)
                fill.size.width += 3;
            painter->fillRect(qtRect(fill), fillColor()->qtColor());
        }
    }
    painter->restore();
}

// At the default value the standard knob is drawn; at other values a coloured dot shows that the
// setting has been changed.
void CustomSliderCell::drawKnob(const NSRect& knobRect)
{
    if (doubleValue() == m_defaultValue) {
        NSSliderCell::drawKnob(knobRect);
        return;
    }
    QPainter* painter = currentPainter();
    if (!painter)
        return;
    // The dot is 3 points smaller than the knob and half a point off centre in y: a 15 by 15 knob
    // at the origin gives a 12 by 12 dot at (1.5, 1).
    const NSRect dot = NSMakeRect(knobRect.origin.x + 1.5, knobRect.origin.y + 1.5 - 0.5, knobRect.size.width - 3,
                                  knobRect.size.height - 3);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fillColor()->qtColor());
    painter->drawEllipse(qtRect(dot));
    painter->restore();
}
