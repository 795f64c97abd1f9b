/*
 * Mirrors the rows an outline shows as a tree of heap nodes that Qt's model calls can walk. The
 * outline keeps a flat list in which a row's level gives its depth; build turns a stretch of that
 * list into nested nodes, and each model index carries the pointer of its node. A map from item to
 * node answers lookups by item. On a change, forget takes the old nodes out of the map before they
 * are freed and build reads the list anew, so the outline must have updated its list before it
 * calls.
 */
#include "platform/appkit/NSOutlineViewItemModel.h"

#include "platform/appkit/NSOutlineView.h"

#include <QDebug>

NSOutlineViewItemModel::NSOutlineViewItemModel(NSOutlineView* outline)
    : m_outline(outline)
{
    build(&m_root, -1);
}

NSOutlineViewItemModel::~NSOutlineViewItemModel() = default;

QModelIndex NSOutlineViewItemModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0 || (parent.isValid() && parent.model() != this))
        return {};
    // The internal pointer is read as a node, which is why an index of another model is turned
    // away above: its pointer would mean something else.
    const Node* node = parent.isValid() ? static_cast<const Node*>(parent.internalPointer()) : &m_root;
    if (row >= int(node->children.size()))
        return {};
    return createIndex(row, 0, node->children[size_t(row)].get());
}

QModelIndex NSOutlineViewItemModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    // A top-level node has m_root as its parent, and indexForNode turns that into the invalid
    // index Qt expects for the top.
    return indexForNode(static_cast<const Node*>(child.internalPointer())->parent);
}

int NSOutlineViewItemModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    const Node* node = parent.isValid() ? static_cast<const Node*>(parent.internalPointer()) : &m_root;
    return int(node->children.size());
}

int NSOutlineViewItemModel::columnCount(const QModelIndex& parent) const
{
    return parent.column() > 0 ? 0 : 1;
}

QVariant NSOutlineViewItemModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || !m_outline->outlineDataSource())
        return {};
    const Node* node = static_cast<const Node*>(index.internalPointer());
    return m_outline->outlineDataSource()->objectValueForTableColumn(
        m_outline, m_outline->outlineTableColumn(), node->item);
}

NSOutlineItem NSOutlineViewItemModel::itemForIndex(const QModelIndex& index) const
{
    return index.isValid() && index.model() == this ? static_cast<const Node*>(index.internalPointer())->item
                                                    : nullptr;
}

QModelIndex NSOutlineViewItemModel::indexForItem(const NSOutlineItem& item) const
{
    const auto it = item ? m_nodes.find(item.get()) : m_nodes.end();
    return it == m_nodes.end() ? QModelIndex() : indexForNode(it->second);
}

QModelIndex NSOutlineViewItemModel::indexForNode(const Node* node) const
{
    if (!node || node == &m_root)
        return {};
    return createIndex(node->row, 0, const_cast<Node*>(node));
}

// Must run while the children still exist, because it finds the map entries through their items.
// The entry of `node` itself stays.
void NSOutlineViewItemModel::forget(Node* node)
{
    for (const auto& child : node->children) {
        forget(child.get());
        m_nodes.erase(child->item.get());
    }
}

void NSOutlineViewItemModel::build(Node* node, long row)
{
    const long rows = long(m_outline->m_nodes.size());
    const long level = row < 0 ? 0 : m_outline->m_nodes[size_t(row)].level + 1;
    // Deeper rows are passed over and the first shallower row ends the loop. With levels 0, 1, 2,
    // 1, 0 and row 0, level is 1: rows 1 and 3 become children, row 2 goes under row 1 by the
    // recursion, and row 4 stops the loop.
    for (long r = row + 1; r < rows && m_outline->m_nodes[size_t(r)].level >= level; ++r) {
        if (m_outline->m_nodes[size_t(r)].level != level)
            continue; // a grandchild: built with its own parent
        auto child = std::make_unique<Node>();
        child->item = m_outline->m_nodes[size_t(r)].item;
        child->parent = node;
        child->row = int(node->children.size());
        build(child.get(), r);
        if (!m_nodes.emplace(child->item.get(), child.get()).second)
            qWarning("NSOutlineView: one item is shown in two rows");
        node->children.push_back(std::move(child));
    }
}

void NSOutlineViewItemModel::outlineReloaded()
{
    beginResetModel();
    forget(&m_root);
    m_root.children.clear();
    build(&m_root, -1);
    endResetModel();
}

void NSOutlineViewItemModel::outlineChildrenChanged(const NSOutlineItem& parent)
{
    Node* node = &m_root;
    if (parent) {
        const auto it = m_nodes.find(parent.get());
        if (it == m_nodes.end())
            return; // not shown here: nothing was announced of it
        node = it->second;
    }
    const QModelIndex index = indexForNode(node);
    if (!node->children.empty()) {
        beginRemoveRows(index, 0, int(node->children.size()) - 1);
        forget(node);
        node->children.clear();
        endRemoveRows();
    }
    const long row = parent ? m_outline->rowForItem(parent) : -1;
    if (parent && row < 0)
        return;
    // Built aside, since rowCount must still answer 0 when the insertion is announced. The
    // children are heap nodes, so the pointers build put in m_nodes survive the move; only their
    // parent, still pointing at this local, has to be set anew.
    Node fresh;
    build(&fresh, row);
    if (fresh.children.empty())
        return;
    // The new rows are announced while the copy still lacks them, then moved in.
    beginInsertRows(index, 0, int(fresh.children.size()) - 1);
    for (auto& child : fresh.children) {
        child->parent = node;
        node->children.push_back(std::move(child));
    }
    endInsertRows();
}

void NSOutlineViewItemModel::outlineItemChanged(const NSOutlineItem& item)
{
    const QModelIndex index = indexForItem(item);
    if (index.isValid())
        emit dataChanged(index, index, { Qt::DisplayRole });
}
