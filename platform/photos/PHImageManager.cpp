/*
 * Answers requests for an asset's image, its raw image data or its video file. Each request
 * registers itself with PHRequestSupport, copies the caller's options, and then runs on a global
 * queue, or on the calling thread when an image or data request is synchronous. The work resolves
 * a local file through resolveFile, decodes or reads it, and reports through a Delivery, which
 * ties the handler to the request's identifier and cancel flag. Cancelling is cooperative: the
 * work looks at the flag between its steps. An empty path from resolveFile means the request has
 * already been finished, so its callers must not finish it again.
 */
#include "platform/photos/PHImageManager.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHRequestSupport.h"

#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// A degraded first image is at most this long on its long side.
constexpr int kDegradedMaxPixels = 256;

using RequestPtr = std::shared_ptr<PHRequestSupport::Request>;

// Where the result goes: straight to the handler for a synchronous request, through the main
// queue for an asynchronous one.
class Delivery {
public:
    Delivery(PHImageManager::ResultHandler handler, bool synchronous, RequestPtr request)
        : m_handler(std::move(handler)), m_synchronous(synchronous), m_request(std::move(request))
    {
    }

    QVariantMap info(QVariantMap extra = {}) const
    {
        // The identifier goes into every info map built here, so a handler can tell which request
        // an answer belongs to.
        extra.insert(PHImageResultRequestIDKey, m_request->identifier);
        return extra;
    }
    bool cancelled() const { return m_request->cancelled.load(); }
    void send(const CGImageRef& image, const QVariantMap& info) const
    {
        if (!m_handler)
            return;
        if (m_synchronous) {
            m_handler(image, info);
            return;
        }
        // The block captures copies, because this Delivery may be gone by the time the main queue
        // runs it.
        auto handler = m_handler;
        dispatch_async(dispatch_get_main_queue(), [handler, image, info] { handler(image, info); });
    }
    /// The final answer; answers nothing more after it.
    void finish(const CGImageRef& image, const QVariantMap& info) const
    {
        // The request is finished before the handler is called or queued, on success, error and
        // cancellation alike.
        PHRequestSupport::finish(m_request);
        send(image, info);
    }
    void finishCancelled() const { finish(nullptr, info({{PHImageCancelledKey, true}})); }
    void finishError(const NSError& error, QVariantMap extra = {}) const
    {
        extra.insert(PHImageErrorKey, QVariant::fromValue(error));
        finish(nullptr, info(extra));
    }

private:
    PHImageManager::ResultHandler m_handler;
    bool m_synchronous;
    RequestPtr m_request;
};

// Builds the options for one thumbnail call. `source` names the option that says when to decode
// the full image; when it is empty no such option is set and the call is left with the embedded
// thumbnail. The transform option applies the stored orientation, so the pixels come out upright,
// as planSize assumes.
QVariantMap thumbnailOptions(int maxPixels, const QString& source)
{
    QVariantMap options{{kCGImageSourceCreateThumbnailWithTransform, true},
                        {kCGImageSourceThumbnailMaxPixelSize, maxPixels},
                        {kCGImageSourceShouldCache, false}};
    if (!source.isEmpty())
        options.insert(source, true);
    return options;
}

struct SizePlan {
    qint64 width = 0; // upright size of the source image
    qint64 height = 0;
    int maxPixels = 0;  // long side of the scaled result
    // The crop size is only filled in when this is set.
    bool cropToTarget = false;
    qint64 cropWidth = 0;
    qint64 cropHeight = 0;
};

// Turns the source and target sizes into the long side to decode and an optional crop. Filling
// takes the larger of the two ratios, so that both sides cover the target, and fitting takes the
// smaller. For 4000 x 3000 into 400 x 400 the ratios are 0.1 and 0.133: fitting gives a long side
// of 400, filling gives 533, and with exact resizing a crop to 400 x 400.
SizePlan planSize(qint64 width, qint64 height, CGSize target, PHImageContentMode mode, PHImageRequestOptionsResizeMode resize)
{
    SizePlan plan;
    plan.width = width;
    plan.height = height;
    const qint64 longSide = std::max(width, height);
    // Without a usable target or source size the image keeps its full long side and is not
    // cropped: 4000 x 3000 with a target of 0 x 0 plans 4000. The lower bound of 1 keeps the pixel
    // limit positive when both source sides are unknown.
    if (target.width <= 0 || target.height <= 0 || width <= 0 || height <= 0) {
        plan.maxPixels = int(std::max<qint64>(1, longSide));
        return plan;
    }
    const double sx = target.width / double(width);
    const double sy = target.height / double(height);
    double scale = mode == PHImageContentModeAspectFill ? std::max(sx, sy) : std::min(sx, sy);
    scale = std::min(scale, 1.0); // never enlarged
    plan.maxPixels = int(std::max<qint64>(1, std::llround(longSide * scale)));
    if (mode == PHImageContentModeAspectFill && resize == PHImageRequestOptionsResizeModeExact) {
        plan.cropToTarget = true;
        // The crop cannot exceed the scaled image, which matters when the source is smaller than
        // the target: 300 x 200 filling 600 x 600 stays at scale 1 and gets a crop of 300 x 200.
        plan.cropWidth = std::min<qint64>(std::llround(target.width), std::llround(width * scale));
        plan.cropHeight = std::min<qint64>(std::llround(target.height), std::llround(height * scale));
    }
    return plan;
}

