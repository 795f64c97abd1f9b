#pragma once

#include "LumoraExtension/model/Adjustment.h"

/// A grey conversion with adjustable channel weights. Unlike the other colour adjustments
/// it acts at its defaults: an applied one converts with the weights 0.299, 0.587, 0.114.
class BlackAndWhiteAdjustment : public Adjustment {
    LM_ADJUSTMENT(BlackAndWhiteAdjustment)
public:
    BlackAndWhiteAdjustment();

    double red() const { return m_red; }
    void setRed(double weight) { m_red = weight; }
    double green() const { return m_green; }
    void setGreen(double weight) { m_green = weight; }
    double blue() const { return m_blue; }
    void setBlue(double weight) { m_blue = weight; }

    bool isAdvancedAdjustment2() const override { return true; }
    /// Empty for a RAW photo (its filter ran in the linear stage).
    QList<CIFilterPtr> configuredFiltersForImage(const CIImagePtr& image, bool isRAW, bool previewMode,
                                                 double scaleFactor) const override;
    /// Empty when all three weights are 0.
    QList<CIFilterPtr> configuredLinearFilters() const override;

private:
    QList<CIFilterPtr> configuredFilters() const;

    double m_red = 0.299;
    double m_green = 0.587;
    double m_blue = 0.114;
};
