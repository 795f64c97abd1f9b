/*
 * Places a panel relative to a window from the two frames and then shows it, even when there is no
 * window to place it by, and writes a window's responder chain to the log.
 */
#include "LumoraExtension/foundation/WindowPositioning.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSView.h"
#include "platform/foundation/NSLog.h"

#include <cmath>

NSModalResponse positionAndRunModalPanel(NSWindow* panel, NSWindow* window)
{
    if (!panel)
        return NSModalResponseAbort;
    if (window) {
        const NSRect frame = window->frame();
        // A window at x = 100 that is 801 wide and a 400-wide panel give 100 + 200.5, truncated to
        // 300.
        const double x = std::trunc(frame.origin.x + (frame.size.width - panel->frame().size.width) / 2);
        const double top = std::trunc(frame.origin.y + frame.size.height - 100);
        if (top > 0)
            panel->setFrameTopLeftPoint({x, top});
    }
    return NSApplication::sharedApplication()->runModalForWindow(panel);
}

void positionPanelAtBottomCenter(NSWindow* panel, NSWindow* window)
{
    if (!panel)
        return;
    if (window) {
        const NSRect frame = window->frame();
        const NSSize size = panel->frame().size;
        const double x = std::trunc(frame.origin.x + (frame.size.width - size.width) / 2 - 150);
        const double bottom = std::trunc(frame.origin.y + frame.size.height / 10);
        // The origin is the bottom-left corner, so adding the height gives the panel's top edge; a
        // negative bottom alone does not prevent the move.
        if (bottom + size.height > 0)
            panel->setFrameOrigin({x, bottom});
    }
    panel->makeKeyAndOrderFront(nullptr);
}

void dumpResponderChain(NSView* view)
{
    NSWindow* window = view ? view->window() : nullptr;
    if (!window)
        return;
    for (NSResponder* responder = window->firstResponder(); responder; responder = responder->nextResponder())
        NSLog(QStringLiteral("responder = %1").arg(responder->description()));
    NSLog(QString());
}
