#pragma once

#include "platform/appkit/NSView.h"

enum NSProgressIndicatorStyle : int { NSProgressIndicatorStyleBar = 0, NSProgressIndicatorStyleSpinning = 1 };

/// A bar filled to the value's share of the range, or a spinner; indeterminate ones animate
/// between startAnimation: and stopAnimation:.
class NSProgressIndicator : public NSView {
    LM_RESPONDER_NO_ACTIONS(NSProgressIndicator, NSView)
public:
    explicit NSProgressIndicator(const NSRect& frame = {});
    ~NSProgressIndicator() override;

    double minValue() const { return m_min; }
    void setMinValue(double value) { m_min = value; update(); }
    double maxValue() const { return m_max; }
    void setMaxValue(double value) { m_max = value; update(); }
    double doubleValue() const { return m_value; }
    void setDoubleValue(double value);
    void incrementBy(double delta) { setDoubleValue(m_value + delta); }
    bool isIndeterminate() const { return m_indeterminate; }
    void setIndeterminate(bool indeterminate) { m_indeterminate = indeterminate; update(); }
    NSProgressIndicatorStyle style() const { return m_style; }
    void setStyle(NSProgressIndicatorStyle style) { m_style = style; update(); }
    bool isDisplayedWhenStopped() const { return m_displayedWhenStopped; }
    void setDisplayedWhenStopped(bool displayed);
    bool isAnimating() const { return m_timer != 0; }
    void startAnimation(NSObject* sender);
    void stopAnimation(NSObject* sender);
    /// The filled share of the bar, 0…1 (0 for an empty range).
    double fraction() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    double m_min = 0;
    double m_max = 100;
    double m_value = 0;
    bool m_indeterminate = true;
    bool m_displayedWhenStopped = true;
    NSProgressIndicatorStyle m_style = NSProgressIndicatorStyleBar;
    int m_timer = 0;
    int m_phase = 0;
};
