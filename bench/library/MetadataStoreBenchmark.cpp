// Filtering 50,000 file assets by rating, date and name together, and opening the store over
// 50,000-row databases up to the first filtered answer. Counters report the SQL share.
// Rating 10,000 stored files the way a grid command does, read and write per file, with one
// commit per file (/0, how the store used to work) beside one batch for all (/1).

#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "platform/dispatch/Dispatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

// Measures the file store at 50,000 assets: a three-way filter on an open store, the same filter
// from a newly opened one, and rating 10,000 files. main first runs setUpLibrary, which makes the
// files, stores their rows and drops the shared manager, so the benchmarks ask for it again. The
// asset list stays in a global that the benchmarks share and main empties at the end. After asking
// for the manager, wait until its start-up tasks have begun before using its databases.
constexpr int kAssetCount = 50000;

AssetList g_assets;

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The rating filter must stay first, because the benchmarks time list[0] on its own for the SQL
// share.
BrowserFilterList filters()
{
    auto rating = std::make_shared<RatingFilter>();
    rating->setEnabled(true);
    rating->setOperatorCode(3); // at least 2 stars
    rating->setRatingToCompare(2);
    // With files 20 minutes apart from noon on 1 July 2023, this half year covers indexes 13,212
    // to 26,315, or 182 days of 72 files.
    auto dates = DateFilter::dateFilterWithStartDate(QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc()),
                                                     QDateTime(QDate(2024, 6, 30), QTime(23, 59, 59), QTimeZone::utc()));
    dates->setEnabled(true);
    auto name = std::make_shared<FileNameFilter>();
    name->setEnabled(true);
    name->comparison = 9;
    name->filePattern = QStringLiteral("7.jpg");
    name->limitToLeafName = true;
    return {rating, dates, name};
}

// Start-up may need the main queue, so it is drained here between checks. There is no time limit:
// the loop ends only once the tasks have begun.
void waitForStartUp(const std::shared_ptr<AssetMetadataManager>& store)
{
    while (!store->startupTasksBegun()) {
        dispatch_main_queue_drain();
        QThread::usleep(50);
    }
}

// 50,000 files with creation dates over two years, every row rated and a Photos database
// with as many rows.
void setUpLibrary()
{
    const QString folder = qEnvironmentVariable("LUMORA_HOME") + QStringLiteral("/Pictures/bench");
    QDir().mkpath(folder);
    const QDateTime first(QDate(2023, 7, 1), QTime(12, 0), QTimeZone::utc());
    for (int i = 0; i < kAssetCount; ++i) {
        const QString path = QStringLiteral("%1/IMG_%2.jpg").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
        // A file already there is left alone, so a home given through LUMORA_HOME can serve
        // several runs.
        QFile file(path);
        if (!QFile::exists(path) && file.open(QIODevice::WriteOnly))
            file.write("x");
        auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
        asset->setCreationDate(first.addSecs(qint64(i) * 1200));
        g_assets.append(asset);
    }
    auto store = AssetMetadataManager::sharedAssetMetadataManager();
    waitForStartUp(store);
    const auto files = store->fbMetadataManager();
    const auto photos = store->phMetadataDBManager();
    QList<MetadataCacheEntryPtr> fileEntries;
    QList<MetadataCacheEntryPtr> photoEntries;
    for (int i = 0; i < kAssetCount; ++i) {
        auto entry = files->metadataForAsset(g_assets.at(i));
        // Ratings go round from -1 to 5: i = 9 gives 9 % 7 - 1 = 1.
        entry->setRating(i % 7 - 1);
        fileEntries.append(entry);
        // These identifiers are made up from the index; the rows are there to give the second
        // database its size.
        photoEntries.append(photos->cacheEntryForIdentifier(QStringLiteral("PHOTO-%1/L0/001").arg(i)));
    }
    files->updateMetadataCacheEntries(fileEntries);
    photos->updateMetadataCacheEntries(photoEntries);
    AssetMetadataManager::resetSharedAssetMetadataManager();
}

