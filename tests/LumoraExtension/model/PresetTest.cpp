/*
 * Checks how a Preset compares, copies and survives archiving, and compares the built-in presets
 * with a table of their expected settings. Bad input is produced by a small archivable class that
 * calls itself "Preset" and writes whatever keys a test hands it, so the real decoder meets
 * contents that Preset itself would not write. Refusals are read from three places: the returned
 * pointer, the error object and the log lines caught for the length of a scope. For the built-in
 * presets, each table row is turned into a fresh adjustment and compared as a whole, which also
 * catches settings that should have stayed at their defaults.
 */
#include "LumoraExtension/foundation/Utilities.h"
#include "LumoraExtension/model/BasicsAdjustment.h"
#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/DefaultPresets.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/model/VignetteAdjustment.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSLog.h"

#include <QPointF>
#include <gtest/gtest.h>

namespace {

/// Writes an archive that names the class "Preset" with exactly the keys given, so that
/// tests can build archives our own Preset would never write.
class RawPresetArchive : public NSObject, public NSCoding {
public:
    explicit RawPresetArchive(QVariantMap keys) : m_keys(std::move(keys)) {}
    // The archive records this name, so decoding creates a real Preset from the keys and not an
    // object of this class.
    QString className() const override { return QStringLiteral("Preset"); }
    void encodeWithCoder(NSCoder& coder) const override
    {
        for (auto it = m_keys.cbegin(); it != m_keys.cend(); ++it) {
            // The type of the value picks the encoding. Integers have to be given as qint64, as in
            // qint64(2), because a plain int would be written as an object.
            if (it->typeId() == QMetaType::LongLong)
                coder.encodeInteger(it->toLongLong(), it.key());
            else
                coder.encodeObject(*it, it.key());
        }
    }

private:
    QVariantMap m_keys;
};

QByteArray rawArchive(const QVariantMap& keys)
{
    return NSKeyedArchiver::archivedDataWithRootObject(variantFromObject(std::make_shared<RawPresetArchive>(keys)));
}

// One element of a preset's "adjustments" array: a class name beside the separately archived bytes
// of the adjustment. The two are passed independently so that a test can make them disagree.
QVariantMap entry(const QString& className, const QByteArray& data)
{
    return {{QStringLiteral("adjustment class"), className}, {QStringLiteral("adjustment data"), data}};
}

QByteArray archiveOf(const AdjustmentPtr& adjustment) { return Utilities::archivedDataWithRootObject(adjustment, false, nullptr); }

// A new adjustment at its defaults apart from being switched on. Two calls give distinct objects
// that compare equal, which the equality tests rely on.
template <typename A>
std::shared_ptr<A> applied()
{
    auto a = std::make_shared<A>();
    a->setApplied(true);
    return a;
}

QStringList classNames(const QList<AdjustmentPtr>& adjustments)
{
    QStringList names;
    for (const AdjustmentPtr& a : adjustments)
        names << a->className();
    return names;
}

// Collects log lines from its construction until the end of the scope, then puts the previous
// handler back. The handler holds this object's address, so a Captured must stay where it was
// created.
struct Captured {
    QStringList lines;
    // Declared after lines on purpose: members are initialized in order, so the list already
    // exists when the handler that fills it is installed.
    NSLogHandler previous = setNSLogHandler([this](const QString& line) { lines << line; });
    ~Captured() { setNSLogHandler(previous); }
};

} // namespace

