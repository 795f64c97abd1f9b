// Engine speed on a 24-megapixel (6000 × 4000) image. Goals:
//  (a) 8 chained colour kernels cost at most 2× one            BM_ColorChain/1 vs /8
//  (b) 8 threads at least 5× faster than 1                     BM_Threads/1 vs /8
//  (c) a 1/16 crop of the output at most 1/10 of the full      BM_Region/16 vs /1
//  (d) re-render after one parameter change, source cached,
//      at most 1/5 of the first render (decode included)       BM_ReRender vs BM_FirstRender
#include "LumoraExtension/render/filters/LevelsCurves.h"
#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIPixelPairs.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIFilters.h"
#include "platform/coreimage/CIKernel.h"
#include "platform/coreimage/CINode.h"
#include "platform/coreimage/CIVector.h"
#include "platform/coreimage/RAWDevelop.h"
#include "platform/graphics/CGColorSpacePrivate.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int W = 6000, H = 4000;

// rgb × g, alpha kept: one 4-wide multiply per pixel by (g, g, g, 1).
using Float4 = float __attribute__((vector_size(16)));

void gainRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int, int)
{
    const float* __restrict s = src[0];
    const Float4 m = {p[0], p[0], p[0], 1.f};
    for (int i = 0; i < n; ++i) {
        Float4 px;
        std::memcpy(&px, s + 4 * i, sizeof px);
        px *= m;
        std::memcpy(dst + 4 * i, &px, sizeof px);
    }
}

[[maybe_unused]] const bool g_registered =
    CIKernelLibrary::registerColorKernel(QStringLiteral("kernel vec4 benchGain(__sample s, float g)"), gainRoutine);

QByteArray jpegData()
{
    static const QByteArray data = [] {
        QImage image(W, H, QImage::Format_RGB32);
        auto* rng = QRandomGenerator::global();
        for (int y = 0; y < H; ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < W; ++x)
                row[x] = qRgb((x / 7) % 256, (y / 5) % 256, int(rng->bounded(64)) + 96);
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 90);
        return bytes;
    }();
    return data;
}

/// The decoded photo as a bitmap source (decoded once, converted to the working space
/// on first render and cached there).
CIImagePtr sourceImage()
{
    static const CGImageRef cg = [] {
        const QImage decoded = QImage::fromData(jpegData()).convertToFormat(QImage::Format_RGBA8888);
        return CGImageCreateWithQImage(decoded, CGColorSpaceCreateWithName(kCGColorSpaceSRGB));
    }();
    return CIImage::imageWithCGImage(cg);
}

CIImagePtr gain(const CIImagePtr& image, double g)
{
    static const CIColorKernelPtr kernel =
        CIColorKernel::kernelWithString(QStringLiteral("kernel vec4 benchGain(__sample s, float g) {}"));
    return kernel->applyWithExtent(image->extent(), {variantFromObject(image), g});
}

CIImagePtr adjustments(const CIImagePtr& source, double exposure)
{
    CIImagePtr image = gain(source, exposure);
    image = image->imageByApplyingFilter(
        QStringLiteral("CIColorMatrix"), {{QStringLiteral("inputRVector"), variantFromObject(CIVector::vectorWithX(0.9, 0.1, 0, 0))},
                                          {QStringLiteral("inputBiasVector"), variantFromObject(CIVector::vectorWithX(0.01, 0, 0, 0))}});
    return gain(image, 0.95);
}

struct Output {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(std::size_t(W) * H * 4);
};

void render(const CIContext& context, const CIImagePtr& image, const CGRect& rect, Output& out)
{
    context.render(image, out.pixels.data(), static_cast<std::ptrdiff_t>(rect.size.width) * 4, rect, kCIFormatRGBA8,
                   context.outputColorSpace());
}

const CGRect kFull = CGRectMake(0, 0, W, H);

