#pragma once

#include "platform/appkit/NSClipView.h"
#include "platform/appkit/NSTableView.h"
#include "platform/appkit/NSViewController.h"
#include "platform/foundation/NSIndexSet.h"

#include <map>
#include <set>
#include <vector>

class NSCollectionView;
class NSCollectionViewLayout;
class NSImageView;
class NSTextField;

struct NSEdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    friend bool operator==(const NSEdgeInsets&, const NSEdgeInsets&) = default;
};

using NSIndexPathSet = std::set<NSIndexPath>;

/// The platform's scroll positions, by value; 2 | 16 (18) centres both ways, 512 | 16 (528)
/// moves the least vertically and centres horizontally.
enum NSCollectionViewScrollPosition : unsigned {
    NSCollectionViewScrollPositionNone = 0,
    NSCollectionViewScrollPositionTop = 1,
    NSCollectionViewScrollPositionCenteredVertically = 2,
    NSCollectionViewScrollPositionBottom = 4,
    NSCollectionViewScrollPositionLeft = 8,
    NSCollectionViewScrollPositionCenteredHorizontally = 16,
    NSCollectionViewScrollPositionRight = 32,
    NSCollectionViewScrollPositionLeadingEdge = 64,
    NSCollectionViewScrollPositionTrailingEdge = 128,
    NSCollectionViewScrollPositionNearestVerticalEdge = 256,
    NSCollectionViewScrollPositionNearestHorizontalEdge = 512,
};

enum NSCollectionViewDropOperation : long { NSCollectionViewDropOn = 0, NSCollectionViewDropBefore = 1 };
enum NSCollectionViewScrollDirection : long {
    NSCollectionViewScrollDirectionVertical = 0,
    NSCollectionViewScrollDirectionHorizontal = 1,
};

/// One item: a controller of the item's view, with an optional text field and image view.
class NSCollectionViewItem : public NSViewController {
    LM_RESPONDER_NO_ACTIONS(NSCollectionViewItem, NSViewController)
public:
    NSCollectionViewItem() = default;
    NSCollectionView* collectionView() const { return m_collectionView; }
    NSTextField* textField() const { return m_textField; }
    void setTextField(NSTextField* field) { m_textField = field; }
    NSImageView* imageView() const { return m_imageView; }
    void setImageView(NSImageView* view) { m_imageView = view; }
    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected) { m_selected = selected; }
    /// Called before the item leaves the reuse pool for another index path.
    virtual void prepareForReuse() {}
    QString reuseIdentifier() const { return m_reuseIdentifier; }

    // Internal, for the collection view.
    void setCollectionView(NSCollectionView* view) { m_collectionView = view; }
    void setReuseIdentifier(const QString& identifier) { m_reuseIdentifier = identifier; }

private:
    NSCollectionView* m_collectionView = nullptr;
    NSTextField* m_textField = nullptr;
    NSImageView* m_imageView = nullptr;
    QString m_reuseIdentifier;
    bool m_selected = false;
};

/// Every method optional but numberOfItemsInSection: and itemForRepresentedObjectAtIndexPath:.
class NSCollectionViewDataSource {
public:
    virtual ~NSCollectionViewDataSource() = default;
    virtual long numberOfSectionsInCollectionView(NSCollectionView*) { return 1; }
    virtual long numberOfItemsInSection(NSCollectionView*, long section) = 0;
    virtual NSCollectionViewItem* itemForRepresentedObjectAtIndexPath(NSCollectionView*, const NSIndexPath&) = 0;
    /// Around the items one tiling pass asks for (paths in the order asked), so that a data
    /// source can read what they show in one go rather than item by item. Always paired.
    virtual void willMakeItemsAtIndexPaths(NSCollectionView*, const std::vector<NSIndexPath>&) {}
    virtual void didMakeItems(NSCollectionView*) {}
};

/// Told of the items a scroll is about to bring into view, before they have views, so that
/// what they show can be made in the meantime.
class NSCollectionViewPrefetching {
public:
    virtual ~NSCollectionViewPrefetching() = default;
    /// Inside the tiling pass: nothing here may reload or change the items.
    virtual void prefetchItemsAtIndexPaths(NSCollectionView*, const std::vector<NSIndexPath>& paths) = 0;
};

