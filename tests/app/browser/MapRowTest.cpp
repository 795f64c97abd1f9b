/*
 * Checks the info panel's map row at two levels. The first group hands position strings straight
 * to the controller and a bare cell; place names arrive later, so it drains the main queue until
 * the geocoder is idle before it reads labels, cache and request counts. The second group builds
 * the panel in a window, right-clicks the map and compares the links and alerts that result. Its
 * URL opener and alert service are global hooks, set before a test and taken back after it.
 */
#include "app/browser/LMMapView.h"
#include "app/browser/MetadataOutlineMapDataCell.h"
#include "app/browser/MetadataOutlineViewController.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "app/browser/MetadataOutlineDataCell.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/services/CLGeocoder.h"
#include "platform/services/MKPointAnnotation.h"
#include "platform/services/MapPlaceIndex.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>
#include "LumoraBuildPaths.h"

namespace {

const QString eiffelValue = QStringLiteral("{2.2945, 48.8584}");
const QString sydneyValue = QStringLiteral("{151.2153, -33.8568}");

// Answers reach the controller through the main queue, so waiting alone would not deliver them;
// the queue is drained on each turn. After five seconds it gives up, and the test fails on its own
// checks instead of hanging.
void drainUntilIdle(const CLGeocoder& geocoder)
{
    QElapsedTimer timer;
    timer.start();
    while (geocoder.isGeocoding() && timer.elapsed() < 5000) {
        dispatch_main_queue_drain();
        QThread::msleep(1);
    }
}

// The resource directory is global and one test points it at an empty folder, so it is set again
// both before and after, even when a test ends early.
struct MapRow : ::testing::Test {
    void SetUp() override { MapResources::setDirectory(LUMORA_RESOURCES_DIR "/Map"); }
    void TearDown() override { MapResources::setDirectory(LUMORA_RESOURCES_DIR "/Map"); }
    MetadataOutlineViewController controller;
    MetadataOutlineMapDataCell cell{NSMakeRect(0, 0, 270, 270)};
};

TEST_F(MapRow, ShowsOnlyValidNonZeroPositions)
{
    // Values are longitude then latitude, so {2, 95} fails on a latitude beyond 90 and {200, 10}
    // on a longitude beyond 180. One zero is a real place; two zeros count as no position.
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
        // The same cell serves all cases, so a refused value must also clear what the one before
        // left: {0, 0} follows three shown positions and has to end with no pin.
        controller.setupMap(QString::fromLatin1(c.value), &cell);
        EXPECT_EQ(!cell.mapView()->isHidden(), c.shown);
        EXPECT_EQ(!cell.locationLabel()->isHidden(), c.shown);
        const auto& pins = cell.mapView()->annotations();
        EXPECT_EQ(pins.size(), c.shown ? 1u : 0u);
    }
    // 90 is a valid latitude and the map shows it, but the centre is held at the camera's northern
    // limit.
    controller.setupMap(QStringLiteral("{2.2945, 90}"), &cell);
    EXPECT_DOUBLE_EQ(cell.mapView()->centerCoordinate().latitude, MKMapCamera::maxLatitude);
}

TEST_F(MapRow, NamesThePlaceOnceAndAnswersRepeatsFromTheCache)
{
    controller.setupMap(eiffelValue, &cell);
    // The request is under way, but its answer cannot arrive before the queue is drained.
    EXPECT_EQ(cell.locationLabel()->stringValue(), QString());
    drainUntilIdle(controller.geocoder());
    EXPECT_TRUE(cell.locationLabel()->stringValue().startsWith("Paris, ")) << cell.locationLabel()->stringValue().toStdString();
    EXPECT_TRUE(cell.locationLabel()->stringValue().endsWith(", France"));
    EXPECT_EQ(cell.locationLabel()->toolTip(), cell.locationLabel()->stringValue());

    MetadataOutlineMapDataCell second(NSMakeRect(0, 0, 270, 270));
    controller.setupMap(eiffelValue, &second);
    EXPECT_EQ(second.locationLabel()->stringValue(), cell.locationLabel()->stringValue()) << "at once, from the cache";
    // A name from the cache fills the label without a tool tip; the geocoded one above sets both.
    EXPECT_EQ(second.locationLabel()->toolTip(), QString());
    EXPECT_EQ(controller.geocoder().requestCount(), 1);
}

