/*
 * Bridges platform colours to Qt painting; callers detect a null colour through QColor::isValid().
 */
#include "platform/appkit/NSAttributedString.h"

QColor qColorFromNSColor(const NSColor* color)
{
    if (!color)
        return QColor();
    CGFloat rgba[4];
    color->getRGBA(rgba);
    return QColor::fromRgbF(float(rgba[0]), float(rgba[1]), float(rgba[2]), float(rgba[3]));
}
