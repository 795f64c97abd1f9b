/*
 * Checks how the application delegate names, saves, sweeps and reopens window configurations, and
 * how it decides whether a quit may go ahead. A launch is played by destroying the delegate and
 * making a new one over the same support folder and user defaults, so whatever passes between runs
 * goes through files and defaults. Deferred work runs on a virtual clock that tests move with
 * advance(), while alerts and key presses use real Qt timers and events. QuitProtocolTest adds the
 * delegate to the shared application, so that terminate() and Ctrl+Q reach it.
 */
#include "WindowDoubles.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/MainMenu.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/document/Document.h"
#include "platform/appkit/NSApplication.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

// Defaults that outlast a test unless removed. SetUp clears them all, so a test that starts
// writing another key should have it added here.
const QStringList kOwnKeys = {
    QStringLiteral("Array of Documents to reopen"), QStringLiteral("Tab Group Window Array of Dictionaries"),
    QStringLiteral("Tab Group Window Array"),       QStringLiteral("successful termination"),
    QStringLiteral("Launch Count"),                 QStringLiteral("defaultNewWindow"),
};

QString supportFolder() { return DocumentController::pathToApplicationSupport(); }
QString supportPath(const QString& name) { return supportFolder() + QLatin1Char('/') + name; }

// Creates missing parent folders and leaves a one-byte file. That is enough where just the name
// counts, and it doubles as a damaged configuration where the content is read. A failed assertion
// leaves this helper, not the calling test.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// Gives the configuration names in the order of the windows, which is how the tests check tab
// order. A window that no open document owns adds nothing, so it shows up as a shorter list.
QStringList fileNames(const QList<NSWindow*>& windows, const AppDelegate& delegate)
{
    QStringList names;
    for (NSWindow* window : windows)
        for (const auto& controller : delegate.openDocuments())
            if (static_cast<NSWindow*>(controller->window()) == window)
                names << QFileInfo(controller->fullFileName()).fileName();
    return names;
}

/// Once an alert is up, notes its texts and clicks the button titled `title` as a person would.
void answerAlert(const QString& title, QStringList* texts)
{
    // Call this before the code that raises the alert, since that code does not return until the
    // alert is answered; the timer then fires from the alert's own event loop. While no modal
    // widget is up it tries again every 20 ms.
    QTimer::singleShot(20, [title, texts] {
        QWidget* panel = QApplication::activeModalWidget();
        if (!panel) {
            answerAlert(title, texts);
            return;
        }
        QPointer<NSButton> target;
        for (QWidget* child : panel->findChildren<QWidget*>()) {
            // Hidden fields are left out, so texts holds what a person could read. Entries are
            // appended, and a list used for two alerts keeps the texts of both.
            if (auto* field = dynamic_cast<NSTextField*>(child); field && field->isVisible())
                texts->append(field->stringValue());
            if (auto* button = dynamic_cast<NSButton*>(child); button && button->title() == title)
                target = button;
        }
        if (!target)
            return;
        // Queued ahead of the press, so the release still arrives if the press does not return
        // until the button is let go. The QPointer covers a button that is gone by then.
        QTimer::singleShot(0, [target] {
            if (target)
                QTest::mouseRelease(target, Qt::LeftButton, {}, target->rect().center());
        });
        QTest::mousePress(target, Qt::LeftButton, {}, target->rect().center());
    });
}