void BM_FilterFilesByRatingDateAndName(benchmark::State& state)
{
    auto store = AssetMetadataManager::sharedAssetMetadataManager();
    waitForStartUp(store);
    const auto list = filters();
    double sql = 0;
    double identifying = 0;
    std::size_t matched = 0;
    for (auto _ : state) {
        const auto idStart = std::chrono::steady_clock::now();
        const auto dict = AssetMetadataManager::identifierDictForAssets(g_assets);
        identifying += seconds(idStart);
        const QStringList identifiers = dict.keys();
        const auto database = store->fbMetadataManager();
        // The rating filter's main statement, timed apart for the SQL share (not in the total).
        state.PauseTiming();
        const auto sqlStart = std::chrono::steady_clock::now();
        database->matchAssetIdentifiers(identifiers, list[0].get(), list[0]->queryStringForDatabaseManager(*database));
        sql += seconds(sqlStart);
        state.ResumeTiming();
        const auto result = store->matchAssetIdentifiersNow(identifiers, dict, database, list, false);
        matched = result ? std::size_t(result->size()) : 0;
        benchmark::DoNotOptimize(result);
    }
    state.counters["matched"] = double(matched);
    // The sums are in seconds, so they are scaled to milliseconds and divided by the passes: 0.2 s
    // over 4 passes shows as 50.
    state.counters["identifiers_ms"] = benchmark::Counter(identifying * 1000, benchmark::Counter::kAvgIterations);
    state.counters["sql_ms"] = benchmark::Counter(sql * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FilterFilesByRatingDateAndName)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenStoreAndFirstFilteredFetch(benchmark::State& state)
{
    const auto list = filters();
    double open = 0;
    double sql = 0;
    for (auto _ : state) {
        // Dropping the old manager falls inside the pass's total but outside open_ms, whose clock
        // starts on the next line.
        AssetMetadataManager::resetSharedAssetMetadataManager();
        const auto start = std::chrono::steady_clock::now();
        auto store = AssetMetadataManager::sharedAssetMetadataManager();
        waitForStartUp(store);
        open += seconds(start);
        const auto dict = AssetMetadataManager::identifierDictForAssets(g_assets);
        const QStringList identifiers = dict.keys();
        const auto database = store->fbMetadataManager();
        state.PauseTiming();
        const auto sqlStart = std::chrono::steady_clock::now();
        database->matchAssetIdentifiers(identifiers, list[0].get(), list[0]->queryStringForDatabaseManager(*database));
        sql += seconds(sqlStart);
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->matchAssetIdentifiersNow(identifiers, dict, database, list, false));
    }
    state.counters["open_ms"] = benchmark::Counter(open * 1000, benchmark::Counter::kAvgIterations);
    state.counters["sql_ms"] = benchmark::Counter(sql * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OpenStoreAndFirstFilteredFetch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RateTenThousandStoredFiles(benchmark::State& state)
{
    auto store = AssetMetadataManager::sharedAssetMetadataManager();
    waitForStartUp(store);
    const auto files = store->fbMetadataManager();
    const bool batched = state.range(0) == 1;
    const AssetList assets = g_assets.mid(0, 10000);
    // The rating swaps between 1 and 2, so a second pass writes a value that differs from the one
    // just stored.
    qint64 rating = 1;
    for (auto _ : state) {
        if (batched) {
            // The batch is opened and its rows loaded ahead of the loop, which is the same in both
            // modes, so the difference in time comes from the batch alone.
            files->beginBatch();
            files->preloadBatch(assets);
        }
        for (const auto& asset : assets) {
            const auto entry = files->metadataForAsset(asset);
            entry->setRating(rating);
            files->updateMetadataCacheEntry(entry);
        }
        // The batch's writes are settled here, inside the timed pass, and a false answer turns the
        // run into an error.
        if (batched && !files->endBatch())
            state.SkipWithError("the batch was not stored");
        rating = rating == 1 ? 2 : 1;
    }
    state.SetLabel(batched ? "one batch" : "one commit per file");
}
BENCHMARK(BM_RateTenThousandStoredFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    // A home set by the caller is kept; otherwise the files and databases go into a temporary
    // folder that is removed when main returns.
    if (qEnvironmentVariableIsEmpty("LUMORA_HOME"))
        qputenv("LUMORA_HOME", home.path().toUtf8());
    QCoreApplication application(argc, argv);
    setUpLibrary();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The list is a global and would outlive the application object, so the assets are let go
    // here.
    g_assets.clear();
    AssetMetadataManager::resetSharedAssetMetadataManager();
    return 0;
}
