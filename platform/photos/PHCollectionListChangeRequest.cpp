/*
 * Turns folder edits into steps queued on PHChangeTransaction, each of which works on the database
 * when it runs and reports failure by returning false with an error. Child edits share
 * editChildren, which reads the folder's child list, lets a small function change it and writes
 * the whole list back. A request holds just a folder UUID, a top-level flag and perhaps a
 * placeholder, so a bad folder shows up when a step runs and not when the request is made.
 */
#include "platform/photos/PHCollectionListChangeRequest.h"

#include "platform/photos/PHChangeTransaction.h"
#include "platform/photos/PHCollectionList.h"
#include "platform/photos/PHLibraryDatabase.h"

namespace {

NSError missingFolder()
{
    return NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorIdentifierNotFound,
                                    QStringLiteral("The folder is not in the library."));
}

// Children may be albums or folders, so both identifier kinds are accepted here; deleting folders
// accepts the folder suffix alone.
const QStringList kChildSuffixes{PHLocalIdentifier::assetCollectionSuffix, PHLocalIdentifier::collectionListSuffix};

// `edit` receives the stored child UUIDs to change in place and the UUIDs of `children`; returning
// false abandons the step before anything is written. `what` names the step for the transaction.
void editChildren(const QString& folderUUID, bool topLevel, const QList<PHObjectPtr>& children,
                  std::function<bool(QStringList* list, const QStringList& uuids, NSError*)> edit, const char* what)
{
    PHChangeTransaction::enqueue(
        [folderUUID, topLevel, children, edit](PHLibraryDatabase& db, PHChangeTransaction&, NSError* error) {
            // An empty UUID is valid only together with topLevel. Without this check, a request
            // made from a null folder would rearrange the top level.
            if (folderUUID.isEmpty() && !topLevel) {
                setError(error, missingFolder());
                return false;
            }
            QStringList uuids, list;
            // The order matters: children are resolved first, then the current list is read, then
            // edited. The || chain stops at the first failure, so the write below sees a complete
            // list.
            if (!PHChangeEditing::uuidsOf(children, kChildSuffixes, &uuids, error) ||
                !db.childCollections(folderUUID, &list, error) || !edit(&list, uuids, error))
                return false;
            return db.setChildCollections(folderUUID, list, error);
        },
        what);
}

} // namespace

std::shared_ptr<PHCollectionListChangeRequest> PHCollectionListChangeRequest::creationRequestForCollectionListWithTitle(
    const QString& title)
{
    // The UUID is chosen before the folder exists, so that the placeholder can carry the final
    // identifier and later steps in the same block can refer to the folder.
    const QString uuid = PHLocalIdentifier::newUUID();
    auto request = std::make_shared<PHCollectionListChangeRequest>(
        uuid, false, std::make_shared<PHObjectPlaceholder>(uuid + PHLocalIdentifier::collectionListSuffix));
    PHChangeTransaction::enqueue(
        [uuid, title](PHLibraryDatabase& db, PHChangeTransaction&, NSError* error) {
            // Fields not set here keep the record's defaults, such as an estimatedCount of -1.
            PHCollectionRecord record;
            record.uuid = uuid;
            record.isList = true;
            record.type = PHCollectionListTypeFolder;
            record.subtype = PHCollectionListSubtypeRegularFolder;
            record.title = title;
            return db.insertCollection(&record, QString(), error);
        },
        "creating a folder");
    return request;
}

std::shared_ptr<PHCollectionListChangeRequest> PHCollectionListChangeRequest::changeRequestForCollectionList(
    const std::shared_ptr<PHCollectionList>& collectionList)
{
    // A null folder gives an empty UUID, which later edits report as a missing folder.
    const QString uuid = collectionList
        ? PHLocalIdentifier::uuidOf(collectionList->localIdentifier(), PHLocalIdentifier::collectionListSuffix)
        : QString();
    return std::make_shared<PHCollectionListChangeRequest>(uuid, false);
}

std::shared_ptr<PHCollectionListChangeRequest>
PHCollectionListChangeRequest::changeRequestForTopLevelCollectionListUserCollections()
{
    // The one request made with topLevel set, which lets its empty UUID through editChildren.
    // setTitle still refuses it, since the top level has no title to change.
    return std::make_shared<PHCollectionListChangeRequest>(QString(), true);
}

