/*
 * Runs PresetManager against real files in a temporary home and checks the presets it offers, the
 * files it leaves behind and the lines it logs. A test first puts a list file, an order file or
 * user defaults in place and only then constructs a manager, because the constructor does the
 * loading. What a manager saved is checked by constructing a second one over the same folder. The
 * fixture keeps tests apart by giving each a new home, resetting the defaults and collecting log
 * lines in a member. User defaults outlive a manager within a test, so one-time steps done by the
 * first manager stay done for the next.
 */
#include "LumoraExtension/foundation/Utilities.h"
#include "LumoraExtension/model/BasicsAdjustment.h"
#include "LumoraExtension/model/DefaultPresets.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/EnhanceAdjustment.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/PresetManager.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Names in the order a new user gets them. Tests also use positions in this list, such as 2 for
// "Auto Curves (RGB)" and 7 for "RAW: Underexpose", so a reordering here changes what they delete.
const QStringList kBuiltInNames{"Auto White Balance",          "Auto Levels (RGB)",       "Auto Curves (RGB)",
                                "Fix Overexposure (RAW)",      "Hold Highlights",         "Brighten Shadows",
                                "RAW Lighten",                 "RAW: Underexpose",        "White Balance - Daylight",
                                "White Balance - Cloudy",      "White Balance - Shade",   "White Balance - Tungsten",
                                "White Balance - Fluorescent", "White Balance - Flash",   "Low Contrast (Grade 0)",
                                "Higher Contrast (Grade 2)",   "High Contrast (Grade 5)", "Infrared Simulation",
                                "Invert Image"};

QStringList names(const QList<PresetPtr>& presets)
{
    QStringList out;
    for (const PresetPtr& preset : presets)
        out << preset->name();
    return out;
}

// Switches on the adjustment it was handed, not a copy, and the preset then holds that same
// object. Pass a fresh adjustment for every preset that should stand alone.
PresetPtr presetWith(const QString& name, const AdjustmentPtr& adjustment)
{
    adjustment->setApplied(true);
    return std::make_shared<Preset>(name, QList<AdjustmentPtr>{adjustment});
}

// Builds the bytes of a preset list file: an archive whose root is a plain array of presets, which
// is the shape the manager accepts when it loads.
QByteArray listArchive(const QList<PresetPtr>& presets)
{
    return Utilities::archivedDataWithRootObject(QVariant(variantListFromObjects(presets)), false, nullptr);
}

// Gives an empty array when the file cannot be opened, so an absent file and an empty one look
// alike here. The callers compare against non-empty content or a prefix, which makes a failed read
// fail the check.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// A tone adjustment whose stored-edit copy leaves a value out, as kinds with bulky data do.
class SlimmedTone : public ToneAdjustment {
public:
    // Works on a copy, so the exposure of the adjustment being edited stays as it was. The cast
    // relies on copy() handing back a ToneAdjustment.
    AdjustmentPtr copyForStoredEdit() const override
    {
        AdjustmentPtr slim = copy();
        static_cast<ToneAdjustment&>(*slim).setExposure(0);
        return slim;
    }
};

/// Each test starts as a new user: its own home, container and user defaults.
class PresetManagerTest : public ::testing::Test {
protected:
    // The home has to be redirected before a test constructs a manager or asks for folder(), since
    // the preset paths are derived from it.
    void SetUp() override
    {
        NSUserDefaults::resetStandardUserDefaults();
        m_previousHome = qgetenv("LUMORA_HOME");
        qputenv("LUMORA_HOME", m_home.path().toUtf8());
        // The handler writes into this fixture's m_log, so it must be taken out again in TearDown,
        // before the fixture is destroyed.
        m_previousLog = setNSLogHandler([this](const QString& line) { m_log << line; });
    }
    void TearDown() override
    {
        setNSLogHandler(m_previousLog);
        NSUserDefaults::resetStandardUserDefaults();
        qputenv("LUMORA_HOME", m_previousHome);
    }

    // Asks the manager for its folder on each call rather than spelling the path out, so the
    // helpers below write exactly where a manager will look.
    QString folder() const { return PresetManager::_presetsDirectory(); }
    QString listPath() const { return QDir(folder()).filePath("Lumora Preset List.lumoraPresetsList"); }
    QString orderPath() const { return QDir(folder()).filePath("Lumora Preset Order.plist"); }

