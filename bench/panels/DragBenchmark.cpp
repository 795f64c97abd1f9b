// Drags in the editor as a hand makes them: the mouse moves through the window at 60 events a
// second while the editor renders, draws and presents, each event timed from its move to the
// first presented frame that shows its state (or a later one). The image area is 2560 × 1600
// and the edit is the renderer benchmark's full edit. Goals, over at least 200 events:
//  (a) a drag's frames: median at most 16 ms, 99th percentile at most 33 ms, for the tone
//      slider on the 24 MP Sony JPEG (BM_ToneSliderDrag/<moves>), a curves knot
//      (BM_CurveKnotDrag), the straighten slider (BM_StraightenDrag) and the RAW detail
//      sliders on the benchmark DNG (BM_RAWDetailDrag/<row>: moire, detail, contrast, sharpness)
//  (b) the exact picture once the hand stops, the button still down: at most 150 ms after the
//      last move (counters exact_after_last_ms, exact_while_held)
//  (c) a drag of a minute: resident memory flat, growth at most 50 MB (BM_ToneSliderDragMinute,
//      counter growth_mb)
// The counters also give each frame's processor time (all threads), which tells what a frame
// costs whatever else runs on the machine.
// Run under xvfb-run from the build folder (the editor draws through OpenGL), one benchmark a
// process (--benchmark_filter=...): an editor opened earlier in the process keeps its document.
// The editor runs on the real clock: what a person waits for includes every delay it has.
#include "tests/LumoraExtension/panels/PanelTestSupport.h"

#include "bench/panels/BenchEditor.h"
#include "bench/raw/BenchDNG.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/panels/AdjustmentPanelRegistry.h"
#include "LumoraExtension/panels/AdjustmentSlider.h"
#include "LumoraExtension/panels/CropUIController_Mac.h"
#include "LumoraExtension/panels/CurvesUIController_Mac.h"
#include "LumoraExtension/panels/CurvesView_Mac.h"
#include "LumoraExtension/panels/CustomSliderCell.h"
#include "LumoraExtension/panels/InteractiveSlider.h"
#include "LumoraExtension/panels/RFTUIController_Mac.h"
#include "LumoraExtension/panels/ToneUIController_Mac.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include "LumoraBuildPaths.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include <unistd.h>

using namespace panels_test;

namespace {

const QString kSony = QStringLiteral(LUMORA_FIXTURES_DIR "/jpeg/sony-a6000.jpg");
constexpr int kEventMilliseconds = 16; // a mouse reporting at 60 Hz

double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, std::size_t(std::ceil(p * double(values.size())) - 1));
    return values[index];
}

double exposureOf(const EditModelPtr& model)
{
    if (model)
        for (const AdjustmentPtr& adjustment : model->adjustments())
            if (const auto tone = std::dynamic_pointer_cast<ToneAdjustment>(adjustment); tone && tone->applied())
                return tone->exposure();
    return NAN;
}

/// Where the knob of `slider` stands at `fraction` of its travel, in its window's coordinates.
QPoint knobAt(NSWindow& window, AdjustmentSlider* slider, double fraction)
{
    const double knob = slider->sliderCell()->knobThickness();
    return slider->mapTo(&window, QPoint(int(std::lround(knob / 2 + fraction * (slider->width() - knob))),
                                         slider->height() / 2));
}

/// What one drag measured.
struct DragFigures {
    std::vector<double> latencies; // ms from each move to the frame that shows it
    double exactAfterLast = -1;    // ms from the last move to the exact frame of its state
    bool exactWhileHeld = false;   // that frame came with the button still down
    int frames = 0;                // frames presented during the drag
    int reducedFrames = 0;         // of them, reduced renders
    double residentAtStart = 0;
    int rendersBefore = 0;
    double processorSeconds = 0;   // all threads' processor time from the press to the release
    double residentPeakLate = 0;   // the largest resident size after the first tenth of the drag
    double residentAtEnd = 0;
};

/// Where a drag's moves go: the window point at each pixel of its travel, from `low` to
/// `high`, starting at `start` (where the press lands).
struct DragPath {
    std::function<QPoint(int)> pointAt;
    int low = 0;
    int high = 0;
    int start = 0;
};

/// The path of a slider's knob over the middle three fifths of its travel.
DragPath sliderPath(NSWindow& window, AdjustmentSlider* slider)
{
    const int travel = std::max(8, int(slider->width() - slider->sliderCell()->knobThickness()));
    DragPath path;
    path.pointAt = [&window, slider, travel](int p) { return knobAt(window, slider, double(p) / double(travel)); };
    path.low = travel / 5;
    path.high = travel - travel / 5;
    path.start = path.low;
    return path;
}

