#pragma once

#include "LumoraExtension/model/Adjustment.h"

/// Definition (a wide unsharp mask for local contrast) and the deepen, lighten and overlay
/// enhance filters. It clamps, so the renderer may move it out of the linear stage.
class EnhanceAdjustment : public Adjustment {
    LM_ADJUSTMENT(EnhanceAdjustment)
public:
    EnhanceAdjustment();

    double definition() const { return m_definition; }
    void setDefinition(double value) { m_definition = value; }
    double deepen() const { return m_deepen; }
    void setDeepen(double value) { m_deepen = value; }
    double lighten() const { return m_lighten; }
    void setLighten(double value) { m_lighten = value; }
    double overlay() const { return m_overlay; }
    void setOverlay(double value) { m_overlay = value; }

    bool isClampingFilter() const override { return true; }
    /// Empty for a RAW photo (its filters ran in the linear stage).
    QList<CIFilterPtr> configuredFiltersForImage(const CIImagePtr& image, bool isRAW, bool previewMode,
                                                 double scaleFactor) const override;
    QList<CIFilterPtr> configuredLinearFilters() const override;

private:
    QList<CIFilterPtr> configuredFilters() const;

    double m_definition = 0.0;
    double m_deepen = 0.0;
    double m_lighten = 0.0;
    double m_overlay = 0.0;
};
