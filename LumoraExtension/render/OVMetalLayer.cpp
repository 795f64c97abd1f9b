/*
 * Puts a finished Core Image image on screen, one drawable per frame. drawImage drops images with
 * unusable rectangles and picks one of two paths; both take a drawable and a command buffer from
 * beginFrame, fit the image with fitToInRect, encode the drawing, then present and commit. Without
 * a queue or drawable the frame is skipped. The background grey is held both as a number for
 * clearing and as an image for compositing.
 */
#include "LumoraExtension/render/OVMetalLayer.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/render/MetalSupport.h"
#include "platform/coreimage/CIColor.h"
#include "platform/display/CIRenderDestination.h"

#include <QWidget>
#include <chrono>
#include <cmath>

namespace {

const QString kDrawBufferLabel = QStringLiteral("drawBuffer");

/// The image and fromRect as drawn into inRect: a size that differs by more than 1 % scales
/// the image (and fromRect's origin) by the width ratio; the rectangle takes inRect's size.
CIImagePtr fitToInRect(const CIImagePtr& image, const CGRect& inRect, CGRect& fromRect)
{
    CIImagePtr drawn = image;
    if (fromRect.size.width != inRect.size.width || fromRect.size.height != inRect.size.height) {
        // Only the widths set the scale. A fromRect of 2000×1000 at (100, 50) going into 1000×500
        // gives s = 0.5; the transform scales about the coordinate origin, so the rectangle's
        // origin has to move along, to (50, 25).
        const double s = inRect.size.width / fromRect.size.width;
        // Small rounding differences are not resampled: 1001 pixels going into 1000 give s ≈
        // 0.999, so the image stays as it is and the rectangle just loses one column.
        if (std::abs(s - 1) > 0.01) {
            drawn = image->imageByApplyingTransform(CGAffineTransformMakeScale(s, s));
            fromRect.origin.x *= s;
            fromRect.origin.y *= s;
        }
    }
    fromRect.size = inRect.size;
    return drawn;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

OVMetalLayer::OVMetalLayer()
{
    setDevice(MetalSupport::sharedMetalSupport().deviceToUse());
    // Core Image needs to do more with the drawable's texture than render to it as an attachment,
    // which a framebuffer-only texture does not allow.
    setFramebufferOnly(false);
    setPixelFormat(MTLPixelFormatRGB10A2Unorm);
    setColorspace(P3ColorSpace());
    setDisplaySyncEnabled(false);
    m_commandQueue = MTLCommandQueue::newCommandQueueWithDevice(device());
    m_ciContext = CIContext::contextWithMTLDevice(device());
    // The viewer's frame follows its view at once.
    setActions({{QStringLiteral("position"), nullptr}, {QStringLiteral("bounds"), nullptr}});
    // Makes the background image before the first frame, since textureDraw composites over it.
    viewerBrightnessChanged(0);
}

void OVMetalLayer::updateLayerFrame(const QWidget& view)
{
    const double scale = view.devicePixelRatioF();
    // The frame is in points and the drawable in pixels: an 800×600 view at ratio 2 gets a
    // 1600×1200 drawable. textureDraw derives the same pixel size from bounds and contents scale,
    // so the three values have to change together.
    setFrame(CGRectMake(0, 0, view.width(), view.height()));
    setContentsScale(scale);
    setDrawableSize(CGSize{view.width() * scale, view.height() * scale});
}

void OVMetalLayer::viewerBrightnessChanged(double value)
{
    m_backgroundValue = value;
    m_backgroundImage = CIImage::imageWithColor(CIColor::colorWithRed(value, value, value, 1));
}

const CIContextPtr& OVMetalLayer::contextForDrawing()
{
    if (!m_ciContext)
        m_ciContext = CIContext::contextWithMTLDevice(device());
    return m_ciContext;
}

void OVMetalLayer::drawImage(const CIImagePtr& image, CGRect inRect, CGRect fromRect, bool sync)
{
    // An empty rectangle would divide by zero in the scale: such a frame is background only.
    const bool drawable = image && CGRectIsDrawable(inRect) && CGRectIsDrawable(fromRect);
    const CIImagePtr shown = drawable ? image : nullptr;
    if (MetalSupport::sharedMetalSupport().useRenderDestinations())
        renderDestinationDraw(shown, inRect, fromRect, sync);
    else
        textureDraw(shown, inRect, fromRect);
}

void OVMetalLayer::clearDrawable(const CAMetalDrawablePtr& drawable)
{
    if (!drawable || !m_commandQueue)
        return;
    MTLRenderPassDescriptor pass;
    pass.texture = drawable->texture();
    pass.loadAction = MTLLoadActionClear;
    pass.storeAction = MTLStoreActionStore;
    pass.clearColor = {m_backgroundValue, m_backgroundValue, m_backgroundValue, 0};
    const MTLCommandBufferPtr buffer = m_commandQueue->commandBuffer();
    buffer->encodeRenderPass(pass);
    // Command buffers of one queue execute in commit order, so this clear runs before the frame's
    // own buffer, which the callers commit later.
    buffer->commit();
}

MTLCommandBufferPtr OVMetalLayer::beginFrame(CAMetalDrawablePtr& drawable)
{
    // The queue is tested first, so no drawable is taken from the pool when there is nothing to
    // encode with. The assignment hands the drawable to the caller.
    if (!m_commandQueue || !(drawable = nextDrawable()))
        return nullptr;
    const MTLCommandBufferPtr buffer = m_commandQueue->commandBuffer();
    buffer->setLabel(kDrawBufferLabel);
    return buffer;
}

void OVMetalLayer::renderDestinationDraw(const CIImagePtr& image, CGRect inRect, CGRect fromRect, bool sync)
{
    CAMetalDrawablePtr drawable;
    const MTLCommandBufferPtr buffer = beginFrame(drawable);
    if (!buffer)
        return;
    auto destination = std::make_shared<CIRenderDestination>(drawable->texture(), buffer);
    destination->setColorSpace(P3ColorSpace());
    // Timing starts once the drawable is there, so waiting for a free one does not count as render
    // time.
    const auto start = std::chrono::steady_clock::now();

    // A pooled drawable still holds an older frame: it is cleared even when nothing is drawn.
    clearDrawable(drawable);
    CIRenderTaskPtr task;
    if (image) {
        // fitToInRect also rewrites fromRect, so it has to run before the rectangle is passed to
        // the render task.
        const CIImagePtr drawn = fitToInRect(image, inRect, fromRect);
        task = CIContextStartTaskToRender(contextForDrawing(), drawn, fromRect, destination, inRect.origin);
    }
    buffer->presentDrawable(drawable);
    buffer->commit();
    // The wait follows the commit because work in an uncommitted buffer never completes. Measuring
    // makes draws without sync wait too; a frame of background alone has no task and is neither
    // awaited nor timed.
    if (task && (sync || m_measuringTimes)) {
        task->waitUntilCompleted();
        if (m_measuringTimes)
            m_totalRenderTime += secondsSince(start);
    }
}

void OVMetalLayer::textureDraw(const CIImagePtr& image, CGRect inRect, CGRect fromRect)
{
    CAMetalDrawablePtr drawable;
    const MTLCommandBufferPtr buffer = beginFrame(drawable);
    if (!buffer)
        return;
    const MTLTexturePtr& texture = drawable->texture();
    const CGColorSpaceRef space = m_windowColorspace ? m_windowColorspace : P3ColorSpace();
    CIImagePtr drawn;
    CGPoint offset{0, 0};
    if (image) {
        // Fitted before the offsets are worked out, as they need the scaled origin of fromRect.
        drawn = fitToInRect(image, inRect, fromRect);
        // Centred in the drawable; inRect's origin plays no part here.
        offset.x = (bounds().size.width * contentsScale() - inRect.size.width) / 2 - fromRect.origin.x;
        // With bounds 600 high at scale 2, an inRect 1000 high and a fromRect origin of 40, the
        // offset is (1200 − 1000) / 2 − 40 = 60, so image row 40 lands on row 100, leaving 100
        // rows free on both sides.
        offset.y = (bounds().size.height * contentsScale() - inRect.size.height) / 2 - fromRect.origin.y;
    }
    // A screen render's buffer on whole pixels is written straight in, every pixel replaced.
    if (!drawn
        || !CIContextRenderOverBackgroundToMTLTexture(contextForDrawing(), drawn, offset, m_backgroundImage, texture,
                                                      buffer, space)) {
        clearDrawable(drawable);
        const CIImagePtr composed
            = drawn ? drawn->imageByApplyingTransform(CGAffineTransformMakeTranslation(offset.x, offset.y))
                          ->imageByCompositingOverImage(m_backgroundImage)
                    : m_backgroundImage;
        // An image made from a color has no bounds, so the composite is cut to the texture to give
        // the render a finite extent.
        const CIImagePtr cropped = composed->imageByCroppingToRect(CGRectMake(0, 0, texture->width(), texture->height()));
        CIContextRenderToMTLTexture(contextForDrawing(), cropped, texture, buffer, cropped->extent(), space);
    }
    buffer->presentDrawable(drawable);
    buffer->commit();
}

void OVMetalLayer::startMeasuring()
{
    m_measuringTimes = true;
    m_totalRenderTime = 0;
}

void OVMetalLayer::stopMeasuring()
{
    // Stopping also zeroes the total, so it has to be read before this call.
    if (!m_measuringTimes)
        return;
    m_measuringTimes = false;
    m_totalRenderTime = 0;
}
