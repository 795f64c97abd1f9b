/*
 * Reads a keyed archive back into Qt values and objects of registered classes. Opening checks the
 * property list and takes out the "$objects" table and the "$top" dictionary; a keyed read then
 * looks in the innermost dictionary of a stack that starts with "$top". A reference found there is
 * followed into the table, where an entry is decoded at its first use and remembered. For a class
 * that is not a built-in value, the object's dictionary goes on the stack while the class's
 * factory reads its keys through the same unarchiver, so decoding is recursive. The first failure
 * is kept and makes later reads return empty results until it is taken or a tolerant dictionary
 * read clears it.
 */
#include "platform/foundation/NSKeyedUnarchiver.h"

#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/PropertyList.h"

#include <QHash>
#include <QMutex>
#include <QTimeZone>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Deep enough for any edit or window configuration, shallow enough that hostile nesting
// cannot exhaust the stack of a worker thread. Counts objects and collections, as the
// archiver does.
constexpr int kMaxNestingDepth = 200;

constexpr qint64 kReferenceDateOffset = 978307200; // 2001-01-01 UTC in Unix seconds
// Beyond about 30,000 years either way a date is corrupt, not a photo's.
constexpr double kMaxDateSeconds = 1e12;

const QString kNSString = QStringLiteral("NSString");
const QString kNSNumber = QStringLiteral("NSNumber");
const QString kNSData = QStringLiteral("NSData");
const QString kNSDate = QStringLiteral("NSDate");
const QString kNSURL = QStringLiteral("NSURL");
const QString kNSArray = QStringLiteral("NSArray");
const QString kNSSet = QStringLiteral("NSSet");
const QString kNSOrderedSet = QStringLiteral("NSOrderedSet");
const QString kNSDictionary = QStringLiteral("NSDictionary");
const QString kNSObject = QStringLiteral("NSObject");

// Guards globalClassMap(), which unarchivers on different threads may share. Hold it for every
// access to the map, reads included, because an insert can rehash the table under a reader.
QMutex& globalMapLock()
{
    static QMutex lock;
    return lock;
}

QHash<QString, QString>& globalClassMap()
{
    static QHash<QString, QString> map;
    return map;
}

// Doubles a leading '$' so that a caller's key cannot collide with the format's own entries:
// "$class" is looked up as "$$class", while "name" stays as it is. Lookups of the format's own
// keys, such as "$class" in resolveClass(), bypass this function.
QString archiveKey(const QString& key)
{
    if (key.startsWith(QLatin1Char('$')))
        return QLatin1Char('$') + key;
    return key;
}

// The localized text is fixed; the cause goes under NSDebugDescription, which open() and the
// dropped-value messages read back to say what went wrong.
NSError corruptError(const QString& detail)
{
    return NSError(NSCocoaErrorDomain, NSCoderReadCorruptError,
                   {{NSLocalizedDescriptionKey,
                     QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format.")},
                    {QStringLiteral("NSDebugDescription"), detail}});
}

// Uses a different code from corruptError(), so a caller can tell an archive without a root object
// from one that is malformed.
NSError missingError(const QString& detail)
{
    return NSError(NSCocoaErrorDomain, NSCoderValueNotFoundError,
                   {{NSLocalizedDescriptionKey, QStringLiteral("The data couldn\u2019t be read because it is missing.")},
                    {QStringLiteral("NSDebugDescription"), detail}});
}

// Mutable and immutable collections decode to the same values, so an allowed class of
// either kind admits the other.
QString immutableName(const QString& name)
{
    // "NSMutable" is 9 characters long, so "NSMutableArray" leaves "Array" and becomes "NSArray".
    if (name.startsWith(QLatin1String("NSMutable")))
        return QStringLiteral("NS") + name.mid(9);
    return name;
}

// Both names are reduced to their immutable form before the subclass test. An allowed "NSObject"
// admits any class, whereas an empty list admits none.
bool isKindOfAny(const QString& className, const QStringList& allowed)
{
    const QString name = immutableName(className);
    for (const QString& candidate : allowed) {
        const QString allowedName = immutableName(candidate);
        if (allowedName == kNSObject || NSCodingRegistry::isSubclassOfClass(name, allowedName))
            return true;
    }
    return false;
}

// The property-list reader turns both binary UIDs and XML {"CF$UID": n} into this type.
bool uidOf(const QVariant& value, quint64* uid)
{
    // Only the reference type itself counts; a plain integer is not taken for one. On false *uid
    // keeps its old value, so the result has to be tested first.
    if (value.metaType() != QMetaType::fromType<PropertyListUID>())
        return false;
    *uid = value.value<PropertyListUID>().value;
    return true;
}

// Compares the stored type exactly. QVariant's conversions would let the string "12" pass as a
// number, which must count as malformed here.
bool isType(const QVariant& value, QMetaType::Type type)
{
    return value.typeId() == type;
}

QDateTime dateFromReferenceSeconds(double seconds)
{
    const auto msecs = static_cast<qint64>(std::llround(seconds * 1000.0)) + kReferenceDateOffset * 1000;
    return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc());
}

} // namespace

