#include "LumoraExtension/workspace/ImageView2.h"

#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/foundation/ImageFunctions.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/render/ImageOpenGLLayer.h"
#include "LumoraExtension/render/MetalSupport.h"
#include "LumoraExtension/render/OVMetalLayer.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/workspace/ImageViewEditController.h"
#include "platform/appkit/NSWindow.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIImage.h"
#include "platform/display/CGLDrawing.h"
#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"

#include <cmath>
#include <mutex>

namespace {

const QString kNewRenderedImage = QStringLiteral("New Rendered Image For Viewer");
const QString kInitialImageDrawn = QStringLiteral("Initial Image Drawn Notification");
constexpr qint32 kDisparityMode = 6; // shows the depth map: no clipped-pixel overlay on top

std::mutex g_clockMutex;
ImageView2::FrameClock g_frameClock;

double frameClockNow()
{
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        if (g_frameClock)
            return g_frameClock();
    }
    return double(dispatch_time(DISPATCH_TIME_NOW, 0)) / double(NSEC_PER_SEC);
}

std::shared_ptr<CropAdjustment> cropOf(const std::shared_ptr<EditModel>& model)
{
    return model ? std::dynamic_pointer_cast<CropAdjustment>(model->cropAdjustment()) : nullptr;
}

} // namespace

void ImageView2::setFrameClock(FrameClock clock)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_frameClock = std::move(clock);
}

bool ImageView2::RenderRequest::asksSameAs(const RenderRequest& other) const
{
    const bool sameModel = model == other.model || (model && other.model && model->isEqual(other.model.get()));
    return sameModel && CGSizeEqualToSize(size, other.size) && CGRectEqualToRect(clipRect, other.clipRect)
        && renderScale == other.renderScale && originalOnly == other.originalOnly
        && heldSourceScale == other.heldSourceScale;
}

// ---- Image size ----

CGRect ImageView2::currentCropRect() const
{
    const bool cropApplies = !(m_cropToolEnabled && m_whichCropTool == 1);
    const auto crop = cropOf(m_editModel);
    if (cropApplies && crop && crop->applied())
        return crop->cropRect();
    return CGRectZero;
}

bool ImageView2::_hasCrop()
{
    m_cropRectForCurrentRender = currentCropRect();
    return m_cropRectForCurrentRender.size.width > 0 && m_cropRectForCurrentRender.size.height > 0;
}

CGSize ImageView2::currentImageSize() const
{
    const CGRect crop = currentCropRect();
    if (crop.size.width > 0 && crop.size.height > 0)
        return crop.size;
    return m_imageFullSize;
}

CGSize ImageView2::_currentImageSize()
{
    return _hasCrop() ? m_cropRectForCurrentRender.size : m_imageFullSize;
}

double ImageView2::_scaleForCrop(double scale)
{
    return _hasCrop() ? m_cropScaleFactor : scale;
}

CGRect ImageView2::_calculateImageRect()
{
    CGRect rect = truncateRect(CGRectMakeWithSize(scaleSize(_currentImageSize(), m_scale)));
    if (m_editModel && orientationRotatedFromOrientation(m_editModel->tiffOrientation(), m_editModel->fileOrientation()))
        rect.size = swapSize(rect.size);
    if (_hasCrop()) {
        m_cropScaleFactor = m_scale;
        rect.size = CGSizeMake(std::round(m_cropRectForCurrentRender.size.width * m_cropScaleFactor),
                               std::round(m_cropRectForCurrentRender.size.height * m_cropScaleFactor));
    }
    m_imageRect = rect;
    return rect;
}

void ImageView2::rendererOriginalChanged()
{
    m_imageFullSize = CGSizeZero;
    invalidateImage();
}

bool ImageView2::_inInteractiveResize() const
{
    return inLiveResize() || m_inTouchMode || m_animationRunning;
}

// ---- Render requests ----

void ImageView2::invalidateImage()
{
    if (m_imageFullSize.width <= 0 || m_imageFullSize.height <= 0) {
        if (!m_renderer)
            return;
        m_imageFullSize = m_renderer->imageExtent().size;
        if (!m_orientationSet && m_editModel) {
            m_imageOrientation = m_editModel->tiffOrientation();
            m_orientationSet = true;
        }
        // The draw that follows finds no image and asks again, now at the fitted scale.
        fitToView(true);
        return;
    }
    if (!_inInteractiveResize())
        _renderImage(_hasCrop());
}