    // Has to run before the manager under test is constructed. The folder is created first because
    // a new home does not contain it. A failed ASSERT in here leaves this helper only, and the
    // test itself runs on with the failure recorded.
    void writeList(const QByteArray& data) const
    {
        ASSERT_TRUE(QDir().mkpath(folder()));
        ASSERT_TRUE(writeDataAtomically(data, listPath()));
    }
    void writeOrder(const QVariantMap& order) const
    {
        ASSERT_TRUE(QDir().mkpath(folder()));
        ASSERT_TRUE(writePropertyListToFile(order, orderPath(), NSPropertyListXMLFormat_v1_0));
    }
    // Matches on the prefix and leaves the rest of the name open, so the tests do not depend on
    // how the manager makes these names unique.
    QStringList asideFiles() const
    {
        return QDir(folder()).entryList({"Lumora Preset List.lumoraPresetsList.corrupt-*"}, QDir::Files);
    }

    // Removed from disk with everything in it when the fixture goes away. Google Test builds a new
    // fixture object per test, which gives every test its own folder.
    QTemporaryDir m_home;
    QByteArray m_previousHome;
    NSLogHandler m_previousLog;
    QStringList m_log;
};

} // namespace

// Covers a start with no list file: the built-in presets are offered and written during that same
// start, so the next manager reads equal presets back from disk.
TEST_F(PresetManagerTest, FirstStartWritesTheBuiltInPresetsAtOnce)
{
    ASSERT_FALSE(QFile::exists(listPath()));
    PresetManager manager;
    EXPECT_EQ(names(manager.presets()), kBuiltInNames);
    EXPECT_TRUE(manager.cameraPresetsDictionary().isEmpty());
    ASSERT_TRUE(QFile::exists(listPath()));
    EXPECT_EQ(folder(), QDir(m_home.path()).filePath("Group/Library/Application Support"));

    PresetManager again;
    ASSERT_EQ(again.presets().size(), manager.presets().size());
    for (qsizetype i = 0; i < again.presets().size(); ++i)
        EXPECT_TRUE(again.presets()[i]->isEqual(manager.presets()[i].get())) << kBuiltInNames[i].toStdString();

    // Built-in presets deleted in the first session stay deleted.
    again.deletePresets({again.presets()[2], again.presets()[7]});
    // The two deleted presets belong to the sets that are merged into older lists, "Auto Curves
    // (RGB)" to the third and "RAW: Underexpose" to the second. Their staying away therefore also
    // shows that a new user's list does not get those sets merged again.
    QStringList remaining = kBuiltInNames;
    // The higher position goes first. Removing 2 first would move the entry at 7 down to 6, and
    // the second removal would take the wrong name.
    remaining.removeAt(7);
    remaining.removeAt(2);
    EXPECT_EQ(names(PresetManager().presets()), remaining);

    // A user who deleted every preset gets the built-in ones back at the next load.
    again.deletePresets(again.presets());
    // The manager that did the deleting stays empty. It is loading an empty list that brings the
    // built-in presets back.
    EXPECT_TRUE(again.presets().isEmpty());
    EXPECT_EQ(names(PresetManager().presets()), kBuiltInNames);
}

