#pragma once

#include "platform/display/CAOpenGLLayer.h"

#include <memory>

class CIContext;
class DisplayLayerImageView;

/// The viewer's OpenGL drawing surface: sets up the viewport and projection for its pixel
/// bounds, clears, and asks the image view to draw through the Core Image context it holds
/// for the OpenGL context it is drawn in.
class ImageOpenGLLayer : public CAOpenGLLayer {
public:
    static std::shared_ptr<ImageOpenGLLayer> layer() { return std::make_shared<ImageOpenGLLayer>(); }

    std::weak_ptr<DisplayLayerImageView> imageView() const { return m_imageView; }
    void setImageView(const std::weak_ptr<DisplayLayerImageView>& view) { m_imageView = view; }
    const CGLContextRef& cglContext() const { return m_cglContext; }
    const CGLPixelFormatRef& pixelFormat() const { return m_pixelFormat; }
    const std::shared_ptr<CIContext>& ciContext() const { return m_ciContext; }
    /// Null drops the context; the next draw makes a new one.
    void setCiContext(const std::shared_ptr<CIContext>& context) { m_ciContext = context; }
    CGRect lastBounds() const { return m_lastBounds; }

    /// True when the view has an edit model or a placeholder to show.
    bool canDrawInCGLContext(const CGLContextRef& context, const CGLPixelFormatRef& pixelFormat, double layerTime,
                             double displayTime) override;
    void drawInCGLContext(const CGLContextRef& context, const CGLPixelFormatRef& pixelFormat, double layerTime,
                          double displayTime) override;

    /// Debugging aids: a red cross through the centre of the pixel bounds, and a red unit
    /// square turned by 60 degrees per unit of `turns`.
    void drawCenterLinesDebug();
    void drawBasicGLDebug(double turns);

private:
    void makeCIContext(const CGLContextRef& context, const CGLPixelFormatRef& pixelFormat);
    CGRect pixelBounds() const;

    CGLContextRef m_cglContext;
    CGLPixelFormatRef m_pixelFormat;
    std::shared_ptr<CIContext> m_ciContext;
    std::weak_ptr<DisplayLayerImageView> m_imageView;
    CGRect m_lastBounds = CGRectZero;
};
