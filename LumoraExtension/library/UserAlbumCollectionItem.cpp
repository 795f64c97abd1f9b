#include "LumoraExtension/library/UserAlbumCollectionItem.h"

#include "platform/photos/PHCollection.h"

UserAlbumCollectionItem::Ptr UserAlbumCollectionItem::copy() const
{
    auto node = std::make_shared<UserAlbumCollectionItem>();
    node->collection = collection;
    node->expanded = expanded;
    node->isFolder = isFolder;
    node->indentationLevel = indentationLevel;
    node->subItems = subItems;
    return node;
}

QString UserAlbumCollectionItem::description() const
{
    QString children;
    for (const Ptr& child : subItems)
        children += child ? child->description() : QString();
    return QStringLiteral("UserAlbumCollectionItem <%1> collection = %2, indentation = %3, subItemCount = %4, "
                          "expanded = %5, folder = %6, parent = %7, subItems = %8%9")
        .arg(QString::asprintf("%p", static_cast<const void*>(this)), collection ? collection->localizedTitle() : QString())
        .arg(indentationLevel)
        .arg(subItemCount)
        .arg(int(expanded))
        .arg(int(isFolder))
        .arg(QString::asprintf("%p", static_cast<const void*>(parentUserAlbumCollectionItem.lock().get())),
             subItems.isEmpty() ? QString() : QStringLiteral("\n"), children);
}
