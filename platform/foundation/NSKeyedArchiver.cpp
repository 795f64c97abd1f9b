/*
 * Turns a graph of values and objects into a binary property list in the keyed-archive layout. The
 * encode methods write values to the property-list writer at once and note them as key entries of
 * the container on top of a stack: "$top" at first, or the object whose encodeWithCoder is
 * running. Values that go through encodeObject get a UID, their index in "$objects", and are
 * referred to by it. finishEncoding then groups the entries into dictionaries and writes the outer
 * one. The first error stops encoding, and encodedData answers empty data after it.
 */
#include "platform/foundation/NSKeyedArchiver.h"

#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/PropertyList.h"

#include <QMutex>
#include <QSet>
#include <QTimeZone>
#include <vector>

namespace {

// Must not exceed what the unarchiver accepts, or we would write archives it refuses.
constexpr int kMaxNestingDepth = 200;

// Seconds between the Unix epoch and the platform's reference date, 2001-01-01 UTC.
constexpr qint64 kReferenceDateOffset = 978307200;

// The container that receives keys when it is not an object of "$objects".
constexpr quint64 kTopContainer = ~quint64(0);

QMutex& globalMapLock()
{
    static QMutex lock;
    return lock;
}

// Maps real class names to archived names for the whole process; hold globalMapLock for each read
// or write.
QHash<QString, QString>& globalClassNames()
{
    static QHash<QString, QString> names;
    return names;
}

// Keys beginning with "$" would clash with the format's own keys; the platform escapes
// them with one more "$".
QString archiveKey(const QString& key)
{
    if (key.startsWith(QLatin1Char('$')))
        return QLatin1Char('$') + key;
    return key;
}

NSError encodingError(const QString& detail)
{
    return NSError(NSCocoaErrorDomain, NSCoderInvalidValueError,
                   {{NSLocalizedDescriptionKey,
                     QStringLiteral("The data couldn\u2019t be written because it isn\u2019t in the correct format.")},
                    {QStringLiteral("NSDebugDescription"), detail}});
}

} // namespace

// Values go straight into the binary writer as they are encoded; only the dictionaries of
// "$objects" wait for the end, when all their entries are known.
struct NSKeyedArchiver::State {
    using Ref = BinaryPropertyListWriter::Ref;
    struct Entry {
        Ref key;
        Ref value;
    };
    // One object of "$objects": a plain value, or a dictionary whose entries are pending.
    struct Slot {
        // `plain` counts only while `dictionary` is false; a dictionary's Ref is not known until
        // finishDictionaries.
        bool dictionary = false;
        Ref plain = 0;
    };
    // Entries of every dictionary in one list, in the order they were set: objects nest,
    // so one object's entries are interleaved with those of the objects it encodes.
    struct PendingEntry {
        quint64 container;
        Ref key;
        Ref value;
    };

    bool secure = true;
    bool finished = false;
    NSError error;
    QByteArray data;

    BinaryPropertyListWriter writer;
    std::vector<Slot> objects;       // index = UID; "$null" first
    std::vector<PendingEntry> entries;
    std::vector<quint64> containers; // the dictionary that receives keys, innermost last
    int depth = 0;

    QHash<const NSObject*, quint64> objectUIDs;
    QSet<const NSObject*> inProgress;
    // Encoded objects stay alive until the archiver dies, so no address is reused by a
    // temporary object and mistaken for one already written.
    std::vector<NSObjectPtr> retained;
    QHash<QString, quint64> stringUIDs;
    QHash<QString, quint64> classUIDs;
    QHash<QString, QString> classNames;

    // Finished counts as failed, so encode calls made after finishEncoding change nothing.
    bool failed() const { return !error.isNull() || finished; }

    // Keeps the first error: the calls that unwind after it must not replace it.
    void fail(const NSError& e)
    {
        if (error.isNull())
            error = e;
    }

