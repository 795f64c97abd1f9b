/*
 * Checks how the grid's controller loads thumbnails: which cells it asks for, which of the cache
 * slots 160 and 480 it fills, what it shows for damaged or edited files, and how notifications and
 * rebuilds change the cache and the cells. A test typically writes its files, opens the grid, runs
 * some passes and then reads the shared cache or the cells. To look at requests before they run,
 * it suspends the loading queue, and resumes it before anything waits for it. The two tests on a
 * Photos library point process-wide state at a temporary library and put it back at their end.
 */
#include "tests/app/browser/GridThumbnailsFixture.h"

#include "app/library/ThumbnailRequestBlockOperation.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/MetadataCacheEntry.h"
#include "app/library/PersistentThumbnailDatabaseCache.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "LumoraExtension/library/Thumbnailer.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "app/browser/MacCollectionViewItem.h"
#include "app/library/CollectionSelection.h"
#include "LumoraExtension/workspace/ImageView.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSTextField.h"
#include "platform/dispatch/NSOperationQueue.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "LumoraExtension/library/PHPersistentThumbnailAndMetadataCache.h"
#include "tests/support/Fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class GridThumbnailsTest : public ThumbnailGridTest {};

// There are two kinds of "no picture": a null result means the slot has no entry, while an entry
// whose cgImage() is null was stored without pixels. Callers that need a real picture test both.
NSCGImagePtr cachedImage(const std::shared_ptr<PHAsset>& asset, long long slot)
{
    return ThumbnailCache::sharedThumbnailCache().objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(asset, slot));
}

QList<long> queuedItems(MacCollectionViewController& controller)
{
    QList<long> items;
    // A cancelled operation stays in the queue until it has finished, so it is left out here. The
    // cast is not checked: the queue must hold nothing but thumbnail requests.
    for (const NSOperationPtr& operation : controller.thumbnailLoadingQueue()->operations())
        if (!operation->isCancelled())
            items << dynamic_cast<ThumbnailRequestBlockOperation*>(operation.get())->indexPath().item;
    return items;
}

} // namespace

// The shape of loading: visible cells only, the small slot first, one request per asset, at
// most 51 waiting, off-screen requests cancelled, no passes while the app is inactive.
TEST_F(GridThumbnailsTest, LoadingShape)
{
    openGrid(numberedFolder("Many", 300));
    NSOperationQueue* queue = controller->thumbnailLoadingQueue();
    EXPECT_EQ(queue->name(), "Thumbnail Loading Queue");
    EXPECT_EQ(queue->maxConcurrentOperationCount(), 1);
    EXPECT_EQ(queue->qualityOfService(), NSQualityOfServiceUtility);

    // While the queue is suspended the requests of a pass stay in it, so they can be counted and
    // compared. reloadTimer() runs a pass directly, without moving the clock.
    queue->setSuspended(true);
    controller->reloadTimer();
    const QList<long> first = queuedItems(*controller);
    const NSIndexPathSet visible = grid->indexPathsForVisibleItems();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_LT(first.size(), 300) << "only visible cells are asked for";
    for (long item : first)
        EXPECT_TRUE(visible.count({0, item})) << item;
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end())) << "top to bottom";

    // One request per asset whatever its slot; the 52nd waiting request is refused.
    const auto shown = controller->filteredFetchResult();
    // Item 0 already waits for its small slot. Asking for 480 as well must leave its count at 1
    // and not add a second request.
    controller->asyncThumbnailImageForAsset(shown->objectAtIndex(0), {0, 0}, 480, 0);
    EXPECT_EQ(queuedItems(*controller).count(0), 1);
    // A hundred further requests are more than the limit by themselves, so the queue fills up
    // however few cells are visible.
    for (long i = 100; i < 200; ++i)
        controller->asyncThumbnailImageForAsset(shown->objectAtIndex(i), {0, i}, 160, 0);
    EXPECT_EQ(queue->operationCount(), 51);

    // Scrolling far away cancels what was asked for the cells that left the screen.
    scrollToItem(280);
    // The pass does the cancelling, not the scrolling. The queue is still suspended, so cancelled
    // requests remain listed and can be checked.
    controller->reloadTimer();
    for (const NSOperationPtr& operation : queue->operations()) {
        const long item = dynamic_cast<ThumbnailRequestBlockOperation*>(operation.get())->indexPath().item;
        // The check works both ways: a request for item 0, now off screen, has to be cancelled,
        // and one for a cell still visible must not be.
        EXPECT_EQ(operation->isCancelled(), !grid->indexPathsForVisibleItems().count({0, item})) << item;
    }
    // Cancelling before resuming keeps the waiting requests from loading. The queue is then empty,
    // which the counts below rely on.
    queue->cancelAllOperations();
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    dispatch_main_queue_drain();

    // Inactive: no pass runs; activation starts one at once.
    NSNotificationCenter::defaultCenter().postNotificationName(NSApplication::NSApplicationWillResignActiveNotification);
    advance(0.35); // the running chain ends at its next run
    // Suspended again, the queue would keep whatever a pass asked for during the next second, so a
    // count of 0 shows that no pass ran.
    queue->setSuspended(true);
    advance(1.0);
    EXPECT_EQ(queue->operationCount(), 0);
    NSNotificationCenter::defaultCenter().postNotificationName(NSApplication::NSApplicationDidBecomeActiveNotification);
    // The clock has not moved since the notification, so these requests come from a pass started
    // while it was being delivered.
    EXPECT_GT(queue->operationCount(), 0);
    queue->setSuspended(false);
}

