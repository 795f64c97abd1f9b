// The face search at the size the automatic adjustments analyse (long side 1024), on a
// drawn portrait and on a landscape without faces, for both models; and the whole automatic
// adjustments of that image, face balance included.
#include "platform/coreimage/CIAutoAdjustment.h"
#include "platform/coreimage/CIDetector.h"
#include "platform/coreimage/CIImage.h"
#include "platform/graphics/CGColorSpace.h"
#include "tests/support/SyntheticScenes.h"

#include <benchmark/benchmark.h>

namespace {

CIImagePtr analysisImage(bool portrait)
{
    const lumora::test::Scene scene =
        portrait ? lumora::test::syntheticPortrait(1024, 768) : lumora::test::syntheticLandscape(1024, 683);
    const QByteArray bytes(reinterpret_cast<const char*>(scene.rgba.data()), qsizetype(scene.rgba.size()));
    return CIImage::imageWithBitmapData(bytes, scene.rowBytes(), CGSizeMake(scene.width, scene.height), kCIFormatRGBA8,
                                        CGColorSpaceCreateWithName(kCGColorSpaceSRGB));
}

/// Args: portrait (1) or landscape (0); high accuracy (1) or low (0).
void BM_FaceSearch(benchmark::State& state)
{
    const CIImagePtr image = analysisImage(state.range(0) != 0);
    const CIDetectorPtr detector = CIDetector::detectorOfType(
        CIDetectorTypeFace, nullptr,
        {{CIDetectorAccuracy, state.range(1) ? CIDetectorAccuracyHigh : CIDetectorAccuracyLow}});
    if (!detector) {
        state.SkipWithError("no face model");
        return;
    }
    std::size_t faces = 0;
    for (auto _ : state)
        faces = static_cast<std::size_t>(detector->featuresInImage(image).size());
    state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_FaceSearch)
    ->Args({1, 1})->Args({0, 1})->Args({1, 0})->Args({0, 0})
    ->ArgNames({"portrait", "high"})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AutoAdjustments(benchmark::State& state)
{
    const CIImagePtr image = analysisImage(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(autoAdjustmentFiltersWithOptions(image));
}
BENCHMARK(BM_AutoAdjustments)->Arg(1)->Arg(0)->ArgName("portrait")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
