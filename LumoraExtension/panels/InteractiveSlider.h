#pragma once

#include "LumoraExtension/panels/AdjustmentSlider.h"

inline const QString kInteractiveSliderStartedNotification = QStringLiteral("Interactive Slider Started Notification");
inline const QString kInteractiveSliderEndedNotification = QStringLiteral("Interactive Slider Ended Notification");

/// An adjustment slider that also announces, with itself as object, that it is held: the
/// perspective panel shows its grid meanwhile. A disabled one ignores the pointer entirely.
class InteractiveSlider : public AdjustmentSlider {
    LM_RESPONDER_NO_ACTIONS(InteractiveSlider, AdjustmentSlider)
public:
    explicit InteractiveSlider(const NSRect& frame = {});

    void mouseDown(NSEvent* event) override;
    void mouseUp(NSEvent* event) override;

private:
    bool m_held = false;
};
