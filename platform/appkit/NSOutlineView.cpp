/*
 * Shows a tree as table rows by keeping a flat, depth-first list of the shown nodes, m_nodes,
 * whose positions are the table's row numbers. Expansion lives apart from it, as a set of item
 * addresses, so it outlasts the rows. Expanding, collapsing and rebuilding all follow one path:
 * count the old descendants, edit m_nodes, drop the item-to-row index, report the same ranges to
 * the table, then tell the item model if there is one. The table's hooks translate rows to items
 * and pass them to the outline's data source or delegate, and drops are translated both ways.
 */
#include "platform/appkit/NSOutlineView.h"

#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSOutlineViewItemModel.h"
#include "platform/appkit/NSWindow.h"

#include <algorithm>

namespace {

// Added to the indent in frameOfCellAtColumn and taken off again in frameOfOutlineCellAtRow; both
// must use the same width for the triangle to end where the cell begins.
constexpr double kOutlineCellWidth = 16;

} // namespace

NSOutlineView::NSOutlineView(const NSRect& frame) : NSTableView(frame) {}

// Defined here because the header only forward-declares the item model, and unique_ptr needs the
// complete type to delete it.
NSOutlineView::~NSOutlineView() = default;

NSTableColumn* NSOutlineView::outlineTableColumn() const
{
    if (m_outlineColumn)
        return m_outlineColumn;
    return tableColumns().empty() ? nullptr : tableColumns().front().get();
}

// Gives -1 when the table has no columns, or when the column that was set is not among them; no
// cell is indented then.
long NSOutlineView::outlineColumnIndex() const
{
    NSTableColumn* column = outlineTableColumn();
    for (size_t i = 0; i < tableColumns().size(); ++i)
        if (tableColumns()[i].get() == column)
            return long(i);
    return -1;
}

void NSOutlineView::setIndentationPerLevel(double points)
{
    m_indentation = points;
    relocateRows(false);
}

// Walks depth first, so a parent's row comes directly before its shown descendants, which
// shownDescendantCount relies on. Only expandable items are entered: an address left in m_expanded
// has no effect while the data source calls its item not expandable.
void NSOutlineView::appendShownChildren(const NSOutlineItem& item, long level, bool expandAll, std::vector<Node>& out)
{
    if (!m_outlineDataSource)
        return;
    const long count = m_outlineDataSource->numberOfChildrenOfItem(this, item);
    for (long i = 0; i < count; ++i) {
        NSOutlineItem childItem = m_outlineDataSource->child(this, i, item);
        if (!childItem)
            continue; // rows need an identity
        // The index is the data source's own, so it skips a number where a null child was passed
        // over: with child 1 null, the rows carry 0 and 2.
        Node node{childItem, item, level, i, m_outlineDataSource->isItemExpandable(this, childItem)};
        out.push_back(node);
        if (!node.expandable)
            continue;
        if (expandAll)
            m_expanded.insert(childItem.get());
        if (m_expanded.count(childItem.get()))
            appendShownChildren(childItem, level + 1, expandAll, out);
    }
}

// m_expanded is left alone, so items that come back at the same address keep their children shown
// after a reload.
long NSOutlineView::countRowsFromDataSource()
{
    m_nodes.clear();
    appendShownChildren(nullptr, 0, false, m_nodes);
    m_rowIndexValid = false;
    if (m_itemModel)
        m_itemModel->outlineReloaded();
    return long(m_nodes.size());
}

void NSOutlineView::reloadData()
{
    NSTableView::reloadData();
}

