#pragma once

#include "platform/foundation/NSGeometry.h"

#include <QString>
#include <memory>

class NSColor;
class QColor;

/// Drawing helpers of the themed views, for use inside drawRect: (the current graphics
/// context, y up in the view's bounds). A missing colour draws nothing.
namespace ThemeDrawing {

/// The theme's colour under `key`, nullptr (and nothing drawn) when the key holds none.
std::shared_ptr<NSColor> color(const QString& key);
/// The colour as Qt paints it; an invalid QColor for a missing one.
QColor qtColor(const QString& key);
void fillRect(const NSColor* color, const NSRect& rect);
/// A 1-point outline lying inside `rect`, as NSFrameRect draws it.
void frameRect(const NSColor* color, const NSRect& rect);

} // namespace ThemeDrawing
