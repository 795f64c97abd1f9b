// The histogram on the 24-megapixel Sony JPEG with the benchmarks' full edit:
//  (a) the viewer histogram (512 on the long side) from the last 2560 × 1600 screen render,
//      goal under 10 ms on 8 cores: BM_ViewerHistogram/1; from a renderer that has rendered
//      nothing for the screen (the whole graph at 512): BM_ViewerHistogram/0;
//  (b) drawing the bars of a 260 × 120-point view at backing scale 1 and 2, goal under 2 ms:
//      BM_HistogramUpdateLayer/1 and /2;
//  (c) a full-resolution four-channel count of the decoded JPEG, BM_FullResolutionCount,
//      beside `vips hist_find` on the file, BM_VipsHistFind (the program's whole run,
//      decoding included; the counter vs_vips is our decode plus count over its time).
// Run: xvfb-run -a build/bench/workspace/bench_histogram
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "LumoraExtension/workspace/HistogramView.h"
#include "bench/render/BenchEdit.h"
#include "platform/display/CGLContext.h"
#include "platform/dispatch/Dispatch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <future>
#include <vector>
#include "LumoraBuildPaths.h"

namespace {

const QString kPhoto = QStringLiteral(LUMORA_FIXTURES_DIR "/jpeg/sony-a6000.jpg");

bool havePhoto(benchmark::State& state)
{
    if (QFileInfo::exists(kPhoto))
        return true;
    state.SkipWithError("the Sony fixture is not present");
    return false;
}

RendererPtr makeRenderer(const EditModelPtr& model)
{
    CGLContextRef gl;
    const auto format = std::make_shared<CGLPixelFormat>();
    CGLCreateContext(format, nullptr, &gl);
    return std::make_shared<macOSRenderer>(model, QUrl::fromLocalFile(kPhoto), gl, format, QVariantMap(), QByteArray(),
                                           QString(), false, false);
}

bool measure(const RendererPtr& renderer, const EditModelPtr& model)
{
    std::promise<bool> done;
    auto result = done.get_future();
    const CGSize size = HistogramView::histogramSizeForImageSize(renderer->imageExtent().size);
    renderer->histogramAtSize(size, model, false, 256, 1, 0, false, false, true,
                              [&done](const QByteArray&, const QByteArray&, const QByteArray&, const QByteArray&, qint64,
                                      qint64, bool success) { done.set_value(success); });
    return result.get();
}

void BM_ViewerHistogram(benchmark::State& state)
{
    if (!havePhoto(state))
        return;
    const EditModelPtr model = lumora::bench::fullEdit(kPhoto, 0.3);
    const RendererPtr renderer = makeRenderer(model);
    if (state.range(0) == 1) {
        bool rendered = false;
        renderer->renderCIImageAtSize(CGSizeMake(2560, 1600), model, CGRectZero, 2560.0 / 5400, true, false, 8,
                                      nullptr, true, true, false, false, false, false,
                                      [&](const CIImagePtr& image, const EditModelPtr&, const NSError*, bool finished) {
                                          rendered = image && finished;
                                      });
        if (!rendered) {
            state.SkipWithError("the screen render failed");
            return;
        }
    }
    if (!measure(renderer, model)) { // warms the queue's filter, context and buffer
        state.SkipWithError("the histogram failed");
        return;
    }
    for (auto _ : state)
        if (!measure(renderer, model))
            state.SkipWithError("the histogram failed");
}
BENCHMARK(BM_ViewerHistogram)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/// A histogram view at a chosen backing scale.
class ScaledView : public HistogramView {
public:
    using HistogramView::HistogramView;
    double scale = 1;

protected:
    double backingScaleFactor() const override { return scale; }
};

void BM_HistogramUpdateLayer(benchmark::State& state)
{
    ScaledView view(NSMakeRect(0, 0, 260, 120));
    view.awakeFromNib();
    view.scale = double(state.range(0));
    view.setDisclosed(true);
    // A spread of counts over every bucket, as a photo gives.
    std::array<QByteArray, 4> channels;
    for (int c = 0; c < 4; ++c) {
        std::vector<quint64> counts(256);
        for (std::size_t i = 0; i < counts.size(); ++i)
            counts[i] = (i * (37 + c) + 11) % 2000;
        channels[std::size_t(c)]
            = QByteArray(reinterpret_cast<const char*>(counts.data()), qsizetype(counts.size() * sizeof(quint64)));
    }
    view.storeHistogram(channels[1], channels[2], channels[3], channels[0], 512 * 341);
    for (auto _ : state)
        view.updateLayer();
    dispatch_main_queue_drain();
}
BENCHMARK(BM_HistogramUpdateLayer)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

double g_oursSeconds = 0;

/// Decodes the JPEG and counts red, green, blue and luminance over every pixel.
void BM_FullResolutionCount(benchmark::State& state)
{
    if (!havePhoto(state))
        return;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QImageReader reader(kPhoto);
        const QImage image = reader.read().convertToFormat(QImage::Format_RGBX8888);
        std::array<std::array<quint64, 256>, 4> counts{};
        for (int y = 0; y < image.height(); ++y) {
            const uchar* p = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x, p += 4) {
                ++counts[0][p[0]];
                ++counts[1][p[1]];
                ++counts[2][p[2]];
                ++counts[3][(114 * p[2] + 587 * p[1] + 299 * p[0]) / 1000];
            }
        }
        benchmark::DoNotOptimize(counts);
        g_oursSeconds = double(timer.nsecsElapsed()) * 1e-9;
    }
}
BENCHMARK(BM_FullResolutionCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_VipsHistFind(benchmark::State& state)
{
    if (!havePhoto(state))
        return;
    const QString vips = QStandardPaths::findExecutable(QStringLiteral("vips"));
    if (vips.isEmpty()) {
        state.SkipWithError("vips is not installed (scripts/setup.sh installs libvips-tools)");
        return;
    }
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("hist.v"));
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QProcess process;
        process.start(vips, {QStringLiteral("hist_find"), kPhoto, out});
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            state.SkipWithError("vips hist_find failed");
        seconds = double(timer.nsecsElapsed()) * 1e-9;
    }
    if (seconds > 0 && g_oursSeconds > 0)
        state.counters["vs_vips"] = g_oursSeconds / seconds;
}
BENCHMARK(BM_VipsHistFind)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
