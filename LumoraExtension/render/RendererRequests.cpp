// Screen, region and point renders, and the export and thumbnail renders built on them.
#include "LumoraExtension/render/Renderer.h"

#include "LumoraExtension/export/watermark/WatermarkImageGenerator.h"

#include "LumoraExtension/render/MetalSupport.h"
#include "LumoraExtension/render/RenderBlockOperation.h"
#include "LumoraExtension/render/RendererUtilities.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/NSOperationQueue.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSLog.h"

#include <QFileInfo>

#include <atomic>
#include <cmath>

namespace {

// Runs a photo's edit graph and answers through a completion with an image for screen or export, a
// bitmap of one region, a point mapped back through the graph, or a converted export bitmap. A
// request copies the edit model and picks its source filter before queueing, then builds the graph
// under the renderer lock with _imageWithLinearFiltersApplied followed by _image. The last-render
// record answers repeated stop-before requests, and a skip flag drops superseded screen renders of
// the same size. Export conversion runs as the completion of an ordinary image render, so
// watermarking and reduction happen after the lock is released.
const QString kRendererErrorDomain = QStringLiteral("RendererErrorDomain");

/// How long a caller waits for the render queue to reach its point mapping; the queue
/// runs one screen render at a time, which takes well under a second.
constexpr std::int64_t kPointMappingWaitNanoseconds = 10'000'000'000;

/// Regions of interest beyond this stand for an unbounded region.
constexpr double kUnboundedCoordinate = 10000000.0;

// The codes used here are 1 for an edit without an image, 2 for a failed draw into the buffer, 3
// for a missing export context, 4 for a failed conversion, 5 for a failed watermark and 6 for an
// unreadable original. A new failure needs a new number, since they share one domain.
NSError renderError(qint64 code, const QString& description)
{
    return NSError::withDescription(kRendererErrorDomain, code, description);
}

CGSize swappedSize(CGSize size)
{
    return CGSizeMake(size.height, size.width);
}

/// Whether an export of `extent` asked for `finalSize` pixels on its long side comes out
/// smaller (0 keeps the full size; an export never enlarges).
bool reducesTo(CGSize extent, qint64 finalSize)
{
    // Truncates the sides just as the reduction in renderCGImageAtSize does, so that the two agree
    // on whether to reduce. For 6000.7 by 4000.2, a finalSize of 6000 is no reduction (6000 < 6000
    // fails), while 3000 is.
    return finalSize != 0 && double(finalSize) < std::max(std::trunc(extent.width), std::trunc(extent.height));
}

/// The reason a context gave for a render that read an original without pixels, or empty
/// for any other failure.
QString unreadableSource(const NSError& contextError)
{
    // The domain is compared as well as the code, because codes of different domains may share a
    // number. A default NSError, as left by a draw that was not attempted, comes out as empty.
    return contextError.domain() == kCIContextErrorDomain && contextError.code() == kCIContextErrorUnreadableSource
        ? contextError.localizedDescription()
        : QString();
}

/// Why the source filter gives no image, or empty when it gives one (and the edit then
/// produced none).
QString sourceProblem(const CIFilterPtr& source)
{
    // The checks run from the most specific to the most general, and the null test must come first
    // because the later ones dereference the source.
    if (!source)
        return QStringLiteral("the file could not be opened as an image");
    // For a filter of another kind the cast gives null and this test is passed over. A RAW
    // decoder's own reason goes ahead of the general message below.
    if (const auto* raw = dynamic_cast<const CIRAWFilter*>(source.get()); raw && !raw->decodeFailure().isEmpty())
        return raw->decodeFailure();
    if (!source->outputImage())
        return QStringLiteral("the file's image data could not be decoded");
    return {};
}

} // namespace

