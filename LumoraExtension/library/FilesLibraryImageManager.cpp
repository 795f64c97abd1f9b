/*
 * Serves image requests for file assets by decoding the file itself, and passes requests for other
 * assets to the platform's manager. A request finds or creates the asset's FilesLibraryImage,
 * decodes through requestImageForAsset_internal, and sends the outcome through finishDelivery,
 * which shrinks it if needed and stores it. Stored images live in a cost-limited cache keyed by
 * local identifier. Synchronous requests do all this on the calling thread, the others on a
 * background queue with the answer sent to the main queue.
 */
#include "LumoraExtension/library/FilesLibraryImageManager.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/FilesLibraryImage.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSCache.h"
#include "platform/imageio/CGImageProperties.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/photos/PhotosTypes.h"

#include <algorithm>
#include <cmath>

namespace {

QVariantMap withError(QVariantMap info, const QString& reason)
{
    // The map was passed by value, so the request ID already in it is kept and the caller's own
    // map is not changed.
    info.insert(PHImageErrorKey,
                QVariant::fromValue(NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorInvalidResource, reason)));
    return info;
}

// The upright pixel size from the header alone; zero when the file is no image.
CGSize uprightSize(const QVariantMap& properties)
{
    const double width = properties.value(kCGImagePropertyPixelWidth).toDouble();
    const double height = properties.value(kCGImagePropertyPixelHeight).toDouble();
    const int orientation = cgImageOrientation(properties);
    // Orientations 5 to 8 include a quarter turn, so the stored sides swap: 4000 by 3000 with
    // orientation 6 is 3000 by 4000 upright.
    return orientation >= 5 && orientation <= 8 ? CGSize{height, width} : CGSize{width, height};
}

// The centre of the image at the target's aspect ratio.
CGImageRef cropToAspect(const CGImageRef& image, CGSize target)
{
    const double width = double(CGImageGetWidth(image));
    const double height = double(CGImageGetHeight(image));
    // Divides by the target's height, so the caller must have checked that both sides are
    // positive.
    const double aspect = target.width / target.height;
    double cropWidth = width, cropHeight = height;
    // Only the side that is too long is cut. For 4000 by 3000 and a square target, 1.33 is above
    // 1, so the width becomes 3000 and the cut starts at x 500.
    if (width / height > aspect)
        cropWidth = std::max(1.0, std::round(height * aspect));
    else
        cropHeight = std::max(1.0, std::round(width / aspect));
    if (cropWidth == width && cropHeight == height)
        return image;
    const CGRect rect{{std::floor((width - cropWidth) / 2), std::floor((height - cropHeight) / 2)}, {cropWidth, cropHeight}};
    const CGImageRef cropped = CGImageCreateWithImageInRect(image, rect);
    return cropped ? cropped : image;
}

} // namespace

FilesLibraryImageManager::FilesLibraryImageManager() : m_imageDictionary(std::make_unique<NSCache>())
{
    m_imageDictionary->setName(QStringLiteral("Files Library Images"));
    m_imageDictionary->setTotalCostLimit(kDefaultTotalCostLimit);
}

FilesLibraryImageManager::~FilesLibraryImageManager() = default;

std::shared_ptr<FilesLibraryImageManager> FilesLibraryImageManager::defaultLibraryImageManager()
{
    static const auto manager = std::make_shared<FilesLibraryImageManager>();
    return manager;
}

std::shared_ptr<PHCachingImageManager> FilesLibraryImageManager::defaultImageManagerForAsset(const std::shared_ptr<PHAsset>& asset)
{
    if (isURLAsset(asset))
        return defaultLibraryImageManager();
    // Every asset that is not a file shares this one manager, made on first use; initialization of
    // a local static is thread-safe.
    static const auto platformManager = std::make_shared<PHCachingImageManager>();
    return platformManager;
}

std::shared_ptr<FilesLibraryImage> FilesLibraryImageManager::libraryImageForIdentifier(const QString& localIdentifier) const
{
    return m_imageDictionary->objectForKey<FilesLibraryImage>(localIdentifier);
}

