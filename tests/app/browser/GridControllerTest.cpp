/*
 * Checks the grid controller's behaviour on small folders: status text, filters, sort orders,
 * notifications, generated images, cropping and the lookup of assets by path. A typical test calls
 * makeGrid(), then show() with a collection and an identifier, and reads back names, texts and
 * selection. The window's document keeps sort order and filters under that identifier, so a test
 * can inspect or change them there. Answers and notifications may arrive through the main queue,
 * which is why tests wait or drain it before checking. Tests that write user defaults remove them
 * again at their end.
 */
#include "tests/app/browser/GridFixture.h"

#include "app/library/CollectionSelection.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/library/CommonLibraryProtocol.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSEvent.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/CGImage.h"
#include "platform/photos/PHCollectionList.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "platform/photos/PHFetchResult.h"

#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

/// A library that keeps every request until the test answers it.
struct HeldLibrary : CommonLibraryProtocol {
    // A request stays in the list after it has been answered, because the test calls one
    // completion twice: first with "not yet", then with the result.
    struct Request {
        int sortOrder;
        FilteredFetchCompletion completion;
    };
    // In the order asked, so a test can answer a later request before an earlier one.
    std::vector<Request> requests;
    // The plain fetch gives no result; the tests here go through the filtered one below.
    std::shared_ptr<PHFetchResult<PHAsset>> fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>&,
                                                                         const PHFetchOptions*) override
    {
        return nullptr;
    }
    void filteredFetchResultForAssetCollection(const std::shared_ptr<PHAssetCollection>&,
                                               const QList<std::shared_ptr<BrowserFilter>>&, int sortOrderTag, bool,
                                               bool, FilteredFetchCompletion completion) override
    {
        // Of the arguments just the sort order and the completion are kept. Nothing is answered
        // here, so the controller stays in its waiting state until the test calls the completion.
        requests.push_back({sortOrderTag, std::move(completion)});
    }
};

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class GridControllerTest : public GridTest {};

} // namespace

TEST_F(GridControllerTest, StatusBarPiecesAndTheEmptyGridMessage)
{
    makeGrid();
    const auto three = folder("Three", {"a.jpg", "b.jpg", "c.jpg"});
    show(three, "three");
    EXPECT_EQ(shownNames(), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));

    const struct {
        // Paths are section and item. One path must give the singular "1 item selected", two the
        // plural, and an empty set drops the selected part altogether.
        NSIndexPathSet selection;
        QString text;
    } cases[] = {
        {{}, "3 items shown"},
        {{{0, 1}}, "1 item selected, 3 items shown"},
        {{{0, 0}, {0, 2}}, "2 items selected, 3 items shown"},
    };
    for (const auto& c : cases) {
        grid->setSelectionIndexPaths(c.selection);
        // The selection was set on the grid view directly, so the test asks for the new text
        // itself.
        controller->updateStatusBar(std::nullopt, false);
        EXPECT_EQ(statusText(), c.text);
        EXPECT_EQ(status->toolTip(), c.text);
        EXPECT_FALSE(messageShown());
    }

    const auto empty = folder("Empty", {});
    // With nothing to show, the message in the grid takes over and the status text becomes empty.
    show(empty, "empty");
    EXPECT_EQ(statusText(), "");
    EXPECT_TRUE(messageShown());
    EXPECT_EQ(messageText(), "No items to show");

    // The fetch result passed next still has three photos. It is the container's type, a list of
    // collections, that brings up this text.
    auto list = std::make_shared<PHCollectionList>(PHCollectionRecord{});
    controller->setFetchResult(three->fetchResultWithSort(0), list, false, {});
    EXPECT_EQ(statusText(), "Contents of Photos Library Folders are not shown");
}

