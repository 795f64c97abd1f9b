#pragma once

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CGImage.h"
#include "platform/photos/PhotosTypes.h"

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>

class PHAsset;

/// Any size: the image at its full size.
inline constexpr CGSize PHImageManagerMaximumSize{-1, -1};

class PHImageRequestOptions : public NSObject {
    LM_OBJECT(PHImageRequestOptions)
public:
    PHImageRequestOptionsVersion version() const { return m_version; }
    void setVersion(PHImageRequestOptionsVersion version) { m_version = version; }
    PHImageRequestOptionsDeliveryMode deliveryMode() const { return m_deliveryMode; }
    void setDeliveryMode(PHImageRequestOptionsDeliveryMode mode) { m_deliveryMode = mode; }
    PHImageRequestOptionsResizeMode resizeMode() const { return m_resizeMode; }
    void setResizeMode(PHImageRequestOptionsResizeMode mode) { m_resizeMode = mode; }
    bool isNetworkAccessAllowed() const { return m_networkAccessAllowed; }
    void setNetworkAccessAllowed(bool allowed) { m_networkAccessAllowed = allowed; }
    bool isSynchronous() const { return m_synchronous; }
    void setSynchronous(bool synchronous) { m_synchronous = synchronous; }

    /// Download progress of a not-downloaded original, on a background queue: the progress,
    /// an error when the download failed, a flag that stops the request when set, and an
    /// information dictionary holding the request identifier.
    using ProgressHandler = std::function<void(double progress, const NSError& error, bool* stop, const QVariantMap& info)>;
    const ProgressHandler& progressHandler() const { return m_progressHandler; }
    void setProgressHandler(ProgressHandler handler) { m_progressHandler = std::move(handler); }

    std::shared_ptr<NSObject> copyObject() const override { return std::make_shared<PHImageRequestOptions>(*this); }

private:
    PHImageRequestOptionsVersion m_version = PHImageRequestOptionsVersionCurrent;
    PHImageRequestOptionsDeliveryMode m_deliveryMode = PHImageRequestOptionsDeliveryModeOpportunistic;
    PHImageRequestOptionsResizeMode m_resizeMode = PHImageRequestOptionsResizeModeFast;
    bool m_networkAccessAllowed = false;
    bool m_synchronous = false;
    ProgressHandler m_progressHandler;
};

enum PHVideoRequestOptionsDeliveryMode : int {
    PHVideoRequestOptionsDeliveryModeAutomatic = 0,
    PHVideoRequestOptionsDeliveryModeHighQualityFormat = 1,
    PHVideoRequestOptionsDeliveryModeMediumQualityFormat = 2,
    PHVideoRequestOptionsDeliveryModeFastFormat = 3,
};

enum PHVideoRequestOptionsVersion : int {
    PHVideoRequestOptionsVersionCurrent = 0,
    PHVideoRequestOptionsVersionOriginal = 1,
};

class PHVideoRequestOptions : public NSObject {
    LM_OBJECT(PHVideoRequestOptions)
public:
    PHVideoRequestOptionsVersion version() const { return m_version; }
    void setVersion(PHVideoRequestOptionsVersion version) { m_version = version; }
    PHVideoRequestOptionsDeliveryMode deliveryMode() const { return m_deliveryMode; }
    void setDeliveryMode(PHVideoRequestOptionsDeliveryMode mode) { m_deliveryMode = mode; }
    bool isNetworkAccessAllowed() const { return m_networkAccessAllowed; }
    void setNetworkAccessAllowed(bool allowed) { m_networkAccessAllowed = allowed; }
    /// As for images; the stop flag ends the request.
    using ProgressHandler = std::function<void(double progress, const NSError& error, bool* stop, const QVariantMap& info)>;
    const ProgressHandler& progressHandler() const { return m_progressHandler; }
    void setProgressHandler(ProgressHandler handler) { m_progressHandler = std::move(handler); }

private:
    PHVideoRequestOptionsVersion m_version = PHVideoRequestOptionsVersionCurrent;
    PHVideoRequestOptionsDeliveryMode m_deliveryMode = PHVideoRequestOptionsDeliveryModeAutomatic;
    bool m_networkAccessAllowed = false;
    ProgressHandler m_progressHandler;
};

