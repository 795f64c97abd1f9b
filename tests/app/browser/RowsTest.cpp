#include "app/browser/MetadataOutlineRows.h"

#include <gtest/gtest.h>

namespace {

QString mapValue(const QList<MetadataOutlineRow>& rows)
{
    for (const auto& row : rows)
        if (row.label == metadataMapRowKey)
            return row.value.toString();
    return QStringLiteral("none");
}

TEST(InfoRows, GpsGroupMakesTheMapRowFromWhatIsThere)
{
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
    EXPECT_EQ(metadataRowHeight(map, false, 0, 200), 270);
    EXPECT_EQ(metadataRowHeight(lens, false, 50, 200), 22);
    EXPECT_EQ(metadataRowHeight(lens, true, 50, 200), 22);   // one line: 16 + 6
    EXPECT_EQ(metadataRowHeight(lens, true, 200, 200), 38);  // exactly one width wraps to two
    EXPECT_EQ(metadataRowHeight(lens, true, 179, 200), 22);
}

} // namespace
