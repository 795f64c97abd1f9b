#include "LumoraExtension/library/FileLibraryServices.h"

#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/photos/PHAssetResource.h"

void FileLibraryServices::install()
{
    LibraryServices::setShared(std::make_shared<FileLibraryServices>());
}

QUrl FileLibraryServices::fileAssetURL(const std::shared_ptr<PHAsset>& asset) const
{
    const auto* file = dynamic_cast<const PHURLAsset*>(asset.get());
    return file ? file->url() : QUrl();
}

QString FileLibraryServices::identifierForAsset(const std::shared_ptr<PHAsset>& asset) const
{
    return ::identifierForAsset(asset);
}

QString FileLibraryServices::identifierForFullFilePath(const QString& path) const
{
    return ::identifierForFullFilePath(path);
}

std::shared_ptr<AssetInfo> FileLibraryServices::assetInfoForAsset(const std::shared_ptr<PHAsset>& asset,
                                                                  bool createIfNotPresent)
{
    if (!asset)
        return nullptr;
    const QString key = asset->localIdentifier();
    std::lock_guard<std::mutex> guard(m_lock);
    auto info = m_assetInfos.value(key);
    if (!info && createIfNotPresent) {
        info = AssetInfo::assetInfoWithAsset(asset);
        m_assetInfos.insert(key, info);
    }
    return info;
}

std::shared_ptr<PHAsset> FileLibraryServices::assetInfoAsset(const std::shared_ptr<AssetInfo>& info) const
{
    return info ? info->asset() : nullptr;
}

QString FileLibraryServices::assetInfoOriginalFilename(const std::shared_ptr<AssetInfo>& info) const
{
    return info && info->assetResource() ? info->assetResource()->originalFilename() : QString();
}

QString FileLibraryServices::assetInfoUniformTypeIdentifier(const std::shared_ptr<AssetInfo>& info) const
{
    return info && info->assetResource() ? info->assetResource()->uniformTypeIdentifier() : QString();
}

bool FileLibraryServices::assetInfoIsRAWPlusJPEG(const std::shared_ptr<AssetInfo>& info) const
{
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
