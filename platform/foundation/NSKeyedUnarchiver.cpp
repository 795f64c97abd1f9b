#include "platform/foundation/NSKeyedUnarchiver.h"

#include "platform/foundation/NSCodingRegistry.h"

#include <QHash>
#include <QMutex>
#include <QTimeZone>
#include <cmath>
#include <limits>
#include <plist/plist.h>
#include <vector>

namespace {

// Deep enough for any edit or window configuration, shallow enough that hostile nesting
// cannot exhaust the stack of a worker thread.
constexpr int kMaxNestingDepth = 200;

constexpr qint64 kReferenceDateOffset = 978307200; // 2001-01-01 UTC in Unix seconds
// Beyond about 30,000 years either way a date is corrupt, not a photo's.
constexpr double kMaxDateSeconds = 1e12;

const QString kNSString = QStringLiteral("NSString");
const QString kNSNumber = QStringLiteral("NSNumber");
const QString kNSData = QStringLiteral("NSData");
const QString kNSDate = QStringLiteral("NSDate");
const QString kNSURL = QStringLiteral("NSURL");
const QString kNSNull = QStringLiteral("NSNull");
const QString kNSArray = QStringLiteral("NSArray");
const QString kNSSet = QStringLiteral("NSSet");
const QString kNSOrderedSet = QStringLiteral("NSOrderedSet");
const QString kNSDictionary = QStringLiteral("NSDictionary");
const QString kNSObject = QStringLiteral("NSObject");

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

QByteArray archiveKey(const QString& key)
{
    if (key.startsWith(QLatin1Char('$')))
        return QByteArray("$") + key.toUtf8();
    return key.toUtf8();
}

NSError corruptError(const QString& detail)
{
    return NSError(NSCocoaErrorDomain, NSCoderReadCorruptError,
                   {{NSLocalizedDescriptionKey,
                     QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format.")},
                    {QStringLiteral("NSDebugDescription"), detail}});
}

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
    if (name.startsWith(QLatin1String("NSMutable")))
        return QStringLiteral("NS") + name.mid(9);
    return name;
}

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

// A UID node, or the XML spelling {"CF$UID": n}.
bool uidOf(plist_t node, quint64* uid)
{
    if (!node)
        return false;
    const plist_type type = plist_get_node_type(node);
    if (type == PLIST_UID) {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        *uid = value;
        return true;
    }
    if (type == PLIST_DICT && plist_dict_get_size(node) == 1) {
        plist_t inner = plist_dict_get_item(node, "CF$UID");
        if (inner && plist_get_node_type(inner) == PLIST_UINT) {
            uint64_t value = 0;
            plist_get_uint_val(inner, &value);
            *uid = value;
            return true;
        }
    }
    return false;
}

QString stringOf(plist_t node)
{
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (!text)
        return {};
    return QString::fromUtf8(text, static_cast<qsizetype>(length));
}

QByteArray dataOf(plist_t node)
{
    uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(node, &length);
    if (!bytes)
        return {};
    return QByteArray(bytes, static_cast<qsizetype>(length));
}

QDateTime dateFromReferenceSeconds(double seconds)
{
    const auto msecs = static_cast<qint64>(std::llround(seconds * 1000.0)) + kReferenceDateOffset * 1000;
    return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc());
}

} // namespace

struct NSKeyedUnarchiver::State {
    struct Decoded {
        enum Status : quint8 { NotDecoded, InProgress, Done };
        Status status = NotDecoded;
        QVariant value;
        QString className;
    };

    bool secure = true;
    NSError error;
    plist_t root = nullptr;
    plist_t objects = nullptr;
    quint64 objectCount = 0;
    std::vector<plist_t> containers; // dictionaries whose keys are read, innermost last
    std::vector<Decoded> decoded;    // one per entry of "$objects"
    std::vector<QStringList> allowedClasses;
    QHash<QString, QString> classMap;
    QHash<quint64, QString> classNames; // "$class" reference → resolved class
    int depth = 0;

    ~State()
    {
        if (root)
            plist_free(root);
    }

    bool failed() const { return !error.isNull(); }

    void fail(const NSError& e)
    {
        if (error.isNull())
            error = e;
    }

