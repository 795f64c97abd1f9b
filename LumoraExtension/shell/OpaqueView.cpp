/*
 * Qt skips erasing this view before painting, given WA_OpaquePaintEvent.
 */
#include "LumoraExtension/shell/OpaqueView.h"

OpaqueView::OpaqueView(const NSRect& frame)
    : NSView(frame)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}
