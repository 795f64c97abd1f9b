/*
 * Keeps seven albums in the Photos library in step with ratings and flags: one for flagged, five
 * for one to five stars, one for rejected. A check finds the albums by recorded identifier or by
 * title, creates missing ones, and records the outcome on the main thread as a name map and as a
 * snapshot that is replaced whole under m_sharedStateMutex. The getters copy from that snapshot,
 * and the update methods use its identifiers to move an asset between albums. Until identifiers
 * have been set, the getters answer with empty or null values.
 */
#include "LumoraExtension/library/PhotoLibrary.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/MainThreadCheck.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/NSPredicate.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHAssetCollectionChangeRequest.h"
#include "platform/photos/PHCollectionList.h"
#include "platform/photos/PHCollectionListChangeRequest.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHObjectPlaceholder.h"

namespace {

// The order is part of the logic: positions 1 to 5 are the star counts that
// ratingForLocalizedAlbumTitle uses as an index, with flagged at 0 and rejected at 6. Moving an
// entry would file photos under the wrong rating.
const char* const kTitleKeys[] = {"flaggedAlbumName",  "oneStarAlbumName",  "twoStarAlbumName", "threeStarAlbumName",
                                  "fourStarAlbumName", "fiveStarAlbumName", "rejectedAlbumName"};
const QString kMaintainAlbums = QStringLiteral("Maintain Ratings and Flagged Albums");

QString describeTitles(const QStringList& titles) { return QLatin1Char('(') + titles.join(QStringLiteral(", ")) + QLatin1Char(')'); }

} // namespace

QStringList PhotoLibrary::specialAlbumTitles()
{
    QStringList titles;
    for (const char* key : kTitleKeys)
        titles << localizedString(QString::fromLatin1(key));
    return titles;
}

// Compares the title with entries 1 to 5 in turn, so the text at index 4 gives 4. Other titles,
// flagged and rejected included, give -1; recordSpecialAlbums relies on that to file the rejected
// album under -1.
long long PhotoLibrary::ratingForLocalizedAlbumTitle(const QString& title)
{
    const QStringList titles = specialAlbumTitles();
    for (int stars = 1; stars <= 5; ++stars)
        if (title == titles[stars])
            return stars;
    return -1;
}

// Runs the check with creation allowed once the setting has been stored. The presence of the key
// decides, not its value, so a stored NO passes as well. Without the key, the completion runs at
// once and the library is left alone.
void PhotoLibrary::checkForSpecialAlbumsAndCreateIfPromptedAlreadyWithCompletion(Completion completion)
{
    if (NSUserDefaults::standardUserDefaults().hasObjectForKey(kMaintainAlbums)) {
        checkForSpecialAlbumsAndCreateIfMissing(true, std::move(completion));
        return;
    }
    if (completion)
        completion();
}

void PhotoLibrary::checkForSpecialAlbumsAndCreateIfMissing(bool create, Completion completion)
{
    assertLibraryStateOnMainThread("checkForSpecialAlbumsAndCreateIfMissing");
    if (!catalinaOrLater())
        return;
    AssetMetadataManager::sharedAssetMetadataManager();
    // The search by title covers one level: the children of m_lmFolder when it is set, else the
    // top level user collections.
    const auto collections = m_lmFolder ? PHCollection::fetchCollectionsInCollectionList(m_lmFolder, nullptr)
                                        : PHCollection::fetchTopLevelUserCollectionsWithOptions(nullptr);
    if (create)
        m_checkedForSpecialAlbumsWithCreateIfMissing = true;
    // The callback may outlive the library object, so it holds only a weak reference. If the
    // object has gone, nothing is recorded but the completion still runs.
    std::weak_ptr<PhotoLibrary> weak = weak_from_this();
    checkAndCreateMissingAlbums(create, collections, m_lmFolder, m_specialAlbumNameToIdentifier,
                                [weak, completion](std::optional<NameMap> dictionary) {
                                    auto self = weak.lock();
                                    if (self && dictionary)
                                        self->recordSpecialAlbums(*dictionary);
                                    if (completion)
                                        completion();
                                });
}

