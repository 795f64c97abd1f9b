#pragma once

#include "LumoraExtension/model/Adjustment.h"

/// Depth effect: tone filters for the subject and for the background, which the renderer
/// blends through the photo's disparity map shaped by `depthEffect`; `applyBlur` is the
/// panel's blur switch the renderer consults there. On a RAW photo the subject filters run
/// in the linear stage over the whole image.
class DepthAdjustment : public Adjustment {
    LM_ADJUSTMENT(DepthAdjustment)
public:
    DepthAdjustment();

    bool applyBlur() const { return m_applyBlur; }
    void setApplyBlur(bool flag) { m_applyBlur = flag; }
    double depthEffect() const { return m_depthEffect; }
    void setDepthEffect(double value) { m_depthEffect = value; }
    double exposure() const { return m_exposure; }
    void setExposure(double ev) { m_exposure = ev; }
    double highlights() const { return m_highlights; }
    void setHighlights(double value) { m_highlights = value; }
    double shadows() const { return m_shadows; }
    void setShadows(double value) { m_shadows = value; }
    double bg_highlights() const { return m_bgHighlights; }
    void setBg_highlights(double value) { m_bgHighlights = value; }
    double bg_shadows() const { return m_bgShadows; }
    void setBg_shadows(double value) { m_bgShadows = value; }

    bool isAdvancedAdjustment() const override { return true; }
    /// "Depth Effect", localized.
    QString localizedName() const override;

    /// The subject filters; empty for a RAW photo (they ran in the linear stage).
    QList<CIFilterPtr> configuredFiltersForImage(const CIImagePtr& image, bool isRAW, bool previewMode,
                                                 double scaleFactor) const override;
    QList<CIFilterPtr> configuredLinearFilters() const override;
    /// Exposure, then highlights and shadows, for the subject. No gamma round trip, even
    /// in the linear stage.
    QList<CIFilterPtr> configuredSubjectFilters() const;
    /// Highlights and shadows for the background.
    QList<CIFilterPtr> configuredBGFilters() const;

private:
    bool m_applyBlur = false;
    double m_depthEffect = 1.0;
    double m_exposure = 0.0;
    double m_highlights = 1.0;
    double m_shadows = 0.0;
    double m_bgHighlights = 1.0;
    double m_bgShadows = 0.0;
};
