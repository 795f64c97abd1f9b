#pragma once

#include "platform/appkit/NSCell.h"

/// A slider's cell: the range, the bar and the knob. Subclasses draw their own bar and knob
/// by overriding drawBarInside:flipped: and drawKnob:.
class NSSliderCell : public NSCell {
public:
    NSSliderCell();

    double minValue() const { return m_minValue; }
    void setMinValue(double value);
    double maxValue() const { return m_maxValue; }
    void setMaxValue(double value);
    bool isVertical() const { return m_vertical; }
    void setVertical(bool vertical) { m_vertical = vertical; update(); }
    long numberOfTickMarks() const { return m_tickMarks; }
    void setNumberOfTickMarks(long count) { m_tickMarks = std::max(0L, count); update(); }
    bool allowsTickMarkValuesOnly() const { return m_tickValuesOnly; }
    void setAllowsTickMarkValuesOnly(bool only) { m_tickValuesOnly = only; }
    double knobThickness() const { return m_knobThickness; }

    /// The value is kept within the range (and on a tick mark when only those are allowed).
    void setObjectValue(const QVariant& value) override;
    double closestTickMarkValueToValue(double value) const;

    /// The track, across the cell's middle, inset by half a knob at the ends.
    virtual NSRect barRectFlipped(bool flipped) const;
    /// The knob for the current value.
    virtual NSRect knobRectFlipped(bool flipped) const;
    virtual void drawBarInside(const NSRect& rect, bool flipped);
    virtual void drawKnob(const NSRect& knobRect);
    void drawKnob() { drawKnob(knobRectFlipped(controlFlipped())); }
    void drawWithFrame(const NSRect& cellFrame, NSView* controlView) override;
    /// The value under a point of the control.
    double valueForPoint(const NSPoint& point) const;
    NSSize cellSizeForBounds(const NSRect& bounds) const override;

private:
    bool controlFlipped() const;
    NSRect trackBounds() const;
    double m_minValue = 0;
    double m_maxValue = 1;
    bool m_vertical = false;
    long m_tickMarks = 0;
    bool m_tickValuesOnly = false;
    double m_knobThickness = 16;
};
