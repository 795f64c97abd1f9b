/*
 * Decides whether the grid's menu and toolbar commands are enabled, rewriting titles, tick marks
 * and submenu contents along the way. Two entry points, one for the main menu and one for the
 * contextual menu, work out how many photos an action would touch, then compare its selector with
 * a chain of names where the first match returns. Copy, paste, rating, flag, favorite and tag
 * commands go on to shared helpers, whose contextual flag picks the asset or count they judge by.
 * The answers rest on the outlets, the filtered fetch result and the selection members, so they
 * hold only until one of those changes.
 */
#include "app/browser/MacCollectionViewController.h"

#include "app/browser/MacCollectionViewControllerStrings.h"
#include "app/library/CollectionSelection.h"
#include "app/shell/document/BatchProcessingServices.h"
#include "app/shell/document/ShellServices.h"
#include "app/shell/document/SidebarServices.h"
#include "app/shell/document/ViewerServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FinderTagsManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHCollection.h"
#include "platform/photos/PHFetchResult.h"

namespace {

using AssetPtr = MacCollectionViewController::AssetPtr;
using grid::countedTitle;

const QString kContextualMenuIdentifier = QStringLiteral("CollectionViewContextualMenuIdentifier");

// Looks only at the menu that directly holds the item, and accepts an identifier that merely
// contains the constant. An item without a menu counts as not contextual.
bool inContextualMenu(const NSMenuItem* item)
{
    return item && item->menu() && item->menu()->identifier().contains(kContextualMenuIdentifier);
}

void setTitleKey(NSMenuItem* item, const QString& key) { item->setTitle(localizedString(key)); }

/// The titles of a batch edit item: for the photo being edited, for several, for one.
struct BatchTitles {
    // These are localization keys, not display text, and the constants below fill them by
    // position, so reordering the fields would swap titles silently.
    const char* currentOnly;
    const char* format;
    const char* single;
};

// The currentOnly flag wins over the count. Otherwise a count of 3 goes into the format string,
// while 1 and 0 both take the single title, which lets callers pass 0 for a disabled item.
void setBatchTitle(NSMenuItem* item, bool currentOnly, qint64 count, const BatchTitles& titles, bool formatAtTwo = false)
{
    if (currentOnly)
        setTitleKey(item, QLatin1String(titles.currentOnly));
    else if (formatAtTwo ? count >= 2 : count > 1)
        item->setTitle(grid::localizedCountFormat(QLatin1String(titles.format), count));
    else
        setTitleKey(item, QLatin1String(titles.single));
}

const BatchTitles kRevertTitles{"Revert Menu Currently Edited Image", "Revert Items Format", "Revert Menu Item"};
const BatchTitles kPresetAddTitles{"Apply Preset Add On Currently Edited Image", "Apply Preset Add to Items Format",
                                   "Apply Preset Add Menu Item"};
const BatchTitles kPresetReplaceTitles{"Apply Preset Replace to Currently Edited Image",
                                       "Apply Preset Replace to Items Format", "Apply Preset Replace Menu Item"};
const BatchTitles kPasteAddTitles{"Paste Adjustments Add On Currently Edited Image",
                                  "Paste Adjustments Add to Items Format", "Paste Adjustments Add Menu Item"};
const BatchTitles kPasteReplaceTitles{"Paste Adjustments Replace On Currently Edited Image",
                                      "Paste Adjustments Replace to Items Format", "Paste Adjustments Replace Menu Item"};

} // namespace

// ---- the main and contextual menus ----------------------------------------------------------

