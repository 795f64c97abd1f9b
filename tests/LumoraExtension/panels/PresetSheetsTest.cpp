// The save sheet typed into, the edit-presets sheet (rename, delete, drags, camera, revert,
// cancel, save, import and export with bad files) and the reorder sheet.
#include "PanelTestSupport.h"

#include "LumoraExtension/foundation/Utilities.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/PresetManager.h"
#include "LumoraExtension/panels/EditPresetsTableViewController.h"
#include "LumoraExtension/panels/PresetTableView.h"
#include "LumoraExtension/panels/ReorderAdjustmentsController.h"
#include "LumoraExtension/panels/SavePresetController.h"
#include "LumoraExtension/shell/KeySheetWindow.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSText.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/NSColor.h"
#include "tests/support/Fixtures.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace panels_test;

namespace {

// The preset holds one applied tone adjustment, so presets made here differ in name and exposure
// alone, and a test can recognise one by either.
PresetPtr tonePreset(const QString& name, double exposure)
{
    auto tone = std::make_shared<ToneAdjustment>();
    tone->setExposure(exposure);
    tone->setApplied(true);
    return std::make_shared<Preset>(name, QList<AdjustmentPtr>{tone});
}

// Gives an empty array for a file that cannot be opened as well as for an empty one, so the tests
// can compare contents before and after a step without a separate existence check.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Counts beeps while alive.
struct Beeps {
    // The handler captures `this`, so the previous handler has to be put back before the counter
    // goes. Instances that overlap must end in reverse order, as locals in one scope do.
    Beeps() { previous = NSApplication::setBeepHandler([this] { ++count; }); }
    ~Beeps() { NSApplication::setBeepHandler(previous); }
    int count = 0;
    NSApplication::BeepHandler previous;
};

/// Counts the notifications of the given names while alive.
struct Posted {
    explicit Posted(const QStringList& names)
    {
        for (const QString& name : names)
            tokens << NSNotificationCenter::defaultCenter().addObserverForName(
                name, nullptr, nullptr, [this](const NSNotification& n) { seen << n.name; });
    }
    // Names are kept in order of arrival, repeats included, so a test can check both how often and
    // in which order notifications came.
    QStringList seen;
    // Declared after `seen` and therefore destroyed before it: the tokens go while the list that
    // the observer blocks append to still exists.
    QList<NSObserverToken> tokens;
};

/// The shared store holding five presets P0…P4 and P2 assigned to "ILCE-6000", on disk.
void resetStore()
{
    PresetManager& store = PresetManager::sharedPresetManager();
    QList<PresetPtr> presets;
    // Exposures run from 0.25 for P0 to 1.25 for P4. They are all different, so comparing
    // adjustments also shows which preset they came from.
    for (int i = 0; i < 5; ++i)
        presets << tonePreset(QStringLiteral("P%1").arg(i), 0.25 * (i + 1));
    store.setPresets(presets);
    store.saveAllPresets();
    store.setCameraPresetsDictionary({{QStringLiteral("ILCE-6000"), QStringLiteral("P2")}});
    store.savePresetOrder();
}

/// A button pressed as a click does it (the sheets hang inside their parent window).
void click(NSButton* button)
{
    // A failed ASSERT returns from this helper only. The failure is recorded, but the calling test
    // carries on without the click.
    ASSERT_TRUE(button->isEnabled() && button->isVisible());
    button->performClick(nullptr);
    // Runs the event loop for a moment so that work the click has queued can finish before the
    // caller looks at the result.
    QTest::qWait(20);
}

// Flattens presets to their names in list order, so one comparison checks membership, order and
// count together.
QStringList names(const QList<PresetPtr>& presets)
{
    QStringList list;
    for (const PresetPtr& p : presets)
        list << p->name();
    return list;
}

// Each test gets a refilled store and a new column. The store is a shared object that earlier
// tests have changed, so it is reset before the column is built on top of it.
class PresetSheets : public ::testing::Test {
protected:
    void SetUp() override
    {
        forgetStoredPanelSet(); // earlier suites leave their own set behind
        NSUserDefaults::standardUserDefaults().setBool(true, kAddAdjustmentsToDefaultsHasBeenAskedKey);
        resetStore();
        c = std::make_unique<Column>();
        turnMainQueue();
    }
    void TearDown() override { c.reset(); }
    // Shows the sheet first and sets the camera model afterwards; without an argument the model is
    // empty. The reference comes from the column's controller, so use it only while `c` is alive.
    // A second call in the same test opens the sheet again on what the store holds by then.
    EditPresetsTableViewController& openEditor(const QString& cameraModel = QString())
    {
        c->column->showEditPresetsWindow();
        EditPresetsTableViewController& sheet = *c->column->editPresetsTableViewController();
        sheet.setCameraModel(cameraModel);
        QTest::qWait(30);
        return sheet;
    }
    /// A drag of `rows` from the presets table itself (or, foreign, from no view of ours).
    bool dropRows(EditPresetsTableViewController& sheet, const QByteArray& archive, long row, bool own)
    {
        PresetTableView* table = sheet.editPresetsPresetsTableView();
        auto pasteboard = NSPasteboard::pasteboardWithUniqueName();
        // The type is declared before its data is set, as the pasteboard protocol requires.
        pasteboard->declareTypes({EditPresetsTableViewController::kDragType}, nullptr);
        pasteboard->setDataForType(archive, EditPresetsTableViewController::kDragType);
        // The dragging source is the only difference between an own and a foreign drag: the table
        // itself, or null. Archive, type and operation mask are the same, so a refusal of the
        // foreign drag can only come from the source.
        NSDraggingSession session({}, table, own ? static_cast<NSView*>(table) : nullptr, pasteboard);
        const NSDraggingInfo info(pasteboard.get(), NSDragOperationMove | NSDragOperationGeneric, NSPoint{}, nullptr,
                                  &session);
        // Follows the order of a real drop, validation first and acceptance only if some operation
        // is offered. False can therefore come from either step.
        if (sheet.validateDrop(table, &info, row, NSTableViewDropAbove) == NSDragOperationNone)
            return false;
        return sheet.acceptDrop(table, &info, row, NSTableViewDropAbove);
    }
    static QByteArray rowsArchive(const NSIndexSet& rows)
    {
        QVariantList list;
        // A fixed 64-bit number keeps the archived type the same on platforms where `long` has 32
        // bits.
        for (long r : rows)
            list << QVariant::fromValue<qint64>(r);
        NSError error;
        return Utilities::archivedDataWithRootObject(QVariant(list), true, &error);
    }
    std::unique_ptr<Column> c;
};

} // namespace

