// The whole-library scan of 10,000 stand-in library photos into "phmetadata.db": cold (no
// rows), up to date (every row there), and seeded from the RAW identifier lists; beside
// exiftool reading the file type of the same originals. The library is made once and kept
// next to the program, outside the timing.

#include "SilentAlerts.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BackgroundIndexingTask.h"
#include "LumoraExtension/library/MetadataDBManager.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/PhotoLibraryIndexer.h"
#include "LumoraExtension/library/RAWAssetSupport.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include "LumoraBuildPaths.h"

namespace {

// Times whole-library scans into the metadata database and sets them against an exiftool run over
// the same files. main builds or reuses the library, then sorts its identifiers into a RAW and a
// non-RAW list held in globals. Each scan pass writes or removes the list files, opens a new store
// and pumps the main queue until the scan's completion handler has run. The time is measured by
// hand, so set-up stays out of it. The cold scans run first because the exiftool benchmark divides
// the last cold time by its own.
constexpr int kAssets = 10000;
constexpr int kPairs = kAssets / 10;

// Empty means there is no usable library: main clears it when the build fails, and the scans then
// skip themselves.
QString g_library;
QString g_originals;
QStringList g_rawIdentifiers, g_nonRAWIdentifiers;
double g_coldSeconds = 0;

QString fixture(const QString& relative)
{
    const QString path = QDir(QStringLiteral(LUMORA_FIXTURES_DIR)).filePath(relative);
    return QFileInfo::exists(path) ? path : QString();
}

// A small picture that differs from file to file, so that no two originals are alike.
QImage picture(int n)
{
    QImage image(48, 32, QImage::Format_RGB32);
    // For n = 11 the hue is 407 % 360 = 47 and the brightness 80 + 11 = 91; the brightness stays
    // within 80 to 239.
    image.fill(QColor::fromHsv((n * 37) % 360, 160, 80 + n % 160));
    image.setPixel(n % 48, (n / 48) % 32, 0xffffffff);
    return image;
}

// A baseline RGB TIFF of the picture (Qt has no TIFF writer here).
bool saveTIFF(const QImage& image, const QString& path)
{
    const quint32 w = quint32(image.width()), h = quint32(image.height());
    QByteArray pixels;
    pixels.reserve(int(w * h * 3));
    for (quint32 y = 0; y < h; ++y)
        for (quint32 x = 0; x < w; ++x) {
            const QRgb c = image.pixel(int(x), int(y));
            pixels.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
        }
    // The length is given because the mark ends in a zero byte, which would otherwise cut it
    // short. II means little-endian, so the writers below put the low byte first.
    QByteArray out("II*\0", 4);
    const auto u16 = [&out](quint32 v) { out.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
    const auto u32 = [&](quint32 v) { u16(v & 0xffff); u16(v >> 16); };
    const quint16 entries = 9;
    // Offsets in the file: the directory starts at 8 and takes 2 + 9 * 12 + 4 = 114 bytes, so the
    // bit depths lie at 122 and, 6 bytes on, the pixels at 128.
    const quint32 ifd = 8, bitsAt = ifd + 2 + entries * 12 + 4, dataAt = bitsAt + 6;
    u32(ifd);
    u16(entries);
    // One entry is 12 bytes. A 16-bit value may be written as 32 bits here because in
    // little-endian order it still lands in the first two bytes of the field.
    const auto entry = [&](quint16 tag, quint16 type, quint32 count, quint32 value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    };
    // TIFF wants the tags in rising order, and the number of calls must match entries, or the
    // offsets above no longer fit.
    entry(256, 4, 1, w);
    entry(257, 4, 1, h);
    // Three 16-bit depths need 6 bytes and do not fit in the 4-byte value field, so the entry
    // holds their offset instead.
    entry(258, 3, 3, bitsAt);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, dataAt);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, h);
    entry(279, 4, 1, quint32(pixels.size()));
    u32(0);
    u16(8);
    u16(8);
    u16(8);
    out += pixels;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

// 9,000 single originals (fixture copies and generated JPEG, PNG and TIFF files) and 1,000
// RAW+JPEG pairs, imported into a library of their own.
bool makeLibrary(const QString& root)
{
    // The marker is made last, so a build that broke off leaves none and the next run clears the
    // folder and starts again.
    const QString done = QDir(root).filePath(QStringLiteral("ready"));
    g_library = QDir(root).filePath(QStringLiteral("Bench.photoslibrary"));
    g_originals = QDir(root).filePath(QStringLiteral("originals"));
    if (QFileInfo::exists(done))
        return true;
    QDir(root).removeRecursively();
    QDir().mkpath(g_originals);
    // The CR2 must stay at index 1, since the pairs below copy fixtures.at(1) under a .CR2 name.
    QStringList fixtures{QStringLiteral("heic/example.heic"), QStringLiteral("raw-metadata/CanonRaw.cr2"),
                         QStringLiteral("raw-metadata/Nikon.nef"), QStringLiteral("raw-metadata/DNG.dng"),
                         QStringLiteral("raw-metadata/FujiFilm.raf")};
    for (int i = 1; i <= 8; ++i)
        fixtures.append(QStringLiteral("jpeg/orientation/f%1-exif.jpg").arg(i));
    for (QString& f : fixtures) {
        f = fixture(f);
        if (f.isEmpty()) {
            std::fprintf(stderr, "fixtures not present\n");
            return false;
        }
    }
    QStringList files;
    const int singles = kAssets - kPairs;
    for (int i = 0; i < singles; ++i) {
        const QString folder = QDir(g_originals).filePath(QStringLiteral("s%1").arg(i / 1000));
        QDir().mkpath(folder);
        QString path;
        // One single in ten is a copy of a fixture, taken in turn from the 13: i = 130 gives 13 %
        // 13 = 0, the HEIC file again.
        if (i % 10 == 0) {
            const QString& source = fixtures.at((i / 10) % fixtures.size());
            path = QDir(folder).filePath(QStringLiteral("F%1.").arg(i) + QFileInfo(source).suffix());
            if (!QFile::copy(source, path))
                return false;
        } else {
            const char* formats[] = {"jpg", "png", "tif"};
            const char* format = formats[i % 3];
            path = QDir(folder).filePath(QStringLiteral("G%1.%2").arg(i).arg(QLatin1String(format)));
            // QImage picks the format from the suffix, except for tif, which goes through
            // saveTIFF.
            const bool saved = i % 3 == 2 ? saveTIFF(picture(i), path) : picture(i).save(path);
            if (!saved) {
                std::fprintf(stderr, "could not write %s\n", qPrintable(path));
                return false;
            }
        }
        files.append(path);
    }
    for (int i = 0; i < kPairs; ++i) {
        const QString folder = QDir(g_originals).filePath(QStringLiteral("p%1").arg(i / 500));
        QDir().mkpath(folder);
        const QString raw = QDir(folder).filePath(QStringLiteral("P%1.CR2").arg(i));
        const QString jpeg = QDir(folder).filePath(QStringLiteral("P%1.JPG").arg(i));
        if (!QFile::copy(fixtures.at(1), raw) || !picture(100000 + i).save(jpeg, "JPEG"))
            return false;
        files << raw << jpeg;
    }
    // A pair counts as one asset, so the 11,000 files have to come back from the import as 10,000.
    NSError error;
    if (!PhotosTool::createLibrary(g_library, &error))
        return false;
    // One import, so that each pair's two files are seen together.
    if (PhotosTool::importFiles(g_library, files, {}, &error).size() != kAssets) {
        std::fprintf(stderr, "import failed: %s\n", qPrintable(error.localizedDescription()));
        return false;
    }
    QFile marker(done);
    return marker.open(QIODevice::WriteOnly);
}

// Runs the main queue on this thread until done answers true, as a completion handler posted there
// cannot run otherwise. It sleeps 200 µs when the queue was empty and gives up with false after
// five minutes.
bool pumpUntil(const std::function<bool()>& done)
{
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::minutes(5))
            return false;
        if (dispatch_main_queue_drain() == 0)
            QThread::usleep(200);
    }
    return true;
}

