/*
 * Drives a real grid window through scrolling, selecting, sorting, filtering and keyboard focus,
 * and compares what is on screen with what was put in. Each test photo is a flat colour computed
 * from its number, so a pixel grabbed from a cell tells whether the right photo is drawn there.
 * The fixture opens the window with the thumbnail queue suspended; a test then stores thumbnails
 * for the visible cells and checks their colours, and has to store again after a scroll, sort or
 * filter brings other cells into view. The settle helper runs queued work between steps, while
 * results that arrive later are waited for. The focus tests call the controller's timer method
 * directly instead of waiting for it to fire.
 */
#include "tests/app/browser/GridFixture.h"

#include "app/browser/MacCollectionViewItem.h"
#include "app/library/CollectionSelection.h"
#include "app/shell/document/SidebarServices.h"
#include "platform/foundation/NSUserDefaults.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/MetadataCacheEntry.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "LumoraExtension/workspace/ImageView.h"
#include "LumoraExtension/panels/AdjustmentSlider.h"
#include "LumoraExtension/panels/ParameterTextField.h"
#include "platform/appkit/NSDatePicker.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSTextView.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSClipView.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/NSOperationQueue.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "platform/photos/PHFetchResult.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

constexpr int kCount = 10000;

/// The colour file n is drawn in: hues spread so that neighbours differ clearly.
QColor colourOf(int n) { return QColor::fromHsv((n * 37) % 360, 220, 230); }

// Takes the digits after the four characters of "IMG_": "/x/IMG_42.jpg" has the base name "IMG_42"
// and gives 42. A name without digits there gives 0, so this suits the folder files; library
// photos go through photoNumbers.
int numberOf(const std::shared_ptr<PHAsset>& asset)
{
    return QFileInfo(asset->localIdentifier()).completeBaseName().mid(4).toInt();
}

// Owns the window and tracks the process-wide state a test touches, so that TearDown can undo it
// whether the test ran to its end, stopped at a failed assertion or was skipped.
class GridWindowTest : public GridTest {
protected:
    void SetUp() override
    {
        GridTest::SetUp();
        NSApplication::sharedApplication();
        // Skipping here keeps the test body from running, but TearDown still runs, so it has to
        // cope with a controller and a window that were never made.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs a display (run under Xvfb)";
    }
    void TearDown() override
    {
        // openWindow left the queue suspended, and a suspended queue starts nothing, so it is
        // resumed before the wait. Cancelling first drops requests that nobody needs, and waiting
        // ensures that none is still running when the controller and the views go.
        if (controller && controller->thumbnailLoadingQueue()) {
            controller->thumbnailLoadingQueue()->setSuspended(false);
            controller->thumbnailLoadingQueue()->cancelAllOperations();
            controller->thumbnailLoadingQueue()->waitUntilAllOperationsAreFinished();
        }
        // The thumbnail cache is shared by the whole process, so what a test stored would
        // otherwise still be there for the next one.
        for (const auto& asset : cached)
            ThumbnailCache::sharedThumbnailCache().removeAllCacheEntriesForAsset(asset);
        // The controller works on the grid and the labels, so it goes before the window that
        // deletes them. The pointers are then cleared because they would dangle.
        controller.reset();
        delete window_; // with the grid, the status text and the message
        grid = nullptr;
        status = nullptr;
        message = nullptr;
        statusView = nullptr;
        // A filled photoNumbers marks a test that used a library. The map is filled before the
        // test first points the shared libraries elsewhere, so an assertion that fails in between
        // cannot leave that change behind.
        if (!photoNumbers.isEmpty()) {
            PhotoLibrary::setLibraryIndexCompleteForTesting(std::nullopt);
            PhotoLibrary::resetSharedPhotoLibraryForTesting();
            PHPhotoLibrary::setLibraryPath(QString());
            PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
        }
        GridTest::TearDown();
    }
    MacCollectionView* newGrid() override { return new MacCollectionView(NSMakeRect(0, 0, 1180, 740)); }

