/*
 * Shows a layer's own drawing through one of two widgets: an OpenGL widget, or a raster one that
 * draws into processor memory. contentWidget makes the widget on first request and picks the kind
 * from g_presentation, probing the OpenGL renderer once per process when the choice is automatic.
 * Both widgets paint by calling back widgetPaints, which hands the layer's context record to
 * canDrawInCGLContext and drawInCGLContext. The layer deletes its widget, detaching it first so
 * that a late paint cannot reach a dying layer. Only the probe's state is guarded by a mutex.
 */
#include "platform/display/CAOpenGLLayer.h"

#include "platform/display/CAAnimation.h"
#include "platform/display/CGLDrawing.h"
#include "platform/dispatch/Dispatch.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace {

CAOpenGLPresentation g_presentation = CAOpenGLPresentation::Automatic;

bool isSoftwareRenderer(const QByteArray& renderer)
{
    // Lower-cased because the names below are in lower case and contains() minds case; a match
    // anywhere counts, as in "Mesa llvmpipe".
    const QByteArray name = renderer.toLower();
    for (const char* software : {"llvmpipe", "softpipe", "software rasterizer", "swrast", "swr", "lavapipe"})
        if (name.contains(software))
            return true;
    return false;
}

/// The answer to whether OpenGL renders in software, found once, by whichever thread comes first.
struct RendererProbe {
    enum class State { NotStarted, Running, Answered };
    std::mutex mutex;
    std::condition_variable answered;
    // Moves only forward, under the mutex: NotStarted to Running by the one thread that claims it,
    // then to Answered for good.
    State state = State::NotStarted;
    bool software = true;
};

RendererProbe& rendererProbe()
{
    static RendererProbe probe;
    return probe;
}

/// True when the probe is the calling thread's to run.
bool claimRendererProbe(RendererProbe& probe)
{
    std::lock_guard lock(probe.mutex);
    if (probe.state != RendererProbe::State::NotStarted)
        return false;
    probe.state = RendererProbe::State::Running;
    return true;
}

void answerRendererProbe(RendererProbe& probe, bool software)
{
    {
        // Both fields change under the lock, so a waiter cannot test the state, miss this change
        // and then sleep through the notification.
        std::lock_guard lock(probe.mutex);
        probe.software = software;
        probe.state = RendererProbe::State::Answered;
    }
    probe.answered.notify_all();
}

/// Makes a context and reads its renderer's name. The process's first context loads the
/// system's OpenGL driver: a software one takes half a second and more.
bool rendererIsSoftware()
{
    // Declared before the context so that it is destroyed after it.
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    QByteArray renderer;
    if (qGuiApp && context.create() && context.makeCurrent(&surface)) {
        // Copied into the byte array while the context is still current; a null name gives an
        // empty array.
        renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
        context.doneCurrent();
    }
    // No application, no context and no name all leave the string empty and count as software, so
    // the automatic choice falls back to the raster widget.
    return renderer.isEmpty() || isSoftwareRenderer(renderer);
}

} // namespace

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

// The raster widget ---------------------------------------------------------------------------

CAOpenGLLayerRasterWidget::CAOpenGLLayerRasterWidget(CAOpenGLLayer* layer)
    : m_layer(layer)
    , m_surface(std::make_unique<CGLRasterSurface>())
{
}

// Defined here because the header only forward-declares CGLRasterSurface, and destroying the
// unique_ptr needs the complete type.
CAOpenGLLayerRasterWidget::~CAOpenGLLayerRasterWidget() = default;

void CAOpenGLLayerRasterWidget::setNeedsDraw()
{
    m_needsDraw = true;
    update();
}

void CAOpenGLLayerRasterWidget::setNeedsDraw(const QRect& rect)
{
    m_needsDraw = true;
    update(rect);
}

void CAOpenGLLayerRasterWidget::drawLayer()
{
    // Cleared before the draw, so a request for display made while drawing sets it again and is
    // kept for the next paint.
    m_needsDraw = false;
    const double ratio = devicePixelRatioF();
    // paintEvent must round in the same way, or its size test would fail on each paint and redraw:
    // 101 points at a ratio of 1.25 are 126.25, so 126 pixels.
    m_surface->resize(int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));
    if (!m_layer)
        return;
    // The earlier surface is put back afterwards, so a draw started inside another one does not
    // redirect the rest of the outer draw.
    CGLRasterSurface* previous = CGLCurrentRasterSurface();
    CGLMakeRasterSurfaceCurrent(m_surface.get());
    m_layer->widgetPaints();
    CGLMakeRasterSurfaceCurrent(previous);
}