    // Adds the key as given, so the format's own "$class" passes through unescaped. setItem
    // escapes: an object's own key "$class" becomes "$$class" and cannot clash.
    void put(quint64 container, const QString& key, Ref value)
    {
        entries.push_back({container, writer.addString(key), value});
    }

    void setItem(const QString& key, Ref value) { put(containers.back(), archiveKey(key), value); }

    quint64 append(Ref plain)
    {
        objects.push_back({false, plain});
        return objects.size() - 1;
    }

    // Takes the next UID before the contents are encoded, so a container's number is lower than
    // those of the new objects written while it is being filled.
    quint64 reserve()
    {
        objects.emplace_back();
        return objects.size() - 1;
    }

    // A name set on this archiver wins over the process-wide one, and a class with neither keeps
    // its own name.
    QString archivedName(const QString& className) const
    {
        const auto it = classNames.constFind(className);
        if (it != classNames.constEnd())
            return *it;
        QMutexLocker locker(&globalMapLock());
        return globalClassNames().value(className, className);
    }

    // Writes a class description once per archiver and answers the stored UID afterwards. The
    // cache goes by real class name, so a setClassName after the first use of a class has no
    // effect on that class's description.
    quint64 classUID(const QString& className)
    {
        const auto it = classUIDs.constFind(className);
        if (it != classUIDs.constEnd())
            return *it;
        std::vector<Ref> classes;
        for (const QString& name : NSCodingRegistry::classChain(className))
            classes.push_back(writer.addString(archivedName(name)));
        const quint64 uid = reserve();
        objects[uid].dictionary = true;
        put(uid, QStringLiteral("$classes"), writer.addArray(classes.data(), classes.size()));
        put(uid, QStringLiteral("$classname"), writer.addString(archivedName(className)));
        classUIDs.insert(className, uid);
        return uid;
    }

    // Equal strings share one object, whether they are values, dictionary keys or URL text.
    quint64 stringUID(const QString& string)
    {
        const auto it = stringUIDs.constFind(string);
        if (it != stringUIDs.constEnd())
            return *it;
        quint64 uid = 0;
        if (string.contains(QChar(0))) {
            // A plain plist string ends at U+0000; the string object's byte form keeps it.
            uid = reserve();
            builtInObject(QStringLiteral("NSString"), uid);
            put(uid, QStringLiteral("NS.bytes"), writer.addData(string.toUtf8()));
        } else {
            uid = append(writer.addString(string));
        }
        stringUIDs.insert(string, uid);
        return uid;
    }

    // Makes `uid` a dictionary object of a built-in class; the caller fills its keys.
    void builtInObject(const QString& className, quint64 uid)
    {
        const quint64 classRef = classUID(className);
        objects[uid].dictionary = true;
        put(uid, QStringLiteral("$class"), writer.addUID(classRef));
    }

    // Each successful enter needs one --depth on the way out, also when the contents failed. Plain
    // values such as numbers and strings do not count as a level.
    bool enter()
    {
        if (depth >= kMaxNestingDepth) {
            fail(encodingError(QStringLiteral("objects are nested more than %1 levels deep").arg(kMaxNestingDepth)));
            return false;
        }
        ++depth;
        return true;
    }

