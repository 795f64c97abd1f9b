// The editor's image view on the 24-megapixel Sony JPEG (argument 0) and the benchmark DNG
// made from it (argument 1), cropped to 16:10 and fitted to a 2560 × 1600-pixel view.
//  (a) one slider step to the new image drawn, under 30 ms on 8 cores: BM_SliderStepToImageDrawn,
//      beside the renderer alone at the same size and edit: BM_RendererOnlySliderStep
//      (and bench_render's BM_ScreenRenderAfterSliderChange);
//  (b) a zoom step from fit to the next frame drawn, under 16 ms: BM_ZoomStepToNextFrame,
//      reporting the time to the sharp render's frame as sharp_ms.
// The 0.1 s redisplay after a render is stepped over on the dispatch's virtual clock.
// The last argument selects the drawing path: 0 the OpenGL layer through OpenGL, 1 the stand-in
// Metal device, 2 the OpenGL layer on its raster surface (what a machine with only software
// OpenGL gets).
// Run: xvfb-run -a -s "-screen 0 2600x1700x24" build/bench/workspace/bench_image_view

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/render/MetalSupport.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "bench/raw/BenchDNG.h"
#include "platform/appkit/NSWindow.h"
#include "platform/coreimage/CIImage.h"
#include "platform/display/CAOpenGLLayer.h"
#include "platform/display/CGLContext.h"
#include "platform/display/MTLDevice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include "LumoraBuildPaths.h"

namespace {

const QString kPhoto = QStringLiteral(LUMORA_FIXTURES_DIR "/jpeg/sony-a6000.jpg");
constexpr int kViewWidth = 2560, kViewHeight = 1600;
// 16:10 out of 6000 × 4000.
const CGRect kCrop = CGRectMake(0, 125, 6000, 3750);

QString photo(int64_t which)
{
    if (which == 0)
        return kPhoto;
    static const QString dng = lumora::bench::benchmarkDNG();
    return dng;
}

bool havePhoto(benchmark::State& state, int64_t which)
{
    if (QFileInfo::exists(kPhoto) && QFileInfo::exists(photo(which)))
        return true;
    state.SkipWithError("the Sony fixture is not present");
    return false;
}

double processCPUSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

const char* pathName(int64_t path)
{
    return path == 1 ? "metal" : path == 2 ? "raster" : "opengl";
}

using Clock = std::chrono::steady_clock;
double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// The cropped photo with an exposure the slider moves.
std::shared_ptr<EditModel> croppedEdit(const QString& file, std::shared_ptr<ToneAdjustment>& tone)
{
    auto model = std::make_shared<EditModel>(QUrl::fromLocalFile(file));
    tone = std::make_shared<ToneAdjustment>();
    tone->setExposure(0.3);
    tone->setApplied(true);
    auto crop = std::make_shared<CropAdjustment>();
    crop->setCropRect(kCrop);
    crop->setApplied(true);
    model->setAdjustments(QList<AdjustmentPtr>(model->adjustments()) << tone << crop);
    return model;
}

/// Runs the event loop and the main queue until `done`; false after 30 s.
bool spin(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 30000)
            return false;
        dispatch_main_queue_drain();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

/// One editor window of the benchmark's size showing the cropped photo, fitted.
struct Editor {
    std::unique_ptr<NSWindow> window;
    ImageView2* view = nullptr;
    std::shared_ptr<ToneAdjustment> tone;
    std::shared_ptr<EditModel> model;

    bool open(const QString& file, int64_t path)
    {
        const bool metal = path == 1;
        CAOpenGLLayer::setPresentation(path == 2 ? CAOpenGLPresentation::Raster : CAOpenGLPresentation::OpenGL);
        MTLSetStandInDeviceEnabled(metal);
        MetalSupport::sharedMetalSupport().setMetalUsage(metal);
        window = std::make_unique<NSWindow>(NSMakeRect(0, 0, kViewWidth, kViewHeight));
        auto* content = new NSView(NSMakeRect(0, 0, kViewWidth, kViewHeight));
        window->setContentView(content);
        view = new ImageView2(NSMakeRect(0, 0, kViewWidth, kViewHeight));
        content->addSubview(view);
        view->awakeFromNib();
        model = croppedEdit(file, tone);
        view->setCurrentAsset(PHURLAsset::assetWithURL(QUrl::fromLocalFile(file)));
        view->setEditModel(model);
        window->makeKeyAndOrderFront(nullptr);
        // The redisplays after renders come only as the virtual clock moves.
        return spin([this] {
                   if (!view->renderInFlight())
                       stepRedisplay();
                   return view->receivedInitialImageAlready();
               })
            && settle();
    }

    /// No render under way, the last image drawn.
    bool settle()
    {
        return spin([this] { return !view->renderInFlight() && !view->renderPending(); })
            && stepRedisplay() && spin([this] { return view->lastDrawnImage() == view->image(); });
    }

    /// The 0.1 s redisplay after a render, at once.
    static bool stepRedisplay()
    {
        DispatchVirtualClock::advance(NSEC_PER_SEC / 10 + 1);
        return true;
    }

