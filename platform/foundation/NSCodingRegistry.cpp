/*
 * Holds one process-wide table from archived class names to their coding descriptions, filled with
 * the built-in value classes when first used. Registrations add to it under a write lock, and
 * lookups share a read lock. Superclasses are stored as names and resolved only when a query walks
 * upward, so a class may be registered before its superclass. The two walks treat an unknown name
 * differently: the subclass test fails there, while the chain keeps the name and closes with
 * NSObject.
 */
#include "platform/foundation/NSCodingRegistry.h"

#include <QHash>
#include <QReadWriteLock>

namespace {

struct Registry {
    QReadWriteLock lock;
    QHash<QString, NSCodingClass> classes;

    Registry()
    {
        // The value classes the unarchiver decodes itself; the hierarchy lets an allowed
        // NSArray admit NSMutableArray, as a subclass test does.
        const std::pair<const char*, const char*> builtIns[] = {
            {"NSObject", ""},
            {"NSString", "NSObject"},
            {"NSMutableString", "NSString"},
            {"NSNumber", "NSObject"},
            {"NSData", "NSObject"},
            {"NSMutableData", "NSData"},
            {"NSDate", "NSObject"},
            {"NSURL", "NSObject"},
            {"NSNull", "NSObject"},
            {"NSArray", "NSObject"},
            {"NSMutableArray", "NSArray"},
            {"NSSet", "NSObject"},
            {"NSMutableSet", "NSSet"},
            {"NSOrderedSet", "NSObject"},
            {"NSMutableOrderedSet", "NSOrderedSet"},
            {"NSDictionary", "NSObject"},
            {"NSMutableDictionary", "NSDictionary"},
        };
        // Built-ins share the table with registered classes, so registering one of these names
        // later is refused as a duplicate.
        for (const auto& [name, superclass] : builtIns) {
            const QString className = QString::fromLatin1(name);
            classes.insert(className, NSCodingClass{className, QString::fromLatin1(superclass), true, {}});
        }
    }
};

Registry& registry()
{
    // Built on first call, so registrations that run during static initialization find it ready
    // whatever the order of the source files.
    static Registry instance;
    return instance;
}

// The table cannot answer this, as it also holds registered classes. This list repeats the names
// seeded in the constructor, and a built-in added there has to be added here too.
bool isBuiltIn(const QString& name)
{
    static const QStringList names = {
        QStringLiteral("NSObject"), QStringLiteral("NSString"), QStringLiteral("NSMutableString"),
        QStringLiteral("NSNumber"), QStringLiteral("NSData"), QStringLiteral("NSMutableData"),
        QStringLiteral("NSDate"), QStringLiteral("NSURL"), QStringLiteral("NSNull"),
        QStringLiteral("NSArray"), QStringLiteral("NSMutableArray"), QStringLiteral("NSSet"),
        QStringLiteral("NSMutableSet"), QStringLiteral("NSOrderedSet"),
        QStringLiteral("NSMutableOrderedSet"), QStringLiteral("NSDictionary"),
        QStringLiteral("NSMutableDictionary")};
    return names.contains(name);
}

// Bounds the walk up the hierarchy: a registration naming a class's own subclass as its
// superclass must not loop.
constexpr int kMaxHierarchyDepth = 64;

} // namespace

bool NSCodingRegistry::registerClass(NSCodingClass codingClass)
{
    if (codingClass.name.isEmpty())
        return false;
    // A class without a superclass hangs below NSObject, so walks from it reach the root. NSObject
    // is excepted, or it would become its own superclass.
    if (codingClass.superclassName.isEmpty() && codingClass.name != QLatin1String("NSObject"))
        codingClass.superclassName = QStringLiteral("NSObject");
    Registry& r = registry();
    QWriteLocker locker(&r.lock);
    // The first registration of a name wins. Test and insertion happen under one write lock, so
    // two threads cannot both succeed with the same name.
    if (r.classes.contains(codingClass.name))
        return false;
    // The key is copied out first, so it does not refer into the struct being moved from.
    const QString name = codingClass.name;
    r.classes.insert(name, std::move(codingClass));
    return true;
}

std::optional<NSCodingClass> NSCodingRegistry::classNamed(const QString& name)
{
    Registry& r = registry();
    QReadLocker locker(&r.lock);
    const auto it = r.classes.constFind(name);
    if (it == r.classes.constEnd())
        return std::nullopt;
    // Answers a copy, which stays valid after the lock is gone.
    return *it;
}

bool NSCodingRegistry::isRegistered(const QString& name)
{
    Registry& r = registry();
    QReadLocker locker(&r.lock);
    return r.classes.contains(name);
}

bool NSCodingRegistry::isBuiltInValueClass(const QString& name)
{
    return isBuiltIn(name);
}

// Counts a class as its own subclass and follows superclass names upward: NSMutableArray against
// NSArray fails on the first step and matches on the second.
bool NSCodingRegistry::isSubclassOfClass(const QString& name, const QString& superclassName)
{
    Registry& r = registry();
    QReadLocker locker(&r.lock);
    QString current = name;
    for (int depth = 0; depth < kMaxHierarchyDepth && !current.isEmpty(); ++depth) {
        const auto it = r.classes.constFind(current);
        // Comes before the comparison, so an unregistered name is not even a subclass of itself,
        // and an unregistered superclass ends the walk with false.
        if (it == r.classes.constEnd())
            return false;
        if (current == superclassName)
            return true;
        current = it->superclassName;
    }
    return false;
}

// Lists the class first and its ancestors after it: NSMutableArray gives NSMutableArray, NSArray,
// NSObject. An unregistered name "Foo" gives Foo, NSObject.
QStringList NSCodingRegistry::classChain(const QString& name)
{
    Registry& r = registry();
    QReadLocker locker(&r.lock);
    QStringList chain;
    QString current = name;
    for (int depth = 0; depth < kMaxHierarchyDepth && !current.isEmpty(); ++depth) {
        // Stops a circular registration at the first repeat: if A names B and B names A, the walk
        // keeps A, B instead of repeating them up to the depth limit.
        if (chain.contains(current))
            break;
        chain.append(current);
        const auto it = r.classes.constFind(current);
        current = it == r.classes.constEnd() ? QString() : it->superclassName;
    }
    if (chain.last() != QLatin1String("NSObject"))
        chain.append(QStringLiteral("NSObject"));
    return chain;
}