// Typing into the save sheet: "/" beeps and goes, a pasted long name is cut to 63, a name that
// differs only in case is refused in yellow with OK off, a good name is saved and listed.
TEST_F(PresetSheets, SaveSheetFiltersTypingRefusesClashesAndSaves)
{
    Beeps beeps;
    // Set up before the sheet opens, so that the entering notification is recorded too.
    Posted posted({kEnteringModalStateNotification, kExitingModalStateNotification,
                   PresetManager::PresetsDidChangeNotification});
    c->tone()->setExposure(0.75);
    c->tone()->setApplied(true);
    c->column->showSaveNewPresetWindow();
    SavePresetController& sheet = *c->column->savePresetController();
    // Key events need a window that is on screen, so nothing is typed before it is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.sheetWindow()));
    EXPECT_FALSE(sheet.autoApplyPresetCheckbox()->isEnabled()) << "no camera model here";
    EXPECT_FALSE(sheet.savePresetOKButton()->isEnabled());

    NSTextField* field = sheet.presetNameTextField();
    QTest::qWait(20);
    // Typing goes to the widget that has the focus, since the text is edited in the field's editor
    // and not in the field itself.
    QWidget* editor = QApplication::focusWidget();
    ASSERT_TRUE(editor && field->currentEditor()) << "the name field edits from the start";
    QTest::keyClicks(editor, QStringLiteral("a/b"));
    EXPECT_EQ(field->currentEditor()->string(), QStringLiteral("ab"));
    // Three keystrokes give one beep: only the slash is refused, and the letters on either side of
    // it stay.
    EXPECT_EQ(beeps.count, 1);

    field->currentEditor()->selectAll(nullptr);
    // Seventy characters arrive in a single insertion, which checks the length limit on a paste
    // and not just key by key. Selecting everything first makes the paste replace "ab", so the 63
    // left are all from the clipboard.
    QApplication::clipboard()->setText(QString(70, QLatin1Char('x')));
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->currentEditor()->string().size(), 63);

    field->currentEditor()->selectAll(nullptr);
    // The store holds "P3", so only a comparison that ignores case finds this clash.
    QTest::keyClicks(editor, QStringLiteral("p3"));
    QTest::keyClick(editor, Qt::Key_Tab);
    turnMainQueue();
    EXPECT_EQ(sheet.allowedCharactersAndErrorField()->stringValue(), QStringLiteral("Preset Name is already in use"));
    EXPECT_EQ(sheet.allowedCharactersAndErrorField()->textColor()->qtColor(), NSColor::yellowColor()->qtColor());
    EXPECT_FALSE(sheet.savePresetOKButton()->isEnabled());

    // Tab ended the editing, so it is started again and the focus widget is fetched anew; the
    // earlier pointer need not be the current editor.
    field->selectText(nullptr);
    QTest::qWait(20);
    editor = QApplication::focusWidget();
    field->currentEditor()->selectAll(nullptr);
    QTest::keyClicks(editor, QStringLiteral("Warm Glow"));
    EXPECT_NE(sheet.allowedCharactersAndErrorField()->stringValue(), QStringLiteral("Preset Name is already in use"))
        << "the next keystroke restores the hint";
    ASSERT_TRUE(sheet.savePresetOKButton()->isEnabled());
    click(sheet.savePresetOKButton());
    turnMainQueue();

    const QList<PresetPtr>& stored = PresetManager::sharedPresetManager().presets();
    ASSERT_EQ(names(stored).last(), QStringLiteral("Warm Glow"));
    ASSERT_EQ(stored.last()->adjustments().size(), 1);
    EXPECT_DOUBLE_EQ(std::dynamic_pointer_cast<ToneAdjustment>(stored.last()->adjustments()[0])->exposure(), 0.75);
    EXPECT_TRUE(fileBytes(PresetManager::_presetListFileName()).contains("Warm Glow"));
    // The exact list shows that each notification came once, and that the sheet left its modal
    // state before the store announced the change.
    EXPECT_EQ(posted.seen, (QStringList{kEnteringModalStateNotification, kExitingModalStateNotification,
                                        PresetManager::PresetsDidChangeNotification}));
    // A title that is not in the menu gives -1, so any index from 0 up means the new preset is
    // listed.
    EXPECT_GE(c->column->presetNSPopupMenu()->indexOfItemWithTitle(QStringLiteral("Warm Glow")), 0);
}

