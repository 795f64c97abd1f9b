/*
 * Makes filters by name and holds their inputs. Registration fills a process-wide table;
 * filterWithName() looks a name up, has the factory make the object, attaches the table's entry
 * and stores the defaults. From then on setValue() checks each value against the entry's input
 * table before it reaches m_values, which the typed readers at the end serve to subclasses
 * building their output image. Copying and unarchiving go through the same table, so a filter
 * whose entry cannot be found can be neither copied nor decoded.
 */
#include "platform/coreimage/CIFilter.h"

#include "platform/coreimage/CIBuiltIns.h"
#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSLog.h"

#include <cmath>
#include <map>
#include <mutex>

namespace {

// The mutex guards the map, not the entries. Filters keep raw pointers to entries after the lock
// is released, so an entry must never be erased, replaced or changed once it is in; the unique_ptr
// keeps its address fixed.
struct Registry {
    std::mutex mutex;
    std::map<QString, std::unique_ptr<CIFilterRegistration>> filters;
};

// Built on first use, because the LM_REGISTER_CIFILTER lines run during static initialization of
// other source files, in no dependable order.
Registry& registry()
{
    static Registry instance;
    return instance;
}

const CIFilterRegistration* findRegistration(const QString& name)
{
    // Has to come before the lock: the built-ins register through registerFilter(), which takes
    // the same non-recursive mutex.
    CIEnsureBuiltInsRegistered();
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.filters.find(name);
    return it == r.filters.end() ? nullptr : it->second.get();
}

const QList<CIFilterInput>& noInputs()
{
    static const QList<CIFilterInput> none;
    return none;
}

// Bool counts as a number, so true reads back as 1.0 from numberValue(). A string of digits does
// not, although QVariant could convert it.
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

QString typeName(CIInputType type)
{
    switch (type) {
    case CIInputType::Image:
        return QStringLiteral("CIImage");
    case CIInputType::Number:
        return QStringLiteral("NSNumber");
    case CIInputType::Vector:
        return QStringLiteral("CIVector");
    case CIInputType::Color:
        return QStringLiteral("CIColor");
    case CIInputType::Data:
        return QStringLiteral("NSData");
    case CIInputType::String:
        return QStringLiteral("NSString");
    case CIInputType::Transform:
        return QStringLiteral("NSAffineTransform");
    case CIInputType::Array:
        return QStringLiteral("NSArray");
    case CIInputType::Object:
        return QStringLiteral("NSObject");
    }
    return {};
}

QString valueTypeName(const QVariant& value)
{
    if (!value.isValid())
        return QStringLiteral("nil");
    // Asked before the QVariant's own type name, which for an object would name only the pointer
    // type and not the class it holds.
    if (const NSObjectPtr object = objectFromVariant(value))
        return object->className();
    return QString::fromLatin1(value.typeName());
}

// Decides what setValue() stores. An invalid value fits every type because it clears the input;
// Object takes anything, plain numbers included.
bool fits(CIInputType type, const QVariant& value)
{
    if (!value.isValid())
        return true;
    const NSObjectPtr object = objectFromVariant(value);
    switch (type) {
    case CIInputType::Image:
        return std::dynamic_pointer_cast<CIImage>(object) != nullptr;
    case CIInputType::Number:
        return isNumber(value);
    case CIInputType::Vector:
        return std::dynamic_pointer_cast<CIVector>(object) != nullptr;
    case CIInputType::Color:
        return std::dynamic_pointer_cast<CIColor>(object) != nullptr;
    case CIInputType::Data:
        return value.typeId() == QMetaType::QByteArray;
    case CIInputType::String:
        return value.typeId() == QMetaType::QString;
    case CIInputType::Transform:
        if (value.metaType() == QMetaType::fromType<CGAffineTransform>())
            return true;
        // A vector stands in for a transform only with exactly six numbers; one of four is
        // refused. transformValue() accepts the same two forms, so the two must change together.
        if (auto vector = std::dynamic_pointer_cast<CIVector>(object))
            return vector->count() == 6;
        return false;
    case CIInputType::Array:
        return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
    case CIInputType::Object:
        return true;
    }
    return false;
}

} // namespace

