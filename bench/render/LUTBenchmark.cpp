// LUTs: parsing a 64-point .cube file, loading its cube-data file, and applying it to a
// 24-megapixel (6000 × 4000) image; beside them ffmpeg's lut3d filter on the same image
// and cube, when ffmpeg is installed. The ffmpeg runs include its start and reading the
// raw frame; BM_FFmpegNoFilter measures that overhead alone.
#include "LumoraExtension/render/LUTReader.h"
#include "LumoraExtension/render/RenderRegistration.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIFilter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int W = 6000, H = 4000, N = 64;

const QTemporaryDir& workFolder()
{
    static const QTemporaryDir dir;
    return dir;
}

double srgbEncode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

/// A 64-point look: a soft S-curve with a warm shift, written as text like any LUT file.
QString cubePath()
{
    static const QString path = [] {
        const QString file = workFolder().filePath(QStringLiteral("look64.cube"));
        QByteArray text = "TITLE \"Bench\"\nLUT_3D_SIZE 64\n";
        text.reserve(N * N * N * 28);
        char row[96];
        for (int b = 0; b < N; ++b)
            for (int g = 0; g < N; ++g)
                for (int r = 0; r < N; ++r) {
                    const double v[3] = {r / 63.0, g / 63.0, b / 63.0};
                    double o[3];
                    for (int c = 0; c < 3; ++c)
                        o[c] = v[c] + 0.3 * (v[c] * v[c] * (3 - 2 * v[c]) - v[c]);
                    std::snprintf(row, sizeof row, "%.6f %.6f %.6f\n", std::min(1.0, o[0] * 1.04), o[1], o[2] * 0.92);
                    text += row;
                }
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return file;
    }();
    return path;
}

LUTReaderPtr cube()
{
    static const LUTReaderPtr reader = LUTReader::initWithURL(QUrl::fromLocalFile(cubePath()));
    return reader;
}

/// Linear working-space values with detail at several scales.
float sourceValue(int x, int y, int c)
{
    const float v = 0.3f + 0.25f * std::sin(x * 0.01f) * std::cos(y * 0.013f) + 0.05f * ((x ^ y) & 7) / 7.f;
    return v * (1.f - 0.2f * c);
}

CIImagePtr sourceImage()
{
    static const CIImagePtr image = [] {
        QByteArray data(static_cast<qsizetype>(W) * H * 16, Qt::Uninitialized);
        auto* p = reinterpret_cast<float*>(data.data());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                float* px = p + (static_cast<std::size_t>(y) * W + x) * 4;
                for (int c = 0; c < 3; ++c)
                    px[c] = sourceValue(x, y, c);
                px[3] = 1.f;
            }
        return CIImage::imageWithBitmapData(data, static_cast<std::size_t>(W) * 16, CGSizeMake(W, H), kCIFormatRGBAf,
                                            nullptr);
    }();
    return image;
}

void BM_ParseCube64(benchmark::State& state)
{
    const QUrl url = QUrl::fromLocalFile(cubePath());
    for (auto _ : state) {
        const LUTReaderPtr reader = LUTReader::initWithURL(url);
        if (!reader || reader->cubeSize() != N) {
            state.SkipWithError("the 64-point cube did not parse");
            return;
        }
        benchmark::DoNotOptimize(reader->cubeData().constData());
    }
}

void BM_LoadCubeData64(benchmark::State& state)
{
    const QString path = workFolder().filePath(QStringLiteral("look64.lumoraCubeData"));
    if (!cube() || !cube()->compressCubeDataToFile(path)) {
        state.SkipWithError("cannot write the cube-data file");
        return;
    }
    const QUrl url = QUrl::fromLocalFile(path);
    for (auto _ : state) {
        const LUTReaderPtr reader = LUTReader::initWithURL(url);
        benchmark::DoNotOptimize(reader.get());
    }
}

