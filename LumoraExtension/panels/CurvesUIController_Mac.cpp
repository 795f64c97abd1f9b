/*
 * Edits the curves of a levels and curves adjustment and keeps the panel's views, the undo steps
 * and the host column in step with them. As a rule a change works on copies of the knot lists,
 * passes the knot rules, registers a step that restores the former state and reaches the
 * adjustment, after which the column applies and posts it and the views redraw. Undo handlers run
 * the same change methods, so undoing a step registers its redo. The histogram supplies the ranges
 * for automatic curves and may be ready only some time after the click. Deferred work holds the
 * controller weakly, so the panel may go away first.
 */
#include "LumoraExtension/panels/CurvesUIController_Mac.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/Spline.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/CurvesBlackWhitePointView_Mac.h"
#include "LumoraExtension/panels/CurvesView_Mac.h"
#include "LumoraExtension/panels/PanelActionTarget.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/shell/TextButton.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/HistogramView.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"

#include <algorithm>
#include <cmath>

namespace {

// Stores "hidden" rather than "shown": a key that was never written reads as false, so the
// overlays start out visible.
const QString kHideRGBOverlaysKey = QStringLiteral("Hide RGB Overlays");
const SEL kChannelPopupChanged("channelPopupChanged:");
// Wait between two looks at the histogram while an automatic curve is pending.
constexpr std::int64_t kAutoRetryNanoseconds = 500 * NSEC_PER_MSEC;
// Pause before the channel is read again once the overlay item has put the popup back on tag 0.
constexpr std::int64_t kPopupRefreshNanoseconds = 100 * NSEC_PER_MSEC;

// Tags 0 to 3 double as indexes into the adjustment's curve lists. Tag 4 is a toggle that sits in
// the same menu, and 10 shows the channels together. The texts are lookup keys, localized when the
// menu is built.
const char* channelTitle(int tag)
{
    switch (tag) {
    case 0: return "Luminance";
    case 1: return "Red";
    case 2: return "Green";
    case 3: return "Blue";
    case 4: return "Show RGB Overlays";
    case 10: return "RGB";
    default: return "";
    }
}

// A null knot counts as not visible, so callers can test list entries without a check of their
// own.
bool visible(const CurvePointPtr& knot) { return knot && !knot->invisible(); }

} // namespace

CurvesUIController_Mac::CurvesUIController_Mac() = default;
CurvesUIController_Mac::~CurvesUIController_Mac() = default;

// Null when there is no adjustment or it is of another type; callers test the result before they
// use it.
std::shared_ptr<LevelsCurvesAdjustment> CurvesUIController_Mac::levelsCurvesAdjustment() const
{
    return std::dynamic_pointer_cast<LevelsCurvesAdjustment>(adjustment());
}

// The filter argument is ignored, so the starting curves do not depend on the raw image.
AdjustmentPtr CurvesUIController_Mac::adjustmentWithDefaultValues(const CIFilterPtr&) const
{
    return std::make_shared<CurvesAdjustment>();
}

// With no curves adjustment there is nothing that differs from the defaults, so the answer is
// true.
bool CurvesUIController_Mac::adjustmentIsAtDefaultValues() const
{
    const auto adj = levelsCurvesAdjustment();
    return !adj || adj->curvesAtDefault();
}

bool CurvesUIController_Mac::needsAutoCalculation() const
{
    const auto adj = levelsCurvesAdjustment();
    return adj && adj->needsAutoCalculation();
}

// The image view's window comes first because the picker, crop and show-original observers match
// on the window the image is in. The panel's own window serves only when the image view is not in
// one.
NSWindow* CurvesUIController_Mac::panelWindow() const
{
    if (m_imageView && m_imageView->window())
        return m_imageView->window();
    if (NSView* view = adjustmentView())
        return view->window();
    return nullptr;
}

void CurvesUIController_Mac::setRenderer(const std::shared_ptr<Renderer>& renderer)
{
    // Held weakly, so runAutoCalculation must lock it and fall back on the image view's renderer
    // when it has gone.
    m_renderer = renderer;
    if (m_histogramView)
        m_histogramView->setRenderer(renderer);
}

// ---- the knot rules -----------------------------------------------------------------------------

bool CurvesUIController_Mac::_validateKnots(const CurvePointArray& knots)
{
    // Two places are held back from the spline's limit, so a list may hold at most kMaximumKnots -
    // 2 entries, invisible ones included.
    if (knots.size() + 2 > Spline::kMaximumKnots)
        return false;
    bool havePrevious = false;
    double previousX = 0;
    int activeKnots = 0;
    for (const CurvePointPtr& knot : knots) {
        if (!knot)
            return false;
        // Invisible knots are neither clamped nor measured: they may stand on or next to a visible
        // one, and they do not count towards the two active knots.
        if (knot->invisible())
            continue;
        NSPoint p = knot->point();
        // A stored NaN would pass every comparison below.
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return false;
        p.x = std::clamp(p.x, 0.0, 1.0);
        p.y = std::clamp(p.y, 0.0, 1.0);
        // Clamps in place, so callers must pass knots they own, as the change methods do with
        // their deep copies. A knot dragged to x = 1.2 is stored at 1.0 instead of being refused.
        knot->setPoint(p);
        // One test covers both order and spacing: x values 0.6 then 0.4 differ by -0.2, which is
        // below the least step. Inactive knots take part here although they are left out of the
        // count below.
        if (havePrevious && p.x - previousX < kLeastKnotStep)
            return false;
        havePrevious = true;
        previousX = p.x;
        if (!knot->inactive())
            ++activeKnots;
    }
    // Fewer than two active knots are refused, which also rejects an empty list and one whose
    // knots are all invisible.
    return activeKnots >= 2;
}

// ---- changing knots ------------------------------------------------------------------------------

void CurvesUIController_Mac::registerPanelUndo(const QString& name,
                                               std::function<void(CurvesUIController_Mac&)> handler)
{
    // Without a column there is no undo stack to reach: the change still takes place but cannot be
    // undone.
    const auto column = adjustmentUIController();
    if (!column)
        return;
    // The undo stack can outlive the panel, so the step must not keep the controller alive or hold
    // a bare pointer to it.
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    column->_registerUndoAction(name, this, [weak, name, handler = std::move(handler)] {
        const auto self = weak.lock();
        if (!self) {
            NSLog(QStringLiteral("CurvesUIController_Mac: \"%1\" outlived its panel; nothing to restore").arg(name));
            return;
        }
        // The cast holds because the weak pointer was taken from this very controller.
        handler(static_cast<CurvesUIController_Mac&>(*self));
    });
}

// Passes true as the applied state whatever it was before, so a change switches the adjustment on.
// Undo handlers that go through here must afterwards apply once more with the state they saved.
// The adjustment has to hold its new knots already, since the column applies and posts at once.
void CurvesUIController_Mac::applyPostAndRedraw()
{
    const auto column = adjustmentUIController();
    if (column) {
        column->_applyAdjustment(adjustment(), true, appliedButton());
        column->_postAdjustmentsChangedNotification();
    }
    redrawKnotViews();
}

