/*
 * Drives the browser grid's controller through notifications, selections, right clicks and menu
 * commands, and checks what reaches its cells, its window, its viewer and the application shell.
 * The refresh tests write metadata first, then post a notification and compare the set of reloaded
 * index paths or the cell's badges. The export and copy tests swap in a controller wired to
 * recording doubles, whose lists show which route a command took and with which photos. Those
 * lists grow through a test and are not cleared between steps, so each expected size or index
 * depends on the steps before it.
 */
#include "tests/app/browser/GridThumbnailsFixture.h"

#include "app/browser/MacCollectionViewItem.h"
#include "app/library/CollectionSelection.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/CommonLibraryProtocol.h"
#include "LumoraExtension/library/MetadataCacheEntry.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "app/shell/document/ShellServices.h"
#include "LumoraExtension/workspace/ImageView.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSSelector.h"
#include "platform/appkit/NSTextField.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetRecord.h"
#include "platform/photos/PHFetchResult.h"

#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

/// A library that answers the list it was given, unsorted and unfiltered.
struct ListLibrary : CommonLibraryProtocol {
    // Must be set before the filtered fetch is asked for, since that method dereferences it for
    // the count. The collection, filters and flags passed to either fetch have no effect on the
    // answer.
    std::shared_ptr<PHFetchResult<PHAsset>> result;
    std::shared_ptr<PHFetchResult<PHAsset>> fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>&,
                                                                         const PHFetchOptions*) override
    {
        return result;
    }
    void filteredFetchResultForAssetCollection(const std::shared_ptr<PHAssetCollection>&,
                                               const QList<std::shared_ptr<BrowserFilter>>&, int, bool, bool,
                                               FilteredFetchCompletion completion) override
    {
        // The completion runs before this method returns, so a caller sees the result at once,
        // without waiting for a queue.
        completion(true, result, result->count());
    }
};

/// The window's export dialog and its adjustment copies, recorded.
struct ExportingWindow : GridWindowDouble {
    // Holds one inner list for each batchExport call; the entry at the same position in originals
    // is that call's flag.
    QList<QList<std::shared_ptr<PHAsset>>> exports;
    QList<bool> originals;
    // While this is false the window reports nothing of its own to copy; the copy test turns it on
    // for its later steps.
    bool canCopy = false;
    QList<std::shared_ptr<PHAsset>> copiedFrom;
    bool canCopyAdjustments() const override { return canCopy; }
    void copyAdjustmentsForAsset(const std::shared_ptr<PHAsset>& asset,
                                 std::function<void(const QList<std::shared_ptr<Adjustment>>&)> completion) override
    {
        copiedFrom << asset;
        // One adjustment here against two from ExportingViewer::copyAdjustments: the size saved to
        // the clipboard thus tells which of them supplied it.
        completion({std::make_shared<ToneAdjustment>()});
    }
    void batchExport(const QList<std::shared_ptr<PHAsset>>& assets, bool exportOriginal) override
    {
        exports << assets;
        originals << exportOriginal;
    }
};

/// The viewer's side of export and copying.
struct ExportingViewer : GridViewerDouble {
    // Null by default, meaning that no photo is being edited.
    std::shared_ptr<PHAsset> edited;
    // One flag for each exportImage call, so its length also counts the exports that went through
    // the viewer.
    QList<bool> liveExports;
    std::shared_ptr<PHAsset> currentEditedAsset() const override { return edited; }
    QList<std::shared_ptr<Adjustment>> copyAdjustments() const override
    {
        return {std::make_shared<ToneAdjustment>(), std::make_shared<ToneAdjustment>()};
    }
    void exportImage(NSObject*, bool exportOriginal) override { liveExports << exportOriginal; }
};

