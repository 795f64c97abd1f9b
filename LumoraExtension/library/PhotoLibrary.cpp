/*
 * Loads the Photos library into the album lists and keeps small registries of collections and
 * assets by local identifier. A full load starts in okayToLoadLibraryWithCompletion, passes
 * through the special album check and loadLibraryWithCompletion, and ends about 100 ms later in
 * runLoad, which rebuilds the lists and then announces them. The reload flags decide which half of
 * the lists is fetched again; the other half keeps its earlier contents. Loading and most registry
 * changes belong to the main thread, whereas the All Photos album and the forced asset set have a
 * mutex each. Deferred steps hold the library weakly, so they do not keep a replaced instance
 * alive.
 */
#include "LumoraExtension/library/PhotoLibrary.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/MacPhotoLibrary.h"
#include "LumoraExtension/library/MainThreadCheck.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/RecentsSupport.h"
#include "LumoraExtension/library/UserAlbumCollectionItem.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/NSSortDescriptor.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHCollectionList.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHFetchResult.h"

#include <algorithm>

namespace {

std::mutex s_sharedMutex;
std::shared_ptr<PhotoLibrary> s_shared;
// Borrowed, never deleted here; it has to outlive the queued blocks that use it, or be set to null
// first.
PhotoLibraryApplicationServices* s_applicationServices = nullptr;

const QString kSentToLumora = QStringLiteral("Sent to Lumora");

// Picks the albums that runLoad puts in m_sharedAlbums and thereby keeps out of its list of other
// albums.
bool isSharedSubtype(long long subtype)
{
    return subtype == PHAssetCollectionSubtypeAlbumSyncedEvent || subtype == PHAssetCollectionSubtypeAlbumSyncedFaces
        || subtype == PHAssetCollectionSubtypeAlbumSyncedAlbum || subtype == PHAssetCollectionSubtypeAlbumMyPhotoStream
        || subtype == PHAssetCollectionSubtypeAlbumCloudShared;
}

} // namespace

std::shared_ptr<PhotoLibrary> PhotoLibrary::sharedPhotoLibrary()
{
    std::lock_guard<std::mutex> guard(s_sharedMutex);
    if (!s_shared)
        s_shared = std::make_shared<MacPhotoLibrary>();
    return s_shared;
}

void PhotoLibrary::resetSharedPhotoLibraryForTesting()
{
    // The old instance is swapped out under the lock but released after it, so a destructor that
    // came back to sharedPhotoLibrary() would not deadlock on the non-recursive mutex.
    std::shared_ptr<PhotoLibrary> old;
    {
        std::lock_guard<std::mutex> guard(s_sharedMutex);
        old.swap(s_shared);
    }
}

PhotoLibrary::PhotoLibrary()
{
    m_collectionsToMonitorForChanges.reserve(100);
    m_assetCollectionsToMonitorForIndexing.reserve(100);
    m_assetsToProcessThumbnailChange.reserve(1000);
    m_assetsToForceChanges.reserve(1000);
}

PhotoLibrary::~PhotoLibrary() = default; // the platform holds its observers weakly

void PhotoLibrary::setApplicationServices(PhotoLibraryApplicationServices* services) { s_applicationServices = services; }

QString PhotoLibrary::collectionTitle(const std::shared_ptr<PHCollection>& collection)
{
    // Null and untitled collections share one fallback, so the sort comparators can call this on
    // any collection and get a non-null title.
    if (!collection)
        return localizedString(QStringLiteral("Unnamed"));
    if (const auto* album = dynamic_cast<const PHAssetCollection*>(collection.get()))
        if (album->assetCollectionSubtype() == PHAssetCollectionSubtypeSmartAlbumUserLibrary && catalinaOrLater())
            return localizedString(QStringLiteral("All Photos"));
    const QString title = collection->localizedTitle();
    return title.isEmpty() ? localizedString(QStringLiteral("Unnamed")) : title;
}

// Access --------------------------------------------------------------------------------------------

