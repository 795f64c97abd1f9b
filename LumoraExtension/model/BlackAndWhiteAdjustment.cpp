#include "LumoraExtension/model/BlackAndWhiteAdjustment.h"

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

const ParameterTable<BlackAndWhiteAdjustment> BlackAndWhiteAdjustment::kParameters{
    {"Red", &BlackAndWhiteAdjustment::m_red, 0.299},
    {"Green", &BlackAndWhiteAdjustment::m_green, 0.587},
    {"Blue", &BlackAndWhiteAdjustment::m_blue, 0.114}};

LM_REGISTER_CODING_CLASS(BlackAndWhiteAdjustment, Adjustment)

BlackAndWhiteAdjustment::BlackAndWhiteAdjustment() : Adjustment(QStringLiteral("Black and White"))
{
    kParameters.setDefaults(*this);
}

QList<CIFilterPtr> BlackAndWhiteAdjustment::configuredFiltersForImage(const CIImagePtr&, bool isRAW, bool,
                                                                      double) const
{
    if (isRAW)
        return {};
    return configuredFilters();
}

QList<CIFilterPtr> BlackAndWhiteAdjustment::configuredLinearFilters() const { return configuredFilters(); }

QList<CIFilterPtr> BlackAndWhiteAdjustment::configuredFilters() const
{
    QList<CIFilterPtr> filters;
    if (m_red == 0.0 && m_green == 0.0 && m_blue == 0.0)
        return filters;
    appendFilter(filters, QStringLiteral("BlackAndWhiteFilter"),
                 {{QStringLiteral("inputRed"), m_red},
                  {QStringLiteral("inputGreen"), m_green},
                  {QStringLiteral("inputBlue"), m_blue},
                  {QStringLiteral("inputHighQuality"), highQualityMode() ? 1.0 : 0.0}});
    return filters;
}
