/*
 * Runs the grid's library and batch commands the way a menu would and checks what they leave
 * behind. Library commands are judged by fetching from the photo library again, and by the notices
 * and alerts recorded. Batch commands are judged by the calls collected in `batch`, whose stored
 * closures the tests invoke themselves. A refused library change is simulated by a failure set on
 * PHPhotoLibrary, which has to be cleared with an empty error before later changes.
 */
#include "tests/app/browser/GridCommandsFixture.h"

#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/LevelsAdjustment.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHContentEditingInput.h"
#include "platform/photos/PHContentEditingOutput.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PHAssetChangeRequest.h"

#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

class GridPhotosCommandsTest : public CommandsTest {
protected:
    // Fetches anew on each call, so two calls around a command show the album before and after it.
    // The order is that of the fetch result, which the list comparisons rely on.
    QStringList members(const std::shared_ptr<PHAssetCollection>& album) const
    {
        QStringList ids;
        const auto result = PHAsset::fetchAssetsInAssetCollection(album, nullptr);
        for (qsizetype i = 0; i < result->count(); ++i)
            ids << result->objectAtIndex(i)->localIdentifier();
        return ids;
    }
    qsizetype libraryCount() const { return PHAsset::fetchAssetsWithOptions(nullptr)->count(); }
};

// Deleting library photos: the notice on the first two deletions (counted by the delegate
// under its key), the following photo selected; a refused deletion says so and changes nothing.
TEST_F(GridPhotosCommandsTest, DeleteFromTheLibrary)
{
    makeLibraryAlbum(4);
    // Counts are compared with this starting value, so the test does not depend on what else the
    // library holds.
    const qsizetype before = libraryCount();
    select({1});
    controller->moveToTrash(menuItem("moveToTrash:").get());
    ASSERT_TRUE(waitFor([&] { return !m_notices->notices.isEmpty(); }));
    EXPECT_EQ(libraryCount(), before - 1);
    ASSERT_EQ(m_notices->notices.size(), 1);
    EXPECT_EQ(m_notices->notices[0].key, "Recently Deleted Message Defaults Key");
    EXPECT_EQ(m_notices->notices[0].maximum, 2);
    EXPECT_EQ(m_notices->notices[0].text, "Deleted photos stay in the library's Recently Deleted album until it is emptied.");
    // This is one index path, section 0 and item 2: the photo after the deleted item 1, numbered
    // as before the deletion.
    EXPECT_EQ(controller->selectionIndexSet(), (NSIndexPathSet{{0, 2}}));

    PHPhotoLibrary::setChangeFailureForTesting(NSError::withDescription("test", 1, "refused"));
    select({0});
    controller->deleteAssets(menuItem("delete:").get());
    ASSERT_TRUE(waitFor([&] { return !alerts().isEmpty(); }));
    // The answer to a deletion is waited for, so the failure is lifted only once the alert has
    // arrived. Clearing it earlier could let the deletion through.
    PHPhotoLibrary::setChangeFailureForTesting(NSError());
    EXPECT_EQ(alerts(), QStringList{"The items could not be deleted from the library."});
    EXPECT_EQ(libraryCount(), before - 1);
    // Still the one notice from the first deletion: a refused one shows none.
    EXPECT_EQ(m_notices->notices.size(), 1);
    EXPECT_EQ(controller->selectionIndexSet(), (NSIndexPathSet{{0, 0}})) << "selection unchanged";
    EXPECT_FALSE(controller->gridUndoManager()->canUndo()) << "deletion has no undo";
}

