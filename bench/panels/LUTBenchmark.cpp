// The LUT panel's speed, over 50 distinct 33³ cubes made here. Goals:
//  (a) the 50 previews on the 512-pixel preview of the Sony JPEG (24 MP), its source cached:
//      at most 250 ms for all 50                              BM_FiftyPreviewsOnThePreview
//  (b) one highlighted entry to a new 2560 × 1600 frame: at most 30 ms
//                                                              BM_HighlightToNewFrame
//  (c) converting the 50 ".cube" files: at most 2 s            BM_ConvertFiftyCubes
//  (d) beside ffmpeg's lut3d on the same preview and cube, per LUT (counter "ffmpeg_ratio":
//      our time over ffmpeg's per frame, below 1 is faster)    BM_FiftyPreviewsOnThePreview
#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/panels/LUTUIController_Mac.h"
#include "LumoraExtension/render/LUTAdjustment.h"
#include "LumoraExtension/render/LUTSupport.h"
#include "LumoraExtension/render/RenderRegistration.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"
#include "platform/dispatch/Dispatch.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cmath>
#include "LumoraBuildPaths.h"

namespace {

constexpr int kCubes = 50;
constexpr int kEdge = 33;
const QString kPhoto = QStringLiteral(LUMORA_FIXTURES_DIR "/jpeg/sony-a6000.jpg");

/// Writes cube `k`: a per-cube curve and channel mix, so that no two are alike.
QString writeCube(const QString& folder, int k)
{
    const QString path = QDir(folder).filePath(QStringLiteral("Look %1.cube").arg(k, 2, 10, QLatin1Char('0')));
    QByteArray text = "LUT_3D_SIZE 33\n";
    // Room for 33³ = 35,937 lines. Each holds three numbers of 8 characters, two spaces and a
    // newline, 27 bytes, so 28 a line spares the text from growing in the loop.
    text.reserve(kEdge * kEdge * kEdge * 28);
    // Over k = 0 to 49 gamma runs from 0.6 to 1.58 and mix from 0 to 0.196. At k = 20 gamma is 1,
    // so only the mix of 0.08 changes the colours; at k = 0 only the curve does.
    const double gamma = 0.6 + 0.02 * k, mix = 0.004 * k;
    char line[96];
    // Red is innermost because the .cube format lists its entries with red changing fastest, then
    // green, then blue.
    for (int b = 0; b < kEdge; ++b)
        for (int g = 0; g < kEdge; ++g)
            for (int r = 0; r < kEdge; ++r) {
                const double R = r / 32.0, G = g / 32.0, B = b / 32.0;
                // Red and blue are weighted averages whose weights add up to 1, so every value
                // stays within 0 to 1 and a line always fits the buffer.
                const int n = std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n",
                                            std::pow(R, gamma) * (1 - mix) + B * mix, std::pow(G, gamma),
                                            std::pow(B, 1 / gamma) * (1 - mix) + R * mix);
                text.append(line, n);
            }
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
    return path;
}

// The files and their decoded cubes, shared by the benchmarks. A file that gives no reader adds no
// cube, so `cubes` can be shorter than `cubeFiles` and the two should not be paired by index.
struct Library {
    QStringList cubeFiles;
    QList<QByteArray> cubes;
    QString folder;
};

Library& library()
{
    // Built on the first call, inside a benchmark and so after main has set LUMORA_HOME. Every
    // benchmark calls this before its timed loop, which keeps writing and reading the files out of
    // the measurement.
    static Library lib = [] {
        Library l;
        l.folder = LUTSupport::shared().userLUTDirectory();
        QDir().mkpath(l.folder);
        for (int k = 0; k < kCubes; ++k)
            l.cubeFiles << writeCube(l.folder, k);
        for (const QString& path : l.cubeFiles)
            if (const LUTReaderPtr reader = LUTReader::initWithURL(QUrl::fromLocalFile(path)))
                l.cubes << reader->cubeData();
        return l;
    }();
    return lib;
}

