// The folder window's sidebar commands on real folders: the Delete key, Finder drops and
// reorders, the Add Folder question, the open panel's choice, and validation.
#include "SidebarDoubles.h"
#include "tests/platform/appkit/ControlClicks.h"

#include "app/browser/FilesSectionItem.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSDragging.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPasteboard.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QDragMoveEvent>
#include <QMimeData>
#include <sys/stat.h>

using namespace sidebar_test;

namespace {

// Each test gets its own temporary tree and window with A, B and C listed as top-level folders. D
// exists on disk but is not listed, so a test can add it; file.jpg and Lib.photoslibrary are there
// for drops that must add nothing. The two counters run on through a whole test, so an expected
// count includes what earlier steps announced.
struct FolderCommands : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // The folder lists outlive a window, so they are emptied before the new window is built
        // and once more in TearDown.
        clearFolderLists();
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kSuppressAskBrowsePhotoLibraryKey);
        makeTree(tmp.path(), {QStringLiteral("A/sub/"), QStringLiteral("B/"), QStringLiteral("C/"), QStringLiteral("D/"),
                              QStringLiteral("file.jpg"), QStringLiteral("Lib.photoslibrary/database/")});
        // The double is installed before the window exists and taken out after the window is gone,
        // so the window has it for its whole life.
        ShellServices::install(&shell);
        w = std::make_unique<SidebarWindow>();
        w->sidebar.addFinderFolderURLs({url("A"), url("B"), url("C")});
        // Registered after A, B and C were added, so that adding them is not counted and both
        // counters start a test at zero.
        observer = NSNotificationCenter::defaultCenter().addObserverForName(
            kRemoveFileSystemItemNotification, nullptr, nullptr, [this](const NSNotification&) { ++removals; });
        updates = NSNotificationCenter::defaultCenter().addObserverForName(
            kToolbarShouldUpdateNotification, nullptr, nullptr, [this](const NSNotification&) { ++toolbarUpdates; });
    }
    void TearDown() override
    {
        // The observers go first: their blocks write to this fixture, and nothing that closing the
        // window announces should reach them.
        observer.reset();
        updates.reset();
        w.reset();
        ShellServices::install(nullptr);
        clearFolderLists();
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kSuppressAskBrowsePhotoLibraryKey);
    }
    // The name is taken relative to the temporary folder, so nested names such as A/sub work too.
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(QDir(tmp.path()).filePath(name)); }
    // Leaves out the outline's first row. What remains is every row showing, not just top-level
    // folders: with A expanded, sub is in the list after A.
    QStringList folders() const { return w->rowNames(w->browser).mid(1); }
    // Replaces the selection instead of extending it. The name needs a row to be found, so a
    // subfolder can be selected only after its parent has been expanded.
    void select(FileBrowserOutlineView* outline, const QString& name)
    {
        outline->selectRowIndexes(NSIndexSet::indexSetWithIndex(w->rowOf(outline, name)), false);
    }

    QTemporaryDir tmp;
    ShellDouble shell;
    std::unique_ptr<SidebarWindow> w;
    NSObserverToken observer, updates;
    int removals = 0;
    int toolbarUpdates = 0;
};

