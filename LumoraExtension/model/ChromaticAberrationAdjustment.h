#pragma once

#include "LumoraExtension/model/Adjustment.h"

/// Colour-fringe correction (red/cyan, blue/yellow) and purple defringing. The hue alone
/// does nothing: it only says which fringe the amount removes.
class ChromaticAberrationAdjustment : public Adjustment {
    LM_ADJUSTMENT(ChromaticAberrationAdjustment)
public:
    ChromaticAberrationAdjustment();

    double redCyanAmount() const { return m_redCyanAmount; }
    void setRedCyanAmount(double value) { m_redCyanAmount = value; }
    double blueYellowAmount() const { return m_blueYellowAmount; }
    void setBlueYellowAmount(double value) { m_blueYellowAmount = value; }
    double purpleFringeHue() const { return m_purpleFringeHue; }
    void setPurpleFringeHue(double value) { m_purpleFringeHue = value; }
    double purpleFringeAmount() const { return m_purpleFringeAmount; }
    void setPurpleFringeAmount(double value) { m_purpleFringeAmount = value; }

    bool isAdvancedAdjustment2() const override { return true; }
    /// Empty for a RAW photo (its filter ran in the linear stage).
    QList<CIFilterPtr> configuredFiltersForImage(const CIImagePtr& image, bool isRAW, bool previewMode,
                                                 double scaleFactor) const override;
    QList<CIFilterPtr> configuredLinearFilters() const override;

private:
    QList<CIFilterPtr> configuredFilters() const;

    double m_redCyanAmount = 0.0;
    double m_blueYellowAmount = 0.0;
    double m_purpleFringeHue = 0.0;
    double m_purpleFringeAmount = 0.0;
};