TEST_F(GridControllerTest, FiltersThatHideEverythingShowTheirDescription)
{
    makeGrid();
    // Ratings 1, 2 and 2: "at least 3" hides all three files, while "at least 2" hides just a.jpg.
    const auto trip = folder("Trip", {"a.jpg", "b.jpg", "c.jpg"}, {1, 2, 2});
    show(trip, "trip");
    // Fetched before the filters change; this same object is expected to report them as on
    // afterwards.
    auto selection = window.doc->collectionSelectionForSelectionIdentifier("trip", false);
    // Two variables, so that an answer of false can be told from no answer at all.
    bool answered = false, answer = false;
    controller->filtersChangedWithFilterCopy({ratingAtLeast(3)}, true, false, [&](bool done) {
        answered = true;
        answer = done;
    });
    ASSERT_TRUE(waitFor([&] { return answered; }));
    EXPECT_TRUE(answer);
    EXPECT_TRUE(selection->filtersOn());
    EXPECT_EQ(controller->assetCount(), 0);
    const QString description = *controller->filterDescriptionWithFilters({ratingAtLeast(3)});
    // No separator is added between the parts, because the description brings its own leading
    // space.
    EXPECT_EQ(statusText(), "0 items shown, 3 hidden" + description);
    EXPECT_TRUE(messageShown());
    EXPECT_EQ(messageText(), "No items to show");

    // No callback this time, so the test waits for the asset count: two of the three files are
    // rated 2.
    controller->filtersChangedWithFilterCopy({ratingAtLeast(2)}, true, false, {});
    ASSERT_TRUE(waitFor([&] { return controller->assetCount() == 2; }));
    EXPECT_EQ(shownNames(), (QStringList{"b.jpg", "c.jpg"}));
    EXPECT_EQ(statusText(), "2 items shown, 1 hidden" + *controller->filterDescriptionWithFilters({ratingAtLeast(2)}));
}

TEST_F(GridControllerTest, FilterDescriptions)
{
    makeGrid();
    auto off = std::make_shared<RatingFilter>(); // disabled: no text
    const QString three = ratingAtLeast(3)->localizedString();
    const QString four = ratingAtLeast(4)->localizedString();
    // With empty texts the comparison at the end would prove little, so the test stops here.
    ASSERT_FALSE(three.isEmpty());
    EXPECT_EQ(controller->filterDescriptionWithFilters({}), std::nullopt);
    // A list holding just a disabled filter still gives the lead-in, whereas an empty list gives
    // no description at all. Callers have to tell these two cases apart.
    EXPECT_EQ(controller->filterDescriptionWithFilters({off}), QString(" by filter: "));
    // The disabled filter in the middle must leave neither a text nor a second comma.
    EXPECT_EQ(controller->filterDescriptionWithFilters({ratingAtLeast(3), off, ratingAtLeast(4)}),
              " by filter: " + three + ", " + four);
}

// A Photos library answers "not yet" and then the result; later requests overtake earlier ones.
TEST_F(GridControllerTest, EveryAnswerIsShownUnlessANewerRequestWasMade)
{
    makeGrid();
    const auto photos = folder("Photos", {"a.jpg", "b.jpg", "c.jpg"});
    auto held = std::make_shared<HeldLibrary>();
    controller->setSelectionIdentifier("photos");
    window.doc->collectionSelectionForSelectionIdentifier("photos", true);
    auto all = photos->fetchResultWithSort(0);
    controller->setFetchResult(all, photos, false, {});
    // Swapped in after the first result is set, so the first request the fake library receives is
    // the one made below.
    controller->setLibrary(held);
    // In spite of its name this holds the first two of the three assets in unchanged order. Its
    // count of 2 tells it apart from the full result with 3.
    const auto reversed = std::make_shared<PHURLFetchResult>(photos->fetchResultWithSort(0)->assetArray().mid(0, 2));

    QList<bool> answers;
    controller->invalidateFetchResultWithReindex(true, false, [&](bool done) { answers.append(done); });
    ASSERT_EQ(held->requests.size(), 1u);
    // The "not yet" answer carries no result: the grid empties and shows the progress message
    // instead of the one for an empty container.
    held->requests[0].completion(false, nullptr, 3);
    EXPECT_EQ(controller->assetCount(), 0);
    EXPECT_TRUE(controller->filteringNotCompleted());
    EXPECT_TRUE(messageShown());
    EXPECT_EQ(messageText(), "Filtering in progress…");
    held->requests[0].completion(true, reversed, 3);
    EXPECT_EQ(controller->assetCount(), 2);
    EXPECT_FALSE(messageShown());
    // The callback's value tells whether the answer was used, not whether filtering has finished;
    // the "not yet" answer therefore reports true as well.
    EXPECT_EQ(answers, (QList<bool>{true, true})) << "the caller hears of both answers";

    // Sorted twice: the first sort's late answer must not replace the second's.
    window.doc->collectionSelectionForSelectionIdentifier("photos", false)->setSortOrder(1);
    // One list per request, to show which caller was told what.
    QList<bool> first, second;
    controller->invalidateFetchResultWithReindex(false, false, [&](bool done) { first.append(done); });
    window.doc->collectionSelectionForSelectionIdentifier("photos", false)->setSortOrder(2);
    controller->invalidateFetchResultWithReindex(false, false, [&](bool done) { second.append(done); });
    ASSERT_EQ(held->requests.size(), 3u);
    // The sort order was taken when the request was made: the first still carries 1, although the
    // selection says 2 by now.
    EXPECT_EQ(held->requests[1].sortOrder, 1);
    EXPECT_EQ(held->requests[2].sortOrder, 2);
    // Answered in the wrong order on purpose. The newer request fills the grid first, then the
    // older one arrives with two assets and must be dropped, its caller hearing false.
    held->requests[2].completion(true, all, 3);
    held->requests[1].completion(true, reversed, 3);
    EXPECT_EQ(controller->filteredFetchResult(), std::static_pointer_cast<PHFetchResult<PHAsset>>(all));
    EXPECT_EQ(first, QList<bool>{false});
    EXPECT_EQ(second, QList<bool>{true});

    // Another container shown meanwhile: the answer for the old one changes nothing.
    QList<bool> old;
    controller->invalidateFetchResultWithReindex(false, false, [&](bool done) { old.append(done); });
    const auto other = folder("Other", {"z.jpg"});
    show(other, "other");
    EXPECT_EQ(shownNames(), QStringList{"z.jpg"});
    // This answer carries the old container's three assets, so if it were accepted they would
    // replace z.jpg in the grid.
    held->requests.back().completion(true, all, 3);
    EXPECT_EQ(shownNames(), QStringList{"z.jpg"});
    EXPECT_EQ(old, QList<bool>{false});
}