QImage CAOpenGLLayerRasterWidget::drawnFrame()
{
    drawLayer();
    // As an OpenGL widget's framebuffer, which has no alpha: what is left clear is opaque black.
    QImage frame = m_surface->image().copy();
    frame.reinterpretAsFormat(QImage::Format_RGB32); // the premultiplied values as they are
    // Sets the alpha byte and leaves the colour alone: clear 0x00000000 becomes 0xff000000, and
    // half-transparent white, premultiplied 0x80808080, becomes the grey 0xff808080.
    for (int y = 0; y < frame.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(frame.scanLine(y));
        for (int x = 0; x < frame.width(); ++x)
            row[x] |= 0xff000000u;
    }
    return frame;
}

void CAOpenGLLayerRasterWidget::paintEvent(QPaintEvent* event)
{
    const double ratio = devicePixelRatioF();
    const QSize pixels(int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));
    if (m_needsDraw || m_surface->image().size() != pixels)
        drawLayer();
    QImage shown = m_surface->image();
    shown.setDevicePixelRatio(ratio);
    // What the layer left clear is transparent: the views below show through, as they do
    // through a layer; the widget is not opaque, so they are painted first.
    QPainter painter(this);
    const QRect exposed = event->rect();
    // The source rectangle is in image pixels and the target in widget units: at a ratio of 2, an
    // exposed (10, 20, 30, 40) reads (20, 40, 60, 80).
    const QRectF from(exposed.x() * ratio, exposed.y() * ratio, exposed.width() * ratio, exposed.height() * ratio);
    painter.drawImage(QRectF(exposed), shown, from);
}

// The layer -----------------------------------------------------------------------------------

CAOpenGLLayer::CAOpenGLLayer() = default;

// m_widget is a QPointer, so it reads null when a parent widget has already deleted the widget,
// and nothing is deleted twice.
CAOpenGLLayer::~CAOpenGLLayer()
{
    if (!m_widget)
        return;
    if (auto* gl = dynamic_cast<CAOpenGLLayerWidget*>(m_widget.data()))
        gl->detach();
    else if (auto* raster = dynamic_cast<CAOpenGLLayerRasterWidget*>(m_widget.data()))
        raster->detach();
    delete m_widget.data();
}

// Read only when a widget is made; a layer that already has one keeps its kind.
void CAOpenGLLayer::setPresentation(CAOpenGLPresentation presentation)
{
    g_presentation = presentation;
}

CAOpenGLPresentation CAOpenGLLayer::presentation()
{
    return g_presentation;
}

bool CAOpenGLLayer::openGLIsSoftwareOnly()
{
    // The claim and the answer each take the lock briefly and the probe runs without it. A caller
    // that loses the claim waits below, or passes straight through if the answer is there.
    RendererProbe& probe = rendererProbe();
    if (claimRendererProbe(probe))
        answerRendererProbe(probe, rendererIsSoftware());
    std::unique_lock lock(probe.mutex);
    probe.answered.wait(lock, [&] { return probe.state == RendererProbe::State::Answered; });
    return probe.software;
}

void CAOpenGLLayer::probeRendererAhead()
{
    // Only where an offscreen surface is the platform's own (X11's pixel buffers): elsewhere it
    // is a hidden window, which only the main thread may make.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    RendererProbe& probe = rendererProbe();
    // Claimed when the worker starts, not when asked: a layer made while the workers are all
    // busy probes at once on its own thread rather than wait for them.
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_UTILITY), [&probe] {
        if (claimRendererProbe(probe))
            answerRendererProbe(probe, rendererIsSoftware());
    });
}

bool CAOpenGLLayer::presentsWithOpenGL()
{
    // Called for its effect: m_openGL holds just its initial true until the widget has been made.
    contentWidget();
    return m_openGL;
}

bool CAOpenGLLayer::canDrawInCGLContext(const CGLContextRef&, const CGLPixelFormatRef&, double, double)
{
    return true;
}

void CAOpenGLLayer::drawInCGLContext(const CGLContextRef&, const CGLPixelFormatRef&, double, double)
{
    if (CGLCurrentRasterSurface())
        return; // its pixels are final as drawn
    if (QOpenGLContext* context = QOpenGLContext::currentContext()) {
        // Comes before the flush, so that any commands it issues are flushed too.
        CGLFinishDrawing();
        context->functions()->glFlush();
    }
}

void CAOpenGLLayer::setNeedsDisplay()
{
    CALayer::setNeedsDisplay();
    // A plain update() would make the raster widget show its old pixels again, so it must also be
    // told to draw. With no widget yet nothing is scheduled, and a new raster widget starts out
    // needing a draw.
    if (auto* raster = dynamic_cast<CAOpenGLLayerRasterWidget*>(m_widget.data()))
        raster->setNeedsDraw();
    else if (m_widget)
        m_widget->update();
}

