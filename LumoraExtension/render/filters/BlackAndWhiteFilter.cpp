/*
 * Mixes the three colour channels into one grey value per pixel and leaves alpha as it was.
 * outputImage() reads the weights and passes them after the image in the order r, g, b, which
 * blackAndWhite reads back as p[0] to p[2].
 */
#include "LumoraExtension/render/filters/BlackAndWhiteFilter.h"

#include "LumoraExtension/render/filters/ColorKernelSupport.h"
#include "LumoraExtension/render/filters/OwnFilterKernels.h"
#include "platform/coreimage/CIKernelLibrary.h"

namespace {
// grey = r·R + g·G + b·B of the unpremultiplied colour.
void blackAndWhite(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int, int)
{
    const float* __restrict s = src[0];
    for (int i = 0; i < n; ++i) {
        // Premultiplied (0.4, 0.2, 0.1) at alpha 0.5 gives 0.2484 with the default weights, half
        // the 0.4968 of the full colour (0.8, 0.4, 0.2), so no division by alpha is needed. The
        // sum is not clamped: weights totalling more than 1 can push it above white.
        const float grey = s[4 * i] * p[0] + s[4 * i + 1] * p[1] + s[4 * i + 2] * p[2]; // premultiplied: linear in alpha
        dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = grey;
        dst[4 * i + 3] = s[4 * i + 3];
    }
}
} // namespace

LM_REGISTER_COLOR_KERNEL("kernel vec4 lmBlackAndWhite(__sample s, float r, float g, float b)", blackAndWhite)
LM_REGISTER_CIFILTER(BlackAndWhiteFilter)

QList<CIFilterInput> BlackAndWhiteFilter::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {QStringLiteral("inputRed"), CIInputType::Number, 0.299},
            {QStringLiteral("inputGreen"), CIInputType::Number, 0.587},
            {QStringLiteral("inputBlue"), CIInputType::Number, 0.114},
            {QStringLiteral("inputHighQuality"), CIInputType::Number}};
}

CIImagePtr BlackAndWhiteFilter::outputImage()
{
    static const QList<CIKernelPtr> kernels
        = loadBundleKernels(QStringLiteral("BlackAndWhiteFilter.txt"), QStringLiteral("error loading Black and White filters"));
    const CIImagePtr image = imageValue(kCIInputImageKey);
    const auto kernel = std::dynamic_pointer_cast<CIColorKernel>(kernelAt(kernels, 0));
    const float r = static_cast<float>(numberValue(QStringLiteral("inputRed")));
    const float g = static_cast<float>(numberValue(QStringLiteral("inputGreen")));
    const float b = static_cast<float>(numberValue(QStringLiteral("inputBlue")));
    // One positive weight is enough to run the kernel; zero or negative weights beside it still
    // take part in the mix.
    if (!kernel || !(r > 0 || g > 0 || b > 0))
        return image;
    return kernel->applyWithExtent(CIImageExtent(image), {variantFromObject(image), r, g, b});
}
