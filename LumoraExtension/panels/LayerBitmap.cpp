/*
 * Supports drawing a layer-backed view offscreen: a bitmap is made at a chosen scale, and an image
 * of it becomes the layer's contents.
 */
#include "LumoraExtension/panels/LayerBitmap.h"

#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/display/CAAnimation.h"
#include "platform/graphics/CGColorSpace.h"

#include <cmath>

double layerBackingScale(const NSView* view)
{
    if (NSWindow* window = view->window())
        return window->backingScaleFactor();
    return view->devicePixelRatioF();
}

CGContextRef makeLayerBitmap(const NSView* view, double s)
{
    // Partial pixels are dropped: 10.5 points at scale 1.5 make 15.75, so 15 pixels. A negative
    // size becomes 0 before the cast to unsigned.
    const auto width = std::size_t(std::max(0.0, std::trunc(view->bounds().size.width * s)));
    const auto height = std::size_t(std::max(0.0, std::trunc(view->bounds().size.height * s)));
    static const CGColorSpaceRef srgb = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    const CGContextRef context
        = CGBitmapContextCreate(nullptr, width, height, 8, 0, srgb, CGBitmapInfo(kCGImageAlphaPremultipliedLast));
    if (context)
        CGContextClearRect(context, CGRectMake(0, 0, double(width), double(height)));
    return context;
}

void showBitmapInLayer(NSView* view, const CGContextRef& bitmap)
{
    // A view without a layer is left as it is, and the bitmap goes unused.
    if (!view->layer())
        return;
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    view->layer()->setContents(CGBitmapContextCreateImage(bitmap));
    CATransaction::commit();
}