void CAOpenGLLayer::setNeedsDisplayInRect(CGRect rect)
{
    CALayer::setNeedsDisplayInRect(rect);
    auto* raster = dynamic_cast<CAOpenGLLayerRasterWidget*>(m_widget.data());
    const CGRect b = bounds();
    // Empty bounds would divide by zero below, and only the raster widget can repaint a part, so
    // other cases mark the whole layer.
    if (!raster || b.size.width <= 0 || b.size.height <= 0) {
        setNeedsDisplay();
        return;
    }
    // The widget shows the bounds, y down.
    const double sx = raster->width() / b.size.width, sy = raster->height() / b.size.height;
    // With bounds of 100 by 50 in a 200 by 100 widget, the rect (10, 5, 20, 10) has its top at 15,
    // so y is (50 - 15) * 2 = 70 and the area is (20, 70, 40, 20).
    const QRectF area((rect.origin.x - b.origin.x) * sx, (CGRectGetMaxY(b) - CGRectGetMaxY(rect)) * sy,
                      rect.size.width * sx, rect.size.height * sy);
    // Rounded outwards and grown by one unit a side, so partly covered edge pixels are repainted
    // too: the area above becomes (19, 69, 42, 22).
    raster->setNeedsDraw(area.toAlignedRect().adjusted(-1, -1, 1, 1));
}

QWidget* CAOpenGLLayer::contentWidget()
{
    if (!m_widget) {
        switch (g_presentation) {
        case CAOpenGLPresentation::OpenGL: m_openGL = true; break;
        case CAOpenGLPresentation::Raster: m_openGL = false; break;
        case CAOpenGLPresentation::Automatic: m_openGL = !openGLIsSoftwareOnly(); break;
        }
        if (m_openGL) {
            m_widget = new CAOpenGLLayerWidget(this);
        } else {
            m_widget = new CAOpenGLLayerRasterWidget(this);
            // Must follow the assignment, since it reads m_widget. The raster widget has no
            // initializeGL to call back from, so its record is made at once.
            rasterWidgetInitialized();
        }
    }
    return m_widget;
}

CAOpenGLLayerWidget* CAOpenGLLayer::openGLWidget()
{
    return dynamic_cast<CAOpenGLLayerWidget*>(contentWidget());
}

QImage CAOpenGLLayer::grabFramebuffer()
{
    QWidget* widget = contentWidget();
    if (auto* gl = dynamic_cast<CAOpenGLLayerWidget*>(widget))
        return gl->grabFramebuffer();
    // The static cast holds because contentWidget makes only these two kinds.
    return static_cast<CAOpenGLLayerRasterWidget*>(widget)->drawnFrame();
}

void CAOpenGLLayer::widgetInitialized()
{
    auto* widget = dynamic_cast<CAOpenGLLayerWidget*>(m_widget.data());
    QOpenGLContext* context = widget ? widget->context() : nullptr;
    if (!context)
        return;
    const QSurfaceFormat format = context->format();
    // Alpha bits are left out of the sum: 8 + 8 + 8 gives 24.
    m_pixelFormat = std::make_shared<const CGLPixelFormat>(format.redBufferSize() + format.greenBufferSize()
                                                               + format.blueBufferSize(),
                                                           format.depthBufferSize());
    auto record = std::make_shared<CGLContext>(m_pixelFormat, nullptr);
    // The record is shared and may outlive the widget; the guarded pointer then reads null and
    // makeCurrent is skipped.
    QPointer<CAOpenGLLayerWidget> guarded = widget;
    record->bind([guarded] {
        // A current raster surface would make drawInCGLContext return before its flush, so it is
        // cleared before the widget's context takes over.
        CGLMakeRasterSurfaceCurrent(nullptr);
        if (guarded)
            guarded->makeCurrent();
    });
    m_context = record;
}

void CAOpenGLLayer::rasterWidgetInitialized()
{
    m_pixelFormat = std::make_shared<const CGLPixelFormat>(24, 0);
    auto record = std::make_shared<CGLContext>(m_pixelFormat, nullptr);
    QPointer<CAOpenGLLayerRasterWidget> guarded = static_cast<CAOpenGLLayerRasterWidget*>(m_widget.data());
    record->bind([guarded] {
        if (guarded)
            CGLMakeRasterSurfaceCurrent(&guarded->surface());
    });
    m_context = record;
}

void CAOpenGLLayer::widgetPaints()
{
    // Covers an OpenGL paint that comes before a record exists. The raster widget got its record
    // when it was made.
    if (!m_context)
        widgetInitialized();
    if (!m_context)
        return;
    const double ratio = m_widget->devicePixelRatioF();
    if (contentsScale() != ratio) {
        // Actions are off so that the new scale applies at once instead of animating, and it is
        // set before the draw so that the draw sees it.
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