void BM_ColorChain(benchmark::State& state)
{
    const bool fuse = state.range(1) != 0;
    const auto context = CIContext::contextWithOptions({{kCIContextLumoraFusion, fuse}});
    const CIImagePtr source = sourceImage();
    CIImagePtr image = source;
    for (int i = 0; i < state.range(0); ++i)
        image = gain(image, 1.0 + 0.01 * i);
    Output out;
    render(*context, image, kFull, out); // fills the cache
    for (auto _ : state)
        render(*context, image, kFull, out);
}
BENCHMARK(BM_ColorChain)->Args({1, 1})->Args({8, 1})->Args({8, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

// Threads: the slider-drag render (source cached) and, with /cold, the first render
// (source converted to the working space and cached on the way).
void BM_Threads(benchmark::State& state)
{
    const auto context = CIContext::contextWithOptions({{kCIContextLumoraThreadCount, int(state.range(0))}});
    const CIImagePtr image = adjustments(sourceImage(), 1.1)->imageByApplyingOrientation(6);
    const bool cold = state.range(1) != 0;
    const CGRect rect = image->extent();
    Output out;
    render(*context, image, rect, out);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            context->clearCaches();
            state.ResumeTiming();
        }
        render(*context, image, rect, out);
    }
}
BENCHMARK(BM_Threads)->Args({1, 0})->Args({8, 0})->Args({1, 1})->Args({8, 1})->ArgNames({"threads", "cold"})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Region(benchmark::State& state)
{
    const auto context = CIContext::contextWithOptions();
    const CIImagePtr image = adjustments(sourceImage(), 1.2);
    const int parts = int(state.range(0)); // 1 = everything, 16 = a quarter of each side
    const CGRect rect = parts == 1 ? kFull : CGRectMake(2000, 1500, W / 4, H / 4);
    Output out;
    for (auto _ : state) {
        state.PauseTiming();
        context->clearCaches();
        state.ResumeTiming();
        render(*context, image, rect, out);
    }
}
BENCHMARK(BM_Region)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstRender(benchmark::State& state)
{
    const auto context = CIContext::contextWithOptions();
    const QByteArray data = jpegData();
    Output out;
    for (auto _ : state) {
        state.PauseTiming();
        context->clearCaches();
        state.ResumeTiming();
        const CIImagePtr photo = CIImage::imageWithData(data); // decoded by the first render
        render(*context, adjustments(photo, 1.0), kFull, out);
    }
}
BENCHMARK(BM_FirstRender)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReRender(benchmark::State& state)
{
    const auto context = CIContext::contextWithOptions();
    const CIImagePtr photo = CIImage::imageWithData(jpegData());
    Output out;
    render(*context, adjustments(photo, 1.0), kFull, out);
    double exposure = 1.0;
    for (auto _ : state) {
        exposure += 0.001; // a slider step: a new graph over the same cached source
        render(*context, adjustments(photo, exposure), kFull, out);
    }
}
BENCHMARK(BM_ReRender)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The HSL adjustment's lookup: a 16³ cube in Display P3 over a 1024² crop, one thread, so
// that the per-pixel cost shows on a busy machine; /0 is the same render without the cube.
void BM_ColorCubeP3(benchmark::State& state)
{
    const auto context = CIContext::contextWithOptions({{kCIContextLumoraThreadCount, 1}});
    constexpr int n = 16;
    QByteArray cube(n * n * n * 16, Qt::Uninitialized);
    auto* t = reinterpret_cast<float*>(cube.data());
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                float* e = t + 4 * ((b * n + g) * n + r);
                e[0] = 0.9f * r / (n - 1) + 0.05f;
                e[1] = float(g * g) / ((n - 1) * (n - 1));
                e[2] = 0.5f * (b + r) / (n - 1);
                e[3] = 1.f;
            }
    const CIImagePtr image = state.range(0) == 0 ? sourceImage() : sourceImage()->imageByApplyingFilter(
        QStringLiteral("CIColorCubeWithColorSpace"),
        {{QStringLiteral("inputCubeDimension"), n}, {QStringLiteral("inputCubeData"), cube},
         {QStringLiteral("inputColorSpace"), QVariant::fromValue(CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3))}});
    const CGRect rect = CGRectMake(0, 0, 1024, 1024);
    Output out;
    render(*context, image, rect, out);
    for (auto _ : state)
        render(*context, image, rect, out);
}
BENCHMARK(BM_ColorCubeP3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The luminance sharpen (/0: radius 1.69, blurred at full resolution) and the highlight and
// shadow filter (/1: σ = 8 on a reduced copy) over a 1024² crop, one thread. Against
// BM_ColorCubeP3/0, the same render without the filter.
void BM_LuminanceBlurFilters(benchmark::State& state)
{
    const auto context = CIContext::contextWithOptions({{kCIContextLumoraThreadCount, 1}});
    const CIImagePtr image = state.range(0) == 0
        ? sourceImage()->imageByApplyingFilter(QStringLiteral("CISharpenLuminance"),
                                               {{QStringLiteral("inputSharpness"), 0.4}, {QStringLiteral("inputRadius"), 1.69}})
        : sourceImage()->imageByApplyingFilter(QStringLiteral("CIHighlightShadowAdjust"),
                                               {{QStringLiteral("inputShadowAmount"), 0.4}, {QStringLiteral("inputHighlightAmount"), 0.7}});
    const CGRect rect = CGRectMake(0, 0, 1024, 1024);
    Output out;
    render(*context, image, rect, out);
    for (auto _ : state)
        render(*context, image, rect, out);
}
BENCHMARK(BM_LuminanceBlurFilters)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The screen's move of the cropped image by a fraction of a pixel (/1) and a reduction
// with such a move (/2), resampled over a 1024² crop on one thread into float pixels
// without colour matching; /0 is the same render unmoved.
void BM_AffineResample(benchmark::State& state)
{
    const auto context = CIContext::contextWithOptions({{kCIContextLumoraThreadCount, 1}});
    const CIImagePtr source = sourceImage()->imageByCroppingToRect(CGRectMake(142, 94, 2561, 1708));
    CGAffineTransform t = CGAffineTransformIdentity;
    if (state.range(0) == 1)
        t = CGAffineTransformMakeTranslation(-142.2, -94.8);
    else if (state.range(0) == 2)
        t = CGAffineTransformConcat(CGAffineTransformMakeScale(0.8, 0.75), CGAffineTransformMakeTranslation(-113.3, -70.1));
    const CIImagePtr image = source->imageByApplyingTransform(t);
    const CGRect rect = CGRectMake(256, 256, 1024, 1024);
    std::vector<float> out(std::size_t(1024) * 1024 * 4);
    context->render(image, out.data(), 1024 * 16, rect, kCIFormatRGBAf, nullptr);
    for (auto _ : state)
        context->render(image, out.data(), 1024 * 16, rect, kCIFormatRGBAf, nullptr);
}
BENCHMARK(BM_AffineResample)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The screen's half-float output over a 1024² crop on one thread: /0 float output (the
// cost of the source alone), /1 half floats without colour matching, /2 half floats in
// sRGB.
void BM_WriteHalf(benchmark::State& state)
{
    const auto context = CIContext::contextWithOptions({{kCIContextLumoraThreadCount, 1}});
    const CIImagePtr image = sourceImage();
    const CGRect rect = CGRectMake(0, 0, 1024, 1024);
    const CIFormat format = state.range(0) == 0 ? kCIFormatRGBAf : kCIFormatRGBAh;
    const std::ptrdiff_t rowBytes = 1024 * static_cast<std::ptrdiff_t>(CIFormatBytesPerPixel(format));
    const CGColorSpaceRef space = state.range(0) == 2 ? CGColorSpaceCreateWithName(kCGColorSpaceSRGB) : nullptr;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(rowBytes) * 1024);
    context->render(image, out.data(), rowBytes, rect, format, space);
    for (auto _ : state)
        context->render(image, out.data(), rowBytes, rect, format, space);
}
BENCHMARK(BM_WriteHalf)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The per-pixel colour routines of a screen render, one thread over a 1024² crop, float
// output without colour matching so that the routines dominate. /0 is the source alone.
namespace {

void renderFloat(const CIContext& context, const CIImagePtr& image, std::vector<float>& out)
{
    context.render(image, out.data(), 1024 * 16, CGRectMake(0, 0, 1024, 1024), kCIFormatRGBAf, CGColorSpaceRef());
}

void runFloat(benchmark::State& state, const CIImagePtr& image)
{
    const auto context = CIContext::contextWithOptions({{kCIContextLumoraThreadCount, 1}});
    std::vector<float> out(std::size_t(1024) * 1024 * 4);
    renderFloat(*context, image, out);
    for (auto _ : state) {
        renderFloat(*context, image, out);
        benchmark::DoNotOptimize(out.data());
    }
}

CIImagePtr gamma(const CIImagePtr& image, double power)
{
    return image->imageByApplyingFilter(QStringLiteral("CIGammaAdjust"), {{QStringLiteral("inputPower"), power}});
}

} // namespace

