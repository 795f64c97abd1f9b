// Renderer speed on the 24-megapixel Sony JPEG (argument 0) and the 24-megapixel benchmark
// DNG made from it (argument 1) with a full edit (white balance, tone, basics, curves, HSL,
// sharpen, crop, vignette). Goals:
//  (a) a full-size export to JPEG faster than darktable-cli and rawtherapee-cli on the same
//      file                                         BM_ExportToJPEG vs BM_Peer/darktable, /rawtherapee
//  (b) a 2560 × 1600 screen render after one slider change, source cached, at most 1/20 of
//      the export render and at most 50 ms        BM_ScreenRenderAfterSliderChange vs BM_ExportRender
//  (c) the full-size export's peak memory at most 1.5 GB, measured in a child process
//                                                   BM_ExportPeakMemory (counter peak_MB)
// Run from the build folder; the peers are skipped when their programs are not installed.
// The counter cpu_ms is the whole process's processor time per iteration: on a loaded machine
// it shows what a change saves when wall times are noisy.
#include "bench/raw/BenchDNG.h"
#include "bench/render/BenchEdit.h"

#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "platform/display/CGLContext.h"
#include "platform/imageio/CGImageDestination.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <utility>
#include "LumoraBuildPaths.h"

namespace {

using lumora::bench::fullEdit;

const QString kPhoto = QStringLiteral(LUMORA_FIXTURES_DIR "/jpeg/sony-a6000.jpg");
const CGRect kCrop = lumora::bench::kFullEditCrop;

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

/// The file of a benchmark argument: 0 the Sony JPEG, 1 the benchmark DNG (made on first use).
QString photo(int64_t which)
{
    if (which == 0)
        return kPhoto;
    static const QString dng = lumora::bench::benchmarkDNG();
    return dng;
}

const char* photoLabel(int64_t which)
{
    return which == 0 ? "jpeg" : "dng";
}

double processCPUSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

/// Reports the process's processor time per iteration since `start`.
void reportCPU(benchmark::State& state, double start)
{
    state.counters["cpu_ms"] = benchmark::Counter((processCPUSeconds() - start) * 1000.0 / double(state.iterations()));
}

bool havePhoto(benchmark::State& state, int64_t which)
{
    state.SetLabel(photoLabel(which));
    if (QFileInfo::exists(kPhoto) && QFileInfo::exists(photo(which)))
        return true;
    state.SkipWithError("the Sony fixture is not present");
    return false;
}

/// The export's JPEG file of a rendered bitmap, at the quality the peers are given too.
bool writeJPEG(const CGImageRef& image, const QString& out)
{
    const CGImageDestinationRef destination =
        CGImageDestinationCreateWithURL(QUrl::fromLocalFile(out), QStringLiteral("public.jpeg"), 1, {});
    CGImageDestinationAddImage(destination, image, {{kCGImageDestinationLossyCompressionQuality, 0.9}});
    return CGImageDestinationFinalize(destination);
}

/// The full-size 8-bit render of the full edit, as the export renders it.
CGImageRef renderExport(const QString& file)
{
    const EditModelPtr model = fullEdit(file, 0.3);
    const auto renderer = std::make_shared<macOSRenderer>(model, QUrl(), QByteArray(), QString(), true, true);
    std::promise<CGImageRef> done;
    renderer->renderCGImageAtSize(kCrop.size, model, CGColorSpaceCreateWithName(kCGColorSpaceSRGB), 1.0, 8, nullptr,
                                  [&](const CGImageRef& image, const NSError*, bool success) {
                                      done.set_value(success ? image : nullptr);
                                  });
    return done.get_future().get();
}

/// One export as the image-file writing routine does it: a minimal export renderer, the
/// full-size 8-bit render, and the JPEG file.
bool exportOnce(const QString& file, const QString& out, bool writeFile = true)
{
    CGImageRef image = renderExport(file);
    if (!image)
        return false;
    return !writeFile || writeJPEG(std::exchange(image, nullptr), out);
}

void BM_ExportToJPEG(benchmark::State& state)
{
    if (!havePhoto(state, state.range(0)))
        return;
    const QString out = scratch().filePath(QStringLiteral("lumora.jpg"));
    const double start = processCPUSeconds();
    for (auto _ : state)
        if (!exportOnce(photo(state.range(0)), out))
            state.SkipWithError("export failed");
    reportCPU(state, start);
}
BENCHMARK(BM_ExportToJPEG)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ExportRender(benchmark::State& state)
{
    if (!havePhoto(state, state.range(0)))
        return;
    const double start = processCPUSeconds();
    for (auto _ : state)
        if (!exportOnce(photo(state.range(0)), QString(), false))
            state.SkipWithError("export failed");
    reportCPU(state, start);
}
BENCHMARK(BM_ExportRender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

/// Writing the JPEG alone (BM_ExportToJPEG less BM_ExportRender), from a bitmap rendered once.
void BM_ExportWriteJPEG(benchmark::State& state)
{
    if (!havePhoto(state, state.range(0)))
        return;
    const CGImageRef image = renderExport(photo(state.range(0)));
    if (!image) {
        state.SkipWithError("export failed");
        return;
    }
    const QString out = scratch().filePath(QStringLiteral("lumora-write.jpg"));
    const double start = processCPUSeconds();
    for (auto _ : state)
        if (!writeJPEG(image, out))
            state.SkipWithError("writing failed");
    reportCPU(state, start);
    state.counters["file_MB"] = double(QFileInfo(out).size()) / 1e6;
}
BENCHMARK(BM_ExportWriteJPEG)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Peer(benchmark::State& state)
{
    if (!havePhoto(state, state.range(1)))
        return;
    const QString input = photo(state.range(1));
    const bool darktable = state.range(0) == 0;
    const QString program =
        QStandardPaths::findExecutable(darktable ? QStringLiteral("darktable-cli") : QStringLiteral("rawtherapee-cli"));
    state.SetLabel(std::string(darktable ? "darktable-cli " : "rawtherapee-cli ") + photoLabel(state.range(1)));
    if (program.isEmpty()) {
        state.SkipWithError("not installed");
        return;
    }
    QTemporaryDir home;
    const QString out = scratch().filePath(darktable ? QStringLiteral("darktable.jpg") : QStringLiteral("rt.jpg"));
    // Both peers write what our export writes: a 5400 × 3600 JPEG at quality 90 without chroma
    // subsampling. darktable has no crop without an edit of its own, so it scales its full
    // frame to that size with its default processing; RawTherapee crops as its profile says.
    const QStringList arguments =
        lumora::bench::peerArguments(darktable, input, out, home.filePath("dt"), scratch().path());
    for (auto _ : state) {
        if (!lumora::bench::runPeer(program, arguments, home.path(), out)) {
            state.SkipWithError("the peer failed");
            return;
        }
    }
    const CGImageSourceRef written = CGImageSourceCreateWithURL(QUrl::fromLocalFile(out));
    const QVariantMap properties = CGImageSourceCopyPropertiesAtIndex(written, 0);
    state.counters["width"] = properties.value(kCGImagePropertyPixelWidth).toDouble();
    state.counters["height"] = properties.value(kCGImagePropertyPixelHeight).toDouble();
    state.counters["file_MB"] = double(QFileInfo(out).size()) / 1e6;
}
BENCHMARK(BM_Peer)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ScreenRenderAfterSliderChange(benchmark::State& state)
{
    if (!havePhoto(state, state.range(0)))
        return;
    const QString file = photo(state.range(0));
    const QUrl url = QUrl::fromLocalFile(file);
    CGLContextRef gl;
    const auto format = std::make_shared<CGLPixelFormat>();
    CGLCreateContext(format, nullptr, &gl);
    EditModelPtr model = fullEdit(file, 0.3);
    const auto renderer = std::make_shared<macOSRenderer>(model, url, gl, format, QVariantMap(), QByteArray(),
                                                          QString(), false, false);
    const CGSize size = CGSizeMake(2560, 1600);
    const double scale = size.width / kCrop.size.width;
    auto render = [&](const EditModelPtr& edit) {
        bool ok = false;
        renderer->renderCIImageAtSize(size, edit, CGRectZero, scale, false, false, 8, nullptr, true, true, false,
                                      false, false, false,
                                      [&ok](const CIImagePtr& image, const EditModelPtr&, const NSError*, bool done) {
                                          ok = done && image;
                                      });
        return ok;
    };
    if (!render(model)) { // decodes and caches the source
        state.SkipWithError("screen render failed");
        return;
    }
    double exposure = 0.3;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        exposure += 0.01; // one slider step
        model = fullEdit(file, exposure);
        const double start = processCPUSeconds();
        state.ResumeTiming();
        if (!render(model))
            state.SkipWithError("screen render failed");
        cpu += processCPUSeconds() - start;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000.0 / double(state.iterations()));
}
BENCHMARK(BM_ScreenRenderAfterSliderChange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30)
    ->ComputeStatistics("median", [](const std::vector<double>& v) {
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    });

void BM_ExportPeakMemory(benchmark::State& state)
{
    if (!havePhoto(state, state.range(0)))
        return;
    double peak = 0;
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--export-once"), photo(state.range(0))});
        if (!child.waitForFinished(300000) || child.exitCode() != 0) {
            state.SkipWithError("the export child failed");
            return;
        }
        peak = QString::fromLatin1(child.readAllStandardOutput()).trimmed().toDouble();
    }
    state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_ExportPeakMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

/// This process's own peak resident size. getrusage's maximum would not do: it survives exec,
/// so a child started from a benchmark process that holds large images reports the parent's.
double peakResidentMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--export-once") == 0) {
        // The child of BM_ExportPeakMemory: one export of the file argv[2], then the peak
        // resident size in MB.
        const bool ok = exportOnce(QString::fromLocal8Bit(argv[2]), scratch().filePath(QStringLiteral("child.jpg")));
        std::printf("%.1f\n", peakResidentMB());
        return ok ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