/// A drag of Finder URLs (text/uri-list) onto the outline at a row's middle, or above it.
struct Dropped {
    bool accepted = false;
    long index = -2;
    bool done = false;
};
// Plays the drag as Qt delivers it: enter, then move, and the drop only if the move was accepted.
// The child index is read after the move and before the drop, so it is the place the outline
// retargeted to, not a result of the drop.
Dropped finderDrop(FileBrowserOutlineView* outline, const QList<QUrl>& urls, long row, bool above)
{
    QMimeData mime;
    mime.setUrls(urls);
    NSTableRowView* view = outline->rowViewAtRow(row, true);
    // The row view's rectangle is mapped into the outline, because the events carry positions in
    // the coordinates of the widget they are sent to.
    const QRect rect(view->mapTo(outline, QPoint(0, 0)), view->size());
    const QPoint at(rect.center().x(), above ? rect.top() + 1 : rect.center().y());
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(outline, &enter);
    QDragMoveEvent move(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    // Cleared by hand, so that an accepted move can only mean that the outline's own handler
    // accepted it. The drop below is treated the same way.
    move.setAccepted(false);
    QApplication::sendEvent(outline, &move);
    Dropped result;
    result.accepted = move.isAccepted();
    result.index = outline->dropChildIndex();
    if (result.accepted) {
        QDropEvent drop(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
        drop.setAccepted(false);
        QApplication::sendEvent(outline, &drop);
        result.done = drop.isAccepted();
    }
    return result;
}

} // namespace

TEST_F(FolderCommands, TheDeleteKeyRemovesATopLevelFolderOrAFavouriteAndNothingElse)
{
    ASSERT_EQ(folders(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    select(w->browser, QStringLiteral("B"));
    // The qualified name calls the base class's version directly, whatever the sidebar itself may
    // override.
    w->sidebar.FileBrowserController::deleteSelectedItem();
    EXPECT_EQ(folders(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(toolbarUpdates, 1);

    // Rows exist only for children of expanded folders. B is gone by now, so the outline reads A,
    // sub, C.
    w->browser->expandItem(w->browser->itemAtRow(w->rowOf(w->browser, QStringLiteral("A"))));
    select(w->browser, QStringLiteral("sub"));
    w->sidebar.FileBrowserController::deleteSelectedItem();
    EXPECT_EQ(w->rowNames(w->browser).mid(1), (QStringList{QStringLiteral("A"), QStringLiteral("sub"), QStringLiteral("C")}));
    // Still the one removal from B above; trying to delete sub adds none.
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(toolbarUpdates, 2) << "the toolbar is told even when nothing went";

    // C now stands in both outlines. Deleting it with the favourites row selected must empty the
    // favourites and leave the folder row alone.
    w->sidebar.addFavorite(std::dynamic_pointer_cast<FilePhotoItem>(w->browser->itemAtRow(w->rowOf(w->browser, QStringLiteral("C")))));
    select(w->favorites, QStringLiteral("C"));
    w->sidebar.FileBrowserController::deleteSelectedItem();
    EXPECT_EQ(w->rowNames(w->favorites).mid(1), QStringList());
    EXPECT_TRUE(folders().contains(QStringLiteral("C"))) << "the folder stays listed";
}

TEST_F(FolderCommands, FinderDropsAddOnlyNewFoldersAtTheRetargetedPlace)
{
    // One window serves all cases, so each expected list builds on the one before: D added by the
    // fourth case is still there in the fifth. The index counts top-level folders, not rows: with
    // sub showing, B is row 3 of the outline but child 1, and C is child 2.
    struct Case {
        const char* what;
        QString dropped;
        QString ontoRow;
        bool above;
        long index;
        bool done;
        QStringList after;
    } cases[] = {
        {"a file", QStringLiteral("file.jpg"), QStringLiteral("B"), false, 1, false, {"A", "sub", "B", "C"}},
        {"a package", QStringLiteral("Lib.photoslibrary"), QStringLiteral("B"), false, 1, false, {"A", "sub", "B", "C"}},
        {"a listed folder", QStringLiteral("B"), QStringLiteral("C"), false, 2, false, {"A", "sub", "B", "C"}},
        {"a folder onto a top-level folder", QStringLiteral("D"), QStringLiteral("B"), false, 1, true, {"A", "sub", "D", "B", "C"}},
        {"a folder onto a subfolder goes to the top", QStringLiteral("A/sub"), QStringLiteral("sub"), false, 0, true,
         {"sub", "A", "sub", "D", "B", "C"}},
    };
    // Gives sub a row, which the last case drops onto.
    w->browser->expandItem(w->browser->itemAtRow(w->rowOf(w->browser, QStringLiteral("A"))));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // For the last case the target row is sub, inside A. The drop is moved up to A's own
        // place, child 0, and A/sub becomes a top-level folder before A.
        const Dropped result = finderDrop(w->browser, {url(c.dropped)}, w->rowOf(w->browser, c.ontoRow), c.above);
        EXPECT_TRUE(result.accepted) << "every drop is retargeted, never refused while it moves";
        EXPECT_EQ(result.index, c.index);
        // A refusal shows only here: a file, a package or a folder already listed passes the move
        // and is turned down when dropped.
        EXPECT_EQ(result.done, c.done);
        EXPECT_EQ(w->rowNames(w->browser).mid(1), c.after);
    }
}

TEST_F(FolderCommands, ReorderingWithinFoldersMovesOnlyWhereTheFolderWouldNotStay)
{
    w->sidebar.addFinderFolderURLs({url("D")});
    const auto section = w->sidebar.sectionItemForOutlineView(w->browser);
    // Calls the validate and accept steps directly rather than through mouse events, so that the
    // exact gap can be chosen. The pasteboard carries the folder's path, and the session names the
    // outline itself as the source of the drag.
    const auto internalDrag = [&](const QString& name, long index) {
        auto pasteboard = NSPasteboard::pasteboardWithUniqueName();
        // A pasteboard with a unique name keeps the test off the shared ones. It must live until
        // acceptDrop returns, since the dragging info holds a plain pointer to it.
        auto item = NSPasteboardItem::item();
        item->setStringForType(url(name).toLocalFile(), kFileSystemItemPasteboardType);
        pasteboard->writeObjects({item});
        NSDraggingSession session({}, nullptr, w->browser, pasteboard);
        NSDraggingInfo info(pasteboard.get(), NSDragOperationMove, {}, &w->window, &session);
        // Validation answers Move for every gap tried here, even those that change nothing; it is
        // acceptDrop that returns false for them.
        EXPECT_EQ(w->sidebar.validateDrop(w->browser, &info, section, index), NSDragOperationMove);
        return w->sidebar.acceptDrop(w->browser, &info, section, index);
    };
    // Gap numbers count the folders before the gap. A is folder 0, so gaps 0 and 1 both touch it
    // and moving there would leave the order as it was.
    EXPECT_FALSE(internalDrag(QStringLiteral("A"), 0)) << "the gap above itself";
    EXPECT_FALSE(internalDrag(QStringLiteral("A"), 1)) << "the gap below itself";
    EXPECT_EQ(folders(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}));
    // Gap 3 is counted while A is still in the list: A, B, C, gap, D. Once A is lifted out it
    // lands at index 2, which gives B, C, A, D.
    EXPECT_TRUE(internalDrag(QStringLiteral("A"), 3)) << "after the third folder";
    EXPECT_EQ(folders(), (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("D")}));
    EXPECT_FALSE(internalDrag(QStringLiteral("A/sub"), 0)) << "a subfolder is no top-level folder here";

    // A folder row writes its path for the drag; a package does not drag.
    const auto writer = w->sidebar.pasteboardWriterForItem(w->browser, w->browser->itemAtRow(w->rowOf(w->browser, QStringLiteral("B"))));
    ASSERT_TRUE(writer);
    // The same pasteboard type that internalDrag fills by hand above, so a real drag from the
    // outline carries what acceptDrop reads.
    EXPECT_EQ(writer->stringForType(kFileSystemItemPasteboardType), url("B").toLocalFile());
}

TEST_F(FolderCommands, AddFolderAsksOnceWhenToldAndOpensThePhotosWindowInstead)
{
    w->sidebar.addToolbarItemPressed(nullptr);
    // A QPointer turns null when its object is destroyed, so ending the sheet cannot leave a
    // dangling pointer here.
    QPointer<NSWindow> sheet = w->window.attachedSheet();
    ASSERT_TRUE(sheet) << "the question hangs from the window";
    w->window.endSheet(sheet, NSAlertSecondButtonReturn);
    // Gives a delayed open panel time to appear. Without the wait and the drain, finding no
    // prompts would prove nothing.
    QTest::qWait(50);
    dispatch_main_queue_drain();
    EXPECT_EQ(shell.photoLibraryWindows, 1);
    EXPECT_EQ(w->sidebar.prompts, 0) << "no open panel";
    EXPECT_FALSE(NSUserDefaults::standardUserDefaults().boolForKey(kSuppressAskBrowsePhotoLibraryKey)) << "the box was not ticked";

    // Add Finder Folder: the panel a moment later.
    w->sidebar.addToolbarItemPressed(nullptr);
    sheet = w->window.attachedSheet();
    ASSERT_TRUE(sheet);
    w->window.endSheet(sheet, NSAlertFirstButtonReturn);
    // The panel is opened later through the main queue, so that queue is drained on every turn of
    // the wait, for at most three seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        dispatch_main_queue_drain();
        return w->sidebar.prompts == 1;
    }, 3000));
    // Sets the default itself, without going through the alert's tick box, so only the reading of
    // it is tested from here on.
    NSUserDefaults::standardUserDefaults().setBool(true, kSuppressAskBrowsePhotoLibraryKey);

    w->sidebar.addToolbarItemPressed(nullptr);
    // With no question to answer, the prompt comes within the call, so no waiting is needed.
    EXPECT_EQ(w->sidebar.prompts, 2) << "straight to the panel";
    EXPECT_FALSE(w->window.attachedSheet());

    // Two folders chosen, one of them listed: only the other is added, and selected.
    w->sidebar.addFinderFolderURLs({url("B"), url("D")});
    EXPECT_EQ(folders(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}));
    EXPECT_EQ(w->selectedName(), QStringLiteral("D"));
}

