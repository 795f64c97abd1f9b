// The watermark pane's preview while a slider is dragged: each step stores the value,
// rebuilds the dots and the watermark layer, and paints the preview, at a device pixel
// ratio of 2 (QT_SCALE_FACTOR=2 is set before the application starts). Goal: 5 ms a step.
//
//   xvfb-run -a build/bench/watermark_editor/bench_watermark_editor

#include "LumoraExtension/export/watermark/WatermarkModel.h"
#include "LumoraExtension/export/watermark/editor/WatermarkController.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/shell/SharedUIController.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSSlider.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSToolbar.h"
#include "platform/graphics/NSColor.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

namespace {

// Times one slider step of the watermark pane, from the stored value to the painted preview. Pane
// opens the Preferences window on the Watermark tab and gives the model a text and a color.
// stepSlider builds a Pane, then moves one slider and calls its action in the timed loop; the two
// benchmarks differ only in the slider and action they pass. main sets the environment before the
// application object exists.
struct Pane {
    Pane()
    {
        gRunningInExtension = false;
        host = new NSWindow(NSMakeRect(100, 600, 400, 300));
        controller = SharedUIController::loadSharedUI(host);
        controller->showPreferences();
        controller->selectTabWithIdentifier(QStringLiteral("Watermark"));
        if (!QTest::qWaitForWindowExposed(controller->appPreferencesPanel))
            qWarning("the Preferences window did not show");
        pane = controller->watermarkController.get();
        pane->watermarkModel()->setWatermarkText(QStringLiteral("Lumora Photo"));
        pane->updateColor(NSColor::colorWithSRGBRed(1, 0.8, 0.2, 1));
    }
    ~Pane()
    {
        // The controller was loaded with host, so this reference goes first, while the window
        // still exists; the raw pane pointer dangles from here on.
        controller.reset();
        delete host;
    }
    NSWindow* host = nullptr;
    std::shared_ptr<SharedUIController> controller;
    WatermarkController* pane = nullptr;
};

void stepSlider(benchmark::State& state, NSSlider* (*slider)(WatermarkController*), void (WatermarkController::*action)(NSObject*))
{
    // Built before the loop starts the clock, so opening the window is not timed.
    Pane pane;
    NSSlider* control = slider(pane.pane);
    double value = control->minValue();
    // Fifty steps span the range: a slider from 0 to 100 would take 2, 4 and so on to 100, then
    // wrap to 2, so consecutive steps differ.
    const double step = (control->maxValue() - control->minValue()) / 50;
    for (auto _ : state) {
        value += step;
        if (value > control->maxValue())
            value = control->minValue() + step;
        control->setDoubleValue(value);
        (pane.pane->*action)(control);
        // repaint() paints before it returns, which keeps the drawing inside the timed step;
        // update() would leave it to the event loop.
        pane.pane->previewView->repaint();
    }
    state.counters["device pixel ratio"] = pane.pane->previewView->devicePixelRatioF();
    state.counters["valid"] = pane.pane->watermarkModel()->watermarkIsValid();
}

void BM_PreviewRedrawPerSizeStep(benchmark::State& state)
{
    stepSlider(state, [](WatermarkController* c) -> NSSlider* { return c->sizeSlider; }, &WatermarkController::sizeChanged);
}
BENCHMARK(BM_PreviewRedrawPerSizeStep)->Unit(benchmark::kMillisecond);

void BM_PreviewRedrawPerOpacityStep(benchmark::State& state)
{
    stepSlider(state, [](WatermarkController* c) -> NSSlider* { return c->opacitySlider; }, &WatermarkController::opacityChanged);
}
BENCHMARK(BM_PreviewRedrawPerOpacityStep)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_SCALE_FACTOR", "2");
    // Declared before the application, so the folder is removed only after the application is
    // destroyed.
    QTemporaryDir home;
    qputenv("LUMORA_HOME", home.path().toUtf8());
    QApplication application(argc, argv);
    NSApplication::sharedApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
