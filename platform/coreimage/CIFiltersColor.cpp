// Per-pixel colour filters: gamma, exposure, colour controls, clamp, vibrance, tone curve
// and face balance. Each works on unpremultiplied colour and multiplies alpha back.

#include "platform/coreimage/CIFilters.h"

#include "platform/coreimage/CINode.h"
#include "platform/coreimage/CIPixelPairs.h"

#include "platform/coreimage/CISignedPower.h"
#include "platform/coreimage/CIVector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

using namespace CIFilters;

// Eight-float registers pass by value only into helpers that are always inlined: a call
// between a routine's AVX clone and a baseline helper would pass them in different ways.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

LM_BUILTIN_FILTER_CLASS(CIGammaAdjust)
LM_BUILTIN_FILTER_CLASS(CIExposureAdjust)
LM_BUILTIN_FILTER_CLASS(CIColorControls)
LM_BUILTIN_FILTER_CLASS(CIColorClamp)
LM_BUILTIN_FILTER_CLASS(CIVibrance)
LM_BUILTIN_FILTER_CLASS(CIToneCurve)
LM_BUILTIN_FILTER_CLASS(CIFaceBalance)

// 1/a, or 0 for alpha ≤ 0 and NaN: the quotient masked by the comparison, with no branch,
// so that the loops stay straight.
inline float unpremultiplier(float a)
{
    const float inverse = 1.f / a;
    std::uint32_t bits;
    std::memcpy(&bits, &inverse, sizeof bits);
    bits &= 0u - static_cast<std::uint32_t>(a > 0.f);
    float result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

using CIEngine::Float8;
using CIEngine::Int8;
using CIEngine::load8;
using CIEngine::store8;

using CIEngine::alphas8;
using CIEngine::unpremultipliers8;

constexpr Int8 kAlphaLanes = {0, 0, 0, -1, 0, 0, 0, -1};

// Each pixel's luminance in all four of its lanes, summed in the order of the scalar form.
template <class V>
[[gnu::always_inline]] inline V luminanceOf(V c)
{
    using CIEngine::channelOf;
    return kLumaR * channelOf<0>(c) + kLumaG * channelOf<1>(c) + kLumaB * channelOf<2>(c);
}

// Runs `group` (a register of pixels in, one out) over a row, through the shared row loop
// (the last few pixels go through the same arithmetic in a padded register).
template <class V, class Group>
[[gnu::always_inline]] inline void forPixelGroups(float* __restrict dst, const float* __restrict s, int n,
                                                  const Group& group)
{
    CIEngine::forEachPixelGroup<V>(
        n, dst,
        [&group](float* out, const float* in) __attribute__((always_inline)) {
            CIEngine::store(out, group(CIEngine::load<V>(in)));
        },
        s);
}

// A pair routine's two forms: `name##Wide` on four-pixel registers for AVX-512 machines,
// `name##Narrow` on two-pixel ones (an AVX2 clone and the baseline), both over the
// template `name##Row<V>`; `name` chooses at run time.
#define LM_PIXEL_GROUP_ROUTINE(name)                                                                                   \
    __attribute__((target("arch=x86-64-v4"))) void name##Wide(float* __restrict dst, const float* __restrict s,     \
                                                               const float* __restrict p, int n)                    \
    {                                                                                                                  \
        name##Row<CIEngine::Float16>(dst, s, p, n);                                                                    \
    }                                                                                                                  \
    __attribute__((target_clones("arch=x86-64-v3", "default"))) void name##Narrow(                                    \
        float* __restrict dst, const float* __restrict s, const float* __restrict p, int n)                           \
    {                                                                                                                  \
        name##Row<Float8>(dst, s, p, n);                                                                               \
    }                                                                                                                  \
    void name(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int, int)  \
    {                                                                                                                  \
        if (CIEngine::hasX86V4())                                                                                      \
            name##Wide(dst, src[0], p, n);                                                                             \
        else                                                                                                           \
            name##Narrow(dst, src[0], p, n);                                                                           \
    }

// The unpremultiplied colour of two pixels for a power, alpha lanes set to 1 (which the
// series serves without a detour).
[[gnu::always_inline]] inline Float8 powerInput(Float8 px, Float8 a)
{
    return kAlphaLanes ? Float8{} + 1.f : px * unpremultipliers8(a);
}

