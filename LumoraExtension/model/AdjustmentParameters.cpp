/*
 * Moves adjustment parameters between C++ members, a keyed archive, QVariants and readable text.
 * One half handles values by type: a decoded number goes through a shared range check, and a
 * refusal is reported by failing the coder and returning false. The other half walks a parameter
 * table, inherited rows first, and lets the rows apply those type functions to an adjustment's
 * members. The coder's error carries a failure across both halves, so decoding asks for it before
 * using a value and stops at the first refusal.
 */
#include "LumoraExtension/model/AdjustmentParameters.h"

#include "LumoraExtension/model/Adjustment.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/PropertyList.h"

#include <cmath>

namespace {

// Both ends are inclusive: with limits {0.0, 1.0}, 0.0 and 1.0 pass and 1.01 fails. The finite
// test also keeps infinity out when a row gives an infinite limit.
bool withinLimits(double value, const ParameterLimits& limits)
{
    return std::isfinite(value) && value >= limits.minimum && value <= limits.maximum;
}

// Holds the components of one value to the same limits and stops at the first bad one, so the
// coder is failed once per value, with that component's number in the message.
bool checkNumbers(NSCoder& coder, const QString& key, const ParameterLimits& limits, std::initializer_list<double> values)
{
    for (double value : values) {
        if (!withinLimits(value, limits)) {
            failParameterDecoding(coder, key, QStringLiteral("value %1 out of range").arg(value));
            return false;
        }
    }
    return true;
}

// NSNumber covers Booleans as well as numbers. This list admits classes for the whole object
// graph; which values may stand as entries is settled by the loop in the dictionary decode.
const QStringList kDictionaryClasses{QStringLiteral("NSDictionary"), QStringLiteral("NSMutableDictionary"),
                                     QStringLiteral("NSNumber"), QStringLiteral("NSString")};

} // namespace

// Records the error and nothing more. The caller still has to return false itself, or the refused
// value would go on into the adjustment.
void failParameterDecoding(NSCoder& coder, const QString& key, const QString& reason)
{
    // The two-argument arg() fills both places in one pass, so a key or reason that contains "%1"
    // is not expanded again.
    coder.failWithError(NSError::withDescription(NSCocoaErrorDomain, NSCoderReadCorruptError,
                                                 QStringLiteral("adjustment key '%1': %2").arg(key, reason)));
}

// Lets the row template in the header ask about a key while NSCoder is just forward-declared
// there.
bool parameterKeyIsPresent(NSCoder& coder, const QString& key)
{
    return coder.containsValueForKey(key);
}

// A coder error answers false here, which sends the row on to the ordinary decode; that sees the
// same error and refuses the value. Answering true would store the default and report success.
bool parameterIsNonFiniteNumber(NSCoder& coder, const QString& key)
{
    if (coder.error())
        return false;
    const double value = coder.decodeDoubleForKey(key);
    if (coder.error())
        return false;
    return !std::isfinite(value);
}

// ---- double ----------------------------------------------------------------------------
void ParameterTraits<double>::encode(NSCoder& coder, const QString& key, const double& value)
{
    coder.encodeDouble(value, key);
}
bool ParameterTraits<double>::decode(NSCoder& coder, const QString& key, const ParameterLimits& limits, double* out)
{
    const double value = coder.decodeDoubleForKey(key);
    // The error is tested first, so a value from a failed read is not range-checked and the first
    // error is not followed by a second one. *out is written after both tests, which leaves it
    // untouched on refusal.
    if (coder.error() || !checkNumbers(coder, key, limits, {value}))
        return false;
    *out = value;
    return true;
}
// Exact comparison without tolerance: 0.1 + 0.2 and 0.3 count as different.
bool ParameterTraits<double>::equal(const double& a, const double& b) { return a == b; }
// Seventeen significant digits tell two different doubles apart; the price is that 0.1 reads as
// 0.10000000000000001.
QString ParameterTraits<double>::describe(const double& value) { return QString::number(value, 'g', 17); }
QVariant ParameterTraits<double>::toVariant(const double& value) { return value; }
// Tests the type, not the range: the limits belong to the row and are not passed in. On false,
// *out keeps its value.
bool ParameterTraits<double>::fromVariant(const QVariant& value, double* out)
{
    if (!isPropertyListNumber(value))
        return false;
    *out = value.toDouble();
    return true;
}