struct NSKeyedUnarchiver::State {
    // Decoding state of one "$objects" entry. It moves from NotDecoded to InProgress when
    // decodeUID() starts on it and to Done when it ends; meeting InProgress again means the object
    // refers back to itself.
    struct Decoded {
        enum Status : quint8 { NotDecoded, InProgress, Done };
        Status status = NotDecoded;
        QVariant value;
        QString className;
    };

    bool secure = true;
    NSError error;
    QVariantList objects;                 // "$objects"
    std::vector<QVariantMap> containers;  // dictionaries whose keys are read, innermost last
    std::vector<Decoded> decoded;         // one per entry of "$objects"
    // Class lists of the enclosing decodes that named one, innermost last. A decode without a list
    // pushes nothing and so stays under the list around it.
    std::vector<QStringList> allowedClasses;
    // Set for one decodeForKey: the dictionary it reaches first keeps its good values.
    QStringList* droppedValues = nullptr;
    QHash<QString, QString> classMap;
    QHash<quint64, QString> classNames;   // "$class" reference -> resolved class
    int depth = 0;

    quint64 objectCount() const { return static_cast<quint64>(objects.size()); }

    bool failed() const { return !error.isNull(); }

    // Keeps the first error, since later ones are usually consequences of it. Nothing unwinds by
    // itself: callers have to test failed() after each nested decode.
    void fail(const NSError& e)
    {
        if (error.isNull())
            error = e;
    }

    void fail(const QString& detail) { fail(corruptError(detail)); }

    // Checks the outer structure and fills the state only once every check has passed. After a
    // failure containers stays empty, so even if the error is taken, keyed reads find nothing.
    bool open(const QByteArray& data)
    {
        if (data.isEmpty()) {
            fail(QStringLiteral("the data is empty"));
            return false;
        }
        // The reader checks structure, cycles, nesting and expansion before parsing.
        NSError plistError;
        const QVariant plist = propertyListFromData(data, &plistError);
        if (!isType(plist, QMetaType::QVariantMap)) {
            fail(QStringLiteral("the data is not a property list dictionary (%1)")
                     .arg(plistError.userInfo().value(QStringLiteral("NSDebugDescription")).toString()));
            return false;
        }
        const QVariantMap root = plist.toMap();
        const QVariant archiver = root.value(QStringLiteral("$archiver"));
        if (!isType(archiver, QMetaType::QString) || archiver.toString() != QLatin1String("NSKeyedArchiver")) {
            fail(QStringLiteral("the property list is not a keyed archive (no \"$archiver\")"));
            return false;
        }
        if (!isType(root.value(QStringLiteral("$version")), QMetaType::LongLong)) {
            fail(QStringLiteral("the keyed archive has no \"$version\""));
            return false;
        }
        const QVariant objectList = root.value(QStringLiteral("$objects"));
        const QVariant top = root.value(QStringLiteral("$top"));
        if (!isType(objectList, QMetaType::QVariantList) || !isType(top, QMetaType::QVariantMap)) {
            fail(QStringLiteral("the keyed archive lacks \"$objects\" or \"$top\""));
            return false;
        }
        objects = objectList.toList();
        // One entry per object, sized here and not changed afterwards, so an index below
        // objectCount() is valid in both tables.
        decoded.resize(objects.size());
        // "$top" is the bottom of the stack; keys read outside any object's factory come from it.
        containers.push_back(top.toMap());
        return true;
    }