// Sign-symmetric power, so extended-range negatives keep their sign. The row runs through
// the series first; the rare values it does not serve (infinities, NaN, subnormals) are
// put right in a second pass, so that the main loop makes no calls. Answers whether any
// value of the row was rare.
template <class V>
[[gnu::always_inline]] inline bool gammaRow(float* __restrict dst, const float* __restrict s, int n,
                                            const CIEngine::SignedPower& power)
{
    CIEngine::IntOf<V> anyRare = {};
    CIEngine::forEachPixelGroup<V>(
        n, dst,
        [&power, &anyRare](float* out, const float* in) __attribute__((always_inline)) {
            const V px = CIEngine::load<V>(in);
            const V a = CIEngine::alphas(px);
            const CIEngine::IntOf<V> alpha = CIEngine::alphaLanes<V>();
            // Alpha lanes go in as 1, which the series serves without a detour.
            const V colour = alpha ? CIEngine::splat<V>(1.f) : px * CIEngine::unpremultipliers(a);
            CIEngine::IntOf<V> rare;
            const V result = power.series(colour, rare);
            anyRare |= rare;
            CIEngine::store(out, alpha ? a : result * a);
        },
        s);
    return CIEngine::anyLane(anyRare);
}

__attribute__((target("arch=x86-64-v4"))) bool gammaRowWide(float* __restrict dst, const float* __restrict s, int n,
                                                            const CIEngine::SignedPower& power)
{
    return gammaRow<CIEngine::Float16>(dst, s, n, power);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) bool
gammaRowNarrow(float* __restrict dst, const float* __restrict s, int n, const CIEngine::SignedPower& power)
{
    return gammaRow<Float8>(dst, s, n, power);
}

void gammaRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int, int)
{
    const float* __restrict s = src[0];
    const CIEngine::SignedPower power(p[0]);
    const bool anyRare = CIEngine::hasX86V4() ? gammaRowWide(dst, s, n, power) : gammaRowNarrow(dst, s, n, power);
    if (!anyRare)
        return;
    for (int i = 0; i < n; ++i) {
        float padded[8] = {};
        std::memcpy(padded, s + 4 * i, 4 * sizeof(float));
        const Float8 px = load8(padded);
        const Float8 a = alphas8(px);
        const Float8 colour = powerInput(px, a);
        Int8 rare;
        power.series(colour, rare);
        for (int c = 0; c < 3; ++c)
            if (rare[c])
                dst[4 * i + c] = power.exact(colour[c]) * a[c];
    }
}

// What an unpremultiply and premultiply leave of a pixel: its colour, cleared where alpha
// is not positive (or NaN), as every pass on unpremultiplied colour does. So little else
// is done per pixel that the division bounds the loop: one for four registers.
template <class V>
[[gnu::always_inline]] inline void unpremultipliedRoundTripRoutineRow(float* __restrict dst, const float* __restrict s,
                                                                      const float* __restrict, int n)
{
    CIEngine::forEachPixelGroupUnpremultiplied<V>(
        n, dst, s, [](float* out, V px, V inverse) __attribute__((always_inline)) {
            const V a = CIEngine::alphas(px);
            CIEngine::store(out, CIEngine::alphaLanes<V>() ? a : px * (inverse * a));
        });
}
LM_PIXEL_GROUP_ROUTINE(unpremultipliedRoundTripRoutine)

void gainRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int, int)
{
    const float* __restrict s = src[0];
    const float g = p[0];
    for (int i = 0; i < n; ++i) {
        dst[4 * i] = s[4 * i] * g;
        dst[4 * i + 1] = s[4 * i + 1] * g;
        dst[4 * i + 2] = s[4 * i + 2] * g;
        dst[4 * i + 3] = s[4 * i + 3];
    }
}

// Saturation about the pixel's luminance, then brightness added, then contrast about 0.5:
// channel c of pixels of luminance lum and alpha a, premultiplied.
template <class V>
[[gnu::always_inline]] inline V controlled(V c, V lum, V a, float sat, float bright, float contrast)
{
    return (((lum + (c - lum) * sat) + bright - 0.5f) * contrast + 0.5f) * a;
}

