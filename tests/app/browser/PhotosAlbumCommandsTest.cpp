// Album management in the Photos sidebar as a person uses it: the new-item sheet, renaming in
// the row, deleting after a question, failures reported, and every drag case sent as real
// drag events.
#include "PhotosSidebarFixture.h"
#include "tests/platform/appkit/ControlClicks.h"

#include "app/browser/LocationsPhotosItem.h"
#include "app/browser/PhotoItem.h"
#include "app/browser/PhotosSectionItem.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSPasteboard.h"
#include "platform/appkit/NSText.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHCollectionList.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QDragMoveEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>

using namespace sidebar_test;

namespace {

// Global because a Qt message handler is a plain function and cannot carry a fixture pointer. The
// fixture empties it before each test.
QStringList gLog;
void recordLog(QtMsgType, const QMessageLogContext&, const QString& message) { gLog << message; }

/// The albums and folders of the library by title: "title" or "parent/title".
QStringList collectionsInLibrary()
{
    // A folder gets a closing slash, which tells it from an album of the same title. Only the
    // direct parent is named: the album Deep inside Travel's folder Nested is listed as
    // "Nested/Deep", and Nested itself as "Travel/Nested/".
    QStringList names;
    const auto describe = [](const std::shared_ptr<PHCollection>& collection) {
        const auto parent = PHCollectionList::fetchCollectionListsContainingCollection(collection, nullptr);
        const auto folder = parent ? parent->firstObject() : nullptr;
        return (folder ? folder->localizedTitle() + QLatin1Char('/') : QString()) + collection->localizedTitle();
    };
    if (const auto albums = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAny, nullptr))
        for (const auto& album : *albums)
            names << describe(album);
    if (const auto folders = PHCollectionList::fetchCollectionListsWithType(PHCollectionListTypeFolder, PHCollectionListSubtypeAny, nullptr))
        for (const auto& folder : *folders)
            names << describe(folder) + QLatin1Char('/');
    // Sorted so that lists taken before and after a change can be compared whole, whatever order
    // the library fetched them in.
    names.sort();
    return names;
}

// Asks the library, not the sidebar, and answers the first album with that title, or null. The
// tests give their albums distinct titles for this reason.
std::shared_ptr<PHAssetCollection> albumTitled(const QString& title)
{
    if (const auto albums = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAny, nullptr))
        for (const auto& album : *albums)
            if (album->localizedTitle() == title)
                return album;
    return nullptr;
}

// An album that does not exist gives the same empty list as one without photos, so a test that
// expects no members also checks that the album is there.
QStringList membersOf(const QString& title)
{
    QStringList ids;
    if (const auto album = albumTitled(title))
        if (const auto assets = PHAsset::fetchAssetsInAssetCollection(album, nullptr))
            for (const auto& asset : *assets)
                ids << asset->localIdentifier();
    return ids;
}

} // namespace

// Opens a sidebar window on top of the base fixture and captures log messages while a test runs.
// The helpers work through the sheet, the rows and the queues; the tests then compare what the
// library holds with what the sidebar shows.
class PhotosAlbumCommands : public PhotosSidebarTest {
protected:
    void SetUp() override
    {
        PhotosSidebarTest::SetUp();
        // Without a ready library no window is opened and `w` stays null. Each test therefore
        // asserts `ready` before it uses `w`.
        if (!ready)
            return;
        w = openWindow();
        // Emptied once the window is open, so that messages from opening it do not count as the
        // test's own.
        gLog.clear();
        previousHandler = qInstallMessageHandler(recordLog);
    }
    void TearDown() override
    {
        // After an early return from SetUp this passes null, which gives Qt its default handler
        // back.
        qInstallMessageHandler(previousHandler);
        // Closed here because, as a member, the window would otherwise outlive the base fixture's
        // TearDown.
        w.reset();
        PhotosSidebarTest::TearDown();
    }
    /// Runs the queues until the library's change reached the model and the sidebar.
    void settle()
    {
        // A fixed number of rounds, at least 50 ms in all, and no condition to wait for, since
        // many checks are that nothing changed. The sleeps let other threads finish work which the
        // following step can then deliver.
        for (int i = 0; i < 10; ++i) {
            QThread::msleep(5);
            step(50);
        }
        deliverOutsideChanges();
    }
    // Finds the button by the title it shows, so a localized one has to be passed in localized. A
    // failed assertion leaves only this helper; the calling test goes on.
    void pressSheetButton(const QString& title)
    {
        NSPanel* sheet = w->sidebar.theNewItemSheet();
        ASSERT_TRUE(sheet && sheet->isVisible());
        for (NSButton* button : sheet->contentView()->findChildren<NSButton*>())
            if (button->title() == title) {
                clickWidget(button);
                return;
            }
        FAIL() << "no button " << title.toStdString();
    }
    // The selected row decides where the new album goes, so it is chosen before the sheet opens.
    // The whole path is the user's: toolbar item, name, check box, button.
    void newAlbum(const QString& onRow, const QString& name, bool box, const char* button = "OK")
    {
        w->select(w->browser, onRow);
        step(10);
        w->sidebar.addAlbumToolbarItemPressed(nullptr);
        ASSERT_TRUE(w->sidebar.theNewItemSheet()->isVisible());
        w->sidebar.theNewItemName()->setStringValue(name);
        NSButton* check = w->sidebar.theNewItemAddCheckbox();
        // The box comes up as it was last left, so it is clicked only when it differs from what
        // the test wants; a click every time would turn a right setting wrong.
        if ((check->state() == NSControlStateValueOn) != box)
            clickWidget(check);
        pressSheetButton(QString::fromUtf8(button));
        settle();
    }