TEST_F(GridControllerTest, SortOrdersKeepTheSelectionAndTheDefault)
{
    makeGrid();
    // Created in this order, so date order differs from name order.
    const auto photos = folder("Sorted", {"IMG_10.jpg", "img_2.jpg", "IMG_9.jpg", "IMG_1.jpg"});
    // Fixes the starting order, so a value left in the defaults cannot decide what the first check
    // sees.
    NSUserDefaults::standardUserDefaults().setInteger(0, kSortOrderDefaultKey);
    show(photos, "sorted");
    // Name order ignores case and compares digits as numbers: 1, 2, 9, 10. Plain text order would
    // put IMG_10.jpg before IMG_9.jpg.
    EXPECT_EQ(shownNames(), (QStringList{"IMG_1.jpg", "img_2.jpg", "IMG_9.jpg", "IMG_10.jpg"}));
    // Selects IMG_9.jpg, the file that is followed through the sort orders below.
    controller->selectIndexPaths({{0, 2}}, NSIndexPath{0, 2}, 0, true);
    ASSERT_EQ(controller->primarySelectionAsset()->localIdentifier().section('/', -1), "IMG_9.jpg");

    const struct {
        // The files were created as 10, 2, 9, 1. Tag 1 lists the newest first, tag 2 the oldest
        // first and tag 0 goes by name. IMG_9.jpg therefore moves to item 1, then to item 2, and
        // is at item 2 again by name.
        int tag;
        QStringList order;
        long selectedItem;
    } cases[] = {
        {1, {"IMG_1.jpg", "IMG_9.jpg", "img_2.jpg", "IMG_10.jpg"}, 1},
        {2, {"IMG_10.jpg", "img_2.jpg", "IMG_9.jpg", "IMG_1.jpg"}, 2},
        {0, {"IMG_1.jpg", "img_2.jpg", "IMG_9.jpg", "IMG_10.jpg"}, 2},
    };
    for (const auto& c : cases) {
        controller->sortChanged(c.tag);
        EXPECT_EQ(shownNames(), c.order) << c.tag;
        // A sort choice is stored twice: in the selection of this container and in the user
        // default.
        EXPECT_EQ(window.doc->collectionSelectionForSelectionIdentifier("sorted", false)->sortOrder(), c.tag);
        EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(kSortOrderDefaultKey), c.tag);
        // The selection follows the asset and not the position, so its path must be worked out
        // anew after a sort.
        EXPECT_EQ(controller->selectionIndexSet(), (NSIndexPathSet{{0, c.selectedItem}})) << c.tag;
        EXPECT_EQ(controller->primarySelection(), (NSIndexPath{0, c.selectedItem}));
    }

    // An empty grid, or no container: nothing changes.
    const auto empty = folder("None", {});
    show(empty, "none");
    controller->sortChanged(1);
    // Both values are still 0, which the last row above left in the default; the call with tag 1
    // stored nothing.
    EXPECT_EQ(window.doc->collectionSelectionForSelectionIdentifier("none", false)->sortOrder(), 0);
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(kSortOrderDefaultKey), 0);
    NSUserDefaults::standardUserDefaults().removeObjectForKey(kSortOrderDefaultKey);
}

