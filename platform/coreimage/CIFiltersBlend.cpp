// Blends through a mask, and the vignette effect.

#include "platform/coreimage/CIFilters.h"
#include "platform/coreimage/CIPixelPairs.h"

#include "platform/coreimage/CIVector.h"

#include <algorithm>
#include <cmath>

using namespace CIFilters;

namespace {

// Builds three Core Image style filters, two that mix an image with a background through a mask
// and one that shades an image by distance from a centre. Each outputImage() reads its inputs,
// returns early when there is nothing to do, and otherwise hands pixelImage a row routine with a
// flat list of float parameters. The routines run later on rows of four-float pixels and see only
// those parameters and the source rows, so the order in which a filter lists them must match the
// indices its routine reads.
LM_BUILTIN_FILTER_CLASS(CIBlendWithMask)
LM_BUILTIN_FILTER_CLASS(CIBlendWithAlphaMask)
LM_BUILTIN_FILTER_CLASS(CIVignetteEffect)

// out = background + (image − background) · m, m from the mask: its luminance (params[0]
// = 0) or its alpha (params[0] = 1).
void blendRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int, int)
{
    const float* __restrict s = src[0];
    const float* __restrict b = src[1];
    const float* __restrict m = src[2];
    const float useAlpha = p[0];
    for (int i = 0; i < n; ++i) {
        // Luminance comes from the stored channels, with no division by the mask's alpha.
        const float lum = kLumaR * m[4 * i] + kLumaG * m[4 * i + 1] + kLumaB * m[4 * i + 2];
        // useAlpha is 0 or 1, so this selects without a branch: luminance 0.25 and alpha 1 give k
        // = 0.25 or k = 1. The clamp keeps mask values outside 0 to 1 from extrapolating past
        // either source.
        const float k = std::clamp(lum + (m[4 * i + 3] - lum) * useAlpha, 0.f, 1.f);
        // Alpha is mixed with the same k as the colours.
        for (int c = 0; c < 4; ++c)
            dst[4 * i + c] = b[4 * i + c] + (s[4 * i + c] - b[4 * i + c]) * k;
    }
}

// Darkens (or, for negative intensity, brightens) by intensity × a smooth step that starts
// at radius × (1 − falloff) from the centre and is complete at the radius. The factors of a
// block of pixels come first, a register's width of pixels at a time; then the colours are
// scaled.
template <class V>
[[gnu::always_inline]] inline void vignetteRow(float* __restrict dst, const float* __restrict s,
                                               const float* __restrict p, int n, int x, int y)
{
    const float cx = p[0], cy = p[1], inner = p[2], outer = p[3], intensity = p[4];
    // Distances are measured from pixel centres, hence the half; dy is constant along a row.
    const float dy = y + 0.5f - cy;
    const float span = outer - inner;
    constexpr int kBlock = 64;
    float factors[kBlock];
    for (int start = 0; start < n; start += kBlock) {
        // The last block may be short: n = 150 runs as 64, 64 and 22.
        const int m = std::min(kBlock, n - start);
        const int x0 = x + start;
        if (span > 0.f) {
            for (int k = 0; k < m; ++k) {
                const float dx = x0 + k + 0.5f - cx;
                const float d = std::sqrt(dx * dx + dy * dy);
                const float t = std::clamp((d - inner) / span, 0.f, 1.f);
                // With inner 75, outer 150 and intensity 1, a distance of 112.5 gives t = 0.5 and
                // a factor of 0.5. Intensity −1 gives 1.5 there and 2 from the radius outwards.
                factors[k] = 1.f - intensity * t * t * (3.f - 2.f * t);
            }
        } else {
            // A zero falloff or radius leaves no span to divide by, so the ramp becomes a hard
            // step at the radius.
            for (int k = 0; k < m; ++k) {
                const float dx = x0 + k + 0.5f - cx;
                const float d = std::sqrt(dx * dx + dy * dy);
                const float t = d >= outer ? 1.f : 0.f;
                factors[k] = 1.f - intensity * t * t * (3.f - 2.f * t);
            }
        }
        CIEngine::scaleColours<V>(dst + 4 * start, s + 4 * start, factors, m);
    }
}