    void fail(const QString& detail) { fail(corruptError(detail)); }

    bool open(const QByteArray& data)
    {
        if (data.isEmpty()) {
            fail(QStringLiteral("the data is empty"));
            return false;
        }
        if (data.size() > std::numeric_limits<uint32_t>::max()) {
            fail(QStringLiteral("the data is too large"));
            return false;
        }
        plist_from_memory(data.constData(), static_cast<uint32_t>(data.size()), &root);
        if (!root || plist_get_node_type(root) != PLIST_DICT) {
            fail(QStringLiteral("the data is not a property list dictionary"));
            return false;
        }
        plist_t archiver = plist_dict_get_item(root, "$archiver");
        if (!archiver || plist_get_node_type(archiver) != PLIST_STRING
            || stringOf(archiver) != QLatin1String("NSKeyedArchiver")) {
            fail(QStringLiteral("the property list is not a keyed archive (no \"$archiver\")"));
            return false;
        }
        plist_t version = plist_dict_get_item(root, "$version");
        if (!version || plist_get_node_type(version) != PLIST_UINT) {
            fail(QStringLiteral("the keyed archive has no \"$version\""));
            return false;
        }
        objects = plist_dict_get_item(root, "$objects");
        plist_t top = plist_dict_get_item(root, "$top");
        if (!objects || plist_get_node_type(objects) != PLIST_ARRAY || !top || plist_get_node_type(top) != PLIST_DICT) {
            fail(QStringLiteral("the keyed archive lacks \"$objects\" or \"$top\""));
            return false;
        }
        objectCount = plist_array_get_size(objects);
        decoded.resize(objectCount);
        containers.push_back(top);
        return true;
    }

    plist_t valueForKey(const QString& key) const
    {
        if (containers.empty())
            return nullptr;
        return plist_dict_get_item(containers.back(), archiveKey(key).constData());
    }

    QString mappedClassName(const QString& archivedName) const
    {
        const auto it = classMap.constFind(archivedName);
        if (it != classMap.constEnd())
            return *it;
        QMutexLocker locker(&globalMapLock());
        return globalClassMap().value(archivedName, archivedName);
    }

    // The class an object dictionary names; empty after a failure.
    QString resolveClass(plist_t object, quint64 uid)
    {
        quint64 classUID = 0;
        if (!uidOf(plist_dict_get_item(object, "$class"), &classUID)) {
            fail(QStringLiteral("object %1 has no \"$class\"").arg(uid));
            return {};
        }
        const auto cached = classNames.constFind(classUID);
        if (cached != classNames.constEnd())
            return *cached;
        plist_t description = classUID < objectCount ? plist_array_get_item(objects, static_cast<uint32_t>(classUID)) : nullptr;
        plist_t nameNode = description && plist_get_node_type(description) == PLIST_DICT
                               ? plist_dict_get_item(description, "$classname")
                               : nullptr;
        if (!nameNode || plist_get_node_type(nameNode) != PLIST_STRING) {
            fail(QStringLiteral("the class of object %1 is not a class description").arg(uid));
            return {};
        }
        const QString archivedName = stringOf(nameNode);
        const QString name = mappedClassName(archivedName);
        if (name == kNSObject || !NSCodingRegistry::isRegistered(name)) {
            fail(QStringLiteral("cannot decode object of class (%1)").arg(archivedName));
            return {};
        }
        classNames.insert(classUID, name);
        return name;
    }

    const QStringList& currentAllowed() const
    {
        static const QStringList none;
        return allowedClasses.empty() ? none : allowedClasses.back();
    }

    QString allowedDescription() const
    {
        return QStringLiteral("{(%1)}").arg(currentAllowed().join(QStringLiteral(", ")));
    }

    // An element of a collection or a reference inside a built-in object.
    bool referenceAt(plist_t array, uint32_t index, quint64* uid)
    {
        if (!uidOf(plist_array_get_item(array, index), uid)) {
            fail(QStringLiteral("a collection holds something other than object references"));
            return false;
        }
        return true;
    }