/// The application's Copy Adjustments and its clipboard.
struct ClipboardShell : ShellServices {
    int appCopies = 0;
    QList<int> saved; // the number of adjustments of each save
    bool inPluginMode() const override { return false; }
    void terminate(NSObject*) override {}
    void showImportantUpdateInfoInWindow(NSWindow*) override {}
    void copyAdjustments(NSObject*) override { ++appCopies; }
    void saveAdjustmentsToClipboard(const QList<std::shared_ptr<Adjustment>>& adjustments) override
    {
        // Only the count is kept: 1 means the adjustments came from the window, 2 from the viewer.
        saved << int(adjustments.size());
    }
};

class GridRefreshTest : public ThumbnailGridTest {
protected:
    // The item is looked up in the controller's current filtered result, so after a refetch the
    // same number may mean another photo or none. Hold on to the asset itself when a check has to
    // outlast a refetch.
    std::shared_ptr<MetadataCacheEntry> entry(long item)
    {
        return AssetMetadataManager::metadataCacheEntryForAsset(controller->filteredFetchResult()->objectAtIndex(item));
    }
    // Builds the user info of the rating, flag and tag notifications. A QVariant remembers the
    // static type it was given, so each asset is cast to a pointer to NSObject first; without the
    // cast the stored type would be the pointer to PHAsset.
    QVariantMap assetsInfo(const QList<long>& items)
    {
        QVariantList list;
        for (long item : items)
            list << QVariant::fromValue(std::static_pointer_cast<NSObject>(controller->filteredFetchResult()->objectAtIndex(item)));
        return {{"assets", list}};
    }
    /// What the editor stores before it tells: the grid refills from what is stored.
    void storeAdjusted(const std::shared_ptr<PHAsset>& asset, bool adjusted)
    {
        // The entry is fetched, changed and written back, so its other values are carried over and
        // only the adjusted flag differs.
        auto stored = manager()->fbMetadataManager()->metadataForAsset(asset);
        stored->setAdjusted(adjusted);
        manager()->fbMetadataManager()->updateMetadataCacheEntry(stored);
    }
    // Null when the grid has no cell for the item, as for item 150 in a folder of 200, so it
    // doubles as a test for being on screen.
    MacCollectionViewItem* cell(long item) { return dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndex(item)); }
    /// A right click at the centre of the item (or of nothing for −1) builds the contextual selection.
    void rightClick(long item)
    {
        // For −1 the frame is a single point-sized square near (790, 590), with its centre at
        // (790.5, 590.5). This works only while a test's items leave that spot empty, so take care
        // when adding photos or changing the grid's size.
        const NSRect frame = item < 0 ? NSMakeRect(790, 590, 1, 1) : grid->frameForItemAtIndex(item);
        const NSPoint centre{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
        // Converting to a null view gives window coordinates, which is what a mouse event carries.
        NSEvent event = NSEvent::mouseEvent(NSEventTypeRightMouseDown, grid->convertPointToView(centre, nullptr), 0, 0, nullptr);
        // The returned menu is dropped; the call is made for the contextual selection it leaves in
        // the grid.
        grid->menuForEvent(&event);
    }
};

} // namespace

