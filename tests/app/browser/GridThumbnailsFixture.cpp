/*
 * Builds the surroundings a thumbnail grid needs in a test and moves its loading forward by hand.
 * openGrid makes the controller, grid and scroll view once, then shows a collection whose files
 * the folder helpers wrote under home(). Loading goes on across a worker queue, the main queue and
 * a virtual clock, which runPasses takes forward in turn. The assets shown are kept in seen,
 * because the thumbnail cache is shared by the process and clearCache has to empty it for each of
 * them.
 */
#include "tests/app/browser/GridThumbnailsFixture.h"

#include "LumoraExtension/library/FileLibraryServices.h"
#include "app/library/PersistentThumbnailDatabaseCache.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditModel.h"
#include "platform/appkit/NSClipView.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/NSOperationQueue.h"
#include "platform/graphics/CGImage.h"
#include "platform/photos/PHFetchResult.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

namespace lumora::test {

namespace {

/// Records the cells it reloads, so a test sees exactly which were refilled.
class RecordingGrid : public MacCollectionView {
public:
    RecordingGrid(NSIndexPathSet* reloads) : MacCollectionView(NSMakeRect(0, 0, 800, 600)), m_reloads(reloads) {}
    void reloadItemsAtIndexPaths(const NSIndexPathSet& paths) override
    {
        // Paths add up across calls until the test clears the set, and a cell reloaded twice
        // counts once.
        m_reloads->insert(paths.begin(), paths.end());
        MacCollectionView::reloadItemsAtIndexPaths(paths);
    }

private:
    NSIndexPathSet* m_reloads;
};

CGImageRef solid(int width, int height, const QColor& colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return NSCGImage::imageWithNSImage(image)->cgImage();
}

} // namespace

void ThumbnailGridTest::SetUp()
{
    GridTest::SetUp();
    // The clock is in place before openGrid makes a controller, so the grid's timing is virtual
    // from its first pass.
    DispatchVirtualClock::install();
    BatchProcessingServices::install(&batch);
    FileLibraryServices::install();
}

void ThumbnailGridTest::TearDown()
{
    // A test may leave the queue suspended. It is resumed first, because a suspended queue starts
    // nothing and the wait below could block for good.
    if (controller && controller->thumbnailLoadingQueue()) {
        controller->thumbnailLoadingQueue()->setSuspended(false);
        controller->thumbnailLoadingQueue()->cancelAllOperations();
        controller->thumbnailLoadingQueue()->waitUntilAllOperationsAreFinished();
    }
    // Entries go only after the queue has finished, or a late request could store one again.
    clearCache();
    controller.reset();
    // Blocks still waiting on the main queue run now, not in the next test.
    dispatch_main_queue_drain();
    BatchProcessingServices::install(nullptr);
    LibraryServices::setShared(nullptr);
    DispatchVirtualClock::uninstall();
    delete scroll; // with the grid
    scroll = nullptr;
    grid = nullptr;
    GridTest::TearDown();
}

MacCollectionView* ThumbnailGridTest::newGrid() { return new RecordingGrid(&reloads); }

void ThumbnailGridTest::openGrid(const std::shared_ptr<PHURLAssetCollection>& collection)
{
    // Later calls keep the controller, grid and scroll view and only change the collection.
    if (!controller) {
        makeGrid(window.photos);
        scroll = new NSScrollView(NSMakeRect(0, 0, 800, 600));
        scroll->setHasVerticalScroller(true);
        scroll->setDocumentView(grid);
        controller->viewWillAppear();
        // The process-wide cache keeps the folder of the first test's home, which is gone.
        if (PersistentThumbnailDatabaseCache* persistent = MacCollectionViewController::persistentCache())
            QDir().mkpath(persistent->pathToCacheDirectory());
    }
    show(collection, collection->localizedTitle());
    grid->reloadData();
    if (const auto shown = controller->filteredFetchResult())
        for (qsizetype i = 0; i < shown->count(); ++i)
            seen << shown->objectAtIndex(i);
    dispatch_main_queue_drain();
}

std::shared_ptr<PHURLAssetCollection> ThumbnailGridTest::numberedFolder(const QString& title, int count)
{
    const QString directory = home() + QLatin1Char('/') + title;
    QDir().mkpath(directory);
    QStringList names;
    QImage image(64, 48, QImage::Format_RGB32);
    for (int i = 0; i < count; ++i) {
        // Steps of 37 degrees set neighbours apart: files 9, 10 and 11 get hues 333, 10 and 47.
        image.fill(QColor::fromHsv((i * 37) % 360, 220, 230));
        // Four padded digits make name order equal to index order, so file 100 is IMG_0100.jpg.
        const QString name = QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        image.save(directory + QLatin1Char('/') + name, "JPG", 90);
        names << name;
    }
    return folderOfFiles(title, names);
}

std::shared_ptr<PHURLAssetCollection> ThumbnailGridTest::fixtureFolder(const QString& title, const QStringList& fixtures)
{
    const QString directory = home() + QLatin1Char('/') + title;
    QDir().mkpath(directory);
    QStringList names;
    for (const QString& fixture : fixtures) {
        const QString source = fixturePath(fixture);
        if (source.isEmpty())
            return nullptr;
        // Only the file name is kept, and QFile::copy does not overwrite, so the fixtures of one
        // call need distinct names.
        const QString name = QFileInfo(source).fileName();
        QFile::copy(source, directory + QLatin1Char('/') + name);
        names << name;
    }
    return folderOfFiles(title, names);
}

std::shared_ptr<PHURLAssetCollection> ThumbnailGridTest::folderOfFiles(const QString& title, const QStringList& names)
{
    const QString directory = home() + QLatin1Char('/') + title;
    QList<std::shared_ptr<PHAsset>> assets;
    for (const QString& name : names)
        assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(directory + QLatin1Char('/') + name));
    auto collection = std::make_shared<PHURLAssetCollection>(title);
    collection->loadWithFetchResult(PHURLFetchResult(assets));
    return collection;
}

