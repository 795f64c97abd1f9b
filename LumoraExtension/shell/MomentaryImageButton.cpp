#include "LumoraExtension/shell/MomentaryImageButton.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSTrackingArea.h"

#include <QPointer>

namespace {

constexpr unsigned kTrackingOptions = NSTrackingMouseEnteredAndExited | NSTrackingActiveInKeyWindow;

} // namespace

MomentaryImageButton::MomentaryImageButton(const NSRect& frame)
    : NSButton(frame)
{
}

void MomentaryImageButton::awakeFromNib()
{
    NSButton::awakeFromNib();
    m_saveAction = action();
    setAction(SEL());
    if (!m_trackingArea) {
        m_trackingArea = NSTrackingArea::make(bounds(), kTrackingOptions, this);
        addTrackingArea(m_trackingArea);
    }
}

void MomentaryImageButton::updateTrackingAreas()
{
    NSButton::updateTrackingAreas();
    if (!m_trackingArea || m_trackingArea->rect() == bounds())
        return;
    // The pointer may be over the button (even pressed) while it resizes: the new area
    // starts where the old one was, so the coming exit still ends the press.
    const bool inside = m_trackingArea->pointerInside();
    removeTrackingArea(m_trackingArea);
    m_trackingArea = NSTrackingArea::make(bounds(), kTrackingOptions, this);
    addTrackingArea(m_trackingArea);
    m_trackingArea->setPointerInside(inside);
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
