// Local tone mapping of the linear RAW image: the logarithm of brightness is split into a
// base layer that follows large areas and strong edges (a guided filter, He et al., with the
// image as its own guide) and the detail above it; the base is compressed towards middle
// grey and the detail kept. The filter's means are a Gaussian blur, which the engine
// computes on a reduced copy for large radii, so the stage costs two passes over the image
// at full size (the blur's reduction and the result) and a little at the reduced one.
#include "platform/coreimage/RAWDevelop.h"

#include "platform/coreimage/CIFilters.h"
#include "platform/coreimage/CINode.h"
#include "platform/coreimage/CIPixelPairs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace lumora::raw {

namespace {

// Brightness floor: the logarithm of black would be −∞.
constexpr float kFloor = 1.f / 65536.f;
// log2 of middle grey: the base is compressed around it.
constexpr float kAnchor = -2.47393f;
// Regularisation of the guided filter, in (stops)²: edges of about a stop and more stay in
// the base (compressed without halos), smaller variations count as detail.
constexpr float kEpsilon = 0.5f;
// Largest compression of the base at amount 1, and the largest change of exposure.
constexpr float kStrength = 0.6f;
constexpr float kMaxStops = 4.f;

// log2 of a positive normal float: exponent plus ln(m)/ln 2 for m in [√½, √2) from the
// series of atanh ((m − 1)/(m + 1)), error below 1e-6. Branch-free, so loops vectorise.
inline float log2Positive(float v)
{
    std::int32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // The exponent of v/√½, so that the mantissa left over lies in [√½, √2).
    const std::int32_t e = (bits - 0x3f3504f3) >> 23;
    const std::int32_t mbits = bits - (e << 23);
    float m;
    std::memcpy(&m, &mbits, sizeof m);
    const float s = (m - 1.f) / (m + 1.f), s2 = s * s;
    const float ln = 2.f * s * (1.f + s2 * (1.f / 3.f + s2 * (1.f / 5.f + s2 * (1.f / 7.f + s2 * (1.f / 9.f)))));
    return static_cast<float>(e) + ln * 1.44269504f;
}

// 2^x for |x| ≤ 126: whole part into the exponent, the rest (|f| ≤ ½) from a series.
inline float exp2Small(float x)
{
    const float n = std::nearbyint(x);
    const float f = (x - n) * 0.69314718f;
    const float p =
        1.f + f * (1.f + f * (0.5f + f * (1.f / 6.f + f * (1.f / 24.f + f * (1.f / 120.f + f * (1.f / 720.f))))));
    const std::uint32_t scale = static_cast<std::uint32_t>(static_cast<int>(n) + 127) << 23;
    float k;
    std::memcpy(&k, &scale, sizeof k);
    return p * k;
}

inline float brightness(const float* p)
{
    return std::max(0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2], kFloor);
}

// Guide: (I, I²) with I = log2 of brightness.
[[gnu::always_inline]] inline void guideRow(float* __restrict dst, const float* __restrict s, int n)
{
    for (int i = 0; i < n; ++i) {
        const float l = log2Positive(brightness(s + 4 * i));
        dst[4 * i] = l;
        dst[4 * i + 1] = l * l;
        dst[4 * i + 2] = 0.f;
        dst[4 * i + 3] = 1.f;
    }
}

// Coefficients of the guided filter from the window means: base = a·I + b.
void coefficientRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict, int n,
                        int, int)
{
    const float* __restrict m = src[0];
    for (int i = 0; i < n; ++i) {
        const float mean = m[4 * i], variance = std::max(m[4 * i + 1] - mean * mean, 0.f);
        const float a = variance / (variance + kEpsilon);
        dst[4 * i] = a;
        dst[4 * i + 1] = (1.f - a) * mean;
        dst[4 * i + 2] = 0.f;
        dst[4 * i + 3] = 1.f;
    }
}

// The image scaled by 2^(−c·(base − anchor)): the base moves towards middle grey, detail
// (I − base) is left as it was.
[[gnu::always_inline]] inline void applyRow(float* __restrict dst, const float* __restrict s,
                                            const float* __restrict k, float c, int n)
{
    for (int i = 0; i < n; ++i) {
        const float l = log2Positive(brightness(s + 4 * i));
        const float base = k[4 * i] * l + k[4 * i + 1];
        const float stops = std::clamp(-c * (base - kAnchor), -kMaxStops, kMaxStops);
        const float g = exp2Small(stops);
        dst[4 * i] = s[4 * i] * g;
        dst[4 * i + 1] = s[4 * i + 1] * g;
        dst[4 * i + 2] = s[4 * i + 2] * g;
        dst[4 * i + 3] = s[4 * i + 3];
    }
}

__attribute__((target("arch=x86-64-v4"))) void guideRowWide(float* __restrict dst, const float* __restrict s, int n)
{
    guideRow(dst, s, n);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void guideRowNarrow(float* __restrict dst,
                                                                                const float* __restrict s, int n)
{
    guideRow(dst, s, n);
}

__attribute__((target("arch=x86-64-v4"))) void applyRowWide(float* __restrict dst, const float* __restrict s,
                                                            const float* __restrict k, float c, int n)
{
    applyRow(dst, s, k, c, n);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void
applyRowNarrow(float* __restrict dst, const float* __restrict s, const float* __restrict k, float c, int n)
{
    applyRow(dst, s, k, c, n);
}

void guideRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict, int n, int, int)
{
    if (CIEngine::hasX86V4())
        guideRowWide(dst, src[0], n);
    else
        guideRowNarrow(dst, src[0], n);
}

// params: c, the compression.
void applyRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int,
                  int)
{
    if (CIEngine::hasX86V4())
        applyRowWide(dst, src[0], src[1], p[0], n);
    else
        applyRowNarrow(dst, src[0], src[1], p[0], n);
}

} // namespace

CIImagePtr applyLocalToneMap(const CIImagePtr& image, double amount)
{
    amount = std::isfinite(amount) ? std::clamp(amount, 0.0, 1.0) : 0.0;
    if (!image || amount == 0.0)
        return image;
    const CGRect extent = image->extent();
    if (CGRectIsInfinite(extent) || CGRectIsEmpty(extent))
        return image;
    // The input is read by the filter's blur and again by the result, tile by tile.
    const CIImagePtr input = keptForTheRender(image);
    // The window follows the picture's size, so the screen and the export look alike.
    const double sigma = std::max(4.0, 0.02 * std::max(extent.size.width, extent.size.height));
    const CIImagePtr guide = CIFilters::pixelImage(extent, {input}, guideRoutine, {});
    const CIImagePtr means = wideGaussianBlurred(guide, sigma);
    // The coefficients come straight from the window's means, without the second averaging
    // of the full filter: that would cost another pass over the image at full size, and the
    // window is wide enough for them to vary smoothly already.
    const CIImagePtr coefficients = CIFilters::pixelImage(extent, {means}, coefficientRoutine, {});
    return afterWholeImage(CIFilters::pixelImage(extent, {input, coefficients}, applyRoutine,
                                                 {static_cast<float>(kStrength * amount)}, image->properties()),
                           input);
}

} // namespace lumora::raw