void CurvesUIController_Mac::redrawKnotViews()
{
    if (m_curvesView)
        m_curvesView->setNeedsDisplay(true);
    setNeedsDisplayForBlackAndWhitePointView();
}

void CurvesUIController_Mac::clearCurveSelection()
{
    if (m_curvesView)
        m_curvesView->clearSelection();
}

// Way in for lists that come from editing, with the knot rules enforced. Undo handlers call
// changeKnotsChecked themselves with the rules off.
bool CurvesUIController_Mac::_changeKnots(const CurvePointArray& knots, int channel, const QString& commandName,
                                          qint32 autoAlgorithm)
{
    return changeKnotsChecked(knots, channel, commandName, autoAlgorithm, true);
}

// Replaces one channel's list as one undoable step and returns false, with nothing changed or
// registered, when the channel is out of range, the list is empty or the rules refuse it.
bool CurvesUIController_Mac::changeKnotsChecked(const CurvePointArray& knots, int channel,
                                                const QString& commandName, qint32 autoAlgorithm, bool validate)
{
    const auto adj = levelsCurvesAdjustment();
    if (!adj || channel < 0 || channel >= adj->curvePoints().size() || knots.isEmpty())
        return false;
    // The copy keeps the clamping in _validateKnots away from the caller's knots and keeps later
    // edits by the caller out of the adjustment.
    const CurvePointArray list = deepCopyCurve(knots);
    if (validate && !_validateKnots(list))
        return false;
    // The former state must be read before the setters below run, because the undo step restores
    // exactly these values.
    const CurvePointArray previous = deepCopyCurve(adj->curvePoints()[channel]);
    const bool oldApplied = adj->applied();
    const qint32 oldAuto = adj->autoAlgorithm();
    registerPanelUndo(commandName, [previous, channel, commandName, oldApplied, oldAuto](CurvesUIController_Mac& self) {
        // Going through the same method registers the opposite step, which becomes the redo. The
        // rules are off so that a list which was once in place can come back even if it would not
        // pass them.
        self.changeKnotsChecked(previous, channel, commandName, oldAuto, false);
        const auto column = self.adjustmentUIController();
        if (column)
            column->_applyAdjustment(self.adjustment(), oldApplied, self.appliedButton());
        // The call above left the adjustment and its controls switched on, so the earlier state is
        // put back here, after it.
        self._appliedChanged(oldApplied);
        if (const auto a = self.levelsCurvesAdjustment())
            a->setAutoAlgorithm(oldAuto);
        if (column)
            column->_postAdjustmentsChangedNotification();
        if (self.m_histogramView)
            self.m_histogramView->setNeedsDisplay(true);
        self.updateUI();
    });
    // A manual edit passes 0 here, which drops the mark of an earlier automatic curve and lets
    // updateUI switch its button off.
    adj->setAutoAlgorithm(autoAlgorithm);
    // Sets only the state of controls and views. The adjustment's own applied flag is left to the
    // column, which gets true in applyPostAndRedraw.
    _appliedChanged(true);
    adj->replaceCurvePointArray(list, channel);
    applyPostAndRedraw();
    if (m_histogramView)
        m_histogramView->setNeedsDisplay(true);
    updateUI();
    return true;
}

bool CurvesUIController_Mac::_changeKnotsForAllChannels(const KnotLists& knots, const QString& commandName, bool undo,
                                                        qint32 autoAlgorithm)
{
    return changeAllChecked(knots, commandName, undo, autoAlgorithm, true);
}

// Replaces the lists of all channels together. It needs exactly kCurveCount lists, none of them
// empty.
bool CurvesUIController_Mac::changeAllChecked(const KnotLists& knots, const QString& commandName, bool undo,
                                              qint32 autoAlgorithm, bool validate)
{
    const auto adj = levelsCurvesAdjustment();
    if (!adj || knots.size() != LevelsCurvesAdjustment::kCurveCount)
        return false;
    // Every list is copied and checked before the adjustment is touched, so one refused channel
    // leaves the others as they were.
    KnotLists lists;
    for (const CurvePointArray& list : knots) {
        CurvePointArray copy = deepCopyCurve(list);
        if (copy.isEmpty() || (validate && !_validateKnots(copy)))
            return false;
        lists << copy;
    }
    // Off only for a recomputation such as runAutoCalculation, which must not add a step the user
    // never made.
    if (undo)
        registerAllChannelsUndo(ParameterTraits<CurveSet>::copy(adj->curvePoints()), adj->applied(),
                                adj->autoAlgorithm(), commandName);
    _appliedChanged(true);
    adj->setCurvePoints(lists);
    applyPostAndRedraw();
    adj->setAutoAlgorithm(autoAlgorithm);
    if (m_histogramView)
        m_histogramView->setNeedsDisplay(true);
    updateUI();
    return true;
}

void CurvesUIController_Mac::registerAllChannelsUndo(const KnotLists& previous, bool oldApplied, qint32 oldAuto,
                                                    const QString& name)
{
    registerPanelUndo(name, [previous, name, oldApplied, oldAuto](CurvesUIController_Mac& self) {
        // Undo stays on for this call, which is what registers the redo. The values captured here
        // are the ones from before the original change.
        self.changeAllChecked(previous, name, true, oldAuto, false);
        const auto column = self.adjustmentUIController();
        if (column)
            column->_applyAdjustment(self.adjustment(), oldApplied, self.appliedButton());
        self._appliedChanged(oldApplied);
        if (column)
            column->_postAdjustmentsChangedNotification();
        self.updateUI();
    });
}

// The location may equal the list's size, which appends. The place is not corrected: inserting x =
// 0.7 at index 1 of 0, 0.5, 1 gives 0, 0.7, 0.5, 1, which the rules refuse, so take the index from
// insertLocation.
void CurvesUIController_Mac::insertKnot(const CurvePointPtr& knot, long location, int channel)
{
    CurvePointArray list = channelKnots(channel);
    if (!knot || location < 0 || location > list.size())
        return;
    // A copy goes in, so the caller's knot stays separate from the curve.
    list.insert(location, knot->copy());
    _changeKnots(list, channel, insertPointCommandName(), 0);
}

bool CurvesUIController_Mac::changeKnotWithoutUndo(long index, NSPoint newPosition, int channel,
                                                   qint32 autoAlgorithm)
{
    const auto adj = levelsCurvesAdjustment();
    CurvePointArray list = channelKnots(channel);
    if (!adj || index < 0 || index >= list.size())
        return false;
    // A new knot takes the old one's place, so flags the old knot carried do not survive the move.
    // The list is a copy, and a refused position leaves the adjustment as it was.
    list[index] = CurvePoint::curvePointWithPoint(newPosition, false, false);
    if (!_validateKnots(list))
        return false;
    adj->replaceCurvePointArray(list, channel);
    adj->setAutoAlgorithm(autoAlgorithm);
    // Only on the first move of a drag, because _appliedChanged clears the curve selection and
    // would otherwise do so on each mouse move.
    if (!adj->applied())
        _appliedChanged(true);
    applyPostAndRedraw();
    return true;
}

