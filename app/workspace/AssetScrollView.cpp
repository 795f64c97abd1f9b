#include "app/workspace/AssetScrollView.h"

#include "LumoraExtension/workspace/AssetView.h"
#include "LumoraExtension/workspace/ZoomSupport.h"
#include "platform/appkit/NSClipView.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <cmath>

AssetScrollView::AssetScrollView(const NSRect& frame) : NSScrollView(frame)
{
    setScrollerKnobStyle(NSScrollerKnobStyleLight);
}

bool AssetScrollView::inZoomToFit() const
{
    return std::fabs(magnification() - m_zoomToFitScaleFactor) < 0.01;
}

bool AssetScrollView::inActualSize() const
{
    return magnification() == actualSizeScaleFactor();
}

double AssetScrollView::actualSizeScaleFactor() const
{
    const double scale = window() ? window()->backingScaleFactor() : 1.0;
    return scale > 0 ? 1.0 / scale : 1.0;
}

bool AssetScrollView::documentHasImage() const
{
    const auto* view = dynamic_cast<const AssetView*>(documentView());
    return view && view->image() && view->image()->cgImage();
}

bool AssetScrollView::canZoomToActualSize() const
{
    return documentHasImage() && m_allowTools;
}

bool AssetScrollView::canZoomToFit() const
{
    return canZoomToActualSize() && !inZoomToFit();
}

bool AssetScrollView::canZoomIn() const
{
    return canZoomToActualSize() && ZoomSupport::canZoomInWithZoomToFitScaleFactor(m_zoomToFitScaleFactor, magnification());
}

bool AssetScrollView::canZoomOut() const
{
    return canZoomToActualSize() && ZoomSupport::canZoomOutWithZoomToFitScaleFactor(m_zoomToFitScaleFactor, magnification());
}

NSPoint AssetScrollView::mouseLocationInWindow() const
{
    return window() ? window()->mouseLocationOutsideOfEventStream() : NSPoint{-1e9, -1e9};
}

void AssetScrollView::zoomIn()
{
    zoomToScaleFactor(ZoomSupport::zoomInScaleFactorWithZoomToFitScaleFactor(m_zoomToFitScaleFactor, magnification()),
                      mouseLocationInWindow());
}

void AssetScrollView::zoomOut()
{
    zoomToScaleFactor(ZoomSupport::zoomOutScaleFactorWithZoomToFitScaleFactor(m_zoomToFitScaleFactor, magnification()),
                      mouseLocationInWindow());
}

void AssetScrollView::zoomToFit()
{
    zoomToScaleFactor(m_zoomToFitScaleFactor, mouseLocationInWindow());
}

void AssetScrollView::zoomToActualSize()
{
    zoomToScaleFactor(actualSizeScaleFactor(), mouseLocationInWindow());
}

void AssetScrollView::zoomToScaleFactor(double factor, const NSPoint& windowPoint)
{
    NSClipView* clip = contentView();
    if (!clip)
        return;
    // The clip view's bounds are in document coordinates, so the document view converts.
    const NSRect visible = clip->boundsRect();
    NSPoint point = documentView() ? documentView()->convertPointFromView(windowPoint, nullptr) : windowPoint;
    const bool inside = point.x >= visible.origin.x && point.x <= visible.origin.x + visible.size.width
                        && point.y >= visible.origin.y && point.y <= visible.origin.y + visible.size.height;
    if (!inside)
        point = {visible.origin.x + visible.size.width / 2, visible.origin.y + visible.size.height / 2};
    animator().setMagnification(factor, point);
}

void AssetScrollView::mouseDown(NSEvent* event)
{
    if (!event)
        return;
    if (event->clickCount() == 2) {
        zoomToScaleFactor(inActualSize() ? m_zoomToFitScaleFactor : actualSizeScaleFactor(), event->locationInWindow());
    } else {
        m_dragStartPoint = event->locationInWindow();
        m_originalOrigin = contentView() ? contentView()->boundsRect().origin : NSPoint{};
    }
    NSScrollView::mouseDown(event);
}

void AssetScrollView::mouseDragged(NSEvent* event)
{
    NSClipView* clip = contentView();
    if (!event || !clip || inZoomToFit())
        return;
    const NSPoint now = event->locationInWindow();
    const NSPoint origin{m_dragStartPoint.x - now.x + m_originalOrigin.x, m_dragStartPoint.y - now.y + m_originalOrigin.y};
    clip->scrollToPoint(clip->constrainBoundsRect(NSRect{origin, clip->boundsSize()}).origin);
    reflectScrolledClipView(clip);
}

void AssetScrollView::mouseUp(NSEvent* event)
{
    if (inZoomToFit())
        NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Focus Click in Viewer Notification"), this);
    NSScrollView::mouseUp(event);
}
