/*
 * Holds the controller's authority over what is selected in the grid and which selected item is
 * the primary one. Keyboard moves and restored selections end in realSelectIndexPath, which
 * updates the grid, the primary item and the stored selection and then calls
 * didSelectItemsAtIndexPaths, where the viewer is loaded and observers are notified. Clicks arrive
 * through the grid's should-select and did-select calls, linked by the flag m_callSelectionPath.
 * While the viewer is editing, a change of photo is postponed until the viewer agrees to leave its
 * edit. Index paths are checked against the filtered result, which may shrink while a selection
 * still refers to it.
 */
#include "app/browser/MacCollectionViewController.h"

#include "app/browser/GridSupport.h"
#include "app/browser/MacCollectionView.h"
#include "app/library/CollectionSelection.h"
#include "app/shell/document/SidebarServices.h"
#include "app/shell/document/ViewerServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/render/PrefetchController.h"
#include "platform/display/CAAnimation.h"
#include "platform/photos/PHFetchResult.h"

#include <QHash>
#include <algorithm>

namespace {

using grid::afterOnMainQueue;
using grid::kItemSelectionChangedNotification;

} // namespace

// ---- queries ------------------------------------------------------------------------------------

// Counted in place: menu validation asks for it once per item.
qint64 MacCollectionViewController::selectionCount() const
{
    return m_outlets.collectionView ? qint64(m_outlets.collectionView->savedSelectionIndexPathSet().size()) : 0;
}

std::optional<NSIndexPathSet> MacCollectionViewController::contextSelectionIndexPathSet() const
{
    return m_outlets.collectionView ? m_outlets.collectionView->contextMenuItemIndexPathSet() : std::nullopt;
}

// The contextual set has three states: absent, present but empty, and filled. This one asks for
// the middle state, so an absent set gives false here and in hasContextualSelection alike.
bool MacCollectionViewController::hasEmptyContextualSelection() const
{
    const auto set = contextSelectionIndexPathSet();
    return set && set->empty();
}

bool MacCollectionViewController::hasContextualSelection() const
{
    const auto set = contextSelectionIndexPathSet();
    return set && !set->empty();
}

qint64 MacCollectionViewController::contextualCount() const
{
    const auto set = contextSelectionIndexPathSet();
    return set ? qint64(set->size()) : 0;
}

// Prefers the item that was already selected when the context menu opened, and otherwise takes the
// first of the contextual set.
MacCollectionViewController::AssetPtr MacCollectionViewController::contextualPrimarySelectionAsset() const
{
    const FetchResultPtr shown = m_filteredFetchResult;
    if (!shown || !m_outlets.collectionView)
        return nullptr;
    std::optional<NSIndexPath> path = m_outlets.collectionView->contextMenuItemAlreadySelectedIndexPath();
    if (!path)
        if (const auto set = contextSelectionIndexPathSet(); set && !set->empty())
            path = *set->begin();
    // Out-of-range paths answer none rather than reading past the list.
    if (!path || path->item < 0 || path->item >= shown->count())
        return nullptr;
    return shown->objectAtIndex(path->item);
}

// Resolves the saved selection to assets and, on request, reports the highest index among them:
// items 2, 5 and 9 of a list of 12 give 9. An answer of 0 can mean the first item or nothing at
// all, so the returned list has to be checked for emptiness.
QList<MacCollectionViewController::AssetPtr> MacCollectionViewController::currentlySelectedAssetsSetAndLastItem(
    quint64* lastItem) const
{
    if (lastItem)
        *lastItem = 0;
    QList<AssetPtr> assets;
    const FetchResultPtr shown = m_filteredFetchResult;
    if (!shown || !m_outlets.collectionView)
        return assets;
    const qsizetype count = shown->count();
    for (const NSIndexPath& path : m_outlets.collectionView->savedSelectionIndexPathSet()) {
        if (path.item < 0 || path.item >= count)
            continue;
        if (AssetPtr asset = shown->objectAtIndex(path.item)) {
            assets.append(asset);
            if (lastItem && quint64(path.item) > *lastItem)
                *lastItem = quint64(path.item);
        }
    }
    return assets;
}

