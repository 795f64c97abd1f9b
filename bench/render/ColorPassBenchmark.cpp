// The curves and HSL colour passes of the full edit on their own, on a 2560 × 1600 float
// image (the screen render's size), so that a change to either kernel can be weighed
// without the rest of the chain:
//   the master-curve grey pass on linear input, with its return to linear
//                                                   BM_CurvesGrayOfLinear/threads
//   the same pass with a new curve every iteration, as a knot drag renders it
//                                                   BM_CurvesGrayOfLinearNewCurve/threads
//   the HSL colour cube                             BM_HSLColorCube/threads
#include "bench/render/BenchEdit.h"

#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/HSLColorAdjustment.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIFilter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int W = 2560, H = 1600;

/// Linear colour with detail and a spread of hues, some values past 1 and some below 0.
CIImagePtr sourceImage()
{
    static const CIImagePtr image = [] {
        QByteArray data(static_cast<qsizetype>(W) * H * 16, Qt::Uninitialized);
        auto* p = reinterpret_cast<float*>(data.data());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                float* px = p + (static_cast<std::size_t>(y) * W + x) * 4;
                const float v = 0.35f + 0.4f * std::sin(x * 0.007f) * std::cos(y * 0.011f);
                px[0] = v * v * (1.1f + 0.2f * std::sin(y * 0.003f));
                px[1] = v * v * 0.8f + 0.02f * ((x ^ y) & 7) / 7.f;
                px[2] = v * v * (0.5f + 0.4f * std::cos(x * 0.002f)) - 0.01f;
                px[3] = 1.f;
            }
        return CIImage::imageWithBitmapData(data, static_cast<std::size_t>(W) * 16, CGSizeMake(W, H), kCIFormatRGBAf,
                                            nullptr);
    }();
    return image;
}

CIImagePtr throughFilters(const QList<CIFilterPtr>& filters)
{
    CIImagePtr image = sourceImage();
    for (const CIFilterPtr& filter : filters) {
        filter->setValue(variantFromObject(image), kCIInputImageKey);
        image = filter->outputImage();
    }
    return image;
}

CIContextPtr context(benchmark::State& state)
{
    return CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant()},
                                          {kCIContextLumoraThreadCount, static_cast<int>(state.range(0))}});
}

void render(const CIContextPtr& ctx, const CIImagePtr& image, std::vector<float>& out)
{
    ctx->render(image, out.data(), W * 16, CGRectMake(0, 0, W, H), kCIFormatRGBAf, nullptr);
    benchmark::DoNotOptimize(out.data());
}

void BM_CurvesGrayOfLinear(benchmark::State& state)
{
    const CIContextPtr ctx = context(state);
    std::vector<float> out(static_cast<std::size_t>(W) * H * 4);
    render(ctx, sourceImage(), out); // the source made once, as a cached photo is
    const CIImagePtr image = throughFilters(lumora::bench::fullEditCurves()->configuredLinearFilters());
    for (auto _ : state)
        render(ctx, image, out);
}
BENCHMARK(BM_CurvesGrayOfLinear)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurvesGrayOfLinearNewCurve(benchmark::State& state)
{
    const CIContextPtr ctx = context(state);
    std::vector<float> out(static_cast<std::size_t>(W) * H * 4);
    render(ctx, sourceImage(), out);
    int step = 0;
    for (auto _ : state) {
        const CIImagePtr image = throughFilters(lumora::bench::fullEditCurves(0.8 + 0.002 * (1 + step++ % 20))->configuredLinearFilters());
        render(ctx, image, out);
    }
}
BENCHMARK(BM_CurvesGrayOfLinearNewCurve)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HSLColorCube(benchmark::State& state)
{
    const CIContextPtr ctx = context(state);
    std::vector<float> out(static_cast<std::size_t>(W) * H * 4);
    render(ctx, sourceImage(), out);
    const CIImagePtr image = throughFilters(lumora::bench::fullEditHSL()->configuredLinearFilters());
    for (auto _ : state)
        render(ctx, image, out);
}
BENCHMARK(BM_HSLColorCube)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
