/*
 * Moves or resizes a view along one axis and describes views as text. Each setter reads the
 * current frame and passes its other component back unchanged, and a null view is ignored or gives
 * a null string.
 */
#include "LumoraExtension/foundation/NSViewConvenience.h"

#include "platform/appkit/NSView.h"

namespace {

QString rectText(const NSRect& rect)
{
    // Same shape as the geometry description strings: "(x, y) x (w, h)".
    return QString::asprintf("(%.3f, %.3f) x (%.3f, %.3f)", rect.origin.x, rect.origin.y, rect.size.width,
                             rect.size.height);
}

QString address(const void* pointer)
{
    return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(pointer), 0, 16);
}

} // namespace

void setWidth(NSView* view, double width)
{
    if (view)
        view->setFrameSize({width, view->frame().size.height});
}

void setHeight(NSView* view, double height)
{
    if (view)
        view->setFrameSize({view->frame().size.width, height});
}

void setX(NSView* view, double x)
{
    if (view)
        view->setFrameOrigin({x, view->frame().origin.y});
}

void setY(NSView* view, double y)
{
    if (view)
        view->setFrameOrigin({view->frame().origin.x, y});
}

QString frameDesc(const NSView* view)
{
    if (!view)
        return QString();
    // One arg call with all five texts fills the places in a single pass, so a percent sign inside
    // a text is not taken for a place.
    return QStringLiteral("(%1*) %2: frame = %3, bounds = %4, %5")
        .arg(view->className(), address(view), rectText(view->frame()), rectText(view->bounds()),
             address(view->superview()));
}

QString frameDescSuperviews(const NSView* view)
{
    if (!view)
        return QString();
    // The parent goes through frameDesc, which prints its own parent only as an address, so the
    // text stops one level up; without a superview it ends after "superview = ".
    return QStringLiteral("(%1*) %2: frame = %3, bounds = %4\nsuperview = %5")
        .arg(view->className(), address(view), rectText(view->frame()), rectText(view->bounds()),
             frameDesc(view->superview()));
}