// Starts from an existing list with neither "Checked" default set, as a user of an earlier version
// would have. The third set is appended first, then the second, and a built-in whose name is
// already in the list is skipped.
TEST_F(PresetManagerTest, LaterBuiltInsAreMergedOnceAndDeletionsStick)
{
    writeList(listArchive({presetWith("Mine", std::make_shared<ToneAdjustment>()), DefaultPresets::autoWhiteBalance()}));
    // Registered before the first manager exists, so notifications posted while loading would be
    // counted too.
    int changes = 0;
    NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        PresetManager::PresetsDidChangeNotification, nullptr, nullptr, [&](const NSNotification&) { ++changes; });

    PresetManager manager;
    // The list's own two presets keep their places. The third set adds two, as "Auto White
    // Balance" is already there, and the second set adds six, which makes ten.
    const QStringList merged{"Mine", "Auto White Balance", "Auto Levels (RGB)", "Auto Curves (RGB)",
                             "RAW Lighten", "RAW: Underexpose", "Low Contrast (Grade 0)",
                             "Higher Contrast (Grade 2)", "High Contrast (Grade 5)", "Infrared Simulation"};
    EXPECT_EQ(names(manager.presets()), merged);
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().boolForKey("Checked Version 3 Presets Key"));
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().boolForKey("Checked Version 2.1+Localization Presets Key"));
    EXPECT_EQ(names(PresetManager().presets()), merged); // saved as merged

    // Gathered first so that the list is not changed while it is being walked, and so that a
    // single deletePresets() call covers both.
    QList<PresetPtr> gone;
    for (const PresetPtr& preset : manager.presets())
        if (preset->name() == "Auto Curves (RGB)" || preset->name() == "Infrared Simulation")
            gone << preset;
    manager.deletePresets(gone);
    manager.reloadPresets();
    // Two loads, one deletion and one reload together may post a single notification. The reload
    // also reads the list again without the two deleted names coming back, because both "Checked"
    // defaults are set by now.
    EXPECT_EQ(changes, 1);
    QStringList expected = merged;
    expected.removeAll("Auto Curves (RGB)");
    expected.removeAll("Infrared Simulation");
    EXPECT_EQ(names(manager.presets()), expected);
}

// A stored "RAW Lighten" with its Enhance step off is switched on during the first load and saved
// that way. Later loads leave the step as they find it.
TEST_F(PresetManagerTest, RAWLightenOfEarlierVersionsGetsItsEnhanceSwitchedOnOnce)
{
    PresetPtr old = DefaultPresets::rawLighten();
    for (const AdjustmentPtr& adjustment : old->adjustments())
        if (adjustment->name() == "Enhance")
            adjustment->setApplied(false);
    writeList(listArchive({old}));

    // Yields false when the preset or its Enhance step is absent as well as when the step is off,
    // so a true result proves all three.
    const auto enhanceApplied = [](const PresetManager& manager) {
        for (const PresetPtr& preset : manager.presets())
            if (preset->name() == "RAW Lighten")
                for (const AdjustmentPtr& adjustment : preset->adjustments())
                    if (adjustment->name() == "Enhance")
                        return adjustment->applied();
        return false;
    };
    PresetManager manager;
    EXPECT_TRUE(enhanceApplied(manager));
    EXPECT_TRUE(enhanceApplied(PresetManager())); // written back

    // Once done, a user's own choice is left alone.
    writeList(listArchive({old}));
    // The list file is back to the same bytes as at the start, yet Enhance stays off. So the
    // record that the step was done must lie outside the list file.
    EXPECT_FALSE(enhanceApplied(PresetManager()));
}

// The first preset of a name wins. The two called "Look" hold different adjustment classes, so the
// class of the surviving adjustment tells which one was kept.
TEST_F(PresetManagerTest, DuplicateNamesLoadOnce)
{
    PresetPtr first = presetWith("Look", std::make_shared<ToneAdjustment>());
    writeList(listArchive({first, presetWith("Other", std::make_shared<ToneAdjustment>()),
                           presetWith("Look", std::make_shared<BasicsAdjustment>())}));
    // With both defaults set, the later built-in sets are not merged, and the expected names can
    // be just those in the list.
    NSUserDefaults::standardUserDefaults().setBool(true, "Checked Version 3 Presets Key");
    NSUserDefaults::standardUserDefaults().setBool(true, "Checked Version 2.1+Localization Presets Key");
    PresetManager manager;
    EXPECT_EQ(names(manager.presets()), (QStringList{"Look", "Other"}));
    EXPECT_EQ(manager.presets().first()->adjustments().first()->className(), "ToneAdjustment");
}