std::shared_ptr<FilesLibraryImage> FilesLibraryImageManager::libraryImageCreatingIfAbsent(const QString& localIdentifier)
{
    // Lookup and insertion happen under one lock, so simultaneous first requests for an asset
    // share one object instead of replacing each other's.
    std::lock_guard guard(m_createLock);
    if (auto held = libraryImageForIdentifier(localIdentifier))
        return held;
    auto created = std::make_shared<FilesLibraryImage>();
    // It holds no images yet, hence cost 0; keep stores it again with the real cost.
    m_imageDictionary->setObject(created, localIdentifier, 0);
    return created;
}

void FilesLibraryImageManager::keep(const QString& localIdentifier, const std::shared_ptr<FilesLibraryImage>& libraryImage,
                                    const CGImageRef& image, PHImageContentMode contentMode)
{
    // An image of a size already held changes nothing, so the cost in the cache still stands.
    if (!libraryImage->addImage(image, contentMode))
        return;
    // Stored again with its new cost; the cache may evict it (or others) to keep its limit.
    std::lock_guard guard(m_createLock);
    // The cost is read with the lock held. When two threads add images to the same object, the
    // last to get here counts both.
    m_imageDictionary->setObject(libraryImage, localIdentifier, libraryImage->cost());
}

PHImageRequestID FilesLibraryImageManager::requestImageForAsset(const std::shared_ptr<PHAsset>& asset, CGSize targetSize,
                                                                 PHImageContentMode contentMode,
                                                                 const PHImageRequestOptions* options,
                                                                 ResultHandler resultHandler)
{
    // A null asset is not passed on: it stays on the path below and ends in an error answer.
    if (asset && !isURLAsset(asset))
        return PHCachingImageManager::requestImageForAsset(asset, targetSize, contentMode, options, std::move(resultHandler));
    const PHImageRequestID requestID = ++m_lastRequestID;
    const QString identifier = asset ? asset->localIdentifier() : QString();
    // This shared pointer keeps the object alive for the whole request, even if the cache evicts
    // it meanwhile.
    const auto libraryImage = libraryImageCreatingIfAbsent(identifier);
    const bool synchronous = options && options->isSynchronous();
    const QVariantMap info{{PHImageResultRequestIDKey, requestID}};

    if (synchronous) {
        CGImageRef delivered;
        QVariantMap deliveredInfo;
        // The decoder calls its delivery exactly once and before it returns, on success and on
        // failure alike, so the locals captured by reference are valid and filled in when the
        // handler runs.
        requestImageForAsset_internal(asset, targetSize, contentMode, info,
                                      [&](const CGImageRef& image, CGSize, bool cache, const QVariantMap& answer) {
                                          delivered = finishDelivery(identifier, libraryImage, image, targetSize,
                                                                     contentMode, cache);
                                          deliveredInfo = answer;
                                      });
        if (resultHandler)
            resultHandler(delivered, deliveredInfo);
        return requestID;
    }
    // Keeps the manager alive until the background work is done. shared_from_this requires that a
    // shared_ptr owns the manager, as in defaultLibraryImageManager.
    auto self = std::static_pointer_cast<FilesLibraryImageManager>(shared_from_this());
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_UTILITY), [self, asset, targetSize, contentMode, info, identifier,
                                                                  libraryImage, resultHandler] {
        requestImageForAsset_internal(
            asset, targetSize, contentMode, info, [&](const CGImageRef& image, CGSize, bool cache, const QVariantMap& answer) {
                const CGImageRef result = self->finishDelivery(identifier, libraryImage, image, targetSize, contentMode, cache);
                // The handler runs on the main queue, and the lambda copies the handler, image and
                // info because the background block may be gone by then.
                if (resultHandler)
                    dispatch_async_main_queue([resultHandler, result, answer] { resultHandler(result, answer); });
            });
    });
    return requestID;
}