/// The photo at `longSide` pixels as a plain 8-bit source, read once.
CIImagePtr cachedPreview(int longSide, QImage* out = nullptr)
{
    // Only the decoded photo is kept between calls. The scaling below runs on each call, so
    // callers fetch their source once, before timing.
    static QImage photo(kPhoto);
    const QImage scaled = photo.scaled(longSide, longSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGBA8888);
    if (out)
        *out = scaled;
    // This constructor copies the pixels, so the bytes do not depend on `scaled`, which ends with
    // the function.
    const QByteArray bytes(reinterpret_cast<const char*>(scaled.constBits()), scaled.sizeInBytes());
    return CIImage::imageWithBitmapData(bytes, scaled.bytesPerLine(), CGSizeMake(scaled.width(), scaled.height()),
                                        kCIFormatRGBA8, sRGBColorSpace());
}

// Applies one cube through LUTAdjustment's own filter setup, so the benchmarks measure the
// program's path. With no filter configured the source comes back unchanged.
CIImagePtr withLUT(const CIImagePtr& source, const QByteArray& cube)
{
    LUTAdjustment lut;
    lut.setCubeData(cube);
    lut.setCubeSize(kEdge);
    const QList<CIFilterPtr> filters = lut.configuredFiltersForImage(source, false, true, 1);
    if (filters.isEmpty())
        return source;
    filters[0]->setValue(QVariant::fromValue<NSObjectPtr>(source), kCIInputImageKey);
    return filters[0]->outputImage();
}

/// ffmpeg's lut3d on the same preview and cube, per frame, in milliseconds (0 when absent).
double ffmpegPerFrame(const QImage& preview, const QString& cube)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("preview.png"));
    preview.save(png);
    constexpr int frames = 50;
    QProcess ffmpeg;
    QElapsedTimer timer;
    timer.start();
    // -stream_loop counts repeats after the first pass, so 49 gives 50 frames. The null output
    // discards them, leaving no encoding in the time.
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-stream_loop"),
                                            QString::number(frames - 1), QStringLiteral("-i"), png,
                                            QStringLiteral("-vf"), QStringLiteral("lut3d=file=") + cube,
                                            QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    // A program that cannot start, a run over 60 seconds and a failing exit code all give 0, which
    // the caller takes as no result.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return 0;
    // Starting the process and reading the PNG are part of the elapsed time, spread over the 50
    // frames.
    return double(timer.elapsed()) / frames;
}