bool MacCollectionViewController::validateMenuItem(NSMenuItem* item)
{
    // Many branches set the title before working out the result, so an item that ends up disabled
    // still shows text matching the selection.
    if (!item)
        return false;
    WindowControllerServices* window = m_outlets.documentController;
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    ShellServices* shell = ShellServices::installed();
    const bool singleFile = window && window->singleFileEditMode();
    // With no window the controller is treated as a file browser, whereas single file mode needs a
    // window that reports it.
    const bool fileBrowser = !window || window->forFileBrowser();
    const bool contextual = inContextualMenu(item);
    const bool editing = viewer && viewer->editing();
    const SEL action = item->action();
    bool currentOnly = false;
    // Batch edits use the count that takes editing into account, and that call may also set
    // currentOnly. Other actions use the plain selection count and leave currentOnly false, so n
    // and currentOnly must be read as a pair.
    const qint64 n = isBatchEditOperation(action) ? selectionCountIfEditing(editing, contextual, &currentOnly)
                                                  : selectionCount();
    const auto is = [&action](const char* name) { return action == SEL(name); };

    if (is("viewerToolbarItemPressed:")) {
        setTitleKey(item, viewer && viewer->imageViewVisible() ? QStringLiteral("Hide Viewer") : QStringLiteral("Show Viewer"));
        // The menu item follows the rule of its toolbar twin, so it is disabled when that toolbar
        // item does not exist.
        return !singleFile && m_viewerToolbarItem && validateToolbarItem(m_viewerToolbarItem.get());
    }
    if (is("filterToolbarItemPressed:"))
        return m_filterToolbarItem && validateToolbarItem(m_filterToolbarItem.get());
    if (is("thumbnailSizePressed:"))
        return !singleFile;
    if (is("hideThumbnailsPicked:")) {
        setTitleKey(item, hideThumbnails() ? QStringLiteral("Show Thumbs") : QStringLiteral("Hide Thumbs"));
        // The Command-Shift-V shortcut is assigned again on each validation, even when the item is
        // then disabled.
        item->setKeyEquivalent(QStringLiteral("v"));
        item->setKeyEquivalentModifierMask(NSEventModifierFlagCommand | NSEventModifierFlagShift);
        return !singleFile && viewer && viewer->imageViewVisible();
    }
    if (is("rebuildThumbnails:")) {
        // Building RAW thumbnails of library photos needs a tool this system never has.
        if (!fileBrowser)
            return false;
        item->setTitle(countedTitle(n, QStringLiteral("Rebuild Thumbnails Format"), QStringLiteral("Rebuild Thumbnails Menu Item")));
        return !singleFile && n > 0;
    }
    if (is("revertToOriginal:")) {
        setBatchTitle(item, currentOnly, n, kRevertTitles);
        return !singleFile && n > 0;
    }
    if (is("downloadAsset:")) {
        // With currentOnly set, the item is refused before its title is touched.
        if (currentOnly)
            return false;
        item->setTitle(countedTitle(n, QStringLiteral("Download Items Format"), QStringLiteral("Download Menu Item")));
        return !singleFile && !fileBrowser && n > 0;
    }
    if (is("applyPreset_add:") || is("applyPreset_replace:")) {
        const bool add = is("applyPreset_add:");
        setBatchTitle(item, currentOnly, n, add ? kPresetAddTitles : kPresetReplaceTitles);
        // An empty selection stops here, after the title is set but before the preset submenu is
        // refilled.
        if (n <= 0)
            return false;
        // Add and replace have separate preset menus, both held by the shell. The menu must be
        // refilled before its entries are counted, because that count decides whether the parent
        // item is enabled. Without a shell there is no menu and the item stays disabled.
        NSMenu* menu = shell ? (add ? shell->applyPresetsAdd() : shell->applyPresetsReplace()) : nullptr;
        if (BatchProcessingServices* batch = BatchProcessingServices::installed(); batch && menu)
            batch->updatePresetMenu(menu, this, add ? SEL("applyPreset_add_item:") : SEL("applyPreset_replace_item:"),
                                    item->representedObject());
        return menu && menu->numberOfItems() > 0;
    }
    if (is("applyAutoEnhance:")) {
        item->setTitle(currentOnly ? localizedString(QStringLiteral("Apply Auto Enhance"))
                                   : countedTitle(n, QStringLiteral("Apply Auto Enhance Format"), QStringLiteral("Apply Auto Enhance")));
        return n > 0;
    }
    if (is("exportClicked:")) {
        item->setTitle(countedTitle(n, QStringLiteral("Export Items Format"), QStringLiteral("Export Menu Item")));
        return n > 0;
    }
    if (is("exportOriginalClicked:")) {
        item->setTitle(countedTitle(n, QStringLiteral("Export Original Items Format"), QStringLiteral("Export Original Menu Item")));
        return n > 0;
    }
    if (is("revealInFinder:")) {
        item->setTitle(countedTitle(n, QStringLiteral("Reveal In Finder Format"), QStringLiteral("Reveal In Finder Menu Item")));
        return n > 0 && fileBrowser;
    }
    if (is("revealInBrowser:")) {
        setTitleKey(item, QStringLiteral("Reveal in Browser"));
        // Exactly one photo must be selected, and the sidebar must agree that its current item can
        // expand to show a sub-item.
        return fileBrowser && n == 1 && m_outlets.commonBrowser && m_outlets.commonBrowser->canExpandCurrentItemToShowSubItem();
    }
    if (is("moveToTrash:")) {
        item->setTitle(fileBrowser ? countedTitle(n, QStringLiteral("Move to Trash Items Format"), QStringLiteral("Move to Trash Menu Item"))
                                   : countedTitle(n, QStringLiteral("Delete Items Format"), QStringLiteral("Delete Menu Item")));
        // The title follows the browsing mode even while editing, but the command itself is
        // blocked until editing ends.
        return n > 0 && !editing;
    }
    if (is("copyAdjustments:"))
        return validateMenuItemCopyAdjustments(item, contextual);
    if (is("pasteAdjustmentsWithAdd:") || is("pasteAdjustmentsWithReplace:")) {
        const bool enabled = validatePasteAdjustmentsForMenuItem(item, contextual);
        const BatchTitles& titles = is("pasteAdjustmentsWithAdd:") ? kPasteAddTitles : kPasteReplaceTitles;
        // A refused paste passes 0 as its count. With 5 photos selected and nothing to paste, the
        // title therefore falls back to the single form instead of naming 5, unless currentOnly
        // picks its own title.
        setBatchTitle(item, currentOnly, enabled ? n : 0, titles, true);
        return enabled;
    }
    if (is("invertSelection:"))
        return n > 0;
    if (is("sortChanged:")) {
        const bool enabled = !singleFile && m_filteredFetchResult && m_filteredFetchResult->count() > 0;
        // An empty identifier skips the lookup and leaves the selection null, so no sort entry
        // gets a tick.
        const std::shared_ptr<CollectionSelection> selection =
            m_selectionIdentifier.isEmpty() ? nullptr : collectionSelection(false);
        // The entry's tag is compared with the stored sort order: with an order of 2, the entry
        // tagged 2 is ticked and the others are cleared. A disabled menu clears them all.
        item->setState(enabled && selection && item->tag() == selection->sortOrder() ? NSControlStateValueOn
                                                                                     : NSControlStateValueOff);
        if (item->tag() == 0)
            setTitleKey(item, fileBrowser ? QStringLiteral("File Name") : QStringLiteral("Album Order"));
        // The entry tagged 0 stays enabled even when the grid is empty or in single file mode.
        return enabled || item->tag() == 0;
    }
    // Validating one item updates the tick marks of the whole rating menu, because the helper
    // walks over its entries.
    if (is("changeRating:"))
        return validateRatingMenu(shell ? shell->ratingMenu() : nullptr, false);
    if (is("changeFlag:"))
        return validateFlagMenuItem(item, false);
    if (is("changeFavorite:"))
        return validateFavoriteMenuItem(item, false);
    if (is("changeTag:"))
        return validateTagsMenu(shell ? shell->tagsMenu() : nullptr, false);
    // Entries of submenus this controller fills keep the state given when they were made.
    if (is("changeTags:") || is("applyPreset_add_item:") || is("applyPreset_replace_item:"))
        return item->isEnabled();
    if (is("removeItemsFromAlbum:")) {
        // The album pointer is tested before it is asked for permission, so a view without an
        // album simply disables the item.
        const bool canRemove = !fileBrowser && catalinaOrLater() && m_assetCollection
                               && m_assetCollection->canPerformEditOperation(PHCollectionEditOperation(2));
        return canRemove && n > 0;
    }
    if (is("openWithExiftool:"))
        return fileBrowser && n > 0;
    if (is("editWith:"))
        return fileBrowser && !editing && n > 0;
    return false;
}