    plist_t arrayFor(plist_t object, const char* key)
    {
        plist_t node = plist_dict_get_item(object, key);
        if (!node)
            return nullptr;
        if (plist_get_node_type(node) != PLIST_ARRAY) {
            fail(QStringLiteral("\"%1\" is not an array").arg(QString::fromLatin1(key)));
            return nullptr;
        }
        return node;
    }

    QVariant decodeBuiltIn(NSKeyedUnarchiver& coder, const QString& className, plist_t object)
    {
        const QString name = immutableName(className);
        if (name == kNSArray || name == kNSSet || name == kNSOrderedSet) {
            QVariantList list;
            plist_t items = arrayFor(object, "NS.objects");
            const uint32_t count = items ? plist_array_get_size(items) : 0;
            list.reserve(count);
            for (uint32_t i = 0; i < count && !failed(); ++i) {
                quint64 uid = 0;
                if (!referenceAt(items, i, &uid))
                    break;
                QString elementClass;
                list.append(decodeUID(coder, uid, &elementClass));
            }
            return list;
        }
        if (name == kNSDictionary) {
            QVariantMap map;
            plist_t keys = arrayFor(object, "NS.keys");
            plist_t values = arrayFor(object, "NS.objects");
            const uint32_t count = keys ? plist_array_get_size(keys) : 0;
            if (count != (values ? plist_array_get_size(values) : 0)) {
                fail(QStringLiteral("a dictionary has different numbers of keys and objects"));
                return {};
            }
            for (uint32_t i = 0; i < count && !failed(); ++i) {
                quint64 keyUID = 0;
                quint64 valueUID = 0;
                if (!referenceAt(keys, i, &keyUID) || !referenceAt(values, i, &valueUID))
                    break;
                QString keyClass;
                const QVariant key = decodeUID(coder, keyUID, &keyClass);
                if (failed())
                    break;
                if (keyClass != kNSString && keyClass != kNSNumber) {
                    fail(QStringLiteral("a dictionary key is of class %1, not a string").arg(keyClass));
                    break;
                }
                QString valueClass;
                const QVariant value = decodeUID(coder, valueUID, &valueClass);
                map.insert(key.toString(), value);
            }
            return map;
        }
        if (name == kNSString) {
            plist_t node = plist_dict_get_item(object, "NS.string");
            if (node && plist_get_node_type(node) == PLIST_STRING)
                return stringOf(node);
            node = plist_dict_get_item(object, "NS.bytes");
            if (node && plist_get_node_type(node) == PLIST_DATA)
                return QString::fromUtf8(dataOf(node));
            if (node) {
                fail(QStringLiteral("a string object holds no text"));
                return {};
            }
            return QString(QLatin1String(""));
        }
        if (name == kNSData) {
            plist_t node = plist_dict_get_item(object, "NS.data");
            if (!node)
                return QByteArray("");
            if (plist_get_node_type(node) == PLIST_DATA)
                return dataOf(node);
            quint64 uid = 0;
            if (uidOf(node, &uid)) {
                QString inner;
                const QVariant value = decodeUID(coder, uid, &inner);
                if (value.typeId() == QMetaType::QByteArray)
                    return value;
            }
            fail(QStringLiteral("a data object holds no bytes"));
            return {};
        }
        if (name == kNSDate) {
            plist_t node = plist_dict_get_item(object, "NS.time");
            double seconds = 0;
            if (node && plist_get_node_type(node) == PLIST_REAL) {
                plist_get_real_val(node, &seconds);
            } else if (node && plist_get_node_type(node) == PLIST_UINT) {
                uint64_t value = 0;
                plist_get_uint_val(node, &value);
                seconds = static_cast<double>(static_cast<qint64>(value));
            } else {
                fail(QStringLiteral("a date object has no \"NS.time\""));
                return {};
            }
            if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxDateSeconds) {
                fail(QStringLiteral("a date lies outside any usable range"));
                return {};
            }
            return dateFromReferenceSeconds(seconds);
        }
        if (name == kNSURL) {
            quint64 relativeUID = 0;
            if (!uidOf(plist_dict_get_item(object, "NS.relative"), &relativeUID)) {
                fail(QStringLiteral("a URL object has no \"NS.relative\""));
                return {};
            }
            QString relativeClass;
            const QVariant relative = decodeUID(coder, relativeUID, &relativeClass);
            if (failed())
                return {};
            if (relative.typeId() != QMetaType::QString) {
                fail(QStringLiteral("a URL's relative part is not a string"));
                return {};
            }
            QUrl url(relative.toString());
            quint64 baseUID = 0;
            if (uidOf(plist_dict_get_item(object, "NS.base"), &baseUID) && baseUID != 0) {
                QString baseClass;
                const QVariant base = decodeUID(coder, baseUID, &baseClass);
                if (failed())
                    return {};
                if (base.typeId() != QMetaType::QUrl) {
                    fail(QStringLiteral("a URL's base is not a URL"));
                    return {};
                }
                url = base.toUrl().resolved(url);
            }
            return url;
        }
        // NSNull, and NSNumber or NSObject written as bare objects: nothing to hold.
        return {};
    }

    QVariant decodeCodingObject(NSKeyedUnarchiver& coder, const QString& className, plist_t object)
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
        containers.push_back(object);
        const NSObjectPtr instance = codingClass->factory(coder);
        containers.pop_back();
        if (failed())
            return {};
        return variantFromObject(instance);
    }

    // The object with this UID (nil for 0), decoded once however often it is referenced.
    QVariant decodeUID(NSKeyedUnarchiver& coder, quint64 uid, QString* className)
    {
        className->clear();
        if (failed() || uid == 0)
            return {};
        if (uid >= objectCount) {
            fail(QStringLiteral("object reference %1 lies outside the archive's %2 objects").arg(uid).arg(objectCount));
            return {};
        }
        Decoded& entry = decoded[uid];
        if (entry.status == Decoded::Done) {
            *className = entry.className;
            return entry.value;
        }
        if (entry.status == Decoded::InProgress) {
            fail(QStringLiteral("object %1 contains itself").arg(uid));
            return {};
        }
        if (depth >= kMaxNestingDepth) {
            fail(QStringLiteral("objects are nested more than %1 levels deep").arg(kMaxNestingDepth));
            return {};
        }
        entry.status = Decoded::InProgress;
        ++depth;

        plist_t node = plist_array_get_item(objects, static_cast<uint32_t>(uid));
        QVariant value;
        QString name;
        switch (node ? plist_get_node_type(node) : PLIST_NONE) {
        case PLIST_STRING:
            name = kNSString;
            value = stringOf(node);
            break;
        case PLIST_UINT: {
            uint64_t number = 0;
            plist_get_uint_val(node, &number);
            name = kNSNumber;
            value = static_cast<qint64>(number);
            break;
        }
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(node, &number);
            name = kNSNumber;
            value = number;
            break;
        }
        case PLIST_BOOLEAN: {
            uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            name = kNSNumber;
            value = flag != 0;
            break;
        }
        case PLIST_DATA:
            name = kNSData;
            value = dataOf(node);
            break;
        case PLIST_DATE: {
            int32_t seconds = 0;
            int32_t microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            name = kNSDate;
            value = dateFromReferenceSeconds(seconds + microseconds / 1e6);
            break;
        }
        case PLIST_DICT:
            name = resolveClass(node, uid);
            if (failed())
                break;
            if (NSCodingRegistry::isBuiltInValueClass(name))
                value = decodeBuiltIn(coder, name, node);
            else
                value = decodeCodingObject(coder, name, node);
            break;
        default:
            fail(QStringLiteral("object %1 is not an object, string, number or data").arg(uid));
            break;
        }

        --depth;
        // Re-fetch: a factory cannot resize the table, but keep the access obviously valid.
        Decoded& done = decoded[uid];
        done.status = Decoded::Done;
        if (failed())
            return {};
        done.value = value;
        done.className = name;
        *className = name;
        return value;
    }

    QVariant decodeForKey(NSKeyedUnarchiver& coder, const QString& key, const QStringList* allowed)
    {
        if (failed())
            return {};
        plist_t node = valueForKey(key);
        if (!node)
            return {};
        QVariant value;
        QString className;
        if (plist_get_node_type(node) == PLIST_STRING) {
            // Some writers store short strings inline.
            value = stringOf(node);
            className = kNSString;
        } else {
            quint64 uid = 0;
            if (!uidOf(node, &uid)) {
                fail(QStringLiteral("value for key '%1' is not an object").arg(key));
                return {};
            }
            if (allowed)
                allowedClasses.push_back(*allowed);
            value = decodeUID(coder, uid, &className);
            if (allowed)
                allowedClasses.pop_back();
        }
        if (failed())
            return {};
        if (secure && allowed && value.isValid() && !isKindOfAny(className, *allowed)) {
            fail(QStringLiteral("value for key '%1' was of unexpected class '%2'. Allowed classes are '{(%3)}'.")
                     .arg(key, className, allowed->join(QStringLiteral(", "))));
            return {};
        }
        return value;
    }

    // A scalar under the key as a plist node, or nullptr when missing or after a failure.
    plist_t scalarForKey(const QString& key)
    {
        if (failed())
            return nullptr;
        return valueForKey(key);
    }

    bool numberOf(plist_t node, const QString& key, double* real, qint64* integer, bool* isInteger)
    {
        switch (plist_get_node_type(node)) {
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            *integer = static_cast<qint64>(value);
            *real = static_cast<double>(*integer);
            *isInteger = true;
            return true;
        }
        case PLIST_REAL:
            plist_get_real_val(node, real);
            *isInteger = false;
            return true;
        case PLIST_BOOLEAN: {
            uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            *integer = flag ? 1 : 0;
            *real = *integer;
            *isInteger = true;
            return true;
        }
        default:
            fail(QStringLiteral("value for key '%1' is not a number").arg(key));
            return false;
        }
    }

    qint64 integerForKey(const QString& key, qint64 minimum, qint64 maximum)
    {
        plist_t node = scalarForKey(key);
        if (!node)
            return 0;
        double real = 0;
        qint64 integer = 0;
        bool isInteger = false;
        if (!numberOf(node, key, &real, &integer, &isInteger))
            return 0;
        if (!isInteger) {
            // 2^63 is the first double beyond qint64.
            if (!std::isfinite(real) || real >= 9223372036854775808.0 || real < -9223372036854775808.0) {
                fail(QStringLiteral("value for key '%1' is too large for an integer").arg(key));
                return 0;
            }
            integer = static_cast<qint64>(real);
        }
        if (integer < minimum || integer > maximum) {
            fail(QStringLiteral("value (%1) for key '%2' is too large to fit in the integer read").arg(integer).arg(key));
            return 0;
        }
        return integer;
    }

    double realForKey(const QString& key)
    {
        plist_t node = scalarForKey(key);
        if (!node)
            return 0;
        double real = 0;
        qint64 integer = 0;
        bool isInteger = false;
        if (!numberOf(node, key, &real, &integer, &isInteger))
            return 0;
        return real;
    }
};