    QVariant valueForKey(const QString& key) const
    {
        if (containers.empty())
            return {};
        return containers.back().value(archiveKey(key));
    }

    // This unarchiver's own mapping wins over the global one, and an unmapped name stands for
    // itself. Only one step is taken: with A mapped to B and B mapped to C, an archived A decodes
    // as B.
    QString mappedClassName(const QString& archivedName) const
    {
        const auto it = classMap.constFind(archivedName);
        if (it != classMap.constEnd())
            return *it;
        QMutexLocker locker(&globalMapLock());
        return globalClassMap().value(archivedName, archivedName);
    }

    // The class an object dictionary names; empty after a failure.
    QString resolveClass(const QVariantMap& object, quint64 uid)
    {
        quint64 classUID = 0;
        if (!uidOf(object.value(QStringLiteral("$class")), &classUID)) {
            fail(QStringLiteral("object %1 has no \"$class\"").arg(uid));
            return {};
        }
        // Objects of one class usually share a class description, so the result is cached by its
        // reference. A mapping must therefore be set before the first object using that
        // description is decoded; later changes do not reach it.
        const auto cached = classNames.constFind(classUID);
        if (cached != classNames.constEnd())
            return *cached;
        // An index outside the table gives an invalid variant, which the type check below reports
        // like any other bad class description.
        const QVariant description = classUID < objectCount() ? objects.at(classUID) : QVariant();
        const QVariant nameValue = isType(description, QMetaType::QVariantMap)
                                       ? description.toMap().value(QStringLiteral("$classname"))
                                       : QVariant();
        if (!isType(nameValue, QMetaType::QString)) {
            fail(QStringLiteral("the class of object %1 is not a class description").arg(uid));
            return {};
        }
        const QString archivedName = nameValue.toString();
        const QString name = mappedClassName(archivedName);
        // The test uses the mapped name, so a renamed class only has to be registered under its
        // current name. The error gives the archived name, which is the one found in the data.
        if (name == kNSObject || !NSCodingRegistry::isRegistered(name)) {
            fail(QStringLiteral("cannot decode object of class (%1)").arg(archivedName));
            return {};
        }
        classNames.insert(classUID, name);
        return name;
    }

    // Without any list this is empty. In secure mode, objects built by a factory are then refused,
    // since an empty list admits no class.
    const QStringList& currentAllowed() const
    {
        static const QStringList none;
        return allowedClasses.empty() ? none : allowedClasses.back();
    }

    QString allowedDescription() const
    {
        return QStringLiteral("{(%1)}").arg(currentAllowed().join(QStringLiteral(", ")));
    }

    // The references of a collection under `key` (missing: none).
    bool referencesFor(const QVariantMap& object, const QString& key, std::vector<quint64>* uids)
    {
        // A missing key leaves uids as it was and still succeeds, so a collection without the
        // entry decodes as empty.
        const auto it = object.constFind(key);
        if (it == object.constEnd())
            return true;
        if (!isType(*it, QMetaType::QVariantList)) {
            fail(QStringLiteral("\"%1\" is not an array").arg(key));
            return false;
        }
        const QVariantList items = it->toList();
        uids->reserve(static_cast<size_t>(items.size()));
        for (const QVariant& item : items) {
            quint64 uid = 0;
            if (!uidOf(item, &uid)) {
                fail(QStringLiteral("a collection holds something other than object references"));
                return false;
            }
            uids->push_back(uid);
        }
        return true;
    }