// ---- bool ------------------------------------------------------------------------------
void ParameterTraits<bool>::encode(NSCoder& coder, const QString& key, const bool& value) { coder.encodeBool(value, key); }
// The limits go unnamed because a Boolean has no range to check.
bool ParameterTraits<bool>::decode(NSCoder& coder, const QString& key, const ParameterLimits&, bool* out)
{
    const bool value = coder.decodeBoolForKey(key);
    if (coder.error())
        return false;
    *out = value;
    return true;
}
bool ParameterTraits<bool>::equal(const bool& a, const bool& b) { return a == b; }
QString ParameterTraits<bool>::describe(const bool& value) { return value ? QStringLiteral("YES") : QStringLiteral("NO"); }
QVariant ParameterTraits<bool>::toVariant(const bool& value) { return value; }
// Numbers are accepted as well as Booleans, and a nonzero one reads as true: 0 gives false, 1 and
// 0.5 give true.
bool ParameterTraits<bool>::fromVariant(const QVariant& value, bool* out)
{
    if (!isPropertyListNumber(value))
        return false;
    *out = value.toDouble() != 0.0;
    return true;
}

// ---- qint64 ----------------------------------------------------------------------------
void ParameterTraits<qint64>::encode(NSCoder& coder, const QString& key, const qint64& value)
{
    coder.encodeInt64(value, key);
}
bool ParameterTraits<qint64>::decode(NSCoder& coder, const QString& key, const ParameterLimits& limits, qint64* out)
{
    const qint64 value = coder.decodeInt64ForKey(key);
    // The cast to double serves the range check alone. Beyond 2^53 it may round, as
    // 9007199254740993 does to 9007199254740992, but the value stored below is the uncast integer.
    if (coder.error() || !checkNumbers(coder, key, limits, {static_cast<double>(value)}))
        return false;
    *out = value;
    return true;
}
bool ParameterTraits<qint64>::equal(const qint64& a, const qint64& b) { return a == b; }
QString ParameterTraits<qint64>::describe(const qint64& value) { return QString::number(value); }
QVariant ParameterTraits<qint64>::toVariant(const qint64& value) { return value; }
bool ParameterTraits<qint64>::fromVariant(const QVariant& value, qint64* out)
{
    if (!isPropertyListNumber(value))
        return false;
    *out = value.toLongLong();
    return true;
}

// ---- geometry --------------------------------------------------------------------------
void ParameterTraits<CGPoint>::encode(NSCoder& coder, const QString& key, const CGPoint& value)
{
    coder.encodePoint(NSMakePoint(value.x, value.y), key);
}
// x and y share one range: with {0.0, 1.0}, the point (0.5, 1.2) is refused whole and *out stays
// as it was.
bool ParameterTraits<CGPoint>::decode(NSCoder& coder, const QString& key, const ParameterLimits& limits, CGPoint* out)
{
    const NSPoint p = coder.decodePointForKey(key);
    if (coder.error() || !checkNumbers(coder, key, limits, {p.x, p.y}))
        return false;
    *out = CGPoint{p.x, p.y};
    return true;
}
bool ParameterTraits<CGPoint>::equal(const CGPoint& a, const CGPoint& b) { return a.x == b.x && a.y == b.y; }
QString ParameterTraits<CGPoint>::describe(const CGPoint& v) { return NSStringFromPoint(NSMakePoint(v.x, v.y)); }
// The list order x, y is what fromVariant reads back, so the two must change together.
QVariant ParameterTraits<CGPoint>::toVariant(const CGPoint& v) { return QVariantList{v.x, v.y}; }
bool ParameterTraits<CGPoint>::fromVariant(const QVariant& value, CGPoint* out)
{
    const QVariantList list = value.toList();
    // The type is tested explicitly because toList() also converts other types, such as a string
    // list. The size test has to stand before the indexing, which relies on there being two
    // elements.
    if (value.metaType().id() != QMetaType::QVariantList || list.size() != 2 || !isPropertyListNumber(list[0])
        || !isPropertyListNumber(list[1]))
        return false;
    *out = CGPoint{list[0].toDouble(), list[1].toDouble()};
    return true;
}

