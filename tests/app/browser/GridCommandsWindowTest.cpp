/*
 * Drives the grid's commands in a real, exposed window: rating keys sent through the main menu,
 * trashing with undo and redo, and revealing or trashing files with awkward names. The fixture
 * puts the grid, its scroll view and the status views into one window and links the controller
 * into the responder chain behind the grid. A test then selects items, runs a command, lets the
 * main queue settle and compares ratings, directory listings, trash records and alerts. The trash
 * lies below the test's home directory, so the checks read real files on disk.
 */
#include "tests/app/browser/GridCommandsFixture.h"

#include "app/browser/GridMenus.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/photos/PHFetchResult.h"
#include "tests/support/FakeFileManager.h"
#include "tests/support/ScopedEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

class GridCommandsWindowTest : public CommandsTest {
protected:
    void SetUp() override
    {
        CommandsTest::SetUp();
        NSApplication::sharedApplication();
        // The skip returns from SetUp() and the test body is not run, but gtest still calls
        // TearDown(). It then finds a null window_ and an empty m_dataHome, and releasing either
        // of those does nothing.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs a display (run under Xvfb)";
        // Must be in place before a test trashes anything: trashInfos() looks for the records
        // under this same data directory.
        m_dataHome.emplace("XDG_DATA_HOME", home() + "/data");
        menus = grid::makeGridMenus();
        shell.rating = menus.ratingMenu;
        NSApplication::sharedApplication()->setMainMenu(menus.mainMenu);
    }
    void TearDown() override
    {
        NSApplication::sharedApplication()->setMainMenu(nullptr);
        controller.reset();
        // The grid and the status views were added to this window, so their pointers are cleared
        // right after it goes and before the base TearDown() runs.
        delete window_;
        grid = nullptr;
        status = nullptr;
        message = nullptr;
        statusView = nullptr;
        CommandsTest::TearDown();
        // The old environment value comes back last, after the base fixture has finished with its
        // own clean-up.
        m_dataHome.reset();
    }
    void openWindow(const std::shared_ptr<PHURLAssetCollection>& collection)
    {
        window_ = new NSWindow(NSMakeRect(50, 50, 900, 600));
        makeGrid();
        auto* scroll = new NSScrollView(NSMakeRect(0, 30, 900, 570));
        scroll->setDocumentView(grid);
        window_->contentView()->addSubview(scroll);
        window_->contentView()->addSubview(statusView);
        window_->contentView()->addSubview(status);
        window_->contentView()->addSubview(message);
        // Actions and keys the grid does not handle itself travel on to the controller.
        grid->setNextResponder(controller.get());
        controller->viewWillAppear();
        show(collection, "window");
        window_->makeKeyAndOrderFront(nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        // Key clicks and menu actions start at the first responder, so the grid has to hold that
        // place before a test types. The window must be exposed first, hence the wait above.
        ASSERT_TRUE(window_->makeFirstResponder(grid));
        settle();
    }
    // The cast is unchecked and holds for file assets only. The item counts in the displayed list,
    // so tests that need a path after trashing fetch it beforehand.
    QString path(long item) const { return std::static_pointer_cast<PHURLAsset>(asset(item))->url().toLocalFile(); }
    QStringList trashInfos() const
    {
        return QDir(home() + "/data/Trash/info").entryList({"*.trashinfo"}, QDir::Files);
    }
    /// Runs the main queue until the undo group of the last command has closed.
    void endEvent() { settle(); }

    grid::GridMenus menus;
    NSWindow* window_ = nullptr;
    // Optional, so that the override begins in SetUp() and ends in TearDown() instead of following
    // the fixture's constructor and destructor.
    std::optional<ScopedEnv> m_dataHome;
};

// Keys 0 to 5 rate the three selected files through the main menu; undo and redo give each
// file back its own rating.
TEST_F(GridCommandsWindowTest, RatingKeysWithUndoAndRedo)
{
    // The three selected files start with different ratings, so an undo that gave them one common
    // value would show. The fourth, rated 3, is not selected and must keep its rating throughout.
    openWindow(folder("Keys", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}, {1, 2, 4, 3}));
    select({0, 1, 2});
    const auto ratings = [&] {
        QList<qint64> r;
        for (long i = 0; i < 4; ++i)
            r << PHAssetOV::rating(asset(i));
        return r;
    };
    NSUndoManager* undo = controller->gridUndoManager();
    // The keys' undo steps must land in the manager the window itself hands out.
    ASSERT_EQ(undo, window_->undoManager());
    for (char key : {'5', '0', '3'}) {
        QTest::keyClick(grid, key);
        // Without closing the group here, several key presses could share one undo step and the
        // counted undos below would go back too far.
        endEvent();
        const qint64 stars = key - '0';
        EXPECT_EQ(ratings(), (QList<qint64>{stars, stars, stars, 3})) << key;
        EXPECT_EQ(undo->undoActionName(), "Change Rating");
    }
    // The keys left 5, then 0, then 3. The first undo returns to 0, the second to 5 and the third
    // to the starting ratings 1, 2 and 4.
    undo->undo();
    EXPECT_EQ(ratings(), (QList<qint64>{0, 0, 0, 3}));
    undo->undo();
    undo->undo();
    EXPECT_EQ(ratings(), (QList<qint64>{1, 2, 4, 3})) << "each file its own rating back";
    EXPECT_EQ(undo->redoActionName(), "Change Rating");
    // Redo replays the oldest undone change first, which is the key '5'.
    undo->redo();
    EXPECT_EQ(ratings(), (QList<qint64>{5, 5, 5, 3}));
    settle();
    // Saves a picture only when the variable names a directory; no check depends on it.
    if (const QString shots = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR"); !shots.isEmpty())
        window_->grab().save(shots + "/grid-rated.png");
    // The rating menu shows the primary file's rating.
    menus.ratingMenu->update();
    EXPECT_EQ(menus.ratingMenu->itemWithTag(5)->state(), NSControlStateValueOn);
    EXPECT_EQ(menus.ratingMenu->itemWithTag(3)->state(), NSControlStateValueOff);
    // Lower, raise, reject and flag have their own keys.
    const struct {
        // The rows build on one another: '[' takes 5 to 4, ']' brings it back to 5, 'x' sets -1,
        // and 'f' changes the flag while the rating stays -1.
        char key;
        QList<qint64> ratings;
    } keys[] = {{'[', {4, 4, 4, 3}}, {']', {5, 5, 5, 3}}, {'x', {-1, -1, -1, 3}}, {'f', {-1, -1, -1, 3}}};
    for (const auto& k : keys) {
        QTest::keyClick(grid, k.key);
        endEvent();
        EXPECT_EQ(ratings(), k.ratings) << k.key;
    }
    for (long i = 0; i < 4; ++i)
        EXPECT_EQ(PHAssetOV::flagged(asset(i)), i < 3) << "'f' flags the selection, item " << i;
    EXPECT_EQ(undo->undoActionName(), "Change Flagging");
}

// Trash from the grid: the selection moves on, undo puts the files back without their trash
// records, redo trashes again; a file another window edits stays.
TEST_F(GridCommandsWindowTest, TrashUndoRedoAndTheSelectionAfterwards)
{
    openWindow(folder("Trash", {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}));
    const QString dir = QFileInfo(path(0)).path();
    // Reads the directory afresh at each call, sorted by name, so it reports the disk and not the
    // grid's list.
    const auto names = [&] { return QDir(dir).entryList(QDir::Files); };
    NSUndoManager* undo = controller->gridUndoManager();

    // Middle items: the item after the last trashed one is selected (the folder's own
    // reload comes later from its monitor, which this window has not).
    select({1, 2});
    controller->moveToTrash(menuItem("moveToTrash:").get());
    // The files leave the folder some time after the command returns, so the test polls. The undo
    // below is checked at once, without a wait.
    ASSERT_TRUE(waitFor([&] { return names().size() == 3; }));
    endEvent();
    EXPECT_EQ(names(), (QStringList{"a.jpg", "d.jpg", "e.jpg"}));
    EXPECT_EQ(trashInfos().size(), 2);
    // The grid still lists five items here, so d.jpg, the one after b and c, keeps item 3.
    EXPECT_EQ(controller->selectionIndexSet(), (NSIndexPathSet{{0, 3}}));
    EXPECT_EQ(undo->undoActionName(), "Move to Trash");

    undo->undo();
    EXPECT_EQ(names(), (QStringList{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}));
    EXPECT_TRUE(trashInfos().isEmpty()) << qPrintable(trashInfos().join(','));
    EXPECT_TRUE(controller->selectionIndexSet().empty()) << "nothing selected after the undo";
    undo->redo();
    ASSERT_TRUE(waitFor([&] { return names().size() == 3; }));
    endEvent();
    EXPECT_EQ(names(), (QStringList{"a.jpg", "d.jpg", "e.jpg"}));
    undo->undo();
    ASSERT_EQ(names().size(), 5);

    // A file open in another window is left where it is; the last items of the list select
    // the last one.
    shell.edited.insert(asset(3)->localIdentifier());
    select({3, 4});
    controller->moveToTrash(menuItem("moveToTrash:").get());
    ASSERT_TRUE(waitFor([&] { return names().size() == 4; }));
    endEvent();
    EXPECT_TRUE(names().contains("d.jpg"));
    EXPECT_FALSE(names().contains("e.jpg"));
    EXPECT_EQ(controller->selectionIndexSet(), (NSIndexPathSet{{0, 4}}));
    // The viewer's menu does not skip it.
    select({3});
    auto viewers = menuItem("moveToTrash:");
    // d.jpg is still marked as edited, yet a command from an item prepared this way trashes it.
    makePrimaryOnly(viewers.get());
    controller->moveToTrash(viewers.get());
    ASSERT_TRUE(waitFor([&] { return !names().contains("d.jpg"); }));
    endEvent();
    EXPECT_TRUE(alerts().isEmpty()) << qPrintable(alerts().join('|'));
}

// An undo that meets a new file where an original was: that file stays, the alert says why,
// and the redo trashes only what came back.
TEST_F(GridCommandsWindowTest, RestoreNeverReplacesANewFile)
{
    openWindow(folder("Restore", {"a.jpg", "b.jpg", "c.jpg"}));
    const QString a = path(0), b = path(1);
    select({0, 1});
    controller->moveToTrash(menuItem("moveToTrash:").get());
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(a) && !QFileInfo::exists(b); }));
    endEvent();
    // Takes b's old path while the original lies in the trash, so the undo can restore a but not
    // b.
    QFile newer(b);
    ASSERT_TRUE(newer.open(QIODevice::WriteOnly));
    newer.write("a new file");
    newer.close();
    NSUndoManager* undo = controller->gridUndoManager();
    undo->undo();
    EXPECT_TRUE(QFileInfo::exists(a));
    ASSERT_EQ(alerts().size(), 1);
    EXPECT_TRUE(alerts().first().startsWith("Some items could not be put back from the Trash:")) << qPrintable(alerts().first());
    QFile kept(b);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "a new file");
    kept.close();
    EXPECT_EQ(trashInfos().size(), 1) << "b's original stays in the trash";
    undo->redo();
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(a); }));
    endEvent();
    EXPECT_TRUE(QFileInfo::exists(b)) << "the new file is not trashed by the redo";
}