// Ends a drag. The moves before it went through changeKnotWithoutUndo, so the caller passes the
// knots, applied state and algorithm from the start of the gesture, and the whole drag becomes one
// undo step. The result tells only whether the last position was accepted.
bool CurvesUIController_Mac::changeKnot(long index, NSPoint newPosition, int channel,
                                        const CurvePointArray& oldKnots, bool oldApplied,
                                        const QString& commandName, qint32 oldAuto)
{
    const bool moved = changeKnotWithoutUndo(index, newPosition, channel, 0);
    // A refused release still ends a gesture whose earlier moves were taken: that is a step too.
    const bool changed = moved || !curvesEqual(channelKnots(channel), oldKnots);
    // Here the step is registered after the change, which works because its data comes from the
    // caller and not from the adjustment. An empty oldKnots means there is no start to return to,
    // so no step is made.
    if (changed && !oldKnots.isEmpty()) {
        const CurvePointArray previous = deepCopyCurve(oldKnots);
        registerPanelUndo(commandName, [previous, channel, oldApplied, oldAuto](CurvesUIController_Mac& self) {
            // Validation is off and the saved algorithm goes in as the new one, so a drag that
            // began on an automatic curve gets its mark back on undo.
            self.changeKnotsChecked(previous, channel, QStringLiteral("Change Curve"), oldAuto, false);
            const auto column = self.adjustmentUIController();
            if (column) {
                column->_applyAdjustment(self.adjustment(), oldApplied, self.appliedButton());
                column->_postAdjustmentsChangedNotification();
            }
            self._appliedChanged(oldApplied);
            self.updateUI();
        });
    }
    updateUI();
    return moved;
}

// The index counts within oldKnots, the list at the start of the gesture, not within the list the
// adjustment holds now.
void CurvesUIController_Mac::deleteKnot(long index, int channel, const CurvePointArray& oldKnots, bool oldApplied)
{
    Q_UNUSED(oldApplied);
    const auto adj = levelsCurvesAdjustment();
    CurvePointArray shortened = deepCopyCurve(oldKnots);
    if (!adj || index < 0 || index >= shortened.size())
        return;
    shortened.removeAt(index);
    // Checked before anything is registered: removing one of the last two active knots is refused
    // and leaves no empty undo step.
    if (!_validateKnots(shortened))
        return;
    // The step that restores the list as it is now, then the shorter list in its place.
    if (!changeKnotsChecked(oldKnots, channel, QStringLiteral("Delete Curve Point"), 0, false))
        return;
    // Needs no step of its own: undo puts back the list saved by the call above, and its handler
    // saves this shorter list for the redo at that time.
    adj->replaceCurvePointArray(shortened, channel);
    applyPostAndRedraw();
    updateUI();
}

void CurvesUIController_Mac::resetCurrentChannelCurve()
{
    const auto adj = levelsCurvesAdjustment();
    // On the combined RGB display this is channel 0, so a reset there clears the first curve and
    // leaves the other three.
    const int channel = currentChannelForKnots();
    if (!adj || channel >= adj->curvePoints().size())
        return;
    // Already a deep copy, so it can be captured as it is and later edits do not reach it.
    const CurvePointArray previous = channelKnots(channel);
    const bool oldApplied = adj->applied();
    const qint32 oldAuto = adj->autoAlgorithm();
    const QString name = resetCommandName();
    registerPanelUndo(name, [previous, channel, name, oldApplied, oldAuto](CurvesUIController_Mac& self) {
        self.changeKnotsChecked(previous, channel, name, oldAuto, false);
        const auto column = self.adjustmentUIController();
        if (column) {
            column->_applyAdjustment(self.adjustment(), oldApplied, self.appliedButton());
            column->_postAdjustmentsChangedNotification();
        }
        self._appliedChanged(oldApplied);
        if (const auto a = self.levelsCurvesAdjustment())
            a->setAutoAlgorithm(oldAuto);
        self.updateUI();
    });
    // An automatic result no longer stands once one channel has changed, so the mark goes for the
    // whole adjustment.
    adj->setAutoAlgorithm(0);
    clearCurveSelection();
    adj->replaceCurvePointArray(LevelsCurvesAdjustment::defaultCurve(), channel);
    _appliedChanged(true);
    applyPostAndRedraw();
    updateUI();
}

// Covers all channels and both modes, unlike resetCurrentChannelCurve, and sets the algorithm to
// 0.
void CurvesUIController_Mac::reset()
{
    _reset(LevelsCurvesAdjustment::defaultCurves(), LevelsCurvesAdjustment::defaultOperateOnGray(),
           LevelsCurvesAdjustment::defaultGammaCorrection(), 0);
}

// Serves reset and its undo alike: the handler calls it with the saved values, and that call saves
// the present ones for the redo.
void CurvesUIController_Mac::_reset(const KnotLists& knots, bool operateOnGray, bool gammaCorrected,
                                    qint32 autoAlgorithm)
{
    const auto adj = levelsCurvesAdjustment();
    const auto column = adjustmentUIController();
    if (!adj)
        return;
    const KnotLists previous = ParameterTraits<CurveSet>::copy(adj->curvePoints());
    const bool oldGray = adj->operateOnGray();
    const bool oldGamma = adj->gammaCorrected();
    const qint32 oldAuto = adj->autoAlgorithm();
    registerPanelUndo(resetCommandName(), [previous, oldGray, oldGamma, oldAuto](CurvesUIController_Mac& self) {
        self._reset(previous, oldGray, oldGamma, oldAuto);
    });
    // Copied again so that the lists held by an undo step, or by the caller, are not shared with
    // the adjustment.
    adj->setCurvePoints(ParameterTraits<CurveSet>::copy(knots));
    adj->setOperateOnGray(operateOnGray);
    adj->setGammaCorrected(gammaCorrected);
    adj->setAutoAlgorithm(autoAlgorithm);
    // The applied state stays as it is.
    const bool applied = adj->applied();
    _appliedChanged(applied);
    if (column) {
        column->_applyAdjustment(adj, applied, appliedButton());
        column->_postAdjustmentsChangedNotification();
    }
    if (m_histogramView)
        m_histogramView->setLinearHistogramData(!gammaCorrected);
    clearCurveSelection();
    _setTextButtonStrings();
    redrawKnotViews();
    if (m_histogramView)
        m_histogramView->setNeedsDisplay(true);
    updateUI();
}

// ---- reading knots ---------------------------------------------------------------------------------

CurvePointArray CurvesUIController_Mac::channelKnots(int channel) const
{
    const auto adj = levelsCurvesAdjustment();
    if (!adj || channel < 0 || channel >= adj->curvePoints().size())
        return {};
    // Callers may change or replace knots in the result freely; nothing reaches the adjustment
    // until a change method is given the list. An unknown channel yields an empty list, which the
    // change methods refuse.
    return deepCopyCurve(adj->curvePoints()[channel]);
}

