// Developing the 24-megapixel benchmark DNG: ours at full size and as a quarter-size draft,
// LibRaw's own AHD pipeline, and the peers (dcraw_emu, rawtherapee-cli, darktable-cli) when
// they are installed. Peers are timed as whole processes (decode, develop, write a file);
// ours decode and develop into memory.
#include "BenchDNG.h"

#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImageProvider.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/coreimage/RAWDevelop.h"
#include "platform/coreimage/RAWLensCorrection.h"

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
#include <sys/resource.h>

namespace {

// Page faults of the process so far: each is a first touch of fresh memory (or a huge
// page's 2 MB of it being cleared).
double processMinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt);
}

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

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return !path.isEmpty() && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray dngBytes() { return fileBytes(dngPath()); }

// The benchmark picture labelled with the Sony camera and lens it came from, for lens correction.
const QString& lensDNGPath()
{
    static const QString path = lumora::bench::benchmarkLensDNG();
    return path;
}

// Every input the detail, tone and lens stages read, on.
const QVariantMap& allNewInputs()
{
    static const QVariantMap values{{kCIInputLuminanceNoiseReductionAmountKey, 0.5},
                                    {kCIInputColorNoiseReductionAmountKey, 0.5},
                                    {kCIInputNoiseReductionDetailAmountKey, 0.5},
                                    {kCIInputNoiseReductionContrastAmountKey, 0.5},
                                    {kCIInputNoiseReductionSharpnessAmountKey, 0.5},
                                    {kCIInputMoireAmountKey, 0.5},
                                    {kCIInputLocalToneMapAmountKey, 0.5},
                                    {kCIInputEnableVendorLensCorrectionKey, 1}};
    return values;
}

// The whole image into 8-bit pixels of the context's output space.
void renderWhole(benchmark::State& state, const CIContext& context, const CIImagePtr& image,
                 std::vector<std::uint8_t>* pixels)
{
    const CGRect extent = image->extent();
    const auto w = static_cast<std::size_t>(extent.size.width), h = static_cast<std::size_t>(extent.size.height);
    pixels->resize(w * h * 4);
    context.render(image, pixels->data(), static_cast<std::ptrdiff_t>(w * 4), extent, kCIFormatRGBA8,
                   context.outputColorSpace());
    benchmark::DoNotOptimize(pixels->data());
    state.counters["megapixels"] = static_cast<double>(w * h) / 1e6;
}

