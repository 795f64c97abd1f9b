/*
 * Checks that adjustments keep their values through keyed archiving, copying and comparison, and
 * how they read archives with missing, out-of-range or wrongly typed values. A table with one
 * entry per class drives a shared round-trip test. For archives that the classes themselves would
 * not write, oldArchive() encodes a bare key map under the name of a real class, and decode() then
 * reads it as that class. Further tests pin the stored keys, the pasting of white balance and the
 * traits that classes report.
 */
#include "LumoraExtension/model/BasicsAdjustment.h"
#include "LumoraExtension/model/BlackAndWhiteAdjustment.h"
#include "LumoraExtension/model/ChannelMixerAdjustment.h"
#include "LumoraExtension/model/ChromaticAberrationAdjustment.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/DepthAdjustment.h"
#include "LumoraExtension/model/EnhanceAdjustment.h"
#include "LumoraExtension/model/SharpenAdjustment.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/model/VignetteAdjustment.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

/// Stands in for an adjustment written by an older version: the keys it is given, nothing else.
class OldArchive : public NSObject, public NSSecureCoding {
    LM_OBJECT(OldArchive)
public:
    // Archive key to value. The type held by the variant decides how the value is encoded, so a
    // test picks the stored type by the literal it writes.
    QVariantMap values;
    void encodeWithCoder(NSCoder& coder) const override
    {
        // Booleans and strings are picked out first because the last branch turns whatever is left
        // into a double. {"applied", true} is written as a bool, {"Exposure", 0.5} as a double and
        // {"Sharpen", "sharp"} as a string object.
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (it->metaType().id() == QMetaType::Bool)
                coder.encodeBool(it->toBool(), it.key());
            else if (it->metaType().id() == QMetaType::QString)
                coder.encodeObject(*it, it.key());
            else
                coder.encodeDouble(it->toDouble(), it.key());
        }
    }
};

// Builds an archive whose root object claims to be className but holds exactly the given keys, so
// that class's own decoder runs on it.
QByteArray oldArchive(const QString& className, const QVariantMap& values)
{
    NSKeyedArchiver archiver;
    // Has to come before encodeObject(), which writes the class name into the archive along with
    // the object.
    archiver.setClassName(className, QStringLiteral("OldArchive"));
    auto old = std::make_shared<OldArchive>();
    old->values = values;
    // A keyed archive's top object sits under "root", which is where unarchivedObjectOfClass()
    // looks for it.
    archiver.encodeObject(old, QStringLiteral("root"));
    return archiver.encodedData();
}

// Gives a null pointer when decoding fails, with the reason in error if the caller passed one.
template <typename A>
std::shared_ptr<A> decode(const QByteArray& data, NSError* error = nullptr)
{
    return NSKeyedUnarchiver::unarchivedObjectOfClass<A>(data, error);
}

// Per class: a value away from the defaults in every field; coding, copying and equality
// must carry each of them.
struct CodingCase {
    const char* label;
    // Makes a default, unapplied object. The test calls it twice, for the one it changes and for
    // the one it compares with.
    std::function<AdjustmentPtr()> make;
    // Must move every parameter off its default. The test goes through the parameters one by one
    // and fails on any that was left alone.
    std::function<void(Adjustment&)> changeAll;
    std::function<AdjustmentPtr(const QByteArray&)> decode;
};

// Hides the class behind std::function so that one table can hold them all. The static_cast is
// valid only because changeAll is handed objects that the same case's make created. The callback
// is captured by value, since the cases outlive this call.
template <typename A>
CodingCase codingCase(const char* label, std::function<void(A&)> change)
{
    return {label, [] { return std::make_shared<A>(); }, [change](Adjustment& a) { change(static_cast<A&>(a)); },
            [](const QByteArray& data) -> AdjustmentPtr { return decode<A>(data); }};
}

class Coding : public testing::TestWithParam<CodingCase> {};

