/*
 * Turns an image into a clipping display. outputImage() picks one of three colour kernels from the
 * hot pixel option: two give a per-channel mask of highlights or shadows, the third marks clipped
 * pixels in a flat colour and leaves the others as they are. The three kernels take the same
 * arguments, so one call serves them all, though the two mask routines ignore the options.
 */
#include "LumoraExtension/render/filters/HotColdPixels.h"

#include "LumoraExtension/render/filters/ColorKernelSupport.h"
#include "LumoraExtension/render/filters/OwnFilterKernels.h"
#include "platform/coreimage/CIKernelLibrary.h"

#include <algorithm>

namespace {
// Linear values that become 255 and 0 in 8-bit sRGB output.
constexpr float kHigh = 0.9955f;
constexpr float kLow = 0.0003f;

// Options 3–5: that channel alone (high: its colour, low: its complement); otherwise
// luminance (Rec. 709, or the brightest channel when luminanceOptions ≠ 0): high red, low blue.
void clipChannels(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int, int)
{
    const float* __restrict s = src[0];
    const int option = static_cast<int>(p[1]);
    // Options 3, 4 and 5 become channel 0, 1 and 2 (red, green, blue); -1 selects the luminance
    // test.
    const int channel = option >= 3 && option <= 5 ? option - 3 : -1;
    const bool brightest = p[0] != 0.f;
    for (int i = 0; i < n; ++i) {
        float c[3];
        unpremultiply(s + 4 * i, c);
        // The choice matters for saturated colours: pure red (1, 0, 0) has a luminance of only
        // 0.2126 and is not marked, but its brightest channel, 1, is. Low clipping by the
        // brightest channel needs all three channels to be low.
        const float v = channel >= 0 ? c[channel]
            : brightest                ? std::max(c[0], std::max(c[1], c[2]))
                                       : 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
        // Starts from the premultiplied source, so a pixel that is not clipped passes through with
        // its alpha.
        float out[4] = {s[4 * i], s[4 * i + 1], s[4 * i + 2], s[4 * i + 3]};
        if (v >= kHigh || v <= kLow) {
            const bool high = v >= kHigh;
            // With option 4, clipped high gives green (0, 1, 0) and clipped low its complement,
            // magenta (1, 0, 1).
            for (int j = 0; j < 3; ++j)
                out[j] = channel >= 0 ? ((j == channel) == high ? 1.f : 0.f) : (j == (high ? 0 : 2) ? 1.f : 0.f);
            // Marks are opaque whatever the source alpha; a transparent pixel reads black and so
            // is marked as clipped low.
            out[3] = 1.f;
        }
        for (int j = 0; j < 4; ++j)
            dst[4 * i + j] = out[j];
    }
}

// Highlights: each channel 1 where clipped high, else 0.
void clipHighlights(float* __restrict dst, const float* const* __restrict src, const float* __restrict, int n, int, int)
{
    const float* __restrict s = src[0];
    for (int i = 0; i < n; ++i) {
        float c[3];
        unpremultiply(s + 4 * i, c);
        // A colour of (1, 0.5, 0.2) shows as red, one with all channels clipped as white, and an
        // unclipped one as black.
        for (int j = 0; j < 3; ++j)
            dst[4 * i + j] = c[j] >= kHigh ? 1.f : 0.f;
        dst[4 * i + 3] = 1.f;
    }
}

// Shadows: each channel 0 where clipped low, else 1.
void clipShadows(float* __restrict dst, const float* const* __restrict src, const float* __restrict, int n, int, int)
{
    const float* __restrict s = src[0];
    for (int i = 0; i < n; ++i) {
        float c[3];
        unpremultiply(s + 4 * i, c);
        // A colour of (0, 0.2, 0.4) shows as cyan (0, 1, 1); only a pixel with all channels
        // clipped, or a transparent one, turns black.
        for (int j = 0; j < 3; ++j)
            dst[4 * i + j] = c[j] <= kLow ? 0.f : 1.f;
        dst[4 * i + 3] = 1.f;
    }
}
} // namespace

LM_REGISTER_COLOR_KERNEL("kernel vec4 lmClipChannels(__sample s, float luminanceOptions, float hotPixelOptions)",
                         clipChannels)
LM_REGISTER_COLOR_KERNEL("kernel vec4 lmClipHighlights(__sample s, float luminanceOptions, float hotPixelOptions)",
                         clipHighlights)
LM_REGISTER_COLOR_KERNEL("kernel vec4 lmClipShadows(__sample s, float luminanceOptions, float hotPixelOptions)",
                         clipShadows)
LM_REGISTER_CIFILTER(HotColdPixels)

QList<CIFilterInput> HotColdPixels::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {QStringLiteral("inputHotPixelsOptions"), CIInputType::Number},
            {QStringLiteral("inputLuminanceOptions"), CIInputType::Number}};
}

CIImagePtr HotColdPixels::outputImage()
{
    static const QList<CIKernelPtr> kernels
        = loadBundleKernels(QStringLiteral("HotColdPixels.txt"), QStringLiteral("error loading HotColdPixels"));
    const CIImagePtr image = imageValue(kCIInputImageKey);
    const int hot = static_cast<int>(numberValue(QStringLiteral("inputHotPixelsOptions")));
    const int luminance = static_cast<int>(numberValue(QStringLiteral("inputLuminanceOptions")));
    // Options 1 and 2 are also the list positions of the highlight and shadow kernels, so the
    // order of the loaded kernels matters; every other value takes kernel 0, which reads the
    // option again.
    const auto kernel = std::dynamic_pointer_cast<CIColorKernel>(kernelAt(kernels, hot == 1 || hot == 2 ? hot : 0));
    if (!kernel)
        return image;
    // Luminance goes before the hot pixel option, as clipChannels reads them from p[0] and p[1].
    return kernel->applyWithExtent(CIImageExtent(image), {variantFromObject(image), luminance, hot});
}