// Splits the name map and publishes both parts. Entries flagged=F, four stars=R, rejected=X become
// the flagged identifier F and the ratings {-1: X, 4: R}.
void PhotoLibrary::recordSpecialAlbums(const NameMap& dictionary)
{
    assertLibraryStateOnMainThread("recordSpecialAlbums");
    m_specialAlbumNameToIdentifier = dictionary;
    const QString flaggedTitle = localizedString(QStringLiteral("flaggedAlbumName"));
    QMap<qint64, QString> ratings;
    QString flagged;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        // The flagged title must be taken out first: ratingForLocalizedAlbumTitle gives -1 for it
        // too, so it would compete with the rejected album for that key.
        if (it.key() == flaggedTitle)
            flagged = it.value();
        else
            ratings.insert(ratingForLocalizedAlbumTitle(it.key()), it.value());
    }
    // The snapshot is stored and the reload flag set before the notification is posted, because
    // observers run inside the post call and may read the new state straight away.
    setSpecialAlbumIdentifiers(ratings, flagged);
    m_smartAlbumsNeedReload = true;
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Library Created Special Albums"));
}

// Works out which titles lack an album and has those created. The completion gets no map when the
// recorded set is complete, otherwise the known and newly made albums merged. It can run before
// this method returns.
void PhotoLibrary::checkAndCreateMissingAlbums(bool create, const std::shared_ptr<PHFetchResult<PHCollection>>& collections,
                                               const std::shared_ptr<PHCollectionList>& folder,
                                               const NameMap& dictionary,
                                               std::function<void(std::optional<NameMap>)> completion)
{
    const QStringList titles = specialAlbumTitles();
    QList<std::shared_ptr<PHAssetCollection>> found;
    NameMap names;
    if (!dictionary.isEmpty()) {
        const auto fetched = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers(dictionary.values(), nullptr);
        const qsizetype count = fetched ? fetched->count() : 0;
        // Both comparisons matter: equal to the dictionary means that no recorded album was
        // deleted, equal to the titles means that the record covers the whole set. With 7 recorded
        // and 6 fetched, the search for gaps goes on.
        if (count == dictionary.size() && count == titles.size()) {
            completion(std::nullopt);
            return;
        }
        if (fetched)
            found = fetched->allObjects();
        names = dictionary;
    } else if (collections) {
        for (const auto& collection : *collections)
            if (const auto album = std::dynamic_pointer_cast<PHAssetCollection>(collection)) {
                const QString title = collectionTitle(album);
                if (titles.contains(title)) {
                    found.append(album);
                    names.insert(title, album->localIdentifier());
                }
            }
    }
    QStringList missing;
    if (found.isEmpty()) {
        missing = titles;
    } else {
        QSet<QString> foundIdentifiers, foundTitles;
        for (const auto& album : std::as_const(found)) {
            foundIdentifiers.insert(album->localIdentifier());
            foundTitles.insert(collectionTitle(album));
        }
        // A title is missing if its recorded album was not fetched, or if no fetched album bears
        // it. In an incomplete set the second test also catches a renamed album, which is then
        // made anew under the expected title.
        for (const QString& title : titles)
            if ((names.contains(title) && !foundIdentifiers.contains(names.value(title))) || !foundTitles.contains(title))
                missing << title;
    }
    // Without create, a wholly absent set stays absent, but a partial one is still completed: with
    // two of seven found, the other five are created even when create is false.
    if (!create && missing.size() == titles.size())
        missing.clear();
    createSpecialAlbumsWithLocalizedNames(missing, folder, [names, completion](std::optional<NameMap> created) {
        // Starting from the known names lets a new identifier replace a stale one for the same
        // title. A failed creation adds nothing, and the known names are still passed on.
        NameMap result = names;
        if (created)
            for (auto it = created->cbegin(); it != created->cend(); ++it)
                result.insert(it.key(), it.value());
        completion(result);
    });
}

