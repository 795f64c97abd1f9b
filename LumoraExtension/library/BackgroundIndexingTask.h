#pragma once

#include "LumoraExtension/library/BackgroundTask.h"
#include "platform/photos/PHFetchResult.h"

#include <QList>
#include <QSet>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class DispatchQueue;
class NSOperation;
class NSOperationQueue;
class PHAsset;
class PHMetadataDBManager;
class PhotoLibraryIndexer;

/// Indexes one fetch result or one array of Photos assets into "phmetadata.db": operations of
/// 500 assets run one at a time on the task's own operation queue, then a final operation
/// ends the task (unregistering it and reporting YES unless it was cancelled, on the main
/// thread). It gives way to every newer task: the manager suspends it, and a suspended task
/// stops between two assets until suspend(NO) or cancel(YES) wakes it.
class BackgroundIndexingTask : public BackgroundTask {
    LM_OBJECT(BackgroundIndexingTask)
public:
    static constexpr qsizetype kBatchSize = 500;

    BackgroundIndexingTask(const QString& name, const std::shared_ptr<PhotoLibraryIndexer>& indexer,
                           const std::shared_ptr<PHMetadataDBManager>& metadataManager, const QString& collectionIdentifier,
                           const QString& indexerName, bool updateAdjustmentState, int indexType);
    /// With seeding asked for, the RAW identifier lists are loaded now; seeding stays off when
    /// both are empty.
    BackgroundIndexingTask(const QString& name, const PHFetchResultPtr<PHAsset>& fetchResult,
                           const std::shared_ptr<PhotoLibraryIndexer>& indexer,
                           const std::shared_ptr<PHMetadataDBManager>& metadataManager, const QString& collectionIdentifier,
                           const QString& indexerName, bool updateAdjustmentState, int indexType,
                           bool seedWithCacheFiles = false);
    BackgroundIndexingTask(const QString& name, const QList<std::shared_ptr<PHAsset>>& assets,
                           const std::shared_ptr<PhotoLibraryIndexer>& indexer,
                           const std::shared_ptr<PHMetadataDBManager>& metadataManager, const QString& collectionIdentifier,
                           const QString& indexerName, bool updateAdjustmentState, int indexType);
    ~BackgroundIndexingTask() override;

    bool userCancellable() const override { return false; }
    bool userSuspendable() const override { return false; }
    bool autoSuspendable() const override { return true; }
    void suspend(bool suspend) override;
    void cancel(bool cancel) override;
    bool taskIsEmpty() const override;
    QString description() const override;
    void run() override;

    void indexFetchResult(const PHFetchResultPtr<PHAsset>& fetchResult, const std::shared_ptr<NSOperation>& finalOperation);
    void indexAssetArray(const QList<std::shared_ptr<PHAsset>>& assets, const std::shared_ptr<NSOperation>& finalOperation);

    /// 1 − remaining ÷ total; 0 while total is 0 (never NaN).
    double indexingProgress() const;
    /// Seconds still to go at the rate so far; 0 before anything is done, −1 while there is no
    /// estimate yet (including when nothing is left to count). Never NaN.
    double estimatedSecondsToCompletion() const;

    /// Returns once the task is not suspended, at once when cancelled; NO when cancelled.
    bool waitWhileSuspended();

    const PHFetchResultPtr<PHAsset>& fetchResult() const { return m_fetchResult; }
    const QList<std::shared_ptr<PHAsset>>& assetsToProcess() const { return m_assetsToProcess; }
    bool hasAssetArray() const { return m_hasAssetArray; }
    const QString& collectionIdentifier() const { return m_collectionIdentifier; }
    const QString& indexName() const { return m_indexName; }
    /// 1 indexes the photos; 0 removes their rows.
    int indexType() const { return m_indexType; }
    bool updateAdjustmentState() const { return m_updateAdjustmentState; }
    bool seedWithCacheFiles() const { return m_seedWithCacheFiles; }
    const std::shared_ptr<PhotoLibraryIndexer>& indexer() const { return m_indexer; }
    std::shared_ptr<PHMetadataDBManager> metadataManager() const { return m_metadataManager.lock(); }
    /// The identifier lists as loaded when the task was made (empty without seeding).
    const QSet<QString>& rawAssetIdentifiers() const { return m_rawIdentifiers; }
    const QSet<QString>& nonRAWAssetIdentifiers() const { return m_nonRAWIdentifiers; }
    NSOperationQueue* indexerOperationQueue() const { return m_operationQueue.get(); }

    /// On the dispatch clock (nanoseconds), set by run().
    std::uint64_t startTime() const { return m_startTime.load(); }
    void setStartTime(std::uint64_t nanoseconds) { m_startTime.store(nanoseconds); }
    QString lastAssetNameIndexed() const;
    void setLastAssetNameIndexed(const QString& name);
    qint64 assetsUpdated() const { return m_assetsUpdated.load(); }
    qint64 assetsSkipped() const { return m_assetsSkipped.load(); }
    void addAssetsUpdated(qint64 count) { m_assetsUpdated.fetch_add(count); }
    void addAssetsSkipped(qint64 count) { m_assetsSkipped.fetch_add(count); }

private:
    void wake();
    /// Index type 0: the photos' rows are deleted.
    void removeRows(const std::shared_ptr<NSOperation>& finalOperation);

    PHFetchResultPtr<PHAsset> m_fetchResult;
    QList<std::shared_ptr<PHAsset>> m_assetsToProcess;
    bool m_hasAssetArray = false;
    QString m_collectionIdentifier;
    QString m_indexName;
    int m_indexType = 1;
    bool m_updateAdjustmentState = false;
    bool m_seedWithCacheFiles = false;
    std::shared_ptr<PhotoLibraryIndexer> m_indexer;
    std::weak_ptr<PHMetadataDBManager> m_metadataManager;
    std::shared_ptr<DispatchQueue> m_indexerQueue;
    std::unique_ptr<NSOperationQueue> m_operationQueue;
    QSet<QString> m_rawIdentifiers;
    QSet<QString> m_nonRAWIdentifiers;
    std::atomic<std::uint64_t> m_startTime{0};
    mutable std::mutex m_nameMutex;
    QString m_lastAssetNameIndexed;
    std::atomic<qint64> m_assetsUpdated{0};
    std::atomic<qint64> m_assetsSkipped{0};
    std::mutex m_waitMutex;
    std::condition_variable m_waitCondition;
};