// Cuts equal margins from both sides. A 533 x 400 image cropped to 400 x 400 starts at x = 66,
// since (533 - 400) / 2 rounds down. An image already within the size comes back as it is, and so
// does one for which the cut fails.
CGImageRef cropCentre(const CGImageRef& image, qint64 width, qint64 height)
{
    const auto w = qint64(CGImageGetWidth(image));
    const auto h = qint64(CGImageGetHeight(image));
    if (w <= width && h <= height)
        return image;
    const CGRect rect = CGRectMake(double((w - width) / 2), double((h - height) / 2), double(std::min(w, width)),
                                   double(std::min(h, height)));
    CGImageRef cropped = CGImageCreateWithImageInRect(image, rect);
    return cropped ? cropped : image;
}

// The request's own copy of the option values. The caller passes a raw pointer that need not
// outlive the call, while the work may run later on another thread.
struct OptionsCopy {
    PHImageRequestOptionsVersion version;
    PHImageRequestOptionsDeliveryMode deliveryMode;
    PHImageRequestOptionsResizeMode resizeMode;
    bool network;
    bool synchronous;
    PHImageRequestOptions::ProgressHandler progress;
    bool isNetworkAccessAllowed() const { return network; }
    PHImageRequestOptions::ProgressHandler progressHandler() const { return progress; }
};

OptionsCopy copyOptions(const PHImageRequestOptions* options)
{
    // Null options behave like a default-constructed options object.
    const PHImageRequestOptions defaults;
    const PHImageRequestOptions& o = options ? *options : defaults;
    return {o.version(), o.deliveryMode(), o.resizeMode(), o.isNetworkAccessAllowed(), o.isSynchronous(), o.progressHandler()};
}

// Resolves the resource to decode; downloads it when allowed. Answers "" after finishing the
// request itself (error, cancelled or in the cloud).
QString resolveFile(const PHAsset& asset, const OptionsCopy& options, const Delivery& delivery,
                    QString* uti)
{
    const QString uuid = PHLocalIdentifier::uuidOf(asset.localIdentifier(), PHLocalIdentifier::assetSuffix);
    NSError error;
    // Any version other than the current one is resolved to the original.
    const bool original = options.version != PHImageRequestOptionsVersionCurrent;
    const auto resource = uuid.isEmpty() ? std::nullopt : PHRequestSupport::imageResource(uuid, original, &error);
    if (!resource) {
        delivery.finishError(error ? error
                                   : NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorIdentifierNotFound,
                                                              QStringLiteral("The asset is not in the library.")));
        return {};
    }
    if (uti)
        *uti = resource->uniformTypeIdentifier;
    const auto progressHandler = options.progressHandler();
    // Kept outside the callback so that a failed download can report how far it got.
    double lastProgress = 0;
    bool inCloud = false;
    const QString path = PHRequestSupport::localFile(
        *resource, options.isNetworkAccessAllowed(),
        [&](double progress, bool* stop) {
            lastProgress = progress;
            bool stopRequested = false;
            if (progressHandler)
                progressHandler(progress, NSError(), &stopRequested, delivery.info());
            // A stop asked for by the progress handler goes through the same call as
            // cancelImageRequest, so both kinds of cancelling are seen through the request's flag.
            if (stopRequested)
                PHRequestSupport::cancel(delivery.info().value(PHImageResultRequestIDKey).toInt());
            *stop = delivery.cancelled();
        },
        &inCloud, &error);
    // Looked at before the path, so a cancelled request answers as cancelled even if a file did
    // arrive.
    if (delivery.cancelled()) {
        delivery.finishCancelled();
        return {};
    }
    if (path.isEmpty()) {
        // A resource that is only in the cloud is no error when the network is not allowed: the
        // answer carries the in-cloud key and no error key, so the caller can ask again with
        // network access.
        if (inCloud && !options.isNetworkAccessAllowed()) {
            delivery.finish(nullptr, delivery.info({{PHImageResultIsInCloudKey, true}}));
            return {};
        }
        // The progress handler hears about the failed download once more, with the last progress
        // seen and the error. Its stop flag is ignored because the request is about to end anyway.
        if (inCloud && progressHandler) {
            bool ignored = false;
            progressHandler(lastProgress, error, &ignored, delivery.info());
        }
        QVariantMap extra;
        if (inCloud)
            extra.insert(PHImageResultIsInCloudKey, true);
        delivery.finishError(error, extra);
        return {};
    }
    return path;
}