// No colour matching at the output: the filter's pass itself is measured. The source is
// rendered once first so that the context holds it like a decoded photo.
void measureRender(benchmark::State& state, const CIImagePtr& image)
{
    const CIContextPtr context = CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant()}});
    std::vector<float> out(static_cast<std::size_t>(W) * H * 4);
    context->render(sourceImage(), out.data(), W * 16, CGRectMake(0, 0, W, H), kCIFormatRGBAf, nullptr);
    for (auto _ : state) {
        context->render(image, out.data(), W * 16, CGRectMake(0, 0, W, H), kCIFormatRGBAf, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_ApplyLUT24MP(benchmark::State& state)
{
    ensureRenderClassesRegistered();
    const CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("LUTFilter"));
    if (!filter || !cube()) {
        state.SkipWithError("no LUT filter or cube");
        return;
    }
    filter->setValue(variantFromObject(sourceImage()), kCIInputImageKey);
    filter->setValue(state.range(0) / 100.0, QStringLiteral("inputAmount"));
    filter->setValue(N, QStringLiteral("inputCubeSize"));
    filter->setValue(cube()->cubeData(), QStringLiteral("inputCubeData"));
    measureRender(state, filter->outputImage());
}

// The lookup alone, on working-space values: what the colour conversion around it costs.
void BM_CubeLookupOnly24MP(benchmark::State& state)
{
    const CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("CIColorCubeWithColorSpace"));
    if (!filter || !cube()) {
        state.SkipWithError("no colour cube filter or cube");
        return;
    }
    filter->setValue(variantFromObject(sourceImage()), kCIInputImageKey);
    filter->setValue(N, QStringLiteral("inputCubeDimension"));
    filter->setValue(cube()->cubeData(), QStringLiteral("inputCubeData"));
    measureRender(state, filter->outputImage());
}

QString ffmpegProgram() { return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); }

/// The same image for ffmpeg: planar float G, B, R of the sRGB-encoded values, the space
/// our filter looks the cube up in.
QString rawFrame()
{
    static const QString path = [] {
        const QString file = workFolder().filePath(QStringLiteral("frame.gbrpf32le"));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return QString();
        std::vector<float> plane(static_cast<std::size_t>(W) * H);
        for (int c : {1, 2, 0}) {
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    plane[static_cast<std::size_t>(y) * W + x] = static_cast<float>(srgbEncode(sourceValue(x, y, c)));
            const qint64 bytes = static_cast<qint64>(plane.size() * sizeof(float));
            if (out.write(reinterpret_cast<const char*>(plane.data()), bytes) != bytes)
                return QString();
        }
        return file;
    }();
    return path;
}

void runFFmpeg(benchmark::State& state, const QString& videoFilter)
{
    const QString program = ffmpegProgram();
    if (program.isEmpty()) {
        state.SkipWithError("ffmpeg is not installed; peer skipped");
        return;
    }
    const QString frame = rawFrame();
    if (frame.isEmpty()) {
        state.SkipWithError("cannot write the raw frame");
        return;
    }
    const QStringList arguments{"-v", "error", "-nostdin", "-f", "rawvideo", "-pix_fmt", "gbrpf32le",
                                "-s", QStringLiteral("%1x%2").arg(W).arg(H), "-i", frame, "-vf", videoFilter,
                                "-f", "null", "-"};
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            state.SkipWithError(qPrintable(QStringLiteral("ffmpeg failed: %1").arg(QString::fromUtf8(process.readAllStandardError()))));
            return;
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}

void BM_FFmpegLUT3D24MP(benchmark::State& state)
{
    runFFmpeg(state, QStringLiteral("lut3d=file='%1':interp=trilinear").arg(cubePath()));
}

void BM_FFmpegNoFilter24MP(benchmark::State& state) { runFFmpeg(state, QStringLiteral("null")); }

} // namespace

BENCHMARK(BM_ParseCube64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCubeData64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyLUT24MP)->Arg(100)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CubeLookupOnly24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FFmpegLUT3D24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_FFmpegNoFilter24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
