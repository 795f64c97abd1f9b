#pragma once

#include "app/browser/CommonBrowserController.h"
#include "platform/appkit/NSPanel.h"

#include <QList>
#include <functional>
#include <optional>

class FavoritesPhotosItem;
class FavoritesSectionItem;
class AlbumsSectionItem;
class LocationsPhotosItem;
class NSPanel;
class NSUndoManager;
class PHAsset;
class PHAssetCollection;
class PHChange;
class PHCollection;
class PhotoItem;
class PhotoLibrary;
template <typename T>
class PHFetchResult;

inline const QString kAddRemoveFavoriteNotification = QStringLiteral("Add/Remove Favorite Notification");
inline const QString kAddSelectedItemsToAlbumDefault = QStringLiteral("Add Selected Items to Album Default");
inline const QString kPhotoItemPasteboardType = QStringLiteral("com.orvane.photoItem");
inline const QString kAssetPasteboardType = QStringLiteral("com.orvane.asset");

/// The sidebar of a Photos library window: Recents, Smart Albums and Albums above, the
/// favourite albums below. It asks for Photos access once per process, fills the tree when the
/// library model has loaded, lists an album's photos for the grid on the enumeration queue,
/// follows library, recents and favourites changes, and manages albums and folders: new,
/// rename, delete, moves between folders, photos dropped onto albums (with undo).
///
/// Every library change goes through the Photos service; the tree follows the model's change
/// notification, so none of the commands edits it, except the favourites. Completions that
/// arrive after the window has gone are dropped. Main thread.
class PhotoBrowserController : public CommonBrowserController, public NSTextFieldDelegate {
    LM_RESPONDER(PhotoBrowserController, CommonBrowserController)
public:
    using ProgressBlock = std::function<void(const std::shared_ptr<PHCollection>& collection, qsizetype count, qsizetype total)>;
    /// The main screen's width in points; nullopt without a main screen.
    using ScreenWidthQuery = std::function<std::optional<double>()>;

    PhotoBrowserController();
    ~PhotoBrowserController() override;

    // Set-up and access -------------------------------------------------------------------------
    std::shared_ptr<RootItem> allocateLocationsItem() override;
    std::shared_ptr<RootItem> allocateFavoritesItem() override;
    /// Once per instance: the observers and the registered default.
    void awakeFromNib();
    void setupAndRestoreSelection(bool restoreSelection) override;
    void requestPhotoLibraryAuthorization();
    /// Set once the model accepted loading; later windows ask nothing.
    static bool libraryAccessGranted();
    static void resetLibraryAccessForTesting();
    static void setScreenWidthQuery(ScreenWidthQuery query);
    bool libraryLoadedAtLeastOnce() const { return m_libraryLoadedAtLeastOnce; }

    std::shared_ptr<LocationsPhotosItem> photoLocationsNode() const;
    std::shared_ptr<FavoritesPhotosItem> photoFavoritesNode() const;
    std::shared_ptr<FavoritesSectionItem> favoritesSection() const;
    GenericBrowserItemList favoritePhotoLibraryItems() const;
    std::shared_ptr<AlbumsSectionItem> albumsSectionItem() const;

    // Hooks -------------------------------------------------------------------------------------
    QString toolbarIdentifier() const override { return QStringLiteral("photoBrowserToolbarIdentifier"); }
    QHash<QString, QVariantMap> setupToolbarItems() override;
    QStringList toolbarDefaultItemIdentifiers(NSToolbar* toolbar) override;
    bool shouldShowHelp() const override { return false; }
    QString defaultWindowTitle() const override;
    void addFavorite(const std::shared_ptr<FilePhotoItem>& item) override;
    void removeFavorite(const std::shared_ptr<FilePhotoItem>& item) override;
    void toolbarItemAddedRemovedNotification(const NSNotification& notification) override;
    void toolbarShouldUpdateNotification(const NSNotification* notification) override;
    bool validateToolbarItem(NSToolbarItem* item) override;
    bool validateMenuItem(NSMenuItem* item) override;
    std::shared_ptr<NSMenu> adjustContextualMenu(NSOutlineView* outlineView, std::shared_ptr<NSMenu> menu, long row) override;
    bool itemIsEditable(const GenericBrowserItemPtr& item) const override;
    void asyncLoadContentsOfItem(const std::shared_ptr<FilePhotoItem>& item, bool deepTraversal, int sortOrder,
                                 quint64 generation, LoadCompletion completion) override;
    QString containerIdentifierForItem(const std::shared_ptr<FilePhotoItem>& item) const override;
    GenericBrowserItemPtr matchChildItems(const GenericBrowserItemPtr& node, const QString& identifier) override;
    NSView* viewForTableColumn(NSOutlineView* outline, NSTableColumn* column, const NSOutlineItem& item) override;
    NSToolbarItem* addAlbumToolbarItem() const { return m_addAlbumToolbarItem.get(); }
    NSToolbarItem* addFolderToolbarItem() const { return m_addFolderToolbarItem.get(); }
    /// Folder-window commands: nothing here.
    void addToolbarItemPressed(NSObject*) {}
    void removeToolbarItemPressed(NSObject*) {}
    void revealInFinder(NSObject*) {}

    // Item tests ------------------------------------------------------------------------------------
    std::shared_ptr<PhotoItem> currentPhotoItem() const;
    bool itemIsSection(const GenericBrowserItemPtr& item) const;
    bool itemIsSmartAlbum(const GenericBrowserItemPtr& item) const;
    bool itemIsInAlbumsSection(const GenericBrowserItemPtr& item) const;
    bool itemIsSmartAlbumOrSection(const GenericBrowserItemPtr& item) const
    {
        return itemIsSection(item) || itemIsSmartAlbum(item);
    }