// CIFilter objects themselves are archivable.
namespace {
// The constant exists only so that its initializer runs at program start.
[[maybe_unused]] const bool g_filterCoding = registerCodingClass<CIFilter>(
    QStringLiteral("NSObject"), [](NSCoder& coder) -> NSObjectPtr { return CIFilter::initWithCoder(coder); });
}

CIFilter::~CIFilter() = default;

// The first registration of a name wins; a later one is logged and dropped, leaving filters that
// point at the first entry unaffected.
bool CIFilter::registerFilter(CIFilterRegistration registration)
{
    if (registration.name.isEmpty() || !registration.factory)
        return false;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Reserves the name with an empty entry, so that `registration` is moved from only once the
    // name proves new. The lock is held until the entry is filled, so no lookup sees the empty
    // one.
    auto [it, inserted] = r.filters.try_emplace(registration.name, nullptr);
    if (!inserted) {
        NSLog(QStringLiteral("CIFilter: filter '%1' registered twice").arg(registration.name));
        return false;
    }
    it->second = std::make_unique<CIFilterRegistration>(std::move(registration));
    return true;
}

// One class may be registered under several filter names, so finding it already present is normal.
// Every class gets the same decoder, because initWithCoder() picks the concrete class by the
// archived filter name.
bool CIFilter::registerCoding(const QString& className)
{
    if (className == staticClassName() || NSCodingRegistry::isRegistered(className))
        return false;
    return NSCodingRegistry::registerClass(NSCodingClass{
        className, staticClassName(), true, [](NSCoder& coder) -> NSObjectPtr { return CIFilter::initWithCoder(coder); }});
}

QStringList CIFilter::filterNames()
{
    CIEnsureBuiltInsRegistered();
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    QStringList names;
    for (const auto& [name, reg] : r.filters)
        names.append(name);
    return names;
}

// Leaves the inputs empty: filterWithName() adds defaults, while copyObject() brings its own
// values. `registration` must be the table's own entry, since the filter keeps its address.
CIFilterPtr CIFilter::instantiate(const CIFilterRegistration& registration)
{
    CIFilterPtr filter = registration.factory();
    if (filter)
        filter->m_registration = &registration;
    return filter;
}

CIFilterPtr CIFilter::filterWithName(const QString& name)
{
    const CIFilterRegistration* registration = findRegistration(name);
    if (!registration)
        return nullptr;
    CIFilterPtr filter = instantiate(*registration);
    // setDefaults() is virtual, so it runs on the finished object and not from a constructor, and
    // after the entry it reads is attached.
    if (filter)
        filter->setDefaults();
    return filter;
}

// The parameters go over the defaults, and an invalid value clears one. A single refused input
// discards the whole filter, with the reason only in the log.
CIFilterPtr CIFilter::filterWithName(const QString& name, const QVariantMap& parameters)
{
    CIFilterPtr filter = filterWithName(name);
    if (!filter)
        return nullptr;
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        if (!filter->setValue(it.value(), it.key()))
            return nullptr;
    return filter;
}

// A filter made directly gives the same name before and after inputDefinitions() attaches its
// entry, since that lookup goes by className().
QString CIFilter::name() const
{
    if (m_registration)
        return m_registration->name;
    return className();
}

// The first call on a directly made filter writes m_registration, so this const method also falls
// under the one-thread rule. A failed lookup is not remembered and is tried again next time.
// Without an entry the table is empty and setValue() refuses every key.
const QList<CIFilterInput>& CIFilter::inputDefinitions() const
{
    if (!m_registration) {
        // Made directly rather than by name: find the class's own entry.
        const_cast<CIFilter*>(this)->m_registration = findRegistration(className());
    }
    return m_registration ? m_registration->inputs : noInputs();
}