// Gives the render its own copy, so that a caller who goes on editing its model does not change an
// operation still waiting in a queue. Null in gives null out, which the operation bodies check
// before building a graph.
EditModelPtr Renderer::modelForRender(const EditModelPtr& model) const
{
    if (!model)
        return nullptr;
    EditModelPtr copy = model->copy();
    // The file's orientation is filled in just where the model carries none: nothing set and both
    // values still 1. With a file orientation of 6, such a copy gets 6 in both fields, while a
    // model already holding 6 or 8 is left alone.
    if (!copy->orientationSet() && copy->tiffOrientation() == 1 && copy->fileOrientation() == 1) {
        int orientation = 1;
        {
            std::lock_guard lock(m_stateMutex);
            orientation = m_fileOrientation;
        }
        copy->setFileOrientation(orientation);
        copy->setTiffOrientation(orientation);
    }
    return copy;
}

// An unreadable original outranks the caller's own error, because it names the photo and the cause
// instead of the step that happened to fail.
NSError Renderer::drawError(const NSError& contextError, const NSError& otherwise) const
{
    const QString reason = unreadableSource(contextError);
    return reason.isEmpty() ? otherwise : unreadableOriginalError(reason);
}

NSError Renderer::unreadableOriginalError(const QString& reason) const
{
    QUrl url;
    {
        // The lock covers just the copy of the URL; the file name and message are worked out after
        // it is released.
        std::lock_guard lock(m_stateMutex);
        url = m_originalURL;
    }
    // A local file is named without its folders, so /photos/trip/a.raf shows as a.raf; any other
    // URL is shown whole.
    const QString name = url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.toDisplayString();
    return renderError(6, QStringLiteral("The photo \u201C%1\u201D cannot be shown: %2").arg(name, reason));
}

void Renderer::renderCIImageAtSize(CGSize size, const EditModelPtr& editModel, CGRect clipRect, double renderScale,
                                   bool forceRender, bool originalOnly, qint64 bitsPerChannel,
                                   const AdjustmentPtr& uptoAdjustment, bool applyHotPixels, bool applyCrop,
                                   bool previewMode, bool forExport, bool shouldCache, bool ignoreCache,
                                   bool prefetch, bool async, RenderCompletion completion)
{
    // A size of zero by zero is answered at once on the calling thread, even for an async request,
    // with finished false and no error. A size with one side at zero, such as 0 by 100, passes
    // this test and goes on to the render.
    if (CGSizeEqualToSize(size, CGSizeZero)) {
        if (completion)
            completion(nullptr, nullptr, nullptr, false);
        return;
    }
    _renderImageAtSize(size, editModel, clipRect, renderScale, forceRender, originalOnly, bitsPerChannel,
                       uptoAdjustment, applyHotPixels, applyCrop, previewMode, forExport, shouldCache, ignoreCache,
                       prefetch, async, std::move(completion));
}

void Renderer::renderCIImageAtSize(CGSize size, const EditModelPtr& editModel, CGRect clipRect, double renderScale,
                                   bool forceRender, bool originalOnly, qint64 bitsPerChannel,
                                   const AdjustmentPtr& uptoAdjustment, bool applyHotPixels, bool applyCrop,
                                   bool previewMode, bool ignoreCache, bool prefetch, bool async,
                                   RenderCompletion completion)
{
    // The literal false and true are forExport and shouldCache, so this overload renders for the
    // screen and replaces the last-render record. The long run of bools is matched by position
    // alone, and the compiler will not notice two that are swapped.
    renderCIImageAtSize(size, editModel, clipRect, renderScale, forceRender, originalOnly, bitsPerChannel,
                        uptoAdjustment, applyHotPixels, applyCrop, previewMode, false, true, ignoreCache, prefetch,
                        async, std::move(completion));
}