TEST_F(GridControllerTest, SameFetchResultOfTheSameCollectionIsRecognised)
{
    makeGrid();
    const auto photos = folder("Same", {"a.jpg"});
    const auto result = photos->fetchResultWithSort(0);
    controller->setFetchResult(result, photos, false, {});
    // Result and collection both count: each of the two checks below changes one of them and
    // expects false.
    EXPECT_TRUE(controller->fetchResultIsEqual(result, photos));
    EXPECT_FALSE(controller->fetchResultIsEqual(folder("Else", {"b.jpg"})->fetchResultWithSort(0), photos));
    EXPECT_FALSE(controller->fetchResultIsEqual(result, std::make_shared<PHURLAssetCollection>(QString())));
}

TEST_F(GridControllerTest, SetUpDependsOnTheKindOfWindow)
{
    const struct {
        bool photos;
        bool observesMetadata;
        int largeLoadingTag;
    } cases[] = {{false, false, 2}, {true, true, 0}};
    for (const auto& c : cases) {
        // Rebuilds the fixture inside the test so that each row starts with a new controller. The
        // calls stay paired, since gtest's own TearDown() closes the last SetUp().
        TearDown();
        SetUp();
        makeGrid(c.photos);
        // One table, in the order handlers sharing a notification run: activation first
        // refreshes the Edit With item, then (after the change handlers) restarts the passes.
        QStringList table{NSApplication::NSApplicationDidBecomeActiveNotification,
                          "ToolbarItem Added Notification",
                          "ToolbarItem Removed Notification",
                          "Toolbar Should Update Notification",
                          "Interactive Thumbnail Changed Notification",
                          "Will Enter Edit Mode Notification",
                          "Did Exit Edit Mode Notification",
                          "Thumbnails Updated Notification",
                          "Thumbnail Array Updated Notification",
                          "Edit Model Changed Notification",
                          "Adjustment State Changed Notification",
                          "Ratings Changed Notification",
                          "Flag Changed Notification",
                          "Tags Changed Notification",
                          "Thumbnail Cache Updated Notification",
                          "Background Asset Modification Task Completed",
                          NSApplication::NSApplicationDidBecomeActiveNotification,
                          NSApplication::NSApplicationWillResignActiveNotification,
                          "Starting to Load Album Notification",
                          "Finished Loading Album Notification",
                          "Finder Tags Setup Notification",
                          "Flag and Rating Indexing Has Completed",
                          "Window Layout Changed Notification"};
        // Index 21 lies between the Finder tags entry and the indexing entry. The comparison
        // covers order as well as content, so a new observer has to be added to the table at its
        // exact place.
        if (c.observesMetadata)
            table.insert(21, "Assets Metadata Changed");
        EXPECT_EQ(controller->observedNotificationNames(), table);
        EXPECT_EQ(controller->thumbnailSizeTagForLargeLoading(), c.largeLoadingTag);
        EXPECT_TRUE(controller->persistentCache());
    }
    // Written before the new grid is made, so the controller created next can see it.
    NSUserDefaults::standardUserDefaults().setBool(true, "disablePersistentCache");
    TearDown();
    SetUp();
    makeGrid();
    EXPECT_FALSE(controller->persistentCache());
    NSUserDefaults::standardUserDefaults().removeObjectForKey("disablePersistentCache");

    // Album loading marks the grid and asks the toolbar to update.
    int updates = 0;
    // Limited to notifications sent by this test's window; the counter goes up once for the start
    // of loading and once for its end.
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        "Toolbar Should Update Notification", &window, nullptr, [&](const NSNotification&) { ++updates; });
    NSNotificationCenter::defaultCenter().postNotificationName("Starting to Load Album Notification", &window);
    // The handlers run from the main queue, so the flag is not to be read before the queue is
    // drained.
    dispatch_main_queue_drain();
    EXPECT_TRUE(controller->albumLoading());
    NSNotificationCenter::defaultCenter().postNotificationName("Finished Loading Album Notification", &window);
    dispatch_main_queue_drain();
    EXPECT_FALSE(controller->albumLoading());
    EXPECT_EQ(updates, 2);
    // The sender is the test object instead of the window, so the controller must ignore the
    // notification.
    NSNotificationCenter::defaultCenter().postNotificationName("Starting to Load Album Notification", this);
    dispatch_main_queue_drain();
    EXPECT_FALSE(controller->albumLoading()) << "another window's sidebar";
}

