// What the user triggers in a folder window's sidebar: the toolbar set and its Add and Remove
// Folder items, validation, the Delete key, drags and Finder drops, reveal, and the upkeep of
// the edits and ratings stored for originals under folders.
#include "app/browser/FileBrowserController.h"

#include "app/browser/FileSystemItem.h"
#include "app/browser/FilesRootItem.h"
#include "app/browser/FilesSectionItem.h"
#include "app/library/ReconnectManager.h"
#include "app/library/ReconnectViewController.h"
#include "app/shell/document/ShellServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSDragging.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPasteboard.h"
#include "platform/appkit/NSSavePanel.h"
#include "platform/appkit/NSTabView.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"

namespace {

const QString kAddFolderItem = QStringLiteral("Add Folder Toolbar Item");
const QString kRemoveFolderItem = QStringLiteral("Remove Folder Toolbar Item");

const QStringList& photosOnlyToolbarItems()
{
    static const QStringList items{QStringLiteral("New Photo Folder Toolbar Item"), QStringLiteral("New Photo Album Toolbar Item"),
                                   QStringLiteral("Favorite Toolbar Item")};
    return items;
}

QString fillCount(const QString& format, qsizetype count)
{
    QString text = format;
    for (const char* place : {"%ld", "%d", "%@"})
        if (text.contains(QLatin1String(place)))
            return text.replace(text.indexOf(QLatin1String(place)), qstrlen(place), QString::number(count));
    return text;
}

/// Whether the sidebar's own tab (the first) is the one shown; `whenNone` without a tab view.
bool sidebarTabShown(NSTabView* tabView, bool whenNone)
{
    if (!tabView)
        return whenNone;
    return tabView->selectedTabViewItem() && tabView->indexOfTabViewItem(tabView->selectedTabViewItem().get()) == 0;
}

/// The modal Continue / Cancel question of the upkeep commands; YES for Continue.
bool askToContinue(const QString& titleKey, const QString& informativeKey)
{
    return simpleAlertWithMessageText(localizedString(titleKey) + QStringLiteral("\n\n") + localizedString(informativeKey),
                                      QStringLiteral("Continue"), QStringLiteral("Cancel"))
        == NSAlertFirstButtonReturn;
}

QVariant assetsVariant(const QList<std::shared_ptr<PHURLAsset>>& assets)
{
    QVariantList list;
    for (const auto& asset : assets)
        list << variantFromObject(asset);
    return list;
}

} // namespace

void FileBrowserController::registerActions(NSActionTable& table)
{
    table.action("addToolbarItemPressed:", &FileBrowserController::addToolbarItemPressed);
    // The File menu's Add Folder… item sends the Photos window's action; here it adds a folder.
    table.action("addFolderToolbarItemPressed:", &FileBrowserController::addToolbarItemPressed);
    table.action("removeToolbarItemPressed:", &FileBrowserController::removeToolbarItemPressed);
    table.action("revealInFinder:", &FileBrowserController::revealInFinder);
    table.action("reconnectFiles:", &FileBrowserController::reconnectFiles);
    table.action("restoreEdits:", &FileBrowserController::restoreEdits);
    table.action("restoreEditsForCurrentItem:", &FileBrowserController::restoreEditsForCurrentItem);
    table.action("deleteRatingsAndEditsForCurrentItem:", &FileBrowserController::deleteRatingsAndEditsForCurrentItem);
    table.action("progressSheetStopPressed:", &FileBrowserController::progressSheetStopPressed);
}

void FileBrowserController::progressSheetStopPressed(NSObject*) { *m_progressStop = true; }

std::shared_ptr<FileSystemItem> FileBrowserController::currentOrContextualFolder() const
{
    return std::dynamic_pointer_cast<FileSystemItem>(currentItemOrContextualItem());
}

bool FileBrowserController::isTopLevelLocation(const GenericBrowserItemPtr& item) const
{
    const auto section = sectionItemForOutlineView(m_browserOutlineView);
    if (!section || !item)
        return false;
    for (const auto& child : section->storedChildren())
        if (child == item)
            return true;
    return false;
}

void FileBrowserController::stopListingUnder(const QString& path)
{
    const auto listed = std::dynamic_pointer_cast<FileSystemItem>(m_currentEnumerationItem);
    if (listed && !path.isEmpty() && FileSystemItem::pathIsInside(listed->fullPath(), path))
        cancelEnumeration();
}