void ParameterTraits<CGSize>::encode(NSCoder& coder, const QString& key, const CGSize& value)
{
    coder.encodeSize(NSMakeSize(value.width, value.height), key);
}
bool ParameterTraits<CGSize>::decode(NSCoder& coder, const QString& key, const ParameterLimits& limits, CGSize* out)
{
    const NSSize s = coder.decodeSizeForKey(key);
    if (coder.error() || !checkNumbers(coder, key, limits, {s.width, s.height}))
        return false;
    *out = CGSize{s.width, s.height};
    return true;
}
bool ParameterTraits<CGSize>::equal(const CGSize& a, const CGSize& b) { return a.width == b.width && a.height == b.height; }
QString ParameterTraits<CGSize>::describe(const CGSize& v) { return NSStringFromSize(NSMakeSize(v.width, v.height)); }
QVariant ParameterTraits<CGSize>::toVariant(const CGSize& v) { return QVariantList{v.width, v.height}; }
// Borrows the point conversion, since both are a list of two numbers: [300, 200] passes through as
// x = 300, y = 200 and becomes width 300, height 200.
bool ParameterTraits<CGSize>::fromVariant(const QVariant& value, CGSize* out)
{
    CGPoint p;
    if (!ParameterTraits<CGPoint>::fromVariant(value, &p))
        return false;
    *out = CGSize{p.x, p.y};
    return true;
}

void ParameterTraits<CGRect>::encode(NSCoder& coder, const QString& key, const CGRect& v)
{
    coder.encodeRect(NSMakeRect(v.origin.x, v.origin.y, v.size.width, v.size.height), key);
}
// Origin and size share one range, so limits of {0.0, 1.0} refuse an origin of -0.1 just as they
// refuse a width of 1.5.
bool ParameterTraits<CGRect>::decode(NSCoder& coder, const QString& key, const ParameterLimits& limits, CGRect* out)
{
    const NSRect r = coder.decodeRectForKey(key);
    if (coder.error() || !checkNumbers(coder, key, limits, {r.origin.x, r.origin.y, r.size.width, r.size.height}))
        return false;
    *out = CGRectMake(r.origin.x, r.origin.y, r.size.width, r.size.height);
    return true;
}
bool ParameterTraits<CGRect>::equal(const CGRect& a, const CGRect& b)
{
    // Compares the stored components without normalising: origin (10, 10) with size (-5, -5)
    // differs from origin (5, 5) with size (5, 5), though both cover the same area.
    return ParameterTraits<CGPoint>::equal(a.origin, b.origin) && ParameterTraits<CGSize>::equal(a.size, b.size);
}
QString ParameterTraits<CGRect>::describe(const CGRect& v)
{
    return NSStringFromRect(NSMakeRect(v.origin.x, v.origin.y, v.size.width, v.size.height));
}
QVariant ParameterTraits<CGRect>::toVariant(const CGRect& v)
{
    return QVariantList{v.origin.x, v.origin.y, v.size.width, v.size.height};
}
bool ParameterTraits<CGRect>::fromVariant(const QVariant& value, CGRect* out)
{
    // Expects one flat list of x, y, width, height, as toVariant writes it, not a point and a size
    // nested in a list.
    const QVariantList list = value.toList();
    if (value.metaType().id() != QMetaType::QVariantList || list.size() != 4)
        return false;
    for (const QVariant& v : list)
        if (!isPropertyListNumber(v))
            return false;
    *out = CGRectMake(list[0].toDouble(), list[1].toDouble(), list[2].toDouble(), list[3].toDouble());
    return true;
}