    // Objects are recognised by address, so two references to one object give the same UID and its
    // encodeWithCoder runs once. The checks for coding support come before a UID is taken.
    quint64 encodeObject(NSKeyedArchiver& coder, const NSObjectPtr& object)
    {
        const NSObject* raw = object.get();
        const auto known = objectUIDs.constFind(raw);
        if (known != objectUIDs.constEnd()) {
            // A known object that is still in progress means a cycle, such as A encoding B, which
            // encodes A. The known UID alone cannot tell this from plain sharing, which is
            // allowed.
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
        objects[uid].dictionary = true;
        // Registered before encodeWithCoder runs, so a reference back to this object is found as
        // known instead of recursing.
        objectUIDs.insert(raw, uid);
        inProgress.insert(raw);
        retained.push_back(object);

        // From here until the pop, the keys that encodeWithCoder sets go into this object's
        // dictionary; a nested object pushes its own container and then restores this one.
        containers.push_back(uid);
        coding->encodeWithCoder(coder);
        containers.pop_back();
        put(uid, QStringLiteral("$class"), writer.addUID(classUID(raw->className())));

        inProgress.remove(raw);
        --depth;
        return uid;
    }

    quint64 encodeArray(NSKeyedArchiver& coder, const QVariantList& list)
    {
        if (!enter())
            return 0;
        // For the list ["a", "b", "a"] as the first thing encoded, the array takes UID 1, its
        // class 2, "a" 3 and "b" 4, and NS.objects holds 3, 4, 3.
        const quint64 uid = reserve();
        builtInObject(QStringLiteral("NSArray"), uid);
        std::vector<Ref> items;
        items.reserve(size_t(list.size()));
        for (const QVariant& element : list) {
            // Arrays cannot hold nil; the platform stores NSNull in its place.
            const quint64 elementUID = element.isValid() ? encodeValue(coder, element) : encodeNull();
            if (failed())
                break;
            items.push_back(writer.addUID(elementUID));
        }
        put(uid, QStringLiteral("NS.objects"), writer.addArray(items.data(), items.size()));
        --depth;
        return uid;
    }

    template <typename Map>
    quint64 encodeDictionary(NSKeyedArchiver& coder, const Map& map)
    {
        if (!enter())
            return 0;
        const quint64 uid = reserve();
        builtInObject(QStringLiteral("NSDictionary"), uid);
        std::vector<Ref> keys;
        std::vector<Ref> values;
        keys.reserve(size_t(map.size()));
        values.reserve(size_t(map.size()));
        // Keys and values go into two parallel arrays, so both are appended only after the value
        // succeeded. A QVariantMap comes in key order; a QVariantHash has no fixed order, so equal
        // hashes can give different bytes.
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const quint64 valueUID = it.value().isValid() ? encodeValue(coder, it.value()) : encodeNull();
            if (failed())
                break;
            keys.push_back(writer.addUID(stringUID(it.key())));
            values.push_back(writer.addUID(valueUID));
        }
        put(uid, QStringLiteral("NS.keys"), writer.addArray(keys.data(), keys.size()));
        put(uid, QStringLiteral("NS.objects"), writer.addArray(values.data(), values.size()));
        --depth;
        return uid;
    }

    quint64 encodeNull()
    {
        const quint64 uid = reserve();
        builtInObject(QStringLiteral("NSNull"), uid);
        return uid;
    }