// Gives each test an empty support folder, cleared defaults, a virtual clock and a first delegate.
// The members' initializers run before SetUp, so that first delegate is made before the defaults
// are cleared; a test that needs a delegate to read prepared defaults calls relaunch().
class WindowRestorationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DispatchVirtualClock::install();
        QDir(supportFolder()).removeRecursively();
        QDir().mkpath(supportFolder());
        NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
        for (const QString& key : kOwnKeys)
            defaults.removeObjectForKey(key);
        // A window kind has to be chosen, or the welcome panel takes the place of the window
        // opened when nothing can be restored. The last part of
        // AWindowShowsWhenNothingCouldBeReopened removes the key to get that case.
        defaults.setInteger(0, QStringLiteral("defaultNewWindow"));
        NSApplication::sharedApplication()->resetTerminationForTesting();
    }
    void TearDown() override
    {
        // The application must not keep pointing at a delegate about to be destroyed. The
        // comparison leaves alone a delegate that is not this test's.
        if (NSApplication::sharedApplication()->delegate() == delegate.get())
            NSApplication::sharedApplication()->setDelegate(nullptr);
        delegate.reset();
        // Lets work queued while the delegate went away run before the clock is uninstalled.
        advance(1);
        NSApplication::sharedApplication()->resetTerminationForTesting();
        DispatchVirtualClock::uninstall();
    }
    // The clock counts nanoseconds: 0.19 becomes 190,000,000.
    static void advance(double seconds) { DispatchVirtualClock::advance(std::int64_t(seconds * 1e9)); }

    /// A new delegate, as a new launch makes it: it reads the reopen list.
    AppDelegate& relaunch()
    {
        // The old delegate goes first, so two never exist together, and the short advance runs
        // what its end left queued. References returned earlier are dead from here on. Release
        // controllers held by the test beforehand if their windows should not survive into the
        // next run.
        delegate.reset();
        advance(0.1);
        delegate = std::make_unique<AppDelegate>();
        return *delegate;
    }
    // Opens a window through the delegate and takes the newest entry of its list. The item is set
    // after opening, so it is in the document but not yet on disk; later it serves as the "Tab
    // Name" of a saved group.
    std::shared_ptr<DocumentController> openBrowser(const QString& lastItem)
    {
        EXPECT_TRUE(delegate->applicationOpenUntitledWindowForFileBrowser(true));
        auto controller = delegate->openDocuments().last();
        controller->document()->setLastBrowserItemSelected(lastItem);
        return controller;
    }

    // Declared before the delegate, so it is built first and destroyed last: the window builder is
    // in place before any window opens, and the doubles are still there when the delegate lets go
    // of its windows.
    WindowFixture fixture;
    std::unique_ptr<AppDelegate> delegate = std::make_unique<AppDelegate>();
};

TEST_F(WindowRestorationTest, NewConfigurationsTakeTheFirstFreeNumber)
{
    auto first = openBrowser(QStringLiteral("a"));
    auto second = openBrowser(QStringLiteral("b"));
    auto third = openBrowser(QStringLiteral("c"));
    EXPECT_EQ(QFileInfo(third->fullFileName()).fileName(), QStringLiteral("Configuration-3.lmconfiguration"));
    // The notification is delivered by hand; the window itself is not closed. This frees number 2
    // while 1 and 3 stay taken.
    delegate->windowWillClose({NSWindow::NSWindowWillCloseNotification, static_cast<NSWindow*>(second->window()), {}});
    second.reset();
    ASSERT_EQ(delegate->openDocuments().size(), 2);

    // -1 and -3 are open: -2 is free again, and what an earlier run left under it goes first.
    touch(supportPath(QStringLiteral("Configuration-2.lmconfiguration")));
    // Asking for a name has a side effect: the leftover file under the chosen name is deleted, as
    // the next line checks.
    EXPECT_EQ(delegate->fullFileNameForNewDocument(), supportPath(QStringLiteral("Configuration-2.lmconfiguration")));
    EXPECT_FALSE(QFile::exists(supportPath(QStringLiteral("Configuration-2.lmconfiguration"))));

    // A folder under the free name is not ours to remove: the next number is taken instead.
    ASSERT_TRUE(QDir().mkpath(supportPath(QStringLiteral("Configuration-2.lmconfiguration/inside"))));
    // Numbers 1 and 3 are open and 2 is now a folder, so the search ends at 4.
    EXPECT_EQ(delegate->fullFileNameForNewDocument(), supportPath(QStringLiteral("Configuration-4.lmconfiguration")));
    EXPECT_TRUE(QFileInfo::exists(supportPath(QStringLiteral("Configuration-2.lmconfiguration/inside"))));

    // A single-file window names its configuration after the file, without separator.
    EXPECT_EQ(delegate->fullFileNameForNewDocument(QStringLiteral("IMG_0042")),
              supportPath(QStringLiteral("IMG_00421.lmconfiguration")));
}