// ---- string ----------------------------------------------------------------------------
void ParameterTraits<QString>::encode(NSCoder& coder, const QString& key, const QString& value)
{
    // A QVariant made from a null QString is still valid, so nil has to be turned into an invalid
    // QVariant by hand.
    coder.encodeObject(value.isNull() ? QVariant() : QVariant(value), key);
}
bool ParameterTraits<QString>::decode(NSCoder& coder, const QString& key, const ParameterLimits&, QString* out)
{
    const QVariant value = coder.decodeObjectOfClass(QStringLiteral("NSString"), key);
    if (coder.error())
        return false;
    // Reached when the key is present but holds nil; the row has already dealt with a missing key.
    // An empty string takes the path below and stays distinct from null.
    if (!value.isValid()) {
        *out = QString();
        return true;
    }
    // Without this test toString() would turn a number into text and accept it.
    if (value.metaType().id() != QMetaType::QString) {
        failParameterDecoding(coder, key, QStringLiteral("not a string"));
        return false;
    }
    *out = value.toString();
    return true;
}
// QString's == treats null and empty as equal, so nullness is compared separately: QString() and
// "" differ here.
bool ParameterTraits<QString>::equal(const QString& a, const QString& b) { return a.isNull() == b.isNull() && a == b; }
QString ParameterTraits<QString>::describe(const QString& value)
{
    return value.isNull() ? QStringLiteral("(null)") : value;
}
QVariant ParameterTraits<QString>::toVariant(const QString& value) { return value.isNull() ? QVariant() : QVariant(value); }
bool ParameterTraits<QString>::fromVariant(const QVariant& value, QString* out)
{
    // An invalid QVariant is a legitimate value meaning nil, the counterpart of toVariant, and so
    // succeeds.
    if (!value.isValid()) {
        *out = QString();
        return true;
    }
    if (value.metaType().id() != QMetaType::QString)
        return false;
    *out = value.toString();
    return true;
}

// ---- dictionary ------------------------------------------------------------------------
void ParameterTraits<QVariantMap>::encode(NSCoder& coder, const QString& key, const QVariantMap& value)
{
    coder.encodeObject(QVariant(value), key);
}
bool ParameterTraits<QVariantMap>::decode(NSCoder& coder, const QString& key, const ParameterLimits& limits,
                                          QVariantMap* out)
{
    const QVariant value = coder.decodeObjectOfClasses(kDictionaryClasses, key);
    if (coder.error())
        return false;
    // Nil becomes an empty map, so unlike a string, a dictionary does not keep nil apart from
    // empty.
    if (!value.isValid()) {
        out->clear();
        return true;
    }
    if (value.metaType().id() != QMetaType::QVariantMap) {
        failParameterDecoding(coder, key, QStringLiteral("not a dictionary"));
        return false;
    }
    QVariantMap map = value.toMap();
    // One bad entry refuses the whole dictionary. With limits {0.0, 1.0}, {a = 0.5, b = 2} fails
    // on b and *out keeps its old contents. Entries are visited in key order, so the error names
    // the first bad key in that order.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QVariant& entry = it.value();
        // Strings have no range, so they skip the numeric checks.
        if (entry.metaType().id() == QMetaType::QString)
            continue;
        if (!isPropertyListNumber(entry)) {
            failParameterDecoding(coder, key, QStringLiteral("entry '%1' is neither a number nor a string").arg(it.key()));
            return false;
        }
        if (!withinLimits(entry.toDouble(), limits)) {
            failParameterDecoding(coder, key, QStringLiteral("entry '%1' out of range").arg(it.key()));
            return false;
        }
    }
    *out = std::move(map);
    return true;
}
bool ParameterTraits<QVariantMap>::equal(const QVariantMap& a, const QVariantMap& b) { return a == b; }
// The map iterates in key order, so equal maps print alike whatever the order of insertion, for
// example {a = 1; b = x}.
QString ParameterTraits<QVariantMap>::describe(const QVariantMap& value)
{
    QStringList parts;
    for (auto it = value.cbegin(); it != value.cend(); ++it)
        parts << QStringLiteral("%1 = %2").arg(it.key(), it.value().toString());
    return QStringLiteral("{") + parts.join(QStringLiteral("; ")) + QStringLiteral("}");
}
QVariant ParameterTraits<QVariantMap>::toVariant(const QVariantMap& value) { return value; }
bool ParameterTraits<QVariantMap>::fromVariant(const QVariant& value, QVariantMap* out)
{
    if (value.metaType().id() != QMetaType::QVariantMap)
        return false;
    *out = value.toMap();
    return true;
}

