#include "platform/services/MKMapView.h"
#include "platform/services/MKPointAnnotation.h"
#include "platform/services/MapPlaceIndex.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "LumoraBuildPaths.h"

namespace {

constexpr CLLocationCoordinate2D eiffelTower{48.8584, 2.2945};
constexpr CLLocationCoordinate2D parisSouth{48.5, 2.35};
constexpr CLLocationCoordinate2D offBiscay{45.4, -10.4};

class MapViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MapResources::setDirectory(LUMORA_MAP_RESOURCES);
        map.setFrame({{0, 0}, {270, 270}});
    }
    void TearDown() override { MapResources::setDirectory(LUMORA_MAP_RESOURCES); }

    QImage render()
    {
        QImage image = map.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        image.setDevicePixelRatio(1);
        return image.scaled(270, 270);
    }
    QRgb pixelAt(const QImage& image, CLLocationCoordinate2D c)
    {
        const NSPoint p = map.convertCoordinateToPointToView(c, &map);
        return image.pixel(int(p.x), int(270 - p.y));
    }

    MKMapView map;
};

TEST_F(MapViewTest, PinStandsOnTheCentreOfA200MetreView)
{
    const auto region = map.regionThatFits(MKCoordinateRegionMakeWithDistance(eiffelTower, 200, 200));
    map.setRegion(region);
    EXPECT_NEAR(map.region().span.latitudeDelta, 200 / MKMetersPerDegreeLatitude, 1e-4);
    auto pin = std::make_shared<MKPointAnnotation>();
    pin->setCoordinate(eiffelTower);
    map.addAnnotation(pin);
    const QImage image = render();
    image.save(QDir::temp().filePath("lumora-map-200m.png"));
    EXPECT_EQ(image.pixel(135, 135), MKMapRenderer::pinColor);
    // At 200 m the crude shorelines say nothing: no water anywhere.
    EXPECT_EQ(image.pixel(250, 40), MKMapRenderer::unresolvedColor);
}

