/*
 * Draws the current channel's curve and knots into a layer bitmap and turns mouse, key and menu
 * input into knot changes on the controller. Events are converted to points in the unit square and
 * tested against the controller's knots; m_selected then holds an index into the current channel's
 * list, which dragging, nudging, deleting and the cross lines share. awakeFromNib has to run
 * before curves are drawn or points tested for adding, because both dereference the spline it
 * creates. During a drag, the press empties the saved knots, the first movement fills them, and
 * the release passes them to changeKnot.
 */
#include "LumoraExtension/panels/CurvesView_Mac.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/LevelsCurvesAdjustment.h"
#include "LumoraExtension/model/Spline.h"
#include "LumoraExtension/panels/CurvesUIController_Mac.h"
#include "LumoraExtension/panels/LayerBitmap.h"
#include "LumoraExtension/panels/PanelActionTarget.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSCursor.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSTrackingArea.h"
#include "platform/appkit/NSWindow.h"
#include "platform/graphics/NSColor.h"

#include <cmath>

namespace {

const QString kEnteringInteractiveMode = QStringLiteral("Entering Interactive Mode Notification");
const QString kExitingInteractiveMode = QStringLiteral("Exiting Interactive Mode Notification");
const SEL kDeleteSelectedPoint("deleteSelectedPoint:");
const SEL kResetSelectedCurve("resetSelectedCurve:");
// In curve units, not view points: 0.01 of a 256-point plot is 2.56 points to either side of a
// knot.
constexpr double kHitTolerance = 0.01;
// Vertical distance from the curve within which a new point is accepted, about 25.6 points on the
// 256-point plot.
constexpr double kAddTolerance = 0.1;

// Channel 0 and any value outside 1 to 3 fall back to the luminance key, so the result is never
// null.
const char* curveColorKey(int channel)
{
    switch (channel) {
    case 1: return "Red Channel Curve Color";
    case 2: return "Green Channel Curve Color";
    case 3: return "Blue Channel Curve Color";
    default: return "Luminance Channel Curve Color";
    }
}

// When the theme has no colour for the key, the initial values stay and the fill is opaque white.
void setFill(const CGContextRef& context, const QString& key)
{
    const NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(key);
    CGFloat rgba[4] = {1, 1, 1, 1};
    if (color)
        color->getRGBA(rgba);
    CGContextSetRGBFillColor(context, rgba[0], rgba[1], rgba[2], rgba[3]);
}

} // namespace

CurvesView_Mac::CurvesView_Mac(const NSRect& frame) : NSView(frame) {}
CurvesView_Mac::~CurvesView_Mac() = default;

void CurvesView_Mac::awakeFromNib()
{
    // The spline doubles as the "already awake" mark: a second call would add another tracking
    // area and rebuild the menu.
    if (m_spline)
        return;
    setWantsLayer(true);
    m_spline = std::make_unique<Spline>();
    m_selected = kNoSelection;
    m_enabled = true;
    m_trackingArea = NSTrackingArea::make(bounds(),
                                          NSTrackingMouseEnteredAndExited | NSTrackingMouseMoved
                                              | NSTrackingActiveInKeyWindow | NSTrackingInVisibleRect,
                                          this);
    addTrackingArea(m_trackingArea);
    m_menuTarget = std::make_shared<PanelActionTarget>();
    // The view owns the target; the handlers end with it.
    const std::shared_ptr<void> owner(m_menuTarget, m_menuTarget.get());
    m_menuTarget->setHandler(kDeleteSelectedPoint, owner, [this](NSObject*) { deleteSelectedPoint(); });
    m_menuTarget->setHandler(kResetSelectedCurve, owner, [this](NSObject*) { resetSelectedCurve(); });
    m_contextualMenu = std::make_shared<NSMenu>();
    // Automatic enabling would override the states that menuForEvent sets on the items.
    m_contextualMenu->setAutoenablesItems(false);
    auto add = [this](const QString& title, SEL action, long tag) {
        auto item = std::make_shared<NSMenuItem>(localizedString(title), action);
        item->setTarget(m_menuTarget.get());
        item->setTag(tag);
        m_contextualMenu->addItem(item);
    };
    add(QStringLiteral("Delete Point"), kDeleteSelectedPoint, 1);
    add(QStringLiteral("Reset Curve"), kResetSelectedCurve, 2);
    setMenu(m_contextualMenu);
}

