/*
 * Turns the result of one image analysis into a stored set of values, expands those into ordinary
 * adjustments, and later tells whether an edit still shows them. An analysis flows through
 * performAutoEnhance into adjustmentFromAnalysis, which fills flags and values; the expansion
 * method then builds the adjustments, and autoEnhanceIsActiveInEditModel compares the same values
 * with an edit model. Expansion writes the vibrancy and recovery it hands out back into the
 * members, so the comparison is meaningful only after expansion has run. The two traits
 * specialisations teach the parameter table to archive, copy and compare a tone curve and a
 * filter.
 */
#include "LumoraExtension/render/AutoEnhanceAdjustment.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/BasicsAdjustment.h"
#include "LumoraExtension/model/CurvePoint.h"
#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/EnhanceAdjustment.h"
#include "LumoraExtension/model/LevelsAdjustment.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "LumoraExtension/render/AutoEnhance.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSUserDefaults.h"

#include <algorithm>
#include <cmath>

// ---- parameter kinds of this adjustment ------------------------------------------------

/// Archived as an array of two-component CIVectors; nil stays nil. Every point must be two
/// finite numbers, else the archive is refused.
template <>
struct ParameterTraits<AutoEnhanceCurve> {
    static void encode(NSCoder& coder, const QString& key, const AutoEnhanceCurve& value)
    {
        coder.encodeObject(toVariant(value), key);
    }
    static bool decode(NSCoder& coder, const QString& key, const ParameterLimits&, AutoEnhanceCurve* out)
    {
        // Both the array and its element class have to be named, as the class list covers the
        // contents of the container too.
        const QVariant value = coder.decodeObjectOfClasses({QStringLiteral("NSArray"), CIVector::staticClassName()}, key);
        // Checked before the value is looked at, so that a failed read is not mistaken for a nil
        // curve.
        if (coder.error())
            return false;
        if (!value.isValid()) {
            *out = std::nullopt;
            return true;
        }
        // Filled as a local first: on refusal *out keeps its old value and the coder carries the
        // error.
        AutoEnhanceCurve curve;
        if (!fromVariant(value, &curve)) {
            failParameterDecoding(coder, key, QStringLiteral("not an array of two-component vectors"));
            return false;
        }
        *out = std::move(curve);
        return true;
    }
    static bool equal(const AutoEnhanceCurve& a, const AutoEnhanceCurve& b)
    {
        // Two nil curves are equal, but nil differs from an empty list: nil means that there is no
        // curve at all.
        if (!a || !b)
            return !a && !b;
        if (a->size() != b->size())
            return false;
        // Compares the coordinates exactly; the tolerance of curvePointEqualsVector applies only
        // to the comparison with an edit model.
        for (qsizetype i = 0; i < a->size(); ++i)
            if ((*a)[i].x != (*b)[i].x || (*a)[i].y != (*b)[i].y)
                return false;
        return true;
    }
    static AutoEnhanceCurve copy(const AutoEnhanceCurve& value) { return value; }
    static QString describe(const AutoEnhanceCurve& value)
    {
        if (!value)
            return QStringLiteral("(null)");
        QStringList points;
        for (const CGPoint& p : *value)
            points.append(QStringLiteral("(%1, %2)").arg(p.x).arg(p.y));
        return QStringLiteral("(%1)").arg(points.join(QStringLiteral(", ")));
    }
    static QVariant toVariant(const AutoEnhanceCurve& value)
    {
        if (!value)
            return {};
        QVariantList list;
        for (const CGPoint& p : *value)
            list.append(variantFromObject(CIVector::vectorWithX(p.x, p.y)));
        return list;
    }
    static bool fromVariant(const QVariant& value, AutoEnhanceCurve* out)
    {
        if (!value.isValid()) {
            *out = std::nullopt;
            return true;
        }
        if (value.metaType().id() != QMetaType::QVariantList)
            return false;
        // Collected apart from *out, so one bad item in the middle of the list leaves the caller's
        // curve untouched.
        QList<CGPoint> points;
        for (const QVariant& item : value.toList()) {
            const auto vector = objectFromVariant<CIVector>(item);
            // Besides foreign objects and vectors of another length, this refuses NaN and
            // infinities, which would defeat the later comparisons and curve arithmetic.
            if (!vector || vector->count() != 2 || !std::isfinite(vector->X()) || !std::isfinite(vector->Y()))
                return false;
            points.append(vector->CGPointValue());
        }
        *out = std::move(points);
        return true;
    }
};