void ImageView2::_renderImage(bool force)
{
    if (!m_renderer || !m_editModel)
        return;
    // One change often notifies several times (an angle, then the crop refitted to it): each
    // would otherwise send a render of a state that is already gone, and the render of the
    // final state would wait behind it.
    m_scheduledForce = m_scheduledForce || force;
    if (m_renderScheduled)
        return;
    m_renderScheduled = true;
    const std::weak_ptr<bool> alive = m_alive;
    dispatch_async_main_queue([this, alive] {
        if (const auto a = alive.lock(); !a || !*a)
            return;
        m_renderScheduled = false;
        const bool forced = m_scheduledForce;
        m_scheduledForce = false;
        _renderImageNow(forced);
    });
}

void ImageView2::_renderImageNow(bool force)
{
    if (!m_renderer || !m_editModel)
        return;
    if (m_geometryChangedImageNotValid && m_zoomToFit)
        fitToView(false);
    const CGRect rect = _calculateImageRect();
    RenderRequest request;
    request.clipRect = (!m_zoomToFit && !m_mouseInView) ? m_sourceRect : CGRectZero;
    request.renderScale = _scaleForCrop(m_scale);
    request.size = rect.size;
    const double held = m_renderer->heldSourceScale();
    if (m_switchToLowResRendering && m_interactiveMode) {
        const double factor = m_downResMore ? 0.33 : 0.5;
        request.size = CGSizeMake(rect.size.width * factor, rect.size.height * factor);
        request.renderScale *= factor;
    } else if (held > request.renderScale && m_zoomToFit && CGRectIsEmpty(request.clipRect) && !m_renderer->isRAW()
               && !m_renderer->sharedDefaults().boolForKey(kMaximumScaleQualityKey)) {
        // A held source (a straighten drag) rendered at its own scale: at the fitted one each
        // step would resample the whole source first and only then turn it. The image comes a
        // little larger than the view shows it and is drawn reduced to the fitted size; the
        // image at rest, once the hold ends, is rendered at the fitted scale again.
        const double k = held / request.renderScale;
        request.size = CGSizeMake(std::round(rect.size.width * k), std::round(rect.size.height * k));
        request.renderScale = held;
    }
    if (request.size.width <= 0 || request.size.height <= 0) {
        NSLog(QStringLiteral("zero render"));
        return;
    }
    request.force = force;
    request.originalOnly = m_showOriginal;
    request.applyCrop = !(m_cropToolEnabled && m_whichCropTool == 1);
    request.previewMode = m_previewMode;
    request.model = m_editModel->copy();
    request.heldSourceScale = m_renderer->heldSourceScale();

    // The latest request replaces a waiting one; the force of a replaced one carries over so
    // that a forced render is not lost to an unforced one behind it.
    if (m_pending && m_pending->force)
        request.force = true;
    if (m_inFlight) {
        if (!request.force && request.asksSameAs(*m_inFlight))
            m_pending.reset();
        else
            m_pending = std::move(request);
        return;
    }
    if (!request.force && m_lastDone && request.asksSameAs(*m_lastDone)) {
        // The image shown is already this one: nothing waits on the geometry any more.
        m_geometryChangedImageNotValid = false;
        return;
    }
    sendRender(std::move(request));
}

void ImageView2::sendRender(RenderRequest request)
{
    request.startTime = frameClockNow();
    m_inFlight = request;
    ++m_renderRequestCount;
    m_lastRequestedSize = request.size;
    m_lastRequestedScale = request.renderScale;
    m_lastRequestedClip = request.clipRect;

    const bool async = !MetalSupport::sharedMetalSupport().useRenderDestinations();
    const std::weak_ptr<bool> alive = m_alive;
    const std::shared_ptr<Renderer> renderer = m_renderer;
    renderer->renderCIImageAtSize(
        request.size, request.model, request.clipRect, request.renderScale, request.force, request.originalOnly, 8,
        nullptr, true, request.applyCrop, request.previewMode, false, false, async,
        [this, alive, request, async](const CIImagePtr& image, const EditModelPtr& model, const NSError*, bool success) {
            // Timed where the render ends, before the hop to the main thread.
            const double elapsed = frameClockNow() - request.startTime;
            const double framesPerSecond = elapsed > 0 ? 1 / elapsed : INFINITY;
            auto finish = [this, alive, request, image, model, success, framesPerSecond] {
                if (const auto a = alive.lock(); a && *a)
                    renderFinished(request, image, model, success, framesPerSecond);
            };
            if (async)
                dispatch_async_main_queue(std::move(finish));
            else
                finish();
        });
}