void PhotoLibrary::okayToLoadLibraryWithCompletion(Completion completion)
{
    assertLibraryStateOnMainThread("okayToLoadLibraryWithCompletion");
    // Without authorization nothing is registered or loaded, and the completion runs at once,
    // inside this call. Callers therefore cannot take the completion as proof that the library was
    // loaded.
    if (PHPhotoLibrary::authorizationStatus() != PHAuthorizationStatusAuthorized) {
        if (completion)
            completion();
        return;
    }
    // The flag keeps a second call from registering the same observers again; the reload below
    // still happens on every authorized call.
    if (!m_changeObserverRegistered) {
        auto platform = PHPhotoLibrary::sharedPhotoLibrary();
        platform->registerChangeObserver(shared_from_this());
        if (catalinaOrLater())
            platform->registerAvailabilityObserver(shared_from_this());
        m_changeObserverRegistered = true;
    }
    // Set before the special album check, because loadLibraryWithCompletion reads these flags to
    // decide what runLoad fetches.
    m_smartAlbumsNeedReload = m_albumsNeedReload = m_specialAlbumsNeedReload = true;
    std::weak_ptr<PhotoLibrary> weak = weak_from_this();
    checkForSpecialAlbumsAndCreateIfMissing(false, [weak, completion] {
        if (auto self = weak.lock())
            self->loadLibraryWithCompletion(completion);
    });
}

void PhotoLibrary::photoLibraryDidBecomeUnavailable(const std::shared_ptr<PHPhotoLibrary>& library)
{
    // The platform calls on its service queue; the alert and the quit belong on the main queue.
    const NSError reason = library ? library->unavailabilityReason() : NSError();
    dispatch_async(dispatch_get_main_queue(), [reason] {
        if (!catalinaOrLater())
            return;
        const QString message = reason.isNull() ? QStringLiteral("Unknown Error") : reason.localizedDescription();
        if (s_applicationServices)
            s_applicationServices->runUnavailableLibraryAlert(message, localizedString(QStringLiteral("Quit")));
        // The delay is counted from the moment the alert call returns, not from the loss of the
        // library. The services pointer is tested again because it may have been cleared in
        // between.
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 100 * NSEC_PER_MSEC), dispatch_get_main_queue(), [] {
            if (s_applicationServices)
                s_applicationServices->terminate();
        });
    });
}

// Loading -------------------------------------------------------------------------------------------

void PhotoLibrary::loadLibraryWithCompletion(Completion completion)
{
    assertLibraryStateOnMainThread("loadLibraryWithCompletion");
    m_currentlyLoadingLibrary = true;
    if (!catalinaOrLater())
        return;
    // The flags are copied and cleared before the 100 ms wait. A flag raised again during the wait
    // is not cleared by runLoad, so that request survives for loadLibraryIfNeeded.
    const bool smart = m_smartAlbumsNeedReload;
    const bool albums = m_albumsNeedReload;
    m_smartAlbumsNeedReload = m_albumsNeedReload = m_specialAlbumsNeedReload = false;
    std::weak_ptr<PhotoLibrary> weak = weak_from_this();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 100 * NSEC_PER_MSEC), dispatch_get_main_queue(),
                   [weak, smart, albums, completion] {
                       if (auto self = weak.lock())
                           self->runLoad(smart, albums, completion);
                   });
}

void PhotoLibrary::loadLibrary()
{
    std::weak_ptr<PhotoLibrary> weak = weak_from_this();
    checkForSpecialAlbumsAndCreateIfMissing(false, [weak] {
        if (auto self = weak.lock())
            self->loadLibraryWithCompletion(nullptr);
    });
}

void PhotoLibrary::loadLibraryIfNeeded()
{
    // The loading flag stays set from loadLibraryWithCompletion until the end of runLoad, so a
    // request in that span does not start another load; its reload flags remain set for a later
    // call.
    if ((m_smartAlbumsNeedReload || m_albumsNeedReload || m_specialAlbumsNeedReload) && !m_currentlyLoadingLibrary)
        loadLibrary();
}

