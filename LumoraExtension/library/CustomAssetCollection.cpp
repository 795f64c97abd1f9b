/*
 * Presents a wrapped library collection as an album with its own type, count and key assets. The
 * constructor stores the collection and fetches the key assets at once; these stay cached until
 * updateKeyAssets runs again, whereas identifier, title and dates are read from the wrapped
 * collection on each call. After the underlying collection is replaced through its setter,
 * updateKeyAssets has to be called to bring the key assets in line.
 */
#include "LumoraExtension/library/CustomAssetCollection.h"

#include "LumoraExtension/library/CustomSmartAssetCollection.h"
#include "LumoraExtension/library/OVAssetCollectionService.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "platform/photos/NSSortDescriptor.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHFetchResult.h"

CustomAssetCollection::CustomAssetCollection(const std::shared_ptr<PHAssetCollection>& collection, long long assetCount)
    : m_underlying(collection), m_assetCount(assetCount)
{
    updateKeyAssets();
}

CustomAssetCollection::~CustomAssetCollection() = default;

void CustomAssetCollection::updateKeyAssets()
{
    // Cleared first, so that either early return leaves both empty instead of keeping assets from
    // an earlier collection.
    m_firstKeyAsset.reset();
    m_lastKeyAsset.reset();
    if (!m_underlying)
        return;
    PHFetchOptions options;
    // Ascending order fixes the roles below: with sort values 10, 20 and 30, the first key asset
    // is 10 and the last is 30.
    options.setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey(PhotoLibrary::defaultSortKey(), true)});
    const auto assets = PHAsset::fetchAssetsInAssetCollection(m_underlying, &options);
    if (!assets)
        return;
    m_firstKeyAsset = assets->firstObject();
    m_lastKeyAsset = assets->lastObject();
}

std::shared_ptr<PHAsset> CustomAssetCollection::keyAssetForDescendingOrder(bool descending) const
{
    // A descending list begins with the highest sort value, which is the last asset of the
    // ascending fetch.
    return descending ? m_lastKeyAsset : m_firstKeyAsset;
}

QString CustomAssetCollection::localIdentifier() const
{
    if (!m_underlying)
        return {};
    return OVAssetCollectionService::sharedAssetCollectionService().localIdentifierToSpecialIdentifier(
        m_underlying->localIdentifier());
}

QString CustomAssetCollection::localizedTitle() const { return PhotoLibrary::collectionTitle(m_underlying); }

bool CustomAssetCollection::canPerformEditOperation(PHCollectionEditOperation) const { return true; }

// Without an underlying collection this is a null QDateTime, so callers should check isValid().
QDateTime CustomAssetCollection::startDate() const { return m_underlying ? m_underlying->startDate() : QDateTime(); }

QDateTime CustomAssetCollection::endDate() const { return m_underlying ? m_underlying->endDate() : QDateTime(); }

QString CustomAssetCollection::description() const
{
    return QStringLiteral("<%1: %2> %3, title:\"%4\" assetCollectionType=%5/%6")
        .arg(className(), QString::asprintf("%p", static_cast<const void*>(this)), localIdentifier(), localizedTitle())
        .arg(m_type)
        .arg(m_subtype);
}

std::shared_ptr<PHAssetCollection> CustomAssetCollection::unwrapped(const std::shared_ptr<PHAssetCollection>& collection)
{
    // Removes one wrapper layer only. A null argument fails the cast and comes back as null.
    if (const auto* wrapper = dynamic_cast<const CustomAssetCollection*>(collection.get()))
        return wrapper->underlyingCollection();
    return collection;
}

CustomSmartAssetCollection::CustomSmartAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                                       long long assetCount)
    : CustomAssetCollection(collection, assetCount)
{
    // Runs after the base constructor, replacing the plain album type set by the member defaults.
    setAssetCollectionType(PHAssetCollectionTypeSmartAlbum);
    setAssetCollectionSubtype(PHAssetCollectionSubtypeAlbumRegular);
}