// Compares a default object, a changed one, its decoded archive and its copies. Equality is itself
// under test, so both directions are checked: equal where nothing differs, unequal where a single
// field does.
TEST_P(Coding, RoundTripCopyAndEquality)
{
    const CodingCase& c = GetParam();
    const AdjustmentPtr fresh = c.make();
    const AdjustmentPtr changed = c.make();
    changed->setApplied(true);
    c.changeAll(*changed);
    EXPECT_FALSE(changed->isEqual(fresh.get()));

    // The archive is made with secure coding required. The error is checked before the data is
    // used, so a failure to encode is not mistaken for one to decode.
    NSError error;
    const QByteArray data = NSKeyedArchiver::archivedDataWithRootObject(changed, true, &error);
    ASSERT_TRUE(error.isNull()) << qPrintable(error.localizedDescription());
    const AdjustmentPtr back = c.decode(data);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(changed.get())) << qPrintable(back->description());
    EXPECT_TRUE(back->applied());

    // Each field on its own breaks equality, and a copy does not follow its original.
    for (const QString& key : fresh->parameters().keys()) {
        // Starts again from a default copy for every key, so exactly one field differs. A field
        // that isEqual() forgets is then named in the failure.
        const AdjustmentPtr one = fresh->copy();
        ASSERT_TRUE(one->setParameterValue(key, changed->parameterValue(key)));
        EXPECT_FALSE(one->isEqual(fresh.get())) << qPrintable(key);
    }
    // The copy is taken before the original is changed again, which is what makes the checks below
    // meaningful.
    const AdjustmentPtr copy = changed->copy();
    EXPECT_TRUE(copy->isEqual(changed.get()));
    const QString firstKey = fresh->parameters().keys().value(0);
    // Puts one field of the original back to its default. The copy and the decoded object must
    // still agree with each other and no longer with the original; a copy sharing state with it
    // would fail here.
    changed->setParameterValue(firstKey, fresh->parameterValue(firstKey));
    EXPECT_TRUE(back->isEqual(copy.get()));
    EXPECT_FALSE(copy->isEqual(changed.get()));
}

// The values are picked to differ from the defaults and, within a class, mostly from each other,
// so that a field read from its neighbour's key does not pass unnoticed.
INSTANTIATE_TEST_SUITE_P(
    Parametric, Coding,
    testing::Values(codingCase<WhiteBalanceAdjustment>("WhiteBalance",
                                                       [](auto& a) {
                                                           // The chosen values and the photo's own defaults are
                                                           // separate fields, so both pairs are stored and
                                                           // compared.
                                                           a.setAutoWB(true);
                                                           a.setTemperature(5200);
                                                           a.setTemperatureDefault(4800);
                                                           a.setTint(-7);
                                                           a.setTintDefault(3);
                                                       }),
                    codingCase<ToneAdjustment>("Tone",
                                               [](auto& a) {
                                                   a.setExposure(-0.7);
                                                   // Decoding raises highlights below 0.25 and lowers
                                                   // shadows above 1.0. These two lie inside those
                                                   // limits and therefore come back unchanged.
                                                   a.setHighlights(0.4);
                                                   a.setShadows(0.3);
                                                   a.setRecovery(0.5);
                                               }),
                    codingCase<BasicsAdjustment>("Basics",
                                                 [](auto& a) {
                                                     a.setBrightness(1.2);
                                                     a.setContrast(1.8);
                                                     a.setSaturation(0.1);
                                                     a.setVibrancy(0.25);
                                                 }),
                    codingCase<EnhanceAdjustment>("Enhance",
                                                  [](auto& a) {
                                                      a.setDefinition(1);
                                                      a.setDeepen(0.2);
                                                      a.setLighten(0.3);
                                                      a.setOverlay(0.4);
                                                  }),
                    codingCase<SharpenAdjustment>("Sharpen", [](auto& a) { a.setSharpen(0.9); }),
                    codingCase<DepthAdjustment>("Depth",
                                                [](auto& a) {
                                                    // Subject and background carry different numbers,
                                                    // 0.7 and 0.6 for highlights, 0.2 and -0.3 for
                                                    // shadows, so mixing up the two groups breaks
                                                    // equality.
                                                    a.setApplyBlur(true);
                                                    a.setDepthEffect(2);
                                                    a.setExposure(0.5);
                                                    a.setHighlights(0.7);
                                                    a.setShadows(0.2);
                                                    a.setBg_highlights(0.6);
                                                    a.setBg_shadows(-0.3);
                                                }),
                    codingCase<ChannelMixerAdjustment>("ChannelMixer",
                                                       [](auto& a) {
                                                           // Twelve different values, one per matrix entry and
                                                           // bias. The diagonal has to leave its default of 1
                                                           // as well, hence 0.9, 0.5 and -0.2.
                                                           a.setRedChannel_red(0.9);
                                                           a.setRedChannel_green(0.1);
                                                           a.setRedChannel_blue(0.2);
                                                           a.setRedChannel_bias(0.3);
                                                           a.setGreenChannel_red(0.4);
                                                           a.setGreenChannel_green(0.5);
                                                           a.setGreenChannel_blue(0.6);
                                                           a.setGreenChannel_bias(0.7);
                                                           a.setBlueChannel_red(0.8);
                                                           a.setBlueChannel_green(-0.1);
                                                           a.setBlueChannel_blue(-0.2);
                                                           a.setBlueChannel_bias(-0.3);
                                                       }),
                    codingCase<BlackAndWhiteAdjustment>("BlackAndWhite",
                                                        [](auto& a) {
                                                            a.setRed(0.5);
                                                            a.setGreen(0.3);
                                                            a.setBlue(0.2);
                                                        }),
                    codingCase<ChromaticAberrationAdjustment>("ChromaticAberration",
                                                              [](auto& a) {
                                                                  a.setRedCyanAmount(0.5);
                                                                  a.setBlueYellowAmount(-0.5);
                                                                  a.setPurpleFringeHue(0.8);
                                                                  a.setPurpleFringeAmount(0.6);
                                                              }),
                    codingCase<VignetteAdjustment>("Vignette",
                                                   [](auto& a) {
                                                       a.setAmount(-0.6);
                                                       a.setRadius(0.3);
                                                       // The coordinates differ from each other, so
                                                       // swapping x and y on one side only would be
                                                       // noticed.
                                                       a.setCenter({0.25, 0.75});
                                                   })),
    [](const testing::TestParamInfo<CodingCase>& info) { return std::string(info.param.label); });

