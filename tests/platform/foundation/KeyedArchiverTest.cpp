/*
 * Exercises keyed archiving in both directions: values and objects are written to an archive, read
 * back and compared, and hand-built or damaged archives are fed to the readers. The local classes
 * each stand for one coding behaviour, and their registration lets the reader turn a class name in
 * an archive into an object. Two reading paths run side by side: the secure one, which takes the
 * allowed classes, and the legacy one, which takes none. Helpers build XML archives from numbered
 * entries, or open a written archive with libplist so that its layout can be checked without going
 * through the reader under test.
 */
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/PropertyList.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <limits>
#include <plist/plist.h>

namespace {

// A secure coding class with one key of every typed call, an object, an object array and
// a free-form value.
class ArchiveNode : public NSObject, public NSSecureCoding {
    LM_OBJECT(ArchiveNode)
public:
    QString name;
    qint64 count = 0;
    qint32 small = 0;
    bool flag = false;
    double ratio = 0;
    float scale = 0;
    NSPoint point;
    NSSize size;
    NSRect rect;
    QByteArray bytes;
    QUrl url;
    QDateTime date;
    std::shared_ptr<ArchiveNode> child;
    QList<std::shared_ptr<ArchiveNode>> children;
    QVariant extra;

    // Each key here must match the one read in initWithCoder, since a key the archive lacks reads
    // as zero without an error and a mismatch would surface only as a lost value. Strings, URLs
    // and dates have no typed call on the writing side and travel as objects inside a QVariant.
    void encodeWithCoder(NSCoder& coder) const override
    {
        coder.encodeObject(QVariant(name), QStringLiteral("name"));
        coder.encodeInt64(count, QStringLiteral("count"));
        coder.encodeInt32(small, QStringLiteral("small"));
        coder.encodeBool(flag, QStringLiteral("flag"));
        coder.encodeDouble(ratio, QStringLiteral("ratio"));
        coder.encodeFloat(scale, QStringLiteral("scale"));
        coder.encodePoint(point, QStringLiteral("point"));
        coder.encodeSize(size, QStringLiteral("size"));
        coder.encodeRect(rect, QStringLiteral("rect"));
        coder.encodeBytes(bytes, QStringLiteral("bytes"));
        coder.encodeObject(QVariant(url), QStringLiteral("url"));
        coder.encodeObject(QVariant(date), QStringLiteral("date"));
        coder.encodeObject(child, QStringLiteral("child"));
        coder.encodeObject(children, QStringLiteral("children"));
        coder.encodeObject(extra, QStringLiteral("extra"));
    }

    // Decoding through a static factory rather than a constructor, which lets a class answer null.
    // No read is checked for presence: a missing key leaves the zero value, so the hand-made
    // archives below can list just the keys they need.
    static std::shared_ptr<ArchiveNode> initWithCoder(NSCoder& coder)
    {
        auto node = std::make_shared<ArchiveNode>();
        node->name = coder.decodeStringForKey(QStringLiteral("name"));
        node->count = coder.decodeInt64ForKey(QStringLiteral("count"));
        node->small = coder.decodeInt32ForKey(QStringLiteral("small"));
        node->flag = coder.decodeBoolForKey(QStringLiteral("flag"));
        node->ratio = coder.decodeDoubleForKey(QStringLiteral("ratio"));
        node->scale = coder.decodeFloatForKey(QStringLiteral("scale"));
        node->point = coder.decodePointForKey(QStringLiteral("point"));
        node->size = coder.decodeSizeForKey(QStringLiteral("size"));
        node->rect = coder.decodeRectForKey(QStringLiteral("rect"));
        node->bytes = coder.decodeBytesForKey(QStringLiteral("bytes"));
        node->url = coder.decodeURLForKey(QStringLiteral("url"));
        node->date = coder.decodeDateForKey(QStringLiteral("date"));
        node->child = coder.decodeObjectOfClass<ArchiveNode>(QStringLiteral("child"));
        node->children = coder.decodeArrayOfObjectsOfClass<ArchiveNode>(QStringLiteral("children"));
        // A free-form value needs its possible classes spelled out, and the list covers what is
        // nested inside it too. ArchiveNode is named so that a node can sit in a dictionary here;
        // Intruder is left out, which is what makes secure decoding fail when one is placed in
        // this field.
        node->extra = coder.decodeObjectOfClasses({QStringLiteral("NSArray"), QStringLiteral("NSDictionary"),
                                                   QStringLiteral("NSString"), QStringLiteral("NSNumber"),
                                                   QStringLiteral("ArchiveNode")},
                                                  QStringLiteral("extra"));
        return node;
    }
};

// Keyed coding without secure coding, as preset records have it.
class LegacyRecord : public NSObject, public NSCoding {
    LM_OBJECT(LegacyRecord)
public:
    QString title;
    void encodeWithCoder(NSCoder& coder) const override { coder.encodeObject(QVariant(title), QStringLiteral("title")); }
    explicit LegacyRecord(QString t = {}) : title(std::move(t)) {}
    // The other decoding form: a constructor taking the coder, registered with the same macro as
    // the classes that have a static initWithCoder.
    explicit LegacyRecord(NSCoder& coder) : title(coder.decodeStringForKey(QStringLiteral("title"))) {}
};

// Secure, but never in the allowed lists below.
class Intruder : public NSObject, public NSSecureCoding {
    LM_OBJECT(Intruder)
public:
    Intruder() = default;
    explicit Intruder(NSCoder&) { ++constructed; }
    void encodeWithCoder(NSCoder&) const override {}
    // Counts constructions from a coder only, not those by the default constructor, so a test can
    // prove that a refused class was never instantiated. It is shared by the whole process and has
    // to be reset before use.
    static inline int constructed = 0;
};

// Refuses itself while decoding, as an initWithCoder: that fails.
class Refusing : public NSObject, public NSSecureCoding {
    LM_OBJECT(Refusing)
public:
    void encodeWithCoder(NSCoder&) const override {}
    static std::shared_ptr<Refusing> initWithCoder(NSCoder& coder)
    {
        // Code 7 differs from the reader's own codes, so finding it in the caller's error shows
        // that the object's own error came through and was not replaced by a general one.
        coder.failWithError(NSError(QStringLiteral("Test"), 7));
        return nullptr;
    }
};

// A base that is never decoded itself, and a subclass, as Adjustment and its kinds are.
class AbstractStep : public NSObject, public NSSecureCoding {
    LM_OBJECT(AbstractStep)
public:
    void encodeWithCoder(NSCoder&) const override {}
};

// Inherits the empty encodeWithCoder from its base and adds only the decoding constructor, which
// the base lacks.
class ConcreteStep : public AbstractStep {
    LM_OBJECT(ConcreteStep)
public:
    ConcreteStep() = default;
    explicit ConcreteStep(NSCoder&) {}
};

} // namespace