// Rating five photos of which two are on screen refills exactly those two cells; flagging a
// selected photo keeps it selected; tags refill folder cells and are ignored in Photos windows.
TEST_F(GridRefreshTest, ChangedAssetsRefillOnlyTheirCellsOnScreen)
{
    // With 200 photos some must lie off screen; the two assertions below make sure that items 0
    // and 1 have cells and item 150 has none.
    openGrid(numberedFolder("Rated", 200));
    ASSERT_TRUE(cell(0) && cell(1));
    ASSERT_FALSE(cell(150));
    const auto shown = controller->filteredFetchResult();
    // The ratings are written before the notification goes out, because the notification names the
    // photos but not their new values.
    for (long item : {0, 1, 150, 160, 170})
        PHAssetOV::setRating(shown->objectAtIndex(item), 4);
    reloads.clear();
    NSNotificationCenter::defaultCenter().postNotificationName("Ratings Changed Notification", nullptr,
                                                               assetsInfo({0, 1, 150, 160, 170}));
    // Five photos were named, but 150, 160 and 170 have no cell to reload. The entry of 150 must
    // still carry the new rating, so that its cell is right when it is scrolled into view.
    EXPECT_EQ(reloads, (NSIndexPathSet{{0, 0}, {0, 1}}));
    EXPECT_EQ(entry(150)->rating(), 4);
    EXPECT_FALSE(cell(0)->ratingBadgeLabel()->isHidden());

    controller->selectIndexPaths({{0, 2}}, NSIndexPath{0, 2}, 0, true);
    PHAssetOV::setFlagged(shown->objectAtIndex(2), true);
    // Cleared after selecting, so that reloads caused by the selection itself are not counted.
    reloads.clear();
    NSNotificationCenter::defaultCenter().postNotificationName("Flag Changed Notification", nullptr, assetsInfo({2}));
    EXPECT_EQ(reloads, (NSIndexPathSet{{0, 2}}));
    EXPECT_TRUE(entry(2)->flagged());
    // Refilling a cell must not lose its selected look.
    EXPECT_TRUE(cell(2)->isSelected());
    EXPECT_TRUE(cell(2)->flagBadgeView()->image());

    // The same notification is posted twice, first for a folder window, which reloads the one
    // cell, then for a Photos window, which reloads none.
    for (bool photos : {false, true}) {
        window.photos = photos;
        reloads.clear();
        NSNotificationCenter::defaultCenter().postNotificationName("Tags Changed Notification", nullptr, assetsInfo({3}));
        EXPECT_EQ(reloads.size(), photos ? 0u : 1u) << photos;
    }
    // Back to a folder window, so that the empty set below cannot be put down to the Photos case
    // above.
    window.photos = false;
    // Assets the grid does not show are skipped.
    const auto stranger = PHURLAsset::assetWithURL(QUrl::fromLocalFile(home() + "/elsewhere.jpg"));
    reloads.clear();
    controller->updateCellForMetadataChangeForAssets({stranger});
    EXPECT_TRUE(reloads.empty());
}

// An edit whose model is back at its defaults clears the "edited" badge and refetches a grid
// filtered on edited photos; without an asset the notification does nothing.
TEST_F(GridRefreshTest, EditModelChangesSetTheBadgeAndRefilter)
{
    openGrid(numberedFolder("Edits", 6));
    const auto asset = controller->filteredFetchResult()->objectAtIndex(1);
    const QVariantMap info{{"asset", QVariant::fromValue(std::static_pointer_cast<NSObject>(asset))}};
    EditModel edited(QUrl::fromLocalFile(asset->localIdentifier()));
    // The rotation is what makes this model differ from its defaults; atDefaults further down is
    // the same file's model left untouched.
    edited.rotate(90);
    storeAdjusted(asset, true);
    NSNotificationCenter::defaultCenter().postNotificationName("Edit Model Changed Notification", &edited, info);
    EXPECT_TRUE(entry(1)->adjusted());
    EXPECT_TRUE(cell(1)->adjustedBadgeView()->image());

    auto selection = window.doc->collectionSelectionForSelectionIdentifier(controller->selectionIdentifier(), true);
    auto filter = std::make_shared<AdjustmentFilter>();
    filter->setEnabled(true);
    selection->setFilters(std::make_shared<CollectionSelection::FilterArray>(CollectionSelection::FilterArray{filter}));
    selection->setFiltersOn(true);
    // Taken once the filter is on, with the grid still showing the unfiltered result. The later
    // comparison is by pointer, so it notices a replaced result whatever it contains.
    const auto before = controller->filteredFetchResult();
    EditModel atDefaults(QUrl::fromLocalFile(asset->localIdentifier()));
    storeAdjusted(asset, false);
    NSNotificationCenter::defaultCenter().postNotificationName("Edit Model Changed Notification", &atDefaults, info);
    // These two checks read item 1 of the result on show, so they belong before the wait. Once the
    // grid is refetched for edited photos, item 1 may no longer exist, as its adjusted flag has
    // just been cleared.
    EXPECT_FALSE(entry(1)->adjusted());
    EXPECT_FALSE(cell(1)->adjustedBadgeView()->image());
    // The refetch need not be finished when the notification returns, hence the wait.
    waitFor([&] { return controller->filteredFetchResult() != before; });
    EXPECT_NE(controller->filteredFetchResult(), before) << "refetched through the filter";

    // The model sent is the rotated one, so if the grid found the photo without being told, the
    // flag would turn true again. The check goes through the asset, not through an item number,
    // because the result has changed by now.
    NSNotificationCenter::defaultCenter().postNotificationName("Edit Model Changed Notification", &edited, {});
    EXPECT_FALSE(AssetMetadataManager::metadataCacheEntryForAsset(asset)->adjusted());
}

