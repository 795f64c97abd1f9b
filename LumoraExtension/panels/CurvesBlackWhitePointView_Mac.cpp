/*
 * Draws a strip with an optional gray ramp and triangular handles at a curve's black, white, mid
 * and quarter knots, and turns drags and typed levels into knot changes. Knots are read afresh
 * from the controller for a draw, a press or a field edit, and changes go back through it. A press
 * picks the knot, drags move it without undo steps, and the release records the whole move; typed
 * levels go through changePoint. Both routes end in setNeedsDisplay, and the redraw refreshes
 * handles and fields together. m_showingOutputValues decides whether a handle stands for a knot's
 * y or its x.
 */
#include "LumoraExtension/panels/CurvesBlackWhitePointView_Mac.h"

#include "LumoraExtension/model/LevelsCurvesAdjustment.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/CurvesUIController_Mac.h"
#include "LumoraExtension/panels/LayerBitmap.h"
#include "LumoraExtension/panels/PanelActionTarget.h"
#include "LumoraExtension/panels/ParameterNumberFormatter.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSText.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"

#include <cmath>

namespace {

const SEL kBlackFieldChanged("blackPointFieldChanged:");
const SEL kMidFieldChanged("midPointFieldChanged:");
const SEL kWhiteFieldChanged("whitePointFieldChanged:");
// In points; updateLayer multiplies it by the backing scale.
constexpr double kRampHeight = 8;
// How far a typed target must lie, on either axis, from a knot that is not in the list before
// changePoint inserts a new one.
constexpr double kFieldTolerance = 0.01;
// A level moves by 1/256 per point of drag; three digits tell every such step apart.
constexpr int kLevelDigits = 3;

// Selects the fill colour in drawHandle; QuarterHandle has no case of its own there and takes the
// default light gray.
enum HandleKind { BlackHandle, WhiteHandle, MidHandle, QuarterHandle };

// Matches by isEqual, not by pointer, and the first match wins. Mouse code takes the result -1 as
// nothing selected, while changePoint takes it as a knot still to be inserted.
long indexOfKnot(const CurvePointArray& list, const CurvePointPtr& knot)
{
    for (long i = 0; knot && i < list.size(); ++i)
        if (list[i] && list[i]->isEqual(knot.get()))
            return i;
    return -1;
}

/// Shows `value` in the field, and in its editor while the person is typing there: a handle
/// moved while its field had the keyboard (the black one, first in the panel, often has it)
/// would otherwise leave the old number showing.
void showLevel(NSTextField* field, float value)
{
    if (!field)
        return;
    field->setFloatValue(value);
    NSText* editor = field->currentEditor();
    if (!editor)
        return;
    const QString shown = field->stringValue();
    double typed = 0, level = 0;
    const auto formatter = std::dynamic_pointer_cast<ParameterNumberFormatter>(field->formatter());
    // Numbers are compared, not text: if 0.5 is typed and 0.500 is shown, both parse to the same
    // value and the editor is left alone, so a redraw does not disturb the caret. Text that does
    // not parse counts as different and is replaced.
    if (formatter && formatter->numberFromString(editor->string(), &typed) && formatter->numberFromString(shown, &level)
        && typed == level)
        return;
    editor->setString(shown);
    editor->selectAll(nullptr);
}

/// The level typed into `field`, clamped to 0..1; false when the text still reads as `current`
/// shown to the field's digits, so that confirming an untouched field does not move the knot
/// to the rounded number.
bool typedLevel(NSTextField* field, double current, float* level)
{
    const auto formatter = std::dynamic_pointer_cast<ParameterNumberFormatter>(field->formatter());
    // A knot at 0.12345 is shown with three digits as 0.123; confirming that text returns false
    // and the knot keeps 0.12345. *level is not written in that case, so callers must test the
    // result first.
    if (formatter && field->stringValue() == formatter->stringForObjectValue(current))
        return false;
    *level = std::clamp(field->floatValue(), 0.f, 1.f);
    return true;
}

} // namespace

CurvesBlackWhitePointView_Mac::CurvesBlackWhitePointView_Mac(const NSRect& frame) : NSView(frame) {}
CurvesBlackWhitePointView_Mac::~CurvesBlackWhitePointView_Mac() = default;

void CurvesBlackWhitePointView_Mac::awakeFromNib()
{
    // Drawing happens in updateLayer, which AppKit calls for layer-backed views.
    setWantsLayer(true);
}

double CurvesBlackWhitePointView_Mac::backingScaleFactor() const
{
    return layerBackingScale(this);
}

