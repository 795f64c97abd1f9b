/*
 * Drives the sidebar of a browser window through clicks, keys, toolbar items, menus, history,
 * loading, restoring and archiving, with doubles standing in for the shell, the grid and the
 * viewer. The fixture makes a real folder tree and enters its folders in two named lists, which a
 * SidebarWindow then shows as two outlines. Listings run on a dispatch queue, so the load test
 * drains the main queue while it waits, and delayed steps run on a virtual clock that a test
 * advances by hand. Folder lists, clock, shell and modifier query are process-wide, so they are
 * set up and undone around each test.
 */
#include "SidebarDoubles.h"

#include "app/browser/FileBrowserCells.h"
#include "app/browser/OutlineViewTableViewRow.h"
#include "app/library/CollectionSelection.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/graphics/NSAppearance.h"
#include "platform/graphics/NSColor.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace sidebar_test;

namespace {

// The window is left to the tests, because several of them must change the lists, the system
// version or the document before it is built.
struct Sidebar : ::testing::Test {
    void SetUp() override
    {
        // A fatal failure in SetUp makes the test framework skip the test body, so nothing runs
        // without its folder tree.
        ASSERT_TRUE(tmp.isValid());
        clearFolderLists();
        DispatchVirtualClock::install();
        // Set here because TearDown does not do it: the toolbar test leaves version 12 behind, and
        // the toolbar's default items depend on the version.
        NSProcessInfo::setOperatingSystemVersion(NSProcessInfo::defaultOperatingSystemVersion());
        ShellServices::install(&shell);
        // The flags are read when the query is called, so a test only has to set the member before
        // it clicks.
        previousQuery = NSEvent::setModifierFlagsQuery([this] { return modifiers; });
        // A trailing slash makes a folder. Only A has contents: two subfolders for the expansion
        // test and one picture for the load test.
        makeTree(tmp.path(), {"A/a1/", "A/a2/", "A/pic.jpg", "B/", "C/", "F/"});
        for (const char* name : {"A", "B", "C"})
            list(QStringLiteral("Locations"), QString::fromLatin1(name));
        list(QStringLiteral("Favorites"), QStringLiteral("F"));
    }
    void TearDown() override
    {
        // The installed query holds a pointer to this fixture, so it has to go before the fixture
        // does.
        NSEvent::setModifierFlagsQuery(previousQuery);
        ShellServices::install(nullptr);
        DispatchVirtualClock::uninstall();
        clearFolderLists();
    }
    // Appends at the end of the list, so the outline shows folders in the order of the calls. A
    // null result from the insertion means success. A failed assertion leaves only this helper,
    // and the caller carries on.
    void list(const QString& listName, const QString& folder)
    {
        const auto monitor = FileSystemMonitor::sharedMonitorForName(listName);
        ASSERT_TRUE(monitor->insertURL(QUrl::fromLocalFile(path(folder)), int(monitor->urlArray().size())).isNull());
    }
    QString path(const QString& name) const { return QDir(tmp.path()).filePath(name); }

    QTemporaryDir tmp;
    ShellDouble shell;
    // Modifier keys reported as held. It must return to 0 after a modified click, or the next
    // plain click would open a tab instead of selecting.
    NSEventModifierFlags modifiers = 0;
    NSEvent::ModifierFlagsQuery previousQuery;
};

} // namespace