// Counts of a command by its sender and the context menu, and the selection kept across a
// new result: the neighbour of deleted photos becomes primary.
TEST_F(GridRefreshTest, CountsAndTheNeighbourOfDeletedPhotos)
{
    openGrid(numberedFolder("Ten", 10));
    // Items 1, 2 and 3 are selected and 2 is the primary one; the table of cases below builds on
    // this.
    controller->selectIndexPaths({{0, 1}, {0, 2}, {0, 3}}, NSIndexPath{0, 2}, 0, true);
    NSMenu contextual;
    // The identifier carries a suffix after the menu's usual name, and the command must still
    // count as coming from a context menu.
    contextual.setIdentifier("CollectionViewContextualMenuIdentifier-grid");
    auto* command = new NSMenuItem("Rate");
    // The menu takes the item over, and the raw pointer is used afterwards, so the menu has to
    // outlive those uses.
    contextual.addItem(NSMenuItemPtr(command));
    NSMenuItem viewerItem("Rate");
    // The represented object marks a command as meant for the primary photo alone: near the end of
    // the counts it gives 1 although three photos are selected.
    viewerItem.setRepresentedObject(1);
    EXPECT_TRUE(MacCollectionViewController::isSenderContextMenu(command));
    EXPECT_FALSE(MacCollectionViewController::isSenderContextMenu(&viewerItem));

    // While editing, a command reaches the primary photo only. No right click, or one on primary
    // item 2, gives 3 photos, or 1 while editing, with editOnly set. Item 3 is selected but not
    // primary: 3 photos, or 0 while editing. Item 6 is outside the selection and stands for
    // itself: 1 either way. A click on nothing gives 0.
    const struct {
        long rightClicked; // −2 no right click, −1 on nothing
        qint64 count;
        qint64 editingCount;
        bool editOnly;
    } cases[] = {
        {-2, 3, 1, true}, {-1, 0, 0, false}, {6, 1, 1, false}, {2, 3, 1, true}, {3, 3, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rightClicked);
        // Drops the previous case's right click, which would otherwise still decide the counts of
        // this one.
        grid->clearContextualSelection();
        if (c.rightClicked > -2)
            rightClick(c.rightClicked);
        const bool menu = c.rightClicked > -2;
        EXPECT_EQ(controller->selectionOrContextualCount(menu ? static_cast<NSObject*>(command) : nullptr), c.count);
        bool editOnly = false;
        EXPECT_EQ(controller->selectionCountIfEditing(false, menu, &editOnly), c.count);
        EXPECT_FALSE(editOnly);
        // The same editOnly goes into both calls: it must stay false when not editing, and here
        // takes the value expected by the case.
        EXPECT_EQ(controller->selectionCountIfEditing(true, menu, &editOnly), c.editingCount);
        EXPECT_EQ(editOnly, c.editOnly);
        EXPECT_EQ(qint64(controller->selectionIfEditing(true, menu).size()), c.editingCount);
    }
    grid->clearContextualSelection();
    EXPECT_EQ(controller->selectionOrContextualCount(&viewerItem), 1);

    // Deleting 5, 6, 7 (primary 7) of ten, the last three, every photo.
    const auto ten = controller->filteredFetchResult();
    // Filters the original ten, which this variable keeps alive after the controller has moved on
    // to other results. Each case therefore starts from ten photos, not from what the last one
    // left.
    const auto without = [&](std::initializer_list<long> gone) {
        QList<std::shared_ptr<PHAsset>> kept;
        for (long i = 0; i < ten->count(); ++i)
            if (std::find(gone.begin(), gone.end(), i) == gone.end())
                kept << ten->objectAtIndex(i);
        return kept;
    };
    // Without 5, 6 and 7 the list is 0 to 4, 8, 9. Two deleted photos stood before primary 7, so
    // its place becomes 7 − 2 = 5, where old photo 8 now is. Without 7, 8 and 9 nothing follows,
    // so the last remaining item, 6, is chosen. With every photo gone there is no primary.
    const struct {
        std::initializer_list<long> deleted;
        long primary;
        std::optional<long> expected;
    } deletions[] = {{{5, 6, 7}, 7, 5}, {{7, 8, 9}, 9, 6}, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, std::nullopt}};
    for (const auto& d : deletions) {
        auto library = std::make_shared<ListLibrary>();
        library->result = std::make_shared<PHFetchResult<PHAsset>>(without(d.deleted));
        QList<std::shared_ptr<PHAsset>> selected;
        for (long i : d.deleted)
            selected << ten->objectAtIndex(i);
        controller->setLibrary(library);
        controller->setFetchResult(library->result, std::make_shared<PHURLAssetCollection>("Ten"), false, false, {});
        // Comes after the new result is in place. It is given the old photos and the primary's
        // index in the old result, from which the neighbour is worked out.
        controller->preserveSelection(selected, ten->objectAtIndex(d.primary), d.primary);
        if (d.expected) {
            ASSERT_TRUE(controller->primarySelection());
            EXPECT_EQ(controller->primarySelection()->item, *d.expected);
            // The selection shrinks to the neighbour alone, even though three photos were selected
            // before.
            EXPECT_EQ(controller->selectionIndexSet(), (NSIndexPathSet{{0, *d.expected}}));
        } else {
            EXPECT_FALSE(controller->primarySelection());
        }
    }
}

