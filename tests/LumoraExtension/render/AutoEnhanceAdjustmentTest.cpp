/*
 * Follows auto enhance from a list of analysis filters to an adjustment, then to the separate
 * adjustments it expands into, and checks whether later user edits count as overrides. Most inputs
 * are built by hand through the small helpers at the top, and user defaults are set for the length
 * of a test because they decide what the build keeps. Expansion also changes the source
 * adjustment, so override checks come after it. Coding, copying and equality are tested on one
 * well-filled adjustment, and the last test renders real photos and compares their brightness
 * before and after.
 */
#include "LumoraExtension/render/AutoEnhanceAdjustment.h"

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
#include "LumoraExtension/render/RenderRegistration.h"
#include "tests/LumoraExtension/render/AutoEnhanceTestSupport.h"
#include "tests/support/Fixtures.h"

#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "tests/LumoraExtension/render/KeyedArchiveStandIn.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/CGImage.h"

#include <QUrl>
#include <gtest/gtest.h>

#include <cmath>

using namespace lumora::test;

namespace {

const QString kIncludeAWB = QStringLiteral("Include AWB in Auto Enhance");
const QString kUseLevels = QStringLiteral("Use Levels for Auto Enhance");

/// Sets the two user defaults for one test and removes them afterwards.
struct Defaults {
    // Construct this before building an adjustment, because the build reads the settings: without
    // the first one a face balance is dropped. The two bools are easy to swap; white balance comes
    // first, levels second.
    Defaults(bool include, bool useLevels)
    {
        NSUserDefaults::standardUserDefaults().setBool(include, kIncludeAWB);
        NSUserDefaults::standardUserDefaults().setBool(useLevels, kUseLevels);
    }
    // The keys are removed, not restored to earlier values. Two overlapping instances would
    // therefore clash: the end of the inner one would wipe the settings of the outer one.
    ~Defaults()
    {
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kIncludeAWB);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kUseLevels);
    }
};

// Inputs not listed keep whatever filterWithName gave them. The name has to be one the platform
// knows, since the result is dereferenced as soon as there are inputs to set.
CIFilterPtr filter(const char* name, const QVariantMap& inputs = {})
{
    CIFilterPtr f = CIFilter::filterWithName(QString::fromLatin1(name));
    for (auto it = inputs.cbegin(); it != inputs.cend(); ++it)
        f->setValue(*it, it.key());
    return f;
}

// The position in the list becomes part of the key, so the first point goes to inputPoint0 and the
// fifth to inputPoint4. Order matters, and nothing is sorted here.
CIFilterPtr toneCurve(const QList<CGPoint>& points)
{
    QVariantMap inputs;
    for (int i = 0; i < points.size(); ++i)
        inputs.insert(QStringLiteral("inputPoint%1").arg(i), variantFromObject(CIVector::vectorWithCGPoint(points[i])));
    return filter("CIToneCurve", inputs);
}

// Takes the arguments in a different order from adjustmentFromAnalysis, so that the ones tests
// vary most come first. With the default success of false, a temperature and tint passed in are
// ignored.
std::shared_ptr<AutoEnhanceAdjustment> build(const QList<CIFilterPtr>& filters, bool isRAW = false,
                                             double overexposure = 0, bool success = false, double kelvin = 0,
                                             double tint = 0)
{
    return AutoEnhanceAdjustment::adjustmentFromAnalysis(success, filters, kelvin, tint, overexposure, isRAW);
}

// Drops the hidden points that surround a curve, so that a test can compare the rest directly with
// the points it supplied.
QList<CGPoint> visible(const CurvePointArray& curve)
{
    QList<CGPoint> points;
    for (const CurvePointPtr& p : curve)
        if (!p->invisible())
            points.append({p->point().x, p->point().y});
    return points;
}

// Returns the first entry that is an A or derives from it, and null when there is none. The entry
// is shared with the list, so setters called on the result change the list's own adjustment.
template <typename A>
std::shared_ptr<A> find(const QList<AdjustmentPtr>& adjustments)
{
    for (const AdjustmentPtr& a : adjustments)
        if (auto typed = std::dynamic_pointer_cast<A>(a))
            return typed;
    return nullptr;
}

// Keeps the list's order, which lets a single comparison check both which adjustments exist and
// how they are sequenced.
QStringList classNames(const QList<AdjustmentPtr>& adjustments)
{
    QStringList names;
    for (const AdjustmentPtr& a : adjustments)
        names.append(a->className());
    return names;
}