/// Drags along `path` back and forth for `moves` moves, one every 16 ms, then holds still
/// with the button down until the exact frame comes (or a second passes) and lets go.
/// `valueOf` reads the dragged state from an edit, `currentValue` from the edit being made;
/// the moves go 2 pixels at a time, forth on even pixels and back on odd ones, so that no
/// state comes back within a sweep.
DragFigures dragAndHold(lumora::bench::BenchEditor& editor, const DragPath& path, int moves,
                        const std::function<double(const EditModelPtr&)>& valueOf,
                        const std::function<double()>& currentValue)
{
    DragFigures figures;
    ImageView2* view = editor.controller->imageView();
    QWindow* handle = editor.window->windowHandle();
    int pixel = path.start;
    int direction = 2;

    struct Move {
        double time;
        double value;
    };
    std::vector<Move> sent;
    std::size_t firstUnshown = 0;
    QElapsedTimer clock;
    clock.start();
    const auto now = [&] { return double(clock.nsecsElapsed()) / 1e6; };

    figures.residentAtStart = residentMegabytes();
    figures.rendersBefore = view->renderRequestCount();
    const double processorAtStart = lumora::bench::processCPUSeconds();
    QTest::mousePress(handle, Qt::LeftButton, {}, path.pointAt(pixel));
    int drawn = view->drawnImageCount();
    int movesSent = 0;
    double lastMoveTime = 0;
    bool holding = false;
    bool released = false;
    QEventLoop loop;

    // The frames: each newly presented one marks the moves whose state it shows as shown.
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        dispatch_main_queue_drain();
        if (view->drawnImageCount() == drawn)
            return;
        drawn = view->drawnImageCount();
        const double t = now();
        ++figures.frames;
        const bool reduced = !CGSizeEqualToSize(view->lastDrawnRenderSize(), view->imageRect().size);
        if (reduced)
            ++figures.reducedFrames;
        const double shown = valueOf(view->lastDrawnModel());
        // The latest move of that state: it and every move before it are shown now.
        for (std::size_t i = sent.size(); i-- > firstUnshown;) {
            if (sent[i].value != shown)
                continue;
            for (std::size_t k = firstUnshown; k <= i; ++k)
                figures.latencies.push_back(t - sent[k].time);
            firstUnshown = i + 1;
            break;
        }
        if (holding && !reduced && !sent.empty() && shown == sent.back().value && figures.exactAfterLast < 0) {
            figures.exactAfterLast = t - lastMoveTime;
            figures.exactWhileHeld = !released;
            loop.quit();
        }
        if (movesSent > moves / 10)
            figures.residentPeakLate = std::max(figures.residentPeakLate, residentMegabytes());
    });
    // The hand: a move every 16 ms, then still.
    QTimer hand;
    hand.setTimerType(Qt::PreciseTimer);
    QObject::connect(&hand, &QTimer::timeout, [&] {
        if (pixel + direction > path.high || pixel + direction < path.low) {
            direction = -direction;
            pixel += direction > 0 ? 1 : -1; // forth on even pixels, back on odd ones
        } else {
            pixel += direction;
        }
        const double before = currentValue();
        const double t = now();
        QTest::mouseMove(handle, path.pointAt(pixel), 0);
        ++movesSent;
        const double after = currentValue();
        if (after != before) { // a move that changes nothing asks for no frame
            sent.push_back(Move{t, after});
            lastMoveTime = t;
        }
        if (movesSent >= moves) {
            hand.stop();
            holding = true;
            // Held a second without the exact frame: the release asks for it.
            QTimer::singleShot(1000, &loop, [&] {
                if (figures.exactAfterLast >= 0)
                    return;
                QTest::mouseRelease(handle, Qt::LeftButton, {}, path.pointAt(pixel));
                released = true;
                QTimer::singleShot(3000, &loop, &QEventLoop::quit);
            });
        }
    });
    watch.start(1);
    hand.start(kEventMilliseconds);
    loop.exec();
    hand.stop();
    watch.stop();
    figures.residentAtEnd = residentMegabytes();
    figures.processorSeconds = lumora::bench::processCPUSeconds() - processorAtStart;
    if (!released)
        QTest::mouseRelease(handle, Qt::LeftButton, {}, path.pointAt(pixel));
    pumpUntil([view] { return !view->renderInFlight() && !view->renderPending(); });
    QTest::qWait(300);
    return figures;
}

