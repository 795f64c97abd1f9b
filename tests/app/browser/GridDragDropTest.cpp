// Drag and drop in a Photos window's grid, as a person does it: a thumbnail pressed and
// pulled onto another one by the scripted drag loop, over an album of a stand-in library.
#include "tests/app/browser/GridFixture.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "app/browser/MacCollectionViewItem.h"
#include "app/library/CollectionSelection.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSDragging.h"
#include "platform/appkit/NSPasteboard.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHAssetCollectionChangeRequest.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "tests/platform/appkit/AppKitTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QTest>

namespace lumora::test {
namespace {

// Sends simulated mouse events and scripted drags to a grid showing an album of eight imported
// photos, then checks what a drag carries and where a drop puts the photos. SetUp builds the
// library and album on disk, and openAlbum puts the grid into a window, which has to happen before
// a test drags or asks the controller anything. A photo's number is its position in `photos`;
// albumOrder reads those numbers from the library and shownOrder from the controller, so a test
// can tell a stored change from a displayed one.
constexpr int kPhotos = 8;

class GridDragDropTest : public GridTest {
protected:
    void SetUp() override
    {
        GridTest::SetUp();
        NSApplication::sharedApplication();
        // Skipping here leaves SetUp before a library or album exists. TearDown still runs, which
        // works because `window_` starts as null and deleting null does nothing.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs a display (run under Xvfb)";
        // Cleared before and again after the test, so a sort order stored by one test can't decide
        // the order another one starts with.
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kSortOrderDefaultKey);
        libraryPath = home() + "/Drag.photoslibrary";
        NSError error;
        ASSERT_TRUE(PhotosTool::createLibrary(libraryPath, &error));
        QDir().mkpath(home() + "/staging");
        QStringList files;
        QImage image(64, 48, QImage::Format_RGB32);
        for (int n = 0; n < kPhotos; ++n) {
            // Hues step by 40, so photos 0 to 7 get 0 to 280 and differ from each other. Hue must
            // stay below 360, which this formula keeps up to n = 8.
            image.fill(QColor::fromHsv(n * 40, 200, 220));
            files << home() + QStringLiteral("/staging/P_%1.jpg").arg(n);
            ASSERT_TRUE(image.save(files.last(), "JPG", 90));
        }
        // The tests take position n of the returned identifiers as photo n, so the files are
        // listed in that same order.
        photos = PhotosTool::importFiles(libraryPath, files, {}, &error);
        ASSERT_EQ(photos.size(), kPhotos);
        albumId = PhotosTool::createAlbum(libraryPath, "Coast", QString(), &error);
        ASSERT_TRUE(PhotosTool::addToAlbum(libraryPath, albumId, photos, &error));
        // The path is set before the shared library is reset, so that the one used from here on
        // belongs to this test's folder. The album is fetched after both for the same reason.
        PHPhotoLibrary::setLibraryPath(libraryPath);
        PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
        PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);
        PhotoLibrary::resetSharedPhotoLibraryForTesting();
        PhotoLibrary::setLibraryIndexCompleteForTesting(true);
        album = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({ albumId }, nullptr)
                    ->firstObject();
        ASSERT_TRUE(album);
    }
    void TearDown() override
    {
        // The controller goes before the window whose views it works with. Deleting the window
        // takes its child views along, so the fixture's pointers to them are nulled before the
        // base TearDown runs.
        controller.reset();
        delete window_;
        grid = nullptr;
        status = nullptr;
        message = nullptr;
        statusView = nullptr;
        // An empty optional takes back the forced index state from SetUp. Like the library path
        // below, it is static and would otherwise last into the next test.
        PhotoLibrary::setLibraryIndexCompleteForTesting(std::nullopt);
        PhotoLibrary::resetSharedPhotoLibraryForTesting();
        PHPhotoLibrary::setLibraryPath(QString());
        PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kSortOrderDefaultKey);
        GridTest::TearDown();
    }
    // Sized to fit inside the 800 by 410 scroll view that openAlbum wraps around it.
    MacCollectionView* newGrid() override { return new MacCollectionView(NSMakeRect(0, 0, 780, 400)); }

    /// The album in a Photos window (or, with `photosWindow` NO, as a folder window would be).
    void openAlbum(const std::shared_ptr<PHAssetCollection>& shown, bool photosWindow = true)
    {
        window_ = new NSWindow(NSMakeRect(50, 50, 800, 440));
        makeGrid(photosWindow);
        // Starting at 30 with a height of 410, the scroll view reaches the 440 the window was made
        // with and leaves a strip 30 high free at the other end.
        auto* scroll = new NSScrollView(NSMakeRect(0, 30, 800, 410));
        scroll->setDocumentView(grid);
        window_->contentView()->addSubview(scroll);
        for (NSView* part : std::initializer_list<NSView*> { statusView, status, message })
            window_->contentView()->addSubview(part);
        controller->viewWillAppear();
        // The album becomes the controller's selection, and the document is asked for its
        // selection object, before the album's photos are handed over.
        controller->setSelectionIdentifier(shown->localIdentifier());
        window.doc->collectionSelectionForSelectionIdentifier(shown->localIdentifier(), true);
        controller->setFetchResult(PHAsset::fetchAssetsInAssetCollection(shown, nullptr), shown, false, {});
        window_->makeKeyAndOrderFront(nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        // Photos can arrive after setFetchResult returns, so a test gets control only once the
        // controller counts some. An empty album would time out here.
        ASSERT_TRUE(waitFor([&] { return controller->assetCount() > 0; }));
        settle();
    }
    void settle()
    {
        // Handling Qt events can queue work on the main queue and the other way round, so both are
        // emptied in turns. Five rounds is a fixed number and not a condition; results that may
        // take longer are awaited with waitFor.
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            dispatch_main_queue_drain();
        }
    }
    /// The photo numbers in the library's album order.
    QList<int> albumOrder() const
    {
        QList<int> order;
        // Fetched anew on each call, so the answer is what the library holds now, whatever the
        // grid shows. An identifier that isn't in `photos` would appear as -1.
        const auto members = PHAsset::fetchAssetsInAssetCollection(album, nullptr);
        for (qsizetype i = 0; i < members->count(); ++i)
            order << int(photos.indexOf(members->localIdentifierAtIndex(i)));
        return order;
    }
    QList<int> shownOrder() const
    {
        QList<int> order;
        // This result follows the current sort and filter, so it can be shorter than the album or
        // ordered differently. With no result yet, the loop's check gives an empty list.
        const auto shown = controller->filteredFetchResult();
        for (qsizetype i = 0; shown && i < shown->count(); ++i)
            order << int(photos.indexOf(shown->localIdentifierAtIndex(i)));
        return order;
    }
    QPoint centreOf(long item) const
    {
        const NSRect frame = grid->frameForItemAtIndex(item);
        const double height = grid->frame().size.height;
        // Qt counts y from the top, while a view that isn't flipped counts it from the bottom. In
        // a grid 400 high, an unflipped item at y 300 with height 80 has its centre at 400 - 300 -
        // 40 = 60 from the top.
        const QPoint local(int(frame.origin.x + frame.size.width / 2),
            int(grid->isFlipped() ? frame.origin.y + frame.size.height / 2
                                  : height - frame.origin.y - frame.size.height / 2));
        return grid->mapToGlobal(local);
    }
    /// Selects `items`, presses the first one's thumbnail and pulls it along to `target`.
    void drag(const QList<long>& items, long target, appkit_test::ScriptedDragLoop& loop)
    {
        NSIndexPathSet paths;
        for (long item : items)
            paths.insert({ 0, item });
        // Selecting first matters because a drag of several photos starts from a press on just one
        // of them.
        controller->selectIndexPaths(paths, NSIndexPath { 0, items.first() }, 0, true);
        settle();
        NSCollectionViewItem* pressed = grid->itemAtIndexPath({ 0, items.first() });
        ASSERT_TRUE(pressed && pressed->view());
        QWidget* view = pressed->view();
        // The events go straight to the thumbnail's own view, so the global centre is turned into
        // that view's coordinates. The drag loop's path stays global.
        const QPoint at = view->mapFromGlobal(centreOf(items.first()));
        loop.path = { centreOf(items.first()), centreOf(target) };
        QTest::mousePress(view, Qt::LeftButton, {}, at);
        // This short move only has to turn the press into a drag. The way to the target comes from
        // `loop.path`, set beforehand because the loop runs inside this call.
        QTest::mouseMove(view, at + QPoint(0, 10));
        // Lets the button go so that a second drag in the same test starts from a fresh press.
        QTest::mouseRelease(view, Qt::LeftButton, {}, at + QPoint(0, 10));
        settle();
    }
    bool waitForAlbum(const QList<int>& order)
    {
        // Both orders have to match at the same moment. The library may already hold the new order
        // while the grid still shows the old one.
        return waitFor([&] { return albumOrder() == order && shownOrder() == order; });
    }

    QString libraryPath;
    QStringList photos;
    QString albumId;
    std::shared_ptr<PHAssetCollection> album;
    // Owned by the fixture and deleted in TearDown. The base fixture's `window` is another object:
    // it carries the document and the `photos` flag.
    NSWindow* window_ = nullptr;
};