    // Builds the value of a class the registry counts as a built-in value. Arrays, sets and
    // ordered sets all become a list in archive order. A non-null dropped applies to dictionaries
    // only and makes them skip values that fail instead of failing as a whole.
    QVariant decodeBuiltIn(NSKeyedUnarchiver& coder, const QString& className, const QVariantMap& object,
                           QStringList* dropped = nullptr)
    {
        const QString name = immutableName(className);
        if (name == kNSArray || name == kNSSet || name == kNSOrderedSet) {
            std::vector<quint64> uids;
            if (!referencesFor(object, QStringLiteral("NS.objects"), &uids))
                return {};
            QVariantList list;
            list.reserve(static_cast<qsizetype>(uids.size()));
            for (const quint64 uid : uids) {
                QString elementClass;
                // A null reference adds an invalid variant rather than being skipped, so the later
                // elements keep their positions.
                list.append(decodeUID(coder, uid, &elementClass));
                if (failed())
                    return {};
            }
            return list;
        }
        if (name == kNSDictionary) {
            std::vector<quint64> keys;
            std::vector<quint64> values;
            if (!referencesFor(object, QStringLiteral("NS.keys"), &keys)
                || !referencesFor(object, QStringLiteral("NS.objects"), &values))
                return {};
            // Keys and values are paired by index, so lists of different length have no meaningful
            // pairing.
            if (keys.size() != values.size()) {
                fail(QStringLiteral("a dictionary has different numbers of keys and objects"));
                return {};
            }
            QVariantMap map;
            for (size_t i = 0; i < keys.size(); ++i) {
                QString keyClass;
                const QVariant key = decodeUID(coder, keys[i], &keyClass);
                if (failed())
                    return {};
                // The map is keyed by text, so a number key 5 is stored as "5". If two keys give
                // the same text, the later value replaces the earlier one. A null reference has an
                // empty class name and is refused here.
                if (keyClass != kNSString && keyClass != kNSNumber) {
                    fail(QStringLiteral("a dictionary key is of class %1, not a string")
                             .arg(keyClass.isEmpty() ? QStringLiteral("nil") : keyClass));
                    return {};
                }
                QString valueClass;
                const QVariant value = decodeUID(coder, values[i], &valueClass);
                // With dropped set, a bad value costs only its own entry; a bad key, handled
                // above, still fails the dictionary. If "a" and "c" decode and "b" does not, the
                // map holds "a" and "c", and dropped gains one line starting "b: ".
                if (failed()) {
                    if (!dropped)
                        return {};
                    dropped->append(QStringLiteral("%1: %2").arg(
                        key.toString(), error.userInfo().value(QStringLiteral("NSDebugDescription"), error.localizedDescription()).toString()));
                    // The error has to go before the next entry, or decodeUID() would refuse
                    // everything that follows. Going on works because nested decodes restore
                    // depth, containers and allowedClasses before they return, even when they
                    // fail.
                    error = NSError();
                    continue;
                }
                map.insert(key.toString(), value);
            }
            return map;
        }
        if (name == kNSString) {
            const QVariant text = object.value(QStringLiteral("NS.string"));
            const QVariant bytes = object.value(QStringLiteral("NS.bytes"));
            if (isType(text, QMetaType::QString))
                return text;
            if (isType(bytes, QMetaType::QByteArray))
                return QString::fromUtf8(bytes.toByteArray());
            // An entry of the wrong type is corrupt, whereas a string object with neither entry is
            // accepted.
            if (text.isValid() || bytes.isValid()) {
                fail(QStringLiteral("a string object holds no text"));
                return {};
            }
            return QString(QLatin1String(""));
        }
        if (name == kNSData) {
            const QVariant bytes = object.value(QStringLiteral("NS.data"));
            if (!bytes.isValid())
                return QByteArray("");
            if (isType(bytes, QMetaType::QByteArray))
                return bytes;
            quint64 uid = 0;
            // The bytes may be inline or a reference to another object. The reference must lead to
            // data; a null reference or another type reaches the failure below.
            if (uidOf(bytes, &uid)) {
                QString inner;
                const QVariant value = decodeUID(coder, uid, &inner);
                if (failed() || isType(value, QMetaType::QByteArray))
                    return value;
            }
            fail(QStringLiteral("a data object holds no bytes"));
            return {};
        }
        if (name == kNSDate) {
            const QVariant time = object.value(QStringLiteral("NS.time"));
            if (!isType(time, QMetaType::Double) && !isType(time, QMetaType::LongLong)) {
                fail(QStringLiteral("a date object has no \"NS.time\""));
                return {};
            }
            const double seconds = time.toDouble();
            // Has to come before the conversion, whose rounding needs a finite value of limited
            // size.
            if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxDateSeconds) {
                fail(QStringLiteral("a date lies outside any usable range"));
                return {};
            }
            return dateFromReferenceSeconds(seconds);
        }
        if (name == kNSURL) {
            quint64 relativeUID = 0;
            if (!uidOf(object.value(QStringLiteral("NS.relative")), &relativeUID)) {
                fail(QStringLiteral("a URL object has no \"NS.relative\""));
                return {};
            }
            QString relativeClass;
            const QVariant relative = decodeUID(coder, relativeUID, &relativeClass);
            if (failed())
                return {};
            if (!isType(relative, QMetaType::QString)) {
                fail(QStringLiteral("a URL's relative part is not a string"));
                return {};
            }
            QUrl url(relative.toString());
            quint64 baseUID = 0;
            // Reference 0 means there is no base, so the relative part is the whole URL. Otherwise
            // the base is decoded by this same branch, which lets a base have a base of its own.
            // Resolving follows the usual URL rules: "c" against a base path of "/a/b" gives
            // "/a/c".
            if (uidOf(object.value(QStringLiteral("NS.base")), &baseUID) && baseUID != 0) {
                QString baseClass;
                const QVariant base = decodeUID(coder, baseUID, &baseClass);
                if (failed())
                    return {};
                if (!isType(base, QMetaType::QUrl)) {
                    fail(QStringLiteral("a URL's base is not a URL"));
                    return {};
                }
                url = base.toUrl().resolved(url);
            }
            return url;
        }
        // NSNull, and NSNumber written as a bare object: nothing to hold.
        return {};
    }

    // Creates an object through its class's factory. The secure-coding checks come before the
    // factory call, so no code of a refused class runs.
    QVariant decodeCodingObject(NSKeyedUnarchiver& coder, const QString& className, const QVariantMap& object)
    {
        const std::optional<NSCodingClass> codingClass = NSCodingRegistry::classNamed(className);
        if (!codingClass) {
            fail(QStringLiteral("cannot decode object of class (%1)").arg(className));
            return {};
        }
        if (secure) {
            if (!codingClass->supportsSecureCoding) {
                fail(QStringLiteral("class '%1' does not adopt NSSecureCoding").arg(className));
                return {};
            }
            // The list is the innermost one in force, usually that of the key through which this
            // object was reached, so objects inside a collection are checked against the
            // collection's list.
            if (!isKindOfAny(className, currentAllowed())) {
                fail(QStringLiteral("value of unexpected class '%1'. Allowed classes are '%2'.")
                         .arg(className, allowedDescription()));
                return {};
            }
        }
        if (!codingClass->factory) {
            fail(QStringLiteral("class '%1' cannot be instantiated").arg(className));
            return {};
        }
        // While the factory runs, its keyed reads must find this object's entries and not those of
        // its parent. The pop comes before the error test so that the stack is balanced on failure
        // too.
        containers.push_back(object);
        const NSObjectPtr instance = codingClass->factory(coder);
        containers.pop_back();
        // A factory may return an instance although one of its reads failed; such a half-filled
        // object is discarded.
        if (failed())
            return {};
        return variantFromObject(instance);
    }

    QVariant decodeDictionaryObject(NSKeyedUnarchiver& coder, const QVariantMap& object, quint64 uid, QString* name)
    {
        // The test precedes the increment: 200 nested levels pass and the next one fails.
        // Returning here leaves depth unchanged, as nothing has been added yet.
        if (depth >= kMaxNestingDepth) {
            fail(QStringLiteral("objects are nested more than %1 levels deep").arg(kMaxNestingDepth));
            return {};
        }
        // Taking the pointer and clearing it at once limits the tolerance to the outermost object.
        // A dictionary nested inside it gets null and fails as a whole, which then drops that one
        // entry of the outer dictionary.
        QStringList* dropped = std::exchange(droppedValues, nullptr);
        *name = resolveClass(object, uid);
        if (failed())
            return {};
        ++depth;
        const QVariant value = NSCodingRegistry::isBuiltInValueClass(*name)
            ? decodeBuiltIn(coder, *name, object, dropped)
            : decodeCodingObject(coder, *name, object);
        --depth;
        return value;
    }

    // The object with this UID (nil for 0), decoded once however often it is referenced.
    QVariant decodeUID(NSKeyedUnarchiver& coder, quint64 uid, QString* className)
    {
        className->clear();
        // Reference 0 is the archive's "$null": an empty result with an empty class name, and no
        // error.
        if (failed() || uid == 0)
            return {};
        if (uid >= objectCount()) {
            fail(QStringLiteral("object reference %1 lies outside the archive's %2 objects").arg(uid).arg(objectCount()));
            return {};
        }
        if (decoded[uid].status == Decoded::Done) {
            *className = decoded[uid].className;
            return decoded[uid].value;
        }
        // If object 3 is an array that lists object 3, the inner visit finds InProgress and stops
        // here instead of recursing until the depth limit.
        if (decoded[uid].status == Decoded::InProgress) {
            fail(QStringLiteral("object %1 contains itself").arg(uid));
            return {};
        }
        decoded[uid].status = Decoded::InProgress;

        const QVariant node = objects.at(uid);
        QVariant value;
        QString name;
        switch (node.typeId()) {
        case QMetaType::QString:
            name = kNSString;
            value = node;
            break;
        // Booleans, integers and reals all count as NSNumber; the variant keeps which of them was
        // stored.
        case QMetaType::LongLong:
        case QMetaType::Double:
        case QMetaType::Bool:
            name = kNSNumber;
            value = node;
            break;
        case QMetaType::QByteArray:
            name = kNSData;
            value = node;
            break;
        case QMetaType::QDateTime:
            name = kNSDate;
            value = node;
            break;
        case QMetaType::QVariantMap:
            value = decodeDictionaryObject(coder, node.toMap(), uid, &name);
            break;
        default:
            fail(QStringLiteral("object %1 is not an object, string, number or data").arg(uid));
            break;
        }

        Decoded& done = decoded[uid];
        // Set on failure as well. Left at InProgress, the entry would be reported as containing
        // itself if it were referenced again after a dropped value's error had been cleared.
        done.status = Decoded::Done;
        if (failed())
            return {};
        done.value = value;
        done.className = name;
        *className = name;
        return value;
    }

    // Common path of all object reads. A missing key gives an empty value without an error, so
    // callers who need to know the difference ask containsValueForKey() first. A null allowed
    // means the caller named no classes.
    QVariant decodeForKey(NSKeyedUnarchiver& coder, const QString& key, const QStringList* allowed)
    {
        if (failed())
            return {};
        const QVariant node = valueForKey(key);
        if (!node.isValid())
            return {};
        QVariant value;
        QString className;
        if (isType(node, QMetaType::QString)) {
            // Some writers store short strings inline.
            value = node;
            className = kNSString;
        } else {
            quint64 uid = 0;
            if (!uidOf(node, &uid)) {
                fail(QStringLiteral("value for key '%1' is not an object").arg(key));
                return {};
            }
            // In force only while this value is decoded, for the objects built inside it. The pop
            // below runs before the error test, so a failure does not leave the list behind.
            if (allowed)
                allowedClasses.push_back(*allowed);
            value = decodeUID(coder, uid, &className);
            if (allowed)
                allowedClasses.pop_back();
        }
        if (failed())
            return {};
        // Checks the outer value, including built-in kinds that decodeCodingObject() never sees: a
        // number under a key read as NSString fails here. A null value passes whatever the list.
        if (secure && allowed && value.isValid() && !isKindOfAny(className, *allowed)) {
            fail(QStringLiteral("value for key '%1' was of unexpected class '%2'. Allowed classes are '{(%3)}'.")
                     .arg(key, className, allowed->join(QStringLiteral(", "))));
            return {};
        }
        return value;
    }

    // A number under the key: false when missing (zero values), after a failure, or of
    // another type (which fails decoding).
    bool numberForKey(const QString& key, double* real, qint64* integer, bool* isInteger)
    {
        // On true, *real is set in either case but *integer only when *isInteger is true, so
        // callers must look at the flag before using it.
        if (failed())
            return false;
        const QVariant node = valueForKey(key);
        switch (node.typeId()) {
        case QMetaType::UnknownType:
            return false;
        case QMetaType::LongLong:
        case QMetaType::Bool:
            *integer = node.toLongLong();
            *real = static_cast<double>(*integer);
            *isInteger = true;
            return true;
        case QMetaType::Double:
            *real = node.toDouble();
            *isInteger = false;
            return true;
        default:
            fail(QStringLiteral("value for key '%1' is not a number").arg(key));
            return false;
        }
    }

    // Reads a number as an integer within the given bounds. Out-of-range values fail and return 0
    // rather than wrap: 3000000000 read as 32 bits exceeds 2147483647 and sets the error. As a
    // missing key also gives 0, only error() tells the two apart.
    qint64 integerForKey(const QString& key, qint64 minimum, qint64 maximum)
    {
        double real = 0;
        qint64 integer = 0;
        bool isInteger = false;
        if (!numberForKey(key, &real, &integer, &isInteger))
            return 0;
        if (!isInteger) {
            // 2^63 is the first double beyond qint64.
            if (!std::isfinite(real) || real >= 9223372036854775808.0 || real < -9223372036854775808.0) {
                fail(QStringLiteral("value for key '%1' is too large for an integer").arg(key));
                return 0;
            }
            // Drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. The range test
            // must come first, because converting a double that does not fit is undefined in C++.
            integer = static_cast<qint64>(real);
        }
        if (integer < minimum || integer > maximum) {
            fail(QStringLiteral("value (%1) for key '%2' is too large to fit in the integer read").arg(integer).arg(key));
            return 0;
        }
        return integer;
    }

    // Stored integers are accepted too, but beyond 2^53 a double cannot hold each one:
    // 9007199254740993 reads as 9007199254740992.
    double realForKey(const QString& key)
    {
        double real = 0;
        qint64 integer = 0;
        bool isInteger = false;
        if (!numberForKey(key, &real, &integer, &isInteger))
            return 0;
        return real;
    }
};

