// The Photos sidebar: from "Library Load Completed" to the filled rows of 2,000 albums in 200
// folders (every folder opened), a library change with nothing to rebuild (both in a library of
// albums only), and listing an album of 100,000 photos for the grid.
#include "app/browser/LocationsPhotosItem.h"
#include "app/browser/PhotoBrowserController.h"
#include "app/browser/PhotoItem.h"
#include "app/browser/PhotosSectionItem.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "platform/appkit/NSApplication.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHChange.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

namespace {

// Made on first use and removed at process exit. Both photo libraries and the home folder set in
// main() live in it.
QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

/// 200 folders of 10 albums each, made once and loaded into the model.
bool prepareLibrary()
{
    // The lambda runs once per process and its answer is kept, failure included: after a failed
    // attempt later callers get false at once and skip, without a second try.
    static const bool ready = [] {
        const QString path = QDir(scratch().path()).filePath(QStringLiteral("Albums.photoslibrary"));
        NSError error;
        if (!PhotosTool::createLibrary(path, &error))
            return false;
        for (int f = 0; f < 200; ++f) {
            // The value returned for the folder is passed on as the parent of its albums, so
            // "Album 3.7" lies in "Folder 3". 200 times 10 makes the 2,000 albums.
            const QString folder = PhotosTool::createFolder(path, QStringLiteral("Folder %1").arg(f), QString(), &error);
            for (int a = 0; a < 10; ++a)
                PhotosTool::createAlbum(path, QStringLiteral("Album %1.%2").arg(f).arg(a), folder, &error);
        }
        // The path is set before the shared library is reset, so that the instance used afterwards
        // can take up the new path. Access is granted before the load is requested.
        PHPhotoLibrary::setLibraryPath(path);
        PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
        PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);
        bool loaded = false;
        PhotoLibrary::sharedLibrary().okayToLoadLibraryWithCompletion([&loaded] { loaded = true; });
        QElapsedTimer timer;
        timer.start();
        // Both the dispatch queue and Qt's events are served, since the load needs this thread to
        // keep running while it waits. After 120,000 ms, two minutes, the wait ends and the
        // library counts as not ready.
        while (!loaded && timer.elapsed() < 120000) {
            dispatch_main_queue_drain();
            QApplication::processEvents();
            QThread::msleep(1);
        }
        return loaded;
    }();
    return ready;
}

// A sidebar without a window. The two outline views are declared before the controller, which is
// given their addresses, so they are destroyed after it.
struct Sidebar {
    FileBrowserOutlineView browser;
    FileBrowserOutlineView favorites;
    PhotoBrowserController controller;
    Sidebar()
    {
        for (FileBrowserOutlineView* outline : {&browser, &favorites})
            outline->addTableColumn(new NSTableColumn(QStringLiteral("Name")));
        controller.setBrowserOutlineView(&browser);
        controller.setFavoritesOutlineView(&favorites);
        PhotoBrowserController::resetLibraryAccessForTesting();
        // Not granted yet: the tree fills on the measured call, not during set-up.
        PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusDenied);
        controller.setupAndRestoreSelection(false);
        // Access is granted again only after the set-up has run without it, so fill() is the first
        // call that can read the albums.
        PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);
    }
    /// What "Library Load Completed" does: the sections' rows, the 200 folders closed.
    void fill() { controller.libraryLoaded(); }
    /// Every folder opened at once, as Option-clicking the Albums triangle does.
    void openAllFolders() { browser.NSOutlineView::expandItem(controller.albumsSectionItem(), true); }
};