    // Null before SetUp has opened the window, and again once a test has closed it.
    std::unique_ptr<PhotosWindow> w;
    QtMessageHandler previousHandler = nullptr;
};

TEST_F(PhotosAlbumCommands, NewAlbumLandsAtItsTargetWithTheSelectedPhotosWhenTheBoxIsOn)
{
    ASSERT_TRUE(ready);
    // Photos 4, 5 and 6, the same three that mid(4, 3) picks from the identifiers below.
    for (int i = 4; i < 7; ++i)
        w->grid.selection << photo(i);

    // Trip is an album at the top level, so the new one lands beside it there and has no parent in
    // its entry.
    newAlbum(QStringLiteral("Trip"), QStringLiteral("Top"), true);
    EXPECT_TRUE(collectionsInLibrary().contains(QStringLiteral("Top")));
    EXPECT_EQ(membersOf(QStringLiteral("Top")), photoIds.mid(4, 3));
    EXPECT_GE(w->rowOf(w->browser, QStringLiteral("Top")), 0) << "the sidebar follows the library";

    // The box is remembered: off now, and off when the sheet comes back.
    w->browser->expandItem(w->itemNamed(w->browser, QStringLiteral("Travel")));
    // Inner is an album inside Travel, so its new neighbour goes into Travel too. Travel had to be
    // expanded first, because Inner has no row to select while its folder is closed.
    newAlbum(QStringLiteral("Inner"), QStringLiteral("Beside Inner"), false);
    EXPECT_TRUE(collectionsInLibrary().contains(QStringLiteral("Travel/Beside Inner")));
    EXPECT_TRUE(membersOf(QStringLiteral("Beside Inner")).isEmpty());
    EXPECT_FALSE(NSUserDefaults::standardUserDefaults().boolForKey(kAddSelectedItemsToAlbumDefault));
    // Opened by hand and not through newAlbum, which would set the box before its remembered state
    // could be read.
    w->sidebar.addAlbumToolbarItemPressed(nullptr);
    EXPECT_EQ(w->sidebar.theNewItemAddCheckbox()->state(), NSControlStateValueOff);
    EXPECT_EQ(w->sidebar.theNewItemSheetPrompt()->stringValue(), localizedString(QStringLiteral("New Album Name:")));
    w->sidebar.theNewItemName()->setStringValue(QStringLiteral("Cancelled"));
    w->window.grab().save(QStringLiteral("/tmp/photos56-new-album-window.png"));
    w->sidebar.theNewItemSheet()->grab().save(QStringLiteral("/tmp/photos56-new-album-sheet.png"));
    pressSheetButton(localizedString(QStringLiteral("Cancel")));
    settle();
    EXPECT_FALSE(collectionsInLibrary().contains(QStringLiteral("Cancelled")));

    // A smart album is no place for albums: the album goes to the top level.
    const auto smart = w->sidebar.photoLocationsNode()->smartAlbumSection()->childAtIndex(0);
    // Turns the box on again, so the selected photos 4 to 6 must arrive although the target was
    // changed.
    newAlbum(smart->name(), QStringLiteral("From Smart"), true);
    EXPECT_TRUE(collectionsInLibrary().contains(QStringLiteral("From Smart")));
    EXPECT_EQ(membersOf(QStringLiteral("From Smart")), photoIds.mid(4, 3));

    // An empty name makes nothing; New Folder in a folder makes a folder there.
    const QStringList before = collectionsInLibrary();
    // OK is pressed with nothing typed: the sheet takes the click, but neither an album nor an
    // alert follows.
    newAlbum(QStringLiteral("Trip"), QString(), true);
    EXPECT_EQ(collectionsInLibrary(), before);
    // With a folder selected the new item goes inside it, while a selected album gets it as a
    // neighbour.
    w->select(w->browser, QStringLiteral("Travel"));
    w->sidebar.addFolderToolbarItemPressed(nullptr);
    // The choice to add the selected photos is offered for albums; a folder holds collections, not
    // photos.
    EXPECT_TRUE(w->sidebar.theNewItemAddCheckbox()->isHidden());
    EXPECT_EQ(w->sidebar.theNewItemName()->stringValue(), localizedString(QStringLiteral("Untitled Folder")));
    // The suggested name is accepted untouched, and the closing slash in the entry below proves
    // that a folder was made.
    pressSheetButton(QStringLiteral("OK"));
    settle();
    EXPECT_TRUE(collectionsInLibrary().contains(QStringLiteral("Travel/Untitled Folder/")));
    EXPECT_TRUE(alerts->texts.isEmpty()) << alerts->texts.join(QLatin1Char('|')).toStdString();
}