// The order file holds both the sequence of names and the preset assigned to each camera. Either
// part can name presets that no longer exist, and loading has to drop those entries.
TEST_F(PresetManagerTest, OrderFileOrdersThePresetsAndKeepsLiveCameraAssignments)
{
    NSUserDefaults::standardUserDefaults().setBool(true, "Checked Version 3 Presets Key");
    NSUserDefaults::standardUserDefaults().setBool(true, "Checked Version 2.1+Localization Presets Key");
    writeList(listArchive({presetWith("A", std::make_shared<ToneAdjustment>()),
                           presetWith("B", std::make_shared<ToneAdjustment>()),
                           presetWith("C", std::make_shared<ToneAdjustment>())}));
    // Traced through the load: "C" is placed, "Gone" matches no preset, "A" is placed and the
    // second "C" is ignored. "B" is left over and goes last, giving C, A, B. The Nikon entry is
    // dropped because it points at "Gone".
    writeOrder({{"Presets in order", QVariantList{"C", "Gone", "A", "C"}},
                {"Camera Presets", QVariantMap{{"Canon EOS R5", "A"}, {"Nikon Z 6", "Gone"}}}});

    PresetManager manager;
    // Named ones first, each once; the rest after in list order.
    EXPECT_EQ(names(manager.presets()), (QStringList{"C", "A", "B"}));
    EXPECT_EQ(manager.cameraPresetsDictionary(), (QMap<QString, QString>{{"Canon EOS R5", "A"}}));

    // The preset name comes first and the camera second. Both calls reach the order file without a
    // separate save, and a null name removes the camera's assignment.
    manager.assignPresetName("B", "Sony A7 IV");
    manager.assignPresetName(QString(), "Canon EOS R5");
    const QVariantMap written = propertyListFromFile(orderPath()).toMap();
    // The file is rewritten from the loaded state, so "Gone" and the repeated "C" are no longer in
    // it.
    EXPECT_EQ(written.value("Presets in order").toList(), (QVariantList{"C", "A", "B"}));
    EXPECT_EQ(written.value("Camera Presets").toMap(), (QVariantMap{{"Sony A7 IV", "B"}}));
    EXPECT_TRUE(readAll(orderPath()).startsWith("<?xml"));

    PresetManager again;
    EXPECT_EQ(again.cameraPresetsDictionary(), (QMap<QString, QString>{{"Sony A7 IV", "B"}}));

    // An unreadable order file keeps the list's order and drops the assignments.
    ASSERT_TRUE(writeDataAtomically("<plist><dict>", orderPath()));
    // Cleared so that the first line checked below comes from the manager constructed next.
    m_log.clear();
    PresetManager unordered;
    // Back to A, B, C although the user order was C, A, B: assigning presets to cameras rewrote
    // the order file and left the sequence in the list file alone.
    EXPECT_EQ(names(unordered.presets()), (QStringList{"A", "B", "C"}));
    EXPECT_TRUE(unordered.cameraPresetsDictionary().isEmpty());
    ASSERT_FALSE(m_log.isEmpty());
    EXPECT_TRUE(m_log.first().startsWith("couldn't read property list for preset order, got error = "));
}

// A name that is taken gets "-2" appended, again and again until it is free. The comparison
// ignores case, but the stored name keeps the case it was given.
TEST_F(PresetManagerTest, SavingUnderAClashingNameAppendsSuffixes)
{
    PresetManager manager;
    manager.deletePresets(manager.presets());
    manager.savePreset(presetWith("warm", std::make_shared<ToneAdjustment>()));
    // "WARM" clashes with "warm", then "WARM-2" clashes with "Warm-2", so it ends as "WARM-2-2".
    // By then "warm-2" meets "Warm-2" and "warm-2-2" meets "WARM-2-2", which leaves "warm-2-2-2".
    // The rows build on each other and must stay in this order.
    const struct {
        const char* given;
        const char* stored;
    } cases[] = {{"Warm", "Warm-2"}, {"WARM", "WARM-2-2"}, {"Cool", "Cool"}, {"warm-2", "warm-2-2-2"}};
    for (const auto& c : cases) {
        auto preset = presetWith(c.given, std::make_shared<BasicsAdjustment>());
        manager.savePreset(preset);
        // Saving renames the very object passed in, so the caller can read the final name from it.
        EXPECT_EQ(preset->name(), QString(c.stored));
    }
    const QStringList expected{"warm", "Warm-2", "WARM-2-2", "Cool", "warm-2-2-2"};
    EXPECT_EQ(names(manager.presets()), expected);
    EXPECT_EQ(names(PresetManager().presets()), expected);
}

