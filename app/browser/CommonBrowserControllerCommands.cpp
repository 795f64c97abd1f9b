// History, favourites, the toolbar and the sidebar commands of CommonBrowserController.
#include "app/browser/CommonBrowserController.h"

#include "app/browser/SectionItem.h"
#include "app/foundation/NSToolbarContextMenu.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/GridServices.h"
#include "app/shell/document/ShellServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/foundation/OVExtension.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSTabView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/display/CALayer.h"
#include "platform/foundation/NSLog.h"
#include "platform/graphics/NSColor.h"

#include <QHash>

namespace {

// These identifiers are shared by the code that builds the items, the default order, the handler
// that stores the live items and the validation. All of them compare strings, so a value changed
// in one place only would leave a button unbuilt, without an action or permanently disabled.
const QString kNavigationGroup = QStringLiteral("NavigationGroupToolbarItem");
const QString kBackItem = QStringLiteral("Back Toolbar Item");
const QString kForwardItem = QStringLiteral("Forward Toolbar Item");
const QString kNewTabItem = QStringLiteral("New Tab Toolbar Item");
const QString kFavoriteFolderItem = QStringLiteral("Favorite Folder Toolbar Item");
const QString kThumbnailSizeItem = QStringLiteral("Thumbnail Size Toolbar Item");
const QString kEditItem = QStringLiteral("Edit Toolbar Item");

// Builds one row of the toolbar table. The title is stored untranslated, because
// toolbarItemForItemIdentifier passes it through localizedString when it sets the label.
QVariantMap toolbarEntry(const QString& identifier, const QString& title, const QString& icon, bool onOff = false)
{
    QVariantMap entry{{QStringLiteral("title"), title}, {QStringLiteral("icon"), icon}, {QStringLiteral("identifier"), identifier}};
    // The key is present only for on/off buttons. toolbarItemForItemIdentifier reads a missing key
    // as -1, and makeToolbarButtonItem then leaves the button type alone.
    if (onOff)
        entry.insert(QStringLiteral("buttonStyle"), int(NSButtonTypeOnOff));
    return entry;
}

} // namespace

// History -----------------------------------------------------------------------------------

void CommonBrowserController::backToolbarItemPressed(NSObject*)
{
    // The current place goes onto the opposite stack before anything is popped, while
    // m_currentOutlineView and m_selectedFilePhotoItem still describe it. With A and B on the back
    // stack, B on top, and C current, this leaves C on the forward stack and goes to B.
    if (m_selectedFilePhotoItem)
        m_forwardStack.push({m_currentOutlineView, m_selectedFilePhotoItem});
    // Entries whose item is gone are popped and dropped for good, so one press can step over
    // several of them. If B no longer exists in the stack A, B, the same press lands on A and the
    // back stack ends up empty.
    while (std::optional<SidebarHistoryEntry> entry = m_backStack.pop()) {
        if (!entry->item || !entry->item->itemExists())
            continue;
        // Raised before the selection calls, so that it is already in force when they run. Nothing
        // in this method lowers it again.
        m_suppressStackManipulation = true;
        m_currentOutlineView = entry->outlineView;
        setSelectedFilePhotoItem(entry->item);
        selectItem(entry->item);
        return;
    }
    // Reached only when no entry could be used. The selection stays where it was, but the stacks
    // may have changed, so the buttons need a refresh.
    updateUI();
}

// The mirror of backToolbarItemPressed: the current place moves to the back stack, then the
// forward stack is popped until an entry with an existing item turns up.
void CommonBrowserController::forwardToolbarItemPressed(NSObject*)
{
    if (m_selectedFilePhotoItem)
        m_backStack.push({m_currentOutlineView, m_selectedFilePhotoItem});
    while (std::optional<SidebarHistoryEntry> entry = m_forwardStack.pop()) {
        if (!entry->item || !entry->item->itemExists())
            continue;
        m_currentOutlineView = entry->outlineView;
        setSelectedFilePhotoItem(entry->item);
        m_suppressStackManipulation = true;
        selectItem(entry->item);
        return;
    }
    updateUI();
}

// Favourites -------------------------------------------------------------------------------

