/*
 * Queues changes to albums: creating, deleting and renaming them, and editing their member lists.
 * Each change becomes a PHChangeTransaction step that fails by returning false with the error set.
 * Member edits share editMembers, which reads the album's ordered list of asset UUIDs, lets a
 * small lambda alter it in memory and writes the whole list back. Steps run in call order, so an
 * edit works on the list as the edits before it left it. The overloads that take PHAsset pointers
 * only convert their list and forward it.
 */
#include "platform/photos/PHAssetCollectionChangeRequest.h"

#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHChangeTransaction.h"
#include "platform/photos/PHLibraryDatabase.h"

namespace {

NSError missingAlbum()
{
    return NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorIdentifierNotFound,
                                    QStringLiteral("The album is not in the library."));
}

// A QList of PHAsset pointers does not convert to a QList of PHObjectPtr, so a new list is built
// and each pointer is converted on the way.
QList<PHObjectPtr> objects(const QList<std::shared_ptr<PHAsset>>& assets)
{
    return QList<PHObjectPtr>(assets.begin(), assets.end());
}

// One step on the album's member list: read, edit, write back.
void editMembers(const QString& albumUUID, const QList<PHObjectPtr>& assets,
                 std::function<bool(QStringList* members, const QStringList& uuids, NSError*)> edit, const char* what)
{
    PHChangeTransaction::enqueue(
        [albumUUID, assets, edit](PHLibraryDatabase& db, PHChangeTransaction&, NSError* error) {
            if (albumUUID.isEmpty()) {
                setError(error, missingAlbum());
                return false;
            }
            QStringList uuids, members;
            // Evaluation stops at the first failure, so the UUIDs are resolved, the members read
            // and the edit applied in that order, and the stored list is written only if all three
            // succeed. Edits by index pass no assets, and their uuids stay empty.
            if (!PHChangeEditing::uuidsOf(assets, {PHLocalIdentifier::assetSuffix}, &uuids, error) ||
                !db.collectionMembers(albumUUID, &members, error) || !edit(&members, uuids, error))
                return false;
            return db.setCollectionMembers(albumUUID, members, error);
        },
        what);
}

} // namespace

std::shared_ptr<PHAssetCollectionChangeRequest> PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(
    const QString& title)
{
    // Made before the step is queued, so that the placeholder returned now and the record inserted
    // later carry the same UUID.
    const QString uuid = PHLocalIdentifier::newUUID();
    auto request = std::make_shared<PHAssetCollectionChangeRequest>(
        uuid, std::make_shared<PHObjectPlaceholder>(uuid + PHLocalIdentifier::assetCollectionSuffix));
    PHChangeTransaction::enqueue(
        [uuid, title](PHLibraryDatabase& db, PHChangeTransaction&, NSError* error) {
            PHCollectionRecord record;
            record.uuid = uuid;
            record.isList = false;
            record.type = PHAssetCollectionTypeAlbum;
            record.subtype = PHAssetCollectionSubtypeAlbumRegular;
            record.title = title;
            return db.insertCollection(&record, QString(), error);
        },
        "creating an album");
    return request;
}

std::shared_ptr<PHAssetCollectionChangeRequest> PHAssetCollectionChangeRequest::changeRequestForAssetCollection(
    const std::shared_ptr<PHAssetCollection>& collection)
{
    QString uuid;
    // Smart albums and transient collections leave the UUID empty, as does null. No error appears
    // here; the first change made through the request fails in its step.
    if (collection && !collection->isTransient() && collection->assetCollectionType() == PHAssetCollectionTypeAlbum)
        uuid = PHLocalIdentifier::uuidOf(collection->localIdentifier(), PHLocalIdentifier::assetCollectionSuffix);
    return std::make_shared<PHAssetCollectionChangeRequest>(uuid);
}