// Survives a build unchanged: neighbours are at least 0.1 apart in x, well over the 0.02 at which
// points are dropped, and halving the first x of 0 still gives 0.
const QList<CGPoint> kFivePoints{{0, 0}, {0.2, 0.25}, {0.4, 0.5}, {0.5, 0.6}, {1, 1}};

// ---- building from an analysis ---------------------------------------------------------

TEST(AutoEnhanceAdjustmentBuild, WhiteBalanceAndRecovery)
{
    Defaults defaults(true, false);
    // Temperature and tint are kept when the analysis succeeded and the tint is not negative. Here
    // the tint of -4 rules them out, in the next line the failed analysis does, and the third
    // build meets both conditions.
    EXPECT_FALSE(build({}, false, 0, true, 5600, -4)->hasTempTint());
    EXPECT_FALSE(build({}, false, 0, false, 5600, 4)->hasTempTint());
    const auto warm = build({}, false, 0, true, 5600, 4);
    EXPECT_TRUE(warm->hasTempTint());
    EXPECT_EQ(warm->temperature(), 5600);
    EXPECT_EQ(warm->tint(), 4);
    EXPECT_TRUE(warm->autoEnhanceRun());
    EXPECT_TRUE(warm->applied());

    const auto raw = build({}, true, 0.8);
    EXPECT_TRUE(raw->hasRecoveryBoost());
    EXPECT_EQ(raw->recovery(), 0.8);
    EXPECT_EQ(raw->boost(), 0.5);
    // The expansion limits recovery as well as listing adjustments: 0.8 goes in and 0.3 comes out.
    // Reading recovery before and after this call therefore gives different values.
    const QList<AdjustmentPtr> expanded = raw->adjustmentsForAutoEnhanceWithWhiteBalanceAdjustment(nullptr);
    EXPECT_EQ(classNames(expanded), (QStringList{"RFTAdjustment", "ToneAdjustment"}));
    EXPECT_EQ(find<ToneAdjustment>(expanded)->recovery(), 0.3);
    EXPECT_EQ(find<RFTAdjustment>(expanded)->boost(), 0.5);
    EXPECT_EQ(raw->recovery(), 0.3); // stored back for the override tests
    EXPECT_EQ(build({}, false, 0.8)->boost(), 0.0);
    // Being a RAW photo is not enough; without overexposure there is nothing to recover and no
    // boost either.
    EXPECT_FALSE(build({}, true, 0.0)->hasRecoveryBoost());
}

TEST(AutoEnhanceAdjustmentBuild, VibranceAmountsMap)
{
    // Small positive amounts are strengthened, such as 0.12 to 0.24 and 0.2 to 0.3. The larger
    // 0.35 and the negative -0.1 pass through as they are.
    const std::pair<double, double> cases[] = {{0.04, 0.2}, {0.12, 0.24}, {0.2, 0.3}, {0.35, 0.35}, {-0.1, -0.1}};
    for (const auto& [amount, mapped] : cases) {
        const auto adjustment = build({filter("CIVibrance", {{"inputAmount", amount}})});
        ASSERT_TRUE(adjustment->hasVibrancy()) << amount;
        const auto basics = find<BasicsAdjustment>(adjustment->adjustmentsForAutoEnhanceWithWhiteBalanceAdjustment(nullptr));
        ASSERT_TRUE(basics) << amount;
        EXPECT_NEAR(basics->vibrancy(), mapped, 1e-6) << amount;
        // Compared exactly, unlike the mapped value above: after the expansion both objects must
        // hold the same number, or an untouched result would look like a user's change.
        EXPECT_EQ(adjustment->vibrancy(), basics->vibrancy()) << amount;
        EXPECT_TRUE(basics->applied());
    }
    // An amount of zero counts as no vibrancy at all, so no adjustment would be added for it.
    EXPECT_FALSE(build({filter("CIVibrance", {{"inputAmount", 0.0}})})->hasVibrancy());
}

