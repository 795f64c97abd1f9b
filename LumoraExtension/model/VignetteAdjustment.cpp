#include "LumoraExtension/model/VignetteAdjustment.h"

#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSLog.h"

#include <algorithm>

const ParameterTable<VignetteAdjustment> VignetteAdjustment::kParameters{
    {"amount", "Amount", &VignetteAdjustment::m_amount, 0.0},
    {"radius", "Radius", &VignetteAdjustment::m_radius, 0.5},
    {"center", "Center", &VignetteAdjustment::m_center, CGPoint{0.5, 0.5}}};

LM_REGISTER_CODING_CLASS(VignetteAdjustment, Adjustment)

VignetteAdjustment::VignetteAdjustment() : Adjustment(QStringLiteral("Vignette")) { kParameters.setDefaults(*this); }

QList<CIFilterPtr> VignetteAdjustment::configuredFiltersForImage(const CIImagePtr&, bool, bool, double) const
{
    return {};
}

QList<CIFilterPtr> VignetteAdjustment::configuredLinearFilters() const { return {}; }

QList<CIFilterPtr> VignetteAdjustment::configuredPostCropFilters(const CIImagePtr& image, bool, double,
                                                                 const CGRect&) const
{
    if (m_amount == 0.0 || m_radius == 0.0 || !image)
        return {};
    const CGRect extent = image->extent();
    const double width = extent.size.width;
    const double height = extent.size.height;
    CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("CIVignetteEffect"));
    if (!filter) {
        NSLog(QStringLiteral("no filter named CIVignetteEffect"));
        return {};
    }
    // The size alone places the centre: the renderer aligns the cropped image to the origin.
    if (!filter->setValue(m_amount, kCIInputIntensityKey)
        || !filter->setValue((1.0 - 0.75 * m_radius) * std::max(width, height), kCIInputRadiusKey)
        || !filter->setValue(variantFromObject(CIVector::vectorWithX(m_center.x * width, m_center.y * height)),
                             kCIInputCenterKey))
        return {};
    return {filter};
}
