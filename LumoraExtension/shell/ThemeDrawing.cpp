/*
 * Joins the theme's colours to Core Graphics drawing. Views fetch a colour by key and pass it to
 * fillRect or frameRect, which both go through contextWithFill. That helper returns null without a
 * colour or a current context, and the callers then skip drawing.
 */
#include "LumoraExtension/shell/ThemeDrawing.h"

#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/graphics/NSColor.h"

#include <QColor>

namespace ThemeDrawing {

namespace {

CGContextRef contextWithFill(const NSColor* color)
{
    NSGraphicsContext* current = NSGraphicsContext::currentContext();
    if (!color || !current)
        return nullptr;
    CGFloat rgba[4];
    color->getRGBA(rgba);
    const CGContextRef context = current->CGContext();
    // The fill colour stays set on the context afterwards, as no graphics state is saved or
    // restored here.
    CGContextSetRGBFillColor(context, rgba[0], rgba[1], rgba[2], rgba[3]);
    return context;
}

} // namespace

std::shared_ptr<NSColor> color(const QString& key)
{
    return ThemeManager::sharedThemeManager().colorForKey(key);
}

QColor qtColor(const QString& key)
{
    const NSColorPtr found = color(key);
    return found ? found->qtColor() : QColor();
}

void fillRect(const NSColor* color, const NSRect& rect)
{
    if (const CGContextRef context = contextWithFill(color))
        CGContextFillRect(context, CGRectMake(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height));
}

void frameRect(const NSColor* color, const NSRect& rect)
{
    const CGContextRef context = contextWithFill(color);
    if (!context)
        return;
    const double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    if (w <= 0 || h <= 0)
        return;
    // Four edge strips, so the outline covers whole points inside the rectangle.
    CGContextFillRect(context, CGRectMake(x, y, w, 1));
    CGContextFillRect(context, CGRectMake(x, y + h - 1, w, 1));
    // The sides start 1 point in and are 2 points shorter, so a translucent colour is not painted
    // twice at the corners: a height of 6 gives sides of 4.
    CGContextFillRect(context, CGRectMake(x, y + 1, 1, h - 2));
    CGContextFillRect(context, CGRectMake(x + w - 1, y + 1, 1, h - 2));
}

} // namespace ThemeDrawing