// /1 gamma 1/2.2, /2 colour controls, /3 vibrance, /4 gamma 2.2 then 1/2.2 (an identity
// pair of the RAW chain).
void BM_ColorRoutines(benchmark::State& state)
{
    CIImagePtr image = sourceImage();
    switch (state.range(0)) {
    case 1:
        image = gamma(image, 1 / 2.2);
        break;
    case 2:
        image = image->imageByApplyingFilter(QStringLiteral("CIColorControls"),
                                             {{QStringLiteral("inputSaturation"), 1.1},
                                              {QStringLiteral("inputBrightness"), 0.02},
                                              {QStringLiteral("inputContrast"), 1.05}});
        break;
    case 3:
        image = image->imageByApplyingFilter(QStringLiteral("CIVibrance"), {{QStringLiteral("inputAmount"), 0.3}});
        break;
    case 4:
        image = gamma(gamma(image, 2.2), 1 / 2.2);
        break;
    default:
        break;
    }
    runFloat(state, image);
}
BENCHMARK(BM_ColorRoutines)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// `image` through the curves filter with a fixed four-curve table, on grey (master curve)
// or per channel, with or without gamma correction.
CIImagePtr curvesOf(const CIImagePtr& image, bool gray, bool gamma)
{
    registerLevelsCurvesFilters();
    constexpr int entries = 257;
    QByteArray table(entries * 16, Qt::Uninitialized);
    auto* t = reinterpret_cast<float*>(table.data());
    for (int j = 0; j < entries; ++j) {
        const float x = float(j) / (entries - 1);
        t[4 * j] = x * x * (3 - 2 * x);
        t[4 * j + 1] = std::sqrt(x);
        t[4 * j + 2] = x;
        t[4 * j + 3] = x + 0.3f * x * (1 - x);
    }
    const CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("Curves"));
    auto* curves = dynamic_cast<LevelsCurves*>(filter.get());
    curves->setApplyGammaCorrection(gamma);
    curves->setOperateOnGray(gray);
    curves->setCurveData(table);
    curves->setValue(variantFromObject(image), kCIInputImageKey);
    return curves->outputImage();
}