// Creates the albums in one change and, given a folder, moves them there in a second. After a
// library change the completion runs on the main queue, as recordSpecialAlbums requires; the early
// return calls it directly on the caller's thread.
void PhotoLibrary::createSpecialAlbumsWithLocalizedNames(const QStringList& titles,
                                                         const std::shared_ptr<PHCollectionList>& folder,
                                                         std::function<void(std::optional<NameMap>)> completion)
{
    // A title that is still markup (an untranslated table entry) must never become an album.
    if (titles.isEmpty() || titles.first().contains(QStringLiteral("<!"))) {
        completion(std::nullopt);
        return;
    }
    auto recorded = std::make_shared<NameMap>();
    PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
        [titles, recorded] {
            for (const QString& title : titles) {
                // The album does not exist yet inside the change block, but its placeholder
                // already carries the identifier it will have after the commit.
                const auto request = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(title);
                if (request && request->placeholderForCreatedAssetCollection())
                    recorded->insert(title, request->placeholderForCreatedAssetCollection()->localIdentifier());
            }
        },
        [titles, recorded, folder, completion](bool success, const NSError& error) {
            if (!success) {
                NSLog(QStringLiteral("Error creating asset collection for ratings: error = %1, albums = %2")
                          .arg(error.localizedDescription(), describeTitles(titles)));
                dispatch_async(dispatch_get_main_queue(), [completion] { completion(std::nullopt); });
                return;
            }
            if (!folder) {
                dispatch_async(dispatch_get_main_queue(), [completion, recorded] { completion(*recorded); });
                return;
            }
            const auto created = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers(recorded->values(), nullptr);
            PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
                [folder, created] {
                    QList<PHObjectPtr> children;
                    if (created)
                        for (const auto& album : *created)
                            children.append(album);
                    if (const auto request = PHCollectionListChangeRequest::changeRequestForCollectionList(folder))
                        request->addChildCollections(children);
                },
                [completion, recorded](bool moved, const NSError& moveError) {
                    dispatch_async(dispatch_get_main_queue(), [completion, recorded, moved, moveError] {
                        if (!moved)
                            NSLog(QStringLiteral("Error moving folders: %1").arg(moveError.localizedDescription()));
                        // A failed move still reports the identifiers: the albums exist by now,
                        // just outside the folder.
                        completion(*recorded);
                    });
                });
        });
}

// Looks for the identifier among the values of the name map, without a lock; recordSpecialAlbums
// writes that map on the main thread. A null collection is not special.
bool PhotoLibrary::isSpecialCollection(const std::shared_ptr<PHCollection>& collection) const
{
    if (!collection)
        return false;
    const QString identifier = collection->localIdentifier();
    for (const QString& value : m_specialAlbumNameToIdentifier)
        if (value == identifier)
            return true;
    return false;
}

// Returns a copy made under the lock, so callers can go on to fetch from Photos without holding
// it. A recorded rejected album appears under -1.
QMap<qint64, QString> PhotoLibrary::ratingToAlbumIdentifierDictionary() const
{
    std::lock_guard<std::mutex> guard(m_sharedStateMutex);
    return m_specialAlbums ? m_specialAlbums->ratingToIdentifier : QMap<qint64, QString>();
}

QHash<QString, qint64> PhotoLibrary::albumIdentifierToRatingDictionary() const
{
    std::lock_guard<std::mutex> guard(m_sharedStateMutex);
    return m_specialAlbums ? m_specialAlbums->identifierToRating : QHash<QString, qint64>();
}

QMap<qint64, std::shared_ptr<PHAssetCollection>> PhotoLibrary::ratingToAssetCollectionDictionary() const
{
    QMap<qint64, std::shared_ptr<PHAssetCollection>> albums;
    if (!catalinaOrLater())
        return albums;
    const auto identifiers = ratingToAlbumIdentifierDictionary();
    if (identifiers.isEmpty())
        return albums;
    const auto fetched = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers(identifiers.values(), nullptr);
    if (!fetched)
        return albums;
    // The order of the fetched albums need not follow the identifiers, so each one is matched back
    // to its rating. A deleted album is simply absent from the result.
    for (const auto& album : *fetched)
        for (auto it = identifiers.cbegin(); it != identifiers.cend(); ++it)
            if (it.value() == album->localIdentifier())
                albums.insert(it.key(), album);
    return albums;
}

