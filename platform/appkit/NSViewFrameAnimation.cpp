#include "platform/appkit/NSViewFrameAnimation.h"

#include "platform/appkit/NSAnimationContext.h"
#include "platform/appkit/NSView.h"

#include <QPointer>

namespace {

NSRect lerpRect(const NSRect& a, const NSRect& b, double t)
{
    const auto lerp = [t](double x, double y) { return x + (y - x) * t; };
    return {{lerp(a.origin.x, b.origin.x), lerp(a.origin.y, b.origin.y)},
            {lerp(a.size.width, b.size.width), lerp(a.size.height, b.size.height)}};
}

} // namespace

void moveViewFrame(NSView* view, const NSRect& to, bool animated)
{
    const NSRect from = view->frame();
    if (!animated || from == to) {
        // A newer change of the key replaces a running one; this one ends at once. Inside a
        // group it still takes the group's time, so the group ends as it would with a move;
        // outside one, a change that does nothing over time need not run on the clock (a
        // scrolled grid started one per cell, and cancelling each searched all the others).
        if (NSAnimationContext::isInsideGroup())
            NSAnimationContext::animate(view, QStringLiteral("frame"), 1.0, 1.0, [](const QVariant&) {}, 0);
        else
            NSAnimationContext::cancelAnimation(view, QStringLiteral("frame"));
        view->setFrame(to);
        return;
    }
    // The view may go before its animation ends.
    QPointer<NSView> guard(view);
    NSAnimationContext::animate(view, QStringLiteral("frame"), 0.0, 1.0, [guard, from, to](const QVariant& t) {
        if (guard)
            guard->setFrame(lerpRect(from, to, t.toDouble()));
    });
}
