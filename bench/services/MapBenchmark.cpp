// The offline map's costs: one reverse lookup, loading the place index, one paint of the info
// panel's 270-point map at device pixel ratio 2 while panning.
#include "platform/services/MKMapRenderer.h"
#include "platform/services/MapPlaceIndex.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

void BM_ReverseLookup(benchmark::State& state)
{
    const auto resources = MapResources::shared();
    if (!resources->index) {
        state.SkipWithError("map resources missing");
        return;
    }
    // A walk over Europe so that lookups do not hit one warm cell only.
    double lat = 40, lon = -5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(resources->index->lookup(lat, lon));
        lat = lat > 60 ? 40 : lat + 0.37;
        lon = lon > 25 ? -5 : lon + 0.53;
    }
}
BENCHMARK(BM_ReverseLookup);

void BM_LoadPlaceIndex(benchmark::State& state)
{
    const QString dir = MapResources::directory();
    for (auto _ : state)
        benchmark::DoNotOptimize(MapResources::load(dir));
    state.SetLabel("places, shorelines and index");
}
BENCHMARK(BM_LoadPlaceIndex)->Unit(benchmark::kMillisecond);

void BM_PaintMapCellWhilePanning(benchmark::State& state)
{
    const auto resources = MapResources::shared();
    QImage target(540, 540, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2);
    MKMapCamera camera;
    camera.size = {270, 270};
    camera.center = {48.8584, 2.2945};
    camera.worldSize = state.range(0);
    const std::vector<CLLocationCoordinate2D> pins{{48.8584, 2.2945}};
    for (auto _ : state) {
        camera.center.longitude += 0.0001 * 1e6 / camera.worldSize;
        QPainter painter(&target);
        MKMapRenderer::paint(painter, camera, MKMapType(state.range(1)), pins, resources);
    }
}
// A 200 m view (the panel's), a country and the world, standard and hybrid.
BENCHMARK(BM_PaintMapCellWhilePanning)
    ->Args({256 << 17, 0})->Args({1 << 13, 0})->Args({256, 0})->Args({1 << 13, 2})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
