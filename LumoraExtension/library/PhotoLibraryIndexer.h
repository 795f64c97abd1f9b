#pragma once

#include "platform/photos/PHFetchResult.h"

#include <QList>
#include <QMap>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class BackgroundFlagMetadataTask;
class BackgroundIndexingTask;
class BackgroundMetadataTask;
class BackgroundRatingMetadataTask;
class DispatchQueue;
class NSObserverHandle;
class PHAsset;
class PHAssetCollection;
class PHChange;
class PHMetadataDBManager;

/// Keeps the Photos database in step with the library: the first scan of the whole library
/// once it has loaded, indexing of changed photos and of collections on request, and copying
/// special-album membership into the database's rating and flag sets. It makes the tasks
/// that do the work and keeps track of the indexing tasks that run, by collection identifier.
///
/// Notifications observed: "Library Load Completed", "Library Created Special Albums" and
/// "Library Changed Occurred" (user info "PHChange"); posted: "Library Indexing Starting",
/// "Library Indexing Finished" and "Flag and Rating Indexing Has Completed" (object: the
/// indexer). Tasks are always registered with the task manager on the main thread.
class PhotoLibraryIndexer : public std::enable_shared_from_this<PhotoLibraryIndexer> {
public:
    using Completion = std::function<void(bool)>;
    using AssetList = QList<std::shared_ptr<PHAsset>>;

    static std::shared_ptr<PhotoLibraryIndexer> create(const std::shared_ptr<PHMetadataDBManager>& database,
                                                       bool rebuildDatabase);
    ~PhotoLibraryIndexer();

    void libraryLoaded();
    void specialAlbumsCreated();
    void libraryChangeOccurred(const std::shared_ptr<PHChange>& change);

    /// Schedules the whole-library scan once per indexer, when the all-photos album exists.
    void doInitialLibraryScanIfNeeded();
    std::shared_ptr<BackgroundIndexingTask> scanLibrary();
    /// An empty identifier is an incremental task of its own.
    void indexAssetArray(const AssetList& assets, const QString& indexerIdentifier, const QString& indexerName,
                         bool updateAdjustmentState, int indexType, Completion completion);
    void indexAssetArray(const AssetList& assets, const QString& indexerIdentifier, const QString& indexerName,
                         bool updateAdjustmentState, Completion completion);
    /// For the whole library while its scan runs, only queues the completion for the scan's end.
    void indexFetchResult(const PHFetchResultPtr<PHAsset>& fetchResult, const QString& indexerIdentifier,
                          const QString& indexerName, bool updateAdjustmentState, Completion completion);
    void indexAssetArrayIfNotScheduled(const AssetList& assets, const QString& indexerIdentifier,
                                       const QString& indexerName, bool updateAdjustmentState, Completion completion);
    void indexFetchResultIfNotScheduled(const PHFetchResultPtr<PHAsset>& fetchResult, const QString& indexerIdentifier,
                                        const QString& indexerName, bool updateAdjustmentState, Completion completion);
    void processLibraryChangeWithInfo(const std::shared_ptr<PHChange>& change);

    // Rating and flag synchronisation
    void updateFlagAndRatingFetchResults();
    /// Registered at once; nullptr for an empty fetch result. Only from the main thread.
    std::shared_ptr<BackgroundRatingMetadataTask> scheduleBackgroundTaskForRating(qint64 rating,
                                                                                  const PHFetchResultPtr<PHAsset>& fetchResult);
    std::shared_ptr<BackgroundFlagMetadataTask> scheduleBackgroundTaskForFlaggingWithFetchResult(
        const PHFetchResultPtr<PHAsset>& fetchResult);
    /// Not registered; nullptr for an empty array.
    std::shared_ptr<BackgroundRatingMetadataTask> backgroundTaskForRating(qint64 rating, const AssetList& assets,
                                                                          int changeType);
    std::shared_ptr<BackgroundFlagMetadataTask> backgroundTaskForFlaggingWithAssetArray(const AssetList& assets,
                                                                                        int changeType);
    /// The same, leaving out photos whose changes the store suppresses; nullptr when none is left.
    std::shared_ptr<BackgroundRatingMetadataTask> makeBackgroundTaskForRating(qint64 rating, const AssetList& assets,
                                                                              int changeType);
    std::shared_ptr<BackgroundFlagMetadataTask> makeBackgroundTaskForFlaggingWithAssetArray(const AssetList& assets,
                                                                                            int changeType);
    QList<std::shared_ptr<BackgroundMetadataTask>> photoLibraryDidChangeForFlags(const std::shared_ptr<PHChange>& change);
    QList<std::shared_ptr<BackgroundMetadataTask>> photoLibraryDidChangeForRatings(const std::shared_ptr<PHChange>& change);