// ---- tables ----------------------------------------------------------------------------
std::vector<const ParameterRow*> AdjustmentParameters::rows() const
{
    // The inherited pointer is followed on each call, not when the table is built, so a subclass's
    // static table may be constructed before its parent's in another .cpp. The pointers returned
    // are owned by the tables and stay valid as long as those do.
    std::vector<const ParameterRow*> all = m_inherited ? m_inherited->rows() : std::vector<const ParameterRow*>();
    for (const auto& row : m_rows)
        all.push_back(row.get());
    return all;
}

// The first match wins, so an inherited row hides a later one with the same key. Callers must
// handle nullptr for an unknown key.
const ParameterRow* AdjustmentParameters::rowForKey(const QString& key) const
{
    for (const ParameterRow* row : rows())
        if (row->key() == key)
            return row;
    return nullptr;
}

// Searches the panel-side name, not the archive key: "bg_highlights" is found here, "BG
// Highlights" by rowForKey.
const ParameterRow* AdjustmentParameters::rowForProperty(const QString& property) const
{
    for (const ParameterRow* row : rows())
        if (row->property() == property)
            return row;
    return nullptr;
}

QStringList AdjustmentParameters::keys() const
{
    QStringList list;
    for (const ParameterRow* row : rows())
        list << row->key();
    return list;
}

void AdjustmentParameters::setDefaults(Adjustment& target) const
{
    for (const ParameterRow* row : rows())
        row->setDefault(target);
}

// Rows cast both adjustments statically to the table's class, so both must be instances of it or
// of a subclass; nothing here checks that.
void AdjustmentParameters::copy(const Adjustment& from, Adjustment& to) const
{
    for (const ParameterRow* row : rows())
        row->copy(from, to);
}

// Stops at the first difference. A table without rows compares equal, which leaves the decision to
// what the caller compares besides.
bool AdjustmentParameters::equal(const Adjustment& a, const Adjustment& b) const
{
    for (const ParameterRow* row : rows())
        if (!row->equal(a, b))
            return false;
    return true;
}

// Rows carry kParameterReplaced by default, but explicit flags take the default's place: flags of
// 2 (kParameterMissingReadsDefault alone) leave the target's value as it is, while 3 combines both
// and copies it.
void AdjustmentParameters::replace(const Adjustment& from, Adjustment& to) const
{
    for (const ParameterRow* row : rows())
        if (row->isReplaced())
            row->copy(from, to);
}

// Values equal to their default are written too. Leaving them out would change them on reading,
// since a missing key gives zero unless the row asks for the default.
void AdjustmentParameters::encode(const Adjustment& source, NSCoder& coder) const
{
    for (const ParameterRow* row : rows())
        row->encode(source, coder);
}

bool AdjustmentParameters::decode(Adjustment& target, NSCoder& coder) const
{
    // The extra error test catches a coder that failed while the row still answered true, as it
    // does for a missing key. Rows before the refused one have already been stored, so the target
    // is left partly decoded and has to be discarded, as decodeAs does by returning nullptr.
    for (const ParameterRow* row : rows())
        if (!row->decode(target, coder) || coder.error())
            return false;
    return true;
}

// Labels values with the archive key. The text starts with a comma because it continues a caller's
// description: one row with key Amount and value 0.5 gives ", Amount = 0.5", and no rows give an
// empty string.
QString AdjustmentParameters::describe(const Adjustment& source) const
{
    QString text;
    for (const ParameterRow* row : rows())
        text += QStringLiteral(", %1 = %2").arg(row->key(), row->describe(source));
    return text;
}
