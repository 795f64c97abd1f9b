#pragma once

#include "app/browser/MacCollectionView.h"
#include "app/browser/MacCollectionViewControllerOperations.h"
#include "app/shell/document/GridServices.h"
#include "LumoraExtension/browser/FilterDelegate.h"
#include "platform/appkit/NSCollectionView.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSToolbarItem.h"
#include "platform/appkit/NSViewController.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/graphics/CGGeometry.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QUrl>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Adjustment;
class BrowserFilter;
class CollectionSelection;
class CommonLibraryProtocol;
class FilteringViewController;
class FilesLibrary;
class MacCollectionViewItem;
class MetadataCacheEntry;
class MetadataDBManager;
class NSCGImage;
class NSMenu;
class NSMenuItem;
class NSToolbarItem;
class NSUndoManager;
class PHAssetCollection;
class Preset;
class NSImage;
class NSTextField;
class NSView;
class NSButton;
class NSMenu;
class NSOperationQueue;
class NSPopUpButton;
class NSSlider;
class NSToolbarItem;
class NSWindow;
class QProcess;
class SEL;
class ViewerEditGridViewController;
class PersistentThumbnailDatabaseCache;
class PHAsset;
class PHCollection;
class PrefetchController;
class SidebarServices;
class ViewerServices;
class WindowControllerServices;
template <typename T>
class PHFetchResult;

