// A folder window as a person uses it, over a 10,000-photo folder tree made by
// bench/browser/make_photo_tree.py (its root in LUMORA_BENCH_TREE): a folder added, as the
// folder chooser hands it over, to the first screen of thumbnails (its photos listed flat or
// through every subfolder); a sort order change to the grid showing the new order; Back to
// the grid showing the folder before; and a folder made and a photo copied into the shown
// folder, to the grid and sidebar settled again, with whether the selection, the scroll
// position and the sidebar were kept (counters 1 or 0). Needs a display (run under Xvfb).

#include "app/browser/FileBrowserController.h"
#include "app/browser/FileBrowserOutlineView.h"
#include "app/browser/GenericBrowserItem.h"
#include "app/browser/MacCollectionView.h"
#include "app/browser/MacCollectionViewController.h"
#include "app/shell/DocumentController.h"
#include "app/shell/DocumentWindow.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/FileSystemMonitor.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "platform/appkit/NSApplication.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHFetchResult.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>

namespace {

QString treeRoot() { return qEnvironmentVariable("LUMORA_BENCH_TREE"); }

/// The tree's folders `depth` levels down (1 its years, 3 its days), in name order: the dates
/// the script gives depend on the fixtures' own, so no folder name is fixed here.
QStringList foldersAt(int depth)
{
    QStringList level{treeRoot()};
    for (int i = 0; i < depth; ++i) {
        QStringList next;
        for (const QString& folder : std::as_const(level))
            for (const QString& name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
                next << folder + QLatin1Char('/') + name;
        level = next;
    }
    return level;
}

/// A day of photos in the middle of the tree, and its second and third years.
QString dayFolder() { const QStringList days = foldersAt(3); return days.value(days.size() / 2); }
QString firstYear() { return foldersAt(1).value(1); }
QString secondYear() { return foldersAt(1).value(2); }

void settle(int rounds = 1)
{
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        dispatch_main_queue_drain();
    }
}

/// Runs the event loop until `done`; false after `ms` without it.
bool waitFor(const std::function<bool()>& done, int ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        settle();
    }
    return true;
}

void forgetListedFolders()
{
    for (const QString& name : {QStringLiteral("Locations"), QStringLiteral("Favorites")})
        QFile::remove(FileSystemMonitor::sharedMonitorForName(name)->urlToFile().toLocalFile());
    FileSystemMonitor::resetSharedMonitors();
}

struct Window {
    std::shared_ptr<DocumentController> controller;

    explicit Window(bool deep)
    {
        NSUserDefaults::standardUserDefaults().setBool(deep, kDeeplyTraverseFoldersKey);
        controller = DocumentController::newForFileBrowser(true);
        controller->loadNibForFileBrowser(true, false);
        controller->open(false);
        controller->window()->resize(1600, 1000);
        controller->window()->activateWindow();
        waitFor([&] { return NSApp->isActive(); }, 5000);
        settle(10);
    }
    ~Window()
    {
        controller->window()->close();
        controller.reset();
        settle(10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    FileBrowserController* sidebar() const { return dynamic_cast<FileBrowserController*>(controller->parts().fileBrowserController); }
    MacCollectionViewController* grid() const { return dynamic_cast<MacCollectionViewController*>(controller->parts().collectionViewController); }
    QString current() const { return sidebar()->currentItem() ? sidebar()->currentItem()->name() : QString(); }

    /// The grid lists the folder (`count` photos when given) and every visible cell shows its
    /// thumbnail (a folder cell its icon).
    bool showsThumbnailsOf(const QString& folder, qsizetype count = -1) const
    {
        const auto result = grid()->filteredFetchResult();
        if (!result || result->count() == 0 || (count >= 0 && result->count() != count) || current() != QFileInfo(folder).fileName())
            return false;
        const NSIndexPathSet visible = grid()->collectionView()->indexPathsForVisibleItems();
        if (visible.empty())
            return false;
        for (const NSIndexPath& path : visible) {
            if (path.item >= result->count())
                return false;
            const auto asset = result->objectAtIndex(path.item);
            const auto* file = dynamic_cast<const PHURLAsset*>(asset.get());
            if (file && file->isDirectory())
                continue;
            ThumbnailCache& cache = ThumbnailCache::sharedThumbnailCache();
            if (!cache.objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(asset, 160))
                && !cache.objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(asset, 480)))
                return false;
        }
        return true;
    }
    void add(const QString& folder) { sidebar()->addFinderFolderURLs({QUrl::fromLocalFile(folder)}); }
    qsizetype photos() const
    {
        const auto result = grid()->filteredFetchResult();
        return result ? result->count() : 0;
    }
};