double CurvesView_Mac::backingScaleFactor() const
{
    return layerBackingScale(this);
}

// ---- geometry ----------------------------------------------------------------------------------

NSPoint CurvesView_Mac::viewPointToCurvePoint(NSPoint p) const
{
    // With an inset of 10, x = 138 gives 128 / 256 = 0.5, while x = 300 gives about 1.13 and is
    // clamped to 1. Positions outside the plot therefore land on its edge, which lets a drag
    // continue beyond the border.
    return {std::clamp((p.x - m_inset.x) / 256.0, 0.0, 1.0), std::clamp((p.y - m_inset.y) / 256.0, 0.0, 1.0)};
}

// Event locations are in window coordinates, so they are converted to this view first. A null
// event yields the lower left corner of the plot.
NSPoint CurvesView_Mac::_viewPointToCurvePoint(NSEvent* event) const
{
    if (!event)
        return {0, 0};
    return viewPointToCurvePoint(convertPointFromView(event->locationInWindow(), nullptr));
}

// The result is an index into the current channel's knots, in list order. When two knots both lie
// within the tolerance, the one earlier in the list wins.
long CurvesView_Mac::hitTestCurvePoint(NSEvent* event) const
{
    if (!m_controller)
        return kNoSelection;
    const NSPoint p = _viewPointToCurvePoint(event);
    const CurvePointArray list = m_controller->channelKnotsForCurrentChannel();
    for (long i = 0; i < list.size(); ++i) {
        const CurvePointPtr& k = list[i];
        if (k && !k->invisible() && std::fabs(k->point().x - p.x) < kHitTolerance
            && std::fabs(k->point().y - p.y) < kHitTolerance)
            return i;
    }
    return kNoSelection;
}

// Tests whether a click here could add a knot, without adding one: there must be room in the list,
// the point must lie near the curve, and the controller must offer a location for it. It reloads
// m_spline as a side effect, which is why it isn't const.
bool CurvesView_Mac::_canAddPoint(NSEvent* event, int channel)
{
    if (!m_controller)
        return false;
    const CurvePointArray list = m_controller->channelKnotsForCurrentChannel();
    // Stops one short of the maximum: a list that already has kMaximumKnots - 1 entries is
    // refused.
    if (list.size() + 2 > Spline::kMaximumKnots)
        return false;
    const NSPoint p = _viewPointToCurvePoint(event);
    // m_spline is scratch space shared with _drawOneCurve, so it may still hold another channel's
    // curve and must be recalculated before yForX is asked.
    m_spline->calculateSpline(list);
    if (std::fabs(p.y - m_spline->yForX(float(p.x))) >= kAddTolerance)
        return false;
    return m_controller->insertLocation(p, channel) != -1;
}

// ---- drawing -----------------------------------------------------------------------------------

void CurvesView_Mac::updateLayer()
{
    const double s = backingScaleFactor();
    const CGContextRef context = makeLayerBitmap(this, s);
    if (!context)
        return;
    // Without an applied adjustment no curve is drawn, but the new bitmap is still shown below, so
    // it takes the place of the earlier one.
    const AdjustmentPtr adj = m_controller ? m_controller->adjustment() : nullptr;
    if (adj && adj->applied()) {
        if (!m_controller->hideOverlays() && m_controller->currentChannel() == 0)
            for (int c = 1; c < 4; ++c)
                _drawOneCurve(c, false, context, s);
        // Drawn last so that the edited curve and its knots lie on top of the three colour curves.
        _drawOneCurve(m_controller->currentChannelForKnots(), true, context, s);
    }
    m_lastBitmap = context;
    showBitmapInLayer(this, context);
}