// These strings are how saved data finds its fields. Renaming one would make existing archives
// read as if the value were missing.
TEST(ParametricCoding, ArchiveKeysAreTheStoredOnes)
{
    // The lists are compared in order, so parameters() has to keep its keys in a fixed sequence as
    // well as under the right names.
    const auto keys = [](const Adjustment& a) { return a.parameters().keys(); };
    EXPECT_EQ(keys(WhiteBalanceAdjustment()),
              QStringList({"Temperature", "Tint", "Temperature Default", "Tint Default", "Auto WB"}));
    EXPECT_EQ(keys(ToneAdjustment()), QStringList({"Exposure", "Highlights", "Shadows", "Recovery"}));
    EXPECT_EQ(keys(BasicsAdjustment()), QStringList({"Brightness", "Contrast", "Saturation", "Vibrancy"}));
    EXPECT_EQ(keys(EnhanceAdjustment()), QStringList({"Definition", "Deepen", "Lighten", "Overlay"}));
    EXPECT_EQ(keys(SharpenAdjustment()), QStringList({"Sharpen"}));
    // "Blur Effect" and "Blur" are two separate keys: the second one holds the applyBlur switch,
    // as OlderDataMissingKeysReadZero shows.
    EXPECT_EQ(keys(DepthAdjustment()), QStringList({"Blur Effect", "Exposure", "Highlights", "Shadows",
                                                    "BG Highlights", "BG Shadows", "Blur"}));
    EXPECT_EQ(keys(ChannelMixerAdjustment()),
              QStringList({"Red Channel Red Component", "Red Channel Green Component", "Red Channel Blue Component",
                           "Red Channel Bias Component", "Green Channel Red Component",
                           "Green Channel Green Component", "Green Channel Blue Component",
                           "Green Channel Bias Component", "Blue Channel Red Component", "Blue Channel Green Component",
                           "Blue Channel Blue Component", "Blue Channel Bias Component"}));
    EXPECT_EQ(keys(BlackAndWhiteAdjustment()), QStringList({"Red", "Green", "Blue"}));
    EXPECT_EQ(keys(ChromaticAberrationAdjustment()),
              QStringList({"Red Cyan Amount", "Blue Yellow Amount", "Purple Fringe Hue", "Purple Fringe Amount"}));
    EXPECT_EQ(keys(VignetteAdjustment()), QStringList({"Amount", "Radius", "Center"}));
}

