/*
 * Works out which assets a menu or toolbar command acts on. The sender is classed first: an item
 * marked primary-only takes the primary asset, an item under the grid's contextual menu takes the
 * contextual selection, and other senders take the ordinary selection. The chosen index paths are
 * then looked up in m_filteredFetchResult by item number, and paths outside it are dropped. While
 * the viewer is editing, separate functions narrow the choice to the primary item, once as a count
 * and once as a path set. Both read the same selection state, so a change to the cases in one
 * belongs in the other too.
 */
#include "app/browser/MacCollectionViewController.h"

#include "app/library/CollectionSelection.h"
#include "app/shell/document/ShellServices.h"
#include "app/shell/document/ViewerServices.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/MetadataCacheEntry.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/photos/PHFetchResult.h"

#include <QSet>

namespace {

using AssetPtr = MacCollectionViewController::AssetPtr;

bool isFolder(const AssetPtr& asset)
{
    // A null asset casts to null and so counts as no folder, as does an asset that is not a
    // PHURLAsset.
    const auto* file = dynamic_cast<const PHURLAsset*>(asset.get());
    return file && file->isDirectory();
}

/// A file some window edits: left out of the lists that must not touch it.
bool isLiveEditedFile(const AssetPtr& asset)
{
    // Folders and library assets are ruled out before the shell is asked. With no shell installed,
    // no file counts as being edited.
    if (!asset || !isURLAsset(asset) || isFolder(asset))
        return false;
    ShellServices* shell = ShellServices::installed();
    return shell && shell->isAssetBeingEdited(asset);
}

// The distinction matters while editing: a click on the primary item aims at the photo being
// edited, a click on another selected item leaves nothing to work on. None leaves the choice to
// the ordinary selection.
enum class RightClick { None, Primary, Other };

/// Whether the right click hit an item that was selected already, and whether that is the
/// primary one.
RightClick rightClickOnSelected(const MacCollectionView* grid, const std::optional<NSIndexPath>& primary)
{
    if (!grid)
        return RightClick::None;
    const std::optional<NSIndexPath>& hit = grid->contextMenuItemAlreadySelectedIndexPath();
    if (!hit.has_value())
        return RightClick::None;
    const NSIndexPath path = hit.value();
    // Both item and section must match. With no primary selection, a hit on a selected item is
    // reported as Other.
    return primary.has_value() && primary->item == path.item && primary->section == path.section ? RightClick::Primary
                                                                                                  : RightClick::Other;
}

} // namespace

// ---- senders --------------------------------------------------------------------------------------

bool MacCollectionViewController::isPrimaryOnlyMenuItem(const NSObject* sender)
{
    // The mark is a represented object that converts to the number 1. An item without one, or with
    // another value such as 0 or 2, is an ordinary command.
    const auto* item = dynamic_cast<const NSMenuItem*>(sender);
    if (!item)
        return false;
    const QVariant object = item->representedObject();
    bool ok = false;
    return object.isValid() && object.toLongLong(&ok) == 1 && ok;
}

bool MacCollectionViewController::isSenderContextMenu(const NSObject* sender)
{
    // Climbs from the item's own menu through each parent until an identifier contains the
    // contextual menu's name. A substring is enough, so identifiers that add a prefix or suffix
    // also match.
    const auto* item = dynamic_cast<const NSMenuItem*>(sender);
    // The submenus of the contextual menu (rating, tags, presets) count as the menu itself.
    for (const NSMenu* menu = item ? item->menu() : nullptr; menu; menu = menu->supermenu())
        if (menu->identifier().contains(QStringLiteral("CollectionViewContextualMenuIdentifier")))
            return true;
    return false;
}