// The OK action has to clean the name itself, because text can reach the field without passing the
// typing filter. The callback stands in for the code that would save the preset and just keeps the
// name it is given.
TEST_F(PresetSheets, SaveSheetHandsOverTheTestedNameNotTheRawText)
{
    SavePresetController& sheet = *c->column->savePresetController();
    QString handed;
    sheet.presentPanelForWindow(&c->window, false, [&](NSModalResponse, const QString& name, bool) { handed = name; });
    // Text set without the filter (as a program or an editor of another kind could).
    sheet.presetNameTextField()->endEditing();
    sheet.presetNameTextField()->setStringValue(QStringLiteral("in/out"));
    // The action is called directly and not by a click, so the result does not depend on whether
    // the button is enabled.
    sheet.savePresetOKButtonHit(nullptr);
    EXPECT_EQ(handed, QStringLiteral("inout"));
    EXPECT_FALSE(sheet.presetNameIsValid(QString()));
    EXPECT_FALSE(sheet.presetNameIsValid(QStringLiteral("P0")));
}

// One sheet goes through all the edits in turn, so every expected list builds on the step before
// it and the row numbers refer to the order reached by then. The file contents read at the start
// are the baseline for the check after Cancel.
TEST_F(PresetSheets, RenameDeleteDragAssignRevertAndCancelLeaveTheStoreAlone)
{
    const QByteArray list = fileBytes(PresetManager::_presetListFileName());
    const QByteArray order = fileBytes(PresetManager::_presetOrderFileName());
    Beeps beeps;
    EditPresetsTableViewController& sheet = openEditor(QStringLiteral("ILCE-6000"));
    ASSERT_EQ(names(sheet.tableViewPresetsList()), (QStringList{"P0", "P1", "P2", "P3", "P4"}));

    // Renaming through the cell: the row edited is renamed even when the selection moved on.
    PresetTableView* table = sheet.editPresetsPresetsTableView();
    // Opens the name cell of row 2, which is "P2", with its text selected, so that the typing
    // replaces the name instead of adding to it.
    table->editColumn(table->columnWithIdentifier(QStringLiteral("name")), 2, nullptr, true);
    QTest::qWait(20);
    QWidget* editor = QApplication::focusWidget();
    ASSERT_TRUE(editor);
    // Moves the selection to "P4" while the cell of row 2 is still being edited. A rename that
    // went by the selected row would change the wrong preset.
    table->selectRowIndexes(NSIndexSet::indexSetWithIndex(4), false);
    QTest::keyClicks(editor, QStringLiteral("Portrait"));
    QTest::keyClick(editor, Qt::Key_Return);
    turnMainQueue();
    EXPECT_EQ(names(sheet.tableViewPresetsList()), (QStringList{"P0", "P1", "Portrait", "P3", "P4"}));
    EXPECT_EQ(sheet.tableViewCameraPresetsDict().value(QStringLiteral("ILCE-6000")), QStringLiteral("Portrait"))
        << "assignments follow the rename";
    EXPECT_TRUE(sheet.editPresetsOKButton()->isEnabled());

    EXPECT_FALSE(sheet.renamePresetAtRow(0, QStringLiteral("p0"))) << "a case-only change clashes with itself";
    // The count was still 0 after the typed rename, so this one beep belongs to the refused change
    // of case.
    EXPECT_EQ(beeps.count, 1);
    EXPECT_FALSE(sheet.renamePresetAtRow(9, QStringLiteral("Nine")));

    // Rows 1 and 3 above row 0; then a drag from elsewhere and indexes out of range change nothing.
    EXPECT_TRUE(dropRows(sheet, rowsArchive(NSIndexSet{1, 3}), 0, true));
    // "P1" and "P3" leave rows 1 and 3 and land together before "P0", in the order they had.
    EXPECT_EQ(names(sheet.tableViewPresetsList()), (QStringList{"P1", "P3", "P0", "Portrait", "P4"}));
    EXPECT_FALSE(dropRows(sheet, rowsArchive(NSIndexSet{0}), 5, false)) << "a foreign drag is refused";
    // The table has five rows, so neither 7 nor 40 exists, and with no valid row left the drop is
    // refused.
    EXPECT_FALSE(dropRows(sheet, rowsArchive(NSIndexSet{7, 40}), 0, true));
    EXPECT_FALSE(dropRows(sheet, QByteArray("not an archive"), 0, true));
    EXPECT_EQ(names(sheet.tableViewPresetsList()), (QStringList{"P1", "P3", "P0", "Portrait", "P4"}));
    EXPECT_TRUE(dropRows(sheet, rowsArchive(NSIndexSet{0}), 5, true)) << "row 0 to the end";
    // The target row 5 is counted before the dragged row is taken out. "P1" leaves row 0, the
    // others move up by one, and it ends at index 4.
    EXPECT_EQ(names(sheet.tableViewPresetsList()), (QStringList{"P3", "P0", "Portrait", "P4", "P1"}));

    // Delete "Portrait" (clicking its delete column): its assignment goes.
    sheet.editPresetDeleteButtonHit(2);
    EXPECT_EQ(names(sheet.tableViewPresetsList()), (QStringList{"P3", "P0", "P4", "P1"}));
    EXPECT_TRUE(sheet.tableViewCameraPresetsDict().isEmpty());

    // After the deletion row 1 is "P0", which is the name the assignment below must hold.
    table->selectRowIndexes(NSIndexSet::indexSetWithIndex(1), false);
    EXPECT_TRUE(sheet.applyCameraPresetsButton()->isEnabled());
    click(sheet.applyCameraPresetsButton());
    EXPECT_EQ(sheet.tableViewCameraPresetsDict().value(QStringLiteral("ILCE-6000")), QStringLiteral("P0"));
    EXPECT_EQ(sheet.editPresetsCameraPresetsTableView()->numberOfRows(), 1);

    click(sheet.revertToDefaultsButton());
    EXPECT_TRUE(sheet.tableViewCameraPresetsDict().isEmpty());
    // Revert takes the built-in defaults and not the presets last saved, so P0 to P4 are gone from
    // the sheet while the store still has them.
    EXPECT_EQ(names(sheet.tableViewPresetsList()), names(PresetManager::defaultPresets()));

    // Created just before Cancel, so that only the closing of this sheet is counted.
    Posted posted({kExitingModalStateNotification});
    click(sheet.editPresetsCancelButton());
    turnMainQueue();
    EXPECT_EQ(posted.seen.size(), 1);
    EXPECT_EQ(fileBytes(PresetManager::_presetListFileName()), list) << "Cancel writes nothing";
    EXPECT_EQ(fileBytes(PresetManager::_presetOrderFileName()), order);
    // The store in memory must be unchanged as well as its files, since the sheet edits its own
    // lists until it is saved.
    EXPECT_EQ(names(PresetManager::sharedPresetManager().presets()), (QStringList{"P0", "P1", "P2", "P3", "P4"}));
}

