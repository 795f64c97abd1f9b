#pragma once

#include "platform/foundation/NSError.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class AssetInfo;
class EditDocument;
class PHAsset;
class PHContentEditingInput;

/// What the edit documents and the prefetcher ask of the library layer, which sits above them
/// (it links the model and the renderer, never the reverse): file assets, the metadata store,
/// the bookmark lists and the photo library cache with its asset records. The library installs
/// its implementation at start; until then, and for every operation an implementation leaves
/// out, the default bodies answer as a library without records would: no file URL, nothing
/// migrated, nothing recorded, success.
///
/// Thread-safety: implementations are called from the main thread, the thumbnailer's and the
/// prefetcher's threads.
class LibraryServices {
public:
    virtual ~LibraryServices() = default;

    /// The installed implementation (never null).
    static std::shared_ptr<LibraryServices> shared();
    /// Installs an implementation; nullptr goes back to the defaults.
    static void setShared(std::shared_ptr<LibraryServices> services);

    // Assets ----------------------------------------------------------------------------------
    /// A file asset's URL; empty for a Photos library photo or no asset.
    virtual QUrl fileAssetURL(const std::shared_ptr<PHAsset>& asset) const;
    bool isURLAsset(const std::shared_ptr<PHAsset>& asset) const { return !fileAssetURL(asset).isEmpty(); }
    /// A file asset's file identifier (null when the file cannot be examined), else the
    /// photo's local identifier.
    virtual QString identifierForAsset(const std::shared_ptr<PHAsset>& asset) const;
    /// "(name)-(extension)-inode-birth seconds-birth nanoseconds" of the file; null when it
    /// cannot be examined.
    virtual QString identifierForFullFilePath(const QString& path) const;

    // Metadata store --------------------------------------------------------------------------
    virtual qint64 databaseIDForAsset(const std::shared_ptr<PHAsset>& asset);
    /// Moves a legacy edit document (and its ".jpg" preview) into place for the image file;
    /// YES when something was moved.
    virtual bool processDocumentForOriginalFile(const QString& imagePath, const QString& oldEditDocumentPath, bool force);
    /// The document is valid for the call only (it may be one being released).
    virtual void storeSignatureForAsset(const std::shared_ptr<PHAsset>& asset, bool checkAdjusted,
                                        const std::shared_ptr<EditDocument>& document, bool force);
    virtual void updateIndexForAssets(const QList<std::shared_ptr<PHAsset>>& assets, const QString& identifier,
                                      const QString& indexerName, std::function<void(bool success)> completion);

    // Bookmark lists --------------------------------------------------------------------------
    /// Keeps a bookmark of the URL at `index` of the named list; the bookmark's error, or a nil
    /// error on success or when the URL is listed already.
    virtual NSError insertURLIntoBookmarkList(const QString& listName, const QUrl& url, qsizetype index);

    // Photo library cache ---------------------------------------------------------------------
    virtual std::shared_ptr<AssetInfo> assetInfoForAsset(const std::shared_ptr<PHAsset>& asset, bool createIfNotPresent);
    using AssetInfoCompletion = std::function<void(const std::shared_ptr<AssetInfo>& info, const NSError& error)>;
    /// Brings the record's editing input up to date, choosing the RAW or the JPEG original of a
    /// RAW+JPEG pair; the completion may come on any thread.
    virtual void updateAssetInfoForAsset(const std::shared_ptr<PHAsset>& asset, bool downloadIfMissing, bool fetchRAW,
                                         bool isRAW, bool preferJPEGforRAWPlusJPEGOriginal,
                                         std::function<void(double progress)> progressHandler,
                                         AssetInfoCompletion completionHandler);

    // Asset records (plain reads; a missing record reads as empty) ----------------------------
    virtual std::shared_ptr<PHAsset> assetInfoAsset(const std::shared_ptr<AssetInfo>& info) const;
    virtual QString assetInfoOriginalFilename(const std::shared_ptr<AssetInfo>& info) const;
    virtual QString assetInfoUniformTypeIdentifier(const std::shared_ptr<AssetInfo>& info) const;
    virtual bool assetInfoIsRAWPlusJPEG(const std::shared_ptr<AssetInfo>& info) const;
    virtual bool assetInfoHasRAW(const std::shared_ptr<AssetInfo>& info) const;
    virtual std::shared_ptr<PHContentEditingInput> assetInfoEditingContentEditingInput(
        const std::shared_ptr<AssetInfo>& info) const;
    virtual void clearAssetInfoCaches(const std::shared_ptr<AssetInfo>& info);
};
