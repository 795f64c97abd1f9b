// One screenful of the grid (size tag 2 in a 1920 × 1080 window, 60 cells of copies of the
// camera fixtures) from the first refresh pass to every visible cell holding its 480
// thumbnail, passes run back to back on the virtual clock: cold (nothing cached, the
// persistent cache empty), warm (from the persistent cache) and from memory; beside
// `vipsthumbnail -s 480` over the same files, one at a time. The cold screen is also loaded
// the way it was before the work was spread over the cores: every request made by the
// loading queue's one thread, each slot from a decode of its own.

#include "bench/browser/BenchWindow.h"

#include "app/browser/MacCollectionView.h"
#include "app/browser/MacCollectionViewController.h"
#include "LumoraExtension/foundation/DisplayImages.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "app/library/PersistentThumbnailDatabaseCache.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "LumoraExtension/library/ThumbnailWorkAhead.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/NSOperationQueue.h"
#include "platform/photos/PHFetchResult.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>
#include "LumoraBuildPaths.h"

namespace {

constexpr int kCells = 60;

QStringList g_files;
QStringList makeFolder(const QString& directory);

/// The loading benchmarks' world: the copies of the fixtures, file identities for sidecars
/// and a clock that moves only when a pass is due; the other benchmarks of the program keep
/// the real clock.
struct LoadingWorld {
    LoadingWorld()
    {
        FileLibraryServices::install();
        if (g_files.isEmpty())
            g_files = makeFolder(qEnvironmentVariable("LUMORA_HOME") + "/Screen");
        DispatchVirtualClock::install();
    }
    ~LoadingWorld()
    {
        DispatchVirtualClock::uninstall();
        LibraryServices::setShared(nullptr);
    }
};

/// 60 copies of the fixtures, cycled; empty when the fixtures are absent.
QStringList makeFolder(const QString& directory)
{
    const QStringList sources{"jpeg/sony-a6000.jpg", "heic/example.heic", "raw/kodak-c330.kdc.raw",
                              "jpeg/orientation/f1-exif.jpg", "jpeg/orientation/f6-exif.jpg"};
    QStringList files;
    QDir().mkpath(directory);
    for (int i = 0; i < kCells; ++i) {
        const QString source = QString::fromUtf8(LUMORA_FIXTURES_DIR) + "/" + sources[i % sources.size()];
        if (!QFileInfo::exists(source))
            return {};
        const QString target = QStringLiteral("%1/%2 %3").arg(directory).arg(i, 2, 10, QLatin1Char('0')).arg(QFileInfo(source).fileName());
        QFile::copy(source, target);
        files << target;
    }
    return files;
}

struct Screen {
    BenchWindow window;
    NSScrollView* scroll = new NSScrollView(NSMakeRect(0, 0, 1920, 1080));
    MacCollectionView* view = new MacCollectionView(NSMakeRect(0, 0, 1905, 1080));
    MacCollectionViewController controller;
    QList<std::shared_ptr<PHAsset>> assets;

    Screen()
    {
        window.doc->setThumbnailSizeTag(2);
        scroll->setHasVerticalScroller(true);
        scroll->setDocumentView(view);
        MacCollectionViewController::Outlets outlets;
        outlets.documentController = &window;
        outlets.collectionView = view;
        controller.setOutlets(outlets);
        controller.awakeFromNib();
        for (const QString& file : g_files)
            assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(file));
        auto collection = std::make_shared<PHURLAssetCollection>("Screen");
        collection->loadWithFetchResult(PHURLFetchResult(assets));
        controller.setSelectionIdentifier("screen");
        window.doc->collectionSelectionForSelectionIdentifier("screen", true);
        controller.setFetchResult(collection->fetchResultWithSort(0), collection, false, {});
        view->reloadData();
        dispatch_main_queue_drain();
    }
    ~Screen() { delete scroll; }

    bool everyVisibleCellHasItsLargeThumbnail()
    {
        const auto shown = controller.filteredFetchResult();
        for (const NSIndexPath& path : view->indexPathsForVisibleItems())
            if (!ThumbnailCache::sharedThumbnailCache().objectForKey(
                    ThumbnailCache::thumbnailCacheKeyForAsset(shown->objectAtIndex(path.item), 480)))
                return false;
        return true;
    }
    /// Passes back to back until the screen is complete; the number of passes.
    int load()
    {
        int passes = 0;
        controller.reloadTimer();
        while (!everyVisibleCellHasItsLargeThumbnail() && passes < 1000) {
            controller.thumbnailLoadingQueue()->waitUntilAllOperationsAreFinished();
            dispatch_main_queue_drain();
            DispatchVirtualClock::advance(300'000'000);
            ++passes;
        }
        DispatchVirtualClock::advance(300'000'000); // the pass that reloads the last arrivals
        return passes;
    }
    void forget(bool persistent)
    {
        ThumbnailDecodeShelf::clear();
        for (const auto& asset : assets) {
            ThumbnailCache::sharedThumbnailCache().removeAllCacheEntriesForAsset(asset);
            if (persistent)
                if (PersistentThumbnailDatabaseCache* cache = MacCollectionViewController::persistentCache())
                    for (long slot : {160L, 480L})
                        cache->removeThumbnailSlot(slot, std::static_pointer_cast<PHURLAsset>(asset)->url().toLocalFile());
        }
    }
};

double processCPUMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double vipsMilliseconds()
{
    static double measured = -1;
    if (measured >= 0)
        return measured;
    QTemporaryDir out;
    QElapsedTimer clock;
    clock.start();
    for (const QString& file : g_files) {
        QProcess vips;
        vips.start("vipsthumbnail", {"-s", "480", file, "-o", out.path() + "/%s.jpg"});
        vips.waitForFinished(60000);
    }
    measured = clock.nsecsElapsed() / 1e6;
    return measured;
}

/// The loading as it was before: no work ahead of the queue, no decode shared between slots.
struct OneAtATime {
    const int width = ThumbnailWorkAhead::width();
    explicit OneAtATime(bool on)
    {
        if (!on)
            return;
        ThumbnailWorkAhead::setWidth(0);
        ThumbnailDecodeShelf::setEnabled(false);
    }
    ~OneAtATime()
    {
        ThumbnailWorkAhead::setWidth(width);
        ThumbnailDecodeShelf::setEnabled(true);
    }
};

// 0 cold, 1 warm from the persistent cache, 2 from memory, 3 cold one request at a time.
void BM_ScreenOfThumbnails(benchmark::State& state)
{
    const LoadingWorld world;
    if (g_files.isEmpty()) {
        state.SkipWithError("fixtures absent");
        return;
    }
    const OneAtATime before(state.range(0) == 3);
    const int from = state.range(0) == 3 ? 0 : int(state.range(0));
    Screen screen;
    screen.load(); // fills both caches
    if (PersistentThumbnailDatabaseCache* cache = MacCollectionViewController::persistentCache())
        cache->waitForPendingWrites();
    int passes = 0;
    double processCPU = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (from < 2)
            screen.forget(from == 0);
        if (PersistentThumbnailDatabaseCache* cache = MacCollectionViewController::persistentCache())
            cache->waitForPendingWrites();
        const double cpuBefore = processCPUMilliseconds();
        state.ResumeTiming();
        passes = screen.load();
        state.PauseTiming();
        processCPU += processCPUMilliseconds() - cpuBefore;
        state.ResumeTiming();
    }
    state.counters["passes"] = passes;
    // The work of every thread, which a busy machine does not shrink or stretch as it does the wall time.
    state.counters["process_cpu_ms"] = processCPU / double(state.iterations());
    state.counters["cells"] = double(screen.view->indexPathsForVisibleItems().size());
    if (state.range(0) == 0) {
        const double vips = vipsMilliseconds();
        state.counters["vipsthumbnail_ms"] = vips;
    }
}
BENCHMARK(BM_ScreenOfThumbnails)->Arg(3)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

// Where the cold time goes: one file of each kind made into a thumbnail of each slot.
void BM_FileThumbnail(benchmark::State& state)
{
    const LoadingWorld world;
    if (g_files.isEmpty()) {
        state.SkipWithError("fixtures absent");
        return;
    }
    const QString file = g_files.value(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(thumbnailImageForURL(QUrl::fromLocalFile(file), double(state.range(1)), false));
    state.SetLabel(QFileInfo(file).suffix().toStdString());
}
BENCHMARK(BM_FileThumbnail)->ArgsProduct({{0, 1, 2, 3}, {160, 480}})->Unit(benchmark::kMillisecond);

// Both slots of one file as the grid now makes them: one decode when the picture must be decoded,
// else the small one from the embedded thumbnail and the large one from a decode of its own.
void BM_FileThumbnailBothSlots(benchmark::State& state)
{
    const LoadingWorld world;
    if (g_files.isEmpty()) {
        state.SkipWithError("fixtures absent");
        return;
    }
    const QUrl url = QUrl::fromLocalFile(g_files.value(int(state.range(0))));
    for (auto _ : state) {
        std::shared_ptr<NSCGImage> large;
        benchmark::DoNotOptimize(thumbnailImageForURL(url, 160, 480, &large));
        if (!large)
            large = thumbnailImageForURL(url, 480, false);
        benchmark::DoNotOptimize(large);
    }
    state.SetLabel(QFileInfo(url.toLocalFile()).suffix().toStdString());
}
BENCHMARK(BM_FileThumbnailBothSlots)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace
