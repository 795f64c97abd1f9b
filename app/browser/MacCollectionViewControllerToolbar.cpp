#include "app/browser/MacCollectionViewController.h"

#include "app/library/CollectionSelection.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/SidebarServices.h"
#include "app/shell/document/ViewerServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/browser/FilteringViewController.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FinderTagsManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/photos/PHFetchResult.h"

#include <QFontMetrics>
#include <QHash>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace {

using AssetPtr = MacCollectionViewController::AssetPtr;

const QString kAddedNotification = QStringLiteral("ToolbarItem Added Notification");
const QString kItemKey = QStringLiteral("ToolbarItem Added Notification ToolbarItem Key");
const QString kIdentifierKey = QStringLiteral("ToolbarItem Added Notification Identifier Key");

/// The image goes on the item's button when it has one.
void setItemImage(NSToolbarItem* item, const QString& name)
{
    const NSImagePtr image = NSImage::imageNamed(name);
    if (auto* button = dynamic_cast<NSButton*>(item->view()))
        button->setImage(image);
    else
        item->setImage(image);
}

NSPopUpButton* makePopup(const QList<std::pair<QString, long>>& entries, bool pullsDown = false)
{
    auto* popup = new NSPopUpButton(NSMakeRect(0, 0, 120, 24), pullsDown);
    for (const auto& [title, tag] : entries) {
        popup->addItemWithTitle(title);
        popup->lastItem()->setTag(tag);
    }
    return popup;
}

/// The toolbar item as wide as its pop-up's longest entry: the item was made for a button and
/// its size limits would cut the titles to a few letters.
void fitItemToPopup(NSToolbarItem* item, NSPopUpButton* popup)
{
    const QFontMetrics metrics(popup->font());
    int text = 0;
    for (const NSMenuItemPtr& entry : popup->itemArray())
        text = std::max(text, metrics.horizontalAdvance(entry->title()));
    QStyleOptionComboBox option;
    option.initFrom(popup);
    const QSize fitted = popup->style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(text, metrics.height()), popup);
    const NSSize size = NSMakeSize(std::max(fitted.width() + 4, 60), std::max(24, fitted.height()));
    popup->setFrameSize(size);
    item->setMinSize(size);
    item->setMaxSize(size);
}

} // namespace

NSPopUpButton* MacCollectionViewController::ratingPopupMenu()
{
    if (!m_ratingPopupMenu)
        m_ratingPopupMenu = makePopup({{localizedString(QStringLiteral("Rejected")), -1},
                                       {localizedString(QStringLiteral("Unrated")), 0},
                                       {QStringLiteral("★"), 1},
                                       {QStringLiteral("★★"), 2},
                                       {QStringLiteral("★★★"), 3},
                                       {QStringLiteral("★★★★"), 4},
                                       {QStringLiteral("★★★★★"), 5}});
    return m_ratingPopupMenu;
}

NSPopUpButton* MacCollectionViewController::tagPopupMenu()
{
    // A pull-down titled "Tags": a photo may carry several, so no one of them is "the" choice.
    // The title entry's tag keeps it through every rebuild of the tags.
    if (!m_tagPopupMenu)
        m_tagPopupMenu = makePopup({{localizedString(QStringLiteral("Tags")), -2}}, true);
    return m_tagPopupMenu;
}

NSPopUpButton* MacCollectionViewController::sortPopupMenu()
{
    if (!m_sortPopupMenu)
        m_sortPopupMenu = makePopup({{localizedString(QStringLiteral("File Name")), 0},
                                     {localizedString(QStringLiteral("Newest (Creation Date)")), 1},
                                     {localizedString(QStringLiteral("Oldest (Creation Date)")), 2}});
    return m_sortPopupMenu;
}

