// The thumbnail grid as a person meets it: 10,000 photos with their thumbnails cached in a
// 1920 × 1080 window, scrolled one screen per frame at the smallest and the middle size (each
// frame tiled and painted); 100,000 photos scrolled a screen per wheel event at every size,
// each frame timed from the event to its paint, with cells missing their thumbnail counted; a
// sort-order change over 50,000 file assets whose dates were
// read once, to the displayed result, beside `sort -f -V` on the same names; and a rating
// chosen in the filter popover to the grid showing it.

#include "bench/browser/BenchWindow.h"

#include "app/browser/MacCollectionView.h"
#include "app/browser/MacCollectionViewController.h"
#include "app/browser/MacCollectionViewItem.h"
#include "LumoraExtension/workspace/ImageView.h"
#include "app/library/CollectionSelection.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/browser/FilteringViewController.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/MetadataCacheEntry.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSClipView.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QWheelEvent>
#include <QProcess>
#include <QTimeZone>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <sys/resource.h>
#include <vector>

namespace {

/// Page faults the calling thread has taken so far (minor and major).
long threadFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

std::shared_ptr<PHURLAssetCollection> fakeFolder(int count, QStringList* names = nullptr)
{
    QList<std::shared_ptr<PHAsset>> assets;
    assets.reserve(count);
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'500'000'000, QTimeZone::utc()); // as files give them
    for (int k = 0; k < count; ++k) {
        const int n = int((qint64(k) * 7919) % count);
        const QString name = QStringLiteral("IMG_%1.jpg").arg(n);
        auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile("/nonexistent/bench/" + name));
        asset->setCreationDate(base.addSecs(k)); // the dates, read once
        assets.append(asset);
        if (names)
            names->append(name);
    }
    auto collection = std::make_shared<PHURLAssetCollection>(QStringLiteral("Bench"));
    collection->loadWithFetchResult(PHURLFetchResult(assets));
    return collection;
}

struct Grid {
    BenchWindow window;
    NSWindow nsWindow{NSMakeRect(0, 0, 1920, 1080)};
    NSScrollView* scroll = nullptr;
    MacCollectionView* view = nullptr;
    MacCollectionViewController controller;

    explicit Grid(const std::shared_ptr<PHURLAssetCollection>& collection, int sizeTag)
    {
        static const qint64 heights[] = {60, 80, 120, 180, 240};
        window.doc->setThumbnailSizeTag(sizeTag);
        scroll = new NSScrollView(NSMakeRect(0, 0, 1920, 1080));
        scroll->setHasVerticalScroller(true);
        view = new MacCollectionView(NSMakeRect(0, 0, 1905, 1080));
        scroll->setDocumentView(view);
        nsWindow.contentView()->addSubview(scroll);
        MacCollectionViewController::Outlets outlets;
        outlets.documentController = &window;
        outlets.collectionView = view;
        controller.setOutlets(outlets);
        controller.awakeFromNib();
        controller.setThumbnailHeight(heights[sizeTag]);
        view->setThumbnailSizeTag(sizeTag);
        controller.setSelectionIdentifier("bench");
        window.doc->collectionSelectionForSelectionIdentifier("bench", true);
        controller.setFetchResult(collection->fetchResultWithSort(0), collection, false, {});
        nsWindow.makeKeyAndOrderFront(nullptr);
        QApplication::processEvents();
        // The first screen is on show before anyone scrolls, as the window paints it.
        scroll->repaint();
    }
};

