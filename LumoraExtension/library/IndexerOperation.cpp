#include "LumoraExtension/library/IndexerOperation.h"

#include "LumoraExtension/foundation/DiagnosticLog.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/BackgroundIndexingTask.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PhotoLibraryIndexer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetResource.h"

#include <QVariant>
#include <atomic>
#include <mutex>

const QString kAssetsMetadataChangedNotification = QStringLiteral("Assets Metadata Changed");

namespace {

constexpr std::int64_t kProgressInterval = NSEC_PER_SEC / 5;

struct Seams {
    // Set while any seam is in use, so that normal runs take no lock per asset.
    std::atomic<bool> any{false};
    std::mutex mutex;
    IndexerOperation::AdjustmentProbe probe;
    IndexerOperation::ResourcesProvider resources;
    std::function<void(const IndexerOperation&)> beforeWrite;
};

Seams& seams()
{
    static Seams* s = new Seams();
    return *s;
}

// The answer to "do assets answer hasAdjustments?": -1 not asked yet, then 0 or 1 for the
// rest of the process.
std::atomic<int> g_respondsToHasAdjustments{-1};

bool defaultRespondsToHasAdjustments(const PHAsset&)
{
    // The library's assets carry no such property.
    return false;
}

} // namespace

std::shared_ptr<IndexerOperation> IndexerOperation::indexerOperationWithArray(
    const QList<std::shared_ptr<PHAsset>>& array, const std::shared_ptr<PhotoLibraryIndexer>& indexer,
    const QString& indexerName, const std::shared_ptr<BackgroundIndexingTask>& task,
    const std::shared_ptr<PHMetadataDBManager>& metadataManager, bool updateAdjustmentState, int indexType,
    bool seedWithCacheFiles)
{
    std::shared_ptr<IndexerOperation> operation(new IndexerOperation());
    operation->m_assetsToProcess = array;
    operation->m_indexer = indexer;
    operation->m_indexName = indexerName;
    operation->m_task = task;
    operation->m_metadataManager = metadataManager;
    operation->m_updateAdjustmentState = updateAdjustmentState;
    operation->m_indexType = indexType;
    operation->m_seedWithCacheFiles = seedWithCacheFiles;
    return operation;
}

void IndexerOperation::setAdjustmentProbeForTesting(AdjustmentProbe probe)
{
    std::lock_guard<std::mutex> guard(seams().mutex);
    seams().probe = std::move(probe);
    g_respondsToHasAdjustments.store(-1);
    seams().any = seams().probe.respondsToHasAdjustments || seams().resources || seams().beforeWrite;
}

void IndexerOperation::setResourcesProviderForTesting(ResourcesProvider provider)
{
    std::lock_guard<std::mutex> guard(seams().mutex);
    seams().resources = std::move(provider);
    seams().any = seams().probe.respondsToHasAdjustments || seams().resources || seams().beforeWrite;
}

void IndexerOperation::setBeforeBatchWriteHookForTesting(std::function<void(const IndexerOperation&)> hook)
{
    std::lock_guard<std::mutex> guard(seams().mutex);
    seams().beforeWrite = std::move(hook);
    seams().any = seams().probe.respondsToHasAdjustments || seams().resources || seams().beforeWrite;
}

bool IndexerOperation::gotAdjustmentStateForAsset(const PHAsset& asset, bool* adjusted)
{
    AdjustmentProbe probe;
    if (seams().any) {
        std::lock_guard<std::mutex> guard(seams().mutex);
        probe = seams().probe;
    }
    int responds = g_respondsToHasAdjustments.load();
    if (responds < 0) {
        const bool answer = probe.respondsToHasAdjustments ? probe.respondsToHasAdjustments(asset)
                                                           : defaultRespondsToHasAdjustments(asset);
        int expected = -1;
        g_respondsToHasAdjustments.compare_exchange_strong(expected, answer ? 1 : 0);
        responds = g_respondsToHasAdjustments.load();
    }
    if (responds == 1 && probe.hasAdjustments) {
        if (adjusted)
            *adjusted = probe.hasAdjustments(asset);
        return true;
    }
    const QString text = asset.description();
    const QString key = QStringLiteral("adjusted=");
    const qsizetype at = text.indexOf(key);
    if (at < 0 || at + key.size() >= text.size())
        return false;
    const QChar digit = text.at(at + key.size());
    const int value = digit.isDigit() ? digit.digitValue() : 0;
    if (value != 0 && value != 1)
        return false;
    if (adjusted)
        *adjusted = value == 1;
    return true;
}