TEST_F(FolderCommands, RemoveFolderIsOfferedForTopLevelFoldersOnlyAndNeverWhileModal)
{
    NSMenuItem remove(QStringLiteral("Remove"), SEL("removeToolbarItemPressed:"));
    NSMenuItem add(QStringLiteral("Add"), SEL("addToolbarItemPressed:"));
    NSMenuItem reveal(QStringLiteral("Reveal"), SEL("revealInFinder:"));
    select(w->browser, QStringLiteral("B"));
    EXPECT_TRUE(w->sidebar.validateMenuItem(&remove));
    EXPECT_TRUE(w->sidebar.validateMenuItem(&reveal));
    // Expanding A gives sub a row to select, a folder that is shown but is not top-level.
    w->browser->expandItem(w->browser->itemAtRow(w->rowOf(w->browser, QStringLiteral("A"))));
    select(w->browser, QStringLiteral("sub"));
    EXPECT_FALSE(w->sidebar.validateMenuItem(&remove));
    w->controller.modal = true;
    EXPECT_FALSE(w->sidebar.validateMenuItem(&remove));
    w->controller.modal = false;
    w->controller.singleFile = true;
    EXPECT_FALSE(w->sidebar.validateMenuItem(&add));
    w->controller.singleFile = false;
    const auto table = w->sidebar.setupToolbarItems();
    // An identifier is looked for in both the item table and the default set, since the photo-only
    // items must be absent from each.
    for (const char* photosOnly : {"New Photo Folder Toolbar Item", "New Photo Album Toolbar Item", "Favorite Toolbar Item"}) {
        EXPECT_FALSE(table.contains(QString::fromUtf8(photosOnly))) << photosOnly;
        EXPECT_FALSE(w->sidebar.toolbarDefaultItemIdentifiers(nullptr).contains(QString::fromUtf8(photosOnly))) << photosOnly;
    }
    EXPECT_TRUE(table.contains(QStringLiteral("Add Folder Toolbar Item")));
}

