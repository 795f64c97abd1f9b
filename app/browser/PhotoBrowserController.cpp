// Set-up, Photos access, the tree, loading an album and following library changes.
#include "app/browser/PhotoBrowserController.h"

#include "app/browser/LocationsPhotosItem.h"
#include "app/browser/PhotoItem.h"
#include "app/browser/PhotosSectionItem.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/CustomAssetCollection.h"
#include "LumoraExtension/library/OVAssetCollectionService.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/library/RecentsSupport.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSScreen.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHChange.h"
#include "platform/photos/PHCollectionList.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHFetchResult.h"

#include <QSet>
#include <atomic>
#include <mutex>

namespace {

std::atomic<bool> s_libraryAccessGranted{false};

PhotoBrowserController::ScreenWidthQuery& screenWidthQuery()
{
    static PhotoBrowserController::ScreenWidthQuery query;
    return query;
}

std::optional<double> mainScreenWidth()
{
    if (screenWidthQuery())
        return screenWidthQuery()();
    const NSScreen* screen = NSScreen::mainScreen();
    if (!screen)
        return std::nullopt;
    return screen->frame().size.width;
}

/// The Photos window offers no folder-window items, and on a narrow screen under macOS 11
/// and later no New Folder item, whose toolbar would otherwise overflow.
QStringList photosOmittedToolbarItems()
{
    QStringList omitted{QStringLiteral("Add Folder Toolbar Item"), QStringLiteral("Remove Folder Toolbar Item"),
                        QStringLiteral("Tag Toolbar Item")};
    if (bigSurOrLater()) {
        const std::optional<double> width = mainScreenWidth();
        if (!width || *width < 1250)
            omitted << QStringLiteral("New Photo Folder Toolbar Item");
    }
    return omitted;
}

QString fillPlaceholders(const QString& format, const QStringList& arguments)
{
    QString result;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QStringView rest = QStringView(format).mid(i);
        const qsizetype length = rest.startsWith(u"%@") ? 2 : rest.startsWith(u"%ld") ? 3 : 0;
        if (length) {
            result += arguments.value(next++);
            i += length - 1;
        } else {
            result += format.at(i);
        }
    }
    return result;
}

GenericBrowserItemPtr nodeOf(const NSOutlineItem& item) { return std::dynamic_pointer_cast<GenericBrowserItem>(item); }

const QString kNewPhotoFolderItem = QStringLiteral("New Photo Folder Toolbar Item");
const QString kNewPhotoAlbumItem = QStringLiteral("New Photo Album Toolbar Item");

} // namespace

/// What the enumeration queue writes and the main thread reads: the block holds this and
/// never the controller, which may be gone by the time a listing ends.
struct PhotoBrowserController::EnumerationState {
    std::mutex lock;
    std::shared_ptr<PHFetchResult<PHAsset>> fetchResult;
    std::shared_ptr<FilePhotoItem> item;
};

void PhotoBrowserController::registerActions(NSActionTable& table)
{
    table.action("addFolderToolbarItemPressed:", &PhotoBrowserController::addFolderToolbarItemPressed);
    table.action("addAlbumToolbarItemPressed:", &PhotoBrowserController::addAlbumToolbarItemPressed);
    table.action("okButtonClickedForNewItemSheet:", &PhotoBrowserController::okButtonClickedForNewItemSheet);
    table.action("cancelButtonClickedForNewItemSheet:", &PhotoBrowserController::cancelButtonClickedForNewItemSheet);
    table.action("deleteCollection:", &PhotoBrowserController::deleteCollection);
    table.action("addToolbarItemPressed:", &PhotoBrowserController::addToolbarItemPressed);
    table.action("removeToolbarItemPressed:", &PhotoBrowserController::removeToolbarItemPressed);
    table.action("revealInFinder:", &PhotoBrowserController::revealInFinder);
}

PhotoBrowserController::PhotoBrowserController() : m_enumeration(std::make_shared<EnumerationState>()) {}

PhotoBrowserController::~PhotoBrowserController()
{
    m_photoObservers.clear();
    if (m_newItemSheet)
        delete m_newItemSheet.data();
}

bool PhotoBrowserController::libraryAccessGranted() { return s_libraryAccessGranted; }
void PhotoBrowserController::resetLibraryAccessForTesting() { s_libraryAccessGranted = false; }
void PhotoBrowserController::setScreenWidthQuery(ScreenWidthQuery query) { screenWidthQuery() = std::move(query); }

