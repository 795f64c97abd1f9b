#include "LumoraExtension/model/EnhanceAdjustment.h"

#include "LumoraExtension/render/filters/OwnFilters.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSLog.h"

#include <utility>

const ParameterTable<EnhanceAdjustment> EnhanceAdjustment::kParameters{
    {"definition", "Definition", &EnhanceAdjustment::m_definition, 0.0},
    {"deepen", "Deepen", &EnhanceAdjustment::m_deepen, 0.0},
    {"lighten", "Lighten", &EnhanceAdjustment::m_lighten, 0.0},
    {"overlay", "Overlay", &EnhanceAdjustment::m_overlay, 0.0}};

LM_REGISTER_CODING_CLASS(EnhanceAdjustment, Adjustment)

EnhanceAdjustment::EnhanceAdjustment() : Adjustment(QStringLiteral("Enhance")) { kParameters.setDefaults(*this); }

QList<CIFilterPtr> EnhanceAdjustment::configuredFiltersForImage(const CIImagePtr&, bool isRAW, bool, double) const
{
    if (isRAW)
        return {};
    return configuredFilters();
}

QList<CIFilterPtr> EnhanceAdjustment::configuredLinearFilters() const { return configuredFilters(); }

QList<CIFilterPtr> EnhanceAdjustment::configuredFilters() const
{
    QList<CIFilterPtr> filters;
    if (m_definition != 0.0)
        appendFilter(filters, QStringLiteral("CIUnsharpMask"),
                     {{kCIInputRadiusKey, 60.0}, {kCIInputIntensityKey, m_definition / 5.0}});
    const QVariant highQuality = highQualityMode() ? 1.0 : 0.0;
    const std::pair<const char*, double> strengths[] = {
        {"DeepenFilter", m_deepen}, {"LightenFilter", m_lighten}, {"OverlayFilter", m_overlay}};
    for (const auto& [name, strength] : strengths)
        if (strength != 0.0)
            appendFilter(filters, QString::fromLatin1(name),
                         {{QStringLiteral("inputStrength"), strength}, {QStringLiteral("inputHighQuality"), highQuality}});
    return filters;
}
