#pragma once

#include "platform/graphics/CGContext.h"

class NSView;

/// The backing scale a layer-backed view draws at: its window's, else its widget's.
double layerBackingScale(const NSView* view);
/// A cleared 8-bit sRGB bitmap (premultiplied alpha last) of the view's bounds at scale `s`;
/// nullptr for an empty view.
CGContextRef makeLayerBitmap(const NSView* view, double s);
/// Shows the bitmap as the view's layer contents, without an implicit animation.
void showBitmapInLayer(NSView* view, const CGContextRef& bitmap);
