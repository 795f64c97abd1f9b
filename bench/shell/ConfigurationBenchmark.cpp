// Archiving and atomically writing one window configuration as the autosave does for every
// window every 5 seconds on the main thread: 1,000 container selections and two expansion
// lists of 500 entries each.
#include "LumoraExtension/foundation/Utilities.h"
#include "app/library/CollectionSelection.h"
#include "app/shell/DocumentController.h"
#include "app/shell/document/Document.h"
#include "platform/foundation/NSIndexSet.h"
#include "platform/foundation/PropertyList.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// Builds the input shared by the benchmarks below: a file-browser controller whose document holds
// the selections and expansion lists. Each benchmark calls it once before its timing loop, so the
// set-up is not measured. No window is loaded for it, which is why the QCoreApplication in main is
// enough here.
std::shared_ptr<DocumentController> largeConfiguration()
{
    ensureDocumentRegistered();
    auto controller = DocumentController::newForFileBrowser(true);
    const auto document = controller->document();
    for (int i = 0; i < 1000; ++i) {
        // The identifiers form 20 parents of 50 albums each: i = 125 gives "Pictures/2/Album 125",
        // with item 5 (125 % 40) as its primary selection. As i is part of the name, no two
        // identifiers are equal and the document gets 1,000 separate entries.
        const auto selection = document->collectionSelectionForSelectionIdentifier(
            QStringLiteral("Pictures/%1/Album %2").arg(i / 50).arg(i), true);
        selection->setPrimarySelection(NSIndexPath{0, i % 40});
        QList<NSIndexPath> paths;
        for (int j = 0; j < 5; ++j)
            paths.append(NSIndexPath{0, j});
        selection->setSelectionArray(paths);
    }
    // Every entry's parent is in the list, so pruning keeps all 500.
    for (int i = 0; i < 500; ++i) {
        // Each run of 25 starts with the parent itself, followed by 24 children: i = 25 appends
        // "Folder 1" and i = 26 appends "Folder 1/Sub 26". Changing one divisor without the other
        // would leave children whose parent is not listed.
        const QString top = QStringLiteral("Folder %1").arg(i / 25);
        document->expandList().append(i % 25 == 0 ? top : top + QStringLiteral("/Sub %1").arg(i));
        document->favoritesExpandList().append(i % 25 == 0 ? top : top + QStringLiteral("/Fav %1").arg(i));
    }
    return controller;
}

void BM_ArchiveConfiguration(benchmark::State& state)
{
    const auto controller = largeConfiguration();
    for (auto _ : state) {
        const QByteArray data = Utilities::archivedDataWithRootObject(controller->document(), false, nullptr);
        benchmark::DoNotOptimize(data.size());
    }
}
BENCHMARK(BM_ArchiveConfiguration)->Unit(benchmark::kMillisecond);

// The binary property-list writer alone, on the same archive: how much of the archiving it is.
void BM_PropertyListWriterAlone(benchmark::State& state)
{
    const auto controller = largeConfiguration();
    // Archived and parsed once outside the loop, so that only turning the finished property list
    // back into bytes is timed.
    const QVariant plist =
        propertyListFromData(Utilities::archivedDataWithRootObject(controller->document(), false, nullptr));
    for (auto _ : state) {
        const QByteArray data = dataFromPropertyList(plist, NSPropertyListBinaryFormat_v1_0);
        benchmark::DoNotOptimize(data.size());
    }
}
BENCHMARK(BM_PropertyListWriterAlone)->Unit(benchmark::kMillisecond);

void BM_SaveConfiguration(benchmark::State& state)
{
    QTemporaryDir dir;
    const auto controller = largeConfiguration();
    // Every iteration saves to this same path, so all saves after the first one meet an existing
    // file. The directory and the file go away when dir leaves scope.
    const QString path = dir.filePath(QStringLiteral("Configuration-1.lmconfiguration"));
    qint64 bytes = 0;
    for (auto _ : state) {
        if (!controller->saveWithFullFileName(path))
            state.SkipWithError("save failed");
        bytes = QFileInfo(path).size();
    }
    state.counters["file bytes"] = double(bytes);
}
BENCHMARK(BM_SaveConfiguration)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
