/*
 * Checks how MetadataParser combines a photo's file properties with what its asset knows: pixel
 * size, dates, location, and the original's name and type. The helpers build in-memory library
 * assets and a minimal property map whose values differ on purpose, so each expectation shows
 * which source won. Expected date texts come from the parser's own formatters and labels from the
 * string tables, so locale-dependent text is not spelled out here.
 */
#include "LibraryFixture.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/raw/MetadataParser.h"
#include "platform/photos/PHAsset.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumora::test;

namespace {

// The two dates differ in every component, from year to second, so even a date-only or time-only
// text shows which one was used. kExifDate has to match the string in properties(); both are local
// time because that string carries no zone.
const QDateTime kAssetDate(QDate(2021, 5, 6), QTime(7, 8, 9), Qt::LocalTime);
const QDateTime kExifDate(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::LocalTime);

// A width and height of 0 make an asset that was never measured, and a null QDateTime an undated
// one. The uuid is the same for each asset, so these must not be used where identity matters.
std::shared_ptr<PHAsset> photo(qint64 width, qint64 height, const QDateTime& date,
                               std::optional<CLLocation> location = std::nullopt)
{
    PHAssetRecord record;
    record.uuid = "5B0C9A1E-0000-4000-8000-000000000010";
    record.pixelWidth = width;
    record.pixelHeight = height;
    record.creationDate = date;
    record.location = location;
    return std::make_shared<PHAsset>(record);
}

// The 100 × 50 size matches none of the assets below, so a size taken from the file is told apart
// from one taken from the asset. The exposure of 0.004 s is what shows up as "1/250 s".
QVariantMap properties(bool withExifDate)
{
    QVariantMap exif{{"ExposureTime", 0.004}};
    if (withExifDate)
        exif.insert("DateTimeDigitized", "2020:01:02 03:04:05");
    return {{"PixelWidth", 100}, {"PixelHeight", 50}, {"{Exif}", exif}};
}

} // namespace

TEST(MetadataParserAsset, CommonEntriesFromTheAsset)
{
    MetadataParser parser;
    // Orientation 6 means a quarter turn in EXIF, which would swap the sides if it were applied.
    // The expected map is built from the unswapped 4000 × 3000.
    const QVariantMap d = parser.metadataDisplayForAsset(photo(4000, 3000, kAssetDate), 6);
    EXPECT_EQ(d, parser._commonMetadata(QSizeF(4000, 3000), kAssetDate)) << "the orientation is not used";
    EXPECT_EQ(d.size(), 8);
    // Despite its key, the entry holds the plain pixel count: 4000 × 3000 = 12000000, not 12.
    EXPECT_EQ(d.value("Megapixels Floating Point").toLongLong(), 12000000);
    // Missing size and date give placeholder texts, not missing entries.
    const QVariantMap none = parser.metadataDisplayForAsset(photo(0, 0, QDateTime()), 1);
    EXPECT_EQ(none.value("Pixel Size").toString(), localizedString("no dimensions"));
    EXPECT_EQ(none.value("Capture Date").toString(), localizedString("no date"));
}