// Toolbar, validation, menus -------------------------------------------------------------------------

QHash<QString, QVariantMap> FileBrowserController::setupToolbarItems()
{
    QHash<QString, QVariantMap> table = CommonBrowserController::setupToolbarItems();
    for (const QString& identifier : photosOnlyToolbarItems())
        table.remove(identifier);
    return table;
}

QStringList FileBrowserController::toolbarDefaultItemIdentifiers(NSToolbar* toolbar)
{
    QStringList identifiers = CommonBrowserController::toolbarDefaultItemIdentifiers(toolbar);
    for (const QString& identifier : photosOnlyToolbarItems())
        identifiers.removeAll(identifier);
    return identifiers;
}

void FileBrowserController::toolbarItemAddedRemovedNotification(const NSNotification& notification)
{
    const QString identifier = notification.userInfo.value(kToolbarItemAddedIdentifierKey).toString();
    NSToolbarItemPtr* slot = identifier == kAddFolderItem ? &m_addToolbarItem : identifier == kRemoveFolderItem ? &m_removeToolbarItem : nullptr;
    if (!slot) {
        CommonBrowserController::toolbarItemAddedRemovedNotification(notification);
        return;
    }
    *slot = objectFromVariant<NSToolbarItem>(notification.userInfo.value(kToolbarItemAddedItemKey));
    if (*slot) {
        (*slot)->setTarget(this);
        (*slot)->setAction(SEL(identifier == kAddFolderItem ? "addToolbarItemPressed:" : "removeToolbarItemPressed:"));
    }
}

void FileBrowserController::toolbarShouldUpdateNotification(const NSNotification* notification)
{
    if (notification && notification->object != notificationObject())
        return;
    for (NSToolbarItem* item : {m_addToolbarItem.get(), m_removeToolbarItem.get()})
        if (item)
            item->setEnabled(validateToolbarItem(item));
    CommonBrowserController::toolbarShouldUpdateNotification(notification);
}

bool FileBrowserController::validateToolbarItem(NSToolbarItem* item)
{
    if (!item)
        return false;
    bool valid;
    const QString identifier = item->itemIdentifier();
    if (identifier == kAddFolderItem)
        valid = sidebarTabShown(m_tabView, false);
    else if (identifier == kRemoveFolderItem)
        valid = m_currentOutlineView && m_currentOutlineView == m_browserOutlineView && isTopLevelLocation(currentItem());
    else
        valid = CommonBrowserController::validateToolbarItem(item);
    return valid && !inModalState();
}

bool FileBrowserController::validateMenuItem(NSMenuItem* menuItem)
{
    if (!menuItem || singleFileEditMode())
        return false;
    const SEL action = menuItem->action();
    if (action == SEL("addToolbarItemPressed:") || action == SEL("addFolderToolbarItemPressed:"))
        return validateAsToolbarItem(m_addToolbarItem, kAddFolderItem);
    if (action == SEL("removeToolbarItemPressed:"))
        return validateAsToolbarItem(m_removeToolbarItem, kRemoveFolderItem);
    if (action == SEL("revealInFinder:")) {
        return sidebarTabShown(m_tabView, true) && std::dynamic_pointer_cast<FilePhotoItem>(currentItem()) != nullptr;
    }
    if (action == SEL("reconnectFiles:") || action == SEL("restoreEdits:"))
        return true;
    return CommonBrowserController::validateMenuItem(menuItem);
}

std::shared_ptr<NSMenu> FileBrowserController::adjustContextualMenu(NSOutlineView* outline, std::shared_ptr<NSMenu> menu, long row)
{
    // The shared entries (favourites) first; the folder entries below decide their own state.
    menu = CommonBrowserController::adjustContextualMenu(outline, menu, row);
    if (!menu)
        return menu;
    const auto node = outline ? std::dynamic_pointer_cast<GenericBrowserItem>(outline->itemAtRow(row)) : nullptr;
    const bool container = std::dynamic_pointer_cast<FilePhotoItem>(node) != nullptr;
    const bool firstTab = sidebarTabShown(m_tabView, true);
    const bool selectedIsContainer = std::dynamic_pointer_cast<FilePhotoItem>(currentItem()) != nullptr;
    for (const NSMenuItemPtr& entry : menu->itemArray()) {
        const SEL action = entry->action();
        if (action == SEL("addToolbarItemPressed:"))
            entry->setEnabled(container || (node && node == sectionItemForOutlineView(m_browserOutlineView))); // FOLDERS too
        else if (action == SEL("removeToolbarItemPressed:"))
            entry->setEnabled(container && outline == m_browserOutlineView && isTopLevelLocation(node));
        else if (action == SEL("reconnectFiles:"))
            entry->setEnabled(container);
        else if (action == SEL("revealInFinder:") || action == SEL("restoreEditsForCurrentItem:")
                 || action == SEL("deleteRatingsAndEditsForCurrentItem:"))
            entry->setEnabled(firstTab && selectedIsContainer);
    }
    return menu;
}