// Works in bitmap pixels: inset and plot size are multiplied by the scale s. The caller must have
// checked m_controller, which is dereferenced here without a test.
void CurvesView_Mac::_drawOneCurve(int channel, bool drawKnots, const CGContextRef& context, double s)
{
    const double ix = m_inset.x * s, iy = m_inset.y * s;
    const double W = (bounds().size.width - 2 * m_inset.x) * s;
    const double H = (bounds().size.height - 2 * m_inset.y) * s;
    const CurvePointArray list = m_controller->channelKnots(channel);
    m_spline->calculateSpline(list);
    const QString colorKey = QString::fromLatin1(curveColorKey(channel));
    setFill(context, colorKey);
    // Four samples per pixel column keep steep parts of the curve from breaking into separate
    // dots. A plot 256 pixels wide takes 1024 samples, each painted as a square of side s, which
    // is one view point.
    const int samples = 4 * int(W);
    for (int i = 0; i < samples; ++i) {
        const double x = double(i) / samples;
        const double y = m_spline->yForX(float(x));
        CGContextFillRect(context, CGRectMake(x * W + ix, y * H + iy, s, s));
    }
    const CurvePointArray current = m_controller->channelKnotsForCurrentChannel();
    // The index is range-checked because setCurrentlySelectedPointIndex accepts any value and
    // resetSelectedCurve leaves the old one in place.
    const CurvePointPtr selected = m_selected >= 0 && m_selected < current.size() ? current[m_selected] : nullptr;
    setFill(context, m_enabled ? colorKey : QStringLiteral("Curves Disabled Point Color"));
    if (selected) {
        // Scaling by W - s instead of W keeps the line inside the plot: with W = 512, s = 2 and no
        // inset, a knot at x = 1 puts the line at 510 to 512.
        const double X = std::round((W - s) * selected->point().x + ix);
        const double Y = std::round(iy + (H - s) * selected->point().y);
        CGContextFillRect(context, CGRectMake(X, iy, s, H));
        CGContextFillRect(context, CGRectMake(ix, Y, W, s));
    }
    if (!drawKnots)
        return;
    for (const CurvePointPtr& k : list) {
        if (!k || k->invisible())
            continue;
        // Compared by isEqual, not by index, because list belongs to the channel being drawn while
        // m_selected counts in the current channel's knots.
        const bool isSelected = selected && k->isEqual(selected.get());
        const double kx = k->point().x, ky = k->point().y;
        // A selected knot grows by 2 * s pixels and its origin moves back by s, so its centre
        // stays put. At s = 2 and kx = 0.5, the plain knot spans 252 to 263 and the selected one
        // 250 to 265, both centred on 257.5.
        const double diameter = (s == 1 ? 5 : 11) + (isSelected ? 2 * s : 0);
        double ox, oy;
        if (s == 2) {
            const double e = isSelected ? 2 : 0;
            // Limits how far a knot may reach past the left and lower edges: at kx = 0 the origin
            // would be -4, or -6 when selected, and becomes -2.
            ox = std::max(-2.0, 512 * kx - 4 - e);
            oy = std::max(-2.0, 512 * ky - 4 - e);
        } else {
            const double e = isSelected ? 1 : 0;
            ox = 256 * kx - 2 - e;
            oy = 256 * ky - 2 - e;
        }
        CGContextFillEllipseInRect(context, CGRectMake(std::round(ox + ix), std::round(oy + iy), diameter, diameter));
    }
}

// ---- mouse -------------------------------------------------------------------------------------

void CurvesView_Mac::postInteractiveMode(bool entering)
{
    // The window is sent as the notification's object, so observers can tell which window's curve
    // is being edited.
    NSNotificationCenter::defaultCenter().postNotificationName(
        entering ? kEnteringInteractiveMode : kExitingInteractiveMode, static_cast<const void*>(window()));
}

// Tests in the same order as mouseDown, so the cursor announces what a press would do: grab a
// knot, add one, or neither.
void CurvesView_Mac::mouseMoved(NSEvent* event)
{
    if (!m_controller)
        return;
    if (hitTestCurvePoint(event) != kNoSelection)
        NSCursor::openHandCursor()->set();
    else if (_canAddPoint(event, m_controller->currentChannelForKnots()))
        NSCursor::crosshairCursor()->set();
    else
        NSCursor::arrowCursor()->set();
}

void CurvesView_Mac::mouseExited(NSEvent*)
{
    NSCursor::arrowCursor()->set();
}

