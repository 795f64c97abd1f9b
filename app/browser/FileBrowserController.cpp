#include "app/browser/FileBrowserController.h"

#include "app/browser/FileSystemItem.h"
#include "app/browser/FilesRootItem.h"
#include "app/browser/FilesSectionItem.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/ShellServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/FileSystemMonitor.h"
#include "LumoraExtension/library/FolderListing.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "platform/appkit/NSPasteboard.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURLTags.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/UniformTypeIdentifiers.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>

namespace {

constexpr double kFirstProgress = 0.2;
constexpr double kProgressInterval = 0.1;

double dispatchSeconds() { return double(dispatch_time(DISPATCH_TIME_NOW, 0)) / double(NSEC_PER_SEC); }

bool isPhotoOrMovie(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash + 1)
        return false;
    const QString uti = UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, path.mid(dot + 1));
    return !uti.isEmpty() && !UTTypeIsDynamic(uti) && (UTTypeConformsTo(uti, kUTTypeImage) || UTTypeConformsTo(uti, kUTTypeMovie));
}

/// Fills "%@" from left to right.
QString fillFormat(QString format, const QStringList& arguments)
{
    qsizetype from = 0;
    for (const QString& argument : arguments) {
        const qsizetype at = format.indexOf(QStringLiteral("%@"), from);
        if (at < 0)
            break;
        format.replace(at, 2, argument);
        from = at + argument.size();
    }
    return format;
}

bool byName(const FolderEntry& a, const FolderEntry& b) { return a.path < b.path; }

} // namespace

bool ListingProgressThrottle::shouldReport(double now)
{
    const bool due = m_reported ? now - m_last > kProgressInterval : now - m_start > kFirstProgress;
    if (due) {
        m_reported = true;
        m_last = now;
    }
    return due;
}

FolderListingResult listFolderContents(const QString& folder, bool deep, const std::function<bool()>& cancelled,
                                       const std::function<void(const QString&)>& folderScanned)
{
    FolderListingResult result;
    result.urls.reserve(1000);
    FolderVisits visits;
    // Depth first, each folder's entries by name: the order a user reads the tree in.
    QList<QString> pending{folder};
    while (!pending.isEmpty()) {
        const QString current = pending.takeLast();
        if (!visits.enter(current))
            continue;
        if (current != folder && folderScanned)
            folderScanned(current);
        QList<FolderEntry> entries = listFolder(current);
        std::sort(entries.begin(), entries.end(), byName);
        QList<QString> subfolders;
        for (const FolderEntry& entry : entries) {
            if (isPhotoOrMovie(entry.path))
                result.urls.append(QUrl::fromLocalFile(entry.path));
            if (cancelled && cancelled()) {
                result.cancelled = true;
                result.urls.clear();
                return result;
            }
            if (deep && entry.isDirectory && !entry.isSymbolicLink && !isPackagePath(entry.path))
                subfolders.append(entry.path);
        }
        for (auto it = subfolders.crbegin(); it != subfolders.crend(); ++it)
            pending.append(*it);
        if (!deep)
            break;
    }
    return result;
}

FileBrowserController::FileBrowserController() = default;
FileBrowserController::~FileBrowserController() = default;

std::shared_ptr<RootItem> FileBrowserController::allocateLocationsItem() { return std::make_shared<LocationsFilesItem>(); }
std::shared_ptr<RootItem> FileBrowserController::allocateFavoritesItem() { return std::make_shared<FavoritesFilesItem>(); }

std::shared_ptr<FilesRootItem> FileBrowserController::fsLocationsNode() const
{
    return std::dynamic_pointer_cast<FilesRootItem>(m_locationsNode);
}

std::shared_ptr<FilesRootItem> FileBrowserController::fsFavoritesNode() const
{
    return std::dynamic_pointer_cast<FilesRootItem>(m_favoritesNode);
}

GenericBrowserItemList FileBrowserController::folderFileSystemItems() const
{
    const auto root = fsLocationsNode();
    const auto section = root ? root->sectionItem() : nullptr;
    return section ? section->children() : GenericBrowserItemList();
}

