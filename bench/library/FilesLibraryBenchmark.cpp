// A folder of 10,000 small JPEGs as the browser meets it: listing it and making the assets,
// sorting them by name and by date, the unfiltered fetch and the grid's position lookup of
// every asset (a sidebar click until the grid can draw); a filtered fetch through the
// metadata store; `ls -1v` and `ls -1t --time=birth` on the same folder as the floor; and
// 480-pixel thumbnails of every file through the files image manager, whose kept images must
// stay within its cost limit.

#include "app/library/FilesLibrary.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/FilesLibraryImageManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSCache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

constexpr int kFileCount = 10000;

QString g_folder;
double g_lsVersionMs = 0;
double g_lsBirthMs = 0;

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

QByteArray smallJPEG()
{
    QImage image(640, 427, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

void makeFolder()
{
    g_folder = qEnvironmentVariable("LUMORA_HOME") + QStringLiteral("/Pictures/10000 JPEGs");
    QDir().mkpath(g_folder);
    const QByteArray bytes = smallJPEG();
    for (int i = 0; i < kFileCount; ++i) {
        QFile file(QStringLiteral("%1/IMG_%2.jpg").arg(g_folder).arg(i + 1));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
}

// Every third file rated 0 to 5 in the metadata store, so the rating filter reads real rows.
void rateFiles()
{
    auto store = AssetMetadataManager::sharedAssetMetadataManager();
    while (!store->startupTasksBegun()) {
        dispatch_main_queue_drain();
        QThread::usleep(50);
    }
    const auto files = store->fbMetadataManager();
    QList<MetadataCacheEntryPtr> entries;
    for (int i = 0; i < kFileCount; i += 3) {
        auto entry = files->metadataForAsset(
            PHURLAsset::assetWithURL(QUrl::fromLocalFile(QStringLiteral("%1/IMG_%2.jpg").arg(g_folder).arg(i + 1))));
        entry->setRating(i % 6);
        entries.append(entry);
    }
    files->updateMetadataCacheEntries(entries);
}

double timeCommand(const QStringList& arguments)
{
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        const auto start = std::chrono::steady_clock::now();
        process.start(QStringLiteral("ls"), arguments);
        process.waitForFinished(-1);
        best = std::min(best, millisecondsSince(start));
    }
    return best;
}

std::shared_ptr<PHURLAssetCollection> listedCollection()
{
    auto collection = PHURLAssetCollection::initWithContentsOfDirectory(g_folder, QStringLiteral("10000 JPEGs"));
    QList<std::shared_ptr<PHAsset>> assets;
    assets.reserve(collection->assetDictionary().size());
    for (const auto& asset : collection->assetDictionary())
        assets.append(asset);
    collection->loadWithFetchResult(PHURLFetchResult(assets));
    return collection;
}

void BM_SidebarClickUntilTheGridCanDraw(benchmark::State& state)
{
    double listing = 0, byName = 0, byDate = 0, lookup = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const auto collection = listedCollection();
        listing += millisecondsSince(start);

        start = std::chrono::steady_clock::now();
        auto library = std::make_shared<FilesLibrary>();
        std::shared_ptr<PHFetchResult<PHAsset>> result;
        library->filteredFetchResultForAssetCollection(collection, {}, 0, false, false,
                                                       [&](bool, const auto& fetched, qsizetype) { result = fetched; });
        byName += millisecondsSince(start);

        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(collection->fetchResultWithSort(1));
        byDate += millisecondsSince(start);

        start = std::chrono::steady_clock::now();
        qsizetype found = 0;
        for (const auto& asset : collection->assets())
            found += result->indexOfObject(asset.get()) != NSNotFound;
        lookup += millisecondsSince(start);
        if (found != kFileCount)
            state.SkipWithError("an asset was not found");
    }
    const double n = double(state.iterations());
    state.counters["list_and_assets_ms"] = listing / n;
    state.counters["fetch_by_name_ms"] = byName / n;
    state.counters["sort_by_date_ms"] = byDate / n;
    state.counters["index_lookups_ms"] = lookup / n;
    const double total = (listing + byName + byDate + lookup) / n;
    state.counters["x_ls_v"] = total / g_lsVersionMs;
    state.counters["x_ls_t_birth"] = total / g_lsBirthMs;
}
BENCHMARK(BM_SidebarClickUntilTheGridCanDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilteredFetchRatingAndName(benchmark::State& state)
{
    const auto collection = listedCollection();
    auto rating = std::make_shared<RatingFilter>();
    rating->setEnabled(true);
    rating->setOperatorCode(3); // at least
    rating->setRatingToCompare(3);
    auto name = std::make_shared<FileNameFilter>();
    name->setEnabled(true);
    name->comparison = 99; // contains
    name->filePattern = QStringLiteral("7");
    name->limitToLeafName = true;
    qsizetype matched = 0;
    for (auto _ : state) {
        auto library = std::make_shared<FilesLibrary>();
        bool done = false;
        library->filteredFetchResultForAssetCollection(collection, {rating, name}, 0, false, false,
                                                       [&](bool, const auto& fetched, qsizetype) {
                                                           matched = fetched ? fetched->count() : 0;
                                                           done = true;
                                                       });
        while (!done) {
            dispatch_main_queue_drain();
            if (!done)
                QThread::usleep(20);
        }
    }
    state.counters["matched"] = double(matched);
}
BENCHMARK(BM_FilteredFetchRatingAndName)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ls(benchmark::State& state)
{
    const QStringList arguments = state.range(0) == 0 ? QStringList{QStringLiteral("-1v"), g_folder}
                                                      : QStringList{QStringLiteral("-1t"), QStringLiteral("--time=birth"), g_folder};
    for (auto _ : state) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral("ls"), arguments);
        process.waitForFinished(-1);
    }
    state.SetLabel(state.range(0) == 0 ? "ls -1v" : "ls -1t --time=birth");
}
BENCHMARK(BM_Ls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageManager480AllFiles(benchmark::State& state)
{
    const auto collection = listedCollection();
    const auto assets = collection->assets();
    const auto manager = FilesLibraryImageManager::defaultLibraryImageManager();
    NSCache& cache = manager->imageCache();
    long long peak = 0;
    for (auto _ : state) {
        cache.removeAllObjects();
        std::atomic<int> delivered{0};
        std::atomic<long long> highest{0};
        dispatch_apply(std::size_t(assets.size()), dispatch_get_global_queue(QOS_CLASS_USER_INITIATED), [&](std::size_t i) {
            PHImageRequestOptions options;
            options.setSynchronous(true);
            manager->requestImageForAsset(assets.at(qsizetype(i)), {480, 480}, PHImageContentModeAspectFit, &options,
                                          [&](const CGImageRef& image, const QVariantMap&) { delivered += image ? 1 : 0; });
            long long now = cache.totalCost(), seen = highest.load();
            while (now > seen && !highest.compare_exchange_weak(seen, now)) {
            }
        });
        peak = std::max(peak, highest.load());
        if (delivered != assets.size())
            state.SkipWithError("a thumbnail was not delivered");
    }
    state.counters["held_MiB"] = double(cache.totalCost()) / (1024 * 1024);
    state.counters["peak_MiB"] = double(peak) / (1024 * 1024);
    state.counters["limit_MiB"] = double(cache.totalCostLimit()) / (1024 * 1024);
    state.counters["within_limit"] = peak <= cache.totalCostLimit() ? 1 : 0;
    state.counters["files_held"] = double(cache.count());
}
BENCHMARK(BM_ImageManager480AllFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (qEnvironmentVariableIsEmpty("LUMORA_HOME"))
        qputenv("LUMORA_HOME", home.path().toUtf8());
    QCoreApplication application(argc, argv);
    makeFolder();
    rateFiles();
    g_lsVersionMs = timeCommand({QStringLiteral("-1v"), g_folder});
    g_lsBirthMs = timeCommand({QStringLiteral("-1t"), QStringLiteral("--time=birth"), g_folder});
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("ls -1v (best of 5, ms)", QString::number(g_lsVersionMs, 'f', 2).toStdString());
    benchmark::AddCustomContext("ls -1t --time=birth (best of 5, ms)", QString::number(g_lsBirthMs, 'f', 2).toStdString());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    AssetMetadataManager::resetSharedAssetMetadataManager();
    return 0;
}