TEST_F(GridDragDropTest, TheDragCarriesTheAssetItsIndexAndTheOriginalFile)
{
    openAlbum(album);
    QStringList formats;
    QList<QUrl> urls;
    NSDragOperation outside = NSDragOperationNone;
    appkit_test::ScriptedDragLoop unused; // its loop is replaced by one that looks at the data
    // The mime data is read while the drag is under way and copied into the locals above, since
    // the checks come after the drag has ended.
    NSDraggingSession::setDragLoop([&](QDrag& drag, Qt::DropActions, Qt::DropAction) {
        formats = drag.mimeData()->formats();
        urls = drag.mimeData()->urls();
        if (NSDraggingSession* session = NSDraggingSession::sessionForMimeData(drag.mimeData()))
            outside = session->sourceOperationMask(NSDraggingContextOutsideApplication);
        EXPECT_TRUE(controller->indexPathsBeingDragged().has_value());
        // Reports that no target took the drag, so the album stays as it is.
        return Qt::IgnoreAction;
    });
    drag({ 2 }, 5, unused);
    // The installed loop refers to this test's local variables, so it is removed before they go
    // out of scope.
    NSDraggingSession::setDragLoop({});
    EXPECT_TRUE(formats.contains("com.orvane.asset")) << qPrintable(formats.join(", "));
    EXPECT_TRUE(formats.contains("com.orvane.index"));
    EXPECT_TRUE(formats.contains("text/uri-list"));
    ASSERT_EQ(urls.size(), 1);
    // A path inside the library shows that the drag offers the stored original and not the staging
    // file it was imported from.
    EXPECT_TRUE(urls.first().toLocalFile().startsWith(libraryPath)) << qPrintable(urls.first().toString());
    EXPECT_TRUE(QFileInfo(urls.first().toLocalFile()).isFile());
    EXPECT_EQ(outside, NSDragOperationCopy) << "other applications never move an original";
    EXPECT_FALSE(controller->indexPathsBeingDragged().has_value()) << "cleared when the drag ends";

    // The item written for a shown photo, and none beyond the grid.
    const auto item = controller->pasteboardWriterForItemAtIndexPath(grid, { 0, 3 });
    ASSERT_TRUE(item);
    EXPECT_EQ(item->stringForType("com.orvane.asset"), photos[3]);
    // Items run from 0 to 7, so index 8 is the first one past the end.
    EXPECT_EQ(controller->pasteboardWriterForItemAtIndexPath(grid, { 0, kPhotos }), nullptr);
}

