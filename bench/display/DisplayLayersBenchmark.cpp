// Presenting a 2560×1600 screen frame through the viewer's drawing layers, on X11 (run under
// xvfb-run with a screen of at least 2560×1600): the frame is a CIImage on a 64RGBAHalf pixel
// buffer, as the screen render hands it over, timed from the draw call to the finished frame.
// Each frame is a new image on the same buffer, as each screen render hands one over, so no
// path can keep the last frame's pixels. The OpenGL layer runs on both of its paths: OpenGL,
// and the raster surface it uses where OpenGL is software only.
// Beside them: a copy of the 16 MB frame and a QPainter::drawImage of an RGB32 picture into a
// widget of the same size, for ratios.
#include "LumoraExtension/render/DisplayLayerImageView.h"
#include "LumoraExtension/render/ImageOpenGLLayer.h"
#include "LumoraExtension/render/MetalSupport.h"
#include "LumoraExtension/render/OVMetalLayer.h"
#include "LumoraExtension/render/RendererUtilities.h"
#include "platform/coreimage/CIContext.h"
#include "platform/display/CGLDrawing.h"
#include "platform/display/MTLDevice.h"
#include "platform/graphics/CVPixelBuffer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFloat16>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 2560, kHeight = 1600;
const CGRect kFrame = CGRectMake(0, 0, kWidth, kHeight);

CVPixelBufferRef screenBuffer()
{
    static CVPixelBufferRef frame = [] {
        // Made as the renderer makes its screen buffer: tagged Display P3.
        CVPixelBufferRef buffer = RendererUtilities::pixelBufferForWidth(kWidth, kHeight, kCVPixelFormatType_64RGBAHalf);
        CVPixelBufferLockBaseAddress(buffer, 0);
        auto* base = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
        for (int y = 0; y < kHeight; ++y) {
            auto* row = reinterpret_cast<qfloat16*>(base + std::size_t(y) * CVPixelBufferGetBytesPerRow(buffer));
            for (int x = 0; x < kWidth; ++x) {
                row[x * 4] = qfloat16(float(x) / kWidth);
                row[x * 4 + 1] = qfloat16(float(y) / kHeight);
                row[x * 4 + 2] = qfloat16(0.5f);
                row[x * 4 + 3] = qfloat16(1.0f);
            }
        }
        CVPixelBufferUnlockBaseAddress(buffer, 0);
        return buffer;
    }();
    return frame;
}

/// A new image on the frame's buffer.
CIImagePtr screenFrame()
{
    return CIImage::imageWithCVPixelBuffer(screenBuffer());
}

