/*
 * Looks the border colour up by key on each draw and leaves the painting to ThemeDrawing.
 */
#include "LumoraExtension/shell/SimpleBoxView.h"

#include "LumoraExtension/shell/ThemeDrawing.h"
#include "platform/graphics/NSColor.h"

SimpleBoxView::SimpleBoxView(const NSRect& frame)
    : NSView(frame)
{
}

void SimpleBoxView::drawRect(const NSRect&)
{
    ThemeDrawing::frameRect(ThemeDrawing::color(QStringLiteral("Box Border Color")).get(), bounds());
}
