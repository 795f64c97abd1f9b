#include "LumoraExtension/model/HSLColorAdjustment.h"

#include "LumoraExtension/foundation/ImageFunctions.h"
#include "LumoraExtension/render/filters/HSLColorFilter.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

LM_REGISTER_CODING_CLASS(HSLColorAdjustment, Adjustment)

namespace {
const QString kSelectedPotKey = QStringLiteral("Selected Pot");

HSLColorPotArray defaultPots()
{
    static const std::pair<double, const char*> table[] = {{0, "Red"},         {30, "Orange"}, {60, "Yellow"},
                                                           {120, "Green"},     {180, "Cyan"},  {210, "Light Blue"},
                                                           {240, "Blue"},      {270, "Purple"}, {300, "Magenta"}};
    HSLColorPotArray pots;
    for (const auto& [hue, name] : table)
        pots.append(std::make_shared<HSLColorPotData>(hue, QString::fromLatin1(name)));
    return pots;
}
} // namespace

// ---- pot arrays as parameters ----------------------------------------------------------

void ParameterTraits<HSLColorPotArray>::encode(NSCoder& coder, const QString& key, const HSLColorPotArray& value)
{
    coder.encodeObject(toVariant(value), key);
}

bool ParameterTraits<HSLColorPotArray>::decode(NSCoder& coder, const QString& key, const ParameterLimits&,
                                               HSLColorPotArray* out)
{
    const QVariant value =
        coder.decodeObjectOfClasses({QStringLiteral("NSArray"), HSLColorPotData::staticClassName()}, key);
    if (coder.error())
        return false;
    if (value.metaType().id() != QMetaType::QVariantList) {
        failParameterDecoding(coder, key, QStringLiteral("not an array of pots"));
        return false;
    }
    HSLColorPotArray pots;
    for (const QVariant& element : value.toList()) {
        HSLColorPotDataPtr pot = objectFromVariant<HSLColorPotData>(element);
        if (!pot) {
            failParameterDecoding(coder, key, QStringLiteral("an element is not a pot"));
            return false;
        }
        pots.append(std::move(pot));
    }
    // The panel and the keyed access address pots 0..8.
    if (pots.size() != HSLColorAdjustment::kPotCount) {
        failParameterDecoding(coder, key, QStringLiteral("%1 pots instead of 9").arg(pots.size()));
        return false;
    }
    *out = std::move(pots);
    return true;
}

bool ParameterTraits<HSLColorPotArray>::equal(const HSLColorPotArray& a, const HSLColorPotArray& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!NSObject::isEqual(a[i].get(), b[i].get()))
            return false;
    }
    return true;
}

HSLColorPotArray ParameterTraits<HSLColorPotArray>::copy(const HSLColorPotArray& value)
{
    HSLColorPotArray copy;
    for (const HSLColorPotDataPtr& pot : value)
        copy.append(pot ? pot->copy() : nullptr);
    return copy;
}

QString ParameterTraits<HSLColorPotArray>::describe(const HSLColorPotArray& value)
{
    QString text;
    for (const HSLColorPotDataPtr& pot : value)
        text += QStringLiteral("\r    %1").arg(pot ? pot->description() : QStringLiteral("(null)"));
    return text;
}

QVariant ParameterTraits<HSLColorPotArray>::toVariant(const HSLColorPotArray& value)
{
    return QVariant(variantListFromObjects(value));
}

bool ParameterTraits<HSLColorPotArray>::fromVariant(const QVariant& value, HSLColorPotArray* out)
{
    if (value.metaType().id() != QMetaType::QVariantList)
        return false;
    HSLColorPotArray pots = objectsFromVariantList<HSLColorPotData>(value.toList());
    if (pots.size() != HSLColorAdjustment::kPotCount)
        return false;
    *out = std::move(pots);
    return true;
}

// ---- the per-pixel routine ------------------------------------------------------------

const float* generateGaussianData()
{
    static std::array<float, kGaussianCurveEntries> table;
    static std::once_flag once;
    std::call_once(once, [] {
        double x = 0;
        for (int i = 0; i < kGaussianCurveEntries; ++i) {
            table[static_cast<size_t>(i)] = static_cast<float>(std::exp(-4 * x * x));
            x += 0.13333333333333333;
        }
    });
    return table.data();
}

float gaussianValueForDeltaHueAngle(double d)
{
    const double a = std::fabs(d);
    if (!(a < 180))
        return 0.f;
    const float* t = generateGaussianData();
    const int i = static_cast<int>(static_cast<float>(a / 10));
    const double fraction = a / 10 - i;
    const float next = i + 1 < kGaussianCurveEntries ? t[i + 1] : 0.f;
    return static_cast<float>(t[i] + (next - t[i]) * fraction);
}