/// Archived as the filter object; copies get a filter of their own; never part of equality.
template <>
struct ParameterTraits<AutoEnhanceStoredFilter> {
    static void encode(NSCoder& coder, const QString& key, const AutoEnhanceStoredFilter& value)
    {
        coder.encodeObject(toVariant(value), key);
    }
    static bool decode(NSCoder& coder, const QString& key, const ParameterLimits&, AutoEnhanceStoredFilter* out)
    {
        const QVariant value = coder.decodeObjectOfClass(CIFilter::staticClassName(), key);
        if (coder.error())
            return false;
        // Only a value that is present but of another kind is an error; an invalid variant passes
        // and becomes a null filter on the next step.
        if (value.isValid() && !objectFromVariant<CIFilter>(value)) {
            failParameterDecoding(coder, key, QStringLiteral("not a filter"));
            return false;
        }
        out->filter = objectFromVariant<CIFilter>(value);
        return true;
    }
    static bool equal(const AutoEnhanceStoredFilter&, const AutoEnhanceStoredFilter&) { return true; }
    static AutoEnhanceStoredFilter copy(const AutoEnhanceStoredFilter& value)
    {
        return {value.filter ? value.filter->copy() : nullptr};
    }
    static QString describe(const AutoEnhanceStoredFilter& value)
    {
        return value.filter ? value.filter->description() : QStringLiteral("(null)");
    }
    static QVariant toVariant(const AutoEnhanceStoredFilter& value)
    {
        return value.filter ? variantFromObject(value.filter) : QVariant();
    }
    static bool fromVariant(const QVariant& value, AutoEnhanceStoredFilter* out)
    {
        const auto filter = objectFromVariant<CIFilter>(value);
        if (value.isValid() && !filter)
            return false;
        // The copy separates this adjustment from whoever still holds the filter in the variant,
        // so later input changes there do not show up here.
        out->filter = filter ? filter->copy() : nullptr;
        return true;
    }
};

// ---- the adjustment --------------------------------------------------------------------

namespace {

const QString kIncludeAWBKey = QStringLiteral("Include AWB in Auto Enhance");
const QString kUseLevelsKey = QStringLiteral("Use Levels for Auto Enhance");

constexpr double kMaximumRecovery = 0.3;
// Strength given to RAW photos only, and only together with a recovery; other photos get 0.
constexpr double kRAWBoost = 0.5;
// Least distance, in x and in y alike, between an inner tone curve point and the point read before
// it for the inner point to be kept.
constexpr double kMinimumKeptStep = 0.02;
// Applies to each axis separately, and a difference equal to it already counts as a change.
constexpr double kCurvePointTolerance = 0.0001;

// Answers 0 for a value that is missing or not convertible to a number, so callers cannot tell
// that case from a real 0.
double filterNumber(const CIFilterPtr& filter, const QString& key)
{
    bool ok = false;
    const double value = filter->valueForKey(key).toDouble(&ok);
    return ok ? value : 0.0;
}

/// The visible points of a curve (its invisible end points left out).
CurvePointArray visiblePoints(const CurvePointArray& curve)
{
    // Null entries are dropped along with the invisible points, which lets callers dereference
    // what they get. The order of the curve is kept.
    CurvePointArray visible;
    for (const CurvePointPtr& point : curve)
        if (point && !point->invisible())
            visible.append(point);
    return visible;
}

// Null stands for three cases alike: no adjustment of that name, one of another type, or one that
// is not applied. The checks below treat each of them as a user's override.
template <typename A>
std::shared_ptr<A> appliedAdjustment(const EditModel& model, const QString& name)
{
    auto adjustment = std::dynamic_pointer_cast<A>(model.findAdjustmentWithName(name));
    return adjustment && adjustment->applied() ? adjustment : nullptr;
}

/// The master curve with the given points between the default curve's invisible ends.
CurvePointArray masterCurveWithPoints(const LevelsCurvesAdjustment& target, const QList<CGPoint>& points)
{
    // Works on a deep copy, so neither the target's points nor the shared default curve change. A
    // target without any curve starts from the default one.
    CurvePointArray curve = deepCopyCurve(target.curvePoints().value(0, LevelsCurvesAdjustment::defaultCurve()));
    // The default curve's visible end points give way to the analysis' own.
    if (curve.size() >= 3) {
        // The higher index goes first; removing index 1 first would shift the second visible point
        // down to 1 and take out the wrong one next.
        curve.removeAt(2);
        curve.removeAt(1);
    }
    // Each point goes in just before the last element, so the points keep their order and the
    // closing invisible end stays last. With two ends left, the first point lands at index 1 and
    // the second at index 2. The lower bound of 0 keeps the index valid for an empty curve.
    for (const CGPoint& point : points)
        curve.insert(std::max<qsizetype>(0, curve.size() - 1), CurvePoint::curvePointWithPoint({point.x, point.y}, false));
    return curve;
}

} // namespace