GenericBrowserItemList FileBrowserController::favoriteFileSystemItems() const
{
    const auto root = fsFavoritesNode();
    const auto section = root ? root->sectionItem() : nullptr;
    return section ? section->children() : GenericBrowserItemList();
}

std::shared_ptr<FilesRootItem> FileBrowserController::filesRootItemForOutlineView(NSOutlineView* outline) const
{
    return outline == m_browserOutlineView ? fsLocationsNode() : fsFavoritesNode();
}

std::shared_ptr<FilesSectionItem> FileBrowserController::sectionItemForOutlineView(NSOutlineView* outline) const
{
    const auto root = filesRootItemForOutlineView(outline);
    return root ? std::dynamic_pointer_cast<FilesSectionItem>(root->sectionItem()) : nullptr;
}

void FileBrowserController::setupAndRestoreSelection(bool restoreSelection)
{
    CommonBrowserController::setupAndRestoreSelection(restoreSelection);
    if (m_toolbar)
        if (NSToolbarItem* remove = m_toolbar->itemWithIdentifier(QStringLiteral("Remove Folder Toolbar Item")))
            remove->setEnabled(false);
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    m_observers.append(center.addObserverForName(kDirectoryChangedNotification, nullptr, nullptr,
                                                 [this](const NSNotification& n) { directoryChanged(n); }));
    m_observers.append(center.addObserverForName(kAddFileSystemItemNotification, nullptr, nullptr,
                                                 [this](const NSNotification& n) { addFileSystemNotification(n); }));
    m_observers.append(center.addObserverForName(kRemoveFileSystemItemNotification, nullptr, nullptr,
                                                 [this](const NSNotification& n) { removeFileSystemNotification(n); }));
    m_observers.append(center.addObserverForName(kMoveFileSystemItemNotification, nullptr, nullptr,
                                                 [this](const NSNotification& n) { moveFileSystemNotification(n); }));
    for (FileBrowserOutlineView* outline : {m_browserOutlineView.data(), m_favoritesOutlineView.data()}) {
        if (!outline)
            continue;
        outline->setLeftAlignFirstColumn(true);
        outline->registerForDraggedTypes({NSPasteboardTypeFileURL, QStringLiteral("com.orvane.filesystemitem")});
    }
    checkExpansionListForMissingDirectories();
    for (FileBrowserOutlineView* outline : {m_browserOutlineView.data(), m_favoritesOutlineView.data()})
        if (outline)
            outline->reloadData();
}

void FileBrowserController::saveDocument()
{
    if (m_documentController)
        m_documentController->saveConfiguration();
}

// Listing a folder for the grid ------------------------------------------------------------------

void FileBrowserController::asyncLoadContentsOfItem(const std::shared_ptr<FilePhotoItem>& item, bool deepTraversal,
                                                    int sortOrder, quint64 generation, LoadCompletion completion)
{
    const auto folder = std::dynamic_pointer_cast<FileSystemItem>(item);
    if (!folder) {
        completion(false, std::make_shared<PHURLFetchResult>(QList<std::shared_ptr<PHAsset>>()));
        return;
    }
    const QString path = folder->fullPath();
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype length = path.size();
    const QString format = localizedString(QStringLiteral("Loading Format For Paths"));
    auto finished = std::make_shared<std::atomic<bool>>(false);
    QPointer<NSTextField> status = m_statusField;
    std::weak_ptr<bool> alive = m_alive;
    m_currentEnumerationItem = item;
    asyncLoadDirectoryContentsForURL(
        QUrl::fromLocalFile(path), item, deepTraversal, sortOrder, generation,
        [finished, status, alive, format, name, length](const QUrl& scanned) {
            if (*finished)
                return;
            const QString text = fillFormat(format, {name, scanned.toLocalFile().mid(length)});
            dispatch_async(dispatch_get_main_queue(), [finished, status, alive, text] {
                const auto flag = alive.lock();
                if (!flag || !*flag || *finished || !status)
                    return;
                if (status->isHidden())
                    status->setHidden(false);
                status->setStringValue(text);
            });
        },
        [finished, completion](bool done, std::shared_ptr<PHURLFetchResult> result) {
            *finished = true;
            completion(done, std::move(result));
        });
}