// The second argument names the superclass, and the links form the chain that is checked against
// the allowed classes: ConcreteStep, AbstractStep, NSObject. The abstract form still lets an
// AbstractStep be written, but reading one back fails.
LM_REGISTER_ABSTRACT_CODING_CLASS(AbstractStep, NSObject)
LM_REGISTER_CODING_CLASS(ConcreteStep, AbstractStep)
LM_REGISTER_CODING_CLASS(ArchiveNode, NSObject)
LM_REGISTER_CODING_CLASS(LegacyRecord, NSObject)
LM_REGISTER_CODING_CLASS(Intruder, NSObject)
LM_REGISTER_CODING_CLASS(Refusing, NSObject)

namespace {

const QString kRoot = NSKeyedArchiveRootObjectKey;

// Archives a value that is expected to succeed. It uses EXPECT because the fatal ASSERT macros
// cannot be used in a function that returns a value; after a failure the caller therefore still
// goes on with whatever data came back.
QByteArray archive(const QVariant& root, bool secure = true)
{
    NSError error;
    const QByteArray data = NSKeyedArchiver::archivedDataWithRootObject(root, secure, &error);
    EXPECT_TRUE(error.isNull()) << qPrintable(error.userInfo().value("NSDebugDescription").toString());
    EXPECT_FALSE(data.isEmpty());
    return data;
}

// A keyed archive as the platform writes it in XML, with the given "$objects" entries
// after "$null" and the root at `rootUID`.
QByteArray xmlArchive(const QString& objects, int rootUID = 1)
{
    // Entry 0 is "$null", so the first entry passed in has index 1, the default root. The two arg
    // calls run one after the other, and the second one scans the inserted text as well. It
    // replaces the lowest place marker: in "Summer%20Trip" the marker counts as 20, so %2 is
    // filled and the URL escape stays. Entries must not contain %1, which would take the root
    // number instead.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\"><dict>\n"
               "<key>$archiver</key><string>NSKeyedArchiver</string>\n"
               "<key>$objects</key><array><string>$null</string>\n%1</array>\n"
               "<key>$top</key><dict><key>root</key><dict><key>CF$UID</key><integer>%2</integer></dict></dict>\n"
               "<key>$version</key><integer>100000</integer>\n"
               "</dict></plist>\n")
        .arg(objects)
        .arg(rootUID)
        .toUtf8();
}

QString uid(int n)
{
    // XML has no type for a reference between objects, so it is spelled as a dictionary with this
    // single key; n is an index into "$objects".
    return QStringLiteral("<dict><key>CF$UID</key><integer>%1</integer></dict>").arg(n);
}

// Builds the entry that an object's "$class" refers to. The chain starts with the class itself and
// goes up to its root, as in NSMutableArray, NSArray, NSObject; it must not be empty, because its
// first name is also used as the class name.
QString classDescription(const QStringList& chain)
{
    QString classes;
    for (const QString& name : chain)
        classes += QStringLiteral("<string>%1</string>").arg(name);
    // The two-argument arg fills both markers in one pass, so text inserted for the first is not
    // searched for the second.
    return QStringLiteral("<dict><key>$classname</key><string>%1</string><key>$classes</key><array>%2</array></dict>\n")
        .arg(chain.first(), classes);
}

// Parses an archive with libplist for checks of its structure; the caller frees it.
plist_t parse(const QByteArray& data)
{
    // Stays null when the bytes cannot be parsed, which is why callers assert on the result before
    // using it.
    plist_t root = nullptr;
    plist_from_memory(data.constData(), static_cast<uint32_t>(data.size()), &root);
    return root;
}

QString stringAt(plist_t objects, quint64 index)
{
    plist_t node = plist_array_get_item(objects, static_cast<uint32_t>(index));
    // libplist allocates the string and the caller has to free it. If the entry is missing or is
    // no string, the pointer stays null and the result is a null QString, so a comparison fails
    // instead of reading bad memory.
    char* text = nullptr;
    plist_get_string_val(node, &text);
    const QString result = QString::fromUtf8(text);
    free(text);
    return result;
}

quint64 uidValue(plist_t node)
{
    // Preset because libplist leaves the output alone when the node is not a UID; the answer is
    // then 0, the index of "$null".
    uint64_t value = 0;
    plist_get_uid_val(node, &value);
    return value;
}

QString classNameOf(plist_t objects, plist_t object)
{
    // An object holds only a reference to its class, so the name takes two steps: read the UID
    // under "$class", then look up that entry in the same "$objects" array.
    plist_t description = plist_array_get_item(objects, static_cast<uint32_t>(uidValue(plist_dict_get_item(object, "$class"))));
    char* text = nullptr;
    plist_get_string_val(plist_dict_get_item(description, "$classname"), &text);
    const QString result = QString::fromUtf8(text);
    free(text);
    return result;
}

} // namespace