// The "has" flags decide whether the values next to them count, so a value of 0 alone does not
// mean "absent". The curve has no flag of its own: nil is its "absent".
const ParameterTable<AutoEnhanceAdjustment> AutoEnhanceAdjustment::kParameters{
    {"autoEnhanceRun", "Auto Enhance Run", &AutoEnhanceAdjustment::m_autoEnhanceRun, false},
    {"useLevels", "Use Levels", &AutoEnhanceAdjustment::m_useLevels, false},
    {"hasRecoveryBoost", "Has Recovery Boost", &AutoEnhanceAdjustment::m_hasRecoveryBoost, false},
    {"recovery", "Recovery", &AutoEnhanceAdjustment::m_recovery, 0.0},
    {"boost", "Boost", &AutoEnhanceAdjustment::m_boost, 0.0},
    {"hasHighlightsShadows", "Has Highlights Shadows", &AutoEnhanceAdjustment::m_hasHighlightsShadows, false},
    {"highlights", "Highlights", &AutoEnhanceAdjustment::m_highlights, 0.0},
    {"shadows", "Shadows", &AutoEnhanceAdjustment::m_shadows, 0.0},
    {"hasVibrancy", "Has Vibrancy", &AutoEnhanceAdjustment::m_hasVibrancy, false},
    {"vibrancy", "Vibrancy", &AutoEnhanceAdjustment::m_vibrancy, 0.0},
    {"hasTempTint", "Has Temp Tint", &AutoEnhanceAdjustment::m_hasTempTint, false},
    {"temperature", "Temp", &AutoEnhanceAdjustment::m_temperature, 0.0},
    {"tint", "Tint", &AutoEnhanceAdjustment::m_tint, 0.0},
    {"curvePoints", "Curve Points", &AutoEnhanceAdjustment::m_curvePoints, AutoEnhanceCurve()},
    {"applyRedEye", "Apply Red Eye", &AutoEnhanceAdjustment::m_applyRedEye, false},
    {"redEyeFilter", "Red Eye", &AutoEnhanceAdjustment::m_redEyeFilter, AutoEnhanceStoredFilter()},
    {"applyFaceBalance", "Apply Face Balance", &AutoEnhanceAdjustment::m_applyFaceBalance, false},
    {"faceBalanceFilter", "Face Balance", &AutoEnhanceAdjustment::m_faceBalanceFilter, AutoEnhanceStoredFilter()},
};

LM_REGISTER_CODING_CLASS(AutoEnhanceAdjustment, Adjustment)

AutoEnhanceAdjustment::AutoEnhanceAdjustment() : Adjustment(QStringLiteral("Auto Enhance"))
{
    kParameters.setDefaults(*this);
}

// After decoding, highlights is raised to at least 0.5 and shadows lowered to at most 0.5, which
// keeps the derived deepen (1 - highlights) and lighten at 0.5 or less. Values set by
// adjustmentFromAnalysis lie within 0.75 to 1 and 0 to 0.25 and pass unchanged.
bool AutoEnhanceAdjustment::decodeWithCoder(NSCoder& coder)
{
    if (!Adjustment::decodeWithCoder(coder))
        return false;
    m_highlights = std::max(m_highlights, 0.5);
    m_shadows = std::min(m_shadows, 0.5);
    return true;
}

// ---- building from an analysis ---------------------------------------------------------

std::shared_ptr<AutoEnhanceAdjustment> AutoEnhanceAdjustment::performAutoEnhance(AutoEnhance& analyser, bool isRAW)
{
    std::shared_ptr<AutoEnhanceAdjustment> result;
    // The lambda captures locals by reference and result is read right after the call. Both rely
    // on the analyser running its handler before it returns; a deferred handler would write to
    // dead variables.
    analyser.calculateAutoEnhanceWithSynchronousCompletion(
        [&](bool success, const QList<CIFilterPtr>& filters, double temperature, double tint, double overexposure) {
            result = adjustmentFromAnalysis(success, filters, temperature, tint, overexposure, isRAW);
        });
    // Without a result the caller still gets an adjustment, one marked as run and applied but
    // carrying no changes, so null is not returned.
    return result ? result : adjustmentFromAnalysis(false, {}, 0, 0, 0, isRAW);
}