TEST_F(WindowRestorationTest, StaleConfigurationsAndInterruptedWritesAreSwept)
{
    // Both are on the reopen list, one directly in the support folder and one a level down, so the
    // sweep has to match full paths and look into subfolders.
    const QStringList kept = {supportPath(QStringLiteral("Configuration-1.lmconfiguration")),
                              supportPath(QStringLiteral("nested/Configuration-7.lmconfiguration"))};
    const QString preferences = userDefaultsDirectory() + QLatin1Char('/');
    // Two kinds go: configurations that are not on the list, and names with a six-character ending
    // after .lmconfiguration or .plist. The ending counts even where the file without it is on the
    // list, as for Configuration-1.
    const QStringList swept = {supportPath(QStringLiteral("Configuration-2.lmconfiguration")),
                               supportPath(QStringLiteral("IMG_00421.lmconfiguration")),
                               supportPath(QStringLiteral("Configuration-1.lmconfiguration.a1B2c3")),
                               supportPath(QStringLiteral("nested/Configuration-9.lmconfiguration.Zz9Yy8")),
                               preferences + QStringLiteral("org.example.settings.plist.Q1w2E3")};
    // Not configurations, or set aside on purpose for the user.
    const QStringList untouched = {supportPath(QStringLiteral("notes.txt")),
                                   supportPath(QStringLiteral("Configuration-3.lmconfiguration.corrupt-20260101-120000")),
                                   supportPath(QStringLiteral("Configuration-4.lmconfiguration.toolong7")),
                                   preferences + QStringLiteral("org.example.settings.plist.corrupt-20260101-120000"),
                                   preferences + QStringLiteral("notes.txt.Q1w2E3")};
    // The names are near misses as much as hits: "toolong7" has eight characters, and
    // notes.txt.Q1w2E3 has a fitting ending but no .plist before it.
    for (const QStringList& group : {kept, swept, untouched})
        for (const QString& path : group)
            touch(path);
    // Must be stored before relaunch(), because the new delegate reads the list when it is made.
    NSUserDefaults::standardUserDefaults().setObject(kept, QStringLiteral("Array of Documents to reopen"));

    AppDelegate& next = relaunch();
    // A window opened for a file handed over at launch keeps its configuration.
    auto handedOver = DocumentController::newForFileBrowser(true);
    handedOver->setFileURLToEdit(QUrl::fromLocalFile(QStringLiteral("/tmp/IMG_0042.CR2")));
    // IMG_00422 is not on the reopen list; being among the open documents is what spares it, so it
    // has to be added before the sweep.
    ASSERT_TRUE(handedOver->saveWithFullFileName(supportPath(QStringLiteral("IMG_00422.lmconfiguration"))));
    next.addOpenDocument(handedOver);
    next.removeStaleDocuments();
    EXPECT_TRUE(QFile::exists(handedOver->fullFileName()));
    for (const QString& path : kept + untouched)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    for (const QString& path : swept)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();

    // A plug-in run leaves the files of a running instance alone.
    NSUserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("Array of Documents to reopen"));
    {
        // Plays the instance already running. With the list removed, the kept files would be swept
        // in an ordinary run, so their survival shows the effect of plug-in mode. The scope ends
        // the listener before the last sweep.
        SingleInstance running([](const QStringList&) {});
        ASSERT_TRUE(running.listen());
        AppDelegate& plugIn = relaunch();
        plugIn.setInPluginMode(true);
        plugIn.removeStaleDocuments();
        for (const QString& path : kept)
            EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    }

    // With no list at all every configuration goes.
    relaunch().removeStaleDocuments();
    EXPECT_TRUE(DocumentController::documents().isEmpty());
}