TEST(KeyedArchiverTest, PlainValuesRoundTrip)
{
    // Has a millisecond part on purpose: the archive stores a date as a floating-point number of
    // seconds, and the reader must bring back exactly 789 ms.
    const QDateTime date = QDateTime(QDate(2021, 6, 30), QTime(12, 34, 56, 789), QTimeZone::utc());
    // The class name is what the secure reader is asked to allow for that value. Several rows sit
    // on an edge: an empty string that is not a null one, strings and data holding a zero byte,
    // which need an explicit length, an integer beyond 32 bits, empty collections inside an array,
    // and a key starting with the dollar sign that the format uses for its own keys.
    const struct {
        const char* label;
        QVariant value;
        QString className;
    } cases[] = {
        {"string", QStringLiteral("Tone \u00e9\u6f22 \U0001F600"), "NSString"},
        {"empty string", QString(QLatin1String("")), "NSString"},
        {"string holding U+0000", QString::fromUtf16(u"a\u0000b", 3), "NSString"},
        {"integer", qint64(-9000000000LL), "NSNumber"},
        {"bool", true, "NSNumber"},
        {"double", 0.1, "NSNumber"},
        {"data", QByteArray("\x00\x01\xff", 3), "NSData"},
        {"date", date, "NSDate"},
        {"file URL", QUrl::fromLocalFile(QStringLiteral("/home/me/My Photos/IMG 1.CR2")), "NSURL"},
        {"web URL", QUrl(QStringLiteral("https://example.org/a?b=c%20d")), "NSURL"},
        {"mixed array", QVariantList{1, QStringLiteral("two"), 3.5, false, QVariantList{}, QVariantMap{}}, "NSArray"},
        {"nested dictionary",
         QVariantMap{{QStringLiteral("a"), QVariantMap{{QStringLiteral("b"), QVariantList{date, QByteArray("x")}}}},
                     {QStringLiteral("$dollar"), 2}},
         "NSDictionary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QByteArray data = archive(c.value);
        NSError error;
        const QVariant back = NSKeyedUnarchiver::unarchivedObjectOfClass(c.className, data, &error);
        EXPECT_TRUE(error.isNull());
        // QVariant compares numbers by value across numeric types, so an int written as 1 matches
        // even if it comes back as a wider integer.
        EXPECT_EQ(back, c.value);
        // The legacy reader sees the same value.
        EXPECT_EQ(NSKeyedUnarchiver::unarchiveObjectWithData(data), c.value);
    }
}

// Above INT64_MAX the integer takes the format's 16-byte form: readable, never negative.
TEST(KeyedArchiverTest, UnsignedIntegersAboveTheSignedRangeStayReadable)
{
    // The value is 18446744073709551615; the same bits taken as a signed 64-bit integer would read
    // as -1.
    const QByteArray data = archive(QVariant(std::numeric_limits<quint64>::max()));
    ASSERT_FALSE(data.isEmpty());
    NSError error;
    EXPECT_TRUE(propertyListFromData(data, &error).isValid()) << error.localizedDescription().toStdString();
    const QVariant back = NSKeyedUnarchiver::unarchiveObjectWithData(data);
    EXPECT_TRUE(back.isValid());
    // Compares after conversion, so the test fixes the number but not which type the variant
    // holds.
    EXPECT_EQ(back.toULongLong(), std::numeric_limits<quint64>::max());
}

TEST(KeyedArchiverTest, TypedCoderCallsRoundTripAndMissingKeysReadZero)
{
    auto node = std::make_shared<ArchiveNode>();
    node->name = QStringLiteral("Crop");
    // This is -1099511627776, which would be cut if it passed through 32 bits.
    node->count = -(qint64(1) << 40);
    node->small = -7;
    node->flag = true;
    // One third has no exact binary form, so the equality below holds only if no bit of the double
    // is lost. The float 0.1f checks the same for single precision.
    node->ratio = 1.0 / 3.0;
    node->scale = 0.1f;
    node->point = {0.1, -2};
    node->size = {3000, 2000.25};
    // Geometry is stored as text, so a negative fraction and a value small enough to need an
    // exponent check both the printing and the parsing.
    node->rect = {{-1.5, 1e-7}, {6000, 4000}};
    node->bytes = QByteArray(5000, '\x7f');
    node->url = QUrl::fromLocalFile(QStringLiteral("/tmp/a b.jpg"));
    node->date = QDateTime::fromMSecsSinceEpoch(1600000000123, QTimeZone::utc());
    node->extra = QVariantList{QStringLiteral("x"), 2};

    NSError error;
    // The template argument supplies the allowed root class, and the result is null on failure, so
    // the assertion prints the error's description before anything is dereferenced.
    auto back = NSKeyedUnarchiver::unarchivedObjectOfClass<ArchiveNode>(archive(variantFromObject(node)), &error);
    ASSERT_TRUE(back) << qPrintable(error.userInfo().value("NSDebugDescription").toString());
    EXPECT_EQ(back->name, node->name);
    EXPECT_EQ(back->count, node->count);
    EXPECT_EQ(back->small, node->small);
    EXPECT_TRUE(back->flag);
    EXPECT_EQ(back->ratio, node->ratio);
    EXPECT_EQ(back->scale, node->scale);
    EXPECT_EQ(back->point, node->point);
    EXPECT_EQ(back->size, node->size);
    EXPECT_EQ(back->rect, node->rect);
    EXPECT_EQ(back->bytes, node->bytes);
    EXPECT_EQ(back->url, node->url);
    EXPECT_EQ(back->date, node->date);
    EXPECT_EQ(back->extra, node->extra);

    // An object that wrote none of the keys: every read answers its zero value, no error.
    NSKeyedArchiver archiver(false);
    // The record does not support secure coding, so the archiver above is created without that
    // demand.
    archiver.encodeObject(variantFromObject(std::make_shared<LegacyRecord>(QStringLiteral("t"))), kRoot);
    NSKeyedUnarchiver unarchiver(archiver.encodedData());
    unarchiver.setRequiresSecureCoding(false);
    // These calls address the top level of the archive, where the root is the only key, and not
    // the fields of the record.
    EXPECT_TRUE(unarchiver.containsValueForKey(kRoot));
    EXPECT_FALSE(unarchiver.containsValueForKey(QStringLiteral("absent")));
    EXPECT_FALSE(unarchiver.decodeBoolForKey(QStringLiteral("absent")));
    EXPECT_EQ(unarchiver.decodeIntForKey(QStringLiteral("absent")), 0);
    EXPECT_EQ(unarchiver.decodeRectForKey(QStringLiteral("absent")), NSRect{});
    EXPECT_FALSE(unarchiver.decodeObjectForKey(QStringLiteral("absent")).isValid());
    // A missing key must not leave an error behind; otherwise optional fields could not be told
    // from a broken archive.
    EXPECT_TRUE(unarchiver.error().isNull());
}

TEST(KeyedArchiverTest, SharedObjectsAreArchivedOnceAndDecodeToOneObject)
{
    // The same node is reachable four ways: as the child, as the first and third of the children,
    // and inside the dictionary. It must nevertheless be written once.
    auto shared = std::make_shared<ArchiveNode>();
    shared->name = QStringLiteral("shared");
    auto owner = std::make_shared<ArchiveNode>();
    owner->child = shared;
    owner->children = {shared, std::make_shared<ArchiveNode>(), shared};
    owner->extra = QVariantMap{{QStringLiteral("again"), variantFromObject(shared)}};

    const QByteArray data = archive(variantFromObject(owner));

    plist_t root = parse(data);
    ASSERT_TRUE(root);
    plist_t objects = plist_dict_get_item(root, "$objects");
    int nodes = 0;
    for (uint32_t i = 0; i < plist_array_get_size(objects); ++i) {
        plist_t item = plist_array_get_item(objects, i);
        // Class descriptions are dictionaries too, but they have no "$class" of their own. Testing
        // for the key first keeps them out of the count and keeps classNameOf from following a
        // reference that does not exist.
        if (plist_get_node_type(item) == PLIST_DICT && plist_dict_get_item(item, "$class")
            && classNameOf(objects, item) == QLatin1String("ArchiveNode"))
            ++nodes;
    }
    plist_free(root);
    EXPECT_EQ(nodes, 3); // owner, shared, the one other child

    auto back = NSKeyedUnarchiver::unarchivedObjectOfClass<ArchiveNode>(data, nullptr);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->children.size(), 3);
    // Comparing shared pointers compares addresses, so this checks that one object was restored,
    // not merely equal copies. The node between them has to stay a separate object.
    EXPECT_EQ(back->child, back->children[0]);
    EXPECT_EQ(back->child, back->children[2]);
    EXPECT_NE(back->child, back->children[1]);
    EXPECT_EQ(objectFromVariant(back->extra.toMap().value(QStringLiteral("again"))), back->child);
    EXPECT_EQ(back->child->name, QStringLiteral("shared"));
}