TEST_F(Sidebar, SelectionGateHistoryAndTheTwoOutlines)
{
    SidebarWindow w;
    // The names are those of the visible rows from the top. The section header takes row 0, so the
    // first folder is on row 1.
    EXPECT_EQ(w.rowNames(w.browser), QStringList({"Locations", "A", "B", "C"}));
    EXPECT_EQ(w.rowNames(w.favorites), QStringList({"Favorites", "F"}));
    EXPECT_EQ(w.browser->description().right(10), QStringLiteral(" (Folders)"));

    // A section row is refused: nothing becomes selected.
    w.clickRow(w.browser, 0);
    EXPECT_EQ(w.browser->selectedRow(), -1);

    // Three selections in a row give the history A, B, C that the steps below walk through.
    for (const char* name : {"A", "B", "C"})
        w.clickRow(w.browser, w.rowOf(w.browser, QString::fromLatin1(name)));
    EXPECT_EQ(w.selectedName(), QStringLiteral("C"));
    EXPECT_EQ(w.window.title(), QStringLiteral("C"));
    EXPECT_EQ(w.window.representedFilename(), path(QStringLiteral("C")));
    EXPECT_EQ(w.controller.doc->lastBrowserItemSelected(), QStringLiteral("C"));
    // Tag 1 stands for the folder outline and tag 0 for the favourites; restoring a selection
    // relies on the same numbers.
    EXPECT_EQ(w.controller.doc->lastSelectedOutlineViewTag(), 1);

    w.sidebar.backToolbarItemPressed(nullptr);
    EXPECT_EQ(w.selectedName(), QStringLiteral("B"));
    w.sidebar.backToolbarItemPressed(nullptr);
    EXPECT_EQ(w.selectedName(), QStringLiteral("A"));
    w.sidebar.forwardToolbarItemPressed(nullptr);
    EXPECT_EQ(w.selectedName(), QStringLiteral("B"));
    // Two steps back and one forward leave C still ahead.
    EXPECT_FALSE(w.sidebar.forwardStack().isEmpty());

    // A favourite: the folder outline loses its selection, history gains one step only.
    const qsizetype steps = w.sidebar.backStack().contents().size();
    w.clickRow(w.favorites, 1);
    EXPECT_EQ(w.selectedName(), QStringLiteral("F"));
    EXPECT_EQ(w.browser->selectedRow(), -1);
    EXPECT_EQ(w.sidebar.backStack().contents().size(), steps + 1);
    // A new choice made after going back drops what lay ahead, here C.
    EXPECT_TRUE(w.sidebar.forwardStack().isEmpty());
    EXPECT_EQ(w.controller.doc->lastSelectedOutlineViewTag(), 0);

    // Back skips a folder deleted meanwhile.
    w.clickRow(w.browser, w.rowOf(w.browser, QStringLiteral("C")));
    ASSERT_TRUE(QDir(path(QStringLiteral("F"))).removeRecursively());
    // The visited order is now A, B, F, C, so a single press from C passes over the missing F and
    // lands on B.
    w.sidebar.backToolbarItemPressed(nullptr);
    EXPECT_EQ(w.selectedName(), QStringLiteral("B"));
}

TEST_F(Sidebar, EditingViewerIsAskedFirstAndCtrlClicksOpenTabs)
{
    SidebarWindow w;
    w.clickRow(w.browser, w.rowOf(w.browser, QStringLiteral("A")));
    w.viewer.isEditing = true;
    w.clickRow(w.browser, w.rowOf(w.browser, QStringLiteral("B")));
    EXPECT_EQ(w.selectedName(), QStringLiteral("A"));
    // While the viewer is editing, the click is only noted: the old selection stays and the viewer
    // has not been asked yet. Both happen once the clock has moved by a tenth of a second.
    EXPECT_EQ(w.viewer.stopRequests, 0);
    DispatchVirtualClock::advance(NSEC_PER_SEC / 10);
    EXPECT_EQ(w.viewer.stopRequests, 1);
    EXPECT_EQ(w.selectedName(), QStringLiteral("B"));

    // Command alone opens the folder in a tab and brings it to the front; with Shift added the tab
    // opens without being activated.
    const struct {
        NSEventModifierFlags flags;
        bool activate;
    } cases[] = {{NSEventModifierFlagCommand, true}, {NSEventModifierFlagCommand | NSEventModifierFlagShift, false}};
    for (const auto& c : cases) {
        modifiers = c.flags;
        w.clickRow(w.browser, w.rowOf(w.browser, QStringLiteral("C")));
        modifiers = 0;
        ASSERT_FALSE(shell.tabs.isEmpty());
        EXPECT_EQ(shell.tabs.last().partialPath, QStringLiteral("C"));
        EXPECT_EQ(shell.tabs.last().nodeClass, QStringLiteral("LocationsFilesItem"));
        EXPECT_EQ(shell.tabs.last().activate, c.activate);
        EXPECT_EQ(w.selectedName(), QStringLiteral("B")) << "the selection stays";
    }
    // Two clicks, two tabs: neither click opened a second one.
    EXPECT_EQ(shell.tabs.size(), 2);
}