// Runs one image request from start to end on the current thread. Every way out finishes the
// request exactly once, either here or inside resolveFile; only the degraded first image is sent
// without finishing it.
void runImageRequest(const std::shared_ptr<PHAsset>& asset, CGSize targetSize, PHImageContentMode contentMode,
                     const OptionsCopy& options, const Delivery& delivery)
{
    if (delivery.cancelled())
        return delivery.finishCancelled();
    if (!asset)
        return delivery.finishError(NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorInvalidResource,
                                                             QStringLiteral("No asset.")));
    const QString path = resolveFile(*asset, options, delivery, nullptr);
    if (path.isEmpty())
        return;
    CGImageSourceRef source = CGImageSourceCreateWithURL(QUrl::fromLocalFile(path), {{kCGImageSourceShouldCache, false}});
    if (!source || CGImageSourceGetStatus(source) != kCGImageStatusComplete)
        return delivery.finishError(NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorInvalidResource,
                                                             QStringLiteral("The original cannot be decoded.")));
    // The asset's own size is preferred, and the file's properties are read only when either side
    // is missing there.
    qint64 width = qint64(asset->pixelWidth());
    qint64 height = qint64(asset->pixelHeight());
    if (width <= 0 || height <= 0) {
        const QVariantMap properties = CGImageSourceCopyPropertiesAtIndex(source, 0);
        width = properties.value(kCGImagePropertyPixelWidth).toLongLong();
        height = properties.value(kCGImagePropertyPixelHeight).toLongLong();
        // Orientations 5 to 8 turn the image by a quarter, so the stored sides are swapped to get
        // the upright size: 4000 x 3000 with orientation 6 becomes 3000 x 4000.
        if (properties.value(kCGImagePropertyOrientation, 1).toInt() >= 5)
            std::swap(width, height);
    }
    const SizePlan plan = planSize(width, height, targetSize, contentMode, options.resizeMode);

    // A synchronous request gets a single answer, so it skips the degraded image even in
    // opportunistic mode.
    const bool opportunisticAsync =
        options.deliveryMode == PHImageRequestOptionsDeliveryModeOpportunistic && !options.synchronous;
    if (opportunisticAsync) {
        // A quick look first: the embedded thumbnail when there is one, else a small decode.
        const int small = std::min(plan.maxPixels, kDegradedMaxPixels);
        CGImageRef degraded = CGImageSourceCreateThumbnailAtIndex(source, 0, thumbnailOptions(small, QString()));
        // Decoding the full image costs more than reading an embedded thumbnail, so the fallback
        // asks for a quarter of the size, 64 instead of 256 pixels, and at least 1.
        if (!degraded)
            degraded = CGImageSourceCreateThumbnailAtIndex(
                source, 0, thumbnailOptions(std::max(1, small / 4), kCGImageSourceCreateThumbnailFromImageAlways));
        if (delivery.cancelled())
            return delivery.finishCancelled();
        // Uses send rather than finish, because the request stays open for the final image. Both
        // go through the main queue, which is serial, so the handler sees this one first. If no
        // quick image could be made, the step is passed over silently.
        if (degraded)
            delivery.send(degraded, delivery.info({{PHImageResultIsDegradedKey, true}}));
    }
    if (delivery.cancelled())
        return delivery.finishCancelled();

    CGImageRef image;
    // Fast format accepts an embedded thumbnail even when it is smaller than planned, and decodes
    // the full image only if there is none.
    if (options.deliveryMode == PHImageRequestOptionsDeliveryModeFastFormat) {
        image = CGImageSourceCreateThumbnailAtIndex(source, 0, thumbnailOptions(plan.maxPixels, QString()));
        if (!image)
            image = CGImageSourceCreateThumbnailAtIndex(
                source, 0, thumbnailOptions(plan.maxPixels, kCGImageSourceCreateThumbnailFromImageIfAbsent));
    } else {
        // The other modes decode from the full image, since an embedded thumbnail could be smaller
        // than the planned size.
        image = CGImageSourceCreateThumbnailAtIndex(
            source, 0, thumbnailOptions(plan.maxPixels, kCGImageSourceCreateThumbnailFromImageAlways));
    }
    // The decode itself is not interrupted, so a cancel that came in meanwhile takes effect here
    // and the image is dropped.
    if (delivery.cancelled())
        return delivery.finishCancelled();
    if (!image)
        return delivery.finishError(NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorInvalidResource,
                                                             QStringLiteral("The original cannot be decoded.")));
    if (plan.cropToTarget)
        image = cropCentre(image, plan.cropWidth, plan.cropHeight);
    const qint64 longSide = qint64(std::max(CGImageGetWidth(image), CGImageGetHeight(image)));
    // Only fast format can mark the final image as degraded, namely when its long side falls short
    // of the plan. With 1600 planned and an embedded thumbnail of 160 the flag is true; after
    // cropping, the long side of the crop is the measure instead.
    const bool degraded = options.deliveryMode == PHImageRequestOptionsDeliveryModeFastFormat
        && longSide < (plan.cropToTarget ? std::max(plan.cropWidth, plan.cropHeight) : qint64(plan.maxPixels));
    delivery.finish(image, delivery.info({{PHImageResultIsDegradedKey, degraded}}));
}

} // namespace

