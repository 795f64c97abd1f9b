#include "platform/dispatch/Dispatch.h"
#include "platform/services/CLGeocoder.h"
#include "platform/services/MapPlaceIndex.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include "LumoraBuildPaths.h"

namespace {

/// Runs the main queue until `done` holds (the worker answers within milliseconds).
template <typename Pred>
bool drainUntil(Pred done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) {
        dispatch_main_queue_drain();
        QThread::msleep(1);
    }
    return done();
}

class GeocoderTest : public ::testing::Test {
protected:
    void SetUp() override { MapResources::setDirectory(LUMORA_MAP_RESOURCES); }
    void TearDown() override { MapResources::setDirectory(LUMORA_MAP_RESOURCES); }
};

TEST_F(GeocoderTest, NamesTheCoveringCityTheNearestTownOrTheOcean)
{
    ASSERT_TRUE(MapResources::shared()->hasPlaces) << "map resources were not generated";
    struct Case {
        const char* what;
        double latitude, longitude;
        const char* locality;
        const char* country;
        const char* ocean;
    };
    const Case cases[] = {
        // Neuilly-sur-Seine is nearer to the tower than Paris's centre; Paris covers it.
        {"Eiffel Tower", 48.8584, 2.2945, "Paris", "France", ""},
        {"Sydney Opera House", -33.8568, 151.2153, "Sydney", "Australia", ""},
        {"mid-Atlantic", 30, -40, "", "", "Atlantic Ocean"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto placemarks = CLGeocoder::placemarksForCoordinate(c.latitude, c.longitude);
        ASSERT_EQ(placemarks.size(), 1);
        if (c.locality) {
            EXPECT_EQ(placemarks[0].locality, QString::fromUtf8(c.locality));
        }
        EXPECT_EQ(placemarks[0].country, QString::fromUtf8(c.country));
        if (c.ocean) {
            EXPECT_EQ(placemarks[0].ocean, QString::fromUtf8(c.ocean));
        }
    }
}

TEST_F(GeocoderTest, AnswersOnTheMainQueueInRequestOrderAndErrsWithNothingNear)
{
    CLGeocoder geocoder;
    QStringList answers;
    QList<qint64> codes;
    auto record = [&](const QList<CLPlacemark>& p, const NSError& e) {
        EXPECT_TRUE(isMainThread());
        answers << (p.isEmpty() ? QString() : p[0].name);
        codes << e.code();
    };
    geocoder.reverseGeocodeLocation(CLLocation(48.8584, 2.2945), record);
    geocoder.reverseGeocodeLocation(CLLocation(NAN, 200), record);
    geocoder.reverseGeocodeLocation(CLLocation(-33.8568, 151.2153), record);
    EXPECT_TRUE(geocoder.isGeocoding());
    EXPECT_TRUE(answers.isEmpty()) << "answers must not arrive synchronously";
    ASSERT_TRUE(drainUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers, (QStringList{"Paris", QString(), "Sydney"}));
    EXPECT_EQ(codes, (QList<qint64>{0, kCLErrorGeocodeFoundNoResult, 0}));
    EXPECT_FALSE(geocoder.isGeocoding());
    EXPECT_EQ(geocoder.requestCount(), 3);
}

TEST_F(GeocoderTest, ADestroyedGeocoderDropsItsAnswer)
{
    bool called = false;
    {
        CLGeocoder geocoder;
        geocoder.reverseGeocodeLocation(CLLocation(48.8584, 2.2945), [&](auto&&, auto&&) { called = true; });
    }
    // A later geocoder's answer proves the earlier one had its turn.
    CLGeocoder later;
    bool laterCalled = false;
    later.reverseGeocodeLocation(CLLocation(1, 1), [&](auto&&, auto&&) { laterCalled = true; });
    ASSERT_TRUE(drainUntil([&] { return laterCalled; }));
    EXPECT_FALSE(called);
}

TEST_F(GeocoderTest, DamagedOrMissingResourcesGiveTheNoResultError)
{
    QTemporaryDir dir;
    const QByteArray good = [] {
        QFile f(QStringLiteral(LUMORA_MAP_RESOURCES "/Places.lmplaces"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(good.isEmpty());
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    QByteArray wrongMagic = good;
    wrongMagic[0] = 'X';
    QByteArray hugeCount = good;
    hugeCount[8] = char(0xff), hugeCount[9] = char(0xff), hugeCount[10] = char(0xff), hugeCount[11] = char(0x7f);
    const Case cases[] = {
        {"missing", {}},
        {"truncated", good.left(good.size() / 2)},
        {"wrong magic", wrongMagic},
        {"absurd count", hugeCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(dir.filePath("Places.lmplaces"));
        if (!c.bytes.isEmpty()) {
            QFile f(dir.filePath("Places.lmplaces"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }
        MapResources::setDirectory(dir.path());
        EXPECT_FALSE(MapResources::shared()->hasPlaces);
        CLGeocoder geocoder;
        qint64 code = -1;
        geocoder.reverseGeocodeLocation(CLLocation(48.8584, 2.2945), [&](auto& p, auto& e) {
            EXPECT_TRUE(p.isEmpty());
            code = e.code();
        });
        ASSERT_TRUE(drainUntil([&] { return code != -1; }));
        EXPECT_EQ(code, kCLErrorGeocodeFoundNoResult);
    }
}

TEST(MapResourceFormatTest, PolygonsRoundTripAndRefuseBadPoints)
{
    MapResource::Polygon square;
    square.points = {0, 0, 10, 0, 10, 10, 0, 10};
    square.maxLongitude = square.maxLatitude = 10;
    std::vector<MapResource::Polygon> decoded;
    ASSERT_TRUE(MapResource::decodePolygons(MapResource::encodePolygons({square}), decoded));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].points, square.points);
    MapPlaceIndex index({}, decoded);
    EXPECT_EQ(index.isLand(5, 5), true);
    EXPECT_EQ(index.isLand(5, 15), false);

    square.points[1] = NAN;
    EXPECT_FALSE(MapResource::decodePolygons(MapResource::encodePolygons({square}), decoded));
    square.points[1] = 95;
    EXPECT_FALSE(MapResource::decodePolygons(MapResource::encodePolygons({square}), decoded));
    EXPECT_TRUE(decoded.empty());
}

} // namespace
