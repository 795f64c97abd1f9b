// Developing the 24-megapixel benchmark DNG: ours at full size and as a quarter-size draft,
// LibRaw's own AHD pipeline, and the peers (dcraw_emu, rawtherapee-cli, darktable-cli) when
// they are installed. Peers are timed as whole processes (decode, develop, write a file);
// ours decode and develop into memory.
#include "BenchDNG.h"

#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIRAWFilter.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

double processCPUSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

const QString& dngPath()
{
    static const QString path = lumora::bench::benchmarkDNG();
    return path;
}

QByteArray dngBytes()
{
    QFile f(dngPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening the file (LibRaw unpack and our copy of the mosaic) and developing it into an 8-bit
// sRGB bitmap; a scale of 0 only opens. `includeOpen` times the opening too.
void develop(benchmark::State& state, double scale, bool includeOpen)
{
    const QByteArray data = dngBytes();
    if (data.isEmpty()) {
        state.SkipWithError("benchmark DNG missing");
        return;
    }
    std::vector<std::uint8_t> pixels;
    CIFilterPtr filter;
    CIContextPtr context;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous iteration's filter and cache are released outside the timed part.
        filter.reset();
        context.reset();
        double start = processCPUSeconds();
        if (includeOpen)
            state.ResumeTiming();
        filter = CIRAWFilter::filterWithImageData(data);
        if (!filter) {
            state.SkipWithError("cannot open the DNG");
            return;
        }
        if (!includeOpen) {
            start = processCPUSeconds();
            state.ResumeTiming();
        }
        if (scale <= 0) {
            cpu += processCPUSeconds() - start;
            continue;
        }
        filter->setValue(scale, kCIInputScaleFactorKey);
        filter->setValue(scale < 1.0, kCIInputAllowDraftModeKey);
        CIImagePtr image = filter->outputImage();
        // A fresh context each time: nothing cached from the previous iteration.
        context = CIContext::contextWithOptions();
        const CGRect extent = image->extent();
        const auto w = static_cast<std::size_t>(extent.size.width), h = static_cast<std::size_t>(extent.size.height);
        pixels.resize(w * h * 4);
        context->render(image, pixels.data(), static_cast<std::ptrdiff_t>(w * 4), extent, kCIFormatRGBA8,
                        context->outputColorSpace());
        benchmark::DoNotOptimize(pixels.data());
        cpu += processCPUSeconds() - start;
        state.counters["megapixels"] = static_cast<double>(w * h) / 1e6;
    }
    // The whole process's processor time: the development runs on every core.
    state.counters["cpu_ms"] = cpu * 1000.0 / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

// What a peer does: open and develop at full size (without writing a file).
void BM_LumoraOpenAndDevelopFull(benchmark::State& state) { develop(state, 1.0, true); }
BENCHMARK(BM_LumoraOpenAndDevelopFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LumoraOpen(benchmark::State& state) { develop(state, 0.0, true); }
BENCHMARK(BM_LumoraOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Developing an opened file, as the editor's renders do: full size and the quarter-size draft.
void BM_LumoraDevelopFull(benchmark::State& state) { develop(state, 1.0, false); }
BENCHMARK(BM_LumoraDevelopFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LumoraDraftQuarter(benchmark::State& state) { develop(state, 0.25, false); }
BENCHMARK(BM_LumoraDraftQuarter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// LibRaw's own development (AHD, camera white balance, sRGB, 16 bits) in this process.
void BM_LibRawAHD(benchmark::State& state)
{
    QByteArray data = dngBytes();
    if (data.isEmpty()) {
        state.SkipWithError("benchmark DNG missing");
        return;
    }
    for (auto _ : state) {
        auto raw = std::make_unique<LibRaw>(0);
        raw->imgdata.params.use_camera_wb = 1;
        raw->imgdata.params.user_qual = 3;
        raw->imgdata.params.output_bps = 16;
        if (raw->open_buffer(data.data(), static_cast<size_t>(data.size())) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS ||
            raw->dcraw_process() != LIBRAW_SUCCESS) {
            state.SkipWithError("LibRaw failed");
            return;
        }
        benchmark::DoNotOptimize(raw->imgdata.image);
    }
}
BENCHMARK(BM_LibRawAHD)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A peer program over the DNG, as a whole process; skipped when it is not installed.
void runPeer(benchmark::State& state, const QString& program, const std::function<QStringList(const QString&, const QString&)>& args)
{
    const QString exe = QStandardPaths::findExecutable(program);
    if (exe.isEmpty()) {
        state.SkipWithError(qPrintable(program + QStringLiteral(" not installed")));
        return;
    }
    if (dngPath().isEmpty()) {
        state.SkipWithError("benchmark DNG missing");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir home;
        const QString input = home.filePath(QStringLiteral("bench.dng"));
        QFile::copy(dngPath(), input);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        state.ResumeTiming();
        process.start(exe, args(input, home.path()));
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
            state.SkipWithError(qPrintable(program + QStringLiteral(" failed")));
            return;
        }
    }
}

void BM_PeerDcrawEmu(benchmark::State& state)
{
    runPeer(state, QStringLiteral("dcraw_emu"), [](const QString& in, const QString&) {
        return QStringList{QStringLiteral("-w"), QStringLiteral("-o"), QStringLiteral("1"), QStringLiteral("-4"),
                           QStringLiteral("-T"), in};
    });
}
BENCHMARK(BM_PeerDcrawEmu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_PeerRawTherapee(benchmark::State& state)
{
    runPeer(state, QStringLiteral("rawtherapee-cli"), [](const QString& in, const QString& home) {
        return QStringList{QStringLiteral("-Y"), QStringLiteral("-d"), QStringLiteral("-j90"), QStringLiteral("-o"),
                           home + QStringLiteral("/out.jpg"), QStringLiteral("-c"), in};
    });
}
BENCHMARK(BM_PeerRawTherapee)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_PeerDarktable(benchmark::State& state)
{
    runPeer(state, QStringLiteral("darktable-cli"), [](const QString& in, const QString& home) {
        return QStringList{in,
                           home + QStringLiteral("/out.jpg"),
                           QStringLiteral("--core"),
                           QStringLiteral("--configdir"),
                           home + QStringLiteral("/dt"),
                           QStringLiteral("--library"),
                           QStringLiteral(":memory:")};
    });
}
BENCHMARK(BM_PeerDarktable)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
