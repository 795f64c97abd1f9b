#pragma once

// Opening the editor on a fixture for the panel benchmarks, as the editing host hands a photo
// over, and joining the renderer benchmark's full edit into its column.
#include "bench/panels/BenchClock.h"
#include "bench/render/BenchEdit.h"
#include "tests/LumoraExtension/panels/PanelTestSupport.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/appkit/NSWindow.h"
#include "platform/photos/PHContentEditingInput.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace lumora::bench {

/// The editor in a window whose image area is 2560 × 1600 beside the column and above the
/// toolbar; no controller when the file gives no content-editing input.
struct BenchEditor {
    std::unique_ptr<NSWindow> window;
    std::unique_ptr<PhotoEditingViewController> controller;
};

inline BenchEditor openBenchEditor(const QString& file)
{
    LibraryServices::setShared(std::make_shared<FileLibraryServices>());
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(file));
    const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(asset, true, false);
    std::shared_ptr<PHContentEditingInput> input;
    if (document)
        document->contentEditingInputWithRAWPlusJPEGOverride(
            false, false, nullptr,
            [&](const std::shared_ptr<PHContentEditingInput>& in, const std::shared_ptr<AssetInfo>&, const QString&,
                const NSError&) { input = in; });
    BenchEditor editor;
    if (!input)
        return editor;
    gRunningInExtension = true;
    editor.window = std::make_unique<NSWindow>(NSMakeRect(0, 0, 2560 + 300, 1600 + 44));
    editor.controller = PhotoEditingViewController::makeFromInterfaceFile();
    editor.window->setContentView(editor.controller->view());
    editor.controller->canHandleAdjustmentData(input->adjustmentData());
    editor.controller->startContentEditingWithInput(input, nullptr);
    editor.controller->viewWillAppear();
    editor.window->makeKeyAndOrderFront(nullptr);
    return editor;
}

/// The column's first panel of class T once the editor shows its first image; nullptr when
/// it does not come up.
template <class T>
T* awaitPanel(const BenchEditor& editor)
{
    ImageView2* view = editor.controller->imageView();
    AdjustmentUIController* column = editor.controller->adjustmentUIController();
    T* panel = nullptr;
    panels_test::pumpUntil([&] {
        for (const auto& p : column->adjustmentUIControllers())
            if (auto* found = dynamic_cast<T*>(p.get()))
                panel = found;
        return panel && view->image();
    });
    return view->image() ? panel : nullptr;
}

/// The shown image's size as counters, then the editor closed once its renders settle.
inline void finishBenchEditor(benchmark::State& state, BenchEditor& editor)
{
    ImageView2* view = editor.controller->imageView();
    if (const CIImagePtr image = view->image()) {
        state.counters["width"] = image->extent().size.width;
        state.counters["height"] = image->extent().size.height;
    }
    // Let queued renders and drawing finish before the editor and its window go.
    panels_test::pumpUntil([view] { return !view->renderInFlight() && !view->renderPending(); });
    endVirtualClock(view);
    QTest::qWait(300);
    editor.controller->viewWillDisappear();
    editor.controller.reset();
    dispatch_main_queue_drain();
    QApplication::processEvents();
    AdjustmentUIController::clearAdjustmentInfoOverride();
}

/// The full edit of `file` joins `model`: the adjustment of `panelAdjustment`'s class gives
/// it its settings, the rest are added beside it.
inline void joinFullEdit(const EditModelPtr& model, const AdjustmentPtr& panelAdjustment, const QString& file)
{
    QList<AdjustmentPtr> adjustments = model->adjustments();
    const EditModelPtr full = fullEdit(file, 0.3);
    for (const AdjustmentPtr& adjustment : full->adjustments()) {
        if (!adjustment->applied())
            continue;
        if (adjustment->className() == panelAdjustment->className())
            panelAdjustment->replaceParameters(*adjustment);
        else
            adjustments << adjustment;
    }
    model->setAdjustments(adjustments);
}

} // namespace lumora::bench