// Refreshes one shown row and, if asked, re-reads its children. Children that had rows come back
// collapsed, unlike in rebuildChildRows, which keeps expansion. A null item means the root and
// reloads everything; an item without a row is ignored.
void NSOutlineView::reloadItem(const NSOutlineItem& item, bool reloadChildren)
{
    if (!item) {
        reloadData();
        return;
    }
    const long row = rowForItem(item);
    if (row < 0)
        return;
    Node& node = m_nodes[size_t(row)];
    node.expandable = m_outlineDataSource && m_outlineDataSource->isItemExpandable(this, item);
    if (reloadChildren && isPlatformExpanded(item)) {
        const long old = shownDescendantCount(row);
        // The old children may be gone once their rows are: forget their expansion by address
        // while they are still alive, so a new node at a reused address starts collapsed.
        for (long i = row + 1; i <= row + old; ++i)
            m_expanded.erase(m_nodes[size_t(i)].item.get());
        // With row 2 and old 3 this erases rows 3 to 5. The reference in node stays valid, because
        // erasing from a vector only invalidates what lies at or after the erased place; the
        // insert below may reallocate, so node must not be used after it.
        m_nodes.erase(m_nodes.begin() + row + 1, m_nodes.begin() + row + 1 + old);
        m_rowIndexValid = false;
        beginUpdates();
        removeRowRange(row + 1, old, false);
        std::vector<Node> shown;
        if (node.expandable)
            appendShownChildren(item, node.level + 1, false, shown);
        else
            m_expanded.erase(item.get());
        m_nodes.insert(m_nodes.begin() + row + 1, shown.begin(), shown.end());
        insertRowRange(row + 1, long(shown.size()), false);
        endUpdates();
        if (m_itemModel)
            m_itemModel->outlineChildrenChanged(item);
    }
    reloadDataForRowIndexes(NSIndexSet::indexSetWithIndex(row), {});
    if (m_itemModel)
        m_itemModel->outlineItemChanged(item);
}

// Inserts, removals and moves all end here: the whole run of rows under parent is read anew
// instead of being patched by index. Call it after the data source has changed but while m_nodes
// still holds the old rows, since forget refers to the old child indexes.
void NSOutlineView::rebuildChildRows(const NSOutlineItem& parent, const NSIndexSet& forget)
{
    long row = -1;
    long level = 0;
    if (parent) {
        row = rowForItem(parent);
        if (row < 0)
            return; // not shown: nothing to rebuild
        m_nodes[size_t(row)].expandable = m_outlineDataSource && m_outlineDataSource->isItemExpandable(this, parent);
        level = m_nodes[size_t(row)].level + 1;
        // A collapsed parent has no child rows to replace, but its own row is redrawn because it
        // may have gained its first child or lost its last.
        if (!isPlatformExpanded(parent)) {
            reloadDataForRowIndexes(NSIndexSet::indexSetWithIndex(row), {});
            return;
        }
    }
    // For the root, row is -1, so first is 0 and the whole list is replaced. For a parent at row 4
    // with three shown descendants, rows 5 to 7 are.
    const long first = row + 1;
    const long old = parent ? shownDescendantCount(row) : long(m_nodes.size());
    // Forget dropped children (and what was shown under them) while they are still alive.
    bool forgetting = false;
    // The flag is set anew at each direct child and carries over the deeper rows after it. With
    // levels 1, 2, 1 and forget holding index 0, the first two rows lose their expansion and the
    // third keeps it.
    for (long i = first; i < first + old; ++i) {
        const Node& node = m_nodes[size_t(i)];
        if (node.level == level)
            forgetting = forget.containsIndex(node.indexInParent);
        if (forgetting)
            m_expanded.erase(node.item.get());
    }
    // Selected rows follow their items; only a selected item that went changes the selection.
    const NSIndexSet selected = m_selection;
    // Holding the items themselves keeps them alive through the rebuild, so no new item can take a
    // dropped one's address and be mistaken for it in the lookup below.
    std::vector<NSOutlineItem> selectedInside;
    for (long index : selected)
        if (index >= first && index < first + old)
            selectedInside.push_back(m_nodes[size_t(index)].item);
    // Emptied while rows come and go, as the old row numbers mean nothing in between; the remapped
    // set replaces it before the updates end.
    m_selection = NSIndexSet();
    m_nodes.erase(m_nodes.begin() + first, m_nodes.begin() + first + old);
    m_rowIndexValid = false;
    beginUpdates();
    removeRowRange(first, old, false);
    std::vector<Node> shown;
    appendShownChildren(parent, level, false, shown);
    m_nodes.insert(m_nodes.begin() + first, shown.begin(), shown.end());
    // Invalidated a second time, because a lookup made while the children were being read would
    // have indexed the shortened list.
    m_rowIndexValid = false;
    insertRowRange(first, long(shown.size()), false);
    NSIndexSet remapped;
    bool lost = false;
    // Rows above the run keep their number and rows below shift by the difference. With first 5,
    // old 3 and four new rows, selected row 4 stays 4 and row 9 becomes 10.
    for (long index : selected)
        if (index < first)
            remapped.addIndex(index);
        else if (index >= first + old)
            remapped.addIndex(index - old + long(shown.size()));
    for (const NSOutlineItem& item : selectedInside) {
        const long now = rowForItem(item);
        if (now >= 0)
            remapped.addIndex(now);
        else
            lost = true;
    }
    m_selection = remapped;
    endUpdates();
    if (m_itemModel)
        m_itemModel->outlineChildrenChanged(parent);
    // Row views that remain may now stand for other items or levels, so each gets its triangle and
    // state set again.
    enumerateAvailableRowViews([this](NSTableRowView* rowView, long shownRow) { configureRowView(rowView, shownRow); });
    // Told last, when rows, selection and item model agree, since the delegate may query the
    // outline from this call.
    if (lost)
        delegateSelectionDidChange();
}