// Hostile names travel to the trash and back, and to the file manager, as they are.
TEST_F(GridCommandsWindowTest, RevealAndTrashWithHostileNames)
{
    const QString weird = QStringLiteral("100% #1\nline.jpg");
    // The byte e9 followed by a dot is not valid UTF-8. The escape ends at the dot because that is
    // no hex digit.
    const QByteArray notUtf8 = QByteArray("caf\xe9.jpg");
    const QString dir = home() + "/Hostile";
    QDir().mkpath(dir);
    const QString latin = QFile::decodeName(QFile::encodeName(dir) + "/" + notUtf8);
    for (const QString& file : {dir + "/" + weird, latin}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(file);
        f.write("x");
    }
    QList<std::shared_ptr<PHAsset>> assets;
    for (const QString& file : {dir + "/" + weird, latin})
        assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(file));
    auto collection = std::make_shared<PHURLAssetCollection>("Hostile");
    collection->loadWithFetchResult(PHURLFetchResult(assets));
    openWindow(collection);
    select({0, 1});

    // Kept outside the block so that the trash half still runs without a daemon, and the skip can
    // be reported at the end.
    bool noDaemon = false;
    {
        PrivateFileManagerBus bus("grid-file-manager");
        noDaemon = bus.noDaemon;
        if (!noDaemon) {
            ASSERT_TRUE(bus.failure.isEmpty()) << qPrintable(bus.failure);
            controller->revealInFinder(menuItem("revealInFinder:").get());
            ASSERT_TRUE(waitFor([&] {
                QApplication::processEvents(); // the service answers from this thread
                return !bus.fake.shown.isEmpty();
            }));
            ASSERT_EQ(bus.fake.shown.size(), 1) << "one call for both files";
            ASSERT_EQ(bus.fake.shown.first().size(), 2);
            // A percent sign, a hash and a newline all need escaping in a URL, so decoding must
            // give back the exact local path.
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ(QUrl(bus.fake.shown.first()[i]).toLocalFile(), path(i));
        }
    }

    controller->moveToTrash(menuItem("moveToTrash:").get());
    ASSERT_TRUE(waitFor([&] { return QDir(dir).entryList(QDir::Files).isEmpty(); }));
    endEvent();
    controller->gridUndoManager()->undo();
    EXPECT_TRUE(QFileInfo::exists(dir + "/" + weird));
    EXPECT_TRUE(QFileInfo::exists(latin));
    EXPECT_TRUE(trashInfos().isEmpty());
    EXPECT_TRUE(alerts().isEmpty()) << qPrintable(alerts().join('|'));
    // Skipping leaves the test function, so this has to stay behind the trash checks.
    if (noDaemon)
        GTEST_SKIP() << "the reveal half needs dbus-daemon";
}

} // namespace