namespace {

/// 0 up to `low`, 1 from `high` on, a smooth cubic between.
double smoothStep(double low, double high, double x)
{
    const double t = std::clamp((x - low) / (high - low), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

} // namespace

// Each pot moves the hues near its own by its amounts times a weight that blends smoothly
// across hue and falls off towards grey, so that the result is continuous in the input: the
// gaussian of the distance round the hue circle, its width scaled by the range (1 at the pot's
// hue, half at 30 × (1 + range) degrees, nothing from 180 × (1 + range) on), times a ramp from
// saturation 0.05 to 0.15. Hues wrap round 360.
void applyHSLAdjustmentParametersToHSLPixel(float* hsl, const HSLColorPotData_Struct* pots, int count)
{
    for (int k = 0; k < count; ++k) {
        const HSLColorPotData_Struct& p = pots[k];
        if (p.hueAmount == 0 && p.saturationAmount == 0 && p.lightnessAmount == 0)
            continue;
        const double e = static_cast<double>(p.rangeAmount) + 1;
        if (!(e > 0))
            continue;
        const double d = std::fabs(std::fmod(std::fmod(hsl[0] - p.baseHue, 360.0) + 540.0, 360.0) - 180.0);
        // A window cut off at its edge would part neighbouring hues by the weight it had there
        // (half the amount at 30 degrees), banding any gradient that crosses it.
        const double inHue = gaussianValueForDeltaHueAngle(d / e);
        // Greys carry no hue to speak of: the effect fades in with saturation rather than
        // switching on, which would band a sky that pales towards the horizon.
        const double weight = inHue * smoothStep(0.05, 0.15, hsl[1]);
        if (!(weight > 0))
            continue;
        hsl[1] = static_cast<float>(std::clamp(hsl[1] + 0.3 * p.saturationAmount * weight, 0.0, 1.0));
        hsl[2] = static_cast<float>(std::clamp(hsl[2] + 0.3 * p.lightnessAmount * weight, 0.0, 1.0));
        // Round the circle, as hue is: a clamp would fold every hue pushed past 360 onto one.
        const double hue = std::fmod(hsl[0] + p.hueAmount * weight, 360.0);
        hsl[0] = static_cast<float>(hue < 0 ? hue + 360 : hue);
        if (hsl[0] >= 360.f)
            hsl[0] = 0.f;
    }
}

// ---- the adjustment ----------------------------------------------------------------------

const ParameterTable<HSLColorAdjustment> HSLColorAdjustment::kParameters{
    {"colorPotArray", "Color Pot Array", &HSLColorAdjustment::m_colorPotArray, defaultPots(), {},
     kParameterReplaced | kParameterMissingReadsDefault},
};

HSLColorAdjustment::HSLColorAdjustment() : Adjustment(QStringLiteral("HSL Color"))
{
    generateGaussianData();
    kParameters.setDefaults(*this);
    m_selectedPot = NSUserDefaults::standardUserDefaults().integerForKey(kSelectedPotKey);
}

void HSLColorAdjustment::setColorPotArray(const HSLColorPotArray& pots)
{
    m_colorPotArray = pots;
    updateCubeData();
}

void HSLColorAdjustment::setColorPotArray(const HSLColorPotArray& pots, const QByteArray& cube)
{
    m_colorPotArray = pots;
    m_cachedColorCubeData = cube;
}

bool HSLColorAdjustment::atDefaults() const
{
    return std::all_of(m_colorPotArray.begin(), m_colorPotArray.end(),
                       [](const HSLColorPotDataPtr& pot) { return !pot || pot->atDefaults(); });
}

void HSLColorAdjustment::updateCubeData()
{
    m_cachedColorCubeData = atDefaults() ? QByteArray() : calculateColorCubeData();
}

QByteArray HSLColorAdjustment::convertToHSLColorPotDataArray() const
{
    QByteArray data;
    for (const HSLColorPotDataPtr& pot : m_colorPotArray) {
        if (!pot)
            continue;
        const HSLColorPotData_Struct record = pot->convertToHSLColorPotData_Struct();
        data.append(reinterpret_cast<const char*>(&record), sizeof record);
    }
    return data;
}

QByteArray HSLColorAdjustment::calculateColorCubeData() const
{
    const QByteArray records = convertToHSLColorPotDataArray();
    const auto* pots = reinterpret_cast<const HSLColorPotData_Struct*>(records.constData());
    const int count = static_cast<int>(records.size() / static_cast<qsizetype>(sizeof(HSLColorPotData_Struct)));
    QByteArray cube(kCubeSize * kCubeSize * kCubeSize * 16, '\0');
    float* entries = reinterpret_cast<float*>(cube.data());
    dispatch_apply(kCubeSize, dispatch_get_global_queue(), [&](std::size_t plane) {
        const int b = static_cast<int>(plane);
        for (int g = 0; g < kCubeSize; ++g) {
            for (int r = 0; r < kCubeSize; ++r) {
                constexpr double last = kCubeSize - 1;
                const HSLColor hsl = rgb2hsl(r / last, g / last, b / last);
                float pixel[3] = {static_cast<float>(hsl.h), static_cast<float>(hsl.s), static_cast<float>(hsl.l)};
                applyHSLAdjustmentParametersToHSLPixel(pixel, pots, count);
                const std::array<double, 4> rgb = hsl2rgb(pixel[0], pixel[1], pixel[2]);
                float* entry = entries + 4 * ((b * kCubeSize + g) * kCubeSize + r);
                for (int c = 0; c < 4; ++c)
                    entry[c] = static_cast<float>(rgb[static_cast<size_t>(c)]);
            }
        }
    });
    return cube;
}

HSLColorPotData* HSLColorAdjustment::potForKey(const QString& key, QString* property) const
{
    const QStringList parts = key.split(QLatin1Char('|'));
    if (parts.size() != 2)
        return nullptr;
    bool ok = false;
    const int index = parts[0].toInt(&ok);
    // Keys come from the panel and from presets: an index outside the pots is refused.
    if (!ok || index < 0 || index >= m_colorPotArray.size() || !m_colorPotArray[index]) {
        NSLog(QStringLiteral("HSLColorAdjustment: no pot for key %1").arg(key));
        return nullptr;
    }
    *property = parts[1];
    return m_colorPotArray[index].get();
}

QVariant HSLColorAdjustment::valueForKey(const QString& key) const
{
    if (!key.contains(QLatin1Char('|')))
        return Adjustment::valueForKey(key);
    QString property;
    const HSLColorPotData* pot = potForKey(key, &property);
    if (!pot)
        return {};
    if (property == QLatin1String("hue"))
        return pot->hueAmount();
    if (property == QLatin1String("saturation"))
        return pot->saturationAmount();
    if (property == QLatin1String("lightness"))
        return pot->lightnessAmount();
    if (property == QLatin1String("range"))
        return pot->rangeAmount();
    return {};
}

bool HSLColorAdjustment::setValueForKey(const QVariant& value, const QString& key)
{
    if (!key.contains(QLatin1Char('|')))
        return Adjustment::setValueForKey(value, key);
    QString property;
    HSLColorPotData* pot = potForKey(key, &property);
    bool ok = false;
    const double amount = value.toDouble(&ok);
    if (!pot || !ok || !std::isfinite(amount))
        return false;
    if (property == QLatin1String("hue"))
        pot->setHueAmount(amount);
    else if (property == QLatin1String("saturation"))
        pot->setSaturationAmount(amount);
    else if (property == QLatin1String("lightness"))
        pot->setLightnessAmount(amount);
    else if (property == QLatin1String("range"))
        pot->setRangeAmount(amount);
    else
        return false;
    updateCubeData();
    return true;
}

QList<CIFilterPtr> HSLColorAdjustment::configuredFilters() const
{
    if (m_cachedColorCubeData.isEmpty())
        return {};
    registerHSLColorFilter();
    const CIFilterPtr filter = filterWithName(QStringLiteral("HSLColorFilter"));
    if (!filter)
        return {};
    filter->setValue(kCubeSize, QStringLiteral("inputCubeSize"));
    filter->setValue(m_cachedColorCubeData, QStringLiteral("inputCubeData"));
    return {filter};
}

QList<CIFilterPtr> HSLColorAdjustment::configuredFiltersForImage(const CIImagePtr&, bool isRAW, bool, double) const
{
    if (isRAW)
        return {};
    return configuredFilters();
}

QList<CIFilterPtr> HSLColorAdjustment::configuredLinearFilters() const { return configuredFilters(); }

void HSLColorAdjustment::replaceParameters(const Adjustment& other)
{
    Adjustment::replaceParameters(other);
    if (typeid(other) == typeid(*this))
        m_cachedColorCubeData = static_cast<const HSLColorAdjustment&>(other).m_cachedColorCubeData;
}

void HSLColorAdjustment::copyExtraStateTo(Adjustment& copy) const
{
    auto& target = static_cast<HSLColorAdjustment&>(copy);
    target.m_cachedColorCubeData = m_cachedColorCubeData;
    target.m_selectedPot = m_selectedPot;
}

QString HSLColorAdjustment::description() const { return Adjustment::description(); }

void HSLColorAdjustment::encodeWithCoder(NSCoder& coder) const
{
    Adjustment::encodeWithCoder(coder);
    coder.encodeInteger(m_selectedPot, kSelectedPotKey);
}

bool HSLColorAdjustment::decodeWithCoder(NSCoder& coder)
{
    if (!Adjustment::decodeWithCoder(coder))
        return false;
    const qint64 selected = coder.decodeIntegerForKey(kSelectedPotKey);
    if (coder.error())
        return false;
    // The panel indexes its pot buttons with it.
    m_selectedPot = selected >= 0 && selected < kPotCount ? selected : 0;
    updateCubeData();
    return true;
}