TEST(MetadataParserAsset, LibraryPhotoFillsSizeAndDates)
{
    MetadataParser parser;
    // The asset-only and file-only paths supply the two expected size texts, so the cases below
    // test which source is chosen and not how a size is formatted.
    const QString assetSize = parser.metadataDisplayForAsset(photo(4032, 3024, kAssetDate), 1).value("Pixel Size").toString();
    const QString fileSize = parser.metadataDisplay(properties(false), 1).value("Pixel Size").toString();
    const QString noDate = localizedString("no date");
    const auto medium = [&](const QDateTime& d) { return parser.dateFormatter().stringFromDate(d); };
    const auto shortText = [&](const QDateTime& d) { return parser.shortDateFormatter().stringFromDate(d); };
    const auto dateOnly = [&](const QDateTime& d) { return parser.dateOnlyFormatter().stringFromDate(d); };
    const auto timeOnly = [&](const QDateTime& d) { return parser.timeOnlyFormatter().stringFromDate(d); };

    struct Case {
        const char* name;
        QVariantMap properties;
        std::shared_ptr<PHAsset> asset;
        QString pixelSize, captureDate, shortDate, dateOnlyText, timeOnlyText;
    };
    // The long date follows the asset whenever it is measured and dated, while the three short
    // entries prefer EXIF: in the first case "Capture Date" shows 2021 and the others 2020. In the
    // third case the asset does have a date, but its 0 × 0 size keeps that from being used as
    // well.
    const Case cases[] = {
        {"EXIF date kept for the short entries, the asset's for the long one", properties(true),
         photo(4032, 3024, kAssetDate), assetSize, medium(kAssetDate), shortText(kExifDate), dateOnly(kExifDate),
         timeOnly(kExifDate)},
        {"without an EXIF date the asset's date everywhere", properties(false), photo(4032, 3024, kAssetDate),
         assetSize, medium(kAssetDate), shortText(kAssetDate), dateOnly(kAssetDate), timeOnly(kAssetDate)},
        {"an unmeasured asset keeps the file's size and date", properties(true), photo(0, 0, kAssetDate), fileSize,
         medium(kExifDate), shortText(kExifDate), dateOnly(kExifDate), timeOnly(kExifDate)},
        {"an undated asset keeps the file's dates", properties(false), photo(4032, 3024, QDateTime()), assetSize,
         noDate, noDate, noDate, noDate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap d = parser.metadataDisplay(c.properties, c.asset);
        EXPECT_EQ(d.value("Pixel Size").toString(), c.pixelSize);
        EXPECT_EQ(d.value("Capture Date").toString(), c.captureDate);
        EXPECT_EQ(d.value("Short Capture Date").toString(), c.shortDate);
        EXPECT_EQ(d.value("Capture Date Only").toString(), c.dateOnlyText);
        EXPECT_EQ(d.value("Capture Time Only").toString(), c.timeOnlyText);
        // 1 / 0.004 = 250, so this entry can only come from the file properties; it shows that
        // merging adds to the core result and does not replace it.
        EXPECT_EQ(d.value("Shutter").toString(), "1/250 s") << "the core entries stay";
    }

    // Empty properties stay empty but for what the asset gives.
    const QVariantMap fromAsset = parser.metadataDisplay(QVariantMap(), photo(4032, 3024, kAssetDate));
    // Comparing whole maps also proves that nothing else is added: five entries here, against the
    // eight that metadataDisplayForAsset() gives for an asset alone.
    EXPECT_EQ(fromAsset, (QVariantMap{{"Pixel Size", assetSize},
                                      {"Capture Date", medium(kAssetDate)},
                                      {"Short Capture Date", shortText(kAssetDate)},
                                      {"Capture Date Only", dateOnly(kAssetDate)},
                                      {"Capture Time Only", timeOnly(kAssetDate)}}));
}

// Covers which location entries appear when parts of a CLLocation are unknown. After the
// coordinate the constructor takes altitude, horizontal and vertical accuracy, course, speed and
// time. A negative course means unknown, while 0 is a valid heading due north, so a test for
// non-zero would wrongly drop the second case.
TEST(MetadataParserAsset, LocationOfALibraryPhoto)
{
    struct Case {
        const char* name;
        CLLocation location;
        bool hasAltitude, hasHeading;
    };
    const CLLocationCoordinate2D sydney{-33.86, 151.21};
    const QDateTime when = QDateTime::currentDateTimeUtc();
    const Case cases[] = {
        {"course known", CLLocation(sydney, 12.5, 5, 5, 90, -1, when), true, true},
        {"course due north", CLLocation(sydney, 12.5, 5, 5, 0, -1, when), true, true},
        {"course unknown", CLLocation(sydney, 12.5, 5, 5, -1, -1, when), true, false},
        {"altitude unknown", CLLocation(sydney.latitude, sydney.longitude), false, false},
    };
    MetadataParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap d = parser.metadataDisplay(properties(false), photo(10, 10, kAssetDate, c.location));
        // Coordinates stay signed, so a southern latitude is negative and not an absolute value
        // with a separate hemisphere.
        EXPECT_DOUBLE_EQ(d.value("Latitude").toDouble(), -33.86);
        EXPECT_DOUBLE_EQ(d.value("Longitude").toDouble(), 151.21);
        EXPECT_EQ(d.contains("Altitude"), c.hasAltitude);
        if (c.hasAltitude) {
            EXPECT_DOUBLE_EQ(d.value("Altitude").toDouble(), 12.5);
        }
        // Expected in each case, even without an altitude. Comparing the QVariant itself makes a
        // missing entry fail, whereas toBool() would read it as false and pass.
        EXPECT_EQ(d.value("AltitudeAbsoluteValue"), QVariant(false));
        EXPECT_EQ(d.contains("Heading"), c.hasHeading);
        // The two heading entries come and go together. A CLLocation course is relative to true
        // north, hence the true flag below.
        EXPECT_EQ(d.contains("HeadingIsTrueNorth"), c.hasHeading);
        if (c.hasHeading) {
            EXPECT_DOUBLE_EQ(d.value("Heading").toDouble(), c.location.course());
            EXPECT_TRUE(d.value("HeadingIsTrueNorth").toBool());
        }
    }
    // An asset without a location adds no coordinates; a default of 0, 0 would be a real place.
    EXPECT_FALSE(parser.metadataDisplay(properties(false), photo(10, 10, kAssetDate)).contains("Latitude"));
}