long CurvesUIController_Mac::insertLocation(NSPoint point, int channel) const
{
    // Finds the index for a new knot at this x, or -1 when it has no room. For visible knots at 0,
    // 0.5 and 1, a point at 0.7 gives 2, just before the knot at 1.
    const CurvePointArray list = channelKnots(channel);
    long next = -1;
    for (long i = 0; i < list.size(); ++i)
        if (list[i] && list[i]->point().x > point.x) {
            next = i;
            break;
        }
    // At or beyond the last knot there is nothing to insert in front of, so a curve is not
    // extended to the right this way.
    if (next < 0)
        return -1;
    // Starting values for a point with no knot to its left: it is measured against x = 0 as if a
    // visible knot stood there.
    bool previousVisible = true;
    double previousX = 0;
    for (long i = next - 1; i >= 0; --i)
        if (list[i] && list[i]->point().x < point.x) {
            previousVisible = visible(list[i]);
            previousX = list[i]->point().x;
            break;
        }
    // The same least step that _validateKnots requires, tested early on both sides. Invisible
    // neighbours do not count, as there.
    if (previousVisible && std::fabs(point.x - previousX) < kLeastKnotStep)
        return -1;
    if (visible(list[next]) && std::fabs(list[next]->point().x - point.x) < kLeastKnotStep)
        return -1;
    return next;
}

void CurvesUIController_Mac::blackPoint(CurvePointPtr* black, CurvePointPtr* white, int channel) const
{
    blackPoint(black, white, nullptr, channel);
}

// Each output may be null when the caller does not need it. The knots handed back are copies, so
// changing them does not move the curve.
void CurvesUIController_Mac::blackPoint(CurvePointPtr* black, CurvePointPtr* white, CurvePointPtr* mid,
                                        int channel) const
{
    const CurvePointArray list = channelKnots(channel);
    // Black and white are the outermost visible knots. With one visible knot both are that knot,
    // and with none both are null.
    CurvePointPtr first, last;
    for (const CurvePointPtr& knot : list)
        if (visible(knot)) {
            if (!first)
                first = knot;
            last = knot;
        }
    if (black)
        *black = first;
    if (white)
        *white = last;
    if (!mid)
        return;
    // Five entries have a middle one at index 2. For other sizes the middle is computed as the
    // place where the curve crosses y = 0.5, and that point is not a knot of the list.
    if (list.size() == 5) {
        *mid = list[2];
        return;
    }
    Spline spline;
    spline.calculateSpline(list);
    *mid = CurvePoint::curvePointWithPoint({double(spline.xForY(0.5f)), 0.5}, false, true);
}

// This and the next two pick by fixed position, 2, 3 and 4, counting invisible knots too, and
// return null when the list is too short.
CurvePointPtr CurvesUIController_Mac::oneQuarterPointForChannel(int channel) const
{
    const CurvePointArray list = channelKnots(channel);
    return list.size() > 2 ? list[2] : nullptr;
}

CurvePointPtr CurvesUIController_Mac::midPointForChannel(int channel) const
{
    const CurvePointArray list = channelKnots(channel);
    return list.size() > 3 ? list[3] : nullptr;
}

CurvePointPtr CurvesUIController_Mac::threeQuarterPointForChannel(int channel) const
{
    const CurvePointArray list = channelKnots(channel);
    return list.size() > 4 ? list[4] : nullptr;
}

// ---- channels --------------------------------------------------------------------------------------

int CurvesUIController_Mac::currentChannel() const
{
    // The popup is the source of truth while it exists. The stored channel serves a panel without
    // one and also remembers the channel at the menu's opening.
    return m_channelPopup ? int(m_channelPopup->selectedTag()) : m_storedChannel;
}

// Gives an index that is valid for the curve lists: display tags such as 10 for RGB fall back to
// curve 0.
int CurvesUIController_Mac::currentChannelForKnots() const
{
    const int channel = currentChannel();
    return channel >= 0 && channel < LevelsCurvesAdjustment::kCurveCount ? channel : 0;
}

// Called in three ways: by the popup after a choice, by a menu item as it is highlighted, and with
// null to read the popup again.
void CurvesUIController_Mac::channelPopupChanged(NSObject* sender)
{
    auto* item = dynamic_cast<NSMenuItem*>(sender);
    // The null test matters: with no sender and no popup the two pointers would compare equal and
    // count as a choice.
    if (sender && sender == static_cast<NSObject*>(m_channelPopup.data()))
        m_menuChoiceMade = true;
    const int tag = item ? int(item->tag()) : currentChannel();
    if (tag == 4) {
        // Only the item itself flips the overlays. When the popup then reports the same choice its
        // sender is no menu item, so the setting is not flipped back.
        if (item) {
            m_hideOverlays = !m_hideOverlays;
            _updateOverlays();
            NSUserDefaults::standardUserDefaults().setBool(m_hideOverlays, kHideRGBOverlaysKey);
        }
        // The toggle is not a channel, so the popup must not stay on it; Luminance takes its
        // place.
        if (m_channelPopup)
            m_channelPopup->selectItemWithTag(0);
        const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kPopupRefreshNanoseconds), dispatch_get_main_queue(), [weak] {
            if (const auto self = weak.lock())
                static_cast<CurvesUIController_Mac&>(*self).channelPopupChanged(nullptr);
        });
        return;
    }
    changeChannelTo(tag);
}

void CurvesUIController_Mac::changeChannelTo(int channel)
{
    // Tag 4 names no channel, so it leaves the selection and the topmost channel alone and only
    // redraws.
    if (channel != 4) {
        // A selected index belongs to the previous channel's list and could point at another knot,
        // or past the end, in the new one.
        clearCurveSelection();
        if (m_histogramView) {
            m_histogramView->setTopmostChannel(channel);
            // RGB draws the channels together, while a single channel hides the others.
            m_histogramView->setOnlyDrawTopmostChannel(channel != 10);
        }
        setNeedsDisplayForBlackAndWhitePointView();
        if (m_channelPopup && m_channelPopup->selectedTag() != channel)
            m_channelPopup->selectItemWithTag(channel);
    }
    if (m_histogramView)
        m_histogramView->setNeedsDisplay(true);
    if (m_curvesView)
        m_curvesView->setNeedsDisplay(true);
}

// Highlighting items moves the popup's selection as a preview, so the channel from before that is
// stored here for menuDidClose to return to.
void CurvesUIController_Mac::menuWillOpen(NSMenu*)
{
    m_menuChoiceMade = false;
    setCurrentChannel(currentChannel());
}

// Previews a channel while the pointer is over its item. A null item means nothing is highlighted,
// and the last preview stays.
void CurvesUIController_Mac::menuWillHighlightItem(NSMenu*, NSMenuItem* item)
{
    if (item)
        channelPopupChanged(item);
}

void CurvesUIController_Mac::menuDidClose(NSMenu*)
{
    // The choice (if any) reaches the popup after the menu has closed: settle a turn later,
    // back on the channel of the menu's opening unless a choice came meanwhile.
    const int atOpen = m_storedChannel;
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    dispatch_async(dispatch_get_main_queue(), [weak, atOpen] {
        const auto locked = weak.lock();
        if (!locked)
            return;
        auto& self = static_cast<CurvesUIController_Mac&>(*locked);
        if (!self.m_channelPopup)
            return;
        if (self.m_menuChoiceMade) {
            // Example: opened on 0, passed over 2 and chosen 3, the popup now reads 3 and that
            // becomes the stored channel.
            int tag = int(self.m_channelPopup->selectedTag());
            if (tag == 4) {
                self.m_channelPopup->selectItemWithTag(0);
                tag = 0;
            }
            self.setCurrentChannel(tag);
        } else {
            // Dismissed without a choice: opened on 0 and left after passing over 2, the popup
            // still reads 2 and has to go back to 0.
            self.m_channelPopup->selectItemWithTag(atOpen);
        }
        self.m_menuChoiceMade = false;
        // Brings the histogram, the curve view and the strip to the settled channel, since the
        // previews had changed them too.
        self.channelPopupChanged(nullptr);
    });
}

