/*
 * Checks the edit model and its adjustments: sorting, copying, equality, orientation, archiving,
 * and the exchange of RAW settings with a RAW filter. The model tests build everything in memory,
 * while the last two tests create a filter from RAW bytes, let an adjustment take its defaults,
 * and then write edited values back to the same filter. The decoding test hand-writes archives
 * under the real class names to see what the decoder accepts. Several tests write to the
 * process-wide user defaults or log handler and put them back before they end.
 */
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/ExternalEditAdjustment.h"
#include "LumoraExtension/model/FakeAdjustment.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SyntheticDNG.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Models without a URL never compare equal, not even to each other, so tests that compare models
// need one.
const QUrl kURL = QUrl::fromLocalFile(QStringLiteral("/photos/a.jpg"));

// The explicit version lets tests see whether a replacement keeps it, since a fresh adjustment has
// an empty one.
std::shared_ptr<RFTAdjustment> rftWithBoost(double boost)
{
    auto rft = std::make_shared<RFTAdjustment>();
    rft->setRawVersion(QStringLiteral("8"));
    rft->setBoost(boost);
    return rft;
}

QStringList names(const QList<AdjustmentPtr>& list)
{
    QStringList out;
    for (const auto& a : list)
        out << a->name();
    return out;
}

} // namespace

TEST(Adjustment, BaseCannotBeCreatedAndDisclosureFollowsDefaults)
{
    static_assert(!std::is_constructible_v<Adjustment>);
    static_assert(std::is_abstract_v<Adjustment>);
    // The defaults key is the adjustment's name followed by a fixed suffix. Storing an empty
    // variant removes any earlier choice, so the first check sees the built-in state.
    const QString key = QStringLiteral("RAW Fine Tuning_openAdjustmentByDefault");
    NSUserDefaults::standardUserDefaults().setObject(QVariant(), key);
    EXPECT_TRUE(RFTAdjustment().disclosed());
    // Each line uses a new temporary, so the false seen next can only have travelled through the
    // user defaults.
    RFTAdjustment().updateDefaultsForDisclosure(false);
    EXPECT_FALSE(RFTAdjustment().disclosed());
    // Clears the choice again so that later tests start with disclosed RAW adjustments.
    NSUserDefaults::standardUserDefaults().setObject(QVariant(), key);
    EXPECT_TRUE(ExternalEditAdjustment().disclosed());
    EXPECT_TRUE(ExternalEditAdjustment().dontArchive());
}

TEST(Adjustment, CopyEqualityAndReplacement)
{
    auto a = rftWithBoost(0.25);
    a->setApplied(true);
    a->setDisclosed(true);
    a->setHighQualityMode(true);
    // copy() returns the base type; the cast gives null if the copy lost its concrete class.
    auto copy = std::dynamic_pointer_cast<RFTAdjustment>(a->copy());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->applied() && copy->disclosed() && copy->highQualityMode());
    EXPECT_TRUE(copy->isEqual(a.get()));
    // Changing the copy must not reach the original, which would happen if both shared one
    // dictionary of RAW values.
    copy->setBoost(0.5);
    EXPECT_FLOAT_EQ(a->boost(), 0.25);
    EXPECT_FALSE(copy->isEqual(a.get()));

    // This one is also never given the high quality mode that the first one has, and the two still
    // compare equal. Boost and applied match.
    auto b = rftWithBoost(0.25);
    b->setApplied(true);
    b->setDisclosed(false);
    EXPECT_TRUE(b->isEqual(a.get())); // disclosed never counts

    QStringList log;
    auto previous = setNSLogHandler([&](const QString& line) { log << line; });
    ExternalEditAdjustment external;
    a->replaceParameters(external);
    // Restored before the assertions, because a failing ASSERT leaves the test at once and the
    // handler would keep a reference to a dead local list.
    setNSLogHandler(previous);
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0], QStringLiteral("failed - told to replace adjustment of class RFTAdjustment with adjustment of "
                                     "class ExternalEditAdjustment"));
    // A replacement of another class is logged and otherwise ignored: name, applied flag and
    // values stay as they were.
    EXPECT_EQ(a->name(), QStringLiteral("RAW Fine Tuning"));
    EXPECT_TRUE(a->applied());
    EXPECT_FLOAT_EQ(a->boost(), 0.25);
}

