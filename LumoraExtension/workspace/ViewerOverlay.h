#pragma once

#include "platform/display/CALayer.h"
#include "platform/graphics/CGGeometry.h"

#include <QList>

#include <memory>

class NSColor;

/// The class of every overlay sublayer; it draws nothing itself, its overlay does.
class OverlayLayer : public CALayer {};

/// One on-image tool graphic: owns one sublayer in a host layer (the tool overlay view's)
/// and draws into it as its delegate. Positions are the overlay view's points; the view
/// rectangle is the image's destination there, so the sublayer covers the shown image.
/// The sublayer leaves its host when the overlay goes. Main thread.
class ViewerOverlay : public CALayerDelegate {
public:
    ViewerOverlay();
    ~ViewerOverlay() override;
    ViewerOverlay(const ViewerOverlay&) = delete;
    ViewerOverlay& operator=(const ViewerOverlay&) = delete;

    /// The sublayer, made under every other sublayer of the first host it is asked for.
    CALayerPtr overlayLayerForLayer(const CALayerPtr& hostLayer);
    CALayerPtr overlayLayer() const { return m_overlayLayer; }
    double scaleFactor() const { return m_scaleFactor; }
    CGRect viewRect() const { return m_viewRect; }

    /// Stores the parameters, moves the sublayer onto the view rectangle and marks it for display.
    void drawInLayer(const CALayerPtr& hostLayer, double scaleFactor, CGRect viewRect);

    /// Fills `rect` when asked, then strokes it `lineWidth` wide.
    static void frameOrFillRect(CGRect rect, double lineWidth, bool fill, const CGContextRef& context);

protected:
    /// Whether the sublayer still sits where the view rectangle is.
    bool layerIsAtViewRect() const;
    /// True when the sublayer sits on the view rectangle; else puts it back (its host
    /// stretched it over itself) and draws it there `delay` seconds later, without waiting
    /// for the image's next draw to place it again.
    bool drawsAtViewRect(CALayer& layer, double delay = 0);

    CALayerPtr m_overlayLayer;
    double m_scaleFactor = 1;
    CGRect m_viewRect = CGRectZero;
    /// Checked by delayed redisplays that may outlive the overlay.
    std::shared_ptr<bool> m_alive;
};

/// The crop frame: dimmed surround, border, optional thirds and eight handles.
class CropToolOverlay : public ViewerOverlay {
public:
    void drawInLayer(const CALayerPtr& hostLayer, double scaleFactor, CGRect viewRect, CGRect cropRect,
                     bool showGuides, int dragType);
    void drawLayer(CALayer& layer, const CGContextRef& context) override;

    CGRect cropRect() const { return m_cropRect; }
    bool showGuides() const { return m_showGuides; }
    /// The handle being dragged, 1 to 8; anything else is none.
    int dragType() const { return m_dragType; }

    /// What differs between the frame drawn at `from` and at `to` (overlay points): a band
    /// along each edge over both of its places with the handles inside it, and with guides the
    /// bands of their lines. Empty when the rectangles are equal.
    static QList<CGRect> changedArea(CGRect from, CGRect to, bool showGuides);
    /// The layer shows a whole draw at `viewRect` with these guides: a new crop rectangle
    /// then needs only its changedArea drawn again.
    bool canRedrawPartly(CGRect viewRect, double scaleFactor, bool showGuides) const;

private:
    CGRect m_cropRect = CGRectZero;
    bool m_showGuides = false;
    int m_dragType = 0;
    bool m_drawn = false;
};

/// A bar along a drag between two points; the straighten line and the HSL marker differ in
/// its size and inner colour.
class BarToolOverlay : public ViewerOverlay {
public:
    void drawInLayer(const CALayerPtr& hostLayer, double scaleFactor, CGRect viewRect, CGPoint startPoint,
                     CGPoint endPoint);
    CGPoint startPoint() const { return m_startPoint; }
    CGPoint endPoint() const { return m_endPoint; }

    /// Strokes a stadium: half circles of half the rectangle's height at both ends.
    static void strokeRoundRect(CGRect rect, const CGContextRef& context);

protected:
    /// Draws the bar, `extraLength` longer than the drag and `thickness` high, outlined in
    /// black and `inner` (sRGB components and alpha).
    void drawBar(const CGContextRef& context, double extraLength, double thickness, const double inner[4]) const;

    CGPoint m_startPoint = CGPointZero;
    CGPoint m_endPoint = CGPointZero;
};

class StraightenToolOverlay : public BarToolOverlay {
public:
    void drawLayer(CALayer& layer, const CGContextRef& context) override;
};

class HSLColorTargetOverlay : public BarToolOverlay {
public:
    std::shared_ptr<NSColor> targetColor() const { return m_targetColor; }
    /// The inner outline's colour; white when null.
    void setTargetColor(std::shared_ptr<NSColor> color) { m_targetColor = std::move(color); }
    void drawLayer(CALayer& layer, const CGContextRef& context) override;

private:
    std::shared_ptr<NSColor> m_targetColor;
};

/// The straighten grid: lines every 50 points from the top edge down and the left edge right.
class StraightenGridOverlay : public ViewerOverlay {
public:
    void drawLayer(CALayer& layer, const CGContextRef& context) override;
};