double CurvesBlackWhitePointView_Mac::pixelHeight(double s) const
{
    // Fractions of a pixel are cut off: 20.3 points at scale 2 make 40.6, which gives 40.
    return std::trunc(bounds().size.height * s);
}

// Any of the fields may be null; it is skipped in the wiring, and showLevel and the change
// handlers test for it again.
void CurvesBlackWhitePointView_Mac::setTextFields(NSTextField* black, NSTextField* mid, NSTextField* white)
{
    m_blackField = black;
    m_midField = mid;
    m_whiteField = white;
    m_fieldTarget = std::make_shared<PanelActionTarget>();
    const std::shared_ptr<void> owner(m_fieldTarget, m_fieldTarget.get());
    // The handlers capture a bare this, so they may run only while the view exists.
    m_fieldTarget->setHandler(kBlackFieldChanged, owner, [this](NSObject*) { blackPointFieldChanged(); });
    m_fieldTarget->setHandler(kMidFieldChanged, owner, [this](NSObject*) { midPointFieldChanged(); });
    m_fieldTarget->setHandler(kWhiteFieldChanged, owner, [this](NSObject*) { whitePointFieldChanged(); });
    const std::pair<NSTextField*, SEL> wiring[] = {{black, kBlackFieldChanged}, {mid, kMidFieldChanged},
                                                  {white, kWhiteFieldChanged}};
    for (const auto& [field, action] : wiring)
        if (field) {
            field->setFormatter(std::make_shared<ParameterNumberFormatter>(kLevelDigits));
            // The field gets a plain pointer; m_fieldTarget is the reference this view holds to
            // keep the target alive.
            field->setTarget(m_fieldTarget.get());
            field->setAction(action);
        }
}

// ---- drawing -----------------------------------------------------------------------------------

CGRect CurvesBlackWhitePointView_Mac::_blackOrWhitePointRect(const CurvePointPtr& knot, double w, double h) const
{
    if (!knot)
        return CGRectZero;
    const double s = backingScaleFactor();
    const double v = m_showingOutputValues ? knot->point().y : knot->point().x;
    // The left edge lies at 256 * v + w / 2 points, so the middle, where drawHandle puts the tip,
    // lies at 256 * v + w. That lines up with the centred ramp when the bitmap is 256 + 2 * w
    // points wide. With v 0.5, w 8 and scale 2 the left edge is 256 + 8 = 264 pixels.
    return CGRectMake(std::trunc(v * 256 * s + 0.5 * w * s), pixelHeight(s) - h * s, w * s, h * s);
}

// Converts the drawn rect from pixels back to points, the unit of mouse positions, and grows it by
// the margin. A null knot still yields a small area around a zero rect, so callers must check the
// knot before testing a hit.
CGRect CurvesBlackWhitePointView_Mac::grabRectForKnot(const CurvePointPtr& knot) const
{
    const double s = backingScaleFactor();
    CGRect r = _blackOrWhitePointRect(knot, kHandleWidth, kHandleHeight);
    r = CGRectMake(r.origin.x / s, r.origin.y / s, r.size.width / s, r.size.height / s);
    // The strip may be drawn mirrored; the grab area mirrors with it.
    if (m_flip)
        r.origin.y = bounds().size.height - r.origin.y - r.size.height;
    return CGRectInset(r, -kGrabMargin, -kGrabMargin);
}

void CurvesBlackWhitePointView_Mac::drawHandle(const CGContextRef& context, const CGRect& r, int kind, double s)
{
    CGContextBeginPath(context);
    CGContextMoveToPoint(context, r.origin.x, r.origin.y);
    CGContextAddLineToPoint(context, r.origin.x + r.size.width, r.origin.y);
    // The tip is at the high-y end of the rect, the same end as the ramp; the base is at the low
    // end.
    CGContextAddLineToPoint(context, r.origin.x + r.size.width / 2, r.origin.y + r.size.height);
    CGContextClosePath(context);
    switch (kind) {
    case BlackHandle: CGContextSetRGBFillColor(context, 0, 0, 0, 1); break;
    case WhiteHandle: CGContextSetRGBFillColor(context, 1, 1, 1, 1); break;
    case MidHandle: CGContextSetRGBFillColor(context, 0.5, 0.5, 0.5, 1); break;
    default: CGContextSetRGBFillColor(context, 0.7, 0.7, 0.7, 1); break;
    }
    CGContextSetRGBStrokeColor(context, 0.6, 0.6, 0.6, 1);
    CGContextSetLineWidth(context, s);
    CGContextDrawPath(context, kCGPathFillStroke);
}