TEST(AutoEnhanceAdjustmentBuild, HighlightsShadowsAndToneCurve)
{
    const auto adjustment = build({filter("CIHighlightShadowAdjust", {{"inputHighlightAmount", 0.6}, {"inputShadowAmount", 0.4}}),
                                   toneCurve({{0.1, 0}, {0.25, 0.26}, {0.26, 0.27}, {0.75, 0.8}, {1, 1}})});
    EXPECT_TRUE(adjustment->hasHighlightsShadows());
    EXPECT_EQ(adjustment->highlights(), 0.75);
    EXPECT_EQ(adjustment->shadows(), 0.25);
    // Point 2 is within 0.02 of point 1 and dropped; point 3 is compared with point 2 as
    // read and kept; the first point's x is halved.
    ASSERT_TRUE(adjustment->curvePoints());
    EXPECT_EQ(*adjustment->curvePoints(), (QList<CGPoint>{{0.05, 0}, {0.25, 0.26}, {0.75, 0.8}, {1, 1}}));

    const QList<AdjustmentPtr> expanded = adjustment->adjustmentsForAutoEnhanceWithWhiteBalanceAdjustment(nullptr);
    // The order is fixed by the expansion, not by the analysis: the highlight and shadow filter
    // was passed first, yet its adjustment comes last.
    EXPECT_EQ(classNames(expanded), (QStringList{"CurvesAdjustment", "EnhanceAdjustment"}));
    const auto enhance = find<EnhanceAdjustment>(expanded);
    EXPECT_EQ(enhance->deepen(), 0.25);
    EXPECT_EQ(enhance->lighten(), 0.25);
    const auto curves = find<CurvesAdjustment>(expanded);
    EXPECT_EQ(visible(curves->curvePoints()[0]), *adjustment->curvePoints());
    // One hidden point is added at each end of the four that were kept, so indexes into this array
    // are one higher than those in the adjustment's own list.
    EXPECT_TRUE(curves->curvePoints()[0].first()->invisible());
    EXPECT_TRUE(curves->curvePoints()[0].last()->invisible());
    EXPECT_TRUE(curves->applied());
}

TEST(AutoEnhanceAdjustmentBuild, FaceBalanceFollowsTheUserDefault)
{
    const CIFilterPtr faceBalance = filter("CIFaceBalance");
    auto whiteBalance = std::make_shared<WhiteBalanceAdjustment>();
    // Only the defaults are set, since these are what the expansion has to show when a face
    // balance replaces the white balance.
    whiteBalance->setTemperatureDefault(5100);
    whiteBalance->setTintDefault(7);
    {
        // Scoped so that these settings are removed before the second instance sets its own;
        // otherwise this destructor would clear them in the middle of the test.
        Defaults defaults(false, false);
        const auto off = build({faceBalance}, false, 0, true, 5600, 4);
        EXPECT_FALSE(off->applyFaceBalance());
        EXPECT_FALSE(off->faceBalanceFilter());
        EXPECT_TRUE(off->configuredFiltersForImage(nullptr, false, false, 1).isEmpty());
    }
    Defaults defaults(true, false);
    const auto on = build({faceBalance}, false, 0, true, 5600, 4);
    ASSERT_TRUE(on->faceBalanceFilter());
    EXPECT_NE(on->faceBalanceFilter(), faceBalance); // a copy
    EXPECT_TRUE(on->applyFaceBalance());
    // Applied after the RAW stage on other photos, inside it on RAW photos.
    EXPECT_EQ(on->configuredFiltersForImage(nullptr, false, false, 1).size(), 1);
    EXPECT_TRUE(on->configuredFiltersForImage(nullptr, true, false, 1).isEmpty());
    // This list serves the RAW stage. The filter must be offered here while the list above is
    // empty for RAW photos, or such a photo would get the face balance twice or not at all.
    EXPECT_EQ(on->configuredLinearFilters().size(), 1);

    const QList<AdjustmentPtr> expanded = on->adjustmentsForAutoEnhanceWithWhiteBalanceAdjustment(whiteBalance);
    const auto shown = find<WhiteBalanceAdjustment>(expanded);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->temperature(), 5100);
    EXPECT_EQ(shown->tint(), 7);
    // Not applied, because the face balance already corrects the colour and a second correction
    // would add to it.
    EXPECT_FALSE(shown->applied());
    // With no white balance to take defaults from, there is nothing to show, and the face balance
    // itself adds no entry of its own.
    EXPECT_TRUE(on->adjustmentsForAutoEnhanceWithWhiteBalanceAdjustment(nullptr).isEmpty());

    EditModel model;
    // An applied temperature of 3000 would normally count as the user's override. With a face
    // balance in charge it does not, so the answer stays true.
    auto edited = std::make_shared<WhiteBalanceAdjustment>();
    edited->setTemperature(3000);
    edited->setApplied(true);
    model.setAdjustments({edited});
    EXPECT_TRUE(on->hasTempTintAndUserHasNotOverriddenIt(model));
}

// ---- levels or curves ------------------------------------------------------------------