void Renderer::_renderImageAtSize(CGSize size, const EditModelPtr& editModel, CGRect clipRect, double renderScale,
                                  bool forceRender, bool originalOnly, qint64 bitsPerChannel,
                                  const AdjustmentPtr& uptoAdjustment, bool applyHotPixels, bool applyCrop,
                                  bool previewMode, bool forExport, bool shouldCache, bool ignoreCache, bool prefetch,
                                  bool async, RenderCompletion completion)
{
    Q_UNUSED(bitsPerChannel);
    auto op = std::make_shared<RenderBlockOperation>();
    // The size is also the key by which a later request finds this operation in the queue and
    // marks it to be skipped.
    op->setRenderSize(size);
    const EditModelPtr model = modelForRender(editModel);
    // The source, queues and context are taken now so that a rebuild meanwhile cannot pull
    // them away from a waiting operation.
    const CIFilterPtr source = forExport ? exportRAWFilter() : renderQueueRAWFilter();
    const CIContextPtr context = ciContext();
    // The strong reference keeps the renderer alive until the operation has run. shared_from_this
    // needs the renderer to be owned by a shared_ptr already.
    const auto self = std::static_pointer_cast<Renderer>(shared_from_this());
    // The operation stores the body, so a strong reference back to it would form a cycle and
    // neither would be freed. In the synchronous case the local op is still alive, so the lock in
    // the body succeeds.
    const std::weak_ptr<RenderBlockOperation> weakOp = op;

    auto body = [self, weakOp, model, clipRect, renderScale, forceRender, originalOnly, uptoAdjustment,
                 applyHotPixels, applyCrop, previewMode, forExport, shouldCache, ignoreCache, prefetch, source,
                 context, completion = std::move(completion)] {
        const auto finish = [&](const CIImagePtr& image, const EditModelPtr& rendered, const NSError* error,
                                bool finished) {
            if (completion)
                completion(image, rendered, error, finished);
        };
        const std::shared_ptr<RenderBlockOperation> op = weakOp.lock();
        if (!op)
            return finish(nullptr, nullptr, nullptr, false);
        const CGSize size = op->renderSize();
        // A superseded request gets finished false with a null error, which callers can tell apart
        // from a failure that carries one. With ignoreCache a request renders even if it was
        // marked.
        if ((op->skip() && !ignoreCache) || !model)
            return finish(nullptr, nullptr, nullptr, false);

        // A stop-before render that matches the last one hands back its image: the curves
        // and levels editors ask for the same image again and again while a handle moves.
        const LastRenderPtr last = self->lastRender();
        // Both adjustments must be present, so a full render, which has none to stop before, is
        // never answered from the record. After a stored 1200 by 800 image, the same request at
        // 1200 by 800 gets it back, while one at 1201 by 800 is rendered.
        if (!forceRender && !originalOnly && !last->wasOriginal && last->model && last->model->isEqual(model.get())
            && CGSizeEqualToSize(CIImageExtent(last->image).size, size) && CGRectEqualToRect(last->clipRect, clipRect)
            && last->adjustment && uptoAdjustment && last->adjustment->isEqual(uptoAdjustment.get()))
            return finish(last->image, model, nullptr, true);

        // Held while the graph is built and drawn. The exits below release it before calling
        // finish, so a completion that starts a synchronous render does not ask for a lock this
        // one still holds; a new exit must do the same.
        RendererLock lock = self->lockRendererIfNeeded();
        bool usePixelBuffer = true;
        // A prefetch is drawn into a buffer in any case. Other requests are drawn here just when
        // they are for the screen, cover the whole picture (a zero clipRect) and render
        // destinations are off; otherwise the image is handed on as an undrawn graph.
        if (!prefetch)
            usePixelBuffer = !forExport && !MetalSupport::sharedMetalSupport().useRenderDestinations()
                && CGRectEqualToRect(clipRect, CGRectZero);
        // Preview quality is kept to images drawn here, so an export or a clipped region gets the
        // full graph even if previewMode was passed.
        const bool preview = previewMode && usePixelBuffer;

        CIImagePtr image = self->_imageWithLinearFiltersApplied(model, size, originalOnly, uptoAdjustment, source,
                                                                renderScale, preview);
        // A frame for the screen reads the kept input of an adjustment being dragged; other
        // requests (an export, a region for a picker) build the whole graph.
        image = self->_image(image, model, size, originalOnly, nullptr, applyHotPixels, renderScale, applyCrop,
                             preview, usePixelBuffer && !forExport && !prefetch);
        const CGRect extent = CIImageExtent(image);
        // An infinite extent is refused along with the empty ones, because the crop and shift
        // below need a finite origin to work from.
        if (!image || CGRectIsNull(extent) || CGRectIsInfinite(extent) || CGSizeEqualToSize(extent.size, CGSizeZero)
            || extent.size.width <= 0 || extent.size.height <= 0) {
            // Nothing to show: say so rather than hand over an empty image as a finished render.
            NSLog(QStringLiteral("render size is zero"));
            self->unlockRendererIfNeeded(lock);
            // A missing image is blamed on the source if the source can give a reason. An image
            // with an unusable extent did get through the source, so it is reported as a fault of
            // the edit, with code 1.
            const QString problem = image ? QString() : sourceProblem(source);
            // The error is a local passed by address, so the pointer holds only during the
            // completion call; a caller that wants to keep the error must copy it.
            const NSError error = problem.isEmpty() ? renderError(1, QStringLiteral("The edit produced no image."))
                                                    : self->unreadableOriginalError(problem);
            return finish(nullptr, nullptr, &error, false);
        }
        // Trims to the requested size first and moves to zero second, both measured from the
        // untouched extent. An extent at (-3, 5) of 1203 by 802 with a request for 1200 by 800 is
        // cropped to (-3, 5, 1200, 800), then shifted by (3, -5) to (0, 0, 1200, 800).
        image = image->imageByCroppingToRect(CGRectMake(extent.origin.x, extent.origin.y, size.width, size.height));
        image = image->imageByApplyingTransform(CGAffineTransformMakeTranslation(-extent.origin.x, -extent.origin.y));

        if (usePixelBuffer) {
            // The size is read back from the image because cropping cannot enlarge it: a graph
            // smaller than the request needs a smaller buffer. Fractions are dropped, so 1199.6
            // becomes 1199.
            const CGRect drawn = image->extent();
            const auto width = static_cast<qint64>(drawn.size.width);
            const auto height = static_cast<qint64>(drawn.size.height);
            const CVPixelBufferRef buffer = self->takeScreenPixelBuffer(width, height);
            NSError contextError;
            // Without a buffer nothing is drawn and contextError stays at its default, so
            // drawError falls back to code 2.
            image = buffer ? RendererUtilities::pixelBuffer(buffer, image, context, &contextError) : nullptr;
            if (!image) {
                self->unlockRendererIfNeeded(lock);
                const NSError error = self->drawError(
                    contextError, renderError(2, QStringLiteral("The render could not be drawn into its buffer.")));
                return finish(nullptr, nullptr, &error, false);
            }
        } else if (const QString problem = CIImagePrepareSources(image); !problem.isEmpty()) {
            // Handed on unrendered: an original without pixels would only show up blank later.
            self->unlockRendererIfNeeded(lock);
            const NSError error = self->unreadableOriginalError(problem);
            return finish(nullptr, nullptr, &error, false);
        }
        self->unlockRendererIfNeeded(lock);

        // Exports pass shouldCache as false, which keeps the record of the last screen render in
        // place while they run.
        if (shouldCache) {
            auto record = std::make_shared<LastRender>();
            record->image = image;
            // The completion is handed model itself, so the record keeps a separate copy that
            // later changes to that model cannot reach.
            record->model = model->copy();
            // An original render is stored with a neutral clip and no adjustment. It cannot answer
            // a later stop-before request, because wasOriginal rules it out.
            record->clipRect = originalOnly ? CGRectZero : clipRect;
            record->adjustment = originalOnly ? nullptr : uptoAdjustment;
            record->wasOriginal = originalOnly;
            record->usedPixelBuffer = usePixelBuffer;
            // The record is stored complete and before the completion runs, so a request made from
            // within the completion can already match it.
            self->setLastRender(std::move(record));
        }
        finish(image, model, nullptr, true);
    };

    // The body runs on the calling thread and the completion has been called by the time this
    // returns. It bypasses the queue, so the renderer lock is what keeps it apart from queued
    // renders, and no pending render is marked.
    if (!async) {
        body();
        return;
    }
    op->addExecutionBlock(std::move(body));
    const NSOperationQueuePtr screenQueue = renderQueue();
    // Marking comes before the new operation is added, or it would mark itself. With three renders
    // of 1200 by 800 waiting, a fourth marks all three and leaves one of 300 by 200 alone. A
    // render already past its check of the flag finishes normally.
    if (screenQueue) {
        // Only the newest pending render of a size does the work; the others finish at once.
        for (const NSOperationPtr& pending : screenQueue->operations()) {
            // A region operation of the same size can match here too, but its block does not read
            // the flag, so it still delivers its sample.
            if (auto render = std::dynamic_pointer_cast<RenderBlockOperation>(pending);
                render && CGSizeEqualToSize(render->renderSize(), size))
                render->setSkip(true);
        }
    }
    const NSOperationQueuePtr queue = forExport ? exportQueue() : screenQueue;
    if (!queue) {
        // No queue (a renderer whose set-up failed): still answer, never leave the caller waiting.
        op->start();
        return;
    }
    queue->addOperation(op);
}

