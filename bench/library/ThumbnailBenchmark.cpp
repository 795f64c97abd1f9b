// Grid thumbnails (480 and 160) of 1,000 camera JPEGs, read through the files image manager
// into the in-memory thumbnail cache: cold in 8 processes beside 8 vipsthumbnail processes on
// the same files, warm lookups, and a cost limit below the set's size.
// Run by hand: bench_thumbnails [--benchmark_repetitions=3]
// The set is made once in $TMPDIR/lumora-thumbnail-set: the sony fixture under 500 hard-linked
// names and 500 generated 12-megapixel JPEGs with EXIF.
#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/library/FilesLibraryImageManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "platform/graphics/CGImage.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CGImageProperties.h"
#include "platform/photos/PHImageManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "LumoraBuildPaths.h"

// Runs as two programs in one: main either works through a single share of the photo set and
// exits, or runs the registered benchmarks, one of which starts this same executable eight times
// as such workers. Every benchmark calls setFiles() before its timing loop, so making the set is
// not measured and the workers find its files already on disk. share() splits the list the same
// way for worker processes, vipsthumbnail scripts and threads, and thumbnailFiles() is the one
// path by which images reach a ThumbnailCache.
extern char** environ;

namespace {

// Also the thread count and the stride in share(). Parent and workers must agree on it, or the
// parts would overlap or leave files out.
constexpr int kProcesses = 8;
const char* const kWorkerFlag = "--thumbnail-worker=";
// Set by main before any benchmark runs; the cold benchmark spawns its workers from this path.
std::string gSelf;

QString setFolder()
{
    return QDir::temp().filePath(QStringLiteral("lumora-thumbnail-set"));
}

bool writeGeneratedJPEG(const QString& path, int index)
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // A scene with detail everywhere, different for each file, so that no two decode alike.
            const int n = (x * 7 + y * 13 + index * 31) ^ (x * y >> 9);
            // Masking with 255 wraps each channel into a byte. For x = 16, y = 12, index = 1: n is
            // 299, so red is 2, green is 300 & 255 = 44 and blue is 1495 & 255 = 215.
            line[x] = qRgb((x / 16 + index) & 255, (y / 12 + n) & 255, (n * 5) & 255);
        }
    }
    // The day is 1 + index % 28, so it stays between 01 and 28: index 27 gives 28, index 28 starts
    // again at 01.
    const QVariantMap properties{
        {kCGImagePropertyTIFFDictionary, QVariantMap{{kCGImagePropertyTIFFMake, "Lumora"}, {kCGImagePropertyTIFFModel, "Bench 12"}}},
        {kCGImagePropertyExifDictionary,
         QVariantMap{{kCGImagePropertyExifDateTimeOriginal, QStringLiteral("2024:05:%1 10:00:00").arg(1 + index % 28, 2, 10, QLatin1Char('0'))}}},
        {kCGImageDestinationLossyCompressionQuality, 0.85}};
    auto destination = CGImageDestinationCreateWithURL(QUrl::fromLocalFile(path), QStringLiteral("public.jpeg"), 1);
    CGImageDestinationAddImage(destination, CGImageCreateWithQImage(image), properties);
    return CGImageDestinationFinalize(destination);
}