TEST_F(GridControllerTest, CorruptImageIsTheStopSignOnTheFramedPlaceholder)
{
    makeGrid();
    // Both images are converted to one known format, so the pixel checks do not depend on how they
    // were stored.
    const QImage corrupt = CGImageCopyQImage(controller->corruptImage()->cgImage()).convertToFormat(QImage::Format_ARGB32);
    const QImage placeholder = CGImageCopyQImage(controller->placeholderImage()->cgImage()).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(corrupt.size(), QSize(300, 200));
    ASSERT_EQ(placeholder.size(), QSize(300, 200));
    // 0.3 of 255 is 76.5, so a channel may come out as 76 or 77; the tolerance of 1 below allows
    // for both.
    const QRgb frame = qRgb(77, 77, 77); // the frame's grey 0.3
    // Points in the outer two pixels along the edges. The placeholder check at (2, 2) shows that
    // the frame has already ended there.
    for (const QPoint p : {QPoint(0, 0), QPoint(1, 100), QPoint(299, 199), QPoint(150, 198)}) {
        EXPECT_NEAR(qRed(corrupt.pixel(p)), qRed(frame), 1) << p.x() << "," << p.y();
        EXPECT_EQ(qAlpha(corrupt.pixel(p)), 255);
    }
    EXPECT_EQ(qAlpha(placeholder.pixel(2, 2)), 0) << "inside the frame the inset colour (clear)";
    // Far left of the sign, which begins at 118, so the background has to show through.
    EXPECT_EQ(qAlpha(corrupt.pixel(60, 100)), 0);
    const QRgb centre = corrupt.pixel(130, 100); // inside the stop sign, beside its bar
    // Limits instead of an exact colour: clearly red, with little green.
    EXPECT_GT(qRed(centre), 150);
    EXPECT_LT(qGreen(centre), 80);
    // The 64-point sign sits centred: its edges at 118 and 182 across.
    EXPECT_EQ(qAlpha(corrupt.pixel(116, 100)), 0);
    // (300 - 64) / 2 gives 118 for the left edge. The probes stand two or three pixels away from
    // the edges, so a softened edge does not upset them.
    EXPECT_GT(qAlpha(corrupt.pixel(121, 100)), 0);
    EXPECT_EQ(qAlpha(corrupt.pixel(184, 100)), 0);
}

TEST_F(GridControllerTest, CroppingToAnAspectRatio)
{
    makeGrid();
    QImage source(400, 200, QImage::Format_ARGB32);
    source.fill(Qt::red);
    const auto image = NSCGImage::imageWithNSImage(source);
    const struct {
        // Width divided by height. From 400 x 200, a ratio of 4.0 keeps the width and gives 400 /
        // 4 = 100 high; 0.5 keeps the height and gives 200 * 0.5 = 100 wide. A ratio of 1000.0
        // asks for 0.4 pixels of height, which is raised to 1.
        double ratio;
        QSize size; // empty: none
    } cases[] = {
        {2.0, {400, 200}}, {4.0, {400, 100}}, {1.0, {200, 200}}, {0.5, {100, 200}},
        {1000.0, {400, 1}}, {1e-9, {1, 200}}, {0.0, {}},         {-1.0, {}},
        {std::nan(""), {}}, {INFINITY, {}},
    };
    for (const auto& c : cases) {
        const auto cropped = MacCollectionViewController::image(image, c.ratio);
        // A default QSize is -1 by -1 and so counts as empty. Zero, negative, NaN and infinite
        // ratios must give no image.
        if (c.size.isEmpty()) {
            EXPECT_FALSE(cropped) << c.ratio;
            continue;
        }
        ASSERT_TRUE(cropped) << c.ratio;
        EXPECT_EQ(QSize(int(cropped->size().width), int(cropped->size().height)), c.size) << c.ratio;
    }
    // A missing image gives no result, even with a usable ratio.
    EXPECT_FALSE(MacCollectionViewController::image(nullptr, 1.0));
    // A square from a tall image would be wider than the image: clamped to it.
    QImage tall(100, 400, QImage::Format_ARGB32);
    tall.fill(Qt::blue);
    const auto square = MacCollectionViewController::image(NSCGImage::imageWithNSImage(tall), 1.0);
    ASSERT_TRUE(square);
    EXPECT_EQ(square->size().width, 100);
    EXPECT_EQ(square->size().height, 400);
}

