#include "LumoraExtension/model/Adjustment.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/render/filters/OwnFilters.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QHash>
#include <cmath>
#include <typeinfo>

LM_REGISTER_ABSTRACT_CODING_CLASS(Adjustment, NSObject)

namespace {
const QString kNameKey = QStringLiteral("name");
const QString kAppliedKey = QStringLiteral("applied");
const QString kDisclosedKey = QStringLiteral("disclosed");
} // namespace

Adjustment::Adjustment(const QString& name) : m_name(name)
{
    m_disclosed = openByDefault();
}

Adjustment::~Adjustment() = default;

QString Adjustment::openAdjustmentByDefaultKey() const
{
    return QStringLiteral("%1_openAdjustmentByDefault").arg(m_name);
}

bool Adjustment::openByDefault() const
{
    const QVariant value = NSUserDefaults::standardUserDefaults().objectForKey(openAdjustmentByDefaultKey());
    if (!value.isValid())
        return true;
    return NSUserDefaults::standardUserDefaults().boolForKey(openAdjustmentByDefaultKey());
}

void Adjustment::updateDefaultsForDisclosure(bool disclosed) const
{
    NSUserDefaults::standardUserDefaults().setBool(disclosed, openAdjustmentByDefaultKey());
}

QString Adjustment::localizedName() const { return localizedString(m_name); }

QString Adjustment::localizedNameForPresetUI() const
{
    if (needsAutoCalculation())
        return QStringLiteral("%1 %2").arg(localizedName(), localizedString(QStringLiteral("(Auto)")));
    return localizedName();
}

CIFilterPtr Adjustment::configuredFilterForImage(const CIImagePtr&, bool) const { return nullptr; }

QList<CIFilterPtr> Adjustment::configuredFiltersForImage(const CIImagePtr&, bool, bool, double) const { return {}; }

QList<CIFilterPtr> Adjustment::configuredLinearFilters() const { return {}; }

QList<CIFilterPtr> Adjustment::configuredPostCropFilters(const CIImagePtr&, bool, double, const CGRect&) const
{
    return {};
}

CIFilterPtr Adjustment::filterWithName(const QString& name)
{
    ensureOwnFiltersRegistered();
    return CIFilter::filterWithName(name);
}

void Adjustment::appendFilter(QList<CIFilterPtr>& filters, const QString& name,
                              std::initializer_list<std::pair<QString, QVariant>> inputs)
{
    CIFilterPtr filter = filterWithName(name);
    if (!filter) {
        NSLog(QStringLiteral("no filter named %1").arg(name));
        return;
    }
    for (const auto& [key, value] : inputs)
        if (!filter->setValue(value, key))
            return;
    filters.append(filter);
}

void Adjustment::replaceParameters(const Adjustment& other)
{
    if (typeid(other) != typeid(*this)) {
        NSLog(QStringLiteral("failed - told to replace adjustment of class %1 with adjustment of class %2")
                  .arg(className(), other.className()));
        return;
    }
    m_name = other.m_name;
    m_applied = other.m_applied;
    parameters().replace(other, *this);
}

QVariant Adjustment::parameterValue(const QString& key) const
{
    const ParameterRow* row = parameters().rowForKey(key);
    return row ? row->value(*this) : QVariant();
}

bool Adjustment::setParameterValue(const QString& key, const QVariant& value)
{
    const ParameterRow* row = parameters().rowForKey(key);
    return row && row->setValue(*this, value);
}

QVariant Adjustment::valueForKey(const QString& property) const
{
    const ParameterRow* row = parameters().rowForProperty(property);
    if (!row) {
        NSLog(QStringLiteral("%1: valueForKey: no parameter named %2").arg(className(), property));
        return {};
    }
    return row->value(*this);
}

bool Adjustment::setValueForKey(const QVariant& value, const QString& property)
{
    const ParameterRow* row = parameters().rowForProperty(property);
    if (!row) {
        NSLog(QStringLiteral("%1: setValueForKey: no parameter named %2").arg(className(), property));
        return false;
    }
    const int type = value.metaType().id();
    if ((type == QMetaType::Double || type == QMetaType::Float) && !std::isfinite(value.toDouble())) {
        NSLog(QStringLiteral("%1: setValueForKey: %2 is not finite").arg(className(), property));
        return false;
    }
    if (!row->setValue(*this, value)) {
        NSLog(QStringLiteral("%1: setValueForKey: wrong type for %2").arg(className(), property));
        return false;
    }
    return true;
}

QString Adjustment::description() const
{
    QString text = QStringLiteral("%1: %2: name = %3, applied = %4, disclosed = %5\r          ")
                       .arg(className(), QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(this), 0, 16), m_name,
                            NSStringFromBOOL(m_applied), NSStringFromBOOL(disclosed()));
    return text + parameters().describe(*this);
}

bool Adjustment::isEqual(const NSObject* other) const
{
    const auto* adjustment = dynamic_cast<const Adjustment*>(other);
    if (!adjustment || !parameters().isInstance(adjustment))
        return false;
    if (adjustment->m_applied != m_applied || adjustment->m_name != m_name)
        return false;
    return parameters().equal(*this, *adjustment);
}

std::size_t Adjustment::hash() const { return qHash(m_name); }

NSObjectPtr Adjustment::copyObject() const
{
    AdjustmentPtr copy = parameters().create();
    copy->m_name = m_name;
    copy->m_applied = m_applied;
    copy->m_disclosed = m_disclosed;
    copy->m_highQualityMode = m_highQualityMode;
    parameters().copy(*this, *copy);
    copyExtraStateTo(*copy);
    return copy;
}

void Adjustment::encodeWithCoder(NSCoder& coder) const
{
    coder.encodeObject(QVariant(m_name), kNameKey);
    coder.encodeBool(m_applied, kAppliedKey);
    coder.encodeBool(m_disclosed, kDisclosedKey);
    parameters().encode(*this, coder);
}

bool Adjustment::decodeWithCoder(NSCoder& coder)
{
    if (coder.containsValueForKey(kNameKey)) {
        const QVariant name = coder.decodeObjectOfClass(QStringLiteral("NSString"), kNameKey);
        if (coder.error())
            return false;
        // Every instance of a class carries that class's name; another name in an
        // archive would make the stack's lookups by name answer the wrong class.
        if (name.metaType().id() != QMetaType::QString || name.toString() != m_name) {
            failParameterDecoding(coder, kNameKey, QStringLiteral("not the name of %1").arg(className()));
            return false;
        }
    }
    m_applied = coder.decodeBoolForKey(kAppliedKey);
    m_disclosed = coder.decodeBoolForKey(kDisclosedKey);
    if (coder.error())
        return false;
    return parameters().decode(*this, coder);
}