TEST_F(Sidebar, LoadsAnnounceThemselvesAndEqualResultsOnlyRefreshTheStatus)
{
    SidebarWindow w;
    int started = 0, finished = 0;
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    // Passing the controller as object limits the count to loads announced for this window.
    const auto a = center.addObserverForName(kStartingToLoadAlbumNotification, &w.controller, nullptr,
                                             [&](const NSNotification&) { ++started; });
    const auto b = center.addObserverForName(kFinishedLoadingAlbumNotification, &w.controller, nullptr,
                                             [&](const NSNotification&) { ++finished; });
    w.clickRow(w.browser, w.rowOf(w.browser, QStringLiteral("A")));
    ASSERT_TRUE(w.waitForResults(1));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(w.grid.results.last()->count(), 1); // pic.jpg
    EXPECT_EQ(w.grid.selectionIdentifier, QStringLiteral("A"));
    EXPECT_EQ(w.grid.firstImage, 1) << "no saved selection: the first image";

    // The grid double now reports a new listing as equal to the one it shows. The load still
    // starts and finishes, but only the status is refreshed and the result count stays at 1.
    w.grid.equalResult = true;
    w.sidebar.updateCollectionViewAndPreserveCurrentSelection(true);
    // No new result will arrive to wait for, so the wait is on the finish count. The main queue is
    // drained on each try, because the completion is delivered there.
    ASSERT_TRUE(QTest::qWaitFor([&] { dispatch_main_queue_drain(); return finished == 2; }, 5000));
    EXPECT_EQ(w.grid.statusUpdates, 1);
    EXPECT_EQ(w.grid.results.size(), 1);
    // The second argument passes the listing to the grid even though it counts as equal, which
    // takes the results from 1 to 2.
    w.sidebar.updateCollectionViewAndPreserveCurrentSelection(true, true);
    ASSERT_TRUE(w.waitForResults(2));
    EXPECT_EQ(w.grid.preserved, 1) << "same container: the grid keeps its selection";
    EXPECT_EQ(started, 3);

    // A request overtaken before its listing started reports failure at once: only the last
    // choice reaches the grid, and every load still finishes.
    auto gate = dispatch_semaphore_create(0);
    // Holds the listing queue until the signal, so that both requests are waiting before either
    // listing starts. Without it the first could finish early and deliver a result of its own. The
    // block keeps its own copy of the semaphore.
    dispatch_async(w.sidebar.containerEnumerationQueue(), [gate] { dispatch_semaphore_wait(gate, DISPATCH_TIME_FOREVER); });
    w.grid.equalResult = false;
    const auto section = w.sidebar.locationsNode()->sectionItem();
    // Children count from 0 below the section, so 1 is B and 2 is C.
    w.sidebar.updateCollectionView(std::dynamic_pointer_cast<FilePhotoItem>(section->childAtIndex(1)));
    w.sidebar.updateCollectionView(std::dynamic_pointer_cast<FilePhotoItem>(section->childAtIndex(2)));
    dispatch_semaphore_signal(gate);
    // Three loads had finished before, and both new ones count, the overtaken one included: 3 + 2
    // = 5. The results only go from 2 to 3.
    ASSERT_TRUE(QTest::qWaitFor([&] { dispatch_main_queue_drain(); return finished == 5; }, 5000));
    EXPECT_EQ(w.grid.results.size(), 3);
    EXPECT_EQ(w.grid.titles.last(), QStringLiteral("C"));
}