// Gives the sort rank of an album: the type picks the thousand and the subtype the place within
// it, lower first. A smart album of subtype 209 gets 1000 + 10 = 1010 and comes before subtype 203
// at 1020. An unlisted subtype gets 1900, still ahead of a plain album of subtype 4 at 2001.
// Subtype 101 is the exception that leaves its thousand: for a plain album it gives 2000 + 1005 =
// 3005, behind even the unlisted ones at 2900.
int PhotoLibrary::albumOrder(long long type, long long subtype)
{
    const int base = type == PHAssetCollectionTypeSmartAlbum ? 1000 : type == PHAssetCollectionTypeAlbum ? 2000 : 3000;
    switch (subtype) {
    case 209: case 3: return base + 10;
    case 203: return base + 20;
    case 206: return base + 30;
    case 201: return base + 40;
    case 210: return base + 50;
    case 207: return base + 60;
    case 200: case 2: return base + 70;
    case 211: return base + 80;
    case 202: return base + 90;
    case 208: return base + 100;
    case 204: return base + 110;
    case 205: return base + 120;
    case 4: return base + 1;
    case 5: return base + 2;
    case 6: return base + 3;
    case 100: return base + 4;
    case 101: return base + 1005;
    default: return base + 900;
    }
}

// Rebuilds the requested lists in a fixed order: smart albums first, because the album half merges
// m_smartAlbums into m_allAlbums, then the top level list from both. It runs in one go on the main
// thread, so other main thread code does not see a half-built state.
void PhotoLibrary::runLoad(bool reloadSmartAlbums, bool reloadAlbums, Completion completion)
{
    assertLibraryStateOnMainThread("runLoad");
    const PHFetchOptions smartOptions;
    const PHFetchOptions albumOptions;
    QSet<QString> specialIdentifiers;
    // The special albums are known by identifier, not title, so an ordinary album that happens to
    // share a title is not mistaken for one.
    for (const QString& identifier : std::as_const(m_specialAlbumNameToIdentifier))
        specialIdentifiers.insert(identifier);
    std::shared_ptr<PHAssetCollection> sentAlbum;

    if (reloadSmartAlbums) {
        m_smartAlbumFetchResult = PHAssetCollection::fetchAssetCollectionsWithType(
            PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtypeAny, &smartOptions);
        QList<std::shared_ptr<PHAssetCollection>> list;
        if (m_smartAlbumFetchResult)
            for (const auto& album : *m_smartAlbumFetchResult)
                if (album && album->startDate().isValid() && album->endDate().isValid())
                    list.append(album);
        // The special albums join the smart list here and are removed from the user list below, so
        // they appear once in the top level list.
        if (!specialIdentifiers.isEmpty()) {
            PHFetchOptions sorted;
            sorted.setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey(QStringLiteral("localizedTitle"), true)});
            if (const auto special = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers(
                    QStringList(specialIdentifiers.begin(), specialIdentifiers.end()), &sorted))
                list.append(special->allObjects());
        }
        // Rank decides first and the display title only breaks ties, as between two special albums
        // of the same type and subtype. This title comparison is case-sensitive, unlike the one
        // for user albums.
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            const int ra = albumOrder(a->assetCollectionType(), a->assetCollectionSubtype());
            const int rb = albumOrder(b->assetCollectionType(), b->assetCollectionSubtype());
            if (ra != rb)
                return ra < rb;
            return collectionTitle(a).compare(collectionTitle(b)) < 0;
        });
        m_smartAlbums = list;
        const auto allPhotos = PHAssetCollection::fetchAssetCollectionsWithType(
            PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtypeSmartAlbumUserLibrary, &smartOptions);
        // A null result clears the cached album, and the next allPhotosAlbum() call then looks it
        // up again.
        setAllPhotosAlbum(allPhotos ? allPhotos->firstObject() : nullptr);
        // A change has just rerun this fetch for its details; running it again finds the same.
        if (!m_allPhotosFetchResultCurrent || !m_allPhotosFetchResult) {
            PHFetchOptions byDate;
            byDate.setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey(defaultSortKey(), true)});
            m_allPhotosFetchResult = PHAsset::fetchAssetsWithOptions(&byDate);
        }
        // The mark is good for one reload only; left set, it would make later reloads keep an
        // outdated result.
        m_allPhotosFetchResultCurrent = false;
    }

    if (reloadAlbums) {
        m_allAlbumFetchResult = PHAssetCollection::fetchAssetCollectionsWithType(
            PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAny, &albumOptions);
        m_topLevelAlbumFetchResult = PHCollection::fetchTopLevelUserCollectionsWithOptions(&albumOptions);
        m_lmFolder.reset();
        QList<std::shared_ptr<PHCollection>> taken;
        if (m_topLevelAlbumFetchResult)
            for (const auto& collection : *m_topLevelAlbumFetchResult) {
                if (const auto album = std::dynamic_pointer_cast<PHAssetCollection>(collection)) {
                    taken.append(collection);
                    // Tested before the special albums are filtered out. If several top level
                    // albums carry this title, the last one fetched wins.
                    if (collectionTitle(album) == kSentToLumora)
                        sentAlbum = album;
                } else if (const auto folder = std::dynamic_pointer_cast<PHCollectionList>(collection)) {
                    // Collection lists of other kinds than folders are dropped.
                    if (folder->collectionListType() == PHCollectionListTypeFolder)
                        taken.append(collection);
                }
            }
        taken.erase(std::remove_if(taken.begin(), taken.end(),
                                   [&](const auto& c) { return specialIdentifiers.contains(c->localIdentifier()); }),
                    taken.end());
        std::stable_sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) {
            return collectionTitle(a).compare(collectionTitle(b), Qt::CaseInsensitive) < 0;
        });
        m_userAlbums = taken;
        QList<std::shared_ptr<PHAssetCollection>> shared;
        QList<std::shared_ptr<PHCollection>> others;
        if (m_allAlbumFetchResult)
            for (const auto& album : *m_allAlbumFetchResult) {
                if (isSharedSubtype(album->assetCollectionSubtype()))
                    shared.append(album);
                else
                    others.append(album);
            }
        // The special albums can come both from m_smartAlbums and from the album fetch, so
        // identifiers already seen are skipped. Smart albums go in first and keep their rank
        // order; the others follow in fetch order.
        QSet<QString> seen;
        m_allAlbums.clear();
        for (const auto& album : std::as_const(m_smartAlbums))
            if (!seen.contains(album->localIdentifier())) {
                seen.insert(album->localIdentifier());
                m_allAlbums.append(album);
            }
        for (const auto& album : std::as_const(others))
            if (!seen.contains(album->localIdentifier())) {
                seen.insert(album->localIdentifier());
                m_allAlbums.append(album);
            }
        std::stable_sort(shared.begin(), shared.end(),
                         [](const auto& a, const auto& b) { return collectionTitle(a).compare(collectionTitle(b)) < 0; });
        m_sharedAlbums = shared;
    }

    // Rebuilt on every load, even when just one half was fetched, since either source list may
    // have changed.
    m_topLevelAlbums.clear();
    for (const auto& album : std::as_const(m_smartAlbums))
        m_topLevelAlbums.append(album);
    m_topLevelAlbums.append(m_userAlbums);

    // Set only when the album half ran and found the album, so a load of smart albums alone leaves
    // the recents untouched.
    if (sentAlbum)
        RecentsSupport::sharedRecentsSupport()->addAssetCollectionToRecents(sentAlbum);

    m_albumsThatHaveChanged.reset();
    m_libraryLoaded = true;
    loadCollectionItemsForJustSmartAlbums(false);

    // Queued, not called directly, so observers and the completion run after this method has
    // returned, when the lists are final and m_currentlyLoadingLibrary is false. The notification
    // goes out before the completion.
    dispatch_async(dispatch_get_main_queue(), [completion] {
        NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Library Load Completed"));
        if (completion)
            completion();
    });
    m_currentlyLoadingLibrary = false;
    // Later loads skip this once the started flag is set, so they do not start the deferred
    // processing a second time.
    if (!m_processChangeEventsDeferredStarted)
        processChangeEventsDeferred();
}