TEST(EditModel, SortingDropsPlaceholderAndIsStable)
{
    EditModel model(kURL);
    auto crop = std::make_shared<FakeAdjustment>();
    auto external = std::make_shared<ExternalEditAdjustment>();
    auto rftA = rftWithBoost(0.1), rftB = rftWithBoost(0.2);
    // Passed in out of order on purpose. The placeholder is dropped and the external edit moves
    // ahead of both RAW adjustments, which keep the order they came in, rftB before rftA.
    model.setAdjustments({rftB, external, crop, rftA});
    EXPECT_EQ(names(model.adjustments()),
              (QStringList{QStringLiteral("Externally Edited"), QStringLiteral("RAW Fine Tuning"),
                           QStringLiteral("RAW Fine Tuning")}));
    EXPECT_EQ(model.adjustments()[1], rftB); // equal orders keep their order
    EXPECT_EQ(model.adjustments()[2], rftA);
    model.setAdjustments(model.adjustments());
    EXPECT_EQ(model.adjustments()[1], rftB);
    // The answer is 1 although rftA itself sits at index 2, so the lookup does not go by pointer.
    // It stops at the first entry of the same kind, here rftB.
    EXPECT_EQ(model.indexOfAdjustment(rftA), 1);
    EXPECT_EQ(model.indexOfAdjustment(std::make_shared<FakeAdjustment>()), EditModel::NSNotFound);
    // No adjustment named "Tone" is in the list, yet there is an answer: the last entry, the one a
    // Tone adjustment would follow.
    EXPECT_EQ(model.adjustmentBeforeFirstAdjustmentWithName(QStringLiteral("Tone")), rftA);
    // Nothing comes before the first entry, so the result is null.
    EXPECT_EQ(model.adjustmentBeforeFirstAdjustmentWithName(QStringLiteral("Externally Edited")), nullptr);
    EXPECT_EQ(EditModel::orderForName(QStringLiteral("Crop")), 150);
    EXPECT_EQ(EditModel::orderForName(QStringLiteral("unknown")), 0);
}

TEST(EditModel, OrientationTables)
{
    // Positive degrees turn counterclockwise, so 1 by 90 gives 8 and 1 by -90 gives 6. Whole turns
    // drop out: -450 is -360 and -90, which again gives 6. The starts 2 and 5 are mirrored
    // orientations, and 9 lies outside the valid range and must come back unchanged.
    struct Case {
        int start;
        qint64 degrees;
        int expected;
    };
    // Zero and whole turns must not turn the photo.
    for (const Case& c : {Case{1, 90, 8}, Case{1, -90, 6}, Case{1, 180, 3}, Case{1, 270, 6}, Case{1, 0, 1},
                          Case{6, 0, 6}, Case{1, 360, 1}, Case{1, -450, 6}, Case{2, 90, 5}, Case{5, 90, 4},
                          Case{9, 90, 9}}) {
        EditModel model(kURL);
        model.setTiffOrientation(c.start);
        model.rotate(c.degrees);
        EXPECT_EQ(model.tiffOrientation(), c.expected) << c.start << " by " << c.degrees;
    }
    // Indexed by the starting orientation; entry 0 is only filler, since 0 is not a valid
    // orientation. The horizontal flip swaps 1 with 2, 3 with 4 and so on, the vertical one 1 with
    // 4, 2 with 3, 5 with 8 and 6 with 7. Flipping twice therefore restores the start.
    const int horizontal[] = {0, 2, 1, 4, 3, 6, 5, 8, 7};
    const int vertical[] = {0, 4, 3, 2, 1, 8, 7, 6, 5};
    // 0 and 9 lie just outside the valid range. A flip resets them to 1, whereas rotate above
    // leaves 9 alone.
    for (int o = 0; o <= 9; ++o) {
        EditModel h(kURL), v(kURL);
        h.setTiffOrientation(o);
        v.setTiffOrientation(o);
        h.flip(true);
        v.flip(false);
        EXPECT_EQ(h.tiffOrientation(), o >= 1 && o <= 8 ? horizontal[o] : 1);
        EXPECT_EQ(v.tiffOrientation(), o >= 1 && o <= 8 ? vertical[o] : 1);
    }
    // 6 and 1 are a quarter turn apart, 6 and 8 a half turn, and 0 is no valid orientation. Only
    // the first pair answers true.
    EXPECT_TRUE(EditModel::orientation(6, 1));
    EXPECT_FALSE(EditModel::orientation(6, 8));
    EXPECT_FALSE(EditModel::orientation(0, 6));

    EditModel model(kURL);
    EXPECT_TRUE(model.adjustmentsAtDefaults());
    model.rotate(90);
    EXPECT_FALSE(model.adjustmentsAtDefaults());
    // Together with the turn above this makes four: 1, 8, 3, 6 and back to 1. Being at defaults
    // depends on the resulting orientation, not on whether the user ever turned the photo.
    for (int i = 0; i < 3; ++i)
        model.rotate(90);
    EXPECT_TRUE(model.adjustmentsAtDefaults());
    // A new model already holds one adjustment, and applying it is enough to leave the defaults.
    model.adjustments()[0]->setApplied(true);
    EXPECT_FALSE(model.adjustmentsAtDefaults());
}