bool MacCollectionViewController::validateContextualMenuItem(NSMenuItem* item)
{
    // Counterpart of validateMenuItem for the contextual menu. Submenus are taken from the item
    // itself instead of from the shell, and the counts can come from the contextual selection.
    if (!item)
        return false;
    WindowControllerServices* window = m_outlets.documentController;
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    const bool fileBrowser = !window || window->forFileBrowser();
    const bool editing = viewer && viewer->editing();
    bool currentOnly = false;
    // Two counts are kept. The editing-aware b decides whether revert, download and presets are
    // possible, while d supplies the numbers in titles and, for export, reveal and trash among
    // others, the enabled state too.
    qint64 b = selectionCountIfEditing(editing, true, &currentOnly);
    // Inverting is refused while editing without a contextual selection, unless exactly one photo
    // is selected. With 3 selected in that state the result is false; with 1 it is true.
    const bool invertAllowed = !(editing && !hasContextualSelection()) || selectionCount() == 1;
    qint64 d = selectionOrContextualCount(item);
    // Items limited to the primary photo ignore the wider selection, so both counts collapse to 1
    // or 0. The currentOnly flag keeps the value set above.
    if (isPrimaryOnlyMenuItem(item))
        b = d = m_primarySelectionAsset ? 1 : 0;
    const SEL action = item->action();
    const auto is = [&action](const char* name) { return action == SEL(name); };

    if (is("rebuildThumbnails:")) {
        if (!fileBrowser || d == 0)
            return false;
        item->setTitle(countedTitle(d, QStringLiteral("Rebuild Thumbnails Format"), QStringLiteral("Rebuild Thumbnails Menu Item")));
        return true;
    }
    if (is("revertToOriginal:")) {
        setBatchTitle(item, currentOnly, d, kRevertTitles);
        return b > 0;
    }
    if (is("downloadAsset:")) {
        if (currentOnly)
            return false;
        item->setTitle(countedTitle(d, QStringLiteral("Download Items Format"), QStringLiteral("Download Menu Item")));
        return !fileBrowser && b > 0;
    }
    if (is("applyPreset_add:") || is("applyPreset_replace:")) {
        // Unlike the main menu version, this returns before either the title or the submenu is
        // touched.
        if (b <= 0)
            return false;
        const bool add = is("applyPreset_add:");
        // The submenu is refilled before its entries are counted below. If no batch service is
        // installed, the entries already present decide the result.
        if (NSMenu* submenu = item->submenu().get())
            if (BatchProcessingServices* batch = BatchProcessingServices::installed())
                batch->updatePresetMenu(submenu, this, add ? SEL("applyPreset_add_item:") : SEL("applyPreset_replace_item:"),
                                        item->representedObject());
        setBatchTitle(item, currentOnly, d, add ? kPresetAddTitles : kPresetReplaceTitles);
        return item->submenu() && item->submenu()->numberOfItems() > 0;
    }
    if (is("exportClicked:") || is("exportOriginalClicked:") || is("applyAutoEnhance:")) {
        if (is("exportClicked:"))
            item->setTitle(countedTitle(d, QStringLiteral("Export Items Format"), QStringLiteral("Export Menu Item")));
        else if (is("exportOriginalClicked:"))
            item->setTitle(countedTitle(d, QStringLiteral("Export Original Items Format"), QStringLiteral("Export Original Menu Item")));
        else
            item->setTitle(currentOnly ? localizedString(QStringLiteral("Apply Auto Enhance"))
                                       : countedTitle(d, QStringLiteral("Apply Auto Enhance Format"), QStringLiteral("Apply Auto Enhance")));
        // These three actions share one condition and differ only in their titles.
        return d != 0;
    }
    if (is("revealInFinder:")) {
        item->setTitle(countedTitle(d, QStringLiteral("Reveal In Finder Format"), QStringLiteral("Reveal In Finder Menu Item")));
        return fileBrowser && d != 0;
    }
    if (is("revealInBrowser:"))
        return fileBrowser && d == 1;
    if (is("moveToTrash:")) {
        item->setTitle(fileBrowser ? countedTitle(d, QStringLiteral("Move to Trash Items Format"), QStringLiteral("Move to Trash Menu Item"))
                                   : countedTitle(d, QStringLiteral("Delete Items Format"), QStringLiteral("Delete Menu Item")));
        return d >= 1 && !editing;
    }
    if (is("copyAdjustments:"))
        return validateMenuItemCopyAdjustments(item, true);
    if (is("pasteAdjustmentsWithAdd:") || is("pasteAdjustmentsWithReplace:")) {
        const bool enabled = validatePasteAdjustmentsForMenuItem(item, true);
        // As in the main menu, a refused paste drops the count to 0 so that the title does not
        // promise several photos.
        setBatchTitle(item, currentOnly, enabled ? d : 0,
                      is("pasteAdjustmentsWithAdd:") ? kPasteAddTitles : kPasteReplaceTitles, true);
        return enabled;
    }
    if (is("invertSelection:"))
        return selectionCount() > 0 && invertAllowed;
    if (is("changeRating:"))
        return validateRatingMenu(item->submenu().get(), true);
    if (is("changeFlag:"))
        return validateFlagMenuItem(item, true);
    if (is("changeFavorite:"))
        return validateFavoriteMenuItem(item, true);
    if (is("changeTag:"))
        return fileBrowser && validateTagsMenu(item->submenu().get(), true);
    // Reached only by actions not matched above. While editing with no context selection path set,
    // the viewer gives the answer, and this includes removeItemsFromAlbum:, whose test further
    // down is then skipped.
    if (!contextSelectionIndexPathSet() && editing && viewer)
        return viewer->validateContextualMenuItem(item);
    if (fileBrowser)
        return false;
    return is("removeItemsFromAlbum:") && d > 0;
}

