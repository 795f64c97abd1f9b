#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <algorithm>
#include <optional>

class QAbstractButton;
class QTextDocument;

/// Replaces the button's title colour, keeping its text; centred unless `center` is false.
void setButtonTitleColor(QAbstractButton* button, const QColor& color, bool center = true);

/// A copy of the image filled with the colour through source-in compositing (the colour with
/// the image's transparency); an invalid colour gives the plain copy.
QImage imageTintedWithColor(const QImage& image, const QColor& color);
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