// Two-pixel and four-pixel registers hold pixels whole; on AVX-512 the row goes as
// channels, sixteen pixels at a time, so that the luminance is worked out once per pixel.
template <class V>
[[gnu::always_inline]] inline void colorControlsRoutineRow(float* __restrict dst, const float* __restrict s,
                                                           const float* __restrict p, int n)
{
    const float sat = p[0], bright = p[1], contrast = p[2];
    if constexpr (std::is_same_v<V, CIEngine::Float16>) {
        CIEngine::forEachSixteenPixels(
            n, dst,
            [=](float* out, const float* in) __attribute__((always_inline)) {
                const CIEngine::Planes16 px = CIEngine::loadPlanes(in);
                const V inverse = CIEngine::unpremultipliers(px.a);
                const V r = px.r * inverse, g = px.g * inverse, b = px.b * inverse;
                const V lum = kLumaR * r + kLumaG * g + kLumaB * b;
                CIEngine::storePlanes(out, {controlled(r, lum, px.a, sat, bright, contrast),
                                            controlled(g, lum, px.a, sat, bright, contrast),
                                            controlled(b, lum, px.a, sat, bright, contrast), px.a});
            },
            s);
    } else {
        forPixelGroups<V>(dst, s, n, [=](V px) __attribute__((always_inline)) {
            const V a = CIEngine::alphas(px);
            const V c = px * CIEngine::unpremultipliers(a);
            return CIEngine::alphaLanes<V>() ? a : controlled(c, luminanceOf(c), a, sat, bright, contrast);
        });
    }
}
LM_PIXEL_GROUP_ROUTINE(colorControlsRoutine)

void clampRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int, int)
{
    const float* __restrict s = src[0];
    for (int i = 0; i < n; ++i) {
        const float a0 = s[4 * i + 3];
        const float inv = unpremultiplier(a0);
        const float a = std::clamp(a0, p[3], p[7]);
        for (int c = 0; c < 3; ++c)
            dst[4 * i + c] = std::clamp(s[4 * i + c] * inv, p[c], p[4 + c]) * a;
        dst[4 * i + 3] = a;
    }
}

// Saturation scaled by 1 + amount·(1 − s)², s = max − min of the colour: muted colours
// gain much, saturated ones little, and none is pushed past full saturation. The factor
// of pixels with colour r, g, b.
template <class V>
[[gnu::always_inline]] inline V vibranceFactor(V r, V g, V b, float amount)
{
    // Compared pairwise as std::max and std::min do, so that NaN goes the same way.
    const auto max = [](V x, V y) __attribute__((always_inline)) { return x < y ? y : x; };
    const auto min = [](V x, V y) __attribute__((always_inline)) { return y < x ? y : x; };
    const V spread = max(max(r, g), b) - min(min(r, g), b);
    // std::clamp: NaN stays NaN.
    const V sat = spread < 0.f ? V{} : (1.f < spread ? CIEngine::splat<V>(1.f) : spread);
    return 1.f + amount * (1.f - sat) * (1.f - sat);
}

// As colour controls: pixels whole in the narrower registers, channels on AVX-512.
template <class V>
[[gnu::always_inline]] inline void vibranceRoutineRow(float* __restrict dst, const float* __restrict s,
                                                      const float* __restrict p, int n)
{
    const float amount = p[0];
    if constexpr (std::is_same_v<V, CIEngine::Float16>) {
        CIEngine::forEachSixteenPixels(
            n, dst,
            [=](float* out, const float* in) __attribute__((always_inline)) {
                const CIEngine::Planes16 px = CIEngine::loadPlanes(in);
                const V inverse = CIEngine::unpremultipliers(px.a);
                const V r = px.r * inverse, g = px.g * inverse, b = px.b * inverse;
                const V f = vibranceFactor(r, g, b, amount);
                const V lum = kLumaR * r + kLumaG * g + kLumaB * b;
                CIEngine::storePlanes(out, {(lum + (r - lum) * f) * px.a, (lum + (g - lum) * f) * px.a,
                                            (lum + (b - lum) * f) * px.a, px.a});
            },
            s);
    } else {
        // Eight pixels at a time as channels where the registers hold eight floats, the
        // same arithmetic lane for lane (the factor's comparisons then serve eight pixels,
        // not two); pairs for the rest.
        int i = 0;
        if constexpr (std::is_same_v<V, Float8>) {
            for (; i + 8 <= n; i += 8) {
                const CIEngine::Planes8 px = CIEngine::loadPlanes8(s + 4 * i);
                const V inverse = CIEngine::unpremultipliers(px.a);
                const V r = px.r * inverse, g = px.g * inverse, b = px.b * inverse;
                const V f = vibranceFactor(r, g, b, amount);
                const V lum = kLumaR * r + kLumaG * g + kLumaB * b;
                CIEngine::storePlanes8(dst + 4 * i, {(lum + (r - lum) * f) * px.a, (lum + (g - lum) * f) * px.a,
                                                     (lum + (b - lum) * f) * px.a, px.a});
            }
        }
        using CIEngine::channelOf;
        forPixelGroups<V>(dst + 4 * i, s + 4 * i, n - i, [=](V px) __attribute__((always_inline)) {
            const V a = CIEngine::alphas(px);
            const V c = px * CIEngine::unpremultipliers(a);
            const V r = channelOf<0>(c), g = channelOf<1>(c), b = channelOf<2>(c);
            const V f = vibranceFactor(r, g, b, amount);
            const V lum = kLumaR * r + kLumaG * g + kLumaB * b;
            return CIEngine::alphaLanes<V>() ? a : (lum + (c - lum) * f) * a;
        });
    }
}
LM_PIXEL_GROUP_ROUTINE(vibranceRoutine)