    /// 10,000 small JPEGs created (and dated) in an order unlike their names; every 7th
    /// rated four stars.
    QString makeFolder()
    {
        const QString directory = home() + "/Ten Thousand";
        QDir().mkpath(directory);
        QImage image(64, 48, QImage::Format_RGB32);
        const QDateTime base = QDateTime::fromSecsSinceEpoch(1'500'000'000);
        for (int k = 0; k < kCount; ++k) {
            // 7919 and 10000 share no factor, so the numbers 0 to 9999 each come up once, in
            // scrambled order: k = 0, 1, 2 gives n = 0, 7919, 5838.
            const int n = int((qint64(k) * 7919) % kCount);
            image.fill(colourOf(n));
            const QString path = directory + QStringLiteral("/IMG_%1.jpg").arg(n);
            // An ASSERT macro needs a function returning void, so the failure is recorded and the
            // loop left; the caller's count of assets then stops the test.
            if (!image.save(path, "JPG", 95)) {
                ADD_FAILURE() << "cannot write " << qPrintable(path);
                break;
            }
            // Saving has closed the file, and setFileTime needs an open one. Files are dated one
            // second apart in creation order, so no two share a date and sorting by date has one
            // right answer.
            QFile file(path);
            file.open(QIODevice::ReadWrite);
            file.setFileTime(base.addSecs(k), QFileDevice::FileModificationTime);
        }
        return directory;
    }

    // For a folder's collection; the photos flag stays false.
    void openWindow(const std::shared_ptr<PHURLAssetCollection>& collection)
    {
        openWindow([&] { show(collection, "ten thousand"); });
    }

    /// The window with its grid, status bar and message; `showContainer` hands the grid what
    /// it shows once its view appeared.
    void openWindow(const std::function<void()>& showContainer, bool photos = false)
    {
        // The window is 800 high: the lowest 30 points hold the status bar and the scroll view
        // takes the 770 above. The coordinates count from the bottom, as in AppKit.
        window_ = new NSWindow(NSMakeRect(50, 50, 1200, 800));
        makeGrid(photos);
        // The test stores the thumbnails itself (storeVisibleThumbnails) and checks the
        // placeholders before it does: the grid's own requests wait, or the refresh pass would
        // hand the cells their files' thumbnails whenever opening the window outlasts it.
        controller->thumbnailLoadingQueue()->setSuspended(true);
        scroll = new NSScrollView(NSMakeRect(0, 30, 1200, 770));
        scroll->setHasVerticalScroller(true);
        scroll->setDocumentView(grid);
        window_->contentView()->addSubview(scroll);
        statusView->setFrame(NSMakeRect(0, 0, 1200, 30));
        window_->contentView()->addSubview(statusView);
        status->setFrame(NSMakeRect(10, 5, 600, 20));
        window_->contentView()->addSubview(status);
        message->setFrame(NSMakeRect(500, 400, 200, 20));
        window_->contentView()->addSubview(message);
        // The controller is told that its view appears before it receives any content, and the
        // content is in place before the window is ordered front. Waiting for exposure matters
        // because later steps grab pixels and send mouse events.
        controller->viewWillAppear();
        showContainer();
        window_->makeKeyAndOrderFront(nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        settle();
    }

    // Qt events and main-queue blocks can each schedule the other, so both are drained in turn for
    // five rounds. This does not wait for work on other threads; tests use waitFor for that.
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            dispatch_main_queue_drain();
        }
    }

    /// What the thumbnail loader will do: decode the visible files, store them, reload.
    void storeVisibleThumbnails()
    {
        // The paths are taken once, so the cells reloaded at the end are those whose thumbnails
        // were stored. Photos scrolled into view later still have none.
        NSIndexPathSet paths = grid->indexPathsForVisibleItems();
        for (const NSIndexPath& path : paths) {
            auto asset = controller->filteredFetchResult()->objectAtIndex(path.item);
            QImage image;
            // A folder photo is decoded from its file, whose path is its local identifier. A
            // library identifier is not a path, so the same flat colour is drawn again from the
            // photo's number.
            if (photoNumbers.isEmpty()) {
                image.load(asset->localIdentifier());
            } else {
                image = QImage(64, 48, QImage::Format_RGB32);
                image.fill(colourOf(numberFor(asset)));
            }
            ThumbnailCache::sharedThumbnailCache().setObject(NSCGImage::imageWithNSImage(image),
                                                             ThumbnailCache::thumbnailCacheKeyForAsset(asset, 160));
            // Remembered for TearDown. A photo visible at several calls is listed several times.
            cached.append(asset);
        }
        grid->reloadItemsAtIndexPaths(paths);
        settle();
    }

