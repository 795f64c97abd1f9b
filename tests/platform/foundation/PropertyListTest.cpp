/*
 * Tests that a tree of property list values survives writing and reading in the XML and binary
 * formats, that other values are refused, and that damaged input yields an error. It also checks
 * that a failed file write leaves the earlier file alone. One sample tree feeds both the round
 * trip, run once per format, and the corruption test, which cuts and alters its binary form.
 * Further malformed binary lists are put together by hand from the format's parts: header,
 * objects, offset table and a 32-byte trailer.
 */
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/NSError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

QDateTime utc(const char* iso)
{
    // Text without a zone suffix is parsed as local time. The next line relabels the same clock
    // reading as UTC instead of converting it, so the result is the time written in the text.
    QDateTime date = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    date.setTimeSpec(Qt::UTC);
    return date;
}

// One tree with every value type and the awkward values of each.
QVariantMap everyType(bool subSecondDates)
{
    QVariantMap map;
    map.insert(QStringLiteral("string"), QStringLiteral("a<b>&\"c\" é ∑ 😀"));
    map.insert(QStringLiteral("empty string"), QString(""));
    map.insert(QStringLiteral("true"), true);
    map.insert(QStringLiteral("false"), false);
    map.insert(QStringLiteral("zero"), qint64(0));
    map.insert(QStringLiteral("negative"), qint64(-42));
    map.insert(QStringLiteral("int64 max"), std::numeric_limits<qint64>::max());
    map.insert(QStringLiteral("int64 min"), std::numeric_limits<qint64>::min());
    map.insert(QStringLiteral("integral real"), 3.0);
    map.insert(QStringLiteral("real"), 0.1);
    map.insert(QStringLiteral("tiny real"), -1.5e-300);
    // The length is given because the first byte is NUL; a constructor that measures the literal
    // would stop there and produce an empty array.
    map.insert(QStringLiteral("data"), QByteArray("\x00\x01\xfe\xff", 4));
    map.insert(QStringLiteral("empty data"), QByteArray(""));
    // Fractions are used for the binary format only, which stores a date as floating-point
    // seconds. The date text of the XML format ends at whole seconds, so .789 could not come back.
    map.insert(
        QStringLiteral("date"), utc(subSecondDates ? "2019-07-04T12:34:56.789" : "2019-07-04T12:34:56"));
    // Binary dates count from the start of 2001, so a date in 1990 is stored as a negative number.
    map.insert(
        QStringLiteral("old date"), utc(subSecondDates ? "1990-01-02T03:04:05.250" : "1990-01-02T03:04:05"));
    map.insert(QStringLiteral("uid"), QVariant::fromValue(PropertyListUID { 7 }));
    map.insert(QStringLiteral("array"),
        QVariantList { qint64(1), QStringLiteral("two"), QVariantList {}, QVariantMap {}, 2.5 });
    map.insert(QStringLiteral("dict"),
        QVariantMap { { QStringLiteral("nested"), QVariantMap { { QStringLiteral("k"), true } } } });
    map.insert(QStringLiteral("ключ"), QStringLiteral("unicode key"));
    return map;
}

} // namespace

class PropertyListRoundTrip : public ::testing::TestWithParam<PropertyListFormat> { };