/// The delegate, with the flow layout's questions; every method optional. The layout
/// questions' defaults are the layout's own settings.
class NSCollectionViewDelegate {
public:
    virtual ~NSCollectionViewDelegate() = default;
    virtual NSIndexPathSet shouldSelectItemsAtIndexPaths(NSCollectionView*, const NSIndexPathSet& paths) { return paths; }
    virtual NSIndexPathSet shouldDeselectItemsAtIndexPaths(NSCollectionView*, const NSIndexPathSet& paths) { return paths; }
    virtual void didSelectItemsAtIndexPaths(NSCollectionView*, const NSIndexPathSet&) {}
    virtual void didDeselectItemsAtIndexPaths(NSCollectionView*, const NSIndexPathSet&) {}
    virtual NSSize sizeForItemAtIndexPath(NSCollectionView*, NSCollectionViewLayout* layout, const NSIndexPath&);
    virtual NSEdgeInsets insetForSectionAtIndex(NSCollectionView*, NSCollectionViewLayout* layout, long section);
    virtual double minimumLineSpacingForSectionAtIndex(NSCollectionView*, NSCollectionViewLayout* layout, long section);
    virtual double minimumInteritemSpacingForSectionAtIndex(NSCollectionView*, NSCollectionViewLayout* layout, long section);
    // Drags (the drag session itself belongs to the drag and drop support).
    virtual bool canDragItemsAtIndexPaths(NSCollectionView*, const NSIndexPathSet&, NSEvent*) { return true; }
    virtual std::shared_ptr<NSPasteboardItem> pasteboardWriterForItemAtIndexPath(NSCollectionView*, const NSIndexPath&)
    {
        return nullptr;
    }
    virtual void draggingSessionWillBegin(NSCollectionView*, NSDraggingSession*, NSPoint, const NSIndexPathSet&) {}
    virtual void draggingSessionEnded(NSCollectionView*, NSDraggingSession*, NSPoint, NSDragOperation) {}
    virtual NSDragOperation validateDrop(NSCollectionView*, const NSDraggingInfo*, NSIndexPath* /*proposedIndexPath*/,
                                         NSCollectionViewDropOperation* /*proposedOperation*/)
    {
        return NSDragOperationNone;
    }
    virtual bool acceptDrop(NSCollectionView*, const NSDraggingInfo*, const NSIndexPath&, NSCollectionViewDropOperation)
    {
        return false;
    }
};

class NSCollectionViewLayout {
public:
    virtual ~NSCollectionViewLayout() = default;
    /// Recomputes after a change of the data, the sizes or the view's width.
    virtual void prepareLayout(NSCollectionView* view) = 0;
    virtual NSSize collectionViewContentSize() const = 0;
    virtual NSRect frameForItemAtIndexPath(const NSIndexPath& path) const = 0;
    /// Index paths of the items whose frames meet `rect`, in order.
    virtual std::vector<NSIndexPath> indexPathsForItemsInRect(const NSRect& rect) const = 0;
    virtual void invalidateLayout() { m_valid = false; }
    bool isValid() const { return m_valid; }

protected:
    bool m_valid = false;
};

/// Items in lines across the view, line after line down (or, horizontal, in columns left
/// to right for a filmstrip). A section of equal sizes is pure arithmetic: no per-item
/// storage, O(1) frames, O(visible) rectangle queries; other sections store their frames.
class NSCollectionViewFlowLayout : public NSCollectionViewLayout {
public:
    NSSize itemSize() const { return m_itemSize; }
    void setItemSize(const NSSize& size) { m_itemSize = size; invalidateLayout(); }
    NSEdgeInsets sectionInset() const { return m_sectionInset; }
    void setSectionInset(const NSEdgeInsets& inset) { m_sectionInset = inset; invalidateLayout(); }
    double minimumInteritemSpacing() const { return m_interitemSpacing; }
    void setMinimumInteritemSpacing(double spacing) { m_interitemSpacing = spacing; invalidateLayout(); }
    double minimumLineSpacing() const { return m_lineSpacing; }
    void setMinimumLineSpacing(double spacing) { m_lineSpacing = spacing; invalidateLayout(); }
    NSCollectionViewScrollDirection scrollDirection() const { return m_direction; }
    void setScrollDirection(NSCollectionViewScrollDirection direction) { m_direction = direction; invalidateLayout(); }