// Size tag 2 of a folder window loads 480 after 160; tag 1 never asks for 480; a Photos-like
// threshold of 0 is set up by the window kind (checked with the set-up).
TEST_F(GridThumbnailsTest, LargeSlotFollowsTheSmallOneAtLargerSizes)
{
    const auto collection = fixtureFolder("Sizes", {"jpeg/sony-a6000.jpg", "jpeg/orientation/f1-exif.jpg"});
    if (!collection)
        GTEST_SKIP() << "fixtures absent";
    // A window configuration with a size tag outside the table opens at the new-window size.
    window.doc->setThumbnailSizeTag(9);
    makeGrid();
    EXPECT_EQ(window.doc->thumbnailSizeTag(), 2);
    EXPECT_EQ(controller->thumbnailHeight(), 120);
    // openGrid builds its scroll view only when there is no controller, so this first grid has to
    // go. The controller goes before the views, and the pointers are cleared so that nothing
    // deletes the views a second time.
    controller.reset();
    for (NSView* view : std::initializer_list<NSView*>{grid, status, message, statusView, overlay})
        delete view;
    grid = nullptr;
    status = message = nullptr;
    statusView = overlay = nullptr;
    for (int tag : {1, 2}) {
        SCOPED_TRACE(tag);
        // Without this the second round would find the 160 pictures of the first and would not
        // show that they load again. In the first round seen is still empty and nothing is
        // removed.
        clearCache();
        window.doc->setThumbnailSizeTag(tag);
        openGrid(collection);
        const auto shown = controller->filteredFetchResult();
        controller->thumbnailLoadingQueue()->setSuspended(true);
        controller->reloadTimer();
        for (const NSOperationPtr& operation : controller->thumbnailLoadingQueue()->operations())
            EXPECT_TRUE(operation) << "queued";
        // Two files give two requests even at tag 2, where each file will need two slots: the
        // second slot is asked for in a later pass.
        EXPECT_EQ(controller->thumbnailLoadingQueue()->operationCount(), 2);
        controller->thumbnailLoadingQueue()->setSuspended(false);
        runPasses(4);
        for (qsizetype i = 0; i < shown->count(); ++i) {
            ASSERT_TRUE(cachedImage(shown->objectAtIndex(i), 160)) << i;
            // For tag 1 the large slot must be missing and for tag 2 it must be there, so a load
            // too many fails as well as one too few.
            EXPECT_EQ(cachedImage(shown->objectAtIndex(i), 480) != nullptr, tag == 2) << i;
            const CGSize small = cachedImage(shown->objectAtIndex(i), 160)->size();
            EXPECT_LE(std::max(small.width, small.height), 160) << i;
        }
        // Both slots written back to the persistent cache of files, so a new run reads them.
        if (PersistentThumbnailDatabaseCache* persistent = MacCollectionViewController::persistentCache()) {
            // Writing goes on in the background; a file looked for too early would seem to be
            // missing.
            persistent->waitForPendingWrites();
            const QString path = std::static_pointer_cast<PHURLAsset>(shown->objectAtIndex(0))->url().toLocalFile();
            EXPECT_TRUE(persistent->thumbnailImageForSlot(160, path));
        }
    }
}

