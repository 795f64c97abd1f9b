#pragma once

#include "platform/appkit/NSSliderCell.h"
#include "platform/graphics/NSColor.h"

#include <QPainterPath>
#include <memory>

class QLinearGradient;

/// The panels' slider cell: a rounded track (optionally a two-colour gradient), a fill from
/// the default value to the current one, and a solid knob away from the default.
class CustomSliderCell : public NSSliderCell {
public:
    CustomSliderCell();
    ~CustomSliderCell() override;

    bool drawGradient() const { return m_drawGradient; }
    void setDrawGradient(bool flag) { m_drawGradient = flag; }
    bool controlIsActive() const { return m_controlIsActive; }
    void setControlIsActive(bool active) { m_controlIsActive = active; }
    double defaultValue() const { return m_defaultValue; }
    void setDefaultValue(double value) { m_defaultValue = value; }
    NSColorPtr leftGradientColor() const { return m_leftGradientColor; }
    void setLeftGradientColor(NSColorPtr color) { m_leftGradientColor = std::move(color); }
    NSColorPtr rightGradientColor() const { return m_rightGradientColor; }
    void setRightGradientColor(NSColorPtr color) { m_rightGradientColor = std::move(color); }
    /// Drops the cached gradients so the next draw rebuilds them.
    void invalidateGradients();

    /// The rounded track path for `rect`, cached per rectangle; empty for an empty rectangle.
    const QPainterPath* roundRectPathForRect(const NSRect& rect);
    /// Hue and saturation kept, brightness × factor (capped at 1), alpha 1.
    static NSColorPtr brighterColorForColor(const NSColorPtr& color, double brightnessFactor);
    /// The value fill inside `track` (empty when the value sits at the default). A default
    /// outside the range is drawn from the nearer end.
    NSRect valueFillRectForTrack(const NSRect& track) const;
    /// The colour of the value fill and the knob: hover accent, accent, or disabled.
    NSColorPtr fillColor() const;

    void drawBarInside(const NSRect& rect, bool flipped) override;
    void drawKnob(const NSRect& knobRect) override;
    using NSSliderCell::drawKnob;

private:
    bool enabledAndActive() const;

    QPainterPath m_sliderPath;
    NSRect m_saveBounds{};
    bool m_hasPath = false;
    bool m_drawGradient = false;
    bool m_controlIsActive = false;
    double m_defaultValue = 0;
    NSColorPtr m_leftGradientColor;
    NSColorPtr m_rightGradientColor;
    std::unique_ptr<QLinearGradient> m_gradient;
    NSRect m_gradientRect{};
    std::unique_ptr<QLinearGradient> m_rolloverGradient;
    std::unique_ptr<QLinearGradient> m_brighterGradient;
};