void FileBrowserController::asyncLoadDirectoryContentsForURL(const QUrl& url, const std::shared_ptr<FilePhotoItem>&, bool deep,
                                                             int, quint64 generation, std::function<void(const QUrl&)> progress,
                                                             LoadCompletion completion)
{
    if (!m_containerEnumerationQueue)
        m_containerEnumerationQueue = dispatch_queue_create(QStringLiteral("Container Enumeration"));
    const auto latest = m_loadGeneration;
    dispatch_async(m_containerEnumerationQueue, [url, deep, generation, latest, progress, completion] {
        const auto empty = [] { return std::make_shared<PHURLFetchResult>(QList<std::shared_ptr<PHAsset>>()); };
        const auto superseded = [latest, generation] { return latest->load() != generation; };
        // A request overtaken while it waited never starts: the newest choice runs next.
        if (superseded()) {
            completion(false, empty());
            return;
        }
        ListingProgressThrottle throttle(dispatchSeconds());
        const FolderListingResult listing = listFolderContents(url.toLocalFile(), deep, superseded, [&](const QString& folder) {
            if (progress && throttle.shouldReport(dispatchSeconds()))
                progress(QUrl::fromLocalFile(folder));
        });
        if (listing.cancelled) {
            completion(false, empty());
            return;
        }
        QList<std::shared_ptr<PHAsset>> assets;
        assets.reserve(listing.urls.size());
        for (const QUrl& file : listing.urls) {
            auto asset = PHURLAsset::assetWithURL(file);
            if (!asset)
                continue;
            const QStringList tags = tagNamesForPath(file.toLocalFile());
            if (!tags.isEmpty())
                asset->setTags(tags);
            assets.append(asset);
        }
        completion(true, std::make_shared<PHURLFetchResult>(assets));
    });
}

// Top-level folders ---------------------------------------------------------------------------------

bool FileBrowserController::addFileSystemItem(const std::shared_ptr<FileSystemItem>& item, const std::shared_ptr<RootItem>& rootItem,
                                              long index, bool notify)
{
    const auto section = std::dynamic_pointer_cast<FilesSectionItem>(rootItem ? rootItem->sectionItem() : nullptr);
    if (!item || !section)
        return false;
    const QString path = item->fullPath();
    const long count = section->childrenCount();
    // An index past the end lands at the end; one before the start at the start.
    const long at = index == kNotFound ? count : std::clamp<long>(index, 0, count);
    const NSError error = section->insertItem(item, QUrl::fromLocalFile(path), at);
    if (error) {
        simpleAlertWithMessageText(
            localizedString(QStringLiteral("error creating bookmark (%@)")).replace(QStringLiteral("%@"), error.localizedDescription()));
        return false;
    }
    if (FileBrowserOutlineView* outline = outlineViewForRootItem(rootItem)) {
        outline->insertItemsAtIndexes(NSIndexSet::indexSetWithIndex(at), section, NSTableViewAnimationSlideUp);
        if (section->childrenCount() == 1)
            outline->NSOutlineView::expandItem(section);
    }
    displayHelpIfNeeded();
    if (notify)
        NSNotificationCenter::defaultCenter().postNotificationName(
            kAddFileSystemItemNotification, this,
            {{kFileSystemUpdateFullPathKey, path}, {kFileSystemUpdateTopLevelItemClass, rootItem->className()},
             {kFileSystemUpdateInsertIndexKey, qlonglong(at)}});
    return true;
}