GenericBrowserItemList CommonBrowserController::favoriteItems()
{
    // The favourites are the children of the first child of m_favoritesNode, not of the node
    // itself. A missing node or section gives an empty list, so callers can loop without a test of
    // their own.
    const GenericBrowserItemPtr section = m_favoritesNode ? m_favoritesNode->childAtIndex(0) : nullptr;
    return section ? section->children() : GenericBrowserItemList();
}

// Linear search through the favourites. Items are matched with isEqualItem and not by pointer, so
// a favourite can be recognised through a different object. Null, or an item that is not a
// FilePhotoItem, gives false, which lets the menu and toolbar validation pass in whatever is
// current.
bool CommonBrowserController::isFavorite(const GenericBrowserItemPtr& item)
{
    const auto container = std::dynamic_pointer_cast<FilePhotoItem>(item);
    if (!container)
        return false;
    for (const auto& favorite : favoriteItems())
        if (container->isEqualItem(favorite))
            return true;
    return false;
}

// The largest long is the value addItem takes to mean "append at the end".
void CommonBrowserController::addFavorite(const std::shared_ptr<FilePhotoItem>& item)
{
    addItem(item, m_favoritesNode, std::numeric_limits<long>::max());
}

void CommonBrowserController::removeFavorite(const std::shared_ptr<FilePhotoItem>& item) { removeItem(item, m_favoritesNode); }

// Inserts into the favourites section and then brings the outline of rootItem up to date. The
// insertion stands even when no outline is found for that root; only the redraw is skipped.
void CommonBrowserController::addItem(const GenericBrowserItemPtr& item, const std::shared_ptr<RootItem>& rootItem, long insertIndex)
{
    const auto section = std::dynamic_pointer_cast<SectionItem>(m_favoritesNode ? m_favoritesNode->childAtIndex(0) : nullptr);
    if (!section || !item)
        return;
    const long count = section->childrenCount();
    // Keeps the index within 0 and count, both included. With three children, -1 becomes 0, 7
    // becomes 3, and the append value also gives 3.
    const long index = insertIndex == std::numeric_limits<long>::max() ? count : std::clamp<long>(insertIndex, 0, count);
    section->insertChildItem(item, index);
    FileBrowserOutlineView* outline = outlineViewForRootItem(rootItem);
    if (!outline)
        return;
    // The section must already hold the new child here, since the outline reads its children again
    // during the reload.
    outline->reloadItem(section, true);
    // Only the first favourite opens the section. Later additions leave it as the user has it,
    // open or collapsed. The qualified call runs the NSOutlineView version directly and bypasses
    // any override in FileBrowserOutlineView.
    if (section->childrenCount() == 1)
        outline->NSOutlineView::expandItem(section);
}

// Finds the child equal to the given item and removes that child. Does nothing when the root has
// no section or the item is not a FilePhotoItem.
void CommonBrowserController::removeItem(const GenericBrowserItemPtr& item, const std::shared_ptr<RootItem>& rootItem)
{
    const auto section = std::dynamic_pointer_cast<SectionItem>(rootItem ? rootItem->sectionItem() : nullptr);
    const auto container = std::dynamic_pointer_cast<FilePhotoItem>(item);
    if (!section || !container)
        return;
    // The loop walks its own list, so removing from the section does not disturb the indexes being
    // compared.
    const GenericBrowserItemList children = section->children();
    for (long i = 0; i < children.size(); ++i) {
        if (!container->isEqualItem(children[i]))
            continue;
        // The section gets its own child together with its index, not the caller's object, which
        // may be merely equal to it. The outline is reloaded only if the section reports that the
        // removal took place.
        if (section->removeItem(children[i], i))
            if (FileBrowserOutlineView* outline = outlineViewForRootItem(rootItem))
                outline->reloadItem(section, true);
        // Stops at the first match, so an equal child further down would stay.
        return;
    }
}

void CommonBrowserController::favoriteToolbarItemPressed(NSObject*)
{
    // The target may be the contextual item as well as the current one, because the context menu
    // uses this same action. Anything other than a FilePhotoItem cannot be a favourite and ends
    // here.
    const auto item = std::dynamic_pointer_cast<FilePhotoItem>(currentItemOrContextualItem());
    if (!item) {
        NSLog(QStringLiteral("oops"));
        return;
    }
    // One command serves both directions: membership is tested at the moment of the press and not
    // taken from the menu title or the button picture.
    if (isFavorite(item))
        removeFavorite(item);
    else
        addFavorite(item);
    updateUI();
    updateCollectionView();
}