    void prepareLayout(NSCollectionView* view) override;
    NSSize collectionViewContentSize() const override { return m_contentSize; }
    NSRect frameForItemAtIndexPath(const NSIndexPath& path) const override;
    std::vector<NSIndexPath> indexPathsForItemsInRect(const NSRect& rect) const override;
    /// Whether the section's frames are arithmetic (all its items of one size).
    bool isSectionUniform(long section) const;

private:
    struct Line {
        long firstItem = 0;
        double main = 0;      // along the scroll direction
        double thickness = 0; // the line's extent along it
    };
    struct Section {
        long count = 0;
        NSEdgeInsets inset;
        double lineSpacing = 0, interSpacing = 0;
        double start = 0, extent = 0;
        bool uniform = true;
        NSSize size; // uniform sections
        long perLine = 1;
        std::vector<NSRect> frames; // other sections
        std::vector<Line> lines;
    };
    NSRect toView(double cross, double main, double crossSize, double mainSize) const;

    NSSize m_itemSize{50, 50};
    NSEdgeInsets m_sectionInset;
    double m_interitemSpacing = 10;
    double m_lineSpacing = 10;
    NSCollectionViewScrollDirection m_direction = NSCollectionViewScrollDirectionVertical;
    std::vector<Section> m_sections;
    NSSize m_contentSize;
};

/// Items laid out by a flow layout on a flipped document view; only the items meeting the
/// visible rectangle have views, and items leaving it go back to reuse pools by
/// identifier, so a view of 100,000 items holds about a screenful of item views.
class NSCollectionView : public NSView, public NSClipViewTiling, public NSMaskedDraggingSource {
    LM_RESPONDER_NO_ACTIONS(NSCollectionView, NSView)
public:
    explicit NSCollectionView(const NSRect& frame = {});
    ~NSCollectionView() override;
    bool isFlipped() const override { return true; }
    bool acceptsFirstResponder() const override { return true; }

    NSCollectionViewDataSource* dataSource() const { return m_dataSource; }
    void setDataSource(NSCollectionViewDataSource* source) { m_dataSource = source; }
    NSCollectionViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(NSCollectionViewDelegate* delegate) { m_delegate = delegate; }
    /// At the end of each tiling pass (still inside it: the source must not reload), asked for
    /// the items of the next two screens on in the direction last scrolled (before any scroll,
    /// those after the one shown; at an end, those back from it) that it has not been asked
    /// for at their present size since they came that near. Reloaded items are asked for
    /// again, and all of them after new contents, insertions, deletions, moves or a new
    /// visible size.
    NSCollectionViewPrefetching* prefetchDataSource() const { return m_prefetchDataSource; }
    void setPrefetchDataSource(NSCollectionViewPrefetching* source) { m_prefetchDataSource = source; }
    /// Owns the layout; a flow layout until another is set.
    NSCollectionViewLayout* collectionViewLayout() const { return m_layout.get(); }
    void setCollectionViewLayout(std::unique_ptr<NSCollectionViewLayout> layout);

    using ItemBuilder = std::function<NSCollectionViewItem*()>;
    void registerItemBuilder(const QString& identifier, ItemBuilder builder);
    /// A pooled item of `identifier` (after prepareForReuse), else a new one from its builder.
    NSCollectionViewItem* makeItemWithIdentifier(const QString& identifier, const NSIndexPath& path);

