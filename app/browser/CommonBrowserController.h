/*
 * Declares the base controller that turns a click in a sidebar tree into a set of pictures in the
 * grid. The outlines ask it for rows through the data source methods and report selection changes
 * to its delegate methods. Its loading methods work with asyncLoadContentsOfItem, which a subclass
 * overrides to list the assets and answer through a completion. A shared generation counter ties
 * these steps together, so an answer can be matched to the request it belongs to. The outlets
 * start out null and arrive through setters, so they have to be set before the code that uses them
 * runs.
 */
#pragma once

#include "app/browser/FileBrowserOutlineView.h"
#include "app/browser/FilePhotoItem.h"
#include "app/browser/RootItem.h"
#include "app/foundation/Stack.h"
#include "app/shell/document/SidebarServices.h"
#include "platform/appkit/NSBox.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSOutlineView.h"
#include "platform/appkit/NSTabView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSToolbar.h"
#include "platform/appkit/NSViewController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QHash>
#include <QPointer>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>

// Forward declarations are enough here because the header uses these types only through pointers,
// references and shared pointers. Inline code added below that calls into one of them needs its
// full header.
class CollectionSelection;
class GridServices;
class NSFont;
class NSMenuItem;
class PHURLFetchResult;
class ViewerServices;
class WindowControllerServices;

/// One step of the sidebar's history: where an item was selected, and the item.
struct SidebarHistoryEntry {
    // Becomes null by itself when the outline is destroyed, so an entry can outlast its view. Test
    // it before selecting anything through it.
    QPointer<NSOutlineView> outlineView;
    // Shared ownership keeps the item alive after its tree has dropped it. A non-null item
    // therefore does not prove that it still has a row in the outline.
    std::shared_ptr<FilePhotoItem> item;
};
QDebug operator<<(QDebug debug, const SidebarHistoryEntry& entry);

/// Notifications and keys shared with the window's other parts.
inline const QString kStartingToLoadAlbumNotification = QStringLiteral("Starting to Load Album Notification");
// Poster and observer are matched by the text of the name, so both sides should use these
// constants rather than retyped literals. A misspelt literal compiles and simply never matches.
inline const QString kFinishedLoadingAlbumNotification = QStringLiteral("Finished Loading Album Notification");
inline const QString kToolbarItemAddedNotification = QStringLiteral("ToolbarItem Added Notification");
inline const QString kToolbarItemRemovedNotification = QStringLiteral("ToolbarItem Removed Notification");
inline const QString kToolbarShouldUpdateNotification = QStringLiteral("Toolbar Should Update Notification");
inline const QString kToolbarItemAddedItemKey = QStringLiteral("ToolbarItem Added Notification ToolbarItem Key");
inline const QString kToolbarItemAddedIdentifierKey = QStringLiteral("ToolbarItem Added Notification Identifier Key");
inline const QString kItemSelectionChangedNotification = QStringLiteral("Item Selection Changed Notification");
inline const QString kAssetCollectionWasViewedNotification = QStringLiteral("Asset Collection Was Viewed");
inline const QString kDeeplyTraverseFoldersKey = QStringLiteral("Deeply Traverse Folders");