// Real camera files, HEIC and a RAW get thumbnails; the eight EXIF orientations come out upright.
TEST_F(GridThumbnailsTest, RealFilesLoadUpright)
{
    // Three camera files and eight orientation files make eleven. The orientation files are told
    // apart below by "-exif" in their names.
    QStringList names{"jpeg/sony-a6000.jpg", "heic/example.heic", "raw/kodak-c330.kdc.raw"};
    for (int i = 1; i <= 8; ++i)
        names << QStringLiteral("jpeg/orientation/f%1-exif.jpg").arg(i);
    const auto collection = fixtureFolder("Real", names);
    if (!collection)
        GTEST_SKIP() << "fixtures absent";
    openGrid(collection);
    runPasses(8);
    const auto shown = controller->filteredFetchResult();
    // The first orientation file in the order shown becomes the reference, and the others are
    // compared with it. No stored reference picture is needed, only the check that the letter is
    // taller than wide.
    QImage upright;
    for (qsizetype i = 0; i < shown->count(); ++i) {
        const auto asset = shown->objectAtIndex(i);
        const NSCGImagePtr image = cachedImage(asset, 160);
        ASSERT_TRUE(image && image->cgImage()) << qPrintable(asset->localIdentifier());
        if (!asset->localIdentifier().contains("-exif"))
            continue;
        // This seen is a picture and hides the fixture's list of assets inside the loop. Grey
        // values leave one number for each pixel to compare.
        QImage seen = CGImageCopyQImage(image->cgImage()).convertToFormat(QImage::Format_Grayscale8);
        if (upright.isNull()) {
            upright = seen;
            EXPECT_LT(upright.width(), upright.height()) << "the F is taller than wide";
            continue;
        }
        // A picture left lying on its side would have width and height exchanged and stop here,
        // before the loop reads pixels outside the reference.
        ASSERT_EQ(seen.size(), upright.size()) << qPrintable(asset->localIdentifier());
        long difference = 0;
        for (int y = 0; y < seen.height(); ++y)
            for (int x = 0; x < seen.width(); ++x)
                difference += std::abs(seen.pixelColor(x, y).value() - upright.pixelColor(x, y).value());
        // The mean difference for each pixel must be below 20 of 255. That leaves room for JPEG
        // and scaling differences, while a mirrored or upside-down letter would differ over large
        // areas. The division drops the fraction, so 19.9 counts as 19.
        EXPECT_LT(difference / (seen.width() * seen.height()), 20) << qPrintable(asset->localIdentifier());
    }
    // Every visible cell shows its thumbnail, not the placeholder.
    for (const NSIndexPath& path : grid->indexPathsForVisibleItems()) {
        auto* cell = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath(path));
        ASSERT_TRUE(cell);
        EXPECT_NE(cell->cgImageView()->image(), controller->placeholderImage()) << path.item;
    }
}