// The preset list and the order live in separate files. A pure reorder may touch only the order
// file, while a rename has to reach the list file too.
TEST_F(PresetSheets, SavingAReorderRewritesOnlyTheOrderAndARenameBoth)
{
    const QString listPath = PresetManager::_presetListFileName();
    const QByteArray list = fileBytes(listPath);
    // Equal bytes alone would not reveal a rewrite with the same content, so the modification time
    // is kept as well. The short wait that follows gives such a rewrite a later time.
    const QDateTime listTime = QFileInfo(listPath).lastModified();
    QTest::qWait(20);
    EditPresetsTableViewController& sheet = openEditor();
    ASSERT_TRUE(dropRows(sheet, rowsArchive(NSIndexSet{4}), 0, true));
    Posted posted({PresetManager::PresetsDidChangeNotification});
    sheet.editPresetOKButtonHit(nullptr);
    turnMainQueue();
    EXPECT_EQ(names(PresetManager::sharedPresetManager().presets()), (QStringList{"P4", "P0", "P1", "P2", "P3"}));
    EXPECT_EQ(fileBytes(listPath), list);
    EXPECT_EQ(QFileInfo(listPath).lastModified(), listTime) << "the list file is not rewritten";
    EXPECT_TRUE(fileBytes(PresetManager::_presetOrderFileName()).contains("P4"));
    EXPECT_EQ(posted.seen.size(), 1);

    // The sheet opens on the order just saved (P4, P0, P1, P2, P3), so row 1 is "P0".
    EditPresetsTableViewController& again = openEditor();
    ASSERT_TRUE(again.renamePresetAtRow(1, QStringLiteral("Zero")));
    again.editPresetOKButtonHit(nullptr);
    turnMainQueue();
    EXPECT_EQ(names(PresetManager::sharedPresetManager().presets()), (QStringList{"P4", "Zero", "P1", "P2", "P3"}));
    EXPECT_TRUE(fileBytes(listPath).contains("Zero"));
    // The old name must be gone from the file, which shows that the preset was renamed and not
    // stored a second time.
    EXPECT_FALSE(fileBytes(listPath).contains("P0"));
}