TEST(EditModel, EqualityAndCopies)
{
    EditModel noURL1, noURL2;
    EXPECT_FALSE(noURL1.isEqual(&noURL2));
    auto model = std::make_shared<EditModel>(kURL);
    model->setAdjustments({rftWithBoost(0.3), std::make_shared<ExternalEditAdjustment>()});
    auto copy = model->copy();
    EXPECT_TRUE(copy->isEqual(model.get()));
    // Sorting has put the external edit at index 0, so the RAW adjustment is at 1 although it was
    // passed first. The copy must own its adjustments, or the original's 0.3 would change with it.
    std::dynamic_pointer_cast<RFTAdjustment>(copy->adjustments()[1])->setBoost(0.9);
    EXPECT_FALSE(copy->isEqual(model.get()));
    EXPECT_FLOAT_EQ(model->rftAdjustment()->boost(), 0.3);
}

TEST(EditModel, AdjustmentDataRoundTripsAndIsAKeyedArchive)
{
    auto model = std::make_shared<EditModel>(kURL);
    auto rft = rftWithBoost(0.4);
    rft->setApplied(true);
    rft->setDefaultValues({{kCIInputBoostKey, 1.0}});
    model->setAdjustments({rft, std::make_shared<ExternalEditAdjustment>()});
    // The two orientations differ, so an encoder or decoder that mixed them up would fail the
    // comparison.
    model->setFileOrientation(6);
    model->setTiffOrientation(8);
    model->setEditJPEGAsOriginal(true);
    NSError error;
    const QByteArray data = model->adjustmentData(&error);
    ASSERT_FALSE(data.isEmpty()) << qPrintable(error.localizedDescription());
    auto back = EditModel::editModelFromAdjustmentData(data, &error);
    ASSERT_TRUE(back) << qPrintable(error.localizedDescription());
    EXPECT_TRUE(back->isEqual(model.get()));
    EXPECT_TRUE(back->orientationSet());
    EXPECT_EQ(back->fileOrientation(), 6);

    // A model at its defaults has nothing to save and gives empty data, not an archive of
    // defaults.
    EXPECT_TRUE(EditModel(kURL).adjustmentData().isEmpty());
    // A model on the stack has no shared owner, yet it must archive like any other once it differs
    // from the defaults.
    EditModel onStack(kURL);
    onStack.rotate(90);
    EXPECT_TRUE(EditModel::editModelFromAdjustmentData(onStack.adjustmentData()));
    EXPECT_EQ(EditModel::editModelFromAdjustmentData(QByteArray()), nullptr);

    // The round trip has been checked by now; without the tool only the look inside the archive is
    // skipped.
    const QString plistutil = QStandardPaths::findExecutable(QStringLiteral("plistutil"));
    if (plistutil.isEmpty())
        GTEST_SKIP() << "plistutil not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bplist"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    // Closing flushes the buffered bytes, which have to be on disk before the other process reads
    // them.
    file.close();
    QProcess process;
    process.start(plistutil, {QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("xml")});
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0);
    const QString xml = QString::fromUtf8(process.readAllStandardOutput());
    // Class names and keys must appear literally, since archives are decoded by these strings. The
    // external edit is expected too, although it reports dontArchive.
    for (const char* expected : {"NSKeyedArchiver", "$top", "$objects", "EditModel", "RFTAdjustment",
                                 "ExternalEditAdjustment", "user orientation", "RAW Dictionary", "inputBoost"})
        EXPECT_TRUE(xml.contains(QLatin1String(expected))) << expected;
}

