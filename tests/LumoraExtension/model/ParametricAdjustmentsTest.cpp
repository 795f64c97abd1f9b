/*
 * Checks which Core Image filters the photo adjustments hand to the renderer, in what order and
 * with what input values. Tests build an adjustment through applied(), ask it for its filter lists
 * and compare them through expectFilters(). Adjustments whose lists need no photo run through one
 * parameterized table; tone, enhance, color, depth background and vignette have tests of their
 * own, because their lists differ by stage, need the program's own filters or depend on the image.
 * Tests that expect one of those own filters first call ownFilterRegistered(), so that a missing
 * registration is reported by name and not as a list mismatch.
 */
#include "LumoraExtension/model/BasicsAdjustment.h"
#include "LumoraExtension/model/BlackAndWhiteAdjustment.h"
#include "LumoraExtension/model/ChannelMixerAdjustment.h"
#include "LumoraExtension/model/ChromaticAberrationAdjustment.h"
#include "LumoraExtension/model/DepthAdjustment.h"
#include "LumoraExtension/model/EnhanceAdjustment.h"
#include "LumoraExtension/model/SharpenAdjustment.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/model/VignetteAdjustment.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "LumoraExtension/render/filters/OwnFilters.h"
#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIVector.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

struct ExpectedFilter {
    // Must equal the filter's name() exactly; the position in the expected list is checked too.
    QString name;
    // Only the keys listed here are compared, as doubles. An input left out is simply not checked,
    // which is why SaturationZero can omit inputBrightness while Contrast lists it.
    std::vector<std::pair<QString, double>> inputs;
};

// Compares count, order, names and the listed inputs. The ASSERT macros return from this helper
// alone, so after a failure here the calling test still runs its remaining lines.
void expectFilters(const QList<CIFilterPtr>& filters, const std::vector<ExpectedFilter>& expected)
{
    // The sizes must match before the loop, which indexes filters by the positions of expected. Qt
    // counts with a signed type, hence the casts.
    ASSERT_EQ(filters.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const CIFilterPtr& filter = filters[static_cast<qsizetype>(i)];
        // A null entry ends the comparison here, before the pointer is used below.
        ASSERT_TRUE(filter);
        EXPECT_EQ(filter->name(), expected[i].name) << "filter " << i;
        for (const auto& [key, value] : expected[i].inputs)
            EXPECT_DOUBLE_EQ(filter->valueForKey(key).toDouble(), value)
                << qPrintable(expected[i].name) << " " << qPrintable(key);
        // Nothing stays attached between renders.
        EXPECT_FALSE(filter->valueForKey(kCIInputImageKey).isValid());
    }
}

/// The program's own filters are registered with the model: a missing one is a fault.
::testing::AssertionResult ownFilterRegistered(const QString& name)
{
    // Has to run before the lookup: filterWithName() finds the program's own filters only once
    // they are registered.
    ensureOwnFiltersRegistered();
    if (CIFilter::filterWithName(name))
        return ::testing::AssertionSuccess();
    // Returning an AssertionResult lets the caller's ASSERT_TRUE print the filter's name in place
    // of a bare "false".
    return ::testing::AssertionFailure() << "the program's " << qPrintable(name) << " filter is not registered";
}

// Builds an adjustment that is switched on, then lets the optional callback move its values. A
// stands only in the callback's parameter and the result, so callers have to name the class; the
// generic lambdas then take their argument type from it.
template <typename A>
std::shared_ptr<A> applied(std::function<void(A&)> set = {})
{
    auto adjustment = std::make_shared<A>();
    adjustment->setApplied(true);
    // An empty std::function throws when called, so the default argument has to be skipped.
    if (set)
        set(*adjustment);
    return adjustment;
}

// Linear and post-linear lists of a photo-independent adjustment: the same filters in the
// RAW filter's linear stage, and after decoding only for a non-RAW photo.
struct FilterCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and keep to
    // characters that GoogleTest accepts in names.
    const char* label;
    // A factory and not a ready object: the adjustment is created when the test body runs, and no
    // two runs share one.
    std::function<AdjustmentPtr()> make;
    // An empty list is a real expectation: the adjustment must add no filter at all.
    std::vector<ExpectedFilter> expected;
};

class FilterLists : public testing::TestWithParam<FilterCase> {};

