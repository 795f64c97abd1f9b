/*
 * Compresses highlights above a midpoint while keeping the ratios between the colour channels.
 * outputImage turns amount and midpoint into a straight line, given as scale and offset; the
 * kernel applies that line to the brightest channel and multiplies all three by the resulting
 * factor.
 */
#include "LumoraExtension/render/filters/Recovery.h"

#include "LumoraExtension/render/filters/ColorKernelSupport.h"
#include "LumoraExtension/render/filters/OwnFilterKernels.h"
#include "platform/coreimage/CIKernelLibrary.h"

#include "RecoveryKernels.inc"

namespace {
// Brightest channel M above the midpoint becomes scale·M + offset; the colour scales with it.
void recovery(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int, int)
{
    const float* __restrict s = src[0];
    const float mid = p[0], scale = p[1], offset = p[2];
    for (int i = 0; i < n; ++i) {
        float c[3];
        unpremultiply(s + 4 * i, c);
        const float m = std::max(c[0], std::max(c[1], c[2]));
        // The factor comes from the unpremultiplied colour but can multiply the premultiplied one
        // directly, as alpha cancels out. With a midpoint of 0 or more, m is above 0 wherever it
        // divides.
        const float k = m > mid ? (scale * m + offset) / m : 1.f;
        for (int j = 0; j < 3; ++j)
            dst[4 * i + j] = s[4 * i + j] * k;
        dst[4 * i + 3] = s[4 * i + 3];
    }
}
} // namespace

LM_REGISTER_COLOR_KERNEL("kernel vec4 lmRecovery(__sample s, float midpoint, float scale, float offset)", recovery)
LM_REGISTER_CIFILTER(Recovery)

QList<CIFilterInput> Recovery::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {QStringLiteral("inputAmount"), CIInputType::Number, 0.0},
            {QStringLiteral("inputMidpoint"), CIInputType::Number, 0.5},
            {QStringLiteral("inputHighQuality"), CIInputType::Number}};
}

CIImagePtr Recovery::outputImage()
{
    static const QList<CIKernelPtr> kernels = loadScrambledKernels(kRecoveryKernels, kRecoveryKernelsLength, kRecoveryKernelsKey);
    const CIImagePtr image = imageValue(kCIInputImageKey);
    const auto kernel = std::dynamic_pointer_cast<CIColorKernel>(kernelAt(kernels, 0));
    const float amount = static_cast<float>(numberValue(QStringLiteral("inputAmount")));
    // Written as a negation so that a NaN amount also returns the input.
    if (!kernel || !(amount > 0))
        return image;
    const QVariant midpoint = valueForKey(QStringLiteral("inputMidpoint"));
    const float m = midpoint.toFloat();
    const float scale = 1.f - amount;
    // Makes the line meet the unchanged values at the midpoint, so no step shows there. With
    // amount 0.4 and midpoint 0.5, scale is 0.6 and offset 0.2: a maximum of 1.0 becomes 0.8.
    const float offset = m - m * scale;
    return kernel->applyWithExtent(CIImageExtent(image), {variantFromObject(image), midpoint, scale, offset});
}