// A missing number reads as zero and not as the class default, unless a limit lifts it. New code
// that adds a key has to expect that zero from older data.
TEST(ParametricCoding, OlderDataMissingKeysReadZero)
{
    // A tone adjustment from before highlights were stored: the floor keeps it usable.
    const auto tone = decode<ToneAdjustment>(
        oldArchive("ToneAdjustment", {{"name", "Tone"}, {"applied", true}, {"Exposure", 0.5}}));
    ASSERT_TRUE(tone);
    EXPECT_TRUE(tone->applied());
    EXPECT_EQ(tone->exposure(), 0.5);
    // The missing key reads as 0.0, which is then raised to the lower limit of 0.25. Shadows and
    // recovery have no such floor above zero and stay at 0.0.
    EXPECT_EQ(tone->highlights(), 0.25);
    EXPECT_EQ(tone->shadows(), 0.0);
    EXPECT_EQ(tone->recovery(), 0.0);

    // Numbers outside the range are limited and do not fail the decoding: 0.1 becomes 0.25 and 1.5
    // becomes 1.0.
    const auto limited =
        decode<ToneAdjustment>(oldArchive("ToneAdjustment", {{"Highlights", 0.1}, {"Shadows", 1.5}}));
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->highlights(), 0.25);
    EXPECT_EQ(limited->shadows(), 1.0);
    // This archive holds no name, and the class supplies its own.
    EXPECT_EQ(limited->name(), QStringLiteral("Tone"));

    const auto wb = decode<WhiteBalanceAdjustment>(oldArchive("WhiteBalanceAdjustment", {{"Temperature", 5000.0}}));
    ASSERT_TRUE(wb);
    EXPECT_EQ(wb->temperature(), 5000.0);
    // The photo's own default is not filled in from the stored temperature of 5000.
    EXPECT_EQ(wb->temperatureDefault(), 0.0);
    EXPECT_FALSE(wb->autoWB());

    const auto vignette = decode<VignetteAdjustment>(oldArchive("VignetteAdjustment", {{"Amount", 1.0}}));
    ASSERT_TRUE(vignette);
    // A radius of zero also means that such a vignette draws nothing, even with its amount of 1.0.
    EXPECT_EQ(vignette->radius(), 0.0);
    EXPECT_EQ(vignette->center(), (CGPoint{0, 0}));

    const auto depth = decode<DepthAdjustment>(oldArchive("DepthAdjustment", {{"Blur", true}}));
    ASSERT_TRUE(depth);
    // Only "Blur" is stored, so the switch is on while the effect value stays at zero.
    EXPECT_TRUE(depth->applyBlur());
    EXPECT_EQ(depth->depthEffect(), 0.0);
    // No floor here: background highlights stay at 0.0, where the tone adjustment's highlights
    // would be raised to 0.25.
    EXPECT_EQ(depth->bg_highlights(), 0.0);

    const auto basics = decode<BasicsAdjustment>(oldArchive("BasicsAdjustment", {{"Contrast", 1.5}}));
    ASSERT_TRUE(basics);
    EXPECT_EQ(basics->contrast(), 1.5);
    // Zero and not the neutral 1.0 of a new object, so data without this key decodes to no
    // saturation.
    EXPECT_EQ(basics->saturation(), 0.0);

    // A mixer missing its diagonal reads zero weights: a black image, as older data had it.
    const auto mixer = decode<ChannelMixerAdjustment>(
        oldArchive("ChannelMixerAdjustment", {{"Red Channel Red Component", 0.5}}));
    ASSERT_TRUE(mixer);
    EXPECT_EQ(mixer->redChannel_red(), 0.5);
    // A new mixer has 1 here; the identity is not restored for keys that the archive lacks.
    EXPECT_EQ(mixer->greenChannel_green(), 0.0);
}

