/*
 * Gives albums and folders their shared identity, key lookup and fetches. Both static fetches
 * describe what they want in a PHFetchQuery, with their own copy of the options, and
 * runCollectionFetch has the shared library run it. The result keeps the query and the change
 * sequence the fetch reported.
 */
#include "platform/photos/PHCollection.h"

#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHCollectionList.h"
#include "platform/photos/PHFetchQuery.h"
#include "platform/photos/PHPhotoLibrary.h"

namespace {

// A copy lets the query outlive the caller's options; null becomes default options, so
// query->options is set in both fetches.
std::shared_ptr<const PHFetchOptions> copyOptions(const PHFetchOptions* options)
{
    return options ? std::make_shared<PHFetchOptions>(*options) : std::make_shared<PHFetchOptions>();
}

PHFetchResultPtr<PHCollection> runCollectionFetch(std::shared_ptr<PHFetchQuery> query)
{
    qint64 sequence = -1;
    // The fetch must come before the move on the next line, which leaves `query` null.
    auto objects = PHPhotoLibrary::sharedPhotoLibrary()->fetchObjects(*query, nullptr, &sequence);
    auto result = std::make_shared<PHFetchResult<PHCollection>>(std::move(objects), std::move(query));
    result->setFetchSequence(sequence);
    return result;
}

} // namespace

// The suffix follows isList, so the identifier tells folders from albums. The base is initialised
// before m_record, so record.uuid is read before the record is moved away.
PHCollection::PHCollection(PHCollectionRecord record)
    : PHObject(record.uuid + (record.isList ? PHLocalIdentifier::collectionListSuffix : PHLocalIdentifier::assetCollectionSuffix)),
      m_record(std::move(record))
{
}

PHCollection::~PHCollection() = default;

QString PHCollection::localIdentifier() const
{
    return PHObject::localIdentifier();
}

bool PHCollection::canPerformEditOperation(PHCollectionEditOperation) const
{
    return false;
}

QVariant PHCollection::valueForKey(const QString& key) const
{
    // Drops a leading "self.", five characters: "self.title" becomes "title", which answers like
    // "localizedTitle".
    const QString k = key.startsWith(QLatin1String("self.")) ? key.mid(5) : key;
    if (k == QLatin1String("localIdentifier"))
        return localIdentifier();
    if (k == QLatin1String("localizedTitle") || k == QLatin1String("title"))
        return localizedTitle();
    // Type and subtype share one pair of fields for albums and folders, so isList decides which
    // key names answer; the wrong kind falls through to an invalid value.
    if (k == QLatin1String("assetCollectionType") && !m_record.isList)
        return m_record.type;
    if (k == QLatin1String("assetCollectionSubtype") && !m_record.isList)
        return m_record.subtype;
    if (k == QLatin1String("collectionListType") && m_record.isList)
        return m_record.type;
    if (k == QLatin1String("collectionListSubtype") && m_record.isList)
        return m_record.subtype;
    // An uncounted album (-1) gives an invalid value, while a counted empty one gives 0.
    if (k == QLatin1String("estimatedAssetCount") && m_record.estimatedCount >= 0 && !m_record.isList)
        return m_record.estimatedCount;
    if (k == QLatin1String("startDate") && m_record.startDate.isValid())
        return m_record.startDate;
    if (k == QLatin1String("endDate") && m_record.endDate.isValid())
        return m_record.endDate;
    return {};
}

PHFetchResultPtr<PHCollection> PHCollection::fetchCollectionsInCollectionList(
    const std::shared_ptr<PHCollectionList>& collectionList, const PHFetchOptions* options)
{
    auto query = std::make_shared<PHFetchQuery>();
    query->entity = PHFetchQuery::Collections;
    query->scope = PHFetchQuery::InCollection;
    query->options = copyOptions(options);
    if (collectionList)
        query->containerUUID = PHLocalIdentifier::uuidOf(collectionList->localIdentifier(), PHLocalIdentifier::collectionListSuffix);
    // A null folder, or one whose identifier yields no UUID, gets an empty result without a
    // library call.
    if (query->containerUUID.isEmpty())
        return std::make_shared<PHFetchResult<PHCollection>>(QList<PHObjectPtr>(), std::move(query));
    return runCollectionFetch(std::move(query));
}

PHFetchResultPtr<PHCollection> PHCollection::fetchTopLevelUserCollectionsWithOptions(const PHFetchOptions* options)
{
    auto query = std::make_shared<PHFetchQuery>();
    query->entity = PHFetchQuery::Collections;
    query->scope = PHFetchQuery::TopLevel;
    query->options = copyOptions(options);
    return runCollectionFetch(std::move(query));
}
