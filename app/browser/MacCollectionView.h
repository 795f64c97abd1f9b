#pragma once

#include "platform/appkit/NSCollectionView.h"

#include "app/browser/MacCollectionViewItem.h"

#include <memory>
#include <optional>

class MacCollectionViewControllerOperations;

/// The thumbnail grid's view. It keeps no selection logic: keys and clicks become requests
/// to the controller. It knows what only the view can: the item under the pointer and
/// whether the click hit its image, how many items fit a row, the right-clicked item (the
/// contextual selection) and a saved copy of its selection.
///
/// All index paths are in section 0. Main thread only.
class MacCollectionView : public NSCollectionView {
    LM_RESPONDER(MacCollectionView, NSCollectionView)
public:
    explicit MacCollectionView(const NSRect& frame = {});
    ~MacCollectionView() override;

    MacCollectionViewControllerOperations* controller() const { return m_controller; }
    void setController(MacCollectionViewControllerOperations* controller) { m_controller = controller; }

    /// None: no contextual selection (or the right-clicked item was selected); empty: the
    /// right click hit no item.
    const std::optional<NSIndexPathSet>& contextMenuItemIndexPathSet() const { return m_contextSet; }
    const std::optional<NSIndexPath>& contextMenuItemAlreadySelectedIndexPath() const { return m_contextSelected; }
    int thumbnailSizeTag() const { return m_thumbnailSizeTag; }
    void setThumbnailSizeTag(int tag) { m_thumbnailSizeTag = tag; }
    /// The last selection the view applied.
    const NSIndexPathSet& savedSelectionIndexPathSet() const { return m_savedSelection; }

    void selectItemsAtIndexPaths(const NSIndexPathSet& paths, unsigned scrollPosition) override;
    void deselectItemsAtIndexPaths(const NSIndexPathSet& paths) override;
    void setSelectionIndexPaths(const NSIndexPathSet& paths) override;
    void insertItemsAtIndexPaths(const NSIndexPathSet& paths) override;
    void deleteItemsAtIndexPaths(const NSIndexPathSet& paths) override;
    /// Drops paths at or beyond the current count; nothing for an empty grid.
    void reloadItemsAtIndexPaths(const NSIndexPathSet& paths) override;
    bool isCompatibleWithResponsiveScrolling() const override { return false; }
    bool becomeFirstResponder() override;
    void viewDidEndLiveResize() override;

    /// Starts making the pictures of thumbnails about to come into view, at the size the cells
    /// on view show theirs.
    void prepareImagesAhead(const std::vector<CGImageRef>& thumbnails);
    const MacCollectionViewItem::ImagePreparation& imagePreparation() const { return *m_imagePreparation; }
    void updateSelectionAppearance();
    void scrollSelectionIntoView();
    /// Items that fit one row; 0 for an empty grid and for sizes that fit none.
    long itemsPerRow() const;
    void selectAll(NSObject* sender);
    void deselectAll(NSObject* sender) override;
    void clearContextualSelection();
    void openImageInNewTab(NSObject* sender);

    void keyDown(NSEvent* event) override;
    void mouseDown(NSEvent* event) override;
    void mouseUp(NSEvent* event) override;
    std::shared_ptr<NSMenu> menuForEvent(NSEvent* event) override;

    /// The item whose image area holds `point` (view coordinates).
    std::optional<NSIndexPath> imageHitAtPoint(const NSPoint& point) const;

protected:
    /// New cells get their pictures at the size they show them, each started on the worker
    /// threads as it is placed and all shown once the pass has placed the last.
    void willDisplayItem(NSCollectionViewItem* item) override;
    void willDisplayItems(const std::vector<NSCollectionViewItem*>& items) override;

private:
    void refreshSavedSelection();
    /// The selection grown towards `target` as Shift does; it never shrinks.
    NSIndexPathSet extendedSelection(long target) const;
    long itemCount() const;

    MacCollectionViewControllerOperations* m_controller = nullptr;
    std::optional<NSIndexPathSet> m_contextSet;
    std::optional<NSIndexPath> m_contextSelected;
    int m_thumbnailSizeTag = 2;
    NSIndexPathSet m_savedSelection;
    std::unique_ptr<MacCollectionViewItem::ImagePreparation> m_imagePreparation;
};