void FileBrowserController::removeFileSystemItem(const std::shared_ptr<FileSystemItem>& item, std::shared_ptr<RootItem> rootItem,
                                                 bool notify)
{
    if (!item)
        return;
    long index = -1;
    if (rootItem) {
        const auto section = rootItem->sectionItem();
        const GenericBrowserItemList children = section ? section->children() : GenericBrowserItemList();
        for (long i = 0; i < children.size() && index < 0; ++i)
            if (item->isEqualItem(children[i]))
                index = i;
    } else {
        for (const auto& root : m_rootItems) {
            const auto section = root->childAtIndex(0);
            const long found = section ? section->children().indexOf(item) : -1;
            if (found >= 0) {
                rootItem = root;
                index = found;
                break;
            }
        }
    }
    removeFromExpandListIfPresent(item);
    const auto section = std::dynamic_pointer_cast<SectionItem>(rootItem ? rootItem->sectionItem() : nullptr);
    if (index < 0 || !section)
        return;
    const GenericBrowserItemPtr removed = section->childAtIndex(index);
    if (!section->removeItem(removed, index))
        return;
    if (m_currentEnumerationItem && m_currentEnumerationItem == removed)
        cancelEnumeration();
    if (FileBrowserOutlineView* outline = outlineViewForRootItem(rootItem))
        outline->removeItemsAtIndexes(NSIndexSet::indexSetWithIndex(index), section, NSTableViewAnimationSlideUp);
    displayHelpIfNeeded();
    if (notify)
        NSNotificationCenter::defaultCenter().postNotificationName(
            kRemoveFileSystemItemNotification, this,
            {{kFileSystemUpdateFullPathKey, item->fullPath()}, {kFileSystemUpdateTopLevelItemClass, rootItem->className()}});
}

void FileBrowserController::moveFileSystemItemForRootItem(const std::shared_ptr<RootItem>& rootItem,
                                                          const std::shared_ptr<FileSystemItem>& item, long oldIndex,
                                                          long newIndex, bool notify)
{
    const auto section = std::dynamic_pointer_cast<SectionItem>(rootItem ? rootItem->sectionItem() : nullptr);
    if (!section || !item)
        return;
    if (section->moveItem(item, oldIndex, newIndex))
        return;
    if (FileBrowserOutlineView* outline = outlineViewForRootItem(rootItem))
        outline->moveItemAtIndex(oldIndex, section, newIndex > oldIndex ? newIndex - 1 : newIndex, section);
    if (notify)
        NSNotificationCenter::defaultCenter().postNotificationName(
            kMoveFileSystemItemNotification, this,
            {{kFileSystemUpdateTopLevelItemClass, rootItem->className()}, {kFileSystemUpdateFullPathKey, item->fullPath()},
             {kFileSystemUpdateOldIndexKey, qlonglong(oldIndex)}, {kFileSystemUpdateNewIndexKey, qlonglong(newIndex)}});
}

std::shared_ptr<RootItem> FileBrowserController::rootForClassName(const QString& className) const
{
    for (const auto& root : {m_locationsNode, m_favoritesNode})
        if (root && root->className() == className)
            return root;
    return nullptr;
}

std::shared_ptr<FileSystemItem> FileBrowserController::nodeFromNotification(const NSNotification& notification,
                                                                            std::shared_ptr<RootItem>* root) const
{
    if (notification.object == this)
        return nullptr;
    const QString path = notification.userInfo.value(kFileSystemUpdateFullPathKey).toString();
    *root = rootForClassName(notification.userInfo.value(kFileSystemUpdateTopLevelItemClass).toString());
    if (!*root) {
        NSLog(QStringLiteral("couldn't find the right top level item"));
        return nullptr;
    }
    return path.isEmpty() ? nullptr : FileSystemItem::initWithURL(QUrl::fromLocalFile(path), true);
}

void FileBrowserController::addFileSystemNotification(const NSNotification& notification)
{
    std::shared_ptr<RootItem> root;
    if (const auto item = nodeFromNotification(notification, &root))
        addFileSystemItem(item, root, notification.userInfo.value(kFileSystemUpdateInsertIndexKey).toLongLong(), false);
}