    long numberOfSections() const { return long(m_counts.size()); }
    long numberOfItemsInSection(long section) const;
    void reloadData();
    virtual void reloadItemsAtIndexPaths(const NSIndexPathSet& paths);
    virtual void insertItemsAtIndexPaths(const NSIndexPathSet& paths);
    virtual void deleteItemsAtIndexPaths(const NSIndexPathSet& paths);
    void moveItemAtIndexPath(const NSIndexPath& from, const NSIndexPath& to);
    /// The changes made in `updates` (deletes by old index paths, inserts by new ones, moves)
    /// take effect together; item views move to their new frames, over the current
    /// animation group's duration when inside one, and `completion` runs after.
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool finished)> completion = {});

    NSRect frameForItemAtIndex(long index, long section = 0) const;
    NSRect frameForItemAtIndexPath(const NSIndexPath& path) const;
    /// The item whose frame holds `point` (view coordinates), or none.
    bool indexPathForItemAtPoint(const NSPoint& point, NSIndexPath* path) const;
    /// Items with views now (visible or just outside).
    std::vector<NSCollectionViewItem*> visibleItems() const;
    NSIndexPathSet indexPathsForVisibleItems() const;
    /// nullptr unless the item has a view now.
    NSCollectionViewItem* itemAtIndexPath(const NSIndexPath& path) const;
    NSCollectionViewItem* itemAtIndex(long index) const { return itemAtIndexPath({0, index}); }
    bool indexPathForItem(const NSCollectionViewItem* item, NSIndexPath* path) const;
    /// Items made so far (pooled ones included), to check reuse.
    long numberOfItemsMade() const { return long(m_owned.size()); }
    NSRect visibleRect() const;

    void scrollToItemsAtIndexPaths(const NSIndexPathSet& paths, unsigned scrollPosition);
    /// Where the clip's origin goes for scrollToItemsAtIndexPaths:.
    NSPoint scrollOriginForItems(const NSIndexPathSet& paths, unsigned scrollPosition) const;

    bool isSelectable() const { return m_selectable; }
    void setSelectable(bool selectable) { m_selectable = selectable; }
    bool allowsMultipleSelection() const { return m_allowsMultiple; }
    void setAllowsMultipleSelection(bool allows) { m_allowsMultiple = allows; }
    bool allowsEmptySelection() const { return m_allowsEmpty; }
    void setAllowsEmptySelection(bool allows) { m_allowsEmpty = allows; }
    NSIndexPathSet selectionIndexPaths() const { return m_selection; }
    virtual void setSelectionIndexPaths(const NSIndexPathSet& paths);
    /// Programmatic selection: no delegate calls, as on the platform.
    virtual void selectItemsAtIndexPaths(const NSIndexPathSet& paths, unsigned scrollPosition);
    virtual void deselectItemsAtIndexPaths(const NSIndexPathSet& paths);
    virtual void deselectAll(NSObject* sender);
    /// Whether scrolling may draw ahead of the visible part (the grid opts out).
    virtual bool isCompatibleWithResponsiveScrolling() const { return true; }
    /// Inside a pass that fills and places the items on view.
    bool isTiling() const { return m_tiling; }

    /// For drags onto the view: the index path and operation a drop at `point` proposes:
    /// on an item's middle half, else before the nearer item (after the last: its count).
    void proposedDropAtPoint(const NSPoint& point, NSIndexPath* path, NSCollectionViewDropOperation* operation) const;
    /// Drags onto the view (for its registered types) go to the delegate's validateDrop: with
    /// the proposed index path and operation, which it may change through the pointers;
    /// acceptDrop: gets what it last left there.
    NSDragOperation draggingEntered(NSDraggingInfo* info) override;
    NSDragOperation draggingUpdated(NSDraggingInfo* info) override;
    void draggingExited(NSDraggingInfo* info) override;
    bool performDragOperation(NSDraggingInfo* info) override;
    void concludeDragOperation(NSDraggingInfo* info) override;
    /// The drop target the last validation settled on; false while there is none.
    bool dropTarget(NSIndexPath* path, NSCollectionViewDropOperation* operation) const;

    /// A press on an item followed by a drag of a few points drags the selected items (the
    /// pressed one alone when it is not selected) when the delegate's canDragItemsAtIndexPaths:
    /// allows, each written by pasteboardWriterForItemAtIndexPath: with its image the item as
    /// shown, allowing what setDraggingSourceOperationMask:forLocal: set (subclasses may
    /// answer otherwise).
    void draggingSessionWillBeginAtPoint(NSDraggingSession* session, const NSPoint& screenPoint) override;
    void draggingSessionEndedAtPoint(NSDraggingSession* session, const NSPoint& screenPoint,
                                     NSDragOperation operation) override;
    /// The items of the drag under way from this view (empty otherwise).
    NSIndexPathSet draggedIndexPaths() const { return m_draggedPaths; }

    /// The animator proxy's part for collection views: scrolling to items over time.
    class Animator {
    public:
        explicit Animator(NSCollectionView* view) : m_view(view) {}
        void scrollToItemsAtIndexPaths(const NSIndexPathSet& paths, unsigned scrollPosition);

    private:
        NSCollectionView* m_view;
    };
    Animator animator() { return Animator(this); }

    void mouseDown(NSEvent* event) override;
    void mouseDragged(NSEvent* event) override;
    void mouseUp(NSEvent* event) override;
    void clipViewBoundsDidChange(NSClipView* clipView) override;
    void setFrame(const NSRect& frame) override;
    void viewDidMoveToSuperview() override;