std::shared_ptr<RootItem> PhotoBrowserController::allocateLocationsItem() { return std::make_shared<LocationsPhotosItem>(); }
std::shared_ptr<RootItem> PhotoBrowserController::allocateFavoritesItem() { return std::make_shared<FavoritesPhotosItem>(); }

std::shared_ptr<LocationsPhotosItem> PhotoBrowserController::photoLocationsNode() const
{
    return std::dynamic_pointer_cast<LocationsPhotosItem>(m_locationsNode);
}

std::shared_ptr<FavoritesPhotosItem> PhotoBrowserController::photoFavoritesNode() const
{
    return std::dynamic_pointer_cast<FavoritesPhotosItem>(m_favoritesNode);
}

std::shared_ptr<FavoritesSectionItem> PhotoBrowserController::favoritesSection() const
{
    return m_favoritesNode ? std::dynamic_pointer_cast<FavoritesSectionItem>(m_favoritesNode->sectionItem()) : nullptr;
}

GenericBrowserItemList PhotoBrowserController::favoritePhotoLibraryItems() const
{
    const auto section = favoritesSection();
    return section ? section->children() : GenericBrowserItemList();
}

std::shared_ptr<AlbumsSectionItem> PhotoBrowserController::albumsSectionItem() const
{
    const auto root = photoLocationsNode();
    return root ? root->albumsSection() : nullptr;
}

QString PhotoBrowserController::localizedFormat(const QString& key, const QStringList& arguments)
{
    return fillPlaceholders(localizedString(key), arguments);
}

QString PhotoBrowserController::defaultWindowTitle() const { return localizedString(QStringLiteral("Photo Library")); }

NSUndoManager* PhotoBrowserController::undoManager() const
{
    NSWindow* w = window();
    return w ? w->undoManager() : nullptr;
}

// Set-up and access --------------------------------------------------------------------------------

void PhotoBrowserController::awakeFromNib()
{
    if (m_awakeFromNibCalled)
        return;
    m_awakeFromNibCalled = true;
    NSUserDefaults::standardUserDefaults().registerDefaults({{kAddSelectedItemsToAlbumDefault, true}});
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    m_photoObservers.append(center.addObserverForName(QStringLiteral("Library Load Completed"), nullptr, nullptr,
                                                      [this](const NSNotification&) { libraryLoaded(); }));
    m_photoObservers.append(center.addObserverForName(QStringLiteral("Library Changed Occurred"), nullptr, nullptr,
                                                      [this](const NSNotification& n) { libraryChangeOccurred(n); }));
    m_photoObservers.append(center.addObserverForName(QStringLiteral("Recent Asset Collection List Changed"), nullptr, nullptr,
                                                      [this](const NSNotification&) { recentAssetCollectionListChanged(); }));
    m_photoObservers.append(center.addObserverForName(QStringLiteral("Recent Asset List Changed"), nullptr, nullptr,
                                                      [this](const NSNotification&) { recentAssetListChanged(); }));
    m_photoObservers.append(center.addObserverForName(kAddRemoveFavoriteNotification, nullptr, nullptr,
                                                      [this](const NSNotification& n) { addRemoveFavoriteNotification(n); }));
}

void PhotoBrowserController::setupAndRestoreSelection(bool restoreSelection)
{
    awakeFromNib();
    for (FileBrowserOutlineView* outline : {m_browserOutlineView.data(), m_favoritesOutlineView.data()}) {
        if (!outline)
            continue;
        outline->setLeftAlignFirstColumn(true);
        outline->registerForDraggedTypes({kAssetPasteboardType, kPhotoItemPasteboardType});
    }
    CommonBrowserController::setupAndRestoreSelection(restoreSelection);
    if (s_libraryAccessGranted)
        libraryLoaded();
    else
        requestPhotoLibraryAuthorization();
}

void PhotoBrowserController::requestPhotoLibraryAuthorization()
{
    m_photoLibrary = PhotoLibrary::sharedPhotoLibrary();
    std::weak_ptr<bool> alive = m_alive;
    m_photoLibrary->requestPhotoLibraryAuthorizationWithAuthorizationBlock([this, alive](int status) {
        const auto flag = alive.lock();
        if (!flag || !*flag)
            return;
        if (status == PHAuthorizationStatusAuthorized) {
            PhotoLibrary::sharedLibrary().okayToLoadLibraryWithCompletion([] { s_libraryAccessGranted = true; });
            return;
        }
        simpleAlertWithMessageText(localizedString(status == PHAuthorizationStatusDenied
                                                       ? QStringLiteral("Lumora needs access to the Photo Library")
                                                       : QStringLiteral("Restricted: Lumora needs access to the Photo Library")));
        if (NSWindow* w = window())
            w->close();
    });
}

