#pragma once

#include "platform/foundation/NSCoding.h"

#include <QString>
#include <QStringList>
#include <concepts>
#include <functional>
#include <optional>
#include <type_traits>

/// Rebuilds an object from a coder positioned on its keys; nullptr refuses it.
using NSCodingFactory = std::function<NSObjectPtr(NSCoder&)>;

/// One class the unarchivers know, under the name archives store.
struct NSCodingClass {
    QString name;
    /// Empty only for NSObject.
    QString superclassName;
    bool supportsSecureCoding = false;
    /// Empty for abstract classes (they only give the hierarchy) and for the built-in
    /// value classes, which the unarchiver decodes itself.
    NSCodingFactory factory;
};

/// The classes that keyed archives may name, by archived class name. Unarchivers
/// instantiate only classes found here, whether decoding securely or not.
///
/// Built in, decoded by the unarchiver into plain values: NSObject, NSString,
/// NSMutableString, NSNumber, NSData, NSMutableData, NSDate, NSURL, NSNull, NSArray,
/// NSMutableArray, NSSet, NSMutableSet, NSOrderedSet, NSMutableOrderedSet, NSDictionary,
/// NSMutableDictionary.
///
/// Thread-safe. Registration usually happens during static initialisation
/// (LM_REGISTER_CODING_CLASS); note that the linker drops an object file of a static
/// library that nothing references, so register in the .cpp of the class itself (which
/// its users pull in) or call registerCodingClass explicitly before decoding.
class NSCodingRegistry {
public:
    /// Adds a class. A second registration of a name is ignored and answers false.
    static bool registerClass(NSCodingClass codingClass);
    static std::optional<NSCodingClass> classNamed(const QString& name);
    static bool isRegistered(const QString& name);
    static bool isBuiltInValueClass(const QString& name);
    /// Whether `name` is `superclassName` or one of its subclasses; false for unknown names.
    static bool isSubclassOfClass(const QString& name, const QString& superclassName);
    /// The class followed by its superclasses up to NSObject: the "$classes" of an archive.
    /// An unregistered name answers {name, "NSObject"}.
    static QStringList classChain(const QString& name);
};

/// The platform's lookup by name, limited to the coding classes of the registry.
inline std::optional<NSCodingClass> NSClassFromString(const QString& name)
{
    return NSCodingRegistry::classNamed(name);
}

/// Registers T (which declares its name with LM_OBJECT) under T::staticClassName(), rebuilt
/// by `static std::shared_ptr<T> initWithCoder(NSCoder&)` declared in T itself (one
/// inherited from a base class, answering the base type, does not count), else by a
/// constructor `T(NSCoder&)`; a class with neither does not compile here (register it
/// with a factory or as abstract). Secure coding is supported when T derives from
/// NSSecureCoding.
template <typename T>
bool registerCodingClass(const QString& superclassName = QStringLiteral("NSObject"))
{
    static_assert(std::is_base_of_v<NSObject, T>, "coding classes derive from NSObject");
    NSCodingFactory factory;
    if constexpr (requires(NSCoder& coder) {
                      { T::initWithCoder(coder) } -> std::same_as<std::shared_ptr<T>>;
                  }) {
        factory = [](NSCoder& coder) -> NSObjectPtr { return T::initWithCoder(coder); };
    } else {
        static_assert(!std::is_abstract_v<T> && std::is_constructible_v<T, NSCoder&>,
                      "a coding class needs initWithCoder(NSCoder&) answering std::shared_ptr<T>, "
                      "or a constructor T(NSCoder&)");
        factory = [](NSCoder& coder) -> NSObjectPtr { return std::make_shared<T>(coder); };
    }
    return NSCodingRegistry::registerClass(NSCodingClass{
        T::staticClassName(), superclassName, std::is_base_of_v<NSSecureCoding, T>, std::move(factory)});
}

/// The same with an explicit factory.
template <typename T>
bool registerCodingClass(const QString& superclassName, NSCodingFactory factory)
{
    static_assert(std::is_base_of_v<NSObject, T>, "coding classes derive from NSObject");
    return NSCodingRegistry::registerClass(NSCodingClass{
        T::staticClassName(), superclassName, std::is_base_of_v<NSSecureCoding, T>, std::move(factory)});
}

/// A class that is never decoded itself but is the superclass of some (Adjustment): it
/// gives the hierarchy that "$classes" lists and that allowed-class checks follow.
template <typename T>
bool registerAbstractCodingClass(const QString& superclassName = QStringLiteral("NSObject"))
{
    return registerCodingClass<T>(superclassName, NSCodingFactory());
}

/// In a class's .cpp: LM_REGISTER_CODING_CLASS(ToneAdjustment, Adjustment)
#define LM_REGISTER_CODING_CLASS(Class, Superclass)                                  \
    namespace {                                                                      \
    [[maybe_unused]] const bool lm_codingClassRegistered_##Class =                   \
        registerCodingClass<Class>(QStringLiteral(#Superclass));                     \
    }

/// In an abstract base's .cpp: LM_REGISTER_ABSTRACT_CODING_CLASS(Adjustment, NSObject)
#define LM_REGISTER_ABSTRACT_CODING_CLASS(Class, Superclass)                         \
    namespace {                                                                      \
    [[maybe_unused]] const bool lm_codingClassRegistered_##Class =                   \
        registerAbstractCodingClass<Class>(QStringLiteral(#Superclass));             \
    }