// Only the white balance depends on success. The filters and the overexposure are used even when
// it is false, because a failed white balance search says nothing about them.
std::shared_ptr<AutoEnhanceAdjustment> AutoEnhanceAdjustment::adjustmentFromAnalysis(
    bool success, const QList<CIFilterPtr>& filters, double temperature, double tint, double overexposure, bool isRAW)
{
    const NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    const bool include = defaults.boolForKey(kIncludeAWBKey);
    auto adjustment = std::make_shared<AutoEnhanceAdjustment>();
    adjustment->m_autoEnhanceRun = true;
    adjustment->m_useLevels = defaults.boolForKey(kUseLevelsKey);

    // Success alone is not enough: the analyser also reports it, with temperature and tint 0, when
    // it ran no white balance.
    if (success && temperature > 0 && tint > 0) {
        adjustment->m_hasTempTint = true;
        adjustment->m_temperature = temperature;
        adjustment->m_tint = tint;
    }
    if (overexposure > 0) {
        adjustment->m_hasRecoveryBoost = true;
        // Stored as measured here; the limit of 0.3 is applied only when the adjustment is
        // expanded.
        adjustment->m_recovery = overexposure;
        adjustment->m_boost = isRAW ? kRAWBoost : 0.0;
    }
    // Filters are told apart by class name and unknown ones are ignored. If two of one kind
    // arrive, the later one replaces the earlier one's values.
    for (const CIFilterPtr& filter : filters) {
        if (!filter)
            continue;
        if (filterIsRedEye(filter)) {
            adjustment->m_applyRedEye = true;
            adjustment->setRedEyeFilter(filter);
        } else if (filterIsFaceBalance(filter)) {
            // With the preference off, the filter itself must stay out as well: the expansion
            // looks at the stored filter, not at this flag, to decide whether the temperature and
            // tint give way.
            adjustment->m_applyFaceBalance = include;
            if (include)
                adjustment->setFaceBalanceFilter(filter);
        } else if (filterIsVibrance(filter)) {
            // A missing amount reads as 0 and leaves the flag off. Negative amounts are kept and
            // count as vibrancy.
            adjustment->m_vibrancy = static_cast<float>(filterNumber(filter, QStringLiteral("inputAmount")));
            adjustment->m_hasVibrancy = adjustment->m_vibrancy != 0.0;
        } else if (filterIsHighlightsAndShadows(filter)) {
            // Keeps the effect mild: a highlight amount of 0.6 becomes 0.75, which expands to a
            // deepen of 0.25, the largest an analysis can give. A missing amount reads as 0 and
            // ends at 0.75 too.
            adjustment->m_highlights = std::clamp(filterNumber(filter, QStringLiteral("inputHighlightAmount")), 0.75, 1.0);
            adjustment->m_shadows = std::clamp(filterNumber(filter, QStringLiteral("inputShadowAmount")), 0.0, 0.25);
            // The floor of 0.75 on highlights makes this true even when both amounts were 0.
            adjustment->m_hasHighlightsShadows = adjustment->m_highlights > 0 || adjustment->m_shadows > 0;
        } else if (filterIsCurves(filter)) {
            QList<CGPoint> read;
            for (int i = 0; i < 5; ++i) {
                const auto vector =
                    objectFromVariant<CIVector>(filter->valueForKey(QStringLiteral("inputPoint%1").arg(i)));
                if (!vector || vector->count() < 2)
                    break;
                read.append(vector->CGPointValue());
            }
            if (read.size() != 5)
                continue; // a tone curve without its five points has nothing to keep
            // The first and last points stay whatever their distance, so between two and five
            // points are kept.
            QList<CGPoint> kept{read[0]};
            for (int i = 1; i <= 3; ++i) {
                // Compares with the previous point as read, even if that one was dropped. For
                // (0.25, 0.26), (0.26, 0.5), (0.75, 0.8) the second goes because its x step is
                // only 0.01, and the third is measured from (0.26, 0.5) and stays.
                if (std::fabs(read[i].x - read[i - 1].x) >= kMinimumKeptStep
                    && std::fabs(read[i].y - read[i - 1].y) >= kMinimumKeptStep)
                    kept.append(read[i]);
            }
            kept.append(read[4]);
            adjustment->m_curvePoints = kept;
        }
    }
    // Halves the first point's x, for example 0.08 to 0.04, and leaves its y alone. It comes after
    // the loop, so it happens once, on the curve finally kept, and the step test above still saw
    // the filter's own positions.
    if (adjustment->m_curvePoints && !adjustment->m_curvePoints->isEmpty() && adjustment->m_curvePoints->first().x > 0) {
        CGPoint& first = adjustment->m_curvePoints->first();
        first.x /= 2;
    }
    adjustment->setApplied(true);
    return adjustment;
}

