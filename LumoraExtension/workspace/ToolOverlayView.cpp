/*
 * Forwards mouse, key, scroll and gesture events to the active tool, if it names the matching
 * method. Each handler asks toolFor for the tool; without one, mouse, scroll and key events go on
 * to NSView, while magnify, rotate, swipe and the recognizers' gestures are dropped. awakeFromNib
 * must run before the recognizers and the backing layer exist. A change of the view's size is
 * passed on to all sublayers of that layer without animation.
 */
#include "LumoraExtension/workspace/ToolOverlayView.h"

#include "platform/appkit/NSTrackingArea.h"

#include "LumoraExtension/panels/PanelColumnToolServices.h"
#include "platform/display/CAAnimation.h"

ToolOverlayView::ToolOverlayView(const NSRect& frame) : NSView(frame) {}

ToolOverlayView::~ToolOverlayView() = default;

void ToolOverlayView::awakeFromNib()
{
    // A second call would add another set of recognizers and another tracking area, and each
    // gesture would arrive twice.
    if (m_setUp)
        return;
    m_setUp = true;
    auto doubleTap = std::make_shared<NSClickGestureRecognizer>();
    doubleTap->setNumberOfClicksRequired(2);
    m_doubleTap = doubleTap;
    m_pan = std::make_shared<NSPanGestureRecognizer>();
    m_pinch = std::make_shared<NSMagnificationGestureRecognizer>();
    m_doubleTap->setHandler([this](NSGestureRecognizer* r) { doubleTapGesture(r); });
    m_pan->setHandler([this](NSGestureRecognizer* r) { panGesture(r); });
    m_pinch->setHandler([this](NSGestureRecognizer* r) { pinchGesture(r); });
    // Pan and pinch take the view as their delegate; the double tap has none.
    m_pan->setDelegate(this);
    m_pinch->setDelegate(this);
    for (const auto& recognizer : {m_doubleTap, m_pan, m_pinch}) {
        // Disabled recognizers deliver nothing, so the gesture methods below run only after a
        // caller enables them through the accessors.
        recognizer->setEnabled(false);
        addGestureRecognizer(recognizer);
    }
    setWantsLayer(true);
    // Needs the layer asked for in the line above. As its delegate, the view is called in
    // layoutSublayersOfLayer.
    layer()->setDelegate(this);
    // With NSTrackingInVisibleRect the area follows the visible part of the view, so it need not
    // be rebuilt when the bounds change.
    m_trackingArea = NSTrackingArea::make(bounds(),
                                          NSTrackingMouseEnteredAndExited | NSTrackingActiveInKeyWindow
                                              | NSTrackingInVisibleRect | NSTrackingEnabledDuringMouseDrag,
                                          this);
    addTrackingArea(m_trackingArea);
}

void ToolOverlayView::mouseEntered(NSEvent* event)
{
    if (auto* tool = toolFor(ToolOverlayDrawingProtocol::MouseEntered))
        tool->toolMouseEntered(event);
    else
        NSView::mouseEntered(event);
}

void ToolOverlayView::mouseExited(NSEvent* event)
{
    if (auto* tool = toolFor(ToolOverlayDrawingProtocol::MouseExited))
        tool->toolMouseExited(event);
    else
        NSView::mouseExited(event);
}

// Null means either no tool or a tool that leaves out this method; callers treat both alike. The
// pointer is borrowed from m_toolDelegate and is meant for immediate use, not for keeping.
ToolOverlayDrawingProtocol* ToolOverlayView::toolFor(ToolOverlayDrawingProtocol::Method method) const
{
    return m_toolDelegate && m_toolDelegate->respondsToToolMethod(method) ? m_toolDelegate.get() : nullptr;
}

void ToolOverlayView::mouseDown(NSEvent* event)
{
    // A click anywhere over the image closes the column's strip first, tool or not.
    if (m_uiController)
        m_uiController->removeOverlay();
    // Looked up after removeOverlay, so a tool set or cleared by that call is already taken into
    // account.
    if (auto* tool = toolFor(ToolOverlayDrawingProtocol::MouseDown))
        tool->toolMouseDown(event);
    else
        NSView::mouseDown(event);
}