    /// The colour at the centre of the item's image on screen.
    QColor shownColour(const QImage& screen, long item)
    {
        // An item without a cell gives an invalid colour, which reads as black. That fails the
        // comparison with a photo, since each photo colour has its brightest channel at 230.
        auto* cell = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath({0, item}));
        if (!cell)
            return {};
        // The image rectangle counts y from the bottom of the cell and Qt from the top, so y is
        // flipped. In a cell 200 high with the image at y 40 and 100 high, the centre is 90 from
        // the bottom, and 200 - 40 - 50 = 110 from the top.
        const CGRect r = cell->imageViewRect();
        const double height = cell->view()->frame().size.height;
        const QPoint inCell(int(r.origin.x + r.size.width / 2), int(height - r.origin.y - r.size.height / 2));
        const QPoint at = cell->view()->mapTo(window_, inCell);
        // The grab is in device pixels while the mapped point is in logical ones: at a ratio of 2,
        // point (100, 50) is pixel (200, 100).
        return screen.pixelColor(at * screen.devicePixelRatio());
    }

    /// Every visible, fully realised cell shows the colour of the file at its place.
    void expectVisibleCellsShowTheirFiles(const char* where, int atLeast = 11)
    {
        // One grab serves all cells, so they are judged at the same moment.
        const QImage screen = window_->grab().toImage();
        int checked = 0;
        const NSRect visible = grid->visibleRect();
        for (const NSIndexPath& path : grid->indexPathsForVisibleItems()) {
            // A cell cut by the top or bottom edge is left out, because the centre of its image
            // may be out of sight.
            const NSRect f = grid->frameForItemAtIndex(path.item);
            if (f.origin.y < visible.origin.y || f.origin.y + f.size.height > visible.origin.y + visible.size.height)
                continue;
            // The expected colour comes from the photo the controller lists at this place, so a
            // cell still drawing another photo after a scroll or sort shows up. Hues step by 37
            // degrees and repeat after 360 numbers. The tolerance of 12 per channel leaves room
            // for JPEG and scaling losses.
            const QColor expected = colourOf(numberFor(controller->filteredFetchResult()->objectAtIndex(path.item)));
            const QColor seen = shownColour(screen, path.item);
            EXPECT_NEAR(seen.red(), expected.red(), 12) << where << " item " << path.item;
            EXPECT_NEAR(seen.green(), expected.green(), 12) << where << " item " << path.item;
            EXPECT_NEAR(seen.blue(), expected.blue(), 12) << where << " item " << path.item;
            ++checked;
        }
        // Without a minimum, a grid showing no cells would pass with nothing compared.
        EXPECT_GE(checked, atLeast) << where;
    }

    // Grows as the grid scrolls down; 0 is the top of the content.
    double scrollTop() const { return grid->visibleRect().origin.y; }

    /// The number a photo was drawn from: its file name in a folder, its import in a library.
    int numberFor(const std::shared_ptr<PHAsset>& asset) const
    {
        // An identifier that was not imported gives -1, which is no photo's number.
        return photoNumbers.isEmpty() ? numberOf(asset) : photoNumbers.value(asset->localIdentifier(), -1);
    }

    // Being empty or not also tells the helpers which kind of test is running, so a library test
    // has to fill it before it opens the window.
    QHash<QString, int> photoNumbers; // local identifier -> number, for a library's photos

    // The real window on screen, apart from the inherited `window`, whose doc and modal members
    // the tests use.
    NSWindow* window_ = nullptr;
    NSScrollView* scroll = nullptr;
    QList<std::shared_ptr<PHAsset>> cached;
};

} // namespace

