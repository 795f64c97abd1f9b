/*
 * Splits a set of photos into batch operations, or deletes their rows, and closes with one final
 * operation that unregisters the task and reports its end. run() hands the work over: a dispatch
 * queue builds the batches or does the deleting, and an operation queue one operation wide runs
 * the batches and the final operation. Suspending holds back that operation queue and makes
 * waitWhileSuspended() block; cancelling releases both, so that the final operation is still
 * reached. The task's counters feed the progress and the estimate of the time left.
 */
#include "LumoraExtension/library/BackgroundIndexingTask.h"

#include "LumoraExtension/foundation/DiagnosticLog.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/library/IndexerOperation.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PhotoLibraryIndexer.h"
#include "LumoraExtension/library/RAWAssetSupport.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/NSOperationQueue.h"
#include "platform/photos/PHAsset.h"

BackgroundIndexingTask::BackgroundIndexingTask(const QString& name, const std::shared_ptr<PhotoLibraryIndexer>& indexer,
                                               const std::shared_ptr<PHMetadataDBManager>& metadataManager,
                                               const QString& collectionIdentifier, const QString& indexerName,
                                               bool updateAdjustmentState, int indexType)
    : m_collectionIdentifier(collectionIdentifier), m_indexName(indexerName), m_indexType(indexType),
      m_updateAdjustmentState(updateAdjustmentState), m_indexer(indexer), m_metadataManager(metadataManager),
      m_indexerQueue(dispatch_queue_create(QStringLiteral("Flag / Rating Indexer"))),
      m_operationQueue(std::make_unique<NSOperationQueue>())
{
    setName(name);
    m_operationQueue->setMaxConcurrentOperationCount(1);
    m_operationQueue->setQualityOfService(NSQualityOfServiceUtility);
    setCurrentItem(localizedString(QStringLiteral("Preparing to index")));
    appendLogStringWithFormat("created indexer (%s)", qPrintable(indexerName));
}

BackgroundIndexingTask::BackgroundIndexingTask(const QString& name, const PHFetchResultPtr<PHAsset>& fetchResult,
                                               const std::shared_ptr<PhotoLibraryIndexer>& indexer,
                                               const std::shared_ptr<PHMetadataDBManager>& metadataManager,
                                               const QString& collectionIdentifier, const QString& indexerName,
                                               bool updateAdjustmentState, int indexType, bool seedWithCacheFiles)
    : BackgroundIndexingTask(name, indexer, metadataManager, collectionIdentifier, indexerName, updateAdjustmentState,
                             indexType)
{
    m_fetchResult = fetchResult;
    // A null fetch result counts as 0 photos, which keeps indexingProgress() at 0.
    setTotal(fetchResult ? fetchResult->count() : 0);
    setRemaining(total());
    if (seedWithCacheFiles) {
        // Loaded here, before any operation reads them.
        RAWAssetSupport& support = RAWAssetSupport::sharedRAWAssetSupport();
        if (support.loadCacheFiles()) {
            m_rawIdentifiers = support.rawAssetIdentifiers();
            m_nonRAWIdentifiers = support.nonRAWAssetIdentifiers();
            m_seedWithCacheFiles = true;
        }
    }
}

BackgroundIndexingTask::BackgroundIndexingTask(const QString& name, const QList<std::shared_ptr<PHAsset>>& assets,
                                               const std::shared_ptr<PhotoLibraryIndexer>& indexer,
                                               const std::shared_ptr<PHMetadataDBManager>& metadataManager,
                                               const QString& collectionIdentifier, const QString& indexerName,
                                               bool updateAdjustmentState, int indexType)
    : BackgroundIndexingTask(name, indexer, metadataManager, collectionIdentifier, indexerName, updateAdjustmentState,
                             indexType)
{
    m_assetsToProcess = assets;
    // Tells an empty array apart from no array at all, which taskIsEmpty() needs.
    m_hasAssetArray = true;
    setTotal(assets.size());
    setRemaining(total());
}

// Defined here because the header only forward-declares NSOperationQueue, and destroying the
// unique_ptr needs the complete type.
BackgroundIndexingTask::~BackgroundIndexingTask() = default;

