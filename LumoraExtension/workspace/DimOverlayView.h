#pragma once

#include "platform/appkit/NSView.h"
#include "platform/foundation/NSUserDefaults.h"

class NSTrackingArea;

/// Dims what lies under it by the "interfaceBrightness" setting of the shared suite: black at
/// alpha 1 − brightness, clear at exactly 0. Follows the setting while it lives. Main thread.
class DimOverlayView : public NSView {
    LM_RESPONDER_NO_ACTIONS(DimOverlayView, NSView)
public:
    explicit DimOverlayView(const NSRect& frame = {});
    bool acceptsFirstMouse(NSEvent* event) const override;
    /// It only dims: the pointer goes to what lies under it.
    NSView* hitTest(const NSPoint& point) override;
    void interfaceBrightnessChanged(double brightness);

private:
    std::shared_ptr<NSTrackingArea> m_trackingArea;
    NSUserDefaultsObserverToken m_observation;
};