void CurvesUIController_Mac::_updateOverlays()
{
    if (!m_channelPopup)
        return;
    // The item reads "Show" while the member holds "hide", so the check mark is the inverse.
    if (NSMenuItem* item = m_channelPopup->menu()->itemWithTag(4))
        item->setState(m_hideOverlays ? NSControlStateValueOff : NSControlStateValueOn);
    if (m_curvesView)
        m_curvesView->setNeedsDisplay(true);
}

// ---- modes and auto ---------------------------------------------------------------------------------

void CurvesUIController_Mac::_setTextButtonStrings()
{
    const auto adj = levelsCurvesAdjustment();
    if (!adj)
        return;
    if (m_luminanceGrayButton)
        m_luminanceGrayButton->setTitle(localizedString(adj->operateOnGray() ? QStringLiteral("Equal RGB")
                                                                             : QStringLiteral("Luminance")));
    if (m_linearGammaButton)
        m_linearGammaButton->setTitle(localizedString(adj->gammaCorrected() ? QStringLiteral("Gamma")
                                                                            : QStringLiteral("Linear")));
}

// The action is its own inverse: the undo step calls it again, and that call registers the redo.
// No old value has to be saved.
void CurvesUIController_Mac::luminanceGrayButton()
{
    const auto adj = levelsCurvesAdjustment();
    const auto column = adjustmentUIController();
    if (!adj)
        return;
    registerPanelUndo(QStringLiteral("Change Luminance / Equal RGB"),
                      [](CurvesUIController_Mac& self) { self.luminanceGrayButton(); });
    adj->setOperateOnGray(!adj->operateOnGray());
    _setTextButtonStrings();
    if (column)
        column->_postAdjustmentsChangedNotification();
    updateUI();
}

void CurvesUIController_Mac::linearGammaButton()
{
    const auto adj = levelsCurvesAdjustment();
    const auto column = adjustmentUIController();
    if (!adj)
        return;
    registerPanelUndo(QStringLiteral("Change Linear / Gamma"),
                      [](CurvesUIController_Mac& self) { self.linearGammaButton(); });
    adj->setGammaCorrected(!adj->gammaCorrected());
    // The histogram is told about linear data and the adjustment stores gamma, so the value is
    // inverted, here and wherever this setter is used.
    if (m_histogramView)
        m_histogramView->setLinearHistogramData(!adj->gammaCorrected());
    _setTextButtonStrings();
    if (column)
        column->_postAdjustmentsChangedNotification();
    setNeedsDisplayForBlackAndWhitePointView();
    updateUI();
}

// Works as a toggle: algorithm 1 means the curves already come from this button, so a second click
// resets them. That also resets the two modes.
void CurvesUIController_Mac::autoBlackHit()
{
    discloseIfNotAlreadyDisclosed();
    const auto adj = levelsCurvesAdjustment();
    if (adj && adj->autoAlgorithm() == 1) {
        reset();
        return;
    }
    executeWhenHistogramReadyAutoBlack(true);
}

// The same toggle for algorithm 2. Clicking it while black and white is active replaces that
// result instead of resetting.
void CurvesUIController_Mac::autoRGBHit()
{
    discloseIfNotAlreadyDisclosed();
    const auto adj = levelsCurvesAdjustment();
    if (adj && adj->autoAlgorithm() == 2) {
        reset();
        return;
    }
    executeWhenHistogramReadyAutoBlack(false);
}

void CurvesUIController_Mac::executeWhenHistogramReadyAutoBlack(bool autoBlack)
{
    discloseIfNotAlreadyDisclosed();
    // The change below switches the adjustment on within its own step, so the gesture stays
    // one undo step.
    if (m_histogramView && m_histogramView->hasHistogramData()) {
        if (autoBlack)
            doAutoBlack();
        else
            doAutoRGB();
        return;
    }
    // The data is not there yet, so the method calls itself again after the delay until it is. The
    // weak pointer ends the chain once the panel has gone.
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kAutoRetryNanoseconds), dispatch_get_main_queue(),
                   [weak, autoBlack] {
                       if (const auto self = weak.lock())
                           static_cast<CurvesUIController_Mac&>(*self).executeWhenHistogramReadyAutoBlack(autoBlack);
                   });
}

// Stretches the range from low to high, given on a 0 to 255 scale, over the full output. For 51
// and 204 the black knot stands at x = 0.2 with output 0 and the white one at x = 0.8 with output
// 1.
CurvePointArray CurvesUIController_Mac::autoList(double low, double high) const
{
    CurvePointArray list = LevelsCurvesAdjustment::defaultCurveWithoutInteriorPoints();
    // Entries 1 and 2 of the list without interior points are its black and white knots; the
    // entries around them stay as they are.
    list[1] = CurvePoint::curvePointWithPoint({std::max(0.0, low / 255.0), 0}, false);
    list[2] = CurvePoint::curvePointWithPoint({std::min(1.0, high / 255.0), 1}, false);
    return list;
}

void CurvesUIController_Mac::doAutoBlack()
{
    if (!m_histogramView)
        return;
    std::array<CGPoint, 4> points{};
    m_histogramView->histogramMinMax(points, true);
    // Each entry holds a channel's low value in x and its high value in y. Entry 0 shapes the
    // first curve, and the other three go back to their defaults so that no earlier colour change
    // remains.
    KnotLists lists{autoList(points[0].x, points[0].y)};
    for (int c = 1; c < 4; ++c)
        lists << LevelsCurvesAdjustment::defaultCurveWithoutInteriorPoints();
    _changeKnotsForAllChannels(lists, QStringLiteral("Auto Black and White"), true, 1);
}

void CurvesUIController_Mac::doAutoRGB()
{
    if (!m_histogramView)
        return;
    std::array<CGPoint, 4> points{};
    m_histogramView->histogramMinMax(points, true);
    // The reverse of doAutoBlack: the first curve goes to its default, and curves 1 to 3 are each
    // stretched to their own range.
    KnotLists lists{LevelsCurvesAdjustment::defaultCurveWithoutInteriorPoints()};
    for (int c = 1; c < 4; ++c)
        lists << autoList(points[c].x, points[c].y);
    _changeKnotsForAllChannels(lists, QStringLiteral("Auto RGB"), true, 2);
}