QList<AssetPtr> MacCollectionViewController::selectedAssetArrayForSender(const NSObject* sender,
                                                                         QList<NSIndexPath>* indexPaths) const
{
    // This test comes before the contextual one because a primary-only item may sit in the
    // contextual menu too, and there it must still mean just the primary asset.
    if (isPrimaryOnlyMenuItem(sender)) {
        QList<AssetPtr> assets;
        if (indexPaths)
            indexPaths->clear();
        // Asset and path are both required, so the two lists stay the same length: one entry each
        // or none.
        if (m_primarySelectionAsset && m_primarySelection) {
            assets.append(m_primarySelectionAsset);
            if (indexPaths)
                indexPaths->append(*m_primarySelection);
        }
        return assets;
    }
    return isSenderContextMenu(sender) ? assetsToProcessContextualWithIndexPaths(indexPaths)
                                       : assetsToProcessWithIndexPaths(indexPaths);
}

QList<AssetPtr> MacCollectionViewController::avFilesInArray(const QList<AssetPtr>& assets)
{
    QList<AssetPtr> av;
    // Keeps library assets of any media type but image. File assets are left out whatever they
    // hold, videos included.
    for (const AssetPtr& asset : assets)
        if (asset && !isURLAsset(asset) && asset->mediaType() != PHAssetMediaTypeImage)
            av.append(asset);
    return av;
}

bool MacCollectionViewController::isBatchEditOperation(const SEL& action)
{
    // Built once, on the first call. An action is matched by its whole selector, colon included,
    // so a renamed action has to be renamed here as well.
    static const QSet<SEL> batch{"downloadAsset:",         "applyAutoEnhance:", "pasteAdjustmentsWithReplace:",
                                 "pasteAdjustmentsWithAdd:", "applyPreset_replace:", "applyPreset_add:",
                                 "revertToOriginal:"};
    return batch.contains(action);
}

qint64 MacCollectionViewController::selectionCountIfEditing(bool editing, bool contextMenuActive,
                                                            bool* applyingToCurrentEditOnly) const
{
    // Take five selected items with the contextual menu open on one of them. When not editing, the
    // count is 5. When editing, a click on the primary item gives 1 and sets the current-edit
    // flag, while a click on one of the other four gives 0 and leaves the flag false.
    bool currentOnly = false;
    const qint64 n = selectionCount();
    qint64 count = n;
    if (contextMenuActive) {
        const RightClick hit = rightClickOnSelected(m_outlets.collectionView, m_primarySelection);
        if (hasEmptyContextualSelection()) {
            count = 0;
        } else if (hasContextualSelection()) {
            count = 1;
        } else if (hit != RightClick::None) {
            if (hit == RightClick::Primary) {
                count = editing ? 1 : n;
                currentOnly = editing;
            } else {
                count = editing ? 0 : n;
            }
        }
    } else if (editing) {
        // Outside the contextual menu, editing sets the flag even when nothing is selected, in
        // which case the count is 0.
        currentOnly = true;
        count = n > 0 ? 1 : 0;
    }
    if (applyingToCurrentEditOnly)
        *applyingToCurrentEditOnly = currentOnly;
    return count;
}

NSIndexPathSet MacCollectionViewController::selectionIfEditing(bool editing, bool contextMenuActive) const
{
    // The path-set counterpart of selectionCountIfEditing. Without a contextual menu, editing cuts
    // the selection down to the primary path, or to an empty set when there is none.
    const NSIndexPathSet selected = selectionIndexSet();
    if (!contextMenuActive) {
        if (!editing)
            return selected;
        NSIndexPathSet primary;
        if (m_primarySelection)
            primary.insert(*m_primarySelection);
        return primary;
    }
    // An empty contextual selection means the click hit no item, so the ordinary selection must
    // not stand in for it.
    if (hasEmptyContextualSelection())
        return {};
    if (hasContextualSelection())
        return *contextSelectionIndexPathSet();
    const RightClick hit = rightClickOnSelected(m_outlets.collectionView, m_primarySelection);
    if (hit == RightClick::None)
        return selected;
    if (hit == RightClick::Primary) {
        if (!editing)
            return selected;
        // The dereference relies on rightClickOnSelected answering Primary only when
        // m_primarySelection holds a value.
        return NSIndexPathSet{*m_primarySelection};
    }
    return editing ? NSIndexPathSet{} : selected;
}

