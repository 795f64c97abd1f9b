#pragma once

#include "platform/appkit/NSView.h"

class NSClipView;
class QScrollBar;

enum NSScrollerStyle : long { NSScrollerStyleLegacy = 0, NSScrollerStyleOverlay = 1 };
enum NSScrollerKnobStyle : long { NSScrollerKnobStyleDefault = 0, NSScrollerKnobStyleDark = 1, NSScrollerKnobStyleLight = 2 };

/// A clip view with scrollers. Wheel and touchpad deltas scroll it (touchpads by their
/// pixel deltas, wheels by lines of verticalLineScroll points); scrollers that autohide
/// show only while the document is larger than the clip on their axis.
class NSScrollView : public NSView {
    LM_RESPONDER_NO_ACTIONS(NSScrollView, NSView)
public:
    explicit NSScrollView(const NSRect& frame = {});
    ~NSScrollView() override;

    NSClipView* contentView() const { return m_clipView; }
    /// Replaces the clip view (a subclass overriding constrainBoundsRect:, say), keeping the
    /// document view.
    void setContentView(NSClipView* clipView);
    NSView* documentView() const;
    void setDocumentView(NSView* view);
    NSRect documentVisibleRect() const;
    NSSize contentSize() const;

    bool hasVerticalScroller() const { return m_hasVertical; }
    void setHasVerticalScroller(bool has);
    bool hasHorizontalScroller() const { return m_hasHorizontal; }
    void setHasHorizontalScroller(bool has);
    bool autohidesScrollers() const { return m_autohides; }
    void setAutohidesScrollers(bool autohides);
    NSScrollerStyle scrollerStyle() const { return m_scrollerStyle; }
    void setScrollerStyle(NSScrollerStyle style);
    NSScrollerKnobStyle scrollerKnobStyle() const { return m_knobStyle; }
    void setScrollerKnobStyle(NSScrollerKnobStyle style);
    /// Whether a scroller shows now (after autohiding).
    bool isVerticalScrollerShown() const;
    bool isHorizontalScrollerShown() const;
    double verticalLineScroll() const { return m_lineScroll; }
    void setVerticalLineScroll(double points) { m_lineScroll = points; }
    bool drawsBackground() const { return m_drawsBackground; }
    void setDrawsBackground(bool draws);

    /// Brings the scrollers in line with the clip view's bounds.
    void reflectScrolledClipView(NSClipView* clipView);
    /// Lays out clip view and scrollers.
    void tile();

    bool allowsMagnification() const { return m_allowsMagnification; }
    void setAllowsMagnification(bool allows) { m_allowsMagnification = allows; }
    double magnification() const;
    /// Clamped to [minMagnification, maxMagnification]; keeps the visible centre.
    void setMagnification(double magnification);
    /// Clamped likewise; `point` (document coordinates) keeps its place in the clip view.
    void setMagnification(double magnification, const NSPoint& centeredAtPoint);
    double minMagnification() const { return m_minMagnification; }
    void setMinMagnification(double value);
    double maxMagnification() const { return m_maxMagnification; }
    void setMaxMagnification(double value);

    /// The animator proxy's part for scroll views: timed magnification changes.
    class Animator {
    public:
        explicit Animator(NSScrollView* view) : m_view(view) {}
        void setMagnification(double magnification);
        void setMagnification(double magnification, const NSPoint& centeredAtPoint);

    private:
        NSScrollView* m_view;
    };
    Animator animator() { return Animator(this); }

    void scrollWheel(NSEvent* event) override;
    void magnifyWithEvent(NSEvent* event) override;
    void setFrame(const NSRect& frame) override;
    void drawRect(const NSRect& dirtyRect) override;

protected:
    void changeEvent(QEvent* event) override;
    CALayerPtr makeBackingLayer() override;

private:
    void updateOpaqueness();
    void scrollerMoved();
    void scrollersNeeded(bool* vertical, bool* horizontal) const;
    void applyKnobStyle(QScrollBar* bar);

    NSClipView* m_clipView = nullptr;
    QScrollBar* m_vertical = nullptr;
    QScrollBar* m_horizontal = nullptr;
    bool m_hasVertical = false;
    bool m_hasHorizontal = false;
    bool m_autohides = true;
    bool m_reflecting = false;
    bool m_tiling = false;
    bool m_drawsBackground = true;
    bool m_allowsMagnification = false;
    NSScrollerStyle m_scrollerStyle = NSScrollerStyleOverlay;
    NSScrollerKnobStyle m_knobStyle = NSScrollerKnobStyleDefault;
    double m_lineScroll = 10;
    double m_minMagnification = 0.25;
    double m_maxMagnification = 4;
};