TEST_F(MapRow, StaleAnswersAndVanishedCellsAreDropped)
{
    controller.setupMap(eiffelValue, &cell);
    controller.setupMap(sydneyValue, &cell); // reused for another asset before Paris came back
    drainUntilIdle(controller.geocoder());
    EXPECT_TRUE(cell.locationLabel()->stringValue().startsWith("Sydney, "));
    // Two positions were asked for and one is cached: the request that was replaced leaves no
    // entry.
    EXPECT_EQ(controller.locationCacheCount(), 1);

    auto* doomed = new MetadataOutlineMapDataCell(NSMakeRect(0, 0, 270, 270));
    controller.setupMap(QStringLiteral("{-0.1278, 51.5074}"), doomed);
    // The request is still running here, so the answer comes back to a cell that no longer exists.
    // The controller must not touch it, yet the cache count still goes from 1 to 2.
    delete doomed; // the outline dropped the row
    drainUntilIdle(controller.geocoder());
    EXPECT_EQ(controller.locationCacheCount(), 2) << "the answer is still worth keeping";
}

TEST_F(MapRow, AFailureLeavesTheLabelEmptyUncachedAndIsRetried)
{
    QTemporaryDir empty;
    // The geocoder finds no place data in an empty folder, so the request fails.
    MapResources::setDirectory(empty.path());
    controller.setupMap(eiffelValue, &cell);
    drainUntilIdle(controller.geocoder());
    EXPECT_EQ(cell.locationLabel()->stringValue(), QString());
    // A cached failure would answer the second setupMap below and the place would stay nameless.
    EXPECT_EQ(controller.locationCacheCount(), 0);
    EXPECT_FALSE(cell.mapView()->isHidden()) << "the map still shows, as its fall-back";

    MapResources::setDirectory(LUMORA_RESOURCES_DIR "/Map");
    controller.setupMap(eiffelValue, &cell);
    drainUntilIdle(controller.geocoder());
    // The failed request and the retry: nothing was cached, so the same position is asked for
    // again.
    EXPECT_EQ(controller.geocoder().requestCount(), 2);
    EXPECT_TRUE(cell.locationLabel()->stringValue().startsWith("Paris"));
}

} // namespace