PHImageManager::PHImageManager() = default;
PHImageManager::~PHImageManager() = default;

std::shared_ptr<PHImageManager> PHImageManager::defaultManager()
{
    // Initialisation of a local static is thread-safe, so all callers share one manager, created
    // on the first call.
    static const std::shared_ptr<PHImageManager> manager = std::make_shared<PHCachingImageManager>();
    return manager;
}

PHImageRequestID PHImageManager::requestImageForAsset(const std::shared_ptr<PHAsset>& asset, CGSize targetSize,
                                                      PHImageContentMode contentMode, const PHImageRequestOptions* options,
                                                      ResultHandler resultHandler)
{
    auto request = PHRequestSupport::beginRequest();
    const OptionsCopy copied = copyOptions(options);
    const PHImageRequestID identifier = request->identifier;
    Delivery delivery(std::move(resultHandler), copied.synchronous, request);
    // A synchronous request calls the handler on this thread before the identifier is returned, so
    // the caller cannot use that identifier to cancel it.
    if (copied.synchronous) {
        runImageRequest(asset, targetSize, contentMode, copied, delivery);
        return identifier;
    }
    // Captures by value: the block holds its own reference to the asset and its own copies of the
    // options and the delivery.
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED),
                   [=] { runImageRequest(asset, targetSize, contentMode, copied, delivery); });
    return identifier;
}

