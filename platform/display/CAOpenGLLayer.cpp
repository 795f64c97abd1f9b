#include "platform/display/CAOpenGLLayer.h"

#include "platform/display/CAAnimation.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

void CAOpenGLLayerWidget::initializeGL()
{
    if (m_layer)
        m_layer->widgetInitialized();
}

void CAOpenGLLayerWidget::paintGL()
{
    if (m_layer)
        m_layer->widgetPaints();
}

CAOpenGLLayer::CAOpenGLLayer() = default;

CAOpenGLLayer::~CAOpenGLLayer()
{
    if (m_widget) {
        m_widget->detach();
        delete m_widget.data();
    }
}

bool CAOpenGLLayer::canDrawInCGLContext(const CGLContextRef&, const CGLPixelFormatRef&, double, double)
{
    return true;
}

void CAOpenGLLayer::drawInCGLContext(const CGLContextRef&, const CGLPixelFormatRef&, double, double)
{
    if (QOpenGLContext* context = QOpenGLContext::currentContext())
        context->functions()->glFlush();
}

void CAOpenGLLayer::setNeedsDisplay()
{
    CALayer::setNeedsDisplay();
    if (m_widget)
        m_widget->update();
}

QWidget* CAOpenGLLayer::contentWidget()
{
    if (!m_widget)
        m_widget = new CAOpenGLLayerWidget(this);
    return m_widget;
}

void CAOpenGLLayer::widgetInitialized()
{
    QOpenGLContext* context = m_widget ? m_widget->context() : nullptr;
    if (!context)
        return;
    const QSurfaceFormat format = context->format();
    m_pixelFormat = std::make_shared<const CGLPixelFormat>(format.redBufferSize() + format.greenBufferSize()
                                                               + format.blueBufferSize(),
                                                           format.depthBufferSize());
    auto record = std::make_shared<CGLContext>(m_pixelFormat, nullptr);
    QPointer<CAOpenGLLayerWidget> widget = m_widget;
    record->bind([widget] {
        if (widget)
            widget->makeCurrent();
    });
    m_context = record;
}

void CAOpenGLLayer::widgetPaints()
{
    if (!m_context)
        widgetInitialized();
    if (!m_context)
        return;
    const double ratio = m_widget->devicePixelRatioF();
    if (contentsScale() != ratio) {
        CATransaction::begin();
        CATransaction::setDisableActions(true);
        setContentsScale(ratio);
        CATransaction::commit();
    }
    const double now = CACurrentMediaTime();
    if (canDrawInCGLContext(m_context, m_pixelFormat, now, now))
        drawInCGLContext(m_context, m_pixelFormat, now, now);
    CALayer::display(); // the layer is drawn: no contents of its own to make
}
