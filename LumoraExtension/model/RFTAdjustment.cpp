/*
 * Holds a RAW photo's fine-tuning values in two maps keyed by the RAW filter's own input names,
 * one for the edit and one for the defaults, together with the decoder version. The named getters
 * and setters are thin views on these maps, and access by property name goes through the same
 * getters and setters. setToDefaultWithRAWFilter fills the version and both maps from a filter;
 * configureRAWFilter later writes values back into a filter, taking the edit or the defaults
 * according to the applied flag. Comparing and merging work on the edit map key by key.
 */
#include "LumoraExtension/model/RFTAdjustment.h"

#include "LumoraExtension/foundation/RAWFilterSettings.h"

#include "platform/coreimage/CIRAWFilter.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSProcessInfo.h"

#include <cmath>

// The maps hold numbers only where the RAW filter has numbers; strings pass unchecked.
const ParameterTable<RFTAdjustment> RFTAdjustment::kParameters{
    {"rawVersion", "RAW Version", &RFTAdjustment::m_rawVersion, QStringLiteral(""), {}, 0},
    {"rawKeys", "RAW Dictionary", &RFTAdjustment::m_rawKeys, QVariantMap(), {}, 0},
    {"defaultValues", "Default RAW Dictionary", &RFTAdjustment::m_defaultValues, QVariantMap(), {}, 0}};

LM_REGISTER_CODING_CLASS(RFTAdjustment, Adjustment)

namespace {

// Gates both the reading and the writing of the local tone map entry. On an older system an entry
// already in the map is left there by the setter, while the getters answer 0.
bool localToneMappingAvailable()
{
    return NSProcessInfo::processInfo().isOperatingSystemAtLeastVersion({11, 1, 0});
}

double floatValue(const QVariantMap& map, const QString& key)
{
    return static_cast<double>(static_cast<float>(map.value(key).toDouble()));
}

// The map stores "enable" while callers ask for "disabled", so an entry of 0 gives 1.0 and an
// entry of 1 gives 0.0. Presence is tested first because a missing entry would otherwise read as 0
// and report the correction as switched off.
double lensDisabled(const QVariantMap& map)
{
    const auto it = map.constFind(kCIInputEnableVendorLensCorrectionKey);
    return it != map.constEnd() && static_cast<float>(it->toDouble()) == 0.f ? 1.0 : 0.0;
}

} // namespace

RFTAdjustment::RFTAdjustment() : Adjustment(QStringLiteral("RAW Fine Tuning")) { kParameters.setDefaults(*this); }

// Each use defines three methods over one key. The setter touches only the edit map and keeps the
// full double; narrowing to float happens on reading, so equalRAWKeys sees the unrounded number.
#define LM_RFT_PARAMETER(getter, defaultGetter, setter, key)                                              \
    double RFTAdjustment::getter() const { return floatValue(m_rawKeys, key); }                           \
    double RFTAdjustment::defaultGetter() const { return floatValue(m_defaultValues, key); }              \
    void RFTAdjustment::setter(double value) { m_rawKeys.insert(key, value); }

LM_RFT_PARAMETER(boost, defaultBoost, setBoost, kCIInputBoostKey)
LM_RFT_PARAMETER(moire, defaultMoire, setMoire, kCIInputMoireAmountKey)
LM_RFT_PARAMETER(lumaNoise, defaultLumaNoise, setLumaNoise, kCIInputLuminanceNoiseReductionAmountKey)
LM_RFT_PARAMETER(colorNoise, defaultColorNoise, setColorNoise, kCIInputColorNoiseReductionAmountKey)
LM_RFT_PARAMETER(sharpening, defaultSharpening, setSharpening, kCIInputNoiseReductionSharpnessAmountKey)
LM_RFT_PARAMETER(contrast, defaultContrast, setContrast, kCIInputNoiseReductionContrastAmountKey)
LM_RFT_PARAMETER(detail, defaultDetail, setDetail, kCIInputNoiseReductionDetailAmountKey)
LM_RFT_PARAMETER(bias, defaultBias, setBias, kCIInputBiasKey)
LM_RFT_PARAMETER(shadowBoost, defaultShadowBoost, setShadowBoost, kCIInputBoostShadowAmountKey)
LM_RFT_PARAMETER(noiseReduction, defaultNoiseReduction, setNoiseReduction, kCIInputNoiseReductionAmountKey)
LM_RFT_PARAMETER(disableGamutMap, defaultDisableGamutMap, setDisableGamutMap, kCIInputDisableGamutMapKey)
#undef LM_RFT_PARAMETER