void BM_FiftyPreviewsOnThePreview(benchmark::State& state)
{
    Library& lib = library();
    QImage scaled;
    const CIImagePtr source = cachedPreview(512, &scaled);
    const CGRect extent = source->extent();
    const auto context = CIContext::contextWithOptions();
    std::vector<std::uint8_t> pixels(std::size_t(extent.size.width * extent.size.height * 4));
    // One iteration renders the whole set, so the reported time compares directly with the goal
    // for all 50.
    for (auto _ : state)
        for (const QByteArray& cube : lib.cubes)
            context->render(withLUT(source, cube), pixels.data(), std::ptrdiff_t(extent.size.width) * 4, extent,
                            kCIFormatRGBA8, sRGBColorSpace());
    state.counters["luts"] = double(lib.cubes.size());
    // Our time per LUT beside ffmpeg's per frame on the same 512-pixel image.
    QElapsedTimer timer;
    // A separate pass after the timed loop, so neither it nor the ffmpeg run counts in the
    // benchmark's own time.
    timer.start();
    for (const QByteArray& cube : lib.cubes)
        context->render(withLUT(source, cube), pixels.data(), std::ptrdiff_t(extent.size.width) * 4, extent,
                        kCIFormatRGBA8, sRGBColorSpace());
    const double ours = double(timer.nsecsElapsed()) / 1e6 / lib.cubes.size();
    const double theirs = ffmpegPerFrame(scaled, lib.cubeFiles.first());
    state.counters["ours_ms_per_lut"] = ours;
    state.counters["ffmpeg_ms_per_frame"] = theirs;
    // For example, 3 ms against 4 ms gives 0.75. A ratio of 0 means ffmpeg gave no time, not that
    // ours was free.
    state.counters["ffmpeg_ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_FiftyPreviewsOnThePreview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_HighlightToNewFrame(benchmark::State& state)
{
    Library& lib = library();
    const CIImagePtr source = cachedPreview(2560);
    // Scaling keeps the photo's shape, so a 3:2 photo comes out about 2560 × 1707 and is cut here
    // to 1600 rows. A wider one keeps its smaller height.
    const CGRect extent = CGRectMake(0, 0, std::min(2560.0, source->extent().size.width),
                                     std::min(1600.0, source->extent().size.height));
    const auto context = CIContext::contextWithOptions();
    std::vector<std::uint8_t> pixels(std::size_t(extent.size.width * extent.size.height * 4));
    LUTSupport::shared().reloadLUTs();
    int k = 0;
    double readMs = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        // As a highlight does: the entry's cube from the reader cache, then the frame.
        clock.start();
        const LUTNodePtr node = LUTNode::lutNodeWithEncodedFilePath(
            LUTSupport::shared().encodedPathForStorage(lib.cubeFiles[k++ % kCubes]), QStringLiteral("Look"));
        const LUTReaderPtr reader = LUTSupport::shared().lutReaderForLUTNode(node);
        // Sums building the node, encoding its path and getting the reader. The frame's render is
        // left out of this sum but counts in the benchmark's time.
        readMs += double(clock.nsecsElapsed()) / 1e6;
        context->render(withLUT(source, reader ? reader->cubeData() : QByteArray()), pixels.data(),
                        std::ptrdiff_t(extent.size.width) * 4, extent, kCIFormatRGBA8, sRGBColorSpace());
    }
    // Each entry is highlighted once, so every cube is read from its file: the rest is the frame.
    state.counters["read_ms"] = readMs / double(state.iterations());
    state.counters["width"] = extent.size.width;
    state.counters["height"] = extent.size.height;
}
// The count matches kCubes. With more iterations the index would wrap round to entries already
// read, and read_ms would no longer be the cost of a first read.
BENCHMARK(BM_HighlightToNewFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

void BM_ConvertFiftyCubes(benchmark::State& state)
{
    Library& lib = library();
    for (auto _ : state) {
        state.PauseTiming();
        // Removes what the previous round converted, so each round starts from the ".cube" files
        // alone. Removing a file that is not there does no harm.
        for (const QString& path : lib.cubeFiles)
            QFile::remove(LUTSupport::compressedFileNameForLUTName(path));
        const QList<LUTNodePtr> nodes = LUTSupport::shared().scanForForeignLUTsInDirectory(lib.folder);
        state.ResumeTiming();
        bool done = false;
        QStringList failed;
        LUTSupport::shared().asyncConvertLUTNodes(nodes, {}, [&](const QStringList& f) {
            failed = f;
            done = true;
        });
        // The order matters: the empty block waits for its turn on the LUT queue, then the drain
        // runs what was posted to the main queue. The completion writes to this round's locals, so
        // it has to run before the round ends.
        dispatch_sync(LUTSupport::shared().lutQueue(), [] {});
        dispatch_main_queue_drain();
        // Also checks that the scan found all 50 files, since a shorter list would give a
        // flattering time.
        if (!done || !failed.isEmpty() || nodes.size() != kCubes)
            state.SkipWithError("conversion failed");
    }
}
BENCHMARK(BM_ConvertFiftyCubes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // Declared first so that it is destroyed last: the folder outlives the application object and
    // is removed when main returns.
    QTemporaryDir home;
    qputenv("LUMORA_HOME", home.path().toUtf8());
    QApplication application(argc, argv);
    ensureRenderClassesRegistered();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
