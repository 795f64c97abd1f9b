/*
 * Checks the binary property-list writer by reading its output back, by letting the external tool
 * plistutil convert it to XML, and by inspecting the trailer bytes directly. One table of named
 * cases feeds both the round trip and the external check, with results compared against the
 * normalized form of the input. Two further tests cover the merging of equal values and the values
 * the writer must refuse.
 */
#include "platform/foundation/NSError.h"
#include "platform/foundation/PropertyList.h"

#include <QDateTime>
#include <QPoint>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

// Without an offset in the text, Qt parses it as local time. Setting the spec afterwards keeps the
// clock reading and relabels it, so 12:34 stays 12:34 in UTC whatever zone the machine is in.
QDateTime utc(const char* iso)
{
    QDateTime date = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    date.setTimeSpec(Qt::UTC);
    return date;
}

// Steps of 7 from -1000 keep the values distinct, so the writer cannot merge any: 300 integers and
// their array make 301 objects, too many for one-byte references.
QVariantList distinctIntegers(int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list.append(qint64(i) * 7 - 1000);
    return list;
}

QVariantList distinctStrings(int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list.append(QStringLiteral("entry %1").arg(i));
    return list;
}

// Even indexes hold integers and odd ones strings such as "v1". Nothing repeats, so 300 keys, 300
// values and the dictionary itself make 601 objects.
QVariantMap manyKeys(int count)
{
    QVariantMap map;
    for (int i = 0; i < count; ++i)
        map.insert(QStringLiteral("k%1").arg(i), i % 2 == 0 ? QVariant(qint64(i)) : QVariant(QStringLiteral("v%1").arg(i)));
    return map;
}

struct Trailer {
    int offsetSize = 0;
    int refSize = 0;
    quint64 objectCount = 0;
};

// Decodes the last 32 bytes by hand, independently of the reader under test: byte 6 is the offset
// size, byte 7 the reference size, and bytes 8 to 15 the object count.
Trailer trailerOf(const QByteArray& data)
{
    Trailer trailer;
    // An 8-byte header and a 32-byte trailer are the least a list can have; anything shorter gives
    // a trailer of zeros.
    if (data.size() < 40)
        return trailer;
    const auto* t = reinterpret_cast<const uchar*>(data.constData()) + data.size() - 32;
    trailer.offsetSize = t[6];
    trailer.refSize = t[7];
    // The count is big-endian, so each step shifts the earlier bytes up: final bytes 0x03 0xEB
    // give 3 * 256 + 235 = 1003.
    for (int i = 8; i < 16; ++i)
        trailer.objectCount = (trailer.objectCount << 8) | t[i];
    return trailer;
}

struct Case {
    const char* name;
    QVariant value;
    int refSize; // 0: not checked
};

std::vector<Case> cases()
{
    const QString longText(300, QLatin1Char('x'));
    // Values sit on both sides of each change in encoding. Lengths 14, 15 and 16 straddle the
    // marker's four-bit length, where 15 means that the real length follows. Integers step over
    // the one-, two- and four-byte limits, and 70000 strings push references past two bytes, where
    // the expected width is four, not three.
    return {
        {"integers of every width", QVariantList{qint64(0), qint64(255), qint64(256), qint64(65535), qint64(65536),
                                                 qint64(0xFFFFFFFFLL), qint64(0x100000000LL),
                                                 std::numeric_limits<qint64>::max()}, 1},
        {"negative integers", QVariantList{qint64(-1), qint64(-256), qint64(-70000), std::numeric_limits<qint64>::min()}, 1},
        {"reals", QVariantList{0.0, -0.0, 3.0, 0.1, -1.5e-300, 1e308}, 1},
        {"unicode strings", QVariantList{QStringLiteral("é"), QStringLiteral("日本語のテキスト"), QStringLiteral("😀 surrogates"),
                                         QStringLiteral("mixed ascii and ∑")}, 1},
        {"string lengths around the marker", QVariantList{QString(), QString(14, QLatin1Char('a')), QString(15, QLatin1Char('b')),
                                                           QString(16, QLatin1Char('c')), longText,
                                                           QString(300, QChar(0x00E9))}, 1},
        {"dates", QVariantList{utc("2019-07-04T12:34:56.789"), utc("1990-01-02T03:04:05.250"), utc("2001-01-01T00:00:00")}, 1},
        {"data", QVariantList{QByteArray(""), QByteArray(14, '\x01'), QByteArray(15, '\xfe'), QByteArray(70000, '\0')}, 1},
        {"uids", QVariantList{QVariant::fromValue(PropertyListUID{0}), QVariant::fromValue(PropertyListUID{255}),
                              QVariant::fromValue(PropertyListUID{256}), QVariant::fromValue(PropertyListUID{70000}),
                              QVariant::fromValue(PropertyListUID{0xFFFFFFFFu})}, 1},
        {"nested containers",
         QVariantMap{{QStringLiteral("a"), QVariantList{QVariantMap{{QStringLiteral("b"), QVariantList{QVariantList{}, true}}},
                                                       QVariantMap{}}},
                     {QStringLiteral("ключ"), false}}, 1},
        {"over 255 objects", distinctIntegers(300), 2},
        {"over 65535 objects", distinctStrings(70000), 4},
        {"dictionary of 300 keys", manyKeys(300), 2},
        {"scalar at the top", QVariant(QStringLiteral("alone")), 1},
    };
}

} // namespace