void ImageView2::renderFinished(const RenderRequest& request, const std::shared_ptr<CIImage>& renderedImage,
                                const std::shared_ptr<EditModel>& model, bool success, double framesPerSecond)
{
    m_inFlight.reset();
    if (renderedImage && success) {
        m_lastDone = std::make_shared<const RenderRequest>(request);
        m_geometryChangedImageNotValid = false;

        if (m_checkFrameRateForLowResRendering) {
            if (framesPerSecond < 8)
                m_switchToLowResRendering
                    = m_editController && m_editController->okayToReduceResolutionWhenRendering() && m_interactiveMode;
            else
                m_switchToLowResRendering = false;
            m_checkFrameRateForLowResRendering = false;
        }

        CIImagePtr shown = renderedImage;
        if (m_renderer && m_renderer->hotPixelsEnabled() && m_renderer->hotPixelsMultichannelMode() != kDisparityMode
            && !m_cropToolEnabled) {
            if (const CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("HotColdPixels"))) {
                filter->setValue(variantFromObject(renderedImage), kCIInputImageKey);
                filter->setValue(double(quint32(m_renderer->hotPixelsMultichannelMode())),
                                 QStringLiteral("inputHotPixelsOptions"));
                filter->setValue(double(quint32(m_renderer->hotPixelsLuminanceMode())),
                                 QStringLiteral("inputLuminanceOptions"));
                if (const CIImagePtr marked = filter->outputImage())
                    shown = marked;
                filter->setValue(QVariant(), kCIInputImageKey);
            }
        }
        m_image = shown;
        if (model)
            m_imageOrientation = model->tiffOrientation();
        NSNotificationCenter::defaultCenter().postNotificationName(kNewRenderedImage, static_cast<const void*>(window()),
                                                                   {{QStringLiteral("image"), variantFromObject(m_image)}});
        const std::weak_ptr<bool> alive = m_alive;
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC / 10), dispatch_get_main_queue(), [this, alive] {
            if (const auto a = alive.lock(); a && *a)
                doSetNeedsDisplay();
        });
    }
    if (m_pending) {
        RenderRequest next = std::move(*m_pending);
        m_pending.reset();
        if (next.force || !m_lastDone || !next.asksSameAs(*m_lastDone))
            sendRender(std::move(next));
    }
}

// ---- Drawing ----

namespace {

/// The shown image turned by the crop tool's angle, its corner moved to the origin. While
/// neither changes it is the same object, so that a frame drawn for a moving overlay finds
/// the turned pixels already on the screen's texture instead of turning them again.
CIImagePtr turnedForCropTool(const CIImagePtr& image, double degrees)
{
    // Drawing happens on the main thread only. Held weakly: the texture that shows the
    // turned image keeps it, and nothing is left for the end of the process to destroy.
    static std::weak_ptr<CIImagePtr::element_type> source;
    static std::weak_ptr<CIImagePtr::element_type> turned;
    static double angle = 0;
    if (angle == degrees && source.lock() == image)
        if (CIImagePtr kept = turned.lock())
            return kept;
    CIImagePtr result = image->imageByApplyingTransform(CGAffineTransformMakeRotation(degrees * M_PI / 180));
    const CGRect extent = result->extent();
    result = result->imageByApplyingTransform(CGAffineTransformMakeTranslation(-extent.origin.x, -extent.origin.y));
    source = image;
    angle = degrees;
    turned = result;
    return result;
}

} // namespace

void ImageView2::drawRect(const NSRect&)
{
    if (m_usingMetal)
        scheduleMetalDraw();
}

void ImageView2::scheduleMetalDraw()
{
    // The Metal layer's widget covers the view, so Qt never paints the view below it: the
    // display pass that would call drawRect: runs from the main queue instead, once per burst.
    if (m_metalDrawScheduled)
        return;
    m_metalDrawScheduled = true;
    const std::weak_ptr<bool> alive = m_alive;
    dispatch_async_main_queue([this, alive] {
        if (const auto a = alive.lock(); a && *a) {
            m_metalDrawScheduled = false;
            metalDraw();
        }
    });
}

void ImageView2::metalDraw()
{
    if (!m_usingMetal || !m_metalLayer || !m_editModel)
        return;
    if (m_metalLayer->ciContext() && m_renderer)
        drawImage(m_metalLayer->ciContext());
    else
        establishMetalRenderer();
}