// The indexes are not needed: new children show up when the parent is read again, and the empty
// set leaves all expansion as it was.
void NSOutlineView::insertItemsAtIndexes(const NSIndexSet&, const NSOutlineItem& parent, unsigned)
{
    rebuildChildRows(parent, NSIndexSet());
}

void NSOutlineView::removeItemsAtIndexes(const NSIndexSet& indexes, const NSOutlineItem& parent, unsigned)
{
    rebuildChildRows(parent, indexes);
}

// Nothing is forgotten, so a moved item that was expanded still is under its new parent. When both
// parents are the same, one rebuild covers the move.
void NSOutlineView::moveItemAtIndex(long, const NSOutlineItem& parent, long, const NSOutlineItem& newParent)
{
    rebuildChildRows(parent, NSIndexSet());
    if (newParent != parent)
        rebuildChildRows(newParent, NSIndexSet());
}

// Counts the rows that follow at a deeper level. For levels 0, 1, 2, 1, 0, row 0 gives 3 and row 1
// gives 1. The row must be a valid one.
long NSOutlineView::shownDescendantCount(long row) const
{
    const long level = m_nodes[size_t(row)].level;
    long end = row + 1;
    while (end < long(m_nodes.size()) && m_nodes[size_t(end)].level > level)
        ++end;
    return end - row - 1;
}

void NSOutlineView::expandItem(const NSOutlineItem& item, bool expandChildren)
{
    if (!item) { // the root: every top-level item
        if (expandChildren) {
            for (long row = 0; row < long(m_nodes.size()); ++row)
                if (m_nodes[size_t(row)].level == 0)
                    expandItem(m_nodes[size_t(row)].item, true);
        }
        return;
    }
    const long row = rowForItem(item);
    if (row < 0 || !m_nodes[size_t(row)].expandable)
        return;
    const bool wasExpanded = isPlatformExpanded(item);
    // An expanded item still has work to do when its children are to be expanded too: its present
    // rows are then replaced by the full subtree.
    if (wasExpanded && !expandChildren)
        return;
    const long old = wasExpanded ? shownDescendantCount(row) : 0;
    m_expanded.insert(item.get());
    std::vector<Node> shown;
    // Collected before m_nodes is touched, in a list of its own, so the data source is not called
    // while the row list is half edited.
    appendShownChildren(item, m_nodes[size_t(row)].level + 1, expandChildren, shown);
    beginUpdates();
    if (old > 0) {
        m_nodes.erase(m_nodes.begin() + row + 1, m_nodes.begin() + row + 1 + old);
        removeRowRange(row + 1, old, false);
    }
    m_nodes.insert(m_nodes.begin() + row + 1, shown.begin(), shown.end());
    m_rowIndexValid = false;
    insertRowRange(row + 1, long(shown.size()), false);
    endUpdates();
    if (m_itemModel)
        m_itemModel->outlineChildrenChanged(item);
    if (NSTableRowView* rowView = rowViewAtRow(row, false))
        configureRowView(rowView, row);
    // Sent only when the item itself went from collapsed to expanded, not when an open item merely
    // had its descendants opened.
    if (m_outlineDelegate && !wasExpanded)
        m_outlineDelegate->outlineViewItemDidExpand(this, item);
}