double RFTAdjustment::localToneMapping() const
{
    return localToneMappingAvailable() ? floatValue(m_rawKeys, kCIInputLocalToneMapAmountKey) : 0.0;
}
double RFTAdjustment::defaultLocalToneMapping() const
{
    return localToneMappingAvailable() ? floatValue(m_defaultValues, kCIInputLocalToneMapAmountKey) : 0.0;
}
void RFTAdjustment::setLocalToneMapping(double value)
{
    if (localToneMappingAvailable())
        m_rawKeys.insert(kCIInputLocalToneMapAmountKey, value);
}

double RFTAdjustment::disableLensCorrection() const { return lensDisabled(m_rawKeys); }
double RFTAdjustment::defaultDisableLensCorrection() const { return lensDisabled(m_defaultValues); }
void RFTAdjustment::setDisableLensCorrection(double value)
{
    // Inverts on the way in to match lensDisabled: 0 stores 1, and any other value stores 0.
    m_rawKeys.insert(kCIInputEnableVendorLensCorrectionKey, value == 0.0 ? 1 : 0);
}

// Asks the defaults rather than the edit map, because setDisableLensCorrection inserts the key
// into the edit map even for a camera whose defaults lack it.
bool RFTAdjustment::hasLensCorrection() const { return m_defaultValues.contains(kCIInputEnableVendorLensCorrectionKey); }

void RFTAdjustment::setToDefaultWithRAWFilter(const CIFilterPtr& rawFilter)
{
    if (!rawFilter)
        return;
    const QStringList versions = rawFilter->valueForKey(kCISupportedDecoderVersionsKey).toStringList();
    // With no versions listed the string is left null, which the next statement passes to the
    // filter as an invalid QVariant instead of as text.
    m_rawVersion = versions.isEmpty() ? QString() : versions.last();
    rawFilter->setValue(m_rawVersion.isNull() ? QVariant() : QVariant(m_rawVersion), kCIInputDecoderVersionKey);
    // Read only after the decoder version is set, so that the values copied are those the filter
    // reports under that version.
    m_defaultValues = copyRAWKeysToDictionary(rawFilter);
    m_rawKeys = m_defaultValues;

    // The edit map already equals the defaults here. Passing the values through the setters
    // narrows them to float precision and adds an entry of 0 for a key the defaults lack, which
    // matters to replaceParameters, since it merges only into existing entries.
    setBoost(floatValue(m_defaultValues, kCIInputBoostKey));
    setMoire(floatValue(m_defaultValues, kCIInputMoireAmountKey));
    setLumaNoise(floatValue(m_defaultValues, kCIInputLuminanceNoiseReductionAmountKey));
    setColorNoise(floatValue(m_defaultValues, kCIInputColorNoiseReductionAmountKey));
    setSharpening(floatValue(m_defaultValues, kCIInputNoiseReductionSharpnessAmountKey));
    setContrast(floatValue(m_defaultValues, kCIInputNoiseReductionContrastAmountKey));
    setDetail(floatValue(m_defaultValues, kCIInputNoiseReductionDetailAmountKey));
    setBias(floatValue(m_defaultValues, kCIInputBiasKey));
    setShadowBoost(floatValue(m_defaultValues, kCIInputBoostShadowAmountKey));
    setDisableGamutMap(m_defaultValues.value(kCIInputDisableGamutMapKey).toBool() ? 1.0 : 0.0);
    setLocalToneMapping(floatValue(m_defaultValues, kCIInputLocalToneMapAmountKey));
    // Without the key in the defaults, the else branch still writes an enable value of 1 into the
    // edit map. The defaults stay unchanged, so hasLensCorrection keeps answering false.
    if (hasLensCorrection())
        setDisableLensCorrection(m_defaultValues.value(kCIInputEnableVendorLensCorrectionKey).toBool() ? 0.0 : 1.0);
    else
        setDisableLensCorrection(0.0);
    // From here configureRAWFilter writes the defaults until the adjustment is marked as applied.
    setApplied(false);
}