void PhotoBrowserController::libraryLoaded()
{
    if (m_libraryLoadedAtLeastOnce)
        return;
    m_libraryLoadedAtLeastOnce = true;
    if (const auto root = photoLocationsNode())
        root->setAlbumsForPhotoLibrary(PhotoLibrary::sharedLibrary());
    for (NSOutlineView* outline : {static_cast<NSOutlineView*>(m_browserOutlineView), static_cast<NSOutlineView*>(m_favoritesOutlineView)})
        if (outline)
            outline->reloadData();
    // Sections are always open, as when the window was set up.
    if (m_browserOutlineView && m_locationsNode)
        for (const auto& section : m_locationsNode->sections())
            m_browserOutlineView->NSOutlineView::expandItem(section);
    if (m_favoritesOutlineView && m_favoritesNode)
        for (const auto& section : m_favoritesNode->sections())
            m_favoritesOutlineView->NSOutlineView::expandItem(section);
    expandItems();
    restoreSelection();
}

QString PhotoBrowserController::containerIdentifierForItem(const std::shared_ptr<FilePhotoItem>& item) const
{
    return item ? PhotoItem::localIdentifierFromSelectionIdentifier(item->selectionIdentifier()) : QString();
}

GenericBrowserItemPtr PhotoBrowserController::matchChildItems(const GenericBrowserItemPtr& node, const QString& identifier)
{
    if (!node)
        return nullptr;
    for (const GenericBrowserItemPtr& child : node->children()) {
        const auto item = std::dynamic_pointer_cast<PhotoItem>(child);
        if (!item)
            continue;
        const QString own = item->selectionIdentifier();
        if (own == identifier)
            return child;
        if (identifier.startsWith(own + PhotoItem::kSeparator))
            return matchChildItems(child, identifier);
    }
    return nullptr;
}

// Toolbar, validation and menus ----------------------------------------------------------------------

QHash<QString, QVariantMap> PhotoBrowserController::setupToolbarItems()
{
    QHash<QString, QVariantMap> table = CommonBrowserController::setupToolbarItems();
    for (const QString& identifier : photosOmittedToolbarItems())
        table.remove(identifier);
    // The photo's own "Favorite" button sits in the same toolbar: the sidebar one adds albums.
    const QString favoriteAlbum = QStringLiteral("Favorite Folder Toolbar Item");
    if (table.contains(favoriteAlbum))
        table[favoriteAlbum].insert(QStringLiteral("title"), QStringLiteral("Favorite Album"));
    return table;
}

QStringList PhotoBrowserController::toolbarDefaultItemIdentifiers(NSToolbar* toolbar)
{
    QStringList identifiers = CommonBrowserController::toolbarDefaultItemIdentifiers(toolbar);
    for (const QString& identifier : photosOmittedToolbarItems())
        identifiers.removeAll(identifier);
    return identifiers;
}

void PhotoBrowserController::addFavorite(const std::shared_ptr<FilePhotoItem>& item)
{
    // A favourite is a node of its own below the favourites section, with its own identifier.
    const auto photoItem = std::dynamic_pointer_cast<PhotoItem>(item);
    const auto section = favoritesSection();
    if (!photoItem || !photoItem->collection() || !section)
        return;
    CommonBrowserController::addFavorite(
        std::make_shared<PhotoItem>(photoItem->collection(), PhotoLibrary::collectionTitle(photoItem->collection()), section));
    section->updateFavoritePhotoItems();
    NSNotificationCenter::defaultCenter().postNotificationName(kAddRemoveFavoriteNotification, this);
}

void PhotoBrowserController::removeFavorite(const std::shared_ptr<FilePhotoItem>& item)
{
    CommonBrowserController::removeFavorite(item);
    if (const auto section = favoritesSection())
        section->updateFavoritePhotoItems();
    NSNotificationCenter::defaultCenter().postNotificationName(kAddRemoveFavoriteNotification, this);
}

void PhotoBrowserController::toolbarItemAddedRemovedNotification(const NSNotification& notification)
{
    const QString identifier = notification.userInfo.value(kToolbarItemAddedIdentifierKey).toString();
    const auto item = objectFromVariant<NSToolbarItem>(notification.userInfo.value(kToolbarItemAddedItemKey));
    NSToolbarItemPtr* slot = identifier == kNewPhotoFolderItem  ? &m_addFolderToolbarItem
                             : identifier == kNewPhotoAlbumItem ? &m_addAlbumToolbarItem
                                                                : nullptr;
    if (!slot) {
        CommonBrowserController::toolbarItemAddedRemovedNotification(notification);
        return;
    }
    *slot = item;
    if (item) {
        item->setTarget(this);
        item->setAction(SEL(identifier == kNewPhotoFolderItem ? "addFolderToolbarItemPressed:" : "addAlbumToolbarItemPressed:"));
    }
}

