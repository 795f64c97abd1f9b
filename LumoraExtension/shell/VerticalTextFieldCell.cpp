/*
 * Centres a cell's title vertically by adjusting the rectangle the base class computes.
 */
#include "LumoraExtension/shell/VerticalTextFieldCell.h"

#include "LumoraExtension/shell/TextButtonCell.h"

NSRect VerticalTextFieldCell::titleRectForBounds(const NSRect& bounds) const
{
    return verticallyCentredTitleRect(*this, NSTextFieldCell::titleRectForBounds(bounds), bounds);
}
