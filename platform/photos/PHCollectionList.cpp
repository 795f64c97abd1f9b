/*
 * Fetches folders by identifier, by type or by the collection they hold, and decides which folders
 * can be edited. Each fetch starts from listQuery, adds its own criteria and hands the query to
 * runFetch, which asks the shared library and wraps the objects with their query and change
 * sequence. Only the lookup by held collection can end early, with an empty result.
 */
#include "platform/photos/PHCollectionList.h"

#include "platform/photos/PHFetchQuery.h"
#include "platform/photos/PHPhotoLibrary.h"

namespace {

// Takes over the query: it is read for the fetch first, then moved into the result.
PHFetchResultPtr<PHCollectionList> runFetch(std::shared_ptr<PHFetchQuery> query)
{
    qint64 sequence = -1;
    auto objects = PHPhotoLibrary::sharedPhotoLibrary()->fetchObjects(*query, nullptr, &sequence);
    auto result = std::make_shared<PHFetchResult<PHCollectionList>>(std::move(objects), std::move(query));
    result->setFetchSequence(sequence);
    return result;
}

std::shared_ptr<PHFetchQuery> listQuery(PHFetchQuery::Scope scope, const PHFetchOptions* options)
{
    auto query = std::make_shared<PHFetchQuery>();
    query->entity = PHFetchQuery::CollectionLists;
    query->scope = scope;
    // The options are copied, so the caller may change or destroy its own afterwards; null stands
    // for defaults.
    query->options = options ? std::make_shared<PHFetchOptions>(*options) : std::make_shared<PHFetchOptions>();
    return query;
}

} // namespace

PHCollectionList::PHCollectionList(PHCollectionRecord record) : PHCollection(std::move(record)) {}

PHCollectionList::~PHCollectionList() = default;

bool PHCollectionList::canPerformEditOperation(PHCollectionEditOperation operation) const
{
    // Lists of another type than folder refuse every operation.
    if (m_record.type != PHCollectionListTypeFolder)
        return false;
    // Compares enumerator values, so it covers whatever lies numerically from DeleteContent to
    // Rename, both included. Renumbering the enum would change what folders allow.
    return operation >= PHCollectionEditOperationDeleteContent && operation <= PHCollectionEditOperationRename;
}

PHFetchResultPtr<PHCollectionList> PHCollectionList::fetchCollectionListsWithLocalIdentifiers(
    const QStringList& identifiers, const PHFetchOptions* options)
{
    auto query = listQuery(PHFetchQuery::LocalIdentifiers, options);
    query->identifiers = identifiers;
    return runFetch(std::move(query));
}

PHFetchResultPtr<PHCollectionList> PHCollectionList::fetchCollectionListsWithType(
    PHCollectionListType type, PHCollectionListSubtype subtype, const PHFetchOptions* options)
{
    auto query = listQuery(PHFetchQuery::OfType, options);
    query->type = type;
    query->subtype = subtype;
    return runFetch(std::move(query));
}

PHFetchResultPtr<PHCollectionList> PHCollectionList::fetchCollectionListsContainingCollection(
    const std::shared_ptr<PHCollection>& collection, const PHFetchOptions* options)
{
    auto query = listQuery(PHFetchQuery::ContainingCollection, options);
    // The suffix must match the kind of collection, as it does in the PHCollection constructor:
    // folders report canContainCollections() true and albums do not.
    if (collection)
        query->containerUUID = PHLocalIdentifier::uuidOf(collection->localIdentifier(),
                                                         collection->canContainCollections()
                                                             ? PHLocalIdentifier::collectionListSuffix
                                                             : PHLocalIdentifier::assetCollectionSuffix);
    // Without a UUID there is nothing to look up, so a null collection gives an empty result.
    if (query->containerUUID.isEmpty())
        return std::make_shared<PHFetchResult<PHCollectionList>>(QList<PHObjectPtr>(), std::move(query));
    return runFetch(std::move(query));
}
