#pragma once

#include "platform/dispatch/NSOperationQueue.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class BackgroundIndexingTask;
class MetadataCacheEntry;
class PHAsset;
class PHAssetResource;
class PHMetadataDBManager;
class PhotoLibraryIndexer;

/// One batch (at most 500 assets) of an indexing task: reads the batch's rows with one query,
/// works out each asset's facts, and writes the changed rows in one transaction. A failed
/// write leaves every row of the batch as it was; the batch then counts as skipped and no
/// change is announced for it.
class IndexerOperation : public NSOperation {
public:
    static std::shared_ptr<IndexerOperation> indexerOperationWithArray(
        const QList<std::shared_ptr<PHAsset>>& array, const std::shared_ptr<PhotoLibraryIndexer>& indexer,
        const QString& indexerName, const std::shared_ptr<BackgroundIndexingTask>& task,
        const std::shared_ptr<PHMetadataDBManager>& metadataManager, bool updateAdjustmentState, int indexType,
        bool seedWithCacheFiles);

    void main() override;
    void processAssets(const QList<std::shared_ptr<PHAsset>>& assets);
    /// The row to keep for the asset (the one given, a new one, or nullptr); `updated` tells
    /// whether it must be written.
    std::shared_ptr<MetadataCacheEntry> processAsset(const std::shared_ptr<PHAsset>& asset,
                                                     std::shared_ptr<MetadataCacheEntry> entry, bool* updated);
    /// YES, with the answer in `adjusted`, when the asset tells cheaply whether it carries an
    /// edit; NO when it cannot.
    static bool gotAdjustmentStateForAsset(const PHAsset& asset, bool* adjusted);

    const QList<std::shared_ptr<PHAsset>>& assetsToProcess() const { return m_assetsToProcess; }
    const QString& indexName() const { return m_indexName; }

    // Seams for tests ----------------------------------------------------------------------------
    /// How assets are asked whether they answer hasAdjustments, and what they answer. Setting it
    /// forgets the process-wide answer, so the next call asks again.
    struct AdjustmentProbe {
        std::function<bool(const PHAsset&)> respondsToHasAdjustments;
        std::function<bool(const PHAsset&)> hasAdjustments;
    };
    static void setAdjustmentProbeForTesting(AdjustmentProbe probe);
    /// Replaces the resource lookup (empty: the library's).
    using ResourcesProvider = std::function<QList<std::shared_ptr<PHAssetResource>>(const std::shared_ptr<PHAsset>&)>;
    static void setResourcesProviderForTesting(ResourcesProvider provider);
    /// Called right before a batch's rows are written (empty: nothing).
    static void setBeforeBatchWriteHookForTesting(std::function<void(const IndexerOperation&)> hook);

private:
    IndexerOperation() = default;
    /// The asset's resources; the first asset of a batch that needs them fetches them for the
    /// rest of the batch in one look at the library.
    QList<std::shared_ptr<PHAssetResource>> resourcesForAsset(const std::shared_ptr<PHAsset>& asset);

    QList<std::shared_ptr<PHAsset>> m_assetsToProcess;
    std::shared_ptr<PhotoLibraryIndexer> m_indexer;
    QString m_indexName;
    std::weak_ptr<BackgroundIndexingTask> m_task;
    std::weak_ptr<PHMetadataDBManager> m_metadataManager;
    bool m_updateAdjustmentState = false;
    bool m_seedWithCacheFiles = false;
    int m_indexType = 1;
    // The task and store of the batch in hand, held while it runs.
    std::shared_ptr<BackgroundIndexingTask> m_runningTask;
    std::shared_ptr<PHMetadataDBManager> m_runningStore;
    QList<std::shared_ptr<PHAsset>> m_batch;
    qsizetype m_position = 0;
    bool m_resourcesFetched = false;
    QHash<const PHAsset*, QList<std::shared_ptr<PHAssetResource>>> m_resources;
};

/// "Assets Metadata Changed": user info "assets", the assets whose rows a batch wrote.
extern const QString kAssetsMetadataChangedNotification;