/// `inWindow`: each frame painted as the window system asks for it, into the window's own
/// backing store; otherwise grabbed into a new pixmap, which also allocates and clears a
/// screen of memory and first delivers the geometry events of every hidden badge view.
void scrollScreenPerFrame(benchmark::State& state, bool inWindow)
{
    const int sizeTag = int(state.range(0));
    auto collection = fakeFolder(10000);
    ThumbnailCache& cache = ThumbnailCache::sharedThumbnailCache();
    cache.setMaxItems(20000);
    QImage thumbnail(160, 120, QImage::Format_ARGB32);
    int n = 0;
    for (const auto& asset : collection->assets()) {
        thumbnail.fill(QColor::fromHsv((n++ * 37) % 360, 220, 230));
        cache.setObject(NSCGImage::imageWithNSImage(thumbnail), ThumbnailCache::thumbnailCacheKeyForAsset(asset, 160));
    }
    Grid grid(collection, sizeTag);
    const auto paint = [&] {
        if (inWindow)
            grid.scroll->repaint();
        else
            benchmark::DoNotOptimize(grid.scroll->grab());
    };
    const double screen = grid.scroll->contentView()->boundsRect().size.height;
    const double end = grid.view->frame().size.height - screen;
    if (qEnvironmentVariableIsSet("LUMORA_BENCH_FRAMES"))
        fprintf(stderr, "setup made %ld items, %zu shown\n", long(grid.view->numberOfItemsMade()), grid.view->visibleItems().size());
    double y = 0;
    std::vector<double> frames, cpuFrames;
    double tiling = 0;
    for (auto _ : state) {
        const double cpuStart = threadCpuMs();
        const long faultsStart = threadFaults();
        const auto start = std::chrono::steady_clock::now();
        y = y + screen > end ? 0 : y + screen;
        grid.scroll->contentView()->scrollToPoint({0, y}); // cells refilled and placed
        const double tiled = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const std::size_t aheadTiled = grid.view->imagePreparation().picturesUnderWayAhead();
        tiling += tiled;
        paint(); // the frame painted
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        frames.push_back(seconds * 1000);
        cpuFrames.push_back(threadCpuMs() - cpuStart);
        if (qEnvironmentVariableIsSet("LUMORA_BENCH_FRAMES"))
            fprintf(stderr, "frame %zu %.2f ms wall %.2f ms cpu %.2f ms tiling %ld faults %zu pictures started, ahead %zu %zu, at %.6f s\n",
                    frames.size(), frames.back(), cpuFrames.back(), tiled, threadFaults() - faultsStart,
                    grid.view->imagePreparation().picturesStartedByLastPass(), aheadTiled, grid.view->imagePreparation().picturesUnderWayAhead(),
                    std::chrono::duration<double>(start.time_since_epoch()).count());
    }
    std::sort(frames.begin(), frames.end());
    std::sort(cpuFrames.begin(), cpuFrames.end());
    // The main thread's own time: what a frame costs apart from waiting for a core on a
    // shared machine.
    state.counters["cpu_median_ms"] = cpuFrames.empty() ? 0 : cpuFrames[cpuFrames.size() / 2];
    state.counters["cpu_max_ms"] = cpuFrames.empty() ? 0 : cpuFrames.back();
    state.counters["median_ms"] = frames.empty() ? 0 : frames[frames.size() / 2];
    state.counters["max_ms"] = frames.empty() ? 0 : frames.back();
    // One frame in a hundred is slower than this.
    state.counters["p99_ms"] = frames.empty() ? 0 : frames[std::min(frames.size() - 1, frames.size() * 99 / 100)];
    state.counters["items_made"] = double(grid.view->numberOfItemsMade());
    state.counters["tiling_ms"] = frames.empty() ? 0 : tiling / double(frames.size());
    // The same screen painted again: what a frame costs without new cells.
    const auto again = std::chrono::steady_clock::now();
    paint();
    state.counters["repaint_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - again).count();
    for (const auto& asset : collection->assets())
        cache.removeAllCacheEntriesForAsset(asset);
}
void BM_GridScrollScreenPerFrame(benchmark::State& state) { scrollScreenPerFrame(state, false); }
BENCHMARK(BM_GridScrollScreenPerFrame)->Arg(0)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GridScrollScreenPerFramePaintedInWindow(benchmark::State& state) { scrollScreenPerFrame(state, true); }
BENCHMARK(BM_GridScrollScreenPerFramePaintedInWindow)->Arg(0)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// A person's scroll through a folder of 100,000 photos at each thumbnail size: a wheel event
// of a screen's height sent to the cell under the pointer (through the window, the responder
// chain and the scroll view, as the window system delivers it), timed to the end of the paint
// it leads to. Every thumbnail is in memory (the 160 slot below size tag 2, the 480 slot from
// it on, as the grid loads them), each its own image over one of 64 shared bitmaps. After
// each frame every cell on view is checked for the thumbnail of its photo: one that shows a
// placeholder, nothing or another photo's picture counts as empty until a frame shows it right.
constexpr int kWheelItems = 100000;

struct WheelFolder {
    std::shared_ptr<PHURLAssetCollection> collection = fakeFolder(kWheelItems);
    qint64 slot = 0;

    explicit WheelFolder(int sizeTag)
    {
        slot = sizeTag >= 2 ? 480 : 160;
        ThumbnailCache& cache = ThumbnailCache::sharedThumbnailCache();
        cache.setMaxItems(2 * kWheelItems);
        std::vector<CGImageRef> bitmaps;
        for (int k = 0; k < 64; ++k) {
            QImage bitmap(int(slot), int(slot * 3 / 4), QImage::Format_ARGB32);
            bitmap.fill(QColor::fromHsv((k * 37) % 360, 160 + k % 3 * 40, 230 - k % 5 * 30));
            // A corner mark, so that a picture shown shifted, flipped or scaled wrongly differs.
            QPainter(&bitmap).fillRect(0, 0, bitmap.width() / 4, bitmap.height() / 5, QColor::fromHsv((k * 91) % 360, 255, 120));
            bitmaps.push_back(CGImageCreateWithQImage(bitmap));
        }
        // Each photo's own image over shared bytes: 100,000 bitmaps of their own would take
        // gigabytes (tens of them at the 480 slot).
        int n = 0;
        for (const auto& asset : collection->assets()) {
            const CGImageRef& bitmap = bitmaps[size_t(n++ % 64)];
            const CGImageRef own = CGImageCreate(CGImageGetWidth(bitmap), CGImageGetHeight(bitmap), CGImageGetBitsPerComponent(bitmap),
                                                 CGImageGetBitsPerPixel(bitmap), CGImageGetBytesPerRow(bitmap),
                                                 CGImageGetColorSpace(bitmap), CGImageGetBitmapInfo(bitmap),
                                                 CGImageGetDataProvider(bitmap));
            cache.setObject(NSCGImage::imageWithCGImage(own), ThumbnailCache::thumbnailCacheKeyForAsset(asset, slot));
        }
    }
    ~WheelFolder()
    {
        for (const auto& asset : collection->assets())
            ThumbnailCache::sharedThumbnailCache().removeAllCacheEntriesForAsset(asset);
    }
};

/// Notes when a widget of the window paints.
struct PaintWatch : QObject {
    QWidget* window = nullptr;
    bool painted = false;
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint)
            if (auto* widget = qobject_cast<QWidget*>(object); widget && widget->window() == window) {
                if (qEnvironmentVariableIsSet("LUMORA_BENCH_EVENTS"))
                    fprintf(stderr, "  %d to %s\n", int(event->type()), widget->metaObject()->className());
                painted = true;
            }
        return false;
    }
};

