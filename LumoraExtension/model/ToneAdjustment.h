#pragma once

#include "LumoraExtension/model/Adjustment.h"

/// Exposure, highlight recovery and highlights and shadows. The exposure is not a filter:
/// the renderer hands it to the RAW filter's exposure input. On a RAW photo the filters run
/// in the linear stage, wrapped in a gamma-2.2 round trip around the highlight and shadow
/// filter, which expects gamma-encoded values.
class ToneAdjustment : public Adjustment {
    LM_ADJUSTMENT(ToneAdjustment)
public:
    ToneAdjustment();

    double exposure() const { return m_exposure; }
    void setExposure(double ev) { m_exposure = ev; }
    double highlights() const { return m_highlights; }
    void setHighlights(double amount) { m_highlights = amount; }
    double shadows() const { return m_shadows; }
    void setShadows(double amount) { m_shadows = amount; }
    double recovery() const { return m_recovery; }
    void setRecovery(double amount) { m_recovery = amount; }

    /// Empty for a RAW photo (its filters ran in the linear stage).
    QList<CIFilterPtr> configuredFiltersForImage(const CIImagePtr& image, bool isRAW, bool previewMode,
                                                 double scaleFactor) const override;
    QList<CIFilterPtr> configuredLinearFilters() const override;

protected:
    friend class Adjustment; // decodeAs reaches the override through this class
    /// After reading: highlights at least 0.25, shadows at most 1.
    bool decodeWithCoder(NSCoder& coder) override;

private:
    QList<CIFilterPtr> configuredFiltersForRAW(bool linear) const;

    double m_exposure = 0.0;
    double m_highlights = 1.0;
    double m_shadows = 0.0;
    double m_recovery = 0.0;
};