// Writes to m_values directly, past the check in setValue(), so a default in an input table must
// already be of its declared type.
void CIFilter::setDefaults()
{
    for (const CIFilterInput& input : inputDefinitions())
        if (input.defaultValue.isValid())
            m_values.insert(input.key, input.defaultValue);
}

bool CIFilter::setValue(const QVariant& value, const QString& key, NSError* error)
{
    for (const CIFilterInput& input : inputDefinitions()) {
        if (input.key != key)
            continue;
        // Only the kind is checked. The minimum and maximum serve attributes(), and a number
        // outside them is stored as given.
        if (!fits(input.type, value)) {
            const QString message = QStringLiteral("%1: input '%2' takes a %3, not a %4")
                                        .arg(name(), key, typeName(input.type), valueTypeName(value));
            NSLog(QStringLiteral("CIFilter %1").arg(message));
            setError(error, NSError::withDescription(CIFilterErrorDomain, CIFilterErrorWrongType, message));
            return false;
        }
        // Nil removes the key instead of storing an empty value, so hasValue() turns false and the
        // typed readers fall back. The table's default does not return: with a default of 5
        // cleared, numberValue(key, 10) gives 10.
        if (value.isValid())
            m_values.insert(key, value);
        else
            m_values.remove(key);
        return true;
    }
    const QString message = QStringLiteral("%1: no input key '%2'").arg(name(), key);
    NSLog(QStringLiteral("CIFilter %1").arg(message));
    setError(error, NSError::withDescription(CIFilterErrorDomain, CIFilterErrorUnknownKey, message));
    return false;
}

QVariant CIFilter::valueForKey(const QString& key)
{
    // Handled before the inputs because the output is not in the input table. Nothing is kept
    // here, so each read calls outputImage() again.
    if (key == kCIOutputImageKey)
        return variantFromObject(outputImage());
    for (const CIFilterInput& input : inputDefinitions())
        if (input.key == key)
            return m_values.value(key);
    NSLog(QStringLiteral("CIFilter %1: no key '%2'").arg(name(), key));
    return {};
}

CIImagePtr CIFilter::outputImage() { return nullptr; }

QStringList CIFilter::inputKeys() const
{
    QStringList keys;
    for (const CIFilterInput& input : inputDefinitions())
        keys.append(input.key);
    return keys;
}

QVariantMap CIFilter::attributes() const
{
    QVariantMap attributes;
    attributes.insert(kCIAttributeFilterName, name());
    attributes.insert(kCIAttributeFilterDisplayName, name());
    attributes.insert(kCIAttributeFilterCategories, m_registration ? m_registration->categories : QStringList());
    for (const CIFilterInput& input : inputDefinitions()) {
        QVariantMap entry;
        entry.insert(kCIAttributeClass, typeName(input.type));
        if (input.defaultValue.isValid())
            entry.insert(kCIAttributeDefault, input.defaultValue);
        // NaN marks a missing limit and compares unequal even to itself, hence isnan() rather than
        // a comparison.
        if (!std::isnan(input.minimum)) {
            entry.insert(kCIAttributeMin, input.minimum);
            entry.insert(kCIAttributeSliderMin, input.minimum);
        }
        if (!std::isnan(input.maximum)) {
            entry.insert(kCIAttributeMax, input.maximum);
            entry.insert(kCIAttributeSliderMax, input.maximum);
        }
        attributes.insert(input.key, entry);
    }
    // Laid on last so that they win. An entry under an input's key replaces that input's whole
    // map: one holding only a slider maximum loses the class and default set above.
    const QVariantMap custom = customAttributes();
    for (auto it = custom.constBegin(); it != custom.constEnd(); ++it)
        attributes.insert(it.key(), it.value());
    return attributes;
}

NSObjectPtr CIFilter::copyObject() const
{
    // Called for its side effect: it attaches the entry of a directly made filter, without which
    // there is no factory to copy with.
    inputDefinitions();
    CIFilterPtr copy;
    if (m_registration)
        copy = instantiate(*m_registration);
    if (!copy)
        return nullptr;
    copy->m_values = m_values; // values are immutable objects or plain values
    // Runs after the inputs are in place, so an override finds the copy's values already set.
    copyStateTo(*copy);
    return copy;
}

