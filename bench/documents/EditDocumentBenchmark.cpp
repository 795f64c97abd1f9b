// Opening for editing the edit document of the 24-megapixel benchmark DNG, whose sidecar holds
// an edit with every adjustment class applied and all three thumbnails, with the full-size
// preview beside it. Goal: under 25 ms on 8 cores.
//   BM_OpenForEditing/0  the manager's call as the editor makes it, the photo opened before
//                        (its decode check passed for the unchanged file)
//   BM_OpenForEditing/1  the same for a photo changed since (its modification time moves on
//                        each time), so that the decode check runs
//   BM_OpenSteps         the first-time work step by step; counters give each step's time
//                        (…_ms) and share of the whole (…_share, in percent)
// Run from the build folder with LUMORA_HOME pointing at a scratch folder (set here when absent).
#include "bench/raw/BenchDNG.h"
#include "bench/documents/BenchmarkMain.h"

#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/BasicsAdjustment.h"
#include "LumoraExtension/model/BlackAndWhiteAdjustment.h"
#include "LumoraExtension/model/ChannelMixerAdjustment.h"
#include "LumoraExtension/model/ChromaticAberrationAdjustment.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/DepthAdjustment.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/EnhanceAdjustment.h"
#include "LumoraExtension/model/HSLColorAdjustment.h"
#include "LumoraExtension/model/LevelsAdjustment.h"
#include "LumoraExtension/model/PerspectiveAdjustment.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/model/SharpenAdjustment.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/model/VignetteAdjustment.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "LumoraExtension/render/AutoEnhanceAdjustment.h"
#include "LumoraExtension/render/LUTAdjustment.h"
#include "LumoraExtension/render/RenderRegistration.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/foundation/MappedFile.h"
#include "platform/foundation/PropertyList.h"
#include "platform/imageio/CGImageSource.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace {

// Red rises with x and green with y, while blue repeats every 256 steps along the diagonal, so no
// large area is flat. Integer division keeps the ramps below 255: at width 1024 the last column
// gives 1023 * 255 / 1024 = 254. qRgb sets alpha to 255, so the picture is opaque.
CGImageRef gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        // Format_ARGB32 stores a pixel as one 32-bit value, which is what makes the cast to QRgb
        // valid.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qRgb(x * 255 / width, y * 255 / height, (x + y) % 256);
    }
    return NSCGImage::imageWithNSImage(image)->cgImage();
}

/// The DNG's asset, with its sidecar and preview written once.
std::shared_ptr<PHURLAsset> preparedAsset(benchmark::State& state)
{
    // Kept for the whole process: both benchmarks, and each repeated call of them by the library,
    // share one asset, so the costly encoding and saving happen once and outside the timed loops.
    static std::shared_ptr<PHURLAsset> asset;
    if (asset)
        return asset;
    const QString dng = lumora::bench::benchmarkDNG();
    // An empty path means failure. The asset stays null, so the next caller tries again, and
    // callers must return on null without entering their loop.
    if (dng.isEmpty()) {
        state.SkipWithError("the benchmark DNG could not be made");
        return nullptr;
    }
    asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(dng));
    // The model serves only to turn the adjustments into the data stored in the document; it is
    // not kept.
    auto model = std::make_shared<EditModel>(asset->url());
    QList<AdjustmentPtr> adjustments{
        std::make_shared<RFTAdjustment>(),        std::make_shared<ChromaticAberrationAdjustment>(),
        std::make_shared<WhiteBalanceAdjustment>(), std::make_shared<ToneAdjustment>(),
        std::make_shared<LevelsAdjustment>(),     std::make_shared<CurvesAdjustment>(),
        std::make_shared<DepthAdjustment>(),      std::make_shared<BasicsAdjustment>(),
        std::make_shared<AutoEnhanceAdjustment>(), std::make_shared<EnhanceAdjustment>(),
        std::make_shared<LUTAdjustment>(),        std::make_shared<HSLColorAdjustment>(),
        std::make_shared<ChannelMixerAdjustment>(), std::make_shared<BlackAndWhiteAdjustment>(),
        std::make_shared<PerspectiveAdjustment>(), std::make_shared<SharpenAdjustment>(),
        std::make_shared<CropAdjustment>(),       std::make_shared<VignetteAdjustment>()};
    // Has to come before adjustmentData() is read below, so that the saved edit holds the applied
    // state.
    for (const auto& adjustment : adjustments)
        adjustment->setApplied(true);
    model->setAdjustments(adjustments);
    auto document = std::make_shared<EditDocument>();
    document->openWithAsset(asset);
    document->setAdjustmentData(model->adjustmentData());
    // Each thumbnail is filed under its width as text, at a ratio of 3:2 rounded down: 1024 gives
    // 682 rows, 512 gives 341 and 256 gives 170.
    for (const int size : {1024, 512, 256})
        document->setThumbnailImage(gradient(size, size * 2 / 3), QString::number(size));
    // The key "0" holds the full-size preview, 6000 × 4000 = 24 million pixels.
    document->setThumbnailImage(gradient(6000, 4000), QStringLiteral("0"));
    NSError error;
    // On a failed save the static asset is dropped again. Otherwise the next call would return it
    // early and measure a photo whose sidecar was not written.
    if (!document->saveWithError(&error)) {
        state.SkipWithError(qPrintable(error.localizedDescription()));
        asset.reset();
    }
    return asset;
}

