// The folder sidebar's upkeep commands over a real metadata database and real sidecars:
// restoring the edits of moved originals, cancelling that from its sheet, and deleting the
// ratings and edits of a folder.
#include "SidebarDoubles.h"
#include "tests/app/library/ReconnectFixture.h"
#include "tests/app/shell/AlertAnswer.h"
#include "tests/platform/appkit/ControlClicks.h"
#include "tests/support/FakeFileManager.h"

#include "app/library/ReconnectViewController.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSButton.h"
#include "platform/foundation/NSLog.h"

#include <QMutex>
#include <QSemaphore>

#include <atomic>

using namespace sidebar_test;

namespace {

// Adds a sidebar window to the metadata database and scratch folders of ReconnectTest, and records
// what the commands announce: one list of paths for each thumbnail notification, and every log
// line.
class FolderUpkeep : public reconnect_test::ReconnectTest {
protected:
    void SetUp() override
    {
        // The base comes up first and goes down last, so the window lives entirely within the time
        // its database is there.
        ReconnectTest::SetUp();
        clearFolderLists();
        ShellServices::install(&shell);
        w = std::make_unique<SidebarWindow>();
        updated = NSNotificationCenter::defaultCenter().addObserverForName(
            kThumbnailArrayUpdatedNotification, nullptr, nullptr, [this](const NSNotification& n) {
                QStringList paths;
                for (const QVariant& value : n.userInfo.value(QStringLiteral("assets")).toList())
                    paths << reconnect_test::pathOf(std::dynamic_pointer_cast<PHURLAsset>(value.value<NSObjectPtr>()));
                notified << paths;
            });
        // The manager logs from its own queue too.
        previousLog = setNSLogHandler([this](const QString& line) {
            // The same mutex guards logged(), which a test may call while lines are still arriving
            // from another thread.
            const QMutexLocker lock(&logMutex);
            logLines << line;
        });
    }
    void TearDown() override
    {
        // Put back before anything else goes, because the handler writes into this fixture's
        // members.
        setNSLogHandler(previousLog);
        updated.reset();
        w.reset();
        ShellServices::install(nullptr);
        clearFolderLists();
        ReconnectTest::TearDown();
    }
    /// Lists the folder in the sidebar and makes it the current one.
    void listAndSelect(const QString& folder)
    {
        w->sidebar.addFinderFolderURLs({QUrl::fromLocalFile(folder)});
        const long row = w->rowOf(w->browser, QFileInfo(folder).fileName());
        // A fatal assertion leaves only this helper; the calling test goes on.
        ASSERT_GE(row, 0);
        w->browser->selectRowIndexes(NSIndexSet::indexSetWithIndex(row), false);
    }
    /// The alerts after the Continue / Cancel question.
    QStringList answers() const { return m_alerts->messages.mid(1); }