void Renderer::renderROIImageAtSize(CGSize size, const EditModelPtr& editModel, CGRect clipRect,
                                    const AdjustmentPtr& uptoAdjustment, ROIRenderCompletion completion)
{
    Q_UNUSED(size);
    // Regions are rendered against the full-size photo whatever size was passed, so clipRect is in
    // full-size pixels. For a model rotated from its file, 6000 by 4000 becomes 4000 by 6000.
    CGSize full = imageExtent().size;
    if (editModel && editModel->rotatedFromFile())
        full = swappedSize(full);
    _asyncROIRenderImage(full, editModel, clipRect, uptoAdjustment, std::move(completion));
}

void Renderer::_asyncROIRenderImage(CGSize size, const EditModelPtr& editModel, CGRect clipRect,
                                    const AdjustmentPtr& uptoAdjustment, ROIRenderCompletion completion)
{
    auto op = std::make_shared<RenderBlockOperation>();
    op->setRenderSize(size);
    if (CGSizeEqualToSize(clipRect.size, CGSizeZero))
        NSLog(QStringLiteral("zero size ROI render"));
    const EditModelPtr model = modelForRender(editModel);
    const CIFilterPtr source = renderQueueRAWSamplingFilter();
    const CIContextPtr context = ciContext();
    const auto self = std::static_pointer_cast<Renderer>(shared_from_this());

    op->addExecutionBlock([self, model, size, clipRect, uptoAdjustment, source, context,
                           completion = std::move(completion)] {
        RendererLock lock = self->lockRendererIfNeeded();
        CIImagePtr image;
        if (model) {
            // Scale is 1.0 with crop and preview off in both stages, so the region is located in
            // the uncropped full-size photo. A null model leaves image null and skips the draw
            // below.
            image = self->_imageWithLinearFiltersApplied(model, size, false, uptoAdjustment, source, 1.0, false);
            image = self->_image(image, model, size, false, uptoAdjustment, false, 1.0, false, false);
        }
        const CGColorSpaceRef space = outputColorSpace();
        // The whole pixels the region touches: a picker's region is centred on a point between
        // pixels, and a bitmap of its own size was one row and column short of what is drawn.
        const CGRect pixels = CGRectIntegral(clipRect);
        // A region at (10.5, 20.5) of 5 by 5 reaches 15.5 and 25.5, so pixels is (10, 20, 6, 6)
        // and the bitmap is 6 by 6. The lower bound of zero keeps a negative size from turning
        // into a huge unsigned one.
        const auto width = static_cast<std::size_t>(std::max(0.0, pixels.size.width));
        const auto height = static_cast<std::size_t>(std::max(0.0, pixels.size.height));
        // Zero bytes per row lets the bitmap choose its own stride, which may include padding. The
        // draw below therefore asks the bitmap for it instead of assuming width times 4.
        CGContextRef bitmap = CGBitmapContextCreate(nullptr, width, height, 8, 0, space,
                                                    CGBitmapInfo(kCGImageAlphaPremultipliedLast));
        bool drawn = false;
        NSError contextError;
        if (bitmap && image && context) {
            drawn = context->render(image, CGBitmapContextGetData(bitmap),
                                    static_cast<std::ptrdiff_t>(CGBitmapContextGetBytesPerRow(bitmap)), pixels,
                                    kCIFormatRGBA8, space, &contextError);
        }
        self->unlockRendererIfNeeded(lock);
        if (!completion)
            return;
        // An empty graph or a refused draw leaves the bitmap blank: that is no sample.
        if (!drawn) {
            QString problem = unreadableSource(contextError);
            // Without an image no draw was attempted and contextError is still empty, so the
            // source is asked for the reason instead.
            if (model && !image)
                problem = sourceProblem(source);
            // A null model or a failed draw without a source problem ends here with a null error,
            // so callers must test the success flag and not the error.
            if (problem.isEmpty())
                return completion(nullptr, nullptr, false);
            const NSError error = self->unreadableOriginalError(problem);
            return completion(nullptr, &error, false);
        }
        completion(bitmap, nullptr, true);
    });
    if (const NSOperationQueuePtr queue = renderQueue())
        queue->addOperation(op);
    else
        op->start();
}

