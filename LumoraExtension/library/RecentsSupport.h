#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantList>
#include <memory>
#include <optional>

class NSObserverHandle;
class PHAsset;
class PHAssetCollection;
class PHChange;

/// The recently viewed Photos-library albums (at most 5) and photos (at most 100, newest
/// first), kept across launches in two binary property lists of the application support folder.
/// Main thread only; every change of state is checked there. Pending writes are flushed at quit.
///
/// Observes "Asset Collection Was Viewed" and "Asset Was Viewed" (the viewed collection or asset
/// under the user-info key "object", since notification objects are compared by identity only),
/// "Library Load Completed" and "Library Changed Occurred" (user info "PHChange"). Posts "Recent
/// Asset List Changed" and "Recent Asset Collection List Changed". A damaged list file is set
/// aside ("….corrupt-<time>") and read as an empty list.
class RecentsSupport : public std::enable_shared_from_this<RecentsSupport> {
public:
    struct AlbumEntry {
        std::shared_ptr<PHAssetCollection> collection;
        QDateTime dateViewed;
    };

    static std::shared_ptr<RecentsSupport> sharedRecentsSupport();
    /// Drops the shared instance without writing (a test's restart).
    static void resetSharedRecentsSupportForTesting();
    ~RecentsSupport();

    std::shared_ptr<PHAssetCollection> recentlyViewedAssetCollection() const { return m_transientCollection; }
    QString recentlyViewedAssetCollectionLocalIdentifier() const;
    QList<std::shared_ptr<PHAssetCollection>> recentAlbumsForReading() const;
    /// The transient collection first (when any photo is listed), then the albums.
    QList<std::shared_ptr<PHAssetCollection>> recentlyViewedCombinedArray();
    const std::optional<QList<std::shared_ptr<PHAsset>>>& recentlyViewedAssets() const { return m_assets; }
    const std::optional<QList<AlbumEntry>>& recentlyViewedAssetCollections() const { return m_albums; }

    void addAssetCollectionToRecents(const std::shared_ptr<PHAssetCollection>& collection);
    void addAssetToRecents(const std::shared_ptr<PHAsset>& asset);
    qsizetype indexOfAssetCollectionInRecents(const std::shared_ptr<PHAssetCollection>& collection) const;
    void removeRecentlyViewedAlbum(const std::shared_ptr<PHAssetCollection>& collection);
    void replaceAssetInRecents(const std::shared_ptr<PHAsset>& asset);
    void processChangeToRecentAlbums();
    void processChangeToRecentAssetsList();
    void writeRecentlyViewedAlbumsToDisk();
    void writeRecentlyViewedAssetsListToDisk();
    void readRecentlyViewedAlbumsFromDisk();
    void readRecentlyViewedAssetsListFromDisk();
    void createTransientAssetCollectionForRecentAssets();
    void deleteRecentItemsListsFromDisk();
    /// Writes what is still waiting for its deferred write (called when the program quits).
    void writePendingListsNow();
    static QString recentAlbumsPath();
    static QString recentlyViewedAssetsPath();
    static QString legacyRecentAlbumsPath();
    static QString legacyRecentlyViewedAssetsPath();
    bool hasRecents() const { return m_albums && m_assets; }
    void invalidateRecents();
    long long specialAlbumCountForReading();
    long long specialAlbumCountForWriting();
    std::shared_ptr<PHAssetCollection> specialAlbumForReadingAtIndex(long long index);
    std::shared_ptr<PHAssetCollection> specialAlbumForWritingAtIndex(long long index);

    void assetCollectionWasViewed(const std::shared_ptr<PHAssetCollection>& collection);
    void assetWasViewed(const std::shared_ptr<PHAsset>& asset);
    void libraryLoaded();
    void photoLibraryChangeOccurred(const std::shared_ptr<PHChange>& change);

private:
    RecentsSupport();
    void observe();
    /// Reads a list file, setting a damaged one aside; nullopt when there is nothing to use.
    static std::optional<QVariantList> readList(const QString& path, const QString& legacyPath, bool logMissing,
                                                const char* deserializeMessage);
    static bool writeList(const QVariantList& list, const QString& path, const QString& legacyPath,
                          const char* serializeMessage, const char* writeMessage);

    std::optional<QList<std::shared_ptr<PHAsset>>> m_assets;
    std::optional<QList<AlbumEntry>> m_albums;
    std::shared_ptr<PHAssetCollection> m_transientCollection;
    std::optional<QList<std::shared_ptr<PHAssetCollection>>> m_combined;
    std::shared_ptr<PHAssetCollection> m_assetCollectionToAddAfterLibraryLoads;
    bool m_albumWritePending = false;
    bool m_assetWritePending = false;
    QList<std::shared_ptr<NSObserverHandle>> m_observers;
};