// Selects the same photos again after the list has changed, finding them by identifier because
// their indices may have moved. Photos no longer in the list drop out of the selection.
void MacCollectionViewController::preserveSelection(const QList<AssetPtr>& assets, const AssetPtr& primaryAsset,
                                                    qint64 primaryItemIndex)
{
    if (assets.isEmpty() || !primaryAsset)
        return;
    const FetchResultPtr shown = m_filteredFetchResult;
    const qint64 n = shown ? shown->count() : 0;
    // A folder's result already maps identifiers to places; others are mapped here.
    QHash<QString, qsizetype> built;
    // A pointer spares copying the folder's dictionary. It stays valid after the branch ends
    // because shown keeps the fetch result alive.
    const QHash<QString, qsizetype>* items = &built;
    if (auto files = std::dynamic_pointer_cast<PHURLFetchResult>(shown)) {
        items = &files->identifierIndexDict();
    } else {
        built.reserve(n);
        for (qint64 i = 0; i < n; ++i)
            if (const AssetPtr asset = shown->objectAtIndex(i))
                built.insert(asset->localIdentifier(), qsizetype(i));
    }
    NSIndexPathSet selection;
    for (const AssetPtr& asset : assets)
        if (asset)
            if (const auto found = items->constFind(asset->localIdentifier()); found != items->constEnd())
                selection.insert({0, long(*found)});
    std::optional<NSIndexPath> primary;
    if (const auto found = items->constFind(primaryAsset->localIdentifier()); found != items->constEnd()) {
        primary = NSIndexPath{0, long(*found)};
    } else if (n > 0) {
        // The photo now where the vanished block began, or the last one past the end.
        const quint64 c = quint64(primaryItemIndex + 1 - qint64(assets.size()));
        // With the primary at index 7 as the last of three removed photos, c is 7 + 1 - 3 = 5. In
        // a list that now has 20 photos, item 5 becomes primary; in one with 4 it is item 3. An
        // empty list does not get here and leaves no primary.
        primary = NSIndexPath{0, c < quint64(n) ? long(c) : long(n - 1)};
        selection.insert(*primary);
    }
    // Goes around selectIndexPaths and thus around its check for a running edit.
    realSelectIndexPath(selection, primary, NSCollectionViewScrollPositionNone);
}

// Stores the path as given but sets the asset just when the path lies within the list, so code
// that needs the photo must test the asset. The viewer and the stored CollectionSelection are not
// touched; callers see to those.
void MacCollectionViewController::setPrimarySelection(const std::optional<NSIndexPath>& path)
{
    m_primarySelection = path;
    const FetchResultPtr shown = m_filteredFetchResult;
    if (path && shown && path->item >= 0 && path->item < shown->count())
        m_primarySelectionAsset = shown->objectAtIndex(path->item);
    else
        m_primarySelectionAsset.reset();
    // Delayed by 0.1 s and bound to m_alive, since the controller may be gone by then.
    afterOnMainQueue(0.1, m_alive, [this] { postToolbarShouldUpdate(); });
}

// Keeps the folder flag in step with the asset, so both must be changed through here; a null asset
// clears it.
void MacCollectionViewController::setCurrentlySelectedAsset(const AssetPtr& asset)
{
    m_currentlySelectedAsset = asset;
    m_currentSelectionIsDirectory =
        asset && isURLAsset(asset) && std::static_pointer_cast<PHURLAsset>(asset)->isDirectory();
}

// ---- applying a selection -----------------------------------------------------------------------

