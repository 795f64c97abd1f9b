/*
 * Applies thumbnail sizes, hides or shows the thumbnails, and toggles the viewer. Each size
 * control is reduced to a tag; thumbnailSizePressed applies it to the document, the row height and
 * the grid, lays the grid out again and then brings the pop-ups, slider and toolbar button into
 * line. Hiding runs through the same path under a tag of its own. Hiding the thumbnails can open
 * the viewer and closing the viewer can bring them back, so m_hideThumbnails and the viewer's
 * visibility have to be changed together. Follow-up steps are queued on the main queue with
 * m_alive.
 */
#include "app/browser/MacCollectionViewController.h"

#include "app/browser/GridSupport.h"
#include "app/browser/MacCollectionView.h"
#include "app/browser/MacCollectionViewItem.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/SidebarServices.h"
#include "app/shell/document/ViewerServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "app/workspace/ViewerEditGridViewController.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/appkit/NSActionTable.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSSlider.h"
#include "platform/appkit/NSToolbarItem.h"
#include "platform/display/CAAnimation.h"
#include "platform/photos/PHFetchResult.h"

#include <cmath>

namespace {

// Tags 0 to 4 index the size table. The hide-or-show command shares the same menu, so its tag lies
// just past them and must not be used as a size.
constexpr int kHideShowTag = 5;
constexpr int kDefaultSizeTag = 2;

/// The size tag a sender chose: the pop-up's selected item, the slider's step, a menu item's
/// or a view's own tag.
int chosenTag(NSObject* sender)
{
    // The pop-up and the slider are views themselves, so they have to be tested before the plain
    // NSView case, which would read their own tag instead of the chosen value. A slider at 2.6
    // rounds to 3. A null sender matches no cast and gives the default size.
    if (auto* popup = dynamic_cast<NSPopUpButton*>(sender))
        return int(popup->selectedTag());
    if (auto* slider = dynamic_cast<NSSlider*>(sender))
        return int(std::lround(slider->doubleValue()));
    if (auto* item = dynamic_cast<NSMenuItem*>(sender))
        return int(item->tag());
    if (auto* view = dynamic_cast<NSView*>(sender))
        return int(view->tag());
    return kDefaultSizeTag;
}

NSButton* buttonOf(NSToolbarItem* item) { return item ? dynamic_cast<NSButton*>(item->view()) : nullptr; }

} // namespace

void MacCollectionViewController::registerThumbnailActions(NSActionTable& table)
{
    using C = MacCollectionViewController;
    // These names are what menu items carry as their action: setupThumbnailSizeMenu uses the first
    // one, so both places must spell it alike.
    table.action<C>("thumbnailSizePressed:", &C::thumbnailSizePressed);
    table.action<C>("hideThumbnailsPicked:", &C::hideThumbnailsPicked);
    table.action<C>("hideThumbnails:", &C::hideThumbnails);
    table.action<C>("viewerToolbarItemPressed:", &C::viewerToolbarItemPressed);
    table.action<C>("rebuildThumbnails:", &C::rebuildThumbnails);
    table.action<C>("exportClicked:", &C::exportClicked);
    table.action<C>("exportOriginalClicked:", &C::exportOriginalClicked);
    table.action<C>("copyAdjustments:", &C::copyAdjustments);
}

qint64 MacCollectionViewController::thumbnailHeightForSizeTag(int tag)
{
    // Tag 3 gives 180, while tag 7 is outside the table and gives 120, the height of tag 2.
    static const qint64 heights[] = {60, 80, 120, 180, 240};
    // A stored tag outside the table (a damaged or foreign configuration) gets the new-window size.
    return heights[tag >= 0 && tag <= 4 ? tag : kDefaultSizeTag];
}

