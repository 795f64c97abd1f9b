/*
 * Looks up theme colours by key and sets them as both the fill and the stroke colour of a context.
 */
#include "LumoraExtension/workspace/ThemeDrawing.h"

#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/graphics/NSColor.h"

QColor themeColor(const QString& key, const QColor& fallback)
{
    const NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(key);
    return color ? color->qtColor() : fallback;
}

void setDrawingColor(const CGContextRef& context, const QColor& c)
{
    CGContextSetRGBFillColor(context, c.redF(), c.greenF(), c.blueF(), c.alphaF());
    CGContextSetRGBStrokeColor(context, c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

// Passes no fallback, so a key missing from the theme gives transparent drawing.
void setThemeDrawingColor(const CGContextRef& context, const QString& key)
{
    setDrawingColor(context, themeColor(key));
}
