/*
 * Brings the kept fetch results up to date after a photo library change and decides whether the
 * library must load again. A change hops to the main queue, where handleChange starts re-indexing,
 * moves the photo and album results forward and gathers the ids of touched albums. finishChange
 * then runs, directly or from the special-album check when albums changed, turns the findings into
 * reload flags and posts the notification from the load's completion. processChangeEventsDeferred
 * works beside this path: it drains the asset ids that handleChange collects and schedules itself
 * again.
 */
#include "LumoraExtension/library/PhotoLibrary.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/MainThreadCheck.h"
#include "LumoraExtension/library/PhotoLibraryCache.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSObject.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHChange.h"
#include "platform/photos/PHFetchResult.h"

#include <QVariant>

// The block holds the change strongly but the library weakly, so a change still queued when the
// library goes away is dropped and does not prolong its life.
void PhotoLibrary::photoLibraryDidChange(const std::shared_ptr<PHChange>& change)
{
    std::weak_ptr<PhotoLibrary> weak = weak_from_this();
    dispatch_async(dispatch_get_main_queue(), [weak, change] {
        if (auto self = weak.lock())
            self->handleChange(change);
    });
}

void PhotoLibrary::handleChange(const std::shared_ptr<PHChange>& change)
{
    assertLibraryStateOnMainThread("handleChange");
    if (!change)
        return;
    std::weak_ptr<PhotoLibrary> weak = weak_from_this();

    // 1. Containers whose index was complete and whose members came or went are indexed again.
    const auto registry = m_assetCollectionsToMonitorForIndexing;
    // The loop walks a copy of the registry, so the calls in its body may alter the member without
    // disturbing the iteration.
    for (const IndexEntry& entry : registry) {
        // Only members that came or went matter here. A photo that was merely edited shows up in
        // neither index set, so its container is skipped.
        const auto details = change->changeDetailsForFetchResult(entry.result);
        if (!details || (details->insertedIndexes().isEmpty() && details->removedIndexes().isEmpty()))
            continue;
        // Marked before the run starts, because the result arrives later on the main queue. A
        // failed run records nothing.
        setAssetCollectionNeedsIndexing(entry.collection);
        const auto after = details->fetchResultAfterChanges();
        const auto collection = entry.collection;
        indexCollection(collection, after, [weak, collection, after](bool success) {
            if (auto self = weak.lock(); self && success)
                self->recordIndexedIfUnchanged(collection, after);
        });
    }

    // 2, 3. All Photos.
    const auto albumDetails = change->changeDetailsForFetchResult(m_allAlbumFetchResult);
    const auto topDetails = change->changeDetailsForFetchResult(m_topLevelAlbumFetchResult);
    // All three details are asked with the results held before the change. Moving a member forward
    // first would compare the change with a result that already contains it.
    const auto photoDetails = change->changeDetailsForFetchResult(m_allPhotosFetchResult);
    bool allPhotosChanged = false;
    if (photoDetails) {
        allPhotosChanged = !photoDetails->insertedIndexes().isEmpty() || !photoDetails->removedIndexes().isEmpty();
        const auto before = photoDetails->fetchResultBeforeChanges();
        // One changed photo is enough to set the flag, even when nothing was inserted or removed.
        for (const auto& asset : photoDetails->changedObjects()) {
            if (!asset)
                continue;
            allPhotosChanged = true;
            // Held for the rest of this iteration, so it covers both id sets;
            // processChangeEventsDeferred takes the same mutex to empty the first one.
            std::lock_guard<std::mutex> guard(m_lockedSetsMutex);
            m_assetsToProcessThumbnailChange.insert(asset->localIdentifier());
            std::shared_ptr<PHAsset> old;
            if (const auto objectDetails = change->changeDetailsForObject(asset))
                old = objectDetails->objectBeforeChanges();
            // Without the object before the change this is false and the forced entry stays. If a
            // photo goes from not favorite to favorite the entry stays too; if both flags are as
            // before, it is removed.
            const bool sameState = old && old->isFavorite() == asset->isFavorite() && old->isHidden() == asset->isHidden();
            if (sameState)
                m_assetsToForceChanges.remove(asset->localIdentifier());
        }
        m_allPhotosFetchResult = photoDetails->fetchResultAfterChanges();
        m_allPhotosFetchResultCurrent = true;
    }

    // 4, 5. Albums: the special-album check may create albums and answer later.
    if (!m_albumsThatHaveChanged)
        m_albumsThatHaveChanged = QStringList();
    if (albumDetails) {
        m_allAlbumFetchResult = albumDetails->fetchResultAfterChanges();
        QStringList changed;
        // Keeps the first occurrence of each id, so an album that appears in several of the three
        // lists is reported once.
        const auto collect = [&changed](const QList<std::shared_ptr<PHAssetCollection>>& albums) {
            for (const auto& album : albums)
                if (album && !changed.contains(album->localIdentifier()))
                    changed << album->localIdentifier();
        };
        collect(albumDetails->changedObjects());
        collect(albumDetails->removedObjects());
        collect(albumDetails->insertedObjects());
        const bool haveTop = bool(topDetails);
        // The top-level result moves forward only inside the callback, just before finishChange,
        // so both wait for the check to answer.
        checkForSpecialAlbumsAndCreateIfPromptedAlreadyWithCompletion(
            [weak, change, allPhotosChanged, changed, haveTop, topDetails] {
                auto self = weak.lock();
                if (!self)
                    return;
                if (topDetails)
                    self->m_topLevelAlbumFetchResult = topDetails->fetchResultAfterChanges();
                self->finishChange(change, allPhotosChanged, changed, true, haveTop);
            });
        // finishChange belongs to the callback on this path; falling through would run it twice
        // for one change.
        return;
    }
    if (topDetails)
        m_topLevelAlbumFetchResult = topDetails->fetchResultAfterChanges();
    finishChange(change, allPhotosChanged, {}, false, bool(topDetails));
}

