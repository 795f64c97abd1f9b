/*
 * Runs the map row of the info panel: it turns the row's point text into a map position with a pin
 * and a place name, and opens the asset's position in a web map from the context menu. The menu
 * items reach the controller through selectors, and the position they open comes from the display
 * dictionary last set, not from the cell. Place names arrive later from the geocoder, so the
 * controller and the cell both remember the value they show, and an answer is checked against each
 * before it is written. Names once found are cached by coordinate.
 */
#include "app/browser/MetadataOutlineViewController.h"

#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "app/browser/MetadataOutlineMapDataCell.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/foundation/NSGeometry.h"
#include "platform/services/CLGeocoder.h"
#include "platform/services/MKPointAnnotation.h"

#include <QPointer>

#include <cmath>

void MetadataOutlineViewController::registerActions(NSActionTable& table)
{
    // These selector strings have to match the ones makeMapMenu gives its items, or a menu item
    // finds no action.
    table.action(SEL("openInAppleMaps:"), &MetadataOutlineViewController::openInAppleMaps);
    table.action(SEL("openInGoogleMaps:"), &MetadataOutlineViewController::openInGoogleMaps);
}

QUrl MetadataOutlineViewController::mapLinkForService(bool apple, double latitude, double longitude)
{
    // Fixed notation keeps small values out of exponent form, which a link could not carry as a
    // coordinate: 0.00001 becomes 0.000010. Six decimals are about a tenth of a metre.
    const QString position = QString::number(latitude, 'f', 6) + u',' + QString::number(longitude, 'f', 6);
    return apple ? QUrl(QStringLiteral("https://maps.apple.com/?ll=") + position + QStringLiteral("&q=") + position)
                 : QUrl(QStringLiteral("https://www.google.com/maps/search/?api=1&query=") + position);
}

void MetadataOutlineViewController::openInAppleMaps(NSObject*)
{
    openInMap(true);
}

void MetadataOutlineViewController::openInGoogleMaps(NSObject*)
{
    openInMap(false);
}

void MetadataOutlineViewController::openInMap(bool apple)
{
    const QVariant latitude = m_parsedMetadataDict.value(QStringLiteral("Latitude"));
    const QVariant longitude = m_parsedMetadataDict.value(QStringLiteral("Longitude"));
    // Both numbers are needed here, unlike in the map row, where a missing one counts as 0.
    if (!latitude.isValid() || !longitude.isValid())
        return;
    const QUrl link = mapLinkForService(apple, double(latitude.toFloat()), double(longitude.toFloat()));
    if (!NSWorkspace::sharedWorkspace().openURL(link)) {
        const QString key = apple ? QStringLiteral("Unable to open in Apple maps format") : QStringLiteral("Unable to open in Google maps format");
        simpleAlertWithMessageText(localizedString(key).replace(QStringLiteral("%@"), link.toString()));
    }
}

void MetadataOutlineViewController::makeMapMenu()
{
    if (m_mapMenu)
        return;
    m_mapMenu = std::make_shared<NSMenu>();
    // Each title is also its localization key.
    for (const auto& [title, action] : {std::pair{"Open in Apple Maps", "openInAppleMaps:"},
                                        std::pair{"Open in Google Maps", "openInGoogleMaps:"}})
        m_mapMenu->addItemWithTitle(localizedString(QLatin1String(title)), SEL(action), QString())->setTarget(this);
}

MetadataOutlineViewController::MetadataOutlineViewController()
    : m_annotation(std::make_shared<MKPointAnnotation>()), m_geocoder(std::make_unique<CLGeocoder>())
{
    // Room for 1000 names saves rehashing early on; it is not a limit.
    m_locationCache.reserve(1000);
}

MetadataOutlineViewController::~MetadataOutlineViewController() = default;

std::optional<CLLocationCoordinate2D> MetadataOutlineViewController::shownCoordinateForMapValue(const QString& value)
{
    const NSPoint point = NSPointFromString(value);
    // The point is "{longitude, latitude}", so y is the latitude: "{-122.25, 37.5}" becomes
    // latitude 37.5, longitude -122.25.
    const CLLocationCoordinate2D c{point.y, point.x};
    // A hostile GPS block (latitude 95, NaN) must not reach the projection.
    if (!CLLocation::CLLocationCoordinate2DIsValid(c) || (c.latitude == 0 && c.longitude == 0))
        return std::nullopt;
    return c;
}

void MetadataOutlineViewController::setupMap(const QString& value, MetadataOutlineMapDataCell* cell)
{
    if (!cell)
        return;
    const std::optional<CLLocationCoordinate2D> shown = shownCoordinateForMapValue(value);
    LMMapView* map = cell->mapView();
    // The map's context menu is the panel's.
    map->setMapDelegate(this);
    NSTextField* label = cell->locationLabel();
    map->setHidden(!shown);
    label->setHidden(!shown);
    label->setFont(m_locationFont);
    // Set even when no map is shown, so that an answer for the previous value is dropped.
    m_coordinateString = value;
    // The cell remembers what it shows, so a late answer can tell whether it still applies.
    cell->setObjectValue(value);
    if (!shown)
        map->removeAnnotation(m_annotation);
    // A reused cell may still hold the last place's name, so it is emptied before the new one is
    // known.
    label->setStringValue(QString());
    label->setToolTip(QString());
    if (!shown)
        return;

    const CLLocationCoordinate2D c = *shown;
    // The region covers 200 by 200 metres around the position, fitted to the map's shape and set
    // without animation.
    map->setRegion(map->regionThatFits(MKCoordinateRegionMakeWithDistance(c, 200, 200)), false);
    map->setCenterCoordinate(c);
    cell->setCenterCoordinate(c);
    cell->setSatelliteMode();
    m_annotation->setCoordinate(c);
    map->addAnnotation(m_annotation);

    // The key is the exact pair of doubles, which matches when the same point text is parsed
    // again.
    const QPair<double, double> key(c.latitude, c.longitude);
    if (const auto hit = m_locationCache.constFind(key); hit != m_locationCache.constEnd()) {
        label->setStringValue(*hit);
        return;
    }
    // The outline may reuse or destroy the cell before the answer comes: hold it weakly and
    // write only while it still shows this value.
    QPointer<MetadataOutlineMapDataCell> weakCell(cell);
    m_geocoder->reverseGeocodeLocation(CLLocation(c.latitude, c.longitude),
                                       [this, weakCell, value, key](const QList<CLPlacemark>& placemarks, const NSError&) {
        // When the panel has moved on to another value, the answer is neither shown nor cached.
        if (placemarks.isEmpty() || m_coordinateString != value)
            return;
        const QString name = locationNameFromPlacemark(placemarks.first());
        // Cached before the cell is checked, so a name whose cell has gone still serves the next
        // cell for this place.
        m_locationCache.insert(key, name);
        if (!weakCell || weakCell->objectValue().toString() != value)
            return;
        NSTextField* label = weakCell->locationLabel();
        label->setStringValue(name);
        label->setTextColor(ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Label Text Field Text Color")));
        label->setToolTip(m_inEditMode ? QString() : name);
    });
}