// Export: photos and a video of the Photos library skip the video, videos alone export
// nothing, the edited photo goes out live through the viewer, single-file windows export the
// viewer's image.
TEST(GridExport, BatchEditOperations)
{
    // The check is static and goes by the command's selector name, so it needs no grid. Exporting
    // and rating do not count as batch edits, though both can act on several photos.
    EXPECT_TRUE(MacCollectionViewController::isBatchEditOperation("applyPreset_add:"));
    EXPECT_TRUE(MacCollectionViewController::isBatchEditOperation("revertToOriginal:"));
    EXPECT_FALSE(MacCollectionViewController::isBatchEditOperation("exportClicked:"));
    EXPECT_FALSE(MacCollectionViewController::isBatchEditOperation("changeRating:"));
}

// Runs the controller against ExportingWindow and ExportingViewer. Its five items are fixed, and
// the tests refer to them by number: photos at 0, 1 and 3, a Photos library video at 2 and a movie
// file at 4.
class GridExportTest : public GridRefreshTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first, so that nothing in it can replace the controller and grid
        // made here.
        GridRefreshTest::SetUp();
        makeExportGrid();
    }
    void makeExportGrid()
    {
        controller = std::make_unique<MacCollectionViewController>();
        grid = newGrid();
        MacCollectionViewController::Outlets outlets;
        outlets.documentController = &exporting;
        outlets.collectionView = grid;
        outlets.viewerEditViewController = &exportViewer;
        // Outlets are connected before awakeFromNib, the order in which AppKit loads a nib.
        controller->setOutlets(outlets);
        controller->awakeFromNib();
        library = std::make_shared<ListLibrary>();
        QList<std::shared_ptr<PHAsset>> assets;
        for (int i = 0; i < 4; ++i) {
            PHAssetRecord record;
            record.uuid = QStringLiteral("PHOTO-%1").arg(i);
            record.mediaType = i == 2 ? PHAssetMediaTypeVideo : PHAssetMediaTypeImage;
            assets << std::make_shared<PHAsset>(record);
        }
        // A movie on disk, not a Photos library record like item 2; export treats the two
        // differently.
        assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(makeFile("clip.mov")));
        library->result = std::make_shared<PHFetchResult<PHAsset>>(assets);
        controller->setLibrary(library);
        // The identifier has to match the one registered with the window's document on the next
        // line, and both are in place before the result is set.
        controller->setSelectionIdentifier("export");
        exporting.doc->collectionSelectionForSelectionIdentifier("export", true);
        controller->setFetchResult(library->result, std::make_shared<PHURLAssetCollection>("Mixed"), false, false, {});
    }
    // The set must not be empty, because its first path becomes the primary one: selecting items 0
    // and 1 makes 0 primary.
    void select(const NSIndexPathSet& paths)
    {
        controller->selectIndexPaths(paths, *paths.begin(), 0, true);
        // Runs whatever the selection has queued for the main queue before the test goes on.
        dispatch_main_queue_drain();
    }
    void exportAndWait(bool original)
    {
        // Alerts are cleared for each export, so they can be compared as a whole; the recorded
        // exports are not.
        m_alerts->messages.clear();
        controller->exportWithSender(nullptr, original);
        advance(0.1);
    }
    // Indexes the library's own list rather than the controller's result.
    std::shared_ptr<PHAsset> at(long item) { return library->result->objectAtIndex(item); }

    ExportingWindow exporting;
    ExportingViewer exportViewer;
    std::shared_ptr<ListLibrary> library;
};