TEST(AutoEnhanceAdjustmentExpansion, MidPointForLevels)
{
    AutoEnhanceAdjustment adjustment;
    EXPECT_EQ(adjustment.midPointForLevels(), -1);
    // The expected index is the examined point whose x lies nearest 0.5. In the first row 0.4 is
    // 0.1 away and beats 0.2, which is 0.3 away. In the last row 0.4 and 0.6 are equally far, so
    // index 1 wins. A curve of three points gives -1 even with a point exactly at 0.5.
    const std::pair<QList<CGPoint>, qsizetype> cases[] = {
        {kFivePoints, 2}, // index 3 (x = 0.5) is never examined
        {{{0, 0}, {0.5, 0.5}, {1, 1}}, -1},
        {{{0, 0}, {0.3, 0.4}, {0.8, 0.8}, {1, 1}}, 1},
        {{{0, 0}, {0.4, 0.5}, {0.6, 0.6}, {0.7, 0.8}, {1, 1}}, 1}, // equal distance: the first
    };
    for (const auto& [points, mid] : cases) {
        adjustment.setCurvePoints(points);
        EXPECT_EQ(adjustment.midPointForLevels(), mid) << points.size();
    }
}

TEST(AutoEnhanceAdjustmentExpansion, LevelsTakeFirstMiddleAndLastKeptPoints)
{
    // Levels hold just three points, so longer curves lose some. A three-point curve still becomes
    // levels through its middle point, although midPointForLevels gives -1 for one of that length.
    Defaults defaults(true, true);
    const struct {
        QList<CGPoint> curve;
        const char* kind;
        QList<CGPoint> shown;
    } cases[] = {
        {kFivePoints, "LevelsAdjustment", {{0, 0}, {0.4, 0.5}, {1, 1}}},
        // Fewer kept points: the last kept one ends the curve (not a missing index 4).
        {{{0, 0}, {0.3, 0.4}, {0.8, 0.85}, {1, 1}}, "LevelsAdjustment", {{0, 0}, {0.3, 0.4}, {1, 1}}},
        {{{0, 0.05}, {0.5, 0.6}, {1, 0.95}}, "LevelsAdjustment", {{0, 0.05}, {0.5, 0.6}, {1, 0.95}}},
        // Two points have no middle: curves instead.
        {{{0, 0.1}, {1, 0.9}}, "CurvesAdjustment", {{0, 0.1}, {1, 0.9}}},
    };
    for (const auto& c : cases) {
        const auto adjustment = AutoEnhanceAdjustment::adjustmentWithDefaultValues();
        // The setting is picked up when the adjustment is created, so a failure here means the
        // rows below would be testing curves instead of levels.
        ASSERT_TRUE(adjustment->useLevels());
        // The curve is set by hand rather than by an analysis, so the run flag has to be set by
        // hand too; the activity check at the end of the loop expects an adjustment that has run.
        adjustment->setAutoEnhanceRun(true);
        adjustment->setCurvePoints(c.curve);
        const QList<AdjustmentPtr> expanded = adjustment->adjustmentsForAutoEnhanceWithWhiteBalanceAdjustment(nullptr);
        ASSERT_EQ(expanded.size(), 1);
        EXPECT_EQ(expanded[0]->className(), QString::fromLatin1(c.kind)) << c.curve.size();
        // Levels and curves share this base class, so one cast serves both kinds of row.
        const auto curve = std::static_pointer_cast<LevelsCurvesAdjustment>(expanded[0]);
        EXPECT_EQ(visible(curve->curvePoints()[0]), c.shown) << c.curve.size();
        // The two extra entries are the hidden points at the ends.
        EXPECT_EQ(curve->curvePoints()[0].size(), c.shown.size() + 2);
        EXPECT_EQ(adjustment->adjustmentClassesAffectedWithWhiteBalanceAdjustment(nullptr),
                  QStringList{QString::fromLatin1(c.kind)});
        // The table's white end follows the curve's last point rather than falling to black.
        const QByteArray table = curve->curveData();
        // Counted in groups of four floats, this is the fourth float of entry 256. For the row
        // that ends at y = 0.95 it must read about 0.95.
        const float white = reinterpret_cast<const float*>(table.constData())[4 * 256 + 3];
        EXPECT_NEAR(white, c.shown.last().y, 0.01) << c.curve.size();

        EditModel model;
        model.setAdjustments(expanded);
        // The model holds exactly what the expansion produced, so nothing is overridden. For the
        // first row this means comparing against the three points levels kept, not against the
        // five in the adjustment.
        EXPECT_TRUE(adjustment->hasCurvesOrLevelsDataAndUserHasNotOverriddenIt(model)) << c.curve.size();
        EXPECT_TRUE(adjustment->autoEnhanceIsActiveInEditModel(model, false)) << c.curve.size();
    }
}