// Removing from an album: undo adds the photos back, redo removes them again, both under
// "Remove from Album"; a refused change registers nothing.
TEST_F(GridPhotosCommandsTest, RemoveFromAlbumUndoRedo)
{
    const auto album = makeLibraryAlbum(4);
    // Kept from before the removal as the reference for each later step: removing items 1 and 2
    // has to leave all[0] and all[3].
    const QStringList all = members(album);
    select({1, 2});
    NSUndoManager* undo = controller->gridUndoManager();
    controller->removeItemsFromAlbum(menuItem("removeItemsFromAlbum:").get());
    EXPECT_EQ(members(album), (QStringList{all[0], all[3]}));
    EXPECT_EQ(undo->undoActionName(), "Remove from Album");
    settle();
    undo->undo();
    const QStringList back = members(album);
    // Compared as sets, because the check is that the photos are back, not where in the album they
    // land.
    EXPECT_EQ(QSet<QString>(back.cbegin(), back.cend()), QSet<QString>(all.cbegin(), all.cend()));
    EXPECT_EQ(undo->redoActionName(), "Remove from Album");
    undo->redo();
    EXPECT_EQ(members(album), (QStringList{all[0], all[3]}));
    EXPECT_EQ(undo->undoActionName(), "Remove from Album");
    settle();

    // Empties the stack left by the steps above, so that canUndo at the end can only speak of the
    // refused removal.
    undo->removeAllActions();
    select({0});
    PHPhotoLibrary::setChangeFailureForTesting(NSError::withDescription("test", 1, "refused"));
    controller->removeItemsFromAlbum(menuItem("removeItemsFromAlbum:").get());
    PHPhotoLibrary::setChangeFailureForTesting(NSError());
    EXPECT_EQ(alerts(), QStringList{"The items could not be removed from the album."});
    EXPECT_EQ(members(album), (QStringList{all[0], all[3]}));
    EXPECT_FALSE(undo->canUndo()) << "nothing to undo: an undo would have added photos that never left";
}

TEST_F(GridPhotosCommandsTest, InvertSelection)
{
    makeLibraryAlbum(4);
    // The primary selection expected is the first item of the inverted set: with 0 and 2 selected,
    // 1 and 3 remain and 1 becomes primary. When everything was selected nothing remains, so there
    // is no primary at all.
    const struct {
        QList<long> selected;
        NSIndexPathSet inverted;
        std::optional<NSIndexPath> primary;
    } cases[] = {
        {{}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, NSIndexPath{0, 0}},
        {{0, 2}, {{0, 1}, {0, 3}}, NSIndexPath{0, 1}},
        {{0, 1, 2, 3}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        select(c.selected);
        controller->invertSelection(nullptr);
        settle();
        EXPECT_EQ(controller->selectionIndexSet(), c.inverted);
        EXPECT_EQ(controller->primarySelection(), c.primary);
    }
}

// Splitting a RAW+JPEG pair makes two photos carrying the pair's adjustment data; a photo
// without an alternate is left alone.
TEST_F(GridPhotosCommandsTest, SplitRawPlusJpeg)
{
    LUMORA_REQUIRE_FIXTURE(raw, "raw/kodak-c330.kdc.raw");
    // Gives one plain JPEG at item 0 and one RAW+JPEG pair at item 1.
    makeLibraryAlbum(2, 1);
    const auto pair = asset(1);
    // Give the pair an edit so that its adjustment data travels.
    const auto input = [&](const std::shared_ptr<PHAsset>& a) {
        // The answer arrives through a callback that writes to these locals by reference, so the
        // lambda waits for it before returning.
        std::shared_ptr<PHContentEditingInput> got;
        bool done = false;
        PHContentEditingInputRequestOptions options;
        // Accepting any adjustment data asks for the edit to be handed over with the input, which
        // the count at the end reads.
        options.canHandleAdjustmentData = [](const PHAdjustmentDataPtr&) { return true; };
        a->requestContentEditingInputWithOptions(&options, [&](const auto& in, const QVariantMap&) {
            got = in;
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done; }));
        return got;
    };
    {
        auto edited = input(pair);
        ASSERT_TRUE(edited);
        auto output = std::make_shared<PHContentEditingOutput>(edited);
        output->setAdjustmentData(std::make_shared<PHAdjustmentData>("com.orvane.Lumora", "1", QByteArray("edits")));
        // The photo library expects a rendered image along with the adjustment data, so a small
        // JPEG is written to the place the output names.
        QImage(32, 24, QImage::Format_RGB32).save(output->renderedContentURL().toLocalFile(), "JPG");
        NSError error;
        ASSERT_TRUE(PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(
            [&] { PHAssetChangeRequest::changeRequestForAsset(pair)->setContentEditingOutput(output); }, &error))
            << qPrintable(error.localizedDescription());
    }
    // Taken after the edit and with the pair still present. A result of two more therefore means
    // that the pair stays and both of its halves are added as new photos.
    const qsizetype before = libraryCount();
    select({0, 1});
    controller->splitRAWPlusJPEG(menuItem("splitRAWPlusJPEG:").get());
    settle();
    ASSERT_EQ(libraryCount(), before + 2) << "two new photos for the pair, none for the single JPEG";
    const auto everything = PHAsset::fetchAssetsWithOptions(nullptr);
    int carrying = 0;
    for (qsizetype i = 0; i < everything->count(); ++i) {
        const auto a = everything->objectAtIndex(i);
        // The pair carries the same edit itself; counting it would give 3 instead of 2.
        if (a->localIdentifier() == pair->localIdentifier())
            continue;
        if (const auto in = input(a); in && in->adjustmentData() && in->adjustmentData()->data() == "edits")
            ++carrying;
    }
    EXPECT_EQ(carrying, 2);
}