void MacCollectionViewController::toolbarItemAddedRemovedNotification(const NSNotification& notification)
{
    const QString identifier = notification.userInfo.value(kIdentifierKey).toString();
    const NSToolbarItemPtr item = notification.name == kAddedNotification
                                      ? std::dynamic_pointer_cast<NSToolbarItem>(qvariant_cast<NSObjectPtr>(notification.userInfo.value(kItemKey)))
                                      : nullptr;
    NSToolbarItem* raw = item.get();
    if (identifier == QLatin1String("Viewer Toolbar Item")) {
        m_viewerToolbarItem = item;
        // The viewer toggles set the button's state through the outlet: it is this item.
        m_outlets.viewerToolbarItem = raw;
        if (!raw)
            return;
        raw->setTarget(this);
        raw->setAction("viewerToolbarItemPressed:");
        raw->setToolTip(QStringLiteral("V"));
        const std::shared_ptr<Document> document = m_outlets.documentController ? m_outlets.documentController->document() : nullptr;
        if (document && document->showViewerOnOpen())
            if (auto* button = dynamic_cast<NSButton*>(raw->view()))
                button->setState(NSControlStateValueOn);
    } else if (identifier == QLatin1String("Show Hide Thumbnails Toolbar Item")) {
        m_showHideThumbnailsToolbarItem = item;
        m_outlets.showHideThumbnailsToolbarItem = raw;
        if (!raw)
            return;
        raw->setTarget(this);
        raw->setAction("hideThumbnailsPicked:");
        raw->setToolTip(QStringLiteral("Shift+Ctrl+V"));
        updateThumbnailToolbarButton();
    } else if (identifier == QLatin1String("Filter Toolbar Item")) {
        m_filterToolbarItem = item;
        if (!raw)
            return;
        raw->setTarget(this);
        raw->setAction("filterToolbarItemPressed:");
        raw->setToolTip(QStringLiteral("Alt+Ctrl+F"));
    } else if (identifier == QLatin1String("Thumbnail Size Toolbar Item")) {
        m_thumbnailSizeToolbarItem = item;
        if (raw && raw->view())
            if (auto* control = dynamic_cast<NSControl*>(raw->view()))
                control->setEnabled(true);
    } else if (identifier == QLatin1String("Flag Toolbar Item")) {
        m_flagToolbarItem = item;
        if (!raw)
            return;
        raw->setTarget(this);
        raw->setAction("changeFlag:");
    } else if (identifier == QLatin1String("Favorite Toolbar Item")) {
        m_favoriteToolbarItem = item;
        if (!raw)
            return;
        raw->setTarget(this);
        raw->setAction("changeFavorite:");
    } else if (identifier == QLatin1String("Rating Toolbar Item") || identifier == QLatin1String("Tag Toolbar Item")
               || identifier == QLatin1String("Sort Toolbar Item")) {
        const QChar kind = identifier.at(0);
        NSToolbarItemPtr& stored = kind == u'R' ? m_ratingToolbarItem : kind == u'T' ? m_tagToolbarItem : m_sortToolbarItem;
        stored = item;
        if (!raw)
            return;
        NSPopUpButton* popup = kind == u'R' ? ratingPopupMenu() : kind == u'T' ? tagPopupMenu() : sortPopupMenu();
        raw->setView(popup);
        popup->setEnabled(true);
        if (kind == u'R')
            for (const NSMenuItemPtr& entry : popup->itemArray()) {
                // A rating picked here rates the selection, as the Rating menu's entries do.
                entry->setAction(SEL("changeRating:"));
                entry->setTarget(this);
            }
        if (kind != u'S') {
            fitItemToPopup(raw, popup);
            return;
        }
        const bool photos = m_outlets.documentController && m_outlets.documentController->forPhotosLibrary();
        const QStringList titles = photos ? QStringList{QStringLiteral("Album Order"), QStringLiteral("Newest (Capture Date)"),
                                                        QStringLiteral("Oldest (Capture Date)")}
                                          : QStringList{QString(), QStringLiteral("Newest (Creation Date)"),
                                                        QStringLiteral("Oldest (Creation Date)")};
        for (long tag = 0; tag < 3; ++tag)
            if (const long index = popup->indexOfItemWithTag(tag); index >= 0 && !titles[tag].isEmpty())
                popup->itemAtIndex(index)->setTitle(localizedString(titles[tag]));
        popup->setTarget(this);
        popup->setAction("sortChanged:");
        fitItemToPopup(raw, popup);
    }
}

