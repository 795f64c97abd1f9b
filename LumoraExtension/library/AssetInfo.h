#pragma once

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"
#include "platform/graphics/CGGeometry.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <mutex>

#include <functional>

class AVAsset;
class CGImage;
class CIContext;
class CIImage;
class DispatchQueue;
class PHAsset;
class PHAssetResource;
class PHContentEditingInput;
class PHImageManager;

/// Posted with the asset as object when a full-size preview or a fresh editing input arrived.
inline const QString kFullSizePreviewLoadedNotification = QStringLiteral("Full Size Preview Loaded Notification");
/// Sent with the asset as object (observers filter by identity) and, as user info, "Asset"
/// (local identifier), "Progress", "Status" ("Starting", "Downloading", "Finished") and
/// "ShowIndicator" (more than a second since the load began).
inline const QString kDownloadingFullSizeNotification = QStringLiteral("Downloading Full Size Notification");
/// A download that stopped (never a failure): object the asset, user info "Asset".
inline const QString kStoppedDownloadingFullSizeNotification = QStringLiteral("Stopped Downloading Full Size Notification");
/// Object: the asset whose full-size preview could not be made.
inline const QString kFullSizePreviewLoadFailureNotification = QStringLiteral("Full Size Preview Load Failure Notification");
/// Object: the AVAsset about to be dropped (possibly none), so that players let go of it.
inline const QString kWillDeallocateAVPlayerNotification = QStringLiteral("Will Deallocate AVPlayer Notification");

/// The editing record of one asset, library photo or file: which resource is the original and
/// whether the asset is RAW, RAW+JPEG, adjusted or has a base photo (decided once, at creation),
/// the original's bytes and type for the editor, the editing input and metadata the library
/// cache fetched, and the previews with their metadata.
///
/// Fields that load queues write and the main thread reads are guarded; the classification is
/// immutable. One full-size download may run in the whole process; its request identifier is
/// shared by every object and read and written only on the receiving object's "Statics" queue.
class AssetInfo : public NSObject {
    LM_OBJECT(AssetInfo)
public:
    using PlaceholderCompletion =
        std::function<void(bool success, const NSError& error, const std::shared_ptr<CIImage>& image)>;

    /// Classifies the asset's resources; for a file asset also takes over its in-memory
    /// original and that original's type.
    static std::shared_ptr<AssetInfo> assetInfoWithAsset(const std::shared_ptr<PHAsset>& asset);
    /// Classifies the asset's resources: a RAW photo resource wins over every other photo
    /// resource (the last RAW one among several); otherwise the first photo, video or audio
    /// resource is the original.
    explicit AssetInfo(const std::shared_ptr<PHAsset>& asset);
    AssetInfo(const std::shared_ptr<PHAsset>& asset, const std::shared_ptr<PHAssetResource>& assetResource,
              bool hasAdjustments, bool hasRAW, const QString& uti, bool isRAWPlusJPEG, bool hasBasePhoto);
    ~AssetInfo() override;

    // Classification.
    std::shared_ptr<PHAsset> asset() const { return m_asset; }
    /// The resource chosen as the original; nullptr when the asset has none.
    std::shared_ptr<PHAssetResource> assetResource() const { return m_assetResource; }
    bool hasAdjustments() const { return m_hasAdjustments; }
    bool hasRAW() const { return m_hasRAW; }
    bool isRAWPlusJPEG() const { return m_isRAWPlusJPEG; }
    bool hasBasePhoto() const { return m_hasBasePhoto; }

    // State of loading.
    bool loadingFullSize() const { return m_loadingFullSize; }
    void setLoadingFullSize(bool loading) { m_loadingFullSize = loading; }
    bool fullSizePreviewFailedToLoad() const { return m_fullSizePreviewFailedToLoad; }
    void setFullSizePreviewFailedToLoad(bool failed) { m_fullSizePreviewFailedToLoad = failed; }
    bool originalInCloud() const { return m_originalInCloud; }
    void setOriginalInCloud(bool inCloud) { m_originalInCloud = inCloud; }
    std::uint32_t previewScaledImageOrientation() const { return m_previewScaledImageOrientation; }
    void setPreviewScaledImageOrientation(std::uint32_t orientation) { m_previewScaledImageOrientation = orientation; }
    NSError loadingError() const;
    void setLoadingError(const NSError& error);