void IndexerOperation::main()
{
    processAssets(m_assetsToProcess);
}

void IndexerOperation::processAssets(const QList<std::shared_ptr<PHAsset>>& assets)
{
    m_runningTask = m_task.lock();
    m_runningStore = m_metadataManager.lock();
    const auto task = m_runningTask;
    const auto store = m_runningStore;
    appendLogStringWithFormat("Indexing %s: Processing %ld assets for %s", qPrintable(m_indexName), long(assets.size()),
                              qPrintable(m_indexName));
    QList<std::shared_ptr<PHAsset>> updatedAssets;
    QList<MetadataCacheEntryPtr> updatedEntries;
    std::uint64_t lastReport = 0;
    bool reported = false;
    const auto stopped = [&] { return isCancelled() || !task || task->cancelled(); };

    m_batch = assets;
    m_resourcesFetched = false;
    m_resources.clear();
    if (!stopped() && store) {
        const MetadataForAssets entries = store->metadataForAssets(assets, false);
        for (m_position = 0; m_position < assets.size(); ++m_position) {
            const auto& asset = assets.at(m_position);
            if (stopped() || !task->waitWhileSuspended())
                break;
            bool updated = false;
            auto entry = processAsset(asset, entries.value(asset.get()), &updated);
            if (updated) {
                updatedAssets.append(asset);
                if (entry)
                    updatedEntries.append(entry);
            }
            const std::uint64_t now = DispatchVirtualClock::now();
            if (!reported || now - lastReport > std::uint64_t(kProgressInterval)) {
                BackgroundTaskManager::sharedBGTaskManager().updatedTaskInfo(task);
                lastReport = now;
                reported = true;
            }
        }
    }

    if (!updatedAssets.isEmpty()) {
        std::function<void(const IndexerOperation&)> beforeWrite;
        if (seams().any) {
            std::lock_guard<std::mutex> guard(seams().mutex);
            beforeWrite = seams().beforeWrite;
        }
        if (beforeWrite)
            beforeWrite(*this);
        // One transaction for the batch: all its rows are written, or none.
        const bool written = updatedEntries.isEmpty() || (store && store->updateMetadataCacheEntries(updatedEntries));
        if (written) {
            QVariantList objects;
            objects.reserve(updatedAssets.size());
            for (const auto& asset : updatedAssets)
                objects.append(QVariant::fromValue(std::static_pointer_cast<NSObject>(asset)));
            dispatch_async_main_queue([objects] {
                NSNotificationCenter::defaultCenter().postNotificationName(kAssetsMetadataChangedNotification, nullptr,
                                                                           {{QStringLiteral("assets"), objects}});
            });
        } else {
            appendLogStringWithFormat("%s: could not write %ld rows; the batch is skipped", qPrintable(m_indexName),
                                      long(updatedEntries.size()));
            updatedAssets.clear();
        }
    }
    if (task) {
        task->addAssetsUpdated(updatedAssets.size());
        task->addAssetsSkipped(assets.size() - updatedAssets.size());
    }
    appendLogStringWithFormat("%s: Finished processing %ld assets", qPrintable(m_indexName), long(assets.size()));
    m_runningTask.reset();
    m_runningStore.reset();
    m_batch.clear();
    m_resources.clear();
}

QList<PHAssetResourcePtr> IndexerOperation::resourcesForAsset(const std::shared_ptr<PHAsset>& asset)
{
    ResourcesProvider provider;
    if (seams().any) {
        std::lock_guard<std::mutex> guard(seams().mutex);
        provider = seams().resources;
    }
    if (provider)
        return provider(asset);
    if (!m_resourcesFetched && m_position < m_batch.size() && m_batch.at(m_position) == asset) {
        m_resourcesFetched = true;
        const QList<std::shared_ptr<PHAsset>> rest = m_batch.mid(m_position);
        const auto lists = PHAssetResource::assetResourcesForAssets(rest);
        for (qsizetype i = 0; i < rest.size(); ++i)
            m_resources.insert(rest.at(i).get(), lists.at(i));
    }
    const auto it = m_resources.constFind(asset.get());
    return it != m_resources.cend() ? it.value() : PHAssetResource::assetResourcesForAsset(asset);
}

