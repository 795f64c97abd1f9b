#pragma once

#include "LumoraExtension/model/Adjustment.h"

/// The crop rectangle, straighten angle and aspect-ratio constraint of an edit. Its filters
/// turn the image about its centre and then crop it, after the RAW stage for every photo.
class CropAdjustment : public Adjustment {
    LM_ADJUSTMENT(CropAdjustment)
public:
    CropAdjustment();

    bool constrainCrop() const { return m_constrainCrop; }
    void setConstrainCrop(bool flag) { m_constrainCrop = flag; }
    /// Degrees; 0 = none.
    double straightenAngle() const { return m_straightenAngle; }
    void setStraightenAngle(double degrees) { m_straightenAngle = degrees; }
    /// Width by height; (0, 0) = none chosen.
    CGSize aspectRatio() const { return m_aspectRatio; }
    void setAspectRatio(CGSize ratio) { m_aspectRatio = ratio; }
    /// Full-resolution coordinates of the oriented image; empty = no crop.
    CGRect cropRect() const { return m_cropRect; }
    void setCropRect(CGRect rect) { m_cropRect = rect; }

    /// Equal to a new crop adjustment, the applied flag included.
    bool isDefaultCrop() const;
    /// Applied, a straighten angle, and no crop rectangle.
    bool hasOnlyStraighten() const;
    /// The crop rectangle has a width and a height.
    bool validCropRect() const;

    /// What a proposed crop becomes while the user drags the frame: inside `imageExtent`,
    /// fitted to the ratio when constrained, and inside the turned image when straightened;
    /// the empty rectangle for an empty proposal. `preservation`: 0 the longer side gives
    /// way, 1 keeps the width, 2 keeps the height, 3 and 4 shrink rather than move at the
    /// right and top edges. Changes nothing.
    CGRect clampCropRect(CGRect rect, CGRect imageExtent, CGSize masterAspectRatio, int preservation = 0) const;

    /// The rotation (when straightened) and the crop, scaled by `scaleFactor`. A rotated
    /// crop rendered at full scale stores the rectangle kept inside the turned image (in the
    /// stored form: upright, its centre in the unturned image).
    QList<CIFilterPtr> configuredFiltersForImage(const CIImagePtr& image, bool isRAW, bool previewMode,
                                                 double scaleFactor) const override;
    /// Always empty: the crop never runs in the linear stage.
    QList<CIFilterPtr> configuredLinearFilters() const override;

private:
    bool m_constrainCrop = true;
    double m_straightenAngle = 0.0;
    CGSize m_aspectRatio{0, 0};
    // A full-scale render writes back the rectangle it kept inside the turned image.
    mutable CGRect m_cropRect{{0, 0}, {0, 0}};
};