void PhotoBrowserController::toolbarShouldUpdateNotification(const NSNotification* notification)
{
    if (notification && notification->object != notificationObject())
        return;
    for (NSToolbarItem* item : {m_addAlbumToolbarItem.get(), m_addFolderToolbarItem.get()})
        if (item)
            item->setEnabled(validateToolbarItem(item));
    CommonBrowserController::toolbarShouldUpdateNotification(notification);
}

bool PhotoBrowserController::validateToolbarItem(NSToolbarItem* item)
{
    if (!item)
        return false;
    const QString identifier = item->itemIdentifier();
    const bool newItem = identifier == kNewPhotoAlbumItem || identifier == kNewPhotoFolderItem;
    const bool browserCurrent = m_currentOutlineView && m_currentOutlineView == m_browserOutlineView;
    if (!(newItem && browserCurrent) && !CommonBrowserController::validateToolbarItem(item))
        return false;
    return !inModalState();
}

bool PhotoBrowserController::validateMenuItem(NSMenuItem* menuItem)
{
    if (!menuItem || singleFileEditMode())
        return false;
    const SEL action = menuItem->action();
    if (action == SEL("addFolderToolbarItemPressed:"))
        return validateAsToolbarItem(m_addFolderToolbarItem, kNewPhotoFolderItem);
    if (action == SEL("addAlbumToolbarItemPressed:"))
        return validateAsToolbarItem(m_addAlbumToolbarItem, kNewPhotoAlbumItem);
    if (action == SEL("deleteCollection:")) {
        const auto current = currentPhotoItem();
        const bool folder = current && current->isFolder();
        menuItem->setTitle(localizedString(folder ? QStringLiteral("Delete Folder…") : QStringLiteral("Delete Album…")));
        return current && !itemIsSmartAlbumOrSection(current) && current->collection()
            && current->collection()->canPerformEditOperation(PHCollectionEditOperationDelete) && !inModalState();
    }
    return CommonBrowserController::validateMenuItem(menuItem);
}

std::shared_ptr<NSMenu> PhotoBrowserController::adjustContextualMenu(NSOutlineView* outline, std::shared_ptr<NSMenu> menu, long row)
{
    m_contextuallySelectedRow = row;
    m_contextuallySelectedOutlineView = outline;
    const GenericBrowserItemPtr item = outline ? nodeOf(outline->itemAtRow(row)) : nullptr;
    auto copy = std::make_shared<NSMenu>(menu ? menu->title() : QString());
    if (menu)
        for (const NSMenuItemPtr& entry : menu->itemArray())
            copy->addItem(entry->copy());
    // The shared entries first, so the Photos titles below have the last word.
    CommonBrowserController::adjustContextualMenu(outline, copy, row);

    QList<NSMenuItem*> removed;
    const auto container = std::dynamic_pointer_cast<FilePhotoItem>(item);
    const auto photoItem = std::dynamic_pointer_cast<PhotoItem>(item);
    for (const NSMenuItemPtr& entry : copy->itemArray()) {
        const SEL action = entry->action();
        if (action == SEL("addToolbarItemPressed:") || action == SEL("removeToolbarItemPressed:") || action == SEL("revealInFinder:")
            || action == SEL("restoreEditsForCurrentItem:") || action == SEL("deleteRatingsAndEditsForCurrentItem:")) {
            removed.append(entry.get());
        } else if (action == SEL("favoriteToolbarItemPressed:")) {
            if (container && !(photoItem && photoItem->isFolder())) {
                bool favourite = false;
                for (const auto& node : favoritePhotoLibraryItems())
                    if (const auto fav = std::dynamic_pointer_cast<FilePhotoItem>(node); fav && fav->isEqualItem(item))
                        favourite = true;
                entry->setTitle(localizedString(favourite ? QStringLiteral("Remove Favorite") : QStringLiteral("Add Favorite")));
                entry->setEnabled(true);
            } else {
                removed.append(entry.get());
            }
        }
    }
    const auto append = [&](const QString& key, const char* selector) {
        NSMenuItem* added = copy->addItemWithTitle(localizedString(key), SEL(selector), QString());
        added->setTarget(this);
        added->setEnabled(true);
    };
    if (itemIsSection(item) || itemIsInAlbumsSection(item)) {
        append(QStringLiteral("New Folder…"), "addFolderToolbarItemPressed:");
        append(QStringLiteral("New Album…"), "addAlbumToolbarItemPressed:");
    }
    if (photoItem && !itemIsSection(item) && !itemIsSmartAlbum(item) && photoItem->collection()
        && photoItem->collection()->canPerformEditOperation(PHCollectionEditOperationDelete))
        append(photoItem->isFolder() ? QStringLiteral("Delete Folder…") : QStringLiteral("Delete Album…"), "deleteCollection:");
    for (NSMenuItem* entry : removed)
        copy->removeItem(entry);
    return copy;
}

