// The preset popup with 500 presets. Goals on 8 cores:
//  (a) rebuilding the popup's entries, at most 10 ms                 BM_RebuildPresetEntries
//  (b) opening it (snapshot of the column), at most 2 ms             BM_OpenPresetPopup
//  (c) highlighting one entry, its preset installed against the snapshot without rendering,
//      at most 3 ms per entry                                        BM_HighlightEachEntry
// Run under xvfb-run from the build folder.
#include "tests/LumoraExtension/panels/PanelTestSupport.h"

#include "LumoraExtension/model/Preset.h"
#include "platform/appkit/NSPopUpButton.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace panels_test;

namespace {

// Values repeat in cycles so the presets differ without any randomness: exposure runs from -0.8 to
// 0.8 in 17 steps, and every third preset also gets sharpening of 0 to 0.6. For i = 9 the exposure
// is 0.1 and the sharpening 0.2; for i = 20 it is -0.5 with no sharpening.
QList<PresetPtr> manyPresets(int count)
{
    QList<PresetPtr> presets;
    for (int i = 0; i < count; ++i) {
        auto tone = std::make_shared<ToneAdjustment>();
        tone->setExposure((i % 17) * 0.1 - 0.8);
        tone->setApplied(true);
        QList<AdjustmentPtr> adjustments{tone};
        if (i % 3 == 0) {
            auto sharpen = std::make_shared<SharpenAdjustment>();
            sharpen->setSharpen(0.1 * (i % 7));
            sharpen->setApplied(true);
            adjustments << sharpen;
        }
        presets << std::make_shared<Preset>(QStringLiteral("Preset %1").arg(i, 3, 10, QLatin1Char('0')), adjustments);
    }
    return presets;
}

struct PopupColumn {
    PopupColumn()
    {
        // The column member is already constructed here, so this default is in place only for the
        // calls below.
        NSUserDefaults::standardUserDefaults().setBool(true, kAddAdjustmentsToDefaultsHasBeenAskedKey);
        column.column->setPresetsForPopup(manyPresets(500));
        column.column->updatePresetPopupMenu();
        menu = column.column->presetNSPopupMenu()->menu().get();
    }
    Column column;
    // Borrowed from the column's popup, so it must not be used after the column is gone.
    NSMenu* menu = nullptr;
};

void BM_RebuildPresetEntries(benchmark::State& state)
{
    PopupColumn p;
    // The constructor has already filled the menu, so each pass times a rebuild over existing
    // entries.
    for (auto _ : state)
        p.column.column->updatePresetPopupMenu();
    state.counters["entries"] = double(p.menu->numberOfItems());
}
BENCHMARK(BM_RebuildPresetEntries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

void BM_OpenPresetPopup(benchmark::State& state)
{
    PopupColumn p;
    for (auto _ : state) {
        p.menu->menuWillOpenFromQt();
        // Closing and draining stay off the clock, and the next pass starts from a closed menu.
        state.PauseTiming();
        p.menu->menuDidCloseFromQt();
        dispatch_main_queue_drain();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenPresetPopup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

void BM_HighlightEachEntry(benchmark::State& state)
{
    PopupColumn p;
    QList<NSMenuItem*> entries;
    // Items with a tag below 4 are left out of the cycle.
    for (const NSMenuItemPtr& item : p.menu->itemArray())
        if (item->tag() >= 4)
            entries << item.get();
    // Opened once before the loop, so the cost of the snapshot is not part of the time per entry.
    p.menu->menuWillOpenFromQt();
    long i = 0;
    for (auto _ : state)
        p.menu->itemHighlightedFromQt(entries[i++ % entries.size()]);
    p.menu->menuDidCloseFromQt();
    dispatch_main_queue_drain();
    state.counters["entries"] = double(entries.size());
}
BENCHMARK(BM_HighlightEachEntry)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(500);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    // Set before the application exists, so whatever reads it during start-up already sees the
    // temporary folder.
    qputenv("LUMORA_HOME", home.path().toUtf8());
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
