/*
 * Supplies the neutral half of a keyed coder: the primitive calls do nothing or answer zero
 * values, and the convenience calls are built on the virtual ones. Geometry travels as strings
 * through encodeObject and comes back through decodeStringForKey. The typed shorthands go through
 * decodeObjectOfClasses and then check the exact type of the result. A subclass that overrides the
 * primitives therefore gets the convenience calls without further code.
 */
#include "platform/foundation/NSCoder.h"

NSCoder::~NSCoder() = default;

void NSCoder::encodeObject(const QVariant&, const QString&) {}
void NSCoder::encodeBool(bool, const QString&) {}
void NSCoder::encodeInt64(qint64, const QString&) {}
void NSCoder::encodeDouble(double, const QString&) {}
void NSCoder::encodeFloat(float, const QString&) {}
void NSCoder::encodeBytes(const QByteArray&, const QString&) {}

void NSCoder::encodePoint(const NSPoint& point, const QString& key)
{
    encodeObject(QVariant(NSStringFromPoint(point)), key);
}

void NSCoder::encodeSize(const NSSize& size, const QString& key)
{
    encodeObject(QVariant(NSStringFromSize(size)), key);
}

void NSCoder::encodeRect(const NSRect& rect, const QString& key)
{
    encodeObject(QVariant(NSStringFromRect(rect)), key);
}

bool NSCoder::containsValueForKey(const QString&) const { return false; }
QVariant NSCoder::decodeObjectForKey(const QString&) { return {}; }
QVariant NSCoder::decodeObjectOfClasses(const QStringList&, const QString&) { return {}; }
bool NSCoder::decodeBoolForKey(const QString&) { return false; }
qint64 NSCoder::decodeInt64ForKey(const QString&) { return 0; }
qint32 NSCoder::decodeInt32ForKey(const QString&) { return 0; }
double NSCoder::decodeDoubleForKey(const QString&) { return 0; }
float NSCoder::decodeFloatForKey(const QString&) { return 0; }
QByteArray NSCoder::decodeBytesForKey(const QString&) { return {}; }

// A missing key or a value that is not a string reaches the parser as an empty string. The size
// and rectangle forms work the same way.
NSPoint NSCoder::decodePointForKey(const QString& key)
{
    return NSPointFromString(decodeStringForKey(key));
}

NSSize NSCoder::decodeSizeForKey(const QString& key)
{
    return NSSizeFromString(decodeStringForKey(key));
}

NSRect NSCoder::decodeRectForKey(const QString& key)
{
    return NSRectFromString(decodeStringForKey(key));
}

QString NSCoder::decodeStringForKey(const QString& key)
{
    const QVariant value = decodeObjectOfClass(QStringLiteral("NSString"), key);
    // The type is tested first because QVariant converts freely: a stored number 12 would
    // otherwise come back as the string "12".
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QByteArray NSCoder::decodeDataForKey(const QString& key)
{
    const QVariant value = decodeObjectOfClass(QStringLiteral("NSData"), key);
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

QDateTime NSCoder::decodeDateForKey(const QString& key)
{
    const QVariant value = decodeObjectOfClass(QStringLiteral("NSDate"), key);
    return value.typeId() == QMetaType::QDateTime ? value.toDateTime() : QDateTime();
}

QUrl NSCoder::decodeURLForKey(const QString& key)
{
    const QVariant value = decodeObjectOfClass(QStringLiteral("NSURL"), key);
    // Without the test a plain string would be converted to a URL.
    return value.typeId() == QMetaType::QUrl ? value.toUrl() : QUrl();
}

QVariantList NSCoder::decodeArrayForKey(const QString& key)
{
    const QVariant value = decodeObjectOfClass(QStringLiteral("NSArray"), key);
    // Only a QVariantList counts; a QStringList would give an empty list, so an overriding decoder
    // has to deliver arrays as QVariantList.
    return value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList();
}

QVariantMap NSCoder::decodeDictionaryForKey(const QString& key)
{
    const QVariant value = decodeObjectOfClass(QStringLiteral("NSDictionary"), key);
    // As with arrays, the exact type is required: a QVariantHash gives an empty map.
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

// The base forgets the error, so keeping the first one is up to the overriding decoder, together
// with error() and takeDecodingError().
void NSCoder::failWithError(const NSError&) {}

// The base has no way to decode value by value: it takes the dictionary whole and leaves the list
// of dropped keys untouched.
QVariantMap NSCoder::decodeDictionaryDroppingFailures(const QStringList& classNames, const QString& key, QStringList*)
{
    return decodeObjectOfClasses(classNames, key).toMap();
}