// The batch edit actions: what goes to batch processing, what goes live through the viewer.
TEST_F(GridPhotosCommandsTest, BatchEditsOfVideosImagesAndTheLiveEdit)
{
    makeGrid();
    show(folder("Batch", {"a.jpg", "b.jpg", "c.jpg"}), "batch");
    auto preset = std::make_shared<Preset>();
    // Auto enhance over three files: one batch of all three.
    select({0, 1, 2});
    controller->applyAutoEnhance(menuItem("applyAutoEnhance:").get());
    // This one recorded batch is the baseline for the rest of the test: the size must still be 1
    // after the live edits and after the paste.
    ASSERT_EQ(batch.modified.size(), 1);
    EXPECT_EQ(batch.modified[0].command, "Apply Auto Enhance");
    EXPECT_EQ(batch.modified[0].assets.size(), 3);
    // The viewer edits b: the main menu's command reaches only b, and live.
    struct LiveViewer : GridViewerDouble {
        std::shared_ptr<PHAsset> editedAsset;
        int presets = 0, reverts = 0;
        std::shared_ptr<PHAsset> currentEditedAsset() const override { return editedAsset; }
        void applyPreset(const std::shared_ptr<Preset>&, bool) override { ++presets; }
        void revertToOriginal(NSObject*) override { ++reverts; }
    };
    // All three photos are selected again, so a command that ignored the live edit would reach the
    // batch recorder with three assets.
    select({0, 1, 2}, 1);
    LiveViewer live;
    live.isEditing = true;
    live.editedAsset = asset(1);
    // This is a copy of the controller's outlets, so a change to it takes effect only when it is
    // passed back through setOutlets.
    auto outlets = controller->outlets();
    outlets.viewerEditViewController = &live;
    controller->setOutlets(outlets);
    controller->applyPreset(preset, false, menuItem("applyPreset_add_item:").get());
    controller->revertToOriginal(menuItem("revertToOriginal:").get());
    // Each command reaches the viewer exactly once, although three photos are selected.
    EXPECT_EQ(live.presets, 1);
    EXPECT_EQ(live.reverts, 1);
    EXPECT_EQ(batch.modified.size(), 1) << "no background task for the live edit";
    controller->downloadAsset(menuItem("downloadAsset:").get());
    EXPECT_TRUE(batch.downloaded.isEmpty()) << "downloading the edited photo does nothing";
    // The live-edit block of a batch hands the edited photo to the viewer and skips it.
    EXPECT_TRUE(batch.modified[0].liveEdit(asset(1)));
    // The block was recorded before the live viewer was connected and still recognises the photo
    // edited now. It therefore has to look at the viewer when it is called, not when the batch is
    // made.
    EXPECT_FALSE(batch.modified[0].liveEdit(asset(0)));
    EXPECT_TRUE(alerts().isEmpty());

    // Pasting in a single-file window goes to the window controller.
    struct PasteWindow : GridWindowDouble {
        int pastes = 0;
        void pasteAdjustments(const QList<std::shared_ptr<Adjustment>>&, bool) override { ++pastes; }
    };
    PasteWindow single;
    single.singleFile = true;
    outlets.documentController = &single;
    // The ordinary viewer double returns, which is not editing, so the paste can only be claimed
    // by the single-file window.
    outlets.viewerEditViewController = &viewer;
    controller->setOutlets(outlets);
    controller->pasteAdjustments({}, true, menuItem("pasteAdjustmentsWithReplace:").get());
    EXPECT_EQ(single.pastes, 1);
    EXPECT_EQ(batch.modified.size(), 1);
}

