#pragma once

#include "platform/display/CALayer.h"
#include "platform/display/CGLContext.h"

#include <QOpenGLWidget>
#include <QPointer>

class CAOpenGLLayer;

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

/// A layer drawn with OpenGL into a QOpenGLWidget of its own, which a hosting view keeps at
/// the layer's frame. Each paint asks canDrawInCGLContext and then drawInCGLContext with the
/// widget's context current; contentsScale follows the widget's device pixel ratio.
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

    /// The record of the widget's context, bound to it; null before the widget's first paint
    /// or when it has no context.
    const CGLContextRef& widgetContext() const { return m_context; }
    const CGLPixelFormatRef& widgetPixelFormat() const { return m_pixelFormat; }

    CALayerWidgetContent* widgetContent() override { return this; }
    QWidget* contentWidget() override;
    CAOpenGLLayerWidget* openGLWidget() { return static_cast<CAOpenGLLayerWidget*>(contentWidget()); }

private:
    friend class CAOpenGLLayerWidget;
    void widgetInitialized();
    void widgetPaints();

    QPointer<CAOpenGLLayerWidget> m_widget;
    CGLContextRef m_context;
    CGLPixelFormatRef m_pixelFormat;
};
