/*
 * Decides when the map may zoom and which context menu it shows, asking the pointer query and the
 * delegate when they are set.
 */
#include "app/browser/LMMapView.h"

#include "platform/appkit/NSWindow.h"

bool LMMapView::isZoomEnabled() const
{
    NSWindow* host = window();
    // Without a window there is no pointer position to test.
    if (!host)
        return true;
    const std::optional<NSPoint> pointer = m_pointerQuery ? m_pointerQuery(*this)
                                                          : std::optional<NSPoint>(host->mouseLocationOutsideOfEventStream());
    if (pointer) {
        const NSPoint local = convertPointFromView(*pointer, nullptr);
        const NSRect b = bounds();
        if (local.x >= b.origin.x && local.y >= b.origin.y && local.x < b.origin.x + b.size.width
            && local.y < b.origin.y + b.size.height)
            return true;
    }
    // Outside the map, or with the pointer unknown, the inherited setting decides.
    return MKMapView::isZoomEnabled();
}

std::shared_ptr<NSMenu> LMMapView::menuForEvent(NSEvent*)
{
    return m_delegate ? m_delegate->mapMenu() : nullptr;
}
