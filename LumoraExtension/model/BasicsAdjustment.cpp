/*
 * Turns four slider values into a chain of up to three filters: gamma first, then colour controls,
 * then vibrance. The constructor takes its defaults from the parameter table, and a slider left at
 * its default adds nothing to the chain. The linear stage and the stage after decoding share one
 * private builder, and the RAW test in front of it keeps the chain from acting twice on a RAW
 * photo.
 */
#include "LumoraExtension/model/BasicsAdjustment.h"

#include "LumoraExtension/render/filters/OwnFilters.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSLog.h"

#include <utility>

// Each last number is also the neutral value configuredFilters compares with exactly, so the two
// must change together.
const ParameterTable<BasicsAdjustment> BasicsAdjustment::kParameters{
    {"brightness", "Brightness", &BasicsAdjustment::m_brightness, 1.0},
    {"contrast", "Contrast", &BasicsAdjustment::m_contrast, 1.0},
    {"saturation", "Saturation", &BasicsAdjustment::m_saturation, 1.0},
    {"vibrancy", "Vibrancy", &BasicsAdjustment::m_vibrancy, 0.0}};

LM_REGISTER_CODING_CLASS(BasicsAdjustment, Adjustment)

BasicsAdjustment::BasicsAdjustment() : Adjustment(QStringLiteral("Basics")) { kParameters.setDefaults(*this); }

QList<CIFilterPtr> BasicsAdjustment::configuredFiltersForImage(const CIImagePtr&, bool isRAW, bool, double) const
{
    if (isRAW)
        return {};
    return configuredFilters();
}

QList<CIFilterPtr> BasicsAdjustment::configuredLinearFilters() const { return configuredFilters(); }

QList<CIFilterPtr> BasicsAdjustment::configuredFilters() const
{
    // Brightness 1.2 gives the power 0.8; contrast 1.4 gives the filter 1 + 0.4 * 0.125 = 1.05.
    QList<CIFilterPtr> filters;
    // A brightness above 1 gives a power below 1, which lifts the mid-tones.
    if (m_brightness != 1.0)
        appendFilter(filters, QStringLiteral("CIGammaAdjust"), {{QStringLiteral("inputPower"), 2.0 - m_brightness}});
    // The slider's contrast is scaled down: the filter's contrast is strong near 1.
    if (m_contrast != 1.0 || m_saturation != 1.0)
        appendFilter(filters, QStringLiteral("CIColorControls"),
                     {{kCIInputContrastKey, 1.0 + (m_contrast - 1.0) * 0.125}, {kCIInputSaturationKey, m_saturation}});
    if (m_vibrancy != 0.0)
        appendFilter(filters, QStringLiteral("CIVibrance"), {{QStringLiteral("inputAmount"), m_vibrancy}});
    return filters;
}
