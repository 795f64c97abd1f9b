#include "platform/foundation/NSKeyedArchiver.h"

#include "platform/foundation/NSCodingRegistry.h"

#include <QMutex>
#include <QSet>
#include <QTimeZone>
#include <plist/plist.h>
#include <vector>

namespace {

// Must not exceed what the unarchiver accepts, or we would write archives it refuses.
constexpr int kMaxNestingDepth = 200;

// Seconds between the Unix epoch and the platform's reference date, 2001-01-01 UTC.
constexpr qint64 kReferenceDateOffset = 978307200;

QMutex& globalMapLock()
{
    static QMutex lock;
    return lock;
}

QHash<QString, QString>& globalClassNames()
{
    static QHash<QString, QString> names;
    return names;
}

// Keys beginning with "$" would clash with the format's own keys; the platform escapes
// them with one more "$".
QByteArray archiveKey(const QString& key)
{
    if (key.startsWith(QLatin1Char('$')))
        return QByteArray("$") + key.toUtf8();
    return key.toUtf8();
}

NSError encodingError(const QString& detail)
{
    return NSError(NSCocoaErrorDomain, NSCoderInvalidValueError,
                   {{NSLocalizedDescriptionKey,
                     QStringLiteral("The data couldn\u2019t be written because it isn\u2019t in the correct format.")},
                    {QStringLiteral("NSDebugDescription"), detail}});
}

} // namespace

struct NSKeyedArchiver::State {
    bool secure = true;
    bool finished = false;
    NSError error;
    QByteArray data;

    std::vector<plist_t> objects;   // index = UID; "$null" first
    plist_t top = nullptr;          // "$top"
    std::vector<plist_t> containers; // the dictionary that receives keys, innermost last
    int depth = 0;

    QHash<const NSObject*, quint64> objectUIDs;
    QSet<const NSObject*> inProgress;
    // Encoded objects stay alive until the archiver dies, so no address is reused by a
    // temporary object and mistaken for one already written.
    std::vector<NSObjectPtr> retained;
    QHash<QString, quint64> stringUIDs;
    QHash<QString, quint64> classUIDs;
    QHash<QString, QString> classNames;

    ~State()
    {
        for (plist_t node : objects)
            if (node)
                plist_free(node);
        if (top)
            plist_free(top);
    }

    bool failed() const { return !error.isNull() || finished; }

    void fail(const NSError& e)
    {
        if (error.isNull())
            error = e;
    }

    plist_t current() const { return containers.back(); }

    void setItem(const QString& key, plist_t node)
    {
        plist_dict_set_item(current(), archiveKey(key).constData(), node);
    }

    quint64 append(plist_t node)
    {
        objects.push_back(node);
        return objects.size() - 1;
    }

    quint64 reserve() { return append(nullptr); }

    QString archivedName(const QString& className) const
    {
        const auto it = classNames.constFind(className);
        if (it != classNames.constEnd())
            return *it;
        QMutexLocker locker(&globalMapLock());
        return globalClassNames().value(className, className);
    }

    quint64 classUID(const QString& className)
    {
        const auto it = classUIDs.constFind(className);
        if (it != classUIDs.constEnd())
            return *it;
        plist_t description = plist_new_dict();
        plist_t classes = plist_new_array();
        for (const QString& name : NSCodingRegistry::classChain(className))
            plist_array_append_item(classes, plist_new_string(archivedName(name).toUtf8().constData()));
        plist_dict_set_item(description, "$classes", classes);
        plist_dict_set_item(description, "$classname",
                            plist_new_string(archivedName(className).toUtf8().constData()));
        const quint64 uid = append(description);
        classUIDs.insert(className, uid);
        return uid;
    }

