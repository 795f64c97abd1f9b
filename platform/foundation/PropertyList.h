#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <memory>

class NSError;

/// Serialized forms of a property list. OpenStep text is recognised but not read.
enum PropertyListFormat : int {
    NSPropertyListOpenStepFormat = 1,
    NSPropertyListXMLFormat_v1_0 = 100,
    NSPropertyListBinaryFormat_v1_0 = 200,
};
using NSPropertyListFormat = PropertyListFormat;

/// A keyed-archive object reference ("CF$UID"). Kept as its own type so that it never
/// passes for an integer: binary lists store it as a UID object, XML lists as the
/// one-entry dictionary {"CF$UID": n}, which reading turns back into a PropertyListUID.
struct PropertyListUID {
    quint64 value = 0;
    bool operator==(const PropertyListUID& other) const { return value == other.value; }
};
Q_DECLARE_METATYPE(PropertyListUID)

/// Property lists as QVariant trees:
///   string   QString            integer  qint64 (any integral QVariant when writing)
///   real     double (float too when writing)    boolean  bool
///   data     QByteArray         date     QDateTime (read back in UTC)
///   array    QVariantList (QStringList when writing)
///   dict     QVariantMap (QVariantHash when writing)
///   UID      PropertyListUID
/// Integers and reals stay apart by QVariant type: qint64 is always an integer, double
/// always a real, even when the real is integral (3.0 stays a real).
/// Limits of the underlying format support: strings cannot hold U+0000; dates must lie
/// within 68 years of 2001-01-01 (XML keeps whole seconds, binary microseconds);
/// unsigned integers above INT64_MAX and, in binary lists, UIDs above 32 bits are refused.

/// Parses XML or binary data (the format is detected). Malformed, truncated, cyclic or
/// absurdly nested data answers an invalid QVariant and NSPropertyListReadCorruptError.
QVariant propertyListFromData(
    const QByteArray& data, NSError* error = nullptr, PropertyListFormat* format = nullptr);

/// Serializes a tree; an invalid QVariant anywhere or a value of another type answers
/// empty data and NSPropertyListWriteInvalidError naming the offending value.
QByteArray dataFromPropertyList(const QVariant& plist, PropertyListFormat format, NSError* error = nullptr);

/// True when `value` holds what the platform reads as a number (NSNumber): any integer
/// or floating type, or a Boolean.
bool isPropertyListNumber(const QVariant& value);

/// True when `plist` can be serialized; `error` tells why not.
bool isValidPropertyList(const QVariant& plist, NSError* error = nullptr);

/// The canonical form of a valid tree, as reading it back would give (integers as
/// qint64, floats as double, string lists as QVariantList, hashes as QVariantMap, dates
/// in UTC); an invalid QVariant and the error for an invalid tree.
QVariant normalizedPropertyList(const QVariant& plist, NSError* error = nullptr);

/// Reads and parses a file; a missing file gives NSFileReadNoSuchFileError, an unreadable
/// one NSFileReadNoPermissionError, bad contents NSPropertyListReadCorruptError.
QVariant propertyListFromFile(
    const QString& path, NSError* error = nullptr, PropertyListFormat* format = nullptr);

/// Writes atomically (a temporary file renamed over the target), so readers see the old
/// list or the new one, never a part. The folder must exist.
bool writePropertyListToFile(
    const QVariant& plist, const QString& path, PropertyListFormat format, NSError* error = nullptr);

/// Writes `data` to `path` atomically; shared by the callers above.
bool writeDataAtomically(const QByteArray& data, const QString& path, NSError* error = nullptr);

/// Renames a file that cannot be read to "<path>.corrupt-<UTC time>" (a counter added when
/// that name is taken), so that nothing written later replaces what the user had. The new
/// path, or empty when the file could not be moved.
QString moveUnreadableFileAside(const QString& path);

/// Builds a binary property list object by object, children before the containers that
/// hold them. Equal strings, numbers, dates, data and UIDs are stored once and shared, so
/// lists that repeat keys stay small. The caller checks its values (no U+0000 in strings,
/// dictionary keys made with addString); `data` lays out the file. Not thread-safe.
class BinaryPropertyListWriter {
public:
    using Ref = quint32;

    BinaryPropertyListWriter();
    ~BinaryPropertyListWriter();
    BinaryPropertyListWriter(const BinaryPropertyListWriter&) = delete;
    BinaryPropertyListWriter& operator=(const BinaryPropertyListWriter&) = delete;

    Ref addBool(bool value);
    Ref addInteger(qint64 value);
    /// Above INT64_MAX in the 16-byte form, so that it does not read back negative.
    Ref addUnsignedInteger(quint64 value);
    Ref addReal(double value);
    /// Seconds since 2001-01-01 00:00:00 UTC.
    Ref addDate(double seconds);
    Ref addString(const QString& text);
    Ref addData(const QByteArray& bytes);
    Ref addUID(quint64 value);
    Ref addArray(const Ref* items, std::size_t count);
    /// `keys` must be strings of this writer.
    Ref addDictionary(const Ref* keys, const Ref* values, std::size_t count);

    std::size_t objectCount() const;
    /// The whole file with `top` as its root object.
    QByteArray data(Ref top) const;

private:
    struct State;
    std::unique_ptr<State> d;
};