NSKeyedUnarchiver::NSKeyedUnarchiver(const QByteArray& data, NSError* error) : d(std::make_unique<State>())
{
    // The error goes to the caller and also stays in the state, so an unarchiver that failed to
    // open answers reads with empty values.
    if (!d->open(data))
        setError(error, d->error);
}

NSKeyedUnarchiver::~NSKeyedUnarchiver() = default;

QVariant NSKeyedUnarchiver::unarchivedObjectOfClass(const QString& className, const QByteArray& data, NSError* error)
{
    return unarchivedObjectOfClasses(QStringList{className}, data, error);
}

QVariant NSKeyedUnarchiver::unarchivedObjectOfClasses(const QStringList& classNames, const QByteArray& data,
                                                      NSError* error)
{
    NSKeyedUnarchiver unarchiver(data);
    if (!unarchiver.error().isNull()) {
        setError(error, unarchiver.error());
        return {};
    }
    // A missing root would otherwise decode to an empty value without an error, which looks the
    // same as an archived null.
    if (!unarchiver.containsValueForKey(NSKeyedArchiveRootObjectKey)) {
        setError(error, missingError(QStringLiteral("the archive has no root object")));
        return {};
    }
    const QVariant root = unarchiver.decodeObjectOfClasses(classNames, NSKeyedArchiveRootObjectKey);
    if (!unarchiver.error().isNull()) {
        setError(error, unarchiver.error());
        return {};
    }
    return root;
}

