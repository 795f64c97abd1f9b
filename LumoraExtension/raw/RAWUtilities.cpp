/*
 * Produces Core Image filters, images and previews for RAW sources, and renders finished previews
 * for storage. The platform filter is tried first; when it is invalid and the fallback is allowed,
 * the work moves to one shared RAWExtract on its own queue. The image functions take their filter
 * from the filter functions, while the preview function makes its own, because its fallback reads
 * the embedded JPEG instead of the mosaic. Saving hands the rendered bitmap to an installed store
 * callback and then announces the change.
 */
#include "LumoraExtension/raw/RAWUtilities.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/raw/RAWExtract.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/photos/PHAsset.h"

#include <mutex>

namespace {
// Guards the store returned by previewStore(), which is replaced and read in different functions.
std::mutex storeLock;
RAWPreviewStore& previewStore()
{
    static RAWPreviewStore store;
    return store;
}

// An empty identifier gives no options at all, so the platform is not handed a blank type hint.
QVariantMap hintOptions(const QString& uti)
{
    if (uti.isEmpty())
        return {};
    return { { kCGImageSourceTypeIdentifierHint, uti } };
}

/// The platform result stands unless it is invalid and the fallback may run; the fallback
/// is switched off, so the platform filter comes back, valid or not.
bool fallbackMayRun(const CIFilterPtr& filter, const QString& uti)
{
    return !RAWUtilities::rawFilterIsValid(filter, uti) && RAWExtract::canRun();
}

/// Runs the block with the shared extractor on "RAWUtilities" (the caller waits) and
/// recycles the extractor afterwards, whatever the outcome.
void withSharedExtractor(const std::function<void(RAWExtract&)>& block)
{
    static RAWExtract* extractor = nullptr;
    static dispatch_queue_t queue;
    static std::once_flag once;
    // Extractor and queue are made once, on first use, and are kept for the life of the process.
    std::call_once(once, [] {
        extractor = new RAWExtract();
        queue = dispatch_queue_create(QStringLiteral("RAWUtilities"));
    });
    // The block must not call withSharedExtractor again: it would wait for the queue it is running
    // on. Whatever it needs later has to be copied out before recycle() runs.
    dispatch_sync(queue, [&] {
        block(*extractor);
        extractor->recycle();
    });
}
} // namespace

void RAWUtilities::setPreviewStore(RAWPreviewStore store)
{
    std::lock_guard<std::mutex> guard(storeLock);
    previewStore() = std::move(store);
}

// A filter for a RAW type counts as valid only if it lists at least one decoder version. For an
// empty or non-RAW type, having a filter is enough.
bool RAWUtilities::rawFilterIsValid(const CIFilterPtr& filter, const QString& uti)
{
    if (!filter)
        return false;
    if (!uti.isEmpty() && utiIsRAW(uti))
        return !filter->valueForKey(kCISupportedDecoderVersionsKey).toStringList().isEmpty();
    return true;
}

CIFilterPtr RAWUtilities::rawFilterWithImageData(const QByteArray& data, const QString& uti)
{
    CIFilterPtr filter = CIRAWFilter::filterWithImageData(data, hintOptions(uti));
    if (fallbackMayRun(filter, uti))
        withSharedExtractor([&](RAWExtract& extract) { filter = extract.rawFilterWithContentsOfData(data, uti, nullptr); });
    return filter;
}

CIFilterPtr RAWUtilities::rawFilterWithURL(const QUrl& url)
{
    CIFilterPtr filter = CIRAWFilter::filterWithImageURL(url);
    if (fallbackMayRun(filter, utiForURL(url)))
        withSharedExtractor([&](RAWExtract& extract) { filter = extract.rawFilterWithContentsOfURL(url, nullptr); });
    return filter;
}

namespace {
// The metadata output is written in both cases, as an empty map when there is no image, so no old
// values remain in it.
CIImagePtr outputWithProperties(const CIFilterPtr& filter, QVariantMap* metadata)
{
    CIImagePtr image = filter ? filter->outputImage() : nullptr;
    if (metadata)
        *metadata = image ? image->properties() : QVariantMap();
    return image;
}
} // namespace

