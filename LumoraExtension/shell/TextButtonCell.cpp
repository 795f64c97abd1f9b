/*
 * Keeps the inherited x and width; with an inherited height of 30 and a natural height of 18, the
 * origin moves by 6.
 */
#include "LumoraExtension/shell/TextButtonCell.h"

NSRect verticallyCentredTitleRect(const NSCell& cell, const NSRect& inheritedRect, const NSRect& bounds)
{
    NSRect rect = inheritedRect;
    const double natural = cell.cellSizeForBounds(bounds).height;
    rect.origin.y += (rect.size.height - natural) / 2;
    rect.size.height = natural;
    return rect;
}

NSRect TextButtonCell::titleRectForBounds(const NSRect& bounds) const
{
    return verticallyCentredTitleRect(*this, NSTextFieldCell::titleRectForBounds(bounds), bounds);
}
