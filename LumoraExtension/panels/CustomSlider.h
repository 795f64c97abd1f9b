#pragma once

#include "platform/appkit/NSSlider.h"
#include "platform/graphics/NSColor.h"

class CustomSliderCell;
class NSTrackingArea;

/// A slider that knows its parameter's default, can paint its track as a gradient and lights
/// up while the pointer is over it. Also used outside the panels (preferences).
class CustomSlider : public NSSlider {
    LM_RESPONDER_NO_ACTIONS(CustomSlider, NSSlider)
public:
    explicit CustomSlider(const NSRect& frame = {});
    ~CustomSlider() override;

    /// The control accent colour.
    static NSColorPtr accentColor();
    /// The accent with its brightness × 1.25, computed once per process.
    static NSColorPtr hoverAccentColor();

    CustomSliderCell* customSliderCell() const;
    double defaultValue() const { return m_defaultValue; }
    void setDefaultValue(double value);
    bool drawGradient() const { return m_drawGradient; }
    /// Hands the flag, and with YES the two stored colours, to the cell; set the colours first.
    void setDrawGradient(bool flag);
    NSColorPtr leftGradientColor() const { return m_leftGradientColor; }
    void setLeftGradientColor(NSColorPtr color) { m_leftGradientColor = std::move(color); }
    NSColorPtr rightGradientColor() const { return m_rightGradientColor; }
    void setRightGradientColor(NSColorPtr color) { m_rightGradientColor = std::move(color); }
    void invalidateGradient();
    bool mouseInView() const { return m_mouseInView; }

    void mouseEntered(NSEvent* event) override;
    void mouseExited(NSEvent* event) override;

private:
    double m_defaultValue = 0;
    bool m_drawGradient = false;
    NSColorPtr m_leftGradientColor;
    NSColorPtr m_rightGradientColor;
    bool m_mouseInView = false;
    std::shared_ptr<NSTrackingArea> m_trackingArea;
};