QString CommonBrowserController::localizedAddFavoriteMenuTitle() const
{
    // The folder wording needs a document controller that is in file browser mode. Without a
    // controller the album wording is used. The remove title follows the same test, so the two
    // always agree.
    const bool folders = m_documentController && m_documentController->forFileBrowser();
    return localizedString(folders ? QStringLiteral("Add Folder to Favorites") : QStringLiteral("Add Album to Favorites"));
}

QString CommonBrowserController::localizedRemoveFavoriteMenuTitle() const
{
    const bool folders = m_documentController && m_documentController->forFileBrowser();
    return localizedString(folders ? QStringLiteral("Remove Folder from Favorites") : QStringLiteral("Remove Album from Favorites"));
}

std::shared_ptr<NSMenu> CommonBrowserController::adjustContextualMenu(NSOutlineView* outlineView, std::shared_ptr<NSMenu> menu, long row)
{
    // The clicked row and its outline are recorded before the menu is tested, so they are updated
    // even when there is no menu to adjust.
    m_contextuallySelectedRow = row;
    m_contextuallySelectedOutlineView = outlineView;
    if (!menu)
        return menu;
    const GenericBrowserItemPtr item = outlineView ? std::dynamic_pointer_cast<GenericBrowserItem>(outlineView->itemAtRow(row)) : nullptr;
    // Entries are recognised by their action, since their titles are rewritten here each time the
    // menu opens.
    for (const NSMenuItemPtr& entry : menu->itemArray()) {
        if (entry->action() != SEL("favoriteToolbarItemPressed:"))
            continue;
        // The add title is the starting point, so a "remove" title left from an earlier click does
        // not survive on a row that is not a favourite.
        entry->setTitle(localizedAddFavoriteMenuTitle());
        if (item) {
            if (isFavorite(item))
                entry->setTitle(localizedRemoveFavoriteMenuTitle());
            // Rows that are not a FilePhotoItem, such as a section, keep the entry visible but
            // disabled. A row without an item is handled the same way below.
            entry->setEnabled(std::dynamic_pointer_cast<FilePhotoItem>(item) != nullptr);
        } else {
            entry->setEnabled(false);
        }
    }
    return menu;
}

// Toolbar ----------------------------------------------------------------------------------------