    // Answers the UID of the value in "$objects". 0 is the UID of "$null" and stands for nil, but
    // it is also the answer on failure, so callers check failed() before they use it.
    quint64 encodeValue(NSKeyedArchiver& coder, const QVariant& value)
    {
        if (failed() || !value.isValid())
            return 0;
        // Compared by meta type because NSObjectPtr is no built-in Qt type and has no constant for
        // the switch below.
        if (value.metaType() == QMetaType::fromType<NSObjectPtr>()) {
            const NSObjectPtr object = value.value<NSObjectPtr>();
            return object ? encodeObject(coder, object) : 0;
        }
        switch (value.typeId()) {
        case QMetaType::QString:
            return stringUID(value.toString());
        case QMetaType::Bool:
            return append(writer.addBool(value.toBool()));
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::SChar:
        case QMetaType::Char:
            return append(writer.addInteger(value.toLongLong()));
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar:
            // Kept apart from the signed cases because values above 9223372036854775807 do not fit
            // a qint64.
            return append(writer.addUnsignedInteger(value.toULongLong()));
        case QMetaType::Double:
        case QMetaType::Float:
            return append(writer.addReal(value.toDouble()));
        case QMetaType::QByteArray:
            return append(writer.addData(value.toByteArray()));
        case QMetaType::QDateTime: {
            const QDateTime date = value.toDateTime();
            if (!date.isValid())
                return 0;
            const quint64 uid = reserve();
            builtInObject(QStringLiteral("NSDate"), uid);
            // The subtraction is done in whole milliseconds: 2001-01-01 00:01:00.500 UTC is
            // 978307260500 ms since the epoch, which leaves 60500 and is stored as 60.5. Dates
            // before 2001 come out negative.
            const double seconds = static_cast<double>(date.toMSecsSinceEpoch() - kReferenceDateOffset * 1000) / 1000.0;
            put(uid, QStringLiteral("NS.time"), writer.addReal(seconds));
            return uid;
        }
        case QMetaType::QUrl: {
            const QUrl url = value.toUrl();
            if (url.isEmpty())
                return 0;
            const quint64 uid = reserve();
            builtInObject(QStringLiteral("NSURL"), uid);
            // UID 0 is "$null": the URL is stored without a base, and its encoded text goes into
            // NS.relative.
            put(uid, QStringLiteral("NS.base"), writer.addUID(0));
            const QString text = QString::fromUtf8(url.toEncoded());
            put(uid, QStringLiteral("NS.relative"), writer.addUID(stringUID(text)));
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

    // The dictionaries of "$objects" and "$top" (the container after the last object), their
    // entries grouped by container in the order set; a key set twice keeps its last value.
    std::vector<Ref> finishDictionaries(Ref* topDictionary)
    {
        // A counting sort by container, with "$top" as an extra last slot. With two objects and
        // entries for containers 1, top, 1, `first` becomes 0, 0, 2, 3: slot 1 owns grouped[0] and
        // grouped[1], the top slot grouped[2].
        const size_t slotCount = objects.size() + 1;
        const auto slotOf = [&](quint64 container) { return container == kTopContainer ? slotCount - 1 : size_t(container); };
        std::vector<size_t> first(slotCount + 1, 0);
        for (const PendingEntry& entry : entries)
            ++first[slotOf(entry.container) + 1];
        for (size_t i = 1; i <= slotCount; ++i)
            first[i] += first[i - 1];
        std::vector<Entry> grouped(entries.size());
        // `next` is the write position in each slot. Filling in the original order keeps a slot's
        // entries in the order set, which the last-value rule needs.
        std::vector<size_t> next(first.begin(), first.end() - 1);
        for (const PendingEntry& entry : entries)
            grouped[next[slotOf(entry.container)]++] = {entry.key, entry.value};

        std::vector<Ref> keys;
        std::vector<Ref> values;
        QHash<Ref, size_t> seen;
        auto dictionary = [&](size_t slot) {
            keys.clear();
            values.clear();
            seen.clear();
            const size_t count = first[slot + 1] - first[slot];
            for (size_t i = first[slot]; i < first[slot + 1]; ++i) {
                const Entry& entry = grouped[i];
                size_t at = keys.size();
                // Up to 16 entries are compared one by one; larger dictionaries use the hash. Both
                // look for the key's Ref.
                if (count <= 16) {
                    for (size_t k = 0; k < keys.size(); ++k)
                        if (keys[k] == entry.key)
                            at = k;
                } else if (const auto it = seen.constFind(entry.key); it != seen.constEnd()) {
                    at = *it;
                } else {
                    seen.insert(entry.key, at);
                }
                // `at` equal to the size means a new key. Setting a, b, a to 1, 2, 3 gives a = 3,
                // b = 2, with a still in first place.
                if (at == keys.size()) {
                    keys.push_back(entry.key);
                    values.push_back(entry.value);
                } else {
                    values[at] = entry.value;
                }
            }
            return writer.addDictionary(keys.data(), values.data(), keys.size());
        };
        // The position in `refs` must stay equal to the UID, because references already written
        // point to objects by that index.
        std::vector<Ref> refs(objects.size());
        for (size_t i = 0; i < objects.size(); ++i)
            refs[i] = objects[i].dictionary ? dictionary(i) : objects[i].plain;
        *topDictionary = dictionary(slotCount - 1);
        return refs;
    }
};

namespace {
// As the property-list writer does: the next archive on this thread likely needs the room
// the last one did.
thread_local size_t lastObjectCount = 0;
thread_local size_t lastEntryCount = 0;
// This is 4194304. The destructor remembers no counts when either is above it, so one huge archive
// does not make later archivers on the thread reserve as much.
constexpr size_t kMaxRememberedCount = size_t(1) << 22;
} // namespace

NSKeyedArchiver::NSKeyedArchiver(bool requiringSecureCoding) : d(std::make_unique<State>())
{
    d->objects.reserve(lastObjectCount);
    d->entries.reserve(lastEntryCount);
    d->secure = requiringSecureCoding;
    // Must be the first object: UID 0 is used as nil throughout.
    d->append(d->writer.addString(QStringLiteral("$null")));
    d->containers.push_back(kTopContainer);
}

NSKeyedArchiver::~NSKeyedArchiver()
{
    if (d->objects.size() <= kMaxRememberedCount && d->entries.size() <= kMaxRememberedCount) {
        lastObjectCount = d->objects.size();
        lastEntryCount = d->entries.size();
    }
}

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
// Applies to objects encoded from now on; those already written are not checked again.
void NSKeyedArchiver::setRequiresSecureCoding(bool flag) { d->secure = flag; }

// The archived name comes first, the real class name second. Call it before the class is first
// encoded, since its description is then cached.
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
    // Checked again because encodeValue may have failed and answered 0, which would otherwise be
    // stored as nil. A real nil does store the key, with UID 0.
    if (!d->failed())
        d->setItem(key, d->writer.addUID(uid));
}

// Like the other scalar encoders and encodeBytes, puts the value straight into the current
// container's dictionary, without a UID or an entry in "$objects".
void NSKeyedArchiver::encodeBool(bool value, const QString& key)
{
    if (!d->failed())
        d->setItem(key, d->writer.addBool(value));
}

void NSKeyedArchiver::encodeInt64(qint64 value, const QString& key)
{
    if (!d->failed())
        d->setItem(key, d->writer.addInteger(value));
}

void NSKeyedArchiver::encodeDouble(double value, const QString& key)
{
    if (!d->failed())
        d->setItem(key, d->writer.addReal(value));
}

void NSKeyedArchiver::encodeFloat(float value, const QString& key)
{
    if (!d->failed())
        d->setItem(key, d->writer.addReal(static_cast<double>(value)));
}

void NSKeyedArchiver::encodeBytes(const QByteArray& bytes, const QString& key)
{
    if (!d->failed())
        d->setItem(key, d->writer.addData(bytes));
}

// Lets an object's encodeWithCoder stop the archive: after this the other encode calls do nothing.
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

    using Ref = State::Ref;
    BinaryPropertyListWriter& writer = d->writer;
    Ref top = 0;
    // The dictionaries must exist in the writer before the "$objects" array and the outer
    // dictionary can refer to them.
    const std::vector<Ref> objects = d->finishDictionaries(&top);
    const Ref keys[] = {writer.addString(QStringLiteral("$archiver")), writer.addString(QStringLiteral("$objects")),
                        writer.addString(QStringLiteral("$top")), writer.addString(QStringLiteral("$version"))};
    const Ref values[] = {writer.addString(QStringLiteral("NSKeyedArchiver")),
                          writer.addArray(objects.data(), objects.size()), top,
                          writer.addInteger(100000)};
    d->data = writer.data(writer.addDictionary(keys, values, 4));
    // `fail` looks at the error alone, so it still records this although the archive is already
    // marked finished.
    if (d->data.isEmpty())
        d->fail(encodingError(QStringLiteral("the property list could not be written")));
}

// Finishes the archive on the first call; later calls answer the same data, or an empty array
// after an error.
QByteArray NSKeyedArchiver::encodedData()
{
    finishEncoding();
    return d->error.isNull() ? d->data : QByteArray();
}
