#pragma once

#include <QAbstractItemModel>
#include <memory>
#include <unordered_map>
#include <vector>

class NSObject;
class NSOutlineView;
using NSOutlineItem = std::shared_ptr<NSObject>;

/// The rows an outline shows, as a Qt item model: the root's children at the top, and the
/// shown children of every expanded item under it; one column, the outline column's object
/// value as the display role. The outline tells it of every change to its rows (reloads,
/// expansion, inserted, removed and moved children), and it keeps its own copy of the tree
/// so that each change is announced with Qt's begin/end signals against the rows as they
/// stood. Qt's item-view tools (a model tester, accessibility, a tree view for debugging)
/// can then watch the outline. Main thread.
class NSOutlineViewItemModel : public QAbstractItemModel {
public:
    explicit NSOutlineViewItemModel(NSOutlineView* outline);
    ~NSOutlineViewItemModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    NSOutlineItem itemForIndex(const QModelIndex& index) const;
    /// Invalid when the item has no row.
    QModelIndex indexForItem(const NSOutlineItem& item) const;

private:
    friend class NSOutlineView;
    struct Node {
        NSOutlineItem item;
        Node* parent = nullptr;
        int row = 0;
        std::vector<std::unique_ptr<Node>> children;
    };

    /// Every row was made anew.
    void outlineReloaded();
    /// The shown children of `parent` (nullptr: the root) were made anew.
    void outlineChildrenChanged(const NSOutlineItem& parent);
    void outlineItemChanged(const NSOutlineItem& item);

    QModelIndex indexForNode(const Node* node) const;
    void forget(Node* node);
    /// Fills `node` with the outline's shown rows below outline row `row` (-1: the root).
    void build(Node* node, long row);

    NSOutlineView* m_outline;
    Node m_root;
    std::unordered_map<const NSObject*, Node*> m_nodes;
};