// Adding and removing folders ---------------------------------------------------------------------------

void FileBrowserController::addToolbarItemPressed(NSObject*)
{
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    if (defaults.boolForKey(kSuppressAskBrowsePhotoLibraryKey)) {
        promptForFinderFolder();
        return;
    }
    auto alert = std::make_shared<NSAlert>();
    alert->setMessageText(localizedString(QStringLiteral("Clarify Add Button Title")));
    alert->setInformativeText(localizedString(QStringLiteral("Clarify Add Button Informative")));
    alert->addButtonWithTitle(localizedString(QStringLiteral("Add Finder Folder")));
    alert->addButtonWithTitle(localizedString(QStringLiteral("New Photo Library Window")));
    alert->setShowsSuppressionButton(true);
    std::weak_ptr<bool> alive = m_alive;
    alert->beginSheetModalForWindow(window(), [this, alive, alert](NSModalResponse response) {
        const auto flag = alive.lock();
        if (!flag || !*flag)
            return;
        if (alert->suppressionButton()->state() == NSControlStateValueOn)
            NSUserDefaults::standardUserDefaults().setBool(true, kSuppressAskBrowsePhotoLibraryKey);
        if (response == NSAlertSecondButtonReturn) {
            if (ShellServices* shell = ShellServices::installed())
                shell->newPhotoLibraryDocumentWithCascade(true);
            return;
        }
        onMainQueue([this] { promptForFinderFolder(); }, 0.2);
    });
}

void FileBrowserController::promptForFinderFolder()
{
    // The panel finishes after its handler has run, so it is kept until the next prompt.
    m_folderPanel = std::make_shared<NSOpenPanel>();
    NSOpenPanel* panel = m_folderPanel.get();
    panel->setCanChooseDirectories(true);
    panel->setCanChooseFiles(false);
    panel->setResolvesAliases(true);
    panel->setAllowsMultipleSelection(true);
    panel->setAllowedFileTypes({QStringLiteral("public.image")});
    panel->setMessage(localizedString(QStringLiteral("Select one or more directories to browse with Lumora")));
    std::weak_ptr<bool> alive = m_alive;
    panel->beginSheetModalForWindow(window(), [this, alive, panel](NSModalResponse response) {
        const QList<QUrl> urls = panel->URLs();
        const auto flag = alive.lock();
        if (flag && *flag && response == NSModalResponseOK)
            addFinderFolderURLs(urls);
    });
}

void FileBrowserController::addFinderFolderURLs(const QList<QUrl>& urls)
{
    const auto section = sectionItemForOutlineView(m_browserOutlineView);
    if (!section)
        return;
    for (const QUrl& url : urls) {
        const auto node = FileSystemItem::initWithURL(url, true);
        bool listed = false;
        for (const auto& child : section->children())
            listed = listed || node->isEqualItem(child);
        if (listed)
            continue;
        if (addFileSystemItem(node, m_locationsNode, kNotFound, true))
            selectItem(node, m_browserOutlineView.data());
    }
}

void FileBrowserController::removeToolbarItemPressed(NSObject*)
{
    const auto item = currentOrContextualFolder();
    if (!item)
        return;
    stopListingUnder(item->fullPath());
    if (isTopLevelLocation(item)) {
        removeFileSystemItem(item, m_locationsNode, true);
        updateCollectionView();
    }
}

