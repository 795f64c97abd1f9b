#include "app/browser/LMMapView.h"
#include "app/browser/MetadataOutlineMapDataCell.h"
#include "app/browser/MetadataOutlineViewController.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "platform/appkit/NSTextField.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/services/CLGeocoder.h"
#include "platform/services/MKPointAnnotation.h"
#include "platform/services/MapPlaceIndex.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include "LumoraBuildPaths.h"

namespace {

const QString eiffelValue = QStringLiteral("{2.2945, 48.8584}");
const QString sydneyValue = QStringLiteral("{151.2153, -33.8568}");

void drainUntilIdle(const CLGeocoder& geocoder)
{
    QElapsedTimer timer;
    timer.start();
    while (geocoder.isGeocoding() && timer.elapsed() < 5000) {
        dispatch_main_queue_drain();
        QThread::msleep(1);
    }
}

struct MapRow : ::testing::Test {
    void SetUp() override { MapResources::setDirectory(LUMORA_RESOURCES_DIR "/Map"); }
    void TearDown() override { MapResources::setDirectory(LUMORA_RESOURCES_DIR "/Map"); }
    MetadataOutlineViewController controller;
    MetadataOutlineMapDataCell cell{NSMakeRect(0, 0, 270, 270)};
};

TEST_F(MapRow, ShowsOnlyValidNonZeroPositions)
{
    struct Case {
        const char* value;
        bool shown;
    } cases[] = {
        {"{2.2945, 48.8584}", true},
        {"{2.2945, 0}", true}, // on the equator
        {"{-70.5, -33.4}", true}, // south and west
        {"{0, 0}", false}, // an altitude without coordinates
        {"{2, 95}", false},
        {"{200, 10}", false},
        {"{nan, 10}", false},
        {"{inf, 10}", false},
        {"not a point", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        controller.setupMap(QString::fromLatin1(c.value), &cell);
        EXPECT_EQ(!cell.mapView()->isHidden(), c.shown);
        EXPECT_EQ(!cell.locationLabel()->isHidden(), c.shown);
        const auto& pins = cell.mapView()->annotations();
        EXPECT_EQ(pins.size(), c.shown ? 1u : 0u);
    }
    controller.setupMap(QStringLiteral("{2.2945, 90}"), &cell);
    EXPECT_DOUBLE_EQ(cell.mapView()->centerCoordinate().latitude, MKMapCamera::maxLatitude);
}

TEST_F(MapRow, NamesThePlaceOnceAndAnswersRepeatsFromTheCache)
{
    controller.setupMap(eiffelValue, &cell);
    EXPECT_EQ(cell.locationLabel()->stringValue(), QString());
    drainUntilIdle(controller.geocoder());
    EXPECT_TRUE(cell.locationLabel()->stringValue().startsWith("Paris, ")) << cell.locationLabel()->stringValue().toStdString();
    EXPECT_TRUE(cell.locationLabel()->stringValue().endsWith(", France"));
    EXPECT_EQ(cell.locationLabel()->toolTip(), cell.locationLabel()->stringValue());

    MetadataOutlineMapDataCell second(NSMakeRect(0, 0, 270, 270));
    controller.setupMap(eiffelValue, &second);
    EXPECT_EQ(second.locationLabel()->stringValue(), cell.locationLabel()->stringValue()) << "at once, from the cache";
    EXPECT_EQ(second.locationLabel()->toolTip(), QString());
    EXPECT_EQ(controller.geocoder().requestCount(), 1);
}

TEST_F(MapRow, StaleAnswersAndVanishedCellsAreDropped)
{
    controller.setupMap(eiffelValue, &cell);
    controller.setupMap(sydneyValue, &cell); // reused for another asset before Paris came back
    drainUntilIdle(controller.geocoder());
    EXPECT_TRUE(cell.locationLabel()->stringValue().startsWith("Sydney, "));
    EXPECT_EQ(controller.locationCacheCount(), 1);

    auto* doomed = new MetadataOutlineMapDataCell(NSMakeRect(0, 0, 270, 270));
    controller.setupMap(QStringLiteral("{-0.1278, 51.5074}"), doomed);
    delete doomed; // the outline dropped the row
    drainUntilIdle(controller.geocoder());
    EXPECT_EQ(controller.locationCacheCount(), 2) << "the answer is still worth keeping";
}

TEST_F(MapRow, AFailureLeavesTheLabelEmptyUncachedAndIsRetried)
{
    QTemporaryDir empty;
    MapResources::setDirectory(empty.path());
    controller.setupMap(eiffelValue, &cell);
    drainUntilIdle(controller.geocoder());
    EXPECT_EQ(cell.locationLabel()->stringValue(), QString());
    EXPECT_EQ(controller.locationCacheCount(), 0);
    EXPECT_FALSE(cell.mapView()->isHidden()) << "the map still shows, as its fall-back";

    MapResources::setDirectory(LUMORA_RESOURCES_DIR "/Map");
    controller.setupMap(eiffelValue, &cell);
    drainUntilIdle(controller.geocoder());
    EXPECT_EQ(controller.geocoder().requestCount(), 2);
    EXPECT_TRUE(cell.locationLabel()->stringValue().startsWith("Paris"));
}

} // namespace

namespace {

struct RecordingAlerts : SimpleAlertService {
    long simpleAlertWithMessageText(const QString& text) override
    {
        texts << text;
        return 1000;
    }
    long simpleAlertWithMessageText(const QString& text, const QString&, const QString&) override
    {
        texts << text;
        return 1000;
    }
    QStringList texts;
};

TEST(MapMenu, HandsSixDecimalLinksToTheWorkspaceAndReportsARefusal)
{
    auto alerts = std::make_shared<RecordingAlerts>();
    setSimpleAlertService(alerts);
    MetadataOutlineViewController controller;
    QList<QUrl> opened;
    bool accept = true;
    controller.setLinkOpener([&](const QUrl& url) {
        opened << url;
        return accept;
    });
    controller.openInGoogleMaps(nullptr);
    EXPECT_TRUE(opened.isEmpty()) << "no position, no link";

    controller.setParsedMetadataDict({{"Latitude", 48.8584}, {"Longitude", -2.2945}});
    controller.openInAppleMaps(nullptr);
    controller.openInGoogleMaps(nullptr);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened[0].toString().contains("48.858398,-2.294500")) << opened[0].toString().toStdString();
    EXPECT_TRUE(opened[1].toString().contains("48.858398,-2.294500"));
    EXPECT_TRUE(alerts->texts.isEmpty());

    accept = false;
    controller.openInAppleMaps(nullptr);
    ASSERT_EQ(alerts->texts.size(), 1);
    EXPECT_TRUE(alerts->texts[0].contains(opened.last().toString()));
    setSimpleAlertService(nullptr);
}

} // namespace