// ---- the shared rules -------------------------------------------------------------------------------

bool MacCollectionViewController::validateMenuItemCopyAdjustments(NSMenuItem* item, bool contextualMenu)
{
    WindowControllerServices* window = m_outlets.documentController;
    // The main menu and primary-only items rely on the window's answer alone. The remaining
    // contextual cases look for a photo that carries adjustments.
    if (!contextualMenu || isPrimaryOnlyMenuItem(item))
        return window && window->canCopyAdjustments();
    if (hasEmptyContextualSelection())
        return false;
    if (hasContextualSelection()) {
        // Only the first asset is examined: if three photos are targeted and the first is
        // unadjusted, copying is refused even if the others have adjustments.
        const QList<AssetPtr> assets = assetsToProcessContextual();
        return !assets.isEmpty() && assetIsAdjusted(assets.first());
    }
    // With no contextual selection, the click may have landed on a photo that was already
    // selected, and that photo becomes the source.
    const std::optional<NSIndexPath> path =
        m_outlets.collectionView ? m_outlets.collectionView->contextMenuItemAlreadySelectedIndexPath() : std::nullopt;
    // The index is checked against the filtered result before use; with 10 photos, 0 to 9 pass and
    // 10 is refused.
    if (!path || !m_filteredFetchResult || path->item < 0 || path->item >= m_filteredFetchResult->count())
        return false;
    const AssetPtr asset = m_filteredFetchResult->objectAtIndex(path->item);
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    // For the photo being edited either source is enough: the window reporting that it can copy,
    // or the asset already counting as adjusted.
    if (viewer && viewer->editing() && asset && NSObject::isEqual(asset.get(), viewer->currentEditedAsset().get()))
        return (window && window->canCopyAdjustments()) || assetIsAdjusted(asset);
    return assetIsAdjusted(asset);
}