void FileBrowserController::deleteSelectedItem()
{
    if (m_currentOutlineView && m_currentOutlineView == m_browserOutlineView) {
        removeToolbarItemPressed(nullptr);
    } else if (m_currentOutlineView && m_currentOutlineView == m_favoritesOutlineView) {
        const auto favourite = std::dynamic_pointer_cast<FileSystemItem>(
            m_favoritesOutlineView->itemAtRow(m_favoritesOutlineView->selectedRow()));
        if (favourite) {
            removeFavorite(favourite);
            stopListingUnder(favourite->fullPath());
        }
    }
    NSNotificationCenter::defaultCenter().postNotificationName(kToolbarShouldUpdateNotification, notificationObject());
}

// Drags ----------------------------------------------------------------------------------------------------

std::shared_ptr<NSPasteboardItem> FileBrowserController::pasteboardWriterForItem(NSOutlineView*, const NSOutlineItem& node)
{
    const auto folder = std::dynamic_pointer_cast<FileSystemItem>(node);
    if (!folder || !folder->checkIfDirectory())
        return nullptr;
    auto writer = NSPasteboardItem::item();
    writer->setStringForType(folder->fullPath(), kFileSystemItemPasteboardType);
    return writer;
}

NSDragOperation FileBrowserController::validateDrop(NSOutlineView* outline, const NSDraggingInfo* info, const NSOutlineItem& proposed,
                                                    long childIndex)
{
    const auto section = sectionItemForOutlineView(outline);
    if (!section || !info)
        return NSDragOperationNone;
    const QList<NSPasteboardItemPtr> items = info->draggingPasteboard()->pasteboardItems();
    const bool internal = !items.isEmpty() && !items.first()->types().isEmpty()
        && items.first()->types().first() == kFileSystemItemPasteboardType;
    const auto item = std::dynamic_pointer_cast<GenericBrowserItem>(proposed);
    long index;
    if (item == section)
        index = childIndex == -1 ? 0 : childIndex;
    else if (!item)
        index = childIndex == 0 ? 0 : section->childrenCount();
    else if (childIndex != -1)
        index = section->childrenCount(); // between a folder's subfolders
    else {
        index = 0; // onto a subfolder: the top of the list
        const GenericBrowserItemList& children = section->children();
        const auto container = std::dynamic_pointer_cast<FilePhotoItem>(item);
        for (long i = 0; container && i < children.size(); ++i)
            if (children[i] == item) {
                index = i;
                break;
            }
        if (container && item->parent() == nullptr)
            for (long i = 0; i < children.size(); ++i)
                if (container->isEqualItem(children[i])) {
                    index = i;
                    break;
                }
    }
    outline->setDropItem(section, index);
    return internal ? NSDragOperationMove : NSDragOperationCopy;
}

bool FileBrowserController::acceptDrop(NSOutlineView* outline, const NSDraggingInfo* info, const NSOutlineItem&, long childIndex)
{
    const auto section = sectionItemForOutlineView(outline);
    const auto root = filesRootItemForOutlineView(outline);
    if (!section || !root || !info)
        return false;
    NSPasteboard* pasteboard = info->draggingPasteboard();
    const QList<NSPasteboardItemPtr> items = pasteboard->pasteboardItems();
    const bool internal = !items.isEmpty() && !items.first()->types().isEmpty()
        && items.first()->types().first() == kFileSystemItemPasteboardType;
    QUrl url;
    if (internal) {
        url = QUrl::fromLocalFile(items.first()->stringForType(kFileSystemItemPasteboardType));
        if (info->draggingSourceView() == outline) {
            const auto node = FileSystemItem::initWithURL(url, true);
            const GenericBrowserItemList children = section->children();
            for (long i = 0; i < children.size(); ++i) {
                if (!node->isEqualItem(children[i]))
                    continue;
                const long row = outline->rowForItem(children[i]);
                const long dropRow = outline->rowForItem(childIndex < children.size() ? children.value(childIndex) : nullptr);
                // Dropped into the gap just above or below itself: it stays.
                if (childIndex == i || childIndex == i + 1 || (dropRow >= 0 && (row == dropRow || row == dropRow + 1)))
                    return false;
                moveFileSystemItemForRootItem(root, std::dynamic_pointer_cast<FileSystemItem>(children[i]), i, childIndex, true);
                return true;
            }
            return false;
        }
    } else {
        const QList<QUrl> urls = pasteboard->readFileURLs();
        url = urls.isEmpty() ? QUrl() : urls.first();
    }
    if (url.isEmpty())
        return true;
    const auto node = FileSystemItem::initWithURL(url, true);
    if (!node->checkIfDirectory())
        return false;
    for (const auto& child : section->children())
        if (node->isEqualItem(child))
            return false;
    addFileSystemItem(node, root, childIndex, true);
    // A folder that cannot be recorded was reported by the add; the drop itself went through.
    return true;
}