/// The 1,000 files, made on first use; empty when the fixture is missing.
const QStringList& setFiles()
{
    // The static runs this once per process and keeps the result, an empty list included, so a
    // failed set-up is not tried again by the next benchmark.
    static const QStringList files = [] {
        const QString sony = QStringLiteral(LUMORA_FIXTURES_DIR "/jpeg/sony-a6000.jpg");
        if (!QFileInfo::exists(sony))
            return QStringList();
        const QDir dir(setFolder());
        QDir().mkpath(dir.path());
        QStringList list;
        for (int i = 0; i < 500; ++i) {
            const QString link = dir.filePath(QStringLiteral("sony-%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
            // A name already there is kept. The copy is only the fallback for when a hard link
            // cannot be made, for example when the temporary folder is on another file system than
            // the fixture.
            if (!QFileInfo::exists(link) && ::link(sony.toLocal8Bit().constData(), link.toLocal8Bit().constData()) != 0
                && !QFile::copy(sony, link))
                return QStringList();
            list.append(link);
        }
        // Sized beforehand so that each thread writes only its own elements without a lock, and
        // the list keeps index order whichever thread finishes first.
        std::vector<QString> generated(500);
        std::atomic<int> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> makers;
        for (int t = 0; t < 3; ++t)
            makers.emplace_back([&] {
                // The atomic increment hands each index to exactly one thread. Each thread stops
                // at its first value of 500 or more.
                for (int i = next++; i < 500; i = next++) {
                    const QString path = dir.filePath(QStringLiteral("made-%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
                    // A failure does not stop the other files from being made; the whole set is
                    // refused after the join.
                    if (!QFileInfo::exists(path) && !writeGeneratedJPEG(path, i))
                        failed = true;
                    generated[i] = path;
                }
            });
        for (std::thread& maker : makers)
            maker.join();
        if (failed)
            return QStringList();
        for (const QString& path : generated)
            list.append(path);
        return list;
    }();
    return files;
}

QStringList share(const QStringList& files, int part)
{
    QStringList mine;
    // Striding mixes the two kinds of photo, as the list holds all the linked names before the
    // generated ones. Part 3 takes 3, 11, 19 up to 995: 125 files, 63 linked and 62 generated.
    // Contiguous blocks would give some workers only one kind, and the slowest would set the time.
    for (qsizetype i = part; i < files.size(); i += kProcesses)
        mine.append(files[i]);
    return mine;
}

/// The grid's thumbnails of each file (both slots unless one is named), as the grid asks for
/// them, into the cache; `afterStore` sees the cache after every store.
void thumbnailFiles(const QStringList& files, ThumbnailCache& cache, const QList<long long>& slotList = {480, 160},
                    const std::function<void(const ThumbnailCache&)>& afterStore = nullptr)
{
    PHImageRequestOptions options;
    // The handler below refers to the asset and slot of the current loop turn, and the options
    // live on this stack, so each request has to finish before the loop moves on.
    options.setSynchronous(true);
    options.setDeliveryMode(PHImageRequestOptionsDeliveryModeHighQualityFormat);
    for (const QString& path : files) {
        const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
        const auto manager = FilesLibraryImageManager::defaultImageManagerForAsset(asset);
        for (const long long slot : slotList) {
            manager->requestImageForAsset(asset, CGSize{double(slot), double(slot)}, PHImageContentModeAspectFit, &options,
                                          [&](const CGImageRef& image, const QVariantMap&) {
                                              if (!image)
                                                  return;
                                              // Four bytes a pixel: a 480 × 360 image costs
                                              // 691,200. The cost limit benchmark counts in this
                                              // unit.
                                              const auto cost = 4ULL * CGImageGetWidth(image) * CGImageGetHeight(image);
                                              cache.setObject(NSCGImage::imageWithCGImage(image),
                                                              ThumbnailCache::thumbnailCacheKeyForAsset(asset, slot), cost);
                                              // Runs on the thread that stored the image, so a
                                              // callback given to the threaded variant must bear
                                              // concurrent calls.
                                              if (afterStore)
                                                  afterStore(cache);
                                          });
        }
    }
}


/// The same on 8 threads of this process, for the passes that only need the cache filled.
void thumbnailFilesOnThreads(const QStringList& files, ThumbnailCache& cache, const QList<long long>& slotList,
                             const std::function<void(const ThumbnailCache&)>& afterStore = nullptr)
{
    std::vector<std::thread> threads;
    // `part` is captured by value because the loop goes on changing it; the rest can be references
    // because every thread is joined before the return. All threads store into the one cache.
    for (int part = 0; part < kProcesses; ++part)
        threads.emplace_back([&, part] { thumbnailFiles(share(files, part), cache, slotList, afterStore); });
    for (std::thread& thread : threads)
        thread.join();
}

pid_t spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    // The pointers borrow from `args`, which outlives the call. The list must end with a null
    // pointer.
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

bool waitAll(const std::vector<pid_t>& pids)
{
    bool ok = true;
    for (const pid_t pid : pids) {
        int status = 0;
        // `ok` comes last so that every started child is waited for even after one has failed. The
        // test for pid > 0 comes first because waitpid(-1) would collect any child, perhaps one
        // that a later turn waits for.
        ok = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return ok;
}

void BM_Cold_8Processes(benchmark::State& state)
{
    if (setFiles().isEmpty()) {
        state.SkipWithError("fixture jpeg/sony-a6000.jpg not present, or the set could not be made");
        return;
    }
    // The measured time includes each worker's start and its check of the set. Real time is used
    // because the work happens in other processes, whose processor time would not count here.
    for (auto _ : state) {
        std::vector<pid_t> workers;
        for (int part = 0; part < kProcesses; ++part)
            workers.push_back(spawn({gSelf, kWorkerFlag + std::to_string(part)}));
        if (!waitAll(workers)) {
            state.SkipWithError("a worker failed");
            return;
        }
    }
    state.counters["files"] = double(setFiles().size());
}
BENCHMARK(BM_Cold_8Processes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Peer_vipsthumbnail_8Processes(benchmark::State& state)
{
    if (setFiles().isEmpty()) {
        state.SkipWithError("fixture jpeg/sony-a6000.jpg not present, or the set could not be made");
        return;
    }
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/vipsthumbnail"))) {
        state.SkipWithError("vipsthumbnail not installed (Debian package libvips-tools)");
        return;
    }
    const QString out = QDir::temp().filePath(QStringLiteral("lumora-thumbnail-vips"));
    QDir().mkpath(out);
    for (auto _ : state) {
        // Each process makes both sizes of its share, one size after the other, as ours does.
        std::vector<pid_t> workers;
        for (int part = 0; part < kProcesses; ++part) {
            std::string script;
            for (const char* size : {"480", "160"}) {
                // vipsthumbnail puts the input's base name in place of %s, and the size after it
                // keeps the two outputs of a file apart.
                script += std::string("/usr/bin/vipsthumbnail --size ") + size + " -o '" + out.toStdString() + "/%s_" + size
                    + ".jpg'";
                for (const QString& file : share(setFiles(), part))
                    script += " '" + file.toStdString() + "'";
                script += " && ";
            }
            // Closes the trailing `&&`. If either size fails, the chain stops and the shell's exit
            // status reports it to waitAll().
            script += "true";
            workers.push_back(spawn({"/bin/sh", "-c", script}));
        }
        if (!waitAll(workers)) {
            state.SkipWithError("vipsthumbnail failed");
            return;
        }
    }
    QDir(out).removeRecursively();
}
BENCHMARK(BM_Peer_vipsthumbnail_8Processes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Warm_1000Lookups(benchmark::State& state)
{
    const QStringList& files = setFiles();
    if (files.isEmpty()) {
        state.SkipWithError("fixture jpeg/sony-a6000.jpg not present, or the set could not be made");
        return;
    }
    ThumbnailCache cache;
    thumbnailFilesOnThreads(files, cache, {480, 160});
    // Keys are built beforehand so the loop times lookups alone, without making assets.
    QStringList keys;
    for (const QString& path : files)
        keys.append(ThumbnailCache::thumbnailCacheKeyForAsset(PHURLAsset::assetWithURL(QUrl::fromLocalFile(path)), 480));
    for (auto _ : state) {
        int hits = 0;
        for (const QString& key : keys)
            hits += cache.objectForKey(key) ? 1 : 0;
        // A photo that gave no image, or an entry the cache dropped, shows up here instead of
        // passing as a quick lookup.
        if (hits != keys.size()) {
            state.SkipWithError("an entry is missing");
            return;
        }
    }
    state.counters["entries"] = double(cache.thumbnailCache().count());
}
BENCHMARK(BM_Warm_1000Lookups)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CostLimited(benchmark::State& state)
{
    const QStringList& files = setFiles();
    if (files.isEmpty()) {
        state.SkipWithError("fixture jpeg/sony-a6000.jpg not present, or the set could not be made");
        return;
    }
    // About a quarter of what the set's 2,000 thumbnails cost.
    const long long limit = 64LL * 1024 * 1024;
    std::atomic<long long> highest{0};
    long long total = 0;
    for (auto _ : state) {
        ThumbnailCache cache(3000, limit);
        // Cost is read after every store: it must never pass the limit.
        thumbnailFilesOnThreads(files, cache, {480}, [&](const ThumbnailCache& c) {
            const long long cost = c.thumbnailCache().totalCost();
            long long seen = highest;
            // Raises the maximum without a lock. A failed exchange reloads `seen`: with cost 30
            // and seen 10, another thread storing 20 causes a retry, while one storing 40 ends the
            // loop.
            while (cost > seen && !highest.compare_exchange_weak(seen, cost)) {
            }
        });
        total = cache.thumbnailCache().totalCost();
    }
    state.counters["limit_MB"] = double(limit) / (1024 * 1024);
    state.counters["final_cost_MB"] = double(total) / (1024 * 1024);
    state.counters["highest_cost_MB"] = double(highest.load()) / (1024 * 1024);
    if (highest > limit)
        state.SkipWithError("the cache passed its cost limit");
}
BENCHMARK(BM_CostLimited)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    gSelf = QCoreApplication::applicationFilePath().toStdString();
    // Worker mode is looked for before the benchmark library reads the arguments, since it would
    // report this flag as unrecognized.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(kWorkerFlag, 0) == 0) {
            // One of the cold processes: its share of the set, into caches that start empty.
            ThumbnailCache cache;
            thumbnailFiles(share(setFiles(), std::stoi(arg.substr(std::strlen(kWorkerFlag)))), cache);
            // The exit status is all that the parent learns. An empty set leaves the cache empty
            // and so gives 1, which waitAll() turns into a failed run.
            return cache.thumbnailCache().count() > 0 ? 0 : 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