namespace {

// Stands in for the alert service so that no dialog blocks the test. Both forms keep the first
// text and answer at once with the same fixed value.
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

/// The info panel in a window, as the browser shows it, with a recording workspace and
/// alerts.
struct MapMenu : ::testing::Test {
    void SetUp() override
    {
        setSimpleAlertService(alerts);
        // The opener captures the fixture, so TearDown has to clear it before the fixture goes.
        // Its answer comes from `accept`, which lets a test play a refusal.
        NSWorkspace::setURLOpener([this](const QUrl& url) {
            opened << url;
            return accept;
        });
        auto* scroll = new NSScrollView(NSMakeRect(0, 0, 320, 500));
        window.setContentView(scroll);
        outline = new MetadataOutlineView(NSMakeRect(0, 0, 320, 500));
        scroll->setDocumentView(outline);
        outline->setPanelWidth(320);
        controller.viewDidLoad(outline);
        window.makeKeyAndOrderFront(nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        NSWorkspace::setURLOpener({});
        setSimpleAlertService(nullptr);
    }
    /// Shows a photo's display dictionary; answers its map, on screen.
    LMMapView* show(const QVariantMap& display)
    {
        controller.setParsedMetadataDict(display);
        controller.loadMetadataArrayFromParsedDict(display, nullptr);
        outline->reloadData();
        // The map row is taken to be the last one. If that row holds another kind of cell, or its
        // map is not visible, the answer is null, so callers check it before they click.
        auto* cell = dynamic_cast<MetadataOutlineMapDataCell*>(outline->viewAtColumn(0, outline->numberOfRows() - 1, true));
        QTest::qWait(50);
        return cell && cell->mapView()->isVisible() ? cell->mapView() : nullptr;
    }
    /// Right-clicks the middle of the map and picks the item titled by the localized `key`
    /// from the menu that opens. Answers the menu's enabled items' titles, empty when no menu
    /// opened.
    QStringList rightClickChoosing(LMMapView* map, const char* key)
    {
        QStringList titles;
        // An open menu can keep control in its own event loop until it closes, and then code after
        // the right-click would not run. The timer is therefore started first and does the picking
        // from inside that loop.
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            // Stopped before anything is clicked, so that a later tick does not handle the same
            // menu twice.
            poll.stop();
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions()) {
                if (action->isEnabled() && action->isVisible())
                    titles << action->text();
                if (action->text() == localizedString(QString::fromLatin1(key)))
                    chosen = action;
            }
            // Without a matching item the menu is still closed, or it would stay open over the
            // next steps.
            if (chosen)
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
            else
                menu->close();
        });
        poll.start();
        QTest::mouseClick(map, Qt::RightButton, {}, map->rect().center());
        // Leaves time for a tick when the click returned at once; the stop after it ends the
        // polling if no menu came.
        QTest::qWait(20);
        poll.stop();
        return titles;
    }

    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    QList<QUrl> opened;
    bool accept = true;
    MetadataOutlineViewController controller;
    MetadataOutlineView* outline = nullptr; // the window's
    // Declared after the controller and so destroyed before it, together with the outline it
    // holds.
    NSWindow window{NSMakeRect(100, 100, 320, 500)};
};

TEST_F(MapMenu, HandsSixDecimalLinksToTheWorkspaceAndReportsARefusal)
{
    // The position as the display dictionary holds it, read as 32-bit floats.
    LMMapView* map = show({{"Latitude", 48.8584}, {"Longitude", -2.2945}, {"Altitude", 35}});
    ASSERT_TRUE(map);
    const QStringList items{localizedString("Open in Apple Maps"), localizedString("Open in Google Maps")};
    // The nearest 32-bit float to 48.8584 is about 48.8583984, so six decimals give 48.858398,
    // while −2.2945 still prints as −2.294500. The links put the latitude first, unlike the row's
    // value.
    struct Case {
        const char* item;
        const char* link;
        const char* refusal;
    } cases[] = {
        {"Open in Apple Maps", "https://maps.apple.com/?ll=48.858398,-2.294500&q=48.858398,-2.294500",
         "Unable to open in Apple maps format"},
        {"Open in Google Maps", "https://www.google.com/maps/search/?api=1&query=48.858398,-2.294500",
         "Unable to open in Google maps format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        opened.clear();
        alerts->texts.clear();
        accept = true;
        EXPECT_EQ(rightClickChoosing(map, c.item), items);
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened[0].toString(), QString::fromLatin1(c.link));
        EXPECT_TRUE(alerts->texts.isEmpty());

        // `opened` is not cleared between the two rounds, so the refused link is its second entry.
        // The alert list was still empty, so it holds just the refusal.
        accept = false;
        rightClickChoosing(map, c.item);
        ASSERT_EQ(opened.size(), 2);
        ASSERT_EQ(alerts->texts.size(), 1);
        EXPECT_EQ(alerts->texts[0],
                  localizedString(QString::fromLatin1(c.refusal)).replace(QStringLiteral("%@"), QString::fromLatin1(c.link)));
    }

    // A map placed from the latitude alone (at longitude 0) has no position to hand on.
    opened.clear();
    alerts->texts.clear();
    // The row fills in longitude 0, which is enough to show a map. The menu still offers both
    // items, but choosing one opens nothing and raises no alert.
    map = show({{"Latitude", 48.8584}, {"Altitude", 35}});
    ASSERT_TRUE(map);
    EXPECT_EQ(rightClickChoosing(map, "Open in Google Maps"), items);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(alerts->texts.isEmpty());
}

} // namespace
