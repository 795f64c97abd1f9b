#pragma once

#include "app/browser/FilePhotoItem.h"

#include <QUrl>

/// The node of one folder on disk. A top-level folder is made with the nodes of every
/// directory above it, each the parent of the next, so its full path can be rebuilt; only the
/// last is shown. Its selection identifier is its partial path: the top-level folder's name
/// and the subfolder names below it.
class FileSystemItem : public FilePhotoItem {
    LM_BROWSER_ITEM(FileSystemItem)
public:
    /// `pathOrName`'s last component is the name; parent and partial-path parent are `parent`
    /// (held weakly: the parent lists this node).
    FileSystemItem(const QString& pathOrName, const GenericBrowserItemPtr& parent, bool retainParent = false);

    /// The chain of nodes for the URL's path, answering the last. With rootNode its partial
    /// path starts at itself, else at "/". "/" shows its file system's label when it has one.
    static std::shared_ptr<FileSystemItem> initWithURL(const QUrl& url, bool rootNode);

    bool itemExists() const override;
    /// The subfolders, sorted without regard to case; hidden entries, files, packages, links
    /// and names that are not UTF-8 are left out. Sets isDirectory.
    GenericBrowserItemList fetchedChildren() override;
    QString fullPath() const;
    QString partialPath() const override;
    QString selectionIdentifier() const override { return partialPath(); }
    QString description() const override;
    bool isEqualItem(const GenericBrowserItemPtr& other) const override;
    std::shared_ptr<NSImage> iconImageForSize(NSSize size) override;
    bool checkIfDirectory() const;
    /// A collection titled with the name, made when first asked for: most folder nodes are
    /// only ever rows.
    std::shared_ptr<PHCollection> collection() const override;
    /// Without listing when the parent's listing saw the folder's link count: rows ask this
    /// of every child, and listing 10,000 folders to draw their triangles would be slow.
    bool hasChildren() override;
    /// What the parent's listing learned: -1 unknown, 0 no subfolders, 1 some.
    void setSubfolderHint(int hint) { m_subfolderHint = hint; }

    bool isDirectory() const { return m_isDirectory; }
    void setIsDirectory(bool isDirectory) { m_isDirectory = isDirectory; }
    std::shared_ptr<FilePhotoItem> partialPathParent() const { return m_partialPathParent.lock(); }
    void setPartialPathParent(const std::shared_ptr<FilePhotoItem>& parent) { m_partialPathParent = parent; }

    /// `base` and `name` joined as path components.
    static QString appendingPathComponent(const QString& base, const QString& name);
    /// YES when `path` is `folder` or lies below it, by whole components ("/A" holds "/A/B",
    /// not "/AB").
    static bool pathIsInside(const QString& path, const QString& folder);
    /// The label of the file system holding `path`; empty when it has none.
    static QString volumeLabelForPath(const QString& path);

private:
    std::weak_ptr<FilePhotoItem> m_partialPathParent;
    bool m_isDirectory = false;
    int m_subfolderHint = -1;
};