TEST_F(PhotosAlbumCommands, RenamingInTheRowChangesTheAlbumOnlyForANewNonEmptyName)
{
    ASSERT_TRUE(ready);
    // Runs one edit in the row from selection to the end of editing. With `escape` the edit is
    // abandoned first; an empty name is first refused and then replaced, so that the edit can end.
    const auto rename = [&](const QString& row, const QString& typed, bool escape = false) {
        w->select(w->browser, row);
        const long r = w->rowOf(w->browser, row);
        auto* cell = dynamic_cast<NSTableCellView*>(w->browser->viewAtColumn(0, r, true));
        ASSERT_TRUE(cell && cell->textField() && cell->textField()->isEditable());
        cell->textField()->selectText(nullptr);
        QApplication::processEvents();
        // During an edit the window's first responder is the shared field editor and not the text
        // field, as in AppKit, so finding an NSText there shows that editing began.
        auto* editor = dynamic_cast<NSText*>(w->window.firstResponder());
        ASSERT_TRUE(editor) << "editing started";
        // What typing over the selected name leaves in the row's editor; then a click
        // elsewhere ends the edit.
        editor->setString(typed);
        if (escape) {
            // The key goes to the text widget inside the editor, which is where the keyboard focus
            // would be.
            QTest::keyClick(editor->textEdit(), Qt::Key_Escape);
            settle();
            EXPECT_FALSE(dynamic_cast<NSText*>(w->window.firstResponder())) << "Escape ends the edit";
            EXPECT_EQ(cell->textField()->stringValue(), row) << "and puts the name back";
        }
        if (typed.isEmpty()) {
            EXPECT_FALSE(w->sidebar.controlTextShouldEndEditing(cell->textField(), editor)) << "an empty name is not taken";
            // The old name goes back into the editor; with the empty text still there the edit
            // would be refused again when the focus moves.
            editor->setString(cell->textField()->stringValue());
        }
        // Moving the focus to the outline ends an open edit and commits it, as a click elsewhere
        // does. After Escape there is no edit left to commit.
        w->window.makeFirstResponder(w->browser);
        settle();
    };
    rename(QStringLiteral("Trip"), QStringLiteral("Holiday"));
    EXPECT_TRUE(collectionsInLibrary().contains(QStringLiteral("Holiday")));
    EXPECT_GE(w->rowOf(w->browser, QStringLiteral("Holiday")), 0);

    // The same text, an empty one and one abandoned by Escape change nothing.
    const QStringList before = collectionsInLibrary();
    // The three calls run one after another against the same list, so a change made by one of them
    // shows in the single comparison below.
    rename(QStringLiteral("Holiday"), QStringLiteral("Holiday"));
    rename(QStringLiteral("Holiday"), QString());
    rename(QStringLiteral("Holiday"), QStringLiteral("Abandoned"), true);
    EXPECT_EQ(collectionsInLibrary(), before);
    EXPECT_GE(w->rowOf(w->browser, QStringLiteral("Holiday")), 0);
    EXPECT_TRUE(alerts->texts.isEmpty());
}