namespace {

/// Keeps the listing queue busy until released, so a listing asked for meanwhile is still
/// waiting when the test acts.
class HeldQueue {
public:
    // Expects a queue that runs one block at a time; only then does a single waiting block hold
    // back all that is queued after it.
    explicit HeldQueue(const dispatch_queue_t& queue)
        : m_queue(queue)
    {
        // The block captures its own copy of the semaphore handle, so it does not touch this
        // object from the queue's thread.
        dispatch_async(queue, [gate = m_gate] { dispatch_semaphore_wait(gate, DISPATCH_TIME_FOREVER); });
    }
    // A failed assertion leaves the test early; releasing here keeps the queue from staying
    // blocked for good.
    ~HeldQueue() { release(); }
    /// Lets the queue go on and waits until it has run everything it held.
    void release()
    {
        // An explicit release is followed by the destructor's, so the second call must do nothing.
        if (m_released)
            return;
        m_released = true;
        dispatch_semaphore_signal(m_gate);
        // The empty block runs after everything queued before it, so returning from here means the
        // held listing has finished. Called on the queue itself it would deadlock.
        dispatch_sync(m_queue, [] {});
    }

private:
    dispatch_queue_t m_queue;
    dispatch_semaphore_t m_gate = dispatch_semaphore_create(0);
    bool m_released = false;
};

} // namespace