void FileBrowserController::revealInFinder(NSObject*)
{
    if (const auto folder = currentOrContextualFolder())
        NSWorkspace::sharedWorkspace().activateFileViewerSelectingURLs({QUrl::fromLocalFile(folder->fullPath())});
}

// Upkeep of edits and ratings ------------------------------------------------------------------------------

QStringList FileBrowserController::directoriesForRootItem(const std::shared_ptr<RootItem>& root) const
{
    QStringList paths;
    const GenericBrowserItemPtr section = root ? root->sectionItem() : nullptr;
    if (section)
        for (const auto& child : section->children())
            if (const auto folder = std::dynamic_pointer_cast<FileSystemItem>(child))
                paths << folder->fullPath();
    return paths;
}

void FileBrowserController::reconnectFiles(NSObject*)
{
    const auto folder = currentOrContextualFolder();
    if (!folder || folder->fullPath().isEmpty())
        return;
    NSAlert alert;
    alert.setMessageText(localizedString(QStringLiteral("Reconnect Message")));
    alert.setInformativeText(localizedString(QStringLiteral("Reconnect Info Message")));
    alert.addButtonWithTitle(localizedString(QStringLiteral("Move")));
    alert.addButtonWithTitle(localizedString(QStringLiteral("Copy")));
    alert.addButtonWithTitle(localizedString(QStringLiteral("Cancel")));
    const NSModalResponse answer = alert.runModal();
    if (answer == NSAlertThirdButtonReturn || !m_reconnectViewController)
        return;
    m_reconnectViewController->startSearchWithDirectory(folder->fullPath(), window(), answer == NSAlertSecondButtonReturn);
    updateCollectionView();
}

void FileBrowserController::restoreEdits(NSObject*)
{
    QStringList paths;
    for (const auto& root : {m_locationsNode, m_favoritesNode})
        for (const QString& path : directoriesForRootItem(root))
            if (!paths.contains(path))
                paths << path;
    restoreEditsForDirectories(paths);
}

void FileBrowserController::restoreEditsForCurrentItem(NSObject*)
{
    if (const auto folder = currentOrContextualFolder())
        restoreEditsForDirectories({folder->fullPath()});
}

void FileBrowserController::showProgressSheet(const QString& text)
{
    NSWindow* w = window();
    if (!w)
        return;
    if (!m_progressSheet) {
        m_progressSheet = new NSPanel(NSMakeRect(0, 0, 360, 90), NSWindowStyleMaskTitled);
        m_progressText = NSTextField::labelWithString(QString());
        m_progressText->setFrame(NSMakeRect(20, 56, 320, 18));
        m_progressSheet->contentView()->addSubview(m_progressText);
        m_progressIndicator = new NSProgressIndicator(NSMakeRect(20, 30, 320, 16));
        m_progressIndicator->setMaxValue(100);
        m_progressSheet->contentView()->addSubview(m_progressIndicator);
        auto* stop = new NSButton(NSMakeRect(250, 4, 90, 24));
        stop->setTitle(localizedString(QStringLiteral("Cancel")));
        stop->setTarget(this);
        stop->setAction(SEL("progressSheetStopPressed:"));
        m_progressSheet->contentView()->addSubview(stop);
    }
    *m_progressStop = false;
    m_progressText->setStringValue(text);
    m_progressIndicator->setDoubleValue(0);
    w->beginSheet(m_progressSheet);
}

void FileBrowserController::endProgressSheet()
{
    if (NSWindow* w = window(); w && m_progressSheet)
        w->endSheet(m_progressSheet);
}