TEST(KeyedArchiverTest, WritesThePlatformFormat)
{
    auto node = std::make_shared<ArchiveNode>();
    node->point = {1.5, -2};
    node->rect = {{0, 0}, {0.1, 3}};
    node->url = QUrl::fromLocalFile(QStringLiteral("/p/x y.jpg"));
    // One day after the start of 2001 in UTC, the moment that stored dates count from, so 86400
    // seconds are expected below.
    node->date = QDateTime(QDate(2001, 1, 2), QTime(0, 0), QTimeZone::utc());
    node->children = {std::make_shared<ArchiveNode>()};
    const QByteArray data = archive(variantFromObject(node));
    ASSERT_TRUE(data.startsWith("bplist00"));

    plist_t root = parse(data);
    ASSERT_TRUE(root);
    char* text = nullptr;
    plist_get_string_val(plist_dict_get_item(root, "$archiver"), &text);
    EXPECT_STREQ(text, "NSKeyedArchiver");
    free(text);
    uint64_t version = 0;
    plist_get_uint_val(plist_dict_get_item(root, "$version"), &version);
    EXPECT_EQ(version, 100000u);
    plist_t objects = plist_dict_get_item(root, "$objects");
    EXPECT_EQ(stringAt(objects, 0), QStringLiteral("$null"));

    plist_t top = plist_dict_get_item(root, "$top");
    // The top dictionary does not hold the root itself but its index, so one more lookup in
    // "$objects" is needed to reach it.
    plist_t object = plist_array_get_item(objects, static_cast<uint32_t>(uidValue(plist_dict_get_item(top, "root"))));
    EXPECT_EQ(classNameOf(objects, object), QStringLiteral("ArchiveNode"));
    plist_t description = plist_array_get_item(objects, static_cast<uint32_t>(uidValue(plist_dict_get_item(object, "$class"))));
    plist_t classes = plist_dict_get_item(description, "$classes");
    // The entries are the class and its one registered ancestor, NSObject.
    ASSERT_EQ(plist_array_get_size(classes), 2u);

    // A point and a rectangle are separate string entries reached by reference, while the flag and
    // the numbers checked next lie directly in the object's dictionary.
    EXPECT_EQ(stringAt(objects, uidValue(plist_dict_get_item(object, "point"))), QStringLiteral("{1.5, -2}"));
    EXPECT_EQ(stringAt(objects, uidValue(plist_dict_get_item(object, "rect"))), QStringLiteral("{{0, 0}, {0.1, 3}}"));
    EXPECT_EQ(plist_get_node_type(plist_dict_get_item(object, "flag")), PLIST_BOOLEAN);
    EXPECT_EQ(plist_get_node_type(plist_dict_get_item(object, "ratio")), PLIST_REAL);
    // libplist reports integers under this type whether or not they are signed, so it does not
    // mean that count lost its sign.
    EXPECT_EQ(plist_get_node_type(plist_dict_get_item(object, "count")), PLIST_UINT);

    plist_t url = plist_array_get_item(objects, static_cast<uint32_t>(uidValue(plist_dict_get_item(object, "url"))));
    EXPECT_EQ(classNameOf(objects, url), QStringLiteral("NSURL"));
    // Index 0 is "$null", which here says that the URL has no base and that the relative part is
    // the complete address.
    EXPECT_EQ(uidValue(plist_dict_get_item(url, "NS.base")), 0u);
    // The stored text is the encoded URL, so the space in the path appears as %20.
    EXPECT_EQ(stringAt(objects, uidValue(plist_dict_get_item(url, "NS.relative"))), QStringLiteral("file:///p/x%20y.jpg"));

    plist_t date = plist_array_get_item(objects, static_cast<uint32_t>(uidValue(plist_dict_get_item(object, "date"))));
    EXPECT_EQ(classNameOf(objects, date), QStringLiteral("NSDate"));
    double seconds = 0;
    plist_get_real_val(plist_dict_get_item(date, "NS.time"), &seconds);
    EXPECT_EQ(seconds, 86400.0);

    plist_t array = plist_array_get_item(objects, static_cast<uint32_t>(uidValue(plist_dict_get_item(object, "children"))));
    EXPECT_EQ(classNameOf(objects, array), QStringLiteral("NSArray"));
    EXPECT_EQ(plist_array_get_size(plist_dict_get_item(array, "NS.objects")), 1u);
    plist_free(root);
}

