// Album operations for tools and tests, and the key-asset cache of the album list.
#include "LumoraExtension/library/PhotoLibrary.h"

#include "LumoraExtension/library/CustomSmartAssetCollection.h"
#include "LumoraExtension/library/OVAssetCollectionService.h"
#include "LumoraExtension/library/RecentsSupport.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/NSSortDescriptor.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHAssetCollectionChangeRequest.h"
#include "platform/photos/PHCollectionList.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHFetchResult.h"

#include <algorithm>

namespace {

// Bounds how many albums the first load handles before loadKeyAssetsForSmartAlbumsOnly returns.
// With 120 albums, 50 are loaded within the call and 70 go to the loading queue; with 30, nothing
// is queued.
constexpr qsizetype kAlbumsLoadedAtOnce = 50;

// The key asset and count dictionaries and the per-album sort setting are keyed by this form of
// the identifier, so a lookup has to translate the local identifier in the same way.
QString specialIdentifierFor(const std::shared_ptr<PHCollection>& collection)
{
    return OVAssetCollectionService::sharedAssetCollectionService().localIdentifierToSpecialIdentifier(
        collection->localIdentifier());
}

// Sorting on a single key lets the caller choose, through ascending, which end of the album
// firstObject() returns.
PHFetchResultPtr<PHAsset> fetchByDate(const std::shared_ptr<PHAssetCollection>& collection, bool ascending)
{
    PHFetchOptions options;
    options.setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey(PhotoLibrary::defaultSortKey(), ascending)});
    return PHAsset::fetchAssetsInAssetCollection(collection, &options);
}

} // namespace

// The match is by title alone among the top-level collections. The first equal title wins, so two
// albums named alike give the identifier of the earlier one; a null collection or no match gives
// an empty string.
QString PhotoLibrary::checkForAlbumIdentifierForCollection(const std::shared_ptr<PHCollection>& collection) const
{
    if (!collection)
        return {};
    const QString title = collectionTitle(collection);
    if (const auto topLevel = PHCollection::fetchTopLevelUserCollectionsWithOptions(nullptr))
        for (const auto& candidate : *topLevel)
            if (candidate && collectionTitle(candidate) == title)
                return candidate->localIdentifier();
    return {};
}

void PhotoLibrary::addAssetsToCollectionWithIdentifier(const QList<std::shared_ptr<PHAsset>>& assets,
                                                       const QString& identifier, ChangeCompletion completion)
{
    const auto found = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({identifier}, nullptr);
    const auto album = found ? found->firstObject() : nullptr;
    // Two cases are refused before a change is requested: an identifier that finds no album, and
    // the smart album of the whole user library. Both call the completion at once on the caller's
    // thread, with success false and a default error.
    if (!album
        || (album->assetCollectionType() == PHAssetCollectionTypeSmartAlbum
            && album->assetCollectionSubtype() == PHAssetCollectionSubtypeSmartAlbumUserLibrary)) {
        completion(false, NSError());
        return;
    }
    // The completion is handed on as it is, so unlike addAssetToCollection this method does not
    // itself bring it to the main queue.
    PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
        [album, assets] {
            if (const auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(album))
                request->addAssets(assets);
        },
        std::move(completion));
}

void PhotoLibrary::makeNewAlbumWithCompletion(AlbumCompletion completion)
{
    // The change block and the completion run at different times, so the new identifier travels
    // between them in a shared string that lives as long as either holds it.
    auto placeholder = std::make_shared<QString>();
    PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
        [placeholder] {
            const auto request =
                PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("test album"));
            // Inside the change block the album does not exist yet; its placeholder already
            // carries the identifier it will have.
            if (request && request->placeholderForCreatedAssetCollection())
                *placeholder = request->placeholderForCreatedAssetCollection()->localIdentifier();
        },
        [placeholder, completion](bool success, const NSError& error) {
            dispatch_async(dispatch_get_main_queue(), [placeholder, completion, success, error] {
                std::shared_ptr<PHAssetCollection> album;
                // The real album can be fetched only once the change has gone through. If the
                // fetch finds nothing, the completion still gets success true but a null album, so
                // callers must test both.
                if (success && !placeholder->isEmpty())
                    if (const auto found = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({*placeholder}, nullptr))
                        album = found->firstObject();
                completion(success, error, album);
            });
        });
}

void PhotoLibrary::addAssetToCollection(const std::shared_ptr<PHAsset>& asset,
                                        const std::shared_ptr<PHAssetCollection>& album, AssetCompletion completion)
{
    PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
        [asset, album] {
            // When no request can be made the block changes nothing, and the outcome still reaches
            // the caller through the completion.
            if (const auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(album))
                request->addAssets(QList<std::shared_ptr<PHAsset>>{asset});
        },
        [asset, completion](bool success, const NSError& error) {
            dispatch_async(dispatch_get_main_queue(), [asset, completion, success, error] { completion(success, error, asset); });
        });
}