// Library videos are left out of edits: two videos are nothing to process, a video with a
// photo processes the photo alone.
TEST_F(GridPhotosCommandsTest, LibraryVideosAreNotProcessed)
{
    makeLibraryAlbum(1, 0, 2);
    long photo = -1;
    QList<long> videos;
    // Finds the positions by media type instead of assuming an order in the album. The void cast
    // gives both branches of the conditional the same type as append.
    for (long i = 0; i < 3; ++i)
        (asset(i)->mediaType() == PHAssetMediaTypeVideo ? videos.append(i) : void(photo = i));
    ASSERT_EQ(videos.size(), 2);
    const struct {
        QList<long> selection;
        QStringList alerts;
        // An empty list means that no batch was started at all, while {1} means one batch holding
        // a single asset.
        QList<int> batches; // assets per batch
    } cases[] = {
        {videos, {"There is nothing to process: videos and sounds of the library cannot be edited here."}, {}},
        {{videos[0], photo}, {"Videos and sounds of the library are skipped; the photos are processed."}, {1}},
    };
    for (const auto& c : cases) {
        // Alerts and batches pile up across commands, so both are emptied for each row to be
        // judged alone.
        m_notices->messages.clear();
        batch.modified.clear();
        select(c.selection);
        controller->applyAutoEnhance(menuItem("applyAutoEnhance:").get());
        EXPECT_EQ(alerts(), c.alerts);
        QList<int> sizes;
        for (const auto& call : batch.modified)
            sizes << int(call.assets.size());
        EXPECT_EQ(sizes, c.batches);
    }
    // Revert splits them off the same way; a download takes them all.
    select(videos);
    m_notices->messages.clear();
    controller->revertToOriginal(menuItem("revertToOriginal:").get());
    // One alert for the whole command, not one for each of the two videos.
    EXPECT_EQ(alerts().size(), 1);
    controller->downloadAsset(menuItem("downloadAsset:").get());
    ASSERT_EQ(batch.downloaded.size(), 1);
    // Both videos are in the download, so the rule that leaves videos out applies to changes and
    // not to fetching them.
    EXPECT_EQ(batch.downloaded[0].assets.size(), 2);
    EXPECT_EQ(batch.downloaded[0].command, "Download Asset");
}

