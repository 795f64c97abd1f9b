// The four colour pickers of the curves and levels panels: each pick of a pass is previewed
// without undo from the knots saved when the picker started; the end of the pass makes the
// one undo step.
#include "LumoraExtension/panels/CurvesUIController_Mac.h"

#include "LumoraExtension/foundation/ImageFunctions.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/LevelsCurvesAdjustment.h"
#include "LumoraExtension/model/Spline.h"
#include "LumoraExtension/panels/CurvesView_Mac.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr double kSampleHalfWidth = 3;
constexpr std::int64_t kEndStepNanoseconds = 100 * NSEC_PER_MSEC;

bool sameKnot(const CurvePointPtr& a, const CurvePointPtr& b)
{
    return a && b && a->isEqual(b.get());
}

} // namespace

bool CurvesUIController_Mac::_isCurvePicker(const void* button) const
{
    return button
           && (button == m_blackEyeDropper.data() || button == m_grayEyeDropper.data()
               || button == m_whiteEyeDropper.data() || button == m_targetEyeDropper.data());
}

void CurvesUIController_Mac::_samplerHit(PanelButton* button)
{
    PanelButton* active = m_currentEyeDropper.data();
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    center.postNotificationName(kPickerToolEndedNotification, static_cast<const void*>(panelWindow()));
    if (button && button != active)
        center.postNotificationName(kPickerToolStartedNotification, static_cast<const void*>(button));
    else if (button)
        button->setState(NSControlStateValueOff);
}

void CurvesUIController_Mac::pickerStarted(const NSNotification& notification)
{
    const auto adj = levelsCurvesAdjustment();
    // A pass still waiting for its samples ends now, with what has landed.
    if (m_pickerPassEnding)
        _finishPickerPass(m_pickerPassEnding);
    if (_isCurvePicker(notification.object)) {
        for (PanelButton* b : {m_blackEyeDropper.data(), m_grayEyeDropper.data(), m_whiteEyeDropper.data(),
                               m_targetEyeDropper.data()})
            if (b)
                b->setState(b == notification.object ? NSControlStateValueOn : NSControlStateValueOff);
        m_currentEyeDropper = static_cast<PanelButton*>(const_cast<void*>(notification.object));
        m_saveCurvePoints = adj ? ParameterTraits<CurveSet>::copy(adj->curvePoints()) : KnotLists();
        m_savePickerApplied = adj && adj->applied();
        m_savePickerAuto = adj ? adj->autoAlgorithm() : 0;
        ++m_pickerPass;
    } else {
        // Another panel's picker in this window takes over.
        m_currentEyeDropper = nullptr;
    }
}

void CurvesUIController_Mac::pickerEnded(const NSNotification&)
{
    PanelButton* active = m_currentEyeDropper.data();
    if (active)
        active->setState(NSControlStateValueOff);
    m_currentEyeDropper = nullptr;
    if (!active)
        return;
    const quint64 pass = m_pickerPass;
    // The pass ends 0.1 s from now, or when its last sample lands if that is later: a photo's
    // region can take longer to render than the release takes to follow the press.
    m_pickerPassEnding = pass;
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kEndStepNanoseconds), dispatch_get_main_queue(), [weak, pass] {
        const auto locked = weak.lock();
        if (!locked)
            return;
        auto& self = static_cast<CurvesUIController_Mac&>(*locked);
        if (self.m_pickerPassEnding == pass && self.m_pickerSamplesInFlight == 0)
            self._finishPickerPass(pass);
    });
}

void CurvesUIController_Mac::_finishPickerPass(quint64 pass)
{
    if (m_pickerPass != pass)
        return;
    // Anything answered later belongs to no pass and is dropped.
    ++m_pickerPass;
    m_pickerPassEnding = 0;
    const auto adj = levelsCurvesAdjustment();
    if (!adj || m_saveCurvePoints.size() != LevelsCurvesAdjustment::kCurveCount)
        return;
    const KnotLists picked = ParameterTraits<CurveSet>::copy(adj->curvePoints());
    if (ParameterTraits<CurveSet>::equal(picked, m_saveCurvePoints) && adj->applied() == m_savePickerApplied
        && adj->autoAlgorithm() == m_savePickerAuto)
        return;
    // The previews already show the pass's result; its one step goes back to the state the
    // pass started from.
    registerAllChannelsUndo(m_saveCurvePoints, m_savePickerApplied, m_savePickerAuto, m_samplingCommandName);
}