TEST(AutoEnhanceAdjustmentExpansion, OrderAndAffectedClasses)
{
    Defaults defaults(true, false);
    auto whiteBalance = std::make_shared<WhiteBalanceAdjustment>();
    const auto adjustment = build({filter("CIVibrance", {{"inputAmount", 0.1}}), toneCurve(kFivePoints),
                                   filter("CIHighlightShadowAdjust", {{"inputHighlightAmount", 0.9}, {"inputShadowAmount", 0.1}})},
                                  true, 0.75, true, 6200, 3);
    const QList<AdjustmentPtr> expanded = adjustment->adjustmentsForAutoEnhanceWithWhiteBalanceAdjustment(whiteBalance);
    // The last three classes come in the reverse order of the affected list below. Both orders are
    // pinned, so neither list can stand in for the other.
    EXPECT_EQ(classNames(expanded), (QStringList{"WhiteBalanceAdjustment", "BasicsAdjustment", "CurvesAdjustment",
                                                 "RFTAdjustment", "EnhanceAdjustment", "ToneAdjustment"}));
    for (const AdjustmentPtr& a : expanded)
        EXPECT_TRUE(a->applied()) << qPrintable(a->className());
    EXPECT_EQ(find<WhiteBalanceAdjustment>(expanded)->temperature(), 6200);
    EXPECT_EQ(adjustment->adjustmentClassesAffectedWithWhiteBalanceAdjustment(whiteBalance),
              (QStringList{"WhiteBalanceAdjustment", "BasicsAdjustment", "CurvesAdjustment", "ToneAdjustment",
                           "EnhanceAdjustment", "RFTAdjustment"}));
    // Without any analysis results the supplied white balance is not echoed back; the list stays
    // empty.
    EXPECT_TRUE(AutoEnhanceAdjustment().adjustmentsForAutoEnhanceWithWhiteBalanceAdjustment(whiteBalance).isEmpty());
}

// ---- overrides -------------------------------------------------------------------------

TEST(AutoEnhanceAdjustmentOverrides, ActiveUntilTheUserChangesAResult)
{
    Defaults defaults(true, true);
    const auto adjustment = build({filter("CIVibrance", {{"inputAmount", 0.1}}), toneCurve(kFivePoints),
                                   filter("CIHighlightShadowAdjust", {{"inputHighlightAmount", 0.9}, {"inputShadowAmount", 0.1}})},
                                  true, 0.75, true, 6200, 3);
    // Has to run before the override checks, because it stores the limited recovery back in the
    // adjustment. A white balance appears even though null is passed, since the analysis supplied
    // a temperature and tint of its own.
    const QList<AdjustmentPtr> expanded = adjustment->adjustmentsForAutoEnhanceWithWhiteBalanceAdjustment(nullptr);

    // Each entry disturbs a single result and must be enough to make auto enhance inactive. The
    // list is passed by reference so that an entry can also remove an adjustment.
    const std::pair<const char*, std::function<void(QList<AdjustmentPtr>&)>> changes[] = {
        {"vibrancy", [](QList<AdjustmentPtr>& a) { find<BasicsAdjustment>(a)->setVibrancy(0.5); }},
        {"levels point", [](QList<AdjustmentPtr>& a) {
             // Index 2 is the middle point: the hidden point is at 0 and the first visible one at
             // 1. Moving x from 0.4 to 0.41 is already a change.
             find<LevelsAdjustment>(a)->curvePoints()[0][2]->setPoint({0.41, 0.5});
         }},
        {"recovery", [](QList<AdjustmentPtr>& a) { find<ToneAdjustment>(a)->setRecovery(0.2); }},
        {"boost", [](QList<AdjustmentPtr>& a) { find<RFTAdjustment>(a)->setBoost(1.0); }},
        {"deepen", [](QList<AdjustmentPtr>& a) { find<EnhanceAdjustment>(a)->setDeepen(0.0); }},
        {"temperature", [](QList<AdjustmentPtr>& a) { find<WhiteBalanceAdjustment>(a)->setTemperature(5000); }},
        {"enhance switched off", [](QList<AdjustmentPtr>& a) { find<EnhanceAdjustment>(a)->setApplied(false); }},
        {"levels removed", [](QList<AdjustmentPtr>& a) { a.removeOne(find<LevelsAdjustment>(a)); }},
    };
    // Copying the list alone would share the adjustments, and the first change would then leak
    // into the expansion and into the cases that follow.
    const auto copyOf = [&] {
        QList<AdjustmentPtr> copies;
        for (const AdjustmentPtr& a : expanded)
            copies.append(a->copy());
        return copies;
    };
    EditModel model;
    model.setAdjustments(copyOf());
    // The baseline: without it, the false results in the loop could come from a model that was
    // inactive from the start.
    EXPECT_TRUE(adjustment->autoEnhanceIsActiveInEditModel(model, true));
    for (const auto& [label, change] : changes) {
        QList<AdjustmentPtr> changed = copyOf();
        change(changed);
        model.setAdjustments(changed);
        EXPECT_FALSE(adjustment->autoEnhanceIsActiveInEditModel(model, true)) << label;
    }
    // Boost only counts on RAW photos.
    QList<AdjustmentPtr> boosted = copyOf();
    find<RFTAdjustment>(boosted)->setBoost(1.0);
    model.setAdjustments(boosted);
    EXPECT_TRUE(adjustment->autoEnhanceIsActiveInEditModel(model, false));

    // The model is put back to its unchanged state, so the false below comes from the adjustment
    // that has not run and not from an edit.
    model.setAdjustments(copyOf());
    AutoEnhanceAdjustment notRun;
    EXPECT_FALSE(notRun.autoEnhanceIsActiveInEditModel(model, true));
}