TEST(KeyedArchiverTest, ReadsAnArchiveWrittenByThePlatform)
{
    // Mutable collections, a shared string, a URL relative to a base, inline scalars.
    const QByteArray xml = xmlArchive(
        // 1: the root ArchiveNode
        "<dict><key>$class</key>" + uid(9) + "<key>name</key>" + uid(2)
        + "<key>count</key><integer>-42</integer><key>flag</key><true/><key>ratio</key><real>0.5</real>"
          "<key>point</key>"
        + uid(3) + "<key>rect</key>" + uid(4) + "<key>url</key>" + uid(5) + "<key>extra</key>" + uid(10)
        + "<key>date</key>" + uid(14) + "</dict>\n"
        + "<string>Hand made</string>\n"              // 2
          "<string>{0.25, 0.75}</string>\n"           // 3
          "<string>{{10, 20}, {300, 400}}</string>\n" // 4
          "<dict><key>NS.base</key>"                  // 5: URL relative to 6
        + uid(6) + "<key>NS.relative</key>" + uid(8) + "<key>$class</key>" + uid(15) + "</dict>\n"
        + "<dict><key>NS.base</key>" + uid(0) + "<key>NS.relative</key>" + uid(7) + "<key>$class</key>" + uid(15)
        + "</dict>\n"                                       // 6
          "<string>file:///photos/</string>\n"              // 7
          "<string>Summer%20Trip/IMG_0001.CR2</string>\n"   // 8
        + classDescription({"ArchiveNode", "NSObject"})     // 9
        + "<dict><key>NS.keys</key><array>" + uid(11) + "</array><key>NS.objects</key><array>" + uid(12)
        + "</array><key>$class</key>" + uid(16) + "</dict>\n" // 10: NSMutableDictionary
        + "<string>list</string>\n"                           // 11
          "<dict><key>NS.objects</key><array>"                // 12: NSMutableArray
        + uid(13) + uid(2) + "</array><key>$class</key>" + uid(17) + "</dict>\n"
        + "<integer>7</integer>\n"                                                               // 13
          "<dict><key>NS.time</key><real>86400.5</real><key>$class</key>" + uid(18) + "</dict>\n" // 14
        + classDescription({"NSURL", "NSObject"})                                                // 15
        + classDescription({"NSMutableDictionary", "NSDictionary", "NSObject"})                  // 16
        + classDescription({"NSMutableArray", "NSArray", "NSObject"})                            // 17
        + classDescription({"NSDate", "NSObject"}));                                            // 18

    // The XML form is tested in every run. The binary form is added only where the plistutil tool
    // is installed, so a machine without it still passes with one form.
    QList<QByteArray> forms = {xml};
    const QString plistutil = QStandardPaths::findExecutable(QStringLiteral("plistutil"));
    if (!plistutil.isEmpty()) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QFile in(dir.filePath(QStringLiteral("in.plist")));
        ASSERT_TRUE(in.open(QIODevice::WriteOnly));
        in.write(xml);
        // Closing flushes the buffered bytes; without it the other process could find an empty or
        // partial file.
        in.close();
        const QString out = dir.filePath(QStringLiteral("out.plist"));
        // Zero is the tool's success code; QProcess::execute answers a negative number if the tool
        // cannot start or crashes, so that fails here too.
        ASSERT_EQ(QProcess::execute(plistutil, {QStringLiteral("-i"), in.fileName(), QStringLiteral("-o"), out,
                                                QStringLiteral("-f"), QStringLiteral("bin")}),
                  0);
        QFile binary(out);
        ASSERT_TRUE(binary.open(QIODevice::ReadOnly));
        // Read into memory now, because the temporary directory and its files are deleted at the
        // end of this block.
        forms.append(binary.readAll());
        EXPECT_TRUE(forms.last().startsWith("bplist00"));
    }

    for (const QByteArray& data : forms) {
        NSError error;
        auto node = NSKeyedUnarchiver::unarchivedObjectOfClass<ArchiveNode>(data, &error);
        ASSERT_TRUE(node) << qPrintable(error.userInfo().value("NSDebugDescription").toString());
        EXPECT_EQ(node->name, QStringLiteral("Hand made"));
        EXPECT_EQ(node->count, -42);
        EXPECT_TRUE(node->flag);
        EXPECT_EQ(node->ratio, 0.5);
        EXPECT_EQ(node->point, (NSPoint{0.25, 0.75}));
        EXPECT_EQ(node->rect, (NSRect{{10, 20}, {300, 400}}));
        EXPECT_EQ(node->url.toLocalFile(), QStringLiteral("/photos/Summer Trip/IMG_0001.CR2"));
        // 86400.5 seconds are one day and 500 ms after the start of 2001.
        EXPECT_EQ(node->date, QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), QTimeZone::utc()));
        // The archive names the mutable collection classes, while the field allows only
        // NSDictionary and NSArray; they are admitted through their superclasses. The string in
        // the list is entry 2, the same one that supplies the name.
        EXPECT_EQ(node->extra,
                  QVariant(QVariantMap{{QStringLiteral("list"), QVariantList{7, QStringLiteral("Hand made")}}}));
    }
}

