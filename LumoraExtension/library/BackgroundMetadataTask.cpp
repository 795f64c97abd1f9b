/*
 * Walks a set of photos in batches on a serial queue owned by the task and hands each batch to a
 * virtual hook for subclasses to fill in. run() queues the work and returns; a plain asset list is
 * first turned into a fresh fetch result, so both kinds of input share one batch loop. After the
 * loop, completion() moves to the main queue and takes the task out of the manager's list, which
 * lets the next task go on.
 */
#include "LumoraExtension/library/BackgroundMetadataTask.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PhotoLibraryIndexer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHAsset.h"

// The metadata manager is held weakly, so metadataManager() can return null in the middle of a
// run; the indexer is kept alive by the task.
BackgroundMetadataTask::BackgroundMetadataTask(const QString& name, const std::shared_ptr<PhotoLibraryIndexer>& indexer,
                                               const std::shared_ptr<PHMetadataDBManager>& metadataManager, int indexType)
    : m_indexType(indexType), m_indexer(indexer), m_metadataManager(metadataManager),
      m_indexerQueue(dispatch_queue_create(QStringLiteral("Flag / Rating Indexer")))
{
    setName(name);
}

BackgroundMetadataTask::BackgroundMetadataTask(const QString& name, const PHFetchResultPtr<PHAsset>& fetchResult,
                                               const std::shared_ptr<PhotoLibraryIndexer>& indexer,
                                               const std::shared_ptr<PHMetadataDBManager>& metadataManager, int indexType)
    : BackgroundMetadataTask(name, indexer, metadataManager, indexType)
{
    m_fetchResult = fetchResult;
    // A null fetch result counts as 0; run() then takes the asset-list path with an empty list and
    // still reaches completion().
    setTotal(fetchResult ? fetchResult->count() : 0);
    setRemaining(total());
}

BackgroundMetadataTask::BackgroundMetadataTask(const QString& name, const QList<std::shared_ptr<PHAsset>>& assets,
                                               const std::shared_ptr<PhotoLibraryIndexer>& indexer,
                                               const std::shared_ptr<PHMetadataDBManager>& metadataManager, int indexType)
    : BackgroundMetadataTask(name, indexer, metadataManager, indexType)
{
    m_assetsToProcess = assets;
    setTotal(assets.size());
    setRemaining(total());
}

BackgroundMetadataTask::~BackgroundMetadataTask() = default;

void BackgroundMetadataTask::run()
{
    // The queued block does not keep the task alive: if its last owner lets go before the block
    // starts, no work is done and the completion handler is not called.
    std::weak_ptr<BackgroundMetadataTask> weak = selfAs<BackgroundMetadataTask>();
    dispatch_async(m_indexerQueue, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        if (self->m_fetchResult)
            self->indexFetchResultUnderQueue(self->m_fetchResult);
        else
            self->indexAssetArrayUnderQueue(self->m_assetsToProcess);
        self->completion();
    });
}

void BackgroundMetadataTask::indexFetchResultUnderQueue(const PHFetchResultPtr<PHAsset>& fetchResult)
{
    setCurrentItem(localizedString(QStringLiteral("Preparing to update rating index")));
    forEachBatch(fetchResult, kBatchSize, [this](const AssetBatch& batch, qsizetype size) {
        processAssetArrayUnderQueue(batch);
        // Uses the slice size rather than the batch's length, so null entries count as done too:
        // 1200 assets lower remaining by 500, 500 and 200.
        decrementRemaining(size);
    });
}

void BackgroundMetadataTask::indexAssetArrayUnderQueue(const QList<std::shared_ptr<PHAsset>>& assets)
{
    indexFetchResultUnderQueue(fetchAssetsAnew(assets));
}

void BackgroundMetadataTask::processAssetArrayUnderQueue(const QList<std::shared_ptr<PHAsset>>&) {}

void BackgroundMetadataTask::completion()
{
    // A strong pointer this time, because the manager's list may hold the last other reference and
    // the handler is still needed after removal.
    auto self = selfAs<BackgroundMetadataTask>();
    dispatch_async_main_queue([self] {
        auto& manager = BackgroundTaskManager::sharedBGTaskManager();
        // Must come first: the running flag is still set, so a listed task would count as active
        // and block the others. Unregistering also starts a waiting task, in which case the resume
        // below does nothing.
        manager.unregisterBackgroundTask(self);
        if (const auto handler = self->completionHandler())
            handler(self->cancelled());
        manager.resumeSuspendedTasks();
    });
}
