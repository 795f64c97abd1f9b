/*
 * Works in three layers: a run queues one operation per asset, an operation requests all the
 * asset's resources and blocks until the last has finished, and a resource request reports through
 * callbacks. Results travel up into the run's counters, and the emptied queue leads to the
 * completion block. A stop travels through the bool pointer of the progress blocks: set for one
 * resource, it reaches the rest of the asset and of the run at their next progress reports. A
 * prefetch is a run over one asset.
 */
#include "LumoraExtension/library/AssetResourceDownloader.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/NSOperationQueue.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHAssetResourceManager.h"

AssetResourceDownloader::AssetResourceDownloader() : m_operationQueue(std::make_unique<NSOperationQueue>())
{
    m_operationQueue->setMaxConcurrentOperationCount(1);
    // The handler holds a plain this, since shared_from_this() cannot be used in a constructor;
    // the destructor therefore has to take it off again.
    m_operationQueue->setOperationsChangedHandler([this] { operationsChanged(); });
}

AssetResourceDownloader::AssetResourceDownloader(qint64 concurrentDownloads) : AssetResourceDownloader()
{
    // Zero or a negative width becomes 1, so 0 and -3 both give one asset at a time.
    m_operationQueue->setMaxConcurrentOperationCount(int(std::max<qint64>(1, concurrentDownloads)));
}

AssetResourceDownloader::~AssetResourceDownloader()
{
    // The queue is declared first and so destroyed last; a handler left on it could reach the lock
    // and the completion block after they are gone.
    m_operationQueue->setOperationsChangedHandler(nullptr);
}

NSError AssetResourceDownloader::error() const
{
    std::lock_guard guard(m_lock);
    return m_error;
}

// Operations running side by side may call this together. The latest error replaces the earlier
// one while the count grows: 5 assets with 2 failures end with success false, count 2 and the
// second failure's error.
void AssetResourceDownloader::recordFailure(const NSError& error)
{
    ++m_failureCount;
    m_success = false;
    std::lock_guard guard(m_lock);
    m_error = error;
}

void AssetResourceDownloader::operationsChanged()
{
    if (m_operationQueue->operationCount() != 0 || m_operationQueue->isSuspended())
        return;
    // The queue is held suspended while a run is added, so it empties once per run; the flag
    // makes sure that one emptying is reported once.
    if (!m_runPending.exchange(false))
        return;
    CompletionBlock completion;
    NSError error;
    {
        // The block is copied under the lock but called without it: a completion block that asks
        // for error() would otherwise block on a mutex its own thread holds.
        std::lock_guard guard(m_lock);
        completion = m_completionBlock;
        error = m_error;
    }
    if (completion)
        completion(m_success, m_cancelled, error, m_failureCount);
}

void AssetResourceDownloader::downloadAllResourcesForAssets(const QList<std::shared_ptr<PHAsset>>& assets,
                                                            StartBlock startBlock, ProgressBlock progressBlock,
                                                            FinishBlock finishBlock, CompletionBlock completionBlock)
{
    m_failureCount = 0;
    m_success = true;
    m_cancelled = false;
    {
        std::lock_guard guard(m_lock);
        m_completionBlock = completionBlock;
        m_error = NSError();
    }
    // Without operations the queue has nothing to empty, so the run reports here and the pending
    // flag stays down.
    if (assets.isEmpty()) {
        if (completionBlock)
            completionBlock(true, false, NSError(), 0);
        return;
    }
    // Keeps the downloader alive until its operations have run. The object must already be owned
    // by a shared_ptr, or this throws std::bad_weak_ptr.
    const std::shared_ptr<AssetResourceDownloader> self = shared_from_this();
    m_operationQueue->setSuspended(true);
    // Raised only after the queue is suspended: operationsChanged() ignores a suspended queue, so
    // a change in between cannot use up the flag too early.
    m_runPending = true;
    for (qsizetype index = 0; index < assets.size(); ++index) {
        const std::shared_ptr<PHAsset> asset = assets[index];
        m_operationQueue->addOperationWithBlock([self, asset, index, startBlock, progressBlock, finishBlock] {
            // After a cancellation the waiting operations return without start or finish block and
            // add no failure; the queue still drains, which brings the completion report.
            if (self->m_cancelled)
                return;
            if (startBlock)
                startBlock(asset, index);
            self->downloadAllResourcesForAsset(
                asset,
                [self, asset, index, progressBlock](double progress, bool* stop) {
                    if (progressBlock)
                        progressBlock(asset, index, progress, stop);
                    // One asset's stop cancels the whole run; the other branch carries a
                    // cancellation made elsewhere into this asset.
                    if (*stop)
                        self->m_cancelled = true;
                    else if (self->m_cancelled)
                        *stop = true;
                },
                [self, asset, index, finishBlock](bool success, const NSError& error) {
                    // Recorded before the finish block runs, so failureCount() already includes
                    // this asset there.
                    if (!success)
                        self->recordFailure(error);
                    if (finishBlock)
                        finishBlock(asset, index, success, error);
                });
        });
    }
    m_operationQueue->setSuspended(false);
    // A queue that emptied while it was being resumed reports here.
    operationsChanged();
}