void PHCollectionListChangeRequest::deleteCollectionLists(const QList<std::shared_ptr<PHCollectionList>>& collectionLists)
{
    // Converts to the base pointer type that uuidsOf takes; the shared pointers also keep the
    // folders alive until the step has run.
    const QList<PHObjectPtr> list(collectionLists.begin(), collectionLists.end());
    PHChangeTransaction::enqueue(
        [list](PHLibraryDatabase& db, PHChangeTransaction&, NSError* error) {
            QStringList uuids;
            // All identifiers are resolved before the first deletion, so one unsuitable object
            // fails the step with no folder touched.
            if (!PHChangeEditing::uuidsOf(list, {PHLocalIdentifier::collectionListSuffix}, &uuids, error))
                return false;
            // Stops at the first failure: if the second of three folders fails, the third is not
            // tried.
            for (const QString& uuid : uuids)
                if (!db.deleteCollection(uuid, error))
                    return false;
            return true;
        },
        "deleting folders");
}

void PHCollectionListChangeRequest::setTitle(const QString& title)
{
    // Copied to a local so that the lambda does not capture `this`.
    const QString uuid = m_uuid;
    PHChangeTransaction::enqueue(
        [uuid, title](PHLibraryDatabase& db, PHChangeTransaction&, NSError* error) {
            if (uuid.isEmpty()) {
                setError(error, missingFolder());
                return false;
            }
            return db.setCollectionTitle(uuid, title, error);
        },
        "renaming a folder");
}

void PHCollectionListChangeRequest::addChildCollections(const QList<PHObjectPtr>& collections)
{
    editChildren(
        m_uuid, m_topLevel, collections,
        [](QStringList* list, const QStringList& uuids, NSError*) {
            // Appends in the given order and skips UUIDs already listed, including repeats in the
            // argument: [A, B] plus [B, C, C] becomes [A, B, C].
            for (const QString& uuid : uuids)
                if (!list->contains(uuid))
                    list->append(uuid);
            return true;
        },
        "adding to a folder");
}

void PHCollectionListChangeRequest::removeChildCollections(const QList<PHObjectPtr>& collections)
{
    editChildren(
        m_uuid, m_topLevel, collections,
        [](QStringList* list, const QStringList& uuids, NSError*) {
            // UUIDs that are not in the folder are ignored: [A, B, C] without [B, D] becomes [A,
            // C].
            for (const QString& uuid : uuids)
                list->removeAll(uuid);
            return true;
        },
        "removing from a folder");
}

void PHCollectionListChangeRequest::insertChildCollections(const QList<PHObjectPtr>& collections,
                                                           const QList<qsizetype>& indexes)
{
    editChildren(
        m_uuid, m_topLevel, collections,
        [indexes](QStringList* list, const QStringList& uuids, NSError* error) {
            // The list is passed on as stored, and a false result from insertAt leaves the
            // folder's order unwritten.
            return PHChangeEditing::insertAt(list, uuids, indexes, error);
        },
        "inserting into a folder");
}

void PHCollectionListChangeRequest::removeChildCollectionsAtIndexes(const QList<qsizetype>& indexes)
{
    // No children are passed, because the positions alone pick what goes. They refer to the list
    // as read when the step runs, so earlier changes to the folder can shift them.
    editChildren(
        m_uuid, m_topLevel, {},
        [indexes](QStringList* list, const QStringList&, NSError* error) {
            return PHChangeEditing::removeAt(list, indexes, error);
        },
        "removing from a folder");
}

void PHCollectionListChangeRequest::moveChildCollectionsAtIndexes(const QList<qsizetype>& indexes, qsizetype toIndex)
{
    editChildren(
        m_uuid, m_topLevel, {},
        [indexes, toIndex](QStringList* list, const QStringList&, NSError* error) {
            // Rearranges UUIDs already in the list, so here too the children argument is empty.
            return PHChangeEditing::moveAt(list, indexes, toIndex, error);
        },
        "moving in a folder");
}