// Opening the file (LibRaw unpack and our copy of the mosaic) and developing it into an 8-bit
// sRGB bitmap; a scale of 0 only opens. `includeOpen` times the opening too.
void develop(benchmark::State& state, double scale, bool includeOpen, const QByteArray& data = dngBytes(),
             const QVariantMap& values = {})
{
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
        for (auto it = values.begin(); it != values.end(); ++it)
            filter->setValue(it.value(), it.key());
        // A fresh context each time: nothing cached from the previous iteration.
        context = CIContext::contextWithOptions();
        renderWhole(state, *context, filter->outputImage(), &pixels);
        cpu += processCPUSeconds() - start;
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

// The whole development of the Sony-labelled file, opening included, with moiré, noise
// reduction and its detail, contrast and sharpness, lens correction and local tone mapping
// on: side by side with BM_PeerDarktableLens.
void BM_LumoraOpenAndDevelopAllInputs(benchmark::State& state)
{
    const QByteArray data = fileBytes(lensDNGPath());
    if (data.isEmpty()) {
        state.SkipWithError("lens benchmark DNG missing (exiftool?)");
        return;
    }
    if (!CIRAWFilter::filterWithImageData(data)->valueForKey(kCIActiveKeys).toStringList().contains(
            kCIInputEnableVendorLensCorrectionKey)) {
        state.SkipWithError("lensfun does not know the benchmark's lens");
        return;
    }
    develop(state, 1.0, true, data, allNewInputs());
}
BENCHMARK(BM_LumoraOpenAndDevelopAllInputs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A 24-megapixel linear picture made on request and never cached, so that a stage's time is
// its own plus this source's (BM_RAWStage/0).
class LinearPicture final : public CIImageProvider {
public:
    void provideRGBA(int x, int y, int width, int height, float* dst, std::ptrdiff_t stride) const override
    {
        for (int r = 0; r < height; ++r) {
            float* out = dst + r * stride;
            for (int i = 0; i < width; ++i) {
                const int px = x + i, py = y + r;
                const float base = 0.02f + 0.8f * static_cast<float>(px) / 6000.f;
                const float texture = ((px * 7 + py * 13) & 15) * 0.004f;
                out[4 * i] = base + texture;
                out[4 * i + 1] = 0.9f * base + texture * ((px & 1) ? 1.5f : 0.5f);
                out[4 * i + 2] = 0.7f * base + texture;
                out[4 * i + 3] = 1.f;
            }
        }
    }
    bool isExpensive() const override { return false; }
};

// Each stage alone over the 24-megapixel picture, rendered whole into 8-bit pixels:
// 0 the source alone, 1 moiré, 2 noise reduction with detail, 3 contrast and sharpness after
// noise reduction (without the reduction itself), 4 lens correction, 5 local tone mapping.
void BM_RAWStage(benchmark::State& state)
{
    using namespace lumora::raw;
    LensProfilePtr lens;
    if (state.range(0) == 4) {
        lens = findLensProfile({QStringLiteral("Sony"), QStringLiteral("ILCE-6000"), QString(),
                                QStringLiteral("E PZ 16-50mm F3.5-5.6 OSS"), 22, 8, 0});
        if (!lens) {
            state.SkipWithError("lensfun does not know the lens");
            return;
        }
    }
    // Made anew for each iteration: nothing the stage keeps while its image lives carries over.
    auto stageImage = [&] {
        const CIImagePtr picture =
            CIImage::imageWithImageProvider(std::make_shared<LinearPicture>(), CGRectMake(0, 0, 6000, 4000));
        switch (state.range(0)) {
        case 1: return applyMoireReduction(picture, 0.5);
        case 2: return applyNoiseReduction(picture, 0.5, 0.5, 0.5);
        case 3: return applyNoiseRefinement(picture, 0.5, 0.5, 0.5);
        case 4: return applyLensCorrection(picture, lens);
        case 5: return applyLocalToneMap(picture, 0.5);
        default: return picture;
        }
    };
    static const char* const names[] = {"source", "moire", "noise+detail", "contrast+sharpness", "lens", "local tone"};
    state.SetLabel(names[state.range(0)]);
    std::vector<std::uint8_t> pixels(6000u * 4000u * 4u);
    double cpu = 0;
    for (auto _ : state) {
        const double start = processCPUSeconds();
        CIContextPtr context = CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant()}});
        const CIImagePtr image = stageImage();
        context->render(image, pixels.data(), 6000 * 4, image->extent(), kCIFormatRGBA8, nullptr);
        benchmark::DoNotOptimize(pixels.data());
        cpu += processCPUSeconds() - start;
    }
    // The whole process's processor time: on a shared machine the steadier figure.
    state.counters["cpu_ms"] = cpu * 1000.0 / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}