void BM_GridWheelScroll100k(benchmark::State& state)
{
    const int sizeTag = int(state.range(0));
    WheelFolder folder(sizeTag);
    Grid grid(folder.collection, sizeTag);
    QWidget* top = grid.scroll->window();
    PaintWatch watch;
    watch.window = top;
    qApp->installEventFilter(&watch);
    QApplication::processEvents();
    const double screen = grid.scroll->contentView()->boundsRect().size.height;
    const double end = grid.view->frame().size.height - screen;
    const QPoint pointer = grid.scroll->mapTo(top, grid.scroll->rect().center());
    const QString shots = qEnvironmentVariable("LUMORA_BENCH_GRID_SHOTS");
    using Clock = std::chrono::steady_clock;
    std::map<long, Clock::time_point> emptySince; // by item index
    double longestEmptyMs = 0;
    long emptyShown = 0;
    const auto checkCells = [&](Clock::time_point now) {
        const NSRect visible = grid.view->visibleRect();
        std::map<long, Clock::time_point> still;
        for (NSCollectionViewItem* item : grid.view->visibleItems()) {
            NSIndexPath path;
            auto* cell = dynamic_cast<MacCollectionViewItem*>(item);
            if (!cell || !grid.view->indexPathForItem(item, &path) || item->view()->isHidden())
                continue;
            const NSRect frame = grid.view->frameForItemAtIndexPath(path);
            if (frame.origin.y + frame.size.height <= visible.origin.y || frame.origin.y >= visible.origin.y + visible.size.height)
                continue;
            const auto asset = grid.controller.filteredFetchResult()->objectAtIndex(path.item);
            const auto expected = ThumbnailCache::sharedThumbnailCache().objectForKey(
                ThumbnailCache::thumbnailCacheKeyForAsset(asset, folder.slot));
            const auto shown = cell->cgImageView() ? cell->cgImageView()->image() : nullptr;
            if (expected && shown && shown->cgImage() == expected->cgImage())
                continue;
            ++emptyShown;
            const auto since = emptySince.find(path.item);
            still[path.item] = since == emptySince.end() ? now : since->second;
        }
        for (const auto& [index, since] : emptySince)
            longestEmptyMs = std::max(longestEmptyMs, std::chrono::duration<double, std::milli>(now - since).count());
        emptySince.swap(still);
    };
    double y = 0;
    std::vector<double> frames;
    long unpainted = 0;
    for (auto _ : state) {
        const double next = y + screen > end ? 0 : y + screen;
        QWidget* under = top->childAt(pointer);
        if (!under)
            under = top;
        // Positions are the receiver's own, as the window system gives them.
        QWheelEvent wheel(QPointF(under->mapFrom(top, pointer)), QPointF(top->mapToGlobal(pointer)), QPoint(0, int(y - next)),
                          QPoint(0, (y - next) < 0 ? -120 : 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        watch.painted = false;
        const auto start = Clock::now();
        QApplication::sendEvent(under, &wheel);
        while (!watch.painted && Clock::now() - start < std::chrono::seconds(2))
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2000);
        const auto done = Clock::now();
        const double ms = std::chrono::duration<double, std::milli>(done - start).count();
        state.SetIterationTime(ms / 1000);
        frames.push_back(ms);
        const bool scrolled = grid.scroll->contentView()->boundsRect().origin.y == next;
        if ((!watch.painted || !scrolled) && unpainted++ == 0) {
            QString chain;
            for (QWidget* w = under; w; w = w->parentWidget())
                chain += QString::fromLatin1(w->metaObject()->className()) + (w->isVisible() ? " " : "(hidden) ");
            fprintf(stderr, "frame %zu: a wheel from %.0f to %.0f sent to %s left the view at %.0f, painted %d\n",
                    frames.size(), y, next, qPrintable(chain), grid.scroll->contentView()->boundsRect().origin.y, int(watch.painted));
        }
        y = next;
        checkCells(done);
        if (!shots.isEmpty() && frames.size() <= 3)
            grid.scroll->grab().save(QStringLiteral("%1/tag%2-frame%3.png").arg(shots).arg(sizeTag).arg(frames.size()));
    }
    checkCells(Clock::now());
    std::sort(frames.begin(), frames.end());
    const auto at = [&](std::size_t k) { return frames.empty() ? 0.0 : frames[std::min(frames.size() - 1, k)]; };
    state.counters["median_ms"] = at(frames.size() / 2);
    state.counters["p99_ms"] = at(frames.size() * 99 / 100);
    state.counters["max_ms"] = frames.empty() ? 0 : frames.back();
    state.counters["cells_on_view"] = double(grid.view->visibleItems().size());
    // Cells seen without their photo's thumbnail after a frame, and the longest one stayed so.
    state.counters["empty_cells_seen"] = double(emptyShown);
    state.counters["longest_empty_ms"] = longestEmptyMs;
    if (unpainted > 0)
        state.SkipWithError("a wheel event did not scroll a screen, or led to no paint");
    qApp->removeEventFilter(&watch);
}
BENCHMARK(BM_GridWheelScroll100k)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

double g_sortToolMs = 0;

void BM_SortChanged(benchmark::State& state)
{
    const int tag = int(state.range(0));
    QStringList names;
    auto collection = fakeFolder(50000, &names);
    if (g_sortToolMs == 0) {
        QProcess sort;
        const QByteArray input = names.join('\n').toUtf8() + '\n';
        const auto start = std::chrono::steady_clock::now();
        sort.start(QStringLiteral("sort"), {QStringLiteral("-f"), QStringLiteral("-V")});
        sort.waitForStarted();
        sort.write(input);
        sort.closeWriteChannel();
        sort.waitForFinished();
        g_sortToolMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    Grid grid(collection, 2);
    int other = tag == 0 ? 1 : 0;
    for (auto _ : state) {
        state.PauseTiming();
        grid.controller.sortChanged(other); // from another order each time
        state.ResumeTiming();
        grid.controller.sortChanged(tag);
        benchmark::DoNotOptimize(grid.controller.filteredFetchResult());
    }
    state.counters["sort_f_V_ms"] = g_sortToolMs;
}
BENCHMARK(BM_SortChanged)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The one file-asset sort on its own, for the share of the change above it takes.
void BM_FileAssetSort(benchmark::State& state)
{
    auto collection = fakeFolder(50000);
    const int tag = int(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(PHURLAsset::sortArray(collection->assets(), tag));
}
BENCHMARK(BM_FileAssetSort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A rating filter chosen in the filter popover, to the grid showing the result: 10,000 rated
// files in a 1920 × 1080 grid, the popover's rating value switched between "at least three"
// and "at least four stars" each iteration (the pop-up's own action), timed until the grid
// holds the new result and has laid it out.
constexpr int kFiles = 10000;

/// 10,000 empty files rated 0 to 5 in turn, their ratings in the files database.
std::shared_ptr<PHURLAssetCollection> ratedFolder(const QString& directory)
{
    QDir().mkpath(directory);
    const auto database = AssetMetadataManager::sharedAssetMetadataManager()->fbMetadataManager();
    QList<std::shared_ptr<PHAsset>> assets;
    for (int k = 0; k < kFiles; ++k) {
        QFile file(directory + QStringLiteral("/IMG_%1.jpg").arg(k, 5, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        file.close();
        auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(file.fileName()));
        asset->setCreationDate(QDateTime::fromSecsSinceEpoch(1'600'000'000 + k));
        auto entry = database->metadataForAsset(asset);
        entry->setRating(k % 6);
        database->updateMetadataCacheEntry(entry);
        assets.append(asset);
    }
    auto collection = std::make_shared<PHURLAssetCollection>(QStringLiteral("Rated"));
    collection->loadWithFetchResult(PHURLFetchResult(assets));
    return collection;
}

void BM_RatingChosenInPopoverToGrid(benchmark::State& state)
{
    QTemporaryDir folder;
    const auto collection = ratedFolder(folder.path() + QStringLiteral("/Rated"));
    BenchWindow window;
    NSWindow nsWindow(NSMakeRect(0, 0, 1920, 1080));
    auto* scroll = new NSScrollView(NSMakeRect(0, 0, 1920, 1040));
    auto* view = new MacCollectionView(NSMakeRect(0, 0, 1905, 1040));
    scroll->setDocumentView(view);
    nsWindow.contentView()->addSubview(scroll);
    auto* filterItem = new NSView(NSMakeRect(1800, 1045, 30, 30));
    nsWindow.contentView()->addSubview(filterItem);
    MacCollectionViewController controller;
    MacCollectionViewController::Outlets outlets;
    outlets.documentController = &window;
    outlets.collectionView = view;
    controller.setOutlets(outlets);
    controller.awakeFromNib();
    controller.setSelectionIdentifier("rated");
    window.doc->collectionSelectionForSelectionIdentifier("rated", true);
    FilteringViewController popover;
    popover.awakeFromNib();
    popover.popover()->setAnimates(false);
    controller.setFilteringViewController(&popover);
    bool shown = false;
    controller.setFetchResult(collection->fetchResultWithSort(0), collection, false, [&] { shown = true; });
    const auto settle = [&](const std::function<bool()>& done) {
        for (int spins = 0; spins < 200000 && !done(); ++spins) {
            dispatch_main_queue_drain();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    };
    nsWindow.makeKeyAndOrderFront(nullptr);
    settle([&] { return shown && controller.assetCount() == kFiles; });
    controller.filterToolbarItemPressed(filterItem);
    popover.outlets().filterOverrideCheckbox->performClick(nullptr); // filters on
    settle([&] { return controller.fetchResultIsValid(); });

    NSPopUpButton* values = popover.outlets().filterRatingValuesPopup;
    long stars = 3;
    for (auto _ : state) {
        stars = stars == 3 ? 4 : 3;
        qint64 expected = 0;
        for (int k = 0; k < kFiles; ++k)
            expected += k % 6 >= stars ? 1 : 0;
        values->selectItemWithTag(stars);
        popover.filterRatingValueChanged(values); // what the menu choice sends
        settle([&] { return controller.fetchResultIsValid() && controller.assetCount() == expected; });
        view->layoutSubtreeIfNeeded();
        if (controller.assetCount() != expected)
            state.SkipWithError("the grid never showed the filtered result");
    }
    state.counters["files"] = kFiles;
}
BENCHMARK(BM_RatingChosenInPopoverToGrid)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("LUMORA_HOME", home.path().toUtf8());
    QApplication application(argc, argv);
    NSApplication::sharedApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
