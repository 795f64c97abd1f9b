#pragma once

#include "platform/compression/compression.h"
#include "platform/foundation/NSError.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <algorithm>
#include <memory>
#include <optional>

class NSButton;
class NSColor;
class NSImage;
class QTextDocument;

/// Replaces the button's title colour, keeping its text and font; centred unless `center` is
/// false. A missing colour leaves the button alone.
void setButtonTitleColor(NSButton* button, const std::shared_ptr<NSColor>& color, bool center = true);

/// A copy of the image filled with the colour through source-in compositing (the colour with
/// the image's transparency), drawn at each scale it is shown at; no colour gives a plain
/// copy, no image gives nullptr.
std::shared_ptr<NSImage> imageTintedWithColor(const std::shared_ptr<NSImage>& image,
                                              const std::shared_ptr<NSColor>& color);
/// An image of the rich text's size, filled with the background and the text drawn over it.
QImage imageWithAttributedString(const QTextDocument& text, const QColor& backgroundColor);

/// Collections: a missing value is ignored rather than stored.
template <typename T>
void safeAddObject(QList<T>& array, const std::optional<T>& object)
{
    if (object)
        array.append(*object);
}
inline void safeAddObject(QVariantList& array, const QVariant& object)
{
    if (object.isValid())
        array.append(object);
}
/// Reverses in place by exchanging from both ends.
template <typename T>
void reverse(QList<T>& array)
{
    std::reverse(array.begin(), array.end());
}
template <typename T>
QList<T> arraybyReversingObjectOrder(const QList<T>& array)
{
    QList<T> copy = array;
    reverse(copy);
    return copy;
}
/// A one-entry dictionary, or nullopt ("nil") when the object or the key is missing.
std::optional<QVariantMap> safeDictionaryWithObject(const QVariant& object, const QString& key);
void safeSetObject(QVariantMap& dictionary, const QVariant& object, const QString& key);

/// NSString(MD5): 32 upper-case hexadecimal digits of the UTF-8 bytes up to the first zero byte.
QString MD5String(const QString& text);
inline bool isNotEqual(const QString& a, const QString& b)
{
    return a != b;
}
/// Reverses by user-perceived characters, so a letter keeps its combining marks.
QString reversed(const QString& text);

// NSData(OV_Compression) --------------------------------------------------------------------
/// Encodes (flag set) or decodes the whole data in one finalising stream, through a 4096-byte
/// output buffer. A stream that does not end normally logs "failure" and answers a null
/// QByteArray; `error` is never set. `decodeLimit` caps the decoded size (0 = the stream's default).
QByteArray ov_compressData(const QByteArray& data, bool encode, compression_algorithm algorithm,
                           NSError* error = nullptr, quint64 decodeLimit = 0);
QByteArray ov_compressedDataUsingAlgorithm(const QByteArray& data, compression_algorithm algorithm,
                                           NSError* error = nullptr);
QByteArray ov_decompressedDataUsingAlgorithm(const QByteArray& data, compression_algorithm algorithm,
                                             NSError* error = nullptr, quint64 decodeLimit = 0);
