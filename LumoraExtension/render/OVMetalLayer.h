#pragma once

#include "platform/coreimage/CIContext.h"
#include "platform/display/CAMetalLayer.h"

class QWidget;

/// The viewer's Metal drawing surface: draws finished Core Image images into its drawables,
/// through a render destination (the default) or straight into the drawable's texture, on a
/// grey background. Frame changes never animate.
class OVMetalLayer : public CAMetalLayer {
public:
    static std::shared_ptr<OVMetalLayer> layer() { return std::make_shared<OVMetalLayer>(); }
    /// On the device the renderer uses, with 10-bit drawables in Display P3.
    OVMetalLayer();

    const MTLCommandQueuePtr& commandQueue() const { return m_commandQueue; }
    const CIContextPtr& ciContext() const { return m_ciContext; }
    /// Null drops the context; the next draw makes a new one.
    void setCiContext(const CIContextPtr& context) { m_ciContext = context; }
    const CGColorSpaceRef& windowColorspace() const { return m_windowColorspace; }
    void setWindowColorspace(const CGColorSpaceRef& space) { m_windowColorspace = space; }
    double backgroundValue() const { return m_backgroundValue; }
    const CIImagePtr& backgroundImage() const { return m_backgroundImage; }
    bool measuringTimes() const { return m_measuringTimes; }
    double totalRenderTime() const { return m_totalRenderTime; }

    /// The frame becomes the view's bounds, the drawable that size in the window's pixels.
    void updateLayerFrame(const QWidget& view);
    /// The background grey (0…1) of later frames.
    void viewerBrightnessChanged(double value);

    /// Draws `fromRect` of the image (its own coordinates) into `inRect` (drawable pixels, y
    /// up) and presents; with `sync` it returns once the frame is done. No image, or an empty
    /// or unbounded rectangle, presents the background alone.
    void drawImage(const CIImagePtr& image, CGRect inRect, CGRect fromRect, bool sync);
    /// Clears the drawable to the background grey with alpha 0, on a command buffer of its own.
    void clearDrawable(const CAMetalDrawablePtr& drawable);

    void startMeasuring();
    void stopMeasuring();

private:
    void renderDestinationDraw(const CIImagePtr& image, CGRect inRect, CGRect fromRect, bool sync);
    void textureDraw(const CIImagePtr& image, CGRect inRect, CGRect fromRect);
    const CIContextPtr& contextForDrawing();
    /// The frame's command buffer and drawable; null when there is no queue or drawable.
    MTLCommandBufferPtr beginFrame(CAMetalDrawablePtr& drawable);

    MTLCommandQueuePtr m_commandQueue;
    CIContextPtr m_ciContext;
    CGColorSpaceRef m_windowColorspace;
    double m_backgroundValue = 0;
    CIImagePtr m_backgroundImage;
    bool m_measuringTimes = false;
    double m_totalRenderTime = 0;
};
using OVMetalLayerPtr = std::shared_ptr<OVMetalLayer>;