/// Images of assets at a size, decoded through the image I/O layer, always upright.
///
/// Synchronous requests call the result handler on the calling thread before they return, once.
/// Asynchronous requests work on a background queue and call the handler on the main queue:
/// opportunistic delivery first gives a small degraded image (info PHImageResultIsDegradedKey
/// YES) and then the final one; high-quality delivery gives one image of the asked quality; fast
/// delivery one image as quickly as it can be had (degraded when smaller than asked). Every info
/// dictionary holds PHImageResultRequestIDKey. A failure gives a null image with PHImageErrorKey;
/// a not-downloaded original without network access a null image with PHImageResultIsInCloudKey;
/// a cancelled request a null image with PHImageCancelledKey.
class PHImageManager : public NSObject {
    LM_OBJECT(PHImageManager)
public:
    using ResultHandler = std::function<void(const CGImageRef& result, const QVariantMap& info)>;
    /// The bytes of the original (or current version), its type identifier and its EXIF
    /// orientation (1 to 8).
    using DataResultHandler =
        std::function<void(const QByteArray& imageData, const QString& dataUTI, int orientation, const QVariantMap& info)>;

    PHImageManager();
    ~PHImageManager() override;

    static std::shared_ptr<PHImageManager> defaultManager();

    /// `targetSize` in pixels; PHImageManagerMaximumSize (or any non-positive size) for the full
    /// size. Aspect fit gives an image inside the target, aspect fill one covering it; images are
    /// never enlarged. Exact resizing gives exactly the fitted size, or for fill exactly the target
    /// (the centre of the covering image). Answers a positive request identifier.
    virtual PHImageRequestID requestImageForAsset(const std::shared_ptr<PHAsset>& asset, CGSize targetSize,
                                                  PHImageContentMode contentMode, const PHImageRequestOptions* options,
                                                  ResultHandler resultHandler);
    virtual PHImageRequestID requestImageDataAndOrientationForAsset(const std::shared_ptr<PHAsset>& asset,
                                                                    const PHImageRequestOptions* options,
                                                                    DataResultHandler resultHandler);
    /// The movie (or sound) of a video or audio asset as its local file URL, which the media
    /// player opens; an empty URL with the info keys as for images on failure. Always
    /// asynchronous: the handler runs on a background queue, as the platform's does.
    using VideoResultHandler = std::function<void(const QUrl& movieURL, const QVariantMap& info)>;
    virtual PHImageRequestID requestAVAssetForVideo(const std::shared_ptr<PHAsset>& asset,
                                                    const PHVideoRequestOptions* options, VideoResultHandler resultHandler);
    /// Ends the request: its handler is called once more with PHImageCancelledKey (unless it has
    /// already delivered its final result).
    virtual void cancelImageRequest(PHImageRequestID requestID);
};

/// The image manager that may prepare images ahead of their requests.
class PHCachingImageManager : public PHImageManager {
    LM_OBJECT(PHCachingImageManager)
public:
    PHCachingImageManager();
    ~PHCachingImageManager() override;

    bool allowsCachingHighQualityImages() const { return m_allowsCachingHighQualityImages; }
    void setAllowsCachingHighQualityImages(bool allows) { m_allowsCachingHighQualityImages = allows; }
    /// Decoding is fast enough here that preparing ahead buys nothing; these are accepted and ignored.
    virtual void startCachingImagesForAssets(const QList<std::shared_ptr<PHAsset>>& assets, CGSize targetSize,
                                             PHImageContentMode contentMode, const PHImageRequestOptions* options);
    virtual void stopCachingImagesForAssets(const QList<std::shared_ptr<PHAsset>>& assets, CGSize targetSize,
                                            PHImageContentMode contentMode, const PHImageRequestOptions* options);
    virtual void stopCachingImagesForAllAssets();

private:
    bool m_allowsCachingHighQualityImages = true;
};
