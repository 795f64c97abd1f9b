#include "LumoraExtension/model/SharpenAdjustment.h"

#include "LumoraExtension/render/filters/OwnFilters.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSLog.h"

#include <utility>

namespace {

// An unknown filter is logged here and a refused input by setValue; either way the
// filter is left out rather than added half-configured.
void appendFilter(QList<CIFilterPtr>& filters, const QString& name,
                  std::initializer_list<std::pair<QString, QVariant>> inputs)
{
    ensureOwnFiltersRegistered();
    CIFilterPtr filter = CIFilter::filterWithName(name);
    if (!filter) {
        NSLog(QStringLiteral("no filter named %1").arg(name));
        return;
    }
    for (const auto& [key, value] : inputs)
        if (!filter->setValue(value, key))
            return;
    filters.append(filter);
}

} // namespace

const ParameterTable<SharpenAdjustment> SharpenAdjustment::kParameters{
    {"Sharpen", &SharpenAdjustment::m_sharpen, 0.0}};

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
    if (m_sharpen != 0.0)
        appendFilter(filters, QStringLiteral("CISharpenLuminance"), {{kCIInputSharpnessKey, m_sharpen}});
    return filters;
}
