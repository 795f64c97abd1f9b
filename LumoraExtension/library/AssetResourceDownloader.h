#pragma once

#include "LumoraExtension/render/PrefetchProtocol.h"
#include "platform/foundation/NSError.h"

#include <QList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class NSOperationQueue;
class PHAsset;
class PHAssetResource;

/// Makes the Photos library bring in the originals of library photos kept only in the cloud:
/// every resource of each asset is requested with network access and its bytes dropped. One
/// operation per asset on its own queue, as many side by side as the downloader's width.
///
/// A run reports its completion exactly once, when its last asset has finished (at once for a
/// run over no assets). A downloader serves one run at a time.
class AssetResourceDownloader : public PrefetchProtocol, public std::enable_shared_from_this<AssetResourceDownloader> {
public:
    using StartBlock = std::function<void(const std::shared_ptr<PHAsset>& asset, qsizetype index)>;
    using ProgressBlock =
        std::function<void(const std::shared_ptr<PHAsset>& asset, qsizetype index, double progress, bool* stop)>;
    using FinishBlock = std::function<void(const std::shared_ptr<PHAsset>& asset, qsizetype index, bool success,
                                           const NSError& error)>;
    using CompletionBlock = std::function<void(bool success, bool cancelled, const NSError& error, qint64 failureCount)>;
    using AssetProgressBlock = std::function<void(double progress, bool* stop)>;
    using AssetCompletionBlock = std::function<void(bool success, const NSError& error)>;

    AssetResourceDownloader();
    explicit AssetResourceDownloader(qint64 concurrentDownloads);
    ~AssetResourceDownloader() override;

    /// Starts a run and returns at once; the blocks are called on the threads that report.
    void downloadAllResourcesForAssets(const QList<std::shared_ptr<PHAsset>>& assets, StartBlock startBlock,
                                       ProgressBlock progressBlock, FinishBlock finishBlock,
                                       CompletionBlock completionBlock);
    /// Requests every resource of the asset at once and returns when all have finished.
    void downloadAllResourcesForAsset(const std::shared_ptr<PHAsset>& asset, AssetProgressBlock progressBlock,
                                      AssetCompletionBlock completionBlock);
    /// Requests resource `index` of the list; its progress is reported as a share of the whole.
    void download1ResourceForAsset(const std::shared_ptr<PHAsset>& asset,
                                   const QList<std::shared_ptr<PHAssetResource>>& resources, qsizetype index,
                                   AssetProgressBlock progressBlock, AssetCompletionBlock completionBlock);

    void prefetchAsset(const std::shared_ptr<PHAsset>& asset, Completion completion) override;
    /// Stops the prefetch at its next progress report; a downloader serves one prefetch.
    void cancelPrefetch() override;

    bool cancelled() const { return m_cancelled; }
    bool success() const { return m_success; }
    qint64 failureCount() const { return m_failureCount; }
    NSError error() const;
    NSOperationQueue* operationQueue() const { return m_operationQueue.get(); }

private:
    void operationsChanged();
    void recordFailure(const NSError& error);

    std::unique_ptr<NSOperationQueue> m_operationQueue;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_success{true};
    std::atomic<qint64> m_failureCount{0};
    std::atomic<bool> m_cancelPrefetchOperations{false};
    /// Set while a run's operations are in the queue; cleared by the one report of its end.
    std::atomic<bool> m_runPending{false};
    mutable std::mutex m_lock;
    NSError m_error;
    CompletionBlock m_completionBlock;
};