TEST_F(Sidebar, RestoringPicksTheFirstFolderOrShowsEmpty)
{
    {
        SidebarWindow w;
        // A fresh document has no saved choice, so the first folder is taken.
        w.sidebar.restoreSelection();
        EXPECT_EQ(w.selectedName(), QStringLiteral("A"));
        DispatchVirtualClock::advance(NSEC_PER_SEC / 2);
        EXPECT_EQ(w.window.firstResponder(), w.grid.view) << "the grid takes the keys half a second later";
    }
    // Two ways to end up empty: a saved left tab of 1 although B exists, and tab 0 with an
    // identifier that matches no row. Neither falls back to the first folder as a fresh document
    // does.
    for (const auto& [tab, identifier] : {std::pair{1, QStringLiteral("B")}, std::pair{0, QStringLiteral("Nowhere")}}) {
        auto document = std::make_shared<Document>();
        document->setLastLeftSideTabItemTag(tab);
        document->setLastBrowserItemSelected(identifier);
        document->setLastSelectedOutlineViewTag(1);
        SidebarWindow w(document);
        w.sidebar.restoreSelection();
        EXPECT_EQ(w.browser->selectedRow(), -1);
        ASSERT_FALSE(w.grid.titles.isEmpty());
        EXPECT_EQ(w.grid.titles.last(), QStringLiteral("Empty"));
    }
    auto document = std::make_shared<Document>();
    document->setLastBrowserItemSelected(QStringLiteral("F"));
    // Tag 0 sends the search to the favourites, where F is on row 1 below its header.
    document->setLastSelectedOutlineViewTag(0);
    SidebarWindow w(document);
    w.sidebar.restoreSelection();
    EXPECT_EQ(w.favorites->selectedRow(), 1);
}

TEST_F(Sidebar, SavedGridSelectionsAreCutToWhatIsShown)
{
    SidebarWindow w;
    const struct {
        long shown;
        QList<long> saved;
        long primary;
        QList<long> selected;
        // Items count from 0, so with 5 shown the last is 4. Item 10 is dropped from the
        // selection, but a primary of 7 is moved to 4 and need not be among the selected items.
        // With nothing shown there is no primary at all.
        long expectedPrimary; // -1: none
    } cases[] = {{5, {3, 10}, 7, {3}, 4}, {5, {1, 2}, 2, {1, 2}, 2}, {0, {3}, 0, {}, -1}};
    for (const auto& c : cases) {
        auto selection = std::make_shared<CollectionSelection>();
        QList<NSIndexPath> paths;
        for (long item : c.saved)
            paths << NSIndexPath::indexPathForItem(item, 0);
        selection->setSelectionArray(paths);
        selection->setPrimarySelection(NSIndexPath::indexPathForItem(c.primary, 0));
        // Has to be set before the call below, which cuts the saved items against this count.
        w.grid.count = c.shown;
        w.sidebar.selectAssets(selection);
        QList<long> selected;
        for (const NSIndexPath& path : w.grid.selected)
            selected << path.item;
        EXPECT_EQ(selected, c.selected) << c.shown;
        EXPECT_EQ(w.grid.primary ? w.grid.primary->item : -1, c.expectedPrimary) << c.shown;
    }
}