QString CIFilter::description() const
{
    return QStringLiteral("<%1: %2 %3>").arg(className(), name()).arg(reinterpret_cast<quintptr>(this), 0, 16);
}

void CIFilter::encodeWithCoder(NSCoder& coder) const
{
    coder.encodeObject(QVariant(name()), QStringLiteral("CIFilterName"));
    for (const CIFilterInput& input : inputDefinitions()) {
        if (input.type == CIInputType::Image || !m_values.contains(input.key))
            continue;
        // A transform is written as its six-number vector, a class that initWithCoder() allows;
        // setValue() and transformValue() take that form back.
        QVariant value = m_values.value(input.key);
        if (value.metaType() == QMetaType::fromType<CGAffineTransform>())
            value = variantFromObject(CIVector::vectorWithCGAffineTransform(value.value<CGAffineTransform>()));
        coder.encodeObject(value, input.key);
    }
}

// Starts from a new filter with its defaults and lays the archived inputs over them, so an input
// missing from the archive keeps its default. Images are not archived and must be set again by the
// caller.
std::shared_ptr<CIFilter> CIFilter::initWithCoder(NSCoder& coder)
{
    const QString name = coder.decodeStringForKey(QStringLiteral("CIFilterName"));
    CIFilterPtr filter = filterWithName(name);
    if (!filter) {
        coder.failWithError(NSError::withDescription(NSCocoaErrorDomain, NSCoderReadCorruptError,
                                                     QStringLiteral("unknown filter '%1'").arg(name)));
        return nullptr;
    }
    static const QStringList allowed{QStringLiteral("NSNumber"), QStringLiteral("NSString"), QStringLiteral("NSData"),
                                     QStringLiteral("NSArray"),  QStringLiteral("NSDictionary"),
                                     CIVector::staticClassName(), CIColor::staticClassName()};
    for (const CIFilterInput& input : filter->inputDefinitions()) {
        if (input.type == CIInputType::Image || !coder.containsValueForKey(input.key))
            continue;
        QVariant value = coder.decodeObjectOfClasses(allowed, input.key);
        // The coder already holds its own error here, so none is added.
        if (coder.error())
            return nullptr;
        // Being in the allowed list is not enough: a string archived for a number input passes the
        // list and is refused here, which fails the whole decode.
        if (!filter->setValue(value, input.key)) {
            coder.failWithError(NSError::withDescription(NSCocoaErrorDomain, NSCoderReadCorruptError,
                                                         QStringLiteral("bad value for '%1'").arg(input.key)));
            return nullptr;
        }
    }
    return filter;
}

bool CIFilter::hasValue(const QString& key) const { return m_values.contains(key); }

CIImagePtr CIFilter::imageValue(const QString& key) const { return objectFromVariant<CIImage>(m_values.value(key)); }

double CIFilter::numberValue(const QString& key, double fallback) const
{
    const QVariant v = m_values.value(key);
    return isNumber(v) ? v.toDouble() : fallback;
}

std::shared_ptr<CIVector> CIFilter::vectorValue(const QString& key) const
{
    return objectFromVariant<CIVector>(m_values.value(key));
}

std::shared_ptr<CIColor> CIFilter::colorValue(const QString& key) const
{
    return objectFromVariant<CIColor>(m_values.value(key));
}

// Unset and empty data both give an empty array; hasValue() tells them apart.
QByteArray CIFilter::dataValue(const QString& key) const { return m_values.value(key).toByteArray(); }

CGAffineTransform CIFilter::transformValue(const QString& key) const
{
    const QVariant v = m_values.value(key);
    if (v.metaType() == QMetaType::fromType<CGAffineTransform>())
        return v.value<CGAffineTransform>();
    // The count is checked again because setDefaults() can store a vector that never went through
    // setValue().
    if (auto vector = objectFromVariant<CIVector>(v); vector && vector->count() == 6)
        return vector->CGAffineTransformValue();
    return CGAffineTransformIdentity;
}
