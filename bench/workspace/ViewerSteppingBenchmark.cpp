// Stepping the one-up viewer through 100 hard links of the 24-megapixel Sony JPEG in a
// 1920 × 1080 window: from the selection change (what the grid's arrow key sends) to the
// full-size display image drawn, with nothing decoded ahead (the cold step) and with the next
// picture decoded ahead into the cache's 10000 slot by the viewer's prefetcher. Beside them the
// floor: vipsthumbnail decoding the same file to that size, as a separate process.
// Run: xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/workspace/bench_viewer_stepping

#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/workspace/AssetView.h"
#include "app/shell/document/GridServices.h"
#include "app/workspace/AssetScrollContainerView.h"
#include "app/workspace/ViewerEditGridViewController.h"
#include "app/workspace/ViewerEditViewController.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <unistd.h>
#include "LumoraBuildPaths.h"

namespace {

const QString kPhoto = QStringLiteral(LUMORA_FIXTURES_DIR "/jpeg/sony-a6000.jpg");
constexpr int kLinks = 100;

// The grid of a window that shows only the viewer.
class ViewerOnlyGrid : public GridServices {
public:
    void setFetchResult(const std::shared_ptr<PHURLFetchResult>&, const std::shared_ptr<PHURLAssetCollection>&,
                        std::function<void()>) override {}
    void setContainerIdentifier(const QString&) override {}
    void goToFirstImage() override {}
    void doHideThumbnails() override {}
    int filmstripMode() const override { return 1; }
    bool hideThumbnails() const override { return true; }
};

struct Stepping {
    QTemporaryDir folder;
    QList<std::shared_ptr<PHAsset>> assets;
    ViewerOnlyGrid grid;
    std::unique_ptr<NSWindow> window;
    std::unique_ptr<ViewerEditGridViewController> split;
    std::unique_ptr<ViewerEditViewController> viewer;

    bool setUp()
    {
        if (!QFileInfo::exists(kPhoto) || !folder.isValid())
            return false;
        for (int i = 0; i < kLinks; ++i) {
            const QString path = QDir(folder.path()).filePath(QStringLiteral("DSC%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
            if (::link(kPhoto.toLocal8Bit().constData(), path.toLocal8Bit().constData()) != 0 && !QFile::copy(kPhoto, path))
                return false;
            assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
        }
        window = std::make_unique<NSWindow>(NSMakeRect(0, 0, 1920, 1080));
        split = std::make_unique<ViewerEditGridViewController>();
        split->setCollectionViewController(&grid);
        split->view()->setFrame(NSMakeRect(0, 0, 1920, 1080));
        window->setContentView(split->view());
        viewer = std::make_unique<ViewerEditViewController>();
        viewer->setCollectionViewController(&grid);
        split->setViewerView(viewer->view());
        viewer->viewDidLoad();
        window->makeKeyAndOrderFront(nullptr);
        return waitFor([this] { return window->isVisible(); });
    }
    bool waitFor(const std::function<bool()>& done) const
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 30000)
                return false;
            dispatch_main_queue_drain();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return true;
    }
    // The asset's full-size image (not the ≤ 1024-pixel preview) is in the view and painted.
    bool fullSizeShown(const std::shared_ptr<PHAsset>& asset) const
    {
        AssetView* view = viewer->mainImageView()->assetView();
        return view && view->asset() && view->asset()->isEqual(asset.get()) && view->image()
               && view->image()->size().width > 1024;
    }
};

// Made on first use, gone before the application object.
std::unique_ptr<Stepping> g_stepping;

Stepping& stepping()
{
    if (!g_stepping) {
        g_stepping = std::make_unique<Stepping>();
        if (!g_stepping->setUp())
            g_stepping->assets.clear();
    }
    return *g_stepping;
}

void BM_ColdStepToFullSizeDrawn(benchmark::State& state)
{
    Stepping& s = stepping();
    if (s.assets.isEmpty()) {
        state.SkipWithError("the Sony fixture is not present");
        return;
    }
    int index = 0;
    for (auto _ : state) {
        const auto& asset = s.assets.at(index++ % kLinks);
        QElapsedTimer timer;
        timer.start();
        s.viewer->loadImageIntoViewer(asset);
        if (!s.waitFor([&] { return s.fullSizeShown(asset); })) {
            state.SkipWithError("the full-size image never came");
            break;
        }
        s.viewer->view()->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_ColdStepToFullSizeDrawn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kLinks);

// The same steps with the next picture decoded ahead while the current one is looked at (the
// wait for it is not timed), as the grid would ask after each move.
void BM_PrefetchedStepToFullSizeDrawn(benchmark::State& state)
{
    Stepping& s = stepping();
    if (s.assets.isEmpty()) {
        state.SkipWithError("the Sony fixture is not present");
        return;
    }
    ThumbnailCache& cache = ThumbnailCache::sharedThumbnailCache();
    for (const auto& asset : s.assets)
        cache.removeAllCacheEntriesForAsset(asset);
    int index = 0;
    s.viewer->loadImageIntoViewer(s.assets.at(0));
    for (auto _ : state) {
        const auto& asset = s.assets.at(++index % kLinks);
        s.viewer->prefetchAsset(asset);
        const QString key = ThumbnailCache::thumbnailCacheKeyForAsset(asset, 10000);
        if (!s.waitFor([&] { return cache.objectForKey(key) != nullptr; })) {
            state.SkipWithError("the decode ahead never finished");
            break;
        }
        QElapsedTimer timer;
        timer.start();
        s.viewer->loadImageIntoViewer(asset);
        if (!s.waitFor([&] { return s.fullSizeShown(asset); })) {
            state.SkipWithError("the full-size image never came");
            break;
        }
        s.viewer->view()->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        cache.removeAllCacheEntriesForAsset(s.assets.at((index + kLinks - 1) % kLinks));
    }
}
BENCHMARK(BM_PrefetchedStepToFullSizeDrawn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kLinks - 1);

void BM_FloorVipsthumbnailToWindowSize(benchmark::State& state)
{
    const QString vips = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
    if (vips.isEmpty() || !QFileInfo::exists(kPhoto)) {
        state.SkipWithError("vipsthumbnail or the Sony fixture is missing");
        return;
    }
    QTemporaryDir out;
    for (auto _ : state) {
        QProcess process;
        process.start(vips, {kPhoto, QStringLiteral("-s"), QStringLiteral("1920x1080"), QStringLiteral("-o"),
                             QDir(out.path()).filePath(QStringLiteral("floor.v"))});
        if (!process.waitForFinished(30000) || process.exitCode() != 0) {
            state.SkipWithError("vipsthumbnail failed");
            break;
        }
    }
}
BENCHMARK(BM_FloorVipsthumbnailToWindowSize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    LibraryServices::setShared(std::make_shared<FileLibraryServices>());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    g_stepping.reset();
    return 0;
}