// Curves with gamma correction (into gamma space, the table, back to linear): /0 the
// master curve on grey, /1 per channel.
void BM_CurvesGamma(benchmark::State& state)
{
    runFloat(state, curvesOf(sourceImage(), state.range(0) == 0, true));
}
BENCHMARK(BM_CurvesGamma)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The tone routines of a screen render, each over the source alone: /0 curves on grey
// (master and channel curves, gamma-space input), /1 highlight and shadow (its luminance
// and blur included), /2 vignette, /3 the RAW colour matrix, /4 the RAW tone curve with
// gamut mapping.
void BM_ToneRoutines(benchmark::State& state)
{
    CIImagePtr image = sourceImage();
    switch (state.range(0)) {
    case 0:
        image = curvesOf(image, true, false);
        break;
    case 1:
        image = image->imageByApplyingFilter(QStringLiteral("CIHighlightShadowAdjust"),
                                             {{QStringLiteral("inputShadowAmount"), 0.4},
                                              {QStringLiteral("inputHighlightAmount"), 0.7}});
        break;
    case 2:
        image = image->imageByApplyingFilter(
            QStringLiteral("CIVignetteEffect"),
            {{kCIInputCenterKey, variantFromObject(CIVector::vectorWithX(512, 512))},
             {kCIInputRadiusKey, 700.0},
             {kCIInputIntensityKey, 0.5}});
        break;
    case 3:
        image = lumora::raw::applyColorMatrix(image, {{{1.9, -0.6, -0.3}, {-0.2, 1.5, -0.3}, {0.05, -0.45, 1.4}}});
        break;
    case 4:
        image = lumora::raw::applyTone(image, lumora::raw::ToneParameters{0.8, 1.2, 0.3, true});
        break;
    default:
        break;
    }
    runFloat(state, image);
}
BENCHMARK(BM_ToneRoutines)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The screen's output conversion over a 1024² crop on one thread: linear working space
// into Display P3 (matrix, clamp, sRGB curve, premultiplied) as half floats (/0), or as
// floats (/1), against BM_WriteHalf/1, the same write without colour matching.
void BM_ScreenOutputP3(benchmark::State& state)
{
    const auto context = CIContext::contextWithOptions({{kCIContextLumoraThreadCount, 1}});
    const CIImagePtr image = sourceImage();
    const CGRect rect = CGRectMake(0, 0, 1024, 1024);
    const CIFormat format = state.range(0) == 0 ? kCIFormatRGBAh : kCIFormatRGBAf;
    const std::ptrdiff_t rowBytes = 1024 * static_cast<std::ptrdiff_t>(CIFormatBytesPerPixel(format));
    const CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(rowBytes) * 1024);
    context->render(image, out.data(), rowBytes, rect, format, space);
    for (auto _ : state)
        context->render(image, out.data(), rowBytes, rect, format, space);
}
BENCHMARK(BM_ScreenOutputP3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

namespace {

// The image through one of the colour routines that BM_PixelRoutines and BM_RowRoutines
// measure: 0 colour controls, 1 vibrance, 2 the alpha round trip (gamma 2.2 then 1/2.2),
// 3 a colour matrix that changes alpha, 4 one that keeps it.
CIImagePtr withColourRoutine(const CIImagePtr& image, std::int64_t which)
{
    const auto vec = [](double x, double y, double z, double w) {
        return variantFromObject(CIVector::vectorWithX(x, y, z, w));
    };
    switch (which) {
    case 0:
        return image->imageByApplyingFilter(QStringLiteral("CIColorControls"),
                                            {{QStringLiteral("inputSaturation"), 1.1},
                                             {QStringLiteral("inputBrightness"), 0.02},
                                             {QStringLiteral("inputContrast"), 1.05}});
    case 1:
        return image->imageByApplyingFilter(QStringLiteral("CIVibrance"), {{QStringLiteral("inputAmount"), 0.3}});
    case 2:
        return gamma(gamma(image, 2.2), 1 / 2.2);
    case 3:
        return image->imageByApplyingFilter(QStringLiteral("CIColorMatrix"),
                                            {{QStringLiteral("inputRVector"), vec(0.9, 0.1, 0, 0)},
                                             {QStringLiteral("inputAVector"), vec(0, 0, 0.05, 0.95)}});
    default:
        return image->imageByApplyingFilter(QStringLiteral("CIColorMatrix"),
                                            {{QStringLiteral("inputRVector"), vec(0.9, 0.1, 0, 0)},
                                             {QStringLiteral("inputBiasVector"), vec(0.01, 0, 0, 0)}});
    }
}

} // namespace

// Per-pixel routines of a screen render as BM_ColorRoutines has them (one thread, 1024²,
// float output), each run eight times over so that its own cost stands out of the
// source's (BM_ColorRoutines/0): /0 colour controls, /1 vibrance, /2 the alpha round trip
// (gamma 2.2 then 1/2.2), /3 a colour matrix that changes alpha, /4 one that keeps it
// (premultiplied form), /5 the image over a constant colour; /6 luminance sharpening
// once, with its luminance pass and blur.
void BM_PixelRoutines(benchmark::State& state)
{
    CIImagePtr image = sourceImage();
    const CIImagePtr grey = CIImage::imageWithColor(CIColor::colorWithRed(0.2, 0.2, 0.2, 1.0));
    for (int pass = 0; pass < (state.range(0) == 6 ? 1 : 8); ++pass)
        switch (state.range(0)) {
        case 5:
            image = image->imageByCompositingOverImage(grey);
            break;
        case 6:
            image = image->imageByApplyingFilter(
                QStringLiteral("CISharpenLuminance"),
                {{QStringLiteral("inputSharpness"), 0.4}, {QStringLiteral("inputRadius"), 1.69}});
            break;
        default:
            image = withColourRoutine(image, state.range(0));
            break;
        }
    runFloat(state, image);
}
BENCHMARK(BM_PixelRoutines)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// One routine of a screen render alone, over a row of 1024 pixels in the cache, as the
// engine calls it from a fused pass (taken from the graph its filter builds): /0 colour
// controls, /1 vibrance, /2 the alpha round trip, /3 a colour matrix that changes alpha,
// /4 one that keeps it, /5 source-over of two images, /6 the constant colour, /7 highlight and
// shadow's luminance, /8 highlight and shadow, /9 the sharpening's luminance, /10 the
// luminance sharpening.
namespace {

void collectPixelNodes(const CIEngine::Node* node, std::vector<const CIEngine::PixelNode*>& out)
{
    if (const auto* pixel = dynamic_cast<const CIEngine::PixelNode*>(node))
        out.push_back(pixel);
    for (const CIEngine::NodePtr& input : node->inputs())
        collectPixelNodes(input.get(), out);
}

} // namespace

void BM_RowRoutines(benchmark::State& state)
{
    const CIImagePtr source = sourceImage();
    CIImagePtr image;
    std::size_t which = 0; // among the graph's pixel nodes, root first
    switch (state.range(0)) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
        image = withColourRoutine(source, state.range(0));
        break;
    case 5:
        image = source->imageByCompositingOverImage(gamma(source, 2.2));
        break;
    case 6:
        image = CIImage::imageWithColor(CIColor::colorWithRed(0.2, 0.2, 0.2, 1.0));
        break;
    case 7:
    case 8:
        image = source->imageByApplyingFilter(QStringLiteral("CIHighlightShadowAdjust"),
                                              {{QStringLiteral("inputShadowAmount"), 0.4},
                                               {QStringLiteral("inputHighlightAmount"), 0.7}});
        which = state.range(0) == 8 ? 0 : 1;
        break;
    default:
        image = source->imageByApplyingFilter(
            QStringLiteral("CISharpenLuminance"),
            {{QStringLiteral("inputSharpness"), 0.4}, {QStringLiteral("inputRadius"), 1.69}});
        which = state.range(0) == 10 ? 0 : 1;
        break;
    }
    std::vector<const CIEngine::PixelNode*> nodes;
    collectPixelNodes(image->node().get(), nodes);
    if (which >= nodes.size()) {
        state.SkipWithError("no such pass");
        return;
    }
    const CIEngine::PixelNode& node = *nodes[which];
    constexpr int n = 1024;
    // A photo's pixels, mostly opaque, some translucent; the second row as a blurred
    // luminance is (l, l, l, 1).
    std::vector<float> first(4 * n), second(4 * n), out(4 * n);
    for (int i = 0; i < n; ++i) {
        const float a = i % 17 == 0 ? 0.5f : 1.f;
        const float r = float((i * 37) % 101) / 100.f, g = float((i * 53) % 89) / 88.f, b = float((i * 29) % 67) / 66.f;
        const float l = float((i * 11) % 97) / 96.f;
        const float px[4] = {r * a, g * a, b * a, a}, lum[4] = {l, l, l, 1.f};
        std::memcpy(&first[4 * std::size_t(i)], px, sizeof px);
        std::memcpy(&second[4 * std::size_t(i)], lum, sizeof lum);
    }
    const float* rows[2] = {first.data(), second.data()};
    for (auto _ : state) {
        node.routine()(out.data(), rows, node.params(), n, 0, 0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RowRoutines)->DenseRange(0, 10);

// Gaussian blurs over the source alone: /0 σ = 1.5 at full resolution, /1 the same on the
// first channel only (a luminance plane), /2 σ = 24 on a reduced copy, /3 that on the first
// channel only.
void BM_Blur(benchmark::State& state)
{
    const double sigma = state.range(0) < 2 ? 1.5 : 24.0;
    const auto channels = state.range(0) % 2 == 1 ? CIFilters::BlurChannels::First : CIFilters::BlurChannels::All;
    runFloat(state, CIFilters::gaussianBlurred(sourceImage(), sigma, channels));
}
BENCHMARK(BM_Blur)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Any benchmark above on eight-float registers, as machines without AVX-512 run it: to set
// beside the plain run, e.g. BM_Narrow/ColorRoutines/1 against BM_ColorRoutines/1.
void BM_Narrow(benchmark::State& state, void (*benchmark)(benchmark::State&))
{
    CIEngine::setWideVectorsDisabled(true);
    cgcolor::setWideVectorsDisabled(true); // the colour conversions' own switch
    benchmark(state);
    CIEngine::setWideVectorsDisabled(false);
    cgcolor::setWideVectorsDisabled(false);
}
BENCHMARK_CAPTURE(BM_Narrow, ColorRoutines, BM_ColorRoutines)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Narrow, ToneRoutines, BM_ToneRoutines)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Narrow, PixelRoutines, BM_PixelRoutines)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Narrow, RowRoutines, BM_RowRoutines)->DenseRange(0, 10);

