#pragma once

#include "app/browser/LMMapView.h"
#include "app/browser/MetadataOutlineRows.h"
#include "platform/appkit/NSOutlineView.h"
#include "platform/appkit/NSResponder.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/CLLocation.h"

#include <QFont>
#include <QHash>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>

class CIContext;
class CLGeocoder;
class MetadataParser;
class MKPointAnnotation;
class PHAsset;
class MetadataOutlineMapDataCell;
class NSMenu;
class NSTextField;
class MetadataOutlineView;

/// The info panel: the metadata of the grid's current asset as one flat list of rows in five
/// groups (file, exposure, EXIF, IPTC, GPS with its map). It follows the grid's selection and
/// the viewer's edit mode (notifications whose object is the window controller), shows a
/// Photos asset's basics first and its full metadata once the library has it. Main thread;
/// only the "Metadata" queue's first step reads `currentAsset` elsewhere.
class MetadataOutlineViewController : public NSResponder,
                                      public LMMapViewDelegate,
                                      public NSOutlineViewDataSource,
                                      public NSOutlineViewDelegate {
    LM_RESPONDER(MetadataOutlineViewController, NSResponder)
public:
    MetadataOutlineViewController();
    ~MetadataOutlineViewController() override;

    // Set-up -----------------------------------------------------------------------------------
    /// The window controller whose notifications the panel follows (compared by identity).
    void setDocumentController(const void* documentController) { m_documentController = documentController; }
    /// Registers the observers and makes the queue, formatter and measuring field; once.
    void awakeFromNib();
    /// Takes the outline: data source, delegate, cell builders, theme colours and fonts.
    void viewDidLoad(MetadataOutlineView* outlineView);
    /// The single-file edit window shows no panel.
    void setSingleFileEditMode(bool singleFile);
    /// Whether the window's viewer shows its image view now (the placeholder goes to the
    /// thumbnail cache only then); none: never.
    void setImageViewVisibleQuery(std::function<bool()> query) { m_imageViewVisible = std::move(query); }
    MetadataOutlineView* outlineView() const { return m_outlineView; }
    bool awake() const { return !m_metadataSectionNames.isEmpty(); }
    bool visible() const { return m_visible; }

    // Loading ------------------------------------------------------------------------------------
    void gridSelectionChangedWithAsset(const std::shared_ptr<PHAsset>& asset);
    void loadMetadataProperties(const std::shared_ptr<PHAsset>& asset, bool force);
    std::shared_ptr<PHAsset> currentAsset() const { return m_currentAsset->load(); }
    bool showAssetBasicsOnly() const { return m_showAssetBasicsOnly; }
    const QVariantMap& parsedMetadataDict() const { return m_parsedMetadataDict; }
    /// Builds the five groups from a display dictionary and the flat list from them.
    void loadMetadataArrayFromParsedDict(const QVariantMap& display, const std::shared_ptr<PHAsset>& asset);
    const QList<MetadataOutlineRow>& flatMetadataToDisplay() const { return m_flatRows; }
    /// A file's display dictionary, from its image properties and orientation.
    QVariantMap metadataDictionaryFromURL(const QUrl& url, MetadataParser& parser) const;
    /// Wrapped rows' height: lines of the usable width, 16 points each, plus 6.
    double heightNeededForString(const QString& text);

    // Outline ------------------------------------------------------------------------------------
    long numberOfChildrenOfItem(NSOutlineView*, const NSOutlineItem& item) override;
    NSOutlineItem child(NSOutlineView*, long index, const NSOutlineItem& item) override;
    NSView* viewForTableColumn(NSOutlineView* outlineView, NSTableColumn* column, const NSOutlineItem& item) override;
    double heightOfRowByItem(NSOutlineView*, const NSOutlineItem& item) override;
    NSIndexSet selectionIndexesForProposedSelection(NSOutlineView*, const NSIndexSet&) override { return {}; }
    bool shouldEditTableColumn(NSOutlineView*, NSTableColumn*, const NSOutlineItem&) override { return false; }

    /// Sets up `cell` for the map row's value, a point text "{longitude, latitude}".
    void setupMap(const QString& value, MetadataOutlineMapDataCell* cell);

    /// The position a map row value stands for, or nullopt when it shows no map: both
    /// numbers zero, or either not a finite number within the globe.
    static std::optional<CLLocationCoordinate2D> shownCoordinateForMapValue(const QString& value);

    /// The context menu's actions: the asset's position ("Latitude", "Longitude" of the
    /// display dictionary) in a web map through the shared workspace; a refused link is
    /// reported in an alert.
    void openInAppleMaps(NSObject* sender);
    void openInGoogleMaps(NSObject* sender);
    void setParsedMetadataDict(const QVariantMap& dict) { m_parsedMetadataDict = dict; }
    /// The link of a web map service at a position, six decimals each, latitude first.
    static QUrl mapLinkForService(bool apple, double latitude, double longitude);

    /// The maps' context menu: made at set-up with its two open-in-map items aimed at this
    /// controller, which every map row's map asks for it.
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
    /// The maps' context menu as the window's interface makes it, unless one was given.
    void makeMapMenu();
    void showDisplayDictionary(const QVariantMap& display, const std::shared_ptr<PHAsset>& asset);
    void reloadOutline();
    void loadPhotosAsset(const std::shared_ptr<PHAsset>& asset);
    void loadOriginalForMetadataForAsset(const std::shared_ptr<PHAsset>& asset);
    void updateDisplayDictionary(const QVariantMap& display, const std::shared_ptr<PHAsset>& asset);
    /// The late handlers: after 0.1 s, only for the current asset (by local identifier).
    void observeLateMetadata(const QString& name, std::function<void(const std::shared_ptr<PHAsset>&, const NSNotification&)> action,
                             bool skipFileAssets);
    bool isCurrent(const std::shared_ptr<PHAsset>& asset) const;

    MetadataOutlineView* m_outlineView = nullptr;
    const void* m_documentController = nullptr;
    std::function<bool()> m_imageViewVisible;
    // Shared with the queue's step, which holds it weakly.
    std::shared_ptr<std::atomic<std::shared_ptr<PHAsset>>> m_currentAsset =
        std::make_shared<std::atomic<std::shared_ptr<PHAsset>>>();
    std::shared_ptr<MetadataParser> m_metadataParser;
    QList<QList<MetadataOutlineRow>> m_groups;
    QList<MetadataOutlineRow> m_flatRows;
    QList<std::shared_ptr<MetadataOutlineRowItem>> m_flatItems;
    bool m_visible = false;
    bool m_showAssetBasicsOnly = false;
    QFont m_keyFont, m_valueFont;
    std::unique_ptr<NSTextField> m_multilineTextField;
    double m_multilineTextFieldWidth = 0;
    QStringList m_metadataSectionNames;
    dispatch_queue_t m_metadataFetchQueue;
    std::shared_ptr<CIContext> m_imageRenderingContext;
    QList<NSObserverToken> m_observers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // the queue's weak handle

    QVariantMap m_parsedMetadataDict;
    QString m_coordinateString;
    std::shared_ptr<MKPointAnnotation> m_annotation;
    std::unique_ptr<CLGeocoder> m_geocoder;
    // Keyed by the coordinate's two doubles; never trimmed, as a panel sees few places.
    QHash<QPair<double, double>, QString> m_locationCache;
    QFont m_locationFont;
    std::shared_ptr<NSMenu> m_mapMenu;
    bool m_inEditMode = false;
};
