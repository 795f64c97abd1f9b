// The image-file writer on the 24-megapixel Sony JPEG with the renderers' full edit: the
// edit controller's routine as a save or export runs it (a minimal export renderer, the
// full-size 8-bit render, the JPEG file at quality 90), beside darktable-cli and
// rawtherapee-cli writing the same kind of file. Goal: under 700 ms on 8 cores.
//
// BM_WriteFullSizeJPEG     the routine, output size 0 (the renderer's full size)
// BM_Peer/0, /1            darktable-cli, rawtherapee-cli as the renderer's benchmark runs them
// The routine's counters "vs_darktable" and "vs_rawtherapee" are its time over the peers'
// (below 1 is faster); they are filled once the peers have run, so run the whole program.
#include "bench/render/BenchEdit.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/imageio/CGImageProperties.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/photos/PHContentEditingInput.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <map>
#include "LumoraBuildPaths.h"

namespace {

const QString kPhoto = QStringLiteral(LUMORA_FIXTURES_DIR "/jpeg/sony-a6000.jpg");

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// Mean wall seconds per run of each peer, once measured.
std::map<int, double>& peerSeconds()
{
    static std::map<int, double> seconds;
    return seconds;
}
double& writerSeconds()
{
    static double seconds = 0;
    return seconds;
}

void reportRatios(benchmark::State& state)
{
    const auto& peers = peerSeconds();
    if (writerSeconds() <= 0)
        return;
    if (peers.count(0))
        state.counters["vs_darktable"] = writerSeconds() / peers.at(0);
    if (peers.count(1))
        state.counters["vs_rawtherapee"] = writerSeconds() / peers.at(1);
}

void BM_Peer(benchmark::State& state)
{
    const bool darktable = state.range(0) == 0;
    state.SetLabel(darktable ? "darktable-cli jpeg" : "rawtherapee-cli jpeg");
    if (!QFileInfo::exists(kPhoto)) {
        state.SkipWithError("the Sony fixture is not present");
        return;
    }
    const QString program =
        QStandardPaths::findExecutable(darktable ? QStringLiteral("darktable-cli") : QStringLiteral("rawtherapee-cli"));
    if (program.isEmpty()) {
        state.SkipWithError("not installed");
        return;
    }
    QTemporaryDir home;
    const QString out = scratch().filePath(darktable ? QStringLiteral("darktable.jpg") : QStringLiteral("rt.jpg"));
    const QStringList arguments =
        lumora::bench::peerArguments(darktable, kPhoto, out, home.filePath("dt"), scratch().path());
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!lumora::bench::runPeer(program, arguments, home.path(), out)) {
            state.SkipWithError("the peer failed");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    peerSeconds()[int(state.range(0))] = total / double(state.iterations());
}
BENCHMARK(BM_Peer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_WriteFullSizeJPEG(benchmark::State& state)
{
    state.SetLabel("jpeg");
    if (!QFileInfo::exists(kPhoto)) {
        state.SkipWithError("the Sony fixture is not present");
        return;
    }
    PhotoEditingViewController::initialize();
    EditController controller;
    auto input = std::make_shared<PHContentEditingInput>();
    input->setFullSizeImageURL(QUrl::fromLocalFile(kPhoto));
    controller.startContentEditingWithInput(input, nullptr);
    controller.setEditModel(lumora::bench::fullEdit(kPhoto, 0.3));
    const QUrl out = QUrl::fromLocalFile(scratch().filePath(QStringLiteral("lumora.jpg")));
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::promise<bool> written;
        controller.exportToURL(out, nullptr, sRGBColorSpace(), 8, CGSizeZero, 90, 0, 0, true, QString(), {},
                               [&written](const QByteArray&, const NSError&, bool success) { written.set_value(success); });
        if (!written.get_future().get()) {
            state.SkipWithError("the write failed");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    writerSeconds() = total / double(state.iterations());
    const CGImageSourceRef source = CGImageSourceCreateWithURL(out);
    const QVariantMap properties = CGImageSourceCopyPropertiesAtIndex(source, 0);
    state.counters["width"] = properties.value(kCGImagePropertyPixelWidth).toDouble();
    state.counters["height"] = properties.value(kCGImagePropertyPixelHeight).toDouble();
    state.counters["file_MB"] = double(QFileInfo(out.toLocalFile()).size()) / 1e6;
    reportRatios(state);
}
BENCHMARK(BM_WriteFullSizeJPEG)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    // Settings and caches of a home of their own, never the user's.
    QTemporaryDir home;
    qputenv("LUMORA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
