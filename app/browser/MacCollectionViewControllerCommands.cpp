#include "app/browser/MacCollectionViewController.h"

#include "app/browser/MacCollectionViewControllerStrings.h"
#include "app/library/CollectionSelection.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/FinderTagsManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"

namespace {

using AssetPtr = MacCollectionViewController::AssetPtr;

const QString kMaintainSpecialAlbumsKey = QStringLiteral("Maintain Ratings and Flagged Albums");

// Shared by every window of the process; main thread only.
bool g_specialAlbumsChecked = false;

long senderTag(const NSObject* sender)
{
    if (const auto* item = dynamic_cast<const NSValidatedUserInterfaceItem*>(sender))
        return item->tag();
    return 0;
}

} // namespace

void MacCollectionViewController::registerCommandActions(NSActionTable& table)
{
    using C = MacCollectionViewController;
    table.action("changeRating:", &C::changeRating);
    table.action("changeFlag:", &C::changeFlag);
    table.action("changeTags:", &C::changeTags);
    table.action("changeTag:", &C::changeTag);
    table.action("changeFavorite:", &C::changeFavorite);
    table.action("applyPreset_add:", &C::applyPreset_add);
    table.action("applyPreset_replace:", &C::applyPreset_replace);
    table.action("applyPreset_add_item:", &C::applyPreset_add_item);
    table.action("applyPreset_replace_item:", &C::applyPreset_replace_item);
    table.action("applyAutoEnhance:", &C::applyAutoEnhance);
    table.action("pasteAdjustmentsWithAdd:", &C::pasteAdjustmentsWithAdd);
    table.action("pasteAdjustmentsWithReplace:", &C::pasteAdjustmentsWithReplace);
    table.action("revertToOriginal:", &C::revertToOriginal);
    table.action("downloadAsset:", &C::downloadAsset);
    table.action("revealInFinder:", &C::revealInFinder);
    table.action("revealInBrowser:", &C::revealInBrowser);
    table.action("moveToTrash:", &C::moveToTrash);
    table.action("delete:", &C::deleteAssets);
    table.action("removeItemsFromAlbum:", &C::removeItemsFromAlbum);
    table.action("invertSelection:", &C::invertSelection);
    table.action("splitRAWPlusJPEG:", &C::splitRAWPlusJPEG);
    table.action("sortChanged:", &C::sortChangedBy);
    table.answers("validateMenuItem:");
    table.answers("validateToolbarItem:");
}

// ---- ratings and flags --------------------------------------------------------------------------

void MacCollectionViewController::changeRating(NSObject* sender)
{
    const long tag = senderTag(sender);
    // The sender may be a transient menu copy: take what it says now.
    const QList<NSIndexPath> paths = [&] {
        QList<NSIndexPath> p;
        selectedAssetArrayForSender(sender, &p);
        return p;
    }();
    const QList<AssetPtr> assets = selectedAssetArrayForSender(sender);
    const std::weak_ptr<bool> alive = m_alive;
    promptForSpecialAlbumsIfNecessaryWithCompletion([this, alive, tag, assets, paths] {
        if (alive.expired())
            return;
        const bool fileBrowser = !m_outlets.documentController || m_outlets.documentController->forFileBrowser();
        AssetMetadataManager::sharedAssetMetadataManager()->changeRatingWithTag(
            tag, assets, gridUndoManager(), [this, alive, fileBrowser](const AssetPtr&, const QVariant&) {
                if (fileBrowser && !alive.expired())
                    scheduleRefilter(&filterIsKindOf<RatingFilter>);
            });
        if (m_outlets.collectionView)
            m_outlets.collectionView->reloadItemsAtIndexPaths(NSIndexPathSet(paths.begin(), paths.end()));
        if (m_ratingToolbarItem)
            validateToolbarItem(m_ratingToolbarItem.get());
    });
}

bool MacCollectionViewController::flagSelectedImages(const NSObject* sender, QList<NSIndexPath>* indexPaths) const
{
    const QList<AssetPtr> assets = selectedAssetArrayForSender(sender, indexPaths);
    for (const AssetPtr& asset : assets)
        if (!PHAssetOV::flagged(asset))
            return true;
    return false;
}