// Both request paths pass through here before they answer. A failed decode arrives as a null image
// with cache false, so it is neither scaled nor stored and null goes back to the caller.
CGImageRef FilesLibraryImageManager::finishDelivery(const QString& identifier,
                                                    const std::shared_ptr<FilesLibraryImage>& libraryImage,
                                                    const CGImageRef& image, CGSize targetSize,
                                                    PHImageContentMode contentMode, bool cache)
{
    CGImageRef result = image;
    // The decoder rounds the long side up, so an image can exceed a fractional target slightly. A
    // target without positive sides means no limit and skips the scaling.
    if (result && targetSize.width > 0 && targetSize.height > 0
        && (double(CGImageGetWidth(result)) > targetSize.width || double(CGImageGetHeight(result)) > targetSize.height)) {
        result = FilesLibraryImage::scaleImage(result, targetSize);
        cache = true;
    }
    if (cache && result)
        keep(identifier, libraryImage, result, contentMode);
    return result;
}

PHImageRequestID FilesLibraryImageManager::requestImageDataAndOrientationForAsset(const std::shared_ptr<PHAsset>& asset,
                                                                                  const PHImageRequestOptions* options,
                                                                                  DataResultHandler resultHandler)
{
    if (asset && !isURLAsset(asset))
        return PHCachingImageManager::requestImageDataAndOrientationForAsset(asset, options, std::move(resultHandler));
    return 0;
}

void FilesLibraryImageManager::requestImageForAsset_internal(const std::shared_ptr<PHAsset>& asset, CGSize targetSize,
                                                             PHImageContentMode contentMode, const QVariantMap& info,
                                                             const Delivery& delivery)
{
    const auto file = std::dynamic_pointer_cast<PHURLAsset>(asset);
    // A null asset or one of another class leaves the source null. The size then stays zero and
    // the request ends in the same error as an unreadable file.
    const CGImageSourceRef source = file ? CGImageSourceCreateWithURL(file->url()) : nullptr;
    // The properties come without decoding the pixels, so the scale can be worked out before the
    // costly step.
    const CGSize size = source ? uprightSize(CGImageSourceCopyPropertiesAtIndex(source, 0)) : CGSize{};
    if (size.width <= 0 || size.height <= 0)
        return delivery(nullptr, {}, false, withError(info, QStringLiteral("The file holds no image that can be read.")));

    const bool fill = contentMode != PHImageContentModeAspectFit;
    double scale = 1;
    if (targetSize.width > 0 && targetSize.height > 0) {
        const double sx = targetSize.width / size.width, sy = targetSize.height / size.height;
        // Fit takes the smaller ratio so that all of the image is inside the target, fill the
        // larger so that the target is covered. The cap at 1 prevents enlarging. For 4000 by 3000
        // and a 100 by 100 target, fit gives 0.025 and fill 0.033.
        scale = std::min(1.0, fill ? std::max(sx, sy) : std::min(sx, sy));
    }
    // The thumbnail call takes just one limit, for the longer side. In the fill example that is
    // 133.3, rounded up to 134 so that the shorter side still reaches about 100.
    const double longSide = std::max(size.width, size.height) * scale;
    const QVariantMap options{
        {kCGImageSourceCreateThumbnailFromImageIfAbsent, true},
        {kCGImageSourceCreateThumbnailWithTransform, true},
        {kCGImageSourceThumbnailMaxPixelSize, std::max(1, int(std::ceil(longSide)))},
    };
    // The transform option turns the pixels upright, which matches the upright size that the scale
    // was computed from.
    CGImageRef image = CGImageSourceCreateThumbnailAtIndex(source, 0, options);
    if (!image)
        return delivery(nullptr, {}, false, withError(info, QStringLiteral("The image cannot be decoded.")));
    // A fill image still has its own proportions at this point, with one side longer than the
    // target; the crop removes the excess.
    if (fill && targetSize.width > 0 && targetSize.height > 0)
        image = cropToAspect(image, targetSize);
    // The size reported is that of the image after the crop, and cache is true so that
    // finishDelivery stores it.
    delivery(image, CGSize{CGFloat(CGImageGetWidth(image)), CGFloat(CGImageGetHeight(image))}, true, info);
}
