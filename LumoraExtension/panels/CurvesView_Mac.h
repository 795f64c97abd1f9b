#pragma once

#include "LumoraExtension/model/CurvePoint.h"
#include "platform/appkit/NSView.h"
#include "platform/graphics/CGContext.h"

#include <memory>

class CurvesUIController_Mac;
class NSCursor;
class NSMenu;
class NSTrackingArea;
class PanelActionTarget;
class Spline;

/// The square curve editor of the curves panel: the selected channel's curve over the
/// histogram (with the colour curves behind the master one), and knots to add, drag, nudge
/// and delete. It holds no curve data: it reads the panel's knots and changes them only
/// through the panel's operations. Plot: 256 by 256 points, lower left corner at `inset`,
/// y up. Main thread only.
class CurvesView_Mac : public NSView {
    LM_RESPONDER_NO_ACTIONS(CurvesView_Mac, NSView)
public:
    static constexpr long kNoSelection = -1;

    explicit CurvesView_Mac(const NSRect& frame = {});
    ~CurvesView_Mac() override;

    /// Layer-backed; cursors, tracking area, spline and the contextual menu.
    void awakeFromNib() override;

    CurvesUIController_Mac* controller() const { return m_controller; }
    void setController(CurvesUIController_Mac* controller) { m_controller = controller; }
    NSPoint inset() const { return m_inset; }
    void setInset(NSPoint inset) { m_inset = inset; }
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    long currentlySelectedPointIndex() const { return m_selected; }
    void setCurrentlySelectedPointIndex(long index) { m_selected = index; }
    void clearSelection() { m_selected = kNoSelection; }
    bool justInsertedPoint() const { return m_justInsertedPoint; }
    std::shared_ptr<NSMenu> contextualMenu() const { return m_contextualMenu; }

    /// A view point (y up) as a curve point, clamped to the unit square.
    NSPoint viewPointToCurvePoint(NSPoint viewPoint) const;
    /// The curve point of an event.
    NSPoint _viewPointToCurvePoint(NSEvent* event) const;
    /// The first visible knot within 0.01 of the event's curve point in both axes.
    long hitTestCurvePoint(NSEvent* event) const;
    bool _canAddPoint(NSEvent* event, int channel);
    bool _canDeleteSelectedCurvePoint() const;
    void _deleteSelectedCurvePoint();
    void _nudgeSelectedCurvePointHorizontally(double horizontal, double vertically);
    void deleteSelectedPoint();
    void resetSelectedCurve();
    /// The contextual menu's enabling: delete (tag 1) and reset (tag 2).
    bool validateMenuItemTag(long tag) const;
    /// The contextual menu with its entries enabled as they apply now.
    std::shared_ptr<NSMenu> menuForEvent(NSEvent* event) override;

    bool wantsUpdateLayer() const override { return true; }
    void updateLayer() override;
    bool acceptsFirstResponder() const override { return true; }
    bool resignFirstResponder() override;
    void mouseDown(NSEvent* event) override;
    void mouseDragged(NSEvent* event) override;
    void mouseUp(NSEvent* event) override;
    void mouseMoved(NSEvent* event) override;
    void mouseExited(NSEvent* event) override;
    void keyDown(NSEvent* event) override;

    /// The bitmap the last update drew (tests, screenshots).
    const CGContextRef& lastBitmap() const { return m_lastBitmap; }

protected:
    /// The window's backing scale factor (the widget's without a window).
    virtual double backingScaleFactor() const;

private:
    void _drawOneCurve(int channel, bool drawKnots, const CGContextRef& context, double s);
    void postInteractiveMode(bool entering);

    CurvesUIController_Mac* m_controller = nullptr;
    std::shared_ptr<NSMenu> m_contextualMenu;
    std::shared_ptr<PanelActionTarget> m_menuTarget;
    std::shared_ptr<NSTrackingArea> m_trackingArea;
    std::unique_ptr<Spline> m_spline;
    long m_selected = kNoSelection;
    CurvePointArray m_saveCurvePoints;
    bool m_saveApplied = false;
    int m_saveAuto = 0;
    bool m_justInsertedPoint = false;
    bool m_enabled = true;
    NSPoint m_inset{0, 0};
    CGContextRef m_lastBitmap;
};
