// The grid's side of the filter popover: setting it up with the container's stored filters and
// answering which Finder tags the container's files carry.
#include "app/browser/MacCollectionViewController.h"

#include "LumoraExtension/browser/FilteringViewController.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/MetadataDBManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "app/library/CollectionSelection.h"
#include "app/shell/document/WindowControllerServices.h"
#include "platform/appkit/NSActionTable.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSPopover.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSToolbarItem.h"
#include "platform/photos/PHFetchResult.h"

void MacCollectionViewController::filterToolbarItemPressed(NSView* itemView)
{
    FilteringViewController* popover = m_filteringViewController;
    if (!popover)
        return;
    const bool photos = m_outlets.documentController && m_outlets.documentController->forPhotosLibrary();
    const std::shared_ptr<CollectionSelection> selection = collectionSelection(true);
    const std::shared_ptr<AssetMetadataManager> metadata = AssetMetadataManager::sharedAssetMetadataManager();

    // The container's first and last creation dates bound a new date filter.
    QDateTime first, last;
    if (m_fetchResult) {
        for (qsizetype i = 0; i < m_fetchResult->count(); ++i) {
            const AssetPtr asset = m_fetchResult->objectAtIndex(i);
            const QDateTime date = asset ? asset->creationDate() : QDateTime();
            if (!date.isValid())
                continue;
            if (!first.isValid() || date < first)
                first = date;
            if (!last.isValid() || date > last)
                last = date;
        }
    }
    const FilterList stored = selection && selection->filters() ? *selection->filters() : FilterList();
    popover->setUseCreationDate(!photos);
    popover->setForFileBrowser(!photos);
    popover->setupFilterPopoverWithFilters(&stored, selection && selection->filtersOn(),
        metadata ? metadata->dbManagerForFileBrowser(!photos) : nullptr, selection && selection->filterAny(),
        first, last, this);
    // The filter button is an on/off button: it reads on while the popover is open, so it is
    // turned off again whichever way the popover closes (a click elsewhere, Escape, the button).
    popover->view();
    if (NSPopover* shown = popover->popover(); shown && !m_observingFilterPopover) {
        m_observingFilterPopover = true;
        m_observers.push_back(NSNotificationCenter::defaultCenter().addObserverForName(
            NSPopoverDidCloseNotification, shown, nullptr, [this](const NSNotification&) { setFilterButtonOff(); }));
    }
    const bool wasShown = popover->popoverShown();
    if (photos)
        popover->showHideIndexingProgress(!wasShown);
    popover->showHideFilterPopover(itemView);
    if (wasShown)
        dispatch_async_main_queue([this, alive = std::weak_ptr<bool>(m_alive)] {
            if (!alive.expired())
                setFilterButtonOff();
        });
}

void MacCollectionViewController::setFilterButtonOff()
{
    if (m_filterToolbarItem)
        if (auto* button = dynamic_cast<NSButton*>(m_filterToolbarItem->view()))
            button->setState(NSControlStateValueOff);
}

void MacCollectionViewController::registerFilterActions(NSActionTable& table)
{
    table.action("filterToolbarItemPressed:", &MacCollectionViewController::filterToolbarItemPressedBy);
}

void MacCollectionViewController::filterToolbarItemPressedBy(NSObject* sender)
{
    NSView* anchor = dynamic_cast<NSView*>(sender);
    if (auto* item = dynamic_cast<NSToolbarItem*>(sender))
        anchor = item->shownView();
    if (!anchor && m_filterToolbarItem)
        anchor = m_filterToolbarItem->shownView();
    // A hidden toolbar leaves its buttons without a window: the popover shows at the grid then.
    if (anchor && !anchor->isVisible())
        anchor = nullptr;
    if (!anchor)
        anchor = m_outlets.collectionView ? static_cast<NSView*>(m_outlets.collectionView) : view();
    filterToolbarItemPressed(anchor);
}

void MacCollectionViewController::tagsForAssets(
    const QList<AssetPtr>* assets, QSet<QString>* tagsSet, QSet<QString>* tagsMixed) const
{
    QList<AssetPtr> all;
    if (assets) {
        all = *assets;
    } else if (m_fetchResult) {
        for (qsizetype i = 0; i < m_fetchResult->count(); ++i)
            all.append(m_fetchResult->objectAtIndex(i));
    }
    // Carried by every file: the running intersection; by some: the union less that.
    QSet<QString> every, some;
    bool firstFile = true;
    for (const AssetPtr& asset : all) {
        const auto* file = dynamic_cast<const PHURLAsset*>(asset.get());
        if (!file)
            continue;
        const QStringList list = file->tags();
        const QSet<QString> tags(list.begin(), list.end());
        every = firstFile ? tags : every & tags;
        some |= tags;
        firstFile = false;
    }
    if (tagsSet)
        *tagsSet = every;
    if (tagsMixed)
        *tagsMixed = some - every;
}
