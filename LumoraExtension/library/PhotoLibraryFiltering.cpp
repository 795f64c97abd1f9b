/*
 * Answers which photos of a container pass a set of filters, and sees to it that the container is
 * indexed before its metadata is matched. A request fetches the container, then answers at once
 * when no filter applies, goes straight to the filter step when the index is complete, or indexes
 * first and gives an interim answer if that takes long. The container being shown is held weakly
 * as shared state; the filter step checks it before and after matching, so a request overtaken by
 * another container ends with a negative answer. The index helpers also serve the change handling.
 */
#include "LumoraExtension/library/PhotoLibrary.h"

#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/CustomAssetCollection.h"
#include "LumoraExtension/library/MainThreadCheck.h"
#include "LumoraExtension/library/OVFetchOptionsExtensions.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/library/PhotoLibraryIndexer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHCollectionList.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHFetchResult.h"

namespace {

// One updater for the whole process, made on first use and returned by reference so that the
// setter can replace it. While it is empty, the real indexer does the work.
PhotoLibrary::IndexUpdater& indexUpdaterOverride()
{
    static PhotoLibrary::IndexUpdater updater;
    return updater;
}

// Three states: no value asks the real indexer, while true or false is a forced answer.
std::optional<bool>& libraryIndexCompleteOverride()
{
    static std::optional<bool> complete;
    return complete;
}

} // namespace

void PhotoLibrary::setIndexUpdaterForTesting(IndexUpdater updater) { indexUpdaterOverride() = std::move(updater); }

void PhotoLibrary::setLibraryIndexCompleteForTesting(std::optional<bool> complete)
{
    libraryIndexCompleteOverride() = complete;
}

bool PhotoLibrary::libraryIndexComplete() const
{
    // Tests whether a value is present, not what it is: a forced false enters this branch and is
    // returned as false.
    if (libraryIndexCompleteOverride())
        return *libraryIndexCompleteOverride();
    const auto manager = AssetMetadataManager::sharedAssetMetadataManager();
    const auto photos = manager ? manager->phMetadataDBManager() : nullptr;
    const auto indexer = photos ? photos->indexer() : nullptr;
    // A link missing anywhere in the chain counts as not complete, which makes callers fall back
    // on the container's own index state.
    return indexer && indexer->completedInitialScan();
}

// The completion does not run inside this call, even when the outcome is known at once, so callers
// can finish their own work first. A null collection is indexed under an empty identifier.
void PhotoLibrary::indexCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                   const std::shared_ptr<PHFetchResult<PHAsset>>& result,
                                   std::function<void(bool)> completion)
{
    const QString identifier = collection ? collection->localIdentifier() : QString();
    const QString name = collectionTitle(collection);
    // Completions reach the model on the main queue, whatever thread the indexer ends on.
    auto onMain = [completion](bool success) {
        dispatch_async(dispatch_get_main_queue(), [completion, success] { completion(success); });
    };
    // Nothing to index counts as success, so an empty container can be recorded as complete. This
    // comes before the override, which therefore is not called for empty results.
    if (!result || result->count() == 0) {
        onMain(true);
        return;
    }
    if (const auto& updater = indexUpdaterOverride()) {
        updater(result, identifier, name, onMain);
        return;
    }
    const auto manager = AssetMetadataManager::sharedAssetMetadataManager();
    const auto photos = manager ? manager->phMetadataDBManager() : nullptr;
    const auto indexer = photos ? photos->indexer() : nullptr;
    // Without an indexer the run fails, and the caller still gets its answer.
    if (!indexer) {
        onMain(false);
        return;
    }
    indexer->indexFetchResult(result, identifier, name, true, onMain);
}

// The fetch uses what unwrapped() returns for the collection. The options may be null, as in
// recordIndexedIfUnchanged, where order plays no part.
std::shared_ptr<PHFetchResult<PHAsset>> PhotoLibrary::fetchAssetsInAssetCollection(
    const std::shared_ptr<PHAssetCollection>& collection, const PHFetchOptions* options)
{
    return PHAsset::fetchAssetsInAssetCollection(CustomAssetCollection::unwrapped(collection), options);
}

// Compares with isEqual and not by pointer, so another object for the same container can match. A
// null collection, or a current one that has since been released, gives false.
bool PhotoLibrary::isCurrentlyFiltered(const std::shared_ptr<PHAssetCollection>& collection) const
{
    const auto current = m_assetCollectionCurrentlyFiltered.lock();
    return current && collection && current->isEqual(collection.get());
}