constexpr int kCurveSamples = 1024;

// params: x first, x last, slope below, slope above, then kCurveSamples + 1 samples.
void toneCurveRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int,
                      int)
{
    const float* __restrict s = src[0];
    const float x0 = p[0], x1 = p[1], lo = p[2], hi = p[3];
    const float* __restrict lut = p + 4;
    const float scale = kCurveSamples / (x1 - x0);
    for (int i = 0; i < n; ++i) {
        const float a = s[4 * i + 3];
        const float inv = unpremultiplier(a);
        for (int c = 0; c < 3; ++c) {
            const float v = s[4 * i + c] * inv;
            const float t = (v - x0) * scale;
            float out;
            if (t <= 0.f)
                out = lut[0] + lo * (v - x0);
            else if (t >= kCurveSamples)
                out = lut[kCurveSamples] + hi * (v - x1);
            else {
                const int k = static_cast<int>(t);
                const float f = t - static_cast<float>(k);
                out = lut[k] + (lut[k + 1] - lut[k]) * f;
            }
            dst[4 * i + c] = out * a;
        }
        dst[4 * i + 3] = a;
    }
}

// YIQ chroma shift proportional to luminance, so black stays black.
void faceBalanceRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n,
                        int, int)
{
    const float* __restrict s = src[0];
    const float dI = p[0], dQ = p[1];
    for (int i = 0; i < n; ++i) {
        const float a = s[4 * i + 3];
        const float inv = unpremultiplier(a);
        const float r = s[4 * i] * inv, g = s[4 * i + 1] * inv, b = s[4 * i + 2] * inv;
        const float y = 0.299f * r + 0.587f * g + 0.114f * b;
        const float ci = 0.595716f * r - 0.274453f * g - 0.321263f * b + dI * y;
        const float cq = 0.211456f * r - 0.522591f * g + 0.311135f * b + dQ * y;
        dst[4 * i] = (y + 0.9563f * ci + 0.6210f * cq) * a;
        dst[4 * i + 1] = (y - 0.2721f * ci - 0.6474f * cq) * a;
        dst[4 * i + 2] = (y - 1.1070f * ci + 1.7046f * cq) * a;
        dst[4 * i + 3] = a;
    }
}

CIImagePtr apply(const CIImagePtr& image, CIColorKernelRoutine routine, std::vector<float> params)
{
    return pixelImage(image->extent(), {image}, routine, std::move(params), image->properties());
}

QVariant point(double x, double y) { return vector2(x, y); }

} // namespace

QList<CIFilterInput> CIGammaAdjust::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image}, {QStringLiteral("inputPower"), CIInputType::Number, 1.0, 0.0, 4.0}};
}

CIImagePtr CIGammaAdjust::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    const double power = numberValue(QStringLiteral("inputPower"), 1.0);
    if (!image || power == 1.0 || !std::isfinite(power))
        return image;
    // A gamma of a gamma is one power, (|v|^p)^q = |v|^(pq) with the sign kept, on the same
    // unpremultiplied colour: one pass instead of two, and only the alpha round trip when
    // the pair cancels (a curve's 1/2.2 right after a 2.2).
    const auto* inner = dynamic_cast<const CIEngine::PixelNode*>(image->node().get());
    if (inner && inner->routine() == gammaRoutine && inner->inputs().size() == 1) {
        const double composed = static_cast<double>(inner->params()[0]) * power;
        const CIImagePtr source = CIImage::imageWithNode(inner->inputs()[0], image->properties());
        // Each power was rounded to a float once; a product this close to 1 is 1.
        if (std::fabs(composed - 1.0) <= 0x1p-22)
            return apply(source, unpremultipliedRoundTripRoutine, {});
        if (std::isfinite(composed))
            return apply(source, gammaRoutine, {static_cast<float>(composed)});
    }
    return apply(image, gammaRoutine, {static_cast<float>(power)});
}