void FileBrowserController::removeFileSystemNotification(const NSNotification& notification)
{
    std::shared_ptr<RootItem> root;
    if (const auto item = nodeFromNotification(notification, &root))
        removeFileSystemItem(item, root, false);
}

void FileBrowserController::moveFileSystemNotification(const NSNotification& notification)
{
    std::shared_ptr<RootItem> root;
    if (const auto item = nodeFromNotification(notification, &root))
        moveFileSystemItemForRootItem(root, item, notification.userInfo.value(kFileSystemUpdateOldIndexKey).toLongLong(),
                                      notification.userInfo.value(kFileSystemUpdateNewIndexKey).toLongLong(), false);
}

void FileBrowserController::addFavorite(const std::shared_ptr<FilePhotoItem>& item)
{
    const auto folder = std::dynamic_pointer_cast<FileSystemItem>(item);
    if (!folder)
        return;
    // A favourite is a top-level folder of its own, named from its own name.
    addFileSystemItem(FileSystemItem::initWithURL(QUrl::fromLocalFile(folder->fullPath()), true), m_favoritesNode, kNotFound, true);
}

void FileBrowserController::removeFavorite(const std::shared_ptr<FilePhotoItem>& item)
{
    if (const auto folder = std::dynamic_pointer_cast<FileSystemItem>(item))
        removeFileSystemItem(folder, m_favoritesNode, true);
}

// Changes on disk ----------------------------------------------------------------------------------

void FileBrowserController::removeFromExpandListIfPresent(const std::shared_ptr<FileSystemItem>& item)
{
    if (!item || !m_browserOutlineView || !m_browserOutlineView->expandListContainsItem(item))
        return;
    if (const auto document = m_documentController ? m_documentController->document() : nullptr) {
        document->expandList().removeAll(item->partialPath());
        saveDocument();
    }
}

bool FileBrowserController::directoryContainsPhotosLibrary(const QString& path)
{
    return path.contains(QStringLiteral(".photoslibrary/"), Qt::CaseInsensitive);
}

void FileBrowserController::directoryChanged(const NSNotification& notification)
{
    const QStringList paths = notification.userInfo.value(kDirectoryChangedPathsKey).toStringList();
    for (const QString& changed : paths) {
        const QString path = QDir::cleanPath(changed);
        if (directoryContainsPhotosLibrary(path + QLatin1Char('/')))
            continue;
        for (const GenericBrowserItemList& list : {folderFileSystemItems(), favoriteFileSystemItems()})
            for (const auto& node : list)
                if (const auto folder = std::dynamic_pointer_cast<FileSystemItem>(node))
                    checkDirectory(folder, path, true);
        QList<std::shared_ptr<FileSystemItem>> vanished;
        for (const auto& node : favoriteFileSystemItems())
            if (const auto folder = std::dynamic_pointer_cast<FileSystemItem>(node); folder && !folder->itemExists())
                vanished.append(folder);
        for (const auto& folder : vanished)
            removeFileSystemItem(folder, m_favoritesNode, true);
        const auto current = std::dynamic_pointer_cast<FileSystemItem>(currentItem());
        if (current && NSUserDefaults::standardUserDefaults().boolForKey(kDeeplyTraverseFoldersKey) &&
            FileSystemItem::pathIsInside(path, current->fullPath()))
            updateCollectionViewAndPreserveCurrentSelection(true);
    }
}