// Item tests ------------------------------------------------------------------------------------------

std::shared_ptr<PhotoItem> PhotoBrowserController::currentPhotoItem() const
{
    return std::dynamic_pointer_cast<PhotoItem>(currentItem());
}

bool PhotoBrowserController::itemIsSection(const GenericBrowserItemPtr& item) const
{
    return std::dynamic_pointer_cast<SectionItem>(item) != nullptr;
}

bool PhotoBrowserController::currentOutlineIsLocations(const GenericBrowserItemPtr& item, const char* sectionClass) const
{
    const auto container = std::dynamic_pointer_cast<FilePhotoItem>(item);
    if (!container)
        return false;
    // The outline that last had a selection decides, not the one showing the item.
    const auto root = std::dynamic_pointer_cast<LocationsPhotosItem>(rootItemForOutlineView(m_currentOutlineView));
    if (!root)
        return false;
    const GenericBrowserItemPtr section =
        root->sectionItemFromIdentifier(PhotoItem::sectionIdentifierFromSelectionIdentifier(container->selectionIdentifier()));
    if (qstrcmp(sectionClass, "smart") == 0)
        return std::dynamic_pointer_cast<SmartAlbumsSectionItem>(section) != nullptr;
    return std::dynamic_pointer_cast<AlbumsSectionItem>(section) != nullptr;
}

bool PhotoBrowserController::itemIsSmartAlbum(const GenericBrowserItemPtr& item) const
{
    return std::dynamic_pointer_cast<PhotoItem>(item) && currentOutlineIsLocations(item, "smart");
}

bool PhotoBrowserController::itemIsInAlbumsSection(const GenericBrowserItemPtr& item) const
{
    return currentOutlineIsLocations(item, "albums");
}

bool PhotoBrowserController::itemIsEditable(const GenericBrowserItemPtr& item) const
{
    const auto photoItem = std::dynamic_pointer_cast<PhotoItem>(item);
    return photoItem && !itemIsSmartAlbumOrSection(item) && photoItem->collection()
        && photoItem->collection()->canPerformEditOperation(PHCollectionEditOperationRename);
}

NSView* PhotoBrowserController::viewForTableColumn(NSOutlineView* outline, NSTableColumn* column, const NSOutlineItem& item)
{
    NSView* view = CommonBrowserController::viewForTableColumn(outline, column, item);
    if (auto* cell = dynamic_cast<NSTableCellView*>(view))
        if (NSTextField* field = cell->textField())
            field->setDelegate(this);
    return view;
}

// The model's notifications -----------------------------------------------------------------------------

void PhotoBrowserController::recentAssetListChanged()
{
    const auto root = photoLocationsNode();
    const auto recents = root ? root->recentsSection() : nullptr;
    const auto first = recents ? std::dynamic_pointer_cast<PhotoItem>(recents->childAtIndex(0)) : nullptr;
    const auto viewed = RecentsSupport::sharedRecentsSupport()->recentlyViewedAssetCollection();
    // The first photo viewed makes the row; until then the first row is a recent album, which
    // must not take the photos' place.
    const OVAssetCollectionService& service = OVAssetCollectionService::sharedAssetCollectionService();
    if (!first || !viewed || !first->collection()
        || service.localIdentifierToSpecialIdentifier(first->collection()->localIdentifier())
               != service.localIdentifierToSpecialIdentifier(viewed->localIdentifier())) {
        if (viewed)
            updateRecents();
        return;
    }
    first->updateCollection(viewed);
    if (m_browserOutlineView)
        m_browserOutlineView->reloadItem(first, false);
    updateCollectionViewAndPreserveCurrentSelection(true);
}

