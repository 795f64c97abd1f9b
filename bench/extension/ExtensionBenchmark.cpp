// The editing extension on the 24-megapixel Sony JPEG, as the host runs it:
//
// BM_CreateControllerToFirstImage  from the host's begin (the module's createController) to the
//                                  editor's first render on screen; goal 1.5 s
// BM_ExtensionFinish               Done to the edit stored: the full render and JPEG write, then
//                                  the library's change (copy and whole-decode check)
// BM_ApplicationExport             the application's export of the same (unedited) photo through
//                                  its live editing controller, freshly opened: full size, JPEG
// Goal for the finish: at most 1.1 × the application's export. Run under xvfb-run.
// Measured on 8 shared cores at load 25–30: finish 3,181 ms against 2,053 ms (1.55) while the
// export source was decoded at Done; 2,545 ms against 1,906 ms (1.34) with it decoded ahead.
// At load 34–37, before and after screen renders read a reduced JPEG decode and the host read
// its placeholder at its size: first image 17.6 s -> 4.0 s; finish 3,969 ms against 3,597 ms
// (1.10) -> 3,571 ms against 3,728 ms (0.96).
#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/appkit/NSWindow.h"
#include "platform/photos/PHContentEditingInput.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/host/EditingHost.h"
#include "platform/photos/tool/PhotosTool.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include "LumoraBuildPaths.h"

namespace {

using Clock = std::chrono::steady_clock;

const QString kPhoto = QStringLiteral(LUMORA_FIXTURES_DIR "/jpeg/sony-a6000.jpg");
constexpr int kSettleMilliseconds = 4000;

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

bool waitFor(const std::function<bool()>& condition, int milliseconds = 60000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// A library holding the Sony photo, made once: its asset's identifier.
QString sonyAsset()
{
    static const QString id = [] {
        const QString library = QDir(scratch().path()).filePath(QStringLiteral("bench.photoslibrary"));
        NSError error;
        if (!PhotosTool::createLibrary(library, &error))
            return QString();
        const QStringList ids = PhotosTool::importFiles(library, {kPhoto}, {}, &error);
        PHPhotoLibrary::setLibraryPath(library);
        return ids.value(0);
    }();
    return id;
}

// The extension's view stays transparent over the host's light window until its first render
// is drawn; then its own dark background covers the corner. (The host's placeholder shows
// meanwhile, so the photo's pixels alone would not say.)
bool firstRenderShown(PHEditingHostSession& session)
{
    QWidget* view = session.extensionView();
    if (!view || !view->isVisible())
        return false;
    const QImage corner = view->grab(QRect(8, 8, 1, 1)).toImage();
    return !corner.isNull() && qGray(corner.pixel(0, 0)) < 80;
}

// Begins the run and waits for the photo; false (the benchmark skipped) when it never shows.
bool openShown(benchmark::State& state, PHEditingHostSession& session, const QString& id)
{
    if (session.begin(QStringLiteral(LUMORA_EXTENSION_MODULE), id) && waitFor([&] { return firstRenderShown(session); }))
        return true;
    state.SkipWithError("the photo was not shown");
    return false;
}

void BM_CreateControllerToFirstImage(benchmark::State& state)
{
    const QString id = sonyAsset();
    if (id.isEmpty()) {
        state.SkipWithError("no Sony fixture");
        return;
    }
    for (auto _ : state) {
        PHEditingHostSession session;
        const auto start = Clock::now();
        if (!openShown(state, session, id))
            return;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        session.cancel();
        QTest::qWait(50);
    }
}

void BM_ExtensionFinish(benchmark::State& state)
{
    const QString id = sonyAsset();
    if (id.isEmpty()) {
        state.SkipWithError("no Sony fixture");
        return;
    }
    for (auto _ : state) {
        PHEditingHostSession session;
        if (!openShown(state, session, id))
            return;
        // The editor's other renders (histograms, curves) settle first, as a person looks before Done.
        QTest::qWait(kSettleMilliseconds);
        const auto start = Clock::now();
        session.done();
        if (!waitFor([&] { return session.outcome() != PHEditingHostSession::Outcome::Running; }) ||
            session.outcome() != PHEditingHostSession::Outcome::Saved) {
            state.SkipWithError("the edit was not stored");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void BM_ApplicationExport(benchmark::State& state)
{
    if (!QFileInfo::exists(kPhoto)) {
        state.SkipWithError("no Sony fixture");
        return;
    }
    gRunningInExtension = false;
    const QString target = QDir(scratch().path()).filePath(QStringLiteral("application.jpg"));
    // A fresh editor each time, as each finish of the extension is a fresh run: a second export
    // of one editor finds the photo's pixels in the context's caches and would flatter the road.
    for (auto _ : state) {
        auto input = std::make_shared<PHContentEditingInput>();
        input->setMediaType(PHAssetMediaTypeImage);
        input->setUniformTypeIdentifier(QStringLiteral("public.jpeg"));
        input->setFullSizeImageURL(QUrl::fromLocalFile(kPhoto));
        auto window = std::make_unique<NSWindow>(NSMakeRect(0, 0, 1100, 720));
        auto controller = PhotoEditingViewController::makeFromInterfaceFile();
        window->setContentView(controller->view());
        controller->startContentEditingWithInput(input, nullptr);
        controller->viewInstalledInWindow();
        window->makeKeyAndOrderFront(nullptr);
        if (!waitFor([&] { return controller->imageView() && controller->imageView()->image(); })) {
            state.SkipWithError("the photo was not shown");
            break;
        }
        QTest::qWait(kSettleMilliseconds);
        QFile::remove(target);
        bool finished = false, success = false;
        const auto start = Clock::now();
        controller->saveEditsToURL(QUrl::fromLocalFile(target), sRGBColorSpace(), 8, QString(), CGSizeZero, 0, 0, 0,
                                   [&](const QByteArray&, const NSError&, bool ok) { finished = true, success = ok; });
        if (!waitFor([&] { return finished; }) || !success) {
            state.SkipWithError("the export failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        controller.reset();
        window.reset();
        QTest::qWait(50);
    }
    gRunningInExtension = true;
}

} // namespace

BENCHMARK(BM_CreateControllerToFirstImage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_ExtensionFinish)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_ApplicationExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

int main(int argc, char** argv)
{
    qputenv("LUMORA_HOME", scratch().path().toUtf8());
    if (qEnvironmentVariableIsEmpty("LUMORA_RESOURCES"))
        qputenv("LUMORA_RESOURCES", LUMORA_RESOURCES_DIR_FOR_BENCH);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
