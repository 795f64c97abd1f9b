// The image view as a sampling tool for the panels' colour pickers, its crop-tool state and
// the tool delegate that draws over the image.
#include "LumoraExtension/workspace/ImageView2.h"

#include "LumoraExtension/foundation/ImageFunctions.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/panels/PanelColumnToolServices.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/workspace/ImageViewPanelColumn.h"
#include "LumoraExtension/workspace/ToolOverlayDrawingProtocol.h"
#include "platform/appkit/NSCursor.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSWindow.h"

#include <cmath>

namespace {

const QString kPickerStarted = QStringLiteral("Picker Tool Started Notification");
const QString kPickerEnded = QStringLiteral("Picker Tool Ended Notification");
const QString kCoordinatePicked = QStringLiteral("Picker Tool Coordinate Picked Notification");
const QString kStartingCrop = QStringLiteral("Starting Crop Notification");
const QString kEndingCrop = QStringLiteral("Ending Crop Notification");
const QString kInCropToolStarted = QStringLiteral("In Crop Tool Started Notification");
const QString kInCropToolEnded = QStringLiteral("In Crop Tool Ended Notification");
const QString kGeometryChanged = QStringLiteral("Geometry Changed Notification");
constexpr double kEyedropperSize = 24;
constexpr double kSampleHalfWidth = 3;
// Beyond this a mapped coordinate stands for an unbounded region, as the renderer reads it.
constexpr double kUnboundedCoordinate = 10000000.0;

} // namespace

// Built on the first call and shared by every view after that. The black stroke goes down first
// and the narrower white one over it, which leaves a dark outline that shows on light and dark
// images alike.
std::shared_ptr<NSImage> ImageView2::eyedropperCursorImage()
{
    // Drawn here: a pipette from the bottom-left pixel (its tip) up to the bulb.
    static const std::shared_ptr<NSImage> image = NSImage::imageWithSize(
        NSMakeSize(kEyedropperSize, kEyedropperSize), false, [](const CGContextRef& context, NSRect) {
            CGContextSetShouldAntialias(context, true);
            CGContextSetLineCap(context, kCGLineCapRound);
            CGContextSetRGBStrokeColor(context, 0, 0, 0, 1);
            CGContextSetLineWidth(context, 4);
            CGContextBeginPath(context);
            CGContextMoveToPoint(context, 2, 2);
            CGContextAddLineToPoint(context, 15, 15);
            CGContextStrokePath(context);
            CGContextSetRGBStrokeColor(context, 1, 1, 1, 1);
            CGContextSetLineWidth(context, 1.5);
            CGContextBeginPath(context);
            CGContextMoveToPoint(context, 3, 3);
            CGContextAddLineToPoint(context, 14, 14);
            CGContextStrokePath(context);
            CGContextSetRGBFillColor(context, 0, 0, 0, 1);
            CGContextFillEllipseInRect(context, CGRectMake(13, 13, 10, 10));
            // Squares off the rounded end of the stroke, so the corner pixel that acts as the hot
            // spot is itself painted.
            CGContextFillRect(context, CGRectMake(0, 0, 2, 2));
            return true;
        });
    return image;
}

// The window is read once, here, and its pointer is the sender filter for most of the observers,
// so the view must already be in its window. The blocks capture this, so the tokens kept in
// m_observers must be removed before the view goes away.
void ImageView2::registerPickerObservers()
{
    if (!m_eyedropperCursor) {
        const QImage bitmap = eyedropperCursorImage()->qtImage(1);
        // A cursor's hot spot is counted from the top-left, while the tip was drawn at the
        // bottom-left: in a bitmap 24 pixels high it lies at y 23.
        m_eyedropperCursor = NSCursor::cursorWithImage(bitmap, NSMakePoint(0, bitmap.height() - 1));
    }
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    const void* win = static_cast<const void*>(window());
    const dispatch_queue_t main = dispatch_get_main_queue();
    auto observe = [&](const QString& name, const void* object, std::function<void(const NSNotification&)> block) {
        m_observers.append(center.addObserverForName(name, object, main, std::move(block)));
    };
    // Observed from any sender, because a picker may announce itself with an object inside the
    // window instead of the window; the handler does the filtering.
    observe(kPickerStarted, nullptr, [this](const NSNotification& n) { pickerStartedNotification(n); });
    observe(kPickerEnded, win, [this](const NSNotification&) {
        m_pickerStarted = false;
        // Panning stays off if the pick ends while the crop tool is still in use.
        if (!m_inCropTool && m_panGestureRecognizer)
            m_panGestureRecognizer->setEnabled(true);
        // A pick the panel ends itself must not leave the eyedropper showing.
        restoreLastCursor();
    });
    observe(kStartingCrop, win, [this](const NSNotification& n) {
        m_cropToolEnabled = true;
        m_whichCropTool = n.userInfo.value(QStringLiteral("whichTool")).toInt();
        // With tool 1 currentCropRect() leaves the crop out, so the size of the shown image can
        // change when the tool starts and again when it ends.
        NSNotificationCenter::defaultCenter().postNotificationName(kGeometryChanged, static_cast<const void*>(window()));
    });
    observe(kEndingCrop, win, [this](const NSNotification&) {
        m_cropToolEnabled = false;
        NSNotificationCenter::defaultCenter().postNotificationName(kGeometryChanged, static_cast<const void*>(window()));
    });
    observe(kInCropToolStarted, win, [this](const NSNotification&) {
        m_inCropTool = true;
        setToolRecognizersEnabled(false);
    });
    observe(kInCropToolEnded, win, [this](const NSNotification&) {
        m_inCropTool = false;
        if (!m_pickerStarted)
            setToolRecognizersEnabled(true);
    });
}