void MacCollectionViewController::setupThumbnailSizeMenu(NSMenu& menu, NSResponder* target)
{
    static const char* const titles[] = {"Thumbnail Size Extra Small", "Thumbnail Size Small", "Thumbnail Size Medium",
                                         "Thumbnail Size Large", "Thumbnail Size Extra Large", "Hide Thumbs"};
    // Emptying the menu first lets it be set up again without doubled items. Automatic enabling is
    // turned off, so AppKit does not disable items through validation.
    menu.removeAllItems();
    menu.setAutoenablesItems(false);
    for (int tag = 0; tag <= kHideShowTag; ++tag) {
        // Ctrl+1…9 belong to the tags menu: the sizes take Ctrl+Alt+digit.
        const bool hideShow = tag == kHideShowTag;
        // The digit is one above the tag: tag 0 answers to 1 and tag 4 to 5. The hide-or-show item
        // takes v with Command and Shift instead.
        auto item = std::make_shared<NSMenuItem>(localizedString(QString::fromLatin1(titles[tag])), SEL("thumbnailSizePressed:"),
                                                 hideShow ? QStringLiteral("v") : QString::number(tag + 1));
        item->setKeyEquivalentModifierMask(hideShow ? NSEventModifierFlagCommand | NSEventModifierFlagShift
                                                    : NSEventModifierFlagCommand | NSEventModifierFlagOption);
        item->setTag(tag);
        item->setTarget(target);
        menu.addItem(item);
    }
}

quint64 MacCollectionViewController::thumbnailSizeOffset() const
{
    // The subtraction is done in unsigned 32 bits and then widened. Tag 4 gives 2, but tag 1 gives
    // 4294967295, not -1.
    return quint64(quint32(documentThumbnailSizeTag()) - 2u);
}

// ---- choosing a size ------------------------------------------------------------------------------

void MacCollectionViewController::thumbnailSizePressed(NSObject* sender)
{
    int tag = chosenTag(sender);
    MacCollectionView* grid = m_outlets.collectionView;
    // Hiding leaves the stored size tag alone, so the thumbnails come back at the size they had.
    if (tag == kHideShowTag) {
        doHideThumbnails();
    } else {
        if (tag < 0 || tag > 4)
            tag = kDefaultSizeTag;
        const std::shared_ptr<Document> document =
            m_outlets.documentController ? m_outlets.documentController->document() : nullptr;
        if (document)
            document->setThumbnailSizeTag(tag);
        // Set before updateFilmstripSize runs below, because filmstripHeight computes from this
        // value.
        m_thumbnailHeight = thumbnailHeightForSizeTag(tag);
        // A size chosen while the viewer fills the window brings the strip back.
        if (m_hideThumbnails)
            grid::afterOnMainQueue(0.1, m_alive, [this] { hideThumbnailsPicked(this); });
        if (grid)
            grid->setThumbnailSizeTag(tag);
    }
    updateFilmstripSize();
    NSIndexPathSet selection;
    // With actions disabled, the new layout appears at once instead of animating. Each begin needs
    // its commit, so no early return may be added in between.
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    if (grid) {
        // Taken before the reload, since the selection is put back from this copy later on.
        selection = grid->selectionIndexPaths();
        if (NSCollectionViewLayout* layout = grid->collectionViewLayout())
            layout->invalidateLayout();
        grid->reloadItemsAtIndexPaths(selection);
    }
    CATransaction::commit();
    // Keep the pop-up and the slider telling the same size whichever was used.
    NSPopUpButton* popup = dynamic_cast<NSPopUpButton*>(sender);
    // A pop-up that sent the command is updated first. If it is not the toolbar's own, that one
    // follows for size tags, and its update also moves the slider.
    updateThumbnailSizeMenu(popup ? popup : m_outlets.thumbnailSizePopupMenu, tag);
    if (popup && popup != m_outlets.thumbnailSizePopupMenu && tag != kHideShowTag)
        updateThumbnailSizeMenu(m_outlets.thumbnailSizePopupMenu, tag);
    // Selects the items again once the reload has had time to settle, and scrolls them to the
    // centre. The selection is captured by value, and the outlet is checked again because it may
    // have been cleared by then.
    grid::afterOnMainQueue(0.1, m_alive, [this, selection] {
        if (m_outlets.collectionView)
            m_outlets.collectionView->selectItemsAtIndexPaths(selection, NSCollectionViewScrollPositionCenteredHorizontally);
    });
    updateThumbnailToolbarButton();
}

void MacCollectionViewController::doHideThumbnails()
{
    // The flag is flipped, not set, so one command both hides and shows. If hiding would leave
    // neither grid nor viewer, the viewer is toggled a moment later.
    m_hideThumbnails = !m_hideThumbnails;
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    // The window always shows the grid or the viewer.
    if (m_hideThumbnails && !(viewer && viewer->imageViewVisible()))
        grid::afterOnMainQueue(0.1, m_alive, [this] { viewerToolbarItemPressed(nullptr); });
}