TEST_F(Sidebar, KeysModalStateAndHelp)
{
    SidebarWindow w;
    w.clickRow(w.browser, w.rowOf(w.browser, QStringLiteral("A")));
    // The keys are sent to the window, which passes them to its first responder, so the outline
    // must have that role first.
    w.window.makeFirstResponder(w.browser);
    QTest::keyClick(&w.window, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(w.grid.firstImage, 1);
    QTest::keyClick(&w.window, Qt::Key_Delete);
    EXPECT_EQ(w.sidebar.deletions, 1);
    // Return hands the keyboard to the grid, so it comes after the two keys meant for the outline.
    QTest::keyClick(&w.window, Qt::Key_Return);
    EXPECT_EQ(w.window.firstResponder(), w.grid.view);

    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("entering modal state"), &w.window);
    EXPECT_FALSE(w.browser->isEnabled());
    EXPECT_FALSE(w.favorites->isEnabled());
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("exiting modal state"), &w.window);
    EXPECT_TRUE(w.browser->isEnabled());
}

TEST_F(Sidebar, HelpShowsOverAnEmptySidebar)
{
    // Undoes the fixture's lists before the window is built, so both outlines start without a
    // folder.
    clearFolderLists();
    SidebarWindow w;
    auto* help = new NSView(NSMakeRect(0, 0, 250, 100));
    w.window.contentView()->addSubview(help);
    w.sidebar.setHelpTextContainerView(help);
    w.sidebar.displayHelpIfNeeded();
    EXPECT_FALSE(help->isHidden());
    // The folder is created on disk before an item is made for its URL.
    QDir().mkpath(path(QStringLiteral("New")));
    w.sidebar.addFileSystemItem(FileSystemItem::initWithURL(QUrl::fromLocalFile(path(QStringLiteral("New"))), true),
                                w.sidebar.locationsNode(), -3, false);
    // Adding the folder hides the help by itself; displayHelpIfNeeded is not called again.
    EXPECT_TRUE(help->isHidden());
    EXPECT_EQ(w.rowNames(w.browser), QStringList({"Locations", "New"})) << "the first folder opens its section";
}

TEST_F(Sidebar, OutlineRemembersExpansionThroughTheConfigurationFile)
{
    const QString file = path(QStringLiteral("window.lmconfiguration"));
    {
        SidebarWindow w;
        const long row = w.rowOf(w.browser, QStringLiteral("A"));
        const NSRect triangle = w.browser->frameOfOutlineCellAtRow(row);
        // A row without a triangle would have no width here, and the click below would hit nothing
        // useful.
        ASSERT_GT(triangle.size.width, 0);
        // Aims at the middle of the triangle: half its width across, and 11 down in a row 22 high.
        QTest::mouseClick(w.browser->rowViewAtRow(row, true), Qt::LeftButton, {},
                          QPoint(int(triangle.origin.x + triangle.size.width / 2), 11));
        EXPECT_EQ(w.controller.doc->expandList(), QStringList({"A"}));
        EXPECT_EQ(w.rowNames(w.browser), QStringList({"Locations", "A", "a1", "a2", "B", "C"}));
        EXPECT_EQ(w.browser->rectOfRow(row).size.height, 22);
        ensureDocumentRegistered();
        NSError error;
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The file is closed, and so flushed, when this block ends. The window goes with it, so
        // the expansion can reach the next window only through the file.
        out.write(NSKeyedArchiver::archivedDataWithRootObject(w.controller.doc, true, &error));
    }
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    NSError error;
    auto document = NSKeyedUnarchiver::unarchivedObjectOfClass<Document>(in.readAll(), &error);
    ASSERT_TRUE(document);
    SidebarWindow w(document);
    EXPECT_EQ(w.rowNames(w.browser), QStringList({"Locations", "A", "a1", "a2", "B", "C"})) << "reopened expanded";
    // Row 1 is A, below the header. Collapsing it must also take it off the saved list, or it
    // would open again next time.
    w.browser->collapseItem(w.browser->itemAtRow(1));
    EXPECT_TRUE(w.controller.doc->expandList().isEmpty());
    EXPECT_EQ(w.rowNames(w.browser), QStringList({"Locations", "A", "B", "C"}));

    // An identifier whose folder went is skipped when expanding; the folder window prunes it.
    w.controller.doc->expandList() = {QStringLiteral("B/gone")};
    w.browser->expandOnStartup(w.sidebar.locationsNode()->sectionItem());
    EXPECT_EQ(w.controller.doc->expandList(), QStringList({"B/gone"}));
    // Earlier steps may have saved as well, so the pruning is measured against this count.
    const int saves = w.controller.saves;
    w.sidebar.checkExpansionListForMissingDirectories();
    EXPECT_TRUE(w.controller.doc->expandList().isEmpty());
    EXPECT_EQ(w.controller.saves, saves + 1);
}

