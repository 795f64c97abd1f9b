#pragma once

#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSGeometry.h"
#include "platform/foundation/NSObject.h"

#include <QList>
#include <QString>
#include <memory>

class NSImage;
class GenericBrowserItem;
using GenericBrowserItemPtr = std::shared_ptr<GenericBrowserItem>;
using GenericBrowserItemList = QList<GenericBrowserItemPtr>;

/// Declares the class name and the class test that equality uses ("of my class or a subclass").
#define LM_BROWSER_ITEM(Name)                                                                      \
    LM_OBJECT(Name)                                                                                \
public:                                                                                            \
    bool isOfClassOf(const NSObject* other) const override { return dynamic_cast<const Name*>(other); } \
                                                                                                   \
private:

/// A node of a sidebar tree: a name, an optional display name, a parent and children listed
/// lazily. The children list is never changed in place: every change stores a new list.
///
/// The parent is held strongly only where nothing else holds it (the folders above a
/// top-level folder); a parent that lists its children is held weakly, so a tree never
/// keeps itself alive. Main thread.
class GenericBrowserItem : public NSObject, public NSSecureCoding {
    LM_OBJECT(GenericBrowserItem)
public:
    explicit GenericBrowserItem(const QString& name = QString(), const GenericBrowserItemPtr& parent = nullptr,
                                bool retainParent = false);
    ~GenericBrowserItem() override;

    /// Only the name is archived: the rest is rebuilt where the node is used.
    static std::shared_ptr<GenericBrowserItem> initWithCoder(NSCoder& coder);
    void encodeWithCoder(NSCoder& coder) const override;

    /// Loads the children first when they are not loaded; nullptr past the end.
    GenericBrowserItemPtr childAtIndex(long index);
    long childrenCount();
    const GenericBrowserItemList& children();
    /// Base: a leaf (no children, loaded).
    virtual void loadChildren();
    /// The next request lists the children again.
    void invalidate();
    /// Whether the node has children, for disclosure triangles; base: lists them.
    virtual bool hasChildren() { return childrenCount() != 0; }

    /// The display name, else the name.
    virtual QString displayName() const;
    QString description() const override;
    virtual std::shared_ptr<NSImage> iconImageForSize(NSSize size);
    /// Of this node's class (or a subclass) and with an equal name.
    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;

    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    void setDisplayName(const QString& displayName) { m_displayName = displayName; }
    bool childrenLoaded() const { return m_childrenLoaded; }
    void setChildrenLoaded(bool loaded) { m_childrenLoaded = loaded; }
    /// Stores the list and tells each child its position in it.
    void setChildren(const GenericBrowserItemList& children);
    /// The stored list, without loading.
    const GenericBrowserItemList& storedChildren() const { return m_children; }
    GenericBrowserItemPtr parent() const;
    void setParent(const GenericBrowserItemPtr& parent, bool retain = false);
    /// The position in the list that last stored this node; -1 before any.
    long indexInParent() const { return m_indexInParent; }

    /// YES when `other` is of this node's class or a subclass of it.
    virtual bool isOfClassOf(const NSObject* other) const { return dynamic_cast<const GenericBrowserItem*>(other); }

private:
    QString m_name;
    QString m_displayName;
    GenericBrowserItemPtr m_strongParent;
    std::weak_ptr<GenericBrowserItem> m_weakParent;
    GenericBrowserItemList m_children;
    bool m_childrenLoaded = false;
    long m_indexInParent = -1;
};

/// Typed node pointer; nullptr when the node is not a T.
template <typename T>
std::shared_ptr<T> itemCast(const std::shared_ptr<NSObject>& item)
{
    return std::dynamic_pointer_cast<T>(item);
}

/// Registers the node classes with the unarchivers.
void ensureBrowserItemsRegistered();
