#include "LumoraExtension/raw/MetadataParser.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CGImageSource.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QVariantMap exif(const QVariantMap& entries) { return {{"{Exif}", entries}}; }

QString na() { return localizedString("N/A"); }

} // namespace

TEST(MetadataParser, ShootingTextsTable)
{
    struct Case {
        const char* name;
        QVariantMap exif;
        const char* key;
        QString expected;
    };
    const QString fHook = QString::fromUtf8("\u0192 ");
    const Case cases[] = {
        {"fast shutter", {{"ExposureTime", 0.004}}, "Shutter", "1/250 s"},
        {"long shutter", {{"ExposureTime", 2.5}}, "Shutter", "2.5 s"},
        {"zero shutter", {{"ExposureTime", 0}}, "Shutter", na()},
        {"no shutter", {}, "Shutter", na()},
        {"f-number", {{"FNumber", 5.6}}, "Aperture", fHook + "5.6"},
        {"APEX fallback", {{"FNumber", 0}, {"ApertureValue", 4.97}}, "Aperture", fHook + "4.0"},
        {"APEX out of table", {{"FNumber", 0}, {"ApertureValue", 11}}, "Aperture", na()},
        {"focal length truncated", {{"FocalLength", 22.9}}, "Focal Length", "22 mm"},
        {"focal length below 1", {{"FocalLength", 0.5}}, "Focal Length", na()},
        {"ISO array", {{"ISOSpeedRatings", QVariantList{100, 200}}}, "ISO", "ISO 100"},
        {"ISOSpeed fallback", {{"ISOSpeedRatings", QVariantList{}}, {"ISOSpeed", 640}}, "ISO", "ISO 640"},
        {"no ISO", {}, "ISO", na()},
        {"zero bias shown", {{"ExposureBiasValue", 0}}, "Exposure Bias", "0.00 ev"},
        {"negative bias", {{"ExposureBiasValue", -0.7}}, "Exposure Bias", "-0.70 ev"},
        {"flash fired", {{"Flash", 25}}, "Flash", localizedString("Flash fired")},
        {"flash not fired", {{"Flash", 16}}, "Flash", localizedString("Flash did not fire")},
        {"no flash entry", {}, "Flash", na()},
    };
    MetadataParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parser.metadataDisplay(exif(c.exif), 1).value(c.key).toString(), c.expected);
    }
    const QVariantMap d = parser.metadataDisplay(
        exif({{"ISOSpeedRatings", QVariantList{400}}, {"FocalLength", 35}, {"ExposureBiasValue", 0.3},
              {"FNumber", 2.8}, {"ExposureTime", 0.01}, {"Flash", 1}}), 1);
    EXPECT_EQ(d.value("Shooting Info").toString(), "ISO 400 | 35 mm | 0.30 ev | " + fHook + "2.8 | 1/100 s");
    EXPECT_EQ(d.value("Shooting Info No Dividers").toString(), "ISO 400  35 mm  0.30 ev  " + fHook + "2.8  1/100 s");
    EXPECT_TRUE(d.value("Flash On/Off").toBool());
    const QVariantMap empty = parser.metadataDisplay({}, 1);
    EXPECT_EQ(empty.value("Shooting Info").toString(), QStringList(5, na()).join(" | "));
    EXPECT_FALSE(empty.value("Flash On/Off").toBool());
}

TEST(MetadataParser, CaptureDates)
{
    MetadataParser parser;
    const QDateTime expected(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::LocalTime);
    const QVariantMap d = parser.metadataDisplay(exif({{"DateTimeDigitized", "2021:03:04 05:06:07"}}), 1);
    EXPECT_EQ(d.value("Capture Date").toString(), parser.dateFormatter().stringFromDate(expected));
    EXPECT_EQ(d.value("Short Capture Date").toString(), parser.shortDateFormatter().stringFromDate(expected));
    EXPECT_EQ(d.value("Capture Date Only").toString(), parser.dateOnlyFormatter().stringFromDate(expected));
    EXPECT_EQ(d.value("Capture Time Only").toString(), parser.timeOnlyFormatter().stringFromDate(expected));
    EXPECT_TRUE(d.value("Capture Date").toString().contains("2021"));
    EXPECT_FALSE(d.value("Capture Date Only").toString().contains("06"));

    for (const char* bad : {"2021:03:04", "2021:03 05:06:07", "2021:03:04 05:06", "2021:03:04  05:06:07", "",
                            "2021:13:04 05:06:07", "garbage text"}) {
        SCOPED_TRACE(bad);
        const QVariantMap b = parser.metadataDisplay(exif({{"DateTimeDigitized", bad}}), 1);
        for (const char* key : {"Capture Date", "Short Capture Date", "Capture Date Only", "Capture Time Only"})
            EXPECT_EQ(b.value(key).toString(), localizedString("no date")) << key;
    }
}