TEST(KeyedArchiverTest, SecureDecodingAdmitsOnlyAllowedSecureClasses)
{
    // The counter is static, so a repeated run in one process would otherwise start from the 1
    // left by the legacy read below.
    Intruder::constructed = 0;
    // A class outside the allowed list, nested inside an allowed object.
    auto node = std::make_shared<ArchiveNode>();
    // Writing succeeds because Intruder supports secure coding; only the reader's allowed list for
    // this field rules it out.
    node->extra = QVariantList{variantFromObject(std::make_shared<Intruder>())};
    const QByteArray withIntruder = archive(variantFromObject(node));

    NSError error;
    EXPECT_FALSE(NSKeyedUnarchiver::unarchivedObjectOfClass<ArchiveNode>(withIntruder, &error));
    EXPECT_EQ(error.code(), NSCoderReadCorruptError);
    EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
    // Zero shows that the class was rejected by name before an instance was made, so none of its
    // decoding code ran.
    EXPECT_EQ(Intruder::constructed, 0);
    // The root itself must be of an allowed class.
    error = {};
    // Here the root is the mismatch: the archive holds an ArchiveNode while only a string is
    // allowed.
    EXPECT_FALSE(NSKeyedUnarchiver::unarchivedObjectOfClass(QStringLiteral("NSString"), withIntruder, &error).isValid());
    EXPECT_EQ(error.code(), NSCoderReadCorruptError);
    // Without secure coding the same archive decodes.
    EXPECT_TRUE(objectFromVariant<ArchiveNode>(NSKeyedUnarchiver::unarchiveObjectWithData(withIntruder)));
    EXPECT_EQ(Intruder::constructed, 1);

    // A class without secure coding: the secure archiver refuses it, the legacy one writes
    // it, the secure reader refuses it even when allowed, and the legacy reader reads it.
    const auto record = std::make_shared<LegacyRecord>(QStringLiteral("preset"));
    // Cleared before each further check, so that a code left by an earlier failure cannot satisfy
    // the next expectation.
    error = {};
    EXPECT_TRUE(NSKeyedArchiver::archivedDataWithRootObject(record, true, &error).isEmpty());
    EXPECT_EQ(error.code(), NSCoderInvalidValueError);
    // Called without the secure argument, this overload writes a class that has only plain coding.
    const QByteArray legacy = NSKeyedArchiver::archivedDataWithRootObject(record);
    ASSERT_FALSE(legacy.isEmpty());
    error = {};
    // The class is exactly the one asked for; the refusal comes from its lack of secure coding,
    // not from the allowed list.
    EXPECT_FALSE(NSKeyedUnarchiver::unarchivedObjectOfClass<LegacyRecord>(legacy, &error));
    EXPECT_EQ(error.code(), NSCoderReadCorruptError);
    auto back = objectFromVariant<LegacyRecord>(NSKeyedUnarchiver::unarchiveObjectWithData(legacy));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title, QStringLiteral("preset"));

    // Allowing a base class admits its subclasses; the base itself is never instantiated.
    const QByteArray step = archive(variantFromObject(std::make_shared<ConcreteStep>()));
    EXPECT_TRUE(NSKeyedUnarchiver::unarchivedObjectOfClass<ConcreteStep>(step, nullptr));
    EXPECT_TRUE(NSKeyedUnarchiver::unarchivedObjectOfClass<AbstractStep>(step, nullptr));
    // The order runs from the class up to the root, as in the "$classes" list of an archive.
    EXPECT_EQ(NSCodingRegistry::classChain(QStringLiteral("ConcreteStep")),
              (QStringList{"ConcreteStep", "AbstractStep", "NSObject"}));
    error = {};
    // The helper also checks that writing the base object succeeds, so the failure expected here
    // belongs to the reader. Even the legacy reader, which has no allowed list, must not build an
    // abstract class.
    EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(
                     archive(variantFromObject(std::make_shared<AbstractStep>())), &error)
                     .isValid());
    EXPECT_EQ(error.code(), NSCoderReadCorruptError);

    // Mutable and immutable collections admit each other.
    EXPECT_TRUE(NSKeyedUnarchiver::unarchivedObjectOfClass(QStringLiteral("NSObject"),
                                                           archive(variantFromObject(std::make_shared<ArchiveNode>())), nullptr)
                    .isValid());
    EXPECT_TRUE(NSKeyedUnarchiver::unarchivedObjectOfClass(QStringLiteral("NSMutableDictionary"),
                                                           archive(QVariantMap{{QStringLiteral("k"), 1}}), nullptr)
                    .isValid());
}