// The sRGB curves over a chunk's planar values (/0 encode, /1 decode).
void BM_SRGBCurveRows(benchmark::State& state)
{
    std::vector<float> in(3 * 128), out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = float((i * 37) % 1000) / 999.0f;
    const auto curve = state.range(0) == 0 ? cgcolor::encodeSRGBValues : cgcolor::decodeSRGBValues;
    for (auto _ : state) {
        benchmark::DoNotOptimize(curve(in.data(), out.data(), in.size()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
BENCHMARK(BM_SRGBCurveRows)->Arg(0)->Arg(1);

// An exact converter's whole rows: linear working space into Display P3, premultiplied (the
// screen's output), /0, and Display P3 into the working space, /1.
void BM_ConvertRows(benchmark::State& state)
{
    const CGColorSpaceRef working = CGColorSpaceCreateWithName(kCGColorSpaceExtendedLinearSRGB);
    const CGColorSpaceRef p3 = CGColorSpaceCreateWithName(kCGColorSpaceExtendedDisplayP3);
    const auto converter = state.range(0) == 0 ? CGColorConverterCreate(working, p3) : CGColorConverterCreate(p3, working);
    constexpr std::size_t kPixels = 1024;
    std::vector<float> in(4 * kPixels), out(in.size());
    for (std::size_t i = 0; i < in.size(); i += 4) {
        const float a = i % 32 == 0 ? 0.5f : 1.f; // some translucent pixels, premultiplied
        for (std::size_t c = 0; c < 3; ++c)
            in[i + c] = a * float(((i + c) * 37) % 1000) / 999.0f;
        in[i + 3] = a;
    }
    for (auto _ : state) {
        converter->convertRGBA(in.data(), out.data(), kPixels, true);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPixels));
}
BENCHMARK(BM_ConvertRows)->Arg(0)->Arg(1);

BENCHMARK_CAPTURE(BM_Narrow, SRGBCurveRows, BM_SRGBCurveRows)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_Narrow, ConvertRows, BM_ConvertRows)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_Narrow, ColorCubeP3, BM_ColorCubeP3)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Narrow, ScreenOutputP3, BM_ScreenOutputP3)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Narrow, CurvesGamma, BM_CurvesGamma)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Narrow, Blur, BM_Blur)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
