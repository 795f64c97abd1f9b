// Sharpening: unsharp mask on colour, and sharpening of the luminance alone. Both add a
// multiple of (pixel − Gaussian of its neighbourhood), so flat areas do not change.

#include "platform/coreimage/CIFilters.h"

#include <cmath>

using namespace CIFilters;

namespace {

LM_BUILTIN_FILTER_CLASS(CIUnsharpMask)
LM_BUILTIN_FILTER_CLASS(CISharpenLuminance)

void unsharpRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int,
                    int)
{
    const float* __restrict s = src[0];
    const float* __restrict b = src[1];
    const float k = p[0];
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c)
            dst[4 * i + c] = s[4 * i + c] + k * (s[4 * i + c] - b[4 * i + c]);
        dst[4 * i + 3] = s[4 * i + 3];
    }
}

void luminanceRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict, int n, int,
                      int)
{
    const float* __restrict s = src[0];
    for (int i = 0; i < n; ++i) {
        const float l = kLumaR * s[4 * i] + kLumaG * s[4 * i + 1] + kLumaB * s[4 * i + 2];
        dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = l;
        dst[4 * i + 3] = s[4 * i + 3];
    }
}

void sharpenLuminanceRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict p,
                             int n, int, int)
{
    const float* __restrict s = src[0];
    const float* __restrict b = src[1];
    const float k = p[0];
    for (int i = 0; i < n; ++i) {
        const float l = kLumaR * s[4 * i] + kLumaG * s[4 * i + 1] + kLumaB * s[4 * i + 2];
        const float d = k * (l - b[4 * i]);
        dst[4 * i] = s[4 * i] + d;
        dst[4 * i + 1] = s[4 * i + 1] + d;
        dst[4 * i + 2] = s[4 * i + 2] + d;
        dst[4 * i + 3] = s[4 * i + 3];
    }
}

} // namespace

QList<CIFilterInput> CIUnsharpMask::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {kCIInputRadiusKey, CIInputType::Number, 2.5, 0.0, 100.0},
            {kCIInputIntensityKey, CIInputType::Number, 0.5, 0.0, 1.0}};
}

CIImagePtr CIUnsharpMask::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    const double radius = numberValue(kCIInputRadiusKey, 2.5);
    const double intensity = numberValue(kCIInputIntensityKey, 0.5);
    if (!image || intensity == 0.0 || !(radius > 0.0) || !std::isfinite(intensity) || !std::isfinite(radius))
        return image;
    const CIImagePtr blurred = gaussianBlurred(image, radius);
    if (blurred == image)
        return image;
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