// Asks one adjustment for its lists in turn, so a call that changed the adjustment or its values
// would show up in the next comparison.
TEST_P(FilterLists, SameListLinearAndAfterDecodingOfNonRAW)
{
    const FilterCase& c = GetParam();
    const AdjustmentPtr adjustment = c.make();
    expectFilters(adjustment->configuredLinearFilters(), c.expected);
    expectFilters(adjustment->configuredFiltersForImage(nullptr, false, false, 1.0), c.expected);
    // For a RAW photo the filters already ran in the linear stage; returning them again after
    // decoding would apply the adjustment twice.
    EXPECT_TRUE(adjustment->configuredFiltersForImage(nullptr, true, false, 1.0).isEmpty());
    // Holds for VignetteOnlyAfterCrop too, although its amount is 1.0: there is no image here from
    // which to size the effect.
    EXPECT_TRUE(adjustment->configuredPostCropFilters(nullptr, false, 1.0, CGRect{}).isEmpty());
}

// The inverse of the 2.2 used after the tone filter. Raising to 1/2.2 and then to 2.2 gives the
// value back: 0.18 becomes about 0.459 and then 0.18 again.
const double kGammaIn = 1.0 / 2.2;

INSTANTIATE_TEST_SUITE_P(
    Parametric, FilterLists,
    testing::Values(
        FilterCase{"BasicsDefaults", [] { return applied<BasicsAdjustment>(); }, {}},
        FilterCase{"Brightness",
                   [] { return applied<BasicsAdjustment>([](auto& a) { a.setBrightness(1.2); }); },
                   {{"CIGammaAdjust", {{"inputPower", 2.0 - 1.2}}}}},
        FilterCase{"Contrast",
                   [] { return applied<BasicsAdjustment>([](auto& a) { a.setContrast(1.8); }); },
                   {{"CIColorControls", {{"inputContrast", 1.1}, {"inputSaturation", 1.0}, {"inputBrightness", 0.0}}}}},
        FilterCase{"SaturationZero",
                   [] { return applied<BasicsAdjustment>([](auto& a) { a.setSaturation(0.0); }); },
                   {{"CIColorControls", {{"inputContrast", 1.0}, {"inputSaturation", 0.0}}}}},
        FilterCase{"AllBasicsInOrder",
                   [] {
                       // Four settings make three filters, because contrast and saturation share
                       // CIColorControls. The order is fixed as gamma, color controls, vibrance.
                       // The values come out as 2.0 - 0.7 = 1.3 for the power and 1.0 - 0.8 *
                       // 0.125 = 0.9 for the contrast.
                       return applied<BasicsAdjustment>([](auto& a) {
                           a.setBrightness(0.7);
                           a.setContrast(0.2);
                           a.setSaturation(1.5);
                           a.setVibrancy(-0.4);
                       });
                   },
                   {{"CIGammaAdjust", {{"inputPower", 2.0 - 0.7}}},
                    {"CIColorControls", {{"inputContrast", 1.0 - 0.8 * 0.125}, {"inputSaturation", 1.5}}},
                    {"CIVibrance", {{"inputAmount", -0.4}}}}},
        FilterCase{"EnhanceDefaults", [] { return applied<EnhanceAdjustment>(); }, {}},
        FilterCase{"Definition",
                   [] { return applied<EnhanceAdjustment>([](auto& a) { a.setDefinition(1.0); }); },
                   {{"CIUnsharpMask", {{"inputRadius", 60.0}, {"inputIntensity", 0.2}}}}},
        FilterCase{"SharpenDefaults", [] { return applied<SharpenAdjustment>(); }, {}},
        FilterCase{"Sharpen",
                   [] { return applied<SharpenAdjustment>([](auto& a) { a.setSharpen(0.7); }); },
                   {{"CISharpenLuminance", {{"inputSharpness", 0.7}, {"inputRadius", 1.69}}}}},
        FilterCase{"DepthDefaults", [] { return applied<DepthAdjustment>(); }, {}},
        FilterCase{"DepthExposure",
                   [] { return applied<DepthAdjustment>([](auto& a) { a.setExposure(0.5); }); },
                   {{"CIExposureAdjust", {{"inputEV", 0.5}}}}},
        // No gamma round trip around the subject's highlights and shadows, even linear.
        FilterCase{"DepthSubjectTone",
                   [] {
                       // Exposure comes before highlights and shadows. Highlights are not set
                       // here, so the neutral 1.0 is what reaches inputHighlightAmount.
                       return applied<DepthAdjustment>([](auto& a) {
                           a.setExposure(-1.0);
                           a.setShadows(0.4);
                       });
                   },
                   {{"CIExposureAdjust", {{"inputEV", -1.0}}},
                    {"CIHighlightShadowAdjust", {{"inputHighlightAmount", 1.0}, {"inputShadowAmount", 0.4}}}}},
        FilterCase{"DepthBackgroundOnly",
                   [] { return applied<DepthAdjustment>([](auto& a) { a.setBg_highlights(0.8); }); }, {}},
        FilterCase{"WhiteBalance",
                   [] {
                       // Even with both values set, white balance adds nothing to these lists; a
                       // filter appearing here would be a change in how it is applied.
                       return applied<WhiteBalanceAdjustment>([](auto& a) {
                           a.setTemperature(5200);
                           a.setTint(12);
                       });
                   },
                   {}},
        FilterCase{"ChannelMixerDefaults", [] { return applied<ChannelMixerAdjustment>(); }, {}},
        FilterCase{"FringeHueAlone",
                   [] { return applied<ChromaticAberrationAdjustment>([](auto& a) { a.setPurpleFringeHue(0.8); }); },
                   {}},
        FilterCase{"BlackAndWhiteWithoutWeights",
                   [] {
                       // With every weight at zero the filter is dropped. The default weights do
                       // produce one, as OwnColorFilters shows, so zero is the neutral state here
                       // and not the default.
                       return applied<BlackAndWhiteAdjustment>([](auto& a) {
                           a.setRed(0);
                           a.setGreen(0);
                           a.setBlue(0);
                       });
                   },
                   {}},
        FilterCase{"VignetteOnlyAfterCrop",
                   [] { return applied<VignetteAdjustment>([](auto& a) { a.setAmount(1.0); }); }, {}}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.label); });