// Bad input never crashes: files that give no image keep the placeholder; an image without
// pixels (an unreadable movie) is cached and not asked for again; a damaged persistent
// thumbnail falls back to the file.
TEST_F(GridThumbnailsTest, BadInputKeepsThePlaceholder)
{
    const QString directory = home() + "/Bad";
    QDir().mkpath(directory);
    // The file closes when the lambda returns, so its bytes are on disk before the next step reads
    // them.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(directory + "/" + name);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    };
    write("notes.jpg", "this is not an image at all");
    write("empty.jpg", "");
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    picture.save(directory + "/whole.jpg", "JPG");
    QFile whole(directory + "/whole.jpg");
    whole.open(QIODevice::ReadOnly);
    // The first 600 bytes begin like a real JPEG and then break off. whole.jpg only supplies them
    // and is not put in the grid.
    write("truncated.jpg", whole.readAll().left(600));
    write("broken.mov", QByteArray(4096, '\x11'));
    picture.save(directory + "/damagedcache.jpg", "JPG");
    QStringList extra;
    // A RAW fixture that is absent is left out and the test goes on with the five files made here.
    for (const QString raw : {"CanonRaw.cr2", "CanonRaw.cr3", "Nikon.nef", "FujiFilm.raf", "DNG.dng", "Panasonic.rw2"})
        if (const QString source = fixturePath("raw-metadata/" + raw); !source.isEmpty()) {
            QFile::copy(source, directory + "/" + raw);
            extra << raw;
        }

    QStringList names{"notes.jpg", "empty.jpg", "truncated.jpg", "broken.mov", "damagedcache.jpg"};
    names << extra;
    const auto collection = folderOfFiles("Bad", names);
    // At this size only the 160 slot is loaded, so the checks below look at that one alone.
    window.doc->setThumbnailSizeTag(1);
    openGrid(collection);
    // A persistent thumbnail that is garbage.
    PersistentThumbnailDatabaseCache* persistent = MacCollectionViewController::persistentCache();
    ASSERT_TRUE(persistent);
    const QString damagedCachePath = directory + "/damagedcache.jpg";
    const QString cacheFile = persistent->thumbnailFileForFullFilePath(damagedCachePath, 160);
    // A good thumbnail is stored first, so that the cache has an entry to damage. The wait is
    // needed because a write still pending could replace the garbage afterwards.
    persistent->cacheThumbnailImage(NSCGImage::imageWithNSImage(picture), 160, damagedCachePath);
    persistent->waitForPendingWrites();
    if (!cacheFile.isEmpty()) {
        // Opening with WriteOnly empties the file, so nothing of the good thumbnail is left behind
        // the garbage. The file closes at the end of the block, before the passes read it.
        QFile garbage(cacheFile);
        garbage.open(QIODevice::WriteOnly);
        garbage.write("garbage");
    }

    runPasses(8);
    const auto shown = controller->filteredFetchResult();
    for (qsizetype i = 0; i < shown->count(); ++i) {
        const auto asset = shown->objectAtIndex(i);
        const QString name = QFileInfo(asset->localIdentifier()).fileName();
        SCOPED_TRACE(qPrintable(name));
        const NSCGImagePtr image = cachedImage(asset, 160);
        if (name.startsWith("damaged")) {
            ASSERT_TRUE(image && image->cgImage());
            // A picture of 400 by 300 fitted into 160 by 160 is 160 by 120, so a width above 100
            // tells a real thumbnail from a tiny or empty one.
            EXPECT_GT(image->size().width, 100);
        } else if (name == "broken.mov") {
            // The empty entry is what records that the movie was tried. Without it each pass would
            // find the slot missing and ask again.
            ASSERT_TRUE(image) << "stored without pixels";
            EXPECT_FALSE(image->cgImage());
        }
        // A cell off screen may not exist, so only existing cells are checked. The text files, the
        // cut JPEG and the RAW files may or may not give an image; the placeholder is demanded
        // only where none came.
        auto* cell = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath({0, long(i)}));
        if (cell && (!image || !image->cgImage())) {
            EXPECT_EQ(cell->cgImageView()->image(), controller->placeholderImage());
        }
    }
    // The movie is not asked for again while its entry stays.
    controller->thumbnailLoadingQueue()->setSuspended(true);
    // With the queue suspended, this pass shows what would be asked for next without loading it.
    controller->reloadTimer();
    QStringList asked;
    for (const NSOperationPtr& operation : controller->thumbnailLoadingQueue()->operations())
        asked << QFileInfo(dynamic_cast<ThumbnailRequestBlockOperation*>(operation.get())->assetIdentifier()).fileName();
    EXPECT_FALSE(asked.contains("broken.mov"));
    // The requests are dropped before the queue resumes, so none of them runs after the check.
    controller->thumbnailLoadingQueue()->cancelAllOperations();
    controller->thumbnailLoadingQueue()->setSuspended(false);
}

// An edited file shows its sidecar's "256" thumbnail in both slots, and a sidecar missing
// some thumbnails asks batch processing once for a background rebuild.
TEST_F(GridThumbnailsTest, EditedFileShowsItsSidecarThumbnail)
{
    const QString directory = home() + "/Edited";
    QDir().mkpath(directory);
    QImage original(300, 200, QImage::Format_RGB32);
    // The original is blue and the sidecar's thumbnail red, so the colour in the cache tells which
    // of the two was used.
    original.fill(Qt::blue);
    original.save(directory + "/photo.jpg", "JPG");
    writeEditedSidecar(directory + "/photo.jpg", Qt::red);
    window.doc->setThumbnailSizeTag(2);
    openGrid(folderOfFiles("Edited", {"photo.jpg"}));
    runPasses(4);
    const auto asset = controller->filteredFetchResult()->objectAtIndex(0);
    // The sidecar holds only "256", yet both slots must be filled from it: the large slot must not
    // go back to the original for want of a bigger picture.
    for (long long slot : {160LL, 480LL}) {
        const NSCGImagePtr image = cachedImage(asset, slot);
        ASSERT_TRUE(image && image->cgImage()) << slot;
        // The centre lies away from the edges, where scaling can mix colours. The limits 180 and
        // 80 allow for JPEG loss around pure red, which is 255 and 0.
        const QColor centre = CGImageCopyQImage(image->cgImage()).pixelColor(int(image->size().width / 2),
                                                                              int(image->size().height / 2));
        EXPECT_GT(centre.red(), 180) << slot << ": the edit, not the blue original";
        EXPECT_LT(centre.blue(), 80) << slot;
    }
    // Several passes have run over one incomplete sidecar, so a size of 1 shows that the request
    // was not repeated. It is counted in the list for rebuilds the user did not start.
    EXPECT_EQ(batch.rebuilt.size(), 1);
}

