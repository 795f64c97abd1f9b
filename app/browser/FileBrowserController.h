#pragma once

#include "app/browser/CommonBrowserController.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSProgressIndicator.h"

#include <QUrl>
#include <limits>

class FileSystemItem;
class FilesRootItem;
class FilesSectionItem;
class NSOpenPanel;
class ReconnectViewController;
class PHURLAsset;

inline const QString kAddFileSystemItemNotification = QStringLiteral("Add File System Item Notification");
inline const QString kRemoveFileSystemItemNotification = QStringLiteral("Remove File System Item Notification");
inline const QString kMoveFileSystemItemNotification = QStringLiteral("Move File System Item Notification");
inline const QString kFileSystemItemDisappearedNotification = QStringLiteral("File System Item Disappeared Notification");
inline const QString kFileSystemUpdateFullPathKey = QStringLiteral("File System Update Full Path Key");
inline const QString kFileSystemUpdateTopLevelItemClass = QStringLiteral("File System Update Top Level Item Class");
inline const QString kFileSystemUpdateInsertIndexKey = QStringLiteral("File System Update Insert Index Key");
inline const QString kFileSystemUpdateOldIndexKey = QStringLiteral("File System Update Old Index Key");
inline const QString kFileSystemUpdateNewIndexKey = QStringLiteral("File System Update New Index Key");
inline const QString kFileSystemItemPasteboardType = QStringLiteral("com.orvane.filesystemitem");
inline const QString kSuppressAskBrowsePhotoLibraryKey = QStringLiteral("Suppress Ask if user wants to browse the photo library");
inline const QString kThumbnailArrayUpdatedNotification = QStringLiteral("Thumbnail Array Updated Notification");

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
    LM_RESPONDER(FileBrowserController, CommonBrowserController)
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

    // Commands, validation and drops --------------------------------------------------------------
    QHash<QString, QVariantMap> setupToolbarItems() override;
    QStringList toolbarDefaultItemIdentifiers(NSToolbar* toolbar) override;
    void toolbarItemAddedRemovedNotification(const NSNotification& notification) override;
    void toolbarShouldUpdateNotification(const NSNotification* notification) override;
    bool validateToolbarItem(NSToolbarItem* item) override;
    bool validateMenuItem(NSMenuItem* item) override;
    std::shared_ptr<NSMenu> adjustContextualMenu(NSOutlineView* outlineView, std::shared_ptr<NSMenu> menu, long row) override;
    NSToolbarItem* addToolbarItem() const { return m_addToolbarItem.get(); }
    NSToolbarItem* removeToolbarItem() const { return m_removeToolbarItem.get(); }
    /// Add Folder: asks first whether the Photos library was meant, unless told not to.
    void addToolbarItemPressed(NSObject* sender);
    /// The folder open panel; the chosen folders go to addFinderFolderURLs.
    virtual void promptForFinderFolder();
    /// Adds each chosen folder not yet listed at the end of Folders, and selects it.
    void addFinderFolderURLs(const QList<QUrl>& urls);
    void removeToolbarItemPressed(NSObject* sender);
    void deleteSelectedItem() override;
    std::shared_ptr<NSPasteboardItem> pasteboardWriterForItem(NSOutlineView* outline, const NSOutlineItem& item) override;
    NSDragOperation validateDrop(NSOutlineView* outline, const NSDraggingInfo* info, const NSOutlineItem& proposedItem,
                                 long proposedChildIndex) override;
    bool acceptDrop(NSOutlineView* outline, const NSDraggingInfo* info, const NSOutlineItem& item, long childIndex) override;
    void revealInFinder(NSObject* sender);

    // Maintenance of the edits and ratings under folders -------------------------------------------
    void reconnectFiles(NSObject* sender);
    void restoreEdits(NSObject* sender);
    void restoreEditsForCurrentItem(NSObject* sender);
    void restoreEditsForDirectories(const QStringList& directories);
    void reportReconnectResultsWithSuccess(bool success, const NSError& error,
                                           const QList<std::shared_ptr<PHURLAsset>>& assetsReconnected, qsizetype updatedEntries,
                                           const QList<std::shared_ptr<PHURLAsset>>& assetsInvalidated);
    void deleteRatingsAndEditsForCurrentItem(NSObject* sender);
    void deleteRatingsAndEditsForDirectory(const QString& directory);
    QStringList directoriesForRootItem(const std::shared_ptr<RootItem>& root) const;
    void setReconnectViewController(ReconnectViewController* controller) { m_reconnectViewController = controller; }
    NSPanel* progressSheet() const { return m_progressSheet; }
    /// The progress sheet's Cancel: the running restore stops at its next step.
    void progressSheetStopPressed(NSObject* sender);

private:
    std::shared_ptr<FileSystemItem> currentOrContextualFolder() const;
    bool isTopLevelLocation(const GenericBrowserItemPtr& item) const;
    void stopListingUnder(const QString& path);
    void showProgressSheet(const QString& text);
    void endProgressSheet();

    NSToolbarItemPtr m_addToolbarItem;
    NSToolbarItemPtr m_removeToolbarItem;
    ReconnectViewController* m_reconnectViewController = nullptr;
    std::shared_ptr<NSOpenPanel> m_folderPanel;
    QPointer<NSPanel> m_progressSheet;
    QPointer<NSTextField> m_progressText;
    QPointer<NSProgressIndicator> m_progressIndicator;
    std::shared_ptr<std::atomic<bool>> m_progressStop = std::make_shared<std::atomic<bool>>(false);

    std::shared_ptr<RootItem> rootForClassName(const QString& className) const;
    std::shared_ptr<FileSystemItem> nodeFromNotification(const NSNotification& notification, std::shared_ptr<RootItem>* root) const;
    void saveDocument();
};