void BackgroundIndexingTask::wake()
{
    {
        // Taking the lock orders the flag change before a waiter's next look.
        std::lock_guard<std::mutex> guard(m_waitMutex);
    }
    m_waitCondition.notify_all();
}

// Suspending the queue keeps further batches from starting but does not halt one already running;
// that one has to call waitWhileSuspended(). The base class is told first, because a woken waiter
// looks at suspended() again.
void BackgroundIndexingTask::suspend(bool suspend)
{
    BackgroundTask::suspend(suspend);
    m_operationQueue->setSuspended(suspend);
    wake();
}

void BackgroundIndexingTask::cancel(bool cancel)
{
    // Comes before the queue is released, so that the batches let through already find the task
    // cancelled.
    BackgroundTask::cancel(cancel);
    // A cancelled task must still reach its final operation: the batches left on a suspended
    // queue run, find the task cancelled and skip their assets.
    if (cancel)
        m_operationQueue->setSuspended(false);
    wake();
}

bool BackgroundIndexingTask::waitWhileSuspended()
{
    std::unique_lock<std::mutex> lock(m_waitMutex);
    // Cancellation also ends the wait, so a task that is both suspended and cancelled returns
    // false instead of blocking.
    m_waitCondition.wait(lock, [this] { return !suspended() || cancelled(); });
    return !cancelled();
}

bool BackgroundIndexingTask::taskIsEmpty() const
{
    if (m_hasAssetArray)
        return m_assetsToProcess.isEmpty();
    // A task with neither an array nor a fetch result is reported as not empty.
    return m_fetchResult && m_fetchResult->count() == 0;
}

QString BackgroundIndexingTask::description() const
{
    return QStringLiteral("%1, cancelled = %2").arg(BackgroundTask::description()).arg(cancelled() ? 1 : 0);
}

void BackgroundIndexingTask::run()
{
    setStartTime(DispatchVirtualClock::now());
    auto self = selfAs<BackgroundIndexingTask>();
    // The task owns the queue that will hold the final operation, so a strong pointer in its block
    // would tie the two in a cycle while the operation waits.
    std::weak_ptr<BackgroundIndexingTask> weak = self;
    auto finalOperation = NSBlockOperation::blockOperationWithBlock([weak] {
        auto task = weak.lock();
        if (!task)
            return;
        if (task->m_indexer)
            task->m_indexer->unregisterIndexingTask(task);
        // The strong pointer keeps the task alive until the main queue has run this block, even
        // after the manager has let go of it. Suspended tasks are resumed last, once this one is
        // unregistered and its handler has been called.
        dispatch_async_main_queue([task] {
            auto& manager = BackgroundTaskManager::sharedBGTaskManager();
            manager.unregisterBackgroundTask(task);
            if (const auto handler = task->completionHandler())
                handler(!task->cancelled());
            manager.resumeSuspendedTasks();
        });
    });
    // Registered before any work is queued; otherwise a very short task could be unregistered by
    // its final operation before it was registered.
    if (m_indexer)
        m_indexer->registerIndexingTask(self);
    if (m_indexType == 0) {
        removeRows(finalOperation);
        return;
    }
    if (m_fetchResult)
        indexFetchResult(m_fetchResult, finalOperation);
    else
        indexAssetArray(m_assetsToProcess, finalOperation);
}

// Building the batches on the dispatch queue lets run() return without walking the fetch result.
// With batches of 500, a result of 1,200 photos gives operations of 500, 500 and 200.
void BackgroundIndexingTask::indexFetchResult(const PHFetchResultPtr<PHAsset>& fetchResult,
                                              const std::shared_ptr<NSOperation>& finalOperation)
{
    std::weak_ptr<BackgroundIndexingTask> weak = selfAs<BackgroundIndexingTask>();
    dispatch_async(m_indexerQueue, [weak, fetchResult, finalOperation] {
        auto task = weak.lock();
        if (!task)
            return;
        forEachBatch(fetchResult, kBatchSize, [&](const AssetBatch& batch, qsizetype) {
            auto operation = IndexerOperation::indexerOperationWithArray(
                batch, task->m_indexer, task->m_indexName, task, task->metadataManager(), task->m_updateAdjustmentState,
                1, task->m_seedWithCacheFiles);
            // The final operation waits for each batch by dependency, not just by its place in the
            // queue. Without any batches it has no dependencies and ends the task directly.
            finalOperation->addDependency(operation);
            task->m_operationQueue->addOperation(operation);
        });
        task->m_operationQueue->addOperation(finalOperation);
    });
}