namespace {

QString specialIdentifierOfRow(const GenericBrowserItemPtr& row)
{
    const auto item = std::dynamic_pointer_cast<PhotoItem>(row);
    return item && item->collection() ? OVAssetCollectionService::sharedAssetCollectionService().localIdentifierToSpecialIdentifier(
                                            item->collection()->localIdentifier())
                                      : QString();
}

// The section's rows are made anew whenever its list changes. The rows of collections still
// listed go back in place of their new copies, so the outline keeps them selected.
void keepRowsStillListed(const GenericBrowserItemPtr& section, const GenericBrowserItemList& before)
{
    GenericBrowserItemList rows = section->storedChildren();
    bool kept = false;
    for (GenericBrowserItemPtr& row : rows) {
        const QString identifier = specialIdentifierOfRow(row);
        for (const GenericBrowserItemPtr& old : before)
            if (!identifier.isEmpty() && old != row && specialIdentifierOfRow(old) == identifier) {
                const auto fresh = std::static_pointer_cast<PhotoItem>(row);
                const auto reused = std::static_pointer_cast<PhotoItem>(old);
                reused->updateCollection(fresh->collection());
                reused->setName(fresh->name());
                row = old;
                kept = true;
                break;
            }
    }
    if (kept)
        section->setChildren(rows);
}

} // namespace

void PhotoBrowserController::updateRecents()
{
    const auto root = photoLocationsNode();
    const auto recents = root ? root->recentsSection() : nullptr;
    if (!recents)
        return;
    const GenericBrowserItemList before = recents->storedChildren();
    root->refreshRecentsSection();
    keepRowsStillListed(recents, before);
    if (m_browserOutlineView) {
        const NSOutlineItem shown = m_browserOutlineView->itemAtRow(m_browserOutlineView->selectedRow());
        m_browserOutlineView->reloadItem(recents, true);
        // Reloading the section's rows drops their selection: a row still listed keeps it,
        // without a step in the history since the same row is shown.
        const long row = shown && m_browserOutlineView->selectedRow() < 0 ? m_browserOutlineView->rowForItem(shown) : -1;
        if (row >= 0) {
            setCurrentSuppressStackManipulation(true);
            m_browserOutlineView->selectRowIndexes(NSIndexSet::indexSetWithIndex(row), false);
        }
    }
    updateCollectionViewAndPreserveCurrentSelection(true);
}

void PhotoBrowserController::addRemoveFavoriteNotification(const NSNotification& notification)
{
    if (notification.object == this)
        return;
    if (const auto section = favoritesSection())
        section->loadChildren();
    if (m_favoritesOutlineView)
        m_favoritesOutlineView->reloadData();
}

// Loading an album --------------------------------------------------------------------------------------

void PhotoBrowserController::asyncLoadContentsOfItem(const std::shared_ptr<FilePhotoItem>& item, bool, int, quint64 generation,
                                                     LoadCompletion completion)
{
    const auto photoItem = std::dynamic_pointer_cast<PhotoItem>(item);
    NSNotificationCenter::defaultCenter().postNotificationName(kStartingToLoadAlbumNotification, notificationObject());
    if (!photoItem) {
        completion(false, std::make_shared<PHURLFetchResult>(QList<std::shared_ptr<PHAsset>>()));
        return;
    }
    const QString format = localizedString(QStringLiteral("Loading Format For Library Collections"));
    auto finished = std::make_shared<std::atomic<bool>>(false);
    QPointer<NSTextField> status = m_statusField;
    std::weak_ptr<bool> alive = m_alive;
    ProgressBlock progress = [finished, status, alive, format](const std::shared_ptr<PHCollection>& collection, qsizetype count,
                                                               qsizetype total) {
        const QString title = PhotoLibrary::collectionTitle(collection);
        dispatch_async(dispatch_get_main_queue(), [finished, status, alive, format, title, count, total] {
            const auto flag = alive.lock();
            if (!flag || !*flag || !status)
                return;
            // The closing report of a load that showed nothing stays unshown: short loads never flicker.
            if (status->isHidden()) {
                if (*finished || count >= total)
                    return;
                status->setHidden(false);
            }
            if (*finished)
                return;
            status->setStringValue(fillPlaceholders(format, {title, QString::number(count), QString::number(total)}));
        });
    };
    asyncLoadAlbumContentsForPhotoItem(photoItem, generation, std::move(progress),
                                       [finished, completion](bool success, std::shared_ptr<PHURLFetchResult> result) {
                                           *finished = true;
                                           completion(success, std::move(result));
                                       });
}