// A round trip through files: the imported copies keep their contents and get a number, because
// the originals are still in the list.
TEST_F(PresetSheets, ExportThreeThenImportThemBackNumbered)
{
    QTemporaryDir folder;
    EditPresetsTableViewController& sheet = openEditor();
    EXPECT_EQ(sheet.exportPresetsToFolder(NSIndexSet{0, 2, 4}, folder.path()), 3);
    QStringList files = QDir(folder.path()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{"P0.lumoraPreset", "P2.lumoraPreset", "P4.lumoraPreset"}));
    QStringList paths;
    for (const QString& f : files)
        paths << QDir(folder.path()).filePath(f);
    EXPECT_EQ(sheet.importPresetFiles(paths), 3);
    // "P0" and "P0-1" are both taken by now, so the third copy becomes "P0-2".
    EXPECT_EQ(sheet.importPresetFiles({paths[0]}), 1);
    EXPECT_EQ(names(sheet.tableViewPresetsList()),
              (QStringList{"P0", "P1", "P2", "P3", "P4", "P0-1", "P2-1", "P4-1", "P0-2"}));
    const auto& list = sheet.tableViewPresetsList();
    // Maps each imported copy to its original: 5 to row 0, 6 to row 2 and 7 to row 4, the three
    // rows exported above. The comparison is by content, as the objects are different ones.
    for (int i : {5, 6, 7}) {
        ASSERT_EQ(list[i]->adjustments().size(), 1);
        EXPECT_TRUE(list[i]->adjustments()[0]->isEqual(list[(i - 5) * 2]->adjustments()[0].get()));
    }
    EXPECT_FALSE(sheet.lastAlert()) << "nothing went wrong";
    sheet.editPresetCancelButtonHit(nullptr);
    turnMainQueue();
}