void PhotoLibrary::stopFiltering()
{
    assertLibraryStateOnMainThread("stopFiltering");
    m_shouldStopFiltering = true;
    // Clearing the container is what ends pending requests: their next check in the filter step
    // fails and they answer false, null and 0.
    m_assetCollectionCurrentlyFiltered.reset();
}

void PhotoLibrary::filteredFetchResultForCollection(const std::shared_ptr<PHCollection>& collection,
                                                    const QList<std::shared_ptr<BrowserFilter>>& filters,
                                                    int sortOrderTag, bool reindex, bool filterAny,
                                                    FilteredFetchCompletion completionHandler)
{
    // The cast fails for a folder and for null alike; both get an empty result at once, and the
    // container currently filtered stays as it was.
    if (const auto album = std::dynamic_pointer_cast<PHAssetCollection>(collection)) {
        filteredFetchResultForAssetCollection(album, filters, sortOrderTag, reindex, filterAny, std::move(completionHandler));
        return;
    }
    // A folder of albums holds no assets of its own.
    completionHandler(true, std::make_shared<PHURLFetchResult>(QList<std::shared_ptr<PHAsset>>()), 0);
}

// The completion can be called more than once for a request: first with what is known now, later
// with the outcome after indexing. Callers must be able to take a second answer.
void PhotoLibrary::filteredFetchResultForAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                                         const QList<std::shared_ptr<BrowserFilter>>& filters,
                                                         int sortOrderTag, bool reindex, bool filterAny,
                                                         FilteredFetchCompletion completionHandler)
{
    assertLibraryStateOnMainThread("filteredFetchResultForAssetCollection");
    const auto options = OVFetchOptionsExtensions::fetchOptionsWithSortOrderTag(sortOrderTag);
    // Set before any work starts, so that a pending request for another container sees itself
    // overtaken at its next check.
    m_assetCollectionCurrentlyFiltered = collection;
    m_shouldStopFiltering = false;
    // Either is enough: an index of the whole library covers the container even if the container
    // was never recorded itself.
    const bool complete = libraryIndexComplete() || assetCollectionIndexIsComplete(collection);
    const auto result = fetchAssetsInAssetCollection(collection, options.get());
    const qsizetype count = result ? result->count() : 0;
    std::weak_ptr<PhotoLibrary> weak = weak_from_this();

    if (filters.isEmpty() || BrowserFilter::filterArrayIsNOP(filters)) {
        // Indexing runs beside the answer given below. Its completion is queued on the main queue,
        // which this method occupies, so the immediate answer comes first and the second follows
        // only on success.
        if (reindex && !complete)
            indexCollection(collection, result, [weak, collection, result, count, completionHandler](bool success) {
                auto self = weak.lock();
                if (!self || !success)
                    return;
                self->assetCollectionIndexCompleteForFetchResult(collection, result);
                completionHandler(true, result, count);
            });
        completionHandler(true, result, count);
        return;
    }
    if (complete) {
        runFilterStep(collection, result, filters, filterAny, sortOrderTag, completionHandler);
        return;
    }
    // Shared by the index completion and the timer. Both run on the main queue, so a plain bool
    // needs no lock.
    auto indexed = std::make_shared<bool>(false);
    indexCollection(collection, result,
                    [weak, collection, result, filters, filterAny, sortOrderTag, completionHandler, indexed](bool success) {
                        *indexed = true;
                        auto self = weak.lock();
                        if (!self)
                            return;
                        if (success)
                            self->recordIndexedIfUnchanged(collection, result);
                        // Runs after a failed indexing too, so the request still gets filtered,
                        // with whatever metadata is there.
                        self->runFilterStep(collection, result, filters, filterAny, sortOrderTag, completionHandler);
                    });
    // An interim answer only for the container still being shown; an overtaken request keeps quiet
    // here and answers NO, nil and 0 at its filter step.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 500 * NSEC_PER_MSEC), dispatch_get_main_queue(),
                   [weak, indexed, collection, result, count, completionHandler] {
                       auto self = weak.lock();
                       // If indexing ends after 200 ms, the timer finds the flag set and stays
                       // quiet. If it takes 2 s, the caller gets the unfiltered photos with false
                       // at about 0.5 s and the filtered ones later.
                       if (*indexed || !self || !self->isCurrentlyFiltered(collection))
                           return;
                       completionHandler(false, result, count);
                   });
}

