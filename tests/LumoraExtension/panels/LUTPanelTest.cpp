// The LUT panel: importing the fixture cubes (and refusing damaged ones by name), the pop-up's
// previews, choices and entries, reset and intensity, and a chosen cube's pixels against a
// trilinear lookup written here.
#include "ColorPanelsTestSupport.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/panels/LUTUIController_Mac.h"
#include "LumoraExtension/render/LUTAdjustment.h"
#include "LumoraExtension/render/LUTSupport.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/coreimage/CIContext.h"
#include "tests/support/CubeMath.h"
#include "tests/support/FakeFileManager.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QMenu>
#include <QTimer>
#include <array>
#include <cmath>

using namespace color_test;
using lumora::test::lookUp;
using lumora::test::srgbDecode;
using lumora::test::srgbEncode;

namespace {

using Panel = OnePanel<LUTUIController_Mac, LUTAdjustment>;

// An empty result means there is no user LUT folder here. The fixture checks for that before it
// touches the disk.
QString userFolder() { return LUTSupport::shared().userLUTDirectory(); }

// Deletes the folder with everything in it, makes it again and has the shared library read it
// afresh, so neither the disk nor the library keeps LUTs from an earlier test. The folder path
// must not be empty: QDir takes an empty path as the current directory, and the removal would run
// there.
void emptyUserFolder()
{
    QDir(userFolder()).removeRecursively();
    QDir().mkpath(userFolder());
    LUTSupport::shared().reloadLUTs();
}

// Writes the bytes under the test home, away from the user folder, so an import has to copy the
// file. A second call with the same name replaces the content, and the file is flushed and closed
// when the local QFile goes out of scope at the return.
QString writeTemp(const QString& name, const QByteArray& bytes)
{
    const QString folder = QDir(lumora::test::testHome()).filePath(QStringLiteral("lut-sources"));
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
}

/// The message of the alert that shows now; its button is clicked. Empty when none shows.
QString dismissAlert(int milliseconds = 20000)
{
    NSTextField* message = nullptr;
    // The alert's format has the file name in place of "%@", so only the text before that
    // placeholder is compared. This finds the alert whatever file it names and whatever language
    // is in use.
    const QString marker = localizedString(QStringLiteral("Unable to read LUT Error")).section(QStringLiteral("%@"), 0, 0);
    pumpUntil(
        [&] {
            // The widgets are listed again on each pass because the alert can appear at any time
            // during the wait. The visibility test keeps a closed alert that still exists from
            // matching.
            for (QWidget* widget : QApplication::allWidgets())
                if (auto* field = dynamic_cast<NSTextField*>(widget);
                    field && field->isVisible() && field->stringValue().startsWith(marker))
                    message = field;
            return message != nullptr;
        },
        milliseconds);
    if (!message)
        return {};
    // The text is copied before the click, because the click can close the window and take the
    // field with it.
    const QString text = message->stringValue();
    // The alert's button is looked for only in the window that holds the message, so the panel's
    // own buttons are not pressed.
    for (QWidget* child : static_cast<QWidget*>(message)->window()->findChildren<QWidget*>())
        if (auto* button = dynamic_cast<NSButton*>(child); button && button->isVisible()) {
            button->performClick(nullptr);
            break;
        }
    turnMainQueue();
    return text;
}

/// Imports `files` through the panel and waits for the list (dismissing an alert if one shows).
QString import(Panel& p, const QList<QUrl>& files)
{
    // Set by the completion handler, which runs while the events are pumped below. The wait ends
    // on this flag and not on the alert, since files that convert and files that are refused can
    // come in the same import.
    bool done = false;
    p.panel->importLUTFiles(files, [&] { done = true; });
    QString alert;
    pumpUntil([&] {
        // A wait of one millisecond makes this a brief look on each pass, so the outer wait goes
        // on checking the flag. Once an alert has been read its text is kept and no further one is
        // looked for.
        if (alert.isEmpty())
            alert = dismissAlert(1);
        return done;
    });
    return alert;
}

QStringList itemTitles(NSPopUpButton* popup)
{
    QStringList titles;
    for (const NSMenuItemPtr& item : popup->itemArray())
        titles << (item->isSeparatorItem() ? QStringLiteral("---") : item->title());
    return titles;
}

// Gives the action of the first item with this title, or null when there is none. The tests call
// it while the menu is open and hand the result to setActiveAction, which stands for pointing at
// the entry.
QAction* actionTitled(NSPopUpButton* popup, const QString& title)
{
    for (const NSMenuItemPtr& item : popup->itemArray())
        if (item->title() == title)
            return item->existingQAction();
    return nullptr;
}

/// The cube of a ".cube" text as RGBA floats, red fastest, read here independently.
QByteArray readCube(const QString& path, int* size)
{
    QByteArray cube;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cube;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        // The keyword is 11 characters long, so "LUT_3D_SIZE 16" leaves " 16", which is trimmed
        // and read as 16. Without such a line the caller's size stays as it was.
        if (line.startsWith("LUT_3D_SIZE"))
            *size = line.mid(11).trimmed().toInt();
        // A line counts as a colour only if it has exactly three parts and all of them are
        // numbers. That passes over the size line with its two parts, titles, comments and blank
        // lines without knowing each keyword.
        const QList<QByteArray> parts = line.simplified().split(' ');
        bool ok = parts.size() == 3;
        // Alpha is preset to 1 because the text holds only three channels. Each colour adds four
        // floats, 16 bytes, which is the layout the lookup expects.
        float v[4] = {0, 0, 0, 1};
        for (int c = 0; ok && c < 3; ++c)
            v[c] = parts[c].toFloat(&ok);
        if (ok)
            cube.append(reinterpret_cast<const char*>(v), sizeof v);
    }
    return cube;
}