BENCHMARK(BM_RAWStage)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A re-render at 2560 × 1707 (the file's 3:2 on a 2560 × 1600 screen) after one new slider
// moved, with the context (and its cached development) kept from the previous frame, as the
// editor renders during a drag. Args: the key moved; 1 with every other new input on
// (noise reduction at 0.5), 0 with the others at the photo's defaults (noise reduction off,
// lens correction on).
void BM_SliderReRender(benchmark::State& state)
{
    static const QStringList keys{kCIInputMoireAmountKey, kCIInputNoiseReductionDetailAmountKey,
                                  kCIInputNoiseReductionContrastAmountKey, kCIInputNoiseReductionSharpnessAmountKey,
                                  kCIInputLocalToneMapAmountKey, kCIInputEnableVendorLensCorrectionKey};
    const QString key = keys.value(static_cast<int>(state.range(0)));
    state.SetLabel(key.toStdString());
    const QByteArray data = fileBytes(lensDNGPath());
    CIFilterPtr filter = data.isEmpty() ? nullptr : CIRAWFilter::filterWithImageData(data);
    if (!filter) {
        state.SkipWithError("lens benchmark DNG missing");
        return;
    }
    const double scale = 2560.0 / 6000.0;
    filter->setValue(scale, kCIInputScaleFactorKey);
    filter->setValue(true, kCIInputAllowDraftModeKey);
    if (state.range(1)) {
        for (auto it = allNewInputs().begin(); it != allNewInputs().end(); ++it)
            filter->setValue(it.value(), it.key());
    } else if (key == kCIInputNoiseReductionDetailAmountKey || key == kCIInputNoiseReductionContrastAmountKey ||
               key == kCIInputNoiseReductionSharpnessAmountKey) {
        filter->setValue(0.5, kCIInputLuminanceNoiseReductionAmountKey); // what these refine
    }
    CIContextPtr context = CIContext::contextWithOptions();
    std::vector<std::uint8_t> pixels;
    auto frame = [&] { renderWhole(state, *context, filter->outputImage(), &pixels); };
    frame(); // the development and its downscaled copy land in the context's cache
    int step = 0;
    double cpu = 0, faults = 0;
    for (auto _ : state) {
        ++step;
        const double start = processCPUSeconds();
        const double faultsBefore = processMinorFaults();
        const bool onOff = key == kCIInputEnableVendorLensCorrectionKey;
        filter->setValue(onOff ? QVariant(step % 2) : QVariant(0.3 + 0.05 * (step % 8)), key);
        frame();
        cpu += processCPUSeconds() - start;
        faults += processMinorFaults() - faultsBefore;
    }
    const double frames = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["cpu_ms"] = cpu * 1000.0 / frames;
    state.counters["faults"] = faults / frames;
}
BENCHMARK(BM_SliderReRender)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1), {0, 1}})
    ->ArgNames({"key", "all"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(std::getenv("RAW_SLIDER_FRAMES") ? std::atoi(std::getenv("RAW_SLIDER_FRAMES")) : 10);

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
void runPeer(benchmark::State& state, const QString& program, const std::function<QStringList(const QString&, const QString&)>& args,
             const QString& file = dngPath())
{
    const QString exe = QStandardPaths::findExecutable(program);
    if (exe.isEmpty()) {
        state.SkipWithError(qPrintable(program + QStringLiteral(" not installed")));
        return;
    }
    if (file.isEmpty()) {
        state.SkipWithError("benchmark DNG missing");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir home;
        const QString input = home.filePath(QStringLiteral("bench.dng"));
        QFile::copy(file, input);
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

// darktable-cli with its default pipeline, its configuration and library kept out of HOME.
QStringList darktableArguments(const QString& in, const QString& home)
{
    return {in, home + QStringLiteral("/out.jpg"), QStringLiteral("--core"), QStringLiteral("--configdir"),
            home + QStringLiteral("/dt"), QStringLiteral("--library"), QStringLiteral(":memory:")};
}

void BM_PeerDarktable(benchmark::State& state)
{
    runPeer(state, QStringLiteral("darktable-cli"), darktableArguments);
}
BENCHMARK(BM_PeerDarktable)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// darktable-cli's default pipeline on the Sony-labelled file (the peer of
// BM_LumoraOpenAndDevelopAllInputs).
void BM_PeerDarktableLens(benchmark::State& state)
{
    if (lensDNGPath().isEmpty()) {
        state.SkipWithError("lens benchmark DNG missing");
        return;
    }
    runPeer(state, QStringLiteral("darktable-cli"), darktableArguments, lensDNGPath());
}
BENCHMARK(BM_PeerDarktableLens)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