TEST_F(Sidebar, SelectedRowIsFilledWithTheThemeColourAndRenameShowsThePlainName)
{
    SidebarWindow w;
    const long row = w.rowOf(w.browser, QStringLiteral("B"));
    w.clickRow(w.browser, row);
    QTest::qWait(30);
    // With false no view is made on demand, so the row must already have been laid out during the
    // wait above.
    NSTableRowView* rowView = w.browser->rowViewAtRow(row, false);
    ASSERT_TRUE(rowView);
    EXPECT_TRUE(dynamic_cast<OutlineViewTableViewRow*>(rowView));
    const NSColorPtr expected = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Outline View Selection Color"));
    ASSERT_TRUE(expected);
    const QColor want = expected->qtColor();
    // The selection keeps the theme's colour on a light and on a dark desktop alike.
    for (const QString& look : {NSAppearanceNameAqua, NSAppearanceNameDarkAqua}) {
        SCOPED_TRACE(look.toStdString());
        NSAppearance::setSystemAppearance(NSAppearance::appearanceNamed(look));
        QTest::qWait(30);
        const QImage shot = w.window.grab().toImage();
        // Setting the variable keeps both pictures for a look; the checks below do not depend on
        // it.
        const QString folder = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            shot.save(QDir(folder).filePath(QStringLiteral("sidebar-%1.png").arg(look)));
        // The picture is in device pixels while the view maps in logical ones, hence the factor:
        // at a ratio of 2 the mapped point doubles in both directions.
        const QColor got = shot.pixelColor(rowView->mapTo(&w.window, QPoint(245, 2)) * shot.devicePixelRatio());
        EXPECT_NEAR(got.red(), want.red(), 3);
        EXPECT_NEAR(got.green(), want.green(), 3);
        EXPECT_NEAR(got.blue(), want.blue(), 3);
        // One row height of 22 further down is the same spot in the next row, C.
        const QColor unselected = shot.pixelColor(rowView->mapTo(&w.window, QPoint(245, 2 + 22)) * shot.devicePixelRatio());
        EXPECT_NE(unselected, got) << "only the selected row";
    }
    // The appearance is process-wide, so the override is removed for the tests that follow.
    NSAppearance::setSystemAppearance(nullptr);

    auto* cell = dynamic_cast<NSTableCellView*>(w.browser->viewAtColumn(0, row, false));
    ASSERT_TRUE(cell);
    auto* field = dynamic_cast<BrowserTextField*>(cell->textField());
    ASSERT_TRUE(field);
    EXPECT_EQ(field->editableName(), QStringLiteral("B"));
    // The field may show something other than the folder's name. Starting to edit swaps in the
    // editable name, so a rename begins from B and not from the shown text.
    field->setStringValue(QStringLiteral("Shown Name"));
    field->becomeFirstResponder();
    EXPECT_EQ(field->stringValue(), QStringLiteral("B"));
}

// The toolbar ------------------------------------------------------------------------------------

