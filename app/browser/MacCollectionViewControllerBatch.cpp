#include "app/browser/MacCollectionViewController.h"

#include "app/shell/document/BatchProcessingServices.h"
#include "app/shell/document/ShellServices.h"
#include "app/shell/document/ViewerServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/PresetManager.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/AutoEnhanceUIController_Mac.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/photos/PHAsset.h"
#include "platform/foundation/NSError.h"

namespace {

using AssetPtr = MacCollectionViewController::AssetPtr;
using AdjustmentList = QList<std::shared_ptr<Adjustment>>;

// A photo in which the analysis found nothing to apply.
constexpr qint64 kAutoEnhanceFoundNothing = 220;

bool sameAsset(const AssetPtr& a, const AssetPtr& b) { return a && b && NSObject::isEqual(a.get(), b.get()); }

/// The editor draws at once so that crops and automatic settings see the whole image.
void loadFullImageIfNeeded(PhotoEditingViewController* editor, bool fullImageLoad)
{
    if (!fullImageLoad || !editor)
        return;
    if (ImageView2* view = editor->imageView()) {
        view->setImmediateLoading(true);
        view->display();
    }
}

NSError autoEnhanceFoundNothing()
{
    return NSError(QStringLiteral("com.orvane"), kAutoEnhanceFoundNothing,
                   {{NSLocalizedDescriptionKey, localizedString(AutoEnhanceUIController_Mac::kUnableMessage)}});
}

} // namespace

bool MacCollectionViewController::batchRequiresFullImageLoadForAdjustments(const AdjustmentList& adjustments)
{
    for (const std::shared_ptr<Adjustment>& adjustment : adjustments)
        if (adjustment && (dynamic_cast<const CropAdjustment*>(adjustment.get()) || adjustment->needsAutoCalculation()))
            return true;
    return false;
}

void MacCollectionViewController::applyPreset_add_item(NSObject* sender)
{
    const auto* item = dynamic_cast<const NSMenuItem*>(sender);
    const QList<PresetPtr>& presets = PresetManager::sharedPresetManager().presets();
    if (item && item->tag() >= 0 && item->tag() < presets.size())
        applyPreset(presets[item->tag()], false, sender);
}

void MacCollectionViewController::applyPreset_replace_item(NSObject* sender)
{
    const auto* item = dynamic_cast<const NSMenuItem*>(sender);
    const QList<PresetPtr>& presets = PresetManager::sharedPresetManager().presets();
    if (item && item->tag() >= 0 && item->tag() < presets.size())
        applyPreset(presets[item->tag()], true, sender);
}

void MacCollectionViewController::applyPreset(const std::shared_ptr<Preset>& preset, bool replace, NSObject* sender)
{
    applyPresetOrAutoEnhance(preset, false, replace, sender, QStringLiteral("Apply Preset"));
}

void MacCollectionViewController::applyAutoEnhance(NSObject* sender)
{
    applyPresetOrAutoEnhance(nullptr, true, false, sender, QStringLiteral("Apply Auto Enhance"));
}

namespace {

/// The work list without the library's videos and sounds; tells the user what was left.
QList<AssetPtr> imagesToProcess(const QList<AssetPtr>& assets)
{
    const QList<AssetPtr> av = MacCollectionViewController::avFilesInArray(assets);
    QList<AssetPtr> work;
    for (const AssetPtr& asset : assets)
        if (!av.contains(asset))
            work.append(asset);
    if (work.isEmpty())
        simpleAlertWithMessageText(localizedString(QStringLiteral("Nothing to process")));
    else if (!av.isEmpty())
        simpleAlertWithMessageText(localizedString(QStringLiteral("Skipping Items For Processing")));
    return work;
}

} // namespace

void MacCollectionViewController::applyPresetOrAutoEnhance(const std::shared_ptr<Preset>& preset, bool autoEnhance,
                                                           bool replace, NSObject* sender, const QString& commandName)
{
    const QList<AssetPtr> assets = isPrimaryOnlyMenuItem(sender)
                                       ? selectedAssetArrayForSender(sender)
                                       : assetsToProcessForEditingOperationsForContextMenu(isSenderContextMenu(sender));
    const QList<AssetPtr> work = imagesToProcess(assets);
    const bool fullImageLoad = preset && batchRequiresFullImageLoadForAdjustments(preset->adjustments());
    const bool enhance = autoEnhance || !preset;
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    const auto changeLive = [viewer, preset, replace, enhance, sender] {
        if (enhance)
            viewer->applyAutoEnhance(sender);
        else
            viewer->applyPreset(preset, replace);
    };
    if (work.size() == 1 && viewer && sameAsset(work.first(), viewer->currentEditedAsset())) {
        changeLive();
        return;
    }
    BatchProcessingServices* batch = BatchProcessingServices::installed();
    if (work.isEmpty() || !batch)
        return;
    const std::weak_ptr<bool> alive = m_alive;
    batch->modifyAssetArray(
        work, gridUndoManager(), commandName,
        [preset, replace, enhance, fullImageLoad, sender](PhotoEditingViewController* editor, const AssetPtr&,
                                                          BatchProcessingServices::StepCompletion completion) {
            loadFullImageIfNeeded(editor, fullImageLoad);
            if (AdjustmentUIController* column = editor ? editor->adjustmentUIController() : nullptr) {
                // The windowless editor shows no alert; the batch's report names the photo.
                if (enhance && !column->applyAutoEnhance(sender, false, false))
                    return completion(autoEnhanceFoundNothing());
                if (!enhance) // a preset's adjustments merge into the panels as pasted ones do
                    column->pasteAdjustments(preset->adjustments(), replace, false, QStringLiteral("Apply Preset"));
            }
            completion(NSError());
        },
        [this, alive, changeLive](const AssetPtr& asset) {
            ViewerServices* live = alive.expired() ? nullptr : m_outlets.viewerEditViewController;
            if (!live || !sameAsset(asset, live->currentEditedAsset()))
                return false;
            changeLive();
            return true;
        },
        {});
}

