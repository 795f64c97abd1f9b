/*
 * Constructs the cell from its frame; button and task start unset.
 */
#include "LumoraExtension/browser/TableCellViewButton.h"

TableCellViewButton::TableCellViewButton(const NSRect& frame)
    : NSTableCellView(frame)
{
}