    // Running indexing tasks
    void registerIndexingTask(const std::shared_ptr<BackgroundIndexingTask>& task);
    void unregisterIndexingTask(const std::shared_ptr<BackgroundIndexingTask>& task);
    std::shared_ptr<BackgroundIndexingTask> indexingTaskForIdentifier(const QString& identifier) const;
    std::shared_ptr<BackgroundIndexingTask> indexingTaskForLibrary() const;
    bool libraryIndexerRunning() const;
    void cancelAllIncrementalIndexers();
    QList<std::shared_ptr<BackgroundIndexingTask>> indexerArray() const;
    std::shared_ptr<PHAssetCollection> collectionForFullLibraryIndexer() const;
    QString identifierForFullLibraryIndexer() const;
    /// Progress of the task indexing that collection; 0 when none runs. Never NaN.
    double indexingProgressForCollectionIdentifier(const QString& identifier) const;

    void setAssetIsAdjusted(const std::shared_ptr<PHAsset>& asset, bool adjusted);
    bool adjustmentStatusUnknownForAsset(const std::shared_ptr<PHAsset>& asset);

    /// Diagnostics nothing starts: the database's rows every 5 seconds, and nothing.
    void dumpMetadataOnATimer();
    void dumpAllIndexers() {}

    std::shared_ptr<PHMetadataDBManager> phMetadataManager() const { return m_database.lock(); }
    PHFetchResultPtr<PHAsset> allPhotosAlbumFetchResult() const;
    QMap<qint64, PHFetchResultPtr<PHAsset>> ratingAlbumFetchResultDictionary() const;
    PHFetchResultPtr<PHAsset> flagFetchResult() const;
    bool scheduledInitialScan() const { return m_scheduledInitialScan.load(); }
    bool completedInitialScan() const { return m_completedInitialScan.load(); }
    bool completedInitialRatingsAndFlagCheck() const { return m_completedInitialRatingsAndFlagCheck.load(); }
    bool rebuildDatabase() const { return m_rebuildDatabase; }

private:
    PhotoLibraryIndexer(const std::shared_ptr<PHMetadataDBManager>& database, bool rebuildDatabase);
    void observeNotifications();
    /// Gives every task one counting completion handler, then registers them on the main queue.
    void registerCountedTasks(const QList<std::shared_ptr<BackgroundMetadataTask>>& tasks, bool initialCheck);
    bool alreadyIndexing(const QString& indexerIdentifier, const QString& indexerName, bool updateAdjustmentState,
                         const std::function<bool(const BackgroundIndexingTask&)>& sameInput);
    void registerIndexingTaskWithManager(const std::shared_ptr<BackgroundIndexingTask>& task, Completion completion);

    std::weak_ptr<PHMetadataDBManager> m_database;
    bool m_rebuildDatabase = false;
    mutable std::mutex m_resultsMutex;
    PHFetchResultPtr<PHAsset> m_allPhotosAlbumFetchResult;
    QMap<qint64, PHFetchResultPtr<PHAsset>> m_ratingAlbumFetchResults;
    bool m_haveRatingAlbumFetchResults = false;
    PHFetchResultPtr<PHAsset> m_flagFetchResult;
    std::shared_ptr<DispatchQueue> m_indexerArrayLock;
    QList<std::shared_ptr<BackgroundIndexingTask>> m_indexerArray;
    std::mutex m_completionMutex;
    QList<Completion> m_completionArrayForLibraryIndex;
    std::atomic<bool> m_scheduledInitialScan{false};
    std::atomic<bool> m_completedInitialScan{false};
    std::atomic<bool> m_completedInitialRatingsAndFlagCheck{false};
    QList<std::shared_ptr<NSObserverHandle>> m_observers;
};
