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

namespace {

bool isPrimaryOnlyItem(NSObject* sender)
{
    const auto* item = dynamic_cast<NSMenuItem*>(sender);
    return item && item->representedObject().toInt() == 1;
}

} // namespace

QList<MacCollectionViewController::AssetPtr> MacCollectionViewController::selectedAssetArrayForSender(
    NSObject* sender, QList<NSIndexPath>* indexPaths) const
{
    QList<AssetPtr> assets;
    QList<NSIndexPath> paths;
    const FetchResultPtr shown = m_filteredFetchResult;
    const qsizetype count = shown ? shown->count() : 0;
    if (isPrimaryOnlyItem(sender)) {
        if (m_primarySelection && m_primarySelectionAsset) {
            assets.append(m_primarySelectionAsset);
            paths.append(*m_primarySelection);
        }
    } else if (isSenderContextMenu(sender) && hasContextualSelection()) {
        // The right-clicked item outside the selection, folders included.
        const NSIndexPathSet contextual = contextSelectionIndexPathSet().value_or(NSIndexPathSet());
        for (const NSIndexPath& path : contextual)
            if (path.item >= 0 && path.item < count) {
                assets.append(shown->objectAtIndex(path.item));
                paths.append(path);
            }
    } else {
        // The remembered selection in its order, without folders.
        QList<NSIndexPath> selection;
        if (const std::shared_ptr<CollectionSelection> remembered = collectionSelection(true))
            selection = remembered->selectionArray().value_or(QList<NSIndexPath>());
        for (const NSIndexPath& path : selection) {
            if (path.item < 0 || path.item >= count)
                continue;
            const AssetPtr asset = shown->objectAtIndex(path.item);
            if (!asset || (isURLAsset(asset) && std::static_pointer_cast<PHURLAsset>(asset)->isDirectory()))
                continue;
            assets.append(asset);
            paths.append(path);
        }
    }
    if (indexPaths)
        *indexPaths = paths;
    return assets;
}

QList<MacCollectionViewController::AssetPtr> MacCollectionViewController::avFilesInArray(const QList<AssetPtr>& assets)
{
    QList<AssetPtr> av;
    for (const AssetPtr& asset : assets)
        if (asset && !isURLAsset(asset) && asset->mediaType() != PHAssetMediaTypeImage)
            av.append(asset);
    return av;
}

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

bool MacCollectionViewController::isBatchEditOperation(const SEL& action)
{
    static const SEL batchEdits[] = {"downloadAsset:",          "applyAutoEnhance:", "pasteAdjustmentsWithReplace:",
                                     "pasteAdjustmentsWithAdd:", "applyPreset_replace:", "applyPreset_add:",
                                     "revertToOriginal:"};
    return std::find(std::begin(batchEdits), std::end(batchEdits), action) != std::end(batchEdits);
}

qint64 MacCollectionViewController::selectionCountIfEditing(bool editing, bool contextMenuActive,
                                                            bool* applyingToCurrentEditOnly) const
{
    if (applyingToCurrentEditOnly)
        *applyingToCurrentEditOnly = false;
    const qint64 n = qint64(selectionIndexSet().size());
    const auto editOnly = [&] {
        if (applyingToCurrentEditOnly)
            *applyingToCurrentEditOnly = true;
    };
    if (contextMenuActive) {
        if (hasEmptyContextualSelection())
            return 0;
        if (hasContextualSelection())
            return 1;
        const std::optional<NSIndexPath> clicked =
            m_outlets.collectionView ? m_outlets.collectionView->contextMenuItemAlreadySelectedIndexPath() : std::nullopt;
        if (!clicked)
            return n;
        if (m_primarySelection && *m_primarySelection == *clicked) {
            if (!editing)
                return n;
            editOnly();
            return 1;
        }
        return editing ? 0 : n;
    }
    if (!editing)
        return n;
    if (n == 0)
        return 0;
    editOnly();
    return 1;
}

NSIndexPathSet MacCollectionViewController::selectionIfEditing(bool editing, bool contextMenuActive) const
{
    const NSIndexPathSet selected = selectionIndexSet();
    if (contextMenuActive) {
        if (hasEmptyContextualSelection())
            return {};
        if (hasContextualSelection())
            return *contextSelectionIndexPathSet();
        const std::optional<NSIndexPath> clicked =
            m_outlets.collectionView ? m_outlets.collectionView->contextMenuItemAlreadySelectedIndexPath() : std::nullopt;
        if (!clicked)
            return selected;
        if (m_primarySelection && *m_primarySelection == *clicked)
            return editing ? NSIndexPathSet{*m_primarySelection} : selected;
        return editing ? NSIndexPathSet{} : selected;
    }
    if (!editing)
        return selected;
    return m_primarySelection ? NSIndexPathSet{*m_primarySelection} : NSIndexPathSet{};
}

void MacCollectionViewController::copyAdjustments(NSObject* sender)
{
    ShellServices* shell = ShellServices::installed();
    WindowControllerServices* window = m_outlets.documentController;
    AssetPtr asset;
    if (isPrimaryOnlyItem(sender)) {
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
