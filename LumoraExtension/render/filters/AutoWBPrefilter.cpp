/*
 * Keeps the colour of pixels that could be neutral and paints the rest opaque white. outputImage()
 * reads the image and threshold and hands them to a colour kernel; autoWB, registered under that
 * kernel's signature, judges each pixel by its own value, without looking at its neighbours.
 */
#include "LumoraExtension/render/filters/AutoWBPrefilter.h"

#include "LumoraExtension/render/filters/ColorKernelSupport.h"
#include "LumoraExtension/render/filters/OwnFilterKernels.h"
#include "platform/coreimage/CIKernelLibrary.h"
#include "platform/coreimage/CISampler.h"

#include <algorithm>

namespace {
// Rejected (white): brightest channel ≥ 0.98 or ≤ 0.02, or HSV saturation ≥ threshold / 4.
void autoWB(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int, int)
{
    const float* __restrict s = src[0];
    // A threshold of 0.4 gives a limit of 0.1: (0.5, 0.48, 0.46) has saturation 0.08 and stays,
    // while (0.5, 0.4, 0.4) has 0.2 and turns white.
    const float limit = p[0] * 0.25f;
    for (int i = 0; i < n; ++i) {
        float c[3];
        unpremultiply(s + 4 * i, c);
        for (float& v : c)
            v = std::clamp(v, 0.f, 1.f);
        const float hi = std::max(c[0], std::max(c[1], c[2]));
        const float lo = std::min(c[0], std::min(c[1], c[2]));
        const float saturation = hi > 0.f ? (hi - lo) / hi : 1.f;
        const bool rejected = hi >= 0.98f || hi <= 0.02f || saturation >= limit;
        for (int j = 0; j < 3; ++j)
            dst[4 * i + j] = rejected ? 1.f : c[j];
        // The source alpha is not carried over: a transparent pixel reads black, is rejected by hi
        // ≤ 0.02 and comes out opaque white.
        dst[4 * i + 3] = 1.f;
    }
}
} // namespace

LM_REGISTER_COLOR_KERNEL("kernel vec4 lmAutoWBPrefilter(__sample s, float threshold)", autoWB)
LM_REGISTER_CIFILTER(AutoWBPrefilter)

QList<CIFilterInput> AutoWBPrefilter::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image}, {QStringLiteral("inputThreshold"), CIInputType::Number, 0.4}};
}

CIImagePtr AutoWBPrefilter::outputImage()
{
    static const QList<CIKernelPtr> kernels
        = loadBundleKernels(QStringLiteral("AutoWBPreFilter.txt"), QStringLiteral("error loading AutoWBPreFilter"));
    const CIImagePtr image = imageValue(kCIInputImageKey);
    const auto kernel = std::dynamic_pointer_cast<CIColorKernel>(kernelAt(kernels, 0));
    const float threshold = static_cast<float>(numberValue(QStringLiteral("inputThreshold")));
    // The negated comparison also catches a NaN threshold, which then answers the input.
    if (!kernel || !(threshold > 0) || !image)
        return image;
    const auto sampler = CISampler::samplerWithImage(image, {{kCISamplerFilterMode, kCISamplerFilterNearest}});
    return kernel->applyWithExtent(image->extent(), {variantFromObject(sampler), threshold});
}
