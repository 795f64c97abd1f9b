#pragma once

#include "platform/appkit/NSTableView.h"

#include <unordered_map>
#include <unordered_set>

class NSOutlineView;
class NSOutlineViewItemModel;

/// Items are shared model objects; the root is nullptr.
using NSOutlineItem = std::shared_ptr<NSObject>;

/// Every method optional.
class NSOutlineViewDataSource {
public:
    virtual ~NSOutlineViewDataSource() = default;
    virtual long numberOfChildrenOfItem(NSOutlineView*, const NSOutlineItem& /*item*/) { return 0; }
    virtual NSOutlineItem child(NSOutlineView*, long /*index*/, const NSOutlineItem& /*item*/) { return nullptr; }
    virtual bool isItemExpandable(NSOutlineView*, const NSOutlineItem& /*item*/) { return false; }
    virtual QVariant objectValueForTableColumn(NSOutlineView*, NSTableColumn*, const NSOutlineItem&) { return {}; }
    virtual std::shared_ptr<NSPasteboardItem> pasteboardWriterForItem(NSOutlineView*, const NSOutlineItem&) { return nullptr; }
    virtual NSDragOperation validateDrop(NSOutlineView*, const NSDraggingInfo*, const NSOutlineItem& /*proposedItem*/,
                                         long /*proposedChildIndex*/)
    {
        return NSDragOperationNone;
    }
    virtual bool acceptDrop(NSOutlineView*, const NSDraggingInfo*, const NSOutlineItem&, long /*childIndex*/) { return false; }
    /// A drag of `items` starts (images may still be replaced) and ends.
    virtual void draggingSessionWillBegin(NSOutlineView*, NSDraggingSession*, NSPoint /*screenPoint*/,
                                          const QList<NSOutlineItem>& /*items*/)
    {
    }
    virtual void draggingSessionEnded(NSOutlineView*, NSDraggingSession*, NSPoint /*screenPoint*/, NSDragOperation) {}
};

/// Every method optional.
class NSOutlineViewDelegate {
public:
    virtual ~NSOutlineViewDelegate() = default;
    virtual NSView* viewForTableColumn(NSOutlineView*, NSTableColumn*, const NSOutlineItem&) { return nullptr; }
    virtual NSTableRowView* rowViewForItem(NSOutlineView*, const NSOutlineItem&) { return nullptr; }
    /// Below 1: the outline's rowHeight.
    virtual double heightOfRowByItem(NSOutlineView*, const NSOutlineItem&) { return 0; }
    virtual bool isGroupItem(NSOutlineView*, const NSOutlineItem&) { return false; }
    virtual bool shouldShowOutlineCellForItem(NSOutlineView*, const NSOutlineItem&) { return true; }
    virtual void willDisplayOutlineCell(NSOutlineView*, NSObject* /*cell*/, NSTableColumn*, const NSOutlineItem&) {}
    virtual bool shouldEditTableColumn(NSOutlineView*, NSTableColumn*, const NSOutlineItem&) { return true; }
    virtual NSIndexSet selectionIndexesForProposedSelection(NSOutlineView*, const NSIndexSet& proposed) { return proposed; }
    virtual void outlineViewSelectionDidChange(NSOutlineView*) {}
    virtual void outlineViewItemDidExpand(NSOutlineView*, const NSOutlineItem&) {}
    virtual void outlineViewItemDidCollapse(NSOutlineView*, const NSOutlineItem&) {}
};

/// A table whose rows are the shown nodes of a tree: the root's children, and the children
/// of every expanded item under them. Expandable items show a disclosure triangle in the
/// outline column unless the delegate says otherwise; clicking it expands or collapses
/// (with Option, the children too).
class NSOutlineView : public NSTableView {
    LM_RESPONDER_NO_ACTIONS(NSOutlineView, NSTableView)
public:
    explicit NSOutlineView(const NSRect& frame = {});
    ~NSOutlineView() override;

    NSOutlineViewDataSource* outlineDataSource() const { return m_outlineDataSource; }
    void setDataSource(NSOutlineViewDataSource* source) { m_outlineDataSource = source; }
    NSOutlineViewDelegate* outlineDelegate() const { return m_outlineDelegate; }
    void setDelegate(NSOutlineViewDelegate* delegate) { m_outlineDelegate = delegate; }

    /// The column with the triangles and the indentation (the first when unset).
    NSTableColumn* outlineTableColumn() const;
    void setOutlineTableColumn(NSTableColumn* column) { m_outlineColumn = column; }
    double indentationPerLevel() const { return m_indentation; }
    void setIndentationPerLevel(double points);

