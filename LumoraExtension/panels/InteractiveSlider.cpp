/*
 * Announces the start of a hold on press and its end on release, except for the press that makes a
 * double-click.
 */
#include "LumoraExtension/panels/InteractiveSlider.h"

#include "platform/appkit/NSEvent.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QPointer>

InteractiveSlider::InteractiveSlider(const NSRect& frame) : AdjustmentSlider(frame) {}

void InteractiveSlider::mouseDown(NSEvent* event)
{
    if (!isEnabled())
        return;
    // Guards against an observer deleting the slider during the post; the base class must not be
    // called then.
    QPointer<InteractiveSlider> self(this);
    const bool doubleClick = event && event->clickCount() == 2;
    if (!doubleClick) {
        m_held = true;
        NSNotificationCenter::defaultCenter().postNotificationName(kInteractiveSliderStartedNotification, this);
        if (!self)
            return;
    }
    AdjustmentSlider::mouseDown(event);
}

void InteractiveSlider::mouseUp(NSEvent* event)
{
    QPointer<InteractiveSlider> self(this);
    AdjustmentSlider::mouseUp(event);
    // The flag keeps the end from being announced without a start.
    if (self && m_held) {
        m_held = false;
        NSNotificationCenter::defaultCenter().postNotificationName(kInteractiveSliderEndedNotification, this);
    }
}