// A sidecar whose thumbnails cannot be decoded never shows as a blank or breaks the grid: the
// cell falls back to the file's own thumbnail, and the sidecar's are rebuilt once in the
// background so that the edit shows again.
TEST_F(GridThumbnailsTest, SidecarWithDamagedThumbnailsFallsBackToTheFile)
{
    const QString directory = home() + "/Damaged";
    QDir().mkpath(directory);
    QImage original(300, 200, QImage::Format_RGB32);
    original.fill(Qt::blue);
    QByteArray jpeg;
    {
        // The block closes the buffer before jpeg is cut up below.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        original.save(&buffer, "JPG");
    }
    // In the first three cases only "256" is damaged and the larger thumbnails remain good and
    // red. The checks still expect the blue file, so an intact larger size is not a substitute.
    // The last case damages all sizes except "0".
    const struct {
        const char* name;
        QByteArray damaged; // what every listed size holds instead of its JPEG
        QStringList sizes;
    } cases[] = {
        {"garbage.jpg", "not a picture at all", {"256"}},
        {"truncated.jpg", jpeg.left(200), {"256"}},
        {"empty.jpg", QByteArray(), {"256"}},
        {"allsizes.jpg", QByteArray(64, '\xff'), {"256", "512", "1024"}},
    };
    QStringList names;
    for (const auto& c : cases) {
        const QString path = directory + "/" + c.name;
        ASSERT_TRUE(original.save(path, "JPG"));
        names << c.name;
        // A complete sidecar (an edit, every thumbnail and the preview, all up to date)...
        const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
        EditModel model(QUrl::fromLocalFile(path));
        model.rotate(90);
        auto document = EditDocumentManager::sharedManager().editDocumentForAsset(asset, true, false);
        ASSERT_TRUE(document);
        document->setAdjustmentData(model.adjustmentData());
        QImage red(256, 170, QImage::Format_RGB32);
        red.fill(Qt::red);
        // With all four sizes present nothing is missing from the sidecar, so a rebuild asked for
        // later can only be due to the damage.
        for (const char* size : {"0", "256", "512", "1024"})
            document->setThumbnailImage(NSCGImage::imageWithNSImage(red)->cgImage(), size);
        NSError error;
        ASSERT_TRUE(document->saveWithError(&error)) << qPrintable(error.localizedDescription());
        // ...whose stored thumbnails are then damaged on disk.
        auto reread = EditDocumentManager::sharedManager().editDocumentForAsset(asset, true, false);
        ASSERT_TRUE(reread);
        // Confirms the starting point on the saved document; an incomplete sidecar would cause a
        // rebuild by itself and prove nothing.
        ASSERT_TRUE(reread->hasAllThumbnails()) << c.name;
        EditDocument::ThumbnailData data = reread->thumbnailDataDictionary().value_or(EditDocument::ThumbnailData());
        // Inserting under an existing key replaces its bytes. The sizes not listed and the edit
        // itself stay as they were saved.
        for (const QString& size : c.sizes)
            data.insert(size, c.damaged);
        reread->setThumbnailDataDictionary(data);
        ASSERT_TRUE(reread->saveWithError(&error)) << qPrintable(error.localizedDescription());
    }

    window.doc->setThumbnailSizeTag(2);
    openGrid(folderOfFiles("Damaged", names));
    runPasses(6);
    const auto shown = controller->filteredFetchResult();
    // The loop below does not rely on the order of the cases: the same checks hold for each file,
    // and the trace names the one that failed.
    ASSERT_EQ(shown->count(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < shown->count(); ++i) {
        const auto asset = shown->objectAtIndex(i);
        SCOPED_TRACE(qPrintable(QFileInfo(asset->localIdentifier()).fileName()));
        for (long long slot : {160LL, 480LL}) {
            const NSCGImagePtr image = cachedImage(asset, slot);
            ASSERT_TRUE(image && image->cgImage()) << slot;
            const QColor centre = CGImageCopyQImage(image->cgImage()).pixelColor(int(image->size().width / 2),
                                                                                  int(image->size().height / 2));
            // Blue can come only from the file, since the sidecar's thumbnails were drawn in red.
            EXPECT_GT(centre.blue(), 180) << slot << ": the file's own picture";
            EXPECT_LT(centre.red(), 80) << slot;
        }
        auto* cell = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath({0, long(i)}));
        ASSERT_TRUE(cell);
        EXPECT_NE(cell->cgImageView()->image(), controller->placeholderImage());
        // The list is searched by comparing pointers, so this finds the very asset object the grid
        // shows.
        EXPECT_EQ(batch.rebuilt.count(asset), 1) << "rebuilt once, not at every pass";
    }
    // With one request for each asset, an equal total rules out requests for anything else.
    EXPECT_EQ(batch.rebuilt.size(), shown->count());
}

// A Photos window loads the large slot after the small one at every size, the smallest too:
// its cells are drawn from the 480 thumbnail whatever the size tag.
TEST_F(GridThumbnailsTest, PhotosWindowsLoadTheLargeSlotAtEverySize)
{
    const QString libraryPath = home() + "/Sizes.photoslibrary";
    NSError error;
    ASSERT_TRUE(PhotosTool::createLibrary(libraryPath, &error));
    QStringList files;
    // At 1200 by 800 the photo is larger than both slots, so the large thumbnail can be told from
    // the small one by its size.
    QImage photo(1200, 800, QImage::Format_RGB32);
    for (int n = 0; n < 3; ++n) {
        photo.fill(QColor::fromHsv(n * 100, 200, 220));
        files << home() + QStringLiteral("/photo%1.jpg").arg(n);
        ASSERT_TRUE(photo.save(files.last(), "JPG"));
    }
    const QStringList imported = PhotosTool::importFiles(libraryPath, files, {}, &error);
    ASSERT_EQ(imported.size(), 3);
    const QString albumId = PhotosTool::createAlbum(libraryPath, "Sizes", QString(), &error);
    ASSERT_FALSE(albumId.isEmpty());
    ASSERT_TRUE(PhotosTool::addToAlbum(libraryPath, albumId, imported, &error));
    // The path is set before the shared library is reset, so that the instance made next finds the
    // new path. The restoring lines at the end follow the same order.
    PHPhotoLibrary::setLibraryPath(libraryPath);
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);
    PhotoLibrary::resetSharedPhotoLibraryForTesting();
    PhotoLibrary::setLibraryIndexCompleteForTesting(true);
    const auto album = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({albumId}, nullptr)->firstObject();
    ASSERT_TRUE(album);
    const auto members = PHAsset::fetchAssetsInAssetCollection(album, nullptr);
    // openGrid is not used here, so the assets have to be added to seen by hand; otherwise
    // clearCache would remove nothing between the rounds.
    for (qsizetype i = 0; i < members->count(); ++i)
        seen << members->objectAtIndex(i);

    window.doc->setThumbnailSizeTag(0);
    makeGrid(true);
    scroll = new NSScrollView(NSMakeRect(0, 0, 800, 600));
    scroll->setHasVerticalScroller(true);
    scroll->setDocumentView(grid);
    controller->viewWillAppear();
    controller->setSelectionIdentifier(albumId);
    window.doc->collectionSelectionForSelectionIdentifier(albumId, true);
    controller->setFetchResult(members, album, false, {});
    // The album arrives from background work that the virtual clock does not speed up, so each
    // turn also sleeps 2 ms of real time. The loop ends as soon as the three photos are there, and
    // after 400 turns at the latest: 20 virtual seconds and at least 0.8 real ones.
    for (int i = 0; i < 400 && controller->assetCount() != 3; ++i) {
        advance(0.05);
        QThread::msleep(2);
    }
    ASSERT_EQ(controller->assetCount(), 3);
    for (int tag : {0, 1, 2, 4}) {
        SCOPED_TRACE(tag);
        // Large thumbnails left from the round before would satisfy the checks of this one, so
        // both slots start empty at each size.
        clearCache();
        NSMenuItem size(QString(), SEL("thumbnailSizePressed:"), QString());
        size.setTag(tag);
        // The size is changed through the menu action, which reads the tag from its sender, so the
        // controller handles it as it would a choice by the user.
        controller->thumbnailSizePressed(&size);
        ASSERT_EQ(window.doc->thumbnailSizeTag(), tag);
        runPasses(8);
        const auto shown = controller->filteredFetchResult();
        for (qsizetype i = 0; i < shown->count(); ++i) {
            ASSERT_TRUE(cachedImage(shown->objectAtIndex(i), 160)) << i;
            const NSCGImagePtr large = cachedImage(shown->objectAtIndex(i), 480);
            ASSERT_TRUE(large && large->cgImage()) << i;
            // Fitted into 480, the photo is 480 by 320. A longer side above 160 shows that the
            // small picture was not simply stored in the large slot.
            EXPECT_GT(std::max(large->size().width, large->size().height), 160) << i;
        }
    }

    // These settings belong to the process and not to the fixture, so a later test would otherwise
    // meet this library.
    PhotoLibrary::setLibraryIndexCompleteForTesting(std::nullopt);
    PhotoLibrary::resetSharedPhotoLibraryForTesting();
    PHPhotoLibrary::setLibraryPath(QString());
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
}

// The four thumbnail notifications, with and without user info; arrivals for cells off
// screen are cached and not reloaded; the viewer's "512" shows at once.
TEST_F(GridThumbnailsTest, ThumbnailNotifications)
{
    openGrid(numberedFolder("Notified", 200));
    runPasses(6);
    const auto shown = controller->filteredFetchResult();
    const auto first = shown->objectAtIndex(0);
    ASSERT_TRUE(cachedImage(first, 160));
    const QVariant firstObject = QVariant::fromValue(std::static_pointer_cast<NSObject>(first));
    QImage red(512, 340, QImage::Format_RGB32);
    red.fill(Qt::red);
    const NSCGImagePtr redImage = NSCGImage::imageWithNSImage(red);

    // drops says whether posting must empty the first asset's 160 slot. For the array notification
    // the list of assets alone does not count as further information: only the row that also gives
    // a reason drops the entry.
    const struct {
        const char* name;
        QVariantMap info;
        bool drops;
    } cases[] = {
        {"Thumbnails Updated Notification", {}, false},
        {"Thumbnails Updated Notification", {{"256", QVariant::fromValue<NSObjectPtr>(redImage)}}, true},
        {"Thumbnail Array Updated Notification", {{"assets", QVariantList{firstObject}}}, false},
        {"Thumbnail Array Updated Notification", {{"assets", QVariantList{firstObject}}, {"reason", "rebuilt"}}, true},
        {"Thumbnail Cache Updated Notification", {}, false},
        {"Interactive Thumbnail Changed Notification", {{"512", QVariant::fromValue<NSObjectPtr>(redImage)}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.drops ? " with user info" : " without"));
        // Refills the slot a previous row may have emptied, so that each row starts with a
        // thumbnail to lose.
        runPasses(2);
        const NSCGImagePtr before = cachedImage(first, 160);
        ASSERT_TRUE(before);
        // A suspended queue cannot put a new thumbnail in the slot between the notification and
        // the check.
        controller->thumbnailLoadingQueue()->setSuspended(true);
        NSNotificationCenter::defaultCenter().postNotificationName(c.name, first.get(), c.info);
        EXPECT_EQ(cachedImage(first, 160) == nullptr, c.drops);
        if (QString(c.name).startsWith("Interactive")) {
            // Shown in the cell within 0.2 s, before anything is rendered.
            advance(0.2);
            auto* cell = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath({0, 0}));
            ASSERT_TRUE(cell);
            // Compares the image objects themselves: the cell must hold the picture sent with the
            // notification, and the queue is still suspended, so no request can have supplied it.
            EXPECT_EQ(cell->cgImageView()->image(), redImage);
        }
        controller->thumbnailLoadingQueue()->setSuspended(false);
    }
    // Without an object the single-asset notifications do nothing.
    NSNotificationCenter::defaultCenter().postNotificationName("Thumbnails Updated Notification", nullptr, {{"x", 1}});
    EXPECT_TRUE(cachedImage(first, 160) || cachedImage(first, 480));

    // A thumbnail arriving for a cell off screen is stored but not marked for reload.
    const long far = 199;
    ASSERT_FALSE(grid->indexPathsForVisibleItems().count({0, far}));
    runPasses(2);
    // Asks directly, because a pass would not choose a cell off screen. The clock stays still
    // until the result has arrived, as a pass in between would cancel the request.
    controller->asyncThumbnailImageForAsset(shown->objectAtIndex(far), {0, far}, 160, 8);
    controller->thumbnailLoadingQueue()->waitUntilAllOperationsAreFinished();
    dispatch_main_queue_drain();
    EXPECT_TRUE(cachedImage(shown->objectAtIndex(far), 160));
    EXPECT_FALSE(controller->indexPathsToReadyForReload().count({0, far}));
}

// Rebuilding the thumbnails of two selected edited files far down the grid reloads exactly
// those two cells and asks batch processing for them; an unedited file's stored thumbnails go.
TEST_F(GridThumbnailsTest, RebuildingReloadsExactlyTheMarkedCells)
{
    const auto collection = numberedFolder("Rebuild", 120);
    const auto files = collection->fetchResultWithSort(0);
    // The local identifier of a file asset serves as its path here. The sidecars are written
    // before the grid opens, so the first load already meets the edits.
    writeEditedSidecar(files->objectAtIndex(100)->localIdentifier(), Qt::red);
    writeEditedSidecar(files->objectAtIndex(101)->localIdentifier(), Qt::red);
    openGrid(collection);
    scrollToItem(100);
    runPasses(4);
    controller->selectIndexPaths({{0, 100}, {0, 101}}, NSIndexPath{0, 100}, 0, true);
    dispatch_main_queue_drain();
    // Opening, scrolling and the passes have reloaded cells too. Clearing here leaves only what
    // the rebuild itself reloads.
    reloads.clear();
    controller->rebuildThumbnails(nullptr);
    // Neither the clock nor the main queue has run since the call, so the cells are reloaded
    // within it. The selection must survive, which is checked below.
    EXPECT_EQ(reloads, (NSIndexPathSet{{0, 100}, {0, 101}}));
    ASSERT_EQ(batch.userRebuilt.size(), 2);
    EXPECT_EQ(controller->selectionIndexSet(), (NSIndexPathSet{{0, 100}, {0, 101}}));

    // An unedited file loses its stored thumbnails.
    const auto plain = controller->filteredFetchResult()->objectAtIndex(102);
    runPasses(2);
    ASSERT_TRUE(cachedImage(plain, 160));
    controller->selectIndexPaths({{0, 102}}, NSIndexPath{0, 102}, 0, true);
    controller->rebuildThumbnails(nullptr);
    // Checked before another pass can run, as that could load the thumbnail again.
    EXPECT_FALSE(cachedImage(plain, 160));
}