// The two lists differ only by the gamma pair. In the linear stage the highlight and shadow filter
// sits between a power of 1/2.2 and one of 2.2; after decoding of a non-RAW photo it stands alone.
TEST(ToneFilters, LinearListWrapsHighlightsAndShadowsInGamma)
{
    const auto tone = applied<ToneAdjustment>([](auto& a) { a.setShadows(0.3); });
    expectFilters(tone->configuredLinearFilters(),
                  {{"CIGammaAdjust", {{"inputPower", kGammaIn}}},
                   {"CIHighlightShadowAdjust", {{"inputHighlightAmount", 1.0}, {"inputShadowAmount", 0.3}}},
                   {"CIGammaAdjust", {{"inputPower", 2.2}}}});
    // A RAW photo got its tone in the linear stage, so nothing may follow after decoding.
    EXPECT_TRUE(tone->configuredFiltersForImage(nullptr, true, false, 1.0).isEmpty());
    expectFilters(tone->configuredFiltersForImage(nullptr, false, false, 1.0),
                  {{"CIHighlightShadowAdjust", {{"inputHighlightAmount", 1.0}, {"inputShadowAmount", 0.3}}}});
}

TEST(ToneFilters, ExposureIsNoFilterAndDefaultsGiveNone)
{
    // Tone exposure must reach the picture by another way than these lists, unlike the depth
    // exposure, which becomes a CIExposureAdjust.
    const auto tone = applied<ToneAdjustment>([](auto& a) { a.setExposure(1.5); });
    EXPECT_TRUE(tone->configuredLinearFilters().isEmpty());
    EXPECT_TRUE(tone->configuredFiltersForImage(nullptr, false, false, 1.0).isEmpty());
}