CIImagePtr RAWUtilities::ciImageWithFullSizeData(const QByteArray& data, const QString& uti, QVariantMap* metadata)
{
    return outputWithProperties(rawFilterWithImageData(data, uti), metadata);
}

CIImagePtr RAWUtilities::ciImageWithURL(const QUrl& url, QVariantMap* metadata)
{
    return outputWithProperties(rawFilterWithURL(url), metadata);
}

CIImagePtr RAWUtilities::ciPreviewImageWithFullSizeData(
    const QByteArray& data, const QString& uti, QVariantMap* metadata, bool* usedExtendedRAW)
{
    const CIFilterPtr filter = CIRAWFilter::filterWithImageData(data, hintOptions(uti));
    CIImagePtr preview;
    QVariantMap extra;
    bool extended = false;
    if (!fallbackMayRun(filter, uti)) {
        preview = filter ? filter->outputImage() : nullptr;
    } else {
        withSharedExtractor([&](RAWExtract& extract) {
            QByteArray jpeg;
            int unused = 1;
            // A failing status leaves the preview null and extended false, so the caller sees
            // neither an image nor a claim that the fallback made one.
            if (extract.readThumbnailDataForFullSizeData(data, false, &jpeg, &extra, &unused) != 0)
                return;
            // The turn comes from the dictionary, not from the output parameter: "Orientation" 6
            // turns the JPEG a quarter clockwise. A camera without a table has no such key, which
            // reads as 0 and skips the turn.
            const int orientation = extra.value(QStringLiteral("Orientation")).toInt();
            preview = jpeg.isEmpty() ? nullptr : CIImage::imageWithData(jpeg);
            if (preview && orientation != 0)
                preview = preview->imageByApplyingOrientation(orientation);
            extended = true;
        });
    }
    QVariantMap properties = preview ? preview->properties() : QVariantMap();
    // The extractor's values replace the JPEG's own under equal keys. If the image has no
    // properties, nothing is merged and the result stays empty.
    if (!properties.isEmpty()) {
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
            properties.insert(it.key(), it.value());
    }
    if (extended)
        properties.remove(QStringLiteral("Depth"));
    if (metadata)
        *metadata = properties;
    if (usedExtendedRAW)
        *usedExtendedRAW = extended;
    return preview;
}

void RAWUtilities::saveImageToPersistentCache(const CIImagePtr& image, const QVariantMap& metadata,
    const std::shared_ptr<PHAsset>& asset, const CIContextPtr& optionalContext)
{
    if (!image)
        return;
    const CIContextPtr context = optionalContext ? optionalContext : CIContext::contextWithOptions();
    const CGRect extent = image->extent();
    // An infinite extent cannot be rendered to a bitmap, so it yields null and the storing step is
    // skipped.
    const CGImageRef rendered = CGRectIsInfinite(extent) ? nullptr : context->createCGImage(image, extent);
    const NSCGImagePtr wrapped = NSCGImage::imageWithCGImage(rendered);
    if (wrapped->cgImage() && asset) {
        RAWPreviewStore store;
        {
            // The callback is copied under the lock and called outside it, so a slow store does
            // not block setPreviewStore, and a store that calls it does not deadlock.
            std::lock_guard<std::mutex> guard(storeLock);
            store = previewStore();
        }
        if (store)
            store(wrapped, metadata, asset);
        // Posted on the main queue one second later, whether or not a store is installed. The
        // captured pointer keeps the asset alive until then.
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC), dispatch_get_main_queue(), [asset] {
            NSNotificationCenter::defaultCenter().postNotificationName(kPersistentThumbnailForAssetChanged, asset.get());
        });
    }
    // Runs even if nothing was rendered, and also empties the caches of a context the caller
    // passed in.
    context->clearCaches();
}