TEST_F(GridDragDropTest, ADropOntoAThumbnailGoesBeforeItWithUndoAndRedo)
{
    openAlbum(album);
    appkit_test::ScriptedDragLoop loop;
    drag({ 1, 2 }, 5, loop);
    EXPECT_EQ(loop.drags, 1);
    // Taking 1 and 2 out leaves 0, 3, 4, 5, 6, 7, and putting them back in front of 5 gives this
    // order.
    const QList<int> moved { 0, 3, 4, 1, 2, 5, 6, 7 };
    ASSERT_TRUE(waitForAlbum(moved)) << "album " << testing::PrintToString(albumOrder());
    NSUndoManager* undo = window_->undoManager();
    // Gives work still queued after the move a chance to run before the undo manager is asked.
    settle();
    ASSERT_TRUE(undo->canUndo());
    EXPECT_EQ(undo->undoActionName(), "Rearrange Album");
    undo->undo();
    ASSERT_TRUE(waitForAlbum({ 0, 1, 2, 3, 4, 5, 6, 7 }));
    EXPECT_EQ(undo->redoActionName(), "Rearrange Album");
    undo->redo();
    ASSERT_TRUE(waitForAlbum(moved));
    EXPECT_TRUE(m_alerts->messages.isEmpty());
}

TEST_F(GridDragDropTest, DestinationsFollowTheDroppedBeforePhoto)
{
    openAlbum(album);
    const struct {
        QList<long> dragged;
        // An item index in the grid as it was before the move. Dragged photos in front of it shift
        // the place of insertion: for 0 and 4 dropped before 3, only 0 lies in front, so the block
        // lands at 3 - 1 = 2.
        long before;
        QList<int> order;
    } cases[] = {
        { { 1, 2 }, 5, { 0, 3, 4, 1, 2, 5, 6, 7 } }, { { 6 }, 2, { 0, 1, 6, 2, 3, 4, 5, 7 } },
        { { 0, 4 }, 3, { 1, 2, 0, 4, 3, 5, 6, 7 } },
        { { 2, 3 }, 4, { 0, 1, 2, 3, 4, 5, 6, 7 } }, // a block dropped just after itself stays
        { { 0 }, 8, { 1, 2, 3, 4, 5, 6, 7, 0 } }, // below the last photo: to the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.dragged));
        // Each case starts from the album's original order.
        NSError error;
        ASSERT_TRUE(PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(
            [&] {
                auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(album);
                // Taking the photos out and adding them again in one change rebuilds the album
                // whatever the previous case left. The wait below confirms the order 0 to 7.
                request->removeAssets(
                    PHAsset::fetchAssetsWithLocalIdentifiers(photos, nullptr)->allObjects());
                request->addAssets(PHAsset::fetchAssetsWithLocalIdentifiers(photos, nullptr)->allObjects());
            },
            &error));
        // The change above went straight to the library, so the controller is told to fetch again.
        // The move takes grid indexes, which mean the right photos only once the grid shows the
        // restored order.
        controller->invalidateFetchResultWithReindex(false, false, {});
        ASSERT_TRUE(waitForAlbum({ 0, 1, 2, 3, 4, 5, 6, 7 }));
        QList<NSIndexPath> paths;
        for (long item : c.dragged)
            paths << NSIndexPath { 0, item };
        // Calls the move directly without a mouse, which also allows index 8, where there is no
        // thumbnail to drop on.
        ASSERT_TRUE(controller->moveAssetsAtIndexes(c.dragged, { 0, c.before }, paths));
        EXPECT_TRUE(waitForAlbum(c.order)) << testing::PrintToString(albumOrder());
    }
}

