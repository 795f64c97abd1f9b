#pragma once

#include <QString>
#include <cstddef>
#include <memory>

/// Root of the model objects: a class name, a description, equality, a hash and copying.
/// Objects are held by std::shared_ptr; weak links are std::weak_ptr.
class NSObject : public std::enable_shared_from_this<NSObject> {
public:
    NSObject() = default;
    NSObject(const NSObject&) = default;
    NSObject& operator=(const NSObject&) = default;
    virtual ~NSObject();

    /// The class name as the system writes it (and as keyed archives store it).
    virtual QString className() const { return QStringLiteral("NSObject"); }
    /// "<ClassName: 0x…>" unless a class says more.
    virtual QString description() const;
    /// Identity unless a class compares values.
    virtual bool isEqual(const NSObject* other) const { return other == this; }
    virtual std::size_t hash() const { return reinterpret_cast<std::size_t>(this); }
    /// A deep, independent copy; nullptr for classes that cannot be copied.
    virtual std::shared_ptr<NSObject> copyObject() const { return nullptr; }

    /// Equality through isEqual that treats two missing objects as equal.
    static bool isEqual(const NSObject* a, const NSObject* b)
    {
        if (a == b)
            return true;
        if (!a || !b)
            return false;
        return a->isEqual(b);
    }
};

using NSObjectPtr = std::shared_ptr<NSObject>;

/// Declares the class-name accessors of an NSObject subclass.
#define LM_OBJECT(Name)                                                              \
public:                                                                              \
    static QString staticClassName() { return QStringLiteral(#Name); }               \
    QString className() const override { return QStringLiteral(#Name); }             \
                                                                                     \
private:

/// Typed copy of a copyable object: nullptr for nullptr or a class that cannot copy.
template <typename T>
std::shared_ptr<T> copyOf(const std::shared_ptr<T>& object)
{
    if (!object)
        return nullptr;
    return std::dynamic_pointer_cast<T>(object->copyObject());
}

/// isKindOfClass: for the system's class tests.
template <typename T>
bool isKindOf(const NSObject* object)
{
    return dynamic_cast<const T*>(object) != nullptr;
}