void FileBrowserController::restoreEditsForDirectories(const QStringList& directories)
{
    if (!askToContinue(QStringLiteral("Restore Message Title"), QStringLiteral("Restore Message Informative")))
        return;
    ReconnectManager& manager = ReconnectManager::shared();
    manager.setCommitChanges(true);
    showProgressSheet(localizedString(QStringLiteral("Starting Reconnect")));
    std::weak_ptr<bool> alive = m_alive;
    QPointer<NSTextField> text = m_progressText;
    QPointer<NSProgressIndicator> bar = m_progressIndicator;
    std::shared_ptr<std::atomic<bool>> stopFlag = m_progressStop;
    manager.startReconnectOfDirectories(
        directories, EditDocument::destFolderForSandboxWithOriginalFileName(QString()),
        [text, bar, stopFlag](bool* stop, const QString& message, bool indeterminate, double fraction) {
            if (*stopFlag)
                *stop = true;
            const QString shown = localizedString(message);
            dispatch_async(dispatch_get_main_queue(), [text, bar, shown, indeterminate, fraction] {
                if (text)
                    text->setStringValue(shown);
                if (bar) {
                    bar->setIndeterminate(indeterminate);
                    bar->setDoubleValue(fraction);
                }
            });
        },
        [this, alive](bool success, const NSError& error, const QList<std::shared_ptr<PHURLAsset>>& reconnected,
                      const QList<std::shared_ptr<FBMetadataCacheEntry>>& updated, const QList<std::shared_ptr<PHURLAsset>>& invalidated,
                      const QStringList&) {
            const qsizetype updatedCount = updated.size();
            dispatch_async(dispatch_get_main_queue(), [this, alive, success, error, reconnected, updatedCount, invalidated] {
                const auto flag = alive.lock();
                if (!flag || !*flag)
                    return;
                endProgressSheet();
                reportReconnectResultsWithSuccess(success, error, reconnected, updatedCount, invalidated);
            });
        });
}

void FileBrowserController::reportReconnectResultsWithSuccess(bool success, const NSError& error,
                                                              const QList<std::shared_ptr<PHURLAsset>>& assetsReconnected,
                                                              qsizetype updatedEntries,
                                                              const QList<std::shared_ptr<PHURLAsset>>& assetsInvalidated)
{
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    if (success) {
        // The grid and the viewer read the changed assets under "assets".
        center.postNotificationName(kThumbnailArrayUpdatedNotification, nullptr,
                                    {{QStringLiteral("assets"), assetsVariant(assetsReconnected)}});
        center.postNotificationName(kThumbnailArrayUpdatedNotification, nullptr,
                                    {{QStringLiteral("assets"), assetsVariant(assetsInvalidated)}});
        simpleAlertWithMessageText(fillCount(localizedString(QStringLiteral("Reconnect Complete Message Format")), updatedEntries));
        NSLog(QStringLiteral("reconnected %1 items").arg(updatedEntries));
    } else if (error) {
        simpleAlertWithMessageText(localizedString(QStringLiteral("Reconnect Error Message Format"))
                                       .replace(QStringLiteral("%@"), error.localizedDescription()));
        NSLog(QStringLiteral("reconnect error = %1").arg(error.localizedDescription()));
    } else {
        NSLog(QStringLiteral("reconnect cancelled"));
    }
}

void FileBrowserController::deleteRatingsAndEditsForCurrentItem(NSObject*)
{
    if (const auto folder = currentOrContextualFolder())
        deleteRatingsAndEditsForDirectory(folder->fullPath());
}

void FileBrowserController::deleteRatingsAndEditsForDirectory(const QString& directory)
{
    if (!askToContinue(QStringLiteral("Delete Ratings Message Title"), QStringLiteral("Delete Ratings Informative")))
        return;
    ReconnectManager& manager = ReconnectManager::shared();
    manager.setCommitChanges(true);
    std::weak_ptr<bool> alive = m_alive;
    manager.deleteRatingsAndEditsForDirectories(
        {directory}, [](bool*, const QString&, bool, double) {},
        [alive](bool success, const NSError&, const QList<std::shared_ptr<PHURLAsset>>& assets) {
            dispatch_async(dispatch_get_main_queue(), [alive, success, assets] {
                const auto flag = alive.lock();
                if (!flag || !*flag)
                    return;
                NSNotificationCenter::defaultCenter().postNotificationName(kThumbnailArrayUpdatedNotification, nullptr,
                                                                           {{QStringLiteral("assets"), assetsVariant(assets)}});
                simpleAlertWithMessageText(fillCount(localizedString(QStringLiteral("Delete Ratings and Edits Complete Message")), assets.size()));
                NSLog(QStringLiteral("completed. Success = %1").arg(int(success)));
            });
        });
}