bool MacCollectionViewController::validatePasteAdjustmentsForMenuItem(NSMenuItem* item, bool contextualMenu)
{
    ShellServices* shell = ShellServices::installed();
    // An empty clipboard disables pasting whatever is selected.
    if (!shell || shell->clipboardAdjustments().isEmpty())
        return false;
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    WindowControllerServices* window = m_outlets.documentController;
    const bool editing = viewer && viewer->editing();
    bool currentOnly = false;
    qint64 c = selectionCountIfEditing(editing, contextualMenu, &currentOnly);
    // A primary-only item counts 1 or 0, but not when currentOnly is set, where the count from the
    // editing state stands.
    if (isPrimaryOnlyMenuItem(item) && !currentOnly)
        c = m_primarySelectionAsset ? 1 : 0;
    // From the main menu the window has to agree as well as the count being nonzero. The
    // contextual path asks the window only when the edited photo is the sole target.
    if (!contextualMenu)
        return c != 0 && window && window->canPasteAdjustments();
    if (!editing)
        return c > 0;
    const NSIndexPathSet set = selectionIfEditing(editing, true);
    // A single target has to be compared with the edited photo. With 4 targets the paste is
    // allowed without asking the window.
    if (set.size() != 1)
        return true;
    const long index = set.begin()->item;
    const AssetPtr asset = m_filteredFetchResult && index >= 0 && index < m_filteredFetchResult->count()
                               ? m_filteredFetchResult->objectAtIndex(index)
                               : nullptr;
    if (!asset)
        return true;
    if (NSObject::isEqual(asset.get(), viewer->currentEditedAsset().get()))
        return window && window->canPasteAdjustments();
    return true;
}

