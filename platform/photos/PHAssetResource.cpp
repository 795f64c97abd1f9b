#include "platform/photos/PHAssetResource.h"

#include "platform/photos/PHAsset.h"
#include "platform/photos/PHPhotoLibrary.h"

PHAssetResource::PHAssetResource(PHResourceRecord record) : m_record(std::move(record)) {}

PHAssetResource::~PHAssetResource() = default;

QString PHAssetResource::assetLocalIdentifier() const
{
    return m_record.assetUUID.isEmpty() ? QString() : m_record.assetUUID + PHLocalIdentifier::assetSuffix;
}

QString PHAssetResource::description() const
{
    return QStringLiteral("<%1: %2> type=%3 uti=%4 filename=%5 assetLocalIdentifier=%6")
        .arg(className())
        .arg(quintptr(this), 0, 16)
        .arg(int(type()))
        .arg(uniformTypeIdentifier(), originalFilename(), assetLocalIdentifier());
}

QList<PHAssetResourcePtr> PHAssetResource::assetResourcesForAsset(const std::shared_ptr<PHAsset>& asset)
{
    QList<PHAssetResourcePtr> out;
    if (!asset)
        return out;
    const QString uuid = PHLocalIdentifier::uuidOf(asset->localIdentifier(), PHLocalIdentifier::assetSuffix);
    if (uuid.isEmpty())
        return out;
    PHPhotoLibrary::sharedPhotoLibrary()->withDatabase([&](PHLibraryDatabase* database, const NSError&) {
        if (!database)
            return;
        for (const PHResourceRecord& r : database->resourcesForAsset(uuid, nullptr))
            out.append(std::make_shared<PHAssetResource>(r));
    });
    return out;
}
