/*
 * Keeps a slider's default value, gradient settings and hover state and passes them to its
 * CustomSliderCell, which does the painting. The tracking area made in the constructor drives the
 * hover state through mouseEntered and mouseExited. Setters that affect the cell skip it when it
 * has another type, then request a redraw.
 */
#include "LumoraExtension/panels/CustomSlider.h"

#include "LumoraExtension/panels/CustomSliderCell.h"
#include "platform/appkit/NSTrackingArea.h"
#include "platform/dispatch/Dispatch.h"

CustomSlider::CustomSlider(const NSRect& frame) : NSSlider(frame, std::make_unique<CustomSliderCell>())
{
    // With NSTrackingInVisibleRect the area follows the visible part of the view, so it needs no
    // rebuilding when the slider is resized.
    m_trackingArea = NSTrackingArea::make(bounds(),
                                          NSTrackingMouseEnteredAndExited | NSTrackingActiveInKeyWindow
                                              | NSTrackingInVisibleRect,
                                          this);
    addTrackingArea(m_trackingArea);
    hoverAccentColor();
}

CustomSlider::~CustomSlider() = default;

NSColorPtr CustomSlider::accentColor() { return NSColor::controlAccentColor(); }

NSColorPtr CustomSlider::hoverAccentColor()
{
    static dispatch_once_t once;
    static NSColorPtr hover;
    dispatch_once(&once, [] {
        const NSColorPtr accent = accentColor();
        CGFloat hue = 0, saturation = 0, brightness = 0, alpha = 1;
        if (accent)
            accent->getHue(&hue, &saturation, &brightness, &alpha);
        // Capped at full brightness: 0.6 becomes 0.75, while 0.9 would give 1.125 and becomes 1.
        // Without an accent colour the zeros above make this black.
        hover = NSColor::colorWithCalibratedHue(hue, saturation, std::min(1.0, brightness * 1.25), alpha);
    });
    return hover;
}

CustomSliderCell* CustomSlider::customSliderCell() const { return dynamic_cast<CustomSliderCell*>(cell()); }

void CustomSlider::setDefaultValue(double value)
{
    m_defaultValue = value;
    if (CustomSliderCell* cell = customSliderCell())
        cell->setDefaultValue(value);
    setNeedsDisplay(true);
}

// Colours reach the cell only while the flag is being set, so a colour stored later needs another
// call with true.
void CustomSlider::setDrawGradient(bool flag)
{
    m_drawGradient = flag;
    if (CustomSliderCell* cell = customSliderCell()) {
        cell->setDrawGradient(flag);
        if (flag) {
            cell->setLeftGradientColor(m_leftGradientColor);
            cell->setRightGradientColor(m_rightGradientColor);
        }
    }
    setNeedsDisplay(true);
}

// Drops the cell's cached gradients but requests no redraw; they are rebuilt the next time the bar
// is painted.
void CustomSlider::invalidateGradient()
{
    if (CustomSliderCell* cell = customSliderCell())
        cell->invalidateGradients();
}

void CustomSlider::mouseEntered(NSEvent*)
{
    m_mouseInView = true;
    if (CustomSliderCell* cell = customSliderCell())
        cell->setControlIsActive(true);
    setNeedsDisplay(true);
}

void CustomSlider::mouseExited(NSEvent*)
{
    m_mouseInView = false;
    if (CustomSliderCell* cell = customSliderCell())
        cell->setControlIsActive(false);
    setNeedsDisplay(true);
}
