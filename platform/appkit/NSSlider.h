#pragma once

#include "platform/appkit/NSControl.h"
#include "platform/appkit/NSSliderCell.h"

/// A slider. A press moves the knob to the pointer, drags follow it (sending the action on
/// every change when continuous), and the release sends it once more; mouseDown: returns
/// after the release.
class NSSlider : public NSControl {
    LM_RESPONDER_NO_ACTIONS(NSSlider, NSControl)
public:
    explicit NSSlider(const NSRect& frame = {}, std::unique_ptr<NSSliderCell> cell = nullptr);
    static NSSlider* sliderWithValue(double value, double minValue, double maxValue, NSResponder* target, SEL action);

    NSSliderCell* sliderCell() const { return static_cast<NSSliderCell*>(cell()); }
    double minValue() const { return sliderCell()->minValue(); }
    void setMinValue(double value) { sliderCell()->setMinValue(value); }
    double maxValue() const { return sliderCell()->maxValue(); }
    void setMaxValue(double value) { sliderCell()->setMaxValue(value); }
    bool isVertical() const { return sliderCell()->isVertical(); }
    void setVertical(bool vertical) { sliderCell()->setVertical(vertical); }
    long numberOfTickMarks() const { return sliderCell()->numberOfTickMarks(); }
    void setNumberOfTickMarks(long count) { sliderCell()->setNumberOfTickMarks(count); }

    void mouseDown(NSEvent* event) override;

protected:
    void trackEvent(const NSEvent& event, bool inside, bool released) override;
};