// Queries and registries ------------------------------------------------------------------------------

std::shared_ptr<PHAssetCollection> PhotoLibrary::allPhotosAlbum()
{
    {
        std::lock_guard<std::mutex> guard(m_sharedStateMutex);
        if (m_allPhotosAlbum)
            return m_allPhotosAlbum;
    }
    // The fetch runs without the lock, so other threads reading the shared state do not wait for
    // the platform.
    const auto albums = PHAssetCollection::fetchAssetCollectionsWithType(
        PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtypeSmartAlbumUserLibrary, nullptr);
    auto album = albums ? albums->firstObject() : nullptr;
    std::lock_guard<std::mutex> guard(m_sharedStateMutex);
    // Another thread may have stored an album during the fetch; that one is kept, so both callers
    // get the same object. A null result is not remembered as an answer, and the next call fetches
    // again.
    if (!m_allPhotosAlbum)
        m_allPhotosAlbum = album;
    return m_allPhotosAlbum;
}

void PhotoLibrary::setAllPhotosAlbum(const std::shared_ptr<PHAssetCollection>& album)
{
    std::lock_guard<std::mutex> guard(m_sharedStateMutex);
    m_allPhotosAlbum = album;
}

bool PhotoLibrary::assetCollectionIsAllPhotos(const std::shared_ptr<PHAssetCollection>& collection)
{
    const auto all = allPhotosAlbum();
    // Compared by identifier because separate fetches may return different objects for the same
    // album. If either side is null the answer is false.
    return collection && all && collection->localIdentifier() == all->localIdentifier();
}