TEST_F(WindowRestorationTest, QuitAndRelaunchBringsBackTheTabGroup)
{
    auto first = openBrowser(QStringLiteral("Pictures/one"));
    auto second = openBrowser(QStringLiteral("Pictures/two"));
    auto third = openBrowser(QStringLiteral("Pictures/three"));
    NSWindow* w1 = first->window();
    w1->setFrame(NSMakeRect(60, 80, 900, 640), false);
    // Builds the tab order first, second, third, each window being added above the one before it.
    w1->addTabbedWindow(second->window(), NSWindowAbove);
    second->window()->addTabbedWindow(third->window(), NSWindowAbove);
    w1->tabGroup()->setSelectedWindow(second->window());
    const NSRect seen = NSMakeRect(140, 120, 1000, 700);
    // The three windows get different frames after being grouped. The selected tab's frame is the
    // one expected for the whole group after the relaunch; the third's 400 by 300 would show up if
    // the last frame set were used instead.
    second->window()->setFrame(seen, false);
    third->window()->setFrame(NSMakeRect(5, 5, 400, 300), false);
    const QStringList order = {first->fullFileName(), second->fullFileName(), third->fullFileName()};

    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setInteger(41, QStringLiteral("Launch Count"));
    // Stands for the end of a clean run: it stores the window list and tab groups, sets the
    // success flag and raises the launch count from 41 to 42.
    delegate->applicationWillTerminate({});
    EXPECT_EQ(defaults.stringArrayForKey(QStringLiteral("Array of Documents to reopen")), order);
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("successful termination")));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("Launch Count")), 42);
    const QVariantList groups = defaults.arrayForKey(QStringLiteral("Tab Group Window Array of Dictionaries"));
    ASSERT_EQ(groups.size(), 1);
    // The group is named after the item shown in its selected window, here the second, and not
    // after its first tab.
    EXPECT_EQ(groups[0].toMap().value(QStringLiteral("Tab Name")).toString(), QStringLiteral("Pictures/two"));
    // Closing while terminating keeps the configuration and the window listed.
    delegate->windowWillClose({NSWindow::NSWindowWillCloseNotification, w1, {}});
    EXPECT_TRUE(QFile::exists(order[0]));
    EXPECT_EQ(delegate->openDocuments().size(), 3);

    // The test's own references would keep the old windows alive beside the reopened ones.
    first.reset();
    second.reset();
    third.reset();
    // Dropped so that the count further down covers the reopened windows alone.
    fixture.fileSidebar.calls.clear();
    AppDelegate& next = relaunch();
    next.removeStaleDocuments();
    ASSERT_TRUE(next.reopenDocuments());
    ASSERT_EQ(next.openDocuments().size(), 3);
    NSWindowTabGroup* group = next.openDocuments().first()->window()->tabGroup();
    EXPECT_EQ(fileNames(group->windows(), next),
              (QStringList{QStringLiteral("Configuration-1.lmconfiguration"), QStringLiteral("Configuration-2.lmconfiguration"),
                           QStringLiteral("Configuration-3.lmconfiguration")}));
    ASSERT_TRUE(group->selectedWindow());
    EXPECT_EQ(fileNames({group->selectedWindow()}, next), QStringList{QStringLiteral("Configuration-2.lmconfiguration")});
    for (NSWindow* window : group->windows())
        EXPECT_EQ(window->frame(), seen);
    // One entry per window, with restore, because the previous run left its success flag.
    EXPECT_EQ(fixture.fileSidebar.calls, QStringList(3, QStringLiteral("setup restore")));
    // Reopening uses the flag up. A run that dies later therefore leaves none, and the next launch
    // can tell it from a clean one.
    EXPECT_FALSE(defaults.hasObjectForKey(QStringLiteral("successful termination")));

    // That run ends without its termination handler: the same windows, selections left alone.
    fixture.fileSidebar.calls.clear();
    AppDelegate& afterCrash = relaunch();
    afterCrash.removeStaleDocuments();
    ASSERT_TRUE(afterCrash.reopenDocuments());
    EXPECT_EQ(afterCrash.openDocuments().size(), 3);
    // Without the flag the windows come back but their sidebars are set up without restoring a
    // selection.
    EXPECT_EQ(fixture.fileSidebar.calls, QStringList(3, QStringLiteral("setup")));
}