TEST_F(FolderCommands, RemovingTheListedFolderOrOneAboveItStopsItsListing)
{
    makeTree(tmp.path(), {QStringLiteral("A/sub/s.jpg"), QStringLiteral("B/b.jpg"), QStringLiteral("C/c.jpg")});
    // A second window over the same folder list, for the case where the removal comes from
    // elsewhere.
    SidebarWindow other;
    w->sidebar.addFavorite(std::dynamic_pointer_cast<FilePhotoItem>(w->browser->itemAtRow(w->rowOf(w->browser, QStringLiteral("C")))));
    w->browser->expandItem(w->browser->itemAtRow(w->rowOf(w->browser, QStringLiteral("A"))));
    // The first listing makes the queue.
    select(w->browser, QStringLiteral("A"));
    ASSERT_TRUE(w->waitForResults(1));
    ASSERT_TRUE(w->sidebar.containerEnumerationQueue());

    // The cases share one window and use up its folders in order: B, then A with its sub, then the
    // favourite C, then the folder C. That is why both lists must be empty at the end.
    struct Case {
        const char* what;
        bool favourites;
        QString listed;
        std::function<void()> remove;
    } cases[] = {
        {"Remove Folder on the listed folder", false, QStringLiteral("B"), [&] { w->sidebar.removeToolbarItemPressed(nullptr); }},
        {"Remove Folder on a folder above it, from the contextual menu", false, QStringLiteral("sub"),
         [&] {
             // Opening the menu on A's row makes Remove Folder act on A, although sub is the
             // selected row and the one being listed.
             w->sidebar.adjustContextualMenu(w->browser, std::make_shared<NSMenu>(QString()), w->rowOf(w->browser, QStringLiteral("A")));
             w->sidebar.removeToolbarItemPressed(nullptr);
         }},
        {"the Delete key on the listed favourite", true, QStringLiteral("C"),
         [&] { w->sidebar.FileBrowserController::deleteSelectedItem(); }},
        {"another window removing the listed folder", false, QStringLiteral("C"),
         [&] {
             other.browser->selectRowIndexes(NSIndexSet::indexSetWithIndex(other.rowOf(other.browser, QStringLiteral("C"))), false);
             other.sidebar.removeToolbarItemPressed(nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileBrowserOutlineView* outline = c.favourites ? w->favorites : w->browser;
        ASSERT_GE(w->rowOf(outline, c.listed), 0);
        // The queue is blocked before the selection, so the listing that the selection asks for
        // has to wait behind the gate while the folder is removed.
        HeldQueue held(w->sidebar.containerEnumerationQueue());
        // Counts the results so far, so that titles from earlier cases are skipped below. This
        // relies on titles growing in step with results.
        const qsizetype before = w->grid.results.size();
        select(outline, c.listed);
        c.remove();
        held.release();
        // The listing has ended on its queue by now; running the events and the main queue lets
        // anything it still wanted to deliver reach the grid before the check.
        QTest::qWait(20);
        dispatch_main_queue_drain();
        EXPECT_FALSE(w->grid.titles.mid(before).contains(c.listed)) << "the grid got the listing of a folder no longer listed";
    }
    EXPECT_EQ(folders(), QStringList());
    EXPECT_EQ(w->rowNames(w->favorites).mid(1), QStringList());
}

TEST_F(FolderCommands, AFolderThatCannotBeListedIsReportedAndItsDropStillGoesThrough)
{
    // Root can read a folder whatever its mode, so the folder would not be locked; the test runs
    // again under another user instead.
    if (geteuid() == 0) {
        runAgainAsNobody("FolderCommands.AFolderThatCannotBeListedIsReportedAndItsDropStillGoesThrough");
        return;
    }
    auto alerts = std::make_shared<RecordingAlerts>();
    setSimpleAlertService(alerts);
    makeTree(tmp.path(), {QStringLiteral("Locked/a.jpg")});
    const QByteArray locked = QFile::encodeName(url("Locked").toLocalFile());
    ASSERT_EQ(chmod(locked.constData(), 0), 0);
    const QString format = localizedString(QStringLiteral("error creating bookmark (%@)"));

    const Dropped dropped = finderDrop(w->browser, {url("Locked")}, w->rowOf(w->browser, QStringLiteral("B")), false);
    EXPECT_TRUE(dropped.accepted);
    EXPECT_TRUE(dropped.done) << "the drop answers YES though nothing was added";
    EXPECT_EQ(folders(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    ASSERT_EQ(alerts->texts.size(), 1);
    // Compares only the text before the placeholder, which for the key's own wording is "error
    // creating bookmark (". The folder's name is checked separately.
    EXPECT_TRUE(alerts->texts[0].startsWith(format.section(QStringLiteral("%@"), 0, 0))) << alerts->texts[0].toStdString();
    EXPECT_TRUE(alerts->texts[0].contains(QStringLiteral("Locked"))) << alerts->texts[0].toStdString();

    // Chosen in the open panel with another folder: reported, and only the other is added.
    w->sidebar.addFinderFolderURLs({url("Locked"), url("D")});
    EXPECT_EQ(folders(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}));
    EXPECT_EQ(alerts->texts.size(), 2);
    // Reads the stored list as well as the rows, so that a folder refused on screen is not kept in
    // storage: the four entries are A, B, C and D.
    const QList<QUrl> stored = FileSystemMonitor::sharedMonitorForName(QStringLiteral("Locations"))->urlArray();
    EXPECT_FALSE(stored.contains(url("Locked")));
    EXPECT_EQ(stored.size(), 4);
    EXPECT_EQ(removals, 0);

    // Without its permissions back, the locked folder's contents could not be read when the
    // temporary tree is deleted.
    chmod(locked.constData(), 0755);
    setSimpleAlertService(nullptr);
}
