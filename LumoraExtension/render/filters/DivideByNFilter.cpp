/*
 * Darkens an image to half its colour values with a general kernel. outputImage() builds the
 * kernel once from the source text, wraps the image in a nearest-neighbour sampler and applies the
 * kernel over the sampler's definition; the C++ routine is registered under the same kernel
 * signature.
 */
#include "LumoraExtension/render/filters/DivideByNFilter.h"

#include "platform/coreimage/CIKernel.h"
#include "platform/coreimage/CIKernelLibrary.h"
#include "platform/coreimage/CISampler.h"
#include "platform/coreimage/CISamplerView.h"

namespace {
const char* const kDivideByNKernel = R"(
kernel vec4 divideBy2(sampler s)
{
    vec4 p = unpremultiply(sample(s, samplerCoord(s)));
    return premultiply(vec4(p.rgb * 0.5, p.a));
}
)";

// Halving the unpremultiplied colour and premultiplying again halves the premultiplied one.
void divideBy2(float* __restrict dst, const CISamplerView* __restrict samplers, const float* __restrict, int n, int x, int y)
{
    for (int i = 0; i < n; ++i) {
        float v[4];
        // Pixel centres lie at half coordinates, so pixel 7 is read at 7.5; with the nearest
        // filter that gives its own value, unblended.
        samplers[0].sample(static_cast<float>(x + i) + 0.5f, static_cast<float>(y) + 0.5f, v);
        // For example, 0.4 at alpha 0.5 stands for colour 0.8; half of that, premultiplied again,
        // is 0.2.
        dst[4 * i] = v[0] * 0.5f;
        dst[4 * i + 1] = v[1] * 0.5f;
        dst[4 * i + 2] = v[2] * 0.5f;
        dst[4 * i + 3] = v[3];
    }
}
} // namespace

LM_REGISTER_GENERAL_KERNEL("kernel vec4 divideBy2(sampler s)", divideBy2)
LM_REGISTER_CIFILTER(DivideByNFilter)

QList<CIFilterInput> DivideByNFilter::inputTable() { return {{kCIInputImageKey, CIInputType::Image}}; }

CIImagePtr DivideByNFilter::outputImage()
{
    static const CIKernelPtr kernel = CIKernel::kernelWithString(QString::fromLatin1(kDivideByNKernel));
    const CIImagePtr image = imageValue(kCIInputImageKey);
    if (!kernel || !image)
        return image;
    const auto sampler = CISampler::samplerWithImage(image, {{kCISamplerFilterMode, kCISamplerFilterNearest}});
    return kernel->applyWithExtent(sampler->definition(), nullptr, {variantFromObject(sampler)});
}
