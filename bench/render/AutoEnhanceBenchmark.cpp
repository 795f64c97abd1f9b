// Automatic enhancement analysis of a 24-megapixel camera JPEG (6000 × 4000): the full
// analysis (highlights, the platform's filters, white balance) and its three parts alone.
// Every run starts from the file, as a press of the button does.
#include "LumoraExtension/render/AutoEnhance.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <benchmark/benchmark.h>
#include "LumoraBuildPaths.h"

namespace {

CIFilterPtr photoFilter()
{
    static const CIFilterPtr filter = [] {
        const QString path = QStringLiteral(LUMORA_FIXTURES_DIR "/jpeg/sony-a6000.jpg");
        return QFileInfo::exists(path) ? CIRAWFilter::filterWithImageURL(QUrl::fromLocalFile(path)) : nullptr;
    }();
    return filter;
}

/// A fresh analyser of the photo, or nullptr (and the benchmark skipped) without the fixture.
std::unique_ptr<AutoEnhance> analyser(benchmark::State& state)
{
    const CIFilterPtr filter = photoFilter();
    if (!filter) {
        state.SkipWithError("fixture jpeg/sony-a6000.jpg not present");
        return nullptr;
    }
    auto result = std::make_unique<AutoEnhance>();
    result->setRawFilter(filter);
    return result;
}

void BM_AutoEnhanceFull(benchmark::State& state)
{
    auto a = analyser(state);
    if (!a)
        return;
    for (auto _ : state) {
        double figure = 0;
        a->calculateAutoEnhanceWithSynchronousCompletion(
            [&](bool, const QList<CIFilterPtr>&, double, double, double overexposure) { figure = overexposure; });
        benchmark::DoNotOptimize(figure);
    }
}
BENCHMARK(BM_AutoEnhanceFull)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Overexposure(benchmark::State& state)
{
    auto a = analyser(state);
    if (!a)
        return;
    for (auto _ : state) {
        a->rawFilter()->setDefaults();
        benchmark::DoNotOptimize(a->calculateOverexposure());
    }
}
BENCHMARK(BM_Overexposure)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CoreImageAuto(benchmark::State& state)
{
    auto a = analyser(state);
    if (!a)
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(a->calculateCoreImageAuto().size());
}
BENCHMARK(BM_CoreImageAuto)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AutoWhiteBalance(benchmark::State& state)
{
    auto a = analyser(state);
    if (!a)
        return;
    for (auto _ : state) {
        double temperature = 0;
        a->calculateAutoWBWithSynchronousCompletion([&](bool, double kelvin, double) { temperature = kelvin; });
        benchmark::DoNotOptimize(temperature);
    }
}
BENCHMARK(BM_AutoWhiteBalance)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("LUMORA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    NSUserDefaults::standardUserDefaults().registerDefaults({{QStringLiteral("Include AWB in Auto Enhance"), true}});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
