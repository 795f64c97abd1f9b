#pragma once

#include "platform/coreimage/CIFilter.h"

/// Applies a levels or curves table: 257 entries of four floats (red, green, blue and
/// master curve) for input levels j/256. Without a table its output is its input. Every
/// outputImage keeps the image that entered it for the histograms.
class LevelsCurves : public CIFilter {
    LM_OBJECT(LevelsCurves)
public:
    static QList<CIFilterInput> inputTable();

    /// nullptr when there is a table but the kernels could not be loaded.
    CIImagePtr outputImage() override;
    void setDefaults() override {}

    void setImageIsGammaCorrected(bool flag);
    void setApplyGammaCorrection(bool flag);
    bool applyGammaCorrection() const;
    void setOperateOnGray(bool flag);
    bool operateOnGray() const;
    /// Empty data: no change.
    void setCurveData(const QByteArray& data);
    QByteArray curveData() const;

    // InputImageSavingProtocol
    CIImagePtr savedInputImageForHistogram() const { return m_savedInputImage; }
    void clearSavedInputImageForHistogram() { m_savedInputImage.reset(); }

private:
    CIImagePtr m_savedInputImage;
};

/// The filter of the curves adjustment, found by the renderer by its class.
class Curves : public LevelsCurves {
    LM_OBJECT(Curves)
};

/// The filter of the levels adjustment.
class Levels : public LevelsCurves {
    LM_OBJECT(Levels)
};

/// Makes sure "Curves" and "Levels" are registered (they register as this file loads):
/// called before making them by name, it keeps the file in every program that does.
void registerLevelsCurvesFilters();
