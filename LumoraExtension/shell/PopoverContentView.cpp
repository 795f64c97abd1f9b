/*
 * Slips a background view beneath a popover's content once the content view has a window.
 */
#include "LumoraExtension/shell/PopoverContentView.h"

#include "platform/appkit/NSWindow.h"

void PopoverContentView::viewDidMoveToWindow()
{
    NSView::viewDidMoveToWindow();
    NSWindow* popoverWindow = window();
    NSView* content = popoverWindow ? popoverWindow->contentView() : nullptr;
    NSView* frameView = content ? content->superview() : nullptr;
    // Leaving a window also calls this, with a null window; the flag prevents a second background
    // on re-entry.
    if (!frameView || m_madeBackground)
        return;
    m_madeBackground = true;
    m_backgroundView = new PopoverBackgroundView(frameView->bounds());
    m_backgroundView->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    frameView->addSubview(m_backgroundView, NSWindowBelow, frameView);
}
