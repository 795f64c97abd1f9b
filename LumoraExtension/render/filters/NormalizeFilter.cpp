/*
 * Rescales colour linearly so that inputMinValue lands on 0 and inputMaxValue on 1. outputImage
 * applies the first kernel of a bundle text over the image's extent, and normalize is the routine
 * registered with the kernel signature. Arguments go by position, so their order in outputImage
 * has to agree with p[0] and p[1].
 */
#include "LumoraExtension/render/filters/NormalizeFilter.h"

#include "LumoraExtension/render/filters/OwnFilterKernels.h"
#include "platform/coreimage/CIKernelLibrary.h"

namespace {
// (c − min) / (max − min) on the unpremultiplied colour; an empty range: c ≥ max → 1, else 0.
void normalize(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int, int)
{
    const float* __restrict s = src[0];
    const float lo = p[0], hi = p[1];
    const float width = hi - lo;
    for (int i = 0; i < n; ++i) {
        const float a = s[4 * i + 3];
        for (int j = 0; j < 3; ++j) {
            const float c = a > 0.f ? s[4 * i + j] / a : 0.f;
            // Nothing is clamped: with a range of 0.2 to 0.6, an input of 0.4 gives 0.5 and 0.8
            // gives 1.5, while inputs below 0.2 turn negative.
            const float v = width != 0.f ? (c - lo) / width : (c >= hi ? 1.f : 0.f);
            dst[4 * i + j] = v * a;
        }
        dst[4 * i + 3] = a;
    }
}
} // namespace

LM_REGISTER_COLOR_KERNEL("kernel vec4 lmNormalize(__sample s, float minValue, float maxValue)", normalize)
LM_REGISTER_CIFILTER(NormalizeFilter)

QList<CIFilterInput> NormalizeFilter::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {QStringLiteral("inputMinValue"), CIInputType::Number, 0.0},
            {QStringLiteral("inputMaxValue"), CIInputType::Number, 1.0}};
}

CIImagePtr NormalizeFilter::outputImage()
{
    // Loaded on the first call and kept; a failed load is kept too, so the input then passes
    // through unchanged for the rest of the run.
    static const QList<CIKernelPtr> kernels
        = loadBundleKernels(QStringLiteral("NormalizeFilter.txt"), QStringLiteral("error loading Normalize filter"));
    const CIImagePtr image = imageValue(kCIInputImageKey);
    const auto kernel = std::dynamic_pointer_cast<CIColorKernel>(kernelAt(kernels, 0));
    if (!kernel)
        return image;
    return kernel->applyWithExtent(CIImageExtent(image),
                                   {variantFromObject(image), numberValue(QStringLiteral("inputMinValue")),
                                    numberValue(QStringLiteral("inputMaxValue"))});
}
