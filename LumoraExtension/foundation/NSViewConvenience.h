#pragma once

#include <QString>

class NSView;

/// Frame setters that keep the other dimension or coordinate, in the superview's
/// coordinates (y up unless the superview is flipped).
void setWidth(NSView* view, double width);
void setHeight(NSView* view, double height);
void setX(NSView* view, double x);
void setY(NSView* view, double y);

/// "(Class*) 0x…: frame = …, bounds = …, 0x<superview>" for diagnostics.
QString frameDesc(const NSView* view);
/// "(Class*) 0x…: frame = …, bounds = …\nsuperview = <superview description>".
QString frameDescSuperviews(const NSView* view);
