// The crop panel's frames in the editor, the image area 2560 × 1600, on a synthetic
// 6000 × 4000 photo of four coloured quadrants. Goals:
//  (a) a crop drag frame, from the mouse move to the painted overlay, at 0 and 5 degrees:
//      at most 16 ms median                                  BM_CropDragFrame/0, /5
//  (b) a straighten-slider drag frame, the turned image rendered again, to "New Rendered
//      Image For Viewer" (the redisplay 0.1 s later stepped over on the virtual clock): at
//      most 30 ms                                            BM_StraightenSliderFrame
// Run under xvfb-run from the build folder (the editor draws through OpenGL), each angle in a
// process of its own (--benchmark_filter=BM_CropDragFrame/5): an editor opened earlier in the
// process keeps its document, and the second drag then moves nothing.
#include "tests/LumoraExtension/panels/PanelTestSupport.h"

#include "bench/panels/BenchClock.h"

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/panels/CropUIController_Mac.h"
#include "LumoraExtension/panels/InteractiveSlider.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "LumoraExtension/workspace/ToolOverlayView.h"
#include "platform/photos/PHContentEditingInput.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace panels_test;

namespace {

QString quadrantPhoto()
{
    const QString path = QDir(qEnvironmentVariable("LUMORA_HOME")).filePath(QStringLiteral("quadrants.jpg"));
    if (QFileInfo::exists(path))
        return path;
    QImage image(6000, 4000, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 3000, 2000, QColor(220, 40, 40));
    painter.fillRect(3000, 0, 3000, 2000, QColor(40, 200, 60));
    painter.fillRect(0, 2000, 3000, 2000, QColor(40, 60, 220));
    painter.fillRect(3000, 2000, 3000, 2000, QColor(230, 210, 40));
    painter.end();
    image.save(path, "JPEG", 95);
    return path;
}

/// Counts the paint events of the widget it filters.
struct PaintCounter : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

/// The editor over the quadrant photo with the crop panel, in a shown window.
struct CropEditorSession {
    std::unique_ptr<NSWindow> window;
    std::unique_ptr<PhotoEditingViewController> controller;
    std::shared_ptr<CropUIController_Mac> panel;

    bool open()
    {
        AdjustmentUIController::setAdjustmentInfoOverride(
            {{QStringLiteral("defaultAdjustmentsArray"), QVariantList{QStringLiteral("CropAdjustment")}},
             {QStringLiteral("defaultAdjustmentsOrderDict"), QVariantMap{{QStringLiteral("CropAdjustment"), 0}}},
             {QStringLiteral("adjustmentToControllerDict"),
              QVariantMap{{QStringLiteral("CropAdjustment"), QStringLiteral("CropUIController")}}}});
        NSUserDefaults::standardUserDefaults().setBool(true, kAddAdjustmentsToDefaultsHasBeenAskedKey);
        LibraryServices::setShared(std::make_shared<FileLibraryServices>());
        const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(quadrantPhoto()));
        const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(asset, true, false);
        std::shared_ptr<PHContentEditingInput> input;
        if (document)
            document->contentEditingInputWithRAWPlusJPEGOverride(
                false, false, nullptr,
                [&](const std::shared_ptr<PHContentEditingInput>& in, const std::shared_ptr<AssetInfo>&, const QString&,
                    const NSError&) { input = in; });
        if (!input)
            return false;
        gRunningInExtension = true;
        window = std::make_unique<NSWindow>(NSMakeRect(0, 0, 2560 + 300, 1600 + 44));
        controller = PhotoEditingViewController::makeFromInterfaceFile();
        window->setContentView(controller->view());
        controller->canHandleAdjustmentData(input->adjustmentData());
        controller->startContentEditingWithInput(input, nullptr);
        controller->viewWillAppear();
        window->makeKeyAndOrderFront(nullptr);
        QApplication::setActiveWindow(window.get());
        ImageView2* view = controller->imageView();
        pumpUntil([&] {
            for (const auto& p : controller->adjustmentUIController()->adjustmentUIControllers())
                if (auto crop = std::dynamic_pointer_cast<CropUIController_Mac>(p))
                    panel = crop;
            return panel && view->image();
        });
        settle();
        return panel != nullptr;
    }
    void settle()
    {
        ImageView2* view = controller->imageView();
        pumpUntil([view] { return !view->renderInFlight() && !view->renderPending(); });
        QTest::qWait(200);
        pumpUntil([view] { return !view->renderInFlight() && !view->renderPending(); });
    }
    void close()
    {
        settle();
        controller->viewWillDisappear();
        controller.reset();
        window.reset();
        dispatch_main_queue_drain();
        QApplication::processEvents();
        AdjustmentUIController::clearAdjustmentInfoOverride();
    }
    QPoint windowPoint(CGPoint p) const
    {
        ToolOverlayView* o = panel->toolOverlayView();
        return o->mapTo(window.get(), QPoint(int(p.x), int(o->height() - p.y)));
    }
};