QHash<QString, QVariantMap> CommonBrowserController::setupToolbarItems()
{
    // An empty icon name marks a row without a picture of its own. The navigation group has no
    // title either, because toolbarItemForItemIdentifier builds it in a separate branch and sets
    // its labels there.
    const QList<QVariantMap> rows{
        toolbarEntry(kNavigationGroup, QString(), QString()),
        toolbarEntry(QStringLiteral("Filter Toolbar Item"), QStringLiteral("Filter"), QStringLiteral("toolbar_filterIcon"), true),
        toolbarEntry(QStringLiteral("Add Folder Toolbar Item"), QStringLiteral("Add Folder"), QStringLiteral("toolbar_addFolder")),
        toolbarEntry(QStringLiteral("Remove Folder Toolbar Item"), QStringLiteral("Remove Folder"), QStringLiteral("toolbar_removeFolder")),
        toolbarEntry(QStringLiteral("New Photo Folder Toolbar Item"), QStringLiteral("New Folder"), QStringLiteral("toolbar_addFolder")),
        toolbarEntry(QStringLiteral("New Photo Album Toolbar Item"), QStringLiteral("New Album"), QStringLiteral("toolbar_addAlbum")),
        toolbarEntry(kFavoriteFolderItem, QStringLiteral("Favorite"), QStringLiteral("toolbar_addFavoriteFolder")),
        toolbarEntry(QStringLiteral("Sort Toolbar Item"), QStringLiteral("Sort"), QString()),
        toolbarEntry(QStringLiteral("Flag Toolbar Item"), QStringLiteral("Flag"), QStringLiteral("toolbar_flag"), true),
        toolbarEntry(QStringLiteral("Favorite Toolbar Item"), QStringLiteral("Favorite"), QStringLiteral("favorite_Mac_empty")),
        toolbarEntry(QStringLiteral("Rating Toolbar Item"), QStringLiteral("Rating"), QString()),
        toolbarEntry(QStringLiteral("Tag Toolbar Item"), QStringLiteral("Tags"), QString()),
        toolbarEntry(QStringLiteral("Background Tasks Toolbar Item"), QStringLiteral("Tasks"), QStringLiteral("toolbar_backgroundTasks")),
        toolbarEntry(QStringLiteral("Info Toolbar Item"), QStringLiteral("Info/Edit"), QStringLiteral("toolbar_info"), true),
        toolbarEntry(QStringLiteral("Browser Toolbar Item"), QStringLiteral("Browser"), QStringLiteral("toolbar_browser"), true),
        toolbarEntry(QStringLiteral("Viewer Toolbar Item"), QStringLiteral("Viewer"), QStringLiteral("toolbar_viewerOff"), true),
        toolbarEntry(kThumbnailSizeItem, QStringLiteral("Thumbnail Size"), QString()),
        toolbarEntry(QStringLiteral("Show Hide Thumbnails Toolbar Item"), QStringLiteral("Thumbnails"), QStringLiteral("toolbar_hideThumbnails"), true),
        toolbarEntry(kNewTabItem, QStringLiteral("New Tab"), QStringLiteral("toolbar_newTabIcon")),
        toolbarEntry(kEditItem, QStringLiteral("Edit Image"), QStringLiteral("toolbar_edit"), true),
    };
    // Keyed by identifier, so a second row with the same identifier would replace the first. The
    // hash keeps no order; the order in the toolbar comes from toolbarDefaultItemIdentifiers.
    QHash<QString, QVariantMap> table;
    for (const QVariantMap& row : rows)
        table.insert(row.value(QStringLiteral("identifier")).toString(), row);
    return table;
}

QStringList CommonBrowserController::toolbarDefaultItemIdentifiers(NSToolbar*)
{
    // On this system the sidebar tracking separator splits the toolbar: items listed before it sit
    // over the sidebar, the rest over the content. Moving an identifier across it therefore moves
    // the button to the other side of the window divider.
    if (bigSurOrLater())
        return {kNavigationGroup, QStringLiteral("Browser Toolbar Item"), QStringLiteral("Add Folder Toolbar Item"),
                QStringLiteral("New Photo Folder Toolbar Item"), QStringLiteral("New Photo Album Toolbar Item"),
                kFavoriteFolderItem, kNewTabItem, NSToolbarSidebarTrackingSeparatorItemIdentifier,
                QStringLiteral("Sort Toolbar Item"), QStringLiteral("Flag Toolbar Item"), QStringLiteral("Rating Toolbar Item"),
                QStringLiteral("Tag Toolbar Item"), NSToolbarFlexibleSpaceItemIdentifier, QStringLiteral("Filter Toolbar Item"),
                QStringLiteral("Favorite Toolbar Item"), QStringLiteral("Background Tasks Toolbar Item"), kThumbnailSizeItem,
                QStringLiteral("Show Hide Thumbnails Toolbar Item"), QStringLiteral("Viewer Toolbar Item"),
                QStringLiteral("Info Toolbar Item"), kEditItem};
    // The older layout has no tracking separator, so the sidebar commands simply come first and
    // the flexible space alone divides the row.
    return {kNavigationGroup, QStringLiteral("Add Folder Toolbar Item"), QStringLiteral("New Photo Folder Toolbar Item"),
            QStringLiteral("New Photo Album Toolbar Item"), kFavoriteFolderItem, kNewTabItem, QStringLiteral("Browser Toolbar Item"),
            QStringLiteral("Sort Toolbar Item"), QStringLiteral("Flag Toolbar Item"), QStringLiteral("Rating Toolbar Item"),
            QStringLiteral("Tag Toolbar Item"), NSToolbarFlexibleSpaceItemIdentifier, QStringLiteral("Filter Toolbar Item"),
            QStringLiteral("Favorite Toolbar Item"), QStringLiteral("Background Tasks Toolbar Item"),
            QStringLiteral("Info Toolbar Item"), kThumbnailSizeItem, QStringLiteral("Show Hide Thumbnails Toolbar Item"),
            QStringLiteral("Viewer Toolbar Item"), kEditItem};
}

