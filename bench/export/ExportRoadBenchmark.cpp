// The export road on copies of the 24-megapixel Sony JPEG: the batch export task loads each
// photo into a windowless editor and writes it full size as JPEG under a sequence name,
// moved in beside the user's files without replacing any. Time per photo, wall clock, the
// editor's making and the walk included.
//
// BM_ExportRoad/N    N photos (hard links of one file, so the same decode work each)
#include "app/export/BatchExport.h"

#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include "LumoraBuildPaths.h"

namespace {

const QString kPhoto = QStringLiteral(LUMORA_FIXTURES_DIR "/jpeg/sony-a6000.jpg");

void BM_ExportRoad(benchmark::State& state)
{
    if (!QFile::exists(kPhoto)) {
        state.SkipWithError("the Sony fixture is missing");
        return;
    }
    QTemporaryDir folder;
    QList<std::shared_ptr<PHAsset>> assets;
    for (int i = 0; i < state.range(0); ++i) {
        const QString link = QDir(folder.path()).filePath(QStringLiteral("DSC%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        if (!QFile::link(kPhoto, link) && !QFile::copy(kPhoto, link)) {
            state.SkipWithError("cannot place the photos");
            return;
        }
        assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(link));
    }
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setInteger(2, QStringLiteral("Last Export File Naming Tag"));
    defaults.setInteger(90, QStringLiteral("Last Export Compression Quality Percentage"));
    for (auto _ : state) {
        const QString out = QDir(folder.path()).filePath(QStringLiteral("out-%1").arg(state.iterations()));
        QDir().mkpath(out);
        BatchExport exporter;
        bool done = false;
        exporter.setExportFinishedHandler([&](const QList<QUrl>&) { done = true; });
        exporter.exportAssets(assets, QUrl::fromLocalFile(out), false);
        while (!done) {
            dispatch_main_queue_drain();
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        state.PauseTiming();
        QDir(out).removeRecursively();
        state.ResumeTiming();
    }
    state.counters["per_photo_s"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExportRoad)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    qputenv("LUMORA_HOME", QDir::temp().filePath(QStringLiteral("lumora-bench-export")).toUtf8());
    QApplication application(argc, argv);
    PhotoEditingViewController::initialize();
    PhotoEditingViewController::registerInterface();
    FileLibraryServices::install();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
