#include "LumoraExtension/shell/MomentaryImageButton.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/shell/HoverTracker.h"

#include <QPointer>

MomentaryImageButton::MomentaryImageButton(const NSRect& frame)
    : NSButton(frame)
{
}

void MomentaryImageButton::awakeFromNib()
{
    NSButton::awakeFromNib();
    m_saveAction = action();
    setAction(SEL());
    if (!m_tracker)
        m_tracker = new HoverTracker(this);
}

void MomentaryImageButton::sendSavedActionSoon()
{
    QPointer<MomentaryImageButton> self(this);
    dispatch_async_main_queue([self] {
        if (self && self->m_saveAction)
            self->sendAction(self->m_saveAction, self->target());
    });
}

void MomentaryImageButton::performMomentaryAction(bool pressed)
{
    sendSavedActionSoon();
    setHighlighted(pressed);
}

void MomentaryImageButton::mouseDown(NSEvent*)
{
    m_mouseDown = true;
    performMomentaryAction(true);
}

void MomentaryImageButton::mouseUp(NSEvent*)
{
    if (m_mouseDown)
        performMomentaryAction(false);
    m_mouseDown = false;
}

void MomentaryImageButton::mouseExited(NSEvent*)
{
    if (!m_mouseDown)
        return;
    performMomentaryAction(false);
    m_mouseDown = false;
}