TEST(BinaryPropertyList, WrittenListsReadBackIdentically)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        NSError error;
        const QByteArray data = dataFromPropertyList(c.value, NSPropertyListBinaryFormat_v1_0, &error);
        ASSERT_FALSE(data.isEmpty()) << error.localizedDescription().toStdString();
        EXPECT_TRUE(data.startsWith("bplist00"));
        if (c.refSize) {
            EXPECT_EQ(trailerOf(data).refSize, c.refSize);
        }
        // Preset to the other format, so the check below passes only if the reader really reports
        // what it found.
        PropertyListFormat format = NSPropertyListXMLFormat_v1_0;
        const QVariant back = propertyListFromData(data, &error, &format);
        ASSERT_TRUE(back.isValid()) << error.userInfo().value(QStringLiteral("NSDebugDescription")).toString().toStdString();
        EXPECT_EQ(format, NSPropertyListBinaryFormat_v1_0);
        // The reader returns its own choice of types, so the input is normalized before comparing.
        EXPECT_EQ(back, normalizedPropertyList(c.value));
    }
}

// Another program's reader: what it turns into XML must be what we wrote.
TEST(BinaryPropertyList, AnotherReaderSeesTheSameList)
{
    const QString plistutil = QStandardPaths::findExecutable(QStringLiteral("plistutil"));
    if (plistutil.isEmpty())
        GTEST_SKIP() << "plistutil is not installed";
    QTemporaryDir dir;
    for (const Case& c : cases()) {
        if (std::string(c.name) == "dates")
            continue; // XML keeps whole seconds: below
        SCOPED_TRACE(c.name);
        // Both paths are reused by each case; asserting the tool's exit status keeps an output
        // left by the previous case from being taken for this one's.
        const QString in = dir.filePath(QStringLiteral("in.plist"));
        const QString out = dir.filePath(QStringLiteral("out.plist"));
        ASSERT_TRUE(writePropertyListToFile(c.value, in, NSPropertyListBinaryFormat_v1_0));
        ASSERT_EQ(QProcess::execute(plistutil, {QStringLiteral("-i"), in, QStringLiteral("-o"), out,
                                                QStringLiteral("-f"), QStringLiteral("xml")}),
                  0);
        PropertyListFormat format = NSPropertyListBinaryFormat_v1_0;
        const QVariant back = propertyListFromFile(out, nullptr, &format);
        EXPECT_EQ(format, NSPropertyListXMLFormat_v1_0);
        EXPECT_EQ(back, normalizedPropertyList(c.value));
    }
    // Dates through the XML form: whole seconds survive.
    const QString in = dir.filePath(QStringLiteral("date.plist"));
    const QString out = dir.filePath(QStringLiteral("date.xml"));
    const QDateTime date = utc("1990-01-02T03:04:05");
    ASSERT_TRUE(writePropertyListToFile(QVariantList{date}, in, NSPropertyListBinaryFormat_v1_0));
    ASSERT_EQ(QProcess::execute(plistutil, {QStringLiteral("-i"), in, QStringLiteral("-o"), out, QStringLiteral("-f"),
                                            QStringLiteral("xml")}),
              0);
    EXPECT_EQ(propertyListFromFile(out), QVariant(QVariantList{date}));
}

// Equal strings and integers are merged, but the 1000 equal dictionaries are each stored, which is
// why the count below is 1003 rather than 4.
TEST(BinaryPropertyList, EqualValuesAreStoredOnce)
{
    QVariantList list;
    for (int i = 0; i < 1000; ++i) {
        list.append(QStringLiteral("same"));
        list.append(qint64(42));
        list.append(QVariantMap{{QStringLiteral("same"), qint64(42)}}); // the key shares the string
    }
    const QByteArray data = dataFromPropertyList(list, NSPropertyListBinaryFormat_v1_0);
    // The array, one string, one integer and 1000 dictionaries.
    EXPECT_EQ(trailerOf(data).objectCount, 1003u);
    EXPECT_EQ(propertyListFromData(data), QVariant(list));

    // A boolean is no integer, and 1.0 is no 1, however equal their bits look.
    const QVariantList mixed{true, qint64(1), 1.0, false, qint64(0), 0.0};
    const QByteArray mixedData = dataFromPropertyList(mixed, NSPropertyListBinaryFormat_v1_0);
    // The array and its six elements. Merging true with 1, or 0 with 0.0, would lower the count.
    EXPECT_EQ(trailerOf(mixedData).objectCount, 7u);
    const QVariantList back = propertyListFromData(mixedData).toList();
    ASSERT_EQ(back.size(), 6);
    // Types are compared rather than values, because QVariant equality can convert between numeric
    // types and would hide a boolean read back as an integer.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(back[i].typeId(), normalizedPropertyList(mixed[i]).typeId()) << i;
}

TEST(BinaryPropertyList, RefusedValuesWriteNothing)
{
    // In order: an invalid variant, a type with no property-list form, a string with an embedded
    // NUL, an integer above the signed 64-bit range, a date in 2200, and a UID of 2^32, one more
    // than the largest that the round trip accepts.
    const QVariant refused[] = {
        QVariantList{qint64(1), QVariant()},
        QVariantMap{{QStringLiteral("k"), QVariant::fromValue(QPoint(1, 2))}},
        QVariantList{QString(QStringLiteral("a\0b"))},
        QVariantList{QVariant(std::numeric_limits<quint64>::max())},
        QVariantList{utc("2200-01-01T00:00:00")},
        QVariantList{QVariant::fromValue(PropertyListUID{quint64(1) << 32})},
    };
    for (const QVariant& value : refused) {
        NSError error;
        EXPECT_TRUE(dataFromPropertyList(value, NSPropertyListBinaryFormat_v1_0, &error).isEmpty());
        EXPECT_EQ(error.code(), NSPropertyListWriteInvalidError);
    }
}
