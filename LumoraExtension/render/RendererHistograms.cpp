// Per-channel histograms of the edited image and of the curves and levels inputs.
#include "LumoraExtension/render/Renderer.h"

#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/render/HistogramBlockOperation.h"
#include "LumoraExtension/render/RendererUtilities.h"
#include "platform/coreimage/CIContext.h"
#include "platform/dispatch/NSOperationQueue.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/vImage.h"

#include <cmath>
#include <cstring>
#include <typeinfo>

namespace {

// Callers pass these numbers as whichHistogramImage, so the values have to stay as they are.
enum HistogramKind : qint32 { RenderedImage = 0, CurvesInput = 1, LevelsInput = 2 };

/// 8-bit measuring always counts 256 levels per channel.
constexpr quint32 kEightBitBuckets = 256;

// Added before rounding down: a width of 199.9999999 counts as 200, while 199.5 still becomes 199.
constexpr double kSizeTolerance = 1e-6;

// Each array is a block of vImagePixelCount values, one per bucket. If the luminance step fails,
// the arrays stay empty; if the count fails, they are allocated but success is false.
struct Histograms {
    QByteArray red, green, blue, luminance;
    bool success = false;
};

/// Adds the luminance channel (0.299 R + 0.587 G + 0.114 B) in place of alpha and counts the
/// four channels of the locked buffer.
Histograms measure(const CVPixelBufferRef& buffer, bool floatHistogram, quint32 bucketCount, qint8 maxValue)
{
    Histograms result;
    vImage_Buffer src;
    src.data = CVPixelBufferGetBaseAddress(buffer);
    src.height = CVPixelBufferGetHeight(buffer);
    src.width = CVPixelBufferGetWidth(buffer);
    src.rowBytes = CVPixelBufferGetBytesPerRow(buffer);
    // The converted pixels go into memory of their own, because the buffer is locked for reading
    // only. It has the same row stride as the source, padding included.
    QByteArray scratch(qsizetype(CVPixelBufferGetDataSize(buffer)), Qt::Uninitialized);
    vImage_Buffer dst = src;
    dst.data = scratch.data();

    vImage_Error error = kvImageNoError;
    if (floatHistogram) {
        // Pixels are row vectors in RGBA memory order.
        const float matrix[16] = {1, 0, 0, 0.299f, 0, 1, 0, 0.587f, 0, 0, 1, 0.114f, 0, 0, 0, 0};
        error = vImageMatrixMultiply_ARGBFFFF(&src, &dst, matrix, nullptr, nullptr, kvImageNoFlags);
    } else {
        // BGRA memory order; integer weights over 1000.
        const std::int16_t matrix[16] = {1000, 0, 0, 114, 0, 1000, 0, 587, 0, 0, 1000, 299, 0, 0, 0, 0};
        // The weights add up to the divisor: 114 + 587 + 299 = 1000. A pixel with blue 10, green
        // 20 and red 30 gives (1140 + 11740 + 8970) / 1000 = 21.85 before it is made a whole
        // number. The alpha row is zero, so the old alpha adds nothing.
        error = vImageMatrixMultiply_ARGB8888(&src, &dst, matrix, 1000, nullptr, nullptr, kvImageNoFlags);
    }
    if (error != kvImageNoError) {
        NSLogf("vImageMatrixMultiply error %zd", error);
        return result;
    }

    // The 8-bit count fills 256 buckets whatever was asked, so its blocks hold 256.
    const quint32 buckets = floatHistogram ? bucketCount : kEightBitBuckets;
    const qsizetype bytes = qsizetype(buckets) * qsizetype(sizeof(vImagePixelCount));
    result.red = QByteArray(bytes, '\0');
    result.green = QByteArray(bytes, '\0');
    result.blue = QByteArray(bytes, '\0');
    result.luminance = QByteArray(bytes, '\0');
    auto counts = [](QByteArray& block) { return reinterpret_cast<vImagePixelCount*>(block.data()); };
    if (floatHistogram) {
        vImagePixelCount* channels[4] = {counts(result.red), counts(result.green), counts(result.blue),
                                         counts(result.luminance)};
        // The buckets divide the range from 0 to maxValue evenly, and values outside it are
        // counted in the end buckets.
        error = vImageHistogramCalculation_ARGBFFFF(&dst, channels, bucketCount, 0.0f, float(maxValue),
                                                    kvImageNoFlags);
    } else {
        // The order follows the bytes in memory, so blue comes first here and red first in the
        // float case. Using one order for both would swap the two histograms.
        vImagePixelCount* channels[4] = {counts(result.blue), counts(result.green), counts(result.red),
                                         counts(result.luminance)};
        error = vImageHistogramCalculation_ARGB8888(&dst, channels, kvImageNoFlags);
    }
    result.success = error == kvImageNoError;
    return result;
}

/// Draws a scaled-down screen render. The graph below is one buffer of pixels, so small
/// tiles put every thread to work on the few hundred output pixels a side, and there is
/// nothing worth caching between calls.
const CIContextPtr& renderedPixelsContext()
{
    // Created on first use and then shared by all renderers for the life of the process.
    static const CIContextPtr context = CIContext::contextWithOptions({
        {kCIContextOutputColorSpace, QVariant::fromValue(Renderer::outputColorSpace())},
        {kCIContextWorkingColorSpace, QVariant::fromValue(Renderer::workingColorSpace())},
        {kCIContextLumoraTileSize, 64},
        {kCIContextCacheIntermediates, false},
    });
    return context;
}

} // namespace

