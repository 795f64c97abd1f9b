#include "LumoraExtension/library/OVAssetCollectionService.h"

#include "platform/foundation/NSProcessInfo.h"
#include "platform/photos/PHAssetCollection.h"

namespace {
bool catalinaOrLater()
{
    return NSProcessInfo::processInfo().isOperatingSystemAtLeastVersion({10, 15, 0});
}
} // namespace

OVAssetCollectionService::OVAssetCollectionService()
{
    m_localIdentifierToSpecialIdentifierDictionary.reserve(100);
}

OVAssetCollectionService& OVAssetCollectionService::sharedAssetCollectionService()
{
    static OVAssetCollectionService service;
    return service;
}

void OVAssetCollectionService::trackAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                                    const QString& specialIdentifier)
{
    if (!collection)
        return;
    std::lock_guard guard(m_lock);
    m_localIdentifierToSpecialIdentifierDictionary.insert(collection->localIdentifier(), specialIdentifier);
}

QString OVAssetCollectionService::localIdentifierToSpecialIdentifier(const QString& localIdentifier) const
{
    if (localIdentifier.isNull())
        return {};
    std::lock_guard guard(m_lock);
    return m_localIdentifierToSpecialIdentifierDictionary.value(localIdentifier, localIdentifier);
}

std::shared_ptr<PHAssetCollection> OVAssetCollectionService::transientAssetCollectionWithAssets(
    const QList<std::shared_ptr<PHAsset>>& assets, const QString& title, const QString& specialIdentifier)
{
    if (!catalinaOrLater())
        return nullptr;
    auto collection = PHAssetCollection::transientAssetCollectionWithAssets(assets, title);
    trackAssetCollection(collection, specialIdentifier);
    return collection;
}

std::shared_ptr<PHAssetCollection> OVAssetCollectionService::transientAssetCollectionWithAssetFetchResult(
    const std::shared_ptr<PHFetchResult<PHAsset>>& fetchResult, const QString& title, const QString& specialIdentifier)
{
    if (!catalinaOrLater())
        return nullptr;
    auto collection = PHAssetCollection::transientAssetCollectionWithAssetFetchResult(fetchResult, title);
    trackAssetCollection(collection, specialIdentifier);
    return collection;
}
