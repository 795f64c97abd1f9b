#pragma once

#include "platform/foundation/NSObject.h"

#include <QList>
#include <QMetaType>
#include <QVariant>
#include <memory>

class NSCoder;

/// Keyed coding of an object: a class adopts it next to NSObject,
///   class ToneAdjustment : public Adjustment          // Adjustment: NSObject, NSSecureCoding
/// writes its keys in encodeWithCoder and is rebuilt from a coder by the factory that its
/// registration names (see NSCodingRegistry.h): a static `initWithCoder(NSCoder&)` answering
/// std::shared_ptr<T> (nullptr refuses the archive, as a nil initWithCoder: does), or a
/// constructor taking `NSCoder&`.
class NSCoding {
public:
    virtual ~NSCoding() = default;
    virtual void encodeWithCoder(NSCoder& coder) const = 0;
};

/// A class whose decoding checks the classes of what it decodes, and which the secure
/// archiver and unarchiver therefore accept (supportsSecureCoding = YES).
class NSSecureCoding : public NSCoding {
};

// Objects travel inside QVariant as NSObjectPtr, so that one value can hold the mixed
// contents of archives: plist-style values (QString, numbers, bool, QByteArray, QDateTime,
// QUrl, QVariantList, QVariantMap) and objects side by side. An invalid QVariant is nil.
Q_DECLARE_METATYPE(NSObjectPtr)

/// An object as a QVariant (an invalid QVariant for nullptr).
template <typename T>
QVariant variantFromObject(const std::shared_ptr<T>& object)
{
    if (!object)
        return {};
    return QVariant::fromValue(std::static_pointer_cast<NSObject>(object));
}

/// The object a QVariant holds, or nullptr when it holds none (or another type).
inline NSObjectPtr objectFromVariant(const QVariant& value)
{
    if (value.metaType() != QMetaType::fromType<NSObjectPtr>())
        return nullptr;
    return value.value<NSObjectPtr>();
}

/// Typed form: nullptr also when the object is not a T.
template <typename T>
std::shared_ptr<T> objectFromVariant(const QVariant& value)
{
    return std::dynamic_pointer_cast<T>(objectFromVariant(value));
}

/// A typed list as an array value, and back (elements that are not a T are left out).
template <typename T>
QVariantList variantListFromObjects(const QList<std::shared_ptr<T>>& objects)
{
    QVariantList list;
    list.reserve(objects.size());
    for (const auto& object : objects)
        list.append(variantFromObject(object));
    return list;
}

template <typename T>
QList<std::shared_ptr<T>> objectsFromVariantList(const QVariantList& list)
{
    QList<std::shared_ptr<T>> objects;
    objects.reserve(list.size());
    for (const QVariant& value : list) {
        if (auto object = objectFromVariant<T>(value))
            objects.append(std::move(object));
    }
    return objects;
}
