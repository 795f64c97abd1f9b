// The Photos library model over 50,000 synthesized photos with metadata records: All Photos
// newest first through the model (again, and after a change), a rating filter (at least 3, about a fifth matching) on a
// complete index to its answer, and a favourite change made by the tool from its delivery to
// "Library Changed Occurred" (the load's 0.1 s stepped on the virtual clock). Each beside a
// plain SQLite query of the same rows in the same run. The library is made once and kept next
// to the program.

#include "SilentAlerts.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/MetadataCacheEntry.h"
#include "LumoraExtension/library/MetadataDBManager.h"
#include "LumoraExtension/library/OVFetchOptionsExtensions.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHLibraryDatabase.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace {

// Times the photo library model on 50,000 photos and runs a plain SQL query beside each kind of
// fetch. main makes or reuses the library, seeds ratings into a new metadata store, installs the
// virtual clock and waits for the model to load; the benchmarks rely on all of that. Callbacks and
// notifications are waited for with pumpUntil, which drains the main queue on this thread. Two
// benchmarks change a favourite in the library on disk, so the order of registration matters.
constexpr int kAssets = 50000;
QString g_library;
QString g_database;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Checks done, then drains the main queue, sleeping 50 µs when nothing was there to run. After 60
// s it answers false.
bool pumpUntil(const std::function<bool()>& done)
{
    const auto start = Clock::now();
    while (!done()) {
        if (seconds(start) > 60)
            return false;
        if (dispatch_main_queue_drain() == 0)
            QThread::usleep(50);
    }
    return true;
}

/// Rows of a plain query on the library's own database, read to the last column.
qint64 plainQuery(const char* sql)
{
    // A new connection is opened for each call, so the plain figures include opening the file and
    // preparing the statement.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(g_database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return -1;
    sqlite3_stmt* statement = nullptr;
    qint64 rows = 0;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(statement, 0));
            ++rows;
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

void BM_AllPhotosNewestFirst(benchmark::State& state)
{
    auto& model = PhotoLibrary::sharedLibrary();
    const auto allPhotos = model.allPhotosAlbum();
    const auto options = OVFetchOptionsExtensions::fetchOptionsWithSortOrderTag(1);
    for (auto _ : state) {
        const auto result = model.fetchAssetsInAssetCollection(allPhotos, options.get());
        // Asking for each identifier makes the time cover the whole walk through the result and
        // not just the fetch.
        for (qsizetype i = 0, n = result->count(); i < n; ++i)
            benchmark::DoNotOptimize(result->localIdentifierAtIndex(i));
    }
}

// The same fetch with a favourite changed by the tool before each (not timed): the library's
// kept answer must be brought up to date first, as when the grid refetches after a change.
void BM_AllPhotosNewestFirstAfterAChange(benchmark::State& state)
{
    auto& model = PhotoLibrary::sharedLibrary();
    const auto allPhotos = model.allPhotosAlbum();
    const auto options = OVFetchOptionsExtensions::fetchOptionsWithSortOrderTag(1);
    const auto some = PHAsset::fetchAssetsWithOptions(nullptr)->localIdentifierAtIndex(11);
    bool favourite = false;
    for (auto _ : state) {
        state.PauseTiming();
        // The flag flips so that each pass after the first makes a real change; setting the same
        // value twice might leave nothing to bring up to date.
        favourite = !favourite;
        NSError error;
        PhotosTool::setFavorite(g_library, {some}, favourite, &error);
        state.ResumeTiming();
        const auto result = model.fetchAssetsInAssetCollection(allPhotos, options.get());
        for (qsizetype i = 0, n = result->count(); i < n; ++i)
            benchmark::DoNotOptimize(result->localIdentifierAtIndex(i));
    }
    // The last changes are picked up and the main queue is emptied here, so that this work does
    // not run into the next benchmark's time.
    PHPhotoLibrary::sharedPhotoLibrary()->checkForChanges();
    pumpUntil([] { return dispatch_main_queue_drain() == 0; });
}

void BM_SQLiteAllPhotosNewestFirst(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(plainQuery(
            "SELECT uuid FROM assets WHERE hidden = 0 AND trashed = 0 ORDER BY creation_date DESC, id DESC"));
}

void BM_FilteredFetchRatingAtLeast3(benchmark::State& state)
{
    auto& model = PhotoLibrary::sharedLibrary();
    PhotoLibrary::setLibraryIndexCompleteForTesting(true);
    const auto allPhotos = model.allPhotosAlbum();
    auto filter = std::make_shared<RatingFilter>();
    filter->setOperatorCode(3);
    filter->setRatingToCompare(3);
    filter->setEnabled(true);
    qsizetype matched = 0;
    for (auto _ : state) {
        bool done = false;
        model.filteredFetchResultForAssetCollection(allPhotos, {filter}, 1, false, false,
                                                    [&](bool, const auto& result, qsizetype) {
                                                        matched = result ? result->count() : 0;
                                                        done = true;
                                                    });
        if (!pumpUntil([&done] { return done; }))
            state.SkipWithError("no answer");
    }
    state.counters["matched"] = double(matched);
}

// One id in five stands in for the rating test, which gives about as many rows as the filter finds
// without touching the ratings.
void BM_SQLiteRatingRows(benchmark::State& state)
{
    // The same rows fetched by identifier, as the filtered answer is built.
    for (auto _ : state)
        benchmark::DoNotOptimize(plainQuery(
            "SELECT uuid FROM assets WHERE hidden = 0 AND trashed = 0 AND (id % 5) = 0 ORDER BY creation_date DESC"));
}