void FileBrowserController::checkDirectory(const std::shared_ptr<FileSystemItem>& item, const QString& path, bool rootItem)
{
    if (!item)
        return;
    const QString fullPath = item->fullPath();
    if (fullPath == path) {
        if (rootItem)
            handleIfTopLevelDirectoryDisappeared(item);
        const GenericBrowserItemList fresh = item->fetchedChildren();
        const GenericBrowserItemList current = item->children();
        bool same = fresh.size() == current.size();
        for (long i = 0; same && i < fresh.size(); ++i)
            same = std::static_pointer_cast<FilePhotoItem>(fresh[i])->isEqualItem(current[i]);
        FileBrowserOutlineView* outline = m_browserOutlineView;
        const long selectedRow = outline ? outline->selectedRow() : -1;
        const NSOutlineItem selectedNode = selectedRow >= 0 ? outline->itemAtRow(selectedRow) : nullptr;
        QList<NSOutlineItem> reopen;
        if (!same) {
            // The subfolders still there stay the very nodes they were: the outline keeps
            // knowing them, their own subfolders need no new listing, and the node the
            // window shows stays the one it shows.
            GenericBrowserItemList merged;
            merged.reserve(fresh.size());
            for (const auto& entry : fresh) {
                GenericBrowserItemPtr kept = entry;
                for (const auto& child : current)
                    if (std::static_pointer_cast<FilePhotoItem>(entry)->isEqualItem(child)) {
                        kept = child;
                        break;
                    }
                merged.append(kept);
            }
            // Reloading forgets what was open below the node: the kept nodes open again.
            const long row = outline ? outline->rowForItem(item) : -1;
            if (row >= 0)
                for (long r = row + 1; r < outline->numberOfRows() && outline->levelForRow(r) > outline->levelForRow(row); ++r)
                    if (const NSOutlineItem below = outline->itemAtRow(r); outline->NSOutlineView::isItemExpanded(below))
                        reopen.append(below);
            item->invalidate();
            item->setChildren(merged);
            item->setChildrenLoaded(true);
        }
        bool reloaded = false;
        if (!same && outline && outline->rowForItem(item) >= 0) {
            m_ignoreSelectionChanges = true;
            if (item->childrenCount() == 0)
                outline->collapseItem(item);
            outline->reloadItem(item, true);
            for (const NSOutlineItem& node : std::as_const(reopen))
                if (outline->rowForItem(node) >= 0)
                    outline->NSOutlineView::expandItem(node);
            m_ignoreSelectionChanges = false;
            reloaded = true;
        }
        checkExpansionListForMissingDirectories();
        if ((reloaded || m_selectedFilePhotoItem == item) && outline && selectedRow >= 0) {
            // The chosen folder by itself, not by its row: rows above it may have come or gone.
            const long row = outline->rowForItem(selectedNode);
            if (row >= 0 && row != outline->selectedRow()) {
                m_suppressStackManipulation = true;
                outline->selectRowIndexes(NSIndexSet::indexSetWithIndex(row), false);
                m_suppressStackManipulation = false;
            } else if (row < 0 && outline->selectedRow() < 0) {
                outlineViewSelectionDidChange(outline); // the chosen folder went with the rows
            }
            updateCollectionViewAndPreserveCurrentSelection(true);
        }
        if (const auto selected = std::dynamic_pointer_cast<FileSystemItem>(m_selectedFilePhotoItem))
            if (!selected->itemExists() && m_currentOutlineView)
                m_currentOutlineView->deselectAll(nullptr);
        return;
    }
    if (!FileSystemItem::pathIsInside(path, fullPath) || !item->childrenLoaded())
        return;
    const GenericBrowserItemList children = item->children();
    for (const auto& child : children)
        if (const auto folder = std::dynamic_pointer_cast<FileSystemItem>(child);
            folder && FileSystemItem::pathIsInside(path, folder->fullPath()))
            checkDirectory(folder, path, false);
}

void FileBrowserController::handleIfTopLevelDirectoryDisappeared(const std::shared_ptr<FileSystemItem>& item)
{
    if (!item || item->itemExists())
        return;
    NSNotificationCenter::defaultCenter().postNotificationName(kFileSystemItemDisappearedNotification, this,
                                                               {{kFileSystemUpdateFullPathKey, item->fullPath()}});
    removeFileSystemItem(item, nullptr, true);
}

