#pragma once

#include "app/browser/CommonBrowserController.h"

#include <QUrl>
#include <limits>

class FileSystemItem;
class FilesRootItem;
class FilesSectionItem;

inline const QString kAddFileSystemItemNotification = QStringLiteral("Add File System Item Notification");
inline const QString kRemoveFileSystemItemNotification = QStringLiteral("Remove File System Item Notification");
inline const QString kMoveFileSystemItemNotification = QStringLiteral("Move File System Item Notification");
inline const QString kFileSystemItemDisappearedNotification = QStringLiteral("File System Item Disappeared Notification");
inline const QString kFileSystemUpdateFullPathKey = QStringLiteral("File System Update Full Path Key");
inline const QString kFileSystemUpdateTopLevelItemClass = QStringLiteral("File System Update Top Level Item Class");
inline const QString kFileSystemUpdateInsertIndexKey = QStringLiteral("File System Update Insert Index Key");
inline const QString kFileSystemUpdateOldIndexKey = QStringLiteral("File System Update Old Index Key");
inline const QString kFileSystemUpdateNewIndexKey = QStringLiteral("File System Update New Index Key");

/// When a listing shows where it is: not before 0.2 s, then at most every 0.1 s, so short
/// listings never flicker. Times in seconds of one clock.
class ListingProgressThrottle {
public:
    explicit ListingProgressThrottle(double start) : m_start(start) {}
    /// YES when a report is due at `now` (and remembers it).
    bool shouldReport(double now);

private:
    double m_start;
    double m_last = 0;
    bool m_reported = false;
};

/// The photos and movies of a folder, in a stable order (names in each folder sorted, a
/// folder's files before it is entered). Deep lists go through subfolders, never through
/// links, packages, hidden entries or a folder already entered (bind mounts). `cancelled` is
/// asked after every entry; `folderScanned` gets each folder as it is entered.
struct FolderListingResult {
    QList<QUrl> urls;
    bool cancelled = false;
};
FolderListingResult listFolderContents(const QString& folder, bool deep, const std::function<bool()>& cancelled,
                                       const std::function<void(const QString& folder)>& folderScanned = nullptr);

/// The sidebar of a folder window: the user's folders ("Locations", shown as "Folders") and
/// favourites, both kept in the shared folder lists, so a change in one window is replayed by
/// the others through notifications; changes on disk refresh the rows they touch.
class FileBrowserController : public CommonBrowserController {
    LM_RESPONDER_NO_ACTIONS(FileBrowserController, CommonBrowserController)
public:
    /// Index meaning "at the end".
    static constexpr long kNotFound = std::numeric_limits<long>::max();

    FileBrowserController();
    ~FileBrowserController() override;

    std::shared_ptr<RootItem> allocateLocationsItem() override;
    std::shared_ptr<RootItem> allocateFavoritesItem() override;
    void setupAndRestoreSelection(bool restoreSelection) override;
    QString toolbarIdentifier() const override { return QStringLiteral("fileBrowserToolbarIdentifier"); }
    void asyncLoadContentsOfItem(const std::shared_ptr<FilePhotoItem>& item, bool deepTraversal, int sortOrder,
                                 quint64 generation, LoadCompletion completion) override;
    void expandItemToShowSubItemWithFullPath(const GenericBrowserItemPtr& item, const QString& fullPath) override;
    /// Favourites are the shared favourites list.
    void addFavorite(const std::shared_ptr<FilePhotoItem>& item) override;
    void removeFavorite(const std::shared_ptr<FilePhotoItem>& item) override;

    std::shared_ptr<FilesRootItem> fsLocationsNode() const;
    std::shared_ptr<FilesRootItem> fsFavoritesNode() const;
    GenericBrowserItemList folderFileSystemItems() const;
    GenericBrowserItemList favoriteFileSystemItems() const;
    std::shared_ptr<FilesRootItem> filesRootItemForOutlineView(NSOutlineView* outline) const;
    std::shared_ptr<FilesSectionItem> sectionItemForOutlineView(NSOutlineView* outline) const;

    /// Lists on the enumeration queue; the completion gets NO and an empty result when a
    /// later load superseded this one.
    void asyncLoadDirectoryContentsForURL(const QUrl& url, const std::shared_ptr<FilePhotoItem>& item, bool deep,
                                          int sortOrder, quint64 generation, std::function<void(const QUrl&)> progress,
                                          LoadCompletion completion);

    /// `index` kNotFound appends; it is clamped to the section. YES when added.
    bool addFileSystemItem(const std::shared_ptr<FileSystemItem>& item, const std::shared_ptr<RootItem>& rootItem,
                           long index, bool notify);
    /// Without a root, the root whose section holds this very node.
    void removeFileSystemItem(const std::shared_ptr<FileSystemItem>& item, std::shared_ptr<RootItem> rootItem, bool notify);
    void moveFileSystemItemForRootItem(const std::shared_ptr<RootItem>& rootItem, const std::shared_ptr<FileSystemItem>& item,
                                       long oldIndex, long newIndex, bool notify);
    void addFileSystemNotification(const NSNotification& notification);
    void removeFileSystemNotification(const NSNotification& notification);
    void moveFileSystemNotification(const NSNotification& notification);
    void removeFromExpandListIfPresent(const std::shared_ptr<FileSystemItem>& item);
    void directoryChanged(const NSNotification& notification);
    void checkDirectory(const std::shared_ptr<FileSystemItem>& item, const QString& path, bool rootItem);
    void handleIfTopLevelDirectoryDisappeared(const std::shared_ptr<FileSystemItem>& item);
    void checkExpansionListForMissingDirectories();
    void willBecomeActive();
    static bool directoryContainsPhotosLibrary(const QString& path);
    void selectSubItemAtURL(const QUrl& url) override;
    bool openNewTabForFolderURL(const QUrl& url, bool activateTab) override;
    void addPicturesDirectoryToLocations();

private:
    std::shared_ptr<RootItem> rootForClassName(const QString& className) const;
    std::shared_ptr<FileSystemItem> nodeFromNotification(const NSNotification& notification, std::shared_ptr<RootItem>* root) const;
    void saveDocument();
};
