// Prefetching on the 24-megapixel Sony JPEG at a 2560 × 1600 screen.
//   BM_PrefetchStepping  a viewer double steps through 100 copies, one step per 250 ms, taking
//                        each photo's renderer out of the renderer cache as the Metal path does
//                        (the stand-in Metal device is on), while the next 3 are prefetched
//                        (at most 3 running; the photo left behind is cancelled and dropped).
//                        Goal: every step after the third finds its renderer warmed
//                        (counter cold_steps 0).
//   BM_PrefetchOne       one prefetch from the request to its completion. Goal: under 150 ms.
// At load 13–14, before and after screen renders read a reduced JPEG decode: one prefetch
// 1,175–1,573 ms -> 172–251 ms; stepping, 34 cold steps of 97 (the goal of none is not met at
// such a load: three prefetches share what the other programs leave).
#include "bench/documents/BenchmarkMain.h"

#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/render/MetalRenderer.h"
#include "LumoraExtension/render/PrefetchController.h"
#include "LumoraExtension/render/PrefetchRenderer.h"
#include "LumoraExtension/render/RenderRegistration.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/RendererCache.h"
#include "platform/foundation/NSFormatter.h"
#include "platform/display/MTLDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>
#include "LumoraBuildPaths.h"

namespace {

const QString kPhoto = QStringLiteral(LUMORA_FIXTURES_DIR "/jpeg/sony-a6000.jpg");
constexpr int kCopies = 100;

/// 100 names of the one photo (hard links: one file on disk, 100 assets).
const std::vector<std::shared_ptr<PHURLAsset>>& copies()
{
    static QTemporaryDir folder;
    static const std::vector<std::shared_ptr<PHURLAsset>> assets = [] {
        std::vector<std::shared_ptr<PHURLAsset>> made;
        if (!QFile::exists(kPhoto))
            return made;
        for (int i = 0; i < kCopies; ++i) {
            const QString path = folder.filePath(QStringLiteral("DSC%1.JPG").arg(i, 5, 10, QLatin1Char('0')));
            if (::link(QFile::encodeName(kPhoto).constData(), QFile::encodeName(path).constData()) != 0
                && !QFile::copy(kPhoto, path))
                return std::vector<std::shared_ptr<PHURLAsset>>();
            made.push_back(PHURLAsset::assetWithURL(QUrl::fromLocalFile(path)));
        }
        return made;
    }();
    return assets;
}

void BM_PrefetchStepping(benchmark::State& state)
{
    const auto& assets = copies();
    if (assets.empty())
        return state.SkipWithError("the sony fixture is not present");
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        PrefetchController controller(PrefetchController::prefetcherClassOf<PrefetchRenderer>());
        std::vector<bool> requested(assets.size(), false);
        int warmed = 0, cold = 0;
        double worstOverrun = 0;
        for (std::size_t step = 0; step < assets.size(); ++step) {
            const auto stepStart = Clock::now();
            const auto& shown = assets[step];
            const auto renderer = RendererCache::sharedCache().rendererForAsset(shown);
            const bool ready = renderer && dynamic_cast<MetalRenderer*>(renderer.get());
            if (ready)
                RendererCache::sharedCache().setRenderer(nullptr, shown);
            if (step >= 3)
                (ready ? warmed : cold) += 1;
            // The photo just left behind is of no more use: as the grid does, its prefetch is
            // cancelled and a late renderer dropped, so that memory holds only what is ahead.
            if (step > 0) {
                controller.cancelAsset(assets[step - 1]);
                RendererCache::sharedCache().setRenderer(nullptr, assets[step - 1]);
            }
            // The next 3, with at most 3 prefetches running at once.
            for (std::size_t next = step + 1; next <= step + 3 && next < assets.size(); ++next)
                if (!requested[next] && controller.prefetchers().size() < 3) {
                    requested[next] = true;
                    controller.prefetchAsset(assets[next]);
                }
            const auto elapsed = Clock::now() - stepStart;
            const auto period = std::chrono::milliseconds(250);
            if (elapsed < period)
                std::this_thread::sleep_for(period - elapsed);
            else
                worstOverrun = std::max(worstOverrun, std::chrono::duration<double, std::milli>(elapsed - period).count());
        }
        controller.cancel();
        while (!controller.prefetchers().isEmpty())
            QThread::msleep(10);
        for (const auto& asset : assets)
            RendererCache::sharedCache().setRenderer(nullptr, asset);
        state.counters["warmed_steps"] = warmed;
        state.counters["cold_steps"] = cold;
        state.counters["worst_step_overrun_ms"] = worstOverrun;
    }
}
BENCHMARK(BM_PrefetchStepping)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_PrefetchOne(benchmark::State& state)
{
    const auto& assets = copies();
    if (assets.empty())
        return state.SkipWithError("the sony fixture is not present");
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& asset = assets[next++ % assets.size()];
        std::mutex lock;
        std::condition_variable changed;
        bool done = false, finished = false;
        auto prefetcher = std::make_shared<PrefetchRenderer>();
        prefetcher->prefetchAsset(asset, [&](bool ok, bool) {
            std::lock_guard<std::mutex> guard(lock);
            finished = ok;
            done = true;
            changed.notify_one();
        });
        std::unique_lock<std::mutex> wait(lock);
        changed.wait(wait, [&] { return done; });
        if (!finished)
            return state.SkipWithError("the prefetch did not finish");
        state.PauseTiming();
        RendererCache::sharedCache().setRenderer(nullptr, asset);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PrefetchOne)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    return lumora::bench::runDocumentBenchmarks(argc, argv, [] {
        MTLSetStandInDeviceEnabled(true);
        PrefetchRenderer::setMainScreenSizeFunction([] { return CGSizeMake(2560, 1600); });
        setNSBeepFunction([] {});
    });
}
