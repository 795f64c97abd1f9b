/*
 * Drives a slider cell from the mouse: points become values through the cell's valueForPoint, and
 * the action goes out as the value changes. mouseDown handles the press itself, then runs a
 * tracking loop that passes later events to trackEvent.
 */
#include "platform/appkit/NSSlider.h"

#include "platform/appkit/NSEvent.h"

#include <QPointer>

NSSlider::NSSlider(const NSRect& frame, std::unique_ptr<NSSliderCell> cell)
    : NSControl(frame, cell ? std::move(cell) : std::make_unique<NSSliderCell>())
{
}

NSSlider* NSSlider::sliderWithValue(double value, double minValue, double maxValue, NSResponder* target, SEL action)
{
    auto* slider = new NSSlider(NSMakeRect(0, 0, 120, 20));
    slider->setMinValue(minValue);
    slider->setMaxValue(maxValue);
    // The range has to be set first: with the default 0 to 1 in place, 50 would be clamped to 1.
    slider->setDoubleValue(value);
    slider->setTarget(target);
    slider->setAction(action);
    return slider;
}

void NSSlider::trackEvent(const NSEvent& event, bool, bool released)
{
    const NSPoint point = convertPointFromView(event.locationInWindow(), nullptr);
    const double before = doubleValue();
    setDoubleValue(sliderCell()->valueForPoint(point));
    // The value is read back after it is set, so a drag that leaves it unchanged sends nothing.
    // The release sends regardless.
    if (released || (isContinuous() && doubleValue() != before))
        sendAction(action(), nullptr);
}

void NSSlider::mouseDown(NSEvent* event)
{
    if (!isEnabled() || !event)
        return;
    QPointer<NSSlider> self(this);
    setHighlighted(true);
    // The knob jumps to the press, then follows the pointer until the release.
    const double before = doubleValue();
    setDoubleValue(sliderCell()->valueForPoint(convertPointFromView(event->locationInWindow(), nullptr)));
    if (isContinuous() && doubleValue() != before)
        sendAction(action(), nullptr);
    const NSEvent up = trackMouse([&](const NSEvent& tracked) {
        // An action sent for an earlier event may have deleted the slider.
        if (self)
            trackEvent(tracked, true, tracked.type() == NSEventTypeLeftMouseUp);
    });
    if (!self)
        return;
    setHighlighted(false);
    if (up.type() != NSEventTypeLeftMouseUp) // nothing tracked: the press alone was the gesture
        sendAction(action(), nullptr);
}