// ---- coding, copies, equality ----------------------------------------------------------

std::shared_ptr<AutoEnhanceAdjustment> filled()
{
    // The settings end with this function, yet the face balance stays in the returned adjustment,
    // because the build has already stored its own copy.
    Defaults defaults(true, false);
    auto adjustment = build({filter("CIVibrance", {{"inputAmount", 0.1}}), toneCurve(kFivePoints),
                             filter("CIFaceBalance", {{"inputStrength", 0.7}}),
                             filter("CIHighlightShadowAdjust", {{"inputHighlightAmount", 0.9}, {"inputShadowAmount", 0.1}})},
                            true, 0.75, true, 6200, 3);
    adjustment->setApplyRedEye(true);
    // Another face balance filter takes the red-eye place, with a different input set, so that a
    // mix-up of the two filters in coding or copying would show.
    adjustment->setRedEyeFilter(filter("CIFaceBalance", {{"inputWarmth", 0.2}}));
    return adjustment;
}

// Archives just the given keys under the adjustment's class name, which makes it possible to leave
// keys out or give them the wrong type. A null result means the decoder refused the whole
// adjustment.
std::shared_ptr<AutoEnhanceAdjustment> decodePartial(const QVariantMap& values)
{
    return NSKeyedUnarchiver::unarchivedObjectOfClass<AutoEnhanceAdjustment>(
        keyedArchiveWithValues(AutoEnhanceAdjustment::staticClassName(), values), nullptr);
}

TEST(AutoEnhanceAdjustmentCoding, RoundTripInAdjustmentData)
{
    ensureRenderClassesRegistered();
    const auto adjustment = filled();
    EditModel model;
    model.setAdjustments({adjustment});
    NSError error;
    const EditModelPtr decoded = EditModel::editModelFromAdjustmentData(model.adjustmentData(&error), &error);
    ASSERT_TRUE(decoded) << qPrintable(error.localizedDescription());
    const auto back = std::dynamic_pointer_cast<AutoEnhanceAdjustment>(decoded->findAdjustmentWithName("Auto Enhance"));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(adjustment.get()));
    EXPECT_EQ(back->curvePoints(), adjustment->curvePoints());
    // Equality does not look at the filters, so the isEqual check above says nothing about them;
    // they are checked one by one through their inputs.
    ASSERT_TRUE(back->faceBalanceFilter());
    EXPECT_TRUE(AutoEnhanceAdjustment::filterIsFaceBalance(back->faceBalanceFilter()));
    EXPECT_EQ(back->faceBalanceFilter()->valueForKey("inputStrength").toDouble(), 0.7);
    ASSERT_TRUE(back->redEyeFilter());
    EXPECT_EQ(back->redEyeFilter()->valueForKey("inputWarmth").toDouble(), 0.2);
    EXPECT_TRUE(back->applyRedEye());
    EXPECT_TRUE(back->disclosed());
    EXPECT_FALSE(back->canBeAddedToPresetOrClipboard());
}