TEST_F(GridWindowTest, TenThousandPhotosScrolledSortedAndFiltered)
{
    const QString directory = makeFolder();
    auto collection = PHURLAssetCollection::initWithContentsOfDirectory(directory, "Ten Thousand");
    ASSERT_TRUE(collection);
    QList<std::shared_ptr<PHAsset>> listed; // as the sidebar loads a folder
    for (const auto& asset : collection->assetDictionary())
        listed.append(asset);
    collection->loadWithFetchResult(PHURLFetchResult(listed));
    ASSERT_EQ(collection->assets().size(), kCount);
    // Ratings are written before the window opens. Numbers divisible by 7 get four stars, which
    // passes the three-star filter below and fails the six-star one.
    for (const auto& asset : collection->assets()) {
        const int n = numberOf(asset);
        if (n % 7 != 0)
            continue;
        auto entry = manager()->fbMetadataManager()->metadataForAsset(asset);
        entry->setRating(4);
        manager()->fbMetadataManager()->updateMetadataCacheEntry(entry);
    }
    // A sort order left in the defaults would decide how the window starts.
    NSUserDefaults::standardUserDefaults().removeObjectForKey(kSortOrderDefaultKey); // name order
    openWindow(collection);
    ASSERT_EQ(controller->assetCount(), kCount);
    EXPECT_EQ(status->stringValue(), "10,000 items shown");
    // Place and number agree only if digits are compared as numbers. Plain text order would run
    // IMG_0, IMG_1, IMG_10, IMG_100, IMG_1000 and put IMG_1005 at place 9.
    for (long i : {0L, 1L, 9L, 10L, 99L, 100L, 9999L})
        EXPECT_EQ(numberOf(controller->filteredFetchResult()->objectAtIndex(i)), i) << "IMG_9 before IMG_10";

    // Placeholders until the thumbnails are stored, then the photos' own colours.
    auto* first = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath({0, 0}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->cgImageView()->image(), controller->placeholderImage());
    storeVisibleThumbnails();
    expectVisibleCellsShowTheirFiles("top");

    // A click selects; the status bar counts it.
    auto* third = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath({0, 2}));
    const CGRect r = third->imageViewRect();
    // Aims at the centre of the image, not of the cell, with y flipped as in shownColour.
    QTest::mouseClick(third->view(), Qt::LeftButton, {},
                      QPoint(int(r.origin.x + r.size.width / 2), int(third->view()->height() - r.origin.y - r.size.height / 2)));
    settle();
    EXPECT_EQ(controller->selectionIndexSet(), (NSIndexPathSet{{0, 2}}));
    EXPECT_EQ(status->stringValue(), "1 item selected, 10,000 items shown");

    // The wheel, then the scroller's knob dragged to the middle and to the end.
    const double before = scrollTop();
    for (int i = 0; i < 10; ++i) {
        // An angle delta of -120 is one notch of a wheel turned down, so the loop scrolls ten
        // notches. The events go straight to the grid, wherever the real pointer is.
        QWheelEvent wheel(QPointF(400, 300), QPointF(grid->mapToGlobal(QPoint(400, 300))), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid, &wheel);
    }
    settle();
    EXPECT_GT(scrollTop(), before) << "the wheel scrolled down";
    // The scroll view can hold more than one scroll bar; the visible vertical one is the one to
    // drag.
    QScrollBar* bar = nullptr;
    for (QScrollBar* candidate : scroll->findChildren<QScrollBar*>())
        if (candidate->orientation() == Qt::Vertical && candidate->isVisible())
            bar = candidate;
    ASSERT_TRUE(bar);
    // Asks the style where the knob and the groove are, then drags the knob's centre. The option
    // is filled by hand because a scroll bar's own initStyleOption is protected.
    auto dragKnobTo = [&](double fraction) {
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.pageStep = bar->pageStep();
        const QRect knob = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
        const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
        const QPoint from = knob.center();
        // The knob's centre can travel the groove's height less one knob. With a groove of 700
        // from y 0 and a knob of 20, fraction 0.5 gives 10 + 340 = 350 and fraction 1 gives 690,
        // where the knob touches the end.
        const QPoint to(from.x(), groove.top() + knob.height() / 2 + int(fraction * (groove.height() - knob.height())));
        QTest::mousePress(bar, Qt::LeftButton, {}, from);
        // Moves in eight steps as a hand would; the eighth lands exactly on the target, so the
        // release adds no further movement.
        for (int step = 1; step <= 8; ++step)
            QTest::mouseMove(bar, from + (to - from) * step / 8);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
        settle();
    };
    const double contentHeight = grid->frame().size.height;
    dragKnobTo(0.5);
    // The top can scroll as far as the content height less the visible height, so that is what the
    // fraction is measured against. The knob moves by whole pixels and one pixel covers a long
    // stretch of the grid, hence the tolerance.
    EXPECT_NEAR(scrollTop() / (contentHeight - grid->visibleRect().size.height), 0.5, 0.05);
    storeVisibleThumbnails();
    expectVisibleCellsShowTheirFiles("middle");
    dragKnobTo(1.0);
    EXPECT_NEAR(scrollTop() + grid->visibleRect().size.height, contentHeight, 1.0);
    EXPECT_TRUE(grid->indexPathsForVisibleItems().count({0, kCount - 1}));
    storeVisibleThumbnails();
    expectVisibleCellsShowTheirFiles("end");
    // A picture to look at; no check reads it, and the next run overwrites it.
    window_->grab().save(QDir::tempPath() + "/grid-10000-end.png");

    // Newest and oldest first: ordered by date, not by name, and still the files' colours.
    for (int tag : {1, 2}) {
        // Tag 1 sorts newest first, 2 oldest first, and 0 goes back to the starting order.
        controller->sortChanged(tag);
        settle();
        const auto shown = controller->filteredFetchResult();
        ASSERT_EQ(shown->count(), kCount);
        // Two separate claims: neighbours are in date order, and the list is not simply the name
        // order again. By the dates given in makeFolder, oldest first has IMG_7919 at place 1.
        bool ordered = true, differsFromNames = false;
        for (long i = 1; i < kCount; ++i) {
            const auto a = shown->objectAtIndex(i - 1)->creationDate(), b = shown->objectAtIndex(i)->creationDate();
            ordered = ordered && (tag == 1 ? a >= b : a <= b);
            differsFromNames = differsFromNames || numberOf(shown->objectAtIndex(i)) != i;
        }
        EXPECT_TRUE(ordered) << tag;
        EXPECT_TRUE(differsFromNames) << tag;
        EXPECT_EQ(controller->selectionIndexSet().size(), 1u) << "the selected photo stays selected";
        storeVisibleThumbnails();
        expectVisibleCellsShowTheirFiles(tag == 1 ? "newest" : "oldest");
    }
    controller->sortChanged(0);
    settle();
    EXPECT_EQ(numberOf(controller->filteredFetchResult()->objectAtIndex(10)), 10);

    // At least three stars: every 7th photo.
    auto threeStars = ratingAtLeast(3);
    // The filter result is delivered through the callback, so the test waits for the flag before
    // it reads the controller.
    bool filtered = false;
    controller->filtersChangedWithFilterCopy({threeStars}, true, false, [&](bool) { filtered = true; });
    ASSERT_TRUE(waitFor([&] { return filtered; }));
    settle();
    // Multiples of 7 from 0 to 9996 are 9996 / 7 + 1 = 1429 photos, which leaves 8571 hidden.
    ASSERT_EQ(controller->assetCount(), 1429);
    for (long i : {0L, 1L, 2L, 1428L})
        EXPECT_EQ(numberOf(controller->filteredFetchResult()->objectAtIndex(i)) % 7, 0);
    // The photo clicked earlier is number 2, which the filter hides, yet the text still counts it
    // as selected. Just the start is compared, since a description of the filter follows.
    EXPECT_TRUE(status->stringValue().startsWith("1 item selected, 1,429 items shown, 8,571 hidden by filter: ")) << qPrintable(status->stringValue());
    // The grid was scrolled while it held far more rows, so the test goes to a known place before
    // it checks cells.
    grid->scrollToItemsAtIndexPaths({{0, 0}}, NSCollectionViewScrollPositionTop);
    settle();
    storeVisibleThumbnails();
    expectVisibleCellsShowTheirFiles("filtered");
    for (const NSIndexPath& path : grid->indexPathsForVisibleItems())
        if (auto* cell = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath(path))) {
            EXPECT_EQ(cell->ratingBadgeLabel()->stringValue(), "★★★★");
        }
    window_->grab().save(QDir::tempPath() + "/grid-10000-filtered.png");
    // Keeps the sort orders chosen above from reaching other tests.
    NSUserDefaults::standardUserDefaults().removeObjectForKey(kSortOrderDefaultKey);

    // Six stars hide everything.
    auto sixStars = std::make_shared<RatingFilter>(*threeStars);
    // The change is made on a copy, so the filter already handed to the controller stays as it
    // was. No photo here has more than four stars.
    sixStars->setRatingToCompare(6);
    // Still true from the first filter; without the reset the wait below would end at once.
    filtered = false;
    controller->filtersChangedWithFilterCopy({sixStars}, true, false, [&](bool) { filtered = true; });
    ASSERT_TRUE(waitFor([&] { return filtered; }));
    settle();
    EXPECT_EQ(controller->assetCount(), 0);
    EXPECT_FALSE(message->isHidden());
    EXPECT_EQ(message->stringValue(), "No items to show");
    EXPECT_TRUE(grid->indexPathsForVisibleItems().empty());
}