NSKeyedUnarchiver::NSKeyedUnarchiver(const QByteArray& data, NSError* error) : d(std::make_unique<State>())
{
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

QVariant NSKeyedUnarchiver::unarchiveObjectWithData(const QByteArray& data, NSError* error)
{
    NSKeyedUnarchiver unarchiver(data);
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

void NSKeyedUnarchiver::setClassForClassName(const QString& className, const QString& archivedName)
{
    QMutexLocker locker(&globalMapLock());
    globalClassMap().insert(archivedName, className);
}

bool NSKeyedUnarchiver::containsValueForKey(const QString& key) const
{
    return !d->failed() && d->valueForKey(key) != nullptr;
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
    plist_t node = d->scalarForKey(key);
    if (!node)
        return false;
    double real = 0;
    qint64 integer = 0;
    bool isInteger = false;
    if (!d->numberOf(node, key, &real, &integer, &isInteger))
        return false;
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

QByteArray NSKeyedUnarchiver::decodeBytesForKey(const QString& key)
{
    plist_t node = d->scalarForKey(key);
    if (!node)
        return {};
    if (plist_get_node_type(node) != PLIST_DATA) {
        d->fail(QStringLiteral("value for key '%1' is not bytes").arg(key));
        return {};
    }
    return dataOf(node);
}

void NSKeyedUnarchiver::failWithError(const NSError& error)
{
    d->fail(error);
}

NSError NSKeyedUnarchiver::error() const { return d->error; }
