#pragma once

#include "platform/display/CALayer.h"
#include "platform/display/MTLCommandQueue.h"
#include "platform/graphics/CGColorSpace.h"

#include <QPointer>
#include <QWidget>

class CAMetalLayer;
class QPainter;
struct CAMetalPresenter;

/// A texture of a Metal layer's pool, shown by the layer's widget once a command buffer
/// presents it. It returns to the pool when nobody holds it any more.
class CAMetalDrawable {
public:
    CAMetalDrawable(MTLTexturePtr texture, std::shared_ptr<CAMetalPresenter> presenter);
    const MTLTexturePtr& texture() const { return m_texture; }

    /// Internal: run on the GPU worker by the presenting command buffer.
    void presentFromWorker();

private:
    MTLTexturePtr m_texture;
    std::shared_ptr<CAMetalPresenter> m_presenter;
    // Converts the texture's rows for the screen as a whole-texture pass writes them.
    std::shared_ptr<MTLTextureFollower> m_screenCopy;
};

/// The raster widget that shows a Metal layer's presented frames, converted from the layer's
/// colour space into the screen's (X11 does not match colours itself). Frames are shown one
/// drawable pixel to one device pixel, opaque.
class CAMetalLayerWidget : public QWidget {
public:
    explicit CAMetalLayerWidget(QWidget* parent = nullptr);
    /// The last frame shown, in the screen's space; null before the first.
    const QImage& frame() const { return m_frame; }
    /// Internal: a converted frame arriving on the main thread.
    void showFrame(QImage frame);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    /// Paints the frame by copying it into the painter's image where that is what drawing it
    /// would do; false, painting nothing, elsewhere.
    bool copyIntoBackingStore(QPainter& painter, const QRegion& region) const;

    QImage m_frame;
};

/// A layer whose pixels are the textures of a small pool of drawables (three), filled by
/// command buffers of the stand-in GPU and presented through a raster widget of its own,
/// which a hosting view keeps at the layer's frame.
/// Main thread only, but for presenting, which the worker does.
class CAMetalLayer : public CALayer, public CALayerWidgetContent {
public:
    static std::shared_ptr<CAMetalLayer> layer() { return std::make_shared<CAMetalLayer>(); }
    CAMetalLayer();
    ~CAMetalLayer() override;

    const MTLDeviceRef& device() const { return m_device; }
    void setDevice(const MTLDeviceRef& device) { m_device = device; }
    /// Only MTLPixelFormatRGB10A2Unorm is stored; others make no drawables.
    MTLPixelFormat pixelFormat() const { return m_pixelFormat; }
    void setPixelFormat(MTLPixelFormat format) { m_pixelFormat = format; }
    /// The space of the drawables' values; the widget converts from it. Display P3 by default.
    CGColorSpaceRef colorspace() const;
    void setColorspace(const CGColorSpaceRef& space);
    bool framebufferOnly() const { return m_framebufferOnly; }
    void setFramebufferOnly(bool only) { m_framebufferOnly = only; }
    /// Recorded: the stand-in never waits for the display.
    bool displaySyncEnabled() const { return m_displaySyncEnabled; }
    void setDisplaySyncEnabled(bool enabled) { m_displaySyncEnabled = enabled; }
    /// In pixels; a change makes new textures for the drawables handed out after it.
    CGSize drawableSize() const { return m_drawableSize; }
    void setDrawableSize(CGSize size);
    /// The space of the screen the widget converts to: sRGB unless a display profile is set.
    void setDisplayColorSpace(const CGColorSpaceRef& space);

    /// A free drawable of the pool. Waits up to a second for one when all are in use, then
    /// answers nullptr; nullptr also for an empty drawable size, a missing device or a format
    /// that is not stored.
    CAMetalDrawablePtr nextDrawable();

    /// The drawable nextDrawable handed out last, or null.
    CAMetalDrawablePtr lastDrawable() const { return m_lastDrawable.lock(); }
    /// Frames the widget has been handed; for tests and benchmarks.
    int presentedFrameCount() const;
    /// Whether a drawable of the pool is out: being drawn into, or in a command buffer that has
    /// not presented it yet. Until it is back the widget shows an older frame; the frame it
    /// presented reaches the widget in the next turn of the event loop.
    bool hasDrawableInUse() const;

    /// Whether widgets may convert eight or sixteen texture words at a time with AVX2 or
    /// AVX-512 (where the processor has them), else one pixel at a time: the same bytes, for
    /// tests to compare.
    static void setVectorScreenConversion(bool enabled);

    CALayerWidgetContent* widgetContent() override { return this; }
    QWidget* contentWidget() override;

private:
    MTLDeviceRef m_device;
    MTLPixelFormat m_pixelFormat = MTLPixelFormatBGRA8Unorm;
    bool m_framebufferOnly = true;
    bool m_displaySyncEnabled = true;
    CGSize m_drawableSize = CGSizeZero;
    std::shared_ptr<CAMetalPresenter> m_presenter;
    QList<CAMetalDrawablePtr> m_pool;
    std::weak_ptr<CAMetalDrawable> m_lastDrawable;
};
using CAMetalLayerPtr = std::shared_ptr<CAMetalLayer>;