void MacCollectionViewController::selectIndexPaths(const NSIndexPathSet& paths, const std::optional<NSIndexPath>& primary,
                                                   unsigned scrollPosition, bool deselectOthers, bool force)
{
    // The entry point for requests from the grid view. Outside an edit, or when the primary photo
    // stays the same, the selection is applied at once. Otherwise it waits for the viewer, and a
    // missing primary also counts as a change.
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    if (viewer && viewer->editing() && !(primary && m_primarySelection && *primary == *m_primarySelection)) {
        // The primary photo changes only through the viewer's save prompt.
        afterOnMainQueue(0.1, m_alive, [this, paths, primary, scrollPosition] {
            // Read again, because the viewer may have gone away during the delay.
            ViewerServices* v = m_outlets.viewerEditViewController;
            if (!v)
                return;
            const std::weak_ptr<bool> alive = m_alive;
            v->startStopEditing(false, false, false, [this, alive, paths, primary, scrollPosition](bool done) {
                // If the user keeps the edit open, the old selection stays. The weak pointer
                // covers a controller destroyed while the question was pending.
                if (!done || alive.expired())
                    return;
                // deselectOthers need not be carried along, since realSelectIndexPath itself
                // deselects whatever is not in paths.
                realSelectIndexPath(paths, primary, scrollPosition);
                afterOnMainQueue(0.2, m_alive, [this] {
                    if (m_outlets.viewerEditViewController)
                        m_outlets.viewerEditViewController->editToolbarItemPressed(nullptr);
                });
            });
        });
        return;
    }
    if (deselectOthers && m_outlets.collectionView) {
        // Gathered into a separate set first, because deselecting changes the selection being
        // walked.
        NSIndexPathSet others;
        for (const NSIndexPath& p : m_outlets.collectionView->selectionIndexPaths())
            if (!paths.count(p))
                others.insert(p);
        m_outlets.collectionView->deselectItemsAtIndexPaths(others);
    }
    realSelectIndexPath(paths, primary, scrollPosition, force);
}

// Makes paths the grid's whole selection and primary its main item. The order matters: items that
// leave are deselected, the primary is set, the new cells are filled and selected, and then the
// viewer follows. Without a grid nothing happens, not even to the stored selection.
void MacCollectionViewController::realSelectIndexPath(const NSIndexPathSet& paths, const std::optional<NSIndexPath>& primary,
                                                      unsigned scrollPosition, bool force)
{
    MacCollectionView* grid = m_outlets.collectionView;
    if (!grid)
        return;
    const long count = grid->numberOfItemsInSection(0);
    NSIndexPathSet leaving;
    // Old paths at or beyond the current count are left out, as there is no item left to deselect
    // or reload.
    for (const NSIndexPath& p : grid->selectionIndexPaths())
        if (!paths.count(p) && p.item < count)
            leaving.insert(p);
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    if (force || !leaving.empty()) {
        grid->deselectItemsAtIndexPaths(leaving);
        grid->reloadItemsAtIndexPaths(leaving);
    }
    // Must come before the call to didSelectItemsAtIndexPaths, which reads m_primarySelection to
    // decide which photo the viewer loads.
    primarySelectionChanged(primary, force);
    grid->reloadItemsAtIndexPaths(paths);
    grid->selectItemsAtIndexPaths(paths, scrollPosition);
    didSelectItemsAtIndexPaths(grid, paths);
    CATransaction::setDisableActions(false);
    CATransaction::commit();
    const std::shared_ptr<CollectionSelection> selection = collectionSelection(true);
    // Saved in the shared selection object as well, next to the primary that
    // primarySelectionChanged stores there.
    if (selection)
        selection->setSelectionArray(QList<NSIndexPath>(paths.begin(), paths.end()));
    grid->clearContextualSelection();
    updateStatusBar();
}

// Changes the primary item and redraws the one that loses the role. Loading the new photo is left
// to didSelectItemsAtIndexPaths; clearing the viewer when there is no primary happens here. In
// single-file edit mode the primary stays fixed.
void MacCollectionViewController::primarySelectionChanged(const std::optional<NSIndexPath>& path, bool force)
{
    if (m_outlets.documentController && m_outlets.documentController->singleFileEditMode())
        return;
    // Copied before setPrimarySelection overwrites the member, since the old cell is still needed
    // for its reload.
    const std::optional<NSIndexPath> old = m_primarySelection;
    MacCollectionView* grid = m_outlets.collectionView;
    const bool same = path && old && *path == *old;
    // Skipped when the path is unchanged and not forced. Going from no primary to no primary does
    // enter, so the viewer is cleared again in that case.
    if (!(path && old && !force && same)) {
        if (force || path != old) {
            // A negative item is treated as no selection.
            setPrimarySelection(path && path->item >= 0 ? path : std::nullopt);
            if (const std::shared_ptr<CollectionSelection> selection = collectionSelection(true))
                selection->setPrimarySelection(m_primarySelection);
            // The list may have shrunk since the old primary was set, hence the check against the
            // current count.
            if (old && grid && old->item < grid->numberOfItemsInSection(0))
                grid->reloadItemsAtIndexPaths({*old});
        }
        if (!path) {
            setCurrentlySelectedAsset(nullptr);
            if (m_outlets.viewerEditViewController)
                m_outlets.viewerEditViewController->loadImageIntoViewer(nullptr);
            NSNotificationCenter::defaultCenter().postNotificationName(kItemSelectionChangedNotification, windowObject());
        }
    }
    if (grid)
        grid->clearContextualSelection();
}