    /// From a change asked of the view to its new image drawn.
    bool waitForNewImageDrawn(const std::shared_ptr<CIImage>& old)
    {
        const auto start = Clock::now();
        if (!spin([&] { return view->image() != old && !view->renderInFlight(); }))
            return false;
        renderMilliseconds += millisecondsSince(start);
        stepRedisplay();
        return spin([&] { return view->lastDrawnImage() == view->image(); });
    }
    /// Of the waits above: the part until the new image was there.
    double renderMilliseconds = 0;
};

void BM_SliderStepToImageDrawn(benchmark::State& state)
{
    if (!havePhoto(state, state.range(0)))
        return;
    Editor editor;
    if (!editor.open(photo(state.range(0)), state.range(1))) {
        state.SkipWithError("the photo was not drawn");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        const std::shared_ptr<CIImage> old = editor.view->image();
        const double start = processCPUSeconds();
        // One slider step, as the edit controller passes it on.
        editor.tone->setExposure(editor.tone->exposure() + 0.01);
        editor.view->invalidateImage();
        if (!editor.waitForNewImageDrawn(old)) {
            state.SkipWithError("no new image drawn");
            break;
        }
        cpu += processCPUSeconds() - start;
    }
    state.SetLabel(std::string(state.range(0) == 0 ? "jpeg " : "dng ") + pathName(state.range(1)));
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000.0 / double(std::max<int64_t>(1, state.iterations())));
    state.counters["to_image_ms"] = editor.renderMilliseconds / double(std::max<int64_t>(1, state.iterations()));
    const CGSize rendered = editor.view->lastRequestedRenderSize();
    state.counters["width"] = rendered.width;
    state.counters["height"] = rendered.height;
}
BENCHMARK(BM_SliderStepToImageDrawn)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);

void BM_RendererOnlySliderStep(benchmark::State& state)
{
    if (!havePhoto(state, state.range(0)))
        return;
    const QString file = photo(state.range(0));
    std::shared_ptr<ToneAdjustment> tone;
    const auto model = croppedEdit(file, tone);
    // Into the renderer's pixel buffer, as the OpenGL path renders (render destinations
    // would hand back the graph unrendered).
    MTLSetStandInDeviceEnabled(false);
    MetalSupport::sharedMetalSupport().setMetalUsage(false);
    CGLContextRef gl;
    const auto format = std::make_shared<CGLPixelFormat>();
    CGLCreateContext(format, nullptr, &gl);
    const auto renderer = std::make_shared<macOSRenderer>(model, QUrl::fromLocalFile(file), gl, format, QVariantMap(),
                                                          QByteArray(), QString(), false, false);
    const CGSize size = CGSizeMake(kViewWidth, kViewHeight);
    const double scale = size.width / kCrop.size.width;
    auto render = [&] {
        bool ok = false;
        renderer->renderCIImageAtSize(size, model->copy(), CGRectZero, scale, false, false, 8, nullptr, true, true,
                                      false, false, false, false,
                                      [&ok](const CIImagePtr& image, const EditModelPtr&, const NSError*, bool done) {
                                          ok = done && image;
                                      });
        return ok;
    };
    if (!render()) {
        state.SkipWithError("screen render failed");
        return;
    }
    for (auto _ : state) {
        tone->setExposure(tone->exposure() + 0.01);
        if (!render())
            state.SkipWithError("screen render failed");
    }
    state.SetLabel(state.range(0) == 0 ? "jpeg" : "dng");
}
BENCHMARK(BM_RendererOnlySliderStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

void BM_ZoomStepToNextFrame(benchmark::State& state)
{
    if (!havePhoto(state, 0))
        return;
    Editor editor;
    if (!editor.open(photo(0), state.range(0))) {
        state.SkipWithError("the photo was not drawn");
        return;
    }
    double sharp = 0;
    for (auto _ : state) {
        const int drawn = editor.view->drawnImageCount();
        const std::shared_ptr<CIImage> old = editor.view->image();
        const auto start = Clock::now();
        editor.view->doZoomIn();
        if (!spin([&] { return editor.view->drawnImageCount() > drawn; })) {
            state.SkipWithError("no frame drawn");
            break;
        }
        state.PauseTiming();
        if (!editor.waitForNewImageDrawn(old)) {
            state.SkipWithError("no sharp frame drawn");
            break;
        }
        sharp += millisecondsSince(start);
        editor.view->doZoomToFit(true);
        editor.view->invalidateImage();
        editor.settle();
        state.ResumeTiming();
    }
    state.SetLabel(pathName(state.range(0)));
    state.counters["sharp_ms"] = benchmark::Counter(sharp / double(std::max<int64_t>(1, state.iterations())));
}
BENCHMARK(BM_ZoomStepToNextFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    gRunningInExtension = false;
    LibraryServices::setShared(std::make_shared<FileLibraryServices>());
    DispatchVirtualClock::install();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    DispatchVirtualClock::uninstall();
    return 0;
}