// Needs no test after opening, since a failed unarchiver decodes nothing and its error is picked
// up below. Unlike unarchivedObjectOfClasses(), it returns an empty value without an error when
// the root is missing.
QVariant NSKeyedUnarchiver::unarchiveObjectWithData(const QByteArray& data, NSError* error)
{
    NSKeyedUnarchiver unarchiver(data);
    // Must precede the decode: in secure mode a read that names no classes refuses objects built
    // by factories.
    unarchiver.setRequiresSecureCoding(false);
    const QVariant root = unarchiver.decodeObjectForKey(NSKeyedArchiveRootObjectKey);
    if (!unarchiver.error().isNull()) {
        setError(error, unarchiver.error());
        return {};
    }
    return root;
}

bool NSKeyedUnarchiver::requiresSecureCoding() const { return d->secure; }
void NSKeyedUnarchiver::setRequiresSecureCoding(bool flag) { d->secure = flag; }

void NSKeyedUnarchiver::setClass(const QString& className, const QString& archivedName)
{
    d->classMap.insert(archivedName, className);
}

// Applies to every unarchiver, including existing ones, for class descriptions they have not
// resolved yet. A mapping set with setClass() still takes precedence.
void NSKeyedUnarchiver::setClassForClassName(const QString& className, const QString& archivedName)
{
    QMutexLocker locker(&globalMapLock());
    globalClassMap().insert(archivedName, className);
}