bool MacCollectionViewController::validateRatingMenu(NSMenu* menu, bool contextual)
{
    // The asset is resolved here, so callers pass only the menu and the flag. With no asset the
    // rating is taken as 0, which ticks an entry tagged 0 while the result still disables the
    // item.
    const AssetPtr asset = contextual ? contextualPrimarySelectionAsset() : m_primarySelectionAsset;
    const qint64 rating = asset ? PHAssetOV::rating(asset) : 0;
    if (menu)
        for (const NSMenuItemPtr& entry : menu->itemArray())
            entry->setState(entry->tag() == rating ? NSControlStateValueOn : NSControlStateValueOff);
    return asset != nullptr;
}

bool MacCollectionViewController::validateFlagMenuItem(NSMenuItem* item, bool contextual)
{
    const AssetPtr asset = contextual ? contextualPrimarySelectionAsset() : m_primarySelectionAsset;
    // The title names what the command will do next, so a flagged photo reads Unflag. With no
    // asset it falls back to Flag and the item is disabled.
    setTitleKey(item, asset && PHAssetOV::flagged(asset) ? QStringLiteral("Unflag") : QStringLiteral("Flag"));
    return asset != nullptr;
}

bool MacCollectionViewController::validateFavoriteMenuItem(NSMenuItem* item, bool contextual)
{
    const AssetPtr asset = contextual ? contextualPrimarySelectionAsset() : m_primarySelectionAsset;
    // URL assets are refused before the title changes, so the item keeps its earlier text.
    if (asset && isURLAsset(asset))
        return false;
    if (asset && asset->isFavorite()) {
        setTitleKey(item, QStringLiteral("Remove from Favorites"));
        return true;
    }
    setTitleKey(item, QStringLiteral("Add to Favorites"));
    return asset != nullptr;
}

bool MacCollectionViewController::validateTagsMenu(NSMenu* menu, bool contextual)
{
    // Library windows stop here, before the tag menu is touched.
    if (m_outlets.documentController && m_outlets.documentController->forPhotosLibrary())
        return false;
    const AssetPtr asset = contextual ? contextualPrimarySelectionAsset() : m_primarySelectionAsset;
    // Only one asset is passed on, even with several photos selected, so the tag states describe
    // that photo alone. Both sets stay empty when there is none.
    QSet<QString> set, mixed;
    if (asset)
        tagsForAssets(QList<AssetPtr>{asset}, &set, &mixed);
    if (!menu)
        return false;
    FinderTagsManager::sharedManager().updateTagsMenu(menu, this, SEL("changeTags:"), asset != nullptr, set, mixed);
    // The entries are counted after the refill. A missing asset does not disable the menu by
    // itself; it is passed to the tags manager as a false flag.
    return menu->numberOfItems() > 0;
}

MacCollectionViewController::AssetPtr MacCollectionViewController::contextualMenuSelectedPrimaryAsset() const
{
    // Returns the photo under the contextual click only if it was already selected and is the one
    // open in the editor; every other case gives null.
    const std::optional<NSIndexPath> path =
        m_outlets.collectionView ? m_outlets.collectionView->contextMenuItemAlreadySelectedIndexPath() : std::nullopt;
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    if (!path || !viewer || !viewer->editing() || !m_filteredFetchResult || path->item < 0
        || path->item >= m_filteredFetchResult->count())
        return nullptr;
    const AssetPtr asset = m_filteredFetchResult->objectAtIndex(path->item);
    // Identity is decided by isEqual, so two separate objects standing for the same photo can
    // still match.
    return asset && NSObject::isEqual(asset.get(), viewer->currentEditedAsset().get()) ? asset : nullptr;
}

void MacCollectionViewController::toolbarShouldUpdateNotification(const NSNotification&)
{
    // Toolbar items are tested for null first, since some may not have been created. Each one is
    // then enabled or disabled by its own validation.
    for (const NSToolbarItemPtr& item : {m_filterToolbarItem, m_viewerToolbarItem, m_thumbnailSizeToolbarItem,
                                         m_showHideThumbnailsToolbarItem, m_flagToolbarItem, m_favoriteToolbarItem,
                                         m_ratingToolbarItem, m_tagToolbarItem, m_sortToolbarItem})
        if (item)
            item->setEnabled(validateToolbarItem(item.get()));
}
