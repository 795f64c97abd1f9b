#include "app/browser/MacCollectionViewController.h"

#include "app/browser/GridSupport.h"
#include "app/browser/MacCollectionView.h"
#include "app/library/CollectionSelection.h"
#include "app/shell/document/ShellServices.h"
#include "app/shell/document/ViewerServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSSelector.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchResult.h"

#include <algorithm>

// Which assets a command means is in MacCollectionViewControllerSenders.cpp.

void MacCollectionViewController::exportWithSender(NSObject* sender, bool exportOriginal)
{
    WindowControllerServices* window = m_outlets.documentController;
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    if (window && window->singleFileEditMode()) {
        if (viewer)
            viewer->exportImage(sender, exportOriginal);
        return;
    }
    const QList<AssetPtr> assets = selectedAssetArrayForSender(sender);
    const QList<AssetPtr> av = avFilesInArray(assets);
    QList<AssetPtr> rest;
    for (const AssetPtr& asset : assets)
        if (!av.contains(asset))
            rest.append(asset);
    if (rest.isEmpty())
        simpleAlertWithMessageText(localizedString(QStringLiteral("Nothing to export")));
    else if (!av.isEmpty())
        simpleAlertWithMessageText(localizedString(QStringLiteral("Skipping Items For Export")));
    // The alert is modal: the delay starts once it is dismissed.
    grid::afterOnMainQueue(0.1, m_alive, [this, rest, exportOriginal] {
        if (rest.isEmpty())
            return;
        ViewerServices* v = m_outlets.viewerEditViewController;
        const AssetPtr edited = v ? v->currentEditedAsset() : nullptr;
        if (rest.size() == 1 && edited && rest.first()->isEqual(edited.get())) {
            v->exportImage(this, exportOriginal);
            return;
        }
        if (m_outlets.documentController)
            m_outlets.documentController->batchExport(rest, exportOriginal);
    });
}

void MacCollectionViewController::copyAdjustments(NSObject* sender)
{
    ShellServices* shell = ShellServices::installed();
    WindowControllerServices* window = m_outlets.documentController;
    AssetPtr asset;
    if (isPrimaryOnlyMenuItem(sender)) {
        asset = m_primarySelectionAsset;
    } else if (!isSenderContextMenu(sender)) {
        // The application's own command: it knows the viewer's and the primary photo's edits.
        if (shell)
            shell->copyAdjustments(sender);
        return;
    } else if (hasEmptyContextualSelection()) {
        return;
    } else if (hasContextualSelection()) {
        asset = selectedAssetArrayForSender(sender).value(0);
        if (!asset || !assetIsAdjusted(asset))
            return;
    } else {
        const std::optional<NSIndexPath> clicked =
            m_outlets.collectionView ? m_outlets.collectionView->contextMenuItemAlreadySelectedIndexPath() : std::nullopt;
        const FetchResultPtr shown = m_filteredFetchResult;
        if (!clicked || !shown || clicked->item < 0 || clicked->item >= shown->count())
            return;
        asset = shown->objectAtIndex(clicked->item);
        if (window && window->canCopyAdjustments()) {
            if (shell)
                shell->copyAdjustments(sender);
        } else if (!assetIsAdjusted(asset)) {
            return;
        }
    }
    if (!asset)
        return;
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    const AssetPtr edited = viewer ? viewer->currentEditedAsset() : nullptr;
    if (edited && asset->isEqual(edited.get())) {
        if (shell)
            shell->saveAdjustmentsToClipboard(viewer->copyAdjustments());
        return;
    }
    if (window)
        window->copyAdjustmentsForAsset(asset, [](const QList<std::shared_ptr<Adjustment>>& adjustments) {
            if (ShellServices* s = ShellServices::installed())
                s->saveAdjustmentsToClipboard(adjustments);
        });
}