TEST_F(Sidebar, ToolbarTableDefaultsAndAdoption)
{
    // The addresses are only compared, never followed, as the first window is gone by the time
    // they are checked.
    QList<const void*> announcers;
    QStringList announced;
    // No object is given, because the observer has to be in place before the windows exist and
    // then hears the items of both.
    const auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        kToolbarItemAddedNotification, nullptr, nullptr, [&](const NSNotification& n) {
            announcers << n.object;
            announced << n.userInfo.value(kToolbarItemAddedIdentifierKey).toString();
        });
    // Must come before the window is built, so that its toolbar is made for this version.
    NSProcessInfo::setOperatingSystemVersion({10, 15, 7});
    {
        SidebarWindow w;
        // The shared set less the three Photos-only items.
        EXPECT_EQ(w.sidebar.toolbarDefaultItemIdentifiers(nullptr).size(), 17);
        EXPECT_FALSE(w.sidebar.toolbarDefaultItemIdentifiers(nullptr).contains(NSToolbarSidebarTrackingSeparatorItemIdentifier));
    }
    NSProcessInfo::setOperatingSystemVersion({12, 0, 0});
    auto doc = std::make_shared<Document>();
    SidebarWindow w(doc);
    EXPECT_EQ(w.sidebar.toolbarItems().size(), 17);
    for (const QString& identifier : w.sidebar.toolbarItems().keys())
        EXPECT_EQ(w.sidebar.toolbarItems().value(identifier).value(QStringLiteral("identifier")).toString(), identifier);
    EXPECT_EQ(w.sidebar.toolbarItems().value(QStringLiteral("Flag Toolbar Item")).value(QStringLiteral("buttonStyle")).toInt(), 6);
    // One more than on 10.15.7, while the item table above still has 17 entries.
    EXPECT_EQ(w.sidebar.toolbarDefaultItemIdentifiers(nullptr).size(), 18);
    ASSERT_TRUE(windowToolbar(&w.window));
    EXPECT_EQ(windowToolbar(&w.window)->identifier(), QStringLiteral("fileBrowserToolbarIdentifier"));
    ASSERT_TRUE(w.sidebar.backToolbarItem());
    ASSERT_TRUE(w.sidebar.favoriteToolbarItem());
    ASSERT_TRUE(w.sidebar.tabButton());
    EXPECT_EQ(w.sidebar.backToolbarItem()->target(), &w.sidebar);

    // Every item, the two halves of the navigation group included, is announced with its
    // window's controller as object.
    EXPECT_TRUE(announced.contains(QStringLiteral("Back Toolbar Item")));
    EXPECT_TRUE(announced.contains(QStringLiteral("Edit Toolbar Item")));
    EXPECT_TRUE(announcers.contains(&w.controller));
    for (const void* object : announcers)
        EXPECT_NE(object, nullptr);
}