TEST(AutoEnhanceAdjustmentCoding, DecodingLimitsAndMissingKeys)
{
    // Decoding brings values into range: highlights rise from 0.3 to the lower limit of 0.5, and
    // shadows fall from 0.7 to the upper limit of 0.5.
    auto extreme = std::make_shared<AutoEnhanceAdjustment>();
    extreme->setHighlights(0.3);
    extreme->setShadows(0.7);
    const auto limited = NSKeyedUnarchiver::unarchivedObjectOfClass<AutoEnhanceAdjustment>(
        NSKeyedArchiver::archivedDataWithRootObject(extreme, true, nullptr), nullptr);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->highlights(), 0.5);
    EXPECT_EQ(limited->shadows(), 0.5);

    const auto sparse = decodePartial({{"name", QStringLiteral("Auto Enhance")}, {"Has Vibrancy", true}});
    ASSERT_TRUE(sparse);
    EXPECT_TRUE(sparse->hasVibrancy());
    EXPECT_FALSE(sparse->autoEnhanceRun());
    EXPECT_EQ(sparse->vibrancy(), 0.0);
    // The other missing numbers read as 0, but highlights cannot go below 0.5, so that is what an
    // absent key gives.
    EXPECT_EQ(sparse->highlights(), 0.5);
    EXPECT_EQ(sparse->shadows(), 0.0);
    EXPECT_FALSE(sparse->curvePoints());
    EXPECT_FALSE(sparse->faceBalanceFilter());

    // A curve holding something other than two-component vectors is refused.
    EXPECT_FALSE(decodePartial({{"name", QStringLiteral("Auto Enhance")},
                                {"Curve Points", QVariantList{variantFromObject(CIVector::vectorWithX(0.1, 0.2, 0.3))}}}));
    // Text that looks like a number is refused as well; the decoder does not convert it.
    EXPECT_FALSE(decodePartial({{"name", QStringLiteral("Auto Enhance")},
                                {"Curve Points", QVariantList{QStringLiteral("0.1")}}}));
}

TEST(AutoEnhanceAdjustmentCoding, CopiesOwnTheirFiltersAndEqualityIgnoresThem)
{
    const auto adjustment = filled();
    const auto copy = std::static_pointer_cast<AutoEnhanceAdjustment>(adjustment->copy());
    EXPECT_TRUE(copy->isEqual(adjustment.get()));
    ASSERT_TRUE(copy->faceBalanceFilter());
    EXPECT_NE(copy->faceBalanceFilter(), adjustment->faceBalanceFilter());
    EXPECT_NE(copy->redEyeFilter(), adjustment->redEyeFilter());
    // Different pointers alone would not prove independence, so the copy is changed and the
    // original must still read 0.7.
    copy->faceBalanceFilter()->setValue(0.1, "inputStrength");
    EXPECT_EQ(adjustment->faceBalanceFilter()->valueForKey("inputStrength").toDouble(), 0.7);
    // Filters differ now, yet the two are equal; a curve point difference is not.
    EXPECT_TRUE(copy->isEqual(adjustment.get()));
    // Works on a separate list and sets it back, and the original must keep its own points. A
    // difference of 0.01 in one y is enough to break equality.
    QList<CGPoint> points = *copy->curvePoints();
    points[1].y += 0.01;
    copy->setCurvePoints(points);
    EXPECT_FALSE(copy->isEqual(adjustment.get()));
    EXPECT_EQ((*adjustment->curvePoints())[1], kFivePoints[1]);

    AutoEnhanceAdjustment target;
    target.replaceParameters(*adjustment);
    EXPECT_TRUE(target.isEqual(adjustment.get()));
    // Replacing parameters follows the same rule as copying: the target gets filters of its own,
    // so later changes to one side do not reach the other.
    EXPECT_NE(target.faceBalanceFilter(), adjustment->faceBalanceFilter());

    AutoEnhanceAdjustment plain;
    plain.setCurvePoints(QList<CGPoint>{});
    EXPECT_FALSE(plain.isEqual(AutoEnhanceAdjustment().copy().get())); // empty is not nil
}

// ---- real photos -----------------------------------------------------------------------

