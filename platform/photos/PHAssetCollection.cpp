/*
 * Builds queries for collections and runs them, and makes in-memory collections out of assets. The
 * fetch methods fill a PHFetchQuery with a scope and the fields that go with it, then pass it to
 * runFetch, which stores the query and the fetch's sequence number in the result. A transient
 * collection carries its members in m_transientAssets, and whether that pointer is set decides how
 * counting and edit permission answer.
 */
#include "platform/photos/PHAssetCollection.h"

#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchQuery.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QDateTime>

namespace {

// The result keeps its query after the caller's options may be gone, so the query gets its own
// copy. Null becomes default options, so the pointer is set either way.
std::shared_ptr<const PHFetchOptions> copyOptions(const PHFetchOptions* options)
{
    return options ? std::make_shared<PHFetchOptions>(*options) : std::make_shared<PHFetchOptions>();
}

PHFetchResultPtr<PHAssetCollection> runFetch(std::shared_ptr<PHFetchQuery> query)
{
    qint64 sequence = -1;
    // The query is read here before the next line moves it into the result. The sequence stays -1
    // unless the fetch fills it in.
    auto objects = PHPhotoLibrary::sharedPhotoLibrary()->fetchObjects(*query, nullptr, &sequence);
    auto result = std::make_shared<PHFetchResult<PHAssetCollection>>(std::move(objects), std::move(query));
    result->setFetchSequence(sequence);
    return result;
}

} // namespace

PHAssetCollection::PHAssetCollection(PHCollectionRecord record) : PHCollection(std::move(record)) {}

PHAssetCollection::~PHAssetCollection() = default;

bool PHAssetCollection::canPerformEditOperation(PHCollectionEditOperation operation) const
{
    // Only the user's own albums change; smart albums follow the assets and transient
    // collections are not in the library.
    if (isTransient() || m_record.type != PHAssetCollectionTypeAlbum || m_record.subtype != PHAssetCollectionSubtypeAlbumRegular)
        return false;
    // A range test, so it depends on the order of the enum's values: an operation added between
    // these two would be allowed as well.
    return operation >= PHCollectionEditOperationDeleteContent && operation <= PHCollectionEditOperationRename;
}

qsizetype PHAssetCollection::estimatedAssetCount() const
{
    if (isTransient())
        return m_transientAssets->count();
    // A negative stored count means unknown and becomes NSNotFound, while 0 is a real count.
    return m_record.estimatedCount < 0 ? NSNotFound : qsizetype(m_record.estimatedCount);
}

PHFetchResultPtr<PHAssetCollection> PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers(
    const QStringList& identifiers, const PHFetchOptions* options)
{
    auto query = std::make_shared<PHFetchQuery>();
    query->entity = PHFetchQuery::AssetCollections;
    query->scope = PHFetchQuery::LocalIdentifiers;
    query->identifiers = identifiers;
    query->options = copyOptions(options);
    return runFetch(std::move(query));
}

PHFetchResultPtr<PHAssetCollection> PHAssetCollection::fetchAssetCollectionsWithType(
    PHAssetCollectionType type, PHAssetCollectionSubtype subtype, const PHFetchOptions* options)
{
    auto query = std::make_shared<PHFetchQuery>();
    query->entity = PHFetchQuery::AssetCollections;
    query->scope = PHFetchQuery::OfType;
    query->type = type;
    query->subtype = subtype;
    query->options = copyOptions(options);
    return runFetch(std::move(query));
}

PHFetchResultPtr<PHAssetCollection> PHAssetCollection::fetchAssetCollectionsContainingAsset(
    const std::shared_ptr<PHAsset>& asset, PHAssetCollectionType type, const PHFetchOptions* options)
{
    auto query = std::make_shared<PHFetchQuery>();
    query->entity = PHFetchQuery::AssetCollections;
    query->scope = PHFetchQuery::ContainingAsset;
    query->type = type;
    query->options = copyOptions(options);
    if (asset)
        query->containerUUID = PHLocalIdentifier::uuidOf(asset->localIdentifier(), PHLocalIdentifier::assetSuffix);
    // Without a UUID there is nothing to look for, so no fetch is made. The empty result still
    // carries its query, as a fetched one does.
    if (query->containerUUID.isEmpty())
        return std::make_shared<PHFetchResult<PHAssetCollection>>(QList<PHObjectPtr>(), std::move(query));
    return runFetch(std::move(query));
}

std::shared_ptr<PHAssetCollection> PHAssetCollection::transientAssetCollectionWithAssets(
    const QList<std::shared_ptr<PHAsset>>& assets, const QString& title)
{
    return transientAssetCollectionWithAssetFetchResult(std::make_shared<PHFetchResult<PHAsset>>(assets), title);
}

std::shared_ptr<PHAssetCollection> PHAssetCollection::transientAssetCollectionWithAssetFetchResult(
    const PHFetchResultPtr<PHAsset>& fetchResult, const QString& title)
{
    PHCollectionRecord record;
    record.uuid = PHLocalIdentifier::newUUID();
    record.type = PHAssetCollectionTypeAlbum;
    // No album the user made: sidebars tell a regular album by its subtype.
    record.subtype = PHAssetCollectionSubtypeAny;
    record.title = title;
    // A null fetch result is replaced by an empty one, because isTransient() holds only while
    // m_transientAssets is not null.
    auto assets = fetchResult ? fetchResult : std::make_shared<PHFetchResult<PHAsset>>();
    record.estimatedCount = assets->count();
    // Finds the oldest and newest creation date in one pass, skipping assets without one. Dates of
    // 3 May, none and 1 May give a start of 1 May and an end of 3 May; with no valid date both
    // stay null.
    for (const PHAssetPtr& asset : *assets) {
        const QDateTime date = asset ? asset->creationDate() : QDateTime();
        if (!date.isValid())
            continue;
        if (!record.startDate.isValid() || date < record.startDate)
            record.startDate = date;
        if (!record.endDate.isValid() || date > record.endDate)
            record.endDate = date;
    }
    auto collection = std::make_shared<PHAssetCollection>(record);
    // The constructor takes only the record, so the collection does not count as transient until
    // this line.
    collection->m_transientAssets = assets;
    return collection;
}
