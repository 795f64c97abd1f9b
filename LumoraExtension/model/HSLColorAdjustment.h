#pragma once

#include "LumoraExtension/model/Adjustment.h"
#include "LumoraExtension/model/HSLColorPotData.h"

#include <QByteArray>

using HSLColorPotArray = QList<HSLColorPotDataPtr>;

/// Pot arrays are copied pot by pot. A decoded array must hold exactly nine pots;
/// anything else refuses the archive.
template <>
struct ParameterTraits<HSLColorPotArray> {
    static void encode(NSCoder& coder, const QString& key, const HSLColorPotArray& value);
    static bool decode(NSCoder& coder, const QString& key, const ParameterLimits& limits, HSLColorPotArray* out);
    static bool equal(const HSLColorPotArray& a, const HSLColorPotArray& b);
    static HSLColorPotArray copy(const HSLColorPotArray& value);
    static QString describe(const HSLColorPotArray& value);
    static QVariant toVariant(const HSLColorPotArray& value);
    static bool fromVariant(const QVariant& value, HSLColorPotArray* out);
};

constexpr int kGaussianCurveEntries = 18;
/// The process's gaussian table (built once, thread-safe): entry i = e^(-4 (10 i / 75)²).
const float* generateGaussianData();
/// The weight of a hue difference in degrees: the table interpolated every 10 degrees,
/// 0 from 180 on. Symmetric in d.
float gaussianValueForDeltaHueAngle(double d);
/// Applies the pots, in order, to (hue in degrees, saturation, lightness) in place.
void applyHSLAdjustmentParametersToHSLPixel(float* hsl, const HSLColorPotData_Struct* pots, int count);

/// Hue, saturation and lightness changes near nine fixed hues, baked into a 16³ colour
/// cube whenever a pot changes.
class HSLColorAdjustment : public Adjustment {
    LM_ADJUSTMENT(HSLColorAdjustment)
public:
    static constexpr int kPotCount = 9;
    static constexpr int kCubeSize = 16;

    HSLColorAdjustment();

    const HSLColorPotArray& colorPotArray() const { return m_colorPotArray; }
    /// Stores the pots and recomputes the cube.
    void setColorPotArray(const HSLColorPotArray& pots);
    /// Stores both as given (copy, paste, presets).
    void setColorPotArray(const HSLColorPotArray& pots, const QByteArray& cube);
    qint64 selectedPot() const { return m_selectedPot; }
    void setSelectedPot(qint64 pot) { m_selectedPot = pot; }
    /// 4096 RGBA float entries, red fastest; empty while every pot is at defaults.
    const QByteArray& cachedColorCubeData() const { return m_cachedColorCubeData; }
    void setCachedColorCubeData(const QByteArray& cube) { m_cachedColorCubeData = cube; }
    void updateCubeData();
    QByteArray calculateColorCubeData() const;
    /// 20 bytes (five floats) per pot, in pot order.
    QByteArray convertToHSLColorPotDataArray() const;

    /// "<index>|<property>" (hue, saturation, lightness, range) addresses a pot's amount;
    /// an index outside 0..8, a non-numeric index or an unknown property answers nil and
    /// sets nothing. Other names go to the parameter table. Setting a pot key rebuilds the cube.
    QVariant valueForKey(const QString& key) const override;
    bool setValueForKey(const QVariant& value, const QString& key) override;

    bool atDefaults() const;
    bool isAdvancedAdjustment2() const override { return true; }
    QList<CIFilterPtr> configuredFiltersForImage(const CIImagePtr& image, bool isRAW, bool previewMode,
                                                 double scaleFactor) const override;
    QList<CIFilterPtr> configuredLinearFilters() const override;
    /// Takes copies of the other's pots and its cube as it is; selectedPot stays.
    void replaceParameters(const Adjustment& other) override;
    using Adjustment::replaceParameters;
    QString description() const override;
    void encodeWithCoder(NSCoder& coder) const override;

protected:
    bool decodeWithCoder(NSCoder& coder) override;
    void copyExtraStateTo(Adjustment& copy) const override;

private:
    QList<CIFilterPtr> configuredFilters() const;
    HSLColorPotData* potForKey(const QString& key, QString* property) const;

    HSLColorPotArray m_colorPotArray;
    // The panel's choice, not a parameter: equality and replacement ignore it.
    qint64 m_selectedPot = 0;
    QByteArray m_cachedColorCubeData;
};