// Both branches write the decoder version before the other inputs. They differ for missing
// entries: the defaults branch passes an invalid QVariant, while the applied branch goes through
// the getters and passes 0, or 1 for the lens correction switch.
void RFTAdjustment::configureRAWFilter(const CIFilterPtr& rawFilter, bool originalOnly)
{
    if (!rawFilter)
        return;
    const bool tone = localToneMappingAvailable();
    if (originalOnly || !applied()) {
        rawFilter->setValue(m_rawVersion.isNull() ? QVariant() : QVariant(m_rawVersion), kCIInputDecoderVersionKey);
        QStringList keys{kCIInputBoostKey,
                         kCIInputMoireAmountKey,
                         kCIInputLuminanceNoiseReductionAmountKey,
                         kCIInputColorNoiseReductionAmountKey,
                         kCIInputNoiseReductionSharpnessAmountKey,
                         kCIInputNoiseReductionContrastAmountKey,
                         kCIInputNoiseReductionDetailAmountKey,
                         kCIInputBiasKey,
                         kCIInputBoostShadowAmountKey,
                         kCIInputDisableGamutMapKey,
                         kCIInputEnableVendorLensCorrectionKey,
                         kCIInputNoiseReductionAmountKey};
        if (tone)
            keys << kCIInputLocalToneMapAmountKey;
        for (const QString& key : keys)
            rawFilter->setValue(m_defaultValues.value(key), key);
        return;
    }
    const QStringList versions = rawFilter->valueForKey(kCISupportedDecoderVersionsKey).toStringList();
    // Changes the adjustment itself, not just the filter, so later comparisons see the new
    // version. With "6" stored and "7", "8" on offer, m_rawVersion becomes "8"; an empty list
    // gives nothing to choose from and leaves it alone.
    if (!versions.contains(m_rawVersion) && !versions.isEmpty())
        m_rawVersion = versions.last();
    rawFilter->setValue(m_rawVersion.isNull() ? QVariant() : QVariant(m_rawVersion), kCIInputDecoderVersionKey);
    rawFilter->setValue(boost(), kCIInputBoostKey);
    rawFilter->setValue(moire(), kCIInputMoireAmountKey);
    rawFilter->setValue(lumaNoise(), kCIInputLuminanceNoiseReductionAmountKey);
    rawFilter->setValue(colorNoise(), kCIInputColorNoiseReductionAmountKey);
    rawFilter->setValue(sharpening(), kCIInputNoiseReductionSharpnessAmountKey);
    rawFilter->setValue(contrast(), kCIInputNoiseReductionContrastAmountKey);
    rawFilter->setValue(detail(), kCIInputNoiseReductionDetailAmountKey);
    rawFilter->setValue(bias(), kCIInputBiasKey);
    rawFilter->setValue(shadowBoost(), kCIInputBoostShadowAmountKey);
    rawFilter->setValue(disableGamutMap(), kCIInputDisableGamutMapKey);
    // Undoes the inversion of the getter, because the filter's input means "enable".
    rawFilter->setValue(disableLensCorrection() == 0.0 ? 1 : 0, kCIInputEnableVendorLensCorrectionKey);
    rawFilter->setValue(noiseReduction(), kCIInputNoiseReductionAmountKey);
    if (tone)
        rawFilter->setValue(localToneMapping(), kCIInputLocalToneMapAmountKey);
}

bool RFTAdjustment::equalRAWKeys(const QVariantMap& other) const
{
    for (auto it = m_rawKeys.cbegin(); it != m_rawKeys.cend(); ++it) {
        const QVariant& mine = it.value();
        const int type = mine.metaType().id();
        if (type == QMetaType::QString) {
            if (mine != other.value(it.key()))
                return false;
            continue;
        }
        // Scaling and rounding absorbs float noise: 0.5 and 0.50000001 both become 5000000 and
        // match, while 0.5000001 becomes 5000001 and does not. A number missing on the other side
        // counts as 0, so a bias of 0 equals no bias entry.
        const auto scaled = [](const QVariant& v) { return std::llround(v.toDouble() * 10000000.0); };
        if (scaled(mine) != scaled(other.value(it.key(), 0.0)))
            return false;
    }
    return true;
}