TEST_F(GridExportTest, ChoosesWhatToExportAndWhere)
{
    select({{0, 0}, {0, 1}, {0, 2}});
    EXPECT_EQ(MacCollectionViewController::avFilesInArray(controller->selectedAssetArrayForSender(nullptr)),
              (QList<std::shared_ptr<PHAsset>>{at(2)}));
    // Item 2 is left out with an alert, and the other two still go out in a single batch.
    exportAndWait(false);
    EXPECT_EQ(m_alerts->messages, QStringList{localizedString("Skipping Items For Export")});
    // Fatal on purpose: the next line indexes the list and needs the entry to be there.
    ASSERT_EQ(exporting.exports.size(), 1);
    EXPECT_EQ(exporting.exports[0], (QList<std::shared_ptr<PHAsset>>{at(0), at(1)}));
    EXPECT_EQ(exporting.originals, QList<bool>{false});

    select({{0, 2}});
    exportAndWait(true);
    EXPECT_EQ(m_alerts->messages, QStringList{localizedString("Nothing to export")});
    EXPECT_EQ(exporting.exports.size(), 1) << "nothing exported";

    // A movie file of a folder is exported like any file.
    select({{0, 4}});
    exportAndWait(true);
    EXPECT_TRUE(m_alerts->messages.isEmpty());
    ASSERT_EQ(exporting.exports.size(), 2);
    EXPECT_EQ(exporting.originals.last(), true);

    // The photo being edited goes out live through the viewer, not the export dialog.
    exportViewer.edited = at(3);
    select({{0, 3}});
    // Both the edited photo and the editing state are set for this step, and the selected photo is
    // the edited one.
    exportViewer.isEditing = true;
    exportAndWait(false);
    EXPECT_EQ(exportViewer.liveExports, QList<bool>{false});
    EXPECT_EQ(exporting.exports.size(), 2);
    // Ends the editing state only; item 3 remains the viewer's edited photo for the rest of the
    // test.
    exportViewer.isEditing = false;

    // A primary-only item of the viewer's menu exports the primary photo alone.
    select({{0, 0}, {0, 1}});
    NSMenuItem viewerItem("Export");
    viewerItem.setRepresentedObject(1);
    QList<NSIndexPath> paths;
    // The paths are filled to match the returned photos, so both hold just the primary item 0
    // although two are selected.
    EXPECT_EQ(controller->selectedAssetArrayForSender(&viewerItem, &paths), (QList<std::shared_ptr<PHAsset>>{at(0)}));
    EXPECT_EQ(paths, (QList<NSIndexPath>{NSIndexPath{0, 0}}));

    // A single-file editor exports the viewer's own image, the original when asked.
    exporting.singleFile = true;
    exportAndWait(true);
    exportAndWait(false);
    // The first false is left from the live export above; true and false are the two calls just
    // made. The two selected photos play no part, and the dialog's count stays at 2.
    EXPECT_EQ(exportViewer.liveExports, (QList<bool>{false, true, false}));
    EXPECT_EQ(exporting.exports.size(), 2);
}