// Takes only the levels preference. The run flag stays false, so autoEnhanceIsActiveInEditModel
// answers false for this adjustment until an analysis replaces it.
std::shared_ptr<AutoEnhanceAdjustment> AutoEnhanceAdjustment::adjustmentWithDefaultValues(const NSObjectPtr&)
{
    auto adjustment = std::make_shared<AutoEnhanceAdjustment>();
    adjustment->m_useLevels = NSUserDefaults::standardUserDefaults().boolForKey(kUseLevelsKey);
    return adjustment;
}

// ---- expansion -------------------------------------------------------------------------

qsizetype AutoEnhanceAdjustment::midPointForLevels() const
{
    // Candidates are the indices 1 to n - 3, and the one whose x is nearest 0.5 wins. For x = 0,
    // 0.3, 0.6, 0.8, 1 the distances 0.2 and 0.1 give index 2. The strict comparison keeps the
    // earlier of two equally near points. -1 means that there is no candidate.
    const qsizetype n = m_curvePoints ? m_curvePoints->size() : 0;
    if (n < 4)
        return -1;
    qsizetype mid = -1;
    double distance = 1.0;
    for (qsizetype i = 1; i <= n - 3; ++i) {
        const double d = std::fabs((*m_curvePoints)[i].x - 0.5);
        if (d < distance) {
            distance = d;
            mid = i;
        }
    }
    return mid;
}

// The three points that stand for the curve when it is shown as levels, in ascending order; the
// levels check pairs them by position with the visible points. An empty list means that levels
// cannot express the curve.
QList<qsizetype> AutoEnhanceAdjustment::levelsPointIndices() const
{
    const qsizetype n = m_curvePoints ? m_curvePoints->size() : 0;
    if (n < 3)
        return {};
    // Three kept points have one middle; from four on the nearest to mid-grey is chosen.
    const qsizetype mid = n == 3 ? 1 : midPointForLevels();
    if (mid < 0)
        return {};
    return {0, mid, n - 1};
}

// The one place that chooses between levels and curves. The expansion, the list of affected
// classes and the override check all ask it, so they agree. With the preference on but fewer than
// three points, the answer is curves.
bool AutoEnhanceAdjustment::expandsToLevels() const { return m_useLevels && !levelsPointIndices().isEmpty(); }

