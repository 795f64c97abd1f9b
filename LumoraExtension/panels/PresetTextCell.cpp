/*
 * Shifts the frame before the base cell draws: a 20-point cell at y 40 gets text at 38, 18 high.
 */
#include "LumoraExtension/panels/PresetTextCell.h"

NSRect PresetTextCell::textFrame(const NSRect& cellFrame)
{
    NSRect frame = cellFrame;
    frame.origin.y -= 2;
    frame.size.height -= 2;
    return frame;
}

void PresetTextCell::drawInteriorWithFrame(const NSRect& cellFrame, NSView* controlView)
{
    DarkTextFieldCell::drawInteriorWithFrame(textFrame(cellFrame), controlView);
}
