// Watching a tree of 10,000 folders, and reconnecting 10,000 moved originals in 1,000 folders
// against 10,000 rows (content signatures worked out for each).
#include "app/library/ReconnectManager.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/model/EditDocument.h"
#include "platform/services/FSEventStream.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <future>

namespace {

// Two benchmarks that build their folders and files on disk outside the timed part, then time one
// operation on them. The first starts an event stream on a folder tree and asks how many folders
// it watches. The second fills a store with rows for old originals, writes copies under a new root
// and times the reconnect from its start to its callback. Both leave their result in a counter, so
// a wrong set-up shows as a wrong number.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

void BM_WatchTreeOf10000Folders(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/tree");
    // mkpath makes the parents too: 100 folders with 99 children each give 100 + 9,900 = 10,000
    // folders below the root.
    for (int a = 0; a < 100; ++a)
        for (int b = 0; b < 99; ++b)
            QDir().mkpath(root + QStringLiteral("/%1/%2").arg(a).arg(b));
    int watched = 0;
    for (auto _ : state) {
        auto stream = FSEventStream::create({root}, 1.0, kFSEventStreamCreateFlagUseCFTypes, nullptr);
        stream->start();
        watched = stream->watchedFolderCount();
        // Tearing the stream down is left out of the time, and it is finished before the next pass
        // so that two streams do not watch the tree at once.
        state.PauseTiming();
        stream->invalidate();
        stream.reset();
        state.ResumeTiming();
    }
    state.counters["folders"] = watched;
}
BENCHMARK(BM_WatchTreeOf10000Folders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

QByteArray smallJPEG()
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

void BM_Reconnect10000OriginalsIn1000Folders(benchmark::State& state)
{
    const QByteArray jpeg = smallJPEG();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir home;
        // The variable is set to this pass's own home before the shared manager is dropped and
        // made anew.
        qputenv("LUMORA_HOME", home.path().toUtf8());
        AssetMetadataManager::resetSharedAssetMetadataManager();
        FileLibraryServices::install();
        auto store = AssetMetadataManager::sharedAssetMetadataManager()->fbMetadataManager();
        QDir().mkpath(EditDocument::documentsFolder());
        QList<MetadataCacheEntryPtr> rows;
        const QString oldRoot = home.path() + QStringLiteral("/old"), newRoot = home.path() + QStringLiteral("/new");
        for (int f = 0; f < 1000; ++f) {
            QDir().mkpath(oldRoot + QStringLiteral("/%1").arg(f));
            QDir().mkpath(newRoot + QStringLiteral("/%1").arg(f));
            for (int i = 0; i < 10; ++i) {
                // Numbers run on across folders: folder 12, file 3 gives /12/IMG_00123.jpg, and
                // the same relative path serves both roots.
                const QString rel = QStringLiteral("/%1/IMG_%2.jpg").arg(f).arg(f * 10 + i, 5, 10, QLatin1Char('0'));
                writeBytes(oldRoot + rel, jpeg);
                // The file has to exist by now, as its identifier depends on its inode.
                const QString id = identifierForFullFilePath(oldRoot + rel);
                auto row = std::dynamic_pointer_cast<FBMetadataCacheEntry>(store->cacheEntryForIdentifier(id));
                row->filePath = oldRoot + rel;
                row->assetSignature = ReconnectManager::calculateSignatureForOriginal(oldRoot + rel);
                row->setRating(3);
                rows.append(row);
                writeBytes(EditDocument::fullEditDocumentPathForIdentifier(id), "sidecar");
                writeBytes(EditDocument::fullPreviewPathForIdentifier(id), "preview");
                writeBytes(newRoot + rel, jpeg); // the copy: a new inode, so a new identifier
            }
        }
        store->updateMetadataCacheEntries(rows);
        state.ResumeTiming();

        // This thread blocks on the future and runs no queue meanwhile, so the callback has to
        // come during the call or from another thread, and just once, since a promise takes one
        // value.
        std::promise<int> done;
        ReconnectManager::shared().startReconnectOfDirectories(
            {newRoot}, EditDocument::documentsFolder(), nullptr,
            [&](bool, const NSError&, const auto& reconnected, const auto&, const auto&, const auto&) {
                done.set_value(int(reconnected.size()));
            });
        const int reconnected = done.get_future().get();

        state.PauseTiming();
        state.counters["reconnected"] = reconnected;
        AssetMetadataManager::resetSharedAssetMetadataManager();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Reconnect10000OriginalsIn1000Folders)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
