// The export road beside the command-line exporters of two other editors, on 50 distinct
// 24-megapixel JPEGs (the Sony, each copy with a small change of its own, so no cache shares
// work). Ours exports them with the full edit of bench/render in each sidecar, the watermark
// on, as JPEG 90 at full size; darktable-cli exports the folder in one run, rawtherapee-cli
// the 50 files in one run. Every exporter runs as a child process, timed by wall clock, with
// its peak resident size from wait4(2); each peer's row carries ours_over_peer, our time as a
// share of that peer's.
//
// Run from the build folder under xvfb-run or with QT_QPA_PLATFORM=offscreen. The photos are
// made once in $TMPDIR/lumora-bench-export-peers; LUMORA_BENCH_PHOTOS picks fewer than 50
// (two at least).
#include "app/export/BatchExport.h"
#include "bench/render/BenchEdit.h"

#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>
#include "LumoraBuildPaths.h"

extern char** environ;

namespace {

const QString kPhoto = QStringLiteral(LUMORA_FIXTURES_DIR "/jpeg/sony-a6000.jpg");

QDir workFolder()
{
    QDir folder(QDir::temp().filePath(QStringLiteral("lumora-bench-export-peers")));
    folder.mkpath(QStringLiteral("."));
    return folder;
}

QString photosFolder() { return workFolder().filePath(QStringLiteral("photos")); }

int photoCount()
{
    // At least two: one photo is exported to a file name, not into the folder.
    const int wanted = qEnvironmentVariableIntValue("LUMORA_BENCH_PHOTOS");
    return wanted > 0 && wanted < 50 ? std::max(wanted, 2) : 50;
}

QStringList photoPaths()
{
    QStringList paths;
    for (int i = 0; i < photoCount(); ++i)
        paths << QDir(photosFolder()).filePath(QStringLiteral("DSC%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    return paths;
}

/// The 50 copies, each with its own number drawn into a corner and re-encoded at 95.
bool makePhotos()
{
    QDir().mkpath(photosFolder());
    QImage source;
    for (const QString& path : photoPaths()) {
        if (QFile::exists(path))
            continue;
        if (source.isNull() && !source.load(kPhoto))
            return false;
        QImage copy = source.copy();
        QPainter painter(&copy);
        painter.fillRect(QRect(40, 40, 240, 120), Qt::white);
        painter.setPen(Qt::black);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 60));
        painter.drawText(QRect(40, 40, 240, 120), Qt::AlignCenter, QFileInfo(path).baseName().right(2));
        painter.end();
        if (!copy.save(path + QStringLiteral(".part"), "JPEG", 95) || !QFile::rename(path + QStringLiteral(".part"), path))
            return false;
    }
    return true;
}

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    double peakMB = 0;
};

/// Runs a program to its end with its own HOME (and our LUMORA_HOME); wall time and the
/// child's own peak resident size.
ChildRun runChild(const QString& program, const QStringList& arguments, const QString& home)
{
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& bytes : storage)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envStorage;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "HOME=", 5) != 0)
            envStorage.emplace_back(*e);
    envStorage.push_back("HOME=" + QFile::encodeName(home));
    std::vector<char*> envp;
    for (QByteArray& bytes : envStorage)
        envp.push_back(bytes.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    ChildRun run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid) {
            run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            run.peakMB = double(usage.ru_maxrss) / 1024.0;
        }
    }
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

int jpegsIn(const QString& folder)
{
    return int(QDir(folder).entryList({QStringLiteral("*.jpg"), QStringLiteral("*.JPG")}, QDir::Files).size());
}

QString freshFolder(const QString& name)
{
    QDir folder(workFolder().filePath(name));
    folder.removeRecursively();
    folder.mkpath(QStringLiteral("."));
    return folder.path();
}

double g_ourSeconds = 0;

void report(benchmark::State& state, const ChildRun& run, int written)
{
    state.SetIterationTime(run.seconds);
    state.counters["per_photo_s"] = run.seconds / photoCount();
    state.counters["peak_MB"] = run.peakMB;
    state.counters["photos"] = written;
}

void BM_ExportRoadFiftyPhotos(benchmark::State& state)
{
    if (!QFile::exists(kPhoto) || !makePhotos()) {
        state.SkipWithError("the Sony fixture is missing or the copies cannot be made");
        return;
    }
    const QString home = workFolder().filePath(QStringLiteral("home"));
    const QString self = QCoreApplication::applicationFilePath();
    if (!runChild(self, {QStringLiteral("--prepare")}, home).ok) {
        state.SkipWithError("the sidecars cannot be written");
        return;
    }
    for (auto _ : state) {
        const QString out = freshFolder(QStringLiteral("ours"));
        const ChildRun run = runChild(self, {QStringLiteral("--export"), out}, home);
        if (!run.ok || jpegsIn(out) != photoCount()) {
            state.SkipWithError("our export failed");
            return;
        }
        g_ourSeconds = run.seconds;
        report(state, run, jpegsIn(out));
    }
}
BENCHMARK(BM_ExportRoadFiftyPhotos)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

