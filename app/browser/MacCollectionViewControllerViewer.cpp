/*
 * Connects the grid to the viewer and the sidebar: the space bar zooms or toggles the viewer, a
 * double click opens a photo, folder or new tab, and a cell can be scrolled to the centre.
 * Scrolling and some follow-up steps run later on the main queue, and those callbacks read the
 * outlets again when they fire, because the state may have changed during the delay.
 */
#include "app/browser/MacCollectionViewController.h"

#include "app/browser/GridSupport.h"
#include "app/browser/MacCollectionView.h"
#include "app/browser/MacCollectionViewItem.h"
#include "app/shell/document/SidebarServices.h"
#include "app/shell/document/ViewerServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSToolbarItem.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHFetchResult.h"

namespace {

constexpr unsigned kCentred =
    NSCollectionViewScrollPositionCenteredVertically | NSCollectionViewScrollPositionCenteredHorizontally;

bool isFolder(const MacCollectionViewController::AssetPtr& asset)
{
    // The static cast is unchecked, so the isURLAsset test must come before it.
    return asset && isURLAsset(asset) && std::static_pointer_cast<PHURLAsset>(asset)->isDirectory();
}

} // namespace

void MacCollectionViewController::handleSpaceBarPressed()
{
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    // Zooming happens at once, but only with the preference on and an image showing. Otherwise the
    // viewer is toggled after 0.2 seconds.
    if (NSUserDefaults::standardUserDefaults().boolForKey(QStringLiteral("spaceBarZoomsIn")) && viewer
        && viewer->imageViewVisible()) {
        toggleZoomToActualSize();
        return;
    }
    grid::afterOnMainQueue(0.2, m_alive, [this] { viewerToolbarItemPressed(this); });
}

void MacCollectionViewController::toggleZoomToActualSize()
{
    if (m_outlets.viewerEditViewController)
        m_outlets.viewerEditViewController->zoomToActualSize(this);
}

void MacCollectionViewController::doubleClick(NSEvent* event)
{
    bool activate = true;
    const bool command = event && (event->modifierFlags() & NSEventModifierFlagCommand);
    // Command alone opens the new tab active; Command with Shift opens it in the background.
    // Without Command the flag is not used.
    if (command)
        activate = !(event->modifierFlags() & NSEventModifierFlagShift);

    MacCollectionView* grid = m_outlets.collectionView;
    const FetchResultPtr shown = m_filteredFetchResult;
    AssetPtr asset;
    // With an event, the photo is found from the click position, and a click on empty space leaves
    // the asset null. Without an event, the current selection is used.
    if (event) {
        NSIndexPath path;
        if (grid && shown && grid->indexPathForItemAtPoint(grid->convertPointFromView(event->locationInWindow(), nullptr), &path)
            && path.item >= 0 && path.item < shown->count())
            asset = shown->objectAtIndex(path.item);
    } else {
        asset = m_currentlySelectedAsset;
    }

    SidebarServices* sidebar = m_outlets.commonBrowser;
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    if (isFolder(asset)) {
        const QUrl url = std::static_pointer_cast<PHURLAsset>(asset)->url();
        if (command) {
            if (sidebar)
                sidebar->openNewTabForFolderURL(url, activate);
        } else if (m_currentSelectionIsDirectory && sidebar) {
            // The sidebar moves to the folder first; the jump to its first image or selection
            // follows half a second later.
            sidebar->selectSubItemAtURL(url);
            grid::afterOnMainQueue(0.5, m_alive, [this] {
                if (m_outlets.commonBrowser)
                    m_outlets.commonBrowser->goToFirstImageOrSelectionOfCurrentItem();
            });
        }
    } else if (asset) {
        if (command) {
            if (sidebar)
                sidebar->openNewTabForGridAsset(asset, activate);
        } else {
            // The selection is updated before the viewer loads and toggles, and the primary
            // selection is read only when the delayed scroll runs.
            setCurrentlySelectedAsset(asset);
            if (viewer) {
                viewer->loadImageIntoViewer(asset);
                viewer->toggleImageViewer();
            }
            grid::afterOnMainQueue(0.1, m_alive, [this] {
                MacCollectionView* g = m_outlets.collectionView;
                if (g && m_primarySelection)
                    g->animator().scrollToItemsAtIndexPaths({*m_primarySelection}, kCentred);
            });
        }
    }
    // The button state is read after the toggle above, so it shows the new visibility.
    if (m_outlets.viewerToolbarItem)
        if (auto* button = dynamic_cast<NSButton*>(m_outlets.viewerToolbarItem->view()))
            button->setState(viewer && viewer->imageViewVisible() ? NSControlStateValueOn : NSControlStateValueOff);
    postToolbarShouldUpdate();
}

void MacCollectionViewController::scrollIndexPathIntoView(const NSIndexPath& path)
{
    MacCollectionView* grid = m_outlets.collectionView;
    if (!grid || path.item < 0 || path.item >= grid->numberOfItemsInSection(0))
        return;
    const qint64 h = m_thumbnailHeight;
    // Multiplying before dividing keeps integer precision: a height of 100 gives 133, not 132.
    const double width = MacCollectionViewItem::computeCellSize({double(h * 4 / 3), double(h)}).width;
    if (NSCollectionViewItem* item = grid->itemAtIndexPath(path); item && item->view()) {
        NSRect frame = item->view()->frame();
        // A cell cut off by less than a fifth of its width on either side is in view enough.
        frame.origin.x += 0.2 * width;
        // With a width of 200, a frame spanning 100 to 300 shrinks to 140 to 260. Height is not
        // trimmed, so a cell cut off at the top or bottom still scrolls.
        frame.size.width -= 0.4 * width;
        const NSRect visible = grid->visibleRect();
        if (frame.origin.x >= visible.origin.x && frame.origin.y >= visible.origin.y
            && frame.origin.x + frame.size.width <= visible.origin.x + visible.size.width
            && frame.origin.y + frame.size.height <= visible.origin.y + visible.size.height)
            return;
    }
    grid::afterOnMainQueue(0.2, m_alive, [this, path] {
        if (m_outlets.collectionView)
            m_outlets.collectionView->scrollToItemsAtIndexPaths({path}, kCentred);
    });
}