TEST(ToneFilters, RecoveryComesFirst)
{
    ASSERT_TRUE(ownFilterRegistered(QStringLiteral("Recovery")));
    // Recovery alone brings no gamma pair even in the linear list, since highlights and shadows
    // are still neutral.
    auto tone = applied<ToneAdjustment>([](auto& a) { a.setRecovery(0.5); });
    expectFilters(tone->configuredLinearFilters(), {{"Recovery", {{"inputAmount", 0.5}, {"inputHighQuality", 0.0}}}});
    // The same object is changed between the two calls, so the list has to be built from the
    // current values. High quality mode shows up only as inputHighQuality going from 0.0 to 1.0.
    tone->setHighlights(0.6);
    tone->setHighQualityMode(true);
    expectFilters(tone->configuredFiltersForImage(nullptr, false, false, 1.0),
                  {{"Recovery", {{"inputAmount", 0.5}, {"inputHighQuality", 1.0}}},
                   {"CIHighlightShadowAdjust", {{"inputHighlightAmount", 0.6}, {"inputShadowAmount", 0.0}}}});
}

TEST(EnhanceFilters, EnhanceFiltersFollowTheUnsharpMaskInOrder)
{
    for (const char* name : {"DeepenFilter", "LightenFilter", "OverlayFilter"})
        ASSERT_TRUE(ownFilterRegistered(QString::fromLatin1(name)));
    // All four settings are moved so that the complete order is pinned; swapping two of these
    // filters would fail on the name at that position.
    const auto enhance = applied<EnhanceAdjustment>([](auto& a) {
        a.setDefinition(1.0);
        a.setDeepen(0.5);
        a.setLighten(0.5);
        a.setOverlay(0.5);
    });
    expectFilters(enhance->configuredLinearFilters(),
                  {{"CIUnsharpMask", {{"inputRadius", 60.0}, {"inputIntensity", 0.2}}},
                   {"DeepenFilter", {{"inputStrength", 0.5}}},
                   {"LightenFilter", {{"inputStrength", 0.5}}},
                   {"OverlayFilter", {{"inputStrength", 0.5}}}});
    EXPECT_TRUE(enhance->isClampingFilter());
}

TEST(ColorFilters, ChannelMixerMatrixRows)
{
    // Returns an empty list when the input holds no CIVector, so the comparison fails with both
    // lists printed and no null pointer is used.
    const auto vector = [](const CIFilterPtr& filter, const char* key) {
        const auto v = objectFromVariant<CIVector>(filter->valueForKey(QString::fromLatin1(key)));
        return v ? QList<double>{v->X(), v->Y(), v->Z(), v->W()} : QList<double>{};
    };
    // One bias of 0.1 is enough to bring the filter in, although the rows are still the identity.
    // With the defaults there is no filter.
    const auto mixer = applied<ChannelMixerAdjustment>([](auto& a) { a.setGreenChannel_bias(0.1); });
    QList<CIFilterPtr> filters = mixer->configuredLinearFilters();
    ASSERT_EQ(filters.size(), 1);
    EXPECT_EQ(filters[0]->name(), QStringLiteral("CIColorMatrix"));
    EXPECT_EQ(vector(filters[0], "inputRVector"), (QList<double>{1, 0, 0, 0}));
    EXPECT_EQ(vector(filters[0], "inputGVector"), (QList<double>{0, 1, 0, 0}));
    EXPECT_EQ(vector(filters[0], "inputBVector"), (QList<double>{0, 0, 1, 0}));
    EXPECT_EQ(vector(filters[0], "inputAVector"), (QList<double>{0, 0, 0, 1}));
    // The bias vector is indexed by output channel, so the green bias lands in its second
    // component.
    EXPECT_EQ(vector(filters[0], "inputBiasVector"), (QList<double>{0, 0.1, 0, 0}));
    EXPECT_TRUE(mixer->configuredFiltersForImage(nullptr, true, false, 1.0).isEmpty());

    // Each row lands in its own vector, the bias of every row in the bias vector.
    mixer->setRedChannel_green(0.2);
    // Within a row the component is the source channel: green's share in red is the second
    // component of inputRVector, and blue's share in green the third of inputGVector. The diagonal
    // stays at 1, and the green bias of 0.1 is still there from above.
    mixer->setGreenChannel_blue(0.3);
    mixer->setBlueChannel_red(0.4);
    mixer->setBlueChannel_bias(-0.5);
    filters = mixer->configuredFiltersForImage(nullptr, false, false, 1.0);
    ASSERT_EQ(filters.size(), 1);
    EXPECT_EQ(vector(filters[0], "inputRVector"), (QList<double>{1, 0.2, 0, 0}));
    EXPECT_EQ(vector(filters[0], "inputGVector"), (QList<double>{0, 1, 0.3, 0}));
    EXPECT_EQ(vector(filters[0], "inputBVector"), (QList<double>{0.4, 0, 1, 0}));
    EXPECT_EQ(vector(filters[0], "inputBiasVector"), (QList<double>{0, 0.1, -0.5, 0}));
}

