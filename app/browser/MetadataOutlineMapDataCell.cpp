/*
 * Shows a map with a place name underneath and a checkbox that switches between the standard and
 * hybrid map types. The choice lives in the user defaults, not in the cell: a click flips the
 * stored flag, then setSatelliteMode copies it to the map and the checkbox. The constructor does
 * not make that copy, so a new cell matches the setting only once setSatelliteMode has been
 * called. Panning changes the map's centre but not the cell's stored coordinate, which is what
 * lets resetMap go back to it.
 */
#include "app/browser/MetadataOutlineMapDataCell.h"

#include "app/browser/LMMapView.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/foundation/NSUserDefaults.h"

namespace {

/// One drag at a time happens in the whole program, so its start is shared by every map cell.
struct DragState {
    // Both points are in the map view's coordinates, as is the pointer position they are combined
    // with.
    NSPoint pointerStart;
    NSPoint centerStart;
};

DragState& dragState()
{
    static DragState state;
    return state;
}

constexpr double labelHeight = 22;
constexpr double buttonWidth = 84, buttonHeight = 20;

} // namespace

void MetadataOutlineMapDataCell::registerActions(NSActionTable& table)
{
    // These strings must match the selectors given to controls; the checkbox made in the
    // constructor sends toggleSatellite:.
    table.action(SEL("toggleSatellite:"), &MetadataOutlineMapDataCell::toggleSatellite);
    table.action(SEL("resetMap:"), &MetadataOutlineMapDataCell::resetMap);
}

MetadataOutlineMapDataCell::MetadataOutlineMapDataCell(const NSRect& frame) : NSTableCellView(frame)
{
    m_mapView = new LMMapView();
    // The cell's own pan recogniser moves the map; the map's drag would move it twice.
    m_mapView->setScrollEnabled(false);
    // The place names come from GeoNames, whose licence asks for this credit.
    m_mapView->setToolTip(QStringLiteral("Place names: GeoNames (geonames.org), CC BY 4.0"));
    addSubview(m_mapView);
    m_locationLabel = NSTextField::labelWithString(QString());
    addSubview(m_locationLabel);
    m_satelliteButton = NSButton::checkboxWithTitle(QStringLiteral("Satellite"), this, SEL("toggleSatellite:"));
    addSubview(m_satelliteButton);
    m_pan = std::make_shared<NSPanGestureRecognizer>();
    m_pan->setDelegate(this);
    m_pan->setHandler([this](NSGestureRecognizer* r) { panGesture(r); });
    addGestureRecognizer(m_pan);
    // Comes last because layout() uses the map, the label and the checkbox, which must all exist
    // by then.
    layout();
}

void MetadataOutlineMapDataCell::layout()
{
    NSTableCellView::layout();
    // The cell is flipped: the map on top, the place name below it.
    const NSSize size = bounds().size;
    m_mapView->setFrame({{0, 0}, {size.width, std::max(0.0, size.height - labelHeight)}});
    m_locationLabel->setFrame({{4, size.height - labelHeight + 2}, {std::max(0.0, size.width - 8), labelHeight - 4}});
    // In a row 300 wide the checkbox starts at x 212, over the map's top-right corner; in rows
    // narrower than 88 it stays at x 0.
    m_satelliteButton->setFrame({{std::max(0.0, size.width - buttonWidth - 4), 4}, {buttonWidth, buttonHeight}});
}

void MetadataOutlineMapDataCell::setSatelliteMode()
{
    const bool hide = NSUserDefaults::standardUserDefaults().boolForKey(hideSatelliteViewKey);
    // The flag says hide, so true means the standard map and an unchecked box.
    m_mapView->setMapType(hide ? MKMapTypeStandard : MKMapTypeHybrid);
    m_satelliteButton->setState(hide ? NSControlStateValueOff : NSControlStateValueOn);
}

void MetadataOutlineMapDataCell::toggleSatellite(NSObject*)
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // Flips the stored flag without reading the checkbox, whose state is then set from it. Other
    // cells keep their map type until their own setSatelliteMode runs.
    defaults.setBool(!defaults.boolForKey(hideSatelliteViewKey), hideSatelliteViewKey);
    setSatelliteMode();
}

void MetadataOutlineMapDataCell::resetMap(NSObject*)
{
    m_mapView->setCenterCoordinate(m_centerCoordinate);
}

void MetadataOutlineMapDataCell::panGesture(NSGestureRecognizer* recognizer)
{
    DragState& drag = dragState();
    const NSPoint pointer = recognizer->locationInView(m_mapView);
    switch (recognizer->state()) {
    case NSGestureRecognizerStateBegan:
        drag.pointerStart = pointer;
        drag.centerStart = m_mapView->convertCoordinateToPointToView(m_mapView->centerCoordinate(), m_mapView);
        break;
    case NSGestureRecognizerStateEnded:
        break;
    // Takes every state other than began and ended, so the map is recentred while the drag is
    // still going on.
    default: {
        const NSPoint center{drag.centerStart.x + (pointer.x - drag.pointerStart.x),
                             drag.centerStart.y + (pointer.y - drag.pointerStart.y)};
        m_mapView->setCenterCoordinate(m_mapView->convertPointToCoordinateFromView(center, m_mapView), false);
        break;
    }
    }
}