    quint64 stringUID(const QString& string)
    {
        const auto it = stringUIDs.constFind(string);
        if (it != stringUIDs.constEnd())
            return *it;
        quint64 uid = 0;
        if (string.contains(QChar(0))) {
            // A plain plist string ends at U+0000; the string object's byte form keeps it.
            uid = reserve();
            const QByteArray bytes = string.toUtf8();
            plist_dict_set_item(builtInObject(QStringLiteral("NSString"), uid), "NS.bytes",
                                plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size())));
        } else {
            uid = append(plist_new_string(string.toUtf8().constData()));
        }
        stringUIDs.insert(string, uid);
        return uid;
    }

    // A dictionary object of a built-in class whose keys the caller fills.
    plist_t builtInObject(const QString& className, quint64 uid)
    {
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "$class", plist_new_uid(classUID(className)));
        objects[uid] = dict;
        return dict;
    }

    bool enter()
    {
        if (depth >= kMaxNestingDepth) {
            fail(encodingError(QStringLiteral("objects are nested more than %1 levels deep").arg(kMaxNestingDepth)));
            return false;
        }
        ++depth;
        return true;
    }

    quint64 encodeObject(NSKeyedArchiver& coder, const NSObjectPtr& object)
    {
        const NSObject* raw = object.get();
        const auto known = objectUIDs.constFind(raw);
        if (known != objectUIDs.constEnd()) {
            if (inProgress.contains(raw)) {
                fail(encodingError(QStringLiteral("an object of class %1 refers back to itself").arg(raw->className())));
                return 0;
            }
            return *known;
        }
        const auto* coding = dynamic_cast<const NSCoding*>(raw);
        if (!coding) {
            fail(encodingError(QStringLiteral("class %1 does not adopt NSCoding").arg(raw->className())));
            return 0;
        }
        if (secure && !dynamic_cast<const NSSecureCoding*>(raw)) {
            fail(encodingError(QStringLiteral("this archiver requires secure coding, which class %1 does not support")
                                   .arg(raw->className())));
            return 0;
        }
        if (!enter())
            return 0;
        const quint64 uid = reserve();
        objectUIDs.insert(raw, uid);
        inProgress.insert(raw);
        retained.push_back(object);

        plist_t dict = plist_new_dict();
        objects[uid] = dict;
        containers.push_back(dict);
        coding->encodeWithCoder(coder);
        containers.pop_back();
        plist_dict_set_item(dict, "$class", plist_new_uid(classUID(raw->className())));

        inProgress.remove(raw);
        --depth;
        return uid;
    }

    quint64 encodeArray(NSKeyedArchiver& coder, const QVariantList& list)
    {
        if (!enter())
            return 0;
        const quint64 uid = reserve();
        plist_t dict = builtInObject(QStringLiteral("NSArray"), uid);
        plist_t items = plist_new_array();
        plist_dict_set_item(dict, "NS.objects", items);
        for (const QVariant& element : list) {
            // Arrays cannot hold nil; the platform stores NSNull in its place.
            const quint64 elementUID = element.isValid() ? encodeValue(coder, element) : encodeNull();
            if (failed())
                break;
            plist_array_append_item(items, plist_new_uid(elementUID));
        }
        --depth;
        return uid;
    }

    template <typename Map>
    quint64 encodeDictionary(NSKeyedArchiver& coder, const Map& map)
    {
        if (!enter())
            return 0;
        const quint64 uid = reserve();
        plist_t dict = builtInObject(QStringLiteral("NSDictionary"), uid);
        plist_t keys = plist_new_array();
        plist_t values = plist_new_array();
        plist_dict_set_item(dict, "NS.keys", keys);
        plist_dict_set_item(dict, "NS.objects", values);
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const quint64 valueUID = it.value().isValid() ? encodeValue(coder, it.value()) : encodeNull();
            if (failed())
                break;
            plist_array_append_item(keys, plist_new_uid(stringUID(it.key())));
            plist_array_append_item(values, plist_new_uid(valueUID));
        }
        --depth;
        return uid;
    }

    quint64 encodeNull()
    {
        const quint64 uid = reserve();
        builtInObject(QStringLiteral("NSNull"), uid);
        return uid;
    }

    quint64 encodeValue(NSKeyedArchiver& coder, const QVariant& value)
    {
        if (failed() || !value.isValid())
            return 0;
        if (value.metaType() == QMetaType::fromType<NSObjectPtr>()) {
            const NSObjectPtr object = value.value<NSObjectPtr>();
            return object ? encodeObject(coder, object) : 0;
        }
        switch (value.typeId()) {
        case QMetaType::QString:
            return stringUID(value.toString());
        case QMetaType::Bool:
            return append(plist_new_bool(value.toBool()));
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::SChar:
        case QMetaType::Char:
            return append(plist_new_uint(static_cast<quint64>(value.toLongLong())));
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar:
            return append(plist_new_uint(value.toULongLong()));
        case QMetaType::Double:
        case QMetaType::Float:
            return append(plist_new_real(value.toDouble()));
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            return append(plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size())));
        }
        case QMetaType::QDateTime: {
            const QDateTime date = value.toDateTime();
            if (!date.isValid())
                return 0;
            const quint64 uid = reserve();
            plist_t dict = builtInObject(QStringLiteral("NSDate"), uid);
            const double seconds = static_cast<double>(date.toMSecsSinceEpoch() - kReferenceDateOffset * 1000) / 1000.0;
            plist_dict_set_item(dict, "NS.time", plist_new_real(seconds));
            return uid;
        }
        case QMetaType::QUrl: {
            const QUrl url = value.toUrl();
            if (url.isEmpty())
                return 0;
            const quint64 uid = reserve();
            plist_t dict = builtInObject(QStringLiteral("NSURL"), uid);
            plist_dict_set_item(dict, "NS.base", plist_new_uid(0));
            const QString text = QString::fromUtf8(url.toEncoded());
            plist_dict_set_item(dict, "NS.relative", plist_new_uid(stringUID(text)));
            return uid;
        }
        case QMetaType::QVariantList:
            return encodeArray(coder, value.toList());
        case QMetaType::QStringList: {
            QVariantList list;
            for (const QString& s : value.toStringList())
                list.append(s);
            return encodeArray(coder, list);
        }
        case QMetaType::QVariantMap:
            return encodeDictionary(coder, value.toMap());
        case QMetaType::QVariantHash:
            return encodeDictionary(coder, value.toHash());
        default:
            fail(encodingError(QStringLiteral("a value of type %1 cannot be archived")
                                   .arg(QString::fromLatin1(value.metaType().name()))));
            return 0;
        }
    }
};