void report(benchmark::State& state, const DragFigures& figures, ImageView2* view)
{
    state.counters["events"] = double(figures.latencies.size());
    state.counters["median_ms"] = percentile(figures.latencies, 0.5);
    state.counters["p99_ms"] = percentile(figures.latencies, 0.99);
    state.counters["worst_ms"] = percentile(figures.latencies, 1.0);
    state.counters["exact_after_last_ms"] = figures.exactAfterLast;
    state.counters["exact_while_held"] = figures.exactWhileHeld;
    state.counters["frames"] = figures.frames;
    state.counters["reduced_frames"] = figures.reducedFrames;
    state.counters["rss_start_mb"] = figures.residentAtStart;
    state.counters["growth_mb"] = std::max(figures.residentPeakLate, figures.residentAtEnd) - figures.residentAtStart;
    // What a frame costs whatever else runs on the machine.
    state.counters["cpu_ms_per_frame"] = figures.frames > 0 ? figures.processorSeconds * 1e3 / figures.frames : 0;
    state.counters["renders"] = view->renderRequestCount() - figures.rendersBefore;
    state.counters["view_w"] = view->imageRect().size.width;
    state.counters["view_h"] = view->imageRect().size.height;
    if (figures.exactAfterLast < 0) {
        std::fprintf(stderr, "moves shown %zu, frames %d (reduced %d)\n", figures.latencies.size(), figures.frames,
                     figures.reducedFrames);
        state.SkipWithError("no exact frame came, held or released");
    }
}

/// The editor on the Sony with the program's own panels, the tone panel carrying the full edit.
struct ToneDragSession {
    lumora::bench::BenchEditor editor;
    ToneUIController_Mac* panel = nullptr;

    bool open()
    {
        if (!QFileInfo::exists(kSony))
            return false;
        ensurePanelClassesRegistered();
        AdjustmentUIController::clearAdjustmentInfoOverride();
        editor = lumora::bench::openBenchEditor(kSony);
        if (!editor.controller)
            return false;
        panel = lumora::bench::awaitPanel<ToneUIController_Mac>(editor);
        if (!panel)
            return false;
        ImageView2* view = editor.controller->imageView();
        AdjustmentUIController* column = editor.controller->adjustmentUIController();
        lumora::bench::joinFullEdit(column->editModel(), panel->adjustment(), kSony);
        panel->adjustment()->setApplied(true);
        column->_postAdjustmentsChangedNotification();
        pumpUntil([view] { return !view->renderInFlight() && !view->renderPending(); });
        QTest::qWait(300);
        // A second exact render at rest, as a person who looked before dragging has seen.
        view->doSetNeedsDisplay();
        QTest::qWait(300);
        return true;
    }
};

void toneDrag(benchmark::State& state, int moves)
{
    ToneDragSession session;
    if (!session.open()) {
        state.SkipWithError("the Sony fixture or the tone panel did not come up (is LUMORA_RESOURCES set?)");
        return;
    }
    ImageView2* view = session.editor.controller->imageView();
    AdjustmentSlider* slider = session.panel->slider(QStringLiteral("exposure"));
    const auto tone = session.panel->toneAdjustment();
    DragFigures figures;
    for (auto _ : state)
        figures = dragAndHold(session.editor, sliderPath(*session.editor.window, slider), moves, exposureOf,
                              [tone] { return tone->exposure(); });
    report(state, figures, view);
    lumora::bench::finishBenchEditor(state, session.editor);
}