void PhotoBrowserController::asyncLoadAlbumContentsForPhotoItem(const std::shared_ptr<PhotoItem>& item, quint64 generation,
                                                                ProgressBlock progress, LoadCompletion completion)
{
    if (!catalinaOrLater() || !item || !m_containerEnumerationQueue)
        return;
    std::shared_ptr<EnumerationState> state = m_enumeration;
    std::shared_ptr<std::atomic<quint64>> latest = m_loadGeneration;
    const std::shared_ptr<PHCollection> collection = item->collection();
    dispatch_async(m_containerEnumerationQueue, [state, latest, generation, item, collection, progress, completion] {
        {
            std::lock_guard<std::mutex> guard(state->lock);
            state->item = item;
            state->fetchResult = nullptr;
        }
        const auto cancelled = [latest, generation] { return latest->load() != generation; };
        std::shared_ptr<PHFetchResult<PHAsset>> fetched;
        QList<std::shared_ptr<PHAsset>> assets = loadUnderQueueForCollection(collection, now(), cancelled, progress, &fetched);
        {
            std::lock_guard<std::mutex> guard(state->lock);
            state->fetchResult = fetched;
        }
        completion(!cancelled(), std::make_shared<PHURLFetchResult>(assets));
    });
}

QList<std::shared_ptr<PHAsset>> PhotoBrowserController::loadUnderQueueForCollection(
    const std::shared_ptr<PHCollection>& collection, double startTime, const std::function<bool()>& cancelled,
    const ProgressBlock& progress, std::shared_ptr<PHFetchResult<PHAsset>>* fetchResult)
{
    QList<std::shared_ptr<PHAsset>> assets;
    if (!collection || std::dynamic_pointer_cast<PHCollectionList>(collection))
        return assets;
    std::shared_ptr<PHAssetCollection> album;
    if (const auto custom = std::dynamic_pointer_cast<CustomAssetCollection>(collection))
        album = custom->underlyingCollection();
    else
        album = std::dynamic_pointer_cast<PHAssetCollection>(collection);
    if (!album)
        return assets;
    // Oldest first whatever the window's sort order: the grid sorts what it is given.
    PHFetchOptions options;
    options.setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey(PhotoLibrary::defaultSortKey(), true)});
    const auto result = PHAsset::fetchAssetsInAssetCollection(album, &options);
    if (fetchResult)
        *fetchResult = result;
    const qsizetype total = result ? result->count() : 0;
    assets.reserve(total);
    double lastReport = 0;
    bool reported = false;
    qsizetype lastIndex = -1;
    for (qsizetype i = 0; i < total; ++i) {
        if (cancelled && cancelled())
            break;
        assets.append(result->objectAtIndex(i));
        const double t = now();
        if ((!reported && t - startTime > 0.2) || (reported && t - lastReport > 0.1)) {
            if (progress)
                progress(album, i, total);
            reported = true;
            lastReport = t;
        }
        lastIndex = i;
    }
    if (progress)
        progress(album, lastIndex + 1, total);
    return assets;
}

std::shared_ptr<PHFetchResult<PHAsset>> PhotoBrowserController::fetchResult() const
{
    std::lock_guard<std::mutex> guard(m_enumeration->lock);
    return m_enumeration->fetchResult;
}

// Following library changes -------------------------------------------------------------------------------

void PhotoBrowserController::libraryChangeOccurred(const NSNotification& notification)
{
    const auto change = objectFromVariant<PHChange>(notification.userInfo.value(QStringLiteral("PHChange")));
    if (!change)
        return;
    const bool allPhotosChanged = notification.userInfo.value(QStringLiteral("All Photos Changed")).toBool();
    const auto current = currentPhotoItem();
    const auto shown = current ? std::dynamic_pointer_cast<PHAssetCollection>(current->collection()) : nullptr;
    const bool isAllPhotos = shown && PhotoLibrary::sharedLibrary().assetCollectionIsAllPhotos(shown);

    findUpdatedItemsInRoot(m_favoritesNode, m_favoritesOutlineView, *change);
    findUpdatedItemsInRoot(m_locationsNode, m_browserOutlineView, *change);

    if (!current || !current->collection())
        return;
    const auto details = change->changeDetailsForObject(current->collection());
    if (!(isAllPhotos && allPhotosChanged) && !details)
        return;
    const auto before = details ? details->objectBeforeChanges() : nullptr;
    if ((isAllPhotos && allPhotosChanged) || (before && before->localIdentifier() == current->collection()->localIdentifier())) {
        if (details && details->objectAfterChanges())
            current->updateWithChangeDetails(*details);
        updateCollectionViewAndPreserveCurrentSelection(true, true);
    }
}