void PHAssetCollectionChangeRequest::deleteAssetCollections(const QList<std::shared_ptr<PHAssetCollection>>& collections)
{
    // The list holds shared pointers, so the collections stay alive until the step has read their
    // identifiers.
    const QList<PHObjectPtr> list(collections.begin(), collections.end());
    PHChangeTransaction::enqueue(
        [list](PHLibraryDatabase& db, PHChangeTransaction&, NSError* error) {
            QStringList uuids;
            // Resolves all identifiers before the first deletion, so one unusable entry fails the
            // step with no album deleted.
            if (!PHChangeEditing::uuidsOf(list, {PHLocalIdentifier::assetCollectionSuffix}, &uuids, error))
                return false;
            for (const QString& uuid : uuids)
                if (!db.deleteCollection(uuid, error))
                    return false;
            return true;
        },
        "deleting albums");
}

void PHAssetCollectionChangeRequest::setTitle(const QString& title)
{
    const QString uuid = m_uuid;
    PHChangeTransaction::enqueue(
        [uuid, title](PHLibraryDatabase& db, PHChangeTransaction&, NSError* error) {
            // An empty UUID comes from changeRequestForAssetCollection when it was given nothing
            // that can be renamed.
            if (uuid.isEmpty()) {
                setError(error, missingAlbum());
                return false;
            }
            return db.setCollectionTitle(uuid, title, error);
        },
        "renaming an album");
}

void PHAssetCollectionChangeRequest::addAssets(const QList<PHObjectPtr>& assets)
{
    editMembers(
        m_uuid, assets,
        [](QStringList* members, const QStringList& uuids, NSError*) {
            // Keeps members unique by testing against the growing list. Members A, B with
            // additions B, C, C end as A, B, C: B keeps its place and C is added once.
            for (const QString& uuid : uuids)
                if (!members->contains(uuid))
                    members->append(uuid);
            return true;
        },
        "adding to an album");
}

void PHAssetCollectionChangeRequest::addAssets(const QList<std::shared_ptr<PHAsset>>& assets)
{
    addAssets(objects(assets));
}

void PHAssetCollectionChangeRequest::removeAssets(const QList<PHObjectPtr>& assets)
{
    editMembers(
        m_uuid, assets,
        [](QStringList* members, const QStringList& uuids, NSError*) {
            // removeAll does nothing for a UUID that is not in the list, so removing an asset the
            // album does not hold succeeds.
            for (const QString& uuid : uuids)
                members->removeAll(uuid);
            return true;
        },
        "removing from an album");
}

void PHAssetCollectionChangeRequest::removeAssets(const QList<std::shared_ptr<PHAsset>>& assets)
{
    removeAssets(objects(assets));
}

void PHAssetCollectionChangeRequest::insertAssets(const QList<PHObjectPtr>& assets, const QList<qsizetype>& indexes)
{
    editMembers(
        m_uuid, assets,
        [indexes](QStringList* members, const QStringList& uuids, NSError* error) {
            // The outcome of insertAt becomes that of the edit: on false, editMembers does not
            // write the list, even if it was partly altered.
            return PHChangeEditing::insertAt(members, uuids, indexes, error);
        },
        "inserting into an album");
}

void PHAssetCollectionChangeRequest::insertAssets(const QList<std::shared_ptr<PHAsset>>& assets,
                                                  const QList<qsizetype>& indexes)
{
    insertAssets(objects(assets), indexes);
}

// The indexes apply to the list as it stands when the step runs, after the earlier steps of the
// block, and not as it was at the time of the call. Positions alone select the members, so no
// assets are passed.
void PHAssetCollectionChangeRequest::removeAssetsAtIndexes(const QList<qsizetype>& indexes)
{
    editMembers(
        m_uuid, {},
        [indexes](QStringList* members, const QStringList&, NSError* error) {
            return PHChangeEditing::removeAt(members, indexes, error);
        },
        "removing from an album");
}

void PHAssetCollectionChangeRequest::moveAssetsAtIndexes(const QList<qsizetype>& indexes, qsizetype toIndex)
{
    editMembers(
        m_uuid, {},
        [indexes, toIndex](QStringList* members, const QStringList&, NSError* error) {
            // Works on the list just read, like the other edits by index, so toIndex also has to
            // allow for earlier steps in the block.
            return PHChangeEditing::moveAt(members, indexes, toIndex, error);
        },
        "moving in an album");
}