// Gives the album object that setSpecialAlbumIdentifiers fetched. It is not fetched again here, so
// later edits to the album do not show in it.
std::shared_ptr<PHAssetCollection> PhotoLibrary::flaggedAssetCollection() const
{
    std::lock_guard<std::mutex> guard(m_sharedStateMutex);
    return m_specialAlbums ? m_specialAlbums->flaggedCollection : nullptr;
}

QString PhotoLibrary::flaggedAlbumIdentifier() const
{
    std::lock_guard<std::mutex> guard(m_sharedStateMutex);
    return m_specialAlbums ? m_specialAlbums->flaggedIdentifier : QString();
}

// Builds a complete new snapshot, including the fetch of the flagged album, before taking the
// lock. Readers therefore see the old maps or the new ones, never a mixture, and do not wait for
// Photos.
void PhotoLibrary::setSpecialAlbumIdentifiers(const QMap<qint64, QString>& ratingToAlbumIdentifier,
                                              const QString& flaggedAlbumIdentifier)
{
    auto albums = std::make_shared<SpecialAlbums>();
    albums->ratingToIdentifier = ratingToAlbumIdentifier;
    for (auto it = ratingToAlbumIdentifier.cbegin(); it != ratingToAlbumIdentifier.cend(); ++it)
        albums->identifierToRating.insert(it.value(), it.key());
    albums->flaggedIdentifier = flaggedAlbumIdentifier;
    if (!flaggedAlbumIdentifier.isEmpty()) {
        const auto fetched = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({flaggedAlbumIdentifier}, nullptr);
        albums->flaggedCollection = fetched ? fetched->firstObject() : nullptr;
    }
    std::lock_guard<std::mutex> guard(m_sharedStateMutex);
    m_specialAlbums = std::move(albums);
}

// After this the snapshot getters answer as they do before identifiers are first set. The name map
// is kept, so isSpecialCollection goes on recognising the albums.
void PhotoLibrary::resetAlbums()
{
    std::lock_guard<std::mutex> guard(m_sharedStateMutex);
    m_allPhotosAlbum.reset();
    m_specialAlbums.reset();
}

bool PhotoLibrary::assetCollectionContainsIdentifier(const std::shared_ptr<PHAssetCollection>& collection,
                                                     const QString& localIdentifier)
{
    if (!collection)
        return false;
    PHFetchOptions options;
    options.setPredicate(NSPredicate::contains(QStringLiteral("localIdentifier"), localIdentifier));
    options.setFetchLimit(1);
    const auto found = PHAsset::fetchAssetsInAssetCollection(collection, &options);
    return found && found->count() > 0;
}

// Adds and removes in one change, so a failure cannot leave the asset half moved. A null
// collection means remove only, an empty list means add only; with neither, success is reported at
// once on the calling thread. The completion is called without a check, so it must be set.
void PhotoLibrary::addAssetToCollectionRemovingFromCollections(const std::shared_ptr<PHAsset>& asset,
                                                               const std::shared_ptr<PHAssetCollection>& collection,
                                                               const QList<std::shared_ptr<PHAssetCollection>>& removeFrom,
                                                               ChangeCompletion completion)
{
    if (!collection && removeFrom.isEmpty()) {
        completion(true, NSError());
        return;
    }
    PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
        [asset, collection, removeFrom] {
            if (collection)
                if (const auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(collection))
                    request->addAssets(QList<std::shared_ptr<PHAsset>>{asset});
            for (const auto& album : removeFrom)
                if (album && album->canPerformEditOperation(PHCollectionEditOperationDeleteContent))
                    if (const auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(album))
                        request->removeAssets(QList<std::shared_ptr<PHAsset>>{asset});
        },
        [completion](bool success, const NSError& error) {
            dispatch_async(dispatch_get_main_queue(), [completion, success, error] {
                if (!success)
                    NSLog(QStringLiteral("error add/removing from album, error = %1").arg(error.localizedDescription()));
                completion(success, error);
            });
        });
}