protected:
    /// The items a tiling pass has just given views, placed and filled, before they are first
    /// painted: a subclass may prepare them together. Nothing by default.
    virtual void willDisplayItems(const std::vector<NSCollectionViewItem*>& items) { (void)items; }
    /// Each of those items as soon as it is filled and placed, before the pass goes on to the
    /// next: a subclass may start work for it that willDisplayItems then collects.
    virtual void willDisplayItem(NSCollectionViewItem* item) { (void)item; }

private:
    void clearDropTarget();
    void countItems();
    void prepare();
    void tile(bool animated = false);
    /// At a tiling pass's end: the prefetch source told of the screen ahead.
    void prefetchAhead();
    /// Back to its identifier's pool, deselected; hidden unless the caller hides it later.
    void enqueue(NSCollectionViewItem* item, bool hide = true);
    void remapItems(const std::function<bool(const NSIndexPath&, NSIndexPath*)>& map);
    void changeSelection(const NSIndexPathSet& next, bool tellDelegate);
    /// Asks, once per event-loop turn, for spare items to be made while idle.
    void scheduleSpareItems();
    /// Tops each pool in use up to half the items of its kind on view, made, parented and
    /// polished ahead, so that scrolling by up to half a screen more than is shown makes none.
    void makeSpareItems();

    NSCollectionViewDataSource* m_dataSource = nullptr;
    NSCollectionViewDelegate* m_delegate = nullptr;
    NSCollectionViewPrefetching* m_prefetchDataSource = nullptr;
    NSRect m_tiledRect;           // the visible rectangle of the last pass
    std::map<NSIndexPath, NSSize> m_prefetched; // the items ahead the source was last told of, by size
    NSPoint m_aheadOffset;        // the way ahead from the visible screen, a screen long
    std::unique_ptr<NSCollectionViewLayout> m_layout;
    QHash<QString, ItemBuilder> m_builders;
    QHash<QString, std::vector<NSCollectionViewItem*>> m_pool;
    std::vector<std::unique_ptr<NSCollectionViewItem>> m_owned;
    std::map<NSIndexPath, NSCollectionViewItem*> m_visible;
    std::vector<long> m_counts;
    NSIndexPathSet m_selection;
    NSIndexPath m_anchor{-1, -1};
    int m_batchDepth = 0;
    bool m_sparesScheduled = false;
    bool m_tiling = false;
    bool m_selectable = false;
    bool m_allowsMultiple = false;
    bool m_allowsEmpty = true;
    // A press that may become a drag, and the item a plain press on a multiple selection
    // selects alone once it ends without one.
    NSPoint m_pressPoint;
    NSIndexPath m_pressPath{-1, -1};
    NSIndexPath m_collapseTo{-1, -1};
    bool m_dragStarted = false;
    NSIndexPathSet m_draggedPaths;
    NSIndexPath m_dropPath{-1, -1};
    NSCollectionViewDropOperation m_dropOperation = NSCollectionViewDropOn;
};