    void reloadData() override;
    void reloadItem(const NSOutlineItem& item, bool reloadChildren = false);
    /// The data source has new children at `indexes` of `parent` (nullptr: the root); shown
    /// rows under it follow, and what stays expanded stays expanded.
    void insertItemsAtIndexes(const NSIndexSet& indexes, const NSOutlineItem& parent, unsigned animation = 0);
    /// The data source dropped the children that were at `indexes` of `parent`; their rows
    /// and their expansion go.
    void removeItemsAtIndexes(const NSIndexSet& indexes, const NSOutlineItem& parent, unsigned animation = 0);
    /// The data source moved a child of `parent` from `fromIndex` to `toIndex` (positions in
    /// the list after the move).
    void moveItemAtIndex(long fromIndex, const NSOutlineItem& parent, long toIndex, const NSOutlineItem& newParent);
    /// Subclasses may keep their own record of what is expanded; the outline itself goes by
    /// isPlatformExpanded, so an override never stops it from showing or hiding rows.
    virtual void expandItem(const NSOutlineItem& item, bool expandChildren = false);
    virtual void collapseItem(const NSOutlineItem& item, bool collapseChildren = false);
    virtual bool isItemExpanded(const NSOutlineItem& item) const;
    /// Whether the item's children are shown as rows now.
    bool isPlatformExpanded(const NSOutlineItem& item) const;
    bool isExpandable(const NSOutlineItem& item);

    /// -1 when the item has no row (not shown).
    long rowForItem(const NSOutlineItem& item) const;
    NSOutlineItem itemAtRow(long row) const;
    NSOutlineItem parentForItem(const NSOutlineItem& item) const;
    long levelForItem(const NSOutlineItem& item) const;
    long levelForRow(long row) const;
    /// The item's index among its parent's children, -1 when it has no row.
    long childIndexForItem(const NSOutlineItem& item) const;

    NSRect frameOfCellAtColumn(long column, long row) const override;
    /// The disclosure triangle's frame; empty when the row shows none.
    virtual NSRect frameOfOutlineCellAtRow(long row) const;

    /// Drop targets for drags: on an item (child index -1, NSOutlineViewDropOnItemIndex) over
    /// a row's middle half, else between rows as a child index of their parent. Drags onto
    /// the outline go to its data source's validateDrop: with the proposed target, which it
    /// may retarget with setDropItem:dropChildIndex:, and acceptDrop: gets the last target.
    void proposedDropAtPoint(const NSPoint& point, NSOutlineItem* item, long* childIndex) const;
    void setDropItem(const NSOutlineItem& item, long childIndex);
    NSOutlineItem dropItem() const { return m_dropItem; }
    long dropChildIndex() const { return m_dropChildIndex; }

    void mouseDown(NSEvent* event) override;

    /// The shown rows as a Qt item model, made on first use and kept in step from then on;
    /// owned by the outline.
    NSOutlineViewItemModel* itemModel();

protected:
    long countRowsFromDataSource() override;
    QVariant objectValueForRow(NSTableColumn* column, long row) override;
    NSView* makeCellView(NSTableColumn* column, long row) override;
    NSTableRowView* makeRowView(long row) override;
    double delegateHeightOfRow(long row) override;
    bool delegateIsGroupRow(long row) override;
    NSIndexSet delegateProposedSelection(const NSIndexSet& proposed) override;
    void delegateSelectionDidChange() override;
    bool delegateShouldEdit(NSTableColumn* column, long row) override;
    void configureRowView(NSTableRowView* rowView, long row) override;
    std::shared_ptr<NSPasteboardItem> dataSourceWriterForRow(long row) override;
    void dataSourceDraggingWillBegin(NSDraggingSession* session, const NSPoint& screenPoint) override;
    void dataSourceDraggingEnded(NSDraggingSession* session, const NSPoint& screenPoint,
                                 NSDragOperation operation) override;
    NSDragOperation validateDropAtPoint(NSDraggingInfo* info, const NSPoint& point) override;
    bool acceptValidatedDrop(NSDraggingInfo* info) override;
    void clearDropTarget() override;

private:
    friend class NSOutlineViewItemModel;
    struct Node {
        NSOutlineItem item;
        NSOutlineItem parent;
        long level = 0;
        long indexInParent = 0;
        bool expandable = false;
    };
    /// The shown rows under `item` (not itself), by the expansion state; with `expandAll`
    /// every expandable descendant is expanded on the way.
    void appendShownChildren(const NSOutlineItem& item, long level, bool expandAll, std::vector<Node>& out);
    long shownDescendantCount(long row) const;
    /// Rebuilds the shown rows below `parent` from the data source, forgetting the expansion
    /// of the old child rows whose index is in `forget`.
    void rebuildChildRows(const NSOutlineItem& parent, const NSIndexSet& forget);
    /// The row and operation that show a drop target: on the item's row, or above the row
    /// where child `childIndex` of `item` is (or would come).
    void rowOfDropTarget(const NSOutlineItem& item, long childIndex, long* row, NSTableViewDropOperation* operation) const;
    void indexRows() const;
    long outlineColumnIndex() const;

    NSOutlineViewDataSource* m_outlineDataSource = nullptr;
    NSOutlineViewDelegate* m_outlineDelegate = nullptr;
    NSTableColumn* m_outlineColumn = nullptr;
    std::vector<Node> m_nodes;
    std::unordered_set<const NSObject*> m_expanded;
    mutable std::unordered_map<const NSObject*, long> m_rowIndex;
    mutable bool m_rowIndexValid = false;
    double m_indentation = 16;
    NSOutlineItem m_dropItem;
    long m_dropChildIndex = -1;
    bool m_hasDropTarget = false;
    std::unique_ptr<NSOutlineViewItemModel> m_itemModel;
};
