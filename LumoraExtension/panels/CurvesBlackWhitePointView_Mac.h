#pragma once

#include "LumoraExtension/model/CurvePoint.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSView.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGGeometry.h"

#include <QPointer>
#include <memory>

class AdjustmentUIController;
class CurvesUIController_Mac;
class NSTextField;
class PanelActionTarget;

/// A thin strip of handles for the black, white and (optionally) mid point of the current
/// channel over a grey ramp that shows the curve's mode, with optional numeric fields. The
/// handles stand at the knots' input (x) values, or their output (y) values when
/// `showingOutputValues`; `flip` draws the strip mirrored top to bottom. The value axis is
/// 256 points long, a handle's centre at v · 256 + kHandleWidth. It changes knots only
/// through the panel's operations. Main thread only.
class CurvesBlackWhitePointView_Mac : public NSView {
    LM_RESPONDER_NO_ACTIONS(CurvesBlackWhitePointView_Mac, NSView)
public:
    static constexpr double kHandleWidth = 11;
    static constexpr double kHandleHeight = 9;
    static constexpr double kGrabMargin = 4;

    explicit CurvesBlackWhitePointView_Mac(const NSRect& frame = {});
    ~CurvesBlackWhitePointView_Mac() override;

    void awakeFromNib() override;

    CurvesUIController_Mac* controller() const { return m_controller; }
    void setController(CurvesUIController_Mac* controller) { m_controller = controller; }
    std::shared_ptr<AdjustmentUIController> adjustmentUIController() const { return m_column.lock(); }
    void setAdjustmentUIController(const std::shared_ptr<AdjustmentUIController>& column) { m_column = column; }
    bool hideGradient() const { return m_hideGradient; }
    void setHideGradient(bool hide) { m_hideGradient = hide; }
    bool showMidPoint() const { return m_showMidPoint; }
    void setShowMidPoint(bool show) { m_showMidPoint = show; }
    bool showQuarters() const { return m_showQuarters; }
    void setShowQuarters(bool show) { m_showQuarters = show; }
    bool flip() const { return m_flip; }
    void setFlip(bool flip) { m_flip = flip; }
    bool showingOutputValues() const { return m_showingOutputValues; }
    void setShowingOutputValues(bool show) { m_showingOutputValues = show; }
    NSTextField* blackTextField() const { return m_blackField.data(); }
    NSTextField* midPointTextField() const { return m_midField.data(); }
    NSTextField* whiteTextField() const { return m_whiteField.data(); }
    /// Fields the strip shows its values in and reads typed values from (any may be null).
    void setTextFields(NSTextField* black, NSTextField* mid, NSTextField* white);
    long currentlySelectedPointIndex() const { return m_selected; }
    bool insertingMidPoint() const { return m_insertingMidPoint; }
    CurvePointPtr drawnBlackPoint() const { return m_blackPoint; }
    CurvePointPtr drawnWhitePoint() const { return m_whitePoint; }
    CurvePointPtr drawnMidPoint() const { return m_midPoint; }

    /// A handle's rectangle in pixels (y up) for a knot and an image of w by h points.
    CGRect _blackOrWhitePointRect(const CurvePointPtr& knot, double w, double h) const;
    /// The same in view points, grown by the grab margin.
    CGRect grabRectForKnot(const CurvePointPtr& knot) const;
    /// Sets one handle to a value (clamped by the caller), as typing does.
    void changePoint(const CurvePointPtr& knot, float value, bool isMidPoint);
    /// The value a handle stands at: the knot's output on an output strip, else its input.
    double shownValue(const CurvePointPtr& knot) const;
    void blackPointFieldChanged();
    void whitePointFieldChanged();
    void midPointFieldChanged();

    bool wantsUpdateLayer() const override { return true; }
    void updateLayer() override;
    void mouseDown(NSEvent* event) override;
    void mouseDragged(NSEvent* event) override;
    void mouseUp(NSEvent* event) override;

    const CGContextRef& lastBitmap() const { return m_lastBitmap; }

protected:
    virtual double backingScaleFactor() const;

private:
    void _drawBlackAndWhitePoints(const CGContextRef& context, double s);
    void drawHandle(const CGContextRef& context, const CGRect& rect, int kind, double s);
    NSPoint draggedPoint(NSEvent* event) const;
    void updateHotPixels();
    double pixelHeight(double s) const;

    CurvesUIController_Mac* m_controller = nullptr;
    std::weak_ptr<AdjustmentUIController> m_column;
    bool m_hideGradient = false;
    bool m_showMidPoint = false;
    bool m_showQuarters = false;
    bool m_flip = false;
    bool m_showingOutputValues = false;
    QPointer<NSTextField> m_blackField;
    QPointer<NSTextField> m_midField;
    QPointer<NSTextField> m_whiteField;
    std::shared_ptr<PanelActionTarget> m_fieldTarget;
    CurvePointPtr m_blackPoint;
    CurvePointPtr m_whitePoint;
    CurvePointPtr m_midPoint;
    bool m_blackPointHit = false;
    bool m_whitePointHit = false;
    bool m_midPointHit = false;
    long m_selected = -1;
    bool m_insertingMidPoint = false;
    CurvePointArray m_saveCurvePoints;
    bool m_saveApplied = false;
    int m_saveAuto = 0;
    NSPoint m_startDragPoint{0, 0};
    NSPoint m_originalCurvePoint{0, 0};
    CGContextRef m_lastBitmap;
};
