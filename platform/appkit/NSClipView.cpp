#include "platform/appkit/NSClipView.h"

#include "platform/appkit/NSScrollView.h"

#include "platform/foundation/NSNotificationCenter.h"

#include <algorithm>

NSClipView::NSClipView(const NSRect& frame) : NSView(frame) {}

void NSClipView::setDocumentView(NSView* view)
{
    if (view == m_documentView)
        return;
    if (m_documentView && m_documentView->superview() == this) {
        m_documentView->removeFromSuperview();
        m_documentView->setContentScale(1);
    }
    m_documentView = view;
    m_boundsOrigin = {};
    if (view)
        addSubview(view);
    reconstrain();
}

bool NSClipView::isFlipped() const { return m_documentView && m_documentView->isFlipped(); }

NSSize NSClipView::boundsSize() const
{
    return {frame().size.width / m_magnification, frame().size.height / m_magnification};
}

NSRect NSClipView::documentVisibleRect() const
{
    const NSSize document = documentSize();
    const NSRect visible = boundsRect();
    const double x0 = std::max(0.0, visible.origin.x), y0 = std::max(0.0, visible.origin.y);
    const double x1 = std::min(document.width, visible.origin.x + visible.size.width);
    const double y1 = std::min(document.height, visible.origin.y + visible.size.height);
    return {{x0, y0}, {std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)}};
}

NSSize NSClipView::documentSize() const { return m_documentView ? m_documentView->frame().size : NSSize{}; }

NSRect NSClipView::constrainBoundsRect(const NSRect& proposedBounds) const
{
    const NSSize document = documentSize();
    NSRect bounds = proposedBounds;
    bounds.origin.x = std::clamp(bounds.origin.x, 0.0, std::max(0.0, document.width - bounds.size.width));
    bounds.origin.y = std::clamp(bounds.origin.y, 0.0, std::max(0.0, document.height - bounds.size.height));
    return bounds;
}

void NSClipView::scrollToPoint(const NSPoint& point)
{
    const NSPoint origin = constrainBoundsRect({point, boundsSize()}).origin;
    if (origin == m_boundsOrigin)
        return;
    m_boundsOrigin = origin;
    placeDocument();
}

void NSClipView::setMagnificationAndOrigin(double magnification, const NSPoint& origin)
{
    m_magnification = magnification;
    m_boundsOrigin = constrainBoundsRect({origin, boundsSize()}).origin;
    placeDocument();
}

void NSClipView::reconstrain()
{
    m_boundsOrigin = constrainBoundsRect({m_boundsOrigin, boundsSize()}).origin;
    placeDocument();
}

void NSClipView::setFrame(const NSRect& frame)
{
    NSView::setFrame(frame);
    reconstrain();
}

void NSClipView::placeDocument()
{
    if (!m_documentView || m_placing)
        return;
    m_placing = true;
    // Magnification enlarges what the document shows; its frame stays in document points.
    m_documentView->setContentScale(m_magnification);
    // The document's frame is where its origin lands in the clip: scrolling moves it the
    // other way. The clip shares the document's flipping, so one sign serves both.
    m_documentView->setFrameOrigin({-m_boundsOrigin.x * m_magnification, -m_boundsOrigin.y * m_magnification});
    m_placing = false;
    if (auto* tiling = dynamic_cast<NSClipViewTiling*>(m_documentView))
        tiling->clipViewBoundsDidChange(this);
    if (auto* scrollView = dynamic_cast<NSScrollView*>(superview()))
        scrollView->reflectScrolledClipView(this);
    // Observers hear of scrolling and magnification; a resize alone is a frame change.
    if (!(m_boundsOrigin == m_postedOrigin) || m_magnification != m_postedMagnification) {
        m_postedOrigin = m_boundsOrigin;
        m_postedMagnification = m_magnification;
        if (postsBoundsChangedNotifications())
            NSNotificationCenter::defaultCenter().postNotificationName(NSViewBoundsDidChangeNotification, this);
    }
}
