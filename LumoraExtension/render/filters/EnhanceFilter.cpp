/*
 * Strengthens or softens tones by blending each colour channel with itself. The base class's
 * outputImage() does the work for all the effects and asks the virtual kernel() which blend to
 * run; the subclasses differ only in the index they pick from one shared kernel list. The routine
 * is a template, so each blend is compiled as its own loop without a mode test per pixel.
 */
#include "LumoraExtension/render/filters/EnhanceFilter.h"

#include "LumoraExtension/render/filters/ColorKernelSupport.h"
#include "LumoraExtension/render/filters/OwnFilterKernels.h"
#include "platform/coreimage/CIKernelLibrary.h"

#include <algorithm>

#include "EnhanceKernels.inc"

namespace {
// Self-blends on the colour clamped to 0…1, added as an offset: deepen multiply c·c,
// lighten screen 2c − c·c, overlay c < ½ ? 2c·c : 1 − 2(1 − c)².
template <int Mode>
void enhance(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int, int)
{
    const float* __restrict s = src[0];
    const float strength = p[0];
    for (int i = 0; i < n; ++i) {
        float c[3];
        unpremultiply(s + 4 * i, c);
        const float a = s[4 * i + 3];
        for (int j = 0; j < 3; ++j) {
            const float v = std::clamp(c[j], 0.f, 1.f);
            float blend;
            if constexpr (Mode == 0)
                blend = v * v;
            else if constexpr (Mode == 1)
                blend = 2.f * v - v * v;
            else
                blend = v < 0.5f ? 2.f * v * v : 1.f - 2.f * (1.f - v) * (1.f - v);
            // At strength 0.4 a channel of 0.5 becomes 0.4 deepened (blend 0.25), 0.6 lightened
            // (blend 0.75) and stays 0.5 under overlay. The offset is added to the unclamped
            // colour, so values outside 0…1 survive: 1.5 clamps to 1, where every blend is also 1,
            // and stays 1.5.
            dst[4 * i + j] = (c[j] + strength * (blend - v)) * a;
        }
        dst[4 * i + 3] = a;
    }
}

// Loaded on first use and then shared by the three subclasses, whose indices depend on the order
// of this list.
const QList<CIKernelPtr>& enhanceKernels()
{
    static const QList<CIKernelPtr> kernels
        = loadScrambledKernels(kEnhanceKernels, kEnhanceKernelsLength, kEnhanceKernelsKey);
    return kernels;
}
} // namespace

LM_REGISTER_COLOR_KERNEL("kernel vec4 lmDeepen(__sample s, float strength)", enhance<0>)
LM_REGISTER_COLOR_KERNEL("kernel vec4 lmLighten(__sample s, float strength)", enhance<1>)
LM_REGISTER_COLOR_KERNEL("kernel vec4 lmOverlay(__sample s, float strength)", enhance<2>)
LM_REGISTER_CIFILTER(EnhanceFilter)
LM_REGISTER_CIFILTER(DeepenFilter)
LM_REGISTER_CIFILTER(LightenFilter)
LM_REGISTER_CIFILTER(OverlayFilter)

QList<CIFilterInput> EnhanceFilter::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {QStringLiteral("inputStrength"), CIInputType::Number, 0.0},
            {QStringLiteral("inputHighQuality"), CIInputType::Number}};
}

CIImagePtr EnhanceFilter::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    const auto k = std::dynamic_pointer_cast<CIColorKernel>(kernel());
    const QVariant strength = valueForKey(QStringLiteral("inputStrength"));
    // An unset, zero, negative or NaN strength answers the input; there is no upper limit.
    if (!k || !image || !strength.isValid() || !(strength.toFloat() > 0))
        return image;
    return k->applyWithExtent(image->extent(), {variantFromObject(image), strength.toFloat()});
}

CIKernelPtr DeepenFilter::kernel() const { return kernelAt(enhanceKernels(), 0); }
CIKernelPtr LightenFilter::kernel() const { return kernelAt(enhanceKernels(), 1); }
CIKernelPtr OverlayFilter::kernel() const { return kernelAt(enhanceKernels(), 2); }