bool MacCollectionViewController::validateToolbarItem(NSToolbarItem* item)
{
    WindowControllerServices* window = m_outlets.documentController;
    if (!item || (window && window->singleFileEditMode()))
        return false;
    ViewerServices* viewer = m_outlets.viewerEditViewController;
    const AssetPtr asset = m_primarySelectionAsset;
    bool enabled = false;
    if (item == m_viewerToolbarItem.get()) {
        const bool visible = viewer && viewer->imageViewVisible();
        const QString name = visible ? QStringLiteral("toolbar_viewerOn") : QStringLiteral("toolbar_viewerOff");
        item->setImage(NSImage::imageNamed(m_outlets.commonBrowser ? m_outlets.commonBrowser->toolbarImageNamed(name, visible)
                                                                   : name));
        item->setLabel(localizedString(QStringLiteral("Viewer")));
        enabled = true;
    } else if (item == m_filterToolbarItem.get()) {
        const bool empty = !m_fetchResult || m_fetchResult->count() == 0;
        const std::shared_ptr<CollectionSelection> selection = collectionSelection(false);
        const bool on = !empty && selection && selection->filtersOn();
        const QString name = on ? QStringLiteral("toolbar_filterIcon_active") : QStringLiteral("toolbar_filterIcon");
        item->setImage(NSImage::imageNamed(m_outlets.commonBrowser ? m_outlets.commonBrowser->toolbarImageNamed(name, on) : name));
        enabled = !empty;
        // An emptied container has nothing left to filter: its open popover closes. The
        // press toggles, so it runs only while the popover is still open and the container
        // still empty; validations queued meanwhile cannot open it again.
        if (empty && m_filteringViewController && m_filteringViewController->popoverShown())
            dispatch_async_main_queue([this, alive = std::weak_ptr<bool>(m_alive)] {
                if (alive.expired() || !m_filteringViewController || !m_filteringViewController->popoverShown())
                    return;
                if (m_fetchResult && m_fetchResult->count() > 0)
                    return;
                filterToolbarItemPressedBy(this);
            });
    } else if (item == m_thumbnailSizeToolbarItem.get() || item == m_showHideThumbnailsToolbarItem.get()) {
        enabled = true;
    } else if (item == m_flagToolbarItem.get()) {
        setItemImage(item, asset && PHAssetOV::flagged(asset) ? QStringLiteral("flagBadge") : QStringLiteral("toolbar_flag"));
        enabled = asset != nullptr;
    } else if (item == m_favoriteToolbarItem.get()) {
        if (asset && !isURLAsset(asset))
            setItemImage(item, asset->isFavorite() ? QStringLiteral("favorite_Mac_filled") : QStringLiteral("favorite_Mac_empty"));
        enabled = asset != nullptr;
    } else if (item == m_ratingToolbarItem.get()) {
        const qint64 rating = asset ? PHAssetOV::rating(asset) : 0;
        NSPopUpButton* popup = ratingPopupMenu();
        // The pop-up shows the rating it checks; nothing changes when it already does.
        if (popup->selectedTag() != rating || !popup->selectedItem())
            popup->selectItemWithTag(rating);
        for (const NSMenuItemPtr& entry : popup->itemArray())
            entry->setState(entry->tag() == rating ? NSControlStateValueOn : NSControlStateValueOff);
        popup->setEnabled(asset != nullptr);
        enabled = asset != nullptr;
    } else if (item == m_tagToolbarItem.get()) {
        NSPopUpButton* popup = tagPopupMenu();
        popup->setEnabled(asset != nullptr);
        if (asset) {
            QSet<QString> set, mixed;
            tagsForAssets(QList<AssetPtr>{asset}, &set, &mixed);
            FinderTagsManager::sharedManager().updateTagsMenu(popup->menu().get(), this, SEL("changeTags:"), true, set, mixed);
            const auto entries = popup->itemArray();
            enabled = std::any_of(entries.cbegin(), entries.cend(), [](const NSMenuItemPtr& entry) { return entry->tag() >= -1; });
        }
    } else if (item == m_sortToolbarItem.get()) {
        const std::shared_ptr<CollectionSelection> selection =
            m_selectionIdentifier.isEmpty() ? nullptr : collectionSelection(false);
        for (const NSMenuItemPtr& entry : sortPopupMenu()->itemArray())
            entry->setState(selection && entry->tag() == selection->sortOrder() ? NSControlStateValueOn : NSControlStateValueOff);
        // The pop-up names the order in effect, however it was chosen.
        if (selection && sortPopupMenu()->selectedTag() != selection->sortOrder())
            sortPopupMenu()->selectItemWithTag(selection->sortOrder());
        enabled = !selectedAssetArrayForSender(item).isEmpty();
    } else {
        return false;
    }
    return enabled && !(window && window->inModalState());
}

void MacCollectionViewController::tagsForAssets(const std::optional<QList<AssetPtr>>& assets, QSet<QString>* tagsSet,
                                                QSet<QString>* tagsMixed) const
{
    if (m_outlets.documentController && m_outlets.documentController->forPhotosLibrary())
        return;
    QList<AssetPtr> all;
    if (!assets && m_fetchResult)
        for (qsizetype i = 0; i < m_fetchResult->count(); ++i)
            all.append(m_fetchResult->objectAtIndex(i));
    qint64 files = 0;
    QHash<QString, qint64> counted;
    for (const AssetPtr& asset : assets ? *assets : all) {
        const auto* file = dynamic_cast<const PHURLAsset*>(asset.get());
        if (!file)
            continue;
        ++files;
        const QStringList tags = file->tags();
        for (const QString& tag : QSet<QString>(tags.cbegin(), tags.cend()))
            ++counted[tag];
    }
    QSet<QString> set, mixed;
    for (auto it = counted.cbegin(); it != counted.cend(); ++it)
        (it.value() == files ? set : mixed).insert(it.key());
    if (tagsSet)
        *tagsSet = set;
    if (tagsMixed)
        *tagsMixed = mixed;
}

void MacCollectionViewController::releaseToolbarPopups()
{
    const std::pair<QPointer<NSPopUpButton>*, NSToolbarItem*> popups[] = {
        {&m_ratingPopupMenu, m_ratingToolbarItem.get()},
        {&m_tagPopupMenu, m_tagToolbarItem.get()},
        {&m_sortPopupMenu, m_sortToolbarItem.get()},
    };
    for (const auto& [popup, item] : popups)
        if (*popup && !(*popup)->parentWidget() && !(item && item->view() == popup->data()))
            delete popup->data();
}
