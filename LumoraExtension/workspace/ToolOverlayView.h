#pragma once

#include "LumoraExtension/workspace/ToolOverlayDrawingProtocol.h"
#include "platform/appkit/NSGestureRecognizer.h"
#include "platform/appkit/NSView.h"

#include <memory>

class PanelColumnToolServices;

/// The transparent view over the edited image through which an active on-image tool gets
/// its events, and whose layer hosts the tool's overlay layers. Without a tool, events take
/// the responder chain (the image view beneath, as its superview) and nothing is drawn.
class ToolOverlayView : public NSView, public NSGestureRecognizerDelegate {
    LM_RESPONDER_NO_ACTIONS(ToolOverlayView, NSView)
public:
    explicit ToolOverlayView(const NSRect& frame = {});
    ~ToolOverlayView() override;

    /// Makes the (disabled) recognizers and the backing layer, of which the view is the delegate.
    void awakeFromNib() override;

    ToolOverlayDrawingPtr toolDelegate() const { return m_toolDelegate; }
    void setToolDelegate(ToolOverlayDrawingPtr delegate) { m_toolDelegate = std::move(delegate); }
    /// The panel column, weak.
    PanelColumnToolServices* uiController() const { return m_uiController; }
    void setUiController(PanelColumnToolServices* column) { m_uiController = column; }
    /// Recorded for the panels; the recognizers stay as they were made (disabled).
    bool enableGestureRecognizing() const { return m_enableGestureRecognizing; }
    void setEnableGestureRecognizing(bool enable) { m_enableGestureRecognizing = enable; }

    NSGestureRecognizer* doubleTapGestureRecognizer() const { return m_doubleTap.get(); }
    NSGestureRecognizer* panGestureRecognizer() const { return m_pan.get(); }
    NSGestureRecognizer* pinchGestureRecognizer() const { return m_pinch.get(); }

    bool acceptsFirstResponder() const override { return true; }
    bool acceptsFirstMouse(NSEvent*) const override { return true; }
    bool resignFirstResponder() override { return NSView::resignFirstResponder(); }
    void drawRect(const NSRect&) override {}

    void mouseDown(NSEvent* event) override;
    void mouseUp(NSEvent* event) override;
    void mouseMoved(NSEvent* event) override;
    void mouseDragged(NSEvent* event) override;
    /// The pointer entering and leaving the image area, for tools that change the cursor.
    void mouseEntered(NSEvent* event) override;
    void mouseExited(NSEvent* event) override;
    void scrollWheel(NSEvent* event) override;
    void keyDown(NSEvent* event) override;
    void keyUp(NSEvent* event) override;
    void magnifyWithEvent(NSEvent* event) override;
    void rotateWithEvent(NSEvent* event) override;
    void swipeWithEvent(NSEvent* event) override;
    void pinchGesture(NSGestureRecognizer* recognizer);
    void panGesture(NSGestureRecognizer* recognizer);
    void doubleTapGesture(NSGestureRecognizer* recognizer);

    /// Every hosted overlay layer covers the whole view until its overlay draws again.
    void layoutSublayersOfLayer(CALayer& layer) override;
    void setFrame(const NSRect& frame) override;

private:
    /// The tool when it implements `method`.
    ToolOverlayDrawingProtocol* toolFor(ToolOverlayDrawingProtocol::Method method) const;

    ToolOverlayDrawingPtr m_toolDelegate;
    PanelColumnToolServices* m_uiController = nullptr;
    bool m_enableGestureRecognizing = false;
    bool m_setUp = false;
    std::shared_ptr<NSGestureRecognizer> m_doubleTap;
    std::shared_ptr<NSGestureRecognizer> m_pan;
    std::shared_ptr<NSGestureRecognizer> m_pinch;
    std::shared_ptr<class NSTrackingArea> m_trackingArea;
};