void MacCollectionViewController::hideThumbnailsPicked(NSObject*)
{
    // chosenTag reads the pop-up's selected item, so the hide-or-show item must be selected before
    // the pop-up is passed on as sender. Without a pop-up, a temporary menu item carries the tag;
    // it may live on the stack because the queued steps do not capture the sender.
    NSPopUpButton* popup = m_outlets.thumbnailSizePopupMenu;
    if (popup) {
        popup->selectItemWithTag(kHideShowTag);
        thumbnailSizePressed(popup);
    } else {
        NSMenuItem hideShow;
        hideShow.setTag(kHideShowTag);
        thumbnailSizePressed(&hideShow);
    }
    updateThumbnailToolbarButton();
}

void MacCollectionViewController::updateThumbnailSizeMenu(NSPopUpButton* menu, int tag)
{
    if (!menu)
        return;
    // For a size, exactly the items with that tag are ticked and the others cleared. The
    // hide-or-show command skips this, so the current size keeps its tick.
    if (tag != kHideShowTag)
        for (long i = 0; i < menu->numberOfItems(); ++i)
            if (NSMenuItem* item = menu->itemAtIndex(i)) {
                const bool chosen = item->tag() == tag;
                item->setState(chosen ? NSControlStateValueOn : NSControlStateValueOff);
                if (chosen) {
                    menu->selectItem(item);
                    menu->setTitle(item->title());
                }
            }
    // The title names what the next click will do, so it reads "Show Thumbs" while they are
    // hidden.
    if (NSMenuItem* hideShow = menu->menu() ? menu->menu()->itemWithTag(kHideShowTag) : nullptr)
        hideShow->setTitle(localizedString(m_hideThumbnails ? QStringLiteral("Show Thumbs") : QStringLiteral("Hide Thumbs")));
    // The pop-up goes on naming the size after the hide-or-show command ran.
    if (tag == kHideShowTag)
        menu->selectItemWithTag(documentThumbnailSizeTag());
    // Only the toolbar's pop-up drives the slider, and the hide-or-show tag is kept from it
    // because it is not a size.
    if (menu == m_outlets.thumbnailSizePopupMenu && m_outlets.thumbnailSizeSlider && tag != kHideShowTag)
        m_outlets.thumbnailSizeSlider->setDoubleValue(tag);
}

void MacCollectionViewController::updateThumbnailToolbarButton()
{
    NSToolbarItem* item = m_outlets.showHideThumbnailsToolbarItem;
    if (!item)
        return;
    // The button is on while the thumbnails are shown, the reverse of m_hideThumbnails.
    if (NSButton* button = buttonOf(item))
        button->setState(m_hideThumbnails ? NSControlStateValueOff : NSControlStateValueOn);
    const QString name = m_hideThumbnails ? QStringLiteral("toolbar_hideThumbnails_selected") : QStringLiteral("toolbar_hideThumbnails");
    const bool selected = !m_hideThumbnails;
    // Without a browser, or when it answers an empty name, the plain name is used. If no such
    // image exists, the item keeps its present picture.
    const QString image = m_outlets.commonBrowser ? m_outlets.commonBrowser->toolbarImageNamed(name, selected) : name;
    if (NSImagePtr picture = NSImage::imageNamed(image.isEmpty() ? name : image))
        item->setImage(picture);
}

// ---- the viewer and the strip ---------------------------------------------------------------------

void MacCollectionViewController::toggleViewer()
{
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    if (viewer) {
        // The asset is loaded before the toggle, so a viewer that opens already has the current
        // photo. Folders are not loaded.
        if (!m_currentSelectionIsDirectory && m_currentlySelectedAsset)
            viewer->loadImageIntoViewer(m_currentlySelectedAsset);
        viewer->toggleImageViewer();
    }
    postToolbarShouldUpdate();
    // Closing the viewer always brings back the grid.
    if (m_hideThumbnails && !(viewer && viewer->imageViewVisible())) {
        setHideThumbnails(false);
        updateFilmstripSize();
    }
    updateThumbnailSizeMenu(m_outlets.thumbnailSizePopupMenu, documentThumbnailSizeTag());
    updateThumbnailToolbarButton();
}

