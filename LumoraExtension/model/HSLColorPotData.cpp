/*
 * Keeps one pot's base hue, name and four amounts as doubles, and hands the numbers on as the
 * five-float record used for the cube. Hue, saturation and lightness go through clamping setters,
 * while the base hue and the range are stored as given. Decoding reads every value first, gives up
 * on a coder error or a non-finite number, and only then fills a new pot through those same
 * setters, so a caller never receives a half-filled pot.
 */
#include "LumoraExtension/model/HSLColorPotData.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"

#include <cmath>

LM_REGISTER_CODING_CLASS(HSLColorPotData, NSObject)

namespace {
// Encoding and decoding share these keys. Changing a string would leave values in existing
// archives out of reach.
const QString kBaseKey = QStringLiteral("Hue Base Value");
const QString kHueKey = QStringLiteral("Hue Amount");
const QString kSaturationKey = QStringLiteral("Saturation Amount");
const QString kLightnessKey = QStringLiteral("Lightness Amount");
const QString kRangeKey = QStringLiteral("Range Amount");
const QString kNameKey = QStringLiteral("Hue Name");
} // namespace

void HSLColorPotData::setHueAmount(double value) { m_hueAmount = clamp(value, -60.0, 60.0); }
void HSLColorPotData::setSaturationAmount(double value) { m_saturationAmount = clamp(value, -1.0, 1.0); }
void HSLColorPotData::setLightnessAmount(double value) { m_lightnessAmount = clamp(value, -1.0, 1.0); }

// The base hue and the name stay, because they identify the pot rather than adjust it.
void HSLColorPotData::resetToDefaults()
{
    m_hueAmount = m_saturationAmount = m_lightnessAmount = m_rangeAmount = 0;
}

bool HSLColorPotData::atDefaults() const
{
    // Exact comparison works because a reset stores exact zeros. A non-zero range alone already
    // makes the pot count as changed.
    return m_hueAmount == 0 && m_saturationAmount == 0 && m_lightnessAmount == 0 && m_rangeAmount == 0;
}

HSLColorPotData_Struct HSLColorPotData::convertToHSLColorPotData_Struct() const
{
    // The braces fill the record by position, so this order must match the field order of
    // HSLColorPotData_Struct. The casts are required, since narrowing a double inside braces does
    // not compile.
    return {static_cast<float>(m_baseHueValue), static_cast<float>(m_hueAmount), static_cast<float>(m_saturationAmount),
            static_cast<float>(m_lightnessAmount), static_cast<float>(m_rangeAmount)};
}

bool HSLColorPotData::isEqual(const NSObject* other) const
{
    // The cast gives null for a null pointer as well as for an unrelated object, so both compare
    // unequal.
    const auto* pot = dynamic_cast<const HSLColorPotData*>(other);
    return pot && pot->m_hueAmount == m_hueAmount && pot->m_saturationAmount == m_saturationAmount &&
           pot->m_lightnessAmount == m_lightnessAmount && pot->m_rangeAmount == m_rangeAmount &&
           pot->m_baseHueValue == m_baseHueValue;
}

QString HSLColorPotData::description() const
{
    // The base hue loses its fraction in the text: 22.5 prints as 22.
    return QString::asprintf("Pot: %s, Base Hue = %ld, Delta Hue = %.2f, Delta Sat = %.2f, Delta Light = %.2f, "
                             "Range = %.2f",
                             m_name.toUtf8().constData(), static_cast<long>(m_baseHueValue), m_hueAmount,
                             m_saturationAmount, m_lightnessAmount, m_rangeAmount);
}

NSObjectPtr HSLColorPotData::copyObject() const { return std::make_shared<HSLColorPotData>(*this); }

void HSLColorPotData::encodeWithCoder(NSCoder& coder) const
{
    coder.encodeDouble(m_baseHueValue, kBaseKey);
    coder.encodeDouble(m_hueAmount, kHueKey);
    coder.encodeDouble(m_saturationAmount, kSaturationKey);
    coder.encodeDouble(m_lightnessAmount, kLightnessKey);
    coder.encodeDouble(m_rangeAmount, kRangeKey);
    coder.encodeObject(QVariant(m_name), kNameKey);
}

HSLColorPotDataPtr HSLColorPotData::initWithCoder(NSCoder& coder)
{
    auto pot = std::make_shared<HSLColorPotData>();
    const double base = coder.decodeDoubleForKey(kBaseKey);
    const double hue = coder.decodeDoubleForKey(kHueKey);
    const double saturation = coder.decodeDoubleForKey(kSaturationKey);
    const double lightness = coder.decodeDoubleForKey(kLightnessKey);
    const double range = coder.decodeDoubleForKey(kRangeKey);
    const QString name = coder.decodeStringForKey(kNameKey);
    if (coder.error())
        return nullptr;
    // NaN passes every clamp and would spread through the whole colour cube.
    for (double value : {base, hue, saturation, lightness, range}) {
        // Infinity is refused as well, which matters for the base hue and the range because no
        // clamp would stop it.
        if (!std::isfinite(value)) {
            coder.failWithError(NSError::withDescription(NSCocoaErrorDomain, NSCoderReadCorruptError,
                                                         QStringLiteral("HSLColorPotData: value is not a finite number")));
            return nullptr;
        }
    }
    pot->setBaseHueValue(base);
    // A finite amount beyond its limit is pulled in, not refused: an archived hue of 75 becomes
    // 60.
    pot->setHueAmount(hue);
    pot->setSaturationAmount(saturation);
    pot->setLightnessAmount(lightness);
    pot->setRangeAmount(range);
    pot->setUnlocalizedHueName(name);
    return pot;
}
