#include "LumoraExtension/raw/RAWUtilities.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/raw/RAWExtract.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/photos/PHAsset.h"

#include <mutex>

namespace {
std::mutex storeLock;
RAWPreviewStore& previewStore()
{
    static RAWPreviewStore store;
    return store;
}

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
} // namespace

void RAWUtilities::setPreviewStore(RAWPreviewStore store)
{
    std::lock_guard<std::mutex> guard(storeLock);
    previewStore() = std::move(store);
}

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
        return nullptr; // the fallback decoder is not part of this build's path
    return filter;
}

CIFilterPtr RAWUtilities::rawFilterWithURL(const QUrl& url)
{
    CIFilterPtr filter = CIRAWFilter::filterWithImageURL(url);
    if (fallbackMayRun(filter, utiForURL(url)))
        return nullptr;
    return filter;
}

namespace {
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
    const bool extended = false;
    if (!fallbackMayRun(filter, uti))
        preview = filter ? filter->outputImage() : nullptr;
    QVariantMap properties = preview ? preview->properties() : QVariantMap();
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
    const CGImageRef rendered = CGRectIsInfinite(extent) ? nullptr : context->createCGImage(image, extent);
    const NSCGImagePtr wrapped = NSCGImage::imageWithCGImage(rendered);
    if (wrapped->cgImage() && asset) {
        RAWPreviewStore store;
        {
            std::lock_guard<std::mutex> guard(storeLock);
            store = previewStore();
        }
        if (store)
            store(wrapped, metadata, asset);
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC), dispatch_get_main_queue(), [asset] {
            NSNotificationCenter::defaultCenter().postNotificationName(kPersistentThumbnailForAssetChanged, asset.get());
        });
    }
    context->clearCaches();
}