void PhotoLibrary::removeAssetFromAssetCollection(const std::shared_ptr<PHAsset>& asset,
                                                  const std::shared_ptr<PHAssetCollection>& album,
                                                  ChangeCompletion completion)
{
    PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
        [asset, album] {
            if (const auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(album))
                request->removeAssets(QList<std::shared_ptr<PHAsset>>{asset});
        },
        [completion](bool success, const NSError& error) {
            dispatch_async(dispatch_get_main_queue(), [completion, success, error] { completion(success, error); });
        });
}

void PhotoLibrary::startTestWithAsset(const std::shared_ptr<PHAsset>& asset,
                                      const std::shared_ptr<PHAssetCollection>& album)
{
    // Each step starts in the completion of the one before, and the weak pointer keeps a pending
    // change from holding the library object alive; if it is gone, the chain simply stops.
    std::weak_ptr<PhotoLibrary> weak = weak_from_this();
    makeNewAlbumWithCompletion([weak, asset, album](bool success, const NSError& error,
                                                    const std::shared_ptr<PHAssetCollection>&) {
        const auto self = weak.lock();
        if (!self)
            return;
        if (!success) {
            NSLog(QStringLiteral("test album not made, error = %1").arg(error.localizedDescription()));
            return;
        }
        self->addAssetToCollection(asset, album, [weak, album](bool added, const NSError&, const std::shared_ptr<PHAsset>& added_asset) {
            const auto again = weak.lock();
            if (again && added)
                again->removeAssetFromAssetCollection(added_asset, album, [](bool, const NSError&) {});
        });
    });
}

// Key assets ----------------------------------------------------------------------------------------

bool PhotoLibrary::isDescendingOrderForCollection(const std::shared_ptr<PHCollection>& collection) const
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    if (collection) {
        const QString key = QStringLiteral("Sort Descending for %1").arg(specialIdentifierFor(collection));
        // A missing key would read as false through boolForKey, so its presence is tested first.
        // That way an album explicitly set to ascending is told apart from one that follows the
        // general default.
        if (defaults.hasObjectForKey(key))
            return defaults.boolForKey(key);
    }
    return defaults.boolForKey(QStringLiteral("Sort Descending By Default"));
}

// The result is a set, so the fetch order is lost and only membership counts. A null collection or
// a failed fetch gives an empty set.
QSet<QString> PhotoLibrary::loadOneAlbum(const std::shared_ptr<PHAssetCollection>& collection) const
{
    QSet<QString> identifiers;
    if (const auto result = collection ? fetchByDate(collection, true) : nullptr) {
        identifiers.reserve(result->count());
        for (qsizetype i = 0; i < result->count(); ++i)
            identifiers.insert(result->localIdentifierAtIndex(i));
    }
    return identifiers;
}

// Runs on the caller's thread during the first load and on the loading queue afterwards. It relies
// on the dictionaries made by loadKeyAssetsForSmartAlbumsOnly and does nothing before they exist.
void PhotoLibrary::setKeyAssetForCollection(const std::shared_ptr<PHCollection>& collection)
{
    const auto assetCollection = std::dynamic_pointer_cast<PHAssetCollection>(collection);
    if (!assetCollection || !m_keyAssetsDictionary)
        return; // folders have no key asset
    const QString identifier = specialIdentifierFor(collection);
    const bool descending = isDescendingOrderForCollection(collection);
    // A custom smart collection picks its own key asset, and the method returns here without
    // writing a count for it.
    if (const auto smart = std::dynamic_pointer_cast<CustomSmartAssetCollection>(assetCollection)) {
        m_keyAssetsDictionary->setObject(smart->keyAssetForDescendingOrder(descending), identifier);
        return;
    }
    // The flag is inverted because the fetch takes ascending. For sort keys 1, 2 and 3, a
    // descending album gets the item with 3 as its first object, an ascending one the item with 1.
    const auto result = fetchByDate(CustomAssetCollection::unwrapped(assetCollection), !descending);
    m_keyAssetsDictionary->setObject(result ? result->firstObject() : nullptr, identifier);
    // A failed fetch is recorded like an empty album, with a null key asset and a count of 0, so
    // figures from an earlier load do not linger.
    m_assetCountDictionary->setObject(result ? qint64(result->count()) : 0, identifier);
}

// Drops the entries whose key is not the local identifier of an album in m_allAlbums. If that list
// is empty, every key counts as stale.
template <typename Dictionary>
void PhotoLibrary::removeStaleItems(Dictionary& dictionary) const
{
    QSet<QString> live;
    live.reserve(m_allAlbums.size());
    for (const auto& album : m_allAlbums)
        if (album)
            live.insert(album->localIdentifier());
    QList<QString> stale;
    for (const QString& key : dictionary.allKeys())
        if (!live.contains(key))
            stale.append(key);
    dictionary.removeObjectsForKeys(stale);
}