// Covers lists from which no preset can be taken. The bytes are first copied to a "corrupt-" file
// next to the list, and then the built-in presets are written in their place.
TEST_F(PresetManagerTest, UnreadableListIsKeptAsideBeforeTheBuiltInsReplaceIt)
{
    PresetPtr tooNew = presetWith("From a newer version", std::make_shared<ToneAdjustment>());
    tooNew->setVersion(2);
    // The array holds one good preset and one object of another class. The foreign object makes
    // the whole list unreadable, so "Mine" does not survive either.
    const QVariantList foreign{variantFromObject(presetWith("Mine", std::make_shared<ToneAdjustment>())),
                               variantFromObject(std::make_shared<EditModel>())};
    // The first row gives its length because the data begins with a zero byte, at which a C string
    // would end.
    const struct {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"not an archive", QByteArray("\x00\x01 damaged", 10)},
        {"root not an array", Utilities::archivedDataWithRootObject(DefaultPresets::infrared(), false, nullptr)},
        {"names a foreign class", Utilities::archivedDataWithRootObject(QVariant(foreign), false, nullptr)},
        {"only presets too new to read", listArchive({tooNew})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears out the copies of the previous row, so that finding exactly one below means this
        // row made it.
        QDir(folder()).removeRecursively();
        writeList(c.data);
        m_log.clear();
        PresetManager manager;
        EXPECT_EQ(names(manager.presets()), kBuiltInNames);
        EXPECT_TRUE(m_log.contains("unable to deserialize preset list into an array"));
        const QStringList aside = asideFiles();
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readAll(QDir(folder()).filePath(aside.first())), c.data);
        EXPECT_EQ(names(PresetManager().presets()), kBuiltInNames); // the new list reads back
    }

    // A second bad list on the same second does not replace the first copy.
    writeList("junk");
    PresetManager first;
    writeList("more junk");
    PresetManager second;
    // One copy is left from the last row of the table, and the two junk lists add one each. The
    // second manager set aside "more junk", which had overwritten the list the first one wrote.
    EXPECT_EQ(asideFiles().size(), 3);
}

