#pragma once

#include "platform/display/CALayer.h"
#include "platform/display/CGLContext.h"

#include <QOpenGLWidget>
#include <QPointer>
#include <memory>

class CAOpenGLLayer;
class CGLRasterSurface;

/// The OpenGL widget that shows an OpenGL layer: its paintGL runs the layer's draw.
class CAOpenGLLayerWidget : public QOpenGLWidget {
public:
    explicit CAOpenGLLayerWidget(CAOpenGLLayer* layer) : m_layer(layer) {}
    /// Internal: the layer is going away.
    void detach() { m_layer = nullptr; }

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    CAOpenGLLayer* m_layer;
};

/// The raster widget that shows an OpenGL layer where OpenGL is software only: the layer draws
/// into a surface in processor memory, shown one surface pixel to one device pixel, source
/// over the views below. Painting
/// draws the layer again only when it asked for display or the size changed; other paints
/// (a view above moving) show the pixels already there.
class CAOpenGLLayerRasterWidget : public QWidget {
public:
    explicit CAOpenGLLayerRasterWidget(CAOpenGLLayer* layer);
    ~CAOpenGLLayerRasterWidget() override;
    void detach() { m_layer = nullptr; }
    CGLRasterSurface& surface() { return *m_surface; }
    /// The next paint draws the layer.
    void setNeedsDraw();
    /// The same, repainting only `rect` of the widget: the surface's other pixels stay shown.
    void setNeedsDraw(const QRect& rect);
    /// Draws the layer now and answers its pixels, top row first.
    QImage drawnFrame();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawLayer();

    CAOpenGLLayer* m_layer;
    std::unique_ptr<CGLRasterSurface> m_surface;
    bool m_needsDraw = true;
};

/// How OpenGL layers made from now on present their frames.
enum class CAOpenGLPresentation {
    Automatic, ///< through OpenGL on a hardware renderer, else the raster widget
    OpenGL,
    Raster,
};

/// A layer drawn with OpenGL into a QOpenGLWidget of its own, which a hosting view keeps at
/// the layer's frame. Each paint asks canDrawInCGLContext and then drawInCGLContext with the
/// widget's context current; contentsScale follows the widget's device pixel ratio.
/// Where OpenGL is only a software rasteriser the layer draws through the same calls into a
/// raster surface instead (CGLDrawing's functions serve both), because a window holding an
/// OpenGL widget is composed through OpenGL on every repaint of any of its views.
/// Main thread only.
class CAOpenGLLayer : public CALayer, public CALayerWidgetContent {
public:
    CAOpenGLLayer();
    ~CAOpenGLLayer() override;

    /// The default answers true.
    virtual bool canDrawInCGLContext(const CGLContextRef& context, const CGLPixelFormatRef& pixelFormat,
                                     double layerTime, double displayTime);
    /// The default flushes the context.
    virtual void drawInCGLContext(const CGLContextRef& context, const CGLPixelFormatRef& pixelFormat, double layerTime,
                                  double displayTime);

    /// Also schedules a paint of the widget.
    void setNeedsDisplay() override;
    /// The layer still draws whole; the raster widget repaints only the part of it under `rect`.
    void setNeedsDisplayInRect(CGRect rect) override;

    static void setPresentation(CAOpenGLPresentation presentation);
    static CAOpenGLPresentation presentation();
    /// The renderer of an OpenGL context made in this process is a software one (llvmpipe and
    /// its kind), or no context can be made at all. Asked once; waits for an answer that a
    /// worker is finding.
    static bool openGLIsSoftwareOnly();
    /// Finds that answer on a worker, for the first OpenGL layer not to wait for the driver to
    /// load; where the platform allows it, else nothing. Any thread.
    static void probeRendererAhead();
    /// Whether this layer presents through OpenGL; fixed when its widget is made.
    bool presentsWithOpenGL();
    /// Paints the layer once and answers its pixels, top row first, on either path.
    QImage grabFramebuffer();

    /// The record of the widget's context, bound to it; null before the widget's first paint
    /// or when it has no context.
    const CGLContextRef& widgetContext() const { return m_context; }
    const CGLPixelFormatRef& widgetPixelFormat() const { return m_pixelFormat; }

    CALayerWidgetContent* widgetContent() override { return this; }
    QWidget* contentWidget() override;
    /// The OpenGL widget; null when the layer presents through the raster widget.
    CAOpenGLLayerWidget* openGLWidget();

private:
    friend class CAOpenGLLayerWidget;
    friend class CAOpenGLLayerRasterWidget;
    void widgetInitialized();
    void rasterWidgetInitialized();
    void widgetPaints();

    QPointer<QWidget> m_widget;
    bool m_openGL = true;
    CGLContextRef m_context;
    CGLPixelFormatRef m_pixelFormat;
};