void PhotoLibrary::loadKeyAssetsForSmartAlbumsOnly(bool smartAlbumsOnly)
{
    // The missing dictionary marks the first load, which creates the caches and the queue
    // together; later loads prune the caches before refilling them.
    const bool first = !m_keyAssetsDictionary;
    if (first) {
        m_keyAssetsDictionary = std::make_shared<KeyAssetDictionary>(1000);
        m_assetCountDictionary = std::make_shared<AssetCountDictionary>(1000);
        m_keyAssetLoadingQueue = dispatch_queue_create(QStringLiteral("Loading Queue"));
    } else {
        removeStaleItems(*m_keyAssetsDictionary);
        removeStaleItems(*m_assetCountDictionary);
    }

    QList<std::shared_ptr<PHCollection>> albums;
    // A reload with no list of changed albums gives no hint of what to refresh, so it covers
    // everything, as the first load does.
    const bool reloadedWhole = m_albumsNeedReload && !smartAlbumsOnly
        && (!m_albumsThatHaveChanged || m_albumsThatHaveChanged->isEmpty());
    if (first || reloadedWhole) {
        // What the sidebar shows first gets its picture first.
        QSet<QString> leading, topLevel;
        for (const auto& album : m_smartAlbums)
            if (album)
                leading.insert(album->localIdentifier());
        for (const auto& album : m_topLevelAlbums)
            if (album)
                topLevel.insert(album->localIdentifier());
        // Smart albums and the album titled "Sent to Lumora" rank 0, other top-level albums 1, the
        // rest 2. A top-level "Zoo" therefore loads before a nested "Aa".
        const auto rank = [&](const std::shared_ptr<PHCollection>& album) {
            if (leading.contains(album->localIdentifier()) || collectionTitle(album) == QStringLiteral("Sent to Lumora"))
                return 0;
            return topLevel.contains(album->localIdentifier()) ? 1 : 2;
        };
        // Nulls are left out here because rank dereferences each album during the sort.
        for (const auto& album : m_allAlbums)
            if (album)
                albums.append(album);
        std::stable_sort(albums.begin(), albums.end(), [&](const auto& a, const auto& b) {
            const int ra = rank(a), rb = rank(b);
            if (ra != rb)
                return ra < rb;
            // Within a rank the plain comparison is case-sensitive, so "Zoo" comes before "apple".
            return collectionTitle(a).compare(collectionTitle(b)) < 0;
        });
        // Shared albums are added after the sort and so come last, whatever their titles.
        for (const auto& album : m_sharedAlbums)
            albums.append(album);
    } else {
        // A partial refresh takes the smart albums each time, and ordinary albums only if their
        // identifier is listed as changed.
        for (const auto& album : m_smartAlbums)
            albums.append(album);
        if (!smartAlbumsOnly && m_albumsThatHaveChanged) {
            const QSet<QString> changed(m_albumsThatHaveChanged->cbegin(), m_albumsThatHaveChanged->cend());
            for (const auto& album : m_allAlbums)
                if (album && changed.contains(album->localIdentifier()))
                    albums.append(album);
        }
    }
    // A recent album may also be in the main list. It is then loaded twice, and the second result
    // overwrites the first under the same key.
    QList<std::shared_ptr<PHCollection>> recents;
    if (!smartAlbumsOnly)
        for (const auto& album : RecentsSupport::sharedRecentsSupport()->recentAlbumsForReading())
            recents.append(album);

    if (first) {
        for (qsizetype i = 0; i < std::min(kAlbumsLoadedAtOnce, albums.size()); ++i)
            setKeyAssetForCollection(albums[i]);
        for (const auto& album : recents)
            setKeyAssetForCollection(album);
        // Set as soon as the first batch and the recent albums are in, while the remaining albums
        // may still be waiting for the queue.
        m_initialLoadCompleted = true;
        albums = albums.mid(std::min(kAlbumsLoadedAtOnce, albums.size()));
    } else {
        albums.append(recents);
    }
    // Smart, shared and recent albums were appended without a null test, and the background loop
    // asks each album for its identifier.
    albums.removeAll(nullptr);
    if (albums.isEmpty())
        return;
    std::weak_ptr<PhotoLibrary> weak = weak_from_this();
    dispatch_async(m_keyAssetLoadingQueue, [weak, albums] {
        const auto self = weak.lock();
        if (!self)
            return;
        QStringList done;
        for (const auto& album : albums) {
            self->setKeyAssetForCollection(album);
            done.append(specialIdentifierFor(album));
        }
        // One notification covers the whole batch and lists the special identifiers, not the local
        // ones. It is posted on the main queue 300 ms after the last album is loaded.
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 300 * NSEC_PER_MSEC), dispatch_get_main_queue(), [done] {
            NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Key Assets Changed Notification"),
                                                                       nullptr, {{QStringLiteral("object"), done}});
        });
    });
}