void BM_ToneSliderDrag(benchmark::State& state) { toneDrag(state, int(state.range(0))); }
BENCHMARK(BM_ToneSliderDrag)->Arg(240)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ToneSliderDragMinute(benchmark::State& state) { toneDrag(state, 60 * 1000 / kEventMilliseconds); }
BENCHMARK(BM_ToneSliderDragMinute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

/// The sum of every knot's height in the edit's curves: it changes with any knot's move.
double curveHeightsOf(const std::shared_ptr<const CurvesAdjustment>& curves)
{
    double sum = 0;
    if (curves)
        for (const CurvePointArray& curve : curves->curvePoints())
            for (const auto& knot : curve)
                sum += knot->point().y;
    return sum;
}

double curveHeightsOfModel(const EditModelPtr& model)
{
    if (model)
        for (const AdjustmentPtr& adjustment : model->adjustments())
            if (const auto curves = std::dynamic_pointer_cast<CurvesAdjustment>(adjustment); curves && curves->applied())
                return curveHeightsOf(curves);
    return NAN;
}

void BM_CurveKnotDrag(benchmark::State& state)
{
    if (!QFileInfo::exists(kSony)) {
        state.SkipWithError("the Sony fixture is not present");
        return;
    }
    ensurePanelClassesRegistered();
    AdjustmentUIController::setAdjustmentInfoOverride(
        {{QStringLiteral("defaultAdjustmentsArray"), QVariantList{QStringLiteral("CurvesAdjustment")}},
         {QStringLiteral("defaultAdjustmentsOrderDict"), QVariantMap{{QStringLiteral("CurvesAdjustment"), 0}}},
         {QStringLiteral("adjustmentToControllerDict"),
          QVariantMap{{QStringLiteral("CurvesAdjustment"), QStringLiteral("CurvesUIController")}}}});
    for (const QString& key : {kDefaultAdjustmentClassListKey, kAdjustmentOrderKey})
        NSUserDefaults::standardUserDefaults().removeObjectForKey(key);
    lumora::bench::BenchEditor editor = lumora::bench::openBenchEditor(kSony);
    CurvesUIController_Mac* panel = editor.controller ? lumora::bench::awaitPanel<CurvesUIController_Mac>(editor) : nullptr;
    if (!panel) {
        state.SkipWithError("the editor or its curves panel did not come up");
        return;
    }
    ImageView2* view = editor.controller->imageView();
    AdjustmentUIController* column = editor.controller->adjustmentUIController();
    lumora::bench::joinFullEdit(column->editModel(), panel->adjustment(), kSony);
    column->_applyAdjustment(panel->adjustment(), true, panel->appliedButton());
    column->_postAdjustmentsChangedNotification();
    pumpUntil([view] { return !view->renderInFlight() && !view->renderPending(); });
    QTest::qWait(300);
    panel->updateUI(); // the curve view shows the joined curves
    QTest::qWait(100);
    // The knot at three quarters of the master curve, dragged up and down by 12 pixels.
    CurvesView_Mac* curvesView = panel->curvesView();
    CurvePointArray knots = panel->channelKnots(0);
    NSPoint knot{-1, -1};
    for (const auto& k : knots)
        if (!k->invisible() && k->point().x > 0.6 && k->point().x < 0.9)
            knot = k->point();
    if (knot.x < 0 || !curvesView) {
        state.SkipWithError("no knot to drag");
        return;
    }
    NSWindow& window = *editor.window;
    DragPath path;
    path.pointAt = [&window, curvesView, knot](int p) {
        const double x = curvesView->inset().x + 256 * knot.x;
        const double y = curvesView->inset().y + 256 * knot.y + p;
        return curvesView->mapTo(&window, QPoint(int(std::lround(x)), int(std::lround(curvesView->height() - y))));
    };
    path.low = -12;
    path.high = 12;
    path.start = 0;
    const auto curves = std::dynamic_pointer_cast<CurvesAdjustment>(panel->adjustment());
    DragFigures figures;
    for (auto _ : state)
        figures = dragAndHold(editor, path, int(state.range(0)), curveHeightsOfModel,
                              [curves] { return curveHeightsOf(curves); });
    report(state, figures, view);
    lumora::bench::finishBenchEditor(state, editor);
}
BENCHMARK(BM_CurveKnotDrag)->Arg(240)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

double straightenOf(const EditModelPtr& model)
{
    const auto crop = model ? std::dynamic_pointer_cast<CropAdjustment>(model->cropAdjustment()) : nullptr;
    return crop ? crop->straightenAngle() : NAN;
}

/// The crop panel's straighten slider dragged on the Sony with the full edit.
void BM_StraightenDrag(benchmark::State& state)
{
    if (!QFileInfo::exists(kSony)) {
        state.SkipWithError("the Sony fixture is not present");
        return;
    }
    ensurePanelClassesRegistered();
    AdjustmentUIController::setAdjustmentInfoOverride(
        {{QStringLiteral("defaultAdjustmentsArray"), QVariantList{QStringLiteral("CropAdjustment")}},
         {QStringLiteral("defaultAdjustmentsOrderDict"), QVariantMap{{QStringLiteral("CropAdjustment"), 0}}},
         {QStringLiteral("adjustmentToControllerDict"),
          QVariantMap{{QStringLiteral("CropAdjustment"), QStringLiteral("CropUIController")}}}});
    NSUserDefaults::standardUserDefaults().setBool(true, kAddAdjustmentsToDefaultsHasBeenAskedKey);
    for (const QString& key : {kDefaultAdjustmentClassListKey, kAdjustmentOrderKey})
        NSUserDefaults::standardUserDefaults().removeObjectForKey(key);
    lumora::bench::BenchEditor editor = lumora::bench::openBenchEditor(kSony);
    CropUIController_Mac* panel = editor.controller ? lumora::bench::awaitPanel<CropUIController_Mac>(editor) : nullptr;
    AdjustmentSlider* slider = panel ? panel->straightenAngle() : nullptr;
    if (!slider || !slider->isVisible()) {
        state.SkipWithError("the editor or its crop panel did not come up");
        return;
    }
    ImageView2* view = editor.controller->imageView();
    AdjustmentUIController* column = editor.controller->adjustmentUIController();
    lumora::bench::joinFullEdit(column->editModel(), panel->adjustment(), kSony);
    column->_postAdjustmentsChangedNotification();
    pumpUntil([view] { return !view->renderInFlight() && !view->renderPending(); });
    QTest::qWait(300);
    view->doSetNeedsDisplay();
    QTest::qWait(300);
    const auto model = column->editModel();
    DragFigures figures;
    for (auto _ : state)
        figures = dragAndHold(editor, sliderPath(*editor.window, slider), int(state.range(0)), straightenOf,
                              [model] { return straightenOf(model); });
    report(state, figures, view);
    AdjustmentUIController::clearAdjustmentInfoOverride();
    lumora::bench::finishBenchEditor(state, editor);
}
BENCHMARK(BM_StraightenDrag)->Arg(240)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

/// The RAW fine-tuning value `key` of the edit, NaN without that adjustment.
double rawValueOf(const EditModelPtr& model, const QString& key)
{
    if (model)
        for (const AdjustmentPtr& adjustment : model->adjustments())
            if (adjustment && adjustment->className() == QStringLiteral("RFTAdjustment"))
                return adjustment->valueForKey(key).toDouble();
    return NAN;
}

/// A RAW detail slider of the fine-tuning panel (its row the benchmark's argument) dragged on
/// the benchmark DNG with the full edit.
void BM_RAWDetailDrag(benchmark::State& state)
{
    const QString dng = lumora::bench::benchmarkDNG();
    if (dng.isEmpty()) {
        state.SkipWithError("the benchmark DNG could not be made");
        return;
    }
    ensurePanelClassesRegistered();
    AdjustmentUIController::clearAdjustmentInfoOverride();
    lumora::bench::BenchEditor editor = lumora::bench::openBenchEditor(dng);
    RFTUIController_Mac* panel = editor.controller ? lumora::bench::awaitPanel<RFTUIController_Mac>(editor) : nullptr;
    const int row = int(state.range(0));
    AdjustmentSlider* slider = panel ? panel->slider(row) : nullptr;
    if (!slider || !slider->isVisible() || !slider->isEnabled()) {
        state.SkipWithError("the RAW fine-tuning panel or its slider did not come up (is LUMORA_RESOURCES set?)");
        return;
    }
    ImageView2* view = editor.controller->imageView();
    AdjustmentUIController* column = editor.controller->adjustmentUIController();
    lumora::bench::joinFullEdit(column->editModel(), panel->adjustment(), dng);
    column->_postAdjustmentsChangedNotification();
    pumpUntil([view] { return !view->renderInFlight() && !view->renderPending(); });
    QTest::qWait(300);
    view->doSetNeedsDisplay();
    QTest::qWait(300);
    const QString key = QString::fromLatin1(RFTUIController_Mac::rowInfo(row).key);
    const AdjustmentPtr adjustment = panel->adjustment();
    DragFigures figures;
    for (auto _ : state)
        figures = dragAndHold(
            editor, sliderPath(*editor.window, slider), 240, [key](const EditModelPtr& m) { return rawValueOf(m, key); },
            [adjustment, key] { return adjustment->valueForKey(key).toDouble(); });
    state.SetLabel(key.toStdString());
    report(state, figures, view);
    lumora::bench::finishBenchEditor(state, editor);
}
BENCHMARK(BM_RAWDetailDrag)
    ->Arg(RFTUIController_Mac::Moire)
    ->Arg(RFTUIController_Mac::Detail)
    ->Arg(RFTUIController_Mac::Contrast)
    ->Arg(RFTUIController_Mac::Sharpening)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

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