void NSOutlineView::collapseItem(const NSOutlineItem& item, bool collapseChildren)
{
    if (!item) {
        // Goes from the bottom up: collapsing removes only rows after the current one, so the row
        // numbers still to be visited stay right.
        for (long row = long(m_nodes.size()) - 1; row >= 0; --row)
            if (m_nodes[size_t(row)].level == 0)
                collapseItem(m_nodes[size_t(row)].item, collapseChildren);
        return;
    }
    const long row = rowForItem(item);
    if (row < 0 || !isPlatformExpanded(item))
        return;
    const long old = shownDescendantCount(row);
    // Without collapseChildren the descendants' addresses stay in m_expanded, and expanding the
    // item again brings back the same open branches. This has to read the rows before they are
    // erased.
    if (collapseChildren)
        for (long i = row + 1; i <= row + old; ++i)
            m_expanded.erase(m_nodes[size_t(i)].item.get());
    m_expanded.erase(item.get());
    m_nodes.erase(m_nodes.begin() + row + 1, m_nodes.begin() + row + 1 + old);
    m_rowIndexValid = false;
    removeRowRange(row + 1, old, false);
    if (m_itemModel)
        m_itemModel->outlineChildrenChanged(item);
    if (NSTableRowView* rowView = rowViewAtRow(row, false))
        configureRowView(rowView, row);
    if (m_outlineDelegate)
        m_outlineDelegate->outlineViewItemDidCollapse(this, item);
}

bool NSOutlineView::isItemExpanded(const NSOutlineItem& item) const { return isPlatformExpanded(item); }

// The root has no row or triangle and counts as expanded, so its children are shown at all times.
bool NSOutlineView::isPlatformExpanded(const NSOutlineItem& item) const
{
    return item ? m_expanded.count(item.get()) > 0 : true;
}

bool NSOutlineView::isExpandable(const NSOutlineItem& item)
{
    return m_outlineDataSource && m_outlineDataSource->isItemExpandable(this, item);
}

// Built on demand, so several edits in a row cost one rebuild. Any change to m_nodes that moves
// rows must clear m_rowIndexValid. Should an item appear twice, emplace keeps its first row.
void NSOutlineView::indexRows() const
{
    if (m_rowIndexValid)
        return;
    m_rowIndex.clear();
    m_rowIndex.reserve(m_nodes.size());
    for (size_t i = 0; i < m_nodes.size(); ++i)
        m_rowIndex.emplace(m_nodes[i].item.get(), long(i));
    m_rowIndexValid = true;
}

long NSOutlineView::rowForItem(const NSOutlineItem& item) const
{
    if (!item)
        return -1;
    indexRows();
    const auto it = m_rowIndex.find(item.get());
    return it == m_rowIndex.end() ? -1 : it->second;
}

// Null stands for the root as well as for a row out of range, so callers that must tell them apart
// have to check the row.
NSOutlineItem NSOutlineView::itemAtRow(long row) const
{
    return row >= 0 && row < long(m_nodes.size()) ? m_nodes[size_t(row)].item : nullptr;
}

NSOutlineItem NSOutlineView::parentForItem(const NSOutlineItem& item) const
{
    const long row = rowForItem(item);
    return row < 0 ? nullptr : m_nodes[size_t(row)].parent;
}

long NSOutlineView::levelForItem(const NSOutlineItem& item) const { return levelForRow(rowForItem(item)); }

long NSOutlineView::levelForRow(long row) const
{
    return row >= 0 && row < long(m_nodes.size()) ? m_nodes[size_t(row)].level : -1;
}

long NSOutlineView::childIndexForItem(const NSOutlineItem& item) const
{
    const long row = rowForItem(item);
    return row < 0 ? -1 : m_nodes[size_t(row)].indexInParent;
}

// Until the first call there is no model, which is why every change checks m_itemModel before
// reporting to it.
NSOutlineViewItemModel* NSOutlineView::itemModel()
{
    if (!m_itemModel)
        m_itemModel = std::make_unique<NSOutlineViewItemModel>(this);
    return m_itemModel.get();
}

NSRect NSOutlineView::frameOfCellAtColumn(long column, long row) const
{
    NSRect frame = NSTableView::frameOfCellAtColumn(column, row);
    if (column != outlineColumnIndex() || row < 0 || row >= long(m_nodes.size()))
        return frame;
    // Each level indents by one step and the triangle's room comes before the cell.
    const double indent = double(m_nodes[size_t(row)].level) * m_indentation + kOutlineCellWidth;
    frame.origin.x += indent;
    frame.size.width = std::max(0.0, frame.size.width - indent);
    return frame;
}