TEST(MetadataParser, CameraAndLens)
{
    struct Case {
        QString model, exifLens, auxLens, expectedLens;
    } cases[] = {
        {"Canon EOS R5", "RF24-105mm F4 L IS USM", "", "RF24-105mm F4 L IS USM"},
        {"Canon EOS R5 ", "Canon EOS R5 RF50mm F1.2", "", "RF50mm F1.2"},
        {"ILCE-6000", "", "  E 16-50mm  ", "E 16-50mm"},
        {"X100V", "", "", localizedString("no lens")},
    };
    MetadataParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.toStdString());
        QVariantMap p{{"{TIFF}", QVariantMap{{"Model", c.model}}}};
        if (!c.exifLens.isEmpty())
            p.insert("{Exif}", QVariantMap{{"LensModel", c.exifLens}});
        if (!c.auxLens.isEmpty())
            p.insert("{ExifAux}", QVariantMap{{"LensModel", c.auxLens}});
        const QVariantMap d = parser.metadataDisplay(p, 1);
        EXPECT_EQ(d.value("Lens Model").toString(), c.expectedLens);
        EXPECT_EQ(d.value("Camera Model").toString(), c.model.trimmed());
        EXPECT_EQ(parser.cameraModel(), c.model); // untrimmed
    }
    EXPECT_EQ(parser.metadataDisplay({}, 1).value("Camera Model").toString(), localizedString("no model"));
    EXPECT_TRUE(parser.cameraModel().isNull());
}

TEST(MetadataParser, aTurnedHEICShowsTheSizeItIsShownAt)
{
    LUMORA_REQUIRE_FIXTURE(path, "heic/example.heic");
    if (!CGImageDestinationCopyTypeIdentifiers().contains("public.heic"))
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    // A phone's portrait photo: landscape pixels and EXIF size, turned by the container.
    const CGImageRef landscape = CGImageSourceCreateImageAtIndex(CGImageSourceCreateWithURL(QUrl::fromLocalFile(path)), 0);
    ASSERT_TRUE(landscape);
    const int w = int(CGImageGetWidth(landscape)), h = int(CGImageGetHeight(landscape));
    ASSERT_GT(w, h);
    QByteArray heic;
    const CGImageDestinationRef destination = CGImageDestinationCreateWithData(&heic, "public.heic", 1);
    CGImageDestinationAddImage(destination, landscape,
                               {{"Orientation", 6}, {"{Exif}", QVariantMap{{"DateTimeOriginal", "2021:03:04 05:06:07"}}}});
    ASSERT_TRUE(CGImageDestinationFinalize(destination));

    const CGImageSourceRef source = CGImageSourceCreateWithData(heic);
    const QVariantMap p = CGImageSourceCopyPropertiesAtIndex(source, 0);
    const CGImageRef shown = CGImageSourceCreateImageAtIndex(source, 0);
    ASSERT_TRUE(shown);
    EXPECT_EQ(int(CGImageGetWidth(shown)), h);
    EXPECT_EQ(int(CGImageGetHeight(shown)), w);
    EXPECT_EQ(p.value("PixelWidth").toInt(), h);
    EXPECT_EQ(p.value("PixelHeight").toInt(), w);
    // The EXIF values stay as the file has them.
    EXPECT_EQ(p.value("{Exif}").toMap().value("PixelXDimension").toInt(), w);
    EXPECT_EQ(p.value("{Exif}").toMap().value("PixelYDimension").toInt(), h);

    MetadataParser parser;
    const QVariantMap display = parser.metadataDisplay(p, p.value("Orientation", 1).toInt());
    EXPECT_EQ(display.value("Pixel Size").toString(), parser._commonMetadata(QSizeF(h, w), {}).value("Pixel Size"));
    EXPECT_EQ(display.value("Megapixels Floating Point").toLongLong(), qlonglong(w) * h);
}

