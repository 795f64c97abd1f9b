/*
 * Darkens an image by a factor that falls smoothly with distance from a centre point. outputImage
 * checks the inputs, adds the size of the image's extent and applies the first kernel of a bundle
 * text; vignette is the routine registered with the kernel signature. Arguments go by position and
 * a vector fills two slots of p, so size is p[2] and p[3], and center is p[5] and p[6].
 */
#include "LumoraExtension/render/filters/VignetteFilter.h"

#include "LumoraExtension/render/filters/OwnFilterKernels.h"
#include "platform/coreimage/CIKernelLibrary.h"
#include "platform/coreimage/CIVector.h"

#include <algorithm>
#include <cmath>

namespace {
// factor = 1 − amount·smoothstep(d / radius), d the distance from centre·scale over the
// half diagonal of size; with applyGamma the factor is a gamma-2.2 value.
void vignette(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int x, int y)
{
    const float* __restrict s = src[0];
    const float radius = p[0], amount = p[1];
    const float halfDiagonal = 0.5f * std::sqrt(p[2] * p[2] + p[3] * p[3]);
    // The floor prevents a division by zero for an empty size. At 800 × 600 the half diagonal is
    // 500, so radius 1 reaches full darkening 500 pixels from the centre and radius 2 at 1000.
    const float scale = 1.f / std::max(halfDiagonal * radius, 1e-6f);
    const bool gamma = p[4] != 0.f;
    const float cx = p[5] * p[7], cy = p[6] * p[7];
    // Distances are measured from pixel centres, hence the half. It is computed once because y
    // stays the same for the whole run of n pixels.
    const float dy = static_cast<float>(y) + 0.5f - cy;
    for (int i = 0; i < n; ++i) {
        const float dx = static_cast<float>(x + i) + 0.5f - cx;
        const float t = std::min(std::sqrt(dx * dx + dy * dy) * scale, 1.f);
        // With amount 0.5, t = 0.5 gives a factor of 0.75; from t = 1 outward it stays at 0.5.
        float factor = 1.f - amount * t * t * (3.f - 2.f * t);
        // An amount above 1 can make the factor negative, and a negative base with a fractional
        // exponent would give NaN, so it is raised to 0 first.
        if (gamma)
            factor = std::pow(std::max(factor, 0.f), 2.2f);
        for (int j = 0; j < 3; ++j)
            dst[4 * i + j] = s[4 * i + j] * factor;
        dst[4 * i + 3] = s[4 * i + 3];
    }
}
} // namespace

LM_REGISTER_COLOR_KERNEL("kernel vec4 lmVignette(__sample s, float radius, float amount, vec2 size, float applyGamma, "
                         "vec2 center, float scaleFactor)",
                         vignette)
LM_REGISTER_CIFILTER(VignetteFilter)

QList<CIFilterInput> VignetteFilter::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {kCIInputRadiusKey, CIInputType::Number, 10.0},
            {QStringLiteral("inputAmount"), CIInputType::Number, 0.0},
            {kCIInputCenterKey, CIInputType::Vector, variantFromObject(CIVector::vectorWithX(0, 0))},
            {QStringLiteral("inputApplyGamma"), CIInputType::Number, 0.0},
            {QStringLiteral("inputScaleFactor"), CIInputType::Number, 1.0}};
}

CIImagePtr VignetteFilter::outputImage()
{
    static const QList<CIKernelPtr> kernels
        = loadBundleKernels(QStringLiteral("VignetteFilter.txt"), QStringLiteral("error loading Vignette filter"));
    const CIImagePtr image = imageValue(kCIInputImageKey);
    const auto kernel = std::dynamic_pointer_cast<CIColorKernel>(kernelAt(kernels, 0));
    const float amount = static_cast<float>(numberValue(QStringLiteral("inputAmount")));
    const float radius = static_cast<float>(numberValue(kCIInputRadiusKey));
    if (!kernel || !(amount > 0) || !(radius > 0))
        return image;
    const CGRect extent = CIImageExtent(image);
    // A missing centre becomes the origin, the same as the input table's default, and not the
    // middle of the image.
    auto center = vectorValue(kCIInputCenterKey);
    if (!center)
        center = CIVector::vectorWithX(0, 0);
    // The kernel gets the radius as set; the filter's inputs are left as they are.
    return kernel->applyWithExtent(
        extent, {variantFromObject(image), radius, amount,
                 variantFromObject(CIVector::vectorWithX(extent.size.width, extent.size.height)),
                 numberValue(QStringLiteral("inputApplyGamma")), variantFromObject(center),
                 numberValue(QStringLiteral("inputScaleFactor"), 1.0)});
}