// Blocks the calling thread until the mapping is done or the wait runs out, then calls the
// completion on that same thread before returning.
void Renderer::calculatePointInOriginalSpace(CGPoint point, const EditModelPtr& editModel, bool applyCrop,
                                             PointInOriginalCompletion completion)
{
    // Shared by the waiting caller and the operation, so that an operation outliving a timed-out
    // wait still has valid memory to write to. success and origin are plain fields because the
    // caller reads them only after the operation has signalled; abandoned is atomic because it is
    // set while the operation may be running.
    struct Mapping {
        std::atomic<bool> abandoned{false};
        bool success = false;
        CGPoint origin = CGPointZero;
    };
    auto mapping = std::make_shared<Mapping>();
    const dispatch_semaphore_t done = dispatch_semaphore_create(0);
    const CGSize extentSize = imageExtent().size;
    auto op = std::make_shared<RenderBlockOperation>();
    op->setRenderSize(CGSizeZero); // no render of a real size marks it
    const EditModelPtr model = modelForRender(editModel);
    const CIFilterPtr source = renderQueueRAWSamplingFilter();
    const auto self = std::static_pointer_cast<Renderer>(shared_from_this());

    op->addExecutionBlock([self, mapping, done, extentSize, point, model, applyCrop, source] {
        // An operation that starts after the caller gave up leaves here, without taking the lock
        // or building a graph.
        if (mapping->abandoned.load()) {
            dispatch_semaphore_signal(done);
            return;
        }
        RendererLock lock = self->lockRendererIfNeeded();
        if (model) {
            const CGSize size = model->rotatedFromFile() ? swappedSize(extentSize) : extentSize;
            const CIImagePtr base =
                self->_imageWithLinearFiltersApplied(model, size, false, nullptr, source, 1.0, false);
            const CIImagePtr out = self->_image(base, model, size, false, nullptr, false, 1.0, applyCrop, false);
            if (base && out) {
                const CGRect outExtent = out->extent();
                // The point is counted from the corner of the rendered picture, whose extent need
                // not start at zero. Point (100, 50) in a crop whose extent starts at (800, 600)
                // becomes (900, 650).
                const CGPoint q = CGPointMake(point.x + outExtent.origin.x, point.y + outExtent.origin.y);
                // Asks the graph backwards which part of base the single output pixel at q depends
                // on. With nothing but a crop between them, (900, 650) maps to itself; geometric
                // edits move it.
                const CGRect roi = out->regionOfInterestForImage(base, CGRectMake(q.x, q.y, 1, 1));
                mapping->origin = roi.origin;
                // origin is filled in even when the mapping fails, so a completion must look at
                // the flag before using the point.
                mapping->success = !CGRectIsNull(roi) && !(roi.origin.x > kUnboundedCoordinate);
            }
        }
        // The lock is released before the signal, so the woken caller can take it straight away.
        // Both lines also run for a null model, which is thus answered as a failure without
        // waiting for the timeout.
        self->unlockRendererIfNeeded(lock);
        dispatch_semaphore_signal(done);
    });

    const NSOperationQueuePtr queue = renderQueue();
    bool answered = true;
    if (!queue || NSOperationQueue::currentQueue() == queue.get()) {
        // On the render queue itself the operation could never start while we wait for it.
        op->start();
    } else {
        queue->addOperation(op);
        if (dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, kPointMappingWaitNanoseconds)) != 0) {
            // cancel stops an operation that has not started, and the flag catches one that has
            // started but not yet read it. One already past that check runs to its end and its
            // result is ignored.
            mapping->abandoned.store(true);
            op->cancel();
            answered = false;
            NSLog(QStringLiteral("point mapping timed out waiting for the render queue"));
        }
    }
    // After a timeout the mapping's fields are left unread, because the operation may be writing
    // them at this moment.
    if (completion)
        completion(answered && mapping->success, answered ? mapping->origin : CGPointZero);
}

