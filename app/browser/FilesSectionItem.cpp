/*
 * Keeps a section's rows in step with a folder list that other windows may share. The section's
 * name selects the list, and loading turns its URLs into top-level nodes. Edits go to the list
 * first and then to this section's own children, which are replaced through setChildren().
 */
#include "app/browser/FilesSectionItem.h"

#include "app/browser/FileSystemItem.h"
#include "LumoraExtension/library/FileSystemMonitor.h"
#include "platform/foundation/NSLog.h"

std::shared_ptr<FileSystemMonitor> FilesSectionItem::monitor() const
{
    return FileSystemMonitor::sharedMonitorForName(name());
}

NSError FilesSectionItem::insertItem(const GenericBrowserItemPtr& item, const QUrl& url, long index)
{
    const auto list = monitor();
    const long count = childrenCount();
    const long at = std::clamp<long>(index, 0, count);
    // Clamped again because the list and the rows can differ in length: another window may have
    // changed the list, and loadChildren() skips URLs that give no node.
    const long listAt = std::clamp<long>(at, 0, list->urlArray().size());
    NSError error = list->insertURL(url, int(listAt));
    if (error)
        return error;
    insertChildItem(item, at);
    return NSError();
}

void FilesSectionItem::loadChildren()
{
    GenericBrowserItemList children;
    for (const QUrl& url : monitor()->urlArray())
        if (auto item = FileSystemItem::initWithURL(url, true))
            children.append(item);
    setChildren(children);
    setChildrenLoaded(true);
}

bool FilesSectionItem::removeItem(const GenericBrowserItemPtr& item, long index)
{
    const auto node = std::dynamic_pointer_cast<FileSystemItem>(item);
    const auto list = monitor();
    const QList<QUrl> urls = list->urlArray();
    if (node && index >= 0 && index < urls.size() && urls.at(index).toLocalFile() == node->fullPath())
        list->removeURL(urls.at(index), int(index));
    return SectionItem::removeItem(item, index);
}

NSError FilesSectionItem::moveItem(const GenericBrowserItemPtr& item, long oldIndex, long newIndex)
{
    const auto node = std::dynamic_pointer_cast<FileSystemItem>(item);
    if (node)
        monitor()->moveURL(QUrl::fromLocalFile(node->fullPath()), int(oldIndex), int(newIndex));
    GenericBrowserItemList list = children();
    if (oldIndex < 0 || oldIndex >= list.size())
        return NSError();
    const GenericBrowserItemPtr moved = list.takeAt(oldIndex);
    // Taking the folder out shifts the later rows down by one. Moving from 1 to 4 therefore
    // inserts at 3, while moving from 3 to 1 still inserts at 1.
    const long target = newIndex > oldIndex ? newIndex - 1 : newIndex;
    list.insert(std::clamp<long>(target, 0, list.size()), moved);
    setChildren(list);
    return NSError();
}