void CommonBrowserController::installToolbar()
{
    NSWindow* w = window();
    // A window for editing a single file gets no toolbar, and without a window there is nothing to
    // attach one to. m_toolbar is left untouched in both cases.
    if (singleFileEditMode() || !w)
        return;
    m_toolbar = std::make_shared<NSToolbar>(toolbarIdentifier());
    m_toolbar->setAllowsUserCustomization(true);
    // The user's arrangement is saved under the toolbar identifier and restored from there, so a
    // change to the default order does not show for users who already have a saved one.
    m_toolbar->setAutosavesConfiguration(true);
    // The delegate has to be in place before the toolbar is attached to the window, because the
    // toolbar asks it for the default identifiers and for each item.
    m_toolbar->setDelegate(this);
    setWindowToolbar(w, m_toolbar);
    disableTextOnlyMode(m_toolbar.get());
}

std::shared_ptr<NSImage> CommonBrowserController::toolbarImage(const QString& name, bool selected) const
{
    const std::shared_ptr<NSImage> image = NSImage::imageNamed(name);
    if (!bigSurOrLater())
        return image;
    // Validation asks again after every event: the same picture comes back, so that the
    // button sees no change and is not drawn again.
    static QHash<std::pair<const NSImage*, bool>, std::shared_ptr<NSImage>> tinted;
    // The key joins the source image and the selected state, so one icon has at most two tinted
    // copies. The reference points into the hash, and assigning to it below fills the slot. The
    // table is static and thus shared by all controllers for the life of the process.
    std::shared_ptr<NSImage>& cached = tinted[{image.get(), selected}];
    if (!cached) {
        // Blue for selected, light grey otherwise. The components are divided by 255 because the
        // colour takes fractions: 45, 125 and 236 become about 0.18, 0.49 and 0.93.
        const NSColorPtr tint = selected ? NSColor::colorWithCalibratedRed(45 / 255.0, 125 / 255.0, 236 / 255.0, 1)
                                         : NSColor::colorWithCalibratedWhite(0.8, 1);
        cached = imageTintedWithColor(image, tint);
    }
    return cached;
}

// Returns the name itself as a sign that a valid picture exists for it, and an empty string when
// there is none.
QString CommonBrowserController::toolbarImageNamed(const QString& name, bool selected)
{
    const auto image = toolbarImage(name, selected);
    return image && image->isValid() ? name : QString();
}

// Wraps a borderless-titled button in a toolbar item. A negative buttonType means the button keeps
// its default type. Target and action are not set here: toolbarItemAddedRemovedNotification
// supplies them for the items this controller handles.
NSToolbarItemPtr CommonBrowserController::makeToolbarButtonItem(const QString& identifier, const QString& icon, NSSize size,
                                                                int buttonType)
{
    auto item = std::make_shared<NSToolbarItem>(identifier);
    auto* button = new NSButton(NSMakeRect(0, 0, size.width, size.height));
    button->setTitle(QString());
    button->setImage(toolbarImage(icon));
    button->setBezelStyle(NSBezelStyleTexturedRounded);
    if (buttonType >= 0)
        button->setButtonType(NSButtonType(buttonType));
    item->setView(button);
    item->setTag(2);
    // Equal minimum and maximum sizes keep the toolbar from stretching or squeezing the button.
    item->setMinSize(size);
    item->setMaxSize(size);
    return item;
}

// Announces an item under notificationObject(), with both the item and its identifier.
// toolbarItemAddedRemovedNotification reads these two keys to store the item and connect its
// action.
void CommonBrowserController::postToolbarItemAdded(const NSToolbarItemPtr& item)
{
    if (!item)
        return;
    NSNotificationCenter::defaultCenter().postNotificationName(
        kToolbarItemAddedNotification, notificationObject(),
        {{kToolbarItemAddedItemKey, variantFromObject(item)}, {kToolbarItemAddedIdentifierKey, item->itemIdentifier()}});
}