// When at least one preset can be read, the readable ones are kept instead of the built-in ones,
// and the full list is copied to an "unread-" file before being rewritten.
TEST_F(PresetManagerTest, PartlyReadableListKeepsACopyOfWhatWasDropped)
{
    NSUserDefaults::standardUserDefaults().setBool(true, "Checked Version 3 Presets Key");
    NSUserDefaults::standardUserDefaults().setBool(true, "Checked Version 2.1+Localization Presets Key");
    PresetPtr tooNew = presetWith("Newer", std::make_shared<ToneAdjustment>());
    tooNew->setVersion(3);
    const QByteArray original = listArchive({presetWith("Mine", std::make_shared<ToneAdjustment>()), tooNew});
    writeList(original);
    PresetManager manager;
    EXPECT_EQ(names(manager.presets()), QStringList{"Mine"});
    const QStringList copies = QDir(folder()).entryList({"Lumora Preset List.lumoraPresetsList.unread-*"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readAll(QDir(folder()).filePath(copies.first())), original);
    EXPECT_NE(readAll(listPath()), original); // rewritten once without it
    // The rewritten list has nothing left to drop, so this load adds no second copy.
    PresetManager again;
    EXPECT_EQ(QDir(folder()).entryList({"*.unread-*"}, QDir::Files).size(), 1);
}

// Covers single preset files: what is exported imports as an equal preset, and an import that
// fails returns null with the error filled in.
TEST_F(PresetManagerTest, ExportedPresetFilesRoundTrip)
{
    const QString path = QDir(m_home.path()).filePath("Warm tones.lumoraPreset");
    PresetPtr preset = DefaultPresets::rawLighten();
    preset->setName("Warm tones");
    ASSERT_TRUE(PresetManager::exportPreset(preset, path));
    NSError error;
    PresetPtr imported = PresetManager::importPreset(path, &error);
    ASSERT_TRUE(imported);
    EXPECT_TRUE(error.isNull());
    EXPECT_TRUE(imported->isEqual(preset.get()));

    const QString model = QDir(m_home.path()).filePath("model.lumoraPreset");
    ASSERT_TRUE(writeDataAtomically(Utilities::archivedDataWithRootObject(std::make_shared<EditModel>(), false, nullptr), model));
    EXPECT_FALSE(PresetManager::importPreset(model, &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_FALSE(PresetManager::importPreset(QDir(m_home.path()).filePath("missing.lumoraPreset"), &error));
    // The same error object was filled by the failed import just above, so checking the code shows
    // that the new failure replaced the old one.
    EXPECT_EQ(error.code(), NSFileReadNoSuchFileError);

    // A preset this version refuses (here: its name is empty) is refused with a reason too.
    const QString nameless = QDir(m_home.path()).filePath("nameless.lumoraPreset");
    preset->setName(QString());
    // Exporting accepts an empty name. The refusal comes when the file is read, and the file's own
    // name is not used instead.
    ASSERT_TRUE(PresetManager::exportPreset(preset, nameless));
    // A new object, so the reason cannot be left over from earlier. Preset::presetWithData()
    // reports no error for an empty name, which means importPreset() has to supply this one.
    NSError refusal;
    EXPECT_FALSE(PresetManager::importPreset(nameless, &refusal));
    EXPECT_FALSE(refusal.localizedDescription().isEmpty());
}

// The previous edit is kept as a preset in the user defaults, built from each adjustment's
// copyForStoredEdit(). Nothing stored and damaged data both load as null.
TEST_F(PresetManagerTest, PreviousEditStoresTheStoredEditCopies)
{
    PresetManager manager;
    EXPECT_FALSE(manager.loadLastEditPreset());
    auto tone = std::make_shared<SlimmedTone>();
    tone->setApplied(true);
    tone->setExposure(1.5);
    tone->setShadows(0.25);
    auto basics = std::make_shared<BasicsAdjustment>();
    basics->setContrast(1.4);
    manager.saveLastEditPresetWithAdjustments({basics, tone});

    PresetPtr previous = manager.loadLastEditPreset();
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->name(), "Previous Edit");
    ASSERT_EQ(previous->adjustments().size(), 2);
    EXPECT_TRUE(previous->adjustments()[0]->isEqual(basics.get()));
    auto storedTone = std::dynamic_pointer_cast<ToneAdjustment>(previous->adjustments()[1]);
    ASSERT_TRUE(storedTone);
    // The exposure of 1.5 was zeroed by SlimmedTone's stored-edit copy while the shadows came
    // through, so the manager saved that copy and not the adjustment it was given.
    EXPECT_EQ(storedTone->exposure(), 0);
    EXPECT_EQ(storedTone->shadows(), 0.25);
    EXPECT_EQ(tone->exposure(), 1.5); // the edit itself is untouched

    NSUserDefaults::standardUserDefaults().setObject(QByteArray("damaged"), PresetManager::LastEditPresetDefaultsKey);
    EXPECT_FALSE(manager.loadLastEditPreset());
}

// With no folder to write to, the manager still offers the built-in presets and accepts new ones,
// which last as long as the manager does.
TEST_F(PresetManagerTest, WithoutAUsableContainerPresetsLiveInMemory)
{
    // The container's place is taken by a file: nothing can be read or written there.
    QDir(m_home.path()).removeRecursively();
    // The preset folder lies below "Group" in the home, so a plain file of that name keeps the
    // path from being created.
    ASSERT_TRUE(QDir().mkpath(m_home.path()));
    ASSERT_TRUE(writeDataAtomically("not a folder", QDir(m_home.path()).filePath("Group")));
    PresetManager manager;
    EXPECT_EQ(names(manager.presets()), kBuiltInNames);
    manager.savePreset(presetWith("Mine", std::make_shared<ToneAdjustment>()));
    // Called for its lack of effect: with nowhere to write, it must return normally and leave the
    // 19 built-in presets plus "Mine" in place.
    manager.savePresetOrder();
    EXPECT_EQ(manager.presets().size(), kBuiltInNames.size() + 1);
    EXPECT_TRUE(m_log.filter("presets are kept in memory only").size() >= 1);
    EXPECT_EQ(readAll(QDir(m_home.path()).filePath("Group")), "not a folder");
}