TEST_F(GridDragDropTest, TheSortAlertThenTheDropInAlbumOrder)
{
    openAlbum(album);
    controller->sortChanged(1);
    ASSERT_TRUE(waitFor([&] { return controller->collectionSelection()->sortOrder() == 1; }));
    settle();
    // Sorting changes only what is shown, so this is still the album's own order. It serves to
    // prove that the refused drop moved nothing and, later, that the grid is back in album order.
    const QList<int> before = albumOrder();
    appkit_test::ScriptedDragLoop loop;
    drag({ 0 }, 3, loop);
    ASSERT_EQ(m_alerts->messages.size(), 1);
    EXPECT_EQ(m_alerts->messages.first(),
        localizedString("Cannot rearrange unless album sort is Sort by Album Order"));
    EXPECT_EQ(albumOrder(), before);
    EXPECT_FALSE(window_->undoManager()->canUndo());

    controller->sortChanged(0);
    ASSERT_TRUE(waitFor([&] { return shownOrder() == before; }));
    settle();
    drag({ 0 }, 3, loop);
    ASSERT_TRUE(waitForAlbum({ 1, 2, 0, 3, 4, 5, 6, 7 }));
    // Still the one alert from the first attempt, so the second drop went through without another.
    EXPECT_EQ(m_alerts->messages.size(), 1);
}

