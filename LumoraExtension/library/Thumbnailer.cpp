#include "LumoraExtension/library/Thumbnailer.h"

#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/foundation/ImageFunctions.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/render/Renderer.h"
#include "platform/coreimage/CIImage.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/photos/PHAsset.h"

#include <cmath>

namespace {

void dropGridThumbnails(const PHAssetPtr& asset)
{
    ThumbnailCache& cache = ThumbnailCache::sharedThumbnailCache();
    cache.removeObjectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(asset, 160));
    cache.removeObjectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(asset, 480));
}

CGColorSpaceRef displayP3()
{
    return CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3);
}

} // namespace

// ---- ThumbnailRenderOperation ------------------------------------------------------------------

ThumbnailRenderOperation::ThumbnailRenderOperation(const PHAssetPtr& asset, bool force, CGColorSpaceRef colorspace,
                                                   ProgressHandler progressHandler)
    : m_asset(asset), m_force(force), m_colorspace(std::move(colorspace)), m_progressHandler(std::move(progressHandler))
{
    // A queued operation cancelled before it starts never runs main(); its end is still reported.
    setCompletionBlock([this] { completeOperation(std::nullopt, NSError()); });
}

ThumbnailRenderOperation::~ThumbnailRenderOperation() = default;

std::shared_ptr<EditDocument> ThumbnailRenderOperation::editDocument() const
{
    std::lock_guard guard(m_lock);
    return m_editDocument;
}

std::shared_ptr<EditModel> ThumbnailRenderOperation::editModel() const
{
    std::lock_guard guard(m_lock);
    return m_editModel;
}

std::shared_ptr<Renderer> ThumbnailRenderOperation::renderer() const
{
    std::lock_guard guard(m_lock);
    return m_renderer;
}

QString ThumbnailRenderOperation::description() const
{
    const EditDocumentPtr document = editDocument();
    return QStringLiteral("ThumbnailRenderOperation (0x%1) editDocument = %2, asset = %3, executing = %4, finished = %5")
        .arg(quintptr(this), 0, 16)
        .arg(document ? QStringLiteral("0x%1").arg(quintptr(document.get()), 0, 16) : QStringLiteral("(null)"),
             m_asset ? m_asset->localIdentifier() : QStringLiteral("(null)"))
        .arg(int(isExecuting()))
        .arg(int(isFinished()));
}

void ThumbnailRenderOperation::main()
{
    ProgressHandler progress;
    {
        std::lock_guard guard(m_lock);
        progress = m_progressHandler;
    }
    if (progress)
        progress(true, m_asset, NSError());
    if (isURLAsset(m_asset))
        renderThumbnailWithAsset(m_asset);
    else
        completeOperation(std::nullopt, NSError());
}

void ThumbnailRenderOperation::completeOperation(const std::optional<ThumbnailSet>& thumbnails, const NSError& error)
{
    if (m_completed.exchange(true))
        return;
    QVariantMap userInfo;
    if (thumbnails)
        for (auto it = thumbnails->cbegin(); it != thumbnails->cend(); ++it)
            userInfo.insert(it.key(), QVariant::fromValue(NSObjectPtr(NSCGImage::imageWithCGImage(it.value()))));
    const PHAssetPtr asset = m_asset;
    dispatch_async_main_queue([asset, userInfo] {
        NSNotificationCenter::defaultCenter().postNotificationName(kThumbnailsUpdatedNotification, asset.get(), userInfo);
    });
    ProgressHandler progress;
    {
        std::lock_guard guard(m_lock);
        progress.swap(m_progressHandler);
    }
    if (progress)
        progress(false, m_asset, error);
}

bool ThumbnailRenderOperation::thumbnailsAreOutOfDate(const EditDocumentPtr& document) const
{
    return !document || !document->hasAllThumbnails();
}