void PhotoLibrary::finishChange(const std::shared_ptr<PHChange>& change, bool allPhotosChanged,
                                const QStringList& changedAlbumIdentifiers, bool haveAlbumDetails,
                                bool haveTopLevelDetails)
{
    assertLibraryStateOnMainThread("finishChange");
    if (haveAlbumDetails) {
        // handleChange made this list, but another change may have finished while the
        // special-album check was pending and reset it.
        if (!m_albumsThatHaveChanged)
            m_albumsThatHaveChanged = QStringList();
        m_albumsThatHaveChanged->append(changedAlbumIdentifiers);
        m_albumsNeedReload = true;
    }
    // 6. Collections inside folders that the sidebar lists.
    bool monitoredChanged = false;
    for (const auto& collection : std::as_const(m_collectionsToMonitorForChanges))
        if (change->changeDetailsForObject(collection)) {
            monitoredChanged = true;
            break;
        }
    // 7, 8.
    if (haveTopLevelDetails)
        m_albumsNeedReload = true;
    // Moving the smart album result forward is not in itself a reason to reload.
    if (const auto smartDetails = change->changeDetailsForFetchResult(m_smartAlbumFetchResult))
        m_smartAlbumFetchResult = smartDetails->fetchResultAfterChanges();
    // 9. The rating albums (the flagged album is not among them).
    bool special = false;
    for (const auto& album : ratingToAssetCollectionDictionary())
        if (change->changeDetailsForObject(album)) {
            special = true;
            break;
        }
    m_specialAlbumsNeedReload = special;
    // 10, 11.
    m_smartAlbumsNeedReload = m_smartAlbumsNeedReload || allPhotosChanged;
    // An empty list becomes no list, so from here on a value means at least one album id. A change
    // to photos alone ends with none.
    if (m_albumsThatHaveChanged && m_albumsThatHaveChanged->isEmpty())
        m_albumsThatHaveChanged.reset();
    // 12.
    const bool reload = haveAlbumDetails || haveTopLevelDetails || m_smartAlbumsNeedReload || allPhotosChanged
        || monitoredChanged || m_specialAlbumsNeedReload;
    if (!reload)
        return;
    // Posting from the completion, not right after the call, lets observers look at the library
    // once the load has reported back.
    loadLibraryWithCompletion([change, allPhotosChanged] {
        QVariantMap info;
        info.insert(QStringLiteral("PHChange"), QVariant::fromValue<NSObjectPtr>(change));
        info.insert(QStringLiteral("All Photos Changed"), allPhotosChanged);
        NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Library Changed Occurred"), nullptr,
                                                                   info);
    });
}

// Each run schedules the next, so one call starts an endless round. The started flag is set but
// not tested here; a second outside call would add a second round.
void PhotoLibrary::processChangeEventsDeferred()
{
    assertLibraryStateOnMainThread("processChangeEventsDeferred");
    m_processChangeEventsDeferredStarted = true;
    QSet<QString> identifiers;
    {
        // Swapping empties the shared set in one step and keeps the lock short. Ids added during
        // the fetch below wait for the next round.
        std::lock_guard<std::mutex> guard(m_lockedSetsMutex);
        identifiers.swap(m_assetsToProcessThumbnailChange);
    }
    // The ids are already taken at this point, so when catalinaOrLater() is false they are dropped
    // and the set does not grow.
    if (!identifiers.isEmpty() && catalinaOrLater()) {
        const auto assets = PHAsset::fetchAssetsWithLocalIdentifiers(QStringList(identifiers.begin(), identifiers.end()),
                                                                     nullptr);
        QVariantList changed;
        if (assets)
            for (const auto& asset : *assets) {
                // Both caches are cleared before the notification goes out, so an observer that
                // asks for the photo again does not meet the old entries.
                PhotoLibraryCache::sharedLibraryCache().purgeAssetInfoForAsset(asset);
                ThumbnailCache::sharedThumbnailCache().removeAllCacheEntriesForAsset(asset);
                changed << QVariant::fromValue<NSObjectPtr>(asset);
            }
        NSNotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("Thumbnail Array Updated Notification"), nullptr,
            QVariantMap{{QStringLiteral("assets"), changed}});
    }
    std::weak_ptr<PhotoLibrary> weak = weak_from_this();
    // The three seconds count from the end of this run, so rounds do not overlap. Once the library
    // is gone the block does nothing and the chain ends.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 3 * NSEC_PER_SEC), dispatch_get_main_queue(), [weak] {
        if (auto self = weak.lock())
            self->processChangeEventsDeferred();
    });
}