/// The expansion applied as the renderer chains it for a non-RAW photo.
CIImagePtr renderExpansion(const CIFilterPtr& rawFilter, const QList<AdjustmentPtr>& adjustments)
{
    // Works on a copy because the defaults and the white balance set below would otherwise stay on
    // the caller's filter and affect later renders of the same photo.
    CIFilterPtr raw = rawFilter->copy();
    raw->setDefaults();
    // Temperature and tint go into the RAW filter before it renders, so they have to be set ahead
    // of the chain that starts from its output.
    if (const auto wb = find<WhiteBalanceAdjustment>(adjustments); wb && wb->applied()) {
        raw->setValue(wb->temperature(), kCIInputNeutralTemperatureKey);
        raw->setValue(wb->tint(), kCIInputNeutralTintKey);
    }
    CIImagePtr image = raw->outputImage();
    for (const AdjustmentPtr& adjustment : adjustments) {
        // Entries listed for display but not applied must leave the picture alone.
        if (!adjustment->applied())
            continue;
        for (const CIFilterPtr& f : adjustment->configuredFiltersForImage(image, false, false, 1.0)) {
            // The running image goes into each filter in turn, so the order of the expansion
            // shapes the result. A filter without output is skipped and the image before it
            // carries on.
            f->setValue(variantFromObject(image), kCIInputImageKey);
            if (CIImagePtr out = f->outputImage())
                image = out;
        }
    }
    return image;
}

/// The photo at a quarter of its size, `ev` stops brighter, as a new photo file.
CIFilterPtr quarterPhoto(const QString& path, double ev)
{
    CIFilterPtr raw = CIRAWFilter::filterWithImageURL(QUrl::fromLocalFile(path));
    if (!raw)
        return nullptr;
    raw->setValue(0.25, kCIInputScaleFactorKey);
    raw->setValue(ev, kCIInputEVKey);
    const CIImagePtr image = raw->outputImage();
    // The scaled and darkened picture is drawn to a bitmap so that it becomes the new photo's own
    // content. Left as filter inputs, scale and exposure would be lost when renderExpansion resets
    // the defaults.
    const CGImageRef bitmap = CIContext::contextWithOptions({})->createCGImage(image, CGRectIntegral(image->extent()));
    return bitmap ? filterForImage(CGImageCopyQImage(bitmap)) : nullptr;
}

TEST(AutoEnhanceAdjustmentPhoto, UnderexposedPhotoIsBrightenedWellExposedOneChangesLittle)
{
    LUMORA_REQUIRE_FIXTURE(sony, "jpeg/sony-a6000.jpg");
    LUMORA_REQUIRE_FIXTURE(heic, "heic/example.heic");
    Defaults defaults(true, false);
    const struct {
        QString path;
        // In stops, so -2 leaves a quarter of the light, which makes the first photo clearly
        // underexposed; 0 leaves the second as it was.
        double ev;
        bool underexposed;
    } cases[] = {{sony, -2.0, true}, {heic, 0.0, false}};
    for (const auto& c : cases) {
        const CIFilterPtr photo = quarterPhoto(c.path, c.ev);
        ASSERT_TRUE(photo);
        AutoEnhance analyser;
        // The analysis works on the filter held here, so it must be set before performAutoEnhance
        // is called.
        analyser.setRawFilter(photo);
        const auto adjustment = AutoEnhanceAdjustment::performAutoEnhance(analyser, false);
        ASSERT_TRUE(adjustment);
        EXPECT_TRUE(adjustment->autoEnhanceRun());
        const QList<AdjustmentPtr> expanded = adjustment->adjustmentsForAutoEnhanceWithWhiteBalanceAdjustment(nullptr);
        // Index 0 is the mean and index 1 the spread. Both pictures start from the same photo, so
        // the difference comes from the expansion alone.
        const std::array<double, 2> before = lumaMeanAndSpread(photo->outputImage());
        const std::array<double, 2> after = lumaMeanAndSpread(renderExpansion(photo, expanded));
        if (c.underexposed) {
            // The mean must rise by a fixed step and the spread by a factor: a mean of 0.10 has to
            // end above 0.18, and a spread of 0.10 above 0.12. Checking both rules out a picture
            // that is merely lifted without gaining contrast.
            EXPECT_GT(after[0], before[0] + 0.08) << "mean " << before[0] << " → " << after[0];
            EXPECT_GT(after[1], before[1] * 1.2) << "spread " << before[1] << " → " << after[1];
        } else {
            // The limits hold in both directions, so a good photo may be neither brightened nor
            // darkened by more than 0.06.
            EXPECT_NEAR(after[0], before[0], 0.06) << "mean";
            EXPECT_NEAR(after[1], before[1], 0.1) << "spread";
        }
    }
}

} // namespace