// Each iteration gets a new sidebar, because one that is already filled would not show the cost of
// the first fill. Making and destroying it happen with the clock stopped.
void BM_LibraryLoadToFilledRowsOf2000AlbumsIn200Folders(benchmark::State& state)
{
    if (!prepareLibrary()) {
        state.SkipWithError("library not made");
        return;
    }
    const bool openFolders = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto sidebar = std::make_unique<Sidebar>();
        state.ResumeTiming();
        sidebar->fill();
        if (openFolders)
            sidebar->openAllFolders();
        benchmark::DoNotOptimize(sidebar->browser.numberOfRows());
        state.PauseTiming();
        // With the folders closed at least their 200 rows must be there; opened, 200 folders and
        // 2,000 albums make 2,200. The test is a lower bound, so further rows such as section
        // headings do not fail it.
        if (sidebar->browser.numberOfRows() < (openFolders ? 2200 : 200))
            state.SkipWithError("rows missing");
        // Destroyed here, inside the pause, rather than at the end of the loop body, where it
        // would be timed.
        sidebar.reset();
        state.ResumeTiming();
    }
}
// 0: the folders closed, as the window opens; 1: every folder opened too.
BENCHMARK(BM_LibraryLoadToFilledRowsOf2000AlbumsIn200Folders)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_LibraryChangeWithNothingToRebuild(benchmark::State& state)
{
    if (!prepareLibrary()) {
        state.SkipWithError("library not made");
        return;
    }
    // Filled and fully opened before the loop, so each search works on a tree with all 2,000
    // albums in it.
    Sidebar sidebar;
    sidebar.fill();
    sidebar.openAllFolders();
    const PHChange nothing(0, 0);
    for (auto _ : state) {
        // Each root is searched together with the outline view that shows it: favorites first,
        // then locations. The pair makes one measured iteration.
        sidebar.controller.findUpdatedItemsInRoot(sidebar.controller.favoritesNode(), &sidebar.favorites, nothing);
        sidebar.controller.findUpdatedItemsInRoot(sidebar.controller.locationsNode(), &sidebar.browser, nothing);
    }
}
BENCHMARK(BM_LibraryChangeWithNothingToRebuild)->Unit(benchmark::kMillisecond)->MinTime(2);

/// A library of 100,000 photos; the service points at it from then on (this runs last).
bool prepareLargeLibrary()
{
    // Made once, with the outcome kept as in prepareLibrary(). Benchmarks run in the order they
    // are registered, so the one that switches the library path has to stay below those that need
    // the albums.
    static const bool ready = [] {
        const QString path = QDir(scratch().path()).filePath(QStringLiteral("Large.photoslibrary"));
        NSError error;
        // The photos are added only if the library was created, because || stops at the first
        // failure.
        if (!PhotosTool::createLibrary(path, &error) || !PhotosTool::makeSyntheticAssets(path, 100000, &error))
            return false;
        PHPhotoLibrary::setLibraryPath(path);
        PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
        return true;
    }();
    return ready;
}

void BM_AlbumOf100000PhotosToItsCompletion(benchmark::State& state)
{
    if (!prepareLargeLibrary()) {
        state.SkipWithError("library not made");
        return;
    }
    // Looked up once, outside the timed loop. If the fetch gives no result object, the album is
    // null.
    const auto all = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeSmartAlbum,
                                                                      PHAssetCollectionSubtypeSmartAlbumUserLibrary, nullptr);
    const auto album = all ? all->firstObject() : nullptr;
    for (auto _ : state) {
        // The current time is taken anew in each iteration and divided by NSEC_PER_SEC to pass it
        // in seconds. One callback answers false each time and the other does nothing, so neither
        // adds work of its own to the listing.
        const auto assets = PhotoBrowserController::loadUnderQueueForCollection(
            album, double(dispatch_time(DISPATCH_TIME_NOW, 0)) / double(NSEC_PER_SEC), [] { return false; },
            [](const std::shared_ptr<PHCollection>&, qsizetype, qsizetype) {}, nullptr);
        // A short list would look like a fast one, so the count is checked in every iteration.
        if (assets.size() != 100000)
            state.SkipWithError("photos missing");
    }
}
BENCHMARK(BM_AlbumOf100000PhotosToItsCompletion)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // This first call to scratch() creates the folder before QApplication exists. As a static it
    // is removed after main() has returned, when the application is already gone.
    qputenv("LUMORA_HOME", QDir(scratch().path()).filePath(QStringLiteral("home")).toUtf8());
    QApplication application(argc, argv);
    NSApplication::sharedApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