qint64 MacCollectionViewController::selectionOrContextualCount(const NSObject* sender) const
{
    // The cases run from narrowest to widest, and the ordinary selection is counted only when no
    // contextual state applies.
    if (isPrimaryOnlyMenuItem(sender))
        return m_primarySelectionAsset ? 1 : 0;
    if (hasEmptyContextualSelection())
        return 0;
    if (hasContextualSelection())
        return contextualCount();
    return selectionCount();
}

bool MacCollectionViewController::assetIsAdjusted(const AssetPtr& asset)
{
    // An asset without a metadata cache entry reads as not adjusted, so false can also mean that
    // nothing is known about it.
    const std::shared_ptr<MetadataCacheEntry> entry = asset ? AssetMetadataManager::metadataCacheEntryForAsset(asset) : nullptr;
    return entry && entry->adjusted();
}

NSUndoManager* MacCollectionViewController::gridUndoManager() const
{
    // The collection view's undo manager is preferred. The controller's own is created on first
    // need and then kept, so later calls without the view's manager share one undo stack. The
    // controller owns that fallback, and callers must not delete the pointer.
    if (m_outlets.collectionView)
        if (NSUndoManager* windows = m_outlets.collectionView->undoManager())
            return windows;
    if (!m_ownUndoManager)
        m_ownUndoManager = std::make_shared<NSUndoManager>();
    return m_ownUndoManager.get();
}

// ---- the asset lists of the commands --------------------------------------------------------------

QList<AssetPtr> MacCollectionViewController::assetsToProcessForEditingOperationsForContextMenu(bool contextMenu) const
{
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    // The editing state is read at each call, so the same selection can give many assets before an
    // edit starts and just one during it. Folders are not filtered out here.
    const NSIndexPathSet paths = selectionIfEditing(viewer && viewer->editing(), contextMenu);
    QList<AssetPtr> assets;
    const FetchResultPtr shown = m_filteredFetchResult;
    const qint64 count = shown ? shown->count() : 0;
    for (const NSIndexPath& path : paths)
        if (path.item >= 0 && path.item < count)
            if (AssetPtr asset = shown->objectAtIndex(path.item))
                assets.append(asset);
    return assets;
}

QList<AssetPtr> MacCollectionViewController::assetsToProcessWithIndexPaths(QList<NSIndexPath>* indexPaths) const
{
    QList<AssetPtr> assets;
    QList<NSIndexPath> taken;
    const std::shared_ptr<CollectionSelection> selection = collectionSelection(true);
    const FetchResultPtr shown = m_filteredFetchResult;
    const qint64 count = shown ? shown->count() : 0;
    // Folders are skipped in an ordinary selection. Assets and paths are appended together, so
    // entry i of one list belongs to entry i of the other.
    if (selection)
        for (const NSIndexPath& path : selection->selectionArray().value_or(QList<NSIndexPath>()))
            if (path.item >= 0 && path.item < count)
                if (AssetPtr asset = shown->objectAtIndex(path.item); asset && !isFolder(asset)) {
                    assets.append(asset);
                    taken.append(path);
                }
    // The caller's list is replaced, not extended, and ends up empty when nothing qualified.
    if (indexPaths)
        *indexPaths = taken;
    return assets;
}

QList<AssetPtr> MacCollectionViewController::assetsToProcessContextualWithIndexPaths(QList<NSIndexPath>* indexPaths) const
{
    // Without a contextual selection the command falls back to the ordinary one, including its
    // rule of skipping folders.
    if (!hasContextualSelection())
        return assetsToProcessWithIndexPaths(indexPaths);
    QList<AssetPtr> assets;
    QList<NSIndexPath> taken;
    const FetchResultPtr shown = m_filteredFetchResult;
    const qint64 count = shown ? shown->count() : 0;
    const NSIndexPathSet contextual = contextSelectionIndexPathSet().value_or(NSIndexPathSet());
    // Unlike the ordinary selection, folders are kept here, so a command can act on a folder that
    // was right-clicked.
    for (const NSIndexPath& path : contextual)
        if (path.item >= 0 && path.item < count)
            if (AssetPtr asset = shown->objectAtIndex(path.item)) {
                assets.append(asset);
                taken.append(path);
            }
    if (indexPaths)
        *indexPaths = taken;
    return assets;
}