bool haveTree(benchmark::State& state)
{
    if (treeRoot().isEmpty() || !QFileInfo(treeRoot()).isDir() || secondYear().isEmpty()) {
        state.SkipWithError("set LUMORA_BENCH_TREE to a tree made by bench/browser/make_photo_tree.py");
        return false;
    }
    return true;
}

void forgetThumbnails(const Window& window)
{
    const auto result = window.grid()->filteredFetchResult();
    for (qsizetype i = 0; result && i < result->count(); ++i)
        ThumbnailCache::sharedThumbnailCache().removeAllCacheEntriesForAsset(result->objectAtIndex(i));
}

// Arg 0: the folder's own photos (its subfolders shown as folders); 1: every photo under it.
// The first repetition is cold; the persistent thumbnail cache serves the later ones.
void BM_AddFolderToFirstThumbnails(benchmark::State& state)
{
    if (!haveTree(state))
        return;
    const bool deep = state.range(0) == 1;
    const QString folder = deep ? treeRoot() : dayFolder();
    for (auto _ : state) {
        state.PauseTiming();
        forgetListedFolders();
        auto window = std::make_unique<Window>(deep);
        state.ResumeTiming();
        window->add(folder);
        if (!waitFor([&] { return window->showsThumbnailsOf(folder); })) {
            state.SkipWithError("no thumbnails within a minute");
            break;
        }
        state.PauseTiming();
        state.counters["photos"] = double(window->photos());
        forgetThumbnails(*window);
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddFolderToFirstThumbnails)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

/// A window showing every photo of the tree, its first screen loaded.
struct TreeShown {
    // The folders listed before are forgotten before the window is made, as for the others.
    bool forgotten = (forgetListedFolders(), true);
    Window window{true};
    TreeShown()
    {
        window.add(treeRoot());
        waitFor([&] { return window.showsThumbnailsOf(treeRoot()); });
    }
};

void BM_SortChange(benchmark::State& state)
{
    if (!haveTree(state))
        return;
    TreeShown shown;
    MacCollectionViewController* grid = shown.window.grid();
    long tag = 1;
    for (auto _ : state) {
        const auto before = grid->filteredFetchResult();
        grid->sortChanged(int(tag));
        if (!waitFor([&] { return grid->filteredFetchResult() != before && grid->filteredFetchResult(); }, 10000)) {
            state.SkipWithError("the grid kept its order");
            break;
        }
        settle(); // the reload drawn
        tag = tag == 1 ? 2 : 1;
    }
    state.counters["photos"] = double(shown.window.photos());
}
BENCHMARK(BM_SortChange)->Unit(benchmark::kMillisecond)->UseRealTime();

// Back from one listed folder (a year of the tree, its photos through every subfolder) to the
// one shown before, until the grid lists it; Forward again between iterations, untimed.
void BM_Back(benchmark::State& state)
{
    if (!haveTree(state))
        return;
    forgetListedFolders();
    Window window(true);
    const QString first = firstYear();
    const QString second = secondYear();
    window.add(first);
    waitFor([&] { return window.showsThumbnailsOf(first); });
    const qsizetype firstCount = window.photos();
    window.add(second);
    waitFor([&] { return window.showsThumbnailsOf(second); });
    const qsizetype secondCount = window.photos();
    for (auto _ : state) {
        window.sidebar()->backToolbarItemPressed(nullptr);
        if (!waitFor([&] { return window.current() == QFileInfo(first).fileName() && window.photos() == firstCount; }, 10000)) {
            state.SkipWithError("Back did not show the folder before");
            break;
        }
        state.PauseTiming();
        window.sidebar()->forwardToolbarItemPressed(nullptr);
        waitFor([&] { return window.current() == QFileInfo(second).fileName() && window.photos() == secondCount; }, 10000);
        state.ResumeTiming();
    }
    state.counters["photos"] = double(firstCount);
}
BENCHMARK(BM_Back)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: a folder made in the shown folder; 1: a photo copied into it. The time runs from the
// change on disk to the grid refreshed (the folder watch coalesces changes for a while first).
void BM_ChangeInTheShownFolder(benchmark::State& state)
{
    if (!haveTree(state))
        return;
    const bool copy = state.range(0) == 1;
    forgetListedFolders();
    Window window(true);
    const QString folder = secondYear();
    window.add(folder);
    waitFor([&] { return window.showsThumbnailsOf(folder); });
    FileBrowserOutlineView* outline = window.sidebar()->browserOutlineView();
    outline->expandItem(outline->itemAtRow(outline->selectedRow()));
    MacCollectionView* view = window.grid()->collectionView();
    // Far down: two photos chosen in the middle of the folder.
    const long middle = long(window.photos() / 2);
    view->scrollToItemsAtIndexPaths({NSIndexPath{0, middle}}, NSCollectionViewScrollPositionCenteredVertically);
    settle(10);
    window.grid()->selectIndexPaths({NSIndexPath{0, middle}, NSIndexPath{0, middle + 2}}, NSIndexPath{0, middle},
                                    NSCollectionViewScrollPositionNone, false);
    settle(10);
    const NSIndexPathSet chosen = view->savedSelectionIndexPathSet();
    const double scrolled = view->visibleRect().origin.y;
    const long rows = outline->numberOfRows();
    QDirIterator photosUnder(folder, {QStringLiteral("*.jpg")}, QDir::Files, QDirIterator::Subdirectories);
    const QString source = photosUnder.hasNext() ? photosUnder.next() : QString();
    bool selectionKept = true, scrollKept = true, sidebarKept = true;
    int n = 0;
    for (auto _ : state) {
        ++n;
        const qsizetype before = window.photos();
        const auto shownBefore = window.grid()->filteredFetchResult();
        if (copy)
            QFile::copy(source, folder + QStringLiteral("/zz-copy-%1.jpg").arg(n));
        else
            QDir().mkdir(folder + QStringLiteral("/made-%1").arg(n));
        // A copy is listed when the grid holds one photo more; a new folder when the sidebar
        // lists it (and the grid has been given the folder again).
        const bool seen = waitFor([&] {
            return copy ? window.photos() == before + 1 : outline->numberOfRows() == rows + n && window.grid()->filteredFetchResult() != shownBefore;
        }, 15000);
        if (!seen) {
            state.SkipWithError("the change was not seen");
            break;
        }
        state.PauseTiming();
        settle(20);
        // The copies' names sort after every photo's, so the chosen ones keep their places.
        selectionKept = selectionKept && view->savedSelectionIndexPathSet() == chosen;
        scrollKept = scrollKept && view->visibleRect().origin.y == scrolled;
        sidebarKept = sidebarKept && window.current() == QFileInfo(folder).fileName() && outline->numberOfRows() >= rows;
        state.ResumeTiming();
    }
    state.counters["selection_kept"] = selectionKept;
    state.counters["scroll_kept"] = scrollKept;
    state.counters["sidebar_kept"] = sidebarKept;
    for (int i = 1; i <= n; ++i) {
        QFile::remove(folder + QStringLiteral("/zz-copy-%1.jpg").arg(i));
        QDir().rmdir(folder + QStringLiteral("/made-%1").arg(i));
    }
}
BENCHMARK(BM_ChangeInTheShownFolder)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("LUMORA_HOME", home.path().toUtf8());
    QApplication application(argc, argv);
    NSApplication::sharedApplication();
    FileLibraryServices::install();
    DocumentController::setWindowBuilder({});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    forgetListedFolders();
    LibraryServices::setShared(nullptr);
    return 0;
}