// The variant for a user's own selection: it also stops the prefetch in progress, which the
// two-argument form leaves running.
void MacCollectionViewController::primarySelectionChanged(const std::optional<NSIndexPath>& path)
{
    primarySelectionChanged(path, false);
    cancelCurrentPrefetch();
}

void MacCollectionViewController::cancelCurrentPrefetch()
{
    if (!m_prefetchAsset)
        return;
    if (m_prefetchController)
        m_prefetchController->cancelAsset(m_prefetchAsset);
    // Forgotten even without a prefetch controller, so that a later call does not cancel the same
    // asset twice.
    m_prefetchAsset.reset();
}

// Called before the grid applies a click. Raising the flag tells the following
// didSelectItemsAtIndexPaths that the change came from the user and that the primary still has to
// be worked out.
NSIndexPathSet MacCollectionViewController::shouldSelectItemsAtIndexPaths(NSCollectionView*, const NSIndexPathSet& paths)
{
    m_callSelectionPath = true;
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    if (!viewer || !viewer->editing())
        return paths;
    // During an edit the grid is given its present selection back, so nothing moves yet. The
    // wanted paths are applied later, if the viewer agrees to stop editing.
    afterOnMainQueue(0.1, m_alive, [this, paths] {
        ViewerServices* v = m_outlets.viewerEditViewController;
        if (!v)
            return;
        const std::weak_ptr<bool> alive = m_alive;
        v->startStopEditing(false, false, false, [this, alive, paths](bool done) {
            if (done && !alive.expired())
                realSelectIndexPath(paths, m_primarySelection, NSCollectionViewScrollPositionNone);
        });
    });
    return selectionIndexSet();
}

// Runs in two passes after a click. The first, with the flag raised, settles the primary item and
// refreshes the cells; it then calls itself, and the second pass loads the viewer and posts the
// notification. Calls from realSelectIndexPath normally go straight to the second pass.
void MacCollectionViewController::didSelectItemsAtIndexPaths(NSCollectionView*, const NSIndexPathSet& paths)
{
    MacCollectionView* grid = m_outlets.collectionView;
    if (m_callSelectionPath) {
        // Lowered before the nested call below, which would otherwise recurse without end.
        m_callSelectionPath = false;
        std::optional<NSIndexPath> c = m_primarySelection;
        if (!c && !paths.empty())
            c = *paths.begin();
        // Emptied so that primarySelectionChanged sees a difference even when the same item is
        // chosen, and so stores it again.
        m_primarySelection.reset();
        primarySelectionChanged(c);
        if (grid) {
            grid->reloadItemsAtIndexPaths(grid->selectionIndexPaths());
            grid->selectItemsAtIndexPaths(paths, NSCollectionViewScrollPositionNone);
        }
        didSelectItemsAtIndexPaths(grid, paths);
        return;
    }
    const FetchResultPtr shown = m_filteredFetchResult;
    const long count = shown ? long(shown->count()) : 0;
    std::optional<NSIndexPath> c = m_primarySelection;
    // A primary beyond the list gives way to the first given path, which is then limited to the
    // last item. With 10 items, a primary of 14 and the path 12, c becomes 12 and then 9. With no
    // items the limit gives -1, which the range test below rejects, leaving the asset empty.
    if (!c || c->item >= count)
        c = paths.empty() ? std::nullopt : std::optional<NSIndexPath>(*paths.begin());
    if (c && c->item >= count)
        c = NSIndexPath{0, count - 1};
    AssetPtr asset;
    if (c && c->item >= 0 && c->item < count)
        asset = shown->objectAtIndex(c->item);
    setCurrentlySelectedAsset(asset);
    // A null asset empties the viewer, and the notification then goes out without its "asset"
    // entry.
    if (m_outlets.viewerEditViewController)
        m_outlets.viewerEditViewController->loadImageIntoViewer(asset);
    QVariantMap info;
    if (asset)
        info.insert(QStringLiteral("asset"), QVariant::fromValue(std::static_pointer_cast<NSObject>(asset)));
    NSNotificationCenter::defaultCenter().postNotificationName(kItemSelectionChangedNotification, windowObject(), info);
}