namespace {

// Shared by the callbacks of one asset's resources. The lock covers success, error and finished;
// stop is atomic because the progress callbacks use it without the lock.
struct AssetDownload {
    std::atomic<bool> stop{false};
    std::mutex lock;
    bool success = true;
    NSError error;
    qsizetype finished = 0;
    dispatch_semaphore_t done = dispatch_semaphore_create(0);
};

} // namespace

void AssetResourceDownloader::downloadAllResourcesForAsset(const std::shared_ptr<PHAsset>& asset,
                                                           AssetProgressBlock progressBlock,
                                                           AssetCompletionBlock completionBlock)
{
    const QList<std::shared_ptr<PHAssetResource>> resources = PHAssetResource::assetResourcesForAsset(asset);
    // An asset without resources counts as a success. It must return here, because only a
    // resource's completion signals the semaphore waited on below.
    if (resources.isEmpty()) {
        if (completionBlock)
            completionBlock(true, NSError());
        return;
    }
    auto state = std::make_shared<AssetDownload>();
    const qsizetype total = resources.size();
    for (qsizetype index = 0; index < total; ++index) {
        download1ResourceForAsset(
            asset, resources, index,
            [state, progressBlock](double progress, bool* stop) {
                // Starts from a stop that a sibling resource has already asked for, so one stopped
                // resource ends the others too.
                bool shared = state->stop;
                if (progressBlock)
                    progressBlock(progress, &shared);
                if (shared) {
                    state->stop = true;
                    *stop = true;
                }
            },
            [state, total](bool success, const NSError& error) {
                std::lock_guard guard(state->lock);
                if (!success) {
                    state->success = false;
                    state->error = error;
                }
                // With 3 resources the third completion signals, whether the earlier ones
                // succeeded or failed.
                if (++state->finished == total)
                    dispatch_semaphore_signal(state->done);
            });
    }
    dispatch_semaphore_wait(state->done, DISPATCH_TIME_FOREVER);
    bool success = false;
    NSError error;
    {
        std::lock_guard guard(state->lock);
        success = state->success;
        error = state->error;
    }
    if (completionBlock)
        completionBlock(success, error);
}

namespace {

struct ResourceRequest {
    // 0 means there is nothing to cancel: the identifier has not been stored yet, or a
    // cancellation has already taken it.
    std::atomic<PHAssetResourceDataRequestID> requestID{0};
    std::atomic<bool> stop{false};
};

} // namespace

void AssetResourceDownloader::download1ResourceForAsset(const std::shared_ptr<PHAsset>&,
                                                        const QList<std::shared_ptr<PHAssetResource>>& resources,
                                                        qsizetype index, AssetProgressBlock progressBlock,
                                                        AssetCompletionBlock completionBlock)
{
    const auto manager = PHAssetResourceManager::defaultManager();
    auto request = std::make_shared<ResourceRequest>();
    const double count = double(resources.size());
    PHAssetResourceRequestOptions options;
    options.setNetworkAccessAllowed(true);
    options.setProgressHandler([request, manager, progressBlock, index, count](double progress) {
        bool stop = request->stop;
        // Resource index 1 of 4, half loaded, reports (0.5 + 1) / 4 = 0.375 of the asset.
        if (progressBlock)
            progressBlock((progress + double(index)) / count, &stop);
        if (!stop)
            return;
        // The completion below reads this flag, so a stopped resource counts as unsuccessful even
        // when it ends without an error.
        request->stop = true;
        // Sent once: the kept identifier is taken as it is sent.
        const PHAssetResourceDataRequestID requestID = request->requestID.exchange(0);
        if (requestID != 0)
            dispatch_async(dispatch_get_main_queue(), [manager, requestID] { manager->cancelDataRequest(requestID); });
    });
    const PHAssetResourceDataRequestID requestID = manager->requestDataForAssetResource(
        resources.at(index), &options, [](const QByteArray&) {},
        [request, completionBlock](const NSError& error) {
            if (completionBlock)
                completionBlock(!error && !request->stop, error);
        });
    // A request that was stopped before its identifier came back needs no late cancellation.
    if (!request->stop)
        request->requestID = requestID;
}

// The cancel flag is looked at only when progress is reported, so a cancelPrefetch() after the
// last report lets the download end as not cancelled.
void AssetResourceDownloader::prefetchAsset(const std::shared_ptr<PHAsset>& asset, Completion completion)
{
    const std::weak_ptr<AssetResourceDownloader> weak = weak_from_this();
    downloadAllResourcesForAssets(
        {asset}, nullptr,
        [weak](const std::shared_ptr<PHAsset>&, qsizetype, double, bool* stop) {
            const auto self = weak.lock();
            if (self && self->m_cancelPrefetchOperations)
                *stop = true;
        },
        nullptr,
        [completion](bool success, bool cancelled, const NSError&, qint64) {
            if (completion)
                completion(success, cancelled);
        });
}

void AssetResourceDownloader::cancelPrefetch()
{
    m_cancelPrefetchOperations = true;
}