// Copy Adjustments: the application's own command unless it comes from a menu of the grid;
// the primary photo from the viewer's menu; a right-clicked photo only when it is edited; the
// photo being edited straight from the viewer.
TEST_F(GridExportTest, CopyAdjustmentsChoosesTheAsset)
{
    // The shell is a local installed for the whole process, so the last line has to uninstall it
    // before it goes away. Keep to EXPECT in this test: a failing ASSERT would return before that
    // line.
    ClipboardShell shell;
    ShellServices::install(&shell);
    // Item 4 is the only one stored as adjusted, which is what lets the later right click on it
    // copy something while item 3 copies nothing.
    storeAdjusted(at(4), true);
    NSMenu contextual;
    contextual.setIdentifier("CollectionViewContextualMenuIdentifier");
    auto* command = new NSMenuItem("Copy Adjustments");
    contextual.addItem(NSMenuItemPtr(command));
    NSMenuItem viewerItem("Copy Adjustments");
    viewerItem.setRepresentedObject(1);
    select({{0, 0}, {0, 1}});

    // No sender means that the command did not come from a menu of the grid, so the application's
    // copy runs and the window is not asked.
    controller->copyAdjustments(nullptr);
    EXPECT_EQ(shell.appCopies, 1);
    EXPECT_TRUE(exporting.copiedFrom.isEmpty());

    controller->copyAdjustments(&viewerItem);
    EXPECT_EQ(exporting.copiedFrom, (QList<std::shared_ptr<PHAsset>>{at(0)}));
    EXPECT_EQ(shell.saved, QList<int>{1});

    rightClick(3); // unselected and not edited: nothing
    controller->copyAdjustments(command);
    rightClick(-1); // on nothing: nothing
    controller->copyAdjustments(command);
    EXPECT_EQ(exporting.copiedFrom.size(), 1);
    rightClick(4); // unselected and edited
    controller->copyAdjustments(command);
    // QList::value gives a null pointer for a missing index, so a copy that never happened shows
    // up as a failed check and not as a crash.
    EXPECT_EQ(exporting.copiedFrom.value(1), at(4));

    // On a selected item while the window can copy: the application's copy, then the item's.
    exporting.canCopy = true;
    rightClick(1);
    controller->copyAdjustments(command);
    EXPECT_EQ(shell.appCopies, 2);
    // Item 1 is the one clicked, while the primary is item 0: the clicked photo wins.
    EXPECT_EQ(exporting.copiedFrom.value(2), at(1));

    // The photo being edited: the viewer's own adjustments, not the stored ones.
    exportViewer.edited = at(0);
    controller->copyAdjustments(&viewerItem);
    // Still three, as the window was not asked again; the two adjustments saved below are the
    // viewer's.
    EXPECT_EQ(exporting.copiedFrom.size(), 3);
    EXPECT_EQ(shell.saved.last(), 2);
    ShellServices::install(nullptr);
}