NSKeyedArchiver::NSKeyedArchiver(bool requiringSecureCoding) : d(std::make_unique<State>())
{
    d->secure = requiringSecureCoding;
    d->objects.push_back(plist_new_string("$null"));
    d->top = plist_new_dict();
    d->containers.push_back(d->top);
}

NSKeyedArchiver::~NSKeyedArchiver() = default;

QByteArray NSKeyedArchiver::archivedDataWithRootObject(const QVariant& object, bool requiringSecureCoding,
                                                       NSError* error)
{
    NSKeyedArchiver archiver(requiringSecureCoding);
    archiver.encodeObject(object, NSKeyedArchiveRootObjectKey);
    const QByteArray data = archiver.encodedData();
    setError(error, archiver.error());
    return data;
}

QByteArray NSKeyedArchiver::archivedDataWithRootObject(const QVariant& object)
{
    return archivedDataWithRootObject(object, false, nullptr);
}

bool NSKeyedArchiver::requiresSecureCoding() const { return d->secure; }
void NSKeyedArchiver::setRequiresSecureCoding(bool flag) { d->secure = flag; }

void NSKeyedArchiver::setClassName(const QString& archivedName, const QString& className)
{
    d->classNames.insert(className, archivedName);
}

void NSKeyedArchiver::setClassNameForClass(const QString& archivedName, const QString& className)
{
    QMutexLocker locker(&globalMapLock());
    globalClassNames().insert(className, archivedName);
}

void NSKeyedArchiver::encodeObject(const QVariant& object, const QString& key)
{
    if (d->failed())
        return;
    const quint64 uid = d->encodeValue(*this, object);
    if (!d->failed())
        d->setItem(key, plist_new_uid(uid));
}

void NSKeyedArchiver::encodeBool(bool value, const QString& key)
{
    if (!d->failed())
        d->setItem(key, plist_new_bool(value));
}

void NSKeyedArchiver::encodeInt64(qint64 value, const QString& key)
{
    if (!d->failed())
        d->setItem(key, plist_new_uint(static_cast<quint64>(value)));
}

void NSKeyedArchiver::encodeDouble(double value, const QString& key)
{
    if (!d->failed())
        d->setItem(key, plist_new_real(value));
}

void NSKeyedArchiver::encodeFloat(float value, const QString& key)
{
    if (!d->failed())
        d->setItem(key, plist_new_real(static_cast<double>(value)));
}

void NSKeyedArchiver::encodeBytes(const QByteArray& bytes, const QString& key)
{
    if (!d->failed())
        d->setItem(key, plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size())));
}

void NSKeyedArchiver::failWithError(const NSError& error)
{
    d->fail(error);
}

NSError NSKeyedArchiver::error() const { return d->error; }

void NSKeyedArchiver::finishEncoding()
{
    if (d->finished)
        return;
    d->finished = true;
    if (!d->error.isNull())
        return;

    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_t objects = plist_new_array();
    for (plist_t& node : d->objects) {
        plist_array_append_item(objects, node);
        node = nullptr; // now owned by the array
    }
    plist_dict_set_item(root, "$objects", objects);
    plist_dict_set_item(root, "$top", d->top);
    d->top = nullptr;
    plist_dict_set_item(root, "$version", plist_new_uint(100000));

    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    if (bytes && length > 0)
        d->data = QByteArray(bytes, static_cast<qsizetype>(length));
    else
        d->fail(encodingError(QStringLiteral("the property list could not be written")));
    if (bytes)
        plist_to_bin_free(bytes);
    plist_free(root);
}

QByteArray NSKeyedArchiver::encodedData()
{
    finishEncoding();
    return d->error.isNull() ? d->data : QByteArray();
}