TEST_F(PhotosAlbumCommands, DeletingAsksFirstNamingTheAlbumOrTheFolderAndItsAlbums)
{
    ASSERT_TRUE(ready);
    w->select(w->browser, QStringLiteral("Travel"));
    // The second button declines: the question is recorded, but the folder stays.
    alerts->answer = NSAlertSecondButtonReturn;
    w->sidebar.deleteCollection(nullptr);
    settle();
    ASSERT_EQ(alerts->texts.size(), 1);
    EXPECT_TRUE(alerts->texts.first().contains(QStringLiteral("Travel"))) << alerts->texts.first().toStdString();
    // Counts the albums at every depth: Inner lies directly in Travel and Deep in its subfolder
    // Nested, which is not counted itself. The spaces keep a 2 inside a longer number from
    // matching.
    EXPECT_TRUE(alerts->texts.first().contains(QStringLiteral(" 2 "))) << "Inner and Deep";
    // The list is searched for the whole entry, so "Travel/Inner" does not stand in for the folder
    // itself.
    EXPECT_TRUE(collectionsInLibrary().contains(QStringLiteral("Travel/")));

    alerts->answer = NSAlertFirstButtonReturn;
    // No new selection is made, as declining left Travel selected.
    w->sidebar.deleteCollection(nullptr);
    settle();
    EXPECT_FALSE(collectionsInLibrary().contains(QStringLiteral("Travel/")));
    // A negative row means that the outline has no such item.
    EXPECT_LT(w->rowOf(w->browser, QStringLiteral("Travel")), 0);

    // Emptied so that the count below covers the question about Trip alone.
    alerts->texts.clear();
    w->select(w->browser, QStringLiteral("Trip"));
    w->sidebar.deleteCollection(nullptr);
    settle();
    ASSERT_EQ(alerts->texts.size(), 1);
    EXPECT_EQ(alerts->texts.first(), localizedString(QStringLiteral("Delete Album Confirmation Format")).replace(QStringLiteral("%@"), QStringLiteral("Trip")));
    EXPECT_FALSE(collectionsInLibrary().contains(QStringLiteral("Trip")));
}