TEST_P(PropertyListRoundTrip, EveryValueTypeComesBackWithItsType)
{
    const PropertyListFormat format = GetParam();
    const QVariantMap original = everyType(format == NSPropertyListBinaryFormat_v1_0);
    NSError error;
    const QByteArray data = dataFromPropertyList(original, format, &error);
    ASSERT_FALSE(data.isEmpty()) << qPrintable(error.localizedDescription());

    // Starts as a format that is not among the tested ones, so a reader that fails to report what
    // it found cannot pass by accident.
    PropertyListFormat detected = NSPropertyListOpenStepFormat;
    const QVariant read = propertyListFromData(data, &error, &detected);
    ASSERT_TRUE(read.isValid()) << qPrintable(error.localizedDescription());
    EXPECT_EQ(detected, format);

    const QVariantMap map = read.toMap();
    // A QVariantMap keeps its keys sorted, so equal key lists mean that no entry was lost, added
    // or renamed, including the one with a non-ASCII key.
    ASSERT_EQ(map.keys(), original.keys());
    for (auto it = original.cbegin(); it != original.cend(); ++it) {
        const QVariant& got = map.value(it.key());
        SCOPED_TRACE(qPrintable(it.key()));
        // Compared through its member, which makes the check independent of whether QVariant can
        // compare this custom type.
        if (it.value().metaType() == QMetaType::fromType<PropertyListUID>()) {
            ASSERT_EQ(got.metaType(), QMetaType::fromType<PropertyListUID>());
            EXPECT_EQ(got.value<PropertyListUID>().value, 7u);
            continue;
        }
        // The type must survive: an integral real must not come back as an integer.
        EXPECT_EQ(got.typeId(), it.value().typeId());
        EXPECT_EQ(got, it.value());
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PropertyListRoundTrip,
    ::testing::Values(NSPropertyListXMLFormat_v1_0, NSPropertyListBinaryFormat_v1_0));

TEST(PropertyList, WritingCanonicalizesQtTypesAndRefusesOthers)
{
    const QVariantMap input { { QStringLiteral("int"), 5 }, { QStringLiteral("float"), 0.5f },
        { QStringLiteral("strings"), QStringList { QStringLiteral("a") } },
        { QStringLiteral("hash"), QVariantHash { { QStringLiteral("h"), 1u } } } };
    const QVariantMap back
        = propertyListFromData(dataFromPropertyList(input, NSPropertyListBinaryFormat_v1_0)).toMap();
    EXPECT_EQ(back.value(QStringLiteral("int")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(back.value(QStringLiteral("float")).typeId(), QMetaType::Double);
    EXPECT_EQ(back.value(QStringLiteral("strings")).typeId(), QMetaType::QVariantList);
    // normalizedPropertyList has to give the same tree as a write followed by a read. Whole trees
    // are compared, so the list and hash inside the input count too.
    EXPECT_EQ(normalizedPropertyList(input), QVariant(back));

    struct Case {
        const char* name;
        QVariant value;
    };
    const Case refused[] = {
        { "nil", QVariant() },
        { "nil inside an array", QVariantList { 1, QVariant() } },
        { "URL", QVariant(QUrl(QStringLiteral("file:///tmp"))) },
        { "NUL in a string", QString(QChar(0)) },
        { "unsigned above int64", QVariant(std::numeric_limits<quint64>::max()) },
        { "date outside the range", QVariant(utc("1800-01-01T00:00:00")) },
        { "invalid date", QVariant(QDateTime()) },
    };
    // Each value is written one level down, under a key, so the refusal must come from a walk
    // through the tree and not from a look at the root. isValidPropertyList gets the bare value.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        NSError error;
        EXPECT_TRUE(dataFromPropertyList(
            QVariantMap { { QStringLiteral("k"), c.value } }, NSPropertyListXMLFormat_v1_0, &error)
                        .isEmpty());
        EXPECT_EQ(error.code(), NSPropertyListWriteInvalidError);
        EXPECT_FALSE(isValidPropertyList(c.value));
    }
}

TEST(PropertyList, MalformedDataIsAnErrorNeverACrash)
{
    const QByteArray good = dataFromPropertyList(everyType(true), NSPropertyListBinaryFormat_v1_0);
    ASSERT_FALSE(good.isEmpty());

    // A list nested 100000 deep, each array holding the next: it would exhaust the stack.
    QByteArray deep("bplist00");
    const int depth = 100000;
    QList<quint32> offsets;
    // Object i is an array with one element, marker 0xA1, followed by a four-byte big-endian
    // reference to object i + 1. The last object is the empty array 0xA0, which ends the chain.
    // Each offset is noted before its object is appended.
    for (int i = 0; i < depth; ++i) {
        offsets << quint32(deep.size());
        if (i + 1 < depth) {
            const quint32 next = quint32(i + 1);
            deep.append(char(0xA1));
            deep.append(char(next >> 24)).append(char(next >> 16)).append(char(next >> 8)).append(char(next));
        } else {
            deep.append(char(0xA0));
        }
    }
    // The offset table starts where the objects end: 8 header bytes, 99999 objects of 5 bytes and
    // one of 1 byte make 500004.
    const quint32 table = quint32(deep.size());
    for (quint32 offset : offsets)
        deep.append(char(offset >> 24))
            .append(char(offset >> 16))
            .append(char(offset >> 8))
            .append(char(offset));
    // Trailer bytes 6 and 7 give the width of offsets and references, here 4 each. Bytes 8 to 15
    // hold the object count, 16 to 23 the root's index, left at 0, and 24 to 31 the position of
    // the table, all big-endian.
    QByteArray trailer(32, '\0');
    trailer[6] = 4;
    trailer[7] = 4;
    for (int i = 0; i < 8; ++i) {
        trailer[8 + i] = char((quint64(depth) >> (56 - 8 * i)) & 0xFF);
        trailer[24 + i] = char((quint64(table) >> (56 - 8 * i)) & 0xFF);
    }
    deep.append(trailer);

    // An array that contains itself.
    QByteArray cyclic("bplist00");
    // The only object sits at byte 8, right after the header, and its single reference is 0, its
    // own index. The byte appended next is the whole offset table, at position 10, which the
    // trailer names in its last byte.
    cyclic.append(char(0xA1)).append(char(0));
    cyclic.append(char(8));
    QByteArray cyclicTrailer(32, '\0');
    cyclicTrailer[6] = 1;
    cyclicTrailer[7] = 1;
    cyclicTrailer[15] = 1;
    cyclicTrailer[31] = 10;
    cyclic.append(cyclicTrailer);

    // Both unclosed and very deep, so a parser that recurses per element is at risk before it ever
    // sees that the end tags are absent.
    QByteArray deepXML("<plist>");
    for (int i = 0; i < 100000; ++i)
        deepXML.append("<array>");

    // The two cuts of the valid list differ. Half of it loses the trailer altogether, while one
    // byte less shifts it, since the trailer is located from the end of the data.
    const QList<QByteArray> bad = {
        QByteArray(),
        QByteArray("not a list"),
        QByteArray("bplist00"),
        good.left(good.size() / 2),
        good.left(good.size() - 1),
        QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>"),
        QByteArray("<plist><dict><key>a</key><string>x</dict></plist>"),
        deep,
        cyclic,
        deepXML,
    };
    for (const QByteArray& data : bad) {
        NSError error;
        EXPECT_FALSE(propertyListFromData(data, &error).isValid()) << data.left(40).toHex().constData();
        EXPECT_EQ(error.code(), NSPropertyListReadCorruptError);
    }

    // Every single-byte corruption of a valid binary list is answered, one way or another.
    for (qsizetype i = 0; i < good.size(); ++i) {
        QByteArray damaged = good;
        // The mask is not zero, so the byte does change. No result is asserted, because a changed
        // character inside a string, for instance, can still leave a readable list.
        damaged[i] = char(damaged[i] ^ 0x5A);
        (void)propertyListFromData(damaged);
    }
}

TEST(PropertyList, FilesAreWrittenAtomicallyAndErrorsNameTheCause)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.plist"));
    NSError error;
    EXPECT_FALSE(propertyListFromFile(path, &error).isValid());
    EXPECT_EQ(error.code(), NSFileReadNoSuchFileError);

    ASSERT_TRUE(writePropertyListToFile(
        QVariantMap { { QStringLiteral("a"), 1 } }, path, NSPropertyListXMLFormat_v1_0));
    // A failed write (an invalid tree) leaves the earlier file as it was.
    EXPECT_FALSE(writePropertyListToFile(QVariant(), path, NSPropertyListXMLFormat_v1_0, &error));
    EXPECT_EQ(propertyListFromFile(path).toMap().value(QStringLiteral("a")), QVariant(qint64(1)));
    // The listing also shows that neither the successful nor the refused write left a temporary
    // file beside the list.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("list.plist") });

    // The parent folder does not exist and is not created for the caller, so the write has to fail
    // and fill in the error.
    EXPECT_FALSE(writePropertyListToFile(QVariantMap {}, dir.filePath(QStringLiteral("missing/list.plist")),
        NSPropertyListBinaryFormat_v1_0, &error));
    EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
}