using Clock = std::chrono::steady_clock;
// Fractional milliseconds, so steps far shorter than 1 ms still add up. The steady clock is
// unaffected by changes to the system time.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One manager serves all iterations of a run, so whatever it remembers of the photo carries over
// between them. The local document reference is released inside the timed part.
void BM_OpenForEditing(benchmark::State& state)
{
    const auto asset = preparedAsset(state);
    if (!asset)
        return;
    EditDocumentManager manager;
    const bool changed = state.range(0) == 1;
    // Read once from the file and then advanced by a whole second per iteration: three iterations
    // set +1, +2 and +3 s. Each open thus sees a time different from the last, even on a file
    // system with coarse time stamps.
    QDateTime stamp = QFileInfo(asset->url().toLocalFile()).lastModified();
    for (auto _ : state) {
        if (changed) {
            state.PauseTiming();
            // setFileTime needs an open file, and ReadWrite keeps its contents where WriteOnly
            // alone would truncate the photo.
            QFile file(asset->url().toLocalFile());
            stamp = stamp.addSecs(1);
            if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(stamp, QFileDevice::FileModificationTime))
                return state.SkipWithError("the photo's time cannot be set");
            // Closed before the clock resumes, so that closing is not counted as part of the open.
            file.close();
            state.ResumeTiming();
        }
        auto document = manager.editDocumentForAsset(asset, true, false);
        // Empty adjustment data counts as a failure too: a document without its edit would give a
        // time that looks good but means nothing.
        if (!document || document->adjustmentData().isEmpty()) {
            state.SkipWithError("the document did not open");
            return;
        }
        benchmark::DoNotOptimize(document);
    }
    const QString sidecar = EditDocument::fullEditDocumentPathForAsset(asset);
    state.counters["sidecar_KB"] = double(QFileInfo(sidecar).size()) / 1024.0;
}
// Wall time, because waiting for the disk or for other threads would not show in this thread's CPU
// time.
BENCHMARK(BM_OpenForEditing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each step has its own stopwatch and sum, and the shares relate to the total of these sums, not
// to the time the library reports.
void BM_OpenSteps(benchmark::State& state)
{
    const auto asset = preparedAsset(state);
    if (!asset)
        return;
    const auto services = LibraryServices::shared();
    const QUrl url = asset->url();
    double identifier = 0, sidecar = 0, map = 0, source = 0, rawFilter = 0, record = 0;
    const QVariantMap hint{{kCGImageSourceTypeIdentifierHint, QStringLiteral("com.adobe.raw-image")}};
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(services->identifierForAsset(asset));
        identifier += msSince(start);

        // Opening reads the identifier again with the sidecar: the difference is the read.
        start = Clock::now();
        auto document = std::make_shared<EditDocument>();
        document->openWithAsset(asset);
        sidecar += msSince(start);

        // The decode check: one mapping of the file shared by the image source and the RAW filter.
        start = Clock::now();
        // A failed mapping leaves the bytes empty, and the steps below still run on them.
        const auto mapped = MappedFile::map(url.toLocalFile());
        const QByteArray bytes = mapped ? mapped->bytes() : QByteArray();
        map += msSince(start);

        start = Clock::now();
        const CGImageSourceRef imageSource = CGImageSourceCreateWithData(bytes, hint);
        benchmark::DoNotOptimize(CGImageSourceGetStatus(imageSource));
        source += msSince(start);

        start = Clock::now();
        // The filter is a temporary, so releasing it is counted in this step as well.
        benchmark::DoNotOptimize(CIRAWFilter::filterWithImageData(bytes, hint, mapped));
        rawFilter += msSince(start);

        start = Clock::now();
        services->insertURLIntoBookmarkList(QStringLiteral("singleFileEditor"), url, 0);
        services->storeSignatureForAsset(asset, true, document, true);
        record += msSince(start);
    }
    // Must precede the total, or the identifier would count twice: sums of 10 ms for the
    // identifier and 30 ms for opening leave 20 ms for the sidecar.
    sidecar -= identifier;
    const double total = identifier + sidecar + map + source + rawFilter + record;
    const double n = double(state.iterations());
    // Takes a sum over all iterations: 40 ms over 20 iterations, with a total of 200 ms, is
    // reported as 2 ms and 20 percent.
    const auto report = [&](const char* name, double ms) {
        state.counters[std::string(name) + "_ms"] = ms / n;
        state.counters[std::string(name) + "_share"] = total > 0 ? 100.0 * ms / total : 0;
    };
    report("identifier", identifier);
    report("sidecar", sidecar);
    report("map", map);
    report("imagesource", source);
    report("rawfilter", rawFilter);
    report("record", record);
}
BENCHMARK(BM_OpenSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// No setUp is passed: the first benchmark to run prepares the asset, by which time the render
// classes and library services are installed.
int main(int argc, char** argv)
{
    return lumora::bench::runDocumentBenchmarks(argc, argv);
}