void MacCollectionViewController::changeFlag(NSObject* sender)
{
    QList<NSIndexPath> paths;
    const bool flag = flagSelectedImages(sender, &paths);
    const QList<AssetPtr> assets = selectedAssetArrayForSender(sender);
    const std::weak_ptr<bool> alive = m_alive;
    promptForSpecialAlbumsIfNecessaryWithCompletion([this, alive, flag, assets, paths] {
        if (alive.expired())
            return;
        const bool fileBrowser = !m_outlets.documentController || m_outlets.documentController->forFileBrowser();
        AssetMetadataManager::sharedAssetMetadataManager()->changeFlag(
            flag, assets, gridUndoManager(), [this, alive, fileBrowser](const AssetPtr&, const QVariant&) {
                if (fileBrowser && !alive.expired())
                    scheduleRefilter(&filterIsKindOf<FlagFilter>);
            });
        if (m_outlets.collectionView)
            m_outlets.collectionView->reloadItemsAtIndexPaths(NSIndexPathSet(paths.begin(), paths.end()));
        if (m_flagToolbarItem)
            validateToolbarItem(m_flagToolbarItem.get());
    });
}

// ---- Finder tags ------------------------------------------------------------------------------------

void MacCollectionViewController::changeTags(NSObject* sender)
{
    FinderTagsManager& tags = FinderTagsManager::sharedManager();
    const long index = senderTag(sender);
    if (index < 0 || index >= tags.finderTagNames().size())
        return; // a stale menu item: its tag is gone
    const QString name = tags.tagNameForIndex(index);
    const QList<AssetPtr> assets = selectedAssetArrayForSender(sender);
    bool clear = true;
    for (const AssetPtr& asset : assets)
        if (const auto* file = dynamic_cast<const PHURLAsset*>(asset.get()); file && !file->tags().contains(name)) {
            clear = false;
            break;
        }
    // One alert for the command, however many files fail; each failure is logged.
    auto firstError = std::make_shared<std::optional<QString>>();
    const void* window = m_outlets.documentController ? m_outlets.documentController->notificationObject() : nullptr;
    AssetMetadataManager::sharedAssetMetadataManager()->changeTag(
        name, clear, assets, gridUndoManager(),
        [firstError, window](const AssetPtr& asset, const QStringList&, const NSError& error) {
            if (!error.isNull()) {
                NSLog(QStringLiteral("unable to change the tags of '%1': %2")
                          .arg(asset ? asset->localIdentifier() : QString(), error.localizedDescription()));
                if (!*firstError)
                    *firstError = error.localizedDescription();
                return;
            }
            NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Toolbar Should Update Notification"),
                                                                       window);
        });
    if (*firstError)
        simpleAlertWithMessageText(grid::localizedFormat(QStringLiteral("Finder Tags Error"), **firstError));
}

// ---- favourites ---------------------------------------------------------------------------------

bool MacCollectionViewController::shouldFavoriteSelectedImages(const NSObject* sender) const
{
    for (const AssetPtr& asset : selectedAssetArrayForSender(sender))
        if (asset && !asset->isFavorite())
            return true;
    return false;
}

void MacCollectionViewController::changeFavorite(NSObject* sender)
{
    const bool favorite = shouldFavoriteSelectedImages(sender);
    changeFavoriteState(favorite, selectedAssetArrayForSender(sender));
}

void MacCollectionViewController::changeFavoriteState(bool favorite, const QList<AssetPtr>& assets)
{
    if (!catalinaOrLater() || assets.isEmpty())
        return;
    QList<AssetPtr> photos;
    for (const AssetPtr& asset : assets)
        if (asset && !isURLAsset(asset))
            photos.append(asset);
    if (photos.isEmpty())
        return;
    // Waiting keeps the undo step inside the undo or redo that caused it, and lets it be
    // registered only when the library took the change: a refused change leaves nothing to undo.
    NSError error;
    const bool changed = PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(
        [photos, favorite] {
            for (const AssetPtr& asset : photos)
                if (auto request = PHAssetChangeRequest::changeRequestForAsset(asset))
                    request->setFavorite(favorite);
        },
        &error);
    if (!changed) {
        simpleAlertWithMessageText(
            grid::localizedFormat(QStringLiteral("Favoriting Error Message: %@"), error.localizedDescription()));
        return;
    }
    NSUndoManager* undo = gridUndoManager();
    const std::weak_ptr<bool> alive = m_alive;
    undo->registerUndoWithTarget(this, [this, alive, favorite, photos] {
        if (!alive.expired())
            changeFavoriteState(!favorite, photos);
    });
    // Named once registered: the name goes to the group the step opened.
    undo->setActionName(localizedString(favorite ? QStringLiteral("Add to Favorites") : QStringLiteral("Remove from Favorites")));
    PhotoLibrary::sharedLibrary().forceChangesForAssets(photos);
    m_forceRefilter = true;
}