// One import of good and bad files: the good ones come in with file-safe names, the rest are
// named in one alert, nothing is written before Save; an export keeps every name in the folder.
TEST_F(PresetSheets, ImportOfBadFilesAddsTheGoodOnesAndAlertsOnce)
{
    QTemporaryDir folder;
    const QDir dir(folder.path());
    // Returns the path it wrote, so the list below creates the files and collects their paths in
    // one go. It uses EXPECT because a fatal assertion cannot be used in a function that returns a
    // value.
    const auto write = [&](const QString& name, const QByteArray& data) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return dir.filePath(name);
    };
    const QByteArray good = tonePreset(QStringLiteral("Good"), 0.5)->archivedData();
    auto old = tonePreset(QStringLiteral("Future"), 0.5);
    // Makes an otherwise sound preset that differs in its version number, so the refusal further
    // down is due to the version.
    old->setVersion(2);
    NSError error;
    // A well-formed archive whose root is a tone adjustment and not a preset: decoding works, but
    // the type is wrong.
    const QByteArray foreign = NSKeyedArchiver::archivedDataWithRootObject(variantFromObject(std::make_shared<ToneAdjustment>()), true, &error);
    // Nine files, four of them usable. "../../x" comes in as "x" and the name with a NUL as "ab".
    // Nothing is left of "///", so that preset takes the name of its file, "slashes". The last
    // file is one byte over the size limit.
    const QStringList paths{
        write(QStringLiteral("good.lumoraPreset"), good),
        write(QStringLiteral("truncated.lumoraPreset"), good.left(good.size() / 2)),
        write(QStringLiteral("plain.lumoraPreset"), dataFromPropertyList(QVariantMap{{QStringLiteral("name"), QStringLiteral("x")}}, NSPropertyListBinaryFormat_v1_0)),
        write(QStringLiteral("foreign.lumoraPreset"), foreign),
        write(QStringLiteral("future.lumoraPreset"), old->archivedData()),
        write(QStringLiteral("up.lumoraPreset"), tonePreset(QStringLiteral("../../x"), 0.1)->archivedData()),
        write(QStringLiteral("nul.lumoraPreset"), tonePreset(QStringLiteral("a") + QChar(0) + QStringLiteral("b"), 0.2)->archivedData()),
        write(QStringLiteral("slashes.lumoraPreset"), tonePreset(QStringLiteral("///"), 0.3)->archivedData()),
        write(QStringLiteral("huge.lumoraPreset"), QByteArray(EditPresetsTableViewController::kMaximumImportFileSize + 1, 'x')),
    };
    const QByteArray list = fileBytes(PresetManager::_presetListFileName());
    EditPresetsTableViewController& sheet = openEditor();
    EXPECT_EQ(sheet.importPresetFiles(paths), 4);
    // Skips the five presets from the store; the imported ones follow in the order of the paths.
    EXPECT_EQ(names(sheet.tableViewPresetsList()).mid(5), (QStringList{"Good", "x", "ab", "slashes"}));
    ASSERT_TRUE(sheet.lastAlert());
    const QString details = sheet.lastAlert()->informativeText();
    for (const char* refused : {"truncated", "plain", "foreign", "future", "huge"})
        EXPECT_TRUE(details.contains(QString::fromLatin1(refused))) << refused;
    // The dot ties the check to the file name "good.lumoraPreset", which must not appear among the
    // refused files.
    EXPECT_FALSE(details.contains(QStringLiteral("good.")));
    EXPECT_EQ(fileBytes(PresetManager::_presetListFileName()), list) << "nothing written before Save";

    QTemporaryDir out;
    EXPECT_EQ(sheet.exportPresetsToFolder(NSIndexSet{5, 6, 7, 8}, out.path()), 4);
    // The folder is listed by name, so this order differs from the order of the rows, and the
    // capital letter sorts first.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{"Good.lumoraPreset", "ab.lumoraPreset", "slashes.lumoraPreset", "x.lumoraPreset"}));
    EXPECT_TRUE(QDir(folder.path()).entryList({QStringLiteral("x.*")}, QDir::Files).isEmpty()) << "nothing outside";
    sheet.editPresetCancelButtonHit(nullptr);
    turnMainQueue();
}

