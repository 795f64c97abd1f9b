// The adjustment column's speed. Goals:
//  (a) the whole column, every registered panel open, from startEditing to the laid-out
//      table, at most 40 ms                               BM_ColumnStartEditingToLayout
//  (b) one slider step (a tracked value, state 1) in the editor on the Sony JPEG with the
//      renderer benchmark's full edit, to "New Rendered Image For Viewer" at 2560 × 1600,
//      under 30 ms and within 1.1 × BM_ScreenRenderAfterSliderChange of bench_render
//                                                          BM_SliderStepToNewRenderedImage
//  (c) switching images with every panel of the program open (the eleven slider panels and
//      the later ones): from the next edit's startEditing and RAW-properties event to every
//      panel showing its values (decoding excluded), at most 30 ms
//                                                          BM_SwitchImageAllElevenPanels
// Run under xvfb-run from the build folder (the editor draws through OpenGL). The render steps
// run on the virtual dispatch clock: the view shows a finished render 0.1 s later, and each
// step moves the clock over that wait outside its timing, so no redisplay lands in a render.
// A step waits for its image asleep, as the editor's event loop does: polling the queues would
// keep a processor busy beside the render's threads, which the editor never does.
#include "tests/LumoraExtension/panels/PanelTestSupport.h"

#include "bench/panels/BenchEditor.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/panels/AdjustmentPanelRegistry.h"
#include "LumoraExtension/panels/SingleAdjustmentUIController.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/photos/PHContentEditingInput.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include "LumoraBuildPaths.h"

using namespace panels_test;

