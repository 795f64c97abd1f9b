// Filters on a 24-megapixel (6000 × 4000) image, each rendered whole. Goal: unsharp mask
// at radius 60 and highlight/shadow each at most 4× one colour-matrix pass.
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIVector.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int W = 6000, H = 4000;

/// A float source with detail at several scales, cached by the context after the first
/// render like a decoded photo.
CIImagePtr sourceImage()
{
    static const CIImagePtr image = [] {
        QByteArray data(static_cast<qsizetype>(W) * H * 16, Qt::Uninitialized);
        auto* p = reinterpret_cast<float*>(data.data());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                float* px = p + (static_cast<std::size_t>(y) * W + x) * 4;
                const float v = 0.3f + 0.25f * std::sin(x * 0.01f) * std::cos(y * 0.013f) + 0.05f * ((x ^ y) & 7) / 7.f;
                px[0] = v;
                px[1] = v * 0.8f;
                px[2] = v * 0.6f;
                px[3] = 1.f;
            }
        return CIImage::imageWithBitmapData(data, static_cast<std::size_t>(W) * 16, CGSizeMake(W, H), kCIFormatRGBAf,
                                            nullptr);
    }();
    return image;
}

CIImagePtr filtered(const char* name, const QVariantMap& inputs)
{
    CIFilterPtr filter = CIFilter::filterWithName(QString::fromLatin1(name));
    filter->setValue(variantFromObject(sourceImage()), kCIInputImageKey);
    for (auto it = inputs.begin(); it != inputs.end(); ++it)
        filter->setValue(it.value(), it.key());
    return filter->outputImage();
}

void run(benchmark::State& state, const CIImagePtr& image)
{
    // No colour matching at the output: the pass itself is measured. A per-pixel pass
    // keeps nothing between renders, so one image serves every iteration.
    const CIContextPtr context = CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant()}});
    std::vector<float> out(static_cast<std::size_t>(W) * H * 4);
    context->render(sourceImage(), out.data(), W * 16, CGRectMake(0, 0, W, H), kCIFormatRGBAf, nullptr);
    for (auto _ : state) {
        context->render(image, out.data(), W * 16, CGRectMake(0, 0, W, H), kCIFormatRGBAf, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_ColorMatrix(benchmark::State& state)
{
    run(state, filtered("CIColorMatrix", {{"inputRVector", variantFromObject(CIVector::vectorWithX(0.9, 0.1, 0, 0))}}));
}

void BM_UnsharpMask60(benchmark::State& state)
{
    // A new filter output per iteration: its reduced copy must be made again.
    const CIContextPtr context = CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant()}});
    std::vector<float> out(static_cast<std::size_t>(W) * H * 4);
    context->render(sourceImage(), out.data(), W * 16, CGRectMake(0, 0, W, H), kCIFormatRGBAf, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        const CIImagePtr image = filtered("CIUnsharpMask", {{"inputRadius", 60.0}, {"inputIntensity", 0.5}});
        state.ResumeTiming();
        context->render(image, out.data(), W * 16, CGRectMake(0, 0, W, H), kCIFormatRGBAf, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_HighlightShadow(benchmark::State& state)
{
    const CIContextPtr context = CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant()}});
    std::vector<float> out(static_cast<std::size_t>(W) * H * 4);
    context->render(sourceImage(), out.data(), W * 16, CGRectMake(0, 0, W, H), kCIFormatRGBAf, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        const CIImagePtr image =
            filtered("CIHighlightShadowAdjust", {{"inputShadowAmount", 0.5}, {"inputHighlightAmount", 0.7}});
        state.ResumeTiming();
        context->render(image, out.data(), W * 16, CGRectMake(0, 0, W, H), kCIFormatRGBAf, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

BENCHMARK(BM_ColorMatrix)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnsharpMask60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HighlightShadow)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