// A remembered selection that fails secure decoding is left out of the window's configuration
// as it is read: the grid then shows that container with the defaults (name order, no filters).
TEST_F(GridControllerTest, AnUndecodableSelectionFallsBackToDefaults)
{
    // Both classes have to be registered before the archive is written and read by class name.
    ensureCollectionSelectionRegistered();
    ensureDocumentRegistered();
    auto stored = std::make_shared<CollectionSelection>();
    // Sort order, filter and selection all differ from the defaults, so any stored value that
    // slipped through would show up below.
    stored->setSortOrder(1);
    stored->setFiltersOn(true);
    stored->setFilters(std::make_shared<CollectionSelection::FilterArray>(CollectionSelection::FilterArray{ratingAtLeast(5)}));
    stored->setSelectionArray(QList<NSIndexPath>{NSIndexPath{0, 1}});
    auto saved = std::make_shared<Document>();
    // Belongs to the document itself and serves as proof that the rest of the configuration
    // survives.
    saved->setThumbnailSizeTag(3);
    // The key matches the identifier given to show() further down, so a surviving entry would be
    // found and used there.
    saved->selectionDictionary().insert("defaults", stored);
    QByteArray archive = NSKeyedArchiver::archivedDataWithRootObject(saved, true, nullptr);
    // If the name were not in the archive, the replacement would change nothing and the test would
    // pass a healthy selection.
    ASSERT_TRUE(archive.contains("CollectionSelection"));
    // The new name differs in its last letter and has the same length, so nothing else in the
    // archive moves.
    archive.replace("CollectionSelection", "CollectionSelectiom"); // a class the decoder does not allow
    NSError error;
    const auto document = NSKeyedUnarchiver::unarchivedObjectOfClass<Document>(archive, &error);
    ASSERT_TRUE(document) << "the rest of the configuration is kept";
    EXPECT_EQ(document->thumbnailSizeTag(), 3);
    EXPECT_TRUE(document->selectionDictionary().isEmpty());
    // The entry is dropped but not silently: the document keeps a record of what failed to decode.
    EXPECT_FALSE(document->decodingIssues().isEmpty());

    // The later check expects name order, so the default sort order is pinned to 0 first.
    NSUserDefaults::standardUserDefaults().setInteger(0, kSortOrderDefaultKey);
    // The decoded document has to be in the window before makeGrid() builds the controller on it.
    window.doc = document;
    makeGrid();
    // Both files are rated 1, so the stored "at least 5" filter would have hidden both.
    const auto photos = folder("Defaults", {"b.jpg", "a.jpg"}, {1, 1});
    show(photos, "defaults"); // as the sidebar does: the selection is looked up, made afresh
    EXPECT_EQ(shownNames(), (QStringList{"a.jpg", "b.jpg"})) << "name order, nothing filtered out";
    EXPECT_TRUE(controller->enabledBrowserFilters().isEmpty());
    EXPECT_EQ(statusText(), "2 items shown");
    EXPECT_EQ(controller->thumbnailHeight(), 180);
    // The selection made for it afresh has the defaults and takes new choices.
    const auto made = window.doc->collectionSelectionForSelectionIdentifier("defaults", false);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->sortOrder(), 0);
    EXPECT_FALSE(made->filtersOn());
    controller->sortChanged(1);
    // The object fetched earlier shows the new order, so the controller works on the document's
    // own selection and not on a copy.
    EXPECT_EQ(made->sortOrder(), 1);
    NSUserDefaults::standardUserDefaults().removeObjectForKey(kSortOrderDefaultKey);
}