bool ImageView2::isWindowOf(const void* sender) const
{
    return sender && window() && (sender == static_cast<const void*>(window()) || isInMyWindow(sender));
}

// The cursor is stored before the sender is checked, so a pick in another window replaces it here
// too. It is not shown for that, since updateCursor() sets it only while m_pickerStarted is true.
void ImageView2::pickerStartedNotification(const NSNotification& notification)
{
    const NSCursorPtr cursor = notification.userInfo.value(NSCursor::kUserInfoKey).value<NSCursorPtr>();
    m_currentCursor = cursor ? cursor : m_eyedropperCursor;
    if (!isWindowOf(notification.object))
        return;
    m_pickerStarted = true;
    if (m_panGestureRecognizer)
        m_panGestureRecognizer->setEnabled(false);
    // A pick samples the image with its crop applied, so the crop tool's uncropped state is left
    // first.
    m_cropToolEnabled = false;
    NSNotificationCenter::defaultCenter().postNotificationName(kGeometryChanged, static_cast<const void*>(window()));
    // A pointer already over the image gets its cursor now instead of waiting for its next move.
    // This needs m_pickerStarted to be set above.
    if (m_mouseInView)
        updateCursor();
}

void ImageView2::setToolRecognizersEnabled(bool enabled)
{
    for (const auto& recognizer : {m_doubleTapGestureRecognizer, m_panGestureRecognizer, m_pinchGestureRecognizer})
        if (recognizer)
            recognizer->setEnabled(enabled);
}

void ImageView2::updateCursor()
{
    if (m_pickerStarted && m_currentCursor) {
        // Saved once per pick: a repeated call would otherwise store the picker's own cursor as
        // the one to go back to.
        if (!m_lastCursor)
            m_lastCursor = NSCursor::currentSystemCursor();
        m_currentCursor->set();
    }
    // When zoomed in, a render is clipped to m_sourceRect only while the mouse is outside the
    // view. The flag therefore changes what has to be rendered, hence the request below; at zoom
    // to fit there is no clip either way.
    m_mouseInView = true;
    if (!m_zoomToFit)
        invalidateImage();
}

// Clearing the saved cursor makes a second call do nothing. That happens on each mouse-up that
// ends a pick: mouseUp() calls this, then the observer of the notification it posts does.
void ImageView2::restoreLastCursor()
{
    if (!m_lastCursor)
        return;
    m_lastCursor->set();
    m_lastCursor = nullptr;
}

// During a pick the click is not passed to the base class. m_pickerStarted is not cleared here but
// by this view's own observer of the ended notification, the same path a pick ended by the panel
// takes.
void ImageView2::mouseUp(NSEvent* event)
{
    if (!m_pickerStarted) {
        NSView::mouseUp(event);
        return;
    }
    restoreLastCursor();
    NSNotificationCenter::defaultCenter().postNotificationName(kPickerEnded, static_cast<const void*>(window()));
}

void ImageView2::keyDown(NSEvent* event)
{
    // Character 27 is Escape. The event goes on to the base class whether or not an overlay was
    // removed.
    if (event && event->characters().startsWith(QChar(27))) {
        if (auto* column = dynamic_cast<PanelColumnToolServices*>(m_adjustmentUIController))
            column->removeOverlay();
    }
    NSView::keyDown(event);
}

void ImageView2::handleMouseEventWhilePicking(CGPoint viewPoint)
{
    samplePoint(viewPoint, [this](const QVariantMap& pixelInfo) {
        NSNotificationCenter::defaultCenter().postNotificationName(kCoordinatePicked, static_cast<const void*>(window()),
                                                                   {{QStringLiteral("pixelInfo"), pixelInfo}});
    });
}