TEST(KeyedArchiverTest, HostileArchivesGiveErrors)
{
    const QString nodeClass = classDescription({"ArchiveNode", "NSObject"});
    QString deep;
    // Entry i is an array whose only element is entry i + 1, so 1 leads to 2 and so on up to 1000,
    // which holds the leaf at 1001. All of them share the class description at 1002, and the two
    // entries appended after the loop must keep that order.
    for (int i = 1; i <= 1000; ++i)
        deep += "<dict><key>NS.objects</key><array>" + uid(i + 1) + "</array><key>$class</key>" + uid(1002) + "</dict>\n";
    deep += "<string>leaf</string>\n" + classDescription({"NSArray", "NSObject"});

    // Nested far beyond what a recursive parser could follow on a normal stack. It is not an
    // archive at all, so it tests the property list layer beneath the reader.
    const QByteArray deepPlist = "<plist version=\"1.0\">" + QByteArray("<array>").repeated(100000)
                                 + QByteArray("</array>").repeated(100000) + "</plist>";
    // The numbers passed to uid count from 1 in the order the entries are written, so inserting an
    // entry in a row shifts the references after it. Most rows spoil one thing only, so that the
    // expected error has one cause. The 32-bit row uses 4294967296, which is 2 to the power of 32
    // and would turn into 0 if it were simply cut.
    const struct {
        const char* label;
        QByteArray data;
        // Rows that give no code expect the general corrupt-archive error; only the refusing
        // object names its own, the 7 it sets while decoding.
        qint64 code = NSCoderReadCorruptError;
    } cases[] = {
        {"empty", QByteArray()},
        {"property list nested 100000 deep", deepPlist},
        {"NUL inside a dictionary key",
         QByteArray::fromBase64("YnBsaXN0MDDSAQIDBFkkYXJjaGl2ZXJTYQBiXxAPTlNLZXllZEFyY2hpdmVyEAEIDRcbLQAAAAAAAAEBAAAAAAAAAAUA"
                                "AAAAAAAAAAAAAAAAAAAv")},
        {"not a plist", QByteArray("hello, archive")},
        {"plist but not an archive", QByteArray("<plist version=\"1.0\"><dict><key>a</key><integer>1</integer></dict></plist>")},
        {"root out of range", xmlArchive("<string>x</string>\n", 5)},
        {"reference out of range", xmlArchive("<dict><key>$class</key>" + uid(2) + "<key>child</key>" + uid(99) + "</dict>\n" + nodeClass)},
        {"object contains itself", xmlArchive("<dict><key>$class</key>" + uid(2) + "<key>child</key>" + uid(1) + "</dict>\n" + nodeClass)},
        {"two objects contain each other",
         xmlArchive("<dict><key>$class</key>" + uid(3) + "<key>child</key>" + uid(2) + "</dict>\n<dict><key>$class</key>" + uid(3)
                    + "<key>child</key>" + uid(1) + "</dict>\n" + nodeClass)},
        {"array holding itself", xmlArchive("<dict><key>NS.objects</key><array>" + uid(1) + "</array><key>$class</key>" + uid(2) + "</dict>\n" + classDescription({"NSArray", "NSObject"}))},
        {"nesting 1000 deep", xmlArchive(deep)},
        {"unknown class", xmlArchive("<dict><key>$class</key>" + uid(2) + "</dict>\n" + classDescription({"NSTask", "NSObject"}))},
        {"class reference to a string", xmlArchive("<dict><key>$class</key>" + uid(2) + "</dict>\n<string>ArchiveNode</string>\n")},
        {"object without class", xmlArchive("<dict><key>name</key>" + uid(0) + "</dict>\n")},
        {"number where an object belongs", xmlArchive("<dict><key>$class</key>" + uid(2) + "<key>child</key><integer>3</integer></dict>\n" + nodeClass)},
        {"string where a bool belongs", xmlArchive("<dict><key>$class</key>" + uid(2) + "<key>flag</key><string>YES</string></dict>\n" + nodeClass)},
        {"integer too large for 32 bits", xmlArchive("<dict><key>$class</key>" + uid(2) + "<key>small</key><integer>4294967296</integer></dict>\n" + nodeClass)},
        {"keys and objects differ in number",
         xmlArchive("<dict><key>NS.keys</key><array>" + uid(3) + "</array><key>NS.objects</key><array/><key>$class</key>" + uid(2)
                    + "</dict>\n" + classDescription({"NSDictionary", "NSObject"}) + "<string>k</string>\n")},
        {"array element is not a reference", xmlArchive("<dict><key>NS.objects</key><array><integer>1</integer></array><key>$class</key>" + uid(2) + "</dict>\n" + classDescription({"NSArray", "NSObject"}))},
        {"date out of range", xmlArchive("<dict><key>NS.time</key><real>1e300</real><key>$class</key>" + uid(2) + "</dict>\n" + classDescription({"NSDate", "NSObject"}))},
        {"refusing object", xmlArchive("<dict><key>$class</key>" + uid(2) + "</dict>\n" + classDescription({"Refusing", "NSObject"})), 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        NSError secureError;
        // NSObject is the ancestor of the registered classes, so allowing it rules out the allowed
        // list as the reason and leaves the broken content as the cause of the error.
        EXPECT_FALSE(NSKeyedUnarchiver::unarchivedObjectOfClasses({QStringLiteral("NSObject")}, c.data, &secureError).isValid());
        EXPECT_EQ(secureError.code(), c.code);
        NSError legacyError;
        // The legacy reader must report the same code, since these checks do not depend on secure
        // decoding.
        EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(c.data, &legacyError).isValid());
        EXPECT_EQ(legacyError.code(), c.code);
    }
}

TEST(KeyedArchiverTest, TruncatedAndRandomBytesGiveErrors)
{
    auto node = std::make_shared<ArchiveNode>();
    node->name = QStringLiteral("truncate me");
    node->children = {std::make_shared<ArchiveNode>(), std::make_shared<ArchiveNode>()};
    node->extra = QVariantMap{{QStringLiteral("k"), QVariantList{1, 2.5, QStringLiteral("s")}}};
    const QByteArray data = archive(variantFromObject(node));

    // Tries each proper prefix, from no bytes to all but the last. A binary property list keeps
    // its trailer at the very end, so a cut of even one byte damages the part that locates
    // everything else.
    for (qsizetype length = 0; length < data.size(); ++length) {
        NSError error;
        const QVariant back = NSKeyedUnarchiver::unarchivedObjectOfClass(QStringLiteral("ArchiveNode"), data.left(length), &error);
        EXPECT_FALSE(back.isValid()) << "length " << length;
        EXPECT_FALSE(error.isNull()) << "length " << length;
    }

    // A fixed seed gives the same bytes in each run, so a failing round can be repeated.
    QRandomGenerator random(20260101);
    for (int round = 0; round < 300; ++round) {
        // The upper bound is exclusive, giving 1 to 599 bytes; the uninitialized content is
        // overwritten by the loop that follows.
        QByteArray noise(static_cast<qsizetype>(random.bounded(1, 600)), Qt::Uninitialized);
        for (char& byte : noise)
            byte = static_cast<char>(random.bounded(256));
        // Odd rounds start with the binary signature, so the noise gets past format detection and
        // into the binary parser; even rounds test the detection itself.
        if (round % 2)
            noise.prepend("bplist00");
        NSError error;
        EXPECT_FALSE(NSKeyedUnarchiver::unarchivedObjectOfClass(QStringLiteral("ArchiveNode"), noise, &error).isValid());
        EXPECT_FALSE(error.isNull());

        // Flipped bytes in a valid archive: anything but a crash is acceptable.
        QByteArray damaged = data;
        // Four random writes may hit the same place or store the byte already there, so the
        // archive can come out unchanged and still decode. That is why neither result is checked
        // below.
        for (int flips = 0; flips < 4; ++flips)
            damaged[random.bounded(static_cast<int>(damaged.size()))] = static_cast<char>(random.bounded(256));
        NSKeyedUnarchiver::unarchivedObjectOfClass(QStringLiteral("ArchiveNode"), damaged, nullptr);
        NSKeyedUnarchiver::unarchiveObjectWithData(damaged);
    }
}