// Builds one new adjustment for each kind of change present, in the order white balance, basics,
// levels or curves, RAW fine tuning, enhance, tone. It also changes this object: vibrancy and
// recovery are overwritten with the values handed out, since the override checks compare against
// them exactly.
QList<AdjustmentPtr> AutoEnhanceAdjustment::adjustmentsForAutoEnhanceWithWhiteBalanceAdjustment(
    const std::shared_ptr<WhiteBalanceAdjustment>& whiteBalance)
{
    QList<AdjustmentPtr> result;
    const bool hasFaceBalance = m_faceBalanceFilter.filter != nullptr;
    if (m_hasTempTint && !hasFaceBalance) {
        auto adjustment = std::make_shared<WhiteBalanceAdjustment>();
        adjustment->setTemperature(m_temperature);
        adjustment->setTint(m_tint);
        adjustment->setApplied(true);
        result.append(adjustment);
    } else if (whiteBalance && hasFaceBalance) {
        // Face balance does the colour: the photo's own white balance is shown under it.
        auto adjustment = std::make_shared<WhiteBalanceAdjustment>();
        // Nothing is added here without a white balance to take the defaults from. setApplied is
        // not called on this one, unlike on the others this method builds.
        adjustment->setTemperature(whiteBalance->temperatureDefault());
        adjustment->setTint(whiteBalance->tintDefault());
        result.append(adjustment);
    }

    if (m_hasVibrancy) {
        double v = m_vibrancy;
        // Lifts weak positive amounts so that they become visible: 0.05 is first raised to 0.1 and
        // gives 0.2, 0.12 gives 0.24, and 0.2 stops at 0.3. Amounts from 0.3 up and negative ones
        // stay as they are.
        if (v > 0 && v < 0.3)
            v = std::min(0.3, 2 * std::max(0.1, v));
        // Written back because hasVibrancyAndUserHasNotOverriddenIt tests for equality; with the
        // raw amount kept, a freshly enhanced photo would look edited by the user.
        m_vibrancy = v;
        auto adjustment = std::make_shared<BasicsAdjustment>();
        adjustment->setVibrancy(v);
        adjustment->setApplied(true);
        result.append(adjustment);
    }

    if (m_curvePoints) {
        std::shared_ptr<LevelsCurvesAdjustment> adjustment;
        QList<CGPoint> points;
        if (expandsToLevels()) {
            adjustment = std::make_shared<LevelsAdjustment>();
            for (qsizetype index : levelsPointIndices())
                points.append((*m_curvePoints)[index]);
        } else {
            adjustment = std::make_shared<CurvesAdjustment>();
            points = *m_curvePoints;
        }
        // Replaces only curve 0, the master curve; the other curves of the new adjustment keep
        // their defaults.
        adjustment->replaceCurvePointArray(masterCurveWithPoints(*adjustment, points), 0);
        adjustment->setApplied(true);
        result.append(adjustment);
    }

    // Created together with the RAW fine tuning but appended last, after the enhance adjustment.
    std::shared_ptr<ToneAdjustment> tone;
    if (m_hasRecoveryBoost) {
        // An overexposure figure that is set at all is 0.7 or more by the analyser's contract, so
        // a recovery taken from it ends at 0.3. The limited value is stored for the later
        // comparison.
        m_recovery = std::clamp(m_recovery, 0.0, kMaximumRecovery);
        auto rft = std::make_shared<RFTAdjustment>();
        rft->setBoost(m_boost);
        rft->setApplied(true);
        result.append(rft);
        tone = std::make_shared<ToneAdjustment>();
        tone->setRecovery(m_recovery);
    }

    if (m_hasHighlightsShadows) {
        auto adjustment = std::make_shared<EnhanceAdjustment>();
        // The stored scale runs the other way: highlights 1 means no change, and 0.8 gives a
        // deepen of 0.2.
        adjustment->setDeepen(1.0 - m_highlights);
        adjustment->setLighten(m_shadows);
        adjustment->setApplied(true);
        result.append(adjustment);
    }

    if (tone) {
        tone->setApplied(true);
        result.append(tone);
    }
    return result;
}

// Predicts the classes the expansion would produce, without building them or changing any member.
// Its conditions repeat those of the expansion and must change along with them; the order of the
// last three names differs from the expansion's.
QStringList AutoEnhanceAdjustment::adjustmentClassesAffectedWithWhiteBalanceAdjustment(
    const std::shared_ptr<WhiteBalanceAdjustment>& whiteBalance) const
{
    QStringList classes;
    const bool hasFaceBalance = m_faceBalanceFilter.filter != nullptr;
    if ((m_hasTempTint && !hasFaceBalance) || (whiteBalance && hasFaceBalance))
        classes.append(WhiteBalanceAdjustment::staticClassName());
    if (m_hasVibrancy)
        classes.append(BasicsAdjustment::staticClassName());
    if (m_curvePoints)
        classes.append(expandsToLevels() ? LevelsAdjustment::staticClassName() : CurvesAdjustment::staticClassName());
    if (m_hasRecoveryBoost)
        classes.append(ToneAdjustment::staticClassName());
    if (m_hasHighlightsShadows)
        classes.append(EnhanceAdjustment::staticClassName());
    if (m_hasRecoveryBoost)
        classes.append(RFTAdjustment::staticClassName());
    return classes;
}

// ---- is the edit still showing it? -----------------------------------------------------

bool AutoEnhanceAdjustment::curvePointEqualsVector(const CurvePoint& point, CGPoint vector)
{
    // With the tolerance of 0.0001, 0.5 matches 0.50005 but not 0.5002. It absorbs small rounding
    // differences without hiding a real move of a point.
    return std::fabs(point.point().x - vector.x) < kCurvePointTolerance
        && std::fabs(point.point().y - vector.y) < kCurvePointTolerance;
}

bool AutoEnhanceAdjustment::compareObjectPointer(const NSObjectPtr& a, const NSObjectPtr& b)
{
    if (!a || !b)
        return !a && !b;
    return a->isEqual(b.get());
}