TEST_F(WindowRestorationTest, TheLegacyTabGroupListGroupsWithoutSelecting)
{
    auto a = openBrowser(QStringLiteral("x"));
    auto b = openBrowser(QStringLiteral("x"));
    auto c = openBrowser(QStringLiteral("y"));
    // No termination handler runs in this test, so the items set after opening have to be written
    // out here.
    for (const auto& controller : {a, b, c})
        controller->save();
    const QStringList paths = {a->fullFileName(), b->fullFileName(), c->fullFileName()};
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setObject(paths, QStringLiteral("Array of Documents to reopen"));
    // The older form is a list of path lists without names: the third and first windows share a
    // group in that order, and the second stands alone.
    defaults.setObject(QVariantList{QVariantList{paths[2], paths[0]}, QVariantList{paths[1]}}, QStringLiteral("Tab Group Window Array"));
    a.reset();
    b.reset();
    c.reset();

    AppDelegate& next = relaunch();
    ASSERT_TRUE(next.reopenDocuments());
    ASSERT_EQ(next.openDocuments().size(), 3);
    // Indexed by place in paths, so byName[2] is Configuration-3 whatever order the windows were
    // reopened in.
    std::shared_ptr<DocumentController> byName[3];
    for (const auto& controller : next.openDocuments())
        byName[paths.indexOf(controller->fullFileName())] = controller;
    NSWindowTabGroup* pair = byName[2]->window()->tabGroup();
    EXPECT_EQ(fileNames(pair->windows(), next),
              (QStringList{QStringLiteral("Configuration-3.lmconfiguration"), QStringLiteral("Configuration-1.lmconfiguration")}));
    EXPECT_EQ(byName[1]->window()->tabbedWindows().size(), 1);

    // The newer list wins when both are there; two tabs showing the same item: the later one.
    defaults.setObject(QVariantList{QVariantMap{{QStringLiteral("Tab Name"), QStringLiteral("x")},
                                                {QStringLiteral("Tab Array"), QVariantList{paths[0], paths[2], paths[1]}}}},
                       QStringLiteral("Tab Group Window Array of Dictionaries"));
    // Emptied before the relaunch for the same reason as a, b and c above: nothing of the old run
    // should stay alive.
    for (auto& controller : byName)
        controller.reset();
    AppDelegate& again = relaunch();
    ASSERT_TRUE(again.reopenDocuments());
    NSWindowTabGroup* all = again.openDocuments().first()->window()->tabGroup();
    EXPECT_EQ(all->windows().size(), 3);
    // The name "x" fits Configuration-1 and Configuration-2. The tab order is 1, 3, 2, so the
    // later match is 2.
    EXPECT_EQ(fileNames({all->selectedWindow()}, again), QStringList{QStringLiteral("Configuration-2.lmconfiguration")});
}

TEST_F(WindowRestorationTest, ClosingAWindowByHand)
{
    auto browser = openBrowser(QStringLiteral("a"));
    const QString browserFile = browser->fullFileName();
    ASSERT_TRUE(QFile::exists(browserFile));
    // Goes through a real close, unlike the tests that hand the delegate the notification. A
    // browser window closed by the user takes its configuration with it.
    browser->window()->close();
    EXPECT_FALSE(QFile::exists(browserFile));
    EXPECT_TRUE(delegate->openDocuments().isEmpty());
    browser.reset();
    advance(0.1);

    // A single-file window keeps its configuration; the next launch's sweep removes it.
    auto single = DocumentController::newForFileBrowser(true);
    single->setFileURLToEdit(QUrl::fromLocalFile(QStringLiteral("/tmp/IMG_0042.CR2")));
    const QString singleFile = delegate->fullFileNameForNewDocument(QStringLiteral("IMG_0042"));
    ASSERT_TRUE(single->saveWithFullFileName(singleFile));
    ASSERT_TRUE(single->loadNibForFileBrowser(true, false));
    delegate->addOpenDocument(single);
    // Removed first, so that finding the file afterwards proves that closing wrote it again rather
    // than merely left it there.
    QFile::remove(singleFile);
    delegate->windowWillClose({NSWindow::NSWindowWillCloseNotification, static_cast<NSWindow*>(single->window()), {}});
    EXPECT_TRUE(QFile::exists(singleFile));
    EXPECT_TRUE(delegate->openDocuments().isEmpty());

    // Other windows' closing is none of the delegate's business.
    auto other = openBrowser(QStringLiteral("b"));
    // Has no document behind it, so its closing must neither shorten the list nor remove a
    // configuration.
    NSWindow stranger;
    stranger.close();
    EXPECT_EQ(delegate->openDocuments().size(), 1);
    EXPECT_TRUE(QFile::exists(other->fullFileName()));
}