// Recomputes the stored automatic curves and blocks its thread until the histogram is finished.
// The completion must therefore be able to run without that thread, or the wait would never end.
void CurvesUIController_Mac::runAutoCalculation()
{
    const auto adj = levelsCurvesAdjustment();
    // The renderer the host handed over with the image view; the view's own when none was.
    std::shared_ptr<Renderer> renderer = m_renderer.lock();
    if (!renderer && m_imageView)
        renderer = m_imageView->renderer();
    if (!adj || adj->autoAlgorithm() == 0 || !renderer || !m_histogramView)
        return;
    // Renderer, image choice and gamma mode must be set before the request, because they decide
    // what is measured.
    m_histogramView->setRenderer(renderer);
    m_histogramView->setWhichHistogramImage(whichHistogramImage());
    m_histogramView->setLinearHistogramData(!adj->gammaCorrected());
    const dispatch_semaphore_t done = dispatch_semaphore_create(0);
    // Shared ownership gives the completion block a result slot of its own, independent of this
    // stack frame.
    auto succeeded = std::make_shared<bool>(false);
    m_histogramView->requestHistogramWithCompletion([done, succeeded](bool success) {
        *succeeded = success;
        dispatch_semaphore_signal(done);
    });
    dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
    // On failure the existing curves and algorithm stay in place.
    if (!*succeeded) {
        NSLog(QStringLiteral("failed to calculate histogram for Auto Curves"));
        return;
    }
    // A recomputation for the image at hand, not a user's change: no undo step of its own.
    std::array<CGPoint, 4> points{};
    m_histogramView->histogramMinMax(points, true);
    KnotLists lists;
    if (adj->autoAlgorithm() == 2) {
        lists << LevelsCurvesAdjustment::defaultCurveWithoutInteriorPoints();
        for (int c = 1; c < 4; ++c)
            lists << autoList(points[c].x, points[c].y);
    } else {
        lists << autoList(points[0].x, points[0].y);
        for (int c = 1; c < 4; ++c)
            lists << LevelsCurvesAdjustment::defaultCurveWithoutInteriorPoints();
    }
    // Passed back in unchanged so that the adjustment keeps its automatic mark and the matching
    // button stays lit.
    const qint32 algorithm = adj->autoAlgorithm();
    _changeKnotsForAllChannels(lists, algorithm == 2 ? QStringLiteral("Auto RGB") : QStringLiteral("Auto Black and White"),
                               false, algorithm);
}

// Derives the look of the two auto buttons from the stored algorithm alone, so it can be called
// after any change or undo. At most one of them is on, and with 0 neither is.
void CurvesUIController_Mac::updateUI()
{
    const auto adj = levelsCurvesAdjustment();
    const qint32 algorithm = adj ? adj->autoAlgorithm() : 0;
    m_autoRGBImageName = algorithm == 2 ? QStringLiteral("auto-RGB-active") : QStringLiteral("auto-rgb");
    m_autoBlackImageName = algorithm == 1 ? QStringLiteral("auto-black-active") : QStringLiteral("auto-black");
    for (PanelButton* button : {m_autoRGBButton.data(), m_autoBlackButton.data()}) {
        if (!button)
            continue;
        button->setEnabled(true);
        const bool active = (button == m_autoRGBButton.data() && algorithm == 2)
                            || (button == m_autoBlackButton.data() && algorithm == 1);
        button->setState(active ? NSControlStateValueOn : NSControlStateValueOff);
    }
}

void CurvesUIController_Mac::setNeedsDisplayForBlackAndWhitePointView()
{
    if (m_blackWhitePointView)
        m_blackWhitePointView->setNeedsDisplay(true);
}

// ---- applied state and lifecycle -----------------------------------------------------------------------

void CurvesUIController_Mac::_appliedChanged(bool applied)
{
    // Updates views and controls but does not store the flag; the adjustment's own state goes
    // through the column or the base class.
    if (m_histogramView)
        m_histogramView->setDisableHistogram(!applied);
    // The two auto buttons are left out on purpose of use: they work while the adjustment is off,
    // and their change switches it on. Entries may be null until the interface has been built.
    for (NSControl* control :
         std::initializer_list<NSControl*>{m_blackEyeDropper.data(), m_grayEyeDropper.data(), m_whiteEyeDropper.data(),
                                           m_targetEyeDropper.data(), m_luminanceGrayButton.data(),
                                           m_linearGammaButton.data(), m_samplersText.data(), m_channelPopup.data(),
                                           m_showText.data(), m_autoText.data()})
        if (control)
            control->setEnabled(applied);
    // Callers in the middle of a drag must avoid this method when the state has not changed, since
    // it drops the selected knot.
    clearCurveSelection();
    if (m_histogramView)
        m_histogramView->setNeedsDisplay(true);
    redrawKnotViews();
}

// The views are given the state the click leads to, so the flag must be read and inverted before
// the base class handles the click.
void CurvesUIController_Mac::appliedHit()
{
    if (const AdjustmentPtr& adj = adjustment())
        _appliedChanged(!adj->applied());
    SingleAdjustmentUIController::appliedHit();
}

void CurvesUIController_Mac::toggleDisclosure()
{
    // The base class goes first here, because the line after it reads the resulting disclosure
    // state.
    SingleAdjustmentUIController::toggleDisclosure();
    if (m_histogramView && adjustment())
        m_histogramView->setDisclosed(adjustment()->disclosed());
}

// While the original is shown the curves have no visible effect, so editing is blocked. Unlike in
// _appliedChanged, the auto buttons and the curve view are included.
void CurvesUIController_Mac::showOriginalChanged(bool showOriginal)
{
    const bool enabled = !showOriginal;
    for (NSControl* control :
         std::initializer_list<NSControl*>{m_channelPopup.data(), m_luminanceGrayButton.data(),
                                           m_linearGammaButton.data(), m_autoBlackButton.data(),
                                           m_autoRGBButton.data(), m_blackEyeDropper.data(), m_grayEyeDropper.data(),
                                           m_whiteEyeDropper.data(), m_targetEyeDropper.data(), m_autoText.data(),
                                           m_showText.data(), m_samplersText.data()})
        if (control)
            control->setEnabled(enabled);
    if (m_curvesView) {
        m_curvesView->setEnabled(enabled);
        m_curvesView->setNeedsDisplay(true);
    }
}

void CurvesUIController_Mac::awakeFromNib()
{
    // Views are optional: each block is skipped when its view has not been built.
    if (m_histogramView) {
        m_histogramView->awakeFromNib();
        m_histogramView->setDisclosed(true);
        m_histogramView->setWhichHistogramImage(whichHistogramImage());
        m_histogramView->setTopmostChannel(0);
        m_histogramView->setOnlyDrawTopmostChannel(true);
        m_histogramView->setDrawGrid(true);
        // The curve view below gets the same inset, so that a value lies at the same place in both
        // and the curve matches the histogram behind it.
        m_histogramView->setInset(CGPointMake(kHistogramInsetX, kHistogramInsetY));
        m_histogramView->setOffset(0);
    }
    if (m_curvesView)
        m_curvesView->setInset(NSMakePoint(kHistogramInsetX, kHistogramInsetY));
    if (m_channelPopup) {
        // The delegate calls drive the channel preview: opening stores the channel, highlighting
        // shows one and closing settles it.
        m_channelPopup->menu()->setDelegate(this);
        m_channelPopup->setPullsDown(false);
    }
}

