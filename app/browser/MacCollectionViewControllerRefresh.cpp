/*
 * Keeps the grid in step with changes made elsewhere to photos and their metadata. Notification
 * handlers pull the affected assets out of the notification, write the new value into the cached
 * metadata where there is one to write, and then refill the visible cells while keeping them
 * selected. An edit can also change which photos pass an active filter, in which case the fetch
 * result is invalidated as well. The code also restarts the periodic timers when the application
 * becomes active and answers two questions about the selection that depend on the kind of asset.
 */
#include "app/browser/MacCollectionViewController.h"

#include "app/browser/GridSupport.h"
#include "app/browser/MacCollectionView.h"
#include "app/library/CollectionSelection.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/MetadataCacheEntry.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditModel.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/display/CAAnimation.h"
#include "platform/photos/PHFetchResult.h"

namespace {

using AssetList = QList<MacCollectionViewController::AssetPtr>;

/// The assets a change notification names under "assets".
AssetList assetsOf(const NSNotification& notification)
{
    // Entries of another type are dropped, and a notification without the key gives an empty list,
    // on which the cell update does nothing.
    AssetList assets;
    for (const QVariant& value : notification.userInfo.value(QStringLiteral("assets")).toList())
        if (auto asset = std::dynamic_pointer_cast<PHAsset>(value.value<NSObjectPtr>()))
            assets.append(asset);
    return assets;
}

} // namespace

// ---- activation -----------------------------------------------------------------------------------

void MacCollectionViewController::didBecomeActive(const NSNotification&)
{
    // Both chains ended when the app went inactive; each run schedules its own next one.
    const bool wasActive = m_appIsActive;
    m_appIsActive = true;
    // A second activation with no deactivation in between must not start the timers again, or two
    // chains of each would run side by side.
    if (wasActive)
        return;
    responderTimer();
    reloadTimer();
}

// Nothing is cancelled here; lowering the flag is what lets the next activation start the timers
// again.
void MacCollectionViewController::willBecomeInactive(const NSNotification&) { m_appIsActive = false; }

// ---- change handlers --------------------------------------------------------------------------------

void MacCollectionViewController::editModelUpdated(const NSNotification& notification)
{
    const AssetPtr asset =
        std::dynamic_pointer_cast<PHAsset>(notification.userInfo.value(QStringLiteral("asset")).value<NSObjectPtr>());
    if (!asset)
        return;
    // The cast is unchecked, so the sender must be an EditModel or null; null counts as not
    // adjusted.
    const auto* model = static_cast<const EditModel*>(notification.object);
    const bool adjusted = model && !model->adjustmentsAtDefaults();
    metadataUpdatedForEditDocuments({asset}, [adjusted](const AssetPtr& a) {
        if (const auto entry = AssetMetadataManager::metadataCacheEntryForAsset(a))
            entry->setAdjusted(adjusted);
    });
    // A filter on edited photos may now take the asset in or leave it out.
    const std::shared_ptr<CollectionSelection> selection = collectionSelection(false);
    if (!selection || !selection->filtersOn() || !selection->filters())
        return;
    for (const auto& filter : *selection->filters())
        if (filter && filter->enabled() && dynamic_cast<AdjustmentFilter*>(filter.get())) {
            // One invalidation covers the whole grid, so the search stops at the first enabled
            // filter of this kind.
            invalidateFetchResultWithReindex(false, true, {});
            return;
        }
}

// Redraws the cells and writes nothing to the cache, unlike the rating and flag handlers.
void MacCollectionViewController::adjustmentStateUpdated(const NSNotification& notification)
{
    updateCellForMetadataChangeForAssets(assetsOf(notification));
}

void MacCollectionViewController::ratingsUpdated(const NSNotification& notification)
{
    // The asset already carries the new rating; it is copied into the cache entry, and an asset
    // without an entry is skipped.
    metadataUpdatedForEditDocuments(assetsOf(notification), [](const AssetPtr& asset) {
        if (const auto entry = AssetMetadataManager::metadataCacheEntryForAsset(asset))
            entry->setRating(PHAssetOV::rating(asset));
    });
}

void MacCollectionViewController::flagsUpdated(const NSNotification& notification)
{
    metadataUpdatedForEditDocuments(assetsOf(notification), [](const AssetPtr& asset) {
        if (const auto entry = AssetMetadataManager::metadataCacheEntryForAsset(asset))
            entry->setFlagged(PHAssetOV::flagged(asset));
    });
}

void MacCollectionViewController::tagsUpdated(const NSNotification& notification)
{
    // Photos have no Finder tags.
    if (m_outlets.documentController && !m_outlets.documentController->forFileBrowser())
        return;
    updateCellForMetadataChangeForAssets(assetsOf(notification));
}

void MacCollectionViewController::metadataUpdatedForEditDocuments(const QList<AssetPtr>& assets,
                                                                  const std::function<void(const AssetPtr&)>& update)
{
    // One read of all the rows, not one query per asset (a command may touch thousands).
    if (update)
        AssetMetadataManager::sharedAssetMetadataManager()->performInBatch(assets, [&] {
            for (const AssetPtr& asset : assets)
                update(asset);
        });
    updateCellForMetadataChangeForAssets(assets);
}

// Refills the cells of the given assets that are on screen. Assets the grid does not show have no
// index path and are passed over.
void MacCollectionViewController::updateCellForMetadataChangeForAssets(const QList<AssetPtr>& assets)
{
    MacCollectionView* grid = m_outlets.collectionView;
    if (assets.isEmpty() || !grid)
        return;
    CATransaction::begin();
    // Suppresses the implicit animations, so that refilled cells do not fade or flicker.
    CATransaction::setDisableActions(true);
    NSIndexPathSet reload, reselect;
    for (const AssetPtr& asset : assets) {
        const auto path = indexPathOfAsset(asset);
        if (!path)
            continue;
        // Off-screen cells are filled afresh when they come into view.
        NSCollectionViewItem* item = grid->itemAtIndex(path->item);
        if (!item)
            continue;
        reload.insert(*path);
        // Noted before the reload, which gives the cell up along with its selected state; the
        // selection is put back right after it.
        if (item->isSelected())
            reselect.insert(*path);
    }
    grid->reloadItemsAtIndexPaths(reload);
    if (!reselect.empty())
        grid->selectItemsAtIndexPaths(reselect, NSCollectionViewScrollPositionNone);
    CATransaction::commit();
}

// ---- queries -----------------------------------------------------------------------------------------

bool MacCollectionViewController::primarySelectionIsAdjusted() const
{
    // The path alone is not enough: setPrimarySelection keeps a path beyond the list but leaves
    // its asset empty.
    return m_primarySelection && m_primarySelectionAsset && assetIsAdjusted(m_primarySelectionAsset);
}

// Tells whether anything other than folders is selected, stopping at the first hit. Assets that
// are not files count as photos without further checks.
bool MacCollectionViewController::selectionContainsAssets() const
{
    const FetchResultPtr shown = m_filteredFetchResult;
    if (!shown)
        return false;
    const qsizetype count = shown->count();
    for (const NSIndexPath& path : selectionIndexSet()) {
        // The selection can lag behind a list that has just become shorter, so paths outside it
        // are ignored.
        if (path.item < 0 || path.item >= count)
            continue;
        const AssetPtr asset = shown->objectAtIndex(path.item);
        if (asset && (!isURLAsset(asset) || !std::static_pointer_cast<PHURLAsset>(asset)->isDirectory()))
            return true;
    }
    return false;
}
