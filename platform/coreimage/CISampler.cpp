/*
 * Fixes at construction how a kernel reads an image: its filtering, its clamping and the extent
 * from before clamping.
 */
#include "platform/coreimage/CISampler.h"

// The extent is read from m_image, as `image` is moved from, so m_image must stay declared first.
CISampler::CISampler(CIImagePtr image, const QVariantMap& options)
    : m_image(std::move(image)), m_extent(CIImageExtent(m_image))
{
    // Unknown modes also mean linear.
    m_linear = options.value(kCISamplerFilterMode, kCISamplerFilterLinear).toString() != kCISamplerFilterNearest;
    if (m_image && options.value(kCISamplerWrapMode).toString() == kCISamplerWrapClamp)
        m_image = m_image->imageByClampingToExtent();
}

CISamplerPtr CISampler::samplerWithImage(const CIImagePtr& image, const QVariantMap& options)
{
    if (!image)
        return nullptr;
    return std::make_shared<CISampler>(image, options);
}
