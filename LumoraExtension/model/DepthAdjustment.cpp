/*
 * Turns the depth effect's values into Core Image filters for the subject and for the background.
 * Both the normal and the linear stage draw on the same subject filters, and the RAW flag decides
 * which stage delivers them, so they are not applied twice. Filters whose values are neutral are
 * left out, and an empty list therefore means no change.
 */
#include "LumoraExtension/model/DepthAdjustment.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/render/filters/OwnFilters.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSLog.h"

#include <utility>

// Each row ties a key and a label to a member and its default, which the constructor writes
// through setDefaults. The neutral value is 1.0 for highlights but 0.0 for shadows, and the tests
// below rely on that.
const ParameterTable<DepthAdjustment> DepthAdjustment::kParameters{
    {"depthEffect", "Blur Effect", &DepthAdjustment::m_depthEffect, 1.0},
    {"exposure", "Exposure", &DepthAdjustment::m_exposure, 0.0},
    {"highlights", "Highlights", &DepthAdjustment::m_highlights, 1.0},
    {"shadows", "Shadows", &DepthAdjustment::m_shadows, 0.0},
    {"bg_highlights", "BG Highlights", &DepthAdjustment::m_bgHighlights, 1.0},
    {"bg_shadows", "BG Shadows", &DepthAdjustment::m_bgShadows, 0.0},
    {"applyBlur", "Blur", &DepthAdjustment::m_applyBlur, false}};

LM_REGISTER_CODING_CLASS(DepthAdjustment, Adjustment)

DepthAdjustment::DepthAdjustment() : Adjustment(QStringLiteral("Depth")) { kParameters.setDefaults(*this); }

QString DepthAdjustment::localizedName() const { return localizedString(QStringLiteral("Depth Effect")); }

QList<CIFilterPtr> DepthAdjustment::configuredFiltersForImage(const CIImagePtr&, bool isRAW, bool, double) const
{
    if (isRAW)
        return {};
    return configuredSubjectFilters();
}

QList<CIFilterPtr> DepthAdjustment::configuredLinearFilters() const { return configuredSubjectFilters(); }

QList<CIFilterPtr> DepthAdjustment::configuredSubjectFilters() const
{
    QList<CIFilterPtr> filters;
    if (m_exposure != 0.0)
        appendFilter(filters, QStringLiteral("CIExposureAdjust"), {{kCIInputEVKey, m_exposure}});
    // An exposure filter added above is still returned: exposure 0.5 with neutral tones gives a
    // list of one.
    if (m_highlights == 1.0 && m_shadows == 0.0)
        return filters;
    appendFilter(filters, QStringLiteral("CIHighlightShadowAdjust"),
                 {{QStringLiteral("inputHighlightAmount"), m_highlights},
                  {QStringLiteral("inputShadowAmount"), m_shadows}});
    return filters;
}

QList<CIFilterPtr> DepthAdjustment::configuredBGFilters() const
{
    QList<CIFilterPtr> filters;
    // The background has no exposure value, so neutral tones leave nothing to do.
    if (m_bgHighlights == 1.0 && m_bgShadows == 0.0)
        return filters;
    appendFilter(filters, QStringLiteral("CIHighlightShadowAdjust"),
                 {{QStringLiteral("inputHighlightAmount"), m_bgHighlights},
                  {QStringLiteral("inputShadowAmount"), m_bgShadows}});
    return filters;
}