void Renderer::renderCGImageAtSize(CGSize size, const EditModelPtr& editModel, const CGColorSpaceRef& colorSpace,
                                   double renderScale, qint64 bitsPerChannel,
                                   const std::shared_ptr<WatermarkImageGenerator>& watermarkGenerator,
                                   CGImageRenderCompletion completion)
{
    // The zero is finalSize, which asks for the full size without reduction.
    renderCGImageAtSize(size, editModel, colorSpace, renderScale, 0, bitsPerChannel, watermarkGenerator,
                        std::move(completion));
}

void Renderer::renderCGImageAtSize(CGSize size, const EditModelPtr& editModel, const CGColorSpaceRef& colorSpace,
                                   double renderScale, qint64 finalSize, qint64 bitsPerChannel,
                                   const std::shared_ptr<WatermarkImageGenerator>& watermarkGenerator,
                                   CGImageRenderCompletion completion)
{
    const auto self = std::static_pointer_cast<Renderer>(shared_from_this());
    // Only a depth of exactly 16 selects the 16-bit format; any other value, 12 for example, gives
    // 8 bits.
    const CIFormat format = bitsPerChannel == 16 ? kCIFormatRGBA16 : kCIFormatRGBA8;
    auto converted = [self, colorSpace, renderScale, finalSize, format, watermarkGenerator,
                      completion = std::move(completion)](const CIImagePtr& rendered, const EditModelPtr&,
                                                          const NSError* error, bool finished) {
        if (!completion)
            return;
        // The render's error is passed on as it came and may be null, for instance when the edit
        // model was null.
        if (!finished || !rendered)
            return completion(nullptr, error, false);
        CIImagePtr image = rendered;
        const CIContextPtr context = self->exportContext();
        if (!context) {
            const NSError noContext = renderError(3, QStringLiteral("There is no context to convert the export."));
            return completion(nullptr, &noContext, false);
        }
        if (watermarkGenerator && !watermarkGenerator->watermarkToUse().isEmpty()) {
            // The watermark is drawn on the bitmap, before any reduction, so that it shrinks
            // with the photo.
            NSError contextError;
            const CGImageRef plain =
                context->createCGImage(image, image->extent(), format, colorSpace, false, &contextError);
            // An unreadable original is reported as such here. Any other failure leaves plain
            // null, which carries through to markedImage and ends as code 5.
            if (!plain && !unreadableSource(contextError).isEmpty()) {
                const NSError failed = self->drawError(contextError, NSError());
                return completion(nullptr, &failed, false);
            }
            const CGImageRef marked = plain ? watermarkGenerator->compositeWatermarkOverImage(plain) : nullptr;
            const CIImagePtr markedImage = marked ? CIImage::imageWithCGImage(marked) : nullptr;
            if (!markedImage) {
                context->clearCaches();
                const NSError failed = renderError(5, QStringLiteral("The watermark could not be composited."));
                return completion(nullptr, &failed, false);
            }
            // At full size the marked 8-bit bitmap is the result: running it through the
            // context again would only convert every pixel to floating point and back, which
            // gives the same bytes at 8 bits (not always at 16, which keeps the second pass).
            if (format == kCIFormatRGBA8 && !reducesTo(image->extent().size, finalSize)) {
                context->clearCaches();
                return completion(marked, nullptr, true);
            }
            image = markedImage;
        }

        if (finalSize != 0) {
            const CGSize extent = image->extent().size;
            const double w = std::trunc(extent.width), h = std::trunc(extent.height);
            // For 6000 by 4000 and a finalSize of 1500, f is 1500 / 6000 = 0.25 and the scale
            // below is 0.25 + 2 / 4000 = 0.2505, giving about 1503 by 1002. An f of 1 or more
            // skips the block, so a small photo keeps its size.
            const double f = double(finalSize) / std::max(w, h);
            if (f < 1.0) {
                const double shortSide = std::min(w, h);
                // A little above f, so that the cropped result is fully covered after rounding.
                const double scale = f + 2.0 / shortSide;
                const CIFilterPtr lanczos = CIFilter::filterWithName(QStringLiteral("CILanczosScaleTransform"));
                // Edge pixels repeated outward, so that the filter's reach past the border does
                // not darken the outermost rows and columns of the result.
                lanczos->setValue(variantFromObject(image->imageByClampingToExtent()), kCIInputImageKey);
                lanczos->setValue(scale, kCIInputScaleKey);
                lanczos->setValue(1.0, kCIInputAspectRatioKey);
                const CIImagePtr scaled = lanczos->outputImage();
                lanczos->setValue(QVariant(), kCIInputImageKey);
                if (scaled) {
                    // The clamped input has no edges, so this crop is what gives the result its
                    // size. In the example it is 1500 by 1000. The scaled short side is f times
                    // shortSide plus 2, which always covers the rounded-up value: 4001 gives
                    // 1002.25 against a target of 1001.
                    CGSize target = CGSizeMake(double(finalSize), std::ceil(f * shortSide));
                    // The target is built with the long side as its width, so a portrait photo
                    // swaps it: 4000 by 6000 ends as 1000 by 1500.
                    if (h * scale > w * scale)
                        target = swappedSize(target);
                    image = scaled->imageByCroppingToRect(CGRectMake(0, 0, target.width, target.height));
                }
            }
        }

        NSError contextError;
        const CGImageRef cg =
            context->createCGImage(image, image->extent(), format, colorSpace, renderScale == 1.0, &contextError);
        // Runs whether or not the conversion worked, and before either completion call, so a
        // failed export does not leave its intermediates cached.
        context->clearCaches();
        if (!cg) {
            const NSError failed = self->drawError(
                contextError, renderError(4, QStringLiteral("The rendered image could not be converted.")));
            return completion(nullptr, &failed, false);
        }
        completion(cg, nullptr, true);
    };
    // forceRender and ignoreCache are on, so neither the last-render record nor a skip mark can
    // stand in for the export, and shouldCache is off. forExport keeps the image out of the
    // screen's pixel buffers, so it arrives in converted as a graph and is first drawn there by
    // the export context.
    renderCIImageAtSize(size, editModel, imageExtent(), renderScale, true, false, bitsPerChannel, nullptr, false, true,
                        false, true, false, true, false, true, std::move(converted));
}