void CurvesBlackWhitePointView_Mac::updateLayer()
{
    const double s = backingScaleFactor();
    const CGContextRef context = makeLayerBitmap(this, s);
    if (!context)
        return;
    const auto width = CGBitmapContextGetWidth(context);
    const auto height = CGBitmapContextGetHeight(context);
    // Maps y to height - y for all that is drawn below. grabRectForKnot applies the same mirroring
    // in points, so the two must change together.
    if (m_flip)
        CGContextConcatCTM(context, CGAffineTransformMake(1, 0, 0, -1, 0, double(height)));
    if (!m_hideGradient) {
        const auto adj = m_controller ? m_controller->levelsCurvesAdjustment() : nullptr;
        // Without an adjustment the ramp is drawn as in gamma mode.
        const bool gamma = !adj || adj->gammaCorrected();
        // The ramp shows what equal steps of the curve's input look like in its mode.
        const double left = (double(width) - 256 * s) / 2;
        for (int i = 0; i < 256; ++i) {
            const double level = i / 255.0;
            // In linear mode a middle level of about 0.5 is drawn at about 0.73, while 0 and 1
            // stay as they are.
            const double shown = gamma ? level : std::pow(level, 1 / 2.2);
            CGContextSetRGBFillColor(context, shown, shown, shown, 1);
            CGContextFillRect(context, CGRectMake(left + i * s, double(height) - kRampHeight * s, s, kRampHeight * s));
        }
    }
    const AdjustmentPtr adj = m_controller ? m_controller->adjustment() : nullptr;
    // An adjustment that is not applied gets no handles, and its fields keep their last text. The
    // mouse methods test the same flag, so handles that are not drawn cannot be dragged.
    if (adj && adj->applied())
        _drawBlackAndWhitePoints(context, s);
    m_lastBitmap = context;
    showBitmapInLayer(this, context);
}

// Besides drawing, this stores the knots found and writes the three fields. It uses m_controller
// unchecked, so the caller must have made sure that it is set.
void CurvesBlackWhitePointView_Mac::_drawBlackAndWhitePoints(const CGContextRef& context, double s)
{
    const int channel = m_controller->currentChannelForKnots();
    CurvePointPtr black, white, mid;
    m_controller->blackPoint(&black, &white, m_showMidPoint ? &mid : nullptr, channel);
    if (m_showQuarters) {
        const CurvePointArray list = m_controller->channelKnots(channel);
        // The quarter knots are read at indexes 2 and 4, so a shorter list shows none.
        if (list.size() >= 5) {
            drawHandle(context, _blackOrWhitePointRect(list[2], kHandleWidth, kHandleHeight), QuarterHandle, s);
            drawHandle(context, _blackOrWhitePointRect(list[4], kHandleWidth, kHandleHeight), QuarterHandle, s);
        }
    }
    if (black)
        drawHandle(context, _blackOrWhitePointRect(black, kHandleWidth, kHandleHeight), BlackHandle, s);
    if (white)
        drawHandle(context, _blackOrWhitePointRect(white, kHandleWidth, kHandleHeight), WhiteHandle, s);
    m_blackPoint = black;
    m_whitePoint = white;
    m_midPoint = mid;
    // The fields show what the handles move: input levels, or output levels on an output strip.
    showLevel(m_blackField, float(shownValue(black)));
    showLevel(m_midField, m_showMidPoint ? float(shownValue(mid)) : 0.f);
    showLevel(m_whiteField, float(shownValue(white)));
    if (m_showMidPoint && mid)
        drawHandle(context, _blackOrWhitePointRect(mid, kHandleWidth, kHandleHeight), MidHandle, s);
}

// ---- mouse -------------------------------------------------------------------------------------

void CurvesBlackWhitePointView_Mac::updateHotPixels()
{
    // The column is held weakly and may be gone. During a mid point drag neither flag is set and
    // nothing is updated.
    if (const auto column = m_column.lock()) {
        if (m_blackPointHit)
            column->_updateHotPixels(0);
        else if (m_whitePointHit)
            column->_updateHotPixels(1);
    }
}

