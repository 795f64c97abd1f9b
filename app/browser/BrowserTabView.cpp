/*
 * Paints the tab view's themed background and shows a resize cursor near its right edge. Waking
 * from the nib installs the tracking area that delivers the mouse events, and those handlers set
 * the cursor.
 */
#include "app/browser/BrowserTabView.h"

#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSCursor.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSTrackingArea.h"
#include "platform/display/CALayer.h"
#include "platform/graphics/NSColor.h"

namespace {
// With the visible-rectangle option the area follows the view as it is resized, so the bounds
// passed at creation need no later update.
constexpr unsigned kTrackingOptions = NSTrackingMouseEnteredAndExited | NSTrackingMouseMoved
    | NSTrackingActiveInKeyWindow | NSTrackingInVisibleRect;
static_assert(kTrackingOptions == 547);
} // namespace

BrowserTabView::~BrowserTabView() = default;

void BrowserTabView::awakeFromNib()
{
    NSTabView::awakeFromNib();
    m_resizeTrackingArea = std::make_shared<NSTrackingArea>(bounds(), kTrackingOptions, this);
    addTrackingArea(m_resizeTrackingArea);
    // Asked for before the colour is applied, since the background is set on the layer.
    setWantsLayer(true);
    if (const NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("General Background Color")))
        if (layer())
            layer()->setBackgroundColor(color->qtColor());
}

void BrowserTabView::mouseExited(NSEvent*) { NSCursor::arrowCursor()->set(); }

void BrowserTabView::mouseMoved(NSEvent* event)
{
    if (!event)
        return;
    const NSPoint point = convertPointFromView(event->locationInWindow(), nullptr);
    const NSRect area = bounds();
    // The same 5 points in which BrowserTabController accepts a drag, so the cursor should change
    // together with that grip.
    if (point.x >= area.origin.x + area.size.width - 5)
        NSCursor::resizeLeftRightCursor()->set();
}