void CurvesUIController_Mac::setupControls(const CIFilterPtr& rawFilter)
{
    const auto adj = levelsCurvesAdjustment();
    const auto column = adjustmentUIController();
    if (column) {
        // The host's image view and its renderer: the pickers sample it, auto curves measure it.
        if (auto* view = dynamic_cast<ImageView2*>(column->imageView())) {
            setImageView(view);
            setRenderer(view->renderer());
        }
    }
    if (m_histogramView) {
        // The column's model is preferred; the controller's own is used when it has no column.
        m_histogramView->setEditModel(column ? column->editModel() : editModel());
        m_histogramView->setShowExtendedRange(false);
        m_histogramView->setLinearHistogramData(adj && !adj->gammaCorrected());
    }
    _appliedChanged(adj && adj->applied());
    redrawKnotViews();
    if (m_blackWhitePointView)
        m_blackWhitePointView->setAdjustmentUIController(column);
    // Must come before _updateOverlays, which sets the menu's check mark from this member.
    m_hideOverlays = NSUserDefaults::standardUserDefaults().boolForKey(kHideRGBOverlaysKey);
    _updateOverlays();
    _setTextButtonStrings();
    if (m_histogramView && adj)
        m_histogramView->setDisclosed(adj->disclosed());
    updateUI();
    SingleAdjustmentUIController::setupControls(rawFilter);
}

void CurvesUIController_Mac::viewWillAppearInWindow(NSWindow* window)
{
    // Cleared first so that a second appearance does not leave each notification with two
    // handlers. With a null window the panel just stops listening.
    m_observers.clear();
    if (!window)
        return;
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    // Registers a member function through a weak pointer, so a notification that arrives after the
    // controller has gone is ignored.
    const auto observe = [&](const QString& name, const void* object,
                             void (CurvesUIController_Mac::*handler)(const NSNotification&)) {
        m_observers << center.addObserverForName(name, object, nullptr, [weak, handler](const NSNotification& n) {
            if (const auto self = weak.lock())
                (static_cast<CurvesUIController_Mac*>(self.get())->*handler)(n);
        });
    };
    NSWindow* imageWindow = panelWindow() ? panelWindow() : window;
    const void* win = static_cast<const void*>(imageWindow);
    // The start is observed from any sender, while the others below are limited to the image's
    // window, so a picker that starts elsewhere is noticed here too.
    observe(kPickerToolStartedNotification, nullptr, &CurvesUIController_Mac::pickerStarted);
    observe(kPickerToolEndedNotification, win, &CurvesUIController_Mac::pickerEnded);
    // Starting a crop ends a running picker, through the same handler.
    observe(kStartingCropNotification, win, &CurvesUIController_Mac::pickerEnded);
    observe(kPickerToolCoordinatePickedNotification, win, &CurvesUIController_Mac::pickerCoordinatePicked);
    m_observers << center.addObserverForName(kShowOriginalNotification, win, nullptr, [weak](const NSNotification& n) {
        if (const auto self = weak.lock())
            static_cast<CurvesUIController_Mac&>(*self).showOriginalChanged(
                n.userInfo.value(QStringLiteral("showOriginal")).toBool());
    });
}

void CurvesUIController_Mac::viewWillDisappear()
{
    m_observers.clear();
}

// Hands the state over to a copy of the same class and does nothing for another type. Notification
// observers and the menu's target are not handed over.
void CurvesUIController_Mac::copyExtraStateTo(SingleAdjustmentUIController& copy) const
{
    auto* other = dynamic_cast<CurvesUIController_Mac*>(&copy);
    if (!other)
        return;
    other->m_imageView = m_imageView;
    other->m_renderer = m_renderer;
    other->m_hideOverlays = m_hideOverlays;
    other->m_storedChannel = m_storedChannel;
    other->m_currentEyeDropper = m_currentEyeDropper;
    // A deep copy, so the two controllers do not share the saved knots.
    other->m_saveCurvePoints = ParameterTraits<CurveSet>::copy(m_saveCurvePoints);
    other->m_samplingCommandName = m_samplingCommandName;
    // From here on the pointers themselves are copied: both controllers refer to the same popup,
    // views and buttons, and no new ones are made.
    other->m_channelPopup = m_channelPopup;
    other->m_histogramView = m_histogramView;
    other->m_curvesView = m_curvesView;
    other->m_blackWhitePointView = m_blackWhitePointView;
    other->m_luminanceGrayButton = m_luminanceGrayButton;
    other->m_linearGammaButton = m_linearGammaButton;
    other->m_autoBlackButton = m_autoBlackButton;
    other->m_autoRGBButton = m_autoRGBButton;
    other->m_autoText = m_autoText;
    other->m_showText = m_showText;
    other->m_samplersText = m_samplersText;
    other->m_blackEyeDropper = m_blackEyeDropper;
    other->m_grayEyeDropper = m_grayEyeDropper;
    other->m_whiteEyeDropper = m_whiteEyeDropper;
    other->m_targetEyeDropper = m_targetEyeDropper;
}

// ---- the interface -----------------------------------------------------------------------------------

NSPopUpButton* CurvesUIController_Mac::makeChannelPopup(NSView* body, const NSRect& frame, const QList<int>& tags)
{
    // Kept in a member because the popup receives only a plain pointer to it.
    m_menuTarget = std::make_shared<PanelActionTarget>();
    m_menuTarget->setHandler(kChannelPopupChanged, weak_from_this(), [this](NSObject* sender) {
        channelPopupChanged(sender);
    });
    auto* popup = new NSPopUpButton(frame, false);
    auto menu = std::make_shared<NSMenu>();
    // The items are switched by this panel, not by the menu's own validation.
    menu->setAutoenablesItems(false);
    for (int tag : tags) {
        auto item = std::make_shared<NSMenuItem>(localizedString(QString::fromLatin1(channelTitle(tag))));
        // Selection, overlay state and channel lookup all go by tag, so order and translated
        // titles may change freely.
        item->setTag(tag);
        menu->addItem(item);
    }
    popup->setMenu(menu);
    popup->setTarget(m_menuTarget.get());
    popup->setAction(kChannelPopupChanged);
    body->addSubview(popup);
    m_channelPopup = popup;
    return popup;
}

void CurvesUIController_Mac::makeModeButtons(NSView* body, double y)
{
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    auto* gray = new PanelButton(NSMakeRect(120, y, 72, 22));
    gray->setClickHandler(weak, [this] { luminanceGrayButton(); });
    body->addSubview(gray);
    m_luminanceGrayButton = gray;
    auto* gamma = new PanelButton(NSMakeRect(196, y, 60, 22));
    gamma->setClickHandler(weak, [this] { linearGammaButton(); });
    body->addSubview(gamma);
    m_linearGammaButton = gamma;
}