void CurvesView_Mac::mouseDown(NSEvent* event)
{
    clearSelection();
    m_saveCurvePoints.clear();
    m_justInsertedPoint = false;
    // Posted before the controller check because mouseUp posts the exit unconditionally; returning
    // first would leave an exit without its entry.
    postInteractiveMode(true);
    if (!m_controller)
        return;
    const int channel = m_controller->currentChannelForKnots();
    const long hit = hitTestCurvePoint(event);
    if (hit != kNoSelection) {
        m_selected = hit;
    } else if (_canAddPoint(event, channel)) {
        const NSPoint p = _viewPointToCurvePoint(event);
        const long location = m_controller->insertLocation(p, channel);
        // _canAddPoint rules out only -1, so location 0 can still arrive here; nothing is inserted
        // for it.
        if (location > 0) {
            // Counted beforehand because the size of the list afterwards is what shows whether
            // insertKnot took the point.
            const long before = m_controller->channelKnots(channel).size();
            m_controller->insertKnot(CurvePoint::curvePointWithPoint(p, false, false), location, channel);
            // A refused insertion (the list is full) selects nothing.
            if (m_controller->channelKnots(channel).size() > before) {
                m_justInsertedPoint = true;
                m_selected = location;
                NSCursor::closedHandCursor()->set();
            }
        }
        setNeedsDisplay(true);
    } else {
        clearSelection();
        setNeedsDisplay(true);
    }
    // Key events go to the first responder, so without this the arrow and delete keys would not
    // reach the knot just selected.
    if (NSWindow* win = window())
        win->makeFirstResponder(this);
}

// Moves the selected knot with each event but leaves the undoable change to mouseUp, so a long
// drag doesn't produce a step for every movement.
void CurvesView_Mac::mouseDragged(NSEvent* event)
{
    if (!m_controller || m_selected == kNoSelection)
        return;
    NSCursor::closedHandCursor()->set();
    // mouseDown emptied the array, so this runs on the first movement of a drag. It must come
    // before the knot is changed, because mouseUp hands these values to changeKnot as the state
    // before the move.
    if (m_saveCurvePoints.isEmpty()) {
        m_saveCurvePoints = m_controller->channelKnotsForCurrentChannel();
        const auto adj = m_controller->levelsCurvesAdjustment();
        m_saveApplied = adj && adj->applied();
        m_saveAuto = adj ? adj->autoAlgorithm() : 0;
    }
    m_controller->changeKnotWithoutUndo(m_selected, _viewPointToCurvePoint(event),
                                        m_controller->currentChannelForKnots(), 0);
    setNeedsDisplay(true);
}

void CurvesView_Mac::mouseUp(NSEvent* event)
{
    if (m_controller && m_selected != kNoSelection) {
        NSCursor::openHandCursor()->set();
        // A press without movement leaves the saved knots empty and so records no move. A knot
        // inserted by this same press is skipped too; its drag stays part of the insertion.
        if (!m_justInsertedPoint && !m_saveCurvePoints.isEmpty()) {
            m_controller->changeKnot(m_selected, _viewPointToCurvePoint(event), m_controller->currentChannelForKnots(),
                                     m_saveCurvePoints, m_saveApplied, QStringLiteral("Move Point on Curve"),
                                     m_saveAuto);
        }
        setNeedsDisplay(true);
    }
    m_justInsertedPoint = false;
    postInteractiveMode(false);
}

// Dropping the selection here also removes the cross lines when the focus goes elsewhere.
bool CurvesView_Mac::resignFirstResponder()
{
    clearSelection();
    setNeedsDisplay(true);
    return true;
}

// ---- keys and the menu ---------------------------------------------------------------------------

void CurvesView_Mac::keyDown(NSEvent* event)
{
    const QString characters = event ? event->characters() : QString();
    if (characters.isEmpty()) {
        NSView::keyDown(event);
        return;
    }
    const char16_t key = characters.at(0).unicode();
    // Reading the event is fine at this point: a null event gives an empty string and has already
    // returned above.
    const NSEventModifierFlags flags = event->modifierFlags() | NSEvent::currentModifierFlags();
    // Counted in steps of 1/255 of the plot, so Shift moves a knot by 10/255, about 0.04.
    const double step = (flags & NSEventModifierFlagShift) ? 10 : 1;
    switch (key) {
    case NSDeleteCharacter:
    case NSDeleteFunctionKey:
        _deleteSelectedCurvePoint();
        break;
    case NSUpArrowFunctionKey: _nudgeSelectedCurvePointHorizontally(0, step); break;
    case NSDownArrowFunctionKey: _nudgeSelectedCurvePointHorizontally(0, -step); break;
    case NSLeftArrowFunctionKey: _nudgeSelectedCurvePointHorizontally(-step, 0); break;
    case NSRightArrowFunctionKey: _nudgeSelectedCurvePointHorizontally(step, 0); break;
    default: NSView::keyDown(event); break;
    }
}