// A Photos photo kept only in the cloud: cancelling its request while it downloads stops the
// download, and the photo's persistent Photos thumbnail is stored instead.
TEST_F(GridThumbnailsTest, CancelledPhotosDownloadFallsBackToThePersistentThumbnail)
{
    const QString libraryPath = home() + "/Cloud.photoslibrary";
    NSError error;
    ASSERT_TRUE(PhotosTool::createLibrary(libraryPath, &error));
    QImage photo(1200, 800, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    const QString staging = home() + "/cloud.jpg";
    ASSERT_TRUE(photo.save(staging, "JPG"));
    PhotosTool::ImportOptions options;
    options.notDownloaded = true;
    const QStringList imported = PhotosTool::importFiles(libraryPath, {staging}, options, &error);
    ASSERT_EQ(imported.size(), 1);
    PHPhotoLibrary::setLibraryPath(libraryPath);
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);
    const auto asset = PHAsset::fetchAssetsWithLocalIdentifiers(imported, nullptr)->firstObject();
    ASSERT_TRUE(asset);
    // The grid opens on an empty folder, so openGrid does not record this asset, and its cache
    // entry would outlive the test.
    seen << asset;

    auto& persistent = PHPersistentThumbnailAndMetadataCache::sharedPHPersistentThumbnailAndMetadataCache();
    QDir().mkpath(persistent.pathToCacheDirectory());
    QImage stored(256, 170, QImage::Format_RGB32);
    // Green for the stored thumbnail and blue for the photo show at the end which of the two
    // reached the cache.
    stored.fill(Qt::green);
    persistent.cacheThumbnailImage(NSCGImage::imageWithNSImage(stored), 256, asset);
    persistent.waitForPendingWrites();

    PHNetworkSimulation slow;
    // Forty steps of 25 ms make a download of about 1000 ms. Cancelled some 60 ms after the
    // request starts, it would have more than 900 ms to go, so ending within 700 ms means that it
    // was cut short.
    slow.progressSteps = 40;
    slow.stepDelayMilliseconds = 25;
    PHPhotoLibrary::setNetworkSimulation(slow);
    // Without cells the grid asks for nothing itself, so the first operation in the queue is the
    // one requested here.
    openGrid(numberedFolder("Empty", 0));
    controller->asyncThumbnailImageForAsset(asset, {0, 0}, 160, 0);
    const NSOperationPtr request = controller->thumbnailLoadingQueue()->operations().value(0);
    ASSERT_TRUE(request);
    // The request must already be running, since cancelling it while it waits would not test a
    // download being stopped. The short sleep then lets the download get under way.
    ASSERT_TRUE(waitFor([&] { return request->isExecuting(); }));
    QThread::msleep(60);
    request->cancel();
    QElapsedTimer clock;
    // Timing starts after the cancel, so only the winding down is measured.
    clock.start();
    controller->thumbnailLoadingQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_LT(clock.elapsed(), 700) << "the download stopped";
    dispatch_main_queue_drain();
    const NSCGImagePtr image = cachedImage(asset, 160);
    ASSERT_TRUE(image && image->cgImage());
    const QColor colour = CGImageCopyQImage(image->cgImage()).pixelColor(10, 10);
    EXPECT_GT(colour.green(), 200);
    EXPECT_LT(colour.blue(), 60) << "the persistent thumbnail, not the photo";
    EXPECT_TRUE(m_alerts->messages.isEmpty()) << "no RAW-thumbnail suggestion";

    // The slow network and the library path apply to the whole process, so both go back to their
    // defaults for later tests.
    PHPhotoLibrary::setNetworkSimulation({});
    PHPhotoLibrary::setLibraryPath(QString());
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
}
