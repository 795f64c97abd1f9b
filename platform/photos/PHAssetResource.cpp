/*
 * Wraps stored resource records in objects and finds them for one asset or many. Both lookups cut
 * the asset suffix off the local identifier, query the library by the remaining uuid and make a
 * new object for each record. Database errors are dropped on the way, so a caller cannot tell a
 * failed query from an asset without resources.
 */
#include "platform/photos/PHAssetResource.h"

#include "platform/photos/PHAsset.h"
#include "platform/photos/PHPhotoLibrary.h"

PHAssetResource::PHAssetResource(PHResourceRecord record) : m_record(std::move(record)) {}

PHAssetResource::~PHAssetResource() = default;

QString PHAssetResource::assetLocalIdentifier() const
{
    // Without an owner the answer is empty, not a bare suffix that could pass for an identifier.
    return m_record.assetUUID.isEmpty() ? QString() : m_record.assetUUID + PHLocalIdentifier::assetSuffix;
}

QString PHAssetResource::description() const
{
    // Goes through the virtual accessors so that subclasses show their own values. The three
    // strings are filled in by one arg call, so a filename containing "%6" is not expanded again.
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

QList<QList<PHAssetResourcePtr>> PHAssetResource::assetResourcesForAssets(const QList<std::shared_ptr<PHAsset>>& assets)
{
    // Sized up front so that entry i belongs to asset i, even when that asset is null or has no
    // resources.
    QList<QList<PHAssetResourcePtr>> out(assets.size());
    QStringList uuids;
    uuids.reserve(assets.size());
    for (const auto& asset : assets) {
        const QString uuid =
            asset ? PHLocalIdentifier::uuidOf(asset->localIdentifier(), PHLocalIdentifier::assetSuffix) : QString();
        uuids.append(uuid);
    }
    // The query skips empty uuids, but uuids keeps them as place holders: for {A, null, B} it asks
    // for two assets and leaves out[1] empty.
    QStringList wanted = uuids;
    wanted.removeAll(QString());
    if (wanted.isEmpty())
        return out;
    QHash<QString, QList<PHResourceRecord>> records;
    PHPhotoLibrary::sharedPhotoLibrary()->withDatabase([&](PHLibraryDatabase* database, const NSError&) {
        if (database)
            records = database->resourcesForAssets(wanted, nullptr);
    });
    // Walking the input, not the hash, restores the caller's order and gives an asset listed twice
    // its resources both times.
    for (qsizetype i = 0; i < uuids.size(); ++i)
        for (const PHResourceRecord& r : records.value(uuids.at(i)))
            out[i].append(std::make_shared<PHAssetResource>(r));
    return out;
}
