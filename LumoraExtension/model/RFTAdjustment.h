#pragma once

#include "LumoraExtension/model/Adjustment.h"

#include <QVariantMap>

/// RAW fine tuning: the decoder version an edit was made with and the edit's values of
/// the RAW filter's own inputs. Applied by configuring the RAW filter, not by a filter of
/// the stack. Named parameters read single precision: a value comes back as the float
/// nearest to what was set; a missing entry reads 0.
class RFTAdjustment : public Adjustment {
    LM_ADJUSTMENT(RFTAdjustment)
public:
    RFTAdjustment();

    const QString& rawVersion() const { return m_rawVersion; }
    void setRawVersion(const QString& version) { m_rawVersion = version; }
    const QVariantMap& rawKeys() const { return m_rawKeys; }
    void setRawKeys(const QVariantMap& keys) { m_rawKeys = keys; }
    const QVariantMap& defaultValues() const { return m_defaultValues; }
    void setDefaultValues(const QVariantMap& values) { m_defaultValues = values; }

    double boost() const;
    double defaultBoost() const;
    void setBoost(double value);
    double moire() const;
    double defaultMoire() const;
    void setMoire(double value);
    double lumaNoise() const;
    double defaultLumaNoise() const;
    void setLumaNoise(double value);
    double colorNoise() const;
    double defaultColorNoise() const;
    void setColorNoise(double value);
    double sharpening() const;
    double defaultSharpening() const;
    void setSharpening(double value);
    double contrast() const;
    double defaultContrast() const;
    void setContrast(double value);
    double detail() const;
    double defaultDetail() const;
    void setDetail(double value);
    double bias() const;
    double defaultBias() const;
    void setBias(double value);
    double shadowBoost() const;
    double defaultShadowBoost() const;
    void setShadowBoost(double value);
    double noiseReduction() const;
    double defaultNoiseReduction() const;
    void setNoiseReduction(double value);
    /// 0 and no effect before macOS 11.1.
    double localToneMapping() const;
    double defaultLocalToneMapping() const;
    void setLocalToneMapping(double value);
    double disableGamutMap() const;
    double defaultDisableGamutMap() const;
    void setDisableGamutMap(double value);
    /// 1 when the enable-lens-correction entry is present and 0; stored inverted.
    double disableLensCorrection() const;
    double defaultDisableLensCorrection() const;
    void setDisableLensCorrection(double value);
    /// The camera offers vendor lens correction (its defaults hold the key).
    bool hasLensCorrection() const;

    /// Newest decoder, the filter's values of its active keys as defaults and values, not applied.
    void setToDefaultWithRAWFilter(const CIFilterPtr& rawFilter);
    /// Writes the edit's values (or, for the original or when not applied, the defaults)
    /// into the filter. An applied edit whose decoder the filter lacks moves to the newest.
    void configureRAWFilter(const CIFilterPtr& rawFilter, bool originalOnly);
    /// Numbers compared to seven decimals, other values exactly; only this side's keys.
    bool equalRAWKeys(const QVariantMap& other) const;

    /// Merges only the RAW keys both sides hold; version and defaults stay.
    void replaceParameters(const Adjustment& other) override;
    using Adjustment::replaceParameters;
    bool isEqual(const NSObject* other) const override;
    /// The named parameters ("boost", "lumaNoise", … "disableGamutMap",
    /// "disableLensCorrection") read and write their RAW keys; other names go to the table.
    QVariant valueForKey(const QString& property) const override;
    bool setValueForKey(const QVariant& value, const QString& property) override;

private:
    QString m_rawVersion;
    QVariantMap m_rawKeys;
    QVariantMap m_defaultValues;
};
