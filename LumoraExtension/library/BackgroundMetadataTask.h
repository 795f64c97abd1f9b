#pragma once

#include "LumoraExtension/library/BackgroundTask.h"
#include "platform/photos/PHFetchResult.h"

#include <QList>
#include <memory>

class DispatchQueue;
class PHAsset;
class PHMetadataDBManager;
class PhotoLibraryIndexer;

/// Copies special-album membership into the Photos database's in-memory sets, in batches of
/// 500 on its own serial queue "Flag / Rating Indexer". Neither the user nor the manager
/// pauses or cancels it; when done it unregisters, reports its `cancelled` flag to the
/// completion handler and lets the manager resume a suspended task, on the main thread.
class BackgroundMetadataTask : public BackgroundTask {
    LM_OBJECT(BackgroundMetadataTask)
public:
    static constexpr qsizetype kBatchSize = 500;

    BackgroundMetadataTask(const QString& name, const std::shared_ptr<PhotoLibraryIndexer>& indexer,
                           const std::shared_ptr<PHMetadataDBManager>& metadataManager, int indexType);
    BackgroundMetadataTask(const QString& name, const PHFetchResultPtr<PHAsset>& fetchResult,
                           const std::shared_ptr<PhotoLibraryIndexer>& indexer,
                           const std::shared_ptr<PHMetadataDBManager>& metadataManager, int indexType);
    BackgroundMetadataTask(const QString& name, const QList<std::shared_ptr<PHAsset>>& assets,
                           const std::shared_ptr<PhotoLibraryIndexer>& indexer,
                           const std::shared_ptr<PHMetadataDBManager>& metadataManager, int indexType);
    ~BackgroundMetadataTask() override;

    bool userCancellable() const override { return false; }
    bool userSuspendable() const override { return false; }
    void run() override;

    /// The work loop, on the task's queue.
    void indexFetchResultUnderQueue(const PHFetchResultPtr<PHAsset>& fetchResult);
    /// Fetches the assets anew by identifier (those gone from the library drop out) first.
    void indexAssetArrayUnderQueue(const QList<std::shared_ptr<PHAsset>>& assets);
    /// One batch of at most 500 assets; the base does nothing.
    virtual void processAssetArrayUnderQueue(const QList<std::shared_ptr<PHAsset>>& assets);
    /// The end-of-task steps, queued to the main thread.
    void completion();

    const PHFetchResultPtr<PHAsset>& fetchResult() const { return m_fetchResult; }
    const QList<std::shared_ptr<PHAsset>>& assetsToProcess() const { return m_assetsToProcess; }
    int indexType() const { return m_indexType; }
    const std::shared_ptr<PhotoLibraryIndexer>& indexer() const { return m_indexer; }
    std::shared_ptr<PHMetadataDBManager> metadataManager() const { return m_metadataManager.lock(); }
    const std::shared_ptr<DispatchQueue>& indexerQueue() const { return m_indexerQueue; }

private:
    PHFetchResultPtr<PHAsset> m_fetchResult;
    QList<std::shared_ptr<PHAsset>> m_assetsToProcess;
    int m_indexType = 0;
    std::shared_ptr<PhotoLibraryIndexer> m_indexer;
    std::weak_ptr<PHMetadataDBManager> m_metadataManager;
    std::shared_ptr<DispatchQueue> m_indexerQueue;
};