void CurvesBlackWhitePointView_Mac::mouseDown(NSEvent* event)
{
    const AdjustmentPtr adj = m_controller ? m_controller->adjustment() : nullptr;
    if (!adj || !adj->applied() || !event)
        return;
    // State from the previous press is cleared before the hit test, so a miss leaves m_selected at
    // -1 and later drag and release events do nothing.
    m_selected = -1;
    m_saveCurvePoints.clear();
    m_blackPointHit = m_whitePointHit = m_midPointHit = false;
    m_insertingMidPoint = false;
    m_startDragPoint = convertPointFromView(event->locationInWindow(), nullptr);
    const int channel = m_controller->currentChannelForKnots();
    const CurvePointArray list = m_controller->channelKnots(channel);
    CurvePointPtr black, white, mid;
    m_controller->blackPoint(&black, &white, m_showMidPoint ? &mid : nullptr, channel);
    const CGPoint p = CGPointMake(m_startDragPoint.x, m_startDragPoint.y);
    // The order of the tests settles overlaps: black wins over white, and white over mid.
    if (black && CGRectContainsPoint(grabRectForKnot(black), p)) {
        m_blackPointHit = true;
        m_selected = indexOfKnot(list, black);
        m_originalCurvePoint = black->point();
        updateHotPixels();
    } else if (white && CGRectContainsPoint(grabRectForKnot(white), p)) {
        m_whitePointHit = true;
        m_selected = indexOfKnot(list, white);
        m_originalCurvePoint = white->point();
        updateHotPixels();
    } else if (mid && CGRectContainsPoint(grabRectForKnot(mid), p)) {
        m_midPointHit = true;
        m_selected = 2;
        // Five knots mean that the mid knot already sits at index 2. With any other count it is
        // inserted by the first drag event, so a click without a drag leaves the curve unchanged.
        m_insertingMidPoint = list.size() != 5;
        m_originalCurvePoint = mid->point();
    } else {
        NSView::mouseDown(event);
    }
}

NSPoint CurvesBlackWhitePointView_Mac::draggedPoint(NSEvent* event) const
{
    const NSPoint location = convertPointFromView(event->locationInWindow(), nullptr);
    // The offset is measured from the press, not from the previous event, so the handle does not
    // jump to the pointer and errors do not add up. A knot at 0.25 dragged 32 points to the right
    // goes to 0.25 + 32 / 256 = 0.375.
    const double d = (location.x - m_startDragPoint.x) / 256.0;
    NSPoint p = m_originalCurvePoint;
    if (m_showingOutputValues)
        p.y += d;
    else
        p.x += d;
    return {std::clamp(p.x, 0.0, 1.0), std::clamp(p.y, 0.0, 1.0)};
}

void CurvesBlackWhitePointView_Mac::mouseDragged(NSEvent* event)
{
    const auto adj = m_controller ? m_controller->levelsCurvesAdjustment() : nullptr;
    if (!adj || !adj->applied() || m_selected < 0 || !event)
        return;
    const int channel = m_controller->currentChannelForKnots();
    // An empty list marks the first drag event of this press. The state must be copied before the
    // first change, because mouseUp passes it to changeKnot as the state before the drag.
    if (m_saveCurvePoints.isEmpty()) {
        m_saveCurvePoints = m_controller->channelKnots(channel);
        m_saveApplied = adj->applied();
        m_saveAuto = adj->autoAlgorithm();
    }
    const NSPoint p = draggedPoint(event);
    if (m_insertingMidPoint) {
        // The insertion is the press's one undo step; the rest of the drag moves the new knot.
        const long before = m_controller->channelKnots(channel).size();
        m_controller->insertKnot(CurvePoint::curvePointWithPoint(p, false, false), 2, channel);
        m_insertingMidPoint = false;
        // An unchanged count means that no knot was added. Index 2 would then belong to another
        // knot or to none, so the selection is dropped and the rest of the press has no effect.
        if (m_controller->channelKnots(channel).size() == before)
            m_selected = -1;
    } else {
        m_controller->changeKnotWithoutUndo(m_selected, p, channel, 0);
    }
    updateHotPixels();
    setNeedsDisplay(true);
}

void CurvesBlackWhitePointView_Mac::mouseUp(NSEvent* event)
{
    const auto adj = m_controller ? m_controller->levelsCurvesAdjustment() : nullptr;
    if (!adj || !adj->applied() || m_selected < 0 || !event) {
        m_selected = -1;
        return;
    }
    const int channel = m_controller->currentChannelForKnots();
    const NSPoint p = draggedPoint(event);
    // The saved list answers two questions: it is empty if no drag event came, and a size other
    // than 5 tells that a dragged mid knot was inserted by this press. m_insertingMidPoint cannot
    // tell, as the first drag event has cleared it.
    const bool dragged = !m_saveCurvePoints.isEmpty();
    // A mid point inserted by this press already has its step.
    const bool insertedByPress = m_midPointHit && dragged && m_saveCurvePoints.size() != 5;
    if (dragged && insertedByPress) {
        m_controller->changeKnotWithoutUndo(m_selected, p, channel, 0);
    } else if (dragged) {
        // The live list already holds the dragged position, so the knots, applied flag and
        // algorithm saved at the start of the drag go along to describe what came before it.
        m_controller->changeKnot(m_selected, p, channel, m_saveCurvePoints, m_saveApplied,
                                 m_midPointHit ? QStringLiteral("Change Mid Point")
                                               : QStringLiteral("Change Black / White Point"),
                                 m_saveAuto);
    }
    m_selected = -1;
    m_insertingMidPoint = false;
    setNeedsDisplay(true);
}