NSToolbarItemPtr CommonBrowserController::toolbarItemForItemIdentifier(NSToolbar*, const QString& identifier, bool)
{
    if (identifier == kNavigationGroup) {
        auto group = std::make_shared<NSToolbarItemGroup>(identifier);
        QList<NSToolbarItemPtr> parts;
        // The group size is summed from its parts, starting from 3 points of extra width. Two
        // parts of 30 by 30 give 3 + 30 + 30 = 63 wide, and the height is the tallest part, 30.
        double minWidth = 3, maxWidth = 3, height = 0;
        for (const auto& [subIdentifier, icon] : {std::pair{kBackItem, QStringLiteral("toolbar_backArrow")},
                                                  std::pair{kForwardItem, QStringLiteral("toolbar_forwardArrow")}}) {
            NSToolbarItemPtr part = makeToolbarButtonItem(subIdentifier, icon, NSMakeSize(30, 30), -1);
            part->setAutovalidates(true);
            // The parts are created inside the group, so they are announced one by one here. This
            // is how Back and Forward reach their own slots and get their actions.
            postToolbarItemAdded(part);
            minWidth += part->minSize().width;
            maxWidth += part->maxSize().width;
            height = std::max(height, part->minSize().height);
            parts.append(part);
        }
        group->setNavigational(bigSurOrLater());
        group->setPaletteLabel(localizedString(QStringLiteral("Navigation")));
        group->setLabel(localizedString(QStringLiteral("Back/Forward")));
        // The order matters: validateToolbarItem takes part 0 as Back and part 1 as Forward.
        group->setSubitems(parts);
        group->setMinSize(NSMakeSize(minWidth, height));
        group->setMaxSize(NSMakeSize(maxWidth, height));
        group->setTag(2);
        return group;
    }
    // An identifier outside the table yields no item, so every custom identifier in the default
    // lists needs a row in setupToolbarItems.
    const auto found = m_toolbarItems.constFind(identifier);
    if (found == m_toolbarItems.constEnd())
        return nullptr;
    const QVariantMap& entry = found.value();
    NSToolbarItemPtr item;
    // This item shows the existing popup view instead of a new button. Without the popup the item
    // is still returned, but with no view.
    if (identifier == kThumbnailSizeItem) {
        item = std::make_shared<NSToolbarItem>(identifier);
        if (m_thumbnailSizePopup)
            item->setView(m_thumbnailSizePopup);
    } else {
        const int type = entry.contains(QStringLiteral("buttonStyle")) ? entry.value(QStringLiteral("buttonStyle")).toInt() : -1;
        item = makeToolbarButtonItem(identifier, entry.value(QStringLiteral("icon")).toString(), NSMakeSize(44, 30), type);
        // 40 is only a lower bound: an item created 44 wide keeps its 44.
        if (identifier == kEditItem && bigSurOrLater())
            item->setMinSize(NSMakeSize(std::max(40.0, item->minSize().width), item->minSize().height));
    }
    item->setLabel(localizedString(entry.value(QStringLiteral("title")).toString()));
    item->setAutovalidates(!item->isSpace());
    return item;
}

void CommonBrowserController::toolbarWillAddItem(const NSNotification& notification)
{
    postToolbarItemAdded(objectFromVariant<NSToolbarItem>(notification.userInfo.value(NSToolbarItemKey)));
}

// Sends the identifier but not the item. The missing item is what tells the receiving handler that
// this is a removal.
void CommonBrowserController::toolbarDidRemoveItem(const NSNotification& notification)
{
    const auto item = objectFromVariant<NSToolbarItem>(notification.userInfo.value(NSToolbarItemKey));
    if (!item)
        return;
    NSNotificationCenter::defaultCenter().postNotificationName(kToolbarItemRemovedNotification, notificationObject(),
                                                               {{kToolbarItemAddedIdentifierKey, item->itemIdentifier()}});
}

