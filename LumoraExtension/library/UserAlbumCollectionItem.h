#pragma once

#include <QList>
#include <QString>
#include <memory>

class PHCollection;

/// One node of the album tree: a top-level album or folder, or one inside a folder. Folders
/// hold their children by title; the parent link is weak.
class UserAlbumCollectionItem {
public:
    using Ptr = std::shared_ptr<UserAlbumCollectionItem>;

    std::shared_ptr<PHCollection> collection;
    bool expanded = false;
    bool isFolder = false;
    long long indentationLevel = 0;
    long long subItemCount = 0;
    std::weak_ptr<UserAlbumCollectionItem> parentUserAlbumCollectionItem;
    /// Children of a folder; empty for an album.
    QList<Ptr> subItems;

    /// A new node with the same collection, flags, depth and child nodes (shared, not copied);
    /// no parent and a sub-item count of 0.
    Ptr copy() const;
    QString description() const;
};