void ThumbnailGridTest::writeEditedSidecar(const QString& imagePath, const QColor& colour)
{
    EditModel model(QUrl::fromLocalFile(imagePath));
    model.rotate(90);
    auto document = EditDocumentManager::sharedManager().editDocumentForAsset(
        PHURLAsset::assetWithURL(QUrl::fromLocalFile(imagePath)), true, false);
    // ASSERT_TRUE leaves only this helper, so after a failure the calling test still goes on.
    ASSERT_TRUE(document);
    document->setAdjustmentData(model.adjustmentData());
    document->setThumbnailImage(solid(256, 170, colour), QStringLiteral("256"));
    NSError error;
    ASSERT_TRUE(document->saveWithError(&error)) << qPrintable(error.localizedDescription());
}

void ThumbnailGridTest::runPasses(int count)
{
    for (int i = 0; i < count; ++i) {
        // The order matters: requests finish, their results are handled on the main queue, then
        // the clock lets the next pass run. Requests made by the last pass may still be pending on
        // return. The queue must not be suspended while it holds requests, or the wait would not
        // end.
        controller->thumbnailLoadingQueue()->waitUntilAllOperationsAreFinished();
        dispatch_main_queue_drain();
        advance(0.3);
    }
}

void ThumbnailGridTest::advance(double seconds)
{
    DispatchVirtualClock::advance(std::int64_t(seconds * 1e9));
    dispatch_main_queue_drain();
}

void ThumbnailGridTest::scrollToItem(long item)
{
    grid->scrollToItemsAtIndexPaths({{0, item}}, NSCollectionViewScrollPositionCenteredVertically);
    dispatch_main_queue_drain();
}

void ThumbnailGridTest::clearCache()
{
    for (const auto& asset : seen)
        ThumbnailCache::sharedThumbnailCache().removeAllCacheEntriesForAsset(asset);
}

} // namespace lumora::test