void PhotoLibrary::recordIndexedIfUnchanged(const std::shared_ptr<PHAssetCollection>& collection,
                                            const std::shared_ptr<PHFetchResult<PHAsset>>& indexed)
{
    // Assets added or removed while the container was indexed found no registry entry to
    // re-index them: record the container only when its fetch is still the indexed one, and
    // otherwise index the current fetch.
    const auto now = fetchAssetsInAssetCollection(collection, nullptr);
    // Compared as sets because the indexed result may be sorted and the fresh one is fetched
    // without options; only membership counts. A null result gives an empty set.
    QSet<QString> indexedIds, currentIds;
    for (qsizetype i = 0; indexed && i < indexed->count(); ++i)
        indexedIds.insert(indexed->localIdentifierAtIndex(i));
    for (qsizetype i = 0; now && i < now->count(); ++i)
        currentIds.insert(now->localIdentifierAtIndex(i));
    // With A and B indexed but A, B and C there now, the sets differ and the fresh fetch is
    // indexed in turn.
    if (indexedIds == currentIds) {
        assetCollectionIndexCompleteForFetchResult(collection, now);
        return;
    }
    std::weak_ptr<PhotoLibrary> weak = weak_from_this();
    // Repeats until a round passes with no change in membership or indexing fails. Each round
    // starts from the main queue, so the repeats do not nest on the stack.
    indexCollection(collection, now, [weak, collection, now](bool success) {
        if (auto self = weak.lock(); self && success)
            self->recordIndexedIfUnchanged(collection, now);
    });
}

void PhotoLibrary::runFilterStep(const std::shared_ptr<PHAssetCollection>& collection,
                                 const std::shared_ptr<PHFetchResult<PHAsset>>& result,
                                 const QList<std::shared_ptr<BrowserFilter>>& filters, bool filterAny, int sortOrderTag,
                                 FilteredFetchCompletion completion)
{
    // The user may have moved to another container while this one was being indexed, so the check
    // comes before the costly work.
    if (!isCurrentlyFiltered(collection)) {
        completion(false, nullptr, 0);
        return;
    }
    const qsizetype total = result ? result->count() : 0;
    QStringList identifiers;
    identifiers.reserve(total);
    for (qsizetype i = 0; i < total; ++i)
        identifiers << result->localIdentifierAtIndex(i);
    const auto example = result ? result->firstObject() : nullptr;
    // Favourite and location filters look at the photos themselves, so they need them at hand.
    QHash<QString, std::shared_ptr<PHAsset>> assets;
    // Only an enabled filter of these two kinds needs the photos. The first one found loads them
    // all, so the search stops there; otherwise the map stays empty.
    for (const auto& filter : filters)
        if (filter && filter->enabled() && (dynamic_cast<const FavoriteFilter*>(filter.get()) || dynamic_cast<const LocationFilter*>(filter.get()))) {
            for (qsizetype i = 0; i < total; ++i)
                if (const auto photo = result->objectAtIndex(i))
                    assets.insert(photo->localIdentifier(), photo);
            break;
        }
    std::weak_ptr<PhotoLibrary> weak = weak_from_this();
    m_filterRunning = true;
    AssetMetadataManager::sharedAssetMetadataManager()->matchAssetIdentifiers(
        identifiers, assets, example, filters, filterAny,
        [weak, collection, sortOrderTag, total, identifiers, completion](std::optional<QSet<QString>> matching) {
            auto self = weak.lock();
            // Cleared before the check below, so the flag also falls when the request was
            // overtaken during matching.
            if (self)
                self->m_filterRunning = false;
            if (!self || !self->isCurrentlyFiltered(collection)) {
                completion(false, nullptr, 0);
                return;
            }
            // No set at all is treated like an empty one: the answer is still true, with no photo
            // passing.
            const QSet<QString> ids = matching.value_or(QSet<QString>());
            // The passing photos in the container's own order: without a sort key that order
            // is the album's, which a set does not keep.
            QStringList ordered;
            ordered.reserve(ids.size());
            // For a container ordered B, C, A with A and B passing, this gives B, A.
            for (const QString& identifier : identifiers)
                if (ids.contains(identifier))
                    ordered << identifier;
            const auto options = OVFetchOptionsExtensions::fetchOptionsWithSortOrderTag(sortOrderTag);
            const auto matched = PHAsset::fetchAssetsWithLocalIdentifiers(ordered, options.get());
            // The count is that of the container before filtering: if 3 of 40 photos pass, the
            // result holds those 3 and the count says 40.
            completion(true, matched, total);
        });
}