void ThumbnailRenderOperation::renderThumbnailWithAsset(const PHAssetPtr& asset)
{
    const EditDocumentPtr document = EditDocumentManager::sharedManager().editDocumentForAsset(asset, true, true);
    if (!document) {
        NSLog(QStringLiteral("*** couldn't open doc for thumbnails -- exiting operation"));
        return completeOperation(std::nullopt, errorWithCode(103));
    }
    const QByteArray adjustmentData = document->adjustmentData();
    EditModelPtr model;
    if (document->hasAdjustmentData() && !adjustmentData.isEmpty())
        model = EditModel::editModelFromAdjustmentData(adjustmentData);
    {
        std::lock_guard guard(m_lock);
        m_editDocument = document;
        m_editModel = model;
    }
    if (!model && !adjustmentData.isEmpty())
        return completeOperation(std::nullopt, errorWithCode(104));
    if (!model) {
        // An unedited file: whatever thumbnails its document still holds are of an old edit.
        if (!isCancelled()) {
            dropGridThumbnails(asset);
            if (document->thumbnailModDateDictionary() || document->thumbnailDataDictionary())
                document->prepareToRebuildThumbnails();
        }
        return completeOperation(std::nullopt, NSError());
    }
    if (isCancelled())
        return completeOperation(std::nullopt, NSError());
    if (document->hasAllThumbnails() && !m_force)
        return completeOperation(std::nullopt, NSError());

    const QUrl url = static_cast<const PHURLAsset*>(asset.get())->url();
    const RendererPtr renderer =
        Renderer::rendererWithClassName(Renderer::rendererClassToUse(), model, url, QByteArray(), QString(), true, true);
    {
        std::lock_guard guard(m_lock);
        m_renderer = renderer;
    }
    CGSize fullSize = renderer ? renderer->imageExtent().size : CGSize{0, 0};
    if (fullSize.width <= 0 || fullSize.height <= 0)
        return completeOperation(std::nullopt, errorWithCode(102));
    if (orientationRotatedFromOrientation(model->tiffOrientation(), model->fileOrientation()))
        fullSize = swapSize(fullSize);

    CGSize outputSize = fullSize;
    if (const auto crop = std::dynamic_pointer_cast<CropAdjustment>(model->cropAdjustment());
        crop && crop->applied() && crop->validCropRect())
        outputSize = crop->cropRect().size;
    const CGSize target = Thumbnailer::adjustFullSizeForPreviewPreference(fullSize, outputSize);
    const double renderScale = target.width / outputSize.width;

    CGImageRef rendered;
    NSError renderError;
    const dispatch_semaphore_t done = dispatch_semaphore_create(0);
    renderer->renderCGImageAtSize(target, model, displayP3(), renderScale, 8, nullptr,
                                  [&](const CGImageRef& image, const NSError* error, bool success) {
                                      if (success && !isCancelled())
                                          rendered = image;
                                      if (error)
                                          renderError = *error;
                                      dispatch_semaphore_signal(done);
                                  });
    dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
    if (!rendered) {
        NSLog(QStringLiteral("*** failed to render thumbnail -- exiting operation"));
        return completeOperation(std::nullopt, renderError);
    }

    std::optional<ThumbnailSet> made;
    NSError saveError;
    ThumbnailerCommon::scaleThumbnailsFromImage(rendered, true, [&](bool ok, const ThumbnailSet& thumbnails, bool) {
        if (!ok || isCancelled())
            return;
        // The edit may have changed while this render ran (an undo, another paste, the editor's
        // save): the thumbnails go into the document as it is stored now, and only when they
        // show its edit, so a late render never writes an older edit back over a newer one.
        // The newer save has queued a render of its own.
        const EditDocumentPtr stored = EditDocumentManager::sharedManager().editDocumentForAsset(asset, true, true);
        if (!stored || stored->adjustmentData() != adjustmentData)
            return;
        for (auto it = thumbnails.cbegin(); it != thumbnails.cend(); ++it)
            stored->setThumbnailImage(it.value(), it.key());
        if (!stored->saveWithError(&saveError))
            NSLog(QStringLiteral("*** failed to save changes to document for thumbnails, error = %1")
                      .arg(saveError.localizedDescription()));
        dispatch_async_main_queue([asset] { dropGridThumbnails(asset); });
        made = thumbnails;
    });
    rendered.reset();
    completeOperation(made, saveError);
}

