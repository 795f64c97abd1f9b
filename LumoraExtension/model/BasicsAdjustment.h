#pragma once

#include "LumoraExtension/model/Adjustment.h"

/// Brightness (a gamma), contrast and saturation (colour controls) and vibrancy. The same
/// filters serve the linear stage and the stage after decoding.
class BasicsAdjustment : public Adjustment {
    LM_ADJUSTMENT(BasicsAdjustment)
public:
    BasicsAdjustment();

    double brightness() const { return m_brightness; }
    void setBrightness(double value) { m_brightness = value; }
    double contrast() const { return m_contrast; }
    void setContrast(double value) { m_contrast = value; }
    double saturation() const { return m_saturation; }
    void setSaturation(double value) { m_saturation = value; }
    double vibrancy() const { return m_vibrancy; }
    void setVibrancy(double value) { m_vibrancy = value; }

    /// Empty for a RAW photo (its filters ran in the linear stage).
    QList<CIFilterPtr> configuredFiltersForImage(const CIImagePtr& image, bool isRAW, bool previewMode,
                                                 double scaleFactor) const override;
    QList<CIFilterPtr> configuredLinearFilters() const override;

private:
    QList<CIFilterPtr> configuredFilters() const;

    double m_brightness = 1.0;
    double m_contrast = 1.0;
    double m_saturation = 1.0;
    double m_vibrancy = 0.0;
};
