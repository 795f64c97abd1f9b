/*
 * Turns a double click into a slider reset.
 */
#include "LumoraExtension/shell/ResettableTextField.h"

#include "platform/appkit/NSEvent.h"

ResettableTextField::ResettableTextField(const NSRect& frame)
    : TextButton(frame)
{
}

void ResettableTextField::mouseDown(NSEvent* event)
{
    // Only a count of exactly 2 resets, and the button never sees that press.
    if (event && event->clickCount() == 2) {
        if (NSResponder* slider = m_adjustmentSlider.get())
            slider->performAction(SEL("reset"), this);
        return;
    }
    TextButton::mouseDown(event);
}
