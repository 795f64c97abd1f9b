// Fetching and sorting a library of 100,000 assets by creation date.

#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Also the count each sorted fetch must return and the factor for items per second.
constexpr qint64 kAssets = 100000;

// One synthetic library for the whole run, made by the tool.
const QString& libraryPath()
{
    // Declared before the path because the lambda below uses it; as a static it keeps the library
    // on disk until the process exits.
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("bench.photoslibrary"));
        NSError error;
        // Assets are made only once the library exists, and qFatal ends the process if either step
        // fails.
        if (!PhotosTool::createLibrary(p, &error) || !PhotosTool::makeSyntheticAssets(p, kAssets, &error))
            qFatal("cannot make the benchmark library: %s", qPrintable(error.localizedDescription()));
        // The path is set before the shared library is reset, and both come before the fetch that
        // opens it.
        PHPhotoLibrary::setLibraryPath(p);
        PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
        PHAsset::fetchAssetsWithOptions(nullptr); // opens the library and fills its cache once
        return p;
    }();
    return path;
}

void fetchSorted(benchmark::State& state, bool ascending)
{
    // Called for its side effect: the first call builds the library, here outside the timed loop.
    libraryPath();
    PHFetchOptions options;
    options.setSortDescriptors({{QStringLiteral("creationDate"), ascending}});
    for (auto _ : state) {
        auto result = PHAsset::fetchAssetsWithOptions(&options);
        if (result->count() != kAssets)
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(result->lastObject());
    }
    // Ten iterations count as 1,000,000 items, from which the library reports a rate.
    state.SetItemsProcessed(state.iterations() * kAssets);
}

void BM_FetchAllByCreationDateAscending(benchmark::State& state) { fetchSorted(state, true); }
void BM_FetchAllByCreationDateDescending(benchmark::State& state) { fetchSorted(state, false); }

void BM_FetchFavouritesByCreationDate(benchmark::State& state)
{
    libraryPath();
    PHFetchOptions options;
    options.setSortDescriptors({{QStringLiteral("creationDate"), false}});
    // The filter and the newest-first order are built once; only the fetch and its count are
    // timed.
    options.setPredicate(NSPredicate::equal(QStringLiteral("favorite"), 1));
    for (auto _ : state)
        benchmark::DoNotOptimize(PHAsset::fetchAssetsWithOptions(&options)->count());
}

// No iteration count is fixed here, so the benchmark library chooses one for each.
BENCHMARK(BM_FetchAllByCreationDateAscending)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchAllByCreationDateDescending)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchFavouritesByCreationDate)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