TEST_F(GridDragDropTest, AFilteredRearrangementMovesTheRightPhotosInTheLibrary)
{
    // Odd photos rated four stars; the grid shows 1, 3, 5, 7.
    openAlbum(album);
    const auto members = PHAsset::fetchAssetsInAssetCollection(album, nullptr);
    // The album is still in its original order, so index i is also the photo's number.
    for (qsizetype i = 1; i < members->count(); i += 2)
        manager()->phMetadataDBManager()->setAssetRating(members->objectAtIndex(i), 4, true);
    bool filtered = false;
    controller->filtersChangedWithFilterCopy(
        { std::shared_ptr<BrowserFilter>(ratingAtLeast(4)) }, true, false, [&](bool) { filtered = true; });
    // Waits for the callback and the shown photos together, since the drag below uses positions in
    // the filtered grid.
    ASSERT_TRUE(waitFor([&] {
        return filtered && shownOrder() == QList<int> { 1, 3, 5, 7 };
    })) << testing::PrintToString(shownOrder());
    settle();
    appkit_test::ScriptedDragLoop loop;
    // Items 3 and 1 are positions among the shown photos 1, 3, 5, 7. Read as album positions they
    // would put photo 3 before photo 1 instead. The hidden photos 0, 2, 4 and 6 keep their order
    // among themselves.
    drag({ 3 }, 1, loop); // photo 7 before photo 3
    ASSERT_TRUE(waitFor([&] {
        return albumOrder() == QList<int> { 0, 1, 2, 7, 3, 4, 5, 6 };
    })) << testing::PrintToString(albumOrder());
    ASSERT_TRUE(waitFor([&] { return shownOrder() == QList<int> { 1, 7, 3, 5 }; }));
}

TEST_F(GridDragDropTest, SmartAlbumsFolderWindowsAndForeignDragsChangeNothing)
{
    openAlbum(album);
    appkit_test::ScriptedDragLoop loop;
    // A drag from another application carrying the grid's own types.
    QMimeData foreign;
    // The type names match the grid's own, but no dragging session of this grid produced the data.
    // Matching types alone must not be enough to move a photo.
    foreign.setData("com.orvane.asset", photos[0].toUtf8());
    foreign.setData("com.orvane.index",
        NSKeyedArchiver::archivedDataWithRootObject(QVariant(qlonglong(0)), false, nullptr));
    foreign.setUrls({ QUrl::fromLocalFile(home() + "/staging/P_0.jpg") });
    const Qt::DropAction done
        = appkit_test::scriptedDrag(&foreign, Qt::CopyAction | Qt::MoveAction, { centreOf(0), centreOf(4) });
    EXPECT_EQ(done, Qt::IgnoreAction);
    settle();
    // The extra parentheses keep the commas inside the braces from being read as separators
    // between the macro's arguments.
    EXPECT_EQ(albumOrder(), (QList<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
    EXPECT_FALSE(window_->undoManager()->canUndo());

    // A damaged index in our own drag refuses the whole drop.
    auto damaged = std::make_shared<NSPasteboard>("damaged");
    auto item = NSPasteboardItem::item();
    item->setDataForType("not an archive", "com.orvane.index");
    damaged->writeObjects({ item });
    EXPECT_FALSE(controller->acceptDrop(grid, nullptr, { 0, 2 }, NSCollectionViewDropBefore));

    // Folder windows and smart albums refuse every drop.
    NSIndexPath proposed { 0, 2 };
    NSCollectionViewDropOperation operation = NSCollectionViewDropOn;
    // Both pointers are in and out: the call may rewrite the proposed position and operation, as
    // the next check shows for the operation.
    EXPECT_EQ(controller->validateDrop(grid, nullptr, &proposed, &operation), NSDragOperationCopy);
    EXPECT_EQ(operation, NSCollectionViewDropBefore) << "onto an item becomes before it";
    window.photos = false;
    EXPECT_EQ(controller->validateDrop(grid, nullptr, &proposed, &operation), NSDragOperationNone);
    EXPECT_FALSE(controller->canDragItemsAtIndexPaths(grid, { { 0, 1 } }, nullptr));
    // Set back so that the refusal below is due to the smart album and not to the folder window.
    window.photos = true;
    const auto smart = PHAssetCollection::fetchAssetCollectionsWithType(
        PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtypeAny, nullptr);
    // The check runs only when the library offers a smart album.
    if (smart && smart->count() > 0) {
        controller->setFetchResult(PHAsset::fetchAssetsInAssetCollection(smart->firstObject(), nullptr),
            smart->firstObject(), false, {});
        settle();
        EXPECT_EQ(controller->validateDrop(grid, nullptr, &proposed, &operation), NSDragOperationNone);
    }
}

} // namespace
} // namespace lumora::test
