#pragma once

#include "app/browser/GenericBrowserItem.h"

class PHCollection;

/// A node that stands for a container the grid can show. Nodes are equal only to themselves,
/// so list searches find the very node; isEqualItem tells whether two nodes stand for the
/// same container.
class FilePhotoItem : public GenericBrowserItem {
    LM_BROWSER_ITEM(FilePhotoItem)
public:
    using GenericBrowserItem::GenericBrowserItem;

    /// Lists the children afresh from their source; base: none.
    virtual GenericBrowserItemList fetchedChildren();
    bool isEqual(const NSObject* other) const override { return other == this; }
    std::size_t hash() const override { return NSObject::hash(); }
    virtual bool isEqualItem(const GenericBrowserItemPtr& other) const;
    virtual bool itemExists() const { return false; }
    /// Same length and, index by index, the same items; stops at the first difference.
    bool childrenEqual(const GenericBrowserItemPtr& other);
    void loadChildren() override;

    virtual QString partialPath() const { return QString(); }
    virtual QString selectionIdentifier() const { return QString(); }
    virtual std::shared_ptr<PHCollection> collection() const { return m_collection; }
    void setCollection(const std::shared_ptr<PHCollection>& collection) { m_collection = collection; }

protected:
    mutable std::shared_ptr<PHCollection> m_collection;
};