void RFTAdjustment::replaceParameters(const Adjustment& other)
{
    // The exact type check has to come before the static_cast below, which is valid only when the
    // other object really is an RFTAdjustment.
    if (typeid(other) != typeid(*this)) {
        Adjustment::replaceParameters(other); // logs the refusal
        return;
    }
    Adjustment::replaceParameters(other);
    const auto& source = static_cast<const RFTAdjustment&>(other);
    QStringList keys{kCIInputLuminanceNoiseReductionAmountKey, kCIInputColorNoiseReductionAmountKey,
                     kCIInputNoiseReductionSharpnessAmountKey, kCIInputNoiseReductionContrastAmountKey,
                     kCIInputNoiseReductionDetailAmountKey,    kCIInputMoireAmountKey,
                     kCIInputBiasKey,                          kCIInputBoostKey,
                     kCIInputBoostShadowAmountKey,             kCIInputDisableGamutMapKey,
                     kCIInputEnableVendorLensCorrectionKey};
    if (localToneMappingAvailable())
        keys << kCIInputLocalToneMapAmountKey;
    // An entry the target lacks is not added. Merging boost 0.8 and moire 0.3 into a target
    // holding only boost 1.0 leaves it with boost 0.8 and no moire.
    for (const QString& key : keys)
        if (source.m_rawKeys.contains(key) && m_rawKeys.contains(key))
            m_rawKeys.insert(key, source.m_rawKeys.value(key));
}

bool RFTAdjustment::isEqual(const NSObject* other) const
{
    // The cast gives null for a null pointer as well as for another type, so both compare unequal.
    const auto* rft = dynamic_cast<const RFTAdjustment*>(other);
    if (!rft)
        return false;
    // Two adjustments without a decoder version are equal whatever their values, names and applied
    // flags are.
    if (m_rawVersion.isNull() && rft->m_rawVersion.isNull())
        return true;
    // QString's == treats null and empty as the same, hence the separate isNull comparison. The
    // defaults must match as whole maps, without the rounding given to the edit values.
    return applied() == rft->applied() && name() == rft->name() && m_rawVersion == rft->m_rawVersion
        && m_rawVersion.isNull() == rft->m_rawVersion.isNull() && equalRAWKeys(rft->m_rawKeys)
        && m_defaultValues == rft->m_defaultValues;
}

namespace {

// Pairs a property name with member function pointers rather than with a RAW key, so access by
// name keeps the float narrowing, the lens inversion and the system check of the accessors.
struct NamedParameter {
    const char* name;
    double (RFTAdjustment::*getter)() const;
    void (RFTAdjustment::*setter)(double);
};

const NamedParameter kNamedParameters[] = {
    {"boost", &RFTAdjustment::boost, &RFTAdjustment::setBoost},
    {"moire", &RFTAdjustment::moire, &RFTAdjustment::setMoire},
    {"lumaNoise", &RFTAdjustment::lumaNoise, &RFTAdjustment::setLumaNoise},
    {"colorNoise", &RFTAdjustment::colorNoise, &RFTAdjustment::setColorNoise},
    {"sharpening", &RFTAdjustment::sharpening, &RFTAdjustment::setSharpening},
    {"contrast", &RFTAdjustment::contrast, &RFTAdjustment::setContrast},
    {"detail", &RFTAdjustment::detail, &RFTAdjustment::setDetail},
    {"bias", &RFTAdjustment::bias, &RFTAdjustment::setBias},
    {"shadowBoost", &RFTAdjustment::shadowBoost, &RFTAdjustment::setShadowBoost},
    {"noiseReduction", &RFTAdjustment::noiseReduction, &RFTAdjustment::setNoiseReduction},
    {"localToneMapping", &RFTAdjustment::localToneMapping, &RFTAdjustment::setLocalToneMapping},
    {"disableGamutMap", &RFTAdjustment::disableGamutMap, &RFTAdjustment::setDisableGamutMap},
    {"disableLensCorrection", &RFTAdjustment::disableLensCorrection, &RFTAdjustment::setDisableLensCorrection},
};

// The match is exact and case-sensitive. A null result tells the callers to hand the name on to
// the base class.
const NamedParameter* namedParameter(const QString& property)
{
    for (const NamedParameter& parameter : kNamedParameters)
        if (property == QLatin1String(parameter.name))
            return &parameter;
    return nullptr;
}

} // namespace

QVariant RFTAdjustment::valueForKey(const QString& property) const
{
    if (const NamedParameter* parameter = namedParameter(property))
        return (this->*parameter->getter)();
    return Adjustment::valueForKey(property);
}

bool RFTAdjustment::setValueForKey(const QVariant& value, const QString& property)
{
    const NamedParameter* parameter = namedParameter(property);
    if (!parameter)
        return Adjustment::setValueForKey(value, property);
    // Text such as "abc" clears ok, and NaN or infinity fails the finite check; either way the map
    // keeps its previous value.
    bool ok = false;
    const double number = value.toDouble(&ok);
    // A value the filter could not take never reaches the RAW keys.
    if (!ok || !std::isfinite(number))
        return false;
    (this->*parameter->setter)(number);
    return true;
}
