// The curves panel's speed. Goal:
//  (c) one step of a knot drag in the curve editor, in the editor on the Sony JPEG with the
//      renderer benchmark's full edit (its source cached), to "New Rendered Image For Viewer"
//      at 2560 × 1600 at full resolution: median at most 30 ms, and at most 1.1 ×
//      bench_render's BM_ScreenRenderAfterSliderChange of the same session
//                                                    BM_CurveKnotDragToNewRenderedImage/0
//      the same step in the editor's interactive (reduced) mode, as a real drag renders it
//                                                    BM_CurveKnotDragToNewRenderedImage/1
//      the full-resolution step with the panel's histogram collapsed, which otherwise
//      measures again after every frame               BM_CurveKnotDragToNewRenderedImage/2
// Run it in a process of its own: an editor opened earlier in the process keeps its document.
// Run under xvfb-run with a screen of at least 2860 × 1644 from the build folder.
#include "tests/LumoraExtension/panels/PanelTestSupport.h"

#include "bench/panels/BenchEditor.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/panels/CurvesUIController_Mac.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/HistogramView.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/photos/PHContentEditingInput.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>
#include "LumoraBuildPaths.h"

using namespace panels_test;

namespace {

const QString kSony = QStringLiteral(LUMORA_FIXTURES_DIR "/jpeg/sony-a6000.jpg");
const QString kEnteringInteractiveMode = QStringLiteral("Entering Interactive Mode Notification");
const QString kExitingInteractiveMode = QStringLiteral("Exiting Interactive Mode Notification");

/// The column's factory set for this benchmark: the curves panel alone.
QVariantMap curvesPanelOnly()
{
    return {{QStringLiteral("defaultAdjustmentsArray"), QVariantList{QStringLiteral("CurvesAdjustment")}},
            {QStringLiteral("defaultAdjustmentsOrderDict"), QVariantMap{{QStringLiteral("CurvesAdjustment"), 0}}},
            {QStringLiteral("adjustmentToControllerDict"),
             QVariantMap{{QStringLiteral("CurvesAdjustment"), QStringLiteral("CurvesUIController")}}}};
}

void BM_CurveKnotDragToNewRenderedImage(benchmark::State& state)
{
    const bool interactive = state.range(0) == 1;
    if (!QFileInfo::exists(kSony)) {
        state.SkipWithError("the Sony fixture is not present");
        return;
    }
    AdjustmentUIController::setAdjustmentInfoOverride(curvesPanelOnly());
    // An earlier benchmark's stored panel set would leave the curves out.
    for (const QString& key : {kDefaultAdjustmentClassListKey, kAdjustmentOrderKey})
        NSUserDefaults::standardUserDefaults().removeObjectForKey(key);
    lumora::bench::BenchEditor editor = lumora::bench::openBenchEditor(kSony);
    if (!editor.controller) {
        state.SkipWithError("no content-editing input");
        return;
    }
    std::unique_ptr<PhotoEditingViewController>& controller = editor.controller;
    NSWindow& window = *editor.window;
    ImageView2* view = controller->imageView();
    AdjustmentUIController* column = controller->adjustmentUIController();
    CurvesUIController_Mac* panel = lumora::bench::awaitPanel<CurvesUIController_Mac>(editor);
    if (!panel) {
        state.SkipWithError("the editor did not come up");
        return;
    }
    lumora::bench::useVirtualClock();
    // The full edit beside the panel's curves, which take the edit's own curves.
    lumora::bench::joinFullEdit(column->editModel(), panel->adjustment(), kSony);
    column->_applyAdjustment(panel->adjustment(), true, panel->appliedButton());
    // A knot to drag: the middle of the master curve.
    CurvePointArray knots = panel->channelKnots(0);
    long index = -1;
    for (long i = 0; i < knots.size() && index < 0; ++i)
        if (!knots[i]->invisible() && knots[i]->point().x > 0.3 && knots[i]->point().x < 0.7)
            index = i;
    if (index < 0) {
        panel->insertKnot(CurvePoint::curvePointWithPoint({0.5, 0.5}, false), 2, 0);
        index = 2;
    }
    auto idle = [&] { return !view->renderInFlight() && !view->renderPending(); };
    if (state.range(0) == 2)
        panel->histogramView()->setDisclosed(false);
    column->_postAdjustmentsChangedNotification();
    pumpUntil(idle);
    int rendered = 0;
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        kNewRenderedImageForViewerNotification, nullptr, nullptr, [&](const NSNotification&) { ++rendered; });
    const void* windowObject = static_cast<const void*>(&window);
    if (interactive)
        NSNotificationCenter::defaultCenter().postNotificationName(kEnteringInteractiveMode, windowObject);
    const NSPoint start = panel->channelKnots(0)[index]->point();
    int step = 0;
    std::vector<double> times;
    double panelMs = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        const int before = rendered;
        // What one drag event does: move the knot without an undo step.
        const double y = start.y + 0.002 * double(1 + (step++ % 20));
        if (!panel->changeKnotWithoutUndo(index, {start.x, std::min(1.0, y)}, 0, 0))
            state.SkipWithError("the knot rules refused the move");
        panelMs += double(clock.nsecsElapsed()) / 1e6;
        if (!pumpUntil([&] { return rendered > before && idle(); }))
            state.SkipWithError("no rendered image");
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        lumora::bench::drawNewImage(view);
        state.ResumeTiming();
    }
    // The goal is on the median step; the mean is the benchmark's own figure.
    std::sort(times.begin(), times.end());
    if (!times.empty())
        state.counters["median_ms"] = times[times.size() / 2];
    // The panel's own part of a step, before the render is under way.
    state.counters["panel_ms"] = panelMs / double(state.iterations());
    if (interactive)
        NSNotificationCenter::defaultCenter().postNotificationName(kExitingInteractiveMode, windowObject);
    NSNotificationCenter::defaultCenter().removeObserver(token);
    lumora::bench::finishBenchEditor(state, editor);
}
BENCHMARK(BM_CurveKnotDragToNewRenderedImage)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);

} // namespace