// Puts the asset in the album for its rating and takes it out of the other rating albums. Going
// from 3 to 4, the album for 4 is the target and the one for 3 is among the others. A rating of -1
// selects the rejected album.
void PhotoLibrary::updateRatingCollectionsForAsset(const std::shared_ptr<PHAsset>& asset, long long rating,
                                                   ChangeCompletion completion)
{
    if (!catalinaOrLater() || !asset)
        return;
    const auto identifiers = ratingToAlbumIdentifierDictionary();
    std::shared_ptr<PHFetchResult<PHAssetCollection>> albums;
    // With no rating albums recorded, the code falls through to the last call with no target and
    // no others, which reports success.
    if (!identifiers.isEmpty()) {
        albums = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers(identifiers.values(), nullptr);
        if (!albums) {
            NSLog(QStringLiteral("can't find the albums for rating!"));
            completion(false, NSError());
            return;
        }
    }
    const QString targetIdentifier = identifiers.value(rating);
    std::shared_ptr<PHAssetCollection> target;
    QList<std::shared_ptr<PHAssetCollection>> others;
    if (albums)
        for (const auto& album : *albums) {
            // Rating 0 never gets a target, so the fetched albums all land in the others and the
            // asset is only removed. A rating without a recorded album has the same effect, since
            // its null identifier matches nothing.
            if (rating != 0 && album->localIdentifier() == targetIdentifier)
                target = album;
            else
                others.append(album);
        }
    if (target && assetCollectionContainsIdentifier(target, asset->localIdentifier())) {
        // Already in its album: only take it out of any other rating album it is still in
        // (possible after changes made outside the program).
        QList<std::shared_ptr<PHAssetCollection>> stale;
        for (const auto& album : std::as_const(others))
            if (assetCollectionContainsIdentifier(album, asset->localIdentifier()))
                stale.append(album);
        if (stale.isEmpty()) {
            completion(true, NSError());
            return;
        }
        addAssetToCollectionRemovingFromCollections(asset, nullptr, stale, std::move(completion));
        return;
    }
    addAssetToCollectionRemovingFromCollections(asset, target, others, std::move(completion));
}

// Changes the library only when album and flag disagree: flagged but absent adds, unflagged but
// present removes. The other two combinations report success at once.
void PhotoLibrary::updateFlagCollectionForAsset(const std::shared_ptr<PHAsset>& asset, bool flagged,
                                                ChangeCompletion completion)
{
    if (!catalinaOrLater() || !asset)
        return;
    const QString identifier = flaggedAlbumIdentifier();
    if (identifier.isEmpty()) {
        NSLog(QStringLiteral("no flagged album"));
        completion(false, NSError());
        return;
    }
    // Fetched afresh rather than taken from flaggedAssetCollection, so an album deleted in the
    // meantime is noticed.
    const auto fetched = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({identifier}, nullptr);
    const auto album = fetched ? fetched->firstObject() : nullptr;
    if (!album) {
        NSLog(QStringLiteral("no flagged album fetched with identifier = %1").arg(identifier));
        completion(false, NSError());
        return;
    }
    const bool contained = assetCollectionContainsIdentifier(album, asset->localIdentifier());
    if (!flagged && contained)
        addAssetToCollectionRemovingFromCollections(asset, nullptr, {album}, std::move(completion));
    else if (flagged && !contained)
        addAssetToCollectionRemovingFromCollections(asset, album, {}, std::move(completion));
    else
        completion(true, NSError());
}

// Searches the ordinary albums by title and returns the first match, without using the recorded
// identifiers; null when there is none.
std::shared_ptr<PHAssetCollection> PhotoLibrary::ratingsOrFlaggedCollectionByLocalizedName(const QString& title) const
{
    const auto albums = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum,
                                                                         PHAssetCollectionSubtypeAny, nullptr);
    if (albums)
        for (const auto& album : *albums)
            if (collectionTitle(album) == title)
                return album;
    return nullptr;
}