// A Photos window over an album of a library made with the tool: album order and the two date
// orders, stored thumbnails over the placeholders, a rating filter and the status bar.
TEST_F(GridWindowTest, PhotosAlbumSortedFilteredAndCounted)
{
    constexpr int kPhotos = 30;
    const QString libraryPath = home() + "/Grid.photoslibrary";
    NSError error;
    ASSERT_TRUE(PhotosTool::createLibrary(libraryPath, &error));
    const QString staging = home() + "/staging";
    QDir().mkpath(staging);
    QStringList files;
    QImage image(64, 48, QImage::Format_RGB32);
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'400'000'000);
    for (int n = 0; n < kPhotos; ++n) {
        image.fill(colourOf(n));
        files << staging + QStringLiteral("/P_%1.jpg").arg(n);
        ASSERT_TRUE(image.save(files.last(), "JPG", 95));
        // Dated in an order unlike both their numbers and the album's order.
        QFile file(files.last());
        file.open(QIODevice::ReadWrite);
        // Reads as ((n * 11) % 30) * 60, so the dates are whole minutes apart: photos 1, 2 and 3
        // are dated 11, 22 and 3 minutes after the base. 11 and 30 share no factor, so no two
        // dates are equal.
        file.setFileTime(base.addSecs((n * 11) % kPhotos * 60), QFileDevice::FileModificationTime);
    }
    const QStringList imported = PhotosTool::importFiles(libraryPath, files, {}, &error);
    // The identifiers are taken to come back in the order of the files, which is what ties each
    // one to its number and colour.
    ASSERT_EQ(imported.size(), kPhotos);
    for (int n = 0; n < kPhotos; ++n)
        photoNumbers.insert(imported[n], n);
    // Steps through the photos by 7, which shares no factor with 30: 0, 7, 14, 21, 28, 5 and so
    // on, each once. The album order thus differs from the import order as well as from the dates.
    QStringList albumOrder;
    for (int k = 0; k < kPhotos; ++k)
        albumOrder << imported[(k * 7) % kPhotos];
    const QString albumId = PhotosTool::createAlbum(libraryPath, "Colours", QString(), &error);
    ASSERT_FALSE(albumId.isEmpty());
    ASSERT_TRUE(PhotosTool::addToAlbum(libraryPath, albumId, albumOrder, &error));

    // The path is set before the shared library is reset, so that the instance made next opens the
    // new library. The index is declared complete by hand, and the test writes the ratings itself
    // further down.
    PHPhotoLibrary::setLibraryPath(libraryPath);
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);
    PhotoLibrary::resetSharedPhotoLibraryForTesting();
    PhotoLibrary::setLibraryIndexCompleteForTesting(true);
    const auto albums = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({albumId}, nullptr);
    ASSERT_EQ(albums->count(), 1);
    const auto album = albums->firstObject();
    const auto members = PHAsset::fetchAssetsInAssetCollection(album, nullptr);
    ASSERT_EQ(members->count(), kPhotos);

    NSUserDefaults::standardUserDefaults().removeObjectForKey(kSortOrderDefaultKey);
    openWindow(
        [&] {
            // The album is made the current selection, in the controller and in the document,
            // before its photos are handed over.
            controller->setSelectionIdentifier(albumId);
            window.doc->collectionSelectionForSelectionIdentifier(albumId, true);
            controller->setFetchResult(members, album, false, {});
        },
        true);
    // The photos may be listed only after openWindow returns, so their number is waited for before
    // order and text are checked.
    ASSERT_TRUE(waitFor([&] { return controller->assetCount() == kPhotos; }));
    settle();
    EXPECT_EQ(status->stringValue(), "30 items shown");
    QStringList shown;
    for (qsizetype i = 0; i < kPhotos; ++i)
        shown << controller->filteredFetchResult()->localIdentifierAtIndex(i);
    EXPECT_EQ(shown, albumOrder) << "the album's own order";

    auto* first = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath({0, 0}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->cgImageView()->image(), controller->placeholderImage());
    // Makes sure the colour check can tell a placeholder from a photo. The first photo is number
    // 0, with hue 0 and saturation 220; a grey pixel has hue -1 and saturation 0, so the two would
    // differ by 221.
    const QColor placeholder = shownColour(window_->grab().toImage(), 0);
    const QColor own = colourOf(numberFor(controller->filteredFetchResult()->objectAtIndex(0)));
    EXPECT_GT(std::abs(placeholder.hue() - own.hue()) + std::abs(placeholder.saturation() - own.saturation()), 40)
        << "a placeholder is not the photo";
    storeVisibleThumbnails();
    // Asks for at least 15 of the 30 photos, so the check does not depend on all of them fitting
    // in the window.
    expectVisibleCellsShowTheirFiles("album order", kPhotos / 2);

    for (int tag : {1, 2}) {
        controller->sortChanged(tag);
        // Polled until the new order is in place, so a missing or partial result counts as not
        // ready. The comparison is strict, which works because all dates differ.
        const auto byDate = [&] {
            const auto r = controller->filteredFetchResult();
            if (!r || r->count() != kPhotos)
                return false;
            for (qsizetype i = 1; i < kPhotos; ++i) {
                const auto a = r->objectAtIndex(i - 1)->creationDate(), b = r->objectAtIndex(i)->creationDate();
                if (tag == 1 ? a <= b : a >= b)
                    return false;
            }
            return true;
        };
        ASSERT_TRUE(waitFor(byDate)) << tag;
        settle();
        QStringList ids;
        for (qsizetype i = 0; i < kPhotos; ++i)
            ids << controller->filteredFetchResult()->localIdentifierAtIndex(i);
        // Shows that the date order replaced the album's own instead of happening to match it.
        EXPECT_NE(ids, albumOrder) << tag;
        storeVisibleThumbnails();
        expectVisibleCellsShowTheirFiles(tag == 1 ? "newest" : "oldest", kPhotos / 2);
        EXPECT_EQ(status->stringValue(), "30 items shown");
    }
    window_->grab().save(QDir::tempPath() + "/grid-photos-oldest.png");
    controller->sortChanged(0);
    ASSERT_TRUE(waitFor([&] { return controller->filteredFetchResult()->localIdentifierAtIndex(0) == albumOrder.first(); }));
    settle();

    // Every third photo of the album rated four stars, as the indexer records ratings.
    for (qsizetype i = 0; i < members->count(); i += 3)
        manager()->phMetadataDBManager()->setAssetRating(members->objectAtIndex(i), 4, true);
    // Places 0, 3, 6 up to 27 of the album were rated, so 10 photos pass and 20 are hidden.
    auto fourStars = ratingAtLeast(4);
    bool filtered = false;
    controller->filtersChangedWithFilterCopy({fourStars}, true, false, [&](bool) { filtered = true; });
    // Waits for the count as well as the callback, so that the checks below see the filtered list.
    ASSERT_TRUE(waitFor([&] { return filtered && controller->assetCount() == kPhotos / 3; }));
    settle();
    // A photo that passed has to come from a rated place, and the rated places in the album are
    // the multiples of 3.
    for (qsizetype i = 0; i < controller->assetCount(); ++i)
        EXPECT_EQ(albumOrder.indexOf(controller->filteredFetchResult()->localIdentifierAtIndex(i)) % 3, 0) << i;
    EXPECT_TRUE(status->stringValue().startsWith("10 items shown, 20 hidden by filter: ")) << qPrintable(status->stringValue());
    storeVisibleThumbnails();
    // All ten have to be fully visible this time.
    expectVisibleCellsShowTheirFiles("four stars", kPhotos / 3);
    for (const NSIndexPath& path : grid->indexPathsForVisibleItems())
        if (auto* cell = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath(path))) {
            EXPECT_EQ(cell->ratingBadgeLabel()->stringValue(), "★★★★") << path.item;
        }
    window_->grab().save(QDir::tempPath() + "/grid-photos-filtered.png");
    NSUserDefaults::standardUserDefaults().removeObjectForKey(kSortOrderDefaultKey);
}

