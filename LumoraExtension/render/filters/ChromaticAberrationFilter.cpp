#include "LumoraExtension/render/filters/ChromaticAberrationFilter.h"

#include "LumoraExtension/render/filters/OwnFilterKernels.h"
#include "platform/coreimage/CIKernelLibrary.h"
#include "platform/coreimage/CISamplerView.h"
#include "platform/coreimage/CIVector.h"

#include <algorithm>
#include <cmath>

#include "ChromaticAberrationKernels.inc"

namespace {
// Lateral fringes: red and blue sampled displaced radially from the centre by amount/100
// pixels at the corners, proportional to the distance and at most one pixel; green and
// alpha stay. Purple fringes are not corrected here.
void chromaticAberration(float* __restrict dst, const CISamplerView* __restrict samplers, const float* __restrict p,
                         int n, int x, int y)
{
    const CISamplerView& s = samplers[0];
    const float red = std::clamp(p[0] / 100.f, -1.f, 1.f);
    const float blue = std::clamp(p[1] / 100.f, -1.f, 1.f);
    const float cx = p[2], cy = p[3];
    const float inv = 1.f / std::max(std::sqrt(cx * cx + cy * cy), 1.f);
    const float v = static_cast<float>(y) + 0.5f;
    for (int i = 0; i < n; ++i) {
        const float u = static_cast<float>(x + i) + 0.5f;
        const float rx = (u - cx) * inv, ry = (v - cy) * inv;
        float g[4], r[4], b[4];
        s.sample(u, v, g);
        s.sample(u + rx * red, v + ry * red, r);
        s.sample(u + rx * blue, v + ry * blue, b);
        dst[4 * i] = r[0];
        dst[4 * i + 1] = g[1];
        dst[4 * i + 2] = b[2];
        dst[4 * i + 3] = g[3];
    }
}

float finiteOrZero(double value) { return std::isfinite(value) ? static_cast<float>(value) : 0.f; }
} // namespace

LM_REGISTER_GENERAL_KERNEL(
    "kernel vec4 lmChromaticAberration(sampler image, float redCyan, float blueYellow, vec2 center)",
    chromaticAberration)
LM_REGISTER_CIFILTER(ChromaticAberrationFilter)

QList<CIFilterInput> ChromaticAberrationFilter::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {QStringLiteral("inputRedCyanAmount"), CIInputType::Number, 10.0},
            {QStringLiteral("inputBlueYellowAmount"), CIInputType::Number, 0.0},
            {QStringLiteral("inputPurpleFringeHue"), CIInputType::Number, 0.0},
            {QStringLiteral("inputPurpleFringeAmount"), CIInputType::Number, 0.0}};
}

CIImagePtr ChromaticAberrationFilter::outputImage()
{
    static const QList<CIKernelPtr> kernels = loadScrambledKernels(
        kChromaticAberrationKernels, kChromaticAberrationKernelsLength, kChromaticAberrationKernelsKey);
    const CIImagePtr image = imageValue(kCIInputImageKey);
    const CIKernelPtr kernel = kernelAt(kernels, 0);
    const float redCyan = static_cast<float>(numberValue(QStringLiteral("inputRedCyanAmount")));
    const float blueYellow = static_cast<float>(numberValue(QStringLiteral("inputBlueYellowAmount")));
    const float purple = static_cast<float>(numberValue(QStringLiteral("inputPurpleFringeAmount")));
    if (!kernel || (redCyan == 0 && blueYellow == 0 && purple == 0))
        return image;
    const CGRect extent = CIImageExtent(image);
    // Half the width and height: the kernel also takes the centre's length as the
    // distance to the corners, which holds for images whose extent starts at the origin.
    const auto center = CIVector::vectorWithX(extent.size.width / 2, extent.size.height / 2);
    const auto grow = [](int, CGRect rect) { return CGRectInset(rect, -1, -1); };
    return kernel->applyWithExtent(extent, grow,
                                   {variantFromObject(image), finiteOrZero(redCyan), finiteOrZero(blueYellow),
                                    variantFromObject(center)});
}
