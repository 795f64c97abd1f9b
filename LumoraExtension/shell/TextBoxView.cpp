/*
 * Paints the fill first and the outline over it, since the fill covers the whole bounds; a 100 by
 * 40 box gets a 98 by 38 outline.
 */
#include "LumoraExtension/shell/TextBoxView.h"

#include "LumoraExtension/shell/ThemeDrawing.h"
#include "platform/graphics/NSColor.h"

TextBoxView::TextBoxView(const NSRect& frame)
    : NSBox(frame)
{
}

void TextBoxView::drawRect(const NSRect&)
{
    const NSRect b = bounds();
    ThemeDrawing::fillRect(ThemeDrawing::color(QStringLiteral("General Background Color")).get(), b);
    ThemeDrawing::frameRect(ThemeDrawing::color(QStringLiteral("Light Gray Color")).get(),
                            NSMakeRect(b.origin.x + 1, b.origin.y + 1, b.size.width - 2, b.size.height - 2));
}