TEST(KeyedArchiverTest, ArchiverRefusesWhatItCannotWrite)
{
    NSError error;
    // A reference cycle would decode to nothing; refuse it while writing.
    auto a = std::make_shared<ArchiveNode>();
    // The node now owns itself through its shared pointer, the smallest possible cycle.
    a->child = a;
    EXPECT_TRUE(NSKeyedArchiver::archivedDataWithRootObject(a, true, &error).isEmpty());
    EXPECT_EQ(error.code(), NSCoderInvalidValueError);
    // Breaks the cycle; otherwise the reference count could never reach zero and the node would
    // leak.
    a->child.reset();

    // An object without coding, and a value type no archive holds.
    error = {};
    // Secure coding is switched off here and in the next check, so the refusal can only come from
    // the value itself.
    EXPECT_TRUE(NSKeyedArchiver::archivedDataWithRootObject(std::make_shared<NSObject>(), false, &error).isEmpty());
    EXPECT_EQ(error.code(), NSCoderInvalidValueError);
    error = {};
    EXPECT_TRUE(NSKeyedArchiver::archivedDataWithRootObject(QVariant(QSize(1, 2)), false, &error).isEmpty());
    EXPECT_EQ(error.code(), NSCoderInvalidValueError);

    // Writer and reader share one nesting limit: what one writes the other reads.
    QVariant nested = 1;
    // Wraps the number 1 in 200 lists, one inside the other. That depth must pass both ways, and
    // the one further list added below, the 201st, must be refused by the writer.
    for (int i = 0; i < 200; ++i)
        nested = QVariantList{nested};
    error = {};
    EXPECT_EQ(NSKeyedUnarchiver::unarchiveObjectWithData(archive(nested), &error), nested);
    EXPECT_TRUE(error.isNull());
    EXPECT_TRUE(NSKeyedArchiver::archivedDataWithRootObject(QVariantList{nested}, true, &error).isEmpty());
    EXPECT_FALSE(error.isNull());
}

TEST(KeyedArchiverTest, ClassNamesCanBeMapped)
{
    NSKeyedArchiver archiver;
    // The name to write comes first and the real class second. It has to be set before encoding,
    // since the object's class name is written along with it.
    archiver.setClassName(QStringLiteral("OldArchiveNode"), QStringLiteral("ArchiveNode"));
    auto node = std::make_shared<ArchiveNode>();
    node->name = QStringLiteral("renamed");
    archiver.encodeObject(node, kRoot);
    const QByteArray data = archiver.encodedData();

    // Without a mapping the reader meets a name that no class was registered under, so nothing is
    // decoded.
    EXPECT_FALSE(NSKeyedUnarchiver::unarchivedObjectOfClass<ArchiveNode>(data, nullptr));
    NSKeyedUnarchiver unarchiver(data);
    // The order is reversed on the reading side: first the class to build, then the name found in
    // the archive. The allowed class below is then given by its current name.
    unarchiver.setClass(QStringLiteral("ArchiveNode"), QStringLiteral("OldArchiveNode"));
    auto back = unarchiver.decodeObjectOfClass<ArchiveNode>(kRoot);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, QStringLiteral("renamed"));
}

TEST(KeyedArchiverTest, GeometryStringForms)
{
    EXPECT_EQ(NSStringFromPoint({0.1, -3}), QStringLiteral("{0.1, -3}"));
    EXPECT_EQ(NSStringFromSize({6000, 4000}), QStringLiteral("{6000, 4000}"));
    // Numbers are printed in their short form, and an exponent has at least two digits, as in
    // 1e-09.
    EXPECT_EQ(NSStringFromRect({{1, 2.5}, {3, 1e-9}}), QStringLiteral("{{1, 2.5}, {3, 1e-09}}"));
    // The space that the writer puts after a comma is optional when reading.
    EXPECT_EQ(NSRectFromString(QStringLiteral("{{1,2},{3,4}}")), (NSRect{{1, 2}, {3, 4}}));
    // Exponents and a missing leading zero are understood: 1.5e2 is 150 and -.5 is -0.5.
    EXPECT_EQ(NSPointFromString(QStringLiteral("{1.5e2, -.5}")), (NSPoint{150, -0.5}));
    // These fractions need up to 17 significant digits to come back exactly, so printing with
    // fewer would fail here.
    EXPECT_EQ(NSPointFromString(NSStringFromPoint({1.0 / 3.0, 2.0 / 7.0})), (NSPoint{1.0 / 3.0, 2.0 / 7.0}));
    // With one of four numbers missing, the whole rectangle becomes zero; the 1, 2 and 3 already
    // read are not kept.
    EXPECT_EQ(NSRectFromString(QStringLiteral("{{1, 2}, {3}}")), NSRect{});
    EXPECT_EQ(NSSizeFromString(QStringLiteral("garbage")), NSSize{});
}