// Crops and automatic settings need the whole image: the rule, and the editors of the batches
// it reaches (a preset's, a paste's); auto enhance never loads in full.
TEST_F(GridPhotosCommandsTest, FullImageLoadRule)
{
    // Changes the object behind the shared pointer and returns the same pointer, so the table can
    // be given a prepared adjustment in one expression.
    const auto automatic = [](auto adjustment) {
        adjustment->setAutoAlgorithm(1);
        return adjustment;
    };
    auto wb = std::make_shared<WhiteBalanceAdjustment>();
    wb->setAutoWB(true);
    const auto autoLevels = automatic(std::make_shared<LevelsAdjustment>());
    const auto autoCurves = automatic(std::make_shared<CurvesAdjustment>());
    // Plain levels, curves and white balance do not ask for the full image, but their automatic
    // forms do, and a crop does without any setting. The last row puts the deciding adjustment
    // second, so a rule that looked only at the first would fail.
    const struct {
        const char* what;
        QList<std::shared_ptr<Adjustment>> adjustments;
        bool full;
    } cases[] = {
        {"nothing", {}, false},
        {"a crop", {std::make_shared<CropAdjustment>()}, true},
        {"a white balance", {std::make_shared<WhiteBalanceAdjustment>()}, false},
        {"an auto white balance", {wb}, true},
        {"levels", {std::make_shared<LevelsAdjustment>()}, false},
        {"auto levels", {autoLevels}, true},
        {"curves", {std::make_shared<CurvesAdjustment>()}, false},
        {"auto curves after plain levels", {std::make_shared<LevelsAdjustment>(), autoCurves}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MacCollectionViewController::batchRequiresFullImageLoadForAdjustments(c.adjustments), c.full) << c.what;

    makeGrid();
    show(folder("Full", {"a.jpg"}), "full");
    select({0});
    const auto presetOf = [](const QList<std::shared_ptr<Adjustment>>& adjustments) {
        auto preset = std::make_shared<Preset>();
        preset->setAdjustments(adjustments);
        return preset;
    };
    controller->applyPreset(presetOf({std::make_shared<CropAdjustment>()}), false, menuItem("applyPreset_add_item:").get());
    controller->applyPreset(presetOf({std::make_shared<LevelsAdjustment>()}), true, menuItem("applyPreset_replace_item:").get());
    controller->applyAutoEnhance(menuItem("applyAutoEnhance:").get());
    controller->pasteAdjustments({autoLevels}, false, menuItem("pasteAdjustmentsWithAdd:").get());
    controller->pasteAdjustments({std::make_shared<LevelsAdjustment>()}, false, menuItem("pasteAdjustmentsWithAdd:").get());
    // One entry for each command above, in the order they were called: crop preset, levels preset,
    // auto enhance, automatic levels pasted, plain levels pasted. A command added above needs its
    // entry at the same position.
    const bool loadsInFull[] = {true, false, false, true, false};
    ASSERT_EQ(batch.modified.size(), qsizetype(std::size(loadsInFull)));
    for (qsizetype i = 0; i < batch.modified.size(); ++i) {
        // Each batch gets an editor of its own, so a loading mode set by one cannot be mistaken
        // for the work of the next.
        const auto editor = PhotoEditingViewController::makeFromInterfaceFile();
        // Asking for the view makes the editor build it, which has to happen before its image view
        // is used.
        editor->view();
        ASSERT_TRUE(editor->imageView());
        bool answered = false, failed = false;
        batch.modified[i].processing(editor.get(), asset(0), [&](const NSError& error) {
            answered = true;
            failed = !error.isNull();
        });
        // There is no wait here: the processing block has to call its completion before it
        // returns.
        EXPECT_TRUE(answered) << i;
        // The editor holds no photo, so auto enhance finds nothing and says so.
        EXPECT_EQ(failed, batch.modified[i].command == QLatin1String("Apply Auto Enhance")) << i;
        // The flag is read after the block has run, as it is the block that prepares the editor.
        // For the crop preset at index 0 it must be true, for the levels preset at index 1 false.
        EXPECT_EQ(editor->imageView()->immediateLoading(), loadsInFull[i]) << qPrintable(batch.modified[i].command) << " " << i;
    }
}

} // namespace
