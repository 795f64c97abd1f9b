#pragma once

#include "platform/graphics/CGGeometry.h"

#include <memory>

class CIContext;
class NSEvent;
class NSGestureRecognizer;

/// The contract of a panel whose tool acts on the image (crop and straighten, the HSL target
/// drag, the perspective grid). Every method is optional: a tool names the ones it
/// implements in `toolMethods`, and the views send it only those.
class ToolOverlayDrawingProtocol {
public:
    enum Method : unsigned {
        DrawRect = 1u << 0,
        MouseDown = 1u << 1,
        MouseUp = 1u << 2,
        MouseMoved = 1u << 3,
        MouseDragged = 1u << 4,
        ScrollWheel = 1u << 5,
        MouseEntered = 1u << 6,
        MouseExited = 1u << 7,
        KeyDown = 1u << 8,
        KeyUp = 1u << 9,
        Magnify = 1u << 10,
        Rotate = 1u << 11,
        Swipe = 1u << 12,
        PinchGesture = 1u << 13,
        PanGesture = 1u << 14,
        DoubleTapGesture = 1u << 15,
    };

    virtual ~ToolOverlayDrawingProtocol() = default;

    /// The methods of this tool, as Method bits.
    virtual unsigned toolMethods() const = 0;
    bool respondsToToolMethod(Method method) const { return (toolMethods() & method) != 0; }

    /// After each image draw at fit: the image's destination in view points, the backing
    /// scale, the context the image was drawn with, the zoom scale and the image rectangle
    /// at that scale in device pixels.
    virtual void toolDrawRect(CGRect /*rect*/, double /*scaleFactor*/, const std::shared_ptr<CIContext>& /*context*/,
                              double /*cropScale*/, CGRect /*imageExtent*/)
    {
    }
    virtual void toolMouseDown(NSEvent*) {}
    virtual void toolMouseUp(NSEvent*) {}
    virtual void toolMouseMoved(NSEvent*) {}
    virtual void toolMouseDragged(NSEvent*) {}
    virtual void toolScrollWheel(NSEvent*) {}
    virtual void toolMouseEntered(NSEvent*) {}
    virtual void toolMouseExited(NSEvent*) {}
    virtual void toolKeyDown(NSEvent*) {}
    virtual void toolKeyUp(NSEvent*) {}
    virtual void toolMagnifyWithEvent(NSEvent*) {}
    virtual void toolRotateWithEvent(NSEvent*) {}
    virtual void toolSwipeWithEvent(NSEvent*) {}
    virtual void toolPinchGesture(NSGestureRecognizer*) {}
    virtual void toolPanGesture(NSGestureRecognizer*) {}
    virtual void toolDoubleTapGesture(NSGestureRecognizer*) {}
};
using ToolOverlayDrawingPtr = std::shared_ptr<ToolOverlayDrawingProtocol>;
