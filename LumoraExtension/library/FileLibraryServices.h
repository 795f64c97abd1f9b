#pragma once

#include "LumoraExtension/model/LibraryServices.h"

/// The library layer's answers to the documents and the prefetcher: file assets are
/// PHURLAssets named by their file identifiers, the shared PhotoLibraryCache keeps the
/// AssetInfo records and loads editing inputs, and the metadata operations go to the shared
/// AssetMetadataManager. The bookmark lists are not built yet: those succeed doing nothing.
class FileLibraryServices : public LibraryServices {
public:
    /// Installs a new instance as the shared services.
    static void install();

    QUrl fileAssetURL(const std::shared_ptr<PHAsset>& asset) const override;
    QString identifierForAsset(const std::shared_ptr<PHAsset>& asset) const override;
    QString identifierForFullFilePath(const QString& path) const override;

    qint64 databaseIDForAsset(const std::shared_ptr<PHAsset>& asset) override;
    bool processDocumentForOriginalFile(const QString& imagePath, const QString& oldEditDocumentPath, bool force) override;
    void storeSignatureForAsset(const std::shared_ptr<PHAsset>& asset, bool checkAdjusted,
                                const std::shared_ptr<EditDocument>& document, bool force) override;
    void updateIndexForAssets(const QList<std::shared_ptr<PHAsset>>& assets, const QString& identifier,
                              const QString& indexerName, std::function<void(bool success)> completion) override;

    std::shared_ptr<AssetInfo> assetInfoForAsset(const std::shared_ptr<PHAsset>& asset, bool createIfNotPresent) override;
    void updateAssetInfoForAsset(const std::shared_ptr<PHAsset>& asset, bool downloadIfMissing, bool fetchRAW, bool isRAW,
                                 bool preferJPEGforRAWPlusJPEGOriginal, std::function<void(double progress)> progressHandler,
                                 AssetInfoCompletion completionHandler) override;

    std::shared_ptr<PHAsset> assetInfoAsset(const std::shared_ptr<AssetInfo>& info) const override;
    QString assetInfoOriginalFilename(const std::shared_ptr<AssetInfo>& info) const override;
    QString assetInfoUniformTypeIdentifier(const std::shared_ptr<AssetInfo>& info) const override;
    bool assetInfoIsRAWPlusJPEG(const std::shared_ptr<AssetInfo>& info) const override;
    bool assetInfoHasRAW(const std::shared_ptr<AssetInfo>& info) const override;
    std::shared_ptr<PHContentEditingInput> assetInfoEditingContentEditingInput(
        const std::shared_ptr<AssetInfo>& info) const override;
    void clearAssetInfoCaches(const std::shared_ptr<AssetInfo>& info) override;
};