TEST(MetadataParser, SizesAndOrientation)
{
    MetadataParser parser;
    const QVariantMap p{{"PixelWidth", 6000}, {"PixelHeight", 4000},
                        {"{Exif}", QVariantMap{{"PixelXDimension", 6048}, {"PixelYDimension", 4024}}}};
    const QVariantMap upright = parser.metadataDisplay(p, 1);
    EXPECT_EQ(upright.value("Megapixels Floating Point").toLongLong(), 6048LL * 4024);
    EXPECT_EQ(upright.value("Pixel Size").toString(), parser._commonMetadata(QSizeF(6048, 4024), {}).value("Pixel Size"));
    const QVariantMap rotated = parser.metadataDisplay(p, 6);
    EXPECT_EQ(rotated.value("Pixel Size").toString(), parser._commonMetadata(QSizeF(4000, 6000), {}).value("Pixel Size"));
    EXPECT_EQ(rotated.value("Megapixels Floating Point").toLongLong(), 24000000LL);
    EXPECT_TRUE(rotated.value("Pixel Size").toString().contains("4000"));

    const QVariantMap none = parser.metadataDisplay({{"PixelWidth", 0}, {"PixelHeight", 4000}}, 1);
    EXPECT_EQ(none.value("Pixel Size").toString(), localizedString("no dimensions"));
    EXPECT_EQ(none.value("Megapixels").toString(), localizedString("no dimensions"));
    EXPECT_EQ(none.value("Short Megapixels").toString(), na());
    EXPECT_EQ(none.value("Megapixels Floating Point").toLongLong(), 0);

    const QVariantMap extra = parser.metadataDisplay(
        {{"Depth", 16}, {"ProfileName", "Display P3"}, {"{TIFF}", QVariantMap{{"Copyright", "Jo"}}},
         {"{IPTC}", QVariantMap{{"Caption/Abstract", "  At dusk \n"}}}}, 1);
    EXPECT_EQ(extra.value("Bit Depth").toInt(), 16);
    EXPECT_EQ(extra.value("Color Profile").toString(), "Display P3");
    EXPECT_EQ(extra.value("Copyright").toString(), "Jo");
    EXPECT_EQ(extra.value("Caption").toString(), "At dusk");
    const QVariantMap bare = parser.metadataDisplay({{"Depth", 0}, {"{IPTC}", QVariantMap{{"Caption/Abstract", "  "}}}}, 1);
    for (const char* key : {"Bit Depth", "Color Profile", "Copyright", "Caption", "Latitude", "File Name"})
        EXPECT_FALSE(bare.contains(key)) << key;
}

