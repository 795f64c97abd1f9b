#include "platform/appkit/NSPanel.h"

NSPanel::NSPanel(const NSRect& contentRect, unsigned styleMask) : NSWindow(contentRect, styleMask)
{
    setWindowFlag(Qt::Tool, true);
}

void NSPanel::setFloatingPanel(bool floating)
{
    m_floating = floating;
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, floating);
    if (visible)
        show(); // changing a window flag hides the window
}