// Call only after hasX86V4() has answered true, since other processors lack these instructions.
// The always-inlined template is compiled here for this target.
__attribute__((target("arch=x86-64-v4"))) void vignetteRowWide(float* __restrict dst, const float* __restrict s,
                                                               const float* __restrict p, int n, int x, int y)
{
    vignetteRow<CIEngine::Float16>(dst, s, p, n, x, y);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void
vignetteRowNarrow(float* __restrict dst, const float* __restrict s, const float* __restrict p, int n, int x, int y)
{
    vignetteRow<CIEngine::Float8>(dst, s, p, n, x, y);
}

void vignetteRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int x,
                     int y)
{
    if (CIEngine::hasX86V4())
        vignetteRowWide(dst, src[0], p, n, x, y);
    else
        vignetteRowNarrow(dst, src[0], p, n, x, y);
}

QList<CIFilterInput> blendInputs()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {kCIInputBackgroundImageKey, CIInputType::Image},
            {kCIInputMaskImageKey, CIInputType::Image}};
}

// Without a mask the image passes through and the background is ignored.
CIImagePtr blend(const CIImagePtr& image, const CIImagePtr& background, const CIImagePtr& mask, float useAlpha)
{
    if (!image)
        return nullptr;
    if (!mask)
        return image;
    const CIImagePtr back = background ? background : CIImage::emptyImage();
    // The union lets the background show beyond the image's edges; the mask's extent does not
    // count.
    const CGRect extent = CGRectUnion(image->extent(), back->extent());
    // The source order is what blendRoutine reads as src[0], src[1] and src[2].
    return pixelImage(extent, {image, back, mask}, blendRoutine, {useAlpha}, image->properties());
}

} // namespace

QList<CIFilterInput> CIBlendWithMask::inputTable() { return blendInputs(); }

CIImagePtr CIBlendWithMask::outputImage()
{
    return blend(imageValue(kCIInputImageKey), imageValue(kCIInputBackgroundImageKey), imageValue(kCIInputMaskImageKey),
                 0.f);
}

QList<CIFilterInput> CIBlendWithAlphaMask::inputTable() { return blendInputs(); }

CIImagePtr CIBlendWithAlphaMask::outputImage()
{
    return blend(imageValue(kCIInputImageKey), imageValue(kCIInputBackgroundImageKey), imageValue(kCIInputMaskImageKey),
                 1.f);
}

QList<CIFilterInput> CIVignetteEffect::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {kCIInputCenterKey, CIInputType::Vector, vector2(150, 150)},
            {kCIInputRadiusKey, CIInputType::Number, 150.0, 0.0, 2000.0},
            {kCIInputIntensityKey, CIInputType::Number, 1.0, -1.0, 1.0},
            {QStringLiteral("inputFalloff"), CIInputType::Number, 0.5, 0.0, 1.0}};
}

CIImagePtr CIVignetteEffect::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    if (!image)
        return nullptr;
    const double intensity = std::clamp(numberValue(kCIInputIntensityKey, 1.0), -1.0, 1.0);
    const double radius = std::max(numberValue(kCIInputRadiusKey, 150.0), 0.0);
    const double falloff = std::clamp(numberValue(QStringLiteral("inputFalloff"), 0.5), 0.0, 1.0);
    // Zero intensity would make every factor 1, so no node is added. NaN passes through the clamps
    // above, and an infinite radius through std::max, so both are caught here.
    if (intensity == 0.0 || !std::isfinite(intensity) || !std::isfinite(radius) || !std::isfinite(falloff))
        return image;
    const auto center = vectorValue(kCIInputCenterKey);
    const CGPoint c = center ? center->CGPointValue() : CGPointMake(150, 150);
    // Falloff is not passed on itself, but folded into the inner radius, p[2].
    return pixelImage(image->extent(), {image}, vignetteRoutine,
                      {static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(radius * (1.0 - falloff)),
                       static_cast<float>(radius), static_cast<float>(intensity)},
                      image->properties());
}

void CIFilters::registerBlendFilters()
{
    LM_REGISTER_BUILTIN(CIBlendWithMask);
    LM_REGISTER_BUILTIN(CIBlendWithAlphaMask);
    LM_REGISTER_BUILTIN(CIVignetteEffect);
}