// Also false after a failure, so a false result proves the key absent only while error() is null.
bool NSKeyedUnarchiver::containsValueForKey(const QString& key) const
{
    return !d->failed() && d->valueForKey(key).isValid();
}

QVariant NSKeyedUnarchiver::decodeObjectForKey(const QString& key)
{
    return d->decodeForKey(*this, key, nullptr);
}

QVariant NSKeyedUnarchiver::decodeObjectOfClasses(const QStringList& classNames, const QString& key)
{
    return d->decodeForKey(*this, key, &classNames);
}

bool NSKeyedUnarchiver::decodeBoolForKey(const QString& key)
{
    double real = 0;
    qint64 integer = 0;
    bool isInteger = false;
    if (!d->numberForKey(key, &real, &integer, &isInteger))
        return false;
    // Any non-zero number is true, so a stored 0.5 reads as true and is not cut to 0 first.
    return isInteger ? integer != 0 : real != 0;
}

qint64 NSKeyedUnarchiver::decodeInt64ForKey(const QString& key)
{
    return d->integerForKey(key, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
}

qint32 NSKeyedUnarchiver::decodeInt32ForKey(const QString& key)
{
    return static_cast<qint32>(
        d->integerForKey(key, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

double NSKeyedUnarchiver::decodeDoubleForKey(const QString& key)
{
    return d->realForKey(key);
}

float NSKeyedUnarchiver::decodeFloatForKey(const QString& key)
{
    return static_cast<float>(d->realForKey(key));
}

// Expects the bytes inline under the key; a reference to a data object fails. Missing bytes give
// an empty result without an error.
QByteArray NSKeyedUnarchiver::decodeBytesForKey(const QString& key)
{
    if (d->failed())
        return {};
    const QVariant node = d->valueForKey(key);
    if (!node.isValid())
        return {};
    if (!isType(node, QMetaType::QByteArray)) {
        d->fail(QStringLiteral("value for key '%1' is not bytes").arg(key));
        return {};
    }
    return node.toByteArray();
}

// Lets a factory reject its own data. An earlier error is kept, and the object under construction
// is discarded once the factory returns.
void NSKeyedUnarchiver::failWithError(const NSError& error)
{
    d->fail(error);
}

// Hands over the error and clears it, so reading can go on. A factory that calls this after a
// failed optional read keeps its object, since decodeCodingObject() looks at the error only when
// the factory has returned.
NSError NSKeyedUnarchiver::takeDecodingError()
{
    return std::exchange(d->error, NSError());
}

// Reads a dictionary and leaves out values that cannot be decoded, adding one "key: reason" line
// for each to dropped. Other failures, such as a bad key or a class outside classNames, still set
// error() and give an empty map. The map is also empty when the value is not a dictionary.
QVariantMap NSKeyedUnarchiver::decodeDictionaryDroppingFailures(const QStringList& classNames, const QString& key,
                                                                QStringList* dropped)
{
    QStringList droppedHere;
    d->droppedValues = &droppedHere;
    const QVariant value = d->decodeForKey(*this, key, &classNames);
    // Must be cleared before droppedHere goes out of scope. The pointer is still set if no object
    // dictionary was reached, for instance when the key is missing, and a later decode would then
    // write to a dead list.
    d->droppedValues = nullptr;
    if (dropped)
        dropped->append(droppedHere);
    return value.toMap();
}

NSError NSKeyedUnarchiver::error() const { return d->error; }