void BM_FavoriteChangeToNotification(benchmark::State& state)
{
    // Notes when a change was delivered, in steady clock ticks, with 0 for not yet. The field is
    // atomic because the loop below waits for it without draining the main queue, so the call can
    // come from another thread.
    struct Probe : PHPhotoLibraryChangeObserver {
        std::atomic<qint64> deliveredAt{0};
        void photoLibraryDidChange(const std::shared_ptr<PHChange>&) override
        {
            deliveredAt = Clock::now().time_since_epoch().count();
        }
    };
    const auto probe = std::make_shared<Probe>();
    PHPhotoLibrary::sharedPhotoLibrary()->registerChangeObserver(probe);
    bool changed = false;
    const auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Library Changed Occurred"), nullptr, nullptr, [&changed](const NSNotification&) { changed = true; });
    const auto first = PHAsset::fetchAssetsWithOptions(nullptr)->localIdentifierAtIndex(7);
    bool favourite = false;
    for (auto _ : state) {
        favourite = !favourite;
        // Both marks are cleared before the change is made, or the last pass's values would end
        // the waits at once.
        changed = false;
        probe->deliveredAt = 0;
        NSError error;
        PhotosTool::setFavorite(g_library, {first}, favourite, &error);
        PHPhotoLibrary::sharedPhotoLibrary()->checkForChanges();
        // The main queue is left alone until delivery, so work the change posts there falls inside
        // the measured time. The wait has no limit.
        while (probe->deliveredAt == 0)
            QThread::usleep(20);
        const Clock::time_point delivered{Clock::duration(probe->deliveredAt.load())};
        // Each check moves the virtual clock on by 20 ms, so the 0.1 s delay is over after about
        // five steps without real waiting; pumpUntil then drains what has fallen due.
        pumpUntil([&] {
            if (!changed)
                DispatchVirtualClock::advance(20 * NSEC_PER_MSEC);
            return changed;
        });
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - delivered).count());
    }
}

void BM_SQLiteFavoriteRows(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(plainQuery("SELECT uuid, favorite, hidden FROM assets WHERE favorite = 1"));
}

BENCHMARK(BM_AllPhotosNewestFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteAllPhotosNewestFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilteredFetchRatingAtLeast3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteRatingRows)->Unit(benchmark::kMillisecond);
// Last but one: the changes it makes would otherwise reach the filtered fetch's runs.
BENCHMARK(BM_AllPhotosNewestFirstAfterAChange)->Unit(benchmark::kMillisecond);
// An even number of flips leaves this photo as no favourite, so a later run finds it in the same
// state.
BENCHMARK(BM_FavoriteChangeToNotification)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SQLiteFavoriteRows)->Unit(benchmark::kMillisecond);

// Sets both paths, then takes a library that is already there as it stands. After a change to
// kAssets the old folder has to be deleted, or the old number of photos is used.
bool makeLibrary(const QString& path)
{
    g_library = path;
    g_database = QDir(path).filePath(PHLibraryLayout::databaseFolder + QLatin1Char('/') + PHLibraryLayout::databaseFile);
    if (QFileInfo::exists(g_database))
        return true;
    NSError error;
    return PhotosTool::createLibrary(path, &error) && PhotosTool::makeSyntheticAssets(path, kAssets, &error);
}

/// One record per photo and the ratings in the store: every fifth photo rated 3 to 5, some 1.
bool seedMetadata()
{
    const auto manager = AssetMetadataManager::sharedAssetMetadataManager();
    const auto store = manager ? manager->phMetadataDBManager() : nullptr;
    if (!store)
        return false;
    const auto all = PHAsset::fetchAssetsWithOptions(nullptr);
    QList<std::shared_ptr<PHAsset>> assets = all->allObjects();
    const auto records = store->metadataForAssets(assets, true);
    (void)records;
    // Indexes 0, 5, 10 and 15 get 3, 4, 5 and 3. Index 7 gets 1, while 35 divides by both and
    // takes the first branch: 3 + 7 % 3 = 4. That leaves 10,000 photos rated 3 or more.
    for (qsizetype i = 0; i < assets.size(); ++i) {
        if (i % 5 == 0)
            store->setAssetRating(assets[i], 3 + (i / 5) % 3, true);
        else if (i % 7 == 0)
            store->setAssetRating(assets[i], 1, true);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    // The store lives in a temporary home and starts empty in each run, while the library itself
    // is kept.
    qputenv("LUMORA_HOME", home.path().toUtf8());
    QCoreApplication application(argc, argv);
    setSimpleAlertService(std::make_shared<SilentAlerts>());
    const auto start = Clock::now();
    const QString root = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bench-photo-library.photoslibrary"));
    if (!makeLibrary(root)) {
        std::fprintf(stderr, "could not make the library\n");
        return 1;
    }
    PHPhotoLibrary::setLibraryPath(g_library);
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);
    if (!seedMetadata()) {
        std::fprintf(stderr, "no metadata store\n");
        return 1;
    }
    // From here on delayed work waits for the virtual clock, so whoever waits for it has to
    // advance the clock, as the loop below does in steps of 50 ms.
    DispatchVirtualClock::install();
    bool loaded = false;
    PhotoLibrary::sharedLibrary().okayToLoadLibraryWithCompletion([&loaded] { loaded = true; });
    pumpUntil([&loaded] {
        if (!loaded)
            DispatchVirtualClock::advance(50 * NSEC_PER_MSEC);
        return loaded;
    });
    std::fprintf(stderr, "library of %lld photos loaded in %.1f s\n",
                 (long long)PhotoLibrary::sharedLibrary().allPhotosFetchResult()->count(), seconds(start));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The clock, the model and the store are taken down in this order while the temporary home
    // still exists.
    DispatchVirtualClock::uninstall();
    PhotoLibrary::resetSharedPhotoLibraryForTesting();
    AssetMetadataManager::resetSharedAssetMetadataManager();
    return 0;
}