void ImageView2::drawImage(const std::shared_ptr<CIContext>& context)
{
    if (!m_sentFirstNotification)
        return;
    CIImagePtr image = m_image;
    bool placeholderShown = false;
    if (!image && m_placeholderCIImage && !CGSizeEqualToSize(m_placeholderCIImage->extent().size, CGSizeZero)) {
        image = m_placeholderCIImage;
        placeholderShown = true;
    }
    if (!image && !m_editModel)
        return;

    if (m_zoomToFit && std::abs(m_scale - _zoomToFitScaleFactor()) > 0.001)
        fitToView(false);
    CGRect rect = _calculateImageRect();
    m_cropToolScale = 1;
    const auto crop = cropOf(m_editModel);
    const bool cropTool = m_cropToolEnabled && m_whichCropTool == 1;
    if (image && cropTool && crop && crop->straightenAngle() != 0) {
        image = turnedForCropTool(image, crop->straightenAngle());
        const CGRect turned = image->extent();
        const CGSize pixels = viewPixelSize();
        const double k = std::min({1.0, pixels.width / turned.size.width, pixels.height / turned.size.height});
        rect = truncateRect(CGRectMakeWithSize(scaleSize(turned.size, k)));
        m_cropToolScale = k;
    }

    if (image) {
        const CGRect viewRect = CGRectMakeWithSize(viewPixelSize());
        CGRect destination;
        CGRect source;
        if (placeholderShown && viewRect.size.width > image->extent().size.width
            && viewRect.size.height > image->extent().size.height) {
            // A small placeholder is shown enlarged to fill the view.
            rect = CGRectMakeWithSize(image->extent().size);
            destination = centerAndScaleRect1InsideRect2PreservingRect1AspectRatio(rect, viewRect);
            const double k = destination.size.width / rect.size.width;
            image = image->imageByApplyingTransform(CGAffineTransformMakeScale(k, k));
            rect = CGRectMakeWithSize(image->extent().size);
        } else {
            destination = centerRect1OnTopOfRect2WithoutChangingSize(rect, viewRect);
            if (_zoomToFitScaleFactor() < m_scale)
                destination = CGRectIntersection(destination, viewRect);
        }
        destination = truncateRect(destination);
        source = image->extent();
        if (!m_zoomToFit && rect.size.width > 0 && rect.size.height > 0) {
            // A reduced render covers the same part of the image with fewer pixels.
            const double ratio = source.size.width / rect.size.width;
            if (_zoomToFitScaleFactor() < m_scale) {
                source.origin.x = std::max(0.0, m_displayCenter.x * rect.size.width - destination.size.width / 2);
                source.origin.y = std::max(0.0, m_displayCenter.y * rect.size.height - destination.size.height / 2);
            }
            source.size = destination.size;
            if (ratio != 1)
                source = CGRectMake(source.origin.x * ratio, source.origin.y * ratio, source.size.width * ratio,
                                    source.size.height * ratio);
        }
        source = CGRectIntegral(source);
        destination = CGRectIntegral(destination);
        if ((source.origin.x < 0 || source.origin.y < 0) && !cropTool)
            NSLog(QStringLiteral("bad origin"));
        drawImageInRect(image, destination, source, context);
        m_sourceRect = source;
        m_destRect = destination;
        m_imageRect = rect;
        if (!placeholderShown) {
            ++m_drawnImageCount;
            m_lastDrawnImage = m_image;
            m_lastDrawnModel = m_lastDone ? m_lastDone->model : nullptr;
            m_lastDrawnRenderSize = m_lastDone ? m_lastDone->size : CGSizeZero;
        }
        if (!placeholderShown && !m_receivedInitialImageAlready) {
            m_receivedInitialImageAlready = true;
            NSNotificationCenter::defaultCenter().postNotificationName(kInitialImageDrawn,
                                                                       static_cast<const void*>(window()));
        }
    } else {
        m_imageRect = rect;
    }

    // A missing image, or one of another size than the view now shows, asks for a render;
    // the request is dropped when it equals the one under way or the last one done.
    const CGRect extent = m_image ? m_image->extent() : CGRectZero;
    if (!m_image || CGRectIsEmpty(extent))
        invalidateImage();
    else if ((std::abs(extent.size.width - rect.size.width) > 1 || std::abs(extent.size.height - rect.size.height) > 1)
             && !(crop && (crop->hasOnlyStraighten() || crop->validCropRect())) && !cropTool)
        invalidateImage();
    drawToolDelegate(context);
}

void ImageView2::drawImageInRect(const std::shared_ptr<CIImage>& image, CGRect inRect, CGRect fromRect,
                                 const std::shared_ptr<CIContext>& context)
{
    if (m_usingMetal) {
        if (m_metalLayer)
            m_metalLayer->drawImage(image, inRect, fromRect, !m_receivedInitialImageAlready);
    } else {
        CIContextDrawImageInCurrentGLContext(context, image, inRect, fromRect);
    }
}