void BM_CropDragFrame(benchmark::State& state)
{
    CropEditorSession session;
    if (!session.open()) {
        state.SkipWithError("the editor did not come up");
        return;
    }
    const auto panel = session.panel;
    const auto crop = panel->cropAdjustment();
    panel->_changeStraightenAngle(double(state.range(0)), true);
    session.settle();
    // A turned photo's crop already fills the turned frame, and a drag that would leave it
    // is refused: nothing would move or be drawn. A crop of 70 % about the centre leaves the
    // drag room at every angle.
    const CGRect full = crop->cropRect();
    const CGSize inner = CGSizeMake(std::floor(full.size.width * 0.7), std::floor(full.size.height * 0.7));
    panel->_changeCropRect(CGRectMake(std::floor(full.origin.x + (full.size.width - inner.width) / 2),
                                      std::floor(full.origin.y + (full.size.height - inner.height) / 2), inner.width,
                                      inner.height),
                           crop->aspectRatio(), crop->constrainCrop(), true, QStringLiteral("Change Crop Rect"), 0,
                           false, true);
    session.settle();
    panel->cropToolClicked(1);
    session.settle();
    ImageView2* view = session.controller->imageView();
    ToolOverlayView* overlay = panel->toolOverlayView();
    view->doSetNeedsDisplay();
    pumpUntil([&] { return panel->cropToolScale() > 0 && !CGRectIsEmpty(panel->overlayDrawBounds()); }, 5000);
    const CGRect frame = panel->displayCropRect(panel->overlayDrawBounds(), panel->cropToolScale(), CGRectZero);
    const CGPoint centre{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
    QWindow* handle = session.window->windowHandle();
    QTest::mousePress(handle, Qt::LeftButton, {}, session.windowPoint(centre));
    state.counters["drag_type"] = panel->dragType();
    state.counters["tool_state"] = panel->cropToolState();
    state.counters["frame_w"] = frame.size.width;
    PaintCounter overlayPaints;
    overlay->installEventFilter(&overlayPaints);
    QElapsedTimer clock;
    int step = 0;
    double moveMs = 0;
    int missed = 0;
    int viewForced = 0; // frames whose move queued no paint of the image view
    int overlayForced = 0;
    int unmoved = 0; // steps whose crop did not move: such a frame measures nothing
    for (auto _ : state) {
        const double cropX = crop->cropRect().origin.x;
        // Back and forth, so the frame stays where it can move.
        const double dx = (step++ % 2 == 0) ? 6 : 0;
        const int drawn = view->drawnImageCount();
        const int overlayPainted = overlayPaints.count;
        clock.start();
        QTest::mouseMove(handle, session.windowPoint({centre.x + dx, centre.y}), 0);
        moveMs += double(clock.nsecsElapsed()) / 1e6;
        // The frame is done when the paints the move queued for the image view and the
        // overlay ran. Either one not painted by then is painted now; forcing both again
        // would paint the window three times a frame, a cost no real move pays.
        QApplication::processEvents();
        if (view->drawnImageCount() == drawn) {
            ++viewForced;
            view->repaint();
        }
        if (overlayPaints.count == overlayPainted) {
            ++overlayForced;
            overlay->repaint();
        }
        if (view->drawnImageCount() == drawn || overlayPaints.count == overlayPainted)
            ++missed;
        if (crop->cropRect().origin.x == cropX)
            ++unmoved;
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["move_ms"] = moveMs / double(state.iterations());
    state.counters["missed"] = missed;
    state.counters["unmoved"] = unmoved;
    state.counters["view_forced"] = viewForced;
    state.counters["overlay_forced"] = overlayForced;
    // Frames in which the crop did not move, or the image was not drawn, measure only the
    // overlay: such a run is no figure.
    if (unmoved > 0 || missed > 0)
        state.SkipWithError("the crop did not move or the image was not drawn: run this angle in a process of its own");
    overlay->removeEventFilter(&overlayPaints);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, session.windowPoint(centre));
    state.counters["crop_w"] = crop->cropRect().size.width;
    panel->cropCancelPressed();
    session.close();
}
BENCHMARK(BM_CropDragFrame)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(60)
    ->ComputeStatistics("median", [](const std::vector<double>& v) {
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0.0 : s[s.size() / 2];
    });

void BM_StraightenSliderFrame(benchmark::State& state)
{
    CropEditorSession session;
    if (!session.open()) {
        state.SkipWithError("the editor did not come up");
        return;
    }
    const auto panel = session.panel;
    ImageView2* view = session.controller->imageView();
    auto idle = [view] { return !view->renderInFlight() && !view->renderPending(); };
    int rendered = 0;
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        kNewRenderedImageForViewerNotification, nullptr, nullptr, [&](const NSNotification&) { ++rendered; });
    lumora::bench::useVirtualClock();
    InteractiveSlider* slider = panel->straightenAngle();
    panel->interactiveSliderStarted();
    slider->setSliderState(0);
    slider->invokeAction();
    double value = 0;
    std::vector<double> times;
    double cpuMs = 0;
    QElapsedTimer clock;
    const int requestsBefore = view->renderRequestCount();
    for (auto _ : state) {
        value = value >= 10 ? 0.5 : value + 0.5;
        const int before = rendered;
        slider->setDoubleValue(value);
        slider->setSliderState(1);
        clock.start();
        const double cpuStart = lumora::bench::processCPUSeconds();
        slider->invokeAction();
        if (!pumpUntil([&] { return rendered > before && idle(); }))
            state.SkipWithError("no rendered image");
        cpuMs += (lumora::bench::processCPUSeconds() - cpuStart) * 1e3;
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        state.SetIterationTime(times.back() / 1e3);
        lumora::bench::drawNewImage(view);
    }
    slider->setSliderState(2);
    slider->invokeAction();
    panel->interactiveSliderEnded();
    // The first step of a drag resamples the source for the whole drag.
    std::sort(times.begin(), times.end());
    if (!times.empty())
        state.counters["median_ms"] = times[times.size() / 2];
    state.counters["cpu_ms"] = cpuMs / double(state.iterations());
    state.counters["renders_per_step"] = double(view->renderRequestCount() - requestsBefore) / double(state.iterations());
    state.counters["render_scale"] = view->lastRequestedRenderScale();
    if (const auto image = view->image()) {
        state.counters["width"] = image->extent().size.width;
        state.counters["height"] = image->extent().size.height;
    }
    NSNotificationCenter::defaultCenter().removeObserver(token);
    lumora::bench::endVirtualClock(view);
    session.close();
}
BENCHMARK(BM_StraightenSliderFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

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