/// The left sidebar of a browser window: two outlines (browser above, favourites below) over
/// node trees, the road from a selection to the grid, history, favourites, the window's
/// toolbar and the sidebar commands. Abstract: the folder and Photos kinds fill the hooks.
///
/// Loads: every load takes a new generation; a listing whose generation is no longer the
/// latest stops and reports failure, so a superseded request never delays the newest.
/// Main thread, except the subclasses' listings on the "Container Enumeration" queue.
class CommonBrowserController : public NSViewController,
                                public NSOutlineViewDataSource,
                                public NSOutlineViewDelegate,
                                public NSToolbarDelegate,
                                public NSToolbarItemValidation,
                                public FileBrowserOutlineViewOwner,
                                public SidebarServices {
    LM_RESPONDER(CommonBrowserController, NSViewController)
public:
    using LoadCompletion = std::function<void(bool success, std::shared_ptr<PHURLFetchResult> result)>;

    CommonBrowserController();
    ~CommonBrowserController() override;

    // Outlets ---------------------------------------------------------------------------
    void setTabView(NSTabView* tabView) { m_tabView = tabView; }
    NSTabView* tabView() const { return m_tabView; }
    // Stores the pointer and nothing more: no delegate or data source is connected and no rows are
    // reloaded here.
    void setBrowserOutlineView(FileBrowserOutlineView* outline) { m_browserOutlineView = outline; }
    FileBrowserOutlineView* browserOutlineView() const { return m_browserOutlineView; }
    void setFavoritesOutlineView(FileBrowserOutlineView* outline) { m_favoritesOutlineView = outline; }
    FileBrowserOutlineView* favoritesOutlineView() const { return m_favoritesOutlineView; }
    void setCollectionViewController(GridServices* grid) { m_grid = grid; }
    GridServices* collectionViewController() const { return m_grid; }
    void setViewer(ViewerServices* viewer) { m_viewer = viewer; }
    void setDocumentController(WindowControllerServices* controller) { m_documentController = controller; }
    WindowControllerServices* documentController() const { return m_documentController; }
    void setBottomStatusImageCountTextField(NSTextField* field) { m_statusField = field; }
    NSTextField* bottomStatusImageCountTextField() const { return m_statusField; }
    void setDiskTabButton(NSButton* button) { m_diskTabButton = button; }
    void setHelpTextContainerView(NSView* view) { m_helpTextContainerView = view; }
    NSView* helpTextContainerView() const { return m_helpTextContainerView; }
    // Both parameters have the same type, so swapped arguments compile without a warning. The
    // locations title comes first, the favourites title second.
    void setTitleFields(NSTextField* locations, NSTextField* favorites);
    void setFavoritesSeparator(NSBox* box) { m_favoritesSeparator = box; }
    void setThumbnailSizePopup(NSView* popup) { m_thumbnailSizePopup = popup; }

    // Set-up and state --------------------------------------------------------------------
    void setupAndRestoreSelection(bool restoreSelection) override;
    void viewDidLoad() override;
    // Returns a reference to the member itself. Copy the shared pointer if the tree must stay
    // alive while the controller might replace its root.
    const std::shared_ptr<RootItem>& locationsNode() const { return m_locationsNode; }
    const std::shared_ptr<RootItem>& favoritesNode() const { return m_favoritesNode; }
    // Returns a copy of the list with shared nodes: adding or removing entries in the result
    // leaves the controller unchanged, while changes to a node itself are seen by both.
    QList<std::shared_ptr<RootItem>> rootItems() const { return m_rootItems; }
    NSOutlineView* currentOutlineView() const { return m_currentOutlineView; }
    const std::shared_ptr<FilePhotoItem>& selectedFilePhotoItem() const { return m_selectedFilePhotoItem; }
    void setSelectedFilePhotoItem(const std::shared_ptr<FilePhotoItem>& item);
    double lastChangeTime() const { return m_lastChangeTime; }
    // A live view of the history, not a snapshot. A caller that triggers a selection while reading
    // it may see it change.
    const Stack<SidebarHistoryEntry>& backStack() const { return m_backStack; }
    const Stack<SidebarHistoryEntry>& forwardStack() const { return m_forwardStack; }
    bool currentSuppressStackManipulation() const { return m_suppressStackManipulation; }
    // A plain flag, not a counter. With nested users, the inner one's false would end the outer
    // one's suppression too, so read currentSuppressStackManipulation first and put that value
    // back afterwards.
    void setCurrentSuppressStackManipulation(bool suppress) { m_suppressStackManipulation = suppress; }
    const QHash<QString, QVariantMap>& toolbarItems() const { return m_toolbarItems; }
    const dispatch_queue_t& containerEnumerationQueue() const { return m_containerEnumerationQueue; }

    // Hooks of the two kinds ------------------------------------------------------------------
    virtual std::shared_ptr<RootItem> allocateLocationsItem() { return nullptr; }
    // The base returns null, as allocateLocationsItem does, so a subclass that does not override
    // it supplies no root here and code using the result has to allow for null.
    virtual std::shared_ptr<RootItem> allocateFavoritesItem() { return nullptr; }
    virtual void addFavorite(const std::shared_ptr<FilePhotoItem>& item);
    virtual void removeFavorite(const std::shared_ptr<FilePhotoItem>& item);
    // A QHash keeps no order, so the sequence of the buttons cannot come from this result. Order
    // needs a list, such as the one toolbarDefaultItemIdentifiers returns.
    virtual QHash<QString, QVariantMap> setupToolbarItems();
    virtual QString toolbarIdentifier() const { return QString(); }
    virtual bool shouldShowHelp() const { return true; }
    virtual QString defaultWindowTitle() const { return QStringLiteral("Lumora"); }
    /// Lists the item's assets off the main thread; `generation` tells the listing whether it
    /// is still wanted (enumerationCancelled). Base: nothing, the block is never called.
    virtual void asyncLoadContentsOfItem(const std::shared_ptr<FilePhotoItem>& item, bool deepTraversal, int sortOrder,
                                         quint64 generation, LoadCompletion completion);
    // The base refuses every item, so a subclass has to opt in for the items it can change.
    virtual bool itemIsEditable(const GenericBrowserItemPtr&) const { return false; }
    /// The grid's name for the item's container: the last component of its selection identifier.
    virtual QString containerIdentifierForItem(const std::shared_ptr<FilePhotoItem>& item) const;
    void deleteSelectedItem() override {}
    // Empty in the base. expandCurrentItemToShowSubItemWithFullPath forwards here, so in a
    // subclass without an override that call is accepted and expands nothing.
    virtual void expandItemToShowSubItemWithFullPath(const GenericBrowserItemPtr&, const QString&) {}
    virtual void toolbarItemAddedRemovedNotification(const NSNotification& notification);
    // Takes a pointer where the method above takes a reference, so it can be called directly with
    // no notification at hand. An override must check for null before reading it.
    virtual void toolbarShouldUpdateNotification(const NSNotification* notification);
    virtual bool validateMenuItem(NSMenuItem* item) override;
    bool validateToolbarItem(NSToolbarItem* item) override;

    // Loading ---------------------------------------------------------------------------
    /// A later load (or cancelEnumeration) supersedes this generation.
    bool enumerationCancelled(quint64 generation) const;
    /// Stops the running listing: it reports failure with an empty result.
    void cancelEnumeration();
    // The two flags are adjacent booleans and easy to mix up: updateCollectionView(item, true)
    // keeps the selection but does not force, while forcing alone takes (item, false, true).
    void updateCollectionView(const std::shared_ptr<FilePhotoItem>& item, bool preserveCurrentSelection = false,
                              bool force = false);
    void updateCollectionView();
    void updateCollectionViewAndPreserveCurrentSelection(bool preserve, bool force = false);
    void goToFirstImageOrSelectionOfItem(const std::shared_ptr<FilePhotoItem>& item);
    // Reads the current item at the moment of the call and passes it on without a null check, so
    // goToFirstImageOrSelectionOfItem has to cope with a null item.
    void goToFirstImageOrSelectionOfCurrentItem() override { goToFirstImageOrSelectionOfItem(currentFilePhotoItem()); }
    void selectAssets(const std::shared_ptr<CollectionSelection>& selection);

    // Selection -------------------------------------------------------------------------
    GenericBrowserItemPtr currentItem() const;
    std::shared_ptr<FilePhotoItem> currentFilePhotoItem() const;
    GenericBrowserItemPtr currentItemOrContextualItem() const;
    std::shared_ptr<RootItem> rootItemForOutlineView(NSOutlineView* outline) const;
    FileBrowserOutlineView* outlineViewForRootItem(const GenericBrowserItemPtr& root) const;
    bool isRootItem(const GenericBrowserItemPtr& item) const;
    void restoreSelection();
    GenericBrowserItemPtr matchChildItems(const GenericBrowserItemPtr& node, const QString& identifier) override;
    bool selectItemWithPartialPath(const QString& path, const QString& nodeClass);
    void selectItem(const GenericBrowserItemPtr& item);
    void selectItem(const GenericBrowserItemPtr& item, const GenericBrowserItemPtr& rootItem);
    // A literal nullptr as second argument picks this overload over the root item one, because a
    // conversion to a raw pointer ranks above one to a smart pointer. Pass a typed variable to
    // reach the other.
    void selectItem(const GenericBrowserItemPtr& item, NSOutlineView* outlineView);
    // The row counts within the given outline and holds only until rows are expanded, collapsed or
    // rebuilt. Suppose a folder sits at row 5 and one at row 2 opens to show 3 children: the first
    // folder is now at row 8.
    void selectItemAtRow(long row, NSOutlineView* outlineView);
    void expandItems();
    QStringList* expandListForOutlineView(NSOutlineView* outlineView) override;
    void expandCurrentItemToShowSubItemWithFullPath(const QString& path) override
    {
        expandItemToShowSubItemWithFullPath(currentItem(), path);
    }
    // Answers true whatever is selected, without asking currentItem or the hook. It means that the
    // request may be made, not that a row will open.
    bool canExpandCurrentItemToShowSubItem() const override { return true; }
    void updateUI();
    // Only this overload is virtual. A subclass that overrides it hides the version without
    // arguments in its own scope, unless it adds a using declaration for updateUI.
    virtual void updateUI(const GenericBrowserItemPtr& item);
    void displayHelpIfNeeded();

    // History, favourites and commands ----------------------------------------------------------
    void backToolbarItemPressed(NSObject* sender);
    void forwardToolbarItemPressed(NSObject* sender);
    GenericBrowserItemList favoriteItems();
    bool isFavorite(const GenericBrowserItemPtr& item);
    void addItem(const GenericBrowserItemPtr& item, const std::shared_ptr<RootItem>& rootItem, long insertIndex);
    void removeItem(const GenericBrowserItemPtr& item, const std::shared_ptr<RootItem>& rootItem);
    void favoriteToolbarItemPressed(NSObject* sender);
    QString localizedAddFavoriteMenuTitle() const;
    QString localizedRemoveFavoriteMenuTitle() const;
    void installToolbar();
    QString toolbarImageNamed(const QString& name, bool selected) override;
    std::shared_ptr<NSImage> toolbarImage(const QString& name, bool selected = false) const;
    // The menu goes in and a menu comes back, so the caller should show the returned one rather
    // than assume that its own was edited in place. The row counts within the outline passed
    // alongside it.
    std::shared_ptr<NSMenu> adjustContextualMenu(NSOutlineView* outlineView, std::shared_ptr<NSMenu> menu,
                                                 long row) override;
    void switchToCollectionView() override;
    void goToFirstImage() override;
    void selectPreviousItem();
    void tabButtonPressed(NSObject* sender);
    bool openNewTabForAsset(bool activateTab) override;
    void diskTabButtonPressed(NSObject* sender);
    void previewTabButtonPressed(NSObject* sender);
    void updateTabButton(NSButton* button, bool isCurrent);
    // This and the accessors below lend a raw pointer while the controller keeps its share. The
    // result is null until the item has been made, and it must not be deleted by the caller.
    NSToolbarItem* backToolbarItem() const { return m_backToolbarItem.get(); }
    NSToolbarItem* forwardToolbarItem() const { return m_forwardToolbarItem.get(); }
    NSToolbarItem* navigationSegmentedController() const { return m_navigationGroup.get(); }
    NSToolbarItem* tabButton() const { return m_tabButton.get(); }
    NSToolbarItem* favoriteToolbarItem() const { return m_favoriteToolbarItem.get(); }

    // Outline data source and delegate ------------------------------------------------------------
    long numberOfChildrenOfItem(NSOutlineView* outline, const NSOutlineItem& item) override;
    // One controller answers for both outlines, so the outline argument is needed to tell which
    // tree is meant when the item is the invisible top level. The index runs from 0 to one less
    // than the count numberOfChildrenOfItem gave for the same item, so both must read the same
    // state of the tree.
    NSOutlineItem child(NSOutlineView* outline, long index, const NSOutlineItem& item) override;
    bool isItemExpandable(NSOutlineView* outline, const NSOutlineItem& item) override;
    // Refuses in-place editing for every cell. An itemIsEditable override that returns true does
    // not change this answer.
    bool shouldEditTableColumn(NSOutlineView*, NSTableColumn*, const NSOutlineItem&) override { return false; }
    bool isGroupItem(NSOutlineView*, const NSOutlineItem&) override { return false; }
    // Runs before the selection changes, and what it returns is what gets selected. Returning the
    // rows already selected turns the proposal down; outlineViewSelectionDidChange comes later,
    // once the change is made.
    NSIndexSet selectionIndexesForProposedSelection(NSOutlineView* outline, const NSIndexSet& proposed) override;
    void outlineViewSelectionDidChange(NSOutlineView* outline) override;
    NSView* viewForTableColumn(NSOutlineView* outline, NSTableColumn* column, const NSOutlineItem& item) override;
    NSTableRowView* rowViewForItem(NSOutlineView* outline, const NSOutlineItem& item) override;
    // One fixed height for every row of either outline, whatever its item, so row views have to
    // fit within 22.
    double heightOfRowByItem(NSOutlineView*, const NSOutlineItem&) override { return 22; }
    bool shouldShowOutlineCellForItem(NSOutlineView* outline, const NSOutlineItem& item) override;

    // Toolbar delegate ------------------------------------------------------------------------
    NSToolbarItemPtr toolbarItemForItemIdentifier(NSToolbar* toolbar, const QString& identifier, bool willBeInserted) override;
    QStringList toolbarDefaultItemIdentifiers(NSToolbar* toolbar) override;
    // Called before the item is in the toolbar, whereas toolbarDidRemoveItem is called after the
    // item has left. Code here cannot expect to find the new item among the toolbar's items yet.
    void toolbarWillAddItem(const NSNotification& notification) override;
    void toolbarDidRemoveItem(const NSNotification& notification) override;

protected:
    NSWindow* window() const;
    // Untyped, so it serves for comparing identity, as when notifications are filtered by their
    // sender, and not for calling into the object.
    const void* notificationObject() const;
    std::shared_ptr<CollectionSelection> collectionSelectionForItem(const std::shared_ptr<FilePhotoItem>& item) const;
    bool viewerIsEditing() const;
    bool inModalState() const;
    bool singleFileEditMode() const;
    /// Runs on the main queue while this controller lives.
    void onMainQueue(std::function<void()> block, double delaySeconds = 0) const;
    static double now();
    void postToolbarItemAdded(const NSToolbarItemPtr& item);
    /// A menu entry validates as its toolbar item; before the toolbar made the item, as one
    /// with the identifier would.
    bool validateAsToolbarItem(const NSToolbarItemPtr& item, const QString& identifier);
    NSToolbarItemPtr makeToolbarButtonItem(const QString& identifier, const QString& icon, NSSize size, int buttonType);
    void enteringModalState();
    void exitingModalState(const NSNotification& notification);
    void selectedItemChanged(const NSNotification& notification);

    std::shared_ptr<RootItem> m_locationsNode;
    std::shared_ptr<RootItem> m_favoritesNode;
    // Holds its own shared references. Resetting m_locationsNode or m_favoritesNode does not
    // release a root that is still listed here.
    QList<std::shared_ptr<RootItem>> m_rootItems;
    // The QPointer outlets do not keep their views alive and turn null when a view is destroyed,
    // so each needs a check before use, also in blocks that run later.
    QPointer<NSTabView> m_tabView;
    QPointer<FileBrowserOutlineView> m_browserOutlineView;
    QPointer<FileBrowserOutlineView> m_favoritesOutlineView;
    // Unlike the QPointer members, these three plain pointers do not clear themselves. If the
    // object behind one is destroyed first, its setter must be called with null beforehand, or the
    // pointer dangles.
    GridServices* m_grid = nullptr;
    ViewerServices* m_viewer = nullptr;
    WindowControllerServices* m_documentController = nullptr;
    QPointer<NSTextField> m_statusField;
    QPointer<NSButton> m_diskTabButton;
    QPointer<NSView> m_helpTextContainerView;
    QPointer<NSTextField> m_locationsTextField;
    QPointer<NSTextField> m_favoritesTextField;
    QPointer<NSBox> m_favoritesSeparator;
    QPointer<NSView> m_thumbnailSizePopup;
    QPointer<NSOutlineView> m_currentOutlineView;
    // A shared reference, so the item stays valid even if its row disappears when the tree is
    // rebuilt.
    std::shared_ptr<FilePhotoItem> m_selectedFilePhotoItem;
    // Rows start at 0, so -1 stands for no row. The number means something only together with
    // m_contextuallySelectedOutlineView, since both outlines can have a row 3; set and clear the
    // two as a pair.
    long m_contextuallySelectedRow = -1;
    QPointer<NSOutlineView> m_contextuallySelectedOutlineView;
    // Listings run here while newer requests keep arriving on the main thread. Say one listing
    // holds generation 5 and the user picks another item, which takes 6: the first finds at its
    // next check that 5 is no longer the latest, stops and reports failure, while the second
    // carries on.
    dispatch_queue_t m_containerEnumerationQueue;
    /// Shared with the listings, which may outlive this controller.
    std::shared_ptr<std::atomic<quint64>> m_loadGeneration = std::make_shared<std::atomic<quint64>>(0);
    // Shared, so the item being listed outlives the removal of its node from the tree.
    std::shared_ptr<FilePhotoItem> m_currentEnumerationItem;
    double m_lastChangeTime = 0;
    bool m_keysGivenToGrid = false;
    QHash<QString, QVariantMap> m_toolbarItems;
    Stack<SidebarHistoryEntry> m_backStack;
    Stack<SidebarHistoryEntry> m_forwardStack;
    bool m_suppressStackManipulation = false;
    /// Set while rows are rebuilt under a folder that changed on disk: the selection they take
    /// with them is given back afterwards, so its passing loss changes nothing.
    bool m_ignoreSelectionChanges = false;
    std::shared_ptr<NSFont> m_titleFont;
    std::shared_ptr<NSFont> m_listFont;
    NSToolbarPtr m_toolbar;
    // These shared references keep a button alive after it has been taken out of the toolbar, so a
    // non-null item does not prove that it is on show.
    NSToolbarItemPtr m_backToolbarItem;
    NSToolbarItemPtr m_forwardToolbarItem;
    NSToolbarItemPtr m_navigationGroup;
    NSToolbarItemPtr m_tabButton;
    NSToolbarItemPtr m_favoriteToolbarItem;
    // The tokens are what unregistering needs, so dropping one without removing its observer would
    // leave a registration that can no longer be ended through it.
    QList<NSObserverToken> m_observers;
    // A type-erased handle: a shared_ptr to void still runs the deleter it was created with, so
    // releasing the last copy cleans up properly although the type is not visible here.
    std::shared_ptr<void> m_defaultsObservation;
    // Lets a block that runs later, as in onMainQueue, find out whether the controller still
    // exists, which a captured `this` cannot tell. Members are destroyed in reverse order, so as
    // the last one declared this goes first, before the state such a block would touch.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