// Returns the position in m_allAlbums, or -1 if the identifier is not there, as for an album held
// only in m_sharedAlbums. A reload of the albums rebuilds that list, so an index should not be
// kept across loads.
long long PhotoLibrary::assetCollectionIndexFromLocalIdentifier(const QString& identifier) const
{
    for (qsizetype i = 0; i < m_allAlbums.size(); ++i)
        if (m_allAlbums[i]->localIdentifier() == identifier)
            return i;
    return -1;
}

void PhotoLibrary::monitorCollectionForChanges(const std::shared_ptr<PHCollection>& collection)
{
    assertLibraryStateOnMainThread("monitorCollectionForChanges");
    // Keyed by identifier, so monitoring the same collection again replaces the stored object
    // instead of adding a second entry.
    if (collection)
        m_collectionsToMonitorForChanges.insert(collection->localIdentifier(), collection);
}

void PhotoLibrary::forceChangesForAssets(const QList<std::shared_ptr<PHAsset>>& assets)
{
    // This set has its own mutex and the method has no main thread check. Only identifiers are
    // stored, so repeated assets merge into one entry.
    std::lock_guard<std::mutex> guard(m_lockedSetsMutex);
    for (const auto& asset : assets)
        if (asset)
            m_assetsToForceChanges.insert(asset->localIdentifier());
}

bool PhotoLibrary::assetCollectionIndexIsComplete(const std::shared_ptr<PHAssetCollection>& collection) const
{
    // URL collections count as complete without an entry in the registry. The cast of a null
    // pointer gives null, so a null collection falls through to false.
    if (dynamic_cast<const PHURLAssetCollection*>(collection.get()))
        return true;
    return collection && m_assetCollectionsToMonitorForIndexing.contains(collection->localIdentifier());
}

void PhotoLibrary::assetCollectionIndexCompleteForFetchResult(const std::shared_ptr<PHAssetCollection>& collection,
                                                              const std::shared_ptr<PHFetchResult<PHAsset>>& result)
{
    assertLibraryStateOnMainThread("assetCollectionIndexCompleteForFetchResult");
    // Being present in this table is what marks a collection as indexed. The fetch result is kept
    // beside it, and a later call for the same collection replaces both.
    if (collection)
        m_assetCollectionsToMonitorForIndexing.insert(collection->localIdentifier(), {collection, result});
}

void PhotoLibrary::setAssetCollectionNeedsIndexing(const std::shared_ptr<PHAssetCollection>& collection)
{
    assertLibraryStateOnMainThread("setAssetCollectionNeedsIndexing");
    // Removing the entry makes assetCollectionIndexIsComplete answer false again, except for URL
    // collections, which do not depend on the table.
    if (collection)
        m_assetCollectionsToMonitorForIndexing.remove(collection->localIdentifier());
}
