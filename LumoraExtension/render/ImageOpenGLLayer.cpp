/*
 * Draws the image view into an OpenGL layer. Each draw makes sure there is a Core Image context
 * for the OpenGL context it is given, makes that context current, sets up the viewport if the
 * pixel bounds changed, clears, and lets the view draw. The view is held weakly, so a draw after
 * it has gone only clears.
 */
#include "LumoraExtension/render/ImageOpenGLLayer.h"

#include "LumoraExtension/render/DisplayLayerImageView.h"
#include "platform/coreimage/CIContext.h"
#include "platform/display/CGLDrawing.h"

#include <QtDebug>

bool ImageOpenGLLayer::canDrawInCGLContext(const CGLContextRef&, const CGLPixelFormatRef&, double, double)
{
    const auto view = m_imageView.lock();
    return view && (view->editModel() || view->placeholderImage());
}

CGRect ImageOpenGLLayer::pixelBounds() const
{
    const CGRect b = bounds();
    const double s = contentsScale();
    return CGRectMake(b.origin.x * s, b.origin.y * s, b.size.width * s, b.size.height * s);
}

void ImageOpenGLLayer::drawInCGLContext(const CGLContextRef& context, const CGLPixelFormatRef& pixelFormat,
                                        double layerTime, double displayTime)
{
    // A new OpenGL context and a Core Image context dropped by setCiContext both end here, so the
    // view hears contextEstablished before its drawImage.
    if (context != m_cglContext || !m_ciContext)
        makeCIContext(context, pixelFormat);
    CGLSetCurrentContext(context);
    // An OpenGL context, or the raster surface the layer presents through instead.
    if (!CGLHasCurrentTarget())
        return;

    const CGRect pixels = pixelBounds();
    if (!CGRectEqualToRect(pixels, m_lastBounds)) {
        // One projection unit is one pixel: 400 by 300 points at scale 2 give 800 by 600.
        // Fractions are cut off.
        const int width = int(pixels.size.width), height = int(pixels.size.height);
        CGLSetViewport(0, 0, width, height);
        CGLSetOrthographicProjection(0, width, 0, height, -1, 1);
        CGLSetModelViewIdentity();
        m_lastBounds = pixels;
    }
    CGLClear();
    if (const auto view = m_imageView.lock())
        view->drawImage(m_ciContext);
    if (const int error = CGLGetError())
        qWarning("error = %d", error);
    CAOpenGLLayer::drawInCGLContext(context, pixelFormat, layerTime, displayTime);
}

void ImageOpenGLLayer::makeCIContext(const CGLContextRef& context, const CGLPixelFormatRef& pixelFormat)
{
    m_ciContext = CIContext::contextWithCGLContext(context, pixelFormat, nullptr);
    m_cglContext = context;
    m_pixelFormat = pixelFormat;
    if (const auto view = m_imageView.lock())
        view->contextEstablished(context, pixelFormat);
}

void ImageOpenGLLayer::drawCenterLinesDebug()
{
    const CGRect b = pixelBounds();
    const double midX = b.size.width / 2, midY = b.size.height / 2;
    // Each bar is 2 pixels thick and straddles the centre: at width 800 the upright one covers x
    // from 399 to 401.
    const CGRect lines[2] = {CGRectMake(midX - 1, 0, 2, b.size.height), CGRectMake(0, midY - 1, b.size.width, 2)};
    CGLFillRects(lines, 2, 1, 0, 0, 1);
}

void ImageOpenGLLayer::drawBasicGLDebug(double turns)
{
    CGLRotateModelView(60 * turns);
    const CGRect square = CGRectMake(0, 0, 1, 1);
    CGLFillRects(&square, 1, 1, 0, 0, 1);
    // Turned back by the same angle, because drawInCGLContext resets the model view only when the
    // bounds change.
    CGLRotateModelView(-60 * turns);
}
