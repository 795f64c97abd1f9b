#include "app/browser/OutlineViewTableViewRow.h"

#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/graphics/NSColor.h"

void OutlineViewTableViewRow::drawSelectionInRect(const NSRect&)
{
    if (selectionHighlightStyle() == NSTableViewSelectionHighlightStyleNone)
        return;
    NSGraphicsContext* context = NSGraphicsContext::currentContext();
    const NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Outline View Selection Color"));
    if (!context || !color)
        return;
    CGFloat rgba[4];
    color->getRGBA(rgba);
    CGContextSetRGBFillColor(context->CGContext(), rgba[0], rgba[1], rgba[2], rgba[3]);
    const NSRect b = bounds();
    CGContextFillRect(context->CGContext(), CGRect{{b.origin.x, b.origin.y}, {b.size.width, b.size.height}});
}
