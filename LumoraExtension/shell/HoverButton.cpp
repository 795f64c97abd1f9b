#include "LumoraExtension/shell/HoverButton.h"

HoverButton::HoverButton(const NSRect& frame)
    : MomentaryImageButton(frame)
{
}

void HoverButton::mouseDown(NSEvent*)
{
    if (!m_mouseDown) {
        m_mouseDown = true;
        sendSavedActionSoon();
        setHighlighted(true);
        return;
    }
    sendSavedActionSoon();
    setHighlighted(false);
    m_mouseDown = false;
}

void HoverButton::mouseExited(NSEvent*)
{
    if (!m_mouseDown)
        return;
    sendSavedActionSoon();
    setHighlighted(false);
    m_mouseDown = false;
}