// Hands out the file's bytes undecoded, with type identifier and orientation. The work is one
// closure that is either called directly or queued, so both kinds of request follow the same path.
PHImageRequestID PHImageManager::requestImageDataAndOrientationForAsset(const std::shared_ptr<PHAsset>& asset,
                                                                        const PHImageRequestOptions* options,
                                                                        DataResultHandler resultHandler)
{
    auto request = PHRequestSupport::beginRequest();
    const OptionsCopy copied = copyOptions(options);
    const PHImageRequestID identifier = request->identifier;
    const bool synchronous = copied.synchronous;
    auto work = [=] {
        // Route the image-style delivery into the data handler's shape.
        QByteArray data;
        QString uti;
        int orientation = 1;
        // Reads data, uti and orientation at the time of the call, so they must be set before it.
        // For the main queue they are copied, because these locals end with the closure.
        auto send = [&](const QVariantMap& info) {
            if (!resultHandler)
                return;
            if (synchronous)
                return resultHandler(data, uti, orientation, info);
            dispatch_async(dispatch_get_main_queue(),
                           [resultHandler, data, uti, orientation, info] { resultHandler(data, uti, orientation, info); });
        };
        QVariantMap failureInfo;
        bool failed = false;
        // resolveFile reports failures through a Delivery. This one is made synchronous whatever
        // the request is, so its handler has stored the info in these locals by the time
        // resolveFile returns; the real answer then goes out through send.
        Delivery delivery(
            [&](const CGImageRef&, const QVariantMap& info) {
                failureInfo = info;
                failed = true;
            },
            true, request);
        if (!asset) {
            PHRequestSupport::finish(request);
            return send(delivery.info({{PHImageErrorKey, QVariant::fromValue(NSError::withDescription(
                                                             PHPhotosErrorDomain, PHPhotosErrorInvalidResource,
                                                             QStringLiteral("No asset.")))}}));
        }
        const QString path = resolveFile(*asset, copied, delivery, &uti);
        // The request is already finished on this path, so only the stored info is passed on.
        if (failed || path.isEmpty())
            return send(failureInfo);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            PHRequestSupport::finish(request);
            return send(delivery.info({{PHImageErrorKey, QVariant::fromValue(NSError::withDescription(
                                                             PHPhotosErrorDomain, PHPhotosErrorMissingResource,
                                                             QStringLiteral("The original cannot be read.")))}}));
        }
        data = file.readAll();
        const QVariantMap properties = CGImageSourceCopyPropertiesAtIndex(CGImageSourceCreateWithData(data), 0);
        // A missing orientation counts as 1, and values outside 1 to 8 are pulled to the nearest
        // end, so 0 becomes 1.
        orientation = std::clamp(properties.value(kCGImagePropertyOrientation, 1).toInt(), 1, 8);
        const bool cancelled = request->cancelled.load();
        PHRequestSupport::finish(request);
        if (cancelled) {
            // A cancelled request hands over no bytes, even though the file has been read in full.
            data.clear();
            return send(delivery.info({{PHImageCancelledKey, true}}));
        }
        send(delivery.info());
    };
    if (synchronous)
        work();
    else
        dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED), work);
    return identifier;
}

PHImageRequestID PHImageManager::requestAVAssetForVideo(const std::shared_ptr<PHAsset>& asset,
                                                        const PHVideoRequestOptions* options,
                                                        VideoResultHandler resultHandler)
{
    auto request = PHRequestSupport::beginRequest();
    // Without options a video request asks for the current version, with no network access and no
    // progress reports. The video's options are mapped onto the image options so that resolveFile
    // serves both.
    OptionsCopy copied{PHImageRequestOptionsVersionCurrent, PHImageRequestOptionsDeliveryModeHighQualityFormat,
                       PHImageRequestOptionsResizeModeNone, false, true, {}};
    if (options) {
        copied.version = options->version() == PHVideoRequestOptionsVersionOriginal ? PHImageRequestOptionsVersionOriginal
                                                                                   : PHImageRequestOptionsVersionCurrent;
        copied.network = options->isNetworkAccessAllowed();
        copied.progress = options->progressHandler();
    }
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED), [=] {
        QVariantMap finalInfo;
        // Synchronous for the same reason as in the data request: finalInfo has to be filled
        // before the result handler is called below.
        Delivery delivery([&](const CGImageRef&, const QVariantMap& info) { finalInfo = info; }, true, request);
        QString path;
        // Audio assets are accepted as well as videos.
        if (!asset || (asset->mediaType() != PHAssetMediaTypeVideo && asset->mediaType() != PHAssetMediaTypeAudio))
            delivery.finishError(NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorRequestNotSupportedForAsset,
                                                          QStringLiteral("The asset is not a video.")));
        else
            path = resolveFile(*asset, copied, delivery, nullptr);
        // Only the success case is finished here; both failure branches have already done so and
        // leave the path empty.
        if (!path.isEmpty())
            delivery.finish(nullptr, delivery.info());
        // The handler is called on this global queue, not on the main one, so it must not assume
        // the main thread. A failure shows as an empty URL, with the reason in the info.
        if (resultHandler)
            resultHandler(path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path), finalInfo);
    });
    return request->identifier;
}

void PHImageManager::cancelImageRequest(PHImageRequestID requestID)
{
    PHRequestSupport::cancel(requestID);
}

PHCachingImageManager::PHCachingImageManager() = default;
PHCachingImageManager::~PHCachingImageManager() = default;

void PHCachingImageManager::startCachingImagesForAssets(const QList<std::shared_ptr<PHAsset>>&, CGSize,
                                                        PHImageContentMode, const PHImageRequestOptions*)
{
}

void PHCachingImageManager::stopCachingImagesForAssets(const QList<std::shared_ptr<PHAsset>>&, CGSize,
                                                       PHImageContentMode, const PHImageRequestOptions*)
{
}

void PHCachingImageManager::stopCachingImagesForAllAssets() {}