    // The original for editing.
    /// The original data's type: the RAW resource's, or a file asset's own.
    QString uti() const;
    void setUti(const QString& uti);
    QByteArray rawImageData() const;
    void setRawImageData(const QByteArray& data);
    qint64 fileSizeInBytes() const;
    void setFileSizeInBytes(qint64 size);
    /// The stored name, else the name of the asset's first photo, video or audio resource
    /// (computed once); null when the asset has no resources.
    QString originalFileName();
    void setOriginalFileName(const QString& name);
    static QString originalFileNameForAsset(const std::shared_ptr<PHAsset>& asset);

    // Previews, inputs and metadata.
    std::shared_ptr<CIImage> previewFullSizeImage() const;
    void setPreviewFullSizeImage(const std::shared_ptr<CIImage>& image);
    std::shared_ptr<CIImage> previewScaledImage() const;
    void setPreviewScaledImage(const std::shared_ptr<CIImage>& image);
    QVariantMap previewMetadataDictionary() const;
    void updatePreviewMetadataDictionary(const QVariantMap& metadata);
    std::shared_ptr<PHContentEditingInput> editingContentEditingInput() const;
    QVariantMap editingMetadataDictionary() const;
    std::shared_ptr<CIImage> temporaryPlaceholderImage() const;
    void setTemporaryPlaceholderImage(const std::shared_ptr<CIImage>& image);
    std::shared_ptr<CIImage> extensionPlaceholderImage() const;
    std::shared_ptr<CIContext> renderingContext() const;
    void setRenderingContext(const std::shared_ptr<CIContext>& context);
    CGSize highQualityPlaceholderImageSize() const;
    void setHighQualityPlaceholderImageSize(CGSize size);
    CGSize lowQualityPlaceholderImageSize() const;
    void setLowQualityPlaceholderImageSize(CGSize size);

    std::shared_ptr<DispatchQueue> fullSizeLoadQueue() const { return m_fullSizeLoadQueue; }
    std::shared_ptr<DispatchQueue> staticsQueue() const { return m_staticsQueue; }

    /// Stores the editing input with its state, clears the failure mark and posts "Full Size
    /// Preview Loaded Notification" (object: the asset) on the calling thread.
    void updateContentEditingInput(const std::shared_ptr<PHContentEditingInput>& input, bool originalInCloud,
                                   const NSError& loadingError, const QVariantMap& metadataDictionary);
    bool fullSizeIsLoaded() const;
    /// Every full-size image made from loaded data passes through here before it is stored.
    std::shared_ptr<CIImage> renderedCIImageFromImage(const std::shared_ptr<CIImage>& image) const { return image; }

    /// The process-wide identifier of the one full-size download that may run (0: none).
    /// Setting it also makes the receiver the download's owner.
    std::int32_t currentDownloadRequestID() const;
    void setCurrentDownloadRequestID(std::int32_t requestID) const;
    /// Cancels the current download with the default image manager, if there is one.
    void cancelPendingDownloads();
    /// Cancels the current download and drops both previews and the movie.
    void clearCaches();

    // Placeholders and previews.
    /// The best image at hand now. For the highest quality it starts the full-size load (unless
    /// one is loaded, pending or failed) and never waits for it; the block hears of the outcome.
    /// For a lower quality it fetches a screen-size preview synchronously. `synchronous` only
    /// sets the request option.
    std::shared_ptr<CIImage> placeholderImageWithHighestQuality(bool highestQuality, bool synchronous, bool allowDownload,
                                                                PlaceholderCompletion completionBlock);
    std::shared_ptr<CIImage> placeholderImageWithHighestQuality(bool highestQuality, bool synchronous);
    CGSize placeholderImageSizeForHighestQuality(bool highestQuality, bool synchronous);
    /// Makes the full-size preview from loaded bytes and reports it; answers the preview metadata.
    QVariantMap loadFullSizeImageWithData(const QByteArray& data, std::uint32_t orientation, const QString& uti,
                                          PlaceholderCompletion completionBlock);
    /// The image properties of full-size bytes (a library photo's cached RAW preview first);
    /// with `setPreviewImage` the preview made from them becomes the full-size preview.
    QVariantMap metadataForFullSizeImageData(const QByteArray& data, const QString& uti, std::uint32_t imageOrientation,
                                             bool setPreviewImage);
    /// A 480-pixel thumbnail from the image manager, without network; nullptr when none.
    std::shared_ptr<CIImage> tryLoadingThumbnail();
    /// The thumbnail scaled to cover the target, else a grey (97/255) square of the larger side.
    std::shared_ptr<CIImage> makeTemporaryPlaceholderImage(CGSize targetSize);
    static std::shared_ptr<CIImage> ciImageFromNSImage(const std::shared_ptr<const CGImage>& image);
    /// The main screen's frame in pixels; zero without a screen.
    static CGSize scaledScreenSize();
    static CGSize rawFilterOutputSize(const QByteArray& data, const QString& uti);
    QVariantMap loadFullSizeImageWithUIImage(const std::shared_ptr<CIImage>&) const { return previewMetadataDictionary(); }
    void loadScaledImageForAsset(const std::shared_ptr<PHAsset>&) {}

