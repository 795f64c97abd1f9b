/*
 * Answers the LibraryServices calls by forwarding them: identifiers come from the free functions
 * of FileIdentifier, database, signature and index work goes to the shared AssetMetadataManager,
 * and AssetInfo records come from the shared PhotoLibraryCache. The class adds no fields, so what
 * state there is lives behind those shared objects. Callers get a record from assetInfoForAsset or
 * from the completion of updateAssetInfoForAsset and hand it back to the assetInfo methods, which
 * unpack it and accept null.
 */
#include "LumoraExtension/library/FileLibraryServices.h"

#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PhotoLibraryCache.h"
#include "platform/photos/PHAssetResource.h"

void FileLibraryServices::install()
{
    // From here on the shared pointer held by LibraryServices owns the instance; nothing in this
    // class keeps another reference to it.
    LibraryServices::setShared(std::make_shared<FileLibraryServices>());
}

QUrl FileLibraryServices::fileAssetURL(const std::shared_ptr<PHAsset>& asset) const
{
    // The pointer form of dynamic_cast gives null for a null asset as well as for an asset of
    // another class, so the single test below covers both and answers an empty URL.
    const auto* file = dynamic_cast<const PHURLAsset*>(asset.get());
    return file ? file->url() : QUrl();
}

QString FileLibraryServices::identifierForAsset(const std::shared_ptr<PHAsset>& asset) const
{
    // The leading :: selects the free function. Without it the name would resolve to this method,
    // which would call itself without end.
    return ::identifierForAsset(asset);
}

QString FileLibraryServices::identifierForFullFilePath(const QString& path) const
{
    // Qualified for the same reason as in identifierForAsset.
    return ::identifierForFullFilePath(path);
}

qint64 FileLibraryServices::databaseIDForAsset(const std::shared_ptr<PHAsset>& asset)
{
    return AssetMetadataManager::sharedAssetMetadataManager()->databaseIDForAsset(asset);
}

bool FileLibraryServices::processDocumentForOriginalFile(const QString& imagePath, const QString& oldEditDocumentPath,
                                                         bool force)
{
    return AssetMetadataManager::sharedAssetMetadataManager()->processDocumentForOriginalFile(imagePath, oldEditDocumentPath,
                                                                                             force);
}

void FileLibraryServices::storeSignatureForAsset(const std::shared_ptr<PHAsset>& asset, bool checkAdjusted,
                                                 const std::shared_ptr<EditDocument>& document, bool force)
{
    AssetMetadataManager::sharedAssetMetadataManager()->storeSignatureForAsset(asset, checkAdjusted, document, force);
}

void FileLibraryServices::updateIndexForAssets(const QList<std::shared_ptr<PHAsset>>& assets, const QString& identifier,
                                               const QString& indexerName, std::function<void(bool success)> completion)
{
    AssetMetadataManager::sharedAssetMetadataManager()->updateIndexForAssets(assets, identifier, indexerName,
                                                                           std::move(completion));
}

std::shared_ptr<AssetInfo> FileLibraryServices::assetInfoForAsset(const std::shared_ptr<PHAsset>& asset,
                                                                  bool createIfNotPresent)
{
    return PhotoLibraryCache::sharedLibraryCache().assetInfoForAsset(asset, createIfNotPresent);
}

// Narrows the cache's handlers to the simpler ones of this interface: of five progress arguments
// only the number is passed on, and of four completion arguments only the record and the error.
// The lambdas hold copies of the caller's handlers, so these stay valid even if they are called
// after this method has returned.
void FileLibraryServices::updateAssetInfoForAsset(const std::shared_ptr<PHAsset>& asset, bool downloadIfMissing,
                                                  bool fetchRAW, bool isRAW, bool preferJPEGforRAWPlusJPEGOriginal,
                                                  std::function<void(double progress)> progressHandler,
                                                  AssetInfoCompletion completionHandler)
{
    PhotoLibraryCache::sharedLibraryCache().updateAssetInfoForAsset(
        asset, downloadIfMissing, fetchRAW, isRAW, preferJPEGforRAWPlusJPEGOriginal,
        [progressHandler](double progress, bool*, bool, const QString&, bool) {
            // Either handler may be empty, and calling an empty std::function would throw
            // std::bad_function_call.
            if (progressHandler)
                progressHandler(progress);
        },
        [completionHandler](const std::shared_ptr<AssetInfo>& info, bool, const NSError& error, bool) {
            if (completionHandler)
                completionHandler(info, error);
        });
}

std::shared_ptr<PHAsset> FileLibraryServices::assetInfoAsset(const std::shared_ptr<AssetInfo>& info) const
{
    return info ? info->asset() : nullptr;
}

QString FileLibraryServices::assetInfoOriginalFilename(const std::shared_ptr<AssetInfo>& info) const
{
    // A null record and a record without a resource both give a null string, so the caller cannot
    // tell the two apart from the answer.
    return info && info->assetResource() ? info->assetResource()->originalFilename() : QString();
}

QString FileLibraryServices::assetInfoUniformTypeIdentifier(const std::shared_ptr<AssetInfo>& info) const
{
    return info && info->assetResource() ? info->assetResource()->uniformTypeIdentifier() : QString();
}

bool FileLibraryServices::assetInfoIsRAWPlusJPEG(const std::shared_ptr<AssetInfo>& info) const
{
    // The test of the pointer comes first, so a null record answers false without being
    // dereferenced.
    return info && info->isRAWPlusJPEG();
}

bool FileLibraryServices::assetInfoHasRAW(const std::shared_ptr<AssetInfo>& info) const
{
    return info && info->hasRAW();
}

std::shared_ptr<PHContentEditingInput> FileLibraryServices::assetInfoEditingContentEditingInput(
    const std::shared_ptr<AssetInfo>& info) const
{
    return info ? info->editingContentEditingInput() : nullptr;
}

void FileLibraryServices::clearAssetInfoCaches(const std::shared_ptr<AssetInfo>& info)
{
    if (info)
        info->clearCaches();
}