// Lays out fixed positions from left to right. The second auto button ends at 64 + 24 = 88, the
// label runs from 94 to 146 and the first picker begins at 150, so moving one item means checking
// its neighbours.
void CurvesUIController_Mac::makeAutoAndPickerRow(NSView* body, double y)
{
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    auto label = [&](const NSRect& frame, const QString& text) {
        auto* button = new TextButton(frame);
        button->awakeFromNib();
        button->setStringValue(localizedString(text));
        body->addSubview(button);
        return button;
    };
    m_autoText = label(NSMakeRect(4, y + 3, 34, 16), QStringLiteral("Auto"));
    auto button = [&](double x, const QString& title, const QString& tip, std::function<void()> action,
                      bool toggles) {
        auto* b = new PanelButton(NSMakeRect(x, y, 24, 22));
        // The pickers stay pressed while in use. The auto buttons do not toggle by themselves;
        // updateUI sets their state from the algorithm.
        if (toggles)
            b->setButtonType(NSButtonTypePushOnPushOff);
        b->setTitle(title);
        b->setToolTip(localizedString(tip));
        b->setClickHandler(weak, std::move(action));
        body->addSubview(b);
        return b;
    };
    m_autoBlackButton = button(38, QStringLiteral("◐"), QStringLiteral("Auto Black and White"),
                               [this] { autoBlackHit(); }, false);
    m_autoRGBButton = button(64, QStringLiteral("◑"), QStringLiteral("Auto RGB"), [this] { autoRGBHit(); }, false);
    // The label keeps clear of the buttons on both sides.
    m_samplersText = label(NSMakeRect(94, y + 3, 52, 16), QStringLiteral("Pickers"));
    // Built empty and hidden, so it takes no room in the row but is still there for the methods
    // that enable or disable the controls.
    m_showText = label(NSMakeRect(0, 0, 0, 0), QString());
    m_showText->setHidden(true);
    m_blackEyeDropper = button(150, QStringLiteral("B"), QStringLiteral("Black Point Picker"),
                               [this] { blackPointSamplerHit(); }, true);
    m_grayEyeDropper = button(176, QStringLiteral("G"), QStringLiteral("Gray Point Picker"),
                              [this] { grayPointSamplerHit(); }, true);
    m_whiteEyeDropper = button(202, QStringLiteral("W"), QStringLiteral("White Point Picker"),
                               [this] { whitePointSamplerHit(); }, true);
    m_targetEyeDropper = button(228, QStringLiteral("+"), QStringLiteral("Target Point Picker"),
                                [this] { arbitraryPointSamplerHit(); }, true);
}

void CurvesUIController_Mac::buildBody(NSView* body)
{
    // The "Curves" interface: channel popup and mode buttons along the top, the curve editor
    // over its histogram, the input strip, then auto curves and the pickers.
    body->setFrameSize(NSMakeSize(kBodyWidth, body->frame().size.height));
    // Rows are placed downwards from the top edge, so the body needs its final height before this
    // runs.
    const double top = body->frame().size.height;
    makeChannelPopup(body, NSMakeRect(4, top - 26, 112, 22), {0, 1, 2, 3, 4});
    makeModeButtons(body, top - 26);
    const double plotSide = 256 + 2 * kHistogramInsetX;
    // Starts one inset left of kValueAxisX, which puts value 0 at kValueAxisX; the 256 points
    // between the insets are the value axis.
    const NSRect curveFrame = NSMakeRect(kValueAxisX - kHistogramInsetX, top - 30 - (256 + 2 * kHistogramInsetY),
                                         plotSide, 256 + 2 * kHistogramInsetY);
    auto* histogram = new HistogramView(curveFrame);
    body->addSubview(histogram);
    m_histogramView = histogram;
    auto* curves = new CurvesView_Mac(curveFrame);
    curves->setController(this);
    // Added after the histogram with the same frame, so the curve is drawn on top of it.
    body->addSubview(curves);
    m_curvesView = curves;
    curves->awakeFromNib();
    const double handle = CurvesBlackWhitePointView_Mac::kHandleWidth;
    static_assert(kValueAxisX >= CurvesBlackWhitePointView_Mac::kHandleWidth / 2, "a triangle at 0 would be cut");
    // Starts one handle width left of the axis. A handle at 0.5 is centred at 128 + 11 = 139 in
    // the strip, which is kValueAxisX + 128 in the body, the same x as 0.5 in the plot above.
    auto* strip = new CurvesBlackWhitePointView_Mac(
        NSMakeRect(kValueAxisX - handle, curveFrame.origin.y - 14, 256 + 2 * handle, 12));
    strip->setController(this);
    strip->awakeFromNib();
    body->addSubview(strip);
    m_blackWhitePointView = strip;
    makeAutoAndPickerRow(body, 4);
    // Last, because it sets up only views that exist by now: insets, first channel and the menu's
    // delegate.
    awakeFromNib();
}

// ---- outlets -------------------------------------------------------------------------------------

PanelButton* CurvesUIController_Mac::currentEyeDropper() const { return m_currentEyeDropper.data(); }
ImageView2* CurvesUIController_Mac::imageView() const { return m_imageView.data(); }
NSPopUpButton* CurvesUIController_Mac::channelNSPopup() const { return m_channelPopup.data(); }
HistogramView* CurvesUIController_Mac::histogramView() const { return m_histogramView.data(); }
CurvesView_Mac* CurvesUIController_Mac::curvesView() const { return m_curvesView.data(); }
CurvesBlackWhitePointView_Mac* CurvesUIController_Mac::blackWhitePointView() const { return m_blackWhitePointView.data(); }
NSButton* CurvesUIController_Mac::luminanceGrayTextButton() const { return m_luminanceGrayButton.data(); }
NSButton* CurvesUIController_Mac::linearGammaTextButton() const { return m_linearGammaButton.data(); }
PanelButton* CurvesUIController_Mac::autoBlackButton() const { return m_autoBlackButton.data(); }
PanelButton* CurvesUIController_Mac::autoRGBButton() const { return m_autoRGBButton.data(); }
PanelButton* CurvesUIController_Mac::blackEyeDropper() const { return m_blackEyeDropper.data(); }
PanelButton* CurvesUIController_Mac::grayEyeDropper() const { return m_grayEyeDropper.data(); }
PanelButton* CurvesUIController_Mac::whiteEyeDropper() const { return m_whiteEyeDropper.data(); }
PanelButton* CurvesUIController_Mac::targetEyeDropper() const { return m_targetEyeDropper.data(); }
// The four pickers share one handler, and the button passed in is what tells them apart.
void CurvesUIController_Mac::blackPointSamplerHit() { _samplerHit(m_blackEyeDropper.data()); }
void CurvesUIController_Mac::grayPointSamplerHit() { _samplerHit(m_grayEyeDropper.data()); }
void CurvesUIController_Mac::whitePointSamplerHit() { _samplerHit(m_whiteEyeDropper.data()); }
void CurvesUIController_Mac::arbitraryPointSamplerHit() { _samplerHit(m_targetEyeDropper.data()); }
void CurvesUIController_Mac::setImageView(ImageView2* view) { m_imageView = view; }
// Stores the view only. Renderer, insets and gamma mode come from setRenderer, awakeFromNib and
// setupControls, so a view set after those calls lacks them until they run again.
void CurvesUIController_Mac::setHistogramView(HistogramView* view) { m_histogramView = view; }
void CurvesUIController_Mac::setBlackWhitePointView(CurvesBlackWhitePointView_Mac* view) { m_blackWhitePointView = view; }