    ShellDouble shell;
    std::unique_ptr<SidebarWindow> w;
    NSObserverToken updated;
    NSLogHandler previousLog;
    QList<QStringList> notified;
    // Matches a whole line, not a part of one.
    bool logged(const QString& line)
    {
        const QMutexLocker lock(&logMutex);
        return logLines.contains(line);
    }
    QMutex logMutex;
    QStringList logLines;
};

TEST_F(FolderUpkeep, RestoreGivesAMovedOriginalItsEditBackAndTellsTheGridAndTheCount)
{
    const QString old = makeEdited(QStringLiteral("diskA/IMG_1.jpg"), 4);
    // The identifier comes from the full path, so the copy on diskB has a different one. This one
    // serves to look up the old row after the move.
    const QString oldId = identifierForFullFilePath(old);
    const QString moved = moveByCopy(old, scratch(QStringLiteral("diskB/IMG_1.jpg")));
    listAndSelect(scratch(QStringLiteral("diskB")));

    // Declined: nothing runs, nothing changes.
    m_alerts->answer = NSAlertSecondButtonReturn;
    w->sidebar.restoreEditsForCurrentItem(nullptr);
    ASSERT_EQ(m_alerts->messages.size(), 1);
    EXPECT_TRUE(m_alerts->messages.first().startsWith(localizedString(QStringLiteral("Restore Message Title"))));
    EXPECT_FALSE(w->window.attachedSheet());
    EXPECT_TRUE(rowFor(oldId));

    // answers() skips the first message, so the list is emptied to make this run's question the
    // first one again.
    m_alerts->messages.clear();
    m_alerts->answer = NSAlertFirstButtonReturn;
    w->sidebar.restoreEditsForCurrentItem(nullptr);
    // The run goes on after the command returns; the closing alert is the sign that it has ended.
    ASSERT_TRUE(waitFor([&] { return answers().size() == 1; }));
    EXPECT_FALSE(w->window.attachedSheet()) << "the progress sheet ends with the run";
    // The reconnected photos, then the ones whose old rows went.
    EXPECT_EQ(notified, (QList<QStringList>{{moved}, {old}}));
    EXPECT_EQ(answers().first(), QStringLiteral("Restoring finished. Photos given back their edits and ratings: 1."));
    EXPECT_TRUE(logged(QStringLiteral("reconnected 1 items")));
    expectWhole(moved, 4, "edit of diskA/IMG_1.jpg");
}

TEST_F(FolderUpkeep, CancellingTheProgressSheetStopsTheRunAndIsOnlyLogged)
{
    const QString old = makeEdited(QStringLiteral("diskA/IMG_2.jpg"), 3);
    const QString oldId = identifierForFullFilePath(old);
    moveByCopy(old, scratch(QStringLiteral("diskB/IMG_2.jpg")));
    listAndSelect(scratch(QStringLiteral("diskB")));
    // Hold the run in its walk until the sheet's Cancel has been pressed.
    QSemaphore gate;
    // Atomic because the walk runs on another thread than the test.
    std::atomic<bool> held{false};
    ReconnectManager::setWalkHook([&](const QString&) {
        // exchange returns the earlier value, so the first folder or file visited blocks on the
        // gate and later ones pass.
        if (!held.exchange(true))
            gate.acquire();
    });

    w->sidebar.restoreEditsForCurrentItem(nullptr);
    NSWindow* sheet = w->window.attachedSheet();
    ASSERT_TRUE(sheet);
    NSButton* cancel = nullptr;
    // The button is found by its localized title, since the sheet is reached only as a window.
    for (auto* widget : sheet->findChildren<QWidget*>())
        if (auto* button = dynamic_cast<NSButton*>(widget); button && button->title() == localizedString(QStringLiteral("Cancel")))
            cancel = button;
    ASSERT_TRUE(cancel);
    // Cancel is pressed once the run is known to be inside its walk, and the gate opens after
    // that. The other way round, the run could finish before the cancel arrives.
    ASSERT_TRUE(waitFor([&] { return held.load(); }));
    cancel->performClick(nullptr);
    gate.release();

    ASSERT_TRUE(waitFor([&] { return logged(QStringLiteral("reconnect cancelled")); }));
    // The hook refers to the local gate and flag, so it is removed before they go out of scope,
    // and only after the run has reported its end.
    ReconnectManager::setWalkHook(nullptr);
    EXPECT_TRUE(answers().isEmpty()) << "no alert after a cancel";
    EXPECT_TRUE(notified.isEmpty());
    EXPECT_FALSE(w->window.attachedSheet());
    EXPECT_TRUE(rowFor(oldId)) << "the old row is left for a later run";
}

TEST_F(FolderUpkeep, DeletingRatingsAndEditsEmptiesTheFolderOfThemAndCountsThePhotos)
{
    QStringList paths;
    for (int i = 0; i < 3; ++i)
        paths << makeEdited(QStringLiteral("shoot/IMG_%1.jpg").arg(i), 5);
    const QString elsewhere = makeEdited(QStringLiteral("other/IMG_9.jpg"), 2);
    listAndSelect(scratch(QStringLiteral("shoot")));

    m_alerts->answer = NSAlertSecondButtonReturn;
    w->sidebar.deleteRatingsAndEditsForCurrentItem(nullptr);
    // Three photos in shoot and one in other: all four rows are still there.
    EXPECT_EQ(store()->allEntries().size(), 4) << "declined";

    m_alerts->messages.clear();
    m_alerts->answer = NSAlertFirstButtonReturn;
    w->sidebar.deleteRatingsAndEditsForCurrentItem(nullptr);
    EXPECT_TRUE(m_alerts->messages.first().startsWith(localizedString(QStringLiteral("Delete Ratings Message Title"))));
    ASSERT_TRUE(waitFor([&] { return answers().size() == 1; }));
    EXPECT_EQ(answers().first(), QStringLiteral("Ratings and edits removed. Photos changed: 3."));
    // One notification covers the three photos together, not one for each.
    ASSERT_EQ(notified.size(), 1);
    QStringList got = notified.first();
    // The order of the photos is not part of the test. The expected paths were built in ascending
    // order, so sorting makes the two comparable.
    got.sort();
    EXPECT_EQ(got, paths);
    for (const QString& path : paths)
        EXPECT_FALSE(rowFor(identifierForFullFilePath(path))) << path.toStdString();
    // The photo outside the chosen folder keeps its rating and its edit.
    expectWhole(elsewhere, 2, "edit of other/IMG_9.jpg");
    EXPECT_TRUE(logged(QStringLiteral("completed. Success = 1")));
}

TEST_F(FolderUpkeep, ReconnectAsksMoveCopyOrCancelAndStartsTheSheetInThatMode)
{
    makeFile(QStringLiteral("found/x.jpg"));
    listAndSelect(scratch(QStringLiteral("found")));
    w->window.makeKeyAndOrderFront(nullptr);
    // Lives on the stack, so the sidebar is made to forget it at the end of the test, before it is
    // destroyed.
    ReconnectViewController sheet;
    w->sidebar.setReconnectViewController(&sheet);
    struct Case {
        int button; // Move, Copy, Cancel
        bool started;
        bool copy;
    };
    for (const Case& c : {Case{0, true, false}, Case{1, true, true}, Case{2, false, false}}) {
        SCOPED_TRACE(c.button);
        lumora::test::ShownAlert shown;
        // Armed before the command, because the question is answered while the command is running.
        lumora::test::clickWhenShown(c.button, &shown);
        w->sidebar.reconnectFiles(nullptr);
        EXPECT_EQ(shown.buttonTitles, (QStringList{localizedString(QStringLiteral("Move")), localizedString(QStringLiteral("Copy")),
                                                   localizedString(QStringLiteral("Cancel"))}));
        // The second half rules out two null windows comparing equal: after Cancel nothing is
        // attached, and that must not count as started.
        EXPECT_EQ(w->window.attachedSheet() == sheet.sheetWindow() && sheet.sheetWindow(), c.started);
        if (!c.started)
            continue;
        EXPECT_EQ(sheet.copyMode(), c.copy);
        // Ends the sheet so that the next case begins with none attached.
        clickWidget(sheet.cancelButton());
        ASSERT_TRUE(waitFor([&] { return !w->window.attachedSheet(); }));
    }
    w->sidebar.setReconnectViewController(nullptr);
}

TEST_F(FolderUpkeep, RevealAsksTheDesktopsFileManagerToShowTheFolder)
{
    // A private bus with a fake file manager on it, so that the request can be read back and no
    // real window opens.
    lumora::test::PrivateFileManagerBus bus(QStringLiteral("fake-sidebar-files"));
    if (bus.noDaemon)
        GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(bus.failure.isEmpty()) << bus.failure.toStdString();
    // The space shows that the folder goes out as an encoded URL: its last part arrives as
    // with%20space.
    const QString folder = scratch(QStringLiteral("with space"));
    QDir().mkpath(folder);
    listAndSelect(folder);
    w->sidebar.revealInFinder(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bus.fake.shown.isEmpty(); }, 5000));
    EXPECT_EQ(bus.fake.shown.first(), QStringList{QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)});
}

} // namespace
