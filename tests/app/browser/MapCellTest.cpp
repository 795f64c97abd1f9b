/*
 * Puts a map cell in an exposed window, drives it with synthesized mouse and wheel events and
 * checks the map's centre, zoom and type afterwards. The fixture first clears the stored satellite
 * setting, then frames the map on a known coordinate and gives the cell that same coordinate to
 * return to. Expected positions come from the map's own conversions, which is why the view must be
 * on screen before a test starts.
 */
#include "app/browser/LMMapView.h"
#include "app/browser/MetadataOutlineMapDataCell.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/services/MKPointAnnotation.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

constexpr CLLocationCoordinate2D eiffelTower{48.8584, 2.2945};

// One notch is 120 units of Qt's angle delta, so −1 sends −120.
void sendWheel(QWidget* widget, QPoint at, int notches)
{
    QWheelEvent event(QPointF(at), QPointF(widget->mapToGlobal(at)), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

struct MapCell : ::testing::Test {
    void SetUp() override
    {
        // The setting lives in process-wide defaults and a click on the satellite button stores
        // it, so a value left by an earlier test would change the map type here.
        NSUserDefaults::standardUserDefaults().removeObjectForKey(MetadataOutlineMapDataCell::hideSatelliteViewKey);
        cell = new MetadataOutlineMapDataCell(NSMakeRect(0, 0, 270, 270));
        window.contentView()->addSubview(cell);
        window.makeKeyAndOrderFront(nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        map()->setRegion(map()->regionThatFits(MKCoordinateRegionMakeWithDistance(eiffelTower, 200, 200)));
        map()->setCenterCoordinate(eiffelTower);
        // The cell keeps its own copy of the place, apart from the map's centre; this is what
        // resetMap goes back to after a drag.
        cell->setCenterCoordinate(eiffelTower);
    }
    LMMapView* map() const { return cell->mapView(); }

    NSWindow window{NSMakeRect(100, 100, 300, 300)};
    MetadataOutlineMapDataCell* cell = nullptr;
};

TEST_F(MapCell, DragMovesTheCentreByTheConvertedDeltaAndResetReturnsKeepingTheZoom)
{
    const NSPoint start = map()->convertCoordinateToPointToView(eiffelTower, map());
    const double zoom = map()->worldSize();
    QTest::mousePress(map(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(map(), QPoint(130, 120));
    QTest::mouseMove(map(), QPoint(160, 140));
    QTest::mouseRelease(map(), Qt::LeftButton, {}, QPoint(160, 140));
    // The pan begins at the first move, (130, 120). Widget rows run down, view points up: 20
    // rows further down is −20 in the pan maths.
    MKMapCamera camera = map()->camera();
    // The camera is read after the drag, so only its centre is put back to the start. Its zoom can
    // be used as it is, since a drag leaves that alone.
    camera.center = eiffelTower;
    const CLLocationCoordinate2D expected = camera.coordinateForPoint({start.x + 30, start.y - 20});
    EXPECT_NEAR(map()->centerCoordinate().latitude, expected.latitude, 1e-9);
    EXPECT_NEAR(map()->centerCoordinate().longitude, expected.longitude, 1e-9);
    EXPECT_LT(map()->centerCoordinate().latitude, eiffelTower.latitude);

    // Changed before the reset, so that a reset which also restored the zoom would show.
    map()->setWorldSize(zoom / 2);
    cell->resetMap(nullptr);
    EXPECT_EQ(map()->centerCoordinate(), eiffelTower);
    EXPECT_EQ(map()->worldSize(), zoom / 2);
}

TEST_F(MapCell, WheelZoomsWhilePointerIsInsideTheMapOnly)
{
    NSPoint pointer{};
    // Captured by reference, so the cases below move the pointer just by assigning to it. The
    // wheel event itself goes to the same spot each time.
    map()->setPointerQuery([&](const LMMapView&) { return std::optional<NSPoint>(pointer); });
    map()->setZoomEnabled(false); // the configured setting, which applies outside
    struct Case {
        const char* where;
        NSPoint local;
        bool zooms;
    } cases[] = {
        {"inside", {100, 100}, true},
        {"below the map, over the label", {100, -10}, false},
        {"right of the map", {400, 100}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // A null view means window coordinates, as in AppKit.
        pointer = map()->convertPointToView(c.local, nullptr);
        const double before = map()->worldSize();
        sendWheel(map(), QPoint(100, 100), -1);
        EXPECT_EQ(map()->worldSize() != before, c.zooms);
    }
    map()->setZoomEnabled(true);
    // The pointer is still at the last case's place, right of the map, so this zoom comes from the
    // configured setting alone. One notch down halves the world size.
    const double before = map()->worldSize();
    sendWheel(map(), QPoint(100, 100), -1);
    EXPECT_EQ(map()->worldSize(), before / 2) << "outside, the configured setting holds";
}

TEST_F(MapCell, SatelliteSettingFollowsIntoCellsSetUpLater)
{
    cell->setSatelliteMode();
    EXPECT_EQ(map()->mapType(), MKMapTypeHybrid);
    EXPECT_EQ(cell->satelliteButton()->state(), NSControlStateValueOn);
    cell->satelliteButton()->performClick(nullptr);
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().boolForKey(MetadataOutlineMapDataCell::hideSatelliteViewKey));
    EXPECT_EQ(map()->mapType(), MKMapTypeStandard);
    EXPECT_EQ(cell->satelliteButton()->state(), NSControlStateValueOff);

    // A cell made after the click asks for satellite mode and still gets the standard map, because
    // the stored setting wins.
    MetadataOutlineMapDataCell other(NSMakeRect(0, 0, 270, 270));
    other.setSatelliteMode();
    EXPECT_EQ(other.mapView()->mapType(), MKMapTypeStandard);

    // After a restart the settings are read from their file again.
    NSUserDefaults::resetStandardUserDefaults();
    MetadataOutlineMapDataCell afterRestart(NSMakeRect(0, 0, 270, 270));
    afterRestart.setSatelliteMode();
    EXPECT_EQ(afterRestart.mapView()->mapType(), MKMapTypeStandard);
    EXPECT_EQ(afterRestart.satelliteButton()->state(), NSControlStateValueOff);

    auto pin = std::make_shared<MKPointAnnotation>();
    pin->setCoordinate(eiffelTower);
    map()->addAnnotation(pin);
    cell->grab().save(QDir::temp().filePath("lumora-map-cell.png"));
}

} // namespace
