/*
 * Checks how metadata dictionaries become label and value rows for an outline, how tall those rows
 * are and how media subtype bits turn into text. The dictionaries are built by hand, handed to a
 * row builder and read back by label, so no image file is needed. Cases sit in tables, and a
 * failing one is named by a trace or by the text streamed after the expectation. The tests share
 * no state and can run in any order.
 */
#include "InfoRowLookup.h"
#include "app/browser/MetadataOutlineRows.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"

#include <gtest/gtest.h>

namespace {

// Falls back to "none" when no row carries the map key, which keeps a missing map row apart from
// one that reads "{0, 0}".
QString mapValue(const QList<MetadataOutlineRow>& rows)
{
    for (const auto& row : rows)
        if (row.label == metadataMapRowKey)
            return row.value.toString();
    return QStringLiteral("none");
}

TEST(InfoRows, GpsGroupMakesTheMapRowFromWhatIsThere)
{
    // The map text puts longitude first. The counts include the map row: three keys plus the map
    // give 4, altitude plus its map gives 2, and a lone longitude stays at 1.
    const struct {
        const char* what;
        QVariantMap display;
        const char* map;
        int rows;
    } cases[] = {
        {"position and altitude", {{"Latitude", 48.8584}, {"Longitude", 2.2945}, {"Altitude", 35}}, "{2.2945, 48.8584}", 4},
        {"altitude only", {{"Altitude", 35}}, "{0, 0}", 2},
        {"longitude alone", {{"Longitude", 2.2945}}, "none", 1},
        {"south and west", {{"Latitude", -33.5}, {"Longitude", -70.25}}, "{-70.25, -33.5}", 3},
        {"no GPS block", {}, "none", 0},
        {"heading", {{"Heading", 90}, {"HeadingIsTrueNorth", true}}, "none", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto rows = gpsRowsFromDisplayDictionary(c.display);
        EXPECT_EQ(mapValue(rows), QString::fromLatin1(c.map));
        EXPECT_EQ(rows.size(), c.rows);
    }
}

TEST(InfoRows, HeightsOfMapWrappedAndPlainRows)
{
    const MetadataOutlineRow map{metadataMapRowKey, "{1, 1}"}, lens{"Lens Model", "x"};
    // The map row gets its 270 even with wrapping off and a text width of 0.
    EXPECT_EQ(metadataRowHeight(map, false, 0, 200), 270);
    EXPECT_EQ(metadataRowHeight(lens, false, 50, 200), 22);
    EXPECT_EQ(metadataRowHeight(lens, true, 50, 200), 22);   // one line: 16 + 6
    // Two lines of 16 plus 6 make 38; a text of 179 in the same 200 still fits on one line.
    EXPECT_EQ(metadataRowHeight(lens, true, 200, 200), 38);  // exactly one width wraps to two
    EXPECT_EQ(metadataRowHeight(lens, true, 179, 200), 22);
}

TEST(InfoRows, GroupsFromDisplayDictionaries)
{
    const auto label = [](const char* key) { return localizedString(QString::fromLatin1(key)); };
    const auto find = [](const QList<MetadataOutlineRow>& rows, const char* key) { return infoRowValue(rows, key); };
    // Megapixels always shows, from 0 without the key; the size reads in decimal units.
    QVariantMap display{{QStringLiteral("File Size"), qlonglong(6586368)}, {QStringLiteral("File Type"), QStringLiteral("JPEG")}};
    const auto exif = exifRowsFromDisplayDictionary(display, {});
    EXPECT_EQ(find(exif, "Megapixels"), QStringLiteral("0.0 MP"));
    EXPECT_EQ(find(exif, "Camera"), QStringLiteral("<none>"));
    // 6586368 / 1000000 is 6.59, shown as 6.6; units of 1024 would give 6.3.
    EXPECT_EQ(find(fileRowsFromDisplayDictionary(display, {}), "File Size"), QStringLiteral("6.6 MB"));

    // A Photos RAW+JPEG pair is labelled by the half being edited; subtypes show as a row.
    struct Case {
        // The first flag gates the others: while it is false, the pair flag and subtype 2 change
        // nothing.
        MetadataOutlineAssetFacts facts;
        const char* type;
        bool subtypeRow;
    } cases[] = {
        {{false, true, false, 2}, "JPEG", false}, // a file asset keeps its own type
        {{true, true, false, 0}, "R+J", false},
        {{true, true, true, 0}, "R+J Editing JPEG", false},
        {{true, false, false, 10}, "JPEG", true},
    };
    for (const Case& c : cases) {
        const auto rows = fileRowsFromDisplayDictionary(display, c.facts);
        // "JPEG" is the dictionary's own text and is compared as it is; the other types are keys
        // that go through localization.
        const QString expected = QString::fromLatin1(c.type) == QStringLiteral("JPEG") ? QStringLiteral("JPEG") : label(c.type);
        EXPECT_EQ(find(rows, "File Type"), expected) << c.type;
        EXPECT_EQ(find(rows, "Asset Sub Type") != QStringLiteral("<none>"), c.subtypeRow) << c.type;
    }
    // The whole text is compared, so the order of the names and the separator count too. With no
    // bit set the result is the localized N/A.
    EXPECT_EQ(stringForMediaSubtypes(2 | 8), label("hdrImage") + QStringLiteral(", ") + label("liveImage"));
    EXPECT_EQ(stringForMediaSubtypes(1 | 16 | 262144),
              label("portraitImage") + QStringLiteral(", ") + label("timeLapseVideo") + QStringLiteral(", ") + label("panoramaImage"));
    EXPECT_EQ(stringForMediaSubtypes(0), label("N/A"));

    // Creation rows only when the file's own dates differ; a changed time alone adds both.
    const QVariantMap shot{{QStringLiteral("Capture Date Only"), QStringLiteral("18 Apr 2014")},
                           {QStringLiteral("Capture Time Only"), QStringLiteral("20:33:53")}};
    QVariantMap laterTime = shot;
    laterTime[QStringLiteral("Capture Time Only")] = QStringLiteral("21:00:00");
    EXPECT_EQ(find(exifRowsFromDisplayDictionary(shot, shot), "Creation Date"), QStringLiteral("<none>"));
    const auto changed = exifRowsFromDisplayDictionary(shot, laterTime);
    EXPECT_EQ(find(changed, "Creation Date"), QStringLiteral("18 Apr 2014"));
    // The value is taken from the second dictionary, not the 20:33:53 of the first.
    EXPECT_EQ(find(changed, "Creation Time"), QStringLiteral("21:00:00"));

    // A 100 kB caption is one wrapped row, shown as it is.
    const QString caption(100 * 1024, QLatin1Char('x'));
    const auto iptc = iptcRowsFromDisplayDictionary({{QStringLiteral("Caption"), caption}});
    // This has to stop the test on failure, because first() must not be called on an empty list.
    ASSERT_EQ(iptc.size(), 1);
    EXPECT_EQ(iptc.first().value.toString().size(), caption.size());
    EXPECT_TRUE(metadataRowNeedsMultipleLines(iptc.first().label));
}

} // namespace
