#pragma once

#include "app/browser/LMMapView.h"
#include "platform/appkit/NSResponder.h"
#include "platform/photos/CLLocation.h"

#include <QFont>
#include <QHash>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>

class CLGeocoder;
class MKPointAnnotation;
class MetadataOutlineMapDataCell;
class NSMenu;

/// The info panel's controller: the map row of the panel.
class MetadataOutlineViewController : public NSResponder, public LMMapViewDelegate {
    LM_RESPONDER(MetadataOutlineViewController, NSResponder)
public:
    MetadataOutlineViewController();
    ~MetadataOutlineViewController() override;

    /// Sets up `cell` for the map row's value, a point text "{longitude, latitude}".
    void setupMap(const QString& value, MetadataOutlineMapDataCell* cell);

    /// The position a map row value stands for, or nullopt when it shows no map: both
    /// numbers zero, or either not a finite number within the globe.
    static std::optional<CLLocationCoordinate2D> shownCoordinateForMapValue(const QString& value);

    /// The context menu's actions: the asset's position ("Latitude", "Longitude" of the
    /// display dictionary) in a web map; a refused link is reported in an alert.
    void openInAppleMaps(NSObject* sender);
    void openInGoogleMaps(NSObject* sender);
    void setParsedMetadataDict(const QVariantMap& dict) { m_parsedMetadataDict = dict; }
    /// Opens links; the shared workspace unless a test records them.
    using LinkOpener = std::function<bool(const QUrl&)>;
    void setLinkOpener(LinkOpener opener) { m_linkOpener = std::move(opener); }
    /// The link of a web map service at a position, six decimals each, latitude first.
    static QUrl mapLinkForService(bool apple, double latitude, double longitude);

    std::shared_ptr<NSMenu> mapMenu() const override { return m_mapMenu; }
    void setMapMenu(std::shared_ptr<NSMenu> menu) { m_mapMenu = std::move(menu); }

    bool inEditMode() const { return m_inEditMode; }
    void setInEditMode(bool inEditMode) { m_inEditMode = inEditMode; }
    void setLocationFont(const QFont& font) { m_locationFont = font; }

    const QString& coordinateString() const { return m_coordinateString; }
    const CLGeocoder& geocoder() const { return *m_geocoder; }
    const std::shared_ptr<MKPointAnnotation>& annotation() const { return m_annotation; }
    qsizetype locationCacheCount() const { return m_locationCache.size(); }

private:
    void openInMap(bool apple);

    QVariantMap m_parsedMetadataDict;
    LinkOpener m_linkOpener;
    QString m_coordinateString;
    std::shared_ptr<MKPointAnnotation> m_annotation;
    std::unique_ptr<CLGeocoder> m_geocoder;
    // Keyed by the coordinate's two doubles; never trimmed, as a panel sees few places.
    QHash<QPair<double, double>, QString> m_locationCache;
    QFont m_locationFont;
    std::shared_ptr<NSMenu> m_mapMenu;
    bool m_inEditMode = false;
};