void waitForFrames(const CAMetalLayer& layer, int count)
{
    // Blocks until the worker's hand-over arrives: a spinning wait would take a core from it.
    while (layer.presentedFrameCount() < count)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void metalPath(benchmark::State& state, bool renderDestinations)
{
    MTLSetStandInDeviceEnabled(true);
    MetalSupport::sharedMetalSupport().setMetalUsage(renderDestinations);
    QWidget view;
    view.resize(kWidth, kHeight);
    auto layer = OVMetalLayer::layer();
    layer->updateLayerFrame(view);
    QWidget* content = layer->contentWidget();
    content->setParent(&view);
    content->setGeometry(0, 0, kWidth, kHeight);
    view.show();
    int frames = 0;
    layer->drawImage(screenFrame(), kFrame, kFrame, true);
    waitForFrames(*layer, ++frames);
    double repaint = 0;
    for (auto _ : state) {
        layer->drawImage(screenFrame(), kFrame, kFrame, true);
        waitForFrames(*layer, ++frames);
        state.PauseTiming();
        QElapsedTimer timer;
        timer.start();
        content->repaint();
        // The frame's own update request is still posted: handled here, it is counted with
        // the repaint instead of landing in the next frame's timing.
        QCoreApplication::sendPostedEvents();
        repaint += double(timer.nsecsElapsed()) / 1e6;
        state.ResumeTiming();
    }
    state.counters["widget_repaint_ms"] = repaint / double(state.iterations());
    MetalSupport::sharedMetalSupport().recheckMetalPreference();
    MTLResetStandInDevice();
}

void BM_MetalRenderDestination(benchmark::State& state) { metalPath(state, true); }
void BM_MetalTexture(benchmark::State& state) { metalPath(state, false); }

class FrameView : public DisplayLayerImageView {
public:
    CIImagePtr frame = screenFrame();
    std::shared_ptr<EditModel> editModel() const override { return nullptr; }
    std::shared_ptr<CIImage> placeholderImage() const override { return frame; }
    void drawImage(const std::shared_ptr<CIContext>& context) override
    {
        CIContextDrawImageInCurrentGLContext(context, frame, kFrame, kFrame);
    }
    void contextEstablished(const std::shared_ptr<const CGLContext>&, const std::shared_ptr<const CGLPixelFormat>&) override {}
    void doZoom(double, CGPoint, bool) override {}
};

void BM_OpenGL(benchmark::State& state)
{
    QOpenGLContext probe;
    if (!probe.create()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    auto view = std::make_shared<FrameView>();
    CAOpenGLLayer::setPresentation(CAOpenGLPresentation::OpenGL);
    auto layer = ImageOpenGLLayer::layer();
    layer->setImageView(view);
    layer->setBounds(kFrame);
    CAOpenGLLayerWidget* widget = layer->openGLWidget();
    widget->resize(kWidth, kHeight);
    widget->show();
    while (!layer->widgetContext())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    widget->makeCurrent();
    QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
    double repaint = 0;
    for (auto _ : state) {
        view->frame = screenFrame();
        layer->drawInCGLContext(layer->widgetContext(), layer->widgetPixelFormat(), 0, 0);
        gl->glFinish();
        state.PauseTiming();
        QElapsedTimer timer;
        timer.start();
        widget->repaint();
        repaint += double(timer.nsecsElapsed()) / 1e6;
        widget->makeCurrent();
        state.ResumeTiming();
    }
    state.counters["widget_repaint_ms"] = repaint / double(state.iterations());
    state.SetLabel(reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER)));
    CAOpenGLLayer::setPresentation(CAOpenGLPresentation::OpenGL);
}

/// The OpenGL layer on its raster surface: the frame drawn into the surface, then (reported
/// beside) the widget's repaint that puts the surface on the screen.
void BM_OpenGLLayerRaster(benchmark::State& state)
{
    auto view = std::make_shared<FrameView>();
    CAOpenGLLayer::setPresentation(CAOpenGLPresentation::Raster);
    auto layer = ImageOpenGLLayer::layer();
    layer->setImageView(view);
    layer->setBounds(kFrame);
    QWidget* widget = layer->contentWidget();
    widget->resize(kWidth, kHeight);
    widget->show();
    while (!layer->ciContext())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    double repaint = 0;
    for (auto _ : state) {
        view->frame = screenFrame();
        CGLSetCurrentContext(layer->widgetContext());
        layer->drawInCGLContext(layer->widgetContext(), layer->widgetPixelFormat(), 0, 0);
        CGLMakeRasterSurfaceCurrent(nullptr);
        state.PauseTiming();
        QElapsedTimer timer;
        timer.start();
        widget->repaint();
        repaint += double(timer.nsecsElapsed()) / 1e6;
        state.ResumeTiming();
    }
    state.counters["widget_repaint_ms"] = repaint / double(state.iterations());
    CAOpenGLLayer::setPresentation(CAOpenGLPresentation::OpenGL);
}

void BM_CopyFrame(benchmark::State& state)
{
    std::vector<std::uint8_t> from(std::size_t(kWidth) * kHeight * 4, 7), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
}

class PictureWidget : public QWidget {
public:
    QImage picture{kWidth, kHeight, QImage::Format_RGB32};
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, picture);
    }
};

void BM_PainterDrawImage(benchmark::State& state)
{
    PictureWidget widget;
    widget.picture.fill(QColor(90, 120, 150));
    widget.resize(kWidth, kHeight);
    widget.show();
    QCoreApplication::processEvents();
    for (auto _ : state)
        widget.repaint();
}

BENCHMARK(BM_CopyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PainterDrawImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MetalRenderDestination)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MetalTexture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenGL)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenGLLayerRaster)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
