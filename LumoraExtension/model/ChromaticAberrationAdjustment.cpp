/*
 * Corrects colour fringes with one filter that carries both the channel corrections and the purple
 * defringing. The parameter table sets every amount to zero, which the private builder treats as
 * nothing to do. Both stages call that builder, but for a RAW photo the later stage returns an
 * empty list, so the correction is not repeated.
 */
#include "LumoraExtension/model/ChromaticAberrationAdjustment.h"

#include "LumoraExtension/render/filters/OwnFilters.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSLog.h"

#include <utility>

const ParameterTable<ChromaticAberrationAdjustment> ChromaticAberrationAdjustment::kParameters{
    {"redCyanAmount", "Red Cyan Amount", &ChromaticAberrationAdjustment::m_redCyanAmount, 0.0},
    {"blueYellowAmount", "Blue Yellow Amount", &ChromaticAberrationAdjustment::m_blueYellowAmount, 0.0},
    {"purpleFringeHue", "Purple Fringe Hue", &ChromaticAberrationAdjustment::m_purpleFringeHue, 0.0},
    {"purpleFringeAmount", "Purple Fringe Amount", &ChromaticAberrationAdjustment::m_purpleFringeAmount, 0.0}};

LM_REGISTER_CODING_CLASS(ChromaticAberrationAdjustment, Adjustment)

ChromaticAberrationAdjustment::ChromaticAberrationAdjustment() : Adjustment(QStringLiteral("Chromatic Aberration"))
{
    kParameters.setDefaults(*this);
}

QList<CIFilterPtr> ChromaticAberrationAdjustment::configuredFiltersForImage(const CIImagePtr&, bool isRAW, bool,
                                                                            double) const
{
    if (isRAW)
        return {};
    return configuredFilters();
}

QList<CIFilterPtr> ChromaticAberrationAdjustment::configuredLinearFilters() const { return configuredFilters(); }

QList<CIFilterPtr> ChromaticAberrationAdjustment::configuredFilters() const
{
    QList<CIFilterPtr> filters;
    // The hue is left out of this test: a hue of 0.5 with all three amounts at 0 still gives no
    // filter.
    if (m_redCyanAmount == 0.0 && m_blueYellowAmount == 0.0 && m_purpleFringeAmount == 0.0)
        return filters;
    // The panel's amounts are a third of the filter's scale.
    appendFilter(filters, QStringLiteral("ChromaticAberrationFilter"),
                 {{QStringLiteral("inputRedCyanAmount"), 3.0 * m_redCyanAmount},
                  {QStringLiteral("inputBlueYellowAmount"), 3.0 * m_blueYellowAmount},
                  {QStringLiteral("inputPurpleFringeHue"), m_purpleFringeHue},
                  {QStringLiteral("inputPurpleFringeAmount"), m_purpleFringeAmount}});
    // The factor 3 covers the two channel amounts and not the purple pair: a red/cyan amount of
    // 0.2 reaches the filter as 0.6, a purple amount of 0.2 as 0.2.
    return filters;
}
