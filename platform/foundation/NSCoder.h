#pragma once

#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSGeometry.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <memory>

/// The key under which the archivers store the root object.
inline const QString NSKeyedArchiveRootObjectKey = QStringLiteral("root");

/// The keyed coder that encodeWithCoder and decoding factories see. NSKeyedArchiver
/// implements the encode calls, NSKeyedUnarchiver the decode calls; the other side's calls
/// do nothing and answer zero values.
///
/// Object values are QVariants: nil is an invalid QVariant; an object is an NSObjectPtr
/// (variantFromObject); plain values are QString (NSString), bool and the integer and
/// floating-point types (NSNumber), QByteArray (NSData), QDateTime (NSDate), QUrl (NSURL),
/// QVariantList or QStringList (NSArray) and QVariantMap or QVariantHash (NSDictionary with
/// string keys), nested freely. Class names in the decode calls are archived names: a
/// registered class's name or one of the built-in value classes (NSCodingRegistry.h).
///
/// Decoding errors stick: after the first one (failWithError, a wrong type, a refused
/// class) every decode call answers its zero value and error() keeps that first error.
class NSCoder {
public:
    NSCoder() = default;
    NSCoder(const NSCoder&) = delete;
    NSCoder& operator=(const NSCoder&) = delete;
    virtual ~NSCoder();

    virtual bool allowsKeyedCoding() const { return true; }
    virtual bool requiresSecureCoding() const { return false; }

    // ---- encoding -------------------------------------------------------------------

    /// Encodes a value (see above) under the key; nil is stored as a nil reference.
    /// An object referenced twice in one archive is written once.
    virtual void encodeObject(const QVariant& object, const QString& key);
    template <typename T>
    void encodeObject(const std::shared_ptr<T>& object, const QString& key)
    {
        encodeObject(variantFromObject(object), key);
    }
    /// An array of objects (the edit stack) under one key.
    template <typename T>
    void encodeObject(const QList<std::shared_ptr<T>>& objects, const QString& key)
    {
        encodeObject(QVariant(variantListFromObjects(objects)), key);
    }
    virtual void encodeBool(bool value, const QString& key);
    virtual void encodeInt64(qint64 value, const QString& key);
    void encodeInt(int value, const QString& key) { encodeInt64(value, key); }
    void encodeInt32(qint32 value, const QString& key) { encodeInt64(value, key); }
    void encodeInteger(qint64 value, const QString& key) { encodeInt64(value, key); }
    virtual void encodeDouble(double value, const QString& key);
    virtual void encodeFloat(float value, const QString& key);
    /// Raw bytes stored inline (encodeBytes:length:forKey:).
    virtual void encodeBytes(const QByteArray& bytes, const QString& key);
    /// Geometry as the string forms "{x, y}", "{w, h}", "{{x, y}, {w, h}}".
    void encodePoint(const NSPoint& point, const QString& key);
    void encodeSize(const NSSize& size, const QString& key);
    void encodeRect(const NSRect& rect, const QString& key);

    // ---- decoding -------------------------------------------------------------------

    virtual bool containsValueForKey(const QString& key) const;

    /// The object under the key, or nil. While secure coding is required it admits only
    /// the classes allowed by the enclosing decodeObjectOfClass(es) call (plain values
    /// always pass).
    virtual QVariant decodeObjectForKey(const QString& key);
    /// The object under the key, checked while secure coding is required: an object of a
    /// class (or subclass of a class) not in `classNames` is refused with an error and nil;
    /// so is a coding class that does not support secure coding. The same allowed classes
    /// apply to the elements of decoded arrays, sets and dictionaries. Without secure
    /// coding the classes are not checked (any registered class is instantiated).
    virtual QVariant decodeObjectOfClasses(const QStringList& classNames, const QString& key);
    QVariant decodeObjectOfClass(const QString& className, const QString& key)
    {
        return decodeObjectOfClasses(QStringList{className}, key);
    }
    /// Typed form: nullptr also when the decoded object is not a T.
    template <typename T>
    std::shared_ptr<T> decodeObjectOfClass(const QString& key)
    {
        return objectFromVariant<T>(decodeObjectOfClass(T::staticClassName(), key));
    }
    /// An array whose elements are T (or subclasses); elements of other kinds are refused
    /// while secure coding is required and left out otherwise. Empty when missing.
    template <typename T>
    QList<std::shared_ptr<T>> decodeArrayOfObjectsOfClass(const QString& key)
    {
        return objectsFromVariantList<T>(
            decodeObjectOfClasses({QStringLiteral("NSArray"), T::staticClassName()}, key).toList());
    }

    /// Missing keys answer false / 0. Numbers convert between their kinds (a stored real
    /// read as an integer is truncated); a value of another type is a decoding error; an
    /// integer beyond the range of a 32-bit read is an error too.
    virtual bool decodeBoolForKey(const QString& key);
    virtual qint64 decodeInt64ForKey(const QString& key);
    virtual qint32 decodeInt32ForKey(const QString& key);
    int decodeIntForKey(const QString& key) { return decodeInt32ForKey(key); }
    qint64 decodeIntegerForKey(const QString& key) { return decodeInt64ForKey(key); }
    virtual double decodeDoubleForKey(const QString& key);
    virtual float decodeFloatForKey(const QString& key);
    virtual QByteArray decodeBytesForKey(const QString& key);
    /// Missing keys answer zero values.
    NSPoint decodePointForKey(const QString& key);
    NSSize decodeSizeForKey(const QString& key);
    NSRect decodeRectForKey(const QString& key);

    /// Typed shorthands for decodeObjectOfClass with a value class; a missing key or a
    /// refused value gives an empty value.
    QString decodeStringForKey(const QString& key);
    QByteArray decodeDataForKey(const QString& key);
    QDateTime decodeDateForKey(const QString& key);
    QUrl decodeURLForKey(const QString& key);
    QVariantList decodeArrayForKey(const QString& key);
    QVariantMap decodeDictionaryForKey(const QString& key);

    /// Ends decoding with this error (the first one is kept).
    virtual void failWithError(const NSError& error);
    virtual NSError error() const { return {}; }
    /// Answers the decoding error and clears it, so that a reader which can do without one
    /// field goes on with the next key. The object that failed stays nil wherever it is
    /// referenced again.
    virtual NSError takeDecodingError() { return {}; }
    /// A dictionary under the key whose values are decoded one by one: a value that fails
    /// is left out (its key and the reason appended to `dropped`) instead of failing the
    /// decoder. A failure of the dictionary itself fails as decodeObjectOfClasses does.
    virtual QVariantMap decodeDictionaryDroppingFailures(const QStringList& classNames, const QString& key,
                                                         QStringList* dropped);
};
