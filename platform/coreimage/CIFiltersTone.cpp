// Highlight and shadow: a local tone mapping. Each pixel's lightness is lifted or lowered
// by how dark or bright its neighbourhood is (a Gaussian of the luminance), so local
// contrast survives where a global curve would flatten it.

#include "platform/coreimage/CIFilters.h"
#include "platform/coreimage/CINode.h"
#include "platform/coreimage/CIPixelPairs.h"

#include <algorithm>
#include <cmath>

using namespace CIFilters;

namespace {

LM_BUILTIN_FILTER_CLASS(CIHighlightShadowAdjust)

// The quotients below are taken for every pixel and selected after, rather than behind a
// branch, so that the loops vectorise.
__attribute__((target_clones("avx2", "default"))) void luminanceRoutine(float* __restrict dst,
                                                                        const float* const* __restrict src,
                                                                        const float* __restrict, int n, int, int)
{
    const float* __restrict s = src[0];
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
__attribute__((target_clones("avx2", "default"))) void highlightShadowRoutine(float* __restrict dst,
                                                                              const float* const* __restrict src,
                                                                              const float* __restrict p, int n, int,
                                                                              int)
{
    const float* __restrict s = src[0];
    const float* __restrict blurred = src[1];
    const float shadow = p[0], highlight = p[1];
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