namespace {

/// The assets at the paths, in order, less the live-edited files when asked; `lastItem` gets
/// the item of the last one taken and stays as it was when none is.
template <typename Paths>
QList<AssetPtr> assetsAtPaths(const MacCollectionViewController::FetchResultPtr& shown, const Paths& paths,
                              bool exceptLiveEdits, qint64* lastItem)
{
    QList<AssetPtr> assets;
    const qint64 count = shown ? shown->count() : 0;
    for (const NSIndexPath& path : paths) {
        if (path.item < 0 || path.item >= count)
            continue;
        AssetPtr asset = shown->objectAtIndex(path.item);
        if (!asset || (exceptLiveEdits && isLiveEditedFile(asset)))
            continue;
        assets.append(asset);
        // With paths at items 3, 7 and 12 and ten assets shown, 12 is out of range and lastItem
        // ends at 7.
        if (lastItem)
            *lastItem = path.item;
    }
    return assets;
}

QList<QUrl> urlsOf(const QList<AssetPtr>& assets)
{
    QList<QUrl> urls;
    // Assets that are not files have no URL and drop out, so the result can be shorter than the
    // asset list.
    for (const AssetPtr& asset : assets)
        if (const auto* file = dynamic_cast<const PHURLAsset*>(asset.get()))
            urls.append(file->url());
    return urls;
}

} // namespace

QList<AssetPtr> MacCollectionViewController::allViewerAssetsExceptLiveEdits(bool exceptLiveEdits, qint64* lastItem) const
{
    // The viewer's list is the primary asset alone. When its path can't be found the asset is
    // still returned, but lastItem keeps its old value.
    const AssetPtr asset = m_primarySelectionAsset;
    if (!asset || (exceptLiveEdits && isLiveEditedFile(asset)))
        return {};
    if (lastItem)
        if (const std::optional<NSIndexPath> path = indexPathOfAsset(asset))
            *lastItem = path->item;
    return {asset};
}

QList<AssetPtr> MacCollectionViewController::allSelectedAssetsExceptLiveEdits(bool exceptLiveEdits, qint64* lastItem) const
{
    const std::shared_ptr<CollectionSelection> selection = collectionSelection(true);
    if (!selection)
        return {};
    return assetsAtPaths(m_filteredFetchResult, selection->selectionArray().value_or(QList<NSIndexPath>()),
                         exceptLiveEdits, lastItem);
}

QList<AssetPtr> MacCollectionViewController::allContextualAssetsExceptLiveEdits(bool exceptLiveEdits, qint64* lastItem) const
{
    if (!hasContextualSelection())
        return allSelectedAssetsExceptLiveEdits(exceptLiveEdits, lastItem);
    const NSIndexPathSet contextual = contextSelectionIndexPathSet().value_or(NSIndexPathSet());
    return assetsAtPaths(m_filteredFetchResult, contextual, exceptLiveEdits, lastItem);
}

QList<QUrl> MacCollectionViewController::allViewerURLsExceptLiveEdits(bool exceptLiveEdits, qint64* lastItem) const
{
    return urlsOf(allViewerAssetsExceptLiveEdits(exceptLiveEdits, lastItem));
}

QList<QUrl> MacCollectionViewController::allSelectedURLsExceptLiveEdits(bool exceptLiveEdits, qint64* lastItem) const
{
    // lastItem comes from the asset list, before assets without a URL are dropped, so it may point
    // at an item whose URL is not in the result.
    return urlsOf(allSelectedAssetsExceptLiveEdits(exceptLiveEdits, lastItem));
}

QList<QUrl> MacCollectionViewController::allContextualURLsExceptLiveEdits(bool exceptLiveEdits, qint64* lastItem) const
{
    return urlsOf(allContextualAssetsExceptLiveEdits(exceptLiveEdits, lastItem));
}