void BM_PeerFiftyPhotos(benchmark::State& state)
{
    const bool darktable = state.range(0) == 0;
    const QString program =
        QStandardPaths::findExecutable(darktable ? QStringLiteral("darktable-cli") : QStringLiteral("rawtherapee-cli"));
    state.SetLabel(darktable ? "darktable-cli, the folder" : "rawtherapee-cli, the files");
    if (program.isEmpty()) {
        state.SkipWithError("the peer is not installed");
        return;
    }
    if (!makePhotos()) {
        state.SkipWithError("the copies cannot be made");
        return;
    }
    for (auto _ : state) {
        const QString out = freshFolder(darktable ? QStringLiteral("darktable") : QStringLiteral("rawtherapee"));
        const QString home = freshFolder(QStringLiteral("peer-home"));
        const QStringList photos = photoPaths();
        QStringList arguments;
        if (darktable) {
            // The folder as input, every photo into `out` under its own name; no XMP files
            // beside the photos, so the next run starts from the same folder.
            arguments = lumora::bench::peerArguments(true, photosFolder(), out + QStringLiteral("/$(FILE_NAME)"),
                                                     QDir(home).filePath(QStringLiteral("dt")), home);
            arguments.insert(2, QStringLiteral("--out-ext"));
            arguments.insert(3, QStringLiteral("jpg"));
            arguments << QStringLiteral("--conf") << QStringLiteral("write_sidecar_files=never");
        } else {
            arguments = lumora::bench::peerArguments(false, photos.first(), out, QString(), home);
            arguments << photos.mid(1);
        }
        const ChildRun run = runChild(program, arguments, home);
        if (!run.ok || jpegsIn(out) != photoCount()) {
            const std::string why = QStringLiteral("the peer wrote %1 of %2").arg(jpegsIn(out)).arg(photoCount()).toStdString();
            state.SkipWithError(why.c_str());
            return;
        }
        report(state, run, jpegsIn(out));
        if (g_ourSeconds > 0)
            state.counters["ours_over_peer"] = g_ourSeconds / run.seconds;
    }
}
BENCHMARK(BM_PeerFiftyPhotos)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

// The child's two jobs ---------------------------------------------------------------------------

QList<std::shared_ptr<PHAsset>> photoAssets()
{
    QList<std::shared_ptr<PHAsset>> assets;
    for (const QString& path : photoPaths())
        assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
    return assets;
}

/// Gives each photo the full edit in its sidecar, with an exposure of its own.
int prepareSidecars()
{
    int n = 0;
    for (const auto& asset : photoAssets()) {
        const QString path = std::static_pointer_cast<PHURLAsset>(asset)->url().toLocalFile();
        const auto model = lumora::bench::fullEdit(path, 0.2 + 0.01 * n++);
        const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(asset, true, false);
        if (!document || !model)
            return 1;
        document->setAdjustmentData(model->adjustmentData());
        NSError error;
        if (!document->saveWithError(&error))
            return 1;
    }
    return 0;
}

int exportTo(const QString& out)
{
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setInteger(0, QStringLiteral("Last Export File Format Tag")); // JPEG
    defaults.setInteger(0, QStringLiteral("Last Export File Naming Tag")); // the photo's own name
    defaults.setInteger(90, QStringLiteral("Last Export Compression Quality Percentage"));
    defaults.setInteger(0, QStringLiteral("Last Export Size Tag")); // full size
    defaults.setInteger(1, QStringLiteral("Last Export Apply Watermark"));
    defaults.setInteger(0, QStringLiteral("Last Export After Export Tag"));
    BatchExport exporter;
    bool done = false;
    QList<QUrl> written;
    exporter.setExportFinishedHandler([&](const QList<QUrl>& urls) {
        written = urls;
        done = true;
    });
    exporter.exportAssets(photoAssets(), QUrl::fromLocalFile(out), false);
    while (!done) {
        dispatch_main_queue_drain();
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return written.size() == photoCount() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("LUMORA_HOME", workFolder().filePath(QStringLiteral("home")).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc > 1 && (std::strcmp(argv[1], "--prepare") == 0 || std::strcmp(argv[1], "--export") == 0)) {
        PhotoEditingViewController::initialize();
        PhotoEditingViewController::registerInterface();
        FileLibraryServices::install();
        if (std::strcmp(argv[1], "--prepare") == 0)
            return prepareSidecars();
        return argc > 2 ? exportTo(QString::fromLocal8Bit(argv[2])) : 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