namespace {

// Responders the focus timer recognises by their class names.
class CurvesView_Mac : public NSView {
    // The timer goes by the class name, so renaming this class would change what the test checks.
    LM_RESPONDER_NO_ACTIONS(CurvesView_Mac, NSView)
public:
    bool acceptsFirstResponder() const override { return true; }
};

// Stands for the sidebar's list, which keeps the keys just for a short while after the sidebar
// last changed.
class FileBrowserOutlineView : public NSView {
    LM_RESPONDER_NO_ACTIONS(FileBrowserOutlineView, NSView)
public:
    bool acceptsFirstResponder() const override { return true; }
};

// The plain case: its name means nothing to the timer, so the grid may take the keys from it.
class PlainFocusView : public NSView {
    LM_RESPONDER_NO_ACTIONS(PlainFocusView, NSView)
public:
    bool acceptsFirstResponder() const override { return true; }
};

// Lets a test choose when the sidebar last changed; the other services do nothing.
struct SidebarClock : SidebarServices {
    double last = 0;
    void setupAndRestoreSelection(bool) override {}
    QString toolbarImageNamed(const QString&, bool) override { return {}; }
    double lastChangeTime() const override { return last; }
};

// Seconds since the start of 2001 in UTC, the reference date of Apple's absolute time, which lies
// 978307200 seconds after the Unix epoch. Dividing by 1000.0 keeps the fraction, which an age of
// 0.2 seconds needs.
double absoluteNow() { return QDateTime::currentMSecsSinceEpoch() / 1000.0 - 978307200.0; }

} // namespace