void ToolOverlayView::mouseUp(NSEvent* event)
{
    if (auto* tool = toolFor(ToolOverlayDrawingProtocol::MouseUp))
        tool->toolMouseUp(event);
    else
        NSView::mouseUp(event);
}

void ToolOverlayView::mouseMoved(NSEvent* event)
{
    if (auto* tool = toolFor(ToolOverlayDrawingProtocol::MouseMoved))
        tool->toolMouseMoved(event);
    else
        NSView::mouseMoved(event);
}

void ToolOverlayView::mouseDragged(NSEvent* event)
{
    if (auto* tool = toolFor(ToolOverlayDrawingProtocol::MouseDragged))
        tool->toolMouseDragged(event);
    else
        NSView::mouseDragged(event);
}

void ToolOverlayView::scrollWheel(NSEvent* event)
{
    if (auto* tool = toolFor(ToolOverlayDrawingProtocol::ScrollWheel))
        tool->toolScrollWheel(event);
    else
        NSView::scrollWheel(event);
}

void ToolOverlayView::keyDown(NSEvent* event)
{
    if (auto* tool = toolFor(ToolOverlayDrawingProtocol::KeyDown))
        tool->toolKeyDown(event);
    else
        NSView::keyDown(event);
}

void ToolOverlayView::keyUp(NSEvent* event)
{
    if (auto* tool = toolFor(ToolOverlayDrawingProtocol::KeyUp))
        tool->toolKeyUp(event);
    else
        NSView::keyUp(event);
}

// Touchpad gestures belong to the tool alone: the image view must not zoom under it.
void ToolOverlayView::magnifyWithEvent(NSEvent* event)
{
    if (auto* tool = toolFor(ToolOverlayDrawingProtocol::Magnify))
        tool->toolMagnifyWithEvent(event);
}

void ToolOverlayView::rotateWithEvent(NSEvent* event)
{
    if (auto* tool = toolFor(ToolOverlayDrawingProtocol::Rotate))
        tool->toolRotateWithEvent(event);
}

void ToolOverlayView::swipeWithEvent(NSEvent* event)
{
    if (auto* tool = toolFor(ToolOverlayDrawingProtocol::Swipe))
        tool->toolSwipeWithEvent(event);
}

// Unlike the mouse handlers, the three recognizer callbacks have no NSView method to fall back on;
// an unclaimed gesture ends here.
void ToolOverlayView::pinchGesture(NSGestureRecognizer* recognizer)
{
    if (auto* tool = toolFor(ToolOverlayDrawingProtocol::PinchGesture))
        tool->toolPinchGesture(recognizer);
}

void ToolOverlayView::panGesture(NSGestureRecognizer* recognizer)
{
    if (auto* tool = toolFor(ToolOverlayDrawingProtocol::PanGesture))
        tool->toolPanGesture(recognizer);
}

void ToolOverlayView::doubleTapGesture(NSGestureRecognizer* recognizer)
{
    if (auto* tool = toolFor(ToolOverlayDrawingProtocol::DoubleTapGesture))
        tool->toolDoubleTapGesture(recognizer);
}

void ToolOverlayView::layoutSublayersOfLayer(CALayer& hostLayer)
{
    // Sublayer frames are in the host's own coordinates, hence its bounds and not its frame.
    for (const CALayerPtr& sublayer : hostLayer.sublayers())
        sublayer->setFrame(hostLayer.bounds());
}

void ToolOverlayView::setFrame(const NSRect& frame)
{
    // Read before the base call overwrites it.
    const NSSize old = this->frame().size;
    NSView::setFrame(frame);
    // A pure move leaves the sublayers alone, since they are placed relative to the host. Before
    // awakeFromNib there may be no layer yet.
    if (layer() && !(old == frame.size)) {
        CATransaction::begin();
        // Otherwise the sublayers would glide to the new size behind the view.
        CATransaction::setDisableActions(true);
        layoutSublayersOfLayer(*layer());
        CATransaction::commit();
    }
}