TEST_F(WindowRestorationTest, AWindowShowsWhenNothingCouldBeReopened)
{
    const QString damaged = supportPath(QStringLiteral("Configuration-1.lmconfiguration"));
    // One byte is no readable configuration, and Configuration-5 on the list below does not exist
    // at all, so both entries fail, each in its own way.
    touch(damaged);
    NSUserDefaults::standardUserDefaults().setObject(
        QStringList{damaged, supportPath(QStringLiteral("Configuration-5.lmconfiguration"))},
        QStringLiteral("Array of Documents to reopen"));
    AppDelegate& next = relaunch();
    NSApplication* application = NSApplication::sharedApplication();
    // Asked before launching finished, the list still promises windows.
    EXPECT_FALSE(next.applicationShouldOpenUntitledFile(application));
    next.removeStaleDocuments();
    // False means that nothing from the list came back, yet one window is open: the new one made
    // in place of the lost ones.
    EXPECT_FALSE(next.reopenDocuments());
    ASSERT_EQ(next.openDocuments().size(), 1);
    EXPECT_TRUE(next.openDocuments().first()->window()->isVisible());
    // The same question now gets the opposite answer, since the list has been dealt with.
    EXPECT_TRUE(next.applicationShouldOpenUntitledFile(application));

    // A damaged file among good ones costs only its own window.
    const QString good = next.openDocuments().first()->fullFileName();
    touch(damaged + QStringLiteral(".other"));
    QFile::rename(damaged + QStringLiteral(".other"), supportPath(QStringLiteral("Configuration-8.lmconfiguration")));
    // The damaged file stands first, so the good one is reached only if the loop goes on after a
    // failure.
    NSUserDefaults::standardUserDefaults().setObject(QStringList{supportPath(QStringLiteral("Configuration-8.lmconfiguration")), good},
                                                     QStringLiteral("Array of Documents to reopen"));
    AppDelegate& mixed = relaunch();
    EXPECT_TRUE(mixed.reopenDocuments());
    ASSERT_EQ(mixed.openDocuments().size(), 1);
    EXPECT_EQ(mixed.openDocuments().first()->fullFileName(), good);

    // Until the user picked a default window kind the welcome panel stands in for it.
    NSUserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("defaultNewWindow"));
    // Configuration-5 was never created, so this list again yields no window; the missing default
    // is what differs from the first case.
    NSUserDefaults::standardUserDefaults().setObject(QStringList{supportPath(QStringLiteral("Configuration-5.lmconfiguration"))},
                                                     QStringLiteral("Array of Documents to reopen"));
    AppDelegate& unchosen = relaunch();
    EXPECT_FALSE(unchosen.reopenDocuments());
    EXPECT_TRUE(unchosen.openDocuments().isEmpty());
}

// Adds what a quit needs: the delegate is registered with the application, so terminate() asks it
// first. TearDown of the base class takes it out again.
class QuitProtocolTest : public WindowRestorationTest {
protected:
    void SetUp() override
    {
        // Runs first, as it installs the clock and resets the termination state left by an earlier
        // test.
        WindowRestorationTest::SetUp();
        NSApplication::sharedApplication()->setDelegate(delegate.get());
    }
};

TEST_F(QuitProtocolTest, ACleanQuitEndsAtOnce)
{
    openBrowser(QStringLiteral("a"));
    EXPECT_EQ(delegate->applicationShouldTerminate(NSApplication::sharedApplication()), NSTerminateNow);
    fixture.viewer.isEditing = true; // editing, nothing changed yet
    EXPECT_EQ(delegate->applicationShouldTerminate(NSApplication::sharedApplication()), NSTerminateNow);
    // Outside plug-in mode the application runs on without windows;
    // APlugInRunAsksBeforeDroppingTheEdit checks the opposite.
    EXPECT_FALSE(delegate->applicationShouldTerminateAfterLastWindowClosed(NSApplication::sharedApplication()));
}

TEST_F(QuitProtocolTest, ADirtyEditIsAskedAboutFirst)
{
    openBrowser(QStringLiteral("a"));
    fixture.viewer.isEditing = true;
    fixture.viewer.isDirty = true;
    NSApplication* application = NSApplication::sharedApplication();
    NSUserDefaults::standardUserDefaults().setInteger(7, QStringLiteral("Launch Count"));

    // Pairs a name for the failure trace with the state the viewer is left in by that answer.
    struct Answer {
        const char* name;
        bool keepsEditing;
    };
    // Cancel keeps the edit and the application; Don't Save ends the edit and then the run.
    for (const Answer answer : {Answer{"Cancel", true}, Answer{"Don't Save", false}}) {
        SCOPED_TRACE(answer.name);
        fixture.viewer.calls.clear();
        // Cancel comes first in the loop, so this second quit also shows that a cancelled one
        // leaves nothing behind that blocks a later attempt.
        application->terminate(nullptr);
        EXPECT_FALSE(application->isTerminating());
        // The two steps bracket a delay of 0.2 s: nothing has been asked at 0.19, and the viewer
        // has been told to stop by 0.21.
        advance(0.19);
        EXPECT_TRUE(fixture.viewer.calls.isEmpty());
        advance(0.02);
        ASSERT_EQ(fixture.viewer.calls, QStringList{QStringLiteral("stop")});
        // The double does not change its own state, so the flags take the values the answer would
        // give them before the completion reports it.
        fixture.viewer.isEditing = answer.keepsEditing;
        fixture.viewer.isDirty = answer.keepsEditing;
        // The argument says whether the edit ended: false for Cancel, true for Don't Save. Taking
        // the function out first leaves the slot empty for the next round.
        std::exchange(fixture.viewer.pendingCompletion, {})(!answer.keepsEditing);
        // Brackets the half second between the answer and the end: still running at 0.49, decided
        // by 0.51.
        advance(0.49);
        EXPECT_FALSE(application->isTerminating());
        advance(0.02);
        EXPECT_EQ(application->isTerminating(), !answer.keepsEditing);
        EXPECT_EQ(delegate->isTerminating(), !answer.keepsEditing);
    }
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    // Two quits were tried but the count went from 7 to 8, so the cancelled one was not counted.
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("Launch Count")), 8);
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("successful termination")));
    EXPECT_EQ(defaults.stringArrayForKey(QStringLiteral("Array of Documents to reopen")).size(), 1);
}