TEST_F(GridWindowTest, FocusReturnsToTheGridOnceASecondExceptFromEditors)
{
    openWindow(folder("Focus", {"a.jpg", "b.jpg"}));
    SidebarClock sidebar;
    controller->setCommonBrowser(&sidebar);
    auto* curves = new CurvesView_Mac;
    auto* outline = new FileBrowserOutlineView;
    auto* other = new PlainFocusView;
    auto* parameter = new ParameterTextField(NSMakeRect(0, 0, 40, 20));
    parameter->setStringValue("0.50");
    auto* date = new NSDatePicker(NSMakeRect(0, 0, 160, 24));
    // A view has to be in the window to become its first responder. The five stand side by side in
    // the status strip, right of the status text that ends at 610, and leave the grid uncovered.
    double x = 650;
    for (NSView* view : std::initializer_list<NSView*>{curves, outline, other, parameter, date}) {
        view->setFrame(NSMakeRect(x, 5, view == date ? 160 : 40, 24));
        window_->contentView()->addSubview(view);
        x += view->frame().size.width + 10;
    }
    // Each row changes one thing against the first, where the grid takes the keys. The two outline
    // rows place the limit for a recent sidebar change between 0.2 and 1.5 seconds.
    const struct {
        NSResponder* focus;
        double sidebarAge; // seconds since the sidebar's last change
        bool tool;
        bool modal;
        bool gridTakesFocus;
    } cases[] = {
        {other, 10, false, false, true},
        {curves, 10, false, false, false},
        {parameter, 10, false, false, false},
        {date, 10, false, false, false},
        {outline, 0.2, false, false, false},
        {outline, 1.5, false, false, true},
        {other, 10, true, false, false},
        {other, 10, false, true, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i++);
        // Posted for each row, so a tool state from the row before does not carry over. The window
        // is passed as the object, which tells the controller whose tool it is.
        NSNotificationCenter::defaultCenter().postNotificationName(
            c.tool ? "In Crop Tool Started Notification" : "In Crop Tool Ended Notification", window_);
        settle();
        // The timer runs while the responder itself holds the keys: a parameter field hands
        // them to its editor only on the next turn of the event loop.
        ASSERT_TRUE(window_->makeFirstResponder(c.focus));
        // Set right before the timer runs, because time spent settling would add to the age.
        sidebar.last = absoluteNow() - c.sidebarAge;
        window.modal = c.modal;
        controller->responderTimer();
        EXPECT_EQ(window_->firstResponder() == grid, c.gridTakesFocus);
    }
    window.modal = false;
    // A crop tool in another window leaves this grid alone.
    NSNotificationCenter::defaultCenter().postNotificationName("In Crop Tool Started Notification", this);
    settle();
    // The last row ended this window's tool, so a true here could come just from the notification
    // posted for the other object.
    EXPECT_FALSE(controller->inToolState());

    // A date picker clicked into keeps the keys through the timer's runs: typed digits change it.
    NSNotificationCenter::defaultCenter().postNotificationName("In Crop Tool Ended Notification", window_);
    // Puts the keys somewhere else first, so the click itself has to bring them to the picker.
    window_->makeFirstResponder(other);
    settle();
    date->setDateValue(QDateTime(QDate(2021, 3, 4), QTime(12, 0)));
    QTest::mouseClick(date->dateEdit(), Qt::LeftButton, {}, QPoint(8, 12));
    settle();
    // The window's first responder is the picker, while Qt's focus is on the date edit inside it;
    // the test checks both, before and after the timer runs.
    EXPECT_EQ(window_->firstResponder(), date);
    controller->responderTimer();
    settle();
    EXPECT_EQ(window_->firstResponder(), date);
    ASSERT_TRUE(date->dateEdit()->hasFocus());
    const QDateTime before = date->dateValue();
    // Sent to whichever widget has Qt's focus instead of to the picker by name. Had the timer
    // moved the focus, the key would go elsewhere and the date would stay.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    settle();
    EXPECT_NE(date->dateValue(), before) << "the key reached the picker";
}

