#pragma once

#include "platform/appkit/NSScrollView.h"

/// The browsing viewer's magnifying scroll view: from the fit factor up to max(fit, 8), with
/// actual size at 1 / backing scale; double-click flips between fit and actual size; dragging
/// pans when zoomed; a click released at fit posts "Focus Click in Viewer Notification".
/// While the crop tool runs (allowTools NO) every zoom test answers NO. Main thread.
class AssetScrollView : public NSScrollView {
    LM_RESPONDER_NO_ACTIONS(AssetScrollView, NSScrollView)
public:
    explicit AssetScrollView(const NSRect& frame = {});

    double zoomToFitScaleFactor() const { return m_zoomToFitScaleFactor; }
    void setZoomToFitScaleFactor(double factor) { m_zoomToFitScaleFactor = factor; }
    bool allowTools() const { return m_allowTools; }
    void setAllowTools(bool allow) { m_allowTools = allow; }

    bool inZoomToFit() const;
    bool inActualSize() const;
    double actualSizeScaleFactor() const;
    bool canZoomIn() const;
    bool canZoomOut() const;
    bool canZoomToFit() const;
    bool canZoomToActualSize() const;
    void zoomIn();
    void zoomOut();
    void zoomToFit();
    void zoomToActualSize();
    /// Animates to `factor` about the window point, or about the middle of the view when the
    /// point lies outside it.
    void zoomToScaleFactor(double factor, const NSPoint& windowPoint);

    void mouseDown(NSEvent* event) override;
    void mouseDragged(NSEvent* event) override;
    void mouseUp(NSEvent* event) override;

private:
    bool documentHasImage() const;
    NSPoint mouseLocationInWindow() const;

    double m_zoomToFitScaleFactor = 1;
    bool m_allowTools = true;
    NSPoint m_dragStartPoint;
    NSPoint m_originalOrigin;
};