/// The root a panel without a LUT selects: "User LUTs" beside other roots, else "Built-in
/// LUTs" when it is there (else the first entry stays).
long expectedRootTag(Panel& p)
{
    NSPopUpButton* popup = p.panel->lutPopupButton();
    // With two or more root nodes the "User LUTs" tag -1 is wanted, otherwise the built-in tag -2.
    // If the pop-up has no entry with that tag, the first entry's own tag is the answer, so the
    // tests hold with or without built-in LUTs.
    const long wanted = p.panel->allNodes().size() > 1 ? -1 : -2;
    return popup->indexOfItemWithTag(wanted) >= 0 ? wanted : popup->itemAtIndex(0)->tag();
}

// The user folder and the shared library outlive a single test, so the folder is emptied both
// before and after each one. Tests can therefore count on tags starting at 0 and on names not
// being taken.
class LUTPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString why = xcbSkipReason(); !why.isEmpty())
            GTEST_SKIP() << qPrintable(why);
        if (userFolder().isEmpty())
            GTEST_SKIP() << "no user LUT folder here";
        emptyUserFolder();
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp has skipped, so the folder must be checked
        // again here.
        if (!userFolder().isEmpty())
            emptyUserFolder();
    }
};

} // namespace

// Importing the two fixture cubes lists both under "User LUTs" in name order once the
// conversion ends; choosing one is one "Change LUT" step, and a patch renders as the cube's
// trilinear lookup (values outside 0..1 kept).
TEST_F(LUTPanel, ImportedCubesListAndRenderAsTheirLookup)
{
    const QString teal = lumora::test::fixturePath(QStringLiteral("lut/TEAL_ORANGE.cube"));
    const QString cinematic = lumora::test::fixturePath(QStringLiteral("lut/CINEMATIC.cube"));
    if (teal.isEmpty() || cinematic.isEmpty())
        GTEST_SKIP() << "fixture LUTs not present";
    Panel p;
    ASSERT_TRUE(p.panel);
    // The order of the files matters: TEAL_ORANGE is imported first but sorts second. The checks
    // below can then tell the list order, which goes by name, from the choice of LUT, which goes
    // by import order.
    EXPECT_EQ(import(p, {QUrl::fromLocalFile(teal), QUrl::fromLocalFile(cinematic)}), QString()) << "no alert";
    NSPopUpButton* popup = p.panel->lutPopupButton();
    const QStringList titles = itemTitles(popup);
    const qsizetype user = titles.indexOf(localizedString(QStringLiteral("User LUTs")));
    ASSERT_GE(user, 0) << titles.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(titles.mid(user, 3), (QStringList{localizedString(QStringLiteral("User LUTs")), QStringLiteral("CINEMATIC"), QStringLiteral("TEAL_ORANGE")}));
    // Tags below zero mark roots, and the LUTs are numbered from 0 in the order they are listed.
    EXPECT_EQ(popup->itemArray()[user]->tag(), -1);
    EXPECT_EQ(popup->itemArray()[user + 1]->tag(), 0);
    EXPECT_EQ(popup->itemArray()[user + 2]->tag(), 1);
    // The first file imported is the panel's LUT, one step, and the pop-up names it (it read
    // empty, nothing chosen); undone, no LUT and the root is selected.
    const auto lut = p.adjustment();
    EXPECT_EQ(lut->lutName(), QStringLiteral("TEAL_ORANGE"));
    EXPECT_TRUE(lut->applied());
    EXPECT_EQ(popup->titleOfSelectedItem(), QStringLiteral("TEAL_ORANGE"));
    EXPECT_EQ(p.c.undo()->undoActionName(), QStringLiteral("Change LUT"));
    p.c.undo()->undo();
    // Work that the undo has queued must run before the pop-up's selection is read.
    turnMainQueue();
    EXPECT_TRUE(lut->lutName().isEmpty());
    EXPECT_EQ(popup->selectedTag(), expectedRootTag(p)) << "no LUT: the root is selected";

    // Highlighting the entry and pressing Return goes through the menu's own preview and choice,
    // as a user would, and does not call the panel directly.
    withMenuOpen(popup, [&](QMenu* menu) {
        menu->setActiveAction(actionTitled(popup, QStringLiteral("TEAL_ORANGE")));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    EXPECT_EQ(lut->lutName(), QStringLiteral("TEAL_ORANGE"));
    EXPECT_TRUE(lut->applied());
    EXPECT_EQ(popup->titleOfSelectedItem(), QStringLiteral("TEAL_ORANGE"));
    EXPECT_EQ(p.c.undo()->undoActionName(), QStringLiteral("Change LUT"));
    p.screenshot(QStringLiteral("lut-chosen"));

    // A patch of working-space colours, some near black where the look goes negative.
    constexpr int W = 6, H = 3;
    // Each pixel is four floats, 16 bytes, so the 6 by 3 patch takes 288 bytes with 96 in a row.
    QByteArray data(W * H * 16, Qt::Uninitialized);
    auto* in = reinterpret_cast<float*>(data.data());
    // Red follows the column, green the row, and blue repeats every five pixels so that it does
    // not line up with the columns. Pixel 7, for example, is in column 1 and row 1: red is 0.1 +
    // 0.8 / 6 = 0.233, green 0.05 + 0.9 / 3 = 0.35 and blue 0.85 - 0.2 = 0.65.
    for (int i = 0; i < W * H; ++i) {
        const float v[4] = {i == 0 ? 0.001f : 0.1f + 0.8f * float(i % W) / W, 0.05f + 0.9f * float(i / W) / H,
                            0.85f - 0.1f * float(i % 5), 1.f};
        std::memcpy(in + 4 * i, v, 16);
    }
    const CIImagePtr image = CIImage::imageWithBitmapData(data, W * 16, CGSizeMake(W, H), kCIFormatRGBAf, nullptr);
    const QList<CIFilterPtr> filters = lut->configuredFiltersForImage(image, false, false, 1);
    ASSERT_EQ(filters.size(), 1);
    filters[0]->setValue(QVariant::fromValue<NSObjectPtr>(image), kCIInputImageKey);
    std::vector<float> out(W * H * 4);
    // No output colour space is given here or in the render call, so the floats come back in
    // working-space values. They can then be compared with the decoded lookup and can stay below
    // zero.
    CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant()}})
        ->render(filters[0]->outputImage(), out.data(), W * 16, CGRectMake(0, 0, W, H), kCIFormatRGBAf, nullptr);
    int size = 0;
    const QByteArray cube = readCube(teal, &size);
    // The size and byte count are settled before the lookup indexes the cube: 16 x 16 x 16 colours
    // of 16 bytes each are 65536 bytes.
    ASSERT_EQ(size, 16);
    ASSERT_EQ(cube.size(), 16 * 16 * 16 * 16);
    bool negative = false;
    for (int i = 0; i < W * H; ++i) {
        // The cube is indexed by sRGB-encoded values while the patch is linear, so the input is
        // encoded before the lookup and the result decoded after it.
        const auto looked = lookUp(cube, size, {srgbEncode(in[4 * i]), srgbEncode(in[4 * i + 1]), srgbEncode(in[4 * i + 2])});
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(out[4 * i + c], srgbDecode(looked[c]), 2e-3) << "pixel " << i << " channel " << c;
            // At least one channel must come out below zero. Otherwise the patch would not have
            // exercised that range, and a renderer that clamps could pass.
            negative = negative || out[4 * i + c] < 0;
        }
    }
    EXPECT_TRUE(negative) << "the cube's values below 0 are kept";
}

