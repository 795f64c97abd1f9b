// The window controller's menu validation, its own commands, export entry points and the
// copying and pasting of adjustments.
#include "app/shell/DocumentControllerTarget.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/Thumbnailer.h"
#include "LumoraExtension/model/Adjustment.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/EditModel.h"
#include "app/browser/CommonBrowserController.h"
#include "app/browser/MacCollectionViewController.h"
#include "app/export/BatchExport.h"
#include "app/shell/DocumentWindow.h"
#include "app/shell/document/GridServices.h"
#include "app/shell/document/SidebarServices.h"
#include "app/shell/document/ViewerServices.h"
#include "platform/appkit/NSControl.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHContentEditingInput.h"

namespace {

long tagOf(NSObject* sender)
{
    if (const auto* item = dynamic_cast<const NSValidatedUserInterfaceItem*>(sender))
        return item->tag();
    return 0;
}

bool viewerEditing(const ViewerServices* viewer) { return viewer && viewer->editing(); }

} // namespace

// Menus ------------------------------------------------------------------------------------------

bool DocumentController::validateMenuItem(NSMenuItem* item)
{
    if (!item || !item->action())
        return false;
    const SEL action = item->action();
    ViewerServices* viewer = m_parts.viewerEditViewController;
    if (action == SEL("showHideBrowser:") || action == SEL("showHideInfo:")) {
        const bool browser = action == SEL("showHideBrowser:");
        const bool shown = browser ? browserCurrentlyShown() : infoCurrentlyShown();
        const QString what = browser ? QStringLiteral("Browser") : QStringLiteral("Info");
        item->setTitle(localizedString((shown ? QStringLiteral("Hide ") : QStringLiteral("Show ")) + what));
        return !singleFileEditMode();
    }
    if (action == SEL("showHideHotPixels:")) {
        const bool showing = viewer && viewer->showingHotPixels();
        item->setTitle(localizedString(showing ? QStringLiteral("Hide Hot / Cold Pixels")
                                               : QStringLiteral("Show Hot / Cold Pixels")));
        return viewerEditing(viewer);
    }
    if (action == SEL("changePreviewSize:")) {
        const qint64 chosen = NSUserDefaults::standardUserDefaults().integerForKey(kPreviewSizeDefaultsKey);
        item->setState(item->tag() == chosen ? NSControlStateValueOn : NSControlStateValueOff);
        return true;
    }
    static const SEL validateMenu("validateMenuItem:");
    static const SEL validateInterfaceItem("validateUserInterfaceItem:");
    for (NSResponder* part : partsInValidationOrder()) {
        if (!part || !part->respondsToSelector(action))
            continue;
        if (part->respondsToSelector(validateMenu))
            return part->validateMenuItem(item);
        if (part->respondsToSelector(validateInterfaceItem))
            return part->validateUserInterfaceItem(item);
        return true;
    }
    return false;
}

std::array<NSResponder*, 4> DocumentController::partsInValidationOrder() const
{
    // The viewer before the grid here: while it shows, its commands are the ones in effect.
    return {m_parts.browserTabController, currentBrowserResponder(), m_parts.viewerResponder,
            m_parts.collectionViewResponder};
}

bool DocumentController::dispatchAsValidated(SEL action, NSObject* sender)
{
    for (NSResponder* part : partsInValidationOrder())
        if (part && part->respondsToSelector(action))
            return part->performAction(action, sender);
    return false;
}

// Own commands ---------------------------------------------------------------------------------

void DocumentController::showHideHotPixels(NSObject*)
{
    ViewerServices* viewer = m_parts.viewerEditViewController;
    if (viewerEditing(viewer))
        viewer->toggleHotPixels();
}

void DocumentController::changePreviewSize(NSObject* sender)
{
    NSUserDefaults::standardUserDefaults().setInteger(tagOf(sender), kPreviewSizeDefaultsKey);
}

void DocumentController::toggleViewer(NSObject* sender)
{
    if (GridServices* grid = m_parts.collectionViewController)
        grid->viewerToolbarItemPressed(sender);
}

void DocumentController::toggleThumbnails(NSObject* sender)
{
    if (NSResponder* grid = m_parts.collectionViewResponder; grid && grid->respondsToSelector(SEL("hideThumbnailsPicked:")))
        grid->performAction(SEL("hideThumbnailsPicked:"), sender);
}

void DocumentController::sortChanged(NSObject* sender)
{
    NSResponder* grid = m_parts.collectionViewResponder;
    if (grid && grid->respondsToSelector(SEL("sortChanged:")))
        grid->performAction(SEL("sortChanged:"), sender);
    else if (auto* collection = dynamic_cast<MacCollectionViewController*>(grid))
        collection->sortChanged(int(tagOf(sender))); // the sort order is the chosen item's tag
}

