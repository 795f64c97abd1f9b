#pragma once

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

/// One entry of a folder listing.
struct FolderEntry {
    QString path;
    /// A folder, or a link to one.
    bool isDirectory = false;
    /// The entry itself is a symbolic link.
    bool isSymbolicLink = false;
    /// The entry's own link count when asked for (a folder's is 2 plus its subfolders on the
    /// file systems that count them); 0 otherwise.
    quint32 linkCount = 0;
};

/// The entries of one folder, without "." and "..", or hidden entries (a leading dot). A file
/// name that is not valid UTF-8 keeps its bytes in its path (stringWithFileSystemRepresentation);
/// a folder (or a link) so named is skipped with a log line. A folder that cannot be opened
/// lists as empty.
/// With `linkCounts`, folders (not links) also get their link count.
QList<FolderEntry> listFolder(const QString& folder, bool linkCounts = false);

/// The folders a walk has entered, by device and inode, so that one reached twice (a bind
/// mount into itself) is entered once.
class FolderVisits {
public:
    /// YES the first time for a folder that exists; NO when it was entered or cannot be read.
    bool enter(const QString& folder);

private:
    QSet<QPair<quint64, quint64>> m_entered;
};

/// Every file below `folder` (sub-folders included), as listFolder sees them: linked folders
/// are listed but never entered, and `descend` may refuse a folder (packages, say). A folder
/// reached twice (a bind mount into itself) is entered once.
QList<FolderEntry> walkFolderTree(const QString& folder, bool (*descend)(const QString& path) = nullptr);