// Damaged, 1D, oversized and empty files, a folder and a hidden name are refused by name in
// one alert; nothing of theirs is copied, and the good files beside them still convert.
TEST_F(LUTPanel, ImportRefusesUnreadableFilesByName)
{
    const QString original = lumora::test::fixturePath(QStringLiteral("lut/original.cube"));
    const QString teal = lumora::test::fixturePath(QStringLiteral("lut/TEAL_ORANGE.cube"));
    if (original.isEmpty() || teal.isEmpty())
        GTEST_SKIP() << "fixture LUTs not present";
    QFile tealFile(teal);
    ASSERT_TRUE(tealFile.open(QIODevice::ReadOnly));
    const QByteArray good = tealFile.readAll();
    QByteArray nonNumeric = good;
    // The row keeps its three parts and only the middle one stops being a number, so counting
    // parts or rows is not enough to notice the damage.
    nonNumeric.replace("-0.032393 -0.025151 -0.015712", "-0.032393 red -0.015712");
    const QString folderPath = QDir(lumora::test::testHome()).filePath(QStringLiteral("lut-sources/x.cube"));
    // This makes a folder whose own name ends in ".cube", so its extension alone looks like a LUT
    // file.
    QDir().mkpath(folderPath);

    Panel p;
    // The refused files come first and the two good ones last, so a refusal must not end the
    // import. Huge.cube announces 1000 x 1000 x 1000 colours but holds two. The good names carry
    // "%1", which must not be taken for a QString placeholder, and a newline.
    const QList<QUrl> files{
        QUrl::fromLocalFile(original),
        QUrl::fromLocalFile(writeTemp(QStringLiteral("Truncated.cube"), good.left(900))),
        QUrl::fromLocalFile(writeTemp(QStringLiteral("Letters.cube"), nonNumeric)),
        QUrl::fromLocalFile(writeTemp(QStringLiteral("Huge.cube"), "LUT_3D_SIZE 1000\n0 0 0\n1 1 1\n")),
        QUrl::fromLocalFile(writeTemp(QStringLiteral("Empty.cube"), QByteArray())),
        QUrl::fromLocalFile(folderPath),
        QUrl::fromLocalFile(writeTemp(QStringLiteral(".Hidden.cube"), good)),
        QUrl::fromLocalFile(writeTemp(QStringLiteral("Zz %1 Look.cube"), good)),
        QUrl::fromLocalFile(writeTemp(QStringLiteral("Two\nLines.cube"), good)),
    };
    const QString alert = import(p, files);
    for (const char* name : {"original.cube", "Truncated.cube", "Letters.cube", "Huge.cube", "Empty.cube", "x.cube",
                             ".Hidden.cube"})
        EXPECT_TRUE(alert.contains(QLatin1String(name))) << name << " in " << alert.toStdString();
    EXPECT_FALSE(alert.contains(QLatin1String("Look"))) << "a good file is not named";
    EXPECT_TRUE(alert.contains(QLatin1String("Only 3D LUTs are supported"))) << "a 1D table is told apart from damage";
    EXPECT_EQ(alert.count(QLatin1Char('\n')), 0) << "a newline in a name stays inside the one message";

    // Hidden files are listed too, or a copied ".Hidden.cube" would go unnoticed. Each good import
    // leaves two files, the source and its converted data. The explicit sort gives a plain
    // character order that does not depend on how QDir sorts.
    QStringList copied = QDir(userFolder()).entryList(QDir::Files | QDir::Hidden);
    copied.sort();
    EXPECT_EQ(copied, (QStringList{"Two\nLines.cube", "Two\nLines.lumoraCubeData", "Zz %1 Look.cube",
                                   "Zz %1 Look.lumoraCubeData"}));
    const QStringList titles = itemTitles(p.panel->lutPopupButton());
    EXPECT_TRUE(titles.contains(QStringLiteral("Zz %1 Look")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Two\nLines")));

    // A name already taken keeps its file.
    const QString alertAgain = import(p, {QUrl::fromLocalFile(writeTemp(QStringLiteral("Zz %1 Look.cube"), good.left(2000) + "\n"))});
    EXPECT_TRUE(alertAgain.contains(QStringLiteral("Zz %1 Look.cube")));
    // The second file has only 2001 bytes, so a size equal to the full cube shows that the first
    // one was not overwritten.
    EXPECT_EQ(QFileInfo(QDir(userFolder()).filePath(QStringLiteral("Zz %1 Look.cube"))).size(), good.size());
}

// Previews while the menu is open; closing without a choice changes nothing and leaves no
// step; choosing after previews leaves one step from before the menu; roots change nothing.
TEST_F(LUTPanel, MenuPreviewsAndCommitsOnlyTheChoice)
{
    const QString teal = lumora::test::fixturePath(QStringLiteral("lut/TEAL_ORANGE.cube"));
    const QString cinematic = lumora::test::fixturePath(QStringLiteral("lut/CINEMATIC.cube"));
    if (teal.isEmpty() || cinematic.isEmpty())
        GTEST_SKIP() << "fixture LUTs not present";
    Panel p;
    import(p, {QUrl::fromLocalFile(teal), QUrl::fromLocalFile(cinematic)});
    NSPopUpButton* popup = p.panel->lutPopupButton();
    const auto lut = p.adjustment();
    // Back to no LUT from the one the import chose.
    p.c.undo()->undo();
    turnMainQueue();
    // The undo stack is emptied so that canUndo below speaks only of steps that the menu made.
    p.c.undo()->removeAllActions();
    ASSERT_FALSE(lut->applied());

    QString previewed;
    withMenuOpen(popup, [&](QMenu* menu) {
        menu->setActiveAction(actionTitled(popup, QStringLiteral("CINEMATIC")));
        // The name is noted while the menu is still open, because Escape puts the earlier state
        // back before the checks that follow.
        previewed = lut->lutName();
        EXPECT_TRUE(lut->applied()) << "the preview shows";
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    EXPECT_EQ(previewed, QStringLiteral("CINEMATIC"));
    EXPECT_TRUE(lut->lutName().isEmpty());
    EXPECT_TRUE(lut->cubeData().isEmpty());
    EXPECT_FALSE(lut->applied()) << "the applied state from before the menu";
    EXPECT_FALSE(p.c.undo()->canUndo()) << "a dismissed preview leaves no step";

    // Two entries are previewed before the choice. If each preview left a step, or the step began
    // at the last preview, the single undo below would lead to CINEMATIC and not to an empty name.
    withMenuOpen(popup, [&](QMenu* menu) {
        menu->setActiveAction(actionTitled(popup, QStringLiteral("CINEMATIC")));
        menu->setActiveAction(actionTitled(popup, QStringLiteral("TEAL_ORANGE")));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    EXPECT_EQ(lut->lutName(), QStringLiteral("TEAL_ORANGE"));
    EXPECT_EQ(p.c.undo()->undoActionName(), QStringLiteral("Change LUT"));
    p.c.undo()->undo();
    turnMainQueue();
    EXPECT_TRUE(lut->lutName().isEmpty()) << "one step, back to before the menu";
    EXPECT_FALSE(lut->applied());
    EXPECT_FALSE(p.c.undo()->canUndo());

    // A root entry changes nothing.
    withMenuOpen(popup, [&](QMenu* menu) {
        menu->setActiveAction(actionTitled(popup, QStringLiteral("CINEMATIC")));
        menu->setActiveAction(actionTitled(popup, localizedString(QStringLiteral("User LUTs"))));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // The preview of CINEMATIC must be taken back as well, although the menu was closed with
    // Return and not with Escape.
    EXPECT_TRUE(lut->lutName().isEmpty());
    EXPECT_FALSE(lut->applied());
    EXPECT_FALSE(p.c.undo()->canUndo());
}

// A folder of user LUTs is listed as a folder entry inside "User LUTs", its LUTs one level
// deeper and numbered on through it; pointing at it or choosing it changes nothing, and its
// LUTs are chosen as any other.
TEST_F(LUTPanel, FoldersOfUserLUTsAreListedAndChangeNothing)
{
    const QString teal = lumora::test::fixturePath(QStringLiteral("lut/TEAL_ORANGE.cube"));
    const QString cinematic = lumora::test::fixturePath(QStringLiteral("lut/CINEMATIC.cube"));
    if (teal.isEmpty() || cinematic.isEmpty())
        GTEST_SKIP() << "fixture LUTs not present";
    Panel p;
    import(p, {QUrl::fromLocalFile(teal), QUrl::fromLocalFile(cinematic)});
    // Back to no LUT from the one the import chose.
    p.c.undo()->undo();
    turnMainQueue();
    const QDir user(userFolder());
    const QStringList converted = user.entryList({QStringLiteral("TEAL_ORANGE.*")}, QDir::Files);
    QString cubeData;
    // The import leaves the source cube and its converted data side by side. The converted one is
    // found as the file that does not end in ".cube", so its extension need not be written here.
    for (const QString& name : converted)
        if (!name.endsWith(QLatin1String(".cube"), Qt::CaseInsensitive))
            cubeData = name;
    ASSERT_FALSE(cubeData.isEmpty()) << converted.join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(user.mkpath(QStringLiteral("Looks")));
    // The copy keeps the suffix of the converted file, so the library sees it as an already
    // converted LUT and no import is needed. The new name Warm sets it apart from the original in
    // the menu.
    ASSERT_TRUE(QFile::copy(user.filePath(cubeData),
                            user.filePath(QStringLiteral("Looks/Warm.") + QFileInfo(cubeData).suffix())));
    // The library must read the disk first, since the panel then builds its list from the library.
    // The other way round the pop-up would miss the new folder.
    LUTSupport::shared().reloadLUTs();
    p.panel->updateLUTs();

    NSPopUpButton* popup = p.panel->lutPopupButton();
    const QStringList titles = itemTitles(popup);
    const qsizetype root = titles.indexOf(localizedString(QStringLiteral("User LUTs")));
    ASSERT_GE(root, 0) << titles.join(QLatin1Char('|')).toStdString();
    // The numbering runs through the folder: CINEMATIC is 0, Warm inside Looks is 1 and
    // TEAL_ORANGE after it is 2. The folder itself has tag -3 and takes no number. The first title
    // is left empty because the root's title is localized and was already matched above.
    const struct {
        const char* title;
        long tag, indentation;
        const char* image;
    } expected[] = {{"", -1, 0, "LUT_Folder"},       {"CINEMATIC", 0, 1, "cube"}, {"Looks", -3, 1, "LUT_Folder"},
                    {"Warm", 1, 2, "cube"},          {"TEAL_ORANGE", 2, 1, "cube"}};
    // Stops the test here if the list is too short, since the loop indexes five items from the
    // root.
    ASSERT_GE(popup->numberOfItems(), root + 5);
    for (qsizetype i = 0; i < 5; ++i) {
        const NSMenuItemPtr item = popup->itemArray()[root + i];
        SCOPED_TRACE(item->title().toStdString());
        if (i > 0) {
            EXPECT_EQ(item->title(), QString::fromLatin1(expected[i].title));
        }
        EXPECT_EQ(item->tag(), expected[i].tag);
        EXPECT_EQ(item->indentationLevel(), expected[i].indentation);
        EXPECT_EQ(item->identifier(), QString::fromLatin1(expected[i].image));
        EXPECT_TRUE(item->isEnabled());
    }

    const auto lut = p.adjustment();
    p.c.undo()->removeAllActions();
    withMenuOpen(popup, [&](QMenu* menu) {
        menu->setActiveAction(actionTitled(popup, QStringLiteral("CINEMATIC")));
        menu->setActiveAction(actionTitled(popup, QStringLiteral("Looks")));
        EXPECT_EQ(lut->lutName(), QStringLiteral("CINEMATIC")) << "pointing at a folder keeps the preview";
        QTest::keyClick(menu, Qt::Key_Return);
    });
    EXPECT_TRUE(lut->lutName().isEmpty());
    EXPECT_TRUE(lut->cubeData().isEmpty());
    EXPECT_FALSE(lut->applied());
    EXPECT_FALSE(p.c.undo()->canUndo()) << "a folder's choice left a step";
    EXPECT_EQ(popup->selectedTag(), expectedRootTag(p)) << "the choice from before the menu";

    withMenuOpen(popup, [&](QMenu* menu) {
        menu->setActiveAction(actionTitled(popup, QStringLiteral("Warm")));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    EXPECT_EQ(lut->lutName(), QStringLiteral("Warm"));
    // The stored path must include the subfolder, or the LUT could not be found again from the
    // edit.
    EXPECT_TRUE(lut->encodedFilePath().contains(QLatin1String("Looks/Warm"))) << lut->encodedFilePath().toStdString();
    EXPECT_FALSE(lut->cubeData().isEmpty());
    EXPECT_TRUE(lut->applied());
    EXPECT_EQ(popup->titleOfSelectedItem(), QStringLiteral("Warm"));
    EXPECT_EQ(p.c.undo()->undoActionName(), QStringLiteral("Change LUT"));
}

// The edit's own cube is listed first when the library lacks it; a missing file is listed
// disabled and un-applies the adjustment without a step; paths leaving the folder read as
// missing; reset selects a root; the intensity slider's ends store 0 and 1.
TEST_F(LUTPanel, OwnMissingAndEscapingEntriesResetAndIntensity)
{
    Panel p;
    const auto lut = p.adjustment();
    NSPopUpButton* popup = p.panel->lutPopupButton();

    // The edit's embedded cube (another computer's LUT).
    QByteArray cube(2 * 2 * 2 * 16, Qt::Uninitialized);
    auto* f = reinterpret_cast<float*>(cube.data());
    // Red changes fastest, so bit 0 of the index is the red position, bit 1 green and bit 2 blue.
    // Red is inverted so that the cube differs from one that changes nothing: entry 0 is (1, 0,
    // 0), entry 3 is (0, 1, 0) and entry 6 is (1, 1, 1).
    for (int i = 0; i < 8; ++i) {
        const float v[4] = {float(1 - (i & 1)), float((i >> 1) & 1), float((i >> 2) & 1), 1};
        std::memcpy(f + 4 * i, v, 16);
    }
    // The user folder was emptied in SetUp, so this path has no file behind it and only the
    // embedded cube can supply the colours.
    lut->setEncodedFilePath(QStringLiteral("($USER_LUT)/Elsewhere.lumoraCubeData"));
    lut->setLutName(QStringLiteral("Elsewhere"));
    lut->setCubeData(cube);
    lut->setCubeSize(2);
    lut->setApplied(true);
    p.panel->updateLUTs();
    QStringList titles = itemTitles(popup);
    ASSERT_GE(titles.size(), 2);
    EXPECT_EQ(titles[0], QStringLiteral("Elsewhere"));
    EXPECT_TRUE(popup->itemArray()[0]->isEnabled());
    // The separator is checked only with more than one root node, since what the machine offers
    // beside the user LUTs can vary.
    if (p.panel->allNodes().size() > 1) {
        EXPECT_EQ(titles[1], QStringLiteral("---"));
    }
    p.panel->lutSelectedWithMenuItem(popup->itemAtIndex(0), true, popup);
    EXPECT_EQ(lut->cubeData(), cube) << "choosing it again uses the stored cube";

    // A missing file: listed first, disabled, the adjustment off, no step.
    p.c.undo()->removeAllActions();
    // The first path stays in the folder but has no file. The second climbs out of it with "..",
    // and must end in the same missing entry.
    for (const QString& path : {QStringLiteral("($USER_LUT)/Gone.cube"), QStringLiteral("($USER_LUT)/../../x.cube")}) {
        SCOPED_TRACE(path.toStdString());
        // A fresh adjustment carries no cube, so replacing the parameters also drops the embedded
        // one from above. With a cube still stored, the entry would count as the edit's own LUT
        // and not as missing.
        auto missing = std::make_shared<LUTAdjustment>();
        missing->setEncodedFilePath(path);
        missing->setLutName(QStringLiteral("Gone"));
        missing->setApplied(true);
        lut->replaceParameters(*missing);
        // Switched on again after the replacement, so the check below shows that updateLUTs turned
        // it off, whatever the replacement does with this flag.
        lut->setApplied(true);
        p.panel->updateLUTs();
        EXPECT_EQ(popup->itemAtIndex(0)->title(),
                  localizedString(QStringLiteral("Missing LUT Format")).replace(QStringLiteral("%@"), QStringLiteral("Gone")));
        EXPECT_FALSE(popup->itemAtIndex(0)->isEnabled());
        EXPECT_FALSE(lut->applied());
        EXPECT_TRUE(lut->cubeData().isEmpty()) << "a path outside the folder is never opened";
        EXPECT_FALSE(p.c.undo()->canUndo());
    }

    p.panel->reset();
    turnMainQueue();
    EXPECT_TRUE(popup->selectedTag() == -1 || popup->selectedTag() == -2) << "a root: " << popup->selectedTag();
    EXPECT_EQ(p.c.undo()->undoActionName(), QStringLiteral("Reset LUT"));
    EXPECT_TRUE(p.panel->adjustmentIsAtDefaultValues());

    // The drags go half a slider length past each end, so the stored amounts must be held to
    // exactly 0 and 1.
    for (const double end : {-0.5, 1.5}) {
        dragSlider(p.c.window, p.panel->amountSlider(), end);
        EXPECT_EQ(lut->amount(), end < 0 ? 0.0 : 1.0);
    }
    EXPECT_EQ(p.c.undo()->undoActionName(), QStringLiteral("Change Intensity"));

    // The partner entry needs an address.
    auto partner = [&] {
        for (const auto& item : p.panel->setupAdjustmentPopupMenu())
            if (item.tag == 8)
                return item.enabled;
        return true;
    };
    NSUserDefaults::standardUserDefaults().removeObjectForKey(kLUTPartnerURLKey);
    EXPECT_FALSE(partner());
    NSUserDefaults::standardUserDefaults().setObject(QStringLiteral("https://example.org/luts"), kLUTPartnerURLKey);
    EXPECT_TRUE(partner());
    // The standard defaults are shared by the whole process, so the address is taken out again for
    // the tests that follow.
    NSUserDefaults::standardUserDefaults().removeObjectForKey(kLUTPartnerURLKey);
    p.screenshot(QStringLiteral("lut-panel"));
}

using lumora::test::PrivateFileManagerBus;

// "My LUTs" asks the desktop's file manager, over its D-Bus call, to show the user folder.
TEST_F(LUTPanel, MyLUTsRevealsTheUserFolder)
{
    // The private bus is set up before the panel, so the call meets the fake file manager and not
    // the desktop's own. A missing daemon skips the test, while any other trouble in starting the
    // bus fails it.
    PrivateFileManagerBus bus(QStringLiteral("fake-lut-files"));
    if (bus.noDaemon)
        GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(bus.failure.isEmpty()) << bus.failure.toStdString();
    Panel p;
    ASSERT_TRUE(p.panel->myLUTsButton()->isVisible());
    p.panel->myLUTsButton()->performClick(nullptr);
    // The request travels over D-Bus, so it reaches the fake only after events have been pumped,
    // for at most five seconds.
    EXPECT_TRUE(pumpUntil([&] { return !bus.fake.shown.isEmpty(); }, 5000));
    // A failed EXPECT does not end the test, and first() must not be called on an empty list.
    if (!bus.fake.shown.isEmpty()) {
        // One call with exactly one URI is compared, in its fully encoded form, so spaces or other
        // special characters in the folder's path still match.
        EXPECT_EQ(bus.fake.shown.first(), QStringList{QUrl::fromLocalFile(userFolder()).toString(QUrl::FullyEncoded)});
    }
}
