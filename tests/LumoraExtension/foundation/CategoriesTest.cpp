#include "LumoraExtension/foundation/NSViewConvenience.h"
#include "LumoraExtension/foundation/OVExtension.h"

#include "platform/foundation/NSLog.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QWidget>

TEST(Categories, MD5StringIsThirtyTwoUpperCaseDigits)
{
    EXPECT_EQ(MD5String(QString()), QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
    EXPECT_EQ(MD5String(QStringLiteral("abc")), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    const QString digest = MD5String(QStringLiteral("Sony ILCE-6000 2014:09:12 14:33:05"));
    EXPECT_EQ(digest.size(), 32);
    EXPECT_EQ(digest, digest.toUpper());
}

TEST(Categories, ReversedKeepsCombiningMarksOnTheirLetter)
{
    // "e" + combining acute, then "x": the accent stays on the e.
    EXPECT_EQ(reversed(QStringLiteral("e\u0301x")), QStringLiteral("xe\u0301"));
    EXPECT_EQ(reversed(QStringLiteral("abc")), QStringLiteral("cba"));
    EXPECT_EQ(reversed(QString()), QString());
}

TEST(Categories, SafeCollectionsIgnoreMissingValues)
{
    EXPECT_FALSE(safeDictionaryWithObject(QVariant(), QStringLiteral("k")).has_value());
    EXPECT_EQ(safeDictionaryWithObject(1, QStringLiteral("k"))->value(QStringLiteral("k")).toInt(), 1);
    QVariantMap map;
    safeSetObject(map, QVariant(), QStringLiteral("k"));
    EXPECT_TRUE(map.isEmpty());
    QVariantList list;
    safeAddObject(list, QVariant());
    safeAddObject(list, 2);
    EXPECT_EQ(list, QVariantList{2});
    QList<int> numbers{1, 2, 3};
    reverse(numbers);
    EXPECT_EQ(numbers, (QList<int>{3, 2, 1}));
}

TEST(Categories, CompressionRoundTripAndFailure)
{
    QByteArray cube(256 * 1024, '\0');
    for (qsizetype i = 0; i < cube.size(); ++i)
        cube[i] = char((i / 16) % 251);
    const QByteArray packed = ov_compressedDataUsingAlgorithm(cube, COMPRESSION_LZFSE);
    ASSERT_FALSE(packed.isNull());
    EXPECT_LT(packed.size(), cube.size() / 4);
    EXPECT_EQ(ov_decompressedDataUsingAlgorithm(packed, COMPRESSION_LZFSE), cube);

    QStringList log;
    setNSLogHandler([&](const QString& line) { log << line; });
    EXPECT_TRUE(ov_decompressedDataUsingAlgorithm(QByteArray("not lzfse at all"), COMPRESSION_LZFSE).isNull());
    EXPECT_TRUE(ov_decompressedDataUsingAlgorithm(packed, COMPRESSION_LZFSE, nullptr, 1000).isNull());
    setNSLogHandler({});
    EXPECT_EQ(log, (QStringList{QStringLiteral("failure"), QStringLiteral("failure")}));
}

TEST(Categories, TintKeepsTransparency)
{
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setPixelColor(1, 1, QColor(10, 20, 30, 255));
    const QImage tinted = imageTintedWithColor(image, QColor(255, 0, 0));
    EXPECT_EQ(tinted.pixelColor(1, 1), QColor(255, 0, 0));
    EXPECT_EQ(tinted.pixelColor(0, 0).alpha(), 0);
}

TEST(Categories, ViewFrameSetters)
{
    QWidget parent;
    QWidget view(&parent);
    view.setGeometry(10, 20, 30, 40);
    setWidth(&view, 50);
    setY(&view, 5);
    EXPECT_EQ(view.geometry(), QRect(10, 5, 50, 40));
    EXPECT_TRUE(frameDesc(&view).startsWith(QStringLiteral("(QWidget*) 0x")));
    EXPECT_TRUE(frameDesc(&view).contains(QStringLiteral("frame = (10.000, 5.000) x (50.000, 40.000)")));
}