// Without curve points there is nothing a user could have overridden, hence true. The other checks
// answer the same way when their "has" flag is off.
bool AutoEnhanceAdjustment::hasCurvesOrLevelsDataAndUserHasNotOverriddenIt(const EditModel& model) const
{
    if (!m_curvePoints || m_curvePoints->isEmpty())
        return true;
    return expandsToLevels() ? hasLevelsDataAndUserHasNotOverriddenIt(model)
                             : hasCurvesDataAndUserHasNotOverriddenIt(model);
}

bool AutoEnhanceAdjustment::hasLevelsDataAndUserHasNotOverriddenIt(const EditModel& model) const
{
    const auto levels = appliedAdjustment<LevelsAdjustment>(model, QStringLiteral("Levels"));
    const QList<qsizetype> indices = levelsPointIndices();
    if (!levels || indices.isEmpty())
        return false;
    const CurvePointArray curve = levels->curvePoints().value(0);
    // Three visible points plus the two invisible ends make five; a missing curve comes back empty
    // from value(0) and fails here as well.
    if (curve.size() < 5)
        return false;
    const CurvePointArray visible = visiblePoints(curve);
    // An extra point set by the user counts as an override, even if the original three are still
    // in place.
    if (visible.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i)
        if (!curvePointEqualsVector(*visible[i], (*m_curvePoints)[indices[i]]))
            return false;
    return true;
}

bool AutoEnhanceAdjustment::hasCurvesDataAndUserHasNotOverriddenIt(const EditModel& model) const
{
    const auto curves = appliedAdjustment<CurvesAdjustment>(model, QStringLiteral("Curves"));
    if (!curves || !m_curvePoints)
        return false;
    // The curve's invisible ends are not part of the stored points, so they have to go before
    // sizes and positions are compared.
    const CurvePointArray visible = visiblePoints(curves->curvePoints().value(0));
    if (visible.size() != m_curvePoints->size())
        return false;
    for (qsizetype i = 0; i < visible.size(); ++i)
        if (!curvePointEqualsVector(*visible[i], (*m_curvePoints)[i]))
            return false;
    return true;
}

bool AutoEnhanceAdjustment::hasRecoveryBoostAndUserHasNotOverriddenIt(const EditModel& model, bool isRAW) const
{
    if (!m_hasRecoveryBoost)
        return true;
    const auto rft = appliedAdjustment<RFTAdjustment>(model, QStringLiteral("RAW Fine Tuning"));
    const auto tone = appliedAdjustment<ToneAdjustment>(model, QStringLiteral("Tone"));
    // The fine tuning must be present and applied for any photo, but its boost is compared only
    // for RAW ones.
    if (!rft || (isRAW && rft->boost() != m_boost))
        return false;
    return tone && tone->recovery() == m_recovery;
}

bool AutoEnhanceAdjustment::hasHighlightsShadowsAndUserHasNotOverriddenIt(const EditModel& model) const
{
    if (!m_hasHighlightsShadows)
        return true;
    const auto enhance = appliedAdjustment<EnhanceAdjustment>(model, QStringLiteral("Enhance"));
    // Exact equality relies on the expansion computing 1.0 - m_highlights in the same way, so the
    // two formulas have to change together.
    return enhance && enhance->deepen() == 1.0 - m_highlights && enhance->lighten() == m_shadows;
}

bool AutoEnhanceAdjustment::hasVibrancyAndUserHasNotOverriddenIt(const EditModel& model) const
{
    if (!m_hasVibrancy)
        return true;
    const auto basics = appliedAdjustment<BasicsAdjustment>(model, QStringLiteral("Basics"));
    return basics && basics->vibrancy() == m_vibrancy;
}

bool AutoEnhanceAdjustment::hasTempTintAndUserHasNotOverriddenIt(const EditModel& model) const
{
    // With a face-balance filter the expansion passes on the photo's default white balance instead
    // of the stored temperature and tint, so comparing those would report a false override.
    if (!m_hasTempTint || m_faceBalanceFilter.filter)
        return true;
    const auto whiteBalance = appliedAdjustment<WhiteBalanceAdjustment>(model, QStringLiteral("WhiteBalance"));
    return whiteBalance && whiteBalance->temperature() == m_temperature && whiteBalance->tint() == m_tint;
}

