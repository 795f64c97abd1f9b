/*
 * Holds a slider's range and value, and converts between values, knob positions and points. Values
 * are clamped, and snapped to tick marks if asked, in setObjectValue. barRectFlipped is the common
 * base: knobRectFlipped places the knob's centre along it and valueForPoint reverses that, so the
 * three must change together.
 */
#include "platform/appkit/NSSliderCell.h"

#include "platform/appkit/NSControl.h"

#include <QPainter>
#include <QPalette>
#include <cmath>

NSSliderCell::NSSliderCell()
{
    setContinuous(true);
    NSCell::setObjectValue(0.0);
}

void NSSliderCell::setMinValue(double value)
{
    m_minValue = value;
    // Setting the current value again brings it inside the new range.
    setObjectValue(doubleValue());
}

void NSSliderCell::setMaxValue(double value)
{
    m_maxValue = value;
    setObjectValue(doubleValue());
}

double NSSliderCell::closestTickMarkValueToValue(double value) const
{
    // Fewer than two marks, or an empty or reversed range, gives no usable step, so the value
    // comes back unchanged.
    if (m_tickMarks < 2 || m_maxValue <= m_minValue)
        return value;
    const double step = (m_maxValue - m_minValue) / double(m_tickMarks - 1);
    // With a range of 0 to 10 and 5 marks the step is 2.5; 6 lies at 2.4 steps, rounds to 2 and
    // gives 5.
    return m_minValue + std::round((value - m_minValue) / step) * step;
}

void NSSliderCell::setObjectValue(const QVariant& value)
{
    double number = value.toDouble();
    // NaN fails every comparison and would pass through the clamp.
    if (std::isnan(number))
        number = m_minValue;
    // The minimum may be above the maximum, for instance between two range setters, and std::clamp
    // needs its bounds in order.
    const double low = std::min(m_minValue, m_maxValue), high = std::max(m_minValue, m_maxValue);
    number = std::clamp(number, low, high);
    if (m_tickValuesOnly)
        number = closestTickMarkValueToValue(number);
    NSCell::setObjectValue(number);
}

bool NSSliderCell::controlFlipped() const
{
    return controlView() && controlView()->isFlipped();
}

NSRect NSSliderCell::trackBounds() const
{
    return controlView() ? controlView()->bounds() : NSMakeRect(0, 0, 100, 20);
}

// Half a knob is left free at each end so the knob stays inside the bounds at both extremes.
// Bounds of 100 by 20 with a 16-point knob give a bar at (8, 8), 84 by 4.
NSRect NSSliderCell::barRectFlipped(bool) const
{
    const NSRect bounds = trackBounds();
    const double thickness = 4;
    if (m_vertical)
        return NSMakeRect(bounds.origin.x + (bounds.size.width - thickness) / 2, bounds.origin.y + m_knobThickness / 2,
                          thickness, std::max(0.0, bounds.size.height - m_knobThickness));
    return NSMakeRect(bounds.origin.x + m_knobThickness / 2, bounds.origin.y + (bounds.size.height - thickness) / 2,
                      std::max(0.0, bounds.size.width - m_knobThickness), thickness);
}

NSRect NSSliderCell::knobRectFlipped(bool flipped) const
{
    const NSRect bounds = trackBounds();
    const NSRect bar = barRectFlipped(flipped);
    const double span = m_maxValue - m_minValue;
    // An empty range puts the knob at the start instead of dividing by zero.
    const double fraction = span != 0 ? (doubleValue() - m_minValue) / span : 0;
    if (m_vertical) {
        // Minimum at the bottom: y up, or y down when flipped.
        const double along = bar.size.height * (flipped ? 1 - fraction : fraction);
        return NSMakeRect(bounds.origin.x + (bounds.size.width - m_knobThickness) / 2,
                          bar.origin.y + along - m_knobThickness / 2, m_knobThickness, m_knobThickness);
    }
    // Half way along that 84-point bar the knob starts at 8 + 42 - 8 = 42 and is centred on 50.
    return NSMakeRect(bar.origin.x + bar.size.width * fraction - m_knobThickness / 2,
                      bounds.origin.y + (bounds.size.height - m_knobThickness) / 2, m_knobThickness, m_knobThickness);
}

// Points beyond the bar's ends give the end values. In a horizontal control 100 wide, x = 50 gives
// (50 - 8) / 84 = 0.5. The result isn't snapped to tick marks; setObjectValue does that.
double NSSliderCell::valueForPoint(const NSPoint& point) const
{
    const NSRect bar = barRectFlipped(controlFlipped());
    double fraction;
    if (m_vertical) {
        fraction = bar.size.height > 0 ? (point.y - bar.origin.y) / bar.size.height : 0;
        if (controlFlipped())
            fraction = 1 - fraction;
    } else {
        fraction = bar.size.width > 0 ? (point.x - bar.origin.x) / bar.size.width : 0;
    }
    return m_minValue + std::clamp(fraction, 0.0, 1.0) * (m_maxValue - m_minValue);
}

void NSSliderCell::drawBarInside(const NSRect& rect, bool)
{
    QPainter* painter = currentPainter();
    if (!painter)
        return;
    const QPalette palette = controlView() ? controlView()->palette() : QPalette();
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(palette.color(QPalette::Mid));
    painter->drawRoundedRect(qtRect(rect), 2, 2);
    painter->restore();
}

void NSSliderCell::drawKnob(const NSRect& knobRect)
{
    QPainter* painter = currentPainter();
    if (!painter)
        return;
    const QPalette palette = controlView() ? controlView()->palette() : QPalette();
    painter->save();
    painter->setPen(palette.color(QPalette::Dark));
    painter->setBrush(isHighlighted() ? palette.color(QPalette::Midlight) : palette.color(QPalette::Button));
    // Half a pixel in on each side keeps the outline within the knob's rectangle.
    painter->drawEllipse(qtRect(knobRect).adjusted(0.5, 0.5, -0.5, -0.5));
    painter->restore();
}

// Works from the control's bounds, not the frame passed in, which keeps the drawing in line with
// valueForPoint. The bar goes first so the knob covers it.
void NSSliderCell::drawWithFrame(const NSRect&, NSView*)
{
    const bool flipped = controlFlipped();
    drawBarInside(barRectFlipped(flipped), flipped);
    drawKnob(knobRectFlipped(flipped));
}

NSSize NSSliderCell::cellSizeForBounds(const NSRect& bounds) const
{
    const NSSize natural = m_vertical ? NSSize{m_knobThickness + 4, 100} : NSSize{100, m_knobThickness + 4};
    return {std::min(natural.width, bounds.size.width), std::min(natural.height, bounds.size.height)};
}