// An empty rectangle means no triangle, and both configureRowView and mouseDown test its width for
// that. The frame lies just left of the indented cell: for a cell at x 48 it spans 32 to 48, over
// the row's full height.
NSRect NSOutlineView::frameOfOutlineCellAtRow(long row) const
{
    if (row < 0 || row >= long(m_nodes.size()) || !m_nodes[size_t(row)].expandable)
        return {};
    if (m_outlineDelegate &&
        !m_outlineDelegate->shouldShowOutlineCellForItem(const_cast<NSOutlineView*>(this), m_nodes[size_t(row)].item))
        return {};
    const NSRect cell = frameOfCellAtColumn(outlineColumnIndex(), row);
    const NSRect rowRect = rectOfRow(row);
    return {{cell.origin.x - kOutlineCellWidth, rowRect.origin.y}, {kOutlineCellWidth, rowRect.size.height}};
}

void NSOutlineView::configureRowView(NSTableRowView* rowView, long row)
{
    NSTableView::configureRowView(rowView, row);
    NSRect disclosure = frameOfOutlineCellAtRow(row);
    if (disclosure.size.width > 0) {
        // From the table's coordinates to the row view's own, where the row's top is 0.
        disclosure.origin.y -= rectOfRow(row).origin.y;
        if (m_outlineDelegate)
            m_outlineDelegate->willDisplayOutlineCell(this, nullptr, outlineTableColumn(), m_nodes[size_t(row)].item);
    }
    rowView->setDisclosure(disclosure, isPlatformExpanded(itemAtRow(row)));
}

QVariant NSOutlineView::objectValueForRow(NSTableColumn* column, long row)
{
    return m_outlineDataSource ? m_outlineDataSource->objectValueForTableColumn(this, column, itemAtRow(row)) : QVariant();
}

NSView* NSOutlineView::makeCellView(NSTableColumn* column, long row)
{
    return m_outlineDelegate ? m_outlineDelegate->viewForTableColumn(this, column, itemAtRow(row)) : nullptr;
}

NSTableRowView* NSOutlineView::makeRowView(long row)
{
    return m_outlineDelegate ? m_outlineDelegate->rowViewForItem(this, itemAtRow(row)) : nullptr;
}

// Without a delegate the answer is 0, which being below 1 stands for the outline's rowHeight.
double NSOutlineView::delegateHeightOfRow(long row)
{
    return m_outlineDelegate ? m_outlineDelegate->heightOfRowByItem(this, itemAtRow(row)) : 0;
}

bool NSOutlineView::delegateIsGroupRow(long row)
{
    return m_outlineDelegate && m_outlineDelegate->isGroupItem(this, itemAtRow(row));
}

NSIndexSet NSOutlineView::delegateProposedSelection(const NSIndexSet& proposed)
{
    return m_outlineDelegate ? m_outlineDelegate->selectionIndexesForProposedSelection(this, proposed) : proposed;
}

void NSOutlineView::delegateSelectionDidChange()
{
    if (m_outlineDelegate)
        m_outlineDelegate->outlineViewSelectionDidChange(this);
}

// Without a delegate editing is allowed.
bool NSOutlineView::delegateShouldEdit(NSTableColumn* column, long row)
{
    return !m_outlineDelegate || m_outlineDelegate->shouldEditTableColumn(this, column, itemAtRow(row));
}

// A click on the triangle is used up here and does not reach the table's own handling. For row -1
// the frame is empty, so asking before the row check does no harm. The choice goes by
// isPlatformExpanded, while the calls are virtual, so a subclass that records expansion sees
// clicks too.
void NSOutlineView::mouseDown(NSEvent* event)
{
    const NSPoint point = convertPointFromView(event->locationInWindow(), nullptr);
    const long row = rowAtPoint(point);
    const NSRect disclosure = frameOfOutlineCellAtRow(row);
    if (row >= 0 && disclosure.size.width > 0 && point.x >= disclosure.origin.x &&
        point.x < disclosure.origin.x + disclosure.size.width) {
        const NSOutlineItem item = itemAtRow(row);
        const bool withChildren = event->modifierFlags() & NSEventModifierFlagOption;
        if (isPlatformExpanded(item))
            collapseItem(item, withChildren);
        else
            expandItem(item, withChildren);
        return;
    }
    NSTableView::mouseDown(event);
}

// Turns the table's row target into a parent and child index. A drop above a row goes before that
// node among its siblings: above the first child of A, it gives A and index 0.
void NSOutlineView::proposedDropAtPoint(const NSPoint& point, NSOutlineItem* item, long* childIndex) const
{
    long row = -1;
    NSTableViewDropOperation operation = NSTableViewDropAbove;
    NSTableView::proposedDropAtPoint(point, &row, &operation);
    if (operation == NSTableViewDropOn) {
        *item = itemAtRow(row);
        *childIndex = -1;
        return;
    }
    if (row >= long(m_nodes.size())) { // below the last row: the root's end
        *item = nullptr;
        *childIndex = m_outlineDataSource ? m_outlineDataSource->numberOfChildrenOfItem(const_cast<NSOutlineView*>(this), nullptr) : 0;
        return;
    }
    const Node& node = m_nodes[size_t(std::max(0L, row))];
    *item = node.parent;
    *childIndex = node.indexInParent;
}