    // Audio and video.
    std::shared_ptr<AVAsset> avAsset() const;
    /// Dropping the movie first posts "Will Deallocate AVPlayer Notification" with the old one.
    void setAvAsset(const std::shared_ptr<AVAsset>& asset);
    void removeAudioVideoFile() { setAvAsset(nullptr); }

    std::shared_ptr<AssetInfo> selfInfo() { return std::static_pointer_cast<AssetInfo>(shared_from_this()); }

    // Seams of the process, for the application's wiring and for tests.
    /// The image manager that serves an asset: the files image manager for a file asset, the
    /// platform's caching manager otherwise, unless a provider (a test's) answers first.
    using ImageManagerProvider = std::function<std::shared_ptr<PHImageManager>(const std::shared_ptr<PHAsset>&)>;
    static void setImageManagerProvider(ImageManagerProvider provider);
    static std::shared_ptr<PHImageManager> imageManagerForAsset(const std::shared_ptr<PHAsset>& asset);
    /// Seconds on a monotonic clock; tests set their own so that the one-second indicator
    /// delay needs no sleep. nullptr restores the steady clock.
    static void setClockForTesting(std::function<double()> clock);

    /// Equal when the assets, the chosen resources, the cloud state, the temporary placeholder
    /// (the same object) and the metadata and editing input agree.
    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;
    std::shared_ptr<NSObject> copyObject() const override { return copy(); }
    /// A fresh object with its own queues, holding the same asset, classification, previews,
    /// metadata, input and state of loading; the rest starts empty.
    std::shared_ptr<AssetInfo> copy() const;
    QString description() const override;

private:
    AssetInfo();
    void makeQueues();
    void recordClassification();
    void startFullSizeLoad(bool synchronous, bool allowDownload, PlaceholderCompletion completionBlock);
    void requestScaledPreview(PlaceholderCompletion completionBlock);
    void handleFullSizeData(const std::shared_ptr<PHAsset>& requestAsset, bool allowDownload, const QByteArray& data,
                            const QString& dataUTI, int orientation, const QVariantMap& info,
                            PlaceholderCompletion completionBlock);

    std::shared_ptr<PHAsset> m_asset;
    std::shared_ptr<PHAssetResource> m_assetResource;
    bool m_hasAdjustments = false;
    bool m_hasRAW = false;
    bool m_isRAWPlusJPEG = false;
    bool m_hasBasePhoto = false;

    std::atomic<bool> m_loadingFullSize{false};
    std::atomic<bool> m_fullSizePreviewFailedToLoad{false};
    std::atomic<bool> m_originalInCloud{false};
    /// From the full-size request until its result: a second request must not start a load.
    std::atomic<bool> m_fullSizeLoadPending{false};
    std::atomic<std::uint32_t> m_previewScaledImageOrientation{0};
    /// The download this object registered; only that one goes with the object.
    mutable std::atomic<std::int32_t> m_ownDownloadRequestID{0};

    mutable std::mutex m_lock;
    NSError m_loadingError;
    QString m_uti;
    QByteArray m_rawImageData;
    qint64 m_fileSizeInBytes = 0;
    QString m_originalFileName;
    std::shared_ptr<CIImage> m_previewFullSizeImage;
    std::shared_ptr<CIImage> m_previewScaledImage;
    QVariantMap m_previewMetadataDictionary;
    std::shared_ptr<PHContentEditingInput> m_editingContentEditingInput;
    QVariantMap m_editingMetadataDictionary;
    std::shared_ptr<CIImage> m_temporaryPlaceholderImage;
    std::shared_ptr<CIImage> m_extensionPlaceholderImage;
    std::shared_ptr<CIContext> m_renderingContext;
    std::shared_ptr<AVAsset> m_avAsset;
    CGSize m_highQualityPlaceholderImageSize{0, 0};
    CGSize m_lowQualityPlaceholderImageSize{0, 0};

    std::shared_ptr<DispatchQueue> m_fullSizeLoadQueue;
    std::shared_ptr<DispatchQueue> m_staticsQueue;
};

using AssetInfoPtr = std::shared_ptr<AssetInfo>;
