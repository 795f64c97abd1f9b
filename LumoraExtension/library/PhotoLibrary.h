#pragma once

#include "LumoraExtension/foundation/LockedDictionary.h"
#include "LumoraExtension/library/CommonLibraryProtocol.h"
#include "platform/foundation/NSError.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class PHAsset;
class PHAssetCollection;
class PHCollection;
class PHCollectionList;
class UserAlbumCollectionItem;

/// What the library model needs of the application when the library goes away: an alert with
/// one button, then the normal termination (which asks about unsaved edits). The entry wires
/// the real one; tests use a double.
class PhotoLibraryApplicationServices {
public:
    virtual ~PhotoLibraryApplicationServices() = default;
    virtual void runUnavailableLibraryAlert(const QString& message, const QString& buttonTitle) = 0;
    virtual void terminate() = 0;
};

/// The model of the user's Photos library: access, the album lists the sidebar shows, the
/// special rating and flag albums, filtered fetching for the grid, the album tree and the
/// handling of library changes. One shared instance (a MacPhotoLibrary).
///
/// Notifications (main thread, object nil): "Library Load Completed", "Library Changed Occurred"
/// (user info "PHChange", "All Photos Changed"), "Library Created Special Albums" and, at most
/// every 3 s, "Thumbnail Array Updated Notification" (the changed assets under "assets").
///
/// Threads: every state change happens on the main thread and is checked there; the platform's
/// callbacks hop to the main queue first. The rating maps, the flagged album and All Photos
/// are also read by the indexer on its queues: they are replaced whole under a lock.
class PhotoLibrary : public PHPhotoLibraryChangeObserver,
                     public PHPhotoLibraryAvailabilityObserver,
                     public CommonLibraryProtocol,
                     public std::enable_shared_from_this<PhotoLibrary> {
public:
    using Completion = std::function<void()>;
    using ChangeCompletion = std::function<void(bool success, const NSError& error)>;
    using NameMap = QMap<QString, QString>; // title -> local identifier
    using IndexUpdater = std::function<void(const std::shared_ptr<PHFetchResult<PHAsset>>& result,
                                            const QString& identifier, const QString& indexerName,
                                            std::function<void(bool)> completion)>;
    using ItemList = QList<std::shared_ptr<UserAlbumCollectionItem>>;

    static std::shared_ptr<PhotoLibrary> sharedPhotoLibrary();
    static PhotoLibrary& sharedLibrary() { return *sharedPhotoLibrary(); }
    /// A new shared instance (a test's new library); the old one stops observing.
    static void resetSharedPhotoLibraryForTesting();
    ~PhotoLibrary() override;

    static void setApplicationServices(PhotoLibraryApplicationServices* services);
    /// Replaces the metadata manager's indexing (tests: an indexer that takes a set time).
    static void setIndexUpdaterForTesting(IndexUpdater updater);
    static void setLibraryIndexCompleteForTesting(std::optional<bool> complete);

    // Access and loading -------------------------------------------------------------------------
    void requestPhotoLibraryAuthorizationWithAuthorizationBlock(std::function<void(int status)> block);
    void okayToLoadLibraryWithCompletion(Completion completion);
    void loadLibraryWithCompletion(Completion completion);
    void loadLibrary();
    void loadLibraryIfNeeded();
    static int albumOrder(long long type, long long subtype);
    static QString defaultSortKey() { return QStringLiteral("creationDate"); }
    /// The display title: "All Photos" for the user library, else the title, else "Unnamed".
    static QString collectionTitle(const std::shared_ptr<PHCollection>& collection);

    // Lists (main thread) ------------------------------------------------------------------------
    const QList<std::shared_ptr<PHAssetCollection>>& smartAlbums() const { return m_smartAlbums; }
    const QList<std::shared_ptr<PHCollection>>& userAlbums() const { return m_userAlbums; }
    const QList<std::shared_ptr<PHCollection>>& topLevelAlbums() const { return m_topLevelAlbums; }
    const QList<std::shared_ptr<PHCollection>>& allAlbums() const { return m_allAlbums; }
    const QList<std::shared_ptr<PHAssetCollection>>& sharedAlbumsArray() const { return m_sharedAlbums; }
    std::shared_ptr<PHFetchResult<PHAsset>> allPhotosFetchResult() const { return m_allPhotosFetchResult; }
    bool libraryLoaded() const { return m_libraryLoaded; }
    bool currentlyLoadingLibrary() const { return m_currentlyLoadingLibrary; }
    bool changeObserverRegistered() const { return m_changeObserverRegistered; }
    bool smartAlbumsNeedReload() const { return m_smartAlbumsNeedReload; }
    bool albumsNeedReload() const { return m_albumsNeedReload; }
    bool specialAlbumsNeedReload() const { return m_specialAlbumsNeedReload; }
    bool processChangeEventsDeferredStarted() const { return m_processChangeEventsDeferredStarted; }

    /// The smart album of every photo (subtype 209); looked up on first use. Any thread.
    std::shared_ptr<PHAssetCollection> allPhotosAlbum();
    void setAllPhotosAlbum(const std::shared_ptr<PHAssetCollection>& album);
    bool assetCollectionIsAllPhotos(const std::shared_ptr<PHAssetCollection>& collection);
    long long assetCollectionIndexFromLocalIdentifier(const QString& identifier) const;
    void monitorCollectionForChanges(const std::shared_ptr<PHCollection>& collection);
    void forceChangesForAssets(const QList<std::shared_ptr<PHAsset>>& assets);
    bool assetCollectionIndexIsComplete(const std::shared_ptr<PHAssetCollection>& collection) const;
    void assetCollectionIndexCompleteForFetchResult(const std::shared_ptr<PHAssetCollection>& collection,
                                                    const std::shared_ptr<PHFetchResult<PHAsset>>& result);
    void setAssetCollectionNeedsIndexing(const std::shared_ptr<PHAssetCollection>& collection);

    // Special albums ----------------------------------------------------------------------------
    /// The seven titles in handling order: flagged, one to five stars, rejected.
    static QStringList specialAlbumTitles();
    static long long ratingForLocalizedAlbumTitle(const QString& title);
    void checkForSpecialAlbumsAndCreateIfMissing(bool create, Completion completion);
    void checkForSpecialAlbumsAndCreateIfPromptedAlreadyWithCompletion(Completion completion);
    void checkAndCreateMissingAlbums(bool create, const std::shared_ptr<PHFetchResult<PHCollection>>& collections,
                                     const std::shared_ptr<PHCollectionList>& folder, const NameMap& dictionary,
                                     std::function<void(std::optional<NameMap>)> completion);
    void createSpecialAlbumsWithLocalizedNames(const QStringList& titles, const std::shared_ptr<PHCollectionList>& folder,
                                               std::function<void(std::optional<NameMap>)> completion);
    bool isSpecialCollection(const std::shared_ptr<PHCollection>& collection) const;
    NameMap specialAlbumNameToIdentifierDictionary() const { return m_specialAlbumNameToIdentifier; }
    /// Rating (-1, 1 … 5) to its album, fetched anew; albums that no longer exist are left out.
    QMap<qint64, std::shared_ptr<PHAssetCollection>> ratingToAssetCollectionDictionary() const;
    QMap<qint64, QString> ratingToAlbumIdentifierDictionary() const;
    QHash<QString, qint64> albumIdentifierToRatingDictionary() const;
    std::shared_ptr<PHAssetCollection> flaggedAssetCollection() const;
    QString flaggedAlbumIdentifier() const;
    /// Records the rating albums' and the flagged album's identifiers (empty for none), whole.
    void setSpecialAlbumIdentifiers(const QMap<qint64, QString>& ratingToAlbumIdentifier,
                                    const QString& flaggedAlbumIdentifier);
    /// Forgets the albums (a test's new library).
    void resetAlbums();
    static bool assetCollectionContainsIdentifier(const std::shared_ptr<PHAssetCollection>& collection,
                                                  const QString& localIdentifier);
    void addAssetToCollectionRemovingFromCollections(const std::shared_ptr<PHAsset>& asset,
                                                     const std::shared_ptr<PHAssetCollection>& collection,
                                                     const QList<std::shared_ptr<PHAssetCollection>>& removeFrom,
                                                     ChangeCompletion completion);
    void updateRatingCollectionsForAsset(const std::shared_ptr<PHAsset>& asset, long long rating,
                                         ChangeCompletion completion);
    void updateFlagCollectionForAsset(const std::shared_ptr<PHAsset>& asset, bool flagged, ChangeCompletion completion);
    std::shared_ptr<PHAssetCollection> ratingsOrFlaggedCollectionByLocalizedName(const QString& title) const;

    // Album operations kept for tools and tests; the interface does not use them -----------------
    using AlbumCompletion = std::function<void(bool success, const NSError& error,
                                               const std::shared_ptr<PHAssetCollection>& album)>;
    using AssetCompletion = std::function<void(bool success, const NSError& error, const std::shared_ptr<PHAsset>& asset)>;
    /// The first top-level user collection with the same display title, or empty.
    QString checkForAlbumIdentifierForCollection(const std::shared_ptr<PHCollection>& collection) const;
    /// On the framework's queue; NO and no error when the album is missing or is All Photos.
    void addAssetsToCollectionWithIdentifier(const QList<std::shared_ptr<PHAsset>>& assets, const QString& identifier,
                                             ChangeCompletion completion);
    /// A user album titled "test album"; the block runs on the main queue.
    void makeNewAlbumWithCompletion(AlbumCompletion completion);
    void addAssetToCollection(const std::shared_ptr<PHAsset>& asset, const std::shared_ptr<PHAssetCollection>& album,
                              AssetCompletion completion);
    void removeAssetFromAssetCollection(const std::shared_ptr<PHAsset>& asset,
                                        const std::shared_ptr<PHAssetCollection>& album, ChangeCompletion completion);
    /// Makes an album, then adds the asset to the given album and takes it out again.
    void startTestWithAsset(const std::shared_ptr<PHAsset>& asset, const std::shared_ptr<PHAssetCollection>& album);

    // Key assets of the album list, by special identifier (main thread) ---------------------------
    using KeyAssetDictionary = LockedDictionary<QString, std::shared_ptr<PHAsset>>; // null: the album is empty
    using AssetCountDictionary = LockedDictionary<QString, qint64>;
    void loadKeyAssetsForSmartAlbumsOnly(bool smartAlbumsOnly);
    void setKeyAssetForCollection(const std::shared_ptr<PHCollection>& collection);
    bool isDescendingOrderForCollection(const std::shared_ptr<PHCollection>& collection) const;
    /// The local identifiers of the album's assets.
    QSet<QString> loadOneAlbum(const std::shared_ptr<PHAssetCollection>& collection) const;
    std::shared_ptr<KeyAssetDictionary> keyAssetsDictionary() const { return m_keyAssetsDictionary; }
    std::shared_ptr<AssetCountDictionary> assetCountDictionary() const { return m_assetCountDictionary; }
    bool initialLoadCompleted() const { return m_initialLoadCompleted; }

    // Filtered fetching ---------------------------------------------------------------------------
    std::shared_ptr<PHFetchResult<PHAsset>> fetchAssetsInAssetCollection(
        const std::shared_ptr<PHAssetCollection>& collection, const PHFetchOptions* options) override;
    void filteredFetchResultForAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                               const QList<std::shared_ptr<BrowserFilter>>& filters, int sortOrderTag,
                                               bool reindex, bool filterAny,
                                               FilteredFetchCompletion completionHandler) override;
    /// A folder of albums is answered like a container without assets.
    void filteredFetchResultForCollection(const std::shared_ptr<PHCollection>& collection,
                                          const QList<std::shared_ptr<BrowserFilter>>& filters, int sortOrderTag,
                                          bool reindex, bool filterAny, FilteredFetchCompletion completionHandler);
    void stopFiltering();

    // Album tree -----------------------------------------------------------------------------------
    static constexpr int kMaximumFolderDepth = 32;
    void loadCollectionItemsForJustSmartAlbums(bool justSmartAlbums);
    std::shared_ptr<UserAlbumCollectionItem> collectionItemForCollection(
        const std::shared_ptr<PHCollection>& collection, long long indentationLevel,
        const std::shared_ptr<UserAlbumCollectionItem>& parent);
    static ItemList flattenedCollectionList(const ItemList& items, bool respectExpanded);
    void invalidateFlattenedCollectionItems();
    std::shared_ptr<UserAlbumCollectionItem> collectionItemForCollectionIdentifier(const QString& identifier) const;
    const ItemList& collectionItems() const { return m_collectionItems; }
    const ItemList& flattenedCollectionItems() const { return m_flattenedCollectionItems; }
    const ItemList& flattenedDisplayCollectionItems() const { return m_flattenedDisplayCollectionItems; }

    // Change handling ------------------------------------------------------------------------------
    void photoLibraryDidChange(const std::shared_ptr<PHChange>& change) override;
    void photoLibraryDidBecomeUnavailable(const std::shared_ptr<PHPhotoLibrary>& library) override;
    void handleChange(const std::shared_ptr<PHChange>& change);
    void processChangeEventsDeferred();

