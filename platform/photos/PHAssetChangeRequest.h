#pragma once

#include "platform/foundation/NSObject.h"
#include "platform/photos/PHObjectPlaceholder.h"

#include <QList>
#include <QUrl>
#include <memory>

class PHAsset;
class PHContentEditingOutput;

/// Creates, changes or deletes assets. Only inside a change block of
/// PHPhotoLibrary::performChanges; each call becomes one step of the block's transaction, in
/// call order. A request made outside a block is logged and does nothing.
class PHAssetChangeRequest : public NSObject {
    LM_OBJECT(PHAssetChangeRequest)
public:
    /// Copies an image file into the library as a new asset (the file itself is only read).
    static std::shared_ptr<PHAssetChangeRequest> creationRequestForAssetFromImageAtFileURL(const QUrl& fileURL);
    /// Internal, for the command-line tool that plays the Photos application: a new asset from
    /// an image, movie or sound file, with `alternatePhotoURLs` as its other resources: a RAW
    /// beside its JPEG is an alternate photo; a movie beside a photo is its paired video and
    /// makes the asset a live photo. `notDownloaded` keeps the originals in the library's cloud
    /// folder, as if never downloaded; `mediaSubtypes` are what the camera reported of the shot
    /// (HDR, panorama, …). Files are placed as for creationRequestForAssetFromImageAtFileURL.
    static std::shared_ptr<PHAssetChangeRequest> creationRequestForAssetFromFiles(const QUrl& fileURL,
                                                                                  const QList<QUrl>& alternatePhotoURLs,
                                                                                  bool notDownloaded,
                                                                                  unsigned mediaSubtypes = 0);
    /// A request that changes the asset; a missing asset makes the block fail.
    static std::shared_ptr<PHAssetChangeRequest> changeRequestForAsset(const std::shared_ptr<PHAsset>& asset);
    /// Moves the assets to the trash; their files are kept.
    static void deleteAssets(const QList<std::shared_ptr<PHAsset>>& assets);

    /// The new asset of a creation request (nullptr for other requests).
    PHObjectPlaceholderPtr placeholderForCreatedAsset() const { return m_placeholder; }

    void setFavorite(bool favorite);
    void setHidden(bool hidden);
    /// Stores the output's rendered JPEG as the asset's current photo and its adjustment data
    /// beside it. The original is never touched. An output without adjustment data or without a
    /// rendered JPEG makes the block fail.
    void setContentEditingOutput(const std::shared_ptr<PHContentEditingOutput>& output);
    /// Drops the rendered photo and adjustment data: the asset shows its original again.
    void revertAssetContentToOriginal();

    /// Internal: a request for the asset of that UUID ("" when there is none).
    explicit PHAssetChangeRequest(QString assetUUID, PHObjectPlaceholderPtr placeholder = nullptr)
        : m_uuid(std::move(assetUUID)), m_placeholder(std::move(placeholder))
    {
    }

private:
    void setFlag(const QString& column, bool value, const char* what);

    QString m_uuid;
    PHObjectPlaceholderPtr m_placeholder;
};

using PHAssetChangeRequestPtr = std::shared_ptr<PHAssetChangeRequest>;