// Unlike numbers that are merely out of range, a value that is no usable number or has the wrong
// type makes the whole object fail: the result is null and the error is set.
TEST(ParametricCoding, HostileValuesFailDecodingWithoutACrash)
{
    NSError error;
    EXPECT_FALSE(decode<ToneAdjustment>(
        oldArchive("ToneAdjustment", {{"Shadows", std::numeric_limits<double>::quiet_NaN()}}), &error));
    EXPECT_FALSE(error.isNull());
    // Cleared before each attempt, so that the check after it cannot pass on the error left by the
    // previous one.
    error = {};
    EXPECT_FALSE(decode<SharpenAdjustment>(oldArchive("SharpenAdjustment", {{"Sharpen", "sharp"}}), &error));
    EXPECT_FALSE(error.isNull());
    error = {};
    // The name is compared with the class: "Tone" in a basics adjustment is refused, whereas a
    // missing name is accepted.
    EXPECT_FALSE(decode<BasicsAdjustment>(oldArchive("BasicsAdjustment", {{"name", "Tone"}}), &error));
    EXPECT_FALSE(error.isNull());

    // The crop's angle alone reads a number that is not finite as none, and keeps the rest.
    for (const double angle : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
        error = {};
        // The second key is there to show that decoding goes on after the bad angle and does not
        // fall back to an empty object.
        const auto crop = decode<CropAdjustment>(
            oldArchive("CropAdjustment", {{"Angle", angle}, {"Constrain", false}}), &error);
        ASSERT_TRUE(crop) << error.localizedDescription().toStdString();
        EXPECT_EQ(crop->straightenAngle(), 0.0);
        EXPECT_FALSE(crop->constrainCrop());
    }
    error = {};
    // The exception covers numbers only. Text in place of the angle still fails the decoding.
    EXPECT_FALSE(decode<CropAdjustment>(oldArchive("CropAdjustment", {{"Angle", "level"}}), &error));
    EXPECT_FALSE(error.isNull());
}

TEST(ParametricCoding, PastingWhiteBalanceKeepsThePhotosOwnDefaults)
{
    // Target and source get different values in both default fields, so it is visible whose
    // defaults survive the paste.
    WhiteBalanceAdjustment target;
    target.setTemperatureDefault(4800);
    target.setTintDefault(4);
    WhiteBalanceAdjustment source;
    source.setApplied(true);
    source.setAutoWB(true);
    source.setTemperature(5200);
    source.setTint(-10);
    source.setTemperatureDefault(6500);
    source.setTintDefault(20);
    // Takes over the applied state, the automatic switch, temperature and tint, but neither
    // default. Those describe the target's own photo: 4800 and 4 stay, and 6500 and 20 are not
    // copied.
    target.replaceParameters(source);
    EXPECT_TRUE(target.applied());
    EXPECT_TRUE(target.autoWB());
    // Follows from the automatic switch that came with the paste; a new white balance adjustment
    // reports false.
    EXPECT_TRUE(target.needsAutoCalculation());
    EXPECT_EQ(target.temperature(), 5200.0);
    EXPECT_EQ(target.tint(), -10.0);
    EXPECT_EQ(target.temperatureDefault(), 4800.0);
    EXPECT_EQ(target.tintDefault(), 4.0);
    // Equality includes the defaults, so the two differ even though the pasted values match.
    EXPECT_FALSE(target.isEqual(&source));

    // Another class changes nothing.
    ToneAdjustment tone;
    // The source's class does not match, so the call has to leave everything alone, including the
    // applied flag that the source has set.
    tone.replaceParameters(source);
    EXPECT_TRUE(tone.isEqual(ToneAdjustment().copy().get()));
}

// Asked of freshly made objects, so these answers belong to the class and do not depend on any
// value being set or on the adjustment being applied.
TEST(ParametricCoding, ClassTraits)
{
    EXPECT_TRUE(WhiteBalanceAdjustment().isAdvancedAdjustment());
    EXPECT_TRUE(DepthAdjustment().isAdvancedAdjustment());
    EXPECT_TRUE(VignetteAdjustment().isAdvancedAdjustment2());
    EXPECT_TRUE(BlackAndWhiteAdjustment().isAdvancedAdjustment2());
    EXPECT_TRUE(ChromaticAberrationAdjustment().isAdvancedAdjustment2());
    // True with all values at their defaults, when the adjustment has no filters to give; a caller
    // cannot take it as a sign that there is work to do.
    EXPECT_TRUE(EnhanceAdjustment().isClampingFilter());
    EXPECT_FALSE(BasicsAdjustment().isClampingFilter());
    // The automatic calculation is off until autoWB is set, as the pasting test shows.
    EXPECT_FALSE(WhiteBalanceAdjustment().needsAutoCalculation());
}

} // namespace