protected:
    PhotoLibrary();

private:
    struct SpecialAlbums {
        QMap<qint64, QString> ratingToIdentifier;
        QHash<QString, qint64> identifierToRating;
        QString flaggedIdentifier;
        std::shared_ptr<PHAssetCollection> flaggedCollection;
    };
    struct IndexEntry {
        std::shared_ptr<PHAssetCollection> collection;
        std::shared_ptr<PHFetchResult<PHAsset>> result;
    };

    void runLoad(bool reloadSmartAlbums, bool reloadAlbums, Completion completion);
    void finishChange(const std::shared_ptr<PHChange>& change, bool allPhotosChanged,
                      const QStringList& changedAlbumIdentifiers, bool haveAlbumDetails, bool haveTopLevelDetails);
    void recordSpecialAlbums(const NameMap& dictionary);
    void indexCollection(const std::shared_ptr<PHAssetCollection>& collection,
                         const std::shared_ptr<PHFetchResult<PHAsset>>& result, std::function<void(bool)> completion);
    void recordIndexedIfUnchanged(const std::shared_ptr<PHAssetCollection>& collection,
                                  const std::shared_ptr<PHFetchResult<PHAsset>>& indexed);
    void runFilterStep(const std::shared_ptr<PHAssetCollection>& collection,
                       const std::shared_ptr<PHFetchResult<PHAsset>>& result,
                       const QList<std::shared_ptr<BrowserFilter>>& filters, bool filterAny, int sortOrderTag,
                       FilteredFetchCompletion completion);
    bool isCurrentlyFiltered(const std::shared_ptr<PHAssetCollection>& collection) const;
    bool libraryIndexComplete() const;

    // Album lists
    QList<std::shared_ptr<PHAssetCollection>> m_smartAlbums;
    QList<std::shared_ptr<PHCollection>> m_userAlbums;
    QList<std::shared_ptr<PHCollection>> m_topLevelAlbums;
    QList<std::shared_ptr<PHCollection>> m_allAlbums;
    QList<std::shared_ptr<PHAssetCollection>> m_sharedAlbums;
    std::shared_ptr<PHCollectionList> m_lmFolder;
    std::shared_ptr<PHFetchResult<PHAssetCollection>> m_smartAlbumFetchResult;
    std::shared_ptr<PHFetchResult<PHAssetCollection>> m_allAlbumFetchResult;
    std::shared_ptr<PHFetchResult<PHCollection>> m_topLevelAlbumFetchResult;
    std::shared_ptr<PHFetchResult<PHAsset>> m_allPhotosFetchResult;

    bool m_smartAlbumsNeedReload = false;
    bool m_albumsNeedReload = false;
    bool m_specialAlbumsNeedReload = false;
    bool m_libraryLoaded = false;
    bool m_currentlyLoadingLibrary = false;
    bool m_changeObserverRegistered = false;
    bool m_processChangeEventsDeferredStarted = false;
    bool m_checkedForSpecialAlbumsWithCreateIfMissing = false;
    bool m_allPhotosFetchResultCurrent = false; // set by a change that reran the All Photos fetch

    NameMap m_specialAlbumNameToIdentifier;
    mutable std::mutex m_sharedStateMutex; // the indexer reads these on its own queues
    std::shared_ptr<const SpecialAlbums> m_specialAlbums;
    std::shared_ptr<PHAssetCollection> m_allPhotosAlbum;

    std::optional<QStringList> m_albumsThatHaveChanged;
    QHash<QString, std::shared_ptr<PHCollection>> m_collectionsToMonitorForChanges;
    QHash<QString, IndexEntry> m_assetCollectionsToMonitorForIndexing;
    mutable std::mutex m_lockedSetsMutex;
    QSet<QString> m_assetsToProcessThumbnailChange;
    QSet<QString> m_assetsToForceChanges;

    std::weak_ptr<PHAssetCollection> m_assetCollectionCurrentlyFiltered;
    QString m_currentlyFilteredIdentifier;
    bool m_shouldStopFiltering = false;
    std::atomic<bool> m_filterRunning{false};

    template <typename Dictionary>
    void removeStaleItems(Dictionary& dictionary) const;

    std::shared_ptr<KeyAssetDictionary> m_keyAssetsDictionary;
    std::shared_ptr<AssetCountDictionary> m_assetCountDictionary;
    dispatch_queue_t m_keyAssetLoadingQueue;
    bool m_initialLoadCompleted = false;

    ItemList m_collectionItems;
    ItemList m_flattenedCollectionItems;
    ItemList m_flattenedDisplayCollectionItems;
};