void DocumentController::viewerFocused(NSObject*)
{
    if (auto* sidebar = dynamic_cast<CommonBrowserController*>(currentBrowserController()))
        sidebar->switchToCollectionView();
}

// Export -----------------------------------------------------------------------------------------

void DocumentController::setBatchExporter(BatchExport* exporter) { m_toolbar->exporter = exporter; }
BatchExport* DocumentController::batchExporter() const { return m_toolbar->exporter; }

void DocumentController::batchExport(const QList<std::shared_ptr<PHAsset>>& assets, bool exportOriginal)
{
    if (m_toolbar->exporter)
        m_toolbar->exporter->presentExportDialog(m_parts.window, assets, exportOriginal);
}

void DocumentController::singleImageLiveExport(const std::shared_ptr<PHAsset>& asset, PhotoEditingViewController* editor,
                                               bool exportOriginal)
{
    if (m_toolbar->exporter)
        m_toolbar->exporter->presentExportDialog(m_parts.window, asset, editor, exportOriginal);
}

std::shared_ptr<PHAsset> DocumentController::currentlyEditedAsset() const
{
    const ViewerServices* viewer = m_parts.viewerEditViewController;
    return viewerEditing(viewer) ? viewer->currentEditedAsset() : nullptr;
}

QByteArray DocumentController::currentlyEditedAssetAdjustmentData() const
{
    const ViewerServices* viewer = m_parts.viewerEditViewController;
    return viewerEditing(viewer) ? viewer->currentAdjustmentData() : QByteArray();
}

// Adjustments ------------------------------------------------------------------------------------

bool DocumentController::canCopyAdjustments() const
{
    const ViewerServices* viewer = m_parts.viewerEditViewController;
    if (viewer && (singleFileEditMode() || viewer->editing()))
        return viewer->canCopyAdjustments();
    const GridServices* grid = m_parts.collectionViewController;
    return grid && grid->primarySelectionIsAdjusted();
}

bool DocumentController::canPasteAdjustments() const
{
    const GridServices* grid = m_parts.collectionViewController;
    return grid && grid->selectionContainsAssets();
}

void DocumentController::copyAdjustmentsWithCompletionHandler(AdjustmentsCompletion completion)
{
    if (const ViewerServices* viewer = m_parts.viewerEditViewController; viewerEditing(viewer)) {
        // An edit under way copies what the editor holds, unsaved changes included.
        if (completion)
            completion(viewer->copyAdjustments());
        return;
    }
    const GridServices* grid = m_parts.collectionViewController;
    if (const auto asset = grid ? grid->primarySelectionAsset() : nullptr)
        copyAdjustmentsForAsset(asset, std::move(completion));
}

void DocumentController::copyAdjustmentsForAsset(const std::shared_ptr<PHAsset>& asset, AdjustmentsCompletion completion)
{
    if (!asset)
        return;
    const std::shared_ptr<EditDocument> document = EditDocumentManager::sharedManager().editDocumentForAsset(asset);
    if (!document)
        return;
    if (!forPhotosLibrary()) {
        adjustmentDataToAdjustments(document->adjustmentData(), completion);
        return;
    }
    // The block holds the edit document until its input arrives.
    document->contentEditingInputWithRAWPlusJPEGOverride(
        false, false, nullptr,
        [document, completion](const std::shared_ptr<PHContentEditingInput>& input, const std::shared_ptr<AssetInfo>&,
                               const QString&, const NSError&) {
            const PHAdjustmentDataPtr data = input ? input->adjustmentData() : nullptr;
            adjustmentDataToAdjustments(data ? data->data() : QByteArray(), completion);
        });
}

void DocumentController::adjustmentDataToAdjustments(const QByteArray& data, const AdjustmentsCompletion& completion)
{
    QList<std::shared_ptr<Adjustment>> kept;
    if (const EditModelPtr model = EditModel::editModelFromAdjustmentData(data))
        for (const AdjustmentPtr& adjustment : model->adjustments())
            if (adjustment && adjustment->applied() && adjustment->canBeAddedToPresetOrClipboard())
                kept.append(adjustment);
    if (completion)
        completion(kept);
}

void DocumentController::pasteAdjustments(const QList<std::shared_ptr<Adjustment>>& adjustments, bool replace)
{
    if (ViewerServices* viewer = m_parts.viewerEditViewController; viewer && viewer->canPasteAdjustments())
        viewer->pasteAdjustments(adjustments, replace);
}