void FileBrowserController::checkExpansionListForMissingDirectories()
{
    const auto document = m_documentController ? m_documentController->document() : nullptr;
    const auto root = fsLocationsNode();
    const auto section = root ? root->sectionItem() : nullptr;
    if (!document || !section)
        return;
    QStringList missing;
    for (const QString& identifier : std::as_const(document->expandList()))
        if (!matchChildItems(section, identifier))
            missing.append(identifier);
    if (missing.isEmpty())
        return;
    for (const QString& identifier : missing)
        document->expandList().removeAll(identifier);
    saveDocument();
}

void FileBrowserController::willBecomeActive()
{
    for (const auto& root : m_rootItems)
        for (const auto& section : root->sections())
            for (const auto& node : section->children())
                handleIfTopLevelDirectoryDisappeared(std::dynamic_pointer_cast<FileSystemItem>(node));
}

// Navigation -----------------------------------------------------------------------------------------

void FileBrowserController::expandItemToShowSubItemWithFullPath(const GenericBrowserItemPtr& start, const QString& path)
{
    auto node = std::dynamic_pointer_cast<FileSystemItem>(start);
    QStringList wanted = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!wanted.isEmpty())
        wanted.removeLast();
    const QString container = QLatin1Char('/') + wanted.join(QLatin1Char('/'));
    while (node) {
        node->children();
        if (node->fullPath() == container) {
            selectItem(node);
            return;
        }
        const QStringList own = node->fullPath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (own.size() >= wanted.size() || own != wanted.mid(0, own.size()))
            return;
        const QString next = wanted.at(own.size());
        std::shared_ptr<FileSystemItem> found;
        for (const auto& child : node->children())
            if (const auto folder = std::dynamic_pointer_cast<FileSystemItem>(child); folder && folder->name() == next) {
                found = folder;
                break;
            }
        if (m_currentOutlineView)
            m_currentOutlineView->expandItem(node);
        node = found;
    }
}

void FileBrowserController::selectSubItemAtURL(const QUrl& url)
{
    if (!m_browserOutlineView)
        return;
    const GenericBrowserItemPtr selected =
        std::dynamic_pointer_cast<GenericBrowserItem>(m_browserOutlineView->itemAtRow(m_browserOutlineView->selectedRow()));
    if (!selected)
        return;
    if (isItemExpandable(m_browserOutlineView, selected))
        m_browserOutlineView->expandItem(selected);
    onMainQueue(
        [this, selected, url] {
            for (const auto& child : selected->children()) {
                const auto folder = std::dynamic_pointer_cast<FileSystemItem>(child);
                if (!folder || QUrl::fromLocalFile(folder->fullPath()) != url)
                    continue;
                const long row = m_browserOutlineView ? m_browserOutlineView->rowForItem(folder) : -1;
                if (row >= 0)
                    m_browserOutlineView->selectRowIndexes(NSIndexSet::indexSetWithIndex(row), false);
            }
        },
        0.1);
}

bool FileBrowserController::openNewTabForFolderURL(const QUrl& url, bool activateTab)
{
    if (!m_currentOutlineView)
        return false;
    const GenericBrowserItemPtr selected =
        std::dynamic_pointer_cast<GenericBrowserItem>(m_currentOutlineView->itemAtRow(m_currentOutlineView->selectedRow()));
    ShellServices* shell = ShellServices::installed();
    if (!selected || !shell)
        return false;
    selected->loadChildren();
    for (const auto& child : selected->children()) {
        const auto folder = std::dynamic_pointer_cast<FileSystemItem>(child);
        if (folder && folder->fullPath() == url.toLocalFile()) {
            const auto root = rootItemForOutlineView(m_currentOutlineView);
            return shell->newTabForPartialPath(folder->partialPath(), root ? root->className() : QString(), activateTab);
        }
    }
    return false;
}

void FileBrowserController::addPicturesDirectoryToLocations()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty())
        return;
    const auto node = FileSystemItem::initWithURL(QUrl::fromLocalFile(pictures), true);
    addFileSystemItem(node, m_locationsNode, kNotFound, false);
    node->children();
    onMainQueue([this, node] { selectItem(node, m_browserOutlineView.data()); }, 0.2);
}
