/*
 * Builds the filter chain for recovery, highlights and shadows. One builder serves both stages,
 * and its flag tells whether the image values are linear. A RAW photo gets its filters from
 * configuredLinearFilters and an empty list from the later stage.
 */
#include "LumoraExtension/model/ToneAdjustment.h"

#include "LumoraExtension/render/filters/OwnFilters.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSLog.h"

#include <algorithm>
#include <utility>

const ParameterTable<ToneAdjustment> ToneAdjustment::kParameters{
    {"exposure", "Exposure", &ToneAdjustment::m_exposure, 0.0},
    {"highlights", "Highlights", &ToneAdjustment::m_highlights, 1.0},
    {"shadows", "Shadows", &ToneAdjustment::m_shadows, 0.0},
    {"recovery", "Recovery", &ToneAdjustment::m_recovery, 0.0}};

LM_REGISTER_CODING_CLASS(ToneAdjustment, Adjustment)

ToneAdjustment::ToneAdjustment() : Adjustment(QStringLiteral("Tone")) { kParameters.setDefaults(*this); }

bool ToneAdjustment::decodeWithCoder(NSCoder& coder)
{
    if (!Adjustment::decodeWithCoder(coder))
        return false;
    // Limits apply after the base class has read the values: a stored highlights of 0.1 becomes
    // 0.25 and a shadows of 1.5 becomes 1. The setters store what they are given.
    m_highlights = std::max(m_highlights, 0.25);
    m_shadows = std::min(m_shadows, 1.0);
    return true;
}

QList<CIFilterPtr> ToneAdjustment::configuredFiltersForImage(const CIImagePtr&, bool isRAW, bool, double) const
{
    if (isRAW)
        return {};
    return configuredFiltersForRAW(false);
}

QList<CIFilterPtr> ToneAdjustment::configuredLinearFilters() const { return configuredFiltersForRAW(true); }

QList<CIFilterPtr> ToneAdjustment::configuredFiltersForRAW(bool linear) const
{
    QList<CIFilterPtr> filters;
    // Placed ahead of the gamma step, so in the linear stage recovery works on linear values.
    if (m_recovery != 0.0)
        appendFilter(filters, QStringLiteral("Recovery"),
                     {{QStringLiteral("inputAmount"), m_recovery},
                      {QStringLiteral("inputHighQuality"), highQualityMode() ? 1.0 : 0.0}});
    // These are the neutral amounts. Returning here also avoids a gamma round trip with nothing
    // inside it.
    if (m_highlights == 1.0 && m_shadows == 0.0)
        return filters;
    // Encodes for the next filter, taking 0.5 to about 0.73; the power of 2.2 afterwards brings it
    // back, so the two steps must stay paired.
    if (linear)
        appendFilter(filters, QStringLiteral("CIGammaAdjust"), {{QStringLiteral("inputPower"), 1.0 / 2.2}});
    appendFilter(filters, QStringLiteral("CIHighlightShadowAdjust"),
                 {{QStringLiteral("inputHighlightAmount"), m_highlights},
                  {QStringLiteral("inputShadowAmount"), m_shadows}});
    if (linear)
        appendFilter(filters, QStringLiteral("CIGammaAdjust"), {{QStringLiteral("inputPower"), 2.2}});
    return filters;
}
