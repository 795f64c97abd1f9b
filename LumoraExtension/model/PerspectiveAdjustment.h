#pragma once

#include "LumoraExtension/model/Adjustment.h"

#include <array>

/// Keystone correction: a tilt about the horizontal axis (vertical correction) and about
/// the vertical axis (horizontal correction), each through one perspective-correction filter
/// whose corners come from a pin-hole camera model. Corners are always in the order
/// bottom-left, bottom-right, top-right, top-left, y up. The renderer scales and crops each
/// filter's result back to the size of its input.
class PerspectiveAdjustment : public Adjustment {
    LM_ADJUSTMENT(PerspectiveAdjustment)
public:
    using Quad = std::array<CGPoint, 4>;

    PerspectiveAdjustment();

    double verticalDegrees() const { return m_verticalDegrees; }
    void setVerticalDegrees(double degrees) { m_verticalDegrees = degrees; }
    double horizontalDegrees() const { return m_horizontalDegrees; }
    void setHorizontalDegrees(double degrees) { m_horizontalDegrees = degrees; }
    /// Extra scale of the corrected image; 1 = none.
    double scaleFactor() const { return m_scaleFactor; }
    void setScaleFactor(double factor) { m_scaleFactor = factor; }

    bool isAdvancedAdjustment2() const override { return true; }
    /// YES while either tilt is set.
    bool needsScaleAndCropToInput() const override;

    /// The vertical correction, then the horizontal one, both from `image`'s extent.
    QList<CIFilterPtr> configuredFiltersForImage(const CIImagePtr& image, bool isRAW, bool previewMode,
                                                 double scaleFactor) const override;
    /// Always empty: never in the linear stage.
    QList<CIFilterPtr> configuredLinearFilters() const override;

    using Adjustment::configuredFilterForImage;
    CIFilterPtr configuredFilterForImage(const CIImagePtr& image, double degrees, bool isVertical,
                                         double additionalScaleFactor) const;
    /// The quadrilateral of the image (of `size`; its origin plays no part) that the filter
    /// stretches to the whole image.
    static Quad calcPerspective(CGSize size, double degrees, bool isVertical, double additionalScaleFactor);
    static Quad rotateAndProjectPoints(const Quad& points, double eyeDistance, double radians, bool isVertical);
    static CGRect inscribedRect(const Quad& points, bool isVertical, double degrees);
    static CGPoint pointForSlopeCalculationForAngleInDegrees(double degrees, bool isVertical, CGRect baseRect);
    static void targetIndicesForTrapezoidLineWhenRotationIsVertical(bool isVertical, int* startPointIndex,
                                                                    int* endPointIndex);

protected:
    friend class Adjustment; // decodeAs reaches the override through this class
    /// A scale factor of 0 (what a missing key reads) becomes 1.
    bool decodeWithCoder(NSCoder& coder) override;

private:
    double m_verticalDegrees = 0.0;
    double m_horizontalDegrees = 0.0;
    double m_scaleFactor = 1.0;
};