/// A store with a fresh (or kept) database and no lists unless asked.
std::shared_ptr<PHMetadataDBManager> openStore(bool fresh)
{
    // Work the old store left on the main queue runs before the database files are removed, and
    // the new manager is asked for after that.
    AssetMetadataManager::resetSharedAssetMetadataManager();
    dispatch_main_queue_drain();
    const QString database = stringByExpandingTildeInPath(QStringLiteral("~/Library/Application Support/phmetadata.db"));
    if (fresh)
        MetadataDBManager::removeDatabaseFiles(database);
    return AssetMetadataManager::sharedAssetMetadataManager()->phMetadataDBManager();
}

void writeLists(bool present)
{
    const QString raw = RAWAssetSupport::cachePathForFileName(QStringLiteral("RAW Asset Identifiers.txt"));
    const QString nonRAW = RAWAssetSupport::cachePathForFileName(QStringLiteral("Non RAW Asset Identifiers.txt"));
    // Both lists go first in either case, so a scan meant to run without them finds none from an
    // earlier pass.
    QFile::remove(raw);
    QFile::remove(nonRAW);
    if (!present)
        return;
    QDir().mkpath(QFileInfo(raw).absolutePath());
    for (const auto& [path, ids] : {std::pair{raw, g_rawIdentifiers}, std::pair{nonRAW, g_nonRAWIdentifiers}}) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write((ids.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }
}

/// One timed whole-library scan; answers the task.
std::shared_ptr<BackgroundIndexingTask> timedScan(const std::shared_ptr<PHMetadataDBManager>& store,
                                                  benchmark::State& state, double* seconds)
{
    // An optional tells a scan still running from one that ended with false; either outcome ends
    // the wait.
    std::optional<bool> result;
    const auto start = std::chrono::steady_clock::now();
    auto task = store->indexer()->scanLibrary();
    if (!task) {
        state.SkipWithError("no library scan");
        return nullptr;
    }
    task->setCompletionHandler([&](bool ok) { result = ok; });
    if (!pumpUntil([&] { return result.has_value(); }))
        state.SkipWithError("the scan did not end");
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return task;
}

// Cold scans a new database without lists, UpToDate scans it a second time, and Seeded scans a new
// one with the lists in place.
enum class Kind { Cold, UpToDate, Seeded };

void BM_LibraryScan(benchmark::State& state, Kind kind)
{
    if (g_library.isEmpty()) {
        state.SkipWithError("no library");
        return;
    }
    for (auto _ : state) {
        writeLists(kind == Kind::Seeded);
        auto store = openStore(true);
        if (!store) {
            state.SkipWithError("no store");
            return;
        }
        double seconds = 0;
        // This first scan only fills the database; the second one overwrites seconds, so that
        // alone is reported.
        if (kind == Kind::UpToDate)
            timedScan(store, state, &seconds);
        auto task = timedScan(store, state, &seconds);
        state.SetIterationTime(seconds);
        if (task) {
            state.counters["written"] = double(task->assetsUpdated());
            state.counters["skipped"] = double(task->assetsSkipped());
            state.counters["seeded"] = task->seedWithCacheFiles() ? 1 : 0;
        }
        // Each cold pass replaces the figure, so the last of the three is the one compared.
        if (kind == Kind::Cold)
            g_coldSeconds = seconds;
    }
    state.counters["assets"] = kAssets;
}

// exiftool reading the file type and name of the same originals, once.
void BM_ExiftoolFileTypes(benchmark::State& state)
{
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (exiftool.isEmpty() || g_originals.isEmpty()) {
        state.SkipWithError("exiftool not installed");
        return;
    }
    for (auto _ : state) {
        QProcess process;
        const auto start = std::chrono::steady_clock::now();
        process.start(exiftool, {QStringLiteral("-fast2"), QStringLiteral("-q"), QStringLiteral("-FileType"),
                                 QStringLiteral("-FileName"), QStringLiteral("-r"), g_originals});
        process.waitForFinished(-1);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        process.readAll();
        state.SetIterationTime(seconds);
        // A cold scan of 2 s against 8 s of exiftool gives 0.25; without a cold run before it
        // there is no counter.
        if (g_coldSeconds > 0)
            state.counters["cold_scan_share"] = g_coldSeconds / seconds;
    }
}

BENCHMARK_CAPTURE(BM_LibraryScan, cold, Kind::Cold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_LibraryScan, up_to_date, Kind::UpToDate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_LibraryScan, seeded, Kind::Seeded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExiftoolFileTypes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Declared first, the temporary home is removed last, after the shared manager has been
    // dropped at the end.
    QTemporaryDir home;
    qputenv("LUMORA_HOME", home.path().toUtf8());
    QCoreApplication application(argc, argv);
    setSimpleAlertService(std::make_shared<SilentAlerts>());
    const QString root = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bench-indexing-library"));
    const auto start = std::chrono::steady_clock::now();
    if (!makeLibrary(root)) {
        std::fprintf(stderr, "could not make the library\n");
        g_library.clear();
    } else {
        PHPhotoLibrary::setLibraryPath(g_library);
        const auto all = PHAsset::fetchAssetsWithOptions(nullptr);
        for (qsizetype i = 0; all && i < all->count(); ++i) {
            const auto asset = all->objectAtIndex(i);
            bool raw = false;
            // One RAW resource is enough: an asset made of a RAW and a JPEG file goes into the RAW
            // list.
            for (const auto& resource : PHAssetResource::assetResourcesForAsset(asset))
                raw = raw || resource->uniformTypeIdentifier().contains(QLatin1String("raw-image"));
            (raw ? g_rawIdentifiers : g_nonRAWIdentifiers).append(asset->localIdentifier());
        }
        std::fprintf(stderr, "library of %lld assets (%lld RAW) ready in %.1f s\n", (long long)(all ? all->count() : 0),
                     (long long)g_rawIdentifiers.size(),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    AssetMetadataManager::resetSharedAssetMetadataManager();
    return 0;
}
