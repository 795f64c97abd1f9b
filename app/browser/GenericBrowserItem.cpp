/*
 * Implements the sidebar tree's shared behaviour: lazy child lists, parent links, equality and
 * archiving, along with the base versions for photo items and sections. A request for children
 * runs loadChildren() if the list is not loaded, and overrides are expected to store a list and
 * set the loaded flag. Changes to a section copy the list, edit the copy and store it with
 * setChildren(), which also renumbers the nodes.
 */
#include "app/browser/GenericBrowserItem.h"

#include "app/browser/FilePhotoItem.h"
#include "app/browser/RootItem.h"
#include "app/browser/SectionItem.h"
#include "platform/appkit/NSImage.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"

#include <QHash>
#include <algorithm>

GenericBrowserItem::GenericBrowserItem(const QString& name, const GenericBrowserItemPtr& parent, bool retainParent)
    : m_name(name)
{
    setParent(parent, retainParent);
}

GenericBrowserItem::~GenericBrowserItem() = default;

std::shared_ptr<GenericBrowserItem> GenericBrowserItem::initWithCoder(NSCoder& coder)
{
    // The restored node has no parent and its children are not loaded.
    auto item = std::make_shared<GenericBrowserItem>();
    item->setName(coder.decodeObjectOfClass(QStringLiteral("NSString"), QStringLiteral("name")).toString());
    return item;
}

void GenericBrowserItem::encodeWithCoder(NSCoder& coder) const
{
    coder.encodeObject(QVariant(m_name), QStringLiteral("name"));
}

GenericBrowserItemPtr GenericBrowserItem::childAtIndex(long index)
{
    const GenericBrowserItemList& list = children();
    return index >= 0 && index < list.size() ? list.at(index) : nullptr;
}

long GenericBrowserItem::childrenCount() { return children().size(); }

const GenericBrowserItemList& GenericBrowserItem::children()
{
    // An override of loadChildren() that leaves the flag unset would be run again on every
    // request. The result refers to the stored list, so copy it before doing anything that may
    // replace the children.
    if (!m_childrenLoaded)
        loadChildren();
    return m_children;
}

void GenericBrowserItem::loadChildren()
{
    setChildren({});
    m_childrenLoaded = true;
}

void GenericBrowserItem::invalidate()
{
    // The flag is cleared along with the list; an empty list still marked as loaded would read as
    // a leaf.
    m_childrenLoaded = false;
    m_children.clear();
}

// Tests for null, not empty: a display name set to "" is shown as blank, and one never set falls
// back to the name.
QString GenericBrowserItem::displayName() const { return m_displayName.isNull() ? m_name : m_displayName; }

QString GenericBrowserItem::description() const
{
    // The cast is needed because counting may load the children, so describing a node for a log
    // can list its folder.
    const auto self = const_cast<GenericBrowserItem*>(this);
    const GenericBrowserItemPtr parentItem = parent();
    return QStringLiteral("%1 [GenericBrowserItem: displayName ='%2', loaded = %3, count = %4 parent class = (%5*) "
                          "parent pointer = %6]")
        .arg(NSObject::description(), displayName())
        .arg(int(m_childrenLoaded))
        .arg(self->childrenCount())
        .arg(parentItem ? parentItem->className() : QStringLiteral("nil"))
        .arg(QStringLiteral("0x%1").arg(quintptr(parentItem.get()), 0, 16));
}

std::shared_ptr<NSImage> GenericBrowserItem::iconImageForSize(NSSize) { return nullptr; }

bool GenericBrowserItem::isEqual(const NSObject* other) const
{
    if (other == this)
        return true;
    const auto item = dynamic_cast<const GenericBrowserItem*>(other);
    return item && isOfClassOf(other) && item->m_name == m_name;
}

// Built from the name alone, which isEqual() also compares, so equal nodes hash alike. Renaming a
// node changes its hash, so don't do it while the node is a key in a hash table.
std::size_t GenericBrowserItem::hash() const { return qHash(m_name); }

void GenericBrowserItem::setChildren(const GenericBrowserItemList& children)
{
    m_children = children;
    // Nodes dropped from the list keep their last index, so indexInParent() means something just
    // for nodes still listed.
    for (long i = 0; i < m_children.size(); ++i)
        if (m_children[i])
            m_children[i]->m_indexInParent = i;
}

GenericBrowserItemPtr GenericBrowserItem::parent() const
{
    // Null at the top of a tree, and also when a weakly held parent has been destroyed.
    return m_strongParent ? m_strongParent : m_weakParent.lock();
}

void GenericBrowserItem::setParent(const GenericBrowserItemPtr& parent, bool retain)
{
    // Without retain, an earlier strong hold is released; the weak link is set either way.
    m_strongParent = retain ? parent : nullptr;
    m_weakParent = parent;
}

// FilePhotoItem --------------------------------------------------------------------------

GenericBrowserItemList FilePhotoItem::fetchedChildren() { return {}; }

// The base matches nothing, not even itself; subclasses define what being the same container
// means.
bool FilePhotoItem::isEqualItem(const GenericBrowserItemPtr&) const { return false; }

bool FilePhotoItem::childrenEqual(const GenericBrowserItemPtr& other)
{
    if (!other)
        return false;
    const GenericBrowserItemList mine = children();
    const GenericBrowserItemList theirs = other->children();
    if (mine.size() != theirs.size())
        return false;
    for (long i = 0; i < mine.size(); ++i) {
        // A child that is not a FilePhotoItem makes the lists unequal.
        const auto item = itemCast<FilePhotoItem>(mine[i]);
        if (!item || !item->isEqualItem(theirs[i]))
            return false;
    }
    return true;
}

void FilePhotoItem::loadChildren()
{
    setChildren(fetchedChildren());
    setChildrenLoaded(true);
}

// SectionItem ----------------------------------------------------------------------------

bool SectionItem::removeItem(const GenericBrowserItemPtr&, long index)
{
    // The index alone decides which row goes; the item is ignored. An index out of range removes
    // nothing and still answers true. Storing the list renumbers the rest: with four rows,
    // removing row 1 turns 2 and 3 into 1 and 2.
    GenericBrowserItemList list = children();
    if (index >= 0 && index < list.size())
        list.removeAt(index);
    setChildren(list);
    return true;
}

NSError SectionItem::moveItem(const GenericBrowserItemPtr&, long, long) { return NSError(); }

void SectionItem::addChildItem(const GenericBrowserItemPtr& item) { insertChildItem(item, childrenCount()); }

void SectionItem::insertChildItem(const GenericBrowserItemPtr& item, long index)
{
    if (!item)
        return;
    GenericBrowserItemList list = children();
    // An index outside the list lands at the nearer end: 5 in a list of three appends.
    list.insert(std::clamp<long>(index, 0, list.size()), item);
    setChildren(list);
}

void SectionItem::loadChildren()
{
    setChildren({});
    setChildrenLoaded(true);
}

void ensureBrowserItemsRegistered()
{
    // The static initializer runs on the first call, so later calls register nothing again.
    static const bool done = [] {
        registerCodingClass<GenericBrowserItem>(QStringLiteral("NSObject"),
                                                [](NSCoder& coder) { return GenericBrowserItem::initWithCoder(coder); });
        return true;
    }();
    (void)done;
}