// ---- Thumbnailer -------------------------------------------------------------------------------

Thumbnailer& Thumbnailer::sharedThumbnailer()
{
    static Thumbnailer thumbnailer;
    return thumbnailer;
}

Thumbnailer::Thumbnailer() : m_renderQueue(QStringLiteral("Thumbnail Render Operation Queue"))
{
    m_renderQueue.setMaxConcurrentOperationCount(1);
    m_renderQueue.setQualityOfService(NSQualityOfServiceUtility);
    m_assetIdentifiersToExcludeFromThumbnailing.reserve(10);
}

std::shared_ptr<ThumbnailRenderOperation> Thumbnailer::thumbnailOperationForAsset(
    const PHAssetPtr& asset, std::int32_t priority, bool force, ThumbnailRenderOperation::ProgressHandler progress)
{
    if (!isURLAsset(asset))
        return nullptr;
    auto operation = std::make_shared<ThumbnailRenderOperation>(asset, force, displayP3(), std::move(progress));
    switch (priority) {
    case 0:
        operation->setQueuePriority(NSOperationQueuePriorityNormal);
        break;
    case 1:
        operation->setQueuePriority(NSOperationQueuePriorityHigh);
        break;
    case 2:
        // Only the newest request runs first; earlier urgent ones wait behind it.
        for (const NSOperationPtr& queued : m_renderQueue.operations())
            if (queued->queuePriority() == NSOperationQueuePriorityVeryHigh)
                queued->setQueuePriority(NSOperationQueuePriorityHigh);
        operation->setQueuePriority(NSOperationQueuePriorityVeryHigh);
        break;
    default:
        break;
    }
    return operation;
}

void Thumbnailer::addOperation(const std::shared_ptr<ThumbnailRenderOperation>& operation)
{
    if (operation)
        m_renderQueue.addOperation(operation);
}

bool Thumbnailer::thumbnailPendingForAsset(const PHAssetPtr& asset) const
{
    if (!asset)
        return false;
    const QString identifier = asset->localIdentifier();
    for (const NSOperationPtr& queued : m_renderQueue.operations()) {
        const auto* operation = dynamic_cast<const ThumbnailRenderOperation*>(queued.get());
        if (operation && operation->asset() && operation->asset()->localIdentifier() == identifier)
            return true;
    }
    return false;
}

void Thumbnailer::excludeAssetFromThumbnailing(const PHAssetPtr& asset)
{
    if (!asset)
        return;
    std::lock_guard guard(m_exclusionLock);
    m_assetIdentifiersToExcludeFromThumbnailing.insert(asset->localIdentifier());
}

bool Thumbnailer::shouldExcludeAssetFromThumbnailing(const PHAssetPtr& asset) const
{
    if (!asset)
        return false;
    std::lock_guard guard(m_exclusionLock);
    return m_assetIdentifiersToExcludeFromThumbnailing.contains(asset->localIdentifier());
}

CGSize Thumbnailer::adjustFullSizeForPreviewPreference(CGSize fullSize, CGSize outputSize)
{
    const CGRect outputRect{{0, 0}, outputSize};
    switch (NSUserDefaults::standardUserDefaults().integerForKey(kPreviewSizeDefaultsKey)) {
    case 2: {
        const CGRect fitted = CGRectIntegral(
            centerAndScaleRect1InsideRect2PreservingRect1AspectRatio(outputRect, CGRect{{0, 0}, {5120, 5120}}));
        return fitted.size.width < outputSize.width ? fitted.size : outputSize;
    }
    case 1: {
        if (outputSize.width >= fullSize.width && outputSize.height >= fullSize.height)
            return {outputSize.width / 2, outputSize.height / 2};
        const CGRect fitted = centerAndScaleRect1InsideRect2PreservingRect1AspectRatio(
            outputRect, CGRect{{0, 0}, {fullSize.width / 2, fullSize.height / 2}});
        return fitted.size.width < outputSize.width ? CGRectIntegral(fitted).size : outputSize;
    }
    default:
        return outputSize;
    }
}