TEST_F(PresetSheets, ExportOfTwoPresetsSharingAFileNameKeepsBoth)
{
    QTemporaryDir folder;
    EditPresetsTableViewController& sheet = openEditor();
    // Loads the two presets straight into the sheet, past the store. The colon is dropped for the
    // file name, so both presets would be written to "ab.lumoraPreset".
    sheet.loadEditPresetsPanel({}, {tonePreset(QStringLiteral("a:b"), 0.1), tonePreset(QStringLiteral("ab"), 0.2)});
    EXPECT_EQ(sheet.exportPresetsToFolder(NSIndexSet{0, 1}, folder.path()), 2);
    // Two files prove that the second export did not overwrite the first. "ab-1" is listed first
    // because "-" sorts before ".".
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files, QDir::Name), (QStringList{"ab-1.lumoraPreset", "ab.lumoraPreset"}));
    // /proc is a kernel file system in which no ordinary folder can be created, so the export
    // fails whatever rights the test runs with.
    EXPECT_EQ(sheet.exportPresetsToFolder(NSIndexSet{0}, QStringLiteral("/proc/no-such-folder")), 0);
    ASSERT_TRUE(sheet.lastAlert()) << "a failed export is not silent";
    // The alert gives the preset's own name, colon included, and not the "ab" made for the file.
    EXPECT_TRUE(sheet.lastAlert()->informativeText().contains(QStringLiteral("a:b")));
    sheet.editPresetCancelButtonHit(nullptr);
}
