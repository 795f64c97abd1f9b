/*
 * Turns a single sharpness amount into at most one luminance sharpening filter. Both stage methods
 * share configuredFilters, and the one for the stage after decoding gives a RAW photo an empty
 * list, so the amount is not applied twice.
 */
#include "LumoraExtension/model/SharpenAdjustment.h"

#include "LumoraExtension/render/filters/OwnFilters.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSLog.h"

#include <utility>

const ParameterTable<SharpenAdjustment> SharpenAdjustment::kParameters{
    {"sharpen", "Sharpen", &SharpenAdjustment::m_sharpen, 0.0}};

LM_REGISTER_CODING_CLASS(SharpenAdjustment, Adjustment)

SharpenAdjustment::SharpenAdjustment() : Adjustment(QStringLiteral("Sharpen")) { kParameters.setDefaults(*this); }

QList<CIFilterPtr> SharpenAdjustment::configuredFiltersForImage(const CIImagePtr&, bool isRAW, bool, double) const
{
    if (isRAW)
        return {};
    return configuredFilters();
}

QList<CIFilterPtr> SharpenAdjustment::configuredLinearFilters() const { return configuredFilters(); }

QList<CIFilterPtr> SharpenAdjustment::configuredFilters() const
{
    QList<CIFilterPtr> filters;
    // Exactly 0 adds no filter; negative amounts are passed on as they are.
    if (m_sharpen != 0.0)
        appendFilter(filters, QStringLiteral("CISharpenLuminance"), {{kCIInputSharpnessKey, m_sharpen}});
    return filters;
}