// A path at or past the end of the displayed list (a remembered primary of a folder that lost
// files, a right click on a cell of the previous result) names no asset.
TEST_F(GridControllerTest, PathsAtOrPastTheEndNameNoAsset)
{
    makeGrid();
    show(folder("Range", {"a.jpg", "b.jpg", "c.jpg"}), "range");
    grid->reloadData();
    // Turns a missing asset into the word "none", so that the table can hold both outcomes.
    const auto name = [](const std::shared_ptr<PHAsset>& asset) {
        return asset ? QFileInfo(asset->localIdentifier()).fileName() : QString("none");
    };
    const struct {
        // With three files, items 0 to 2 are valid. Item 3 is the first one past the end, LONG_MAX
        // would overflow a check that adds to the item, and -1 lies before the start.
        long item;
        QString asset;
    } cases[] = {{0, "a.jpg"}, {2, "c.jpg"}, {3, "none"}, {4, "none"}, {LONG_MAX, "none"}, {-1, "none"}};
    for (const auto& c : cases) {
        // An out-of-range path may be stored as the primary selection; it is the lookup of the
        // asset that must check the range.
        controller->setPrimarySelection(NSIndexPath{0, c.item});
        EXPECT_EQ(name(controller->primarySelectionAsset()), c.asset) << c.item;
    }

    const NSRect last = grid->frameForItemAtIndex(2);
    // Aims at the middle of the third cell. Converting to a null view gives window coordinates,
    // which is what a mouse event carries.
    NSEvent rightClick = NSEvent::mouseEvent(
        NSEventTypeRightMouseDown,
        grid->convertPointToView({last.origin.x + last.size.width / 2, last.origin.y + last.size.height / 2}, nullptr), 0,
        0, nullptr, 1);
    // Asking for the menu records the clicked cell as the contextual item, without opening a menu.
    grid->menuForEvent(&rightClick);
    ASSERT_EQ(name(controller->contextualPrimarySelectionAsset()), "c.jpg");
    // The same identifier now shows one file, while the contextual path still says item 2. The
    // checks below must find nothing instead of reading past the end.
    show(folder("Range", {"a.jpg"}), "range");
    EXPECT_EQ(controller->assetCount(), 1);
    EXPECT_EQ(name(controller->contextualPrimarySelectionAsset()), "none");
    EXPECT_EQ(controller->contextualCount(), 0);
    EXPECT_TRUE(controller->currentlySelectedAssetsSetAndLastItem(nullptr).isEmpty());
    // Lets work that is still queued run while the grid and the window exist.
    dispatch_main_queue_drain();
}

// The indexing overlay of a Photos window: shown while the first ratings-and-flags check runs
// and the user has asked for the rating albums (the key's presence counts, not its value).
TEST_F(GridControllerTest, IndexingOverlayOfPhotosWindows)
{
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);
    const bool complete = manager()->completedInitialRatingsAndFlagCheck();
    // The expectation in the first row rests on this; with the check already done, no row would
    // show the overlay.
    ASSERT_FALSE(complete) << "a fresh store has not run its first check";
    const struct {
        bool photos;
        bool keyPresent;
        bool shown;
    } cases[] = {
        {true, true, !complete},
        {true, false, false},
        {false, true, false},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        // Set once more because the fixture has just been rebuilt for this row.
        PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);
        if (c.keyPresent)
            NSUserDefaults::standardUserDefaults().setBool(false, "Maintain Ratings and Flagged Albums");
        else
            NSUserDefaults::standardUserDefaults().removeObjectForKey("Maintain Ratings and Flagged Albums");
        makeGrid(c.photos);
        // Hidden by hand first, so an overlay that is visible afterwards was shown by
        // setupPHSpinner().
        overlay->setHidden(true);
        controller->setupPHSpinner();
        EXPECT_EQ(!overlay->isHidden(), c.shown) << c.photos << c.keyPresent;
        // Posted without a sender, unlike the album notifications. The overlay must be hidden
        // afterwards in every row, whether it was shown or not.
        NSNotificationCenter::defaultCenter().postNotificationName("Flag and Rating Indexing Has Completed");
        dispatch_main_queue_drain();
        EXPECT_TRUE(overlay->isHidden());
    }
    NSUserDefaults::standardUserDefaults().removeObjectForKey("Maintain Ratings and Flagged Albums");
}