TEST_F(PhotosAlbumCommands, EveryFailedChangeShowsItsAlertAndLogLineAndLeavesTheSidebarAlone)
{
    ASSERT_TRUE(ready);
    w->browser->expandItem(w->itemNamed(w->browser, QStringLiteral("Travel")));
    // Trip, looked at by the cases, is then listed under Recents from the start.
    w->select(w->browser, QStringLiteral("Trip"));
    settle();
    // Both lists are taken after Trip was selected and the queues settled, so that its entry under
    // Recents is already part of them and does not look like a change made by a case.
    const QStringList rowsBefore = w->rowNames(w->browser);
    const QStringList libraryBefore = collectionsInLibrary();
    const auto tripAlbum = albumTitled(QStringLiteral("Trip"));
    // Each case names the alert's format key, the start of its log line and the action that should
    // fail. The actions are closures, so they run only after the failure has been set.
    struct Case {
        const char* what;
        const char* alertKey;
        const char* logStart;
        std::function<void()> act;
    } cases[] = {
        {"create", "Unable to create item formatted string", "Error creating album / folder (Made) in  ",
         [&] { w->sidebar.makeNewItemAsFolder(false, w->sidebar.albumsSectionItem(), QStringLiteral("Made"), {}); }},
        {"delete", "Unable to delete item formatted string", "Error deleting album / folder (",
         [&] { w->select(w->browser, QStringLiteral("Trip")); w->sidebar.deleteCollection(nullptr); }},
        {"rename", "Unable to rename album formatted string", "Error renaming album: ",
         [&] { w->select(w->browser, QStringLiteral("Trip")); w->sidebar.updateTitleForCurrentItem(QStringLiteral("Renamed"), true); }},
        {"add", "Unable to add items to album formatted string", "Error adding assets (",
         [&] { w->sidebar.addOrRemoveAssets({photo(8)}, true, tripAlbum); }},
        {"remove", "Unable to add items to album formatted string", "Error removing assets (",
         [&] { w->sidebar.addOrRemoveAssets({photo(0)}, false, tripAlbum); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alerts->texts.clear();
        gLog.clear();
        // Makes library changes fail with this error. It is lifted only after settle, because a
        // change is carried out later than the call that asks for it.
        PHPhotoLibrary::setChangeFailureForTesting(NSError::withDescription(QStringLiteral("test"), 1, QStringLiteral("disk full")));
        c.act();
        settle();
        PHPhotoLibrary::setChangeFailureForTesting(NSError());
        // Deleting also asks its question through the same alert list. The error's text picks out
        // the failure alert, of which there must be exactly one.
        const QStringList alertsSeen = alerts->texts.filter(QStringLiteral("disk full"));
        ASSERT_EQ(alertsSeen.size(), 1) << alerts->texts.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(alertsSeen.first(), localizedString(QString::fromUtf8(c.alertKey)).replace(QStringLiteral("%@"), QStringLiteral("disk full")));
        EXPECT_EQ(gLog.filter(QString::fromUtf8(c.logStart)).size(), 1) << gLog.join(QLatin1Char('|')).toStdString();
        // Compared after the queues have settled, so the failed change must not be left showing in
        // the rows either.
        EXPECT_EQ(w->rowNames(w->browser), rowsBefore);
        EXPECT_EQ(collectionsInLibrary(), libraryBefore);
    }
}

// Drags --------------------------------------------------------------------------------------------

namespace {

enum class Where { Onto, Above, Below };

// `action` stays at Ignore when the move is refused. The index starts at −2, which cannot be
// mistaken for a child index or for −1, the value for a drop on the item itself.
struct DragOutcome {
    bool accepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
    QString dropItem;
    long dropIndex = -2;
    bool dropped = false;
};

// Onto takes the middle of the row; Above and Below stay one pixel inside its upper and lower
// edge, where the outline reads the position as between rows.
QPoint pointAtRow(FileBrowserOutlineView* outline, long row, Where where)
{
    // Callers pass −1 for a drop on no row at all, which aims four pixels above the outline's
    // lower edge.
    if (row < 0) // the empty space under the last row
        return QPoint(100, outline->height() - 4);
    NSTableRowView* view = outline->rowViewAtRow(row, true);
    // The row view reports its place relative to its own parent, so it is mapped to the outline,
    // whose coordinates the drag events use.
    const QRect rect(view->mapTo(outline, QPoint(0, 0)), view->size());
    switch (where) {
    case Where::Above:
        return QPoint(rect.center().x(), rect.top() + 1);
    case Where::Below:
        return QPoint(rect.center().x(), rect.bottom() - 1);
    default:
        return rect.center();
    }
}

// Sends the events in the order Qt would: enter, move, then a drop or a leave. The answers are
// read from the move, since that is where the outline says whether and where it would take the
// data.
DragOutcome dragTo(FileBrowserOutlineView* outline, const QMimeData& mime, const QPoint& at, bool drop)
{
    DragOutcome outcome;
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(outline, &enter);
    QDragMoveEvent move(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    // Cleared so that an accept seen afterwards can only be the outline's own.
    move.setAccepted(false);
    QApplication::sendEvent(outline, &move);
    outcome.accepted = move.isAccepted();
    // A refused move still carries the action Qt proposed, which would look like an answer.
    outcome.action = move.isAccepted() ? move.dropAction() : Qt::IgnoreAction;
    // Read before the drop or leave, while the drag is still going on. A dash means that there is
    // no item to name.
    const auto item = std::dynamic_pointer_cast<GenericBrowserItem>(outline->dropItem());
    outcome.dropItem = item ? item->name() : QStringLiteral("-");
    outcome.dropIndex = outline->dropChildIndex();
    // A drop is sent only after an accepted move, as in a real drag. Otherwise the leave ends the
    // drag, so that the next one starts afresh.
    if (drop && outcome.accepted) {
        QDropEvent event(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
        event.setAccepted(false);
        QApplication::sendEvent(outline, &event);
        outcome.dropped = event.isAccepted();
    } else {
        QDragLeaveEvent leave;
        QApplication::sendEvent(outline, &leave);
    }
    return outcome;
}

// Builds what dragging a sidebar row carries: one pasteboard item holding the row's selection
// identifier. The caller owns the data and must keep it alive while the events are sent.
std::unique_ptr<QMimeData> rowDrag(const QString& identifier)
{
    NSPasteboard pasteboard(QStringLiteral("test drag"));
    auto item = NSPasteboardItem::item();
    item->setStringForType(identifier, kPhotoItemPasteboardType);
    pasteboard.writeObjects({item});
    return std::unique_ptr<QMimeData>(pasteboard.makeMimeData());
}

// Each photo becomes an item of its own, so the number of items is the number of photos dragged.
std::unique_ptr<QMimeData> photoDrag(const QStringList& identifiers)
{
    NSPasteboard pasteboard(QStringLiteral("test drag"));
    QList<NSPasteboardItemPtr> items;
    for (const QString& identifier : identifiers) {
        auto item = NSPasteboardItem::item();
        item->setStringForType(identifier, kAssetPasteboardType);
        items << item;
    }
    pasteboard.writeObjects(items);
    return std::unique_ptr<QMimeData>(pasteboard.makeMimeData());
}

} // namespace

TEST_F(PhotosAlbumCommands, EveryDragCaseAnswersRetargetsAndChangesTheLibraryAsItShould)
{
    ASSERT_TRUE(ready);
    const auto smartRow = std::dynamic_pointer_cast<PhotoItem>(w->sidebar.photoLocationsNode()->smartAlbumSection()->childAtIndex(0));
    ASSERT_TRUE(smartRow);
    const auto expandAll = [&] {
        // Travel comes first because Nested has a row only once Travel is open. A name without a
        // row is skipped.
        for (const char* name : {"Travel", "Nested"})
            if (const auto item = w->itemNamed(w->browser, QString::fromUtf8(name)))
                w->browser->expandItem(item);
    };
    expandAll();
    w->select(w->browser, QStringLiteral("Trip"));
    // Called from inside the cases' closures, so the identifier is looked up when its case runs.
    // Deep is moved by one case and dragged again by the next, and both need the row as it is
    // then.
    const auto id = [&](const QString& name) {
        const auto item = w->itemNamed(w->browser, name);
        return item ? item->selectionIdentifier() : QString();
    };
    const QString albumsHeader = w->sidebar.albumsSectionItem()->name();
    // The cases run in order on one library, and the order matters: Deep must still be in Nested
    // for the header case, is then moved to Travel and finally back to Nested. A drop can also be
    // refused late: the stale photo and the two top-level moves are accepted while hovering and
    // turned down on release, the latter with an alert.
    struct Case {
        const char* what;
        std::function<std::unique_ptr<QMimeData>()> mime;
        QString target;
        Where where;
        Qt::DropAction action;
        QString retargetItem; // "" = unchanged
        long retargetIndex;
        bool dropped;
        QString libraryHas;   // an entry of collectionsInLibrary after the drop
        const char* alertKey; // nullptr: no alert
    } cases[] = {
        {"photo onto a folder", [&] { return photoDrag({photoIds[9]}); }, QStringLiteral("Travel"), Where::Onto, Qt::IgnoreAction, {}, 0, false, {}, nullptr},
        {"photo onto a smart album", [&] { return photoDrag({photoIds[9]}); }, smartRow->name(), Where::Onto, Qt::IgnoreAction, {}, 0, false, {}, nullptr},
        {"photo onto the section", [&] { return photoDrag({photoIds[9]}); }, albumsHeader, Where::Onto, Qt::IgnoreAction, {}, 0, false, {}, nullptr},
        {"photo between rows", [&] { return photoDrag({photoIds[9]}); }, QStringLiteral("Inner"), Where::Above, Qt::IgnoreAction, {}, 0, false, {}, nullptr},
        {"stale photo onto an album", [&] { return photoDrag({QStringLiteral("NOPE/L0/001")}); }, QStringLiteral("Inner"), Where::Onto, Qt::CopyAction, QStringLiteral("Inner"), -1, false, {}, nullptr},
        {"foreign data", [&] {
             // Plain text alone, without the pasteboard types that sidebar rows and photos carry,
             // must be refused whatever it says.
             auto mime = std::make_unique<QMimeData>();
             mime->setText(QStringLiteral("Albums|||x"));
             return mime;
         }, QStringLiteral("Travel"), Where::Onto, Qt::IgnoreAction, {}, 0, false, {}, nullptr},
        {"top-level album onto a top-level album", [&] { return rowDrag(id(QStringLiteral("Travel"))); }, QStringLiteral("Trip"), Where::Onto, Qt::IgnoreAction, {}, 0, false, {}, nullptr},
        {"folder onto itself", [&] { return rowDrag(id(QStringLiteral("Travel"))); }, QStringLiteral("Travel"), Where::Onto, Qt::IgnoreAction, {}, 0, false, {}, nullptr},
        {"folder into its own subfolder", [&] { return rowDrag(id(QStringLiteral("Travel"))); }, QStringLiteral("Nested"), Where::Onto, Qt::IgnoreAction, {}, 0, false, {}, nullptr},
        {"smart album into Albums", [&] { return rowDrag(smartRow->selectionIdentifier()); }, QStringLiteral("Travel"), Where::Onto, Qt::IgnoreAction, {}, 0, false, {}, nullptr},
        {"row onto the Albums header", [&] { return rowDrag(id(QStringLiteral("Deep"))); }, albumsHeader, Where::Onto, Qt::MoveAction, albumsHeader, -1, false, QStringLiteral("Nested/Deep"), "Folders and Albums cannot be moved to the top level"},
        {"top-level album onto a folder", [&] { return rowDrag(id(QStringLiteral("Trip"))); }, QStringLiteral("Nested"), Where::Onto, Qt::MoveAction, QStringLiteral("Nested"), -1, false, QStringLiteral("Trip"), "Folders and Albums cannot be moved from the top level because they cannot be moved back"},
        {"nested album onto an album in a folder", [&] { return rowDrag(id(QStringLiteral("Deep"))); }, QStringLiteral("Inner"), Where::Onto, Qt::MoveAction, QStringLiteral("Travel"), 0, true, QStringLiteral("Travel/Deep"), nullptr},
        {"album back onto another folder", [&] { return rowDrag(id(QStringLiteral("Deep"))); }, QStringLiteral("Nested"), Where::Onto, Qt::MoveAction, QStringLiteral("Nested"), -1, true, QStringLiteral("Nested/Deep"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alerts->texts.clear();
        expandAll();
        // Looked up for each case, since earlier drops move rows. The assertion also stops −1 from
        // silently aiming at the empty space.
        const long row = w->rowOf(w->browser, c.target);
        ASSERT_GE(row, 0) << c.target.toStdString();
        const auto mime = c.mime();
        const QPoint at = pointAtRow(w->browser, row, c.where);
        const DragOutcome outcome = dragTo(w->browser, *mime, at, true);
        // What the drag aimed at, for a failure that shows only under load.
        EXPECT_EQ(outcome.action, c.action)
            << "row " << row << " at " << at.x() << "," << at.y() << " of " << w->browser->height() << ", dragged '"
            << mime->data(mime->formats().value(0)).toStdString() << "' " << mime->formats().join(QLatin1Char(' ')).toStdString()
            << ", rows "
            << w->rowNames(w->browser).join(QLatin1Char('|')).toStdString();
        // Refused cases leave this empty, as their target is of no interest. For Deep on Inner the
        // drop is redirected to Travel at index 0, while −1 means on the named item itself.
        if (!c.retargetItem.isEmpty()) {
            EXPECT_EQ(outcome.dropItem, c.retargetItem);
            EXPECT_EQ(outcome.dropIndex, c.retargetIndex);
        }
        EXPECT_EQ(outcome.dropped, c.dropped);
        settle();
        if (!c.libraryHas.isEmpty()) {
            EXPECT_TRUE(collectionsInLibrary().contains(c.libraryHas)) << collectionsInLibrary().join(QLatin1Char(',')).toStdString();
        }
        // The whole list is compared, so a second alert would fail the case as well.
        if (c.alertKey) {
            EXPECT_EQ(alerts->texts, QStringList{localizedString(QString::fromUtf8(c.alertKey))});
        } else {
            EXPECT_TRUE(alerts->texts.isEmpty()) << alerts->texts.join(QLatin1Char('|')).toStdString();
        }
    }
}

TEST_F(PhotosAlbumCommands, PhotosDroppedOntoAnAlbumUndoOnlyWhatTheyAdded)
{
    ASSERT_TRUE(ready);
    // Trip holds p0 p1 p2; p1 is dropped again along with p7 and p8.
    const auto mime = photoDrag({photoIds[1], photoIds[7], photoIds[8]});
    const DragOutcome outcome = dragTo(w->browser, *mime, pointAtRow(w->browser, w->rowOf(w->browser, QStringLiteral("Trip")), Where::Onto), true);
    EXPECT_EQ(outcome.action, Qt::CopyAction);
    EXPECT_TRUE(outcome.dropped);
    settle();
    // Five members and not six: p1 is already there and is not added a second time. Both sides are
    // sorted, because the test is about membership and not order.
    QStringList added{photoIds[0], photoIds[1], photoIds[2], photoIds[7], photoIds[8]};
    added.sort();
    QStringList before = photoIds.mid(0, 3);
    before.sort();
    QStringList members = membersOf(QStringLiteral("Trip"));
    members.sort();
    EXPECT_EQ(members, added);
    // The change is registered with the window's undo manager, so it is undone there and not
    // through the sidebar.
    NSUndoManager* undo = w->window.undoManager();
    ASSERT_TRUE(undo && undo->canUndo());
    EXPECT_EQ(undo->undoActionName(), localizedString(QStringLiteral("Add to Album")));
    // Must take out p7 and p8 only; removing all three dropped photos would lose p1. The change
    // goes through the library again, hence the settling after it.
    undo->undo();
    settle();
    members = membersOf(QStringLiteral("Trip"));
    members.sort();
    EXPECT_EQ(members, before) << "p1 was a member before the drop and stays";
    EXPECT_EQ(undo->redoActionName(), localizedString(QStringLiteral("Add to Album")));
    // Starts from p0 p1 p2 and must arrive at the same five members as the drop did.
    undo->redo();
    settle();
    members = membersOf(QStringLiteral("Trip"));
    members.sort();
    EXPECT_EQ(members, added);
}

TEST_F(PhotosAlbumCommands, FavouriteDropsAddAndReorderAndReachOnlyTheOtherWindows)
{
    ASSERT_TRUE(ready);
    // A second window on the same library, there to show that a change of favourites made in the
    // first one reaches it.
    auto other = std::make_unique<PhotosWindow>();
    step(10);
    w->browser->expandItem(w->itemNamed(w->browser, QStringLiteral("Travel")));
    const auto id = [&](const QString& name) {
        const auto item = w->itemNamed(w->browser, name);
        EXPECT_TRUE(item) << name.toStdString() << " in " << w->rowNames(w->browser).join(QLatin1Char(',')).toStdString();
        return item ? item->selectionIdentifier() : QString();
    };
    // The first row is the section's header, so it is left out of the list.
    const auto favourites = [&](PhotosWindow& window) { return window.rowNames(window.favorites).mid(1); };
    FileBrowserOutlineView* fav = w->favorites;

    // At the outline's top level: appended (the list is empty, so index 0 either way).
    DragOutcome outcome = dragTo(fav, *rowDrag(id(QStringLiteral("Trip"))), pointAtRow(fav, -1, Where::Onto), true);
    EXPECT_EQ(outcome.action, Qt::MoveAction);
    EXPECT_TRUE(outcome.dropped);
    EXPECT_EQ(favourites(*w), QStringList{QStringLiteral("Trip")});
    // Onto a favourite: just before it.
    outcome = dragTo(fav, *rowDrag(id(QStringLiteral("Inner"))), pointAtRow(fav, w->rowOf(fav, QStringLiteral("Trip")), Where::Onto), true);
    // Aimed at Trip, the drop is redirected to the section at index 0, Trip's own place, which
    // puts Inner in front of it.
    EXPECT_EQ(outcome.dropItem, w->sidebar.favoritesSection()->name());
    EXPECT_EQ(outcome.dropIndex, 0);
    EXPECT_EQ(favourites(*w), (QStringList{QStringLiteral("Inner"), QStringLiteral("Trip")}));
    // A favourite dragged onto another moves before it.
    const QString tripFavourite = w->itemNamed(fav, QStringLiteral("Trip"))->selectionIdentifier();
    // The identifier comes from the favourites row and not from the browser, so this is a move
    // within the list: Inner, Trip becomes Trip, Inner, with no second entry for Trip.
    outcome = dragTo(fav, *rowDrag(tripFavourite), pointAtRow(fav, w->rowOf(fav, QStringLiteral("Inner")), Where::Onto), true);
    EXPECT_TRUE(outcome.dropped);
    EXPECT_EQ(favourites(*w), (QStringList{QStringLiteral("Trip"), QStringLiteral("Inner")}));
    // The new order must also be stored, by the albums' identifiers.
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().stringArrayForKey(kPhotoLibraryFavoritesKey), (QStringList{trip, inner}));
    // The other window follows; this one did not reload its own list.
    EXPECT_EQ(favourites(*other), (QStringList{QStringLiteral("Trip"), QStringLiteral("Inner")}));

    // A folder, the header row and a drop between favourites change nothing.
    for (const auto& [what, point, identifier] :
         {std::tuple{"folder", pointAtRow(fav, -1, Where::Onto), id(QStringLiteral("Travel"))},
          std::tuple{"header", pointAtRow(fav, 0, Where::Onto), id(QStringLiteral("Nested"))},
          std::tuple{"between", pointAtRow(fav, w->rowOf(fav, QStringLiteral("Inner")), Where::Above), id(QStringLiteral("Trip"))}}) {
        SCOPED_TRACE(what);
        // A drop is asked for in each case, but only the resulting list is checked, so it does not
        // matter at which stage it was turned down.
        dragTo(fav, *rowDrag(identifier), point, true);
        EXPECT_EQ(favourites(*w), (QStringList{QStringLiteral("Trip"), QStringLiteral("Inner")}));
    }
}

TEST_F(PhotosAlbumCommands, ACompletionAfterTheWindowClosedIsDropped)
{
    ASSERT_TRUE(ready);
    w->select(w->browser, QStringLiteral("Trip"));
    // With a failure set, both changes below have something to report when they finish: an alert
    // and a log line each, had the window stayed open.
    PHPhotoLibrary::setChangeFailureForTesting(NSError::withDescription(QStringLiteral("test"), 1, QStringLiteral("disk full")));
    w->sidebar.updateTitleForCurrentItem(QStringLiteral("Late"), true);
    w->sidebar.addOrRemoveAssets({photo(9)}, true, albumTitled(QStringLiteral("Trip")));
    // The window closes before the queues run, so the completions find their sidebar gone and must
    // do nothing. TearDown's own reset then has no effect.
    w.reset();
    // Works without the window, as it only runs the fixture's queues. The failure stays set until
    // this is done, so that the changes really do fail.
    settle();
    PHPhotoLibrary::setChangeFailureForTesting(NSError());
    EXPECT_TRUE(alerts->texts.isEmpty()) << alerts->texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(gLog.filter(QStringLiteral("Error renaming album")).isEmpty());
}