// The first zoom of a photo's map is the same however the view came to its size: asked for
// before any layout, or resized meanwhile; a zoom by the wheel then stands.
TEST_F(MapViewTest, TheRegionAskedForFitsTheSizeTheViewEndsAt)
{
    const auto ask = [](MKMapView& view) {
        view.setRegion(view.regionThatFits(MKCoordinateRegionMakeWithDistance(eiffelTower, 200, 200)));
        view.setCenterCoordinate(eiffelTower);
    };
    ask(map);
    const double settled = map.worldSize();
    const struct {
        const char* name;
        std::vector<NSSize> before, after;
    } cases[] = {
        {"before any size", {{0, 0}}, {{270, 270}}},
        {"resized after the ask", {{270, 270}}, {{120, 270}, {270, 270}}},
        {"through several sizes", {{0, 0}}, {{80, 0}, {500, 20}, {270, 270}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MKMapView view;
        for (const NSSize& size : c.before)
            view.setFrameSize(size);
        ask(view);
        for (const NSSize& size : c.after)
            view.setFrameSize(size);
        EXPECT_NEAR(view.worldSize(), settled, settled * 1e-6);
        EXPECT_NEAR(view.region().span.latitudeDelta, 200 / MKMetersPerDegreeLatitude, 1e-4);
    }
    MKMapView zoomed;
    zoomed.setFrameSize({270, 270});
    ask(zoomed);
    zoomed.setWorldSize(settled / 4);
    zoomed.setFrameSize({300, 270});
    EXPECT_DOUBLE_EQ(zoomed.worldSize(), settled / 4);
}

// Place names, degree labels, the scale bar and the pin each keep a place of their own, at
// every zoom from a country down to a street around a crowded city.
TEST_F(MapViewTest, NoLabelCoversAnotherOrThePin)
{
    const auto resources = MapResources::shared();
    ASSERT_TRUE(resources);
    QImage image(270, 248, QImage::Format_ARGB32_Premultiplied);
    for (double meters : {200.0, 2000.0, 20000.0, 200000.0, 2000000.0}) {
        SCOPED_TRACE(meters);
        MKMapCamera camera;
        camera.size = {270, 248};
        camera.center = eiffelTower;
        camera.worldSize = camera.worldSizeFitting(MKCoordinateRegionMakeWithDistance(eiffelTower, meters, meters));
        std::vector<QRectF> boxes;
        QPainter painter(&image);
        MKMapRenderer::paint(painter, camera, MKMapTypeStandard, {eiffelTower}, resources, &boxes);
        painter.end();
        ASSERT_GE(boxes.size(), 3u) << "the scale bar, the pin and some labels";
        for (std::size_t i = 0; i < boxes.size(); ++i)
            for (std::size_t j = i + 1; j < boxes.size(); ++j)
                EXPECT_FALSE(boxes[i].intersects(boxes[j])) << i << " and " << j;
    }
}

TEST_F(MapViewTest, ZoomedOutShowsLandAndSea)
{
    map.setCenterCoordinate({45, -2});
    map.setWorldSize(4096);
    const QImage image = render();
    image.save(QDir::temp().filePath("lumora-map-europe.png"));
    // Just off Paris's dot and the 45°N/10°W graticule crossing.
    EXPECT_EQ(pixelAt(image, parisSouth), MKMapRenderer::landColor);
    EXPECT_EQ(pixelAt(image, offBiscay), MKMapRenderer::waterColor);

    map.setMapType(MKMapTypeHybrid);
    const QImage hybrid = render();
    hybrid.save(QDir::temp().filePath("lumora-map-hybrid.png"));
    EXPECT_NE(pixelAt(hybrid, offBiscay), MKMapRenderer::waterColor);
}

TEST_F(MapViewTest, ConversionsRoundTripAndHostileCentresAreRefusedOrClamped)
{
    map.setRegion(MKCoordinateRegionMakeWithDistance(eiffelTower, 5000, 5000));
    const NSPoint p = map.convertCoordinateToPointToView({48.86, 2.30}, &map);
    const auto back = map.convertPointToCoordinateFromView(p, &map);
    EXPECT_NEAR(back.latitude, 48.86, 1e-9);
    EXPECT_NEAR(back.longitude, 2.30, 1e-9);
    // North is up: a point north of the centre lies above it in y-up view points.
    EXPECT_GT(p.y, 135);

    map.setCenterCoordinate({NAN, 2});
    map.setCenterCoordinate({95, 2});
    map.setCenterCoordinate({10, 200});
    EXPECT_EQ(map.centerCoordinate(), eiffelTower);
    map.setCenterCoordinate({90, 0});
    EXPECT_DOUBLE_EQ(map.centerCoordinate().latitude, MKMapCamera::maxLatitude);
    render(); // the pole must draw, not divide by zero
}

TEST_F(MapViewTest, WithoutResourcesDrawsTheFallBack)
{
    QTemporaryDir empty;
    MapResources::setDirectory(empty.path());
    map.setCenterCoordinate({45, -2});
    map.setWorldSize(4096);
    auto pin = std::make_shared<MKPointAnnotation>();
    pin->setCoordinate({45, -2});
    map.addAnnotation(pin);
    const QImage image = render();
    image.save(QDir::temp().filePath("lumora-map-fallback.png"));
    EXPECT_EQ(pixelAt(image, parisSouth), MKMapRenderer::unresolvedColor);
    EXPECT_EQ(pixelAt(image, offBiscay), MKMapRenderer::unresolvedColor);
    EXPECT_EQ(image.pixel(135, 135), MKMapRenderer::pinColor);
}

TEST_F(MapViewTest, DamagedShorelinesOrReliefLeaveOnlyTheirPartOut)
{
    const QDir good(QStringLiteral(LUMORA_MAP_RESOURCES));
    ASSERT_TRUE(good.exists(MapResource::shorelinesFileName) && good.exists(MapResource::reliefFileName));
    enum Damage { Missing, Truncated, WrongMagic };
    struct Case {
        const char* file;
        Damage damage;
    } cases[] = {
        {MapResource::shorelinesFileName, Missing},  {MapResource::shorelinesFileName, Truncated},
        {MapResource::shorelinesFileName, WrongMagic}, {MapResource::reliefFileName, Missing},
        {MapResource::reliefFileName, Truncated},    {MapResource::reliefFileName, WrongMagic},
    };
    map.setCenterCoordinate({45, -2});
    map.setWorldSize(4096);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " damage " + std::to_string(c.damage));
        QTemporaryDir dir;
        for (const char* name : {MapResource::placesFileName, MapResource::shorelinesFileName, MapResource::reliefFileName})
            ASSERT_TRUE(QFile::copy(good.filePath(name), dir.filePath(name)));
        QFile file(dir.filePath(c.file));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        if (c.damage == Truncated)
            bytes.truncate(bytes.size() / 2);
        else
            bytes[1] = 'X'; // "LMSHORE1" and PNG's signature both
        file.resize(0);
        file.write(bytes);
        file.close();
        if (c.damage == Missing)
            QFile::remove(dir.filePath(c.file));
        MapResources::setDirectory(dir.path());

        const bool shorelines = QLatin1String(c.file) != QLatin1String(MapResource::shorelinesFileName);
        EXPECT_EQ(MapResources::shared()->hasShorelines, shorelines);
        EXPECT_TRUE(MapResources::shared()->hasPlaces) << "the places stay";
        map.setMapType(MKMapTypeStandard);
        const QImage standard = render();
        EXPECT_EQ(pixelAt(standard, parisSouth), shorelines ? MKMapRenderer::landColor : MKMapRenderer::unresolvedColor);
        EXPECT_EQ(pixelAt(standard, offBiscay), shorelines ? MKMapRenderer::waterColor : MKMapRenderer::unresolvedColor);
        if (shorelines) {
            // Without its relief the hybrid map is the standard one.
            map.setMapType(MKMapTypeHybrid);
            EXPECT_EQ(render(), standard);
        }
    }
}

TEST(MapRendererTest, GraticuleAndScaleBarSteps)
{
    EXPECT_EQ(MKMapRenderer::graticuleStep(360), 30);
    EXPECT_EQ(MKMapRenderer::graticuleStep(4), 1);
    EXPECT_EQ(MKMapRenderer::graticuleStep(0.002), 0.0005);
    EXPECT_EQ(MKMapRenderer::scaleBarMeters(68), 50);
    EXPECT_EQ(MKMapRenderer::scaleBarMeters(2500), 2000);
    EXPECT_EQ(MKMapRenderer::scaleBarLabel(2000), "2 km");
    EXPECT_EQ(MKMapRenderer::scaleBarLabel(50), "50 m");
}

} // namespace