QList<CIFilterInput> CIExposureAdjust::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image}, {kCIInputEVKey, CIInputType::Number, 0.0, -10.0, 10.0}};
}

CIImagePtr CIExposureAdjust::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    const double ev = numberValue(kCIInputEVKey, 0.0);
    if (!image || ev == 0.0 || !std::isfinite(ev))
        return image;
    return apply(image, gainRoutine, {static_cast<float>(std::exp2(ev))});
}

QList<CIFilterInput> CIColorControls::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {kCIInputSaturationKey, CIInputType::Number, 1.0, 0.0, 2.0},
            {kCIInputBrightnessKey, CIInputType::Number, 0.0, -1.0, 1.0},
            {kCIInputContrastKey, CIInputType::Number, 1.0, 0.25, 4.0}};
}

CIImagePtr CIColorControls::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    const double sat = numberValue(kCIInputSaturationKey, 1.0);
    const double bright = numberValue(kCIInputBrightnessKey, 0.0);
    const double contrast = numberValue(kCIInputContrastKey, 1.0);
    if (!image || (sat == 1.0 && bright == 0.0 && contrast == 1.0))
        return image;
    return apply(image, colorControlsRoutine,
                 {static_cast<float>(sat), static_cast<float>(bright), static_cast<float>(contrast)});
}

QList<CIFilterInput> CIColorClamp::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {QStringLiteral("inputMinComponents"), CIInputType::Vector, vector4(0, 0, 0, 0)},
            {QStringLiteral("inputMaxComponents"), CIInputType::Vector, vector4(1, 1, 1, 1)}};
}

CIImagePtr CIColorClamp::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    if (!image)
        return nullptr;
    const auto lo = vectorValue(QStringLiteral("inputMinComponents"));
    const auto hi = vectorValue(QStringLiteral("inputMaxComponents"));
    std::vector<float> params(8);
    for (int c = 0; c < 4; ++c) {
        params[static_cast<std::size_t>(c)] = lo ? static_cast<float>(lo->valueAtIndex(c)) : 0.f;
        params[static_cast<std::size_t>(4 + c)] = hi ? static_cast<float>(hi->valueAtIndex(c)) : 1.f;
    }
    return apply(image, clampRoutine, std::move(params));
}

QList<CIFilterInput> CIVibrance::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image}, {QStringLiteral("inputAmount"), CIInputType::Number, 0.0, -1.0, 1.0}};
}

CIImagePtr CIVibrance::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    const double amount = numberValue(QStringLiteral("inputAmount"), 0.0);
    if (!image || amount == 0.0 || !std::isfinite(amount))
        return image;
    return apply(image, vibranceRoutine, {static_cast<float>(amount)});
}

QList<CIFilterInput> CIToneCurve::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {QStringLiteral("inputPoint0"), CIInputType::Vector, point(0, 0)},
            {QStringLiteral("inputPoint1"), CIInputType::Vector, point(0.25, 0.25)},
            {QStringLiteral("inputPoint2"), CIInputType::Vector, point(0.5, 0.5)},
            {QStringLiteral("inputPoint3"), CIInputType::Vector, point(0.75, 0.75)},
            {QStringLiteral("inputPoint4"), CIInputType::Vector, point(1, 1)}};
}