TEST_F(Sidebar, ToolbarAndMenuValidation)
{
    SidebarWindow w;
    NSToolbarItem* back = w.sidebar.backToolbarItem();
    NSToolbarItem* favorite = w.sidebar.favoriteToolbarItem();
    // Stops the test here if an item is missing, because the pointers are used directly below.
    ASSERT_TRUE(back && favorite && w.sidebar.navigationSegmentedController());
    NSToolbarItem other(QStringLiteral("Sort Toolbar Item"));
    EXPECT_FALSE(w.sidebar.validateToolbarItem(back)) << "empty history";
    EXPECT_FALSE(w.sidebar.validateToolbarItem(favorite)) << "nothing selected";
    EXPECT_FALSE(w.sidebar.validateToolbarItem(w.sidebar.navigationSegmentedController()));
    EXPECT_FALSE(w.sidebar.validateToolbarItem(&other));
    EXPECT_TRUE(w.sidebar.validateToolbarItem(w.sidebar.tabButton()));
    // Going back needs an earlier folder, so two are visited. Nothing lies ahead, so forward is
    // still refused.
    w.clickRow(w.browser, w.rowOf(w.browser, QStringLiteral("A")));
    w.clickRow(w.browser, w.rowOf(w.browser, QStringLiteral("B")));
    EXPECT_TRUE(w.sidebar.validateToolbarItem(back));
    EXPECT_TRUE(back->isEnabled()) << "updated with the selection";
    EXPECT_FALSE(w.sidebar.validateToolbarItem(w.sidebar.forwardToolbarItem()));
    EXPECT_TRUE(w.sidebar.validateToolbarItem(w.sidebar.navigationSegmentedController()));
    EXPECT_TRUE(w.sidebar.validateToolbarItem(favorite));
    // Editing and the modal state each refuse an item that the history alone would allow. Each
    // flag is cleared before the next check, so only one of them acts at a time.
    w.viewer.isEditing = true;
    EXPECT_FALSE(w.sidebar.validateToolbarItem(back));
    w.viewer.isEditing = false;
    w.controller.modal = true;
    EXPECT_FALSE(w.sidebar.validateToolbarItem(back));
    EXPECT_FALSE(w.sidebar.validateToolbarItem(w.sidebar.tabButton()));
    w.controller.modal = false;

    // Validating the entry also writes its title, which starts out empty here and depends on
    // whether the selected folder is a favourite.
    NSMenuItem favoriteEntry(QString(), SEL("favoriteToolbarItemPressed:"));
    EXPECT_TRUE(w.sidebar.validateMenuItem(&favoriteEntry));
    EXPECT_EQ(favoriteEntry.title(), QStringLiteral("Add Folder to Favorites"));

    // Favourites: the current folder becomes one, then the contextual menu offers removal.
    w.sidebar.favoriteToolbarItemPressed(nullptr);
    EXPECT_EQ(w.rowNames(w.favorites), QStringList({"Favorites", "F", "B"}));
    // Called for the title it sets; the result does not matter here.
    w.sidebar.validateMenuItem(&favoriteEntry);
    EXPECT_EQ(favoriteEntry.title(), QStringLiteral("Remove Folder from Favorites"));
    auto menu = std::make_shared<NSMenu>();
    auto entry = std::make_shared<NSMenuItem>(QString(), SEL("favoriteToolbarItemPressed:"));
    menu->addItem(entry);
    // The contextual menu goes by the row passed in, not by the selection: B is selected and
    // already a favourite, yet the row of C still offers to add.
    w.sidebar.adjustContextualMenu(w.browser, menu, w.rowOf(w.browser, QStringLiteral("C")));
    EXPECT_EQ(entry->title(), QStringLiteral("Add Folder to Favorites"));
    EXPECT_TRUE(entry->isEnabled());
    // Row 2 is B, after the header and F.
    w.sidebar.adjustContextualMenu(w.favorites, menu, 2);
    EXPECT_EQ(entry->title(), QStringLiteral("Remove Folder from Favorites"));
    w.sidebar.adjustContextualMenu(w.browser, menu, -1);
    EXPECT_FALSE(entry->isEnabled()) << "below the rows";

    // A single-file window has no toolbar and no sidebar command.
    SidebarWindow single(nullptr, true);
    EXPECT_FALSE(windowToolbar(&single.window));
    for (const char* action : {"tabButtonPressed:", "backToolbarItemPressed:", "forwardToolbarItemPressed:",
                               "diskTabButtonPressed:", "favoriteToolbarItemPressed:"}) {
        NSMenuItem item{QString(), SEL(action)};
        EXPECT_FALSE(single.sidebar.validateMenuItem(&item)) << action;
    }
}

TEST_F(Sidebar, FirstFavouriteOpensItsSection)
{
    // Takes out the fixture's only favourite before the window is built, so the section starts
    // empty.
    FileSystemMonitor::sharedMonitorForName(QStringLiteral("Favorites"))->removeURL(QUrl::fromLocalFile(path(QStringLiteral("F"))), 0);
    SidebarWindow w;
    EXPECT_EQ(w.rowNames(w.favorites), QStringList({"Favorites"}));
    w.clickRow(w.browser, w.rowOf(w.browser, QStringLiteral("A")));
    w.sidebar.favoriteToolbarItemPressed(nullptr);
    // Only visible rows are listed, so A appears here because adding it opened the section.
    EXPECT_EQ(w.rowNames(w.favorites), QStringList({"Favorites", "A"}));
}