void CurvesUIController_Mac::pickerCoordinatePicked(const NSNotification& notification)
{
    PanelButton* button = m_currentEyeDropper.data();
    if (!button || !m_imageView)
        return;
    const std::optional<CGPoint> picked = pickedImagePoint(notification);
    if (!picked)
        return;
    const CGPoint point = *picked;
    const CGRect region = CGRectInset(CGRectMake(point.x, point.y, 0, 0), -kSampleHalfWidth, -kSampleHalfWidth);
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    const quint64 pass = m_pickerPass;
    const QPointer<PanelButton> picker = button;
    ++m_pickerSamplesInFlight;
    // Every answer, a failed one too, comes back to the main queue to be counted off.
    const auto landed = [weak, pass, picker](std::optional<std::array<double, 4>> color) {
        dispatch_async_main_queue([weak, pass, picker, color] {
            const auto locked = weak.lock();
            if (!locked)
                return;
            auto& self = static_cast<CurvesUIController_Mac&>(*locked);
            self.m_pickerSamplesInFlight = std::max(0, self.m_pickerSamplesInFlight - 1);
            if (color && picker && self.m_pickerPass == pass)
                self._updateCurveWithPicker(*color, picker.data());
            if (self.m_pickerSamplesInFlight == 0 && self.m_pickerPassEnding == pass)
                self._finishPickerPass(pass);
        });
    };
    m_imageView->renderROIImageRect(
        region, adjustment(), [landed](const CGContextRef& bitmap, const NSError* error, bool success) {
            if (error || !success || !bitmap)
                return landed(std::nullopt);
            // Pixels outside the image or fully transparent are no colour of it.
            bool any = false;
            const std::array<double, 4> color = averagePixelValueFromBitmapContext(bitmap, true, &any);
            landed(any ? std::optional<std::array<double, 4>>(color) : std::nullopt);
        });
}

void CurvesUIController_Mac::_updateCurveWithPicker(const std::array<double, 4>& color, PanelButton* eyeDropper)
{
    const auto adj = levelsCurvesAdjustment();
    if (!eyeDropper || !adj || m_saveCurvePoints.size() != LevelsCurvesAdjustment::kCurveCount)
        return;
    clearCurveSelection();
    KnotLists lists = ParameterTraits<CurveSet>::copy(m_saveCurvePoints);
    const bool black = eyeDropper == m_blackEyeDropper.data();
    const bool white = eyeDropper == m_whiteEyeDropper.data();
    const bool gray = eyeDropper == m_grayEyeDropper.data();
    if (black || white || gray) {
        for (int c = 1; c < 4; ++c) {
            const double v = color[std::size_t(c - 1)];
            CurvePointPtr bc, wc;
            blackPoint(&bc, &wc, c);
            CurvePointArray built;
            const CurvePointArray& saved = m_saveCurvePoints[c];
            if (gray) {
                for (const CurvePointPtr& k : saved)
                    if (k && (k->invisible() || sameKnot(k, bc) || sameKnot(k, wc)))
                        built << k->copy();
                built.insert(std::min<qsizetype>(2, built.size()),
                             CurvePoint::curvePointWithPoint({v, 0.5}, false, false));
            } else {
                for (const CurvePointPtr& k : saved) {
                    if (!k)
                        continue;
                    const double x = k->point().x;
                    if (k->invisible()) {
                        if (white && x >= v)
                            built << CurvePoint::curvePointWithPoint({v, 1}, false, false);
                        built << k->copy();
                        if (black && x <= v)
                            built << CurvePoint::curvePointWithPoint({v, 0}, false, false);
                    } else if (white ? (!sameKnot(k, wc) && x < v - kLeastKnotStep)
                                     : (!sameKnot(k, bc) && x > v + kLeastKnotStep)) {
                        built << k->copy();
                    }
                }
            }
            lists[c] = built;
        }
        m_samplingCommandName = gray ? QStringLiteral("Set Curve Midpoint") : QStringLiteral("Set Black / White Point");
        if (_changeKnotsForAllChannels(lists, m_samplingCommandName, false, 0))
            updateHistogramChannelDisplayForSampler(eyeDropper);
        return;
    }
    if (eyeDropper != m_targetEyeDropper.data())
        return;
    const int current = currentChannelForKnots();
    const double r = color[0], g = color[1], b = color[2];
    double t = current == 1 ? r : current == 2 ? g : current == 3 ? b : 0;
    if (current == 0)
        t = adj->operateOnGray() ? (r + g + b) / 3.0 : 0.299 * r + 0.587 * g + 0.114 * b;
    Spline spline;
    spline.calculateSpline(m_saveCurvePoints[current]);
    const double y = spline.yForX(float(t));
    const long index = insertLocation({t, y}, current);
    if (index > 0 && index <= lists[current].size())
        lists[current].insert(index, CurvePoint::curvePointWithPoint({t, y}, false, false));
    m_samplingCommandName = QStringLiteral("Add Point with Picker");
    _changeKnotsForAllChannels(lists, m_samplingCommandName, false, 0);
}
