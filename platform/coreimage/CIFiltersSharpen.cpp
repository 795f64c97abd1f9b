// Sharpening: unsharp mask on colour, and sharpening of the luminance alone. Both add a
// multiple of (pixel − Gaussian of its neighbourhood), so flat areas do not change.

#include "platform/coreimage/CIFilters.h"
#include "platform/coreimage/CIPixelPairs.h"

#include <cmath>

using namespace CIFilters;

namespace {

// Two sharpening filters on the same plan: outputImage blurs its input, then hands the image and
// the blur as two sources to a row routine, which adds back a multiple of their difference. The
// unsharp mask works on the three colours separately. The luminance filter first makes a grey
// image, blurs one channel of it, and adds a single difference to the three colours, so the
// differences between channels stay as they were. Its row routines check the processor at run time
// and take either a sixteen-pixel AVX-512 path or a narrower one. Alpha comes from the unblurred
// image in both filters.
LM_BUILTIN_FILTER_CLASS(CIUnsharpMask)
LM_BUILTIN_FILTER_CLASS(CISharpenLuminance)

void unsharpRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int,
                    int)
{
    // The sources arrive in the order outputImage lists them: the image, then its blur. p[0] is
    // the intensity.
    const float* __restrict s = src[0];
    const float* __restrict b = src[1];
    const float k = p[0];
    for (int i = 0; i < n; ++i) {
        // With k = 0.5, a value of 0.8 over a blur of 0.6 becomes 0.8 + 0.5 × 0.2 = 0.9. Nothing
        // is clamped here, so results may leave 0…1.
        for (int c = 0; c < 3; ++c)
            dst[4 * i + c] = s[4 * i + c] + k * (s[4 * i + c] - b[4 * i + c]);
        dst[4 * i + 3] = s[4 * i + 3];
    }
}

// Each pixel's luminance in all four of its lanes, summed in the order of the scalar form.
template <class V>
[[gnu::always_inline]] inline V luminanceOf(V px)
{
    using CIEngine::channelOf;
    return kLumaR * channelOf<0>(px) + kLumaG * channelOf<1>(px) + kLumaB * channelOf<2>(px);
}

// The luminance of premultiplied colour, alpha kept.
template <class V>
[[gnu::always_inline]] inline void luminanceRow(float* __restrict dst, const float* __restrict s, int n)
{
    CIEngine::forEachPixelGroup<V>(
        n, dst,
        [](float* out, const float* in) __attribute__((always_inline)) {
            const V px = CIEngine::load<V>(in);
            // The grey value stays premultiplied, so it can be compared directly with the
            // premultiplied colours in sharpenLuminanceRow.
            CIEngine::store(out, CIEngine::withAlpha(luminanceOf(px), px));
        },
        s);
}

// The luminance's difference from its blur (the first channel of `blurred`), times k,
// added to each colour channel.
template <class V>
[[gnu::always_inline]] inline void sharpenLuminanceRow(float* __restrict dst, const float* __restrict s,
                                                       const float* __restrict blurred, float k, int n)
{
    CIEngine::forEachPixelGroup<V>(
        n, dst,
        [k](float* out, const float* in, const float* b) __attribute__((always_inline)) {
            const V px = CIEngine::load<V>(in);
            // With k = 0.4, a luminance of 0.5 over a blur of 0.4 gives d = 0.04, added alike to
            // red, green and blue.
            const V d = k * (luminanceOf(px) - CIEngine::channelOf<0>(CIEngine::load<V>(b)));
            // d sits in the alpha lane as well, so alpha is put back from the source pixel.
            CIEngine::store(out, CIEngine::withAlpha(px + d, px));
        },
        s, blurred);
}

// On AVX-512 sixteen pixels at a time as channels, each pixel's luminance worked out once.
__attribute__((target("arch=x86-64-v4"))) void luminanceRowWide(float* __restrict dst, const float* __restrict s, int n)
{
    CIEngine::forEachSixteenPixels(
        n, dst,
        [](float* out, const float* in) __attribute__((always_inline)) {
            const CIEngine::Planes16 px = CIEngine::loadPlanes(in);
            const CIEngine::Float16 l = kLumaR * px.r + kLumaG * px.g + kLumaB * px.b;
            // Sixteen pixels are 64 floats: each spread yields four pixels (16 floats), hence the
            // steps of 16 in the output.
            CIEngine::store(out, CIEngine::spreadPlane<0>(l, px.a));
            CIEngine::store(out + 16, CIEngine::spreadPlane<1>(l, px.a));
            CIEngine::store(out + 32, CIEngine::spreadPlane<2>(l, px.a));
            CIEngine::store(out + 48, CIEngine::spreadPlane<3>(l, px.a));
        },
        s);
}