void BackgroundIndexingTask::indexAssetArray(const QList<std::shared_ptr<PHAsset>>& assets,
                                             const std::shared_ptr<NSOperation>& finalOperation)
{
    // The array joins the same path as a fetch result. The fetch itself runs on the calling
    // thread; only the batching moves to the dispatch queue.
    indexFetchResult(fetchAssetsAnew(assets), finalOperation);
}

void BackgroundIndexingTask::removeRows(const std::shared_ptr<NSOperation>& finalOperation)
{
    // Photos taken out of the library can no longer be fetched, so their rows go by identifier.
    QStringList identifiers;
    if (m_fetchResult) {
        for (qsizetype i = 0; i < m_fetchResult->count(); ++i)
            identifiers.append(m_fetchResult->localIdentifierAtIndex(i));
    } else {
        for (const auto& asset : m_assetsToProcess)
            if (asset)
                identifiers.append(asset->localIdentifier());
    }
    std::weak_ptr<BackgroundIndexingTask> weak = selfAs<BackgroundIndexingTask>();
    dispatch_async(m_indexerQueue, [weak, identifiers, finalOperation] {
        auto task = weak.lock();
        if (!task)
            return;
        // Cancellation is checked once, just before the deletion, which then covers all
        // identifiers in a single call.
        if (const auto store = task->metadataManager(); store && !identifiers.isEmpty() && !task->cancelled())
            store->deleteMetadataForIdentifiers(identifiers);
        // Set even when nothing was deleted, so that progress reads 1 for a nonzero total; the
        // final operation is added in either case, or the task would not end.
        task->setRemaining(0);
        task->m_operationQueue->addOperation(finalOperation);
    });
}

double BackgroundIndexingTask::indexingProgress() const
{
    const qint64 all = total();
    if (all <= 0)
        return 0;
    return 1.0 - double(remaining()) / double(all);
}

// Scales the elapsed time by the share done, leaving skipped photos out of the count. With total
// 1000, 200 skipped, 600 remaining and 200 updated, n is 800 and p is 1 - 600 / 800 = 0.25; after
// 30 seconds the result is 30 / 0.25 - 30 = 90.
double BackgroundIndexingTask::estimatedSecondsToCompletion() const
{
    const qint64 n = total() - assetsSkipped();
    if (n <= 0)
        return -1;
    const double p = 1.0 - double(remaining()) / double(n);
    if (p == 0)
        return 0;
    // Also catches a negative p, which arises when more photos remain than n counts.
    if (p < 0.02)
        return -1;
    // At least 2 percent of n must really have been updated: with n = 800, 15 updates still give
    // -1.
    if (double(assetsUpdated()) / double(n) < 0.02)
        return -1;
    const std::uint64_t now = DispatchVirtualClock::now();
    const std::uint64_t start = startTime();
    // The clock values are unsigned, so subtracting a later start would wrap to a huge number;
    // such a case counts as 0 seconds.
    const double elapsed = now > start ? double(now - start) / double(NSEC_PER_SEC) : 0.0;
    return elapsed / p - elapsed;
}

QString BackgroundIndexingTask::lastAssetNameIndexed() const
{
    // Returns a copy made under the lock, because a QString must not be read while another thread
    // assigns it.
    std::lock_guard<std::mutex> guard(m_nameMutex);
    return m_lastAssetNameIndexed;
}

void BackgroundIndexingTask::setLastAssetNameIndexed(const QString& name)
{
    std::lock_guard<std::mutex> guard(m_nameMutex);
    m_lastAssetNameIndexed = name;
}
