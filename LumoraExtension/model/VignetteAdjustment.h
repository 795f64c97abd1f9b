#pragma once

#include "LumoraExtension/model/Adjustment.h"

/// Darkens (or, with a negative amount, lightens) towards the edges. The one adjustment
/// that runs after the crop, so its size follows the cropped image.
class VignetteAdjustment : public Adjustment {
    LM_ADJUSTMENT(VignetteAdjustment)
public:
    VignetteAdjustment();

    double radius() const { return m_radius; }
    void setRadius(double value) { m_radius = value; }
    double amount() const { return m_amount; }
    void setAmount(double value) { m_amount = value; }
    /// Fractions of the image's width and height.
    CGPoint center() const { return m_center; }
    void setCenter(CGPoint center) { m_center = center; }

    bool isAdvancedAdjustment2() const override { return true; }
    QList<CIFilterPtr> configuredFiltersForImage(const CIImagePtr& image, bool isRAW, bool previewMode,
                                                 double scaleFactor) const override;
    QList<CIFilterPtr> configuredLinearFilters() const override;
    /// Sized from `image`'s extent (the cropped image); the other arguments are unused.
    /// Empty when the amount or the radius is 0, or there is no image.
    QList<CIFilterPtr> configuredPostCropFilters(const CIImagePtr& image, bool previewMode, double scaleFactor,
                                                 const CGRect& cropRect) const override;

private:
    double m_radius = 0.5;
    double m_amount = 0.0;
    CGPoint m_center{0.5, 0.5};
};
