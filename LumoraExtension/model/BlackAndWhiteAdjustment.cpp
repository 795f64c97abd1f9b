/*
 * Converts to grey through a single filter that receives the three channel weights and a quality
 * flag. The weights start from the parameter table, and both stages use the same private builder.
 * A RAW photo gets the filter in the linear stage and an empty list afterwards.
 */
#include "LumoraExtension/model/BlackAndWhiteAdjustment.h"

#include "LumoraExtension/render/filters/OwnFilters.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSLog.h"

#include <utility>

// These defaults add up to 1, but configuredFilters passes the weights on as they are and does not
// normalise other sums.
const ParameterTable<BlackAndWhiteAdjustment> BlackAndWhiteAdjustment::kParameters{
    {"red", "Red", &BlackAndWhiteAdjustment::m_red, 0.299},
    {"green", "Green", &BlackAndWhiteAdjustment::m_green, 0.587},
    {"blue", "Blue", &BlackAndWhiteAdjustment::m_blue, 0.114}};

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
    // Three zero weights mean no conversion; one non-zero weight is enough to build the filter.
    if (m_red == 0.0 && m_green == 0.0 && m_blue == 0.0)
        return filters;
    appendFilter(filters, QStringLiteral("BlackAndWhiteFilter"),
                 {{QStringLiteral("inputRed"), m_red},
                  {QStringLiteral("inputGreen"), m_green},
                  {QStringLiteral("inputBlue"), m_blue},
                  {QStringLiteral("inputHighQuality"), highQualityMode() ? 1.0 : 0.0}});
    return filters;
}