// Archives made by hand, as a hostile or damaged file would be.
TEST(EditModel, DecodingChecksEveryValue)
{
    // Writes whatever keys the given function chooses but reports the class name EditModel, so the
    // decoder treats the result as a real model. An empty function writes no keys at all.
    class Raw : public NSObject, public NSSecureCoding {
    public:
        explicit Raw(std::function<void(NSCoder&)> f) : m_f(std::move(f)) {}
        QString className() const override { return QStringLiteral("EditModel"); }
        void encodeWithCoder(NSCoder& coder) const override
        {
            if (m_f)
                m_f(coder);
        }
        std::function<void(NSCoder&)> m_f;
    };
    // The same for a RAW adjustment; only the reported class name differs.
    class RawRFT : public Raw {
    public:
        using Raw::Raw;
        QString className() const override { return QStringLiteral("RFTAdjustment"); }
    };
    auto archive = [](std::function<void(NSCoder&)> f) {
        return NSKeyedArchiver::archivedDataWithRootObject(std::make_shared<Raw>(std::move(f)), false, nullptr);
    };
    // Wraps one hand-written RAW adjustment in the adjustments list of a hand-written model. The
    // optional second function adds keys to the model itself.
    auto withRFT = [&](std::function<void(NSCoder&)> rft, std::function<void(NSCoder&)> model = {}) {
        return archive([=](NSCoder& c) {
            c.encodeObject(QVariant(QVariantList{variantFromObject(std::make_shared<RawRFT>(rft))}),
                           QStringLiteral("adjustments"));
            if (model)
                model(c);
        });
    };

    // Missing keys: one RAW adjustment, orientations of 0 become 1.
    auto empty = EditModel::editModelFromAdjustmentData(archive([](NSCoder& c) {
        // This key is present with the value 0 and is read as 1, while the file orientation of 6
        // is kept as it stands.
        c.encodeInt32(0, QStringLiteral("user orientation"));
        c.encodeInt32(6, QStringLiteral("file orientation"));
    }));
    ASSERT_TRUE(empty);
    // Without an adjustments key the model still gets its one RAW adjustment, so rftAdjustment()
    // has something to return.
    ASSERT_EQ(empty->adjustments().size(), 1);
    EXPECT_TRUE(empty->rftAdjustment());
    EXPECT_EQ(empty->tiffOrientation(), 1);
    EXPECT_EQ(empty->fileOrientation(), 6);

    // A missing name takes the class's own.
    auto unnamed = EditModel::editModelFromAdjustmentData(withRFT([](NSCoder& c) { c.encodeBool(true, "applied"); }));
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->adjustments()[0]->name(), QStringLiteral("RAW Fine Tuning"));
    EXPECT_TRUE(unnamed->adjustments()[0]->applied());
    // A version missing from the archive stays null, unlike that of a fresh adjustment, which is
    // empty but not null.
    EXPECT_TRUE(unnamed->rftAdjustment()->rawVersion().isNull());

    // Each case spoils one thing, and the label names it when a check fails. Cutting the data to
    // 40 bytes keeps the header but loses the trailer at the end, without which a binary property
    // list cannot be read.
    const std::vector<std::pair<const char*, QByteArray>> bad{
        {"truncated", withRFT({}).left(40)},
        {"not an archive", QByteArray("bplist00 garbage")},
        {"asset not a URL", archive([](NSCoder& c) { c.encodeObject(QVariant(7), QStringLiteral("asset")); })},
        {"adjustments not an array",
         archive([](NSCoder& c) { c.encodeObject(QVariant(QStringLiteral("x")), QStringLiteral("adjustments")); })},
        {"element not an adjustment",
         archive([](NSCoder& c) {
             c.encodeObject(QVariant(QVariantList{QVariant(3)}), QStringLiteral("adjustments"));
         })},
        {"orientation out of range",
         archive([](NSCoder& c) { c.encodeInt32(99, QStringLiteral("user orientation")); })},
        {"orientation of the wrong type",
         archive([](NSCoder& c) { c.encodeObject(QVariant(QStringLiteral("6")), QStringLiteral("file orientation")); })},
        {"wrong name", withRFT([](NSCoder& c) { c.encodeObject(QVariant(QStringLiteral("Crop")), "name"); })},
        {"name not a string", withRFT([](NSCoder& c) { c.encodeObject(QVariant(5), "name"); })},
        {"version not a string", withRFT([](NSCoder& c) { c.encodeObject(QVariant(8), "RAW Version"); })},
        {"dictionary not a dictionary",
         withRFT([](NSCoder& c) { c.encodeObject(QVariant(QVariantList{1}), "RAW Dictionary"); })},
        {"dictionary entry not a number",
         withRFT([](NSCoder& c) {
             // The dictionary itself is well formed here; only the value of one entry has the
             // wrong type, so the decoder has to look inside.
             c.encodeObject(QVariant(QVariantMap{{"inputBoost", QVariantList{1, 2}}}), "RAW Dictionary");
         })},
        {"applied not a Boolean",
         withRFT([](NSCoder& c) { c.encodeObject(QVariant(QStringLiteral("YES")), "applied"); })},
    };
    for (const auto& [what, data] : bad) {
        // Declared inside the loop, so an error left by one case cannot satisfy the check for the
        // next.
        NSError error;
        EXPECT_EQ(EditModel::editModelFromAdjustmentData(data, &error), nullptr) << what;
        EXPECT_FALSE(error.isNull()) << what;
    }
}