TEST_F(QuitProtocolTest, CtrlQWithADirtyEditAsksTheWindowFirst)
{
    // Ctrl+Q belongs to the main menu, so without it the key press below would reach no quit
    // command.
    buildMainMenu(*delegate);
    auto browser = openBrowser(QStringLiteral("a"));
    DocumentWindow* window = browser->window();
    window->show();
    window->activateWindow();
    // Real time, not the virtual clock: the window system's show and activation events have to be
    // processed before keys are sent.
    QTest::qWait(30);
    NSApp->setKeyWindow(window);
    NSApp->setMainWindow(window);
    fixture.viewer.isEditing = true;
    fixture.viewer.isDirty = true;

    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(NSApp->isTerminating());
    // Just past the 0.2 s delay before the viewer is asked.
    advance(0.21);
    ASSERT_EQ(fixture.viewer.calls, QStringList{QStringLiteral("stop")});
    // The user chose Don't Save: the edit ends, and so does the application half a second on.
    fixture.viewer.isEditing = false;
    fixture.viewer.isDirty = false;
    std::exchange(fixture.viewer.pendingCompletion, {})(true);
    advance(0.51);
    EXPECT_TRUE(NSApp->isTerminating());
    // These belong to the shared application and would outlast this test, still pointing at its
    // window and menu.
    NSApp->setKeyWindow(nullptr);
    NSApp->setMainWindow(nullptr);
    NSApp->setMainMenu(nullptr);
}

TEST_F(QuitProtocolTest, APlugInRunAsksBeforeDroppingTheEdit)
{
    auto editor = openBrowser(QString());
    delegate->setInPluginMode(true);
    fixture.viewer.isEditing = true;
    fixture.viewer.isDirty = true;
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    // Stands for the list of an ordinary run. The last check expects it unchanged, as a plug-in
    // run must not replace it with its own window.
    const QStringList reopenBefore = {QStringLiteral("/elsewhere/Configuration-9.lmconfiguration")};
    defaults.setObject(reopenBefore, QStringLiteral("Array of Documents to reopen"));
    NSApplication* application = NSApplication::sharedApplication();
    EXPECT_TRUE(delegate->applicationShouldTerminateAfterLastWindowClosed(application));

    QStringList texts;
    // Set up before terminate(), which returns only once its question has been answered.
    answerAlert(QStringLiteral("Continue"), &texts);
    application->terminate(nullptr);
    EXPECT_TRUE(texts.contains(QStringLiteral("Stop editing this photo?")));
    EXPECT_FALSE(application->isTerminating());
    EXPECT_FALSE(delegate->okToQuit());

    // Continue dropped nothing, so a new attempt asks again and needs its own answer.
    answerAlert(QStringLiteral("Quit"), &texts);
    application->terminate(nullptr);
    EXPECT_TRUE(application->isTerminating());
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("successful termination")));
    // SetUp removed the count, so it goes from 0 to 1; the attempt answered with Continue did not
    // add to it.
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("Launch Count")), 1);
    EXPECT_EQ(defaults.stringArrayForKey(QStringLiteral("Array of Documents to reopen")), reopenBefore);
}