void PhotoBrowserController::findUpdatedItemsInRoot(const std::shared_ptr<RootItem>& root, NSOutlineView* outline,
                                                    const PHChange& change)
{
    if (!root || !outline)
        return;
    const GenericBrowserItemPtr selected = outline->selectedRow() >= 0 ? nodeOf(outline->itemAtRow(outline->selectedRow())) : nullptr;
    PhotoLibrary& library = PhotoLibrary::sharedLibrary();
    for (const GenericBrowserItemPtr& node : root->sections()) {
        GenericBrowserItemList expanded, changed, reload;
        const auto section = std::dynamic_pointer_cast<PhotosSectionItem>(node);
        if (!section)
            continue;
        const GenericBrowserItemList before = section->storedChildren();
        if (section->reloadAlbumsUsingPhotoLibrary(library)) {
            if (std::dynamic_pointer_cast<RecentsSectionItem>(section))
                keepRowsStillListed(section, before);
            for (const auto& child : section->storedChildren())
                if (outline->isItemExpanded(child))
                    expanded.append(child);
            outline->reloadItem(section, true);
        } else {
            for (const auto& child : section->children())
                checkIfItemNeedsUpdate(child, change, changed, reload);
        }
        for (const auto& item : std::as_const(changed)) {
            if (outline->isItemExpanded(item))
                expanded.append(item);
            outline->reloadItem(item, false);
        }
        for (const auto& item : std::as_const(expanded))
            outline->expandItem(item);
        for (const auto& item : std::as_const(reload)) {
            expanded.clear();
            item->invalidate();
            item->loadChildren();
            outline->reloadItem(item, true);
            restoreExpansionStateAfterReloading(item, outline);
        }
    }
    const auto previous = std::dynamic_pointer_cast<FilePhotoItem>(selected);
    if (!previous)
        return;
    for (long row = 0; row < outline->numberOfRows(); ++row) {
        const auto candidate = std::dynamic_pointer_cast<FilePhotoItem>(outline->itemAtRow(row));
        if (candidate && previous->isEqualItem(candidate) && candidate->selectionIdentifier() == previous->selectionIdentifier()) {
            if (outline->selectedRow() != row)
                outline->selectRowIndexes(NSIndexSet::indexSetWithIndex(row), false);
            return;
        }
    }
}

void PhotoBrowserController::checkIfItemNeedsUpdate(const GenericBrowserItemPtr& node, const PHChange& change,
                                                    GenericBrowserItemList& changedItems, GenericBrowserItemList& itemsToReloadChildren)
{
    const auto item = std::dynamic_pointer_cast<PhotoItem>(node);
    if (!item)
        return;
    const auto details = item->collection() ? change.changeDetailsForObject(item->collection()) : nullptr;
    if (details && details->objectWasDeleted()) {
        if (const GenericBrowserItemPtr above = item->parent(); above && !itemsToReloadChildren.contains(above))
            itemsToReloadChildren.append(above);
        return;
    }
    if (details && details->objectAfterChanges()) {
        const auto after = details->objectAfterChanges();
        auto fresh = std::make_shared<PhotoItem>(after, PhotoLibrary::collectionTitle(after), item->parent());
        if (fresh->name() != PhotoLibrary::collectionTitle(item->collection())) {
            item->setName(fresh->name());
            item->updateCollection(after);
            changedItems.append(item);
        }
        if ((item->childrenCount() > 0 || fresh->childrenCount() > 0) && !fresh->childrenEqual(item))
            itemsToReloadChildren.append(item);
    }
    for (const auto& child : item->storedChildren())
        checkIfItemNeedsUpdate(child, change, changedItems, itemsToReloadChildren);
}

void PhotoBrowserController::restoreExpansionStateAfterReloading(const GenericBrowserItemPtr& node, NSOutlineView* outline)
{
    const auto item = std::dynamic_pointer_cast<FilePhotoItem>(node);
    if (!item || !outline)
        return;
    if (outline->isItemExpanded(item)) {
        for (long row = 0; row < outline->numberOfRows(); ++row) {
            const auto candidate = std::dynamic_pointer_cast<FilePhotoItem>(outline->itemAtRow(row));
            if (candidate && item->isEqualItem(candidate) && candidate->selectionIdentifier() == item->selectionIdentifier()) {
                outline->expandItem(item);
                break;
            }
        }
    }
    if (!item->childrenLoaded())
        item->loadChildren();
    for (const auto& child : item->storedChildren())
        restoreExpansionStateAfterReloading(child, outline);
}