TEST(MetadataParserAsset, FileAssetGetsTheCoreResult)
{
    MetadataParser parser;
    const auto file = PHURLAsset::assetWithURL(QUrl::fromLocalFile(scratchFile("core.jpg", "x")));
    const QVariantMap p = properties(true);
    // The conversion to the base pointer selects the overload used for library photos, so a file
    // asset has to be recognised at run time. It adds nothing of its own, and the result equals
    // that for the bare properties.
    EXPECT_EQ(parser.metadataDisplay(p, std::shared_ptr<PHAsset>(file)), parser.metadataDisplay(p, 1));
    // The same call with a library photo gives five entries, as tested above.
    EXPECT_TRUE(parser.metadataDisplay(QVariantMap(), std::shared_ptr<PHAsset>(file)).isEmpty());
}

// Checks the file name and type that an AssetInfo adds. For a RAW+JPEG pair the name is that of
// the RAW resource, although the JPEG is listed first, and the type is the pair's label and not
// that of either file.
TEST(MetadataParserAsset, AssetInfoNamesTheOriginal)
{
    struct Case {
        const char* name;
        std::shared_ptr<PHAsset> asset;
        QString fileName, fileType;
    };
    const auto pair = libraryAssetWithResources({{PHAssetResourceTypePhoto, "public.jpeg", "IMG_7.JPG"},
                                                 {PHAssetResourceTypeAlternatePhoto, "com.canon.cr2-raw-image", "IMG_7.CR2"}});
    const auto heic = libraryAssetWithResources({{PHAssetResourceTypePhoto, "public.heic", "IMG_8.HEIC"}});
    // The file holds just "x", so its RAW type has to come from the extension and not from the
    // contents.
    const auto raw = PHURLAsset::assetWithURL(QUrl::fromLocalFile(scratchFile("DSC_0003.NEF", "x")));
    // Stops before the cases below would hand a null asset to the parser.
    ASSERT_TRUE(pair && heic);
    const Case cases[] = {
        {"RAW+JPEG pair", pair, "IMG_7.CR2", localizedString("R+J")},
        {"library HEIC", heic, "IMG_8.HEIC", fileTypeStringForUTI("public.heic", "HEIC", nullptr)},
        {"RAW file", raw, "DSC_0003.NEF", fileTypeStringForUTI("com.nikon.raw-image", "NEF", nullptr)},
    };
    MetadataParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap d = parser.metadataDisplay(properties(false), AssetInfo::assetInfoWithAsset(c.asset));
        EXPECT_EQ(d.value("File Name").toString(), c.fileName);
        EXPECT_EQ(d.value("File Type").toString(), c.fileType);
        EXPECT_EQ(d.value("Shutter").toString(), "1/250 s");
    }
    // Guards the pair case above: if the lookup merely returned its key, both sides of that
    // comparison could be "R+J" and still match.
    EXPECT_NE(localizedString("R+J"), "R+J") << "the label comes from the string tables";
    // Pins the expected text of the RAW file case, which is otherwise computed by the same
    // function on both sides.
    EXPECT_EQ(fileTypeStringForUTI("com.nikon.raw-image", "NEF", nullptr), localizedString("RAW"));

    // An asset without resources has no original to name, so the key is absent and not present
    // with an empty text.
    const auto empty = AssetInfo::assetInfoWithAsset(libraryAssetWithResources({}));
    EXPECT_FALSE(parser.metadataDisplay(properties(false), empty).contains("File Name"));
}