// The loader picks one of the two clones for the processor. AVX-512 is not among them because
// luminanceRoutine branches to the wide form itself.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void sharpenInputLuminanceRowNarrow(float* __restrict dst,
                                                                                   const float* __restrict s, int n)
{
    luminanceRow<CIEngine::Float8>(dst, s, n);
}

__attribute__((target("arch=x86-64-v4"))) void sharpenLuminanceRowWide(float* __restrict dst, const float* __restrict s,
                                                                       const float* __restrict blurred, float k, int n)
{
    CIEngine::forEachSixteenPixels(
        n, dst,
        [k](float* out, const float* in, const float* b) __attribute__((always_inline)) {
            const CIEngine::Planes16 px = CIEngine::loadPlanes(in);
            // Same sum and same order as luminanceOf, so the wide and narrow paths follow one
            // formula. Only the first channel of the blur is read, the one outputImage asks to
            // have blurred.
            const CIEngine::Float16 d =
                k * (kLumaR * px.r + kLumaG * px.g + kLumaB * px.b - CIEngine::loadFirstChannel(b));
            CIEngine::storePlanes(out, {px.r + d, px.g + d, px.b + d, px.a});
        },
        s, blurred);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void
sharpenLuminanceRowNarrow(float* __restrict dst, const float* __restrict s, const float* __restrict blurred, float k,
                          int n)
{
    sharpenLuminanceRow<CIEngine::Float8>(dst, s, blurred, k, n);
}

void luminanceRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict, int n, int,
                      int)
{
    // The check must come before the call: the wide row uses AVX-512 instructions, which fault on
    // a processor without them.
    if (CIEngine::hasX86V4())
        luminanceRowWide(dst, src[0], n);
    else
        sharpenInputLuminanceRowNarrow(dst, src[0], n);
}

void sharpenLuminanceRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict p,
                             int n, int, int)
{
    if (CIEngine::hasX86V4())
        sharpenLuminanceRowWide(dst, src[0], src[1], p[0], n);
    else
        sharpenLuminanceRowNarrow(dst, src[0], src[1], p[0], n);
}

} // namespace

QList<CIFilterInput> CIUnsharpMask::inputTable()
{
    // The defaults 2.5 and 0.5 stand again as fallbacks in outputImage; change them in both
    // places.
    return {{kCIInputImageKey, CIInputType::Image},
            {kCIInputRadiusKey, CIInputType::Number, 2.5, 0.0, 100.0},
            {kCIInputIntensityKey, CIInputType::Number, 0.5, 0.0, 1.0}};
}

CIImagePtr CIUnsharpMask::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    const double radius = numberValue(kCIInputRadiusKey, 2.5);
    const double intensity = numberValue(kCIInputIntensityKey, 0.5);
    // Written as !(radius > 0) so that NaN is caught along with zero and negative radii; infinity
    // passes that test and needs isfinite.
    if (!image || intensity == 0.0 || !(radius > 0.0) || !std::isfinite(intensity) || !std::isfinite(radius))
        return image;
    // Getting the same image back means nothing was blurred; the difference would be zero
    // throughout, so the pass is skipped.
    const CIImagePtr blurred = gaussianBlurred(image, radius);
    if (blurred == image)
        return image;
    // The extent is the image's own, so a blur that spreads past the edges does not enlarge the
    // result.
    return pixelImage(image->extent(), {image, blurred}, unsharpRoutine, {static_cast<float>(intensity)},
                      image->properties());
}

QList<CIFilterInput> CISharpenLuminance::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {kCIInputSharpnessKey, CIInputType::Number, 0.4, 0.0, 2.0},
            {kCIInputRadiusKey, CIInputType::Number, 1.69, 0.0, 20.0}};
}

CIImagePtr CISharpenLuminance::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    const double sharpness = numberValue(kCIInputSharpnessKey, 0.4);
    const double radius = numberValue(kCIInputRadiusKey, 1.69);
    if (!image || sharpness == 0.0 || !(radius > 0.0) || !std::isfinite(sharpness) || !std::isfinite(radius))
        return image;
    // Only the first channel is blurred, which is enough because the luminance pass writes the
    // same value to the three colours.
    const CIImagePtr blurred = gaussianBlurred(pixelImage(image->extent(), {image}, luminanceRoutine, {}), radius,
                                                     BlurChannels::First);
    return pixelImage(image->extent(), {image, blurred}, sharpenLuminanceRoutine, {static_cast<float>(sharpness)},
                      image->properties());
}

void CIFilters::registerSharpenFilters()
{
    LM_REGISTER_BUILTIN(CIUnsharpMask);
    LM_REGISTER_BUILTIN(CISharpenLuminance);
}