// Handles both notifications. An added item is stored in its slot and connected to its command; a
// removal carries no item, so the same assignment clears the slot. Identifiers not listed below
// are ignored.
void CommonBrowserController::toolbarItemAddedRemovedNotification(const NSNotification& notification)
{
    const QString identifier = notification.userInfo.value(kToolbarItemAddedIdentifierKey).toString();
    const auto item = objectFromVariant<NSToolbarItem>(notification.userInfo.value(kToolbarItemAddedItemKey));
    const auto adopt = [&](NSToolbarItemPtr& slot, const char* action) {
        slot = item;
        if (item && action) {
            item->setTarget(this);
            item->setAction(SEL(action));
        }
    };
    // The group gets no action of its own, since its two parts carry theirs.
    if (identifier == kNavigationGroup)
        adopt(m_navigationGroup, nullptr);
    else if (identifier == kBackItem)
        adopt(m_backToolbarItem, "backToolbarItemPressed:");
    else if (identifier == kForwardItem)
        adopt(m_forwardToolbarItem, "forwardToolbarItemPressed:");
    else if (identifier == kNewTabItem)
        adopt(m_tabButton, "tabButtonPressed:");
    else if (identifier == kFavoriteFolderItem)
        adopt(m_favoriteToolbarItem, "favoriteToolbarItemPressed:");
}

// Decides whether an item is usable, for the toolbar and, through validateAsToolbarItem, for the
// menu. It also has side effects: it enables the parts of the navigation group and sets the
// picture of the favourite button.
bool CommonBrowserController::validateToolbarItem(NSToolbarItem* item)
{
    if (!item)
        return false;
    bool valid = true;
    const QString identifier = item->itemIdentifier();
    if (identifier == kBackItem) {
        // A history step needs somewhere to go, and it is held back while the viewer is editing.
        valid = !m_backStack.isEmpty() && !viewerIsEditing();
    } else if (identifier == kForwardItem) {
        valid = !m_forwardStack.isEmpty() && !viewerIsEditing();
    } else if (identifier == kNavigationGroup) {
        auto* group = dynamic_cast<NSToolbarItemGroup*>(item);
        if (!group)
            return false;
        const QList<NSToolbarItemPtr> parts = group->subitems();
        if (parts.size() > 0 && parts[0]->view())
            parts[0]->view()->setEnabled(!m_backStack.isEmpty());
        if (parts.size() > 1 && parts[1]->view())
            parts[1]->view()->setEnabled(!m_forwardStack.isEmpty());
        // The group is usable as soon as one direction is. With an empty back stack and one
        // forward entry, the group is valid while its Back part is disabled.
        valid = !(m_backStack.isEmpty() && m_forwardStack.isEmpty());
    } else if (identifier == kNewTabItem) {
        valid = true;
    } else if (identifier == kFavoriteFolderItem) {
        // One picture set per validation: the button is not drawn twice over for a favourite.
        const GenericBrowserItemPtr current = currentItem();
        // Having a current item is enough here; the pressed handler checks its type. Without one,
        // the button is disabled and shows the add picture.
        valid = current != nullptr;
        item->setImage(toolbarImage(current && isFavorite(current) ? QStringLiteral("toolbar_removeFavoriteFolder")
                                                                   : QStringLiteral("toolbar_addFavoriteFolder")));
    } else {
        // Items this controller does not handle are reported as not valid.
        return false;
    }
    // A modal state overrides every positive result above, including the new tab button, which has
    // no other condition.
    return valid && !inModalState();
}

void CommonBrowserController::toolbarShouldUpdateNotification(const NSNotification* notification)
{
    // Notifications meant for another object are ignored. A null notification is accepted as a
    // direct request to refresh.
    if (notification && notification->object != notificationObject())
        return;
    for (NSToolbarItem* item : {m_backToolbarItem.get(), m_forwardToolbarItem.get(), m_favoriteToolbarItem.get(),
                                m_navigationGroup.get(), m_tabButton.get()})
        if (item)
            item->setEnabled(validateToolbarItem(item));
}

// Lets a menu command follow the toolbar rules even when its button is not in the toolbar. The
// rules depend on the identifier, so a temporary item carrying it gives the same answer, and a
// picture set on it disappears with it.
bool CommonBrowserController::validateAsToolbarItem(const NSToolbarItemPtr& item, const QString& identifier)
{
    if (item)
        return validateToolbarItem(item.get());
    NSToolbarItem stand(identifier);
    return validateToolbarItem(&stand);
}