    // The model's notifications ---------------------------------------------------------------------
    void libraryLoaded();
    void libraryChangeOccurred(const NSNotification& notification);
    void recentAssetCollectionListChanged() { updateRecents(); }
    void recentAssetListChanged();
    void addRemoveFavoriteNotification(const NSNotification& notification);
    void updateRecents();

    // Loading ---------------------------------------------------------------------------------------
    void asyncLoadAlbumContentsForPhotoItem(const std::shared_ptr<PhotoItem>& item, quint64 generation,
                                            ProgressBlock progress, LoadCompletion completion);
    /// On the enumeration queue: the album's photos oldest first; stops at the next photo once
    /// `cancelled` answers YES. Reports progress not before 0.2 s, then at most every 0.1 s,
    /// and once more at the end.
    static QList<std::shared_ptr<PHAsset>> loadUnderQueueForCollection(const std::shared_ptr<PHCollection>& collection,
                                                                       double startTime, const std::function<bool()>& cancelled,
                                                                       const ProgressBlock& progress,
                                                                       std::shared_ptr<PHFetchResult<PHAsset>>* fetchResult);
    /// The fetch result of the album last enumerated.
    std::shared_ptr<PHFetchResult<PHAsset>> fetchResult() const;

    // Following changes ----------------------------------------------------------------------------
    void findUpdatedItemsInRoot(const std::shared_ptr<RootItem>& root, NSOutlineView* outline, const PHChange& change);
    void checkIfItemNeedsUpdate(const GenericBrowserItemPtr& item, const PHChange& change, GenericBrowserItemList& changedItems,
                                GenericBrowserItemList& itemsToReloadChildren);
    void restoreExpansionStateAfterReloading(const GenericBrowserItemPtr& item, NSOutlineView* outline);

    // Albums and folders ------------------------------------------------------------------------------
    void addFolderToolbarItemPressed(NSObject* sender);
    void addAlbumToolbarItemPressed(NSObject* sender);
    void promptForNewItemAsFolder(bool folder, const GenericBrowserItemPtr& item, const QList<std::shared_ptr<PHAsset>>& assets);
    void okButtonClickedForNewItemSheet(NSObject* sender);
    void cancelButtonClickedForNewItemSheet(NSObject* sender);
    void makeNewItemAsFolder(bool folder, const GenericBrowserItemPtr& item, const QString& name,
                             const QList<std::shared_ptr<PHAsset>>& assets);
    void exitEditing();
    /// Asks first, naming the album (or the folder and how many albums it holds).
    void deleteCollection(NSObject* sender);
    void updateTitleForCurrentItem(const QString& title, bool processChange);
    void controlTextDidBeginEditing(const NSNotification& notification) override;
    bool controlTextShouldEndEditing(NSControl* control, NSText* fieldEditor) override;
    void controlTextDidEndEditing(const NSNotification& notification) override;
    /// Adds (or removes) photos with undo; undo takes out only the photos this call added.
    void addOrRemoveAssets(const QList<std::shared_ptr<PHAsset>>& assets, bool add,
                           const std::shared_ptr<PHAssetCollection>& album);
    static std::shared_ptr<PHCollection> collectionFromLocalIdentifier(const QString& localIdentifier);

    // Drags ----------------------------------------------------------------------------------------------
    std::shared_ptr<NSPasteboardItem> pasteboardWriterForItem(NSOutlineView* outline, const NSOutlineItem& item) override;
    NSDragOperation validateDrop(NSOutlineView* outline, const NSDraggingInfo* info, const NSOutlineItem& proposedItem,
                                 long proposedChildIndex) override;
    bool acceptDrop(NSOutlineView* outline, const NSDraggingInfo* info, const NSOutlineItem& item, long childIndex) override;

    // The new-item sheet (made on first use) -------------------------------------------------------------
    NSPanel* theNewItemSheet() const { return m_newItemSheet; }
    NSTextField* theNewItemSheetPrompt() const { return m_newItemPrompt; }
    NSTextField* theNewItemName() const { return m_newItemName; }
    NSButton* theNewItemAddCheckbox() const { return m_newItemAddCheckbox; }
    const QString& editingOriginalValue() const { return m_editingOriginalValue; }
    NSUndoManager* undoManager() const override;

private:
    void buildNewItemSheet();
    /// The localized format of `key` with its "%@" and "%ld" places filled in order.
    static QString localizedFormat(const QString& key, const QStringList& arguments);
    /// Shows the failure's alert and log line on the main queue, while this window lives.
    void reportFailure(const QString& alertKey, const QString& logLine, const NSError& error);
    std::weak_ptr<bool> aliveToken() const { return m_alive; }
    bool currentOutlineIsLocations(const GenericBrowserItemPtr& item, const char* sectionClass) const;

    std::shared_ptr<PhotoLibrary> m_photoLibrary;
    bool m_libraryLoadedAtLeastOnce = false;
    bool m_awakeFromNibCalled = false;
    NSToolbarItemPtr m_addAlbumToolbarItem;
    NSToolbarItemPtr m_addFolderToolbarItem;
    QString m_editingOriginalValue;
    bool m_hasEditingOriginalValue = false;
    bool m_suppressNameChanges = false;
    QPointer<NSPanel> m_newItemSheet;
    QPointer<NSTextField> m_newItemPrompt;
    QPointer<NSTextField> m_newItemName;
    QPointer<NSButton> m_newItemAddCheckbox;
    struct EnumerationState;
    std::shared_ptr<EnumerationState> m_enumeration;
    QList<NSObserverToken> m_photoObservers;
};