namespace {

const QString kPhoto = QStringLiteral(LUMORA_FIXTURES_DIR "/jpeg/sony-a6000.jpg");

/// The panel list `info` with every panel it names in the default set, so all are open.
QVariantMap withEveryPanelOpen(QVariantMap info)
{
    const QVariantMap controllers = info.value(QStringLiteral("adjustmentToControllerDict")).toMap();
    QVariantList all;
    QVariantMap order;
    for (auto it = controllers.begin(); it != controllers.end(); ++it) {
        order.insert(it.key(), qint64(all.size()));
        all << it.key();
    }
    info.insert(QStringLiteral("defaultAdjustmentsArray"), all);
    info.insert(QStringLiteral("defaultAdjustmentsOrderDict"), order);
    return info;
}

void BM_ColumnStartEditingToLayout(benchmark::State& state)
{
    registerTestPanels();
    gRunningInExtension = false;
    AdjustmentUIController::setAdjustmentInfoOverride(withEveryPanelOpen(testAdjustmentInfo()));
    NSWindow window(NSMakeRect(0, 0, 300, 900));
    window.makeKeyAndOrderFront(nullptr);
    long panels = 0;
    for (auto _ : state) {
        auto column = std::make_shared<AdjustmentUIController>();
        column->awakeFromNib();
        window.contentView()->addSubview(column->adjustmentView());
        column->adjustmentView()->setFrame(window.contentView()->bounds());
        auto model = std::make_shared<EditModel>(QUrl::fromLocalFile(kPhoto));
        column->setEditModel(model);
        column->startEditing();
        column->_setupControls(nullptr);
        dispatch_main_queue_drain(); // the deferred reload
        column->adjustmentTableView()->layoutSubtreeIfNeeded();
        QApplication::processEvents();
        panels = long(column->adjustmentUIControllers().size());
        state.PauseTiming();
        delete column->adjustmentView();
        column.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["panels"] = double(panels);
    AdjustmentUIController::clearAdjustmentInfoOverride();
}
BENCHMARK(BM_ColumnStartEditingToLayout)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

void BM_SwitchImageAllElevenPanels(benchmark::State& state)
{
    ensurePanelClassesRegistered();
    // Whichever way it ends, the next benchmark finds the switch and the panel list as they were.
    struct Restore {
        bool savedSwitch;
        ~Restore()
        {
            gRunningInExtension = savedSwitch;
            AdjustmentUIController::clearAdjustmentInfoOverride();
        }
    } restore{gRunningInExtension};
    // The extension: the only place the non-RAW button shows.
    gRunningInExtension = true;
    // The program's own list (not an override left by another benchmark), every panel open.
    AdjustmentUIController::clearAdjustmentInfoOverride();
    const QVariantMap info = withEveryPanelOpen(AdjustmentUIController::loadAdjustmentInfo());
    AdjustmentUIController::setAdjustmentInfoOverride(info);
    // The remembered panel set is the factory one: all of them.
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    for (const QString& key : {kDefaultAdjustmentClassListKey, kAdjustmentOrderKey})
        defaults.removeObjectForKey(key);
    defaults.registerDefaults({{kDefaultAdjustmentClassListKey, info.value(QStringLiteral("defaultAdjustmentsArray"))},
                               {kAdjustmentOrderKey, info.value(QStringLiteral("defaultAdjustmentsOrderDict"))}});
    NSWindow window(NSMakeRect(0, 0, 300, 1400));
    window.makeKeyAndOrderFront(nullptr);
    auto column = std::make_shared<AdjustmentUIController>();
    column->awakeFromNib();
    window.contentView()->addSubview(column->adjustmentView());
    column->adjustmentView()->setFrame(window.contentView()->bounds());
    // The button sits in the editor's toolbar; placed, it follows each photo's kind.
    window.contentView()->addSubview(column->nonRAWAlertButton());
    // Both photos stand for ones with depth data, so the depth panel opens as well: the
    // program learns that from the image view's renderer, which this column has none of.
    column->setCanApplyDepth(true);
    column->viewWillAppear(); // listens for the RAW-properties event from here on
    // Two photos in turn, each with what the editor has read before its properties event:
    // the decoder's filter (JPEGs are developed through it too) and the file's metadata.
    struct Photo {
        QString path;
        CIFilterPtr filter;
        std::shared_ptr<EditController> controller;
    };
    QList<Photo> photos;
    for (const QString& path : {kPhoto, QStringLiteral(LUMORA_FIXTURES_DIR "/raw/kodak-c330.kdc.raw")}) {
        auto input = std::make_shared<PHContentEditingInput>();
        input->setFullSizeImageURL(QUrl::fromLocalFile(path));
        auto controller = std::make_shared<EditController>();
        controller->startContentEditingWithInput(input, nullptr);
        photos.append(Photo{path, CIRAWFilter::filterWithImageURL(QUrl::fromLocalFile(path)), controller});
    }
    std::shared_ptr<EditModel> model; // the column holds its edit weakly
    const auto open = [&](int index) {
        const Photo& photo = photos[index];
        column->setEditController(photo.controller);
        model = std::make_shared<EditModel>(QUrl::fromLocalFile(photo.path));
        column->setEditModel(model);
        column->startEditing();
        NSNotificationCenter::defaultCenter().postNotificationName(
            kRAWPropertiesLoadedNotification, static_cast<const void*>(&window),
            {{QStringLiteral("rawFilter"), variantFromObject(photo.filter)}});
        dispatch_main_queue_drain(); // the deferred reload
        column->adjustmentTableView()->layoutSubtreeIfNeeded();
        QApplication::processEvents();
    };
    // Every one of the eleven slider panels open, its controls built and set from its
    // adjustment (the table makes the views of rows below the window as they scroll in).
    const QStringList eleven{QStringLiteral("WhiteBalanceAdjustment"), QStringLiteral("ToneAdjustment"),
                             QStringLiteral("BasicsAdjustment"), QStringLiteral("EnhanceAdjustment"),
                             QStringLiteral("SharpenAdjustment"), QStringLiteral("DepthAdjustment"),
                             QStringLiteral("BlackAndWhiteAdjustment"), QStringLiteral("ChromaticAberrationAdjustment"),
                             QStringLiteral("ChannelMixerAdjustment"), QStringLiteral("VignetteAdjustment"),
                             QStringLiteral("PerspectiveAdjustment")};
    const auto openSliderPanels = [&] {
        QSet<QString> classes;
        for (const auto& panel : column->adjustmentUIControllers())
            if (panel && panel->adjustment() && eleven.contains(panel->adjustment()->className())
                && panel->adjustmentView())
                classes.insert(panel->adjustment()->className());
        return classes.size();
    };
    open(0);
    if (openSliderPanels() != eleven.size()) {
        state.SkipWithError("the eleven slider panels did not all open (is LUMORA_RESOURCES set?)");
        return;
    }
    // The event reached the column: the JPEG's camera shows and the non-RAW button with it.
    if (column->metadataField(1)->stringValue() != QStringLiteral("ILCE-6000") || column->nonRAWAlertButton()->isHidden()) {
        state.SkipWithError("the RAW-properties event did not reach the column");
        return;
    }
    int next = 1;
    for (auto _ : state) {
        open(next);
        next = 1 - next;
    }
    state.counters["panels"] = double(column->adjustmentUIControllers().size());
    state.counters["slider_panels"] = double(openSliderPanels());
    column->viewWillDisappear();
    delete column->adjustmentView();
    column.reset();
}
BENCHMARK(BM_SwitchImageAllElevenPanels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

void BM_SliderStepToNewRenderedImage(benchmark::State& state)
{
    if (!QFileInfo::exists(kPhoto)) {
        state.SkipWithError("the Sony fixture is not present");
        return;
    }
    registerTestPanels();
    AdjustmentUIController::setAdjustmentInfoOverride(testAdjustmentInfo());
    lumora::bench::BenchEditor editor = lumora::bench::openBenchEditor(kPhoto);
    if (!editor.controller) {
        state.SkipWithError("no content-editing input");
        return;
    }
    std::unique_ptr<PhotoEditingViewController>& controller = editor.controller;
    ImageView2* view = controller->imageView();
    AdjustmentUIController* column = controller->adjustmentUIController();
    ExposurePanel* panel = lumora::bench::awaitPanel<ExposurePanel>(editor);
    if (!panel) {
        state.SkipWithError("the editor did not come up");
        return;
    }
    lumora::bench::useVirtualClock();
    // The renderer benchmark's full edit: its tone settings go to the panel's adjustment, the
    // rest joins the model beside it.
    lumora::bench::joinFullEdit(column->editModel(), panel->adjustment(), kPhoto);
    auto idle = [&] { return !view->renderInFlight() && !view->renderPending(); };
    // Full-size renders only: the reduced interactive mode is the editor's answer to slow
    // frames and would hide the cost measured here.
    column->_postAdjustmentsChangedNotification();
    pumpUntil(idle);
    int rendered = 0;
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        kNewRenderedImageForViewerNotification, nullptr, nullptr, [&](const NSNotification&) { ++rendered; });
    AdjustmentSlider* slider = panel->slider;
    slider->setSliderState(0);
    slider->invokeAction();
    double value = 0.3;
    // The timed steps are those of a drag under way. The edit's crop was joined without a
    // redisplay, so the first step renders at the cropped photo's fitted scale for the first
    // time (its scaled source and screen buffers are new); later steps find them.
    for (int warm = 0; warm < 3; ++warm) {
        value += 0.01;
        const int before = rendered;
        slider->setDoubleValue(value);
        slider->setSliderState(1);
        slider->invokeAction();
        lumora::bench::waitAsEventLoop([&] { return rendered > before && idle(); });
        lumora::bench::drawNewImage(view);
    }
    double columnMs = 0;
    const int requestsBefore = view->renderRequestCount();
    const int drawsBefore = view->drawnImageCount();
    QElapsedTimer columnClock;
    for (auto _ : state) {
        value += 0.01;
        const int before = rendered;
        slider->setDoubleValue(value);
        slider->setSliderState(1);
        columnClock.start();
        slider->invokeAction(); // what one tracked move sends
        columnMs += double(columnClock.nsecsElapsed()) / 1e6;
        if (!lumora::bench::waitAsEventLoop([&] { return rendered > before && idle(); }))
            state.SkipWithError("no rendered image");
        state.PauseTiming();
        lumora::bench::drawNewImage(view);
        state.ResumeTiming();
    }
    // The column's own share: the panel's change and the notification it posts.
    state.counters["column_ms"] = columnMs / double(state.iterations());
    // More than one render a step means the step waited on renders it did not ask for.
    state.counters["renders_per_step"] = double(view->renderRequestCount() - requestsBefore) / double(state.iterations());
    // The frames drawn on screen meanwhile share the processor with the renders.
    state.counters["draws_per_step"] = double(view->drawnImageCount() - drawsBefore) / double(state.iterations());
    slider->setSliderState(2);
    slider->invokeAction();
    NSNotificationCenter::defaultCenter().removeObserver(token);
    lumora::bench::finishBenchEditor(state, editor);
}
BENCHMARK(BM_SliderStepToNewRenderedImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("LUMORA_HOME", home.path().toUtf8());
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