// ---- values --------------------------------------------------------------------------------------

double CurvesBlackWhitePointView_Mac::shownValue(const CurvePointPtr& knot) const
{
    return knot ? (m_showingOutputValues ? knot->point().y : knot->point().x) : 0.0;
}

// Moves a knot to a typed level along the shown axis, or inserts a mid knot if the given one is
// not in the channel's list.
void CurvesBlackWhitePointView_Mac::changePoint(const CurvePointPtr& knot, float value, bool isMidPoint)
{
    const auto adj = m_controller ? m_controller->levelsCurvesAdjustment() : nullptr;
    if (!adj || !knot)
        return;
    const int channel = m_controller->currentChannelForKnots();
    const CurvePointArray list = m_controller->channelKnots(channel);
    const long i = indexOfKnot(list, knot);
    const NSPoint k = knot->point();
    if (i < 0) {
        // A new knot gets the typed level on the shown axis and 0.5 on the other.
        const NSPoint target = m_showingOutputValues ? NSPoint{0.5, double(value)} : NSPoint{double(value), 0.5};
        // For a mid point at (0.4, 0.5) on an input strip, a typed 0.405 is within the tolerance
        // and adds nothing, while 0.45 inserts a knot at (0.45, 0.5).
        if (std::fabs(k.x - target.x) > kFieldTolerance || std::fabs(k.y - target.y) > kFieldTolerance)
            m_controller->insertKnot(CurvePoint::curvePointWithPoint(target, false, false), 2, channel);
        return;
    }
    const NSPoint target = m_showingOutputValues ? NSPoint{k.x, double(value)} : NSPoint{double(value), k.y};
    // Returning here keeps an edit that changes nothing from reaching changeKnot.
    if (target.x == k.x && target.y == k.y)
        return;
    m_controller->changeKnot(i, target, channel, list, adj->applied(),
                             isMidPoint ? QStringLiteral("Change Mid Point") : QStringLiteral("Change Black / White Point"),
                             adj->autoAlgorithm());
}

void CurvesBlackWhitePointView_Mac::blackPointFieldChanged()
{
    if (!m_controller || !m_blackField)
        return;
    CurvePointPtr black, white;
    m_controller->blackPoint(&black, &white, m_controller->currentChannelForKnots());
    if (float level = 0; black && typedLevel(m_blackField, shownValue(black), &level))
        changePoint(black, level, false);
    // Requested even if the knot did not move, since drawing is what writes the knot's level back
    // into the field, for example after a typed number was clamped.
    setNeedsDisplay(true);
}

void CurvesBlackWhitePointView_Mac::whitePointFieldChanged()
{
    if (!m_controller || !m_whiteField)
        return;
    CurvePointPtr black, white;
    m_controller->blackPoint(&black, &white, m_controller->currentChannelForKnots());
    if (float level = 0; white && typedLevel(m_whiteField, shownValue(white), &level))
        changePoint(white, level, false);
    setNeedsDisplay(true);
}

void CurvesBlackWhitePointView_Mac::midPointFieldChanged()
{
    if (!m_controller || !m_midField)
        return;
    float value = 0;
    if (!m_showMidPoint) {
        // While the mid handle is hidden the field is filled with 0, so 0 is the value an
        // untouched field is compared with.
        if (typedLevel(m_midField, 0, &value))
            changePoint(CurvePoint::curvePointWithPoint({0, 0}, false, true), value, true);
    } else {
        CurvePointPtr black, white, mid;
        m_controller->blackPoint(&black, &white, &mid, m_controller->currentChannelForKnots());
        // The mid point may be one that is not in the list yet; changePoint then inserts it
        // instead of moving it.
        if (mid && typedLevel(m_midField, shownValue(mid), &value))
            changePoint(mid, value, true);
    }
    setNeedsDisplay(true);
}