TEST(RFTAdjustment, DefaultsLensCorrectionAndRounding)
{
    RFTAdjustment fresh;
    EXPECT_EQ(fresh.rawVersion(), QString(""));
    // QString compares null and empty as equal, so the line above cannot tell them apart and this
    // check is needed.
    EXPECT_FALSE(fresh.rawVersion().isNull());
    EXPECT_TRUE(fresh.rawKeys().isEmpty() && fresh.defaultValues().isEmpty());
    EXPECT_EQ(fresh.boost(), 0);
    // With no lens key stored, the correction counts as not disabled.
    EXPECT_EQ(fresh.disableLensCorrection(), 0);
    EXPECT_FALSE(fresh.hasLensCorrection());
    fresh.setDisableLensCorrection(1);
    // The stored key says "enable" while the property says "disable", so the value is inverted on
    // the way in and out: 1 is stored as 0.
    EXPECT_EQ(fresh.rawKeys().value(kCIInputEnableVendorLensCorrectionKey).toInt(), 0);
    EXPECT_EQ(fresh.disableLensCorrection(), 1);
    fresh.setBoost(0.1);
    // Values pass through single precision. 0.1 comes back as about 0.10000000149, so the exact
    // comparison needs the same rounding on the right.
    EXPECT_EQ(fresh.boost(), static_cast<double>(0.1f));

    auto equalBoosts = [](double a, double b) { return rftWithBoost(a)->isEqual(rftWithBoost(b).get()); };
    // The first pair differs by 0.00000003, which is several float steps at this size, and still
    // counts as equal. The second pair differs by 0.0000001 and does not. Equality is therefore
    // coarser than comparing the stored floats.
    EXPECT_TRUE(equalBoosts(0.12345671, 0.12345674));
    EXPECT_FALSE(equalBoosts(0.1234567, 0.1234568));

    auto target = rftWithBoost(0.5);
    target->setMoire(0.2);
    auto preset = std::make_shared<RFTAdjustment>();
    preset->setBoost(0.9);
    preset->setNoiseReduction(0.7);
    preset->setApplied(true);
    // Only keys that both sides have are taken over. Boost changes from 0.5 to 0.9, while the
    // preset's noise reduction is left out because the target has no such key. The version stays
    // "8", and the applied flag comes from the preset.
    target->replaceParameters(*preset);
    EXPECT_FLOAT_EQ(target->boost(), 0.9);
    EXPECT_FLOAT_EQ(target->moire(), 0.2); // the preset lacks the moire key
    EXPECT_FALSE(target->rawKeys().contains(kCIInputNoiseReductionAmountKey));
    EXPECT_EQ(target->rawVersion(), QStringLiteral("8"));
    EXPECT_TRUE(target->applied());
}