TEST(ColorFilters, OwnColorFilters)
{
    ASSERT_TRUE(ownFilterRegistered(QStringLiteral("BlackAndWhiteFilter")));
    ASSERT_TRUE(ownFilterRegistered(QStringLiteral("ChromaticAberrationFilter")));
    // Needs no setting: the default weights, which add up to 1.0, already ask for a filter.
    const auto bw = applied<BlackAndWhiteAdjustment>();
    expectFilters(bw->configuredLinearFilters(),
                  {{"BlackAndWhiteFilter", {{"inputRed", 0.299}, {"inputGreen", 0.587}, {"inputBlue", 0.114}}}});
    EXPECT_TRUE(bw->configuredFiltersForImage(nullptr, true, false, 1.0).isEmpty());
    // The red/cyan amount brings the filter in; the hue without an amount does not, as
    // FringeHueAlone shows. An amount of 0.5 is expected at the filter as 1.5, while the hue
    // arrives unscaled.
    const auto ca = applied<ChromaticAberrationAdjustment>([](auto& a) {
        a.setRedCyanAmount(0.5);
        a.setPurpleFringeHue(0.8);
    });
    expectFilters(ca->configuredFiltersForImage(nullptr, false, false, 1.0),
                  {{"ChromaticAberrationFilter",
                    {{"inputRedCyanAmount", 1.5},
                     {"inputBlueYellowAmount", 0.0},
                     {"inputPurpleFringeHue", 0.8},
                     {"inputPurpleFringeAmount", 0.0}}}});
}

TEST(DepthFilters, BackgroundList)
{
    const auto depth = applied<DepthAdjustment>();
    EXPECT_TRUE(depth->configuredBGFilters().isEmpty());
    // Background values go only to the background list. The subject list has to stay empty, or the
    // background's highlights would change the subject as well.
    depth->setBg_highlights(0.8);
    expectFilters(depth->configuredBGFilters(),
                  {{"CIHighlightShadowAdjust", {{"inputHighlightAmount", 0.8}, {"inputShadowAmount", 0.0}}}});
    EXPECT_TRUE(depth->configuredSubjectFilters().isEmpty());
    EXPECT_EQ(depth->localizedName(), QStringLiteral("Depth Effect"));
}

TEST(VignetteFilter, SizedFromTheCroppedImage)
{
    // A plain color image has no bounds, so it is cropped to give the vignette a finite size to
    // work from.
    const CIImagePtr cropped = CIImage::imageWithColor(CIColor::colorWithRed(0.5, 0.5, 0.5))
                                   ->imageByCroppingToRect(CGRectMake(0, 0, 4000, 3000));
    const auto vignette = applied<VignetteAdjustment>();
    EXPECT_TRUE(vignette->configuredPostCropFilters(cropped, false, 1.0, CGRect{}).isEmpty());

    vignette->setAmount(1.0);
    // The expected numbers follow from the image alone: radius 2500 is half of the 5000 diagonal
    // of 4000 x 3000, and the center is its midpoint. The scale of 0.25 and the small rectangle
    // are passed to show that they do not shift the result.
    const QList<CIFilterPtr> filters = vignette->configuredPostCropFilters(cropped, true, 0.25, CGRectMake(1, 2, 3, 4));
    expectFilters(filters, {{"CIVignetteEffect", {{"inputIntensity", 1.0}, {"inputRadius", 2500.0}}}});
    const auto center = objectFromVariant<CIVector>(filters.value(0)->valueForKey(kCIInputCenterKey));
    ASSERT_TRUE(center);
    EXPECT_DOUBLE_EQ(center->X(), 2000.0);
    EXPECT_DOUBLE_EQ(center->Y(), 1500.0);

    // A zero radius switches the effect off even though the amount is still 1.0.
    vignette->setRadius(0.0);
    EXPECT_TRUE(vignette->configuredPostCropFilters(cropped, false, 1.0, CGRect{}).isEmpty());
}

} // namespace
