#pragma once

#include "LumoraExtension/model/LibraryServices.h"

#include <QHash>
#include <mutex>

/// The library layer's answers to the documents and the prefetcher: file assets are
/// PHURLAssets named by their file identifiers, and the photo library cache keeps one
/// AssetInfo per photo. The metadata store, the bookmark lists and the record updates are not
/// built yet: those operations succeed doing nothing (no row id, nothing migrated or
/// recorded, the record as it is).
class FileLibraryServices : public LibraryServices {
public:
    /// Installs a new instance as the shared services.
    static void install();

    QUrl fileAssetURL(const std::shared_ptr<PHAsset>& asset) const override;
    QString identifierForAsset(const std::shared_ptr<PHAsset>& asset) const override;
    QString identifierForFullFilePath(const QString& path) const override;

    std::shared_ptr<AssetInfo> assetInfoForAsset(const std::shared_ptr<PHAsset>& asset, bool createIfNotPresent) override;

    std::shared_ptr<PHAsset> assetInfoAsset(const std::shared_ptr<AssetInfo>& info) const override;
    QString assetInfoOriginalFilename(const std::shared_ptr<AssetInfo>& info) const override;
    QString assetInfoUniformTypeIdentifier(const std::shared_ptr<AssetInfo>& info) const override;
    bool assetInfoIsRAWPlusJPEG(const std::shared_ptr<AssetInfo>& info) const override;
    bool assetInfoHasRAW(const std::shared_ptr<AssetInfo>& info) const override;
    std::shared_ptr<PHContentEditingInput> assetInfoEditingContentEditingInput(
        const std::shared_ptr<AssetInfo>& info) const override;
    void clearAssetInfoCaches(const std::shared_ptr<AssetInfo>& info) override;

private:
    std::mutex m_lock;
    QHash<QString, std::shared_ptr<AssetInfo>> m_assetInfos;
};