// Fixes the defaults of a blank preset and the meaning of equality: name, version and the content
// of the adjustments all count, while object identity does not.
TEST(Preset, DefaultsCopyEqualityAndHash)
{
    Preset blank;
    EXPECT_EQ(blank.name(), QStringLiteral("Anonymous Preset"));
    EXPECT_EQ(blank.version(), 1);
    EXPECT_TRUE(blank.adjustments().isEmpty());

    auto tone = applied<ToneAdjustment>();
    auto preset = std::make_shared<Preset>(QStringLiteral("Warm"), QList<AdjustmentPtr>{tone});
    PresetPtr copy = preset->copy();
    ASSERT_TRUE(copy && copy != preset);
    EXPECT_TRUE(copy->isEqual(preset.get()));
    EXPECT_EQ(copy->hash(), preset->hash());
    EXPECT_EQ(copy->adjustments().first(), tone); // the objects are shared, the array is not
    // Replacing the copy's array leaves the source with its one adjustment. Changing the shared
    // tone object, by contrast, would show up in both presets.
    copy->setAdjustments({});
    EXPECT_EQ(preset->adjustments().size(), 1);

    // Each field counts, names exactly; a renamed preset hashes apart.
    const auto variant = [&](auto change) {
        // Starts from a new copy on each call, so the changes tried below do not add up.
        PresetPtr other = preset->copy();
        change(*other);
        return other;
    };
    // Equality respects case, unlike the clash check made when PresetManager saves a preset.
    EXPECT_FALSE(variant([](Preset& p) { p.setName(QStringLiteral("warm")); })->isEqual(preset.get()));
    EXPECT_FALSE(variant([](Preset& p) { p.setVersion(0); })->isEqual(preset.get()));
    auto otherTone = applied<ToneAdjustment>();
    otherTone->setExposure(0.5);
    EXPECT_FALSE(variant([&](Preset& p) { p.setAdjustments({otherTone}); })->isEqual(preset.get()));
    // Holds a different tone object with the same content, which shows that adjustments are
    // compared by value and not by pointer.
    EXPECT_TRUE(variant([](Preset& p) { p.setAdjustments({applied<ToneAdjustment>()}); })->isEqual(preset.get()));
    EXPECT_FALSE(preset->isEqual(tone.get()));
    EXPECT_TRUE(preset->description().startsWith(QStringLiteral("name = Warm, version = 1, adjustments = (")));
}

// The order of the adjustments is part of a preset and must come back unchanged. BasicsAdjustment
// is built without being switched on explicitly, so the four are not all set up alike.
TEST(Preset, RoundTripKeepsOrderAndContent)
{
    auto vignette = applied<VignetteAdjustment>();
    auto tone = applied<ToneAdjustment>();
    tone->setShadows(0.4);
    auto rft = applied<RFTAdjustment>();
    rft->setBoost(0.25);
    // Not in application order: a preset keeps the order it was given.
    Preset preset(QStringLiteral("Mixed"), {vignette, tone, std::make_shared<BasicsAdjustment>(), rft});

    const QByteArray data = preset.archivedData();
    PresetPtr decoded = Preset::presetWithData(data);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(&preset));
    EXPECT_EQ(classNames(decoded->adjustments()),
              (QStringList{"VignetteAdjustment", "ToneAdjustment", "BasicsAdjustment", "RFTAdjustment"}));
    // A second trip through the archive, to show that a decoded preset writes out everything it
    // was read with.
    PresetPtr again = Preset::presetWithData(decoded->archivedData());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isEqual(&preset));
}

