#include "LumoraExtension/shell/ExtensionScrollView.h"

#include "platform/dispatch/Dispatch.h"

#include <QPointer>

ExtensionScrollView::ExtensionScrollView(const NSRect& frame) : NSScrollView(frame) {}

void ExtensionScrollView::awakeFromNib()
{
    NSScrollView::awakeFromNib();
    setHasVerticalScroller(true);
    setDrawsBackground(false);
    setAutohidesScrollers(true);
    // The view may be gone by then.
    QPointer<ExtensionScrollView> self(this);
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC / 10), dispatch_get_main_queue(), [self] {
        if (self)
            self->setHasVerticalScroller(false);
    });
}