void NSOutlineView::setDropItem(const NSOutlineItem& item, long childIndex)
{
    m_dropItem = item;
    m_dropChildIndex = childIndex;
    m_hasDropTarget = true;
    long row = -1;
    NSTableViewDropOperation operation = NSTableViewDropOn;
    rowOfDropTarget(item, childIndex, &row, &operation);
    showDropIndicator(row, operation);
}

void NSOutlineView::rowOfDropTarget(const NSOutlineItem& item, long childIndex, long* row,
                                    NSTableViewDropOperation* operation) const
{
    *row = -1;
    *operation = childIndex < 0 ? NSTableViewDropOn : NSTableViewDropAbove;
    const long itemRow = item ? rowForItem(item) : -1;
    if (childIndex < 0) {
        *row = itemRow; // onto the root: no row to show
        return;
    }
    // A collapsed or unshown parent has no child rows to point between, so the row stays -1.
    if (item && (itemRow < 0 || !isPlatformExpanded(item)))
        return;
    // The item's children are the rows one level deeper until its shown rows end.
    const long first = itemRow + 1;
    const long end = item ? first + shownDescendantCount(itemRow) : long(m_nodes.size());
    const long level = item ? m_nodes[size_t(itemRow)].level + 1 : 0;
    long seen = 0;
    // The counter moves only on rows at the child level. For levels 0, 1, 2, 1 and child 1 of row
    // 0, row 1 counts as child 0, row 2 is passed over and row 3 is the answer; child 2 runs out
    // and gives the end, 4.
    for (long r = first; r < end; ++r)
        if (m_nodes[size_t(r)].level == level && seen++ == childIndex) {
            *row = r;
            return;
        }
    *row = end;
}

std::shared_ptr<NSPasteboardItem> NSOutlineView::dataSourceWriterForRow(long row)
{
    return m_outlineDataSource ? m_outlineDataSource->pasteboardWriterForItem(this, itemAtRow(row)) : nullptr;
}

void NSOutlineView::dataSourceDraggingWillBegin(NSDraggingSession* session, const NSPoint& screenPoint)
{
    if (!m_outlineDataSource)
        return;
    // Passed as items, because row numbers may change while the drag goes on.
    QList<NSOutlineItem> items;
    for (long row : draggedRowIndexes())
        items << itemAtRow(row);
    m_outlineDataSource->draggingSessionWillBegin(this, session, screenPoint, items);
}

void NSOutlineView::dataSourceDraggingEnded(NSDraggingSession* session, const NSPoint& screenPoint,
                                            NSDragOperation operation)
{
    if (m_outlineDataSource)
        m_outlineDataSource->draggingSessionEnded(this, session, screenPoint, operation);
}

NSDragOperation NSOutlineView::validateDropAtPoint(NSDraggingInfo* info, const NSPoint& point)
{
    NSOutlineItem item;
    long childIndex = -1;
    proposedDropAtPoint(point, &item, &childIndex);
    // Set before the data source is asked, so that a setDropItem call from within validateDrop
    // replaces this target and is the one acceptDrop gets.
    setDropItem(item, childIndex);
    const NSDragOperation answer = m_outlineDataSource
        ? m_outlineDataSource->validateDrop(this, info, item, childIndex)
        : NSDragOperationNone;
    // Refusing also drops the target, so acceptValidatedDrop then answers false without asking the
    // data source.
    if (answer == NSDragOperationNone)
        clearDropTarget();
    return answer;
}

bool NSOutlineView::acceptValidatedDrop(NSDraggingInfo* info)
{
    return m_outlineDataSource && m_hasDropTarget
        && m_outlineDataSource->acceptDrop(this, info, m_dropItem, m_dropChildIndex);
}

// The flag is needed beside the item, because a null item with index -1 is also a real target:
// onto the root.
void NSOutlineView::clearDropTarget()
{
    m_dropItem = nullptr;
    m_dropChildIndex = -1;
    m_hasDropTarget = false;
    showDropIndicator(-1, NSTableViewDropOn);
}
