#pragma once

#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSObject.h"

#include <QList>
#include <memory>

class HSLColorPotData;
using HSLColorPotDataPtr = std::shared_ptr<HSLColorPotData>;

/// The record the cube routine reads: five floats per pot.
struct HSLColorPotData_Struct {
    float baseHue;
    float hueAmount;
    float saturationAmount;
    float lightnessAmount;
    float rangeAmount;
};

/// One of the nine hue "pots": a centre hue and the shifts applied near it.
class HSLColorPotData : public NSObject, public NSSecureCoding {
    LM_OBJECT(HSLColorPotData)
public:
    HSLColorPotData() = default;
    HSLColorPotData(double baseHue, const QString& unlocalizedName) : m_baseHueValue(baseHue), m_name(unlocalizedName) {}

    double baseHueValue() const { return m_baseHueValue; }
    void setBaseHueValue(double value) { m_baseHueValue = value; }
    const QString& unlocalizedHueName() const { return m_name; }
    void setUnlocalizedHueName(const QString& name) { m_name = name; }
    double hueAmount() const { return m_hueAmount; }
    /// Clamped to -60..60 degrees.
    void setHueAmount(double value);
    double saturationAmount() const { return m_saturationAmount; }
    /// Clamped to -1..1.
    void setSaturationAmount(double value);
    double lightnessAmount() const { return m_lightnessAmount; }
    /// Clamped to -1..1.
    void setLightnessAmount(double value);
    double rangeAmount() const { return m_rangeAmount; }
    void setRangeAmount(double value) { m_rangeAmount = value; }

    void resetToDefaults();
    bool atDefaults() const;
    HSLColorPotData_Struct convertToHSLColorPotData_Struct() const;

    /// The four amounts and the base hue (not the name, not the class).
    bool isEqual(const NSObject* other) const override;
    bool isEqualTo(const NSObject* other) const { return isEqual(other); }
    QString description() const override;
    NSObjectPtr copyObject() const override;
    HSLColorPotDataPtr copy() const { return std::static_pointer_cast<HSLColorPotData>(copyObject()); }

    void encodeWithCoder(NSCoder& coder) const override;
    /// nullptr (and the coder's error) for a value that is not a finite number.
    static HSLColorPotDataPtr initWithCoder(NSCoder& coder);
    static bool supportsSecureCoding() { return true; }

private:
    double m_baseHueValue = 0;
    QString m_name;
    double m_hueAmount = 0;
    double m_saturationAmount = 0;
    double m_lightnessAmount = 0;
    double m_rangeAmount = 0;
};