MetadataCacheEntryPtr IndexerOperation::processAsset(const std::shared_ptr<PHAsset>& asset, MetadataCacheEntryPtr base,
                                                     bool* updated)
{
    const auto task = m_runningTask ? m_runningTask : m_task.lock();
    const auto store = m_runningStore ? m_runningStore : m_metadataManager.lock();
    auto entry = std::dynamic_pointer_cast<PHMetadataCacheEntry>(base);
    bool changed = false;
    if (!asset) {
        if (updated)
            *updated = false;
        return base;
    }
    const auto finish = [&]() -> MetadataCacheEntryPtr {
        if (task) {
            const QString name = entry ? entry->originalFileName : QString();
            if (!name.isEmpty())
                task->setCurrentItem(name);
            task->setLastAssetNameIndexed(name);
            task->decrementRemaining();
        }
        if (updated)
            *updated = changed;
        return entry;
    };

    const bool upToDate = entry && !entry->needsUpdate;
    if (entry) {
        if (asset->isFavorite() != entry->favorite) {
            entry->favorite = asset->isFavorite();
            changed = true;
        }
        if (m_updateAdjustmentState) {
            bool adjusted = false;
            if (upToDate && gotAdjustmentStateForAsset(*asset, &adjusted)) {
                if (m_indexer)
                    m_indexer->setAssetIsAdjusted(asset, adjusted);
                return finish();
            }
        } else if (upToDate) {
            return finish();
        }
    }

    if (m_seedWithCacheFiles && task && store) {
        if (!entry)
            entry = std::dynamic_pointer_cast<PHMetadataCacheEntry>(store->newMetadataCacheEntryForAsset(asset));
        if (entry) {
            entry->favorite = asset->isFavorite();
            const QString identifier = asset->localIdentifier();
            const bool isRAW = task->rawAssetIdentifiers().contains(identifier);
            if (isRAW || task->nonRAWAssetIdentifiers().contains(identifier)) {
                entry->isRAW = isRAW;
                entry->isRAWPlusJPEG = false;
                entry->uti = QString();
                entry->originalFileName = QString();
                changed = true;
                return finish();
            }
        }
    }

    if (!catalinaOrLater())
        return finish();
    const QList<PHAssetResourcePtr> resources = resourcesForAsset(asset);
    bool raw = false;
    bool jpeg = false;
    bool hasAdjustmentData = false;
    PHAssetResourcePtr chosen;
    for (const auto& resource : resources) {
        if (!resource)
            continue;
        switch (resource->type()) {
        case PHAssetResourceTypePhoto:
        case PHAssetResourceTypeAlternatePhoto:
            if (utiIsRAW(resource->uniformTypeIdentifier())) {
                chosen = resource;
                raw = true;
            } else {
                jpeg = jpeg || resource->uniformTypeIdentifier() == QLatin1String("public.jpeg");
                if (!chosen)
                    chosen = resource;
            }
            break;
        case PHAssetResourceTypeVideo:
        case PHAssetResourceTypeAudio:
            if (!chosen)
                chosen = resource;
            break;
        case PHAssetResourceTypeAdjustmentData:
            hasAdjustmentData = true;
            break;
        default:
            break;
        }
    }
    if (!chosen)
        return finish();

    if (m_indexer)
        m_indexer->setAssetIsAdjusted(asset, hasAdjustmentData);
    if (entry && !entry->uti.isEmpty())
        return finish();
    if (!entry && store)
        entry = std::dynamic_pointer_cast<PHMetadataCacheEntry>(store->newMetadataCacheEntryForAsset(asset));
    if (!entry)
        return finish();
    entry->favorite = asset->isFavorite();
    entry->isRAW = raw;
    entry->isRAWPlusJPEG = raw && jpeg;
    entry->uti = chosen->uniformTypeIdentifier();
    entry->originalFileName = chosen->originalFilename();
    appendLogStringWithFormat("Indexing: finished indexing file name = %s",
                              qPrintable(entry->originalFileName.isEmpty() ? asset->localIdentifier()
                                                                           : entry->originalFileName));
    changed = true;
    return finish();
}
