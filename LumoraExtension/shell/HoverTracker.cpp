#include "LumoraExtension/shell/HoverTracker.h"

#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"

#include <QEvent>

HoverTracker::HoverTracker(NSView* view)
    : QObject(view)
    , m_view(view)
{
    view->setAttribute(Qt::WA_Hover);
    view->installEventFilter(this);
}

bool HoverTracker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_view)
        return false;
    const bool enter = event->type() == QEvent::Enter;
    if (!enter && event->type() != QEvent::Leave)
        return false;
    if (enter == m_inside)
        return false;
    // Active in the key window only, as the buttons' and links' tracking asks.
    NSWindow* window = m_view->window();
    if (enter && window && !window->isKeyWindow())
        return false;
    m_inside = enter;
    const NSEvent crossing = NSEvent::mouseEvent(enter ? NSEventTypeMouseEntered : NSEventTypeMouseExited,
                                                 NSPoint{}, 0, 0, window);
    NSEvent copy = crossing;
    if (enter)
        m_view->mouseEntered(&copy);
    else
        m_view->mouseExited(&copy);
    return false;
}