/// The controller of one browser window's thumbnail grid: what the grid shows (the
/// container's assets, filtered and sorted by the container's library), the cells, the
/// selection and the primary item, the status bar and the message over an empty grid.
///
/// Phases of showing a container: stored → fetching (status hidden) → for every answer of
/// the library either shown or "Filtering in progress…". Every fetch is numbered; an answer
/// to any but the newest request changes nothing and tells its caller NO, so a late answer
/// of an earlier sort or filter never replaces a newer one.
///
/// Its neighbours are reached through the window's service interfaces; any may be missing
/// (no viewer means not editing). Main thread only.
class MacCollectionViewController : public NSViewController,
                                    public NSCollectionViewDataSource,
                                    public NSCollectionViewDelegate,
                                    public NSCollectionViewPrefetching,
                                    public MacCollectionViewControllerOperations,
                                    public GridServices,
                                    public NSToolbarItemValidation,
                                    public FilterDelegate {
    LM_RESPONDER(MacCollectionViewController, NSViewController)
public:
    using AssetPtr = std::shared_ptr<PHAsset>;
    using FetchResultPtr = std::shared_ptr<PHFetchResult<PHAsset>>;
    using FilterList = QList<std::shared_ptr<BrowserFilter>>;

    /// The window's parts, as its interface file connects them.
    struct Outlets {
        WindowControllerServices* documentController = nullptr;
        MacCollectionView* collectionView = nullptr;
        ViewerServices* viewerEditViewController = nullptr;
        SidebarServices* commonBrowser = nullptr;
        NSTextField* noItemsToShowTextField = nullptr;
        NSView* bottomStatusView = nullptr;
        NSTextField* bottomStatusImageCountTextField = nullptr;
        NSView* waitingForIndexingSpinnerSuperview = nullptr;
        NSPopUpButton* thumbnailSizePopupMenu = nullptr;
        NSToolbarItem* viewerToolbarItem = nullptr;
        NSToolbarItem* showHideThumbnailsToolbarItem = nullptr;
        ViewerEditGridViewController* viewerEditGridViewController = nullptr;
        NSSlider* thumbnailSizeSlider = nullptr;
    };

    MacCollectionViewController();
    ~MacCollectionViewController() override;

    // ---- Set-up, images, notifications, focus timer ------------------------------------

    void setOutlets(const Outlets& outlets);
    const Outlets& outlets() const { return m_outlets; }
    MacCollectionView* collectionView() const { return m_outlets.collectionView; }
    void setCommonBrowser(SidebarServices* sidebar) { m_outlets.commonBrowser = sidebar; }

    void awakeFromNib() override;
    void viewWillAppear() override;
    /// The library the grid fetches from: the shared Photos library in a Photos window.
    std::shared_ptr<CommonLibraryProtocol> library() const;
    /// A folder window's library; showing a folder replaces it with one for the folder.
    void setLibrary(const std::shared_ptr<CommonLibraryProtocol>& library) { m_library = library; }

    std::shared_ptr<NSCGImage> makePlaceholderImageWithImage(const std::shared_ptr<NSImage>& image) const;
    std::shared_ptr<NSCGImage> makePlaceholderImage() const { return makePlaceholderImageWithImage(nullptr); }
    std::shared_ptr<NSCGImage> makeCorruptImage() const;
    std::shared_ptr<NSCGImage> makeImageNamed(const QString& name) const;
    std::shared_ptr<NSCGImage> imageForBadgeNamed(const QString& name) const;
    void loadBadges();

    /// One run of the once-a-second focus timer; it schedules the next itself.
    void responderTimer();
    void setupPHSpinner();
    void albumStartingToLoad(const NSNotification& notification);
    void albumFinishedLoading(const NSNotification& notification);
    void finderTagsSetup(const NSNotification& notification);
    void metadataChanged(const NSNotification& notification);
    void flagAndRatingsForPhotoLibraryUpdated(const NSNotification& notification);
    void backgroundTaskCompleted(const NSNotification& notification);
    void windowLayoutDidChange(const NSNotification& notification);
    void enterToolNotification(const NSNotification& notification);
    void exitToolNotification(const NSNotification& notification);
    /// The names observed by awakeFromNib, in order.
    QStringList observedNotificationNames() const { return m_observedNames; }

    std::shared_ptr<NSCGImage> placeholderImage() const { return m_placeholderImage; }
    std::shared_ptr<NSCGImage> corruptImage() const { return m_corruptImage; }
    std::shared_ptr<NSCGImage> folderImage() const { return m_folderImage; }
    std::shared_ptr<NSCGImage> largeFolderImage() const { return m_largeFolderImage; }
    std::shared_ptr<NSCGImage> adjustedBadgeImage() const { return m_adjustedBadgeImage; }
    std::shared_ptr<NSCGImage> flagBadgeImage() const { return m_flagBadgeImage; }
    std::shared_ptr<NSCGImage> favoriteBadgeImage() const { return m_favoriteBadgeImage; }
    std::shared_ptr<NSCGImage> rawBadgeImage() const { return m_rawBadgeImage; }
    std::shared_ptr<NSCGImage> rPlusJBadgeImage() const { return m_rPlusJBadgeImage; }
    std::shared_ptr<NSCGImage> videoBadgeImage() const { return m_videoBadgeImage; }
    std::shared_ptr<NSCGImage> livePhotoBadgeImage() const { return m_livePhotoBadgeImage; }
    std::shared_ptr<NSCGImage> audioBadgeImage() const { return m_audioBadgeImage; }
    std::shared_ptr<NSCGImage> panoramaBadgeImage() const { return m_panoramaBadgeImage; }
    std::shared_ptr<NSCGImage> burstBadgeImage() const { return m_burstBadgeImage; }

    int thumbnailSizeTagForLargeLoading() const { return m_thumbnailSizeTagForLargeLoading; }
    qint64 thumbnailHeight() const { return m_thumbnailHeight; }
    void setThumbnailHeight(qint64 height) { m_thumbnailHeight = height; }
    bool albumLoading() const { return m_albumLoading; }
    bool inToolState() const { return m_inToolState; }
    bool appIsActive() const { return m_appIsActive; }
    void setAppIsActive(bool active) { m_appIsActive = active; }
    NSOperationQueue* thumbnailLoadingQueue() const { return m_thumbnailLoadingQueue.get(); }
    PrefetchController* prefetchController() const { return m_prefetchController.get(); }
    /// The process-wide persistent thumbnail cache; null while "disablePersistentCache".
    static PersistentThumbnailDatabaseCache* persistentCache();
    /// Forgets the persistent-cache reference (tests start each case afresh); the registry of
    /// unsupported assets lives as long as the process.
    static void resetProcessWideState();

    // ---- Fetching, sorting, filtering, status bar ----------------------------------------

    void setFetchResult(const FetchResultPtr& fetchResult, const std::shared_ptr<PHCollection>& collection,
                        bool preserveSelection, bool showNoItemsMessage, std::function<void()> completion);
    void setFetchResult(const FetchResultPtr& fetchResult, const std::shared_ptr<PHCollection>& collection,
                        bool preserveSelection, std::function<void()> completion)
    {
        setFetchResult(fetchResult, collection, preserveSelection, true, std::move(completion));
    }
    bool fetchResultIsEqual(const FetchResultPtr& fetchResult, const std::shared_ptr<PHCollection>& collection) const;
    void updatedFetchResult(const FetchResultPtr& fetchResult, const QList<AssetPtr>& changedAssets);
    void setLibraryForFetchResult(const FetchResultPtr& fetchResult);
    void invalidateFetchResultWithReindex(bool reindex, bool preserveSelection, std::function<void(bool)> completion);
    void invalidateFetchResult() { invalidateFetchResultWithReindex(false, false, {}); }
    void fetchAssetsWithReindex(bool reindex, std::function<void(bool, qint64)> completion);
    FilterList enabledBrowserFilters() const;
    /// None for no filters.
    std::optional<QString> filterDescriptionWithFilters(const FilterList& filters) const;
    void updateStatusBar(const std::optional<QString>& filterDescription, bool activelyFiltering);
    std::optional<NSIndexPath> indexPathOfAsset(const AssetPtr& asset) const;
    NSIndexPathSet selectionIndexSet() const;
    qint64 assetCount() const;
    /// The sort order of the sender's tag: 0 name or album order, 1 newest, 2 oldest first.
    void sortChanged(int tag);
    /// The menus' and the sort pop-up's action: the order of the chosen entry's tag.
    void sortChangedBy(NSObject* sender);
    /// What the filter popover reports; `completion` always runs.
    void filtersChangedWithFilterCopy(const FilterList& filters, bool enabled, bool filterAny,
                                      std::function<void(bool)> completion);

    FetchResultPtr fetchResult() const { return m_fetchResult; }
    FetchResultPtr filteredFetchResult() const { return m_filteredFetchResult; }
    std::shared_ptr<PHCollection> assetCollection() const { return m_assetCollection; }
    qint64 unfilteredAssetCount() const { return m_unfilteredAssetCount; }
    bool fetchResultIsValid() const { return m_fetchResultIsValid; }
    bool filteringNotCompleted() const { return m_filteringNotCompleted; }
    QString selectionIdentifier() const { return m_selectionIdentifier; }
    void setSelectionIdentifier(const QString& identifier) { m_selectionIdentifier = identifier; }
    QString containerIdentifier() const { return m_containerIdentifier; }
    double lastFilterDuration() const { return m_lastFilterDuration; }
    /// The container's remembered state, looked up without creating it.
    std::shared_ptr<CollectionSelection> collectionSelection(bool createIfAbsent = false) const;

    // ---- Data source and cells -------------------------------------------------------------

    long numberOfSectionsInCollectionView(NSCollectionView*) override { return 1; }
    long numberOfItemsInSection(NSCollectionView*, long section) override;
    NSCollectionViewItem* itemForRepresentedObjectAtIndexPath(NSCollectionView* view, const NSIndexPath& path) override;
    void willMakeItemsAtIndexPaths(NSCollectionView* view, const std::vector<NSIndexPath>& paths) override;
    void didMakeItems(NSCollectionView* view) override;
    /// The grid starts making the pictures of the cells a scroll is about to show.
    void prefetchItemsAtIndexPaths(NSCollectionView* view, const std::vector<NSIndexPath>& paths) override;
    /// The asset's thumbnail in the cache, the larger first; nullptr when none has pixels.
    static std::shared_ptr<NSCGImage> cachedThumbnailForAsset(const AssetPtr& asset);
    NSSize sizeForItemAtIndexPath(NSCollectionView*, NSCollectionViewLayout*, const NSIndexPath&) override;
    std::shared_ptr<NSCGImage> fileTypeBadgeForAsset(const AssetPtr& asset);
    static std::shared_ptr<MetadataCacheEntry> metadataCacheEntryForAsset(const AssetPtr& asset);
    /// The pixels of a rectangle at the image's origin with that width-to-height ratio,
    /// clamped to the image; nullptr for a ratio that is not a positive finite number.
    static std::shared_ptr<NSCGImage> image(const std::shared_ptr<NSCGImage>& image, double croppedToAspectRatio);
    static void registerAssetAsUnsupportedInProcess(const AssetPtr& asset);
    /// Registers and reloads the asset's cell.
    void registerAssetAsUnsupported(const AssetPtr& asset);
    static bool assetIsUnsupported(const AssetPtr& asset);
    int documentThumbnailSizeTag() const;

    // ---- Selection queries -----------------------------------------------------------------

    qint64 selectionCount() const;
    std::optional<NSIndexPathSet> contextSelectionIndexPathSet() const;
    bool hasEmptyContextualSelection() const;
    bool hasContextualSelection() const;
    qint64 contextualCount() const;
    AssetPtr contextualPrimarySelectionAsset() const;
    QList<AssetPtr> currentlySelectedAssetsSetAndLastItem(quint64* lastItem = nullptr) const;
    void preserveSelection(const QList<AssetPtr>& assets, const AssetPtr& primaryAsset, qint64 primaryItemIndex);
    void setPrimarySelection(const std::optional<NSIndexPath>& path);
    AssetPtr primarySelectionAsset() const { return m_primarySelectionAsset; }
    AssetPtr currentlySelectedAsset() const { return m_currentlySelectedAsset; }
    bool currentSelectionIsDirectory() const { return m_currentSelectionIsDirectory; }
    void setCurrentlySelectedAsset(const AssetPtr& asset);

    // ---- Selection, navigation --------------------------------------------------------------

    std::optional<NSIndexPath> primarySelection() const override { return m_primarySelection; }
    using MacCollectionViewControllerOperations::selectIndexPaths;
    void selectIndexPaths(const NSIndexPathSet& paths, const std::optional<NSIndexPath>& primary,
                          unsigned scrollPosition, bool deselectOthers, bool force) override;
    void realSelectIndexPath(const NSIndexPathSet& paths, const std::optional<NSIndexPath>& primary,
                             unsigned scrollPosition, bool force = false);
    void primarySelectionChanged(const std::optional<NSIndexPath>& path, bool force);
    void primarySelectionChanged(const std::optional<NSIndexPath>& path);
    void clearPrimarySelection() { setPrimarySelection(std::nullopt); }
    NSIndexPathSet shouldSelectItemsAtIndexPaths(NSCollectionView*, const NSIndexPathSet& paths) override;
    void didSelectItemsAtIndexPaths(NSCollectionView*, const NSIndexPathSet& paths) override;
    void didDeselectItemsAtIndexPaths(NSCollectionView*, const NSIndexPathSet&) override;
    void cancelCurrentPrefetch();
    void updatePrimarySelection(long item, bool extendSelection);
    void goToPreviousImageByExtendingSelection(bool extend) override;
    void goToNextImageByExtendingSelection(bool extend) override;
    void goToFirstImageByExtendingSelection(bool extend) override;
    void goToLastImageByExtendingSelection(bool extend) override;
    void goToImageInPreviousRowByExtendingSelection(bool extend) override;
    void goToImageInNextRowByExtendingSelection(bool extend) override;
    void goToPreviousContainer() override;
    void setCallSelectionPath(bool call) override { m_callSelectionPath = call; }
    bool callSelectionPath() const { return m_callSelectionPath; }
    // The viewer hand-off.
    void handleSpaceBarPressed() override;
    void viewerToolbarItemPressed(NSObject* sender) override;
    void doubleClick(NSEvent* event) override;
    void openImageInNewTab(const NSIndexPath& path, bool activateTab) override;
    bool validateContextualMenuItem(NSMenuItem* item) override;


    // ---- Which assets a command means ------------------------------------------------------------

    /// A menu item whose represented object is the number 1 (the viewer's menu).
    static bool isPrimaryOnlyMenuItem(const NSObject* sender);
    /// An item of the grid's own contextual menu.
    static bool isSenderContextMenu(const NSObject* sender);
    QList<AssetPtr> selectedAssetArrayForSender(const NSObject* sender, QList<NSIndexPath>* indexPaths = nullptr) const;
    /// The library photos that are not images, in order.
    static QList<AssetPtr> avFilesInArray(const QList<AssetPtr>& assets);
    static bool isBatchEditOperation(const SEL& action);
    qint64 selectionCountIfEditing(bool editing, bool contextMenuActive, bool* applyingToCurrentEditOnly) const;
    NSIndexPathSet selectionIfEditing(bool editing, bool contextMenuActive) const;
    qint64 selectionOrContextualCount(const NSObject* sender) const;
    static bool assetIsAdjusted(const AssetPtr& asset);
    /// The window's undo manager; the grid's own while it is in no window.
    NSUndoManager* gridUndoManager() const;

    // ---- Ratings, flags, tags, favourites ---------------------------------------------------------

    void changeRating(NSObject* sender);
    void changeFlag(NSObject* sender);
    /// YES when one of the sender's assets is not flagged.
    bool flagSelectedImages(const NSObject* sender, QList<NSIndexPath>* indexPaths = nullptr) const;
    /// The sender's tag indexes the Finder tag list.
    void changeTags(NSObject* sender);
    /// The action of the item holding the tags submenu: nothing.
    void changeTag(NSObject*) {}
    void changeFavorite(NSObject* sender);
    bool shouldFavoriteSelectedImages(const NSObject* sender) const;
    void changeFavoriteState(bool favorite, const QList<AssetPtr>& assets);
    /// Which filters a change can affect; none means any filter.
    using FilterClassTest = bool (*)(const BrowserFilter* filter);
    template <typename F>
    static bool filterIsKindOf(const BrowserFilter* filter)
    {
        return dynamic_cast<const F*>(filter) != nullptr;
    }
    void refilterIfNecessary(FilterClassTest filterClass);
    void promptForSpecialAlbumsIfNecessaryWithCompletion(std::function<void()> block);
    bool forceRefilter() const { return m_forceRefilter; }
    void setForceRefilter(bool force) { m_forceRefilter = force; }
    double lastFilter() const { return m_lastFilter; }
    void setLastFilter(double time) { m_lastFilter = time; }
    void setLastFilterDuration(double seconds) { m_lastFilterDuration = seconds; }
    /// Seconds on the clock the refilter throttle reads (the dispatch clock).
    static double currentAbsoluteTime();
    /// The special-albums check runs again (tests).
    static void resetSpecialAlbumsCheck();

    // ---- Batch edits --------------------------------------------------------------------------------

    void applyPreset_add(NSObject*) {}
    void applyPreset_replace(NSObject*) {}
    void applyPreset_add_item(NSObject* sender);
    void applyPreset_replace_item(NSObject* sender);
    void applyPreset(const std::shared_ptr<Preset>& preset, bool replace, NSObject* sender);
    void applyAutoEnhance(NSObject* sender);
    /// A null preset means auto enhance.
    void applyPresetOrAutoEnhance(const std::shared_ptr<Preset>& preset, bool autoEnhance, bool replace,
                                  NSObject* sender, const QString& commandName);
    void pasteAdjustmentsWithAdd(NSObject* sender);
    void pasteAdjustmentsWithReplace(NSObject* sender);
    void pasteAdjustments(const QList<std::shared_ptr<Adjustment>>& adjustments, bool replace, NSObject* sender);
    void revertToOriginal(NSObject* sender) override;
    void downloadAsset(NSObject* sender);
    static bool batchRequiresFullImageLoadForAdjustments(const QList<std::shared_ptr<Adjustment>>& adjustments);
    QList<AssetPtr> assetsToProcessForEditingOperationsForContextMenu(bool contextMenu) const;
    QList<AssetPtr> assetsToProcessWithIndexPaths(QList<NSIndexPath>* indexPaths) const;
    QList<AssetPtr> assetsToProcess() const { return assetsToProcessWithIndexPaths(nullptr); }
    QList<AssetPtr> assetsToProcessContextualWithIndexPaths(QList<NSIndexPath>* indexPaths) const;
    QList<AssetPtr> assetsToProcessContextual() const { return assetsToProcessContextualWithIndexPaths(nullptr); }
    QList<AssetPtr> allViewerAssetsExceptLiveEdits(bool exceptLiveEdits, qint64* lastItem) const;
    QList<AssetPtr> allSelectedAssetsExceptLiveEdits(bool exceptLiveEdits, qint64* lastItem) const;
    QList<AssetPtr> allContextualAssetsExceptLiveEdits(bool exceptLiveEdits, qint64* lastItem) const;
    QList<QUrl> allViewerURLsExceptLiveEdits(bool exceptLiveEdits, qint64* lastItem) const;
    QList<QUrl> allSelectedURLsExceptLiveEdits(bool exceptLiveEdits, qint64* lastItem) const;
    QList<QUrl> allContextualURLsExceptLiveEdits(bool exceptLiveEdits, qint64* lastItem) const;

    // ---- Reveal, trash, delete, albums, split ----------------------------------------------------

    void revealInFinder(NSObject* sender);
    void revealInBrowser(NSObject* sender);
    void moveToTrash(NSObject* sender);
    /// Trashes (doing) or puts back from the trash (`trashURLs`: URL before → URL in the trash).
    void moveToTrashSourceURLs(const QList<QUrl>& urls, const QMap<QUrl, QUrl>& trashURLs, qint64 itemToSelect,
                               bool doing);
    /// The Photos library's delete: (delete: in the menus).
    void deleteAssets(NSObject* sender);
    void removeItemsFromAlbum(NSObject* sender);
    void addOrRemoveAssets(const QList<AssetPtr>& assets, const std::shared_ptr<PHAssetCollection>& collection,
                           bool remove, qint64 lastItem);
    void invertSelection(NSObject* sender);
    void splitRAWPlusJPEG(NSObject* sender);

    // ---- Menus and toolbar -----------------------------------------------------------------------

    bool validateMenuItem(NSMenuItem* item) override;
    bool validateMenuItemCopyAdjustments(NSMenuItem* item, bool contextualMenu);
    bool validatePasteAdjustmentsForMenuItem(NSMenuItem* item, bool contextualMenu);
    bool validateRatingMenu(NSMenu* menu, bool contextual);
    bool validateTagsMenu(NSMenu* menu, bool contextual);
    bool validateFlagMenuItem(NSMenuItem* item, bool contextual);
    bool validateFavoriteMenuItem(NSMenuItem* item, bool contextual);
    AssetPtr contextualMenuSelectedPrimaryAsset() const;
    void toolbarShouldUpdateNotification(const NSNotification& notification);
    void toolbarItemAddedRemovedNotification(const NSNotification& notification);
    bool validateToolbarItem(NSToolbarItem* item) override;
    /// The Finder tags every file asset carries, and those only some carry; in a Photos
    /// window the lists are left as they are. Null assets: the whole container.
    void tagsForAssets(const std::optional<QList<AssetPtr>>& assets, QSet<QString>* tagsSet, QSet<QString>* tagsMixed) const;
    NSToolbarItem* viewerToolbarItem() const { return m_viewerToolbarItem.get(); }
    NSToolbarItem* showHideThumbnailsToolbarItem() const { return m_showHideThumbnailsToolbarItem.get(); }
    NSToolbarItem* filterToolbarItem() const { return m_filterToolbarItem.get(); }
    NSToolbarItem* thumbnailSizeToolbarItem() const { return m_thumbnailSizeToolbarItem.get(); }
    NSToolbarItem* flagToolbarItem() const { return m_flagToolbarItem.get(); }
    NSToolbarItem* favoriteToolbarItem() const { return m_favoriteToolbarItem.get(); }
    NSToolbarItem* ratingToolbarItem() const { return m_ratingToolbarItem.get(); }
    NSToolbarItem* tagToolbarItem() const { return m_tagToolbarItem.get(); }
    NSToolbarItem* sortToolbarItem() const { return m_sortToolbarItem.get(); }
    /// The pop-ups the rating, tag and sort items show, made on first use.
    NSPopUpButton* ratingPopupMenu();
    NSPopUpButton* tagPopupMenu();
    NSPopUpButton* sortPopupMenu();

    // ---- GridServices ------------------------------------------------------------------------

    void setFetchResult(const std::shared_ptr<PHURLFetchResult>& fetchResult,
                        const std::shared_ptr<PHURLAssetCollection>& collection,
                        std::function<void()> completion) override;
    void setContainerIdentifier(const QString& identifier) override { m_selectionIdentifier = identifier; }
    void setFetchResultOfPhotosCollection(const std::shared_ptr<PHURLFetchResult>& fetchResult,
                                          const std::shared_ptr<PHCollection>& collection,
                                          std::function<void()> completion) override;
    /// A folder's photos listed again (a file in it changed): the chosen ones stay chosen.
    void setFetchResultPreserveSelection(const std::shared_ptr<PHURLFetchResult>& fetchResult,
                                         const std::shared_ptr<PHURLAssetCollection>& collection, bool preserveSelection,
                                         std::function<void()> completion) override;
    void setFetchResultPreserveSelectionOfPhotosCollection(const std::shared_ptr<PHURLFetchResult>& fetchResult,
                                                           const std::shared_ptr<PHCollection>& collection,
                                                           bool preserveSelection, std::function<void()> completion) override;
    void goToFirstImage() override;
    void doHideThumbnails() override;
    void updateStatusBar() override;

    // ---- Filter popover (MacCollectionViewControllerFilterPopover.cpp) ---------------------

    FilteringViewController* filteringViewController() const { return m_filteringViewController; }
    void setFilteringViewController(FilteringViewController* controller) { m_filteringViewController = controller; }
    /// Sets the popover up with the container's stored filters, then shows or closes it next
    /// to `itemView` (the filter toolbar item's view).
    void filterToolbarItemPressed(NSView* itemView);
    /// The "filterToolbarItemPressed:" action of the toolbar button and the menu: the popover
    /// points at the button that was pressed, else at the filter item, else at the grid.
    void filterToolbarItemPressedBy(NSObject* sender);
    /// The filter button reads off once the popover has closed.
    void setFilterButtonOff();
    void tagsForAssets(const QList<AssetPtr>* assets, QSet<QString>* tagsSet, QSet<QString>* tagsMixed) const override;

    // ---- Drag and drop (MacCollectionViewControllerDragging.cpp) -----------------------------

    bool canDragItemsAtIndexPaths(NSCollectionView* view, const NSIndexPathSet& paths, NSEvent* event) override;
    std::shared_ptr<NSPasteboardItem> pasteboardWriterForItemAtIndexPath(NSCollectionView* view,
                                                                         const NSIndexPath& path) override;
    void draggingSessionWillBegin(NSCollectionView* view, NSDraggingSession* session, NSPoint point,
                                  const NSIndexPathSet& paths) override;
    void draggingSessionEnded(NSCollectionView* view, NSDraggingSession* session, NSPoint point,
                              NSDragOperation operation) override;
    NSDragOperation validateDrop(NSCollectionView* view, const NSDraggingInfo* info, NSIndexPath* proposedIndexPath,
                                 NSCollectionViewDropOperation* proposedOperation) override;
    bool acceptDrop(NSCollectionView* view, const NSDraggingInfo* info, const NSIndexPath& path,
                    NSCollectionViewDropOperation operation) override;
    /// The index paths of a drag that started in this grid, until it ends.
    const std::optional<NSIndexPathSet>& indexPathsBeingDragged() const { return m_indexPathsBeingDragged; }
    /// Moves the shown items at `indexes` before the shown item `toIndexPath`, working in the
    /// album's own order so that photos hidden by filters keep their places; NO when nothing
    /// could be moved.
    bool moveAssetsAtIndexes(const QList<long>& indexes, const NSIndexPath& toIndexPath,
                             const QList<NSIndexPath>& currentIndexPathArray);
    /// Takes `assets` out of the album at the album positions `fromIndexes` and puts them at
    /// `toIndexes`, with the opposite move registered for undo.
    void moveAssets(const QList<AssetPtr>& assets, const QList<qsizetype>& fromIndexes,
                    const QList<qsizetype>& toIndexes);

    // ---- Outside editing and exiftool (MacCollectionViewControllerOutsideEditing.cpp,
    //      MacCollectionViewControllerExiftool.cpp) ------------------------------------------

    /// The Edit With sheet's parts, made on first use.
    struct EditWithSheet {
        NSWindow* sheet = nullptr;
        NSPopUpButton* editWithFileToSendPopup = nullptr;
        NSPopUpButton* editWithColorProfileToUse = nullptr;
        NSButton* okButton = nullptr;
        NSButton* cancelButton = nullptr;
    };
    /// The application's Edit With submenu (shared by every window's grid).
    void setEditWithMenu(const std::shared_ptr<NSMenu>& menu) { m_editWithMenu = menu; }
    std::shared_ptr<NSMenu> editWithMenu() const { return m_editWithMenu; }
    void setupExternalAppMenu();
    void updateLastEditWithApp();
    void appCameToFront(const NSNotification& notification);
    void editWith(NSObject* sender);
    const EditWithSheet& editWithExternalAppSheet();
    void updateEditWithUI();
    void externalAppMenuFileTypeChanged(NSObject* sender);
    void okButtonForExternalAppHit(NSObject* sender);
    void cancelButtonForExternalAppHit(NSObject* sender);
    using ExternalEditCompletion = std::function<void(bool success, const NSError& error, const QList<QUrl>& urls)>;
    void renderAssetForExternalEdit(const QList<AssetPtr>& assets, long fileFormatTag, long colorProfileTag,
                                    ExternalEditCompletion completion);
    /// Runs exiftool over the selected files (asking for access first when it cannot run).
    void openWithExiftool(NSObject* sender);
    void openExiftoolWithSandboxedAccess();
    /// The run under way, if any (it ends by itself or at the time-out).
    QProcess* exiftoolProcess() const;
    /// Where exiftool is looked for, in order; how long a run may take (tests change both).
    static QStringList& exiftoolCandidatePaths();
    static int& exiftoolTimeoutMilliseconds();
    /// The open panel of the access request: the chosen URL, or empty when cancelled.
    using ExiftoolChooser = std::function<QUrl(const QString& directory, const QString& message)>;
    void setExiftoolChooser(ExiftoolChooser chooser) { m_exiftoolChooser = std::move(chooser); }
    /// The actions above, for the class's action table.
    static void registerOutsideEditingActions(NSActionTable& table);
    // ---- Export hand-off and sender selection -------------------------------------------------

    // (Which assets a command means: see the commands' section above.)
    void exportWithSender(NSObject* sender, bool exportOriginal);
    void exportClicked(NSObject* sender) { exportWithSender(sender, false); }
    void exportOriginalClicked(NSObject* sender) { exportWithSender(sender, true); }
    void copyAdjustments(NSObject* sender);

    // ---- Thumbnail loading --------------------------------------------------------------------

    /// One refresh pass over the visible cells; schedules the next while the app is active.
    void reloadTimer();
    void asyncThumbnailImageForAsset(const AssetPtr& asset, const NSIndexPath& path, qint64 slot, qint64 priority);
    /// Calls `completion` at once with the edit document's "256" thumbnail or nullptr.
    void thumbnailFromEditDocumentForAsset(const AssetPtr& asset,
                                           const std::function<void(const std::shared_ptr<NSCGImage>&)>& completion);
    void updateThumbnailsForAssets(const QList<AssetPtr>& assets);
    void thumbnailsUpdated(const NSNotification& notification);
    void thumbnailArrayUpdated(const NSNotification& notification);
    void interactiveThumbnailChangedNotification(const NSNotification& notification);
    void thumbnailCacheUpdated(const NSNotification& notification);
    void rebuildThumbnails(NSObject* sender);
    void suggestThumbnailBuildingForAsset(const AssetPtr& asset);
    /// Cells whose thumbnail arrived since the last pass.
    NSIndexPathSet indexPathsToReadyForReload() const;

    // ---- Refresh on metadata and edit changes ---------------------------------------------------

    void didBecomeActive(const NSNotification& notification);
    void willBecomeInactive(const NSNotification& notification);
    void editModelUpdated(const NSNotification& notification);
    void adjustmentStateUpdated(const NSNotification& notification);
    void ratingsUpdated(const NSNotification& notification);
    void flagsUpdated(const NSNotification& notification);
    void tagsUpdated(const NSNotification& notification);
    void willEnterEdit(const NSNotification&) {}
    void didExitEdit(const NSNotification&) {}
    void updateCellForMetadataChangeForAssets(const QList<AssetPtr>& assets);
    void metadataUpdatedForEditDocuments(const QList<AssetPtr>& assets, const std::function<void(const AssetPtr&)>& update);
    bool primarySelectionIsAdjusted() const;
    bool selectionContainsAssets() const;

    // ---- Viewer hand-off ---------------------------------------------------------------------

    void toggleZoomToActualSize();
    /// Scrolls to the item unless it is in view but for less than a fifth of a cell a side.
    void scrollIndexPathIntoView(const NSIndexPath& path);

    // ---- Thumbnail size, filmstrip, tabs --------------------------------------------------------

    void thumbnailSizePressed(NSObject* sender);
    void hideThumbnailsPicked(NSObject* sender);
    void hideThumbnails(NSObject*) { hideThumbnailsPicked(this); }
    void updateThumbnailSizeMenu(NSPopUpButton* menu, int tag);
    void updateThumbnailToolbarButton();
    void toggleViewer();
    void setFilmstripMode(bool mode);
    void updateFilmstripSize();
    quint64 thumbnailSizeOffset() const;
    void setHideThumbnails(bool hide) { m_hideThumbnails = hide; }
    /// Fills a size menu: tags 0 to 4 (Ctrl+Alt+1 to 5) and 5, hide or show (Shift+Ctrl+V),
    /// each sending thumbnailSizePressed: to `target`.
    static void setupThumbnailSizeMenu(NSMenu& menu, NSResponder* target);
    /// The heights of size tags 0 to 4; any other tag reads as 2.
    static qint64 thumbnailHeightForSizeTag(int tag);
    int filmstripMode() const override { return m_filmstripMode ? 1 : 0; }
    void setFilmstripMode(int mode) override { setFilmstripMode(mode != 0); }
    int filmstripHeight() const override;
    bool hideThumbnails() const override { return m_hideThumbnails; }

private:
    void observe(const QString& name, bool fromWindowController, void (MacCollectionViewController::*handler)(const NSNotification&));
    void postToolbarShouldUpdate();
    const void* windowObject() const;
    std::shared_ptr<NSCGImage> drawIntoPlaceholder(const std::function<void(class QPainter&, const QSize&)>& draw) const;

    Outlets m_outlets;
    std::vector<NSObserverToken> m_observers;
    bool m_observingFilterPopover = false;
    QStringList m_observedNames;
    std::unique_ptr<PrefetchController> m_prefetchController;
    AssetPtr m_prefetchAsset;
    std::unique_ptr<NSOperationQueue> m_thumbnailLoadingQueue;
    MacCollectionViewItem* m_savedItemForCalculations = nullptr;

    std::shared_ptr<NSCGImage> m_placeholderImage, m_corruptImage, m_folderImage, m_largeFolderImage;
    std::shared_ptr<NSCGImage> m_adjustedBadgeImage, m_flagBadgeImage, m_favoriteBadgeImage, m_rawBadgeImage,
        m_rPlusJBadgeImage, m_jPlusRBadgeImage, m_videoBadgeImage, m_livePhotoBadgeImage, m_audioBadgeImage,
        m_panoramaBadgeImage, m_burstBadgeImage;
    QHash<QString, std::shared_ptr<NSCGImage>> m_badgeDictionary;
    // The stores whose batch a tiling pass opened, to be closed at its end.
    std::vector<std::shared_ptr<MetadataDBManager>> m_tilingBatches;

    std::shared_ptr<CommonLibraryProtocol> m_library;
    std::shared_ptr<PHCollection> m_assetCollection;
    FetchResultPtr m_fetchResult;
    FetchResultPtr m_filteredFetchResult;
    qint64 m_unfilteredAssetCount = 0;
    bool m_fetchResultIsValid = false;
    bool m_filteringNotCompleted = false;
    QString m_selectionIdentifier;
    QString m_containerIdentifier;
    double m_lastFilterDuration = 0;
    quint64 m_fetchRequestNumber = 0;

    std::optional<NSIndexPath> m_primarySelection;
    AssetPtr m_primarySelectionAsset;
    AssetPtr m_currentlySelectedAsset;
    bool m_currentSelectionIsDirectory = false;
    bool m_callSelectionPath = false;

    qint64 m_thumbnailHeight = 120;
    int m_thumbnailSizeTagForLargeLoading = 2;
    bool m_appIsActive = true;
    bool m_albumLoading = false;
    bool m_inToolState = false;
    bool m_installedViewObservers = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    FilteringViewController* m_filteringViewController = nullptr;
    std::optional<NSIndexPathSet> m_indexPathsBeingDragged;
    std::shared_ptr<NSMenu> m_editWithMenu;
    std::unique_ptr<EditWithSheet> m_editWithSheet;
    QPointer<QObject> m_exiftool; // the QProcess of the run under way
    ExiftoolChooser m_exiftoolChooser;

    // Thumbnail loading, sizes and the filmstrip.
    struct ThumbnailDelivery;
    static void registerThumbnailActions(NSActionTable& table);
    static void registerFilterActions(NSActionTable& table);
    void deliverThumbnail(const ThumbnailDelivery& delivery);
    AssetPtr displayedAssetForNotification(const NSNotification& notification) const;
    void reloadKeepingSelection(const NSIndexPathSet& paths);
    void centrePrimaryItemAnimated();
    NSIndexPathSet m_indexPathsToReadyForReload;
    const void* m_readyForReloadResult = nullptr;
    bool m_hideThumbnails = false;
    bool m_filmstripMode = false;
    // Commands, toolbar.
    static void registerCommandActions(NSActionTable& table);
    /// Deletes the pop-ups no toolbar item holds.
    void releaseToolbarPopups();
    void selectAfterRemoval(qint64 item);
    void scheduleRefilter(FilterClassTest filterClass);
    bool m_forceRefilter = false;
    double m_lastFilter = 0;
    bool m_refilterScheduled = false;
    mutable std::shared_ptr<NSUndoManager> m_ownUndoManager;
    NSToolbarItemPtr m_viewerToolbarItem, m_showHideThumbnailsToolbarItem, m_filterToolbarItem,
        m_thumbnailSizeToolbarItem, m_flagToolbarItem, m_favoriteToolbarItem, m_ratingToolbarItem, m_tagToolbarItem,
        m_sortToolbarItem;
    // Views: a toolbar item that shows one owns it.
    QPointer<NSPopUpButton> m_ratingPopupMenu, m_tagPopupMenu, m_sortPopupMenu;
};
