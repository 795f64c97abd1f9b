// AssetInfo's previews: the placeholder requests, the full-size load with its download
// reports, the temporary placeholder and the movie of an audio or video asset.
#include "LumoraExtension/library/AssetInfo.h"

#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/FilesLibraryImageManager.h"
#include "LumoraExtension/library/PHPersistentThumbnailAndMetadataCache.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/raw/RAWUtilities.h"
#include "platform/appkit/NSScreen.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIImage.h"
#include "platform/coreimage/TrackableCIImage.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/UniformTypeIdentifiers.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHImageManager.h"

#include <chrono>
#include <mutex>

// Id of the full-size download in charge, shared by all records; 0 means none.
// cancelPendingDownloads takes it with an exchange, while the destructor and handleFullSizeData
// clear it only when it still holds their own id, so a record that ends late cannot wipe out a
// newer download.
extern std::atomic<std::int32_t> gCurrentDownloadRequestID;

namespace {

std::mutex gSeamLock;
AssetInfo::ImageManagerProvider gImageManagerProvider;
std::function<double()> gClock;

// Seconds for measuring spans, not a time of day, since steady_clock has an arbitrary start. A
// test clock runs while gSeamLock is held, so it must not call the setters or
// imageManagerForAsset, which take the same non-recursive lock.
double now()
{
    {
        std::lock_guard guard(gSeamLock);
        if (gClock)
            return gClock();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool isAudioOrVideo(const PHAssetPtr& asset)
{
    return asset && (asset->mediaType() == PHAssetMediaTypeAudio || asset->mediaType() == PHAssetMediaTypeVideo);
}

/// A library photo fetched again, so that a request works on the library's current object; the
/// asset itself when the fetch finds nothing (always for a file asset).
PHAssetPtr currentAsset(const PHAssetPtr& asset)
{
    if (!asset || isURLAsset(asset))
        return asset;
    const auto fetched = PHAsset::fetchAssetsWithLocalIdentifiers({asset->localIdentifier()}, nullptr);
    const PHAssetPtr first = fetched ? fetched->firstObject() : nullptr;
    return first ? first : asset;
}

/// State of one full-size request, shared by its progress and result handlers.
struct FullSizeRequest {
    // Turned on by the first progress report through an atomic exchange, so exactly one report
    // adopts the download even if two arrive together.
    std::atomic<bool> registered{false};
    QString localIdentifier;
    double startTime = 0;
};

} // namespace

void AssetInfo::setImageManagerProvider(ImageManagerProvider provider)
{
    std::lock_guard guard(gSeamLock);
    gImageManagerProvider = std::move(provider);
}

// The provider is copied under the lock and called after the lock is released, so it may itself
// use the hooks without a deadlock. No provider, or one that returns null, leads to the default
// manager for the asset.
std::shared_ptr<PHImageManager> AssetInfo::imageManagerForAsset(const PHAssetPtr& asset)
{
    ImageManagerProvider provider;
    {
        std::lock_guard guard(gSeamLock);
        provider = gImageManagerProvider;
    }
    std::shared_ptr<PHImageManager> manager = provider ? provider(asset) : nullptr;
    return manager ? manager : FilesLibraryImageManager::defaultImageManagerForAsset(asset);
}

void AssetInfo::setClockForTesting(std::function<double()> clock)
{
    std::lock_guard guard(gSeamLock);
    gClock = std::move(clock);
}

std::shared_ptr<AVAsset> AssetInfo::avAsset() const
{
    std::lock_guard lock(m_lock);
    return m_avAsset;
}

// Clearing the movie announces it first: the local pointer keeps the old movie alive during the
// post, and m_lock is still free, so an observer can call avAsset() and get the movie it must let
// go of. Setting a new movie posts nothing.
void AssetInfo::setAvAsset(const std::shared_ptr<AVAsset>& asset)
{
    if (!asset) {
        const std::shared_ptr<AVAsset> old = avAsset();
        NSNotificationCenter::defaultCenter().postNotificationName(kWillDeallocateAVPlayerNotification, old.get());
    }
    std::lock_guard lock(m_lock);
    m_avAsset = asset;
}

std::shared_ptr<CIImage> AssetInfo::placeholderImageWithHighestQuality(bool highestQuality, bool synchronous)
{
    return placeholderImageWithHighestQuality(highestQuality, synchronous, true, nullptr);
}

// A cached width of 0 stands for not measured yet. A low quality size asked for without
// synchronous then comes back as {0, 0} at once, because measuring it could run the blocking
// scaled preview request.
CGSize AssetInfo::placeholderImageSizeForHighestQuality(bool highestQuality, bool synchronous)
{
    const CGSize cached = highestQuality ? highQualityPlaceholderImageSize() : lowQualityPlaceholderImageSize();
    if (cached.width != 0)
        return cached;
    if (!highestQuality && !synchronous)
        return {0, 0};
    const CIImagePtr image = placeholderImageWithHighestQuality(highestQuality, synchronous);
    const CGSize size = image ? image->extent().size : CGSize{0, 0};
    if (highestQuality)
        setHighQualityPlaceholderImageSize(size);
    else
        setLowQualityPlaceholderImageSize(size);
    return size;
}

// Queues the load on m_fullSizeLoadQueue and returns before its result is known. The caller has
// already checked that there is no full-size image, running load or earlier failure; this method
// does not check again.
void AssetInfo::startFullSizeLoad(bool synchronous, bool allowDownload, PlaceholderCompletion completionBlock)
{
    const PHAssetPtr requestAsset = currentAsset(m_asset);
    auto request = std::make_shared<FullSizeRequest>();
    request->startTime = now();
    request->localIdentifier = requestAsset ? requestAsset->localIdentifier() : QString();
    // One load per object while it is pending: loadingFullSize only turns on with the first
    // progress report, which a second request could otherwise overtake.
    m_fullSizeLoadPending = true;
    setLoadingFullSize(false);

    auto options = std::make_shared<PHImageRequestOptions>();
    options->setNetworkAccessAllowed(allowDownload);
    options->setDeliveryMode(PHImageRequestOptionsDeliveryModeHighQualityFormat);
    options->setSynchronous(synchronous);
    const AssetInfoPtr self = selfInfo();
    // The reports 0.3, 0.7 and 1.0 give the statuses Starting, Downloading and Finished. A
    // download whose first report is already 1.0 gives just Finished and leaves loadingFullSize
    // off.
    options->setProgressHandler([self, request](double progress, const NSError& error, bool* stop, const QVariantMap& info) {
        // A report that carries the download's error is no progress: the result handler reports it.
        if (error)
            return;
        const std::int32_t requestID = info.value(PHImageResultRequestIDKey).toInt();
        QString status;
        if (!request->registered.exchange(true)) {
            // The newest download is the one the user waits for; an older one stops at its next
            // report and says so with "Stopped Downloading Full Size Notification".
            self->setCurrentDownloadRequestID(requestID);
            if (progress == 1.0) {
                status = QStringLiteral("Finished");
            } else {
                self->setLoadingFullSize(true);
                status = QStringLiteral("Starting");
            }
        } else {
            // Another id here means that a newer download has taken over, or that
            // cancelPendingDownloads has set the id to 0. The report then asks the request to stop
            // and posts no progress.
            if (self->currentDownloadRequestID() != requestID) {
                if (stop)
                    *stop = true;
                return;
            }
            if (progress == 1.0) {
                status = QStringLiteral("Finished");
                self->setLoadingFullSize(false);
            } else {
                status = QStringLiteral("Downloading");
            }
        }
        // Short downloads ask for no indicator: with a start at 10.0, a report at 10.8 carries
        // false and one at 11.2 carries true.
        const bool showIndicator = now() - request->startTime > 1.0;
        const QVariantMap details{{QStringLiteral("Asset"), request->localIdentifier},
                                  {QStringLiteral("Progress"), progress},
                                  {QStringLiteral("Status"), status},
                                  {QStringLiteral("ShowIndicator"), showIndicator}};
        dispatch_async_main_queue([self, details] {
            NSNotificationCenter::defaultCenter().postNotificationName(kDownloadingFullSizeNotification,
                                                                       self->asset().get(), details);
        });
    });

    dispatch_async(m_fullSizeLoadQueue, [self, requestAsset, options, allowDownload, completionBlock] {
        // The image may have been stored while this block waited in the queue, and asking again
        // would fetch the same data twice. The pending mark is taken back on this early way out
        // too, or else it would go on blocking later loads.
        const CIImagePtr existing = self->previewFullSizeImage();
        if (existing) {
            self->m_fullSizeLoadPending = false;
            if (completionBlock)
                dispatch_async_main_queue([completionBlock, existing] { completionBlock(true, NSError(), existing); });
            return;
        }
        if (!catalinaOrLater()) {
            self->m_fullSizeLoadPending = false;
            return;
        }
        // The block already runs off the caller's thread, so the request may hold it up, whatever
        // the caller passed for synchronous. A handler that is called has then finished by the
        // time requestID is compared with 0.
        options->setSynchronous(true);
        const PHImageRequestID requestID = imageManagerForAsset(requestAsset)->requestImageDataAndOrientationForAsset(
            requestAsset, options.get(),
            [self, requestAsset, allowDownload, completionBlock](const QByteArray& data, const QString& dataUTI,
                                                                 int orientation, const QVariantMap& info) {
                self->handleFullSizeData(requestAsset, allowDownload, data, dataUTI, orientation, info, completionBlock);
            });
        // The files image manager answers no data request (0, and no handler call): nothing is
        // pending then, and a later request may ask again.
        if (requestID == 0)
            self->m_fullSizeLoadPending = false;
    });
}

// Sorts the outcome in a fixed order: usable data is decoded; a photo left in the cloud because
// downloads were not allowed ends silently, so a later call that allows them can still load it; a
// cancelled request posts the stop notification; the rest counts as a failure. The two cases in
// the middle do not call the completion block.
void AssetInfo::handleFullSizeData(const PHAssetPtr& requestAsset, bool allowDownload, const QByteArray& data,
                                   const QString& dataUTI, int orientation, const QVariantMap& info,
                                   PlaceholderCompletion completionBlock)
{
    setLoadingFullSize(false);
    std::int32_t requestID = info.value(PHImageResultRequestIDKey).toInt();
    // Clears the shared id only if it is still this request's. When it is not,
    // compare_exchange_strong writes the current id into requestID, so requestID must not be read
    // below this line.
    dispatch_sync(m_staticsQueue, [&] { gCurrentDownloadRequestID.compare_exchange_strong(requestID, 0); });

    const bool cancelled = info.value(PHImageCancelledKey).toBool();
    const bool inCloud = info.value(PHImageResultIsInCloudKey).toBool();
    const NSError error = info.value(PHImageErrorKey).value<NSError>();
    const AssetInfoPtr self = selfInfo();
    if (!cancelled && !error && !data.isEmpty()) {
        loadFullSizeImageWithData(data, std::uint32_t(orientation), dataUTI, completionBlock);
        // Taken back after the decoding, not before: until the preview is stored, the pending mark
        // is what keeps a second call from starting the same load.
        m_fullSizeLoadPending = false;
        return;
    }
    m_fullSizeLoadPending = false;
    if (inCloud && !allowDownload)
        return;
    if (cancelled) {
        const QString identifier = requestAsset ? requestAsset->localIdentifier() : QString();
        dispatch_async_main_queue([self, identifier] {
            NSNotificationCenter::defaultCenter().postNotificationName(
                kStoppedDownloadingFullSizeNotification, self->asset().get(), {{QStringLiteral("Asset"), identifier}});
        });
        return;
    }
    setFullSizePreviewFailedToLoad(true);
    if (completionBlock)
        dispatch_async_main_queue([completionBlock, error] { completionBlock(false, error, nullptr); });
    // Through the main queue, behind the progress reports already queued there, so that no
    // "Downloading" arrives after the failure; and for the receiver's asset, the object that
    // observers know (not the refetched one).
    dispatch_async_main_queue([self] {
        NSNotificationCenter::defaultCenter().postNotificationName(kFullSizePreviewLoadFailureNotification,
                                                                   self->asset().get());
    });
}

// Asks for an image of the screen's size without using the network and stores it as the scaled
// preview. The request is synchronous, so the handler may use the locals by reference, and
// delivered is settled before the completion block is queued.
void AssetInfo::requestScaledPreview(PlaceholderCompletion completionBlock)
{
    const PHAssetPtr requestAsset = currentAsset(m_asset);
    CGSize target = scaledScreenSize();
    const bool assetPortrait = requestAsset && requestAsset->pixelWidth() < requestAsset->pixelHeight();
    const bool screenPortrait = target.height > target.width;
    // The target is turned to the photo's orientation: with a 2880 by 1800 screen, a 3000 by 4000
    // photo asks for 1800 by 2880. A square photo or a null asset counts as landscape.
    if (assetPortrait != screenPortrait)
        target = swapSize(target);

    PHImageRequestOptions options;
    options.setNetworkAccessAllowed(false);
    options.setDeliveryMode(PHImageRequestOptionsDeliveryModeOpportunistic);
    options.setResizeMode(PHImageRequestOptionsResizeModeFast);
    options.setSynchronous(true);
    bool delivered = false;
    imageManagerForAsset(requestAsset)->requestImageForAsset(
        requestAsset, target, PHImageContentModeAspectFit, &options, [&](const CGImageRef& image, const QVariantMap&) {
            if (image) {
                delivered = true;
                setPreviewScaledImage(CIImage::imageWithCGImage(image));
                return;
            }
            if (const CIImagePtr full = previewFullSizeImage())
                setTemporaryPlaceholderImage(full);
            else if (!temporaryPlaceholderImage())
                setTemporaryPlaceholderImage(makeTemporaryPlaceholderImage(target));
        });
    if (completionBlock) {
        const CIImagePtr scaled = previewScaledImage();
        dispatch_async_main_queue([completionBlock, delivered, scaled] { completionBlock(delivered, NSError(), scaled); });
    }
}

// Non-RAW data is decoded, turned upright and rendered here. RAW data, and other data that does
// not decode, goes to metadataForFullSizeImageData, which finds a preview and its metadata
// together; an empty uti rules that second way out.
QVariantMap AssetInfo::loadFullSizeImageWithData(const QByteArray& data, std::uint32_t orientation, const QString& uti,
                                                 PlaceholderCompletion completionBlock)
{
    bool needsMetadata = true;
    if (!utiIsRAW(uti)) {
        CIImagePtr decoded = CIImage::imageWithData(data);
        if (decoded)
            decoded = decoded->imageByApplyingOrientation(int(orientation));
        const CIImagePtr scaled = previewScaledImage();
        if (!decoded) {
            setPreviewFullSizeImage(nullptr);
        } else if (scaled && decoded->extent().size.width < scaled->extent().size.width
                   && decoded->extent().size.height < scaled->extent().size.height) {
            // A decoded image smaller in both directions would be a step back, so the scaled
            // preview is kept: 320 by 240 loses against 2880 by 1800, while 3000 by 1500 stays
            // because it is wider.
            setPreviewFullSizeImage(scaled);
        } else {
            setPreviewFullSizeImage(decoded);
        }
        setHighQualityPlaceholderImageSize({0, 0});
        if (const CIImagePtr full = previewFullSizeImage()) {
            setPreviewFullSizeImage(renderedCIImageFromImage(full));
            setHighQualityPlaceholderImageSize({0, 0});
            needsMetadata = false;
        }
    }
    QVariantMap metadata;
    if (needsMetadata && !uti.isEmpty())
        metadata = metadataForFullSizeImageData(data, uti, orientation, true);

    const bool audioOrVideo = isAudioOrVideo(m_asset);
    const CIImagePtr preview = previewFullSizeImage();
    const AssetInfoPtr self = selfInfo();
    if (preview) {
        updatePreviewMetadataDictionary(!preview->properties().isEmpty() ? preview->properties() : metadata);
        if (completionBlock) {
            dispatch_async_main_queue([self, completionBlock, preview, audioOrVideo] {
                completionBlock(true, NSError(), preview);
                if (!audioOrVideo)
                    NSNotificationCenter::defaultCenter().postNotificationName(kFullSizePreviewLoadedNotification,
                                                                               self->asset().get());
                self->setFullSizePreviewFailedToLoad(false);
            });
        } else {
            if (!audioOrVideo)
                dispatch_async_main_queue([self] {
                    NSNotificationCenter::defaultCenter().postNotificationName(kFullSizePreviewLoadedNotification,
                                                                               self->asset().get());
                });
            setFullSizePreviewFailedToLoad(false);
        }
    } else {
        setFullSizePreviewFailedToLoad(true);
        dispatch_async_main_queue([self, completionBlock, audioOrVideo] {
            if (completionBlock)
                completionBlock(false, NSError(), nullptr);
            if (!audioOrVideo)
                NSNotificationCenter::defaultCenter().postNotificationName(kFullSizePreviewLoadFailureNotification,
                                                                           self->asset().get());
        });
    }
    return previewMetadataDictionary();
}

// A library photo is looked up in the persistent cache first, which saves the RAW work; a file
// asset goes straight to RAWUtilities. When no preview is found, the metadata read so far is
// returned and the stored image stays as it was.
QVariantMap AssetInfo::metadataForFullSizeImageData(const QByteArray& data, const QString& uti, std::uint32_t,
                                                    bool setPreviewImage)
{
    const bool raw = utiIsRAW(uti);
    const bool libraryPhoto = m_asset && !isURLAsset(m_asset);
    CIImagePtr preview;
    QVariantMap metadata;
    if (libraryPhoto) {
        auto& cache = PHPersistentThumbnailAndMetadataCache::sharedPHPersistentThumbnailAndMetadataCache();
        const NSCGImagePtr cached = cache.thumbnailImageForSlot(0, m_asset);
        if (cached && cached->cgImage()) {
            preview = CIImage::imageWithCGImage(cached->cgImage());
            metadata = cache.metadataDictionaryForAsset(m_asset);
        }
    }
    if (!preview) {
        bool usedExtendedRAW = false;
        preview = RAWUtilities::ciPreviewImageWithFullSizeData(data, uti, &metadata, &usedExtendedRAW);
        if (!preview)
            return metadata;
        if (usedExtendedRAW && libraryPhoto)
            RAWUtilities::saveImageToPersistentCache(preview, metadata, m_asset, nullptr);
    }
    if (setPreviewImage) {
        setPreviewFullSizeImage(preview);
        setHighQualityPlaceholderImageSize({0, 0});
    }
    // No metadata came with the preview, so its own properties serve instead. For RAW data the
    // pixel sizes are added from the extent: 6000 by 4000 gives PixelWidth 6000 and PixelHeight
    // 4000.
    if (metadata.isEmpty()) {
        metadata = preview->properties();
        setFileSizeInBytes(data.size());
        const CGRect extent = preview->extent();
        if (raw && extent.size.width > 0 && extent.size.height > 0) {
            metadata.insert(QStringLiteral("PixelWidth"), double(extent.size.width));
            metadata.insert(QStringLiteral("PixelHeight"), double(extent.size.height));
        }
    }
    return metadata;
}

// Asks within 480 by 480, so a 4000 by 3000 photo comes to about 480 by 360, and without the
// network, so it does not wait for a download. The request is synchronous: thumbnail is settled
// once the call is back.
std::shared_ptr<CIImage> AssetInfo::tryLoadingThumbnail()
{
    PHImageRequestOptions options;
    options.setSynchronous(true);
    options.setNetworkAccessAllowed(false);
    options.setDeliveryMode(PHImageRequestOptionsDeliveryModeFastFormat);
    CGImageRef thumbnail;
    imageManagerForAsset(m_asset)->requestImageForAsset(m_asset, {480, 480}, PHImageContentModeAspectFit, &options,
                                                        [&](const CGImageRef& image, const QVariantMap&) {
                                                            if (image)
                                                                thumbnail = image;
                                                        });
    return thumbnail ? ciImageFromNSImage(thumbnail) : nullptr;
}

std::shared_ptr<CIImage> AssetInfo::ciImageFromNSImage(const std::shared_ptr<const CGImage>& image)
{
    if (!image)
        return nullptr;
    return TrackableCIImage::imageWithCGImage(image);
}

std::shared_ptr<CIImage> AssetInfo::makeTemporaryPlaceholderImage(CGSize targetSize)
{
    if (const CIImagePtr thumbnail = tryLoadingThumbnail()) {
        const CGSize size = thumbnail->extent().size;
        if (size.width > 0 && size.height > 0) {
            // The larger factor makes the thumbnail cover the target: 480 by 360 for 2880 by 1800
            // gives the factors 6 and 5, and 6 makes it 2880 by 2160.
            const double scale = std::max(targetSize.width / size.width, targetSize.height / size.height);
            const CGSize scaled = scaleSize(size, scale);
            return thumbnail->imageByApplyingTransform(CGAffineTransformMakeScale(scale, scale))
                ->imageByCroppingToRect(truncateRect(CGRectMakeWithOriginAndSize({0, 0}, scaled)));
        }
    }
    // Without a thumbnail a plain grey square stands in, as long as the target's longer side. An
    // image made from a colour has no bounds, so it must be cropped before its extent can serve as
    // a size.
    const double side = std::max(targetSize.width, targetSize.height);
    const double grey = 97.0 / 255.0;
    return CIImage::imageWithColor(CIColor::colorWithRed(grey, grey, grey, 1.0))->imageByCroppingToRect({0, 0, side, side});
}

CGSize AssetInfo::scaledScreenSize()
{
    const NSScreen* screen = NSScreen::mainScreen();
    if (!screen)
        return {0, 0};
    const NSSize size = screen->frame().size;
    return scaleSize(CGSize{size.width, size.height}, screen->backingScaleFactor());
}

// Reads the size from the extent of the filter's output, which Core Image knows without rendering
// the pixels. No filter or no output gives {0, 0}.
CGSize AssetInfo::rawFilterOutputSize(const QByteArray& data, const QString& uti)
{
    const CIFilterPtr filter = RAWUtilities::rawFilterWithImageData(data, uti);
    const CIImagePtr output = filter ? filter->outputImage() : nullptr;
    return output ? output->extent().size : CGSize{0, 0};
}