// A monotone cubic (Fritsch–Carlson) through the points sorted by x, so the curve never
// overshoots between them; straight lines with the end slopes beyond the first and last.
CIImagePtr CIToneCurve::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    if (!image)
        return nullptr;
    static const double defaults[5] = {0, 0.25, 0.5, 0.75, 1};
    std::vector<std::pair<double, double>> pts;
    bool identity = true;
    for (int i = 0; i < 5; ++i) {
        const auto v = vectorValue(QStringLiteral("inputPoint%1").arg(i));
        const double x = v ? v->X() : defaults[i], y = v ? v->Y() : defaults[i];
        if (!std::isfinite(x) || !std::isfinite(y))
            continue;
        identity &= std::fabs(x - y) < 1e-9;
        pts.emplace_back(x, y);
    }
    if (identity)
        return image;
    std::sort(pts.begin(), pts.end());
    pts.erase(std::unique(pts.begin(), pts.end(), [](auto& a, auto& b) { return std::fabs(a.first - b.first) < 1e-6; }),
              pts.end());
    if (pts.size() < 2) {
        const float y = pts.empty() ? 0.f : static_cast<float>(pts[0].second);
        std::vector<float> params(4 + kCurveSamples + 1, y);
        params[0] = 0.f;
        params[1] = 1.f;
        params[2] = params[3] = 0.f;
        return apply(image, toneCurveRoutine, std::move(params));
    }
    const std::size_t n = pts.size();
    std::vector<double> d(n - 1), m(n);
    for (std::size_t i = 0; i + 1 < n; ++i)
        d[i] = (pts[i + 1].second - pts[i].second) / (pts[i + 1].first - pts[i].first);
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (std::size_t i = 1; i + 1 < n; ++i)
        m[i] = d[i - 1] * d[i] <= 0 ? 0.0 : (d[i - 1] + d[i]) / 2;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (d[i] == 0) {
            m[i] = m[i + 1] = 0;
            continue;
        }
        const double a = m[i] / d[i], b = m[i + 1] / d[i];
        const double h = a * a + b * b;
        if (h > 9) {
            const double t = 3 / std::sqrt(h);
            m[i] = t * a * d[i];
            m[i + 1] = t * b * d[i];
        }
    }
    const double x0 = pts.front().first, x1 = pts.back().first;
    std::vector<float> params(4 + kCurveSamples + 1);
    params[0] = static_cast<float>(x0);
    params[1] = static_cast<float>(x1);
    params[2] = static_cast<float>(m[0]);
    params[3] = static_cast<float>(m[n - 1]);
    std::size_t seg = 0;
    for (int k = 0; k <= kCurveSamples; ++k) {
        const double x = x0 + (x1 - x0) * k / kCurveSamples;
        while (seg + 2 < n && x > pts[seg + 1].first)
            ++seg;
        const double h = pts[seg + 1].first - pts[seg].first;
        const double t = std::clamp((x - pts[seg].first) / h, 0.0, 1.0);
        const double t2 = t * t, t3 = t2 * t;
        const double y = (2 * t3 - 3 * t2 + 1) * pts[seg].second + (t3 - 2 * t2 + t) * h * m[seg]
                         + (-2 * t3 + 3 * t2) * pts[seg + 1].second + (t3 - t2) * h * m[seg + 1];
        params[static_cast<std::size_t>(4 + k)] = static_cast<float>(y);
    }
    return apply(image, toneCurveRoutine, std::move(params));
}

QList<CIFilterInput> CIFaceBalance::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {QStringLiteral("inputOrigI"), CIInputType::Number, 0.103905, -0.5957, 0.5957},
            {QStringLiteral("inputOrigQ"), CIInputType::Number, 0.0176465, -0.5226, 0.5226},
            {QStringLiteral("inputStrength"), CIInputType::Number, 0.5, 0.0, 1.0},
            {QStringLiteral("inputWarmth"), CIInputType::Number, 0.5, 0.0, 1.0}};
}

// The face's measured chroma (I, Q) moves toward a skin tone whose I grows with warmth;
// the whole image shifts by strength × that difference.
CIImagePtr CIFaceBalance::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    if (!image)
        return nullptr;
    const double strength = numberValue(QStringLiteral("inputStrength"), 0.5);
    const double warmth = numberValue(QStringLiteral("inputWarmth"), 0.5);
    const double targetI = 0.06 + 0.1 * warmth, targetQ = 0.02;
    const double dI = strength * (targetI - numberValue(QStringLiteral("inputOrigI"), 0.103905));
    const double dQ = strength * (targetQ - numberValue(QStringLiteral("inputOrigQ"), 0.0176465));
    if ((dI == 0.0 && dQ == 0.0) || !std::isfinite(dI) || !std::isfinite(dQ))
        return image;
    return apply(image, faceBalanceRoutine, {static_cast<float>(dI), static_cast<float>(dQ)});
}

void CIFilters::registerColorFilters()
{
    LM_REGISTER_BUILTIN(CIGammaAdjust);
    LM_REGISTER_BUILTIN(CIExposureAdjust);
    LM_REGISTER_BUILTIN(CIColorControls);
    LM_REGISTER_BUILTIN(CIColorClamp);
    LM_REGISTER_BUILTIN(CIVibrance);
    LM_REGISTER_BUILTIN(CIToneCurve);
    LM_REGISTER_BUILTIN(CIFaceBalance);
}
