#pragma once

#include "LumoraExtension/model/Adjustment.h"

/// Luminance sharpening. The same filter serves the linear stage and the stage after
/// decoding.
class SharpenAdjustment : public Adjustment {
    LM_ADJUSTMENT(SharpenAdjustment)
public:
    SharpenAdjustment();

    double sharpen() const { return m_sharpen; }
    void setSharpen(double value) { m_sharpen = value; }

    /// Empty for a RAW photo (its filter ran in the linear stage).
    QList<CIFilterPtr> configuredFiltersForImage(const CIImagePtr& image, bool isRAW, bool previewMode,
                                                 double scaleFactor) const override;
    QList<CIFilterPtr> configuredLinearFilters() const override;

private:
    QList<CIFilterPtr> configuredFilters() const;

    double m_sharpen = 0.0;
};