// A field being edited has the field editor as first responder: the timer leaves it alone
// while the user types, and takes the keys back for the grid once editing ends.
TEST_F(GridWindowTest, TextBeingEditedKeepsTheKeysUntilEditingEnds)
{
    openWindow(folder("Typing", {"a.jpg", "b.jpg"}));
    auto* field = NSTextField::textFieldWithString("Beach");
    field->setFrame(NSMakeRect(700, 5, 200, 22));
    window_->contentView()->addSubview(field);
    settle();
    // Starts from a known state, with the keys at the grid, so the click below has to take them
    // away.
    controller->responderTimer();
    ASSERT_EQ(window_->firstResponder(), grid);

    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(20, 11));
    // Gives the event loop a turn, in which the field passes the keys on to its editor.
    QTest::qWait(10);
    settle();
    auto* editor = dynamic_cast<NSTextView*>(window_->firstResponder());
    ASSERT_TRUE(editor) << "the field editor has the keys";
    ASSERT_EQ(field->currentEditor(), editor);
    // Selects "Beach" so that the typing replaces it. The word is typed in two parts with three
    // timer runs between them; an edit ended halfway would not leave "Dunes" in the field.
    editor->selectAll(nullptr);
    QTest::keyClicks(editor->textEdit(), "Dun");
    for (int run = 0; run < 3; ++run) {
        controller->responderTimer();
        settle();
        EXPECT_EQ(window_->firstResponder(), editor) << run;
    }
    QTest::keyClicks(editor->textEdit(), "es");
    // Return ends the editing: the text goes to the field and the editor is released, so the next
    // timer run may give the keys to the grid.
    QTest::keyClick(editor->textEdit(), Qt::Key_Return);
    settle();
    EXPECT_EQ(field->stringValue(), "Dunes") << "every key reached the field";
    EXPECT_EQ(field->currentEditor(), nullptr);

    controller->responderTimer();
    EXPECT_EQ(window_->firstResponder(), grid);
}
