#pragma once

#include "platform/appkit/NSView.h"

class NSClipView;

/// What a document view that tiles its content (table, outline, collection views) hears
/// when the visible part of it changes.
class NSClipViewTiling {
public:
    virtual ~NSClipViewTiling() = default;
    virtual void clipViewBoundsDidChange(NSClipView* clipView) = 0;
};

/// Shows a part of its document view. The bounds' origin is in document coordinates: the
/// document point at the clip's bottom left (top left when the document is flipped, and
/// then the clip view is flipped too). With a magnification m the bounds are the frame's
/// size divided by m.
class NSClipView : public NSView {
    LM_RESPONDER_NO_ACTIONS(NSClipView, NSView)
public:
    explicit NSClipView(const NSRect& frame = {});

    NSView* documentView() const { return m_documentView; }
    void setDocumentView(NSView* view);
    bool isFlipped() const override;

    /// Document coordinates.
    NSRect boundsRect() const { return {m_boundsOrigin, boundsSize()}; }
    NSSize boundsSize() const;
    NSRect documentVisibleRect() const;
    /// The document's size in document coordinates (unmagnified).
    NSSize documentSize() const;

    /// Moves the bounds' origin to `point` after constrainBoundsRect:.
    void scrollToPoint(const NSPoint& point);
    /// Clamps the bounds inside the document; a document smaller than the clip keeps the
    /// origin at 0 on that axis. Overridable (to centre a small document, say).
    virtual NSRect constrainBoundsRect(const NSRect& proposedBounds) const;

    double magnification() const { return m_magnification; }
    /// Internal, for the scroll view: sets the scale and the origin together.
    void setMagnificationAndOrigin(double magnification, const NSPoint& origin);
    /// Places the document after a size change of either view.
    void reconstrain();

    void setFrame(const NSRect& frame) override;

private:
    void placeDocument();

    NSView* m_documentView = nullptr;
    NSPoint m_boundsOrigin;
    double m_magnification = 1;
    NSPoint m_postedOrigin;
    double m_postedMagnification = 1;
    bool m_placing = false;
};