// The EXIF frame is the photo's only while it is the camera's count of the same picture; a
// copy scaled down after the camera wrote its EXIF is as large as it decodes.
TEST(MetadataParser, AScaledCopyShowsItsDecodedSize)
{
    MetadataParser parser;
    const struct {
        const char* name;
        int width, height, exifWidth, exifHeight;
        int shownWidth, shownHeight;
    } cases[] = {
        {"scaled HEIC", 300, 200, 6000, 4000, 300, 200},
        {"scaled portrait", 200, 300, 6000, 4000, 200, 300},
        {"raw margin", 6000, 4000, 6048, 4024, 6048, 4024},
        {"EXIF smaller", 6000, 4000, 1600, 1067, 6000, 4000},
        {"no decoded size", 0, 0, 4000, 3000, 4000, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap p{{"PixelWidth", c.width}, {"PixelHeight", c.height},
                            {"{Exif}", QVariantMap{{"PixelXDimension", c.exifWidth}, {"PixelYDimension", c.exifHeight}}}};
        const QVariantMap d = parser.metadataDisplay(p, 1);
        EXPECT_EQ(d.value("Pixel Size").toString(),
                  parser._commonMetadata(QSizeF(c.shownWidth, c.shownHeight), {}).value("Pixel Size").toString());
        EXPECT_EQ(d.value("Megapixels Floating Point").toLongLong(), qlonglong(c.shownWidth) * c.shownHeight);
    }
}

TEST(MetadataParser, GPSReaders)
{
    struct Coordinate {
        QVariant value, ref;
        bool ok;
        double expected;
    } coordinates[] = {
        {"48,51,29.5", "S", true, -48.858194},
        {"48,51", "N", true, 48.85},
        {"12.5", "E", true, 12.5},
        {2.294, "W", true, -2.294},
        {2.294, QVariant(), false, 0},
        {QVariant(), "N", false, 0},
        {QVariantList{1, 2}, "N", false, 0},
        // An unknown hemisphere is not read as north or east; a division by zero upstream
        // is no number.
        {"48,51,29.5", "X", false, 0},
        {2.294, "", false, 0},
        {qInf(), "N", false, 0},
    };
    for (const Coordinate& c : coordinates) {
        SCOPED_TRACE(c.value.toString().toStdString());
        double out = 99;
        EXPECT_EQ(MetadataParser::parseCoordinate(c.value, c.ref, &out), c.ok);
        EXPECT_NEAR(out, c.expected, 5e-7);
    }
    double altitude = 1, heading = 1;
    bool below = true, trueNorth = true;
    EXPECT_TRUE(MetadataParser::parseAltitude(35.5, 1, &altitude, &below));
    EXPECT_DOUBLE_EQ(altitude, 35.5);
    EXPECT_TRUE(below);
    EXPECT_FALSE(MetadataParser::parseAltitude(35.5, "1", &altitude, &below));
    EXPECT_EQ(altitude, 0);
    EXPECT_FALSE(below);
    EXPECT_TRUE(MetadataParser::parseCompass(271.25, "T", &heading, &trueNorth));
    EXPECT_DOUBLE_EQ(heading, 271.25);
    EXPECT_TRUE(trueNorth);
    EXPECT_TRUE(MetadataParser::parseCompass(90, "M", &heading, &trueNorth));
    EXPECT_FALSE(trueNorth);
    EXPECT_FALSE(MetadataParser::parseCompass("90", "T", &heading, &trueNorth));

    MetadataParser parser;
    const QVariantMap d = parser.metadataDisplay(
        {{"{GPS}", QVariantMap{{"Latitude", "48,51,29.5"}, {"LatitudeRef", "S"}, {"Longitude", 2.294},
                               {"LongitudeRef", "E"}, {"Altitude", 10}, {"AltitudeRef", 0},
                               {"DestBearing", 180.5}, {"DestBearingRef", "T"}}}}, 1);
    EXPECT_NEAR(d.value("Latitude").toDouble(), -48.858194, 5e-7);
    EXPECT_NEAR(d.value("Longitude").toDouble(), 2.294, 1e-6);
    EXPECT_DOUBLE_EQ(d.value("Altitude").toDouble(), 10.0);
    EXPECT_FALSE(d.value("AltitudeAbsoluteValue").toBool());
    EXPECT_DOUBLE_EQ(d.value("Heading").toDouble(), 180.5);
    EXPECT_TRUE(d.value("HeadingIsTrueNorth").toBool());

    // One unreadable half drops the whole position; the altitude stays.
    const QVariantMap halfKnown = parser.metadataDisplay(
        {{"{GPS}", QVariantMap{{"Latitude", 48.8584}, {"LatitudeRef", "N"}, {"Longitude", 2.2945},
                               {"LongitudeRef", "X"}, {"Altitude", 10}, {"AltitudeRef", 0}}}}, 1);
    EXPECT_FALSE(halfKnown.contains("Latitude"));
    EXPECT_FALSE(halfKnown.contains("Longitude"));
    EXPECT_TRUE(halfKnown.contains("Altitude"));
}

TEST(MetadataParser, ApertureTable)
{
    const double stops[] = {1.0, 1.4, 2.0, 2.8, 4.0, 5.6, 8.0, 11.0, 16.0, 22.0, 32.0};
    for (int i = 0; i <= 10; ++i)
        EXPECT_DOUBLE_EQ(MetadataParser::apertureToFStop(i), stops[i]);
    EXPECT_EQ(MetadataParser::apertureToFStop(-1), 0.0);
    EXPECT_EQ(MetadataParser::apertureToFStop(11), 0.0);
}

TEST(MetadataParser, FileEntries)
{
    const QDir home(lumora::test::testHome());
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {{"a.jpg", "JPEG"}, {"b.CR2", "RAW"}, {"c.dng", "RAW"}, {"d.png", "PNG"}, {"e.tif", "TIFF"},
                 {"f.heic", "HEIC"}, {"g.gif", "Image"}, {"h.txt", "N/A"}, {"noextension", "N/A"}};
    MetadataParser parser;
    const QVariantMap props{{"ProfileName", "sRGB IEC61966-2.1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.filePath(c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("12345");
        f.close();
        const QVariantMap d = parser.metadataDisplay(props, 1, path);
        EXPECT_EQ(d.value("File Name").toString(), c.name);
        EXPECT_EQ(d.value("File Type").toString(), c.type);
        EXPECT_EQ(d.value("File Size").toLongLong(), 5);
        EXPECT_EQ(d.contains("Color Profile"), QString(c.type) != "RAW");
    }
    const QVariantMap missing = parser.metadataDisplay(props, 1, home.filePath("gone.jpg"));
    EXPECT_FALSE(missing.contains("File Size"));
    EXPECT_FALSE(parser.metadataDisplay(props, 1, QString()).contains("File Name"));
}
