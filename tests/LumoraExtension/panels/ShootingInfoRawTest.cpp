// The column's shooting information for camera RAW files, read the way the editor reads them
// (the file's properties, then the parser behind the column's fields), against exiftool's
// reading of the same files.
#include "LumoraExtension/foundation/DisplayImages.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/raw/MetadataParser.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Builds the expected shutter text from exiftool's seconds: 2.5 gives "2.5 s", while 0.004 becomes
// its rounded reciprocal, "1/250 s".
QString shutterText(double seconds)
{
    if (seconds >= 1)
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    return QStringLiteral("1/%1 s").arg(std::llround(1.0 / seconds));
}

} // namespace

TEST(ShootingInfoRaw, EveryRawFileAgreesWithExiftool)
{
    const QString folder = lumora::test::fixturePath(QStringLiteral("raw-metadata"));
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (folder.isEmpty() || exiftool.isEmpty())
        GTEST_SKIP() << "the raw-metadata fixtures or exiftool are not available";
    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    // An empty folder fails here; otherwise the loop would have nothing to compare and the test
    // would pass.
    ASSERT_FALSE(files.isEmpty());

    QProcess reader;
    // JSON output with -n yields plain numbers, such as 0.004 rather than "1/250", so the expected
    // texts are formatted here. The closing "--" ends the options before the file paths.
    QStringList arguments{QStringLiteral("-j"), QStringLiteral("-n"), QStringLiteral("-Model"), QStringLiteral("-LensModel"),
                          QStringLiteral("-ISO"), QStringLiteral("-FocalLength"), QStringLiteral("-FNumber"),
                          QStringLiteral("-ExposureTime"), QStringLiteral("-Flash"), QStringLiteral("--")};
    for (const QString& file : files)
        arguments << QDir(folder).filePath(file);
    reader.start(exiftool, arguments);
    ASSERT_TRUE(reader.waitForFinished(60000));
    const QJsonArray read = QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
    // One object per file is required, so a file that exiftool left out can't go unnoticed.
    ASSERT_EQ(read.size(), files.size());

    // One parser serves all the files, so a value carried over from the previous file would show
    // up as a mismatch.
    MetadataParser parser;
    for (const QJsonValue& value : read) {
        const QJsonObject expected = value.toObject();
        // The path comes from the result itself, so the pairing doesn't depend on the order of
        // exiftool's output.
        const QString path = expected.value(QStringLiteral("SourceFile")).toString();
        SCOPED_TRACE(QFileInfo(path).fileName().toStdString());
        const QVariantMap display = parser.metadataDisplay(metadataPropertiesForURL(QUrl::fromLocalFile(path)), 1);
        const auto shown = [&display](const char* key) { return display.value(QString::fromLatin1(key)).toString(); };

        // Only the expected side is trimmed: the column must already show the model without
        // padding.
        EXPECT_EQ(shown("Camera Model"), expected.value(QStringLiteral("Model")).toString().trimmed());
        const QString lens = expected.value(QStringLiteral("LensModel")).toString();
        // Files for which exiftool names no lens are not compared on this field.
        if (!lens.isEmpty()) {
            EXPECT_EQ(shown("Lens Model"), lens);
        }
        EXPECT_EQ(shown("ISO"), QStringLiteral("ISO %1").arg(expected.value(QStringLiteral("ISO")).toInt()));
        // The conversion cuts the fraction off instead of rounding: 18.9 is expected as "18 mm".
        EXPECT_EQ(shown("Focal Length"),
                  QStringLiteral("%1 mm").arg(qint64(expected.value(QStringLiteral("FocalLength")).toDouble())));
        EXPECT_EQ(shown("Aperture"),
                  QStringLiteral("\u0192 %1").arg(expected.value(QStringLiteral("FNumber")).toDouble(), 0, 'f', 1));
        EXPECT_EQ(shown("Shutter"), shutterText(expected.value(QStringLiteral("ExposureTime")).toDouble()));
        // The lowest bit of the EXIF flash value tells whether it fired; the others describe mode
        // and return light. So 9 means fired and 16 does not.
        const bool fired = expected.value(QStringLiteral("Flash")).toInt() & 1;
        EXPECT_EQ(shown("Flash"),
                  localizedString(fired ? QStringLiteral("Flash fired") : QStringLiteral("Flash did not fire")));
        // The one line under the column's header holds the same values.
        const QString line = shown("Shooting Info No Dividers");
        // Each text is searched for separately, which leaves the order and spacing of the line
        // open.
        for (const char* key : {"ISO", "Focal Length", "Aperture", "Shutter"})
            EXPECT_TRUE(line.contains(shown(key))) << line.toStdString();
    }
}