void MacCollectionViewController::viewerToolbarItemPressed(NSObject*)
{
    // The toggle must come first, as the button state is read from the viewer's new visibility.
    toggleViewer();
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    if (NSButton* button = buttonOf(m_outlets.viewerToolbarItem))
        button->setState(viewer && viewer->imageViewVisible() ? NSControlStateValueOn : NSControlStateValueOff);
    // Visibility is checked again after the delay, because the viewer may have been closed in the
    // meantime.
    grid::afterOnMainQueue(0.2, m_alive, [this] {
        ViewerServices* v = m_outlets.viewerEditViewController;
        if (v && v->imageViewVisible())
            centrePrimaryItemAnimated();
    });
}

void MacCollectionViewController::centrePrimaryItemAnimated()
{
    MacCollectionView* grid = m_outlets.collectionView;
    // The primary path may be out of date after the contents shrank, so it is checked against the
    // current item count before scrolling.
    if (grid && m_primarySelection && m_primarySelection->item < grid->numberOfItemsInSection(0))
        grid->animator().scrollToItemsAtIndexPaths({*m_primarySelection},
                                                   NSCollectionViewScrollPositionCenteredVertically
                                                       | NSCollectionViewScrollPositionCenteredHorizontally);
}

void MacCollectionViewController::setFilmstripMode(bool mode)
{
    // An unchanged mode returns early, which spares the grid a new layout and a scroll.
    if (mode == m_filmstripMode)
        return;
    m_filmstripMode = mode;
    MacCollectionView* grid = m_outlets.collectionView;
    NSCollectionViewLayout* layout = grid ? grid->collectionViewLayout() : nullptr;
    // Only a flow layout has a scroll direction to change. Other layouts are still invalidated,
    // and the mode is recorded either way.
    if (auto* flow = dynamic_cast<NSCollectionViewFlowLayout*>(layout))
        flow->setScrollDirection(mode ? NSCollectionViewScrollDirectionHorizontal : NSCollectionViewScrollDirectionVertical);
    updateFilmstripSize();
    if (layout)
        layout->invalidateLayout();
    grid::afterOnMainQueue(0.1, m_alive, [this] { centrePrimaryItemAnimated(); });
}

int MacCollectionViewController::filmstripHeight() const
{
    // The cell is asked for at 4:3 in whole numbers: height 120 gives width 160, height 80 gives
    // 106. Section insets are added if there is a flow layout, then the status bar if present. The
    // sum is cut to whole units before and after the status bar, so 160.6 and 22.5 give 182.
    const qint64 h = m_thumbnailHeight;
    const CGSize cell = MacCollectionViewItem::computeCellSize({double(h * 4 / 3), double(h)});
    double strip = cell.height;
    if (m_outlets.collectionView)
        if (auto* flow = dynamic_cast<NSCollectionViewFlowLayout*>(m_outlets.collectionView->collectionViewLayout()))
            strip += flow->sectionInset().top + flow->sectionInset().bottom;
    double total = std::trunc(strip);
    if (m_outlets.bottomStatusView)
        total += m_outlets.bottomStatusView->bounds().size.height;
    return int(std::trunc(total));
}

void MacCollectionViewController::updateFilmstripSize()
{
    if (m_outlets.viewerEditGridViewController)
        m_outlets.viewerEditGridViewController->filmstripSizeChanged(this);
}

// ---- tabs -------------------------------------------------------------------------------------------

void MacCollectionViewController::openImageInNewTab(const NSIndexPath& path, bool activateTab)
{
    // The path may come from an earlier state of the grid, so it is checked against the current
    // result. Only its item number is used.
    const FetchResultPtr shown = m_filteredFetchResult;
    SidebarServices* sidebar = m_outlets.commonBrowser;
    if (!shown || !sidebar || path.item < 0 || path.item >= shown->count())
        return;
    const AssetPtr asset = shown->objectAtIndex(path.item);
    // A folder opens by its URL; a file that is not a folder takes the same route as a library
    // asset.
    if (isURLAsset(asset) && std::static_pointer_cast<PHURLAsset>(asset)->isDirectory())
        sidebar->openNewTabForFolderURL(std::static_pointer_cast<PHURLAsset>(asset)->url(), activateTab);
    else if (asset)
        sidebar->openNewTabForGridAsset(asset, activateTab);
}