// Serves both axes: h is added to x and v to y, each in units of 1/255. The knots are saved on
// every call, so each key press becomes a change of its own.
void CurvesView_Mac::_nudgeSelectedCurvePointHorizontally(double h, double v)
{
    if (!m_controller || m_selected == kNoSelection)
        return;
    m_saveCurvePoints = m_controller->channelKnotsForCurrentChannel();
    const auto adj = m_controller->levelsCurvesAdjustment();
    m_saveApplied = adj && adj->applied();
    m_saveAuto = adj ? adj->autoAlgorithm() : 0;
    if (m_selected >= m_saveCurvePoints.size())
        return;
    const CurvePointPtr knot = m_saveCurvePoints[m_selected];
    if (!knot || knot->invisible())
        return;
    const NSPoint p{knot->point().x + h / 255.0, knot->point().y + v / 255.0};
    // A step that would leave the unit square is dropped, not shortened: from x = 0.99 a Shift
    // step would reach about 1.03, so the knot stays at 0.99.
    if (p.x < 0 || p.x > 1 || p.y < 0 || p.y > 1)
        return;
    m_controller->changeKnot(m_selected, p, m_controller->currentChannelForKnots(), m_saveCurvePoints, m_saveApplied,
                             QStringLiteral("Nudge Point on Curve"), m_saveAuto);
    setNeedsDisplay(true);
}

// Shared by the delete key and the menu item, so both follow the same rule.
bool CurvesView_Mac::_canDeleteSelectedCurvePoint() const
{
    if (!m_controller || m_selected == kNoSelection)
        return false;
    const CurvePointArray list = m_controller->channelKnotsForCurrentChannel();
    if (m_selected >= list.size())
        return false;
    CurvePointPtr black, white;
    m_controller->blackPoint(&black, &white, m_controller->currentChannelForKnots());
    const CurvePointPtr& k = list[m_selected];
    const bool endPoint = (black && k->isEqual(black.get())) || (white && k->isEqual(white.get()));
    // A knot equal to the black or white point may go only from a list of five or more; with four
    // it is kept, while a different knot in that same list can still be deleted.
    return !endPoint || list.size() >= 5;
}

void CurvesView_Mac::_deleteSelectedCurvePoint()
{
    if (!_canDeleteSelectedCurvePoint())
        return;
    m_saveCurvePoints = m_controller->channelKnotsForCurrentChannel();
    const auto adj = m_controller->levelsCurvesAdjustment();
    m_saveApplied = adj && adj->applied();
    m_controller->deleteKnot(m_selected, m_controller->currentChannelForKnots(), m_saveCurvePoints, m_saveApplied);
    // After the removal the old index would refer to the following knot, and a second key press
    // would delete that one.
    clearSelection();
    setNeedsDisplay(true);
}

void CurvesView_Mac::deleteSelectedPoint()
{
    _deleteSelectedCurvePoint();
}

void CurvesView_Mac::resetSelectedCurve()
{
    if (m_controller)
        m_controller->resetCurrentChannelCurve();
    setNeedsDisplay(true);
}

std::shared_ptr<NSMenu> CurvesView_Mac::menuForEvent(NSEvent*)
{
    if (!m_contextualMenu)
        return nullptr;
    // States are refreshed on each request because selection and adjustment may have changed since
    // the menu was last open.
    for (long i = 0; i < m_contextualMenu->numberOfItems(); ++i)
        if (NSMenuItem* item = m_contextualMenu->itemAtIndex(i))
            item->setEnabled(validateMenuItemTag(item->tag()));
    return m_contextualMenu;
}

// Tags are the ones given in awakeFromNib; an unknown tag is disabled. Both entries need an
// applied adjustment, and deleting also needs a deletable knot.
bool CurvesView_Mac::validateMenuItemTag(long tag) const
{
    const AdjustmentPtr adj = m_controller ? m_controller->adjustment() : nullptr;
    const bool applied = adj && adj->applied();
    if (tag == 1)
        return applied && _canDeleteSelectedCurvePoint();
    if (tag == 2)
        return applied;
    return false;
}