// True only while each part found by the analysis is unchanged in the model. An analysis that
// found nothing passes every check and so counts as active in any model. The stored filters are
// not compared.
bool AutoEnhanceAdjustment::autoEnhanceIsActiveInEditModel(const EditModel& model, bool isRAW) const
{
    return m_autoEnhanceRun && hasCurvesOrLevelsDataAndUserHasNotOverriddenIt(model)
        && hasRecoveryBoostAndUserHasNotOverriddenIt(model, isRAW) && hasHighlightsShadowsAndUserHasNotOverriddenIt(model)
        && hasVibrancyAndUserHasNotOverriddenIt(model) && hasTempTintAndUserHasNotOverriddenIt(model);
}

// ---- filters ---------------------------------------------------------------------------

bool AutoEnhanceAdjustment::filterIsClassName(const CIFilterPtr& filter, const QString& className)
{
    // Matches the exact class name, so a derived class does not count. A null filter gives false,
    // which spares the callers below a check of their own.
    return filter && !className.isEmpty() && filter->className() == className;
}

bool AutoEnhanceAdjustment::filterIsRedEye(const CIFilterPtr& filter)
{
    return filterIsClassName(filter, QStringLiteral("CIRedEyeCorrections"));
}
bool AutoEnhanceAdjustment::filterIsFaceBalance(const CIFilterPtr& filter)
{
    return filterIsClassName(filter, QStringLiteral("CIFaceBalance"));
}
bool AutoEnhanceAdjustment::filterIsVibrance(const CIFilterPtr& filter)
{
    return filterIsClassName(filter, QStringLiteral("CIVibrance"));
}
bool AutoEnhanceAdjustment::filterIsCurves(const CIFilterPtr& filter)
{
    return filterIsClassName(filter, QStringLiteral("CIToneCurve"));
}
bool AutoEnhanceAdjustment::filterIsHighlightsAndShadows(const CIFilterPtr& filter)
{
    return filterIsClassName(filter, QStringLiteral("CIHighlightShadowAdjust"));
}

// Needs both the flag and the filter. The caller gets a copy, so inputs it sets while rendering do
// not reach the stored filter.
QList<CIFilterPtr> AutoEnhanceAdjustment::configuredFilters() const
{
    if (m_applyFaceBalance && m_faceBalanceFilter.filter)
        return {m_faceBalanceFilter.filter->copy()};
    return {};
}

// Gives nothing for RAW photos; configuredLinearFilters makes no such distinction and still offers
// the face balance. The image and the last two arguments have no influence.
QList<CIFilterPtr> AutoEnhanceAdjustment::configuredFiltersForImage(const CIImagePtr&, bool isRAW, bool, double) const
{
    if (isRAW)
        return {};
    return configuredFilters();
}

QList<CIFilterPtr> AutoEnhanceAdjustment::configuredLinearFilters() const { return configuredFilters(); }

QString AutoEnhanceAdjustment::description() const
{
    const auto yes = [](bool flag) { return NSStringFromBOOL(flag); };
    const auto filterText = [](const AutoEnhanceStoredFilter& stored) {
        return ParameterTraits<AutoEnhanceStoredFilter>::describe(stored);
    };
    // A single arg() fills the lowest numbered marker still left, so the calls must follow the
    // numbering. Each of the three templates starts again at %1 and is completed on its own before
    // being joined.
    return Adjustment::description()
        + QStringLiteral(" %1 Run = %2, use levels = %3, hasRecoveryBoost: %4 (recovery = %5, boost = %6), "
                         "hasHighlightsShadows: %7 (highlights = %8, shadows = %9), ")
              .arg(name(), yes(m_autoEnhanceRun), yes(m_useLevels), yes(m_hasRecoveryBoost))
              .arg(m_recovery, 0, 'f', 2)
              .arg(m_boost, 0, 'f', 2)
              .arg(yes(m_hasHighlightsShadows))
              .arg(m_highlights, 0, 'f', 2)
              .arg(m_shadows, 0, 'f', 2)
        + QStringLiteral("hasVibrancy: %1 (vibrancy = %2), hasTempTint: %3 (temp = %4, tint = %5), curvePoint = %6, ")
              .arg(yes(m_hasVibrancy))
              .arg(m_vibrancy, 0, 'f', 2)
              .arg(yes(m_hasTempTint))
              .arg(m_temperature, 0, 'f', 2)
              .arg(m_tint, 0, 'f', 2)
              .arg(ParameterTraits<AutoEnhanceCurve>::describe(m_curvePoints))
        + QStringLiteral("apply red eye: %1 (%2), apply faceBalance: %3 (%4)")
              .arg(yes(m_applyRedEye), filterText(m_redEyeFilter), yes(m_applyFaceBalance),
                   filterText(m_faceBalanceFilter));
}