TEST(RFTAdjustment, AgainstTheRAWFilter)
{
    LUMORA_REQUIRE_FIXTURE(path, "raw/kodak-c330.kdc.raw");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    CIFilterPtr filter = CIRAWFilter::filterWithImageData(file.readAll());
    ASSERT_TRUE(filter);
    const QStringList versions = filter->valueForKey(kCISupportedDecoderVersionsKey).toStringList();
    ASSERT_FALSE(versions.isEmpty());

    RFTAdjustment defaults;
    defaults.setToDefaultWithRAWFilter(filter);
    // The filter lists its decoder versions with the newest last, and defaults pick that one.
    EXPECT_EQ(defaults.rawVersion(), versions.last());
    EXPECT_FALSE(defaults.applied());
    EXPECT_FLOAT_EQ(defaults.boost(), filter->valueForKey(kCIInputBoostKey).toFloat());
    EXPECT_EQ(defaults.defaultBoost(), defaults.boost());
    EXPECT_TRUE(defaults.defaultValues().contains(kCIInputNeutralTemperatureKey));
    EXPECT_TRUE(defaults.defaultValues().contains(kCIInputMoireAmountKey)); // a Bayer sensor can fringe
    EXPECT_TRUE(defaults.rawKeys().contains(kCIInputMoireAmountKey));
    // Lensfun does not know this compact: the lens key is missing from the defaults.
    EXPECT_FALSE(defaults.defaultValues().contains(kCIInputEnableVendorLensCorrectionKey));
    EXPECT_FALSE(defaults.hasLensCorrection());
    // The raw keys still hold the lens key as 1, so the correction reads as not disabled even
    // though the camera offers none.
    EXPECT_EQ(defaults.rawKeys().value(kCIInputEnableVendorLensCorrectionKey).toInt(), 1);

    // An applied edit with an unknown decoder moves to the newest and its own values go in.
    auto edit = std::dynamic_pointer_cast<RFTAdjustment>(defaults.copy());
    edit->setApplied(true);
    edit->setRawVersion(QStringLiteral("1"));
    edit->setBoost(0.25);
    // With false the filter receives the edit's own values, with true the defaults. The call can
    // also change the adjustment itself, as the version check below shows.
    edit->configureRAWFilter(filter, false);
    EXPECT_EQ(edit->rawVersion(), versions.last());
    EXPECT_EQ(filter->valueForKey(kCIInputDecoderVersionKey).toString(), versions.last());
    EXPECT_FLOAT_EQ(filter->valueForKey(kCIInputBoostKey).toFloat(), 0.25f);

    // The original: the stored version unchanged and the defaults.
    edit->setRawVersion(QStringLiteral("8"));
    edit->configureRAWFilter(filter, true);
    // The edit still holds a boost of 0.25, but the filter must be back at the default.
    EXPECT_FLOAT_EQ(filter->valueForKey(kCIInputBoostKey).toFloat(), static_cast<float>(defaults.defaultBoost()));

    // The edit model fills an empty RAW adjustment and takes the file's orientation.
    EditModel model(kURL);
    model.initializeRAWAdjustmentIfNeeded(model.rftAdjustment(), filter);
    EXPECT_EQ(model.rftAdjustment()->rawVersion(), filter->valueForKey(kCIInputDecoderVersionKey).toString());
    // Here the raw keys match the defaults exactly, so the lens key is missing from both. That is
    // why the preset's lens setting finds no place further down, while boost and moire do.
    EXPECT_EQ(model.rftAdjustment()->defaultValues(), model.rftAdjustment()->rawKeys());
    EXPECT_TRUE(model.orientationSet());
    EXPECT_EQ(model.tiffOrientation(), filter->valueForKey(kCIInputImageOrientationKey).toInt());

    // Merge: a preset's boost lands, keys the camera lacks do not appear.
    auto preset = std::make_shared<RFTAdjustment>();
    preset->setBoost(0.6);
    preset->setMoire(0.4);
    preset->setDisableLensCorrection(1);
    model.replaceAdjustment(preset);
    EXPECT_FLOAT_EQ(model.rftAdjustment()->boost(), 0.6);
    EXPECT_FLOAT_EQ(model.rftAdjustment()->moire(), 0.4);
    EXPECT_FALSE(model.rftAdjustment()->rawKeys().contains(kCIInputEnableVendorLensCorrectionKey));
}

