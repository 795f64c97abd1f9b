#include "platform/photos/PHChange.h"

#include "platform/photos/PHFetchQuery.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QSet>

namespace {

QString uuidPart(const QString& localIdentifier)
{
    const qsizetype slash = localIdentifier.indexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : localIdentifier.left(slash);
}

std::shared_ptr<PHFetchResultBase> rerun(const std::shared_ptr<const PHFetchQuery>& query)
{
    auto library = PHPhotoLibrary::sharedPhotoLibrary();
    if (query->entity == PHFetchQuery::Assets)
        return std::make_shared<PHFetchResultBase>(library->fetchAssetRecords(*query), query);
    return std::make_shared<PHFetchResultBase>(library->fetchObjects(*query), query);
}

} // namespace

bool PHChange::computeFetchResultDetails(const std::shared_ptr<PHFetchResultBase>& result,
                                         PHFetchResultChangeDetailsBase* details, ResultMaker make) const
{
    const std::shared_ptr<const PHFetchQuery>& query = result->fetchQuery();
    if (!query)
        return false;
    const std::shared_ptr<PHFetchResultBase> after = rerun(query);

    const qsizetype oldCount = result->count(), newCount = after->count();
    QHash<QString, qsizetype> oldPositions, newPositions;
    oldPositions.reserve(oldCount);
    newPositions.reserve(newCount);
    for (qsizetype i = 0; i < oldCount; ++i)
        oldPositions.insert(result->localIdentifierAtIndex(i), i);
    for (qsizetype i = 0; i < newCount; ++i)
        newPositions.insert(after->localIdentifierAtIndex(i), i);

    QList<qsizetype> removed, inserted, changed;
    QList<qsizetype> keptOldOrder; // old positions of the objects that stayed, in their new order
    for (qsizetype i = 0; i < oldCount; ++i)
        if (!newPositions.contains(result->localIdentifierAtIndex(i)))
            removed << i;
    for (qsizetype i = 0; i < newCount; ++i) {
        const QString identifier = after->localIdentifierAtIndex(i);
        const auto old = oldPositions.constFind(identifier);
        if (old == oldPositions.constEnd()) {
            inserted << i;
            continue;
        }
        keptOldOrder << old.value();
        // A newer change sequence than when it was fetched, or touched by this change.
        const bool touched = m_everything || (m_touched.value(uuidPart(identifier)) & (Updated | ContentChanged));
        if (touched || after->changeSequenceAtIndex(i) != result->changeSequenceAtIndex(old.value()))
            changed << i;
    }
    bool moves = false;
    for (qsizetype k = 1; k < keptOldOrder.size() && !moves; ++k)
        moves = keptOldOrder[k] < keptOldOrder[k - 1];

    if (removed.isEmpty() && inserted.isEmpty() && changed.isEmpty() && !moves)
        return false;
    details->m_before = result;
    details->m_after = make(result, after);
    details->m_removed = removed;
    details->m_inserted = inserted;
    details->m_changed = changed;
    details->m_hasMoves = moves;
    return true;
}

bool PHChange::computeObjectDetails(const PHObjectPtr& object, PHObjectChangeDetailsBase* details) const
{
    const QString identifier = object->localIdentifier();
    const QString uuid = uuidPart(identifier);
    const unsigned touch = m_touched.value(uuid);
    const bool asset = identifier.endsWith(PHLocalIdentifier::assetSuffix);
    if (uuid.isEmpty() || (touch == 0 && !(m_everything && asset)))
        return false;

    PHFetchQuery query;
    query.scope = PHFetchQuery::LocalIdentifiers;
    query.identifiers = {identifier};
    if (asset)
        query.entity = PHFetchQuery::Assets;
    else if (identifier.endsWith(PHLocalIdentifier::assetCollectionSuffix))
        query.entity = PHFetchQuery::AssetCollections;
    else if (identifier.endsWith(PHLocalIdentifier::collectionListSuffix))
        query.entity = PHFetchQuery::CollectionLists;
    else
        return false;
    auto fetchOptions = std::make_shared<PHFetchOptions>();
    fetchOptions->setIncludeHiddenAssets(true);
    query.options = fetchOptions;
    const QList<PHObjectPtr> found = PHPhotoLibrary::sharedPhotoLibrary()->fetchObjects(query);

    details->m_before = object;
    details->m_after = found.value(0);
    details->m_deleted = !details->m_after;
    details->m_contentChanged = asset && (touch & ContentChanged);
    return true;
}