TEST_F(QuitProtocolTest, CtrlQAgainWhileAPlugInRunAsksStacksNoSecondQuestion)
{
    buildMainMenu(*delegate);
    auto editor = openBrowser(QString());
    delegate->setInPluginMode(true);
    DocumentWindow* window = editor->window();
    window->show();
    window->activateWindow();
    QTest::qWait(30);
    NSApp->setKeyWindow(window);
    NSApp->setMainWindow(window);
    fixture.viewer.isEditing = true;
    fixture.viewer.isDirty = true;

    // Ctrl+Q comes again into the first question (a held key repeats there), then every
    // question up is answered Continue, so that a stacked one cannot hang the test.
    QList<QWidget*> asked;
    // The question whose button is being pressed, which later ticks skip. It turns null when the
    // panel is deleted, so a new panel at the same address is not mistaken for it.
    QPointer<QWidget> answering;
    bool pressedAgain = false;
    QTimer watch;
    watch.setInterval(20);
    // Captures the locals by reference, so the timer has to be stopped before they go out of
    // scope. It runs inside the event loop of whichever question is up.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* panel = QApplication::activeModalWidget();
        if (!panel || panel == answering)
            return;
        // Each panel is entered once however many ticks see it; a stacked question would make the
        // size 2.
        if (!asked.contains(panel))
            asked << panel;
        // The first tick sends the key and leaves the question open. Answering waits for a later
        // tick, so the second Ctrl+Q meets a question that is still up.
        if (!pressedAgain) {
            pressedAgain = true;
            // From a call of its own: a question stacked inside it must find this watch free.
            QTimer::singleShot(0, panel, [panel] { QTest::keyClick(panel, Qt::Key_Q, Qt::ControlModifier); });
            return;
        }
        answering = panel;
        for (QWidget* child : panel->findChildren<QWidget*>())
            if (auto* button = dynamic_cast<NSButton*>(child); button && button->title() == QStringLiteral("Continue")) {
                QPointer<NSButton> target = button;
                // Release before press, as in answerAlert: the press may not return until the
                // button is let go.
                QTimer::singleShot(0, [target] {
                    if (target)
                        QTest::mouseRelease(target, Qt::LeftButton, {}, target->rect().center());
                });
                QTest::mousePress(target, Qt::LeftButton, {}, target->rect().center());
                // The press may have closed the panel and deleted its children, so the rest of the
                // list must not be touched.
                break;
            }
    });
    // Has to run before the key press, which does not return while a question is up.
    watch.start();
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    watch.stop();
    EXPECT_EQ(asked.size(), 1) << "one question, answered once";
    EXPECT_FALSE(NSApp->isTerminating()) << "Continue runs on";
    EXPECT_FALSE(QApplication::activeModalWidget());
    NSApp->setKeyWindow(nullptr);
    NSApp->setMainWindow(nullptr);
    NSApp->setMainMenu(nullptr);
}

TEST_F(QuitProtocolTest, AutosaveKeepsConfigurationsAndTabGroupsCurrent)
{
    auto a = openBrowser(QStringLiteral("first"));
    auto b = openBrowser(QStringLiteral("second"));
    a->window()->addTabbedWindow(b->window(), NSWindowAbove);
    a->window()->tabGroup()->setSelectedWindow(b->window());
    // Changed after the window was opened, so the saved name can be "changed" only if the group is
    // built from the document's present state.
    b->document()->setLastBrowserItemSelected(QStringLiteral("changed"));
    delegate->saveOpenDocuments(nullptr);
    const QVariantList groups
        = NSUserDefaults::standardUserDefaults().arrayForKey(QStringLiteral("Tab Group Window Array of Dictionaries"));
    ASSERT_EQ(groups.size(), 1);
    const QVariantMap group = groups[0].toMap();
    EXPECT_EQ(group.value(QStringLiteral("Tab Name")).toString(), QStringLiteral("changed"));
    // Tab order, not selection order: a stays first although b is selected.
    EXPECT_EQ(group.value(QStringLiteral("Tab Array")).toStringList(), (QStringList{a->fullFileName(), b->fullFileName()}));

    // Resigning active writes the configurations only.
    a->document()->setLastBrowserItemSelected(QStringLiteral("on resign"));
    // Posted by hand to play the application losing focus; the delegate is reached through the
    // notification center and not called directly.
    NSNotificationCenter::defaultCenter().postNotificationName(NSApplication::NSApplicationWillResignActiveNotification);
    // A second controller made from the file, so the value compared below comes from disk and not
    // from the open document.
    auto reread = DocumentController::documentControllerWithFullFileName(a->fullFileName(), false);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->document()->lastBrowserItemSelected(), QStringLiteral("on resign"));
}

} // namespace