// Dropping the primary on any deselection lets the next didSelectItemsAtIndexPaths choose a new
// one from its paths.
void MacCollectionViewController::didDeselectItemsAtIndexPaths(NSCollectionView*, const NSIndexPathSet&)
{
    setPrimarySelection(std::nullopt);
}

// ---- moving the primary item ------------------------------------------------------------------------

void MacCollectionViewController::updatePrimarySelection(long item, bool extend)
{
    const NSIndexPath target{0, item};
    const unsigned scroll = NSCollectionViewScrollPositionNearestHorizontalEdge | NSCollectionViewScrollPositionCenteredHorizontally;
    const NSIndexPathSet selected = selectionIndexSet();
    if (selected.count(target)) {
        selectIndexPaths(selected, target, scroll, !extend);
    } else if (extend) {
        NSIndexPathSet grown = selected;
        grown.insert(target);
        selectIndexPaths(grown, target, scroll, false);
    } else {
        selectIndexPaths({target}, target, scroll, true);
    }
}

void MacCollectionViewController::goToFirstImageByExtendingSelection(bool extend)
{
    if (m_outlets.collectionView && m_outlets.collectionView->numberOfItemsInSection(0) > 0)
        updatePrimarySelection(0, extend);
}

// Does nothing with fewer than two items, where the first and the last are the same.
void MacCollectionViewController::goToLastImageByExtendingSelection(bool extend)
{
    const long n = m_outlets.collectionView ? m_outlets.collectionView->numberOfItemsInSection(0) : 0;
    if (n >= 2)
        updatePrimarySelection(n - 1, extend);
}

// Needs a primary to start from and stops at the first item without wrapping round; the move to
// the next image stops likewise at the last.
void MacCollectionViewController::goToPreviousImageByExtendingSelection(bool extend)
{
    if (m_primarySelection && assetCount() > 0 && m_primarySelection->item > 0)
        updatePrimarySelection(m_primarySelection->item - 1, extend);
}

void MacCollectionViewController::goToNextImageByExtendingSelection(bool extend)
{
    const long n = m_outlets.collectionView ? m_outlets.collectionView->numberOfItemsInSection(0) : 0;
    if (m_primarySelection && assetCount() > 0 && m_primarySelection->item + 1 < n)
        updatePrimarySelection(m_primarySelection->item + 1, extend);
}

void MacCollectionViewController::goToImageInPreviousRowByExtendingSelection(bool extend)
{
    if (!m_primarySelection || assetCount() == 0 || !m_outlets.collectionView)
        return;
    const long r = m_outlets.collectionView->itemsPerRow();
    // Limited to 0: from item 2 with 5 per row, 2 - 5 = -3 becomes 0, so moving up within the
    // first row lands on the first photo.
    updatePrimarySelection(std::max(m_primarySelection->item - r, 0L), extend);
}

void MacCollectionViewController::goToImageInNextRowByExtendingSelection(bool extend)
{
    if (!m_primarySelection || assetCount() == 0 || !m_outlets.collectionView)
        return;
    const long n = m_outlets.collectionView->numberOfItemsInSection(0);
    // Limited to the last item: from item 9 of 12 with 5 per row, 14 becomes 11, so a short last
    // row is still reached.
    const long t = std::min(m_primarySelection->item + m_outlets.collectionView->itemsPerRow(), n - 1);
    if (t < n)
        updatePrimarySelection(t, extend);
}

void MacCollectionViewController::goToPreviousContainer()
{
    if (m_outlets.commonBrowser)
        m_outlets.commonBrowser->selectPreviousItem();
}

void MacCollectionViewController::goToFirstImage()
{
    // Clearing first matters when the first photo belongs to a larger selection:
    // updatePrimarySelection would otherwise keep all of it and just move the primary.
    if (m_outlets.collectionView)
        m_outlets.collectionView->deselectAll(nullptr);
    goToFirstImageByExtendingSelection(false);
}
