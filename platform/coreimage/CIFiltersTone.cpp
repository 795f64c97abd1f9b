// Highlight and shadow: a local tone mapping. Each pixel's lightness is lifted or lowered
// by how dark or bright its neighbourhood is (a Gaussian of the luminance), so local
// contrast survives where a global curve would flatten it.

#include "platform/coreimage/CIFilters.h"
#include "platform/coreimage/CINode.h"
#include "platform/coreimage/CIPixelPairs.h"

#include <immintrin.h> // AVX-512 square roots, behind the run-time check only

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace CIFilters;

namespace {

LM_BUILTIN_FILTER_CLASS(CIHighlightShadowAdjust)

// The quotients below are taken for every pixel and selected after, rather than behind a
// branch, so that the loops vectorise.
__attribute__((target_clones("avx2", "default"))) void luminanceRowNarrow(float* __restrict dst,
                                                                          const float* __restrict s, int n)
{
    for (int i = 0; i < n; ++i) {
        const float a = s[4 * i + 3];
        const float inverse = 1.f / a;
        const float l = (kLumaR * s[4 * i] + kLumaG * s[4 * i + 1] + kLumaB * s[4 * i + 2]) * (a > 0.f ? inverse : 0.f);
        dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = l;
        dst[4 * i + 3] = 1.f;
    }
}

// Lightness is taken as √luminance. Neighbourhoods darker than 0.4 (linear 0.16) count as
// shadow, brighter than 0.5 (linear 0.25) as highlight, with quadratic ramps, so that
// mid-grey surroundings change nothing.
__attribute__((target_clones("avx2", "default"))) void highlightShadowRowNarrow(float* __restrict dst,
                                                                                const float* __restrict s,
                                                                                const float* __restrict blurred,
                                                                                float shadow, float highlight, int n)
{
    // Each pixel's gain for a block first (one value per pixel, eight pixels a register),
    // then the colours scaled two pixels at a time.
    constexpr int kBlock = 64;
    float gains[kBlock];
    for (int start = 0; start < n; start += kBlock) {
        const int m = std::min(kBlock, n - start);
        const float* __restrict sb = s + 4 * start;
        const float* __restrict bb = blurred + 4 * start;
        for (int k = 0; k < m; ++k) {
            const float a = sb[4 * k + 3];
            const float inverse = 1.f / a;
            const float inv = a > 0.f ? inverse : 0.f;
            const float lum = std::max((kLumaR * sb[4 * k] + kLumaG * sb[4 * k + 1] + kLumaB * sb[4 * k + 2]) * inv, 0.f);
            const float local = std::sqrt(std::max(bb[4 * k], 0.f));
            const float ws0 = std::clamp(1.f - local * 2.5f, 0.f, 1.f);
            const float wh0 = std::clamp(local * 2.f - 1.f, 0.f, 1.f);
            const float lp = std::sqrt(lum);
            const float target =
                lp + shadow * ws0 * ws0 * (1.f - std::min(lp, 1.f)) * 0.7f - highlight * wh0 * wh0 * lp * 0.5f;
            const float quotient = std::max(target, 0.f) / lp;
            const float ratio = lp > 1e-6f ? quotient : 1.f;
            gains[k] = std::min(ratio * ratio, 16.f);
        }
        CIEngine::scaleColours(dst + 4 * start, sb, gains, m);
    }
}

// ---- sixteen pixels at a time, one register per channel, on AVX-512 -------------------
// The per-pixel arithmetic runs on one value per pixel, so four registers of pixels are
// first split into channels and the results spread back over the pixels' lanes.

using CIEngine::Float16;

__attribute__((target("arch=x86-64-v4"), always_inline)) inline Float16 squareRoot(Float16 v)
{
    // Masked with all lanes on: the unmasked form's undefined source upsets GCC 12's
    // uninitialised-value warning.
    return Float16(_mm512_mask_sqrt_ps(__m512(v), 0xffff, __m512(v)));
}

// CIEngine::forEachSixteenPixels over s and another row, compiled for AVX-512 as a whole:
// the square roots' instructions may only be inlined into code that is.
template <class Group>
__attribute__((target("arch=x86-64-v4"), always_inline)) inline void
forEachSixteenPixelsWide(int n, float* __restrict dst, Group group, const float* __restrict s,
                         const float* __restrict other)
{
    int i = 0;
    for (; i + 16 <= n; i += 16)
        group(dst + 4 * i, s + 4 * i, other + 4 * i);
    if (i < n) {
        const std::size_t bytes = 16 * static_cast<std::size_t>(n - i);
        float in[64] = {}, otherIn[64] = {}, out[64];
        std::memcpy(in, s + 4 * i, bytes);
        std::memcpy(otherIn, other + 4 * i, bytes);
        group(out, in, otherIn);
        std::memcpy(dst + 4 * i, out, bytes);
    }
}

__attribute__((target("arch=x86-64-v4"))) void luminanceRowWide(float* __restrict dst, const float* __restrict s, int n)
{
    CIEngine::forEachSixteenPixels(
        n, dst,
        [](float* out, const float* in) __attribute__((always_inline)) {
            const CIEngine::Planes16 p = CIEngine::loadPlanes(in);
            const Float16 l = (kLumaR * p.r + kLumaG * p.g + kLumaB * p.b) * CIEngine::unpremultipliers(p.a);
            const Float16 one = CIEngine::splat<Float16>(1.f);
            CIEngine::store(out, CIEngine::spreadPlane<0>(l, one));
            CIEngine::store(out + 16, CIEngine::spreadPlane<1>(l, one));
            CIEngine::store(out + 32, CIEngine::spreadPlane<2>(l, one));
            CIEngine::store(out + 48, CIEngine::spreadPlane<3>(l, one));
        },
        s);
}

__attribute__((target("arch=x86-64-v4"))) void highlightShadowRowWide(float* __restrict dst, const float* __restrict s,
                                                                      const float* __restrict blurred, float shadow,
                                                                      float highlight, int n)
{
    struct Group {
        float shadow, highlight;
        __attribute__((target("arch=x86-64-v4"), always_inline)) void operator()(float* out, const float* in,
                                                                                 const float* bl) const
        {
            const Float16 zero = {}, one = CIEngine::splat<Float16>(1.f);
            const CIEngine::Planes16 p = CIEngine::loadPlanes(in);
            // std::max, std::min and std::clamp written out, so that NaN goes their way.
            const Float16 weighted = (kLumaR * p.r + kLumaG * p.g + kLumaB * p.b) * CIEngine::unpremultipliers(p.a);
            const Float16 lum = weighted < 0.f ? zero : weighted;
            const Float16 neighbourhood = CIEngine::loadFirstChannel(bl);
            const Float16 local = squareRoot(neighbourhood < 0.f ? zero : neighbourhood);
            const Float16 ws = 1.f - local * 2.5f, wh = local * 2.f - 1.f;
            const Float16 ws0 = ws < 0.f ? zero : (1.f < ws ? one : ws);
            const Float16 wh0 = wh < 0.f ? zero : (1.f < wh ? one : wh);
            const Float16 lp = squareRoot(lum);
            const Float16 capped = 1.f < lp ? one : lp;
            const Float16 target =
                lp + shadow * ws0 * ws0 * (1.f - capped) * 0.7f - highlight * wh0 * wh0 * lp * 0.5f;
            const Float16 quotient = (target < 0.f ? zero : target) / lp;
            const Float16 ratio = lp > 1e-6f ? quotient : one;
            const Float16 squared = ratio * ratio;
            const Float16 gain = 16.f < squared ? CIEngine::splat<Float16>(16.f) : squared;
            CIEngine::store(out, CIEngine::load<Float16>(in) * CIEngine::spreadPlane<0>(gain, one));
            CIEngine::store(out + 16, CIEngine::load<Float16>(in + 16) * CIEngine::spreadPlane<1>(gain, one));
            CIEngine::store(out + 32, CIEngine::load<Float16>(in + 32) * CIEngine::spreadPlane<2>(gain, one));
            CIEngine::store(out + 48, CIEngine::load<Float16>(in + 48) * CIEngine::spreadPlane<3>(gain, one));
        }
    };
    forEachSixteenPixelsWide(n, dst, Group{shadow, highlight}, s, blurred);
}

void luminanceRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict, int n, int,
                      int)
{
    if (CIEngine::hasX86V4())
        luminanceRowWide(dst, src[0], n);
    else
        luminanceRowNarrow(dst, src[0], n);
}

void highlightShadowRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict p,
                            int n, int, int)
{
    if (CIEngine::hasX86V4())
        highlightShadowRowWide(dst, src[0], src[1], p[0], p[1], n);
    else
        highlightShadowRowNarrow(dst, src[0], src[1], p[0], p[1], n);
}

} // namespace

QList<CIFilterInput> CIHighlightShadowAdjust::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {kCIInputRadiusKey, CIInputType::Number, 0.0, 0.0, 10.0},
            {QStringLiteral("inputShadowAmount"), CIInputType::Number, 0.0, -1.0, 1.0},
            {QStringLiteral("inputHighlightAmount"), CIInputType::Number, 1.0, 0.0, 1.0}};
}

CIImagePtr CIHighlightShadowAdjust::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    if (!image)
        return nullptr;
    const double shadow = std::clamp(numberValue(QStringLiteral("inputShadowAmount"), 0.0), -1.0, 1.0);
    const double highlight = std::clamp(numberValue(QStringLiteral("inputHighlightAmount"), 1.0), 0.0, 1.0);
    const double radius = std::clamp(numberValue(kCIInputRadiusKey, 0.0), 0.0, 10.0);
    if ((shadow == 0.0 && highlight == 1.0) || !std::isfinite(shadow) || !std::isfinite(highlight))
        return image;
    // The blur reduces the whole image before the first tile of the result is made, and the
    // result reads the image again tile by tile: kept for the render, a chain of pixel
    // passes above the image runs once instead of twice. A single pass costs less to run
    // twice than to store and read back.
    int passes = 0;
    for (const CIEngine::Node* n = image->node().get(); n && n->isPixelwise() && passes < 2;
         n = n->inputs().empty() ? nullptr : n->inputs().front().get())
        ++passes;
    const CIImagePtr input =
        passes < 2 ? image
                   : CIImage::imageWithNode(std::make_shared<CIEngine::CacheNode>(image->node(), true),
                                            image->properties());
    // The neighbourhood: 8 pixels at radius 0, growing with the radius.
    const CIImagePtr luminance = pixelImage(input->extent(), {input}, luminanceRoutine, {});
    const CIImagePtr local = gaussianBlurred(luminance, 8.0 * (1.0 + (std::isfinite(radius) ? radius : 0.0)),
                                             BlurChannels::First);
    return pixelImage(image->extent(), {input, local}, highlightShadowRoutine,
                      {static_cast<float>(shadow), static_cast<float>(1.0 - highlight)}, image->properties());
}

void CIFilters::registerToneFilters() { LM_REGISTER_BUILTIN(CIHighlightShadowAdjust); }