TEST(RFTAdjustment, LensCorrectionAndDetailDefaultsFollowTheRAWFilter)
{
    // A file from a camera and lens that lensfun knows, and one from a camera it does not.
    lumora::test::SyntheticDNG known;
    known.make = QStringLiteral("Sony");
    known.model = QStringLiteral("ILCE-6000");
    known.lensModel = QStringLiteral("E PZ 16-50mm F3.5-5.6 OSS");
    known.focalLength = 20;
    known.aperture = 5.6;
    // A gentle ramp instead of a flat field: 0.2 in the corner and 0.001 more for each step, so x
    // 100 and y 50 give 0.35.
    known.sample = [](int x, int y, int) { return 0.2 + 0.001 * (x + y); };
    // Only the make differs, so any difference in lens correction between the two files comes from
    // the camera lookup.
    lumora::test::SyntheticDNG unknown = known;
    unknown.make = QStringLiteral("Lumora");
    for (const auto& [dng, lens] : {std::pair{known, true}, std::pair{unknown, false}}) {
        QString error;
        const QByteArray bytes = lumora::test::syntheticDNGBytes(dng, &error);
        ASSERT_FALSE(bytes.isEmpty()) << qPrintable(error);
        CIFilterPtr filter = CIRAWFilter::filterWithImageData(bytes);
        ASSERT_TRUE(filter);
        RFTAdjustment defaults;
        defaults.setToDefaultWithRAWFilter(filter);
        const QStringList active = filter->valueForKey(kCIActiveKeys).toStringList();
        // The defaults are exactly the filter's values of its active keys.
        EXPECT_EQ(QStringList(defaults.defaultValues().keys()), [&] {
            QStringList keys = active;
            // The keys of the defaults come out of the map in ascending order, so the filter's
            // list must be sorted before the two are compared.
            keys.sort();
            return keys;
        }());
        EXPECT_EQ(defaults.hasLensCorrection(), lens);
        EXPECT_EQ(active.contains(kCIInputEnableVendorLensCorrectionKey), lens);
        // Zero for both files: the known camera has the correction switched on, and for the
        // unknown one a missing key reads as not disabled.
        EXPECT_EQ(defaults.disableLensCorrection(), 0);
        EXPECT_EQ(defaults.defaultDisableLensCorrection(), 0);
        EXPECT_FLOAT_EQ(defaults.defaultDetail(), 0.5);
        EXPECT_FLOAT_EQ(defaults.defaultSharpening(), 0.5);
        EXPECT_FLOAT_EQ(defaults.defaultContrast(), 0.5);
        EXPECT_EQ(defaults.defaultMoire(), 0.0);
        EXPECT_TRUE(defaults.defaultValues().contains(kCIInputLocalToneMapAmountKey));
        // Turning the correction off in an edit reaches the filter.
        auto edit = std::dynamic_pointer_cast<RFTAdjustment>(defaults.copy());
        edit->setApplied(true);
        edit->setDisableLensCorrection(1);
        edit->configureRAWFilter(filter, false);
        // An invalid variant also converts to 0, so this holds with or without lens support.
        EXPECT_EQ(filter->valueForKey(kCIInputEnableVendorLensCorrectionKey).toInt(), 0);
        edit->configureRAWFilter(filter, true);
        // Back at the defaults, the key has a value only for the camera that lensfun knows;
        // isValid tells a missing value from a 0.
        EXPECT_EQ(filter->valueForKey(kCIInputEnableVendorLensCorrectionKey).isValid(), lens);
    }
}