// ---- refiltering ----------------------------------------------------------------------------------

double MacCollectionViewController::currentAbsoluteTime()
{
    return double(dispatch_time(DISPATCH_TIME_NOW, 0)) / 1e9;
}

void MacCollectionViewController::scheduleRefilter(FilterClassTest filterClass)
{
    // A command updates many assets; their updates come in one burst, so one refilter after
    // it gives the same grid as one per asset.
    if (m_refilterScheduled)
        return;
    m_refilterScheduled = true;
    const std::weak_ptr<bool> alive = m_alive;
    dispatch_async(dispatch_get_main_queue(), [this, alive, filterClass] {
        if (alive.expired())
            return;
        m_refilterScheduled = false;
        refilterIfNecessary(filterClass);
    });
}

void MacCollectionViewController::refilterIfNecessary(FilterClassTest filterClass)
{
    const std::shared_ptr<CollectionSelection> selection = collectionSelection(false);
    const bool photos = m_outlets.documentController && m_outlets.documentController->forPhotosLibrary();
    const QList<std::shared_ptr<BrowserFilter>> filters =
        selection && selection->filters() ? *selection->filters() : QList<std::shared_ptr<BrowserFilter>>();
    if (!photos) {
        if (!selection || !selection->filtersOn())
            return;
        for (const std::shared_ptr<BrowserFilter>& filter : filters) {
            if (!filter)
                continue;
            if (!filterClass || (filterClass(filter.get()) && filter->enabled())) {
                invalidateFetchResultWithReindex(false, true, {});
                return;
            }
        }
        return;
    }
    if (!m_forceRefilter && (!selection || !selection->filtersOn() || BrowserFilter::filterArrayIsNOP(filters)))
        return;
    const double d = m_lastFilterDuration;
    double interval;
    if (d == 0 && m_fetchResult && m_fetchResult->count() > 1000)
        interval = 2;
    else
        interval = d < 0.08 ? 0.5 : d >= 0.5 ? 4 : 2;
    const double t = currentAbsoluteTime();
    if (!m_forceRefilter && !(t > m_lastFilter + interval))
        return;
    const std::weak_ptr<bool> alive = m_alive;
    invalidateFetchResultWithReindex(false, true, [this, alive, t](bool) {
        if (alive.expired())
            return;
        const double now = currentAbsoluteTime();
        m_lastFilter = now;
        m_forceRefilter = false;
        m_lastFilterDuration = now - t;
    });
}

// ---- the special rating and flag albums ---------------------------------------------------------

void MacCollectionViewController::resetSpecialAlbumsCheck() { g_specialAlbumsChecked = false; }

void MacCollectionViewController::promptForSpecialAlbumsIfNecessaryWithCompletion(std::function<void()> block)
{
    const bool photos = m_outlets.documentController && m_outlets.documentController->forPhotosLibrary();
    if (!photos || g_specialAlbumsChecked) {
        block();
        return;
    }
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    const QVariant value = defaults.objectForKey(kMaintainSpecialAlbumsKey);
    bool proceed;
    if (!value.isValid()) {
        const QString text = localizedString(QStringLiteral("Special Photos Album Support Message")) + QStringLiteral("\n\n")
                             + localizedString(QStringLiteral("Special Photos Album Support Informative Text"));
        proceed = simpleAlertWithMessageText(text, QStringLiteral("OK"), QString()) == NSAlertFirstButtonReturn;
        if (proceed)
            defaults.setBool(true, kMaintainSpecialAlbumsKey);
    } else {
        proceed = value.toBool();
    }
    g_specialAlbumsChecked = true;
    if (!proceed) {
        block();
        return;
    }
    dispatch_async(dispatch_get_main_queue(), [block] {
        PhotoLibrary::sharedLibrary().checkForSpecialAlbumsAndCreateIfMissing(true, block);
    });
}
