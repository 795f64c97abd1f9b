#pragma once

#include "platform/photos/PHImageManager.h"

#include <atomic>
#include <memory>
#include <mutex>

class FilesLibraryImage;
class NSCache;

/// Images of file assets for a target size and content mode, read from the files: the
/// embedded preview when it is large enough, else a DCT-scaled decode, always upright;
/// aspect fill crops the centre. Each request delivers exactly once, with no image (and
/// PHImageErrorKey) when none can be made, so a synchronous request always returns.
///
/// The images delivered for each file are kept in a FilesLibraryImage, and those in a cache
/// limited by cost (4 × width × height per image, 256 MiB unless set), least recently used
/// going first, so browsing a large folder does not grow without bound.
///
/// Thread-safety: requests may come from any thread; identifiers are unique across threads.
class FilesLibraryImageManager : public PHCachingImageManager {
    LM_OBJECT(FilesLibraryImageManager)
public:
    static constexpr long long kDefaultTotalCostLimit = 256LL * 1024 * 1024;

    FilesLibraryImageManager();
    ~FilesLibraryImageManager() override;

    /// The shared file image manager for a file asset, the platform's caching manager for any
    /// other asset.
    static std::shared_ptr<PHCachingImageManager> defaultImageManagerForAsset(const std::shared_ptr<PHAsset>& asset);
    static std::shared_ptr<FilesLibraryImageManager> defaultLibraryImageManager();

    /// A non-positive target size asks for the full size. Synchronous requests answer on the
    /// calling thread before they return; others on the main queue. Assets that are not files
    /// go to the platform's manager.
    PHImageRequestID requestImageForAsset(const std::shared_ptr<PHAsset>& asset, CGSize targetSize,
                                          PHImageContentMode contentMode, const PHImageRequestOptions* options,
                                          ResultHandler resultHandler) override;
    /// Files give no data through this manager: 0, and the handler is not called.
    PHImageRequestID requestImageDataAndOrientationForAsset(const std::shared_ptr<PHAsset>& asset,
                                                            const PHImageRequestOptions* options,
                                                            DataResultHandler resultHandler) override;
    /// File requests cannot be cancelled.
    void cancelImageRequest(PHImageRequestID) override {}

    /// The images kept for a local identifier (nullptr when none are).
    std::shared_ptr<FilesLibraryImage> libraryImageForIdentifier(const QString& localIdentifier) const;
    /// The cache of FilesLibraryImages, for its limits and for measuring.
    NSCache& imageCache() const { return *m_imageDictionary; }

    /// What the loader delivers: the image or none, its size, whether to keep it, and the
    /// information dictionary.
    using Delivery = std::function<void(const CGImageRef& image, CGSize size, bool cache, const QVariantMap& info)>;
    /// Reads the file's image for the size and mode and calls `delivery` exactly once.
    static void requestImageForAsset_internal(const std::shared_ptr<PHAsset>& asset, CGSize targetSize,
                                              PHImageContentMode contentMode, const QVariantMap& info,
                                              const Delivery& delivery);

private:
    std::shared_ptr<FilesLibraryImage> libraryImageCreatingIfAbsent(const QString& localIdentifier);
    /// Scales an image larger than the target down to it and keeps what is to be kept.
    CGImageRef finishDelivery(const QString& identifier, const std::shared_ptr<FilesLibraryImage>& libraryImage,
                              const CGImageRef& image, CGSize targetSize, PHImageContentMode contentMode, bool cache);
    void keep(const QString& localIdentifier, const std::shared_ptr<FilesLibraryImage>& libraryImage,
              const CGImageRef& image, PHImageContentMode contentMode);

    std::unique_ptr<NSCache> m_imageDictionary;
    std::mutex m_createLock;
    std::atomic<PHImageRequestID> m_lastRequestID{0};
};