// Version 1 is the newest that can be read and there is no lower limit. A name is required and has
// to be non-empty text.
TEST(Preset, DecodingRefusesBadNamesAndNewerVersions)
{
    const QVariantList noAdjustments;
    struct Case {
        const char* what;
        QVariantMap keys;
        bool accepted;
        // Looked at only in accepted rows; the zeros in the refused ones carry no meaning.
        qint64 version;
    };
    // Rows 2 and 7 are refused for their version alone, since the name "P" is fine. Leaving the
    // version out reads as 0 and is accepted, and -3 is accepted and kept as it is.
    const Case cases[] = {
        {"version 2", {{"name", "P"}, {"version", qint64(2)}, {"adjustments", noAdjustments}}, false, 0},
        {"version 7", {{"name", "P"}, {"version", qint64(7)}}, false, 0},
        {"empty name", {{"name", ""}, {"version", qint64(1)}}, false, 0},
        {"no name", {{"version", qint64(1)}}, false, 0},
        {"name not text", {{"name", QVariantList{"P"}}, {"version", qint64(1)}}, false, 0},
        {"no version reads 0", {{"name", "P"}}, true, 0},
        {"older version", {{"name", "P"}, {"version", qint64(-3)}}, true, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Captured log;
        NSError error;
        PresetPtr preset = Preset::presetWithData(rawArchive(c.keys), &error);
        EXPECT_EQ(bool(preset), c.accepted);
        // The error stays null even when the preset is refused, because the archive itself was
        // readable. A caller has to test the returned pointer and cannot rely on the error.
        EXPECT_TRUE(error.isNull()) << error.localizedDescription().toStdString();
        if (preset) {
            EXPECT_EQ(preset->version(), c.version);
        }
        // Checked in both directions: version 7 must log the line ending in "(7)", and a row
        // refused for its name must not log it. A row without a version gives 0 here and counts as
        // not too new.
        const bool tooNew = c.keys.value("version").toLongLong() >= 2;
        EXPECT_EQ(log.lines.contains(QStringLiteral("preset is too new for this version (%1)")
                                         .arg(c.keys.value("version").toLongLong())),
                  tooNew);
    }
}

// One bad entry costs only itself. The preset still decodes, and the entries that can be read keep
// their relative order.
TEST(Preset, UndecodableAdjustmentsAreDroppedAndTheRestKept)
{
    auto tone = applied<ToneAdjustment>();
    auto basics = applied<BasicsAdjustment>();
    // Six entries, each bad one failing differently: an unknown class with valid bytes, a known
    // class that is not an adjustment, a valid class with unreadable bytes, and an element of the
    // wrong type. The first and the last are good, so two remain.
    const QVariantList entries{
        entry("ToneAdjustment", archiveOf(tone)),
        entry("NoSuchAdjustment", archiveOf(tone)),                         // class this build lacks
        entry("EditModel", Utilities::archivedDataWithRootObject(std::make_shared<EditModel>(), false, nullptr)),
        entry("BasicsAdjustment", QByteArray("not an archive")),
        QVariant(QStringLiteral("not a dictionary")),
        entry("BasicsAdjustment", archiveOf(basics)),
    };
    Captured log;
    PresetPtr preset = Preset::presetWithData(rawArchive({{"name", "P"}, {"version", qint64(1)}, {"adjustments", entries}}));
    ASSERT_TRUE(preset);
    // Has to be an ASSERT, as the next two lines index into the list.
    ASSERT_EQ(classNames(preset->adjustments()), (QStringList{"ToneAdjustment", "BasicsAdjustment"}));
    EXPECT_TRUE(preset->adjustments()[0]->isEqual(tone.get()));
    EXPECT_TRUE(preset->adjustments()[1]->isEqual(basics.get()));
}

// An archive may name presets inside plain arrays and dictionaries and nothing else. A single
// object of another class refuses the whole archive, even when a valid preset stands beside it.
TEST(Preset, ArchivesNamingOtherClassesAreRefused)
{
    // A root that is not a preset, and a list smuggling another object in beside presets.
    const QByteArray model = Utilities::archivedDataWithRootObject(std::make_shared<EditModel>(), false, nullptr);
    const QVariantList mixed{variantFromObject(DefaultPresets::wbPreset1()), variantFromObject(std::make_shared<EditModel>())};
    const QByteArray list = Utilities::archivedDataWithRootObject(QVariant(mixed), false, nullptr);
    for (const QByteArray& data : {model, list, QByteArray("garbage")}) {
        Captured log;
        NSError error;
        EXPECT_FALSE(Preset::unarchivedPresetArchive(data, &error).isValid());
        EXPECT_FALSE(error.isNull());
        EXPECT_FALSE(Preset::presetWithData(data));
        // Checked after both calls, so the line may come from either of them.
        EXPECT_FALSE(log.lines.isEmpty());
    }
    // Presets in plain arrays and dictionaries pass.
    const QVariantList presets{variantFromObject(DefaultPresets::wbPreset1()), variantFromObject(DefaultPresets::infrared())};
    // The result is the archive's root as it was stored, here an array, and it is up to the caller
    // to take the presets out of it.
    const QVariant root = Preset::unarchivedPresetArchive(Utilities::archivedDataWithRootObject(QVariant(presets), false, nullptr));
    EXPECT_EQ(objectsFromVariantList<Preset>(root.toList()).size(), 2);
}

namespace {

// One expected adjustment in the table below. Settings that are not listed are expected at their
// defaults, so an empty parameter map stands for an adjustment that is merely switched on.
struct Step {
    const char* className;
    QVariantMap parameters; // archive keys; for RAW fine tuning, keys of its RAW dictionary
    // Points to place between the two end points that expectedAdjustment() adds itself. Leave it
    // empty for classes without curves, because the cast made for it there is used unchecked.
    QList<QPointF> masterKnots = {};
};

// One preset of the table; its steps must be listed in the order in which the preset holds its
// adjustments.
struct BuiltIn {
    const char* name;
    QList<Step> steps;
};

/// The adjustment a row describes: a fresh one of the class, named values set, switched on.
AdjustmentPtr expectedAdjustment(const AdjustmentPtr& like, const Step& step)
{
    // The class is taken from the actual adjustment and not from the row, so a wrong class would
    // go unnoticed here. The caller compares class names separately for that reason.
    AdjustmentPtr expected = like->parameters().create();
    expected->setApplied(true);
    // RAW fine tuning keeps its values in a dictionary of its own, so the whole map is handed over
    // at once and the parameter and curve steps below are skipped.
    if (auto rft = std::dynamic_pointer_cast<RFTAdjustment>(expected)) {
        rft->setRawKeys(step.parameters);
        return expected;
    }
    // A name or value the adjustment does not take is reported as a failure, so a misspelt key in
    // the table cannot pass silently as a default.
    for (auto it = step.parameters.cbegin(); it != step.parameters.cend(); ++it)
        EXPECT_TRUE(expected->setParameterValue(it.key(), *it)) << it.key().toStdString();
    if (!step.masterKnots.isEmpty()) {
        auto curves = std::dynamic_pointer_cast<LevelsCurvesAdjustment>(expected);
        // The end points (0,0) and (1,1) are added around the listed knots. "Invert Image" with
        // knots (0,1) and (1,0) thus becomes four points: (0,0), (0,1), (1,0), (1,1).
        CurvePointArray master{CurvePoint::curvePointWithPoint({0, 0}, true)};
        for (const QPointF& p : step.masterKnots)
            master << CurvePoint::curvePointWithPoint({p.x(), p.y()}, false);
        master << CurvePoint::curvePointWithPoint({1, 1}, true);
        curves->replaceCurvePointArray(master, 0);
    }
    return expected;
}

} // namespace

// The table states the expected settings independently of DefaultPresets, so a deliberate change
// to a built-in preset has to be made here too.
TEST(DefaultPresets, BuiltInPresetsInOrderWithTheirParameters)
{
    // Reading a row: "Brighten Shadows" is a ToneAdjustment with Shadows 0.3 followed by a
    // BasicsAdjustment with Vibrancy 0.15, both switched on and otherwise at their defaults.
    const QList<BuiltIn> table{
        {"Auto White Balance", {{"WhiteBalanceAdjustment", {{"Auto WB", true}}}}},
        {"Auto Levels (RGB)", {{"LevelsAdjustment", {{"Auto Algorithm", 2}}}}},
        {"Auto Curves (RGB)", {{"CurvesAdjustment", {{"Auto Algorithm", 2}}}}},
        {"Fix Overexposure (RAW)",
         {{"RFTAdjustment", {{"inputBoost", 0.5}}},
          {"ToneAdjustment", {{"Shadows", 0.2}, {"Recovery", 0.5}}},
          {"BasicsAdjustment", {{"Vibrancy", 0.15}}}}},
        {"Hold Highlights", {{"ToneAdjustment", {{"Recovery", 0.5}, {"Highlights", 0.75}}}}},
        {"Brighten Shadows", {{"ToneAdjustment", {{"Shadows", 0.3}}}, {"BasicsAdjustment", {{"Vibrancy", 0.15}}}}},
        {"RAW Lighten",
         {{"RFTAdjustment", {{"inputBoost", 0.75}, {"inputBoostShadowAmount", 1.0}, {"inputBias", 0.0}}},
          {"ToneAdjustment", {{"Highlights", 0.75}, {"Shadows", 0.25}}},
          {"EnhanceAdjustment", {{"Deepen", 0.2}, {"Lighten", 0.2}}},
          {"CurvesAdjustment", {{"Use Gray", false}}, {{0, 0}, {0.5, 0.537125}, {1, 1}}}}},
        {"RAW: Underexpose",
         {{"RFTAdjustment", {{"inputBoost", 0.0}, {"inputBias", 0.0}, {"inputBoostShadowAmount", 1.0}}},
          {"ToneAdjustment", {{"Exposure", -1.0}}}}},
        {"White Balance - Daylight", {{"WhiteBalanceAdjustment", {{"Temperature", 5500}, {"Tint", 10}}}}},
        {"White Balance - Cloudy", {{"WhiteBalanceAdjustment", {{"Temperature", 6500}, {"Tint", 10}}}}},
        {"White Balance - Shade", {{"WhiteBalanceAdjustment", {{"Temperature", 7500}, {"Tint", 10}}}}},
        {"White Balance - Tungsten", {{"WhiteBalanceAdjustment", {{"Temperature", 2850}, {"Tint", 0}}}}},
        {"White Balance - Fluorescent", {{"WhiteBalanceAdjustment", {{"Temperature", 3800}, {"Tint", 21}}}}},
        {"White Balance - Flash", {{"WhiteBalanceAdjustment", {{"Temperature", 5500}, {"Tint", 0}}}}},
        {"Low Contrast (Grade 0)",
         {{"RFTAdjustment", {{"inputBias", 1.73}}}, {"BasicsAdjustment", {{"Contrast", 0.3}}}, {"BlackAndWhiteAdjustment", {}}}},
        {"Higher Contrast (Grade 2)",
         {{"RFTAdjustment", {{"inputBias", -0.62}}}, {"ToneAdjustment", {{"Recovery", 0.05}}}, {"BlackAndWhiteAdjustment", {}}}},
        {"High Contrast (Grade 5)",
         {{"RFTAdjustment", {{"inputBias", 6.6}}},
          {"ToneAdjustment", {{"Exposure", 0.23}, {"Recovery", 1.0}}},
          {"BasicsAdjustment", {{"Contrast", 2.0}}},
          {"BlackAndWhiteAdjustment", {}}}},
        {"Infrared Simulation", {{"BlackAndWhiteAdjustment", {{"Red", 0.4}, {"Green", 1.5}, {"Blue", 0.0}}}}},
        {"Invert Image", {{"CurvesAdjustment", {}, {{0, 1}, {1, 0}}}}},
    };

    const QList<PresetPtr> presets = DefaultPresets::defaultPresets();
    // Stops the test when the counts differ, as the loop uses one index for both lists. The check
    // on the steps further down does the same for the inner loop.
    ASSERT_EQ(presets.size(), table.size());
    for (qsizetype i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        const Preset& preset = *presets[i];
        EXPECT_EQ(preset.name(), QString::fromUtf8(table[i].name));
        EXPECT_EQ(preset.version(), 1);
        ASSERT_EQ(preset.adjustments().size(), table[i].steps.size());
        for (qsizetype j = 0; j < table[i].steps.size(); ++j) {
            const AdjustmentPtr& actual = preset.adjustments()[j];
            EXPECT_EQ(actual->className(), QString::fromUtf8(table[i].steps[j].className));
            // Equal to a fresh adjustment with only the named values set: everything else
            // is at its default.
            EXPECT_TRUE(actual->isEqual(expectedAdjustment(actual, table[i].steps[j]).get()))
                << actual->description().toStdString();
        }
    }
}

// Covers the two smaller sets, which PresetManager merges into lists saved by earlier versions,
// and the promise that each call builds new objects.
TEST(DefaultPresets, LaterSetsAndFreshObjectsOnEveryCall)
{
    const auto names = [](const QList<PresetPtr>& presets) {
        QStringList out;
        for (const PresetPtr& p : presets)
            out << p->name();
        return out;
    };
    // The order matters beyond this test, as the merge appends the presets to a user's list in
    // this sequence.
    EXPECT_EQ(names(DefaultPresets::defaultPresets_2()),
              (QStringList{"RAW Lighten", "RAW: Underexpose", "Low Contrast (Grade 0)", "Higher Contrast (Grade 2)",
                           "High Contrast (Grade 5)", "Infrared Simulation"}));
    EXPECT_EQ(names(DefaultPresets::defaultPresets_3()),
              (QStringList{"Auto White Balance", "Auto Levels (RGB)", "Auto Curves (RGB)"}));

    const QList<PresetPtr> first = DefaultPresets::defaultPresets();
    const QList<PresetPtr> second = DefaultPresets::defaultPresets();
    ASSERT_EQ(first.size(), second.size());
    for (qsizetype i = 0; i < first.size(); ++i) {
        // Separate presets and separate adjustments, so a caller may rename a returned preset or
        // switch one of its steps off without changing what the next caller gets.
        EXPECT_NE(first[i], second[i]);
        EXPECT_TRUE(first[i]->isEqual(second[i].get()));
        for (qsizetype j = 0; j < first[i]->adjustments().size(); ++j)
            EXPECT_NE(first[i]->adjustments()[j], second[i]->adjustments()[j]);
    }
    // Every built-in survives its own archive.
    for (const PresetPtr& preset : first) {
        // Built-in presets are stored in the user's list like any other, so one that did not
        // decode to an equal preset would change between two starts.
        PresetPtr decoded = Preset::presetWithData(preset->archivedData());
        ASSERT_TRUE(decoded) << preset->name().toStdString();
        EXPECT_TRUE(decoded->isEqual(preset.get())) << preset->name().toStdString();
    }
}