void MacCollectionViewController::pasteAdjustmentsWithAdd(NSObject* sender)
{
    ShellServices* shell = ShellServices::installed();
    pasteAdjustments(shell ? shell->clipboardAdjustments() : AdjustmentList(), false, sender);
}

void MacCollectionViewController::pasteAdjustmentsWithReplace(NSObject* sender)
{
    ShellServices* shell = ShellServices::installed();
    pasteAdjustments(shell ? shell->clipboardAdjustments() : AdjustmentList(), true, sender);
}

void MacCollectionViewController::pasteAdjustments(const AdjustmentList& adjustments, bool replace, NSObject* sender)
{
    const bool fullImageLoad = batchRequiresFullImageLoadForAdjustments(adjustments);
    WindowControllerServices* window = m_outlets.documentController;
    if (window && window->singleFileEditMode()) {
        window->pasteAdjustments(adjustments, replace);
        return;
    }
    const QList<AssetPtr> assets = isPrimaryOnlyMenuItem(sender)
                                       ? selectedAssetArrayForSender(sender)
                                       : assetsToProcessForEditingOperationsForContextMenu(isSenderContextMenu(sender));
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    if (assets.size() == 1 && viewer && sameAsset(assets.first(), viewer->currentEditedAsset())) {
        if (window)
            window->pasteAdjustments(adjustments, replace);
        return;
    }
    BatchProcessingServices* batch = BatchProcessingServices::installed();
    if (assets.isEmpty() || !batch)
        return;
    const std::weak_ptr<bool> alive = m_alive;
    batch->modifyAssetArray(
        assets, gridUndoManager(), QStringLiteral("Paste Adjustments"),
        [adjustments, replace, fullImageLoad](PhotoEditingViewController* editor, const AssetPtr&,
                                              BatchProcessingServices::StepCompletion completion) {
            loadFullImageIfNeeded(editor, fullImageLoad);
            if (AdjustmentUIController* column = editor ? editor->adjustmentUIController() : nullptr)
                column->pasteAdjustments(adjustments, replace, false, QStringLiteral("Paste Adjustments"));
            completion(NSError());
        },
        [this, alive, adjustments, replace](const AssetPtr& asset) {
            if (alive.expired())
                return false;
            ViewerServices* live = m_outlets.viewerEditViewController;
            if (!live || !sameAsset(asset, live->currentEditedAsset()))
                return false;
            if (m_outlets.documentController)
                m_outlets.documentController->pasteAdjustments(adjustments, replace);
            return true;
        },
        {});
}

void MacCollectionViewController::revertToOriginal(NSObject* sender)
{
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    // The viewer forwards its own revert when it does not edit: the primary photo alone.
    const bool fromViewer = sender && viewer && dynamic_cast<ViewerServices*>(sender) == viewer;
    const QList<AssetPtr> assets = isPrimaryOnlyMenuItem(sender) || fromViewer
                                       ? (m_primarySelectionAsset ? QList<AssetPtr>{m_primarySelectionAsset} : QList<AssetPtr>())
                                       : assetsToProcessForEditingOperationsForContextMenu(isSenderContextMenu(sender));
    const QList<AssetPtr> work = imagesToProcess(assets);
    if (work.size() == 1 && viewer && sameAsset(work.first(), viewer->currentEditedAsset())) {
        viewer->revertToOriginal(sender);
        return;
    }
    BatchProcessingServices* batch = BatchProcessingServices::installed();
    if (work.isEmpty() || !batch)
        return;
    const std::weak_ptr<bool> alive = m_alive;
    batch->modifyAssetArray(
        work, gridUndoManager(), QStringLiteral("Revert to Original"),
        [](PhotoEditingViewController* editor, const AssetPtr&, BatchProcessingServices::StepCompletion completion) {
            if (AdjustmentUIController* column = editor ? editor->adjustmentUIController() : nullptr)
                column->revertToOriginalWithUndo(false);
            completion(NSError());
        },
        [this, alive, sender](const AssetPtr& asset) {
            ViewerServices* live = alive.expired() ? nullptr : m_outlets.viewerEditViewController;
            if (!live || !sameAsset(asset, live->currentEditedAsset()))
                return false;
            live->revertToOriginal(sender);
            return true;
        },
        {});
}

void MacCollectionViewController::downloadAsset(NSObject* sender)
{
    const QList<AssetPtr> assets = isPrimaryOnlyMenuItem(sender)
                                       ? selectedAssetArrayForSender(sender)
                                       : assetsToProcessForEditingOperationsForContextMenu(isSenderContextMenu(sender));
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    if (assets.size() == 1 && viewer && sameAsset(assets.first(), viewer->currentEditedAsset()))
        return;
    if (BatchProcessingServices* batch = BatchProcessingServices::installed(); batch && !assets.isEmpty())
        batch->downloadAssetArray(assets, QStringLiteral("Download Asset"), {});
}