// Reports whether a newer request of the same kind is waiting, which makes this one's result
// outdated. The first entry is skipped as the place of the running operation. Exact types are
// compared, so on the queue shared by curves and levels a waiting levels request does not cancel a
// curves one.
bool Renderer::_operationsAfterMeInTheQueue(const NSOperationPtr& operation, const NSOperationQueuePtr& queue) const
{
    if (!operation || !queue)
        return false;
    const QList<NSOperationPtr> operations = queue->operations();
    if (operations.size() < 2)
        return false;
    const std::type_info& kind = typeid(*operation);
    for (qsizetype i = 1; i < operations.size(); ++i) {
        const NSOperationPtr& other = operations.at(i);
        if (other && other != operation && typeid(*other) == kind)
            return true;
    }
    return false;
}

// Chooses the operation type, queue, context and source filter at once, then does the rendering
// and counting in a block on the queue. Each way out of the block calls the completion; a failed
// or outdated request delivers empty arrays and success as false.
void Renderer::histogramAtSize(CGSize size, const EditModelPtr& editModel, bool floatHistogram, quint32 bucketCount,
                               qint8 maxValue, qint32 whichHistogramImage, bool linearData, bool originalOnly,
                               bool applyCrop, HistogramCompletion completion)
{
    const auto fail = [](const HistogramCompletion& done, qint64 pixels) {
        if (done)
            done(QByteArray(), QByteArray(), QByteArray(), QByteArray(), pixels, 0, false);
    };
    const bool curvesKind = whichHistogramImage == CurvesInput || whichHistogramImage == LevelsInput;
    if (whichHistogramImage != RenderedImage && !curvesKind) {
        // No histogram of that kind exists; answer at once so that the caller is not left waiting.
        return fail(completion, 0);
    }

    // The concrete class is what _operationsAfterMeInTheQueue compares, so each kind of histogram
    // needs its own.
    std::shared_ptr<RendererBlockOperation> op;
    bool reuse = false;
    if (whichHistogramImage == LevelsInput) {
        op = std::make_shared<LevelsHistogramBlockOperation>();
    } else if (whichHistogramImage == CurvesInput) {
        op = std::make_shared<CurvesHistogramBlockOperation>();
    } else {
        op = std::make_shared<HistogramBlockOperation>();
        const LastRenderPtr last = lastRender();
        // Only a render drawn into pixels is worth reusing: one drawn through render
        // destinations is still the whole edit, and scaling it down would run that edit again
        // at the screen's size, where rendering the edit at the histogram's size is far cheaper.
        reuse = last->usedPixelBuffer && last->image
            && !sharedDefaults().boolForKey(QStringLiteral("fixedSizeHistogramImage"));
    }
    // The block gets its own copy: it changes the orientation below, and the caller may go on
    // editing the original meanwhile.
    const EditModelPtr model = editModel ? editModel->copy() : nullptr;
    const NSOperationQueuePtr queue = curvesKind ? curveHistogramQueue() : histogramQueue();
    const CIContextPtr context
        = curvesKind ? curveHistogramCIContext() : (reuse ? renderedPixelsContext() : histogramCIContext());
    // Each queue has a source filter of its own, because _imageWithLinearFiltersApplied rewrites
    // the filter's inputs for every request.
    const CIFilterPtr source = curvesKind ? curvesHistogramQueueRAWFilter() : histogramQueueRAWFilter();
    if (!queue || !model) {
        // A minimal renderer has no histogram queues.
        return fail(completion, 0);
    }

    const auto self = std::static_pointer_cast<Renderer>(shared_from_this());
    // The operation owns the block, so a strong pointer back to it would keep both alive forever.
    // The renderer is captured strongly and lives until the block has finished.
    const std::weak_ptr<RendererBlockOperation> weakOp = op;
    const std::weak_ptr<NSOperationQueue> weakQueue = queue;
    op->addExecutionBlock([self, weakOp, weakQueue, model, size, floatHistogram, bucketCount, maxValue,
                           whichHistogramImage, linearData, originalOnly, applyCrop, reuse, curvesKind, context, source,
                           completion, fail] {
        const NSOperationPtr op = weakOp.lock();
        const NSOperationQueuePtr queue = weakQueue.lock();
        RendererLock lock = self->lockRendererIfNeeded();
        // Unlocks the renderer before reporting, so the completion runs without the lock, as it
        // does on success.
        const auto giveUp = [&](qint64 pixels) {
            self->unlockRendererIfNeeded(lock);
            fail(completion, pixels);
        };

        // The user's rotation does not change a histogram.
        model->setTiffOrientation(model->fileOrientation());
        CGSize crop = CGSizeZero;
        const auto cropAdjustment = std::dynamic_pointer_cast<CropAdjustment>(model->cropAdjustment());
        if (cropAdjustment && cropAdjustment->applied() && applyCrop)
            crop = cropAdjustment->cropRect().size;
        double scale = 1.0;
        if (crop.width > 0 && crop.height > 0) {
            // The larger ratio lets the scaled crop cover the requested size, and 1 is the limit.
            // For a size of 300 × 200 and a crop of 1200 × 1000, the ratios are 0.25 and 0.2, so
            // the scale is 0.25.
            scale = std::min(1.0, std::max(size.width / crop.width, size.height / crop.height));
        } else {
            CGSize full = self->imageExtent().size;
            if (model->rotatedFromFile())
                full = CGSizeMake(full.height, full.width);
            scale = full.width > 0 ? size.width / full.width : 0.0;
        }
        // Stays null for the rendered image, and also when the model has no adjustment of the
        // requested kind.
        AdjustmentPtr stop;
        if (whichHistogramImage == LevelsInput)
            stop = model->firstLevelsAdjustment();
        else if (whichHistogramImage == CurvesInput)
            stop = model->firstCurvesAdjustment();

        CIImagePtr image;
        if (reuse) {
            // The last render is read again, since it may have been replaced while the operation
            // waited. That is why the image is checked once more before it is used.
            const CIImagePtr last = self->lastRender()->image;
            const double lastWidth = CIImageExtent(last).size.width;
            if (!last || lastWidth <= 0)
                return giveUp(0);
            // Only the width sets the factor, so the proportions of the last render are kept: a
            // render 1600 wide and a size 400 wide give 0.25.
            const CIFilterPtr scaler = _scaleFilter(size.width / lastWidth, false);
            scaler->setValue(variantFromObject(last), kCIInputImageKey);
            image = scaler->outputImage();
            scaler->setValue(QVariant(), kCIInputImageKey);
        } else {
            image = self->_imageWithLinearFiltersApplied(model, size, originalOnly, stop, source, scale, true);
            image = self->_image(image, model, size, originalOnly, stop, false, scale, applyCrop, false);
        }
        // Checked before any pixels are drawn, and again once the buffer is ready, so that an
        // outdated request does not pay for the drawing.
        if (!image || self->_operationsAfterMeInTheQueue(op, queue))
            return giveUp(0);

        if (linearData) {
            const CIFilterPtr gamma = CIFilter::filterWithName(QStringLiteral("CIGammaAdjust"));
            gamma->setValue(variantFromObject(image), kCIInputImageKey);
            // Raises the values to the power of 2.2, so a mid value of 0.5 is counted at about
            // 0.22.
            gamma->setValue(2.2, QStringLiteral("inputPower"));
            image = gamma->outputImage();
            gamma->setValue(QVariant(), kCIInputImageKey);
            if (!image)
                return giveUp(0);
        }

        const CGRect extent = image->extent();
        if (CGRectIsNull(extent) || CGRectIsInfinite(extent))
            return giveUp(0);
        // Scaled crops land a hair below whole sizes (64 × 0.32 / 0.32…); that is no lost column.
        const auto width = static_cast<qint64>(std::floor(extent.size.width + kSizeTolerance));
        const auto height = static_cast<qint64>(std::floor(extent.size.height + kSizeTolerance));
        const OSType format = floatHistogram ? kCVPixelFormatType_128RGBAFloat : kCVPixelFormatType_32BGRA;
        // The buffer from the previous run is used again when its size and format match. Curves
        // and levels have their own, because their queue can run alongside the other one.
        CVPixelBufferRef buffer = curvesKind ? self->curveHistogramPixelBuffer() : self->histogramPixelBuffer();
        if (!buffer || qint64(CVPixelBufferGetWidth(buffer)) != width
            || qint64(CVPixelBufferGetHeight(buffer)) != height || CVPixelBufferGetPixelFormatType(buffer) != format) {
            buffer = RendererUtilities::pixelBufferForWidth(width, height, format);
            if (curvesKind)
                self->setCurveHistogramPixelBuffer(buffer);
            else
                self->setHistogramPixelBuffer(buffer);
        }
        // Each channel counts every pixel once, so the buckets of a channel add up to this number.
        // It is also reported when the request is given up from here on.
        const qint64 pixels = width * height;
        if (self->_operationsAfterMeInTheQueue(op, queue) || !buffer)
            return giveUp(pixels);

        // Counting an undrawn buffer would report last time's pixels (or black) as this image.
        if (!RendererUtilities::pixelBuffer(buffer, image, context))
            return giveUp(pixels);
        // The base address that measure reads is valid only while the buffer is locked, and the
        // unlock has to pass the same read-only flag.
        if (CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess)
            return giveUp(pixels);
        const Histograms histograms = measure(buffer, floatHistogram, bucketCount, maxValue);
        CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);

        // The counts are already in arrays of their own, so the renderer can be released before
        // the completion runs and may start new work.
        self->unlockRendererIfNeeded(lock);
        if (completion)
            completion(histograms.red, histograms.green, histograms.blue, histograms.luminance, pixels, 0,
                       histograms.success);
    });
    queue->addOperation(op);
}