// Calls completion only for a point that maps to a usable pixel; otherwise it stays silent, so
// callers must not count on an answer.
void ImageView2::samplePoint(CGPoint viewPoint, const std::function<void(const QVariantMap&)>& completion)
{
    if (!m_renderer || !completion)
        return;
    const CGPoint pixel = _viewPointToImagePixel(viewPoint);
    const CGSize master = m_renderer->imageExtent().size;
    // Captures locals by reference, so the mapping has to call it before samplePoint() returns.
    const auto answer = [&](bool success, CGPoint original) {
        // A region the mapping cannot bound may still come back as a success, at the
        // infinite rectangle's origin far below zero, or as no number: no pixel for a panel.
        if (!success || !std::isfinite(original.x) || !std::isfinite(original.y)
            || std::fabs(original.x) > kUnboundedCoordinate || std::fabs(original.y) > kUnboundedCoordinate)
            return;
        // Only the first point is in the original's space; the next two both carry the pixel as it
        // was before the mapping.
        completion({{QStringLiteral("transformedImagePoint"), QVariant::fromValue(original)},
                    {QStringLiteral("transformedImagePoint_UserSpace"), QVariant::fromValue(pixel)},
                    {QStringLiteral("fileTransformedImagePoint"), QVariant::fromValue(pixel)},
                    {QStringLiteral("masterImageSize"), QVariant::fromValue(master)}});
    };
    if (m_pointMappingForTesting)
        m_pointMappingForTesting(pixel, answer);
    else
        m_renderer->calculatePointInOriginalSpace(pixel, m_editModel, true, answer);
}

void ImageView2::samplePointColor(CGPoint viewPoint,
                                  std::function<void(bool, double, double, double, double)> completion)
{
    samplePoint(viewPoint, [this, completion](const QVariantMap& pixelInfo) {
        const CGPoint centre = pixelInfo.value(QStringLiteral("transformedImagePoint")).value<CGPoint>();
        // Insetting an empty rectangle by a negative amount grows it around the centre: a pick at
        // (100, 50) averages the 6 by 6 area from (97, 47).
        const CGRect area = CGRectInset(CGRectMake(centre.x, centre.y, 0, 0), -kSampleHalfWidth, -kSampleHalfWidth);
        renderROIImageRect(area, nullptr, [completion](const CGContextRef& bitmap, const NSError* error, bool success) {
            const bool usable = !error && success && bitmap;
            // Averaged inside the render callback, so only four numbers, not the bitmap, travel to
            // the main queue. A failed render still answers, with false and zeros.
            const std::array<double, 4> rgba = usable ? averagePixelValueFromBitmapContext(bitmap)
                                                      : std::array<double, 4>{0, 0, 0, 0};
            dispatch_async_main_queue([completion, usable, rgba] {
                if (completion)
                    completion(usable, rgba[0], rgba[1], rgba[2], rgba[3]);
            });
        });
    });
}

void ImageView2::renderROIImageRect(CGRect rect, const std::shared_ptr<Adjustment>& uptoAdjustment,
                                    std::function<void(const CGContextRef&, const NSError*, bool)> completion)
{
    if (m_areaRenderForTesting) {
        m_areaRenderForTesting(rect, std::move(completion));
        return;
    }
    if (!m_renderer) {
        // Without a renderer the caller is told of the failure at once instead of being left
        // waiting.
        if (completion)
            completion(nullptr, nullptr, false);
        return;
    }
    m_renderer->renderROIImageAtSize(m_imageRect.size, m_editModel, rect, uptoAdjustment, std::move(completion));
}

// Called at the end of drawImage(), once m_destRect, m_imageRect and m_cropToolScale describe the
// current frame. Nothing is drawn over an image that is zoomed in or still being resized.
void ImageView2::drawToolDelegate(const std::shared_ptr<CIContext>& context)
{
    if (!m_toolDelegate || !m_toolDelegate->respondsToToolMethod(ToolOverlayDrawingProtocol::DrawRect)
        || _inInteractiveResize() || !m_zoomToFit)
        return;
    const double bs = backingScale();
    // m_destRect is in device pixels and the delegate gets points: at a backing scale of 2, a
    // width of 800 becomes 400.
    const CGRect points = CGRectMake(m_destRect.origin.x / bs, m_destRect.origin.y / bs, m_destRect.size.width / bs,
                                     m_destRect.size.height / bs);
    // m_cropToolScale is below 1 only when the image turned by the straighten angle had to shrink
    // to fit the view: 0.5 with 0.8 gives 0.4.
    m_toolDelegate->toolDrawRect(points, bs, context, m_scale * m_cropToolScale, m_imageRect);
}