bool CommonBrowserController::validateMenuItem(NSMenuItem* menuItem)
{
    if (!menuItem || singleFileEditMode())
        return false;
    // Commands are told apart by action, not by title, because the favourite entry changes its
    // title just below.
    const SEL action = menuItem->action();
    if (action == SEL("tabButtonPressed:"))
        return validateAsToolbarItem(m_tabButton, kNewTabItem);
    if (action == SEL("backToolbarItemPressed:"))
        return validateAsToolbarItem(m_backToolbarItem, kBackItem);
    if (action == SEL("forwardToolbarItemPressed:"))
        return validateAsToolbarItem(m_forwardToolbarItem, kForwardItem);
    if (action == SEL("diskTabButtonPressed:"))
        return true;
    if (action == SEL("favoriteToolbarItemPressed:")) {
        // The title is set before the validity is known, so it is right even when the entry ends
        // up disabled.
        menuItem->setTitle(isFavorite(currentItem()) ? localizedRemoveFavoriteMenuTitle() : localizedAddFavoriteMenuTitle());
        return validateAsToolbarItem(m_favoriteToolbarItem, kFavoriteFolderItem);
    }
    return false;
}

// Commands ----------------------------------------------------------------------------------------

void CommonBrowserController::switchToCollectionView()
{
    NSView* grid = m_grid ? m_grid->collectionView() : nullptr;
    NSWindow* w = window();
    // The responder is changed only when the grid does not have the focus already, which avoids
    // making it resign and take the focus again.
    if (grid && w && w->firstResponder() != grid)
        w->makeFirstResponder(grid);
}

void CommonBrowserController::goToFirstImage()
{
    if (m_grid)
        m_grid->goToFirstImage();
}

void CommonBrowserController::selectPreviousItem()
{
    if (!m_currentOutlineView)
        return;
    const long row = m_currentOutlineView->selectedRow();
    // Stops at row 1, so row 0 is never selected from here: row 2 moves to 1, and row 1 stays. The
    // test also covers -1, which the outline reports when nothing is selected.
    if (row <= 1)
        return;
    m_currentOutlineView->selectRowIndexes(NSIndexSet::indexSetWithIndex(row - 1), false);
    goToFirstImage();
    // Comes last so that the focus ends on the outline, whatever goToFirstImage did with it, and
    // the next key press still moves through the sidebar.
    if (NSWindow* w = window())
        w->makeFirstResponder(m_currentOutlineView);
}

void CommonBrowserController::tabButtonPressed(NSObject*)
{
    const auto item = currentFilePhotoItem();
    ShellServices* shell = ShellServices::installed();
    if (!shell || !item)
        return;
    // The class name of the root goes along with the path, so the request says which tree the item
    // came from. It is empty when the outline has no root. The new tab is always activated here.
    const auto root = rootItemForOutlineView(m_currentOutlineView);
    shell->newTabForPartialPath(item->partialPath(), root ? root->className() : QString(), true);
}

// The same request as tabButtonPressed, but the caller chooses whether the tab is activated and
// learns the result. False also covers a missing shell or a missing current item.
bool CommonBrowserController::openNewTabForAsset(bool activateTab)
{
    const auto item = currentFilePhotoItem();
    ShellServices* shell = ShellServices::installed();
    if (!shell || !item)
        return false;
    const auto root = rootItemForOutlineView(m_currentOutlineView);
    return shell->newTabForPartialPath(item->partialPath(), root ? root->className() : QString(), activateTab);
}

void CommonBrowserController::diskTabButtonPressed(NSObject*)
{
    if (m_tabView)
        m_tabView->selectTabViewItemAtIndex(0);
    // The choice is also recorded in the document, when there is one, with the same number as the
    // tab index selected above.
    if (const auto document = m_documentController ? m_documentController->document() : nullptr)
        document->setLastLeftSideTabItemTag(0);
    updateUI();
}

void CommonBrowserController::previewTabButtonPressed(NSObject*)
{
    if (m_tabView)
        m_tabView->selectTabViewItemAtIndex(1);
    updateUI();
}

void CommonBrowserController::updateTabButton(NSButton* button, bool isCurrent)
{
    if (!button)
        return;
    // The background colour is set on the layer, so the view has to be asked for one first;
    // otherwise layer() may be null and the colour would be skipped.
    button->setWantsLayer(true);
    const NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(
        isCurrent ? QStringLiteral("File Browser Current Tab Background Color") : QStringLiteral("File Browser Not Current Tab Background Color"));
    // If the theme has no colour for the key, the button keeps the background it had.
    if (color && button->layer())
        button->layer()->setBackgroundColor(color->qtColor());
}
