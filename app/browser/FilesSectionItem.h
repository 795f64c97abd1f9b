#pragma once

#include "app/browser/SectionItem.h"

#include <QUrl>

class FileSystemMonitor;

/// A section whose children are the folders of the shared folder list named like it.
class FilesSectionItem : public SectionItem {
    LM_BROWSER_ITEM(FilesSectionItem)
public:
    using SectionItem::SectionItem;

    std::shared_ptr<FileSystemMonitor> monitor() const;
    /// Adds to the list, then the row; on the list's error nothing changes. A URL already
    /// listed (another window added it) only adds the row.
    NSError insertItem(const GenericBrowserItemPtr& item, const QUrl& url, long index);
    /// One top-level node per listed folder.
    void loadChildren() override;
    /// Takes the folder out of the list only when it is still at that index: another window
    /// sharing the list may have removed it already. The child at the index goes either way.
    bool removeItem(const GenericBrowserItemPtr& item, long index) override;
    /// `newIndex` counts with the moved folder still in place.
    NSError moveItem(const GenericBrowserItemPtr& item, long oldIndex, long newIndex) override;
};
