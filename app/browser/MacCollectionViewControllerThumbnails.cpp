#include "app/browser/MacCollectionViewController.h"

#include "app/browser/GridSupport.h"
#include "app/browser/MacCollectionView.h"
#include "app/library/ThumbnailRequestBlockOperation.h"
#include "app/shell/document/BatchProcessingServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/foundation/DisplayImages.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetInfo.h"
#include "app/library/PersistentThumbnailDatabaseCache.h"
#include "LumoraExtension/library/PHPersistentThumbnailAndMetadataCache.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "LumoraExtension/library/ThumbnailWorkAhead.h"
#include "LumoraExtension/library/Thumbnailer.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/raw/RAWExtract.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/display/CAAnimation.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHImageManager.h"

#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <atomic>

namespace {

constexpr qint64 kSmallSlot = 160;
constexpr qint64 kLargeSlot = 480;
/// More waiting requests than this and new ones are dropped until a later pass.
constexpr int kMaxWaitingRequests = 50;

const QString kSuggestThumbnailGenerationKey = QStringLiteral("Suggest Thumbnail Generation");
/// Where "More Info" of the RAW-thumbnail suggestion leads; a setting, so it can move.
const QString kRAWThumbnailHelpURLKey = QStringLiteral("RAW Thumbnail Help URL");

bool g_suggestionShown = false;

/// Files whose missing edited thumbnails were asked for and have not come back yet, so each
/// slot's load does not ask again. Main thread.
QSet<QString>& pendingRebuilds()
{
    static QSet<QString> identifiers;
    return identifiers;
}

ThumbnailCache& cache() { return ThumbnailCache::sharedThumbnailCache(); }

bool cached(const MacCollectionViewController::AssetPtr& asset, qint64 slot)
{
    return cache().objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(asset, slot)) != nullptr;
}

void dropGridSlots(const MacCollectionViewController::AssetPtr& asset)
{
    cache().removeCacheEntriesForAsset(asset, {kSmallSlot, kLargeSlot});
}

bool intersects(const NSRect& a, const NSRect& b)
{
    return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width
        && a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

/// A thumbnail notification names its asset by pointer; anything beyond the payload keys in
/// its user info means the stored thumbnails are stale and must be dropped first.
bool carriesUserInfo(const QVariantMap& info, const QString& payloadKey)
{
    for (auto it = info.cbegin(); it != info.cend(); ++it)
        if (it.key() != payloadKey)
            return true;
    return false;
}

std::shared_ptr<NSCGImage> imageValue(const QVariant& value)
{
    if (auto object = value.value<NSObjectPtr>())
        return std::dynamic_pointer_cast<NSCGImage>(object);
    return nullptr;
}

/// The edit document's "256" thumbnail, which shows the edit; a document that lacks some of
/// its thumbnails, or whose "256" cannot be decoded, has them rebuilt in the background (not
/// in a single-file editor, which renders its own). Runs on any thread: it reads only the
/// document.
std::shared_ptr<NSCGImage> editDocumentThumbnail(const MacCollectionViewController::AssetPtr& asset, bool singleFile,
                                                 const std::weak_ptr<bool>& alive)
{
    const std::shared_ptr<EditDocument> document = EditDocumentManager::sharedManager().editDocumentForAsset(asset);
    if (!document)
        return nullptr;
    std::shared_ptr<NSCGImage> image = document->thumbnailForSize(QStringLiteral("256"));
    if (image && !image->cgImage())
        image.reset();
    // A damaged thumbnail counts as a missing one: otherwise the edit would never show again.
    if ((!image || !document->hasAllThumbnails()) && !singleFile && !document->adjustmentData().isEmpty())
        dispatch_async_main_queue([alive, asset] {
            if (alive.expired() || Thumbnailer::sharedThumbnailer().shouldExcludeAssetFromThumbnailing(asset)
                || pendingRebuilds().contains(asset->localIdentifier()))
                return;
            pendingRebuilds().insert(asset->localIdentifier());
            if (BatchProcessingServices* batch = BatchProcessingServices::installed())
                batch->rebuildThumbnailsForAssets({asset}, 0, false);
        });
    return image;
}

/// What the loading of a file's thumbnail made, and whether it came from the file itself.
struct MadeThumbnail {
    std::shared_ptr<NSCGImage> image;
    bool writeBack = false;
};

/// A file's thumbnail for the slot: the edit document's, else the persistent cache's, else one
/// made from the file (marked for write-back). When the large slot follows (`largeFollows`), a
/// small one made from a decode of the whole picture shelves the large one from that decode,
/// and one made from the embedded thumbnail has the large one made next, ahead of its request.
/// Runs on any thread.
MadeThumbnail makeFileThumbnail(const MacCollectionViewController::AssetPtr& asset, qint64 slot, bool largeFollows,
                                const std::function<bool()>& largeWanted, bool singleFile,
                                const std::weak_ptr<bool>& alive, PersistentThumbnailDatabaseCache* persistent)
{
    MadeThumbnail made;
    const auto file = std::static_pointer_cast<PHURLAsset>(asset);
    made.image = editDocumentThumbnail(asset, singleFile, alive);
    const QString filePath = file->url().toLocalFile();
    if (!made.image && persistent)
        made.image = persistent->thumbnailImageForSlot(long(slot), filePath);
    if (made.image)
        return made;
    if (file->isMovie()) {
        made.image = imageForVideoURLForDisplay(file->url(), nullptr);
    } else if (slot == kLargeSlot) {
        made.image = ThumbnailDecodeShelf::take(filePath, long(slot));
        if (!made.image)
            made.image = thumbnailImageForURL(file->url(), double(slot), false);
    } else if (largeFollows && ThumbnailDecodeShelf::isEnabled()) {
        std::shared_ptr<NSCGImage> large;
        const QUrl url = file->url();
        const auto stamp = ThumbnailDecodeShelf::stampOf(filePath);
        made.image = thumbnailImageForURL(url, double(slot), double(kLargeSlot), &large);
        if (large)
            ThumbnailDecodeShelf::put(filePath, long(kLargeSlot), large, stamp);
        else if (made.image)
            ThumbnailDecodeShelf::putPending(filePath, long(kLargeSlot), ThumbnailWorkAhead::start([url, filePath] {
                const auto before = ThumbnailDecodeShelf::stampOf(filePath);
                ThumbnailDecodeShelf::put(filePath, long(kLargeSlot), thumbnailImageForURL(url, double(kLargeSlot), false),
                                          before);
            }, largeWanted));
    } else {
        made.image = thumbnailImageForURL(file->url(), double(slot), false);
    }
    made.writeBack = made.image != nullptr;
    return made;
}

} // namespace

struct MacCollectionViewController::ThumbnailDelivery {
    AssetPtr asset;
    NSIndexPath indexPath;
    qint64 slot = 0;
    std::shared_ptr<NSCGImage> image;
    bool writeBack = false;
};


NSIndexPathSet MacCollectionViewController::indexPathsToReadyForReload() const
{
    return m_readyForReloadResult == m_filteredFetchResult.get() ? m_indexPathsToReadyForReload : NSIndexPathSet();
}

// ---- the refresh pass ---------------------------------------------------------------------------

void MacCollectionViewController::reloadTimer()
{
    if (!m_appIsActive)
        return;
    MacCollectionView* grid = m_outlets.collectionView;
    // Arrivals for an earlier result point at other assets.
    if (m_readyForReloadResult != m_filteredFetchResult.get()) {
        m_indexPathsToReadyForReload.clear();
        m_readyForReloadResult = m_filteredFetchResult.get();
    }
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    if (grid) {
        const NSRect load = grid->visibleRect();
        const long viewCount = grid->numberOfItemsInSection(0);
        std::vector<NSIndexPath> candidates;
        for (const NSIndexPath& path : grid->indexPathsForVisibleItems())
            if (intersects(grid->frameForItemAtIndex(path.item), load))
                candidates.push_back(path);
        if (m_thumbnailLoadingQueue)
            for (const NSOperationPtr& operation : m_thumbnailLoadingQueue->operations()) {
                const auto* request = dynamic_cast<ThumbnailRequestBlockOperation*>(operation.get());
                if (!request)
                    continue;
                const long item = request->indexPath().item;
                if (item >= viewCount || !intersects(grid->frameForItemAtIndex(item), load))
                    operation->cancel();
            }
        std::sort(candidates.begin(), candidates.end());
        const FetchResultPtr shown = m_filteredFetchResult;
        const long shownCount = shown ? long(shown->count()) : 0;
        const int sizeTag = documentThumbnailSizeTag();
        for (const NSIndexPath& path : candidates) {
            if (path.item >= shownCount)
                continue;
            const AssetPtr asset = shown->objectAtIndex(path.item);
            if (!asset || Thumbnailer::sharedThumbnailer().shouldExcludeAssetFromThumbnailing(asset))
                continue;
            if (cached(asset, kSmallSlot)) {
                if (!cached(asset, kLargeSlot) && sizeTag >= m_thumbnailSizeTagForLargeLoading)
                    asyncThumbnailImageForAsset(asset, path, kLargeSlot, NSOperationQueuePriorityNormal);
            } else {
                asyncThumbnailImageForAsset(asset, path, kSmallSlot, NSOperationQueuePriorityNormal);
            }
        }
        NSIndexPathSet reselect;
        const NSIndexPathSet selected = selectionIndexSet();
        for (const NSIndexPath& path : m_indexPathsToReadyForReload)
            if (selected.count(path))
                reselect.insert(path);
        if (!m_indexPathsToReadyForReload.empty()) {
            grid->reloadItemsAtIndexPaths(m_indexPathsToReadyForReload);
            m_indexPathsToReadyForReload.clear();
        }
        if (!reselect.empty())
            grid->selectItemsAtIndexPaths(reselect, NSCollectionViewScrollPositionNone);
    }
    grid::afterOnMainQueue(0.3, m_alive, [this] { reloadTimer(); });
    CATransaction::commit();
}

// ---- requests -----------------------------------------------------------------------------------

void MacCollectionViewController::asyncThumbnailImageForAsset(const AssetPtr& asset, const NSIndexPath& path,
                                                              qint64 slot, qint64 priority)
{
    NSOperationQueue* queue = m_thumbnailLoadingQueue.get();
    if (!asset || !queue || cached(asset, slot) || queue->operationCount() > kMaxWaitingRequests)
        return;
    const QString identifier = asset->localIdentifier();
    for (const NSOperationPtr& operation : queue->operations())
        if (const auto* request = dynamic_cast<ThumbnailRequestBlockOperation*>(operation.get());
            request && request->assetIdentifier() == identifier)
            return;

    auto operation = std::make_shared<ThumbnailRequestBlockOperation>();
    const std::weak_ptr<ThumbnailRequestBlockOperation> weakOperation = operation;
    const std::weak_ptr<bool> alive = m_alive;
    const bool singleFile = m_outlets.documentController && m_outlets.documentController->singleFileEditMode();
    PersistentThumbnailDatabaseCache* persistent = persistentCache();
    const bool largeFollows = slot == kSmallSlot && documentThumbnailSizeTag() >= m_thumbnailSizeTagForLargeLoading;
    // A file's thumbnail is made ahead, beside the other requests' on the other cores; the
    // operation hands it over in queue order, or makes it itself when no worker got to it.
    auto made = std::make_shared<MadeThumbnail>();
    // Set once the operation has run, which it does only while its cell was on screen: a large
    // thumbnail made ahead is wanted while its small one's request stands or has been handed over.
    auto handedOver = std::make_shared<std::atomic<bool>>(false);
    const auto requestStands = [weakOperation] {
        const auto self = weakOperation.lock();
        return self && !self->isCancelled();
    };
    ThumbnailWorkAhead::PiecePtr piece;
    if (isURLAsset(asset))
        piece = ThumbnailWorkAhead::start([made, asset, slot, largeFollows, requestStands, handedOver, alive, singleFile,
                                           persistent] {
            *made = makeFileThumbnail(asset, slot, largeFollows,
                                      [requestStands, handedOver] { return handedOver->load() || requestStands(); },
                                      singleFile, alive, persistent);
        }, requestStands);
    // The block runs on the loading queue and may outlive the grid: it touches no state of the
    // controller and hands its result back through the main queue, where `alive` is checked.
    operation->addExecutionBlock([this, alive, asset, path, slot, weakOperation, made, piece, handedOver] {
        ThumbnailDelivery delivery{asset, path, slot, nullptr, false};
        if (piece) {
            handedOver->store(true);
            ThumbnailWorkAhead::finish(piece);
            delivery.image = made->image;
            delivery.writeBack = made->writeBack;
        } else {
            PHImageRequestOptions options;
            options.setSynchronous(true);
            options.setNetworkAccessAllowed(true);
            options.setDeliveryMode(PHImageRequestOptionsDeliveryModeHighQualityFormat);
            options.setProgressHandler([weakOperation](double, const NSError&, bool* stop, const QVariantMap&) {
                const auto self = weakOperation.lock();
                if (stop && (!self || self->isCancelled()))
                    *stop = true;
            });
            const CGSize target = slot == kSmallSlot ? CGSize{64, 64} : CGSize{double(slot), double(slot)};
            CGImageRef result;
            PHImageManager::defaultManager()->requestImageForAsset(
                asset, target, PHImageContentModeAspectFit, &options,
                [&result](const CGImageRef& image, const QVariantMap&) {
                    if (image)
                        result = image;
                });
            if (result) {
                delivery.image = NSCGImage::imageWithCGImage(result);
            } else {
                delivery.image = PHPersistentThumbnailAndMetadataCache::sharedPHPersistentThumbnailAndMetadataCache()
                                     .thumbnailImageForSlot(slot == kSmallSlot ? 256 : 512, asset);
                if (!delivery.image || !delivery.image->cgImage()) {
                    delivery.image.reset();
                    dispatch_async_main_queue([this, alive, asset] {
                        if (!alive.expired())
                            suggestThumbnailBuildingForAsset(asset);
                    });
                }
            }
        }
        if (!delivery.image)
            return;
        dispatch_async_main_queue([this, alive, delivery] {
            if (!alive.expired())
                deliverThumbnail(delivery);
        });
    });
    operation->setQueuePriority(NSOperationQueuePriority(priority));
    operation->setAssetIdentifier(identifier);
    operation->setIndexPath(path);
    queue->addOperation(operation);
}

void MacCollectionViewController::deliverThumbnail(const ThumbnailDelivery& delivery)
{
    const CGSize size = delivery.image->size();
    cache().setObject(delivery.image, ThumbnailCache::thumbnailCacheKeyForAsset(delivery.asset, delivery.slot),
                      (unsigned long long)(4 * size.width * size.height));
    if (delivery.writeBack && delivery.image->cgImage())
        if (PersistentThumbnailDatabaseCache* persistent = persistentCache())
            persistent->cacheThumbnailImage(delivery.image, long(delivery.slot),
                                            std::static_pointer_cast<PHURLAsset>(delivery.asset)->url().toLocalFile());
    MacCollectionView* grid = m_outlets.collectionView;
    if (!grid || delivery.indexPath.item >= grid->numberOfItemsInSection(0))
        return;
    if (!grid->indexPathsForVisibleItems().count(delivery.indexPath))
        return;
    if (m_readyForReloadResult != m_filteredFetchResult.get()) {
        m_indexPathsToReadyForReload.clear();
        m_readyForReloadResult = m_filteredFetchResult.get();
    }
    m_indexPathsToReadyForReload.insert(delivery.indexPath);
}

void MacCollectionViewController::thumbnailFromEditDocumentForAsset(
    const AssetPtr& asset, const std::function<void(const std::shared_ptr<NSCGImage>&)>& completion)
{
    const bool singleFile = m_outlets.documentController && m_outlets.documentController->singleFileEditMode();
    const std::shared_ptr<NSCGImage> image = editDocumentThumbnail(asset, singleFile, m_alive);
    if (completion)
        completion(image);
}

// ---- changed thumbnails -------------------------------------------------------------------------

void MacCollectionViewController::updateThumbnailsForAssets(const QList<AssetPtr>& assets)
{
    if (!m_filteredFetchResult || (m_outlets.documentController && m_outlets.documentController->singleFileEditMode()))
        return;
    const qint64 slot = documentThumbnailSizeTag() < m_thumbnailSizeTagForLargeLoading ? kSmallSlot : kLargeSlot;
    NSIndexPathSet collected;
    for (const AssetPtr& asset : assets)
        if (const auto path = indexPathOfAsset(asset)) {
            asyncThumbnailImageForAsset(asset, *path, slot, NSOperationQueuePriorityVeryHigh);
            collected.insert(*path);
        }
    grid::afterOnMainQueue(0.2, m_alive, [this, collected] {
        MacCollectionView* grid = m_outlets.collectionView;
        if (!grid)
            return;
        const long count = grid->numberOfItemsInSection(0);
        NSIndexPathSet existing;
        for (const NSIndexPath& path : collected)
            if (path.item < count)
                existing.insert(path);
        reloadKeepingSelection(existing);
    });
}

void MacCollectionViewController::reloadKeepingSelection(const NSIndexPathSet& paths)
{
    MacCollectionView* grid = m_outlets.collectionView;
    if (!grid || paths.empty())
        return;
    const NSIndexPathSet selection = selectionIndexSet();
    grid->reloadItemsAtIndexPaths(paths);
    grid->selectItemsAtIndexPaths(selection, NSCollectionViewScrollPositionNone);
}

MacCollectionViewController::AssetPtr MacCollectionViewController::displayedAssetForNotification(
    const NSNotification& notification) const
{
    if (auto named = std::dynamic_pointer_cast<PHAsset>(notification.userInfo.value(QStringLiteral("asset")).value<NSObjectPtr>()))
        return named;
    const FetchResultPtr shown = m_filteredFetchResult;
    if (!notification.object || !shown)
        return nullptr;
    for (qsizetype i = 0, n = shown->count(); i < n; ++i)
        if (AssetPtr asset = shown->objectAtIndex(i); asset.get() == notification.object)
            return asset;
    return nullptr;
}

void MacCollectionViewController::thumbnailsUpdated(const NSNotification& notification)
{
    const AssetPtr asset = displayedAssetForNotification(notification);
    if (!asset)
        return;
    pendingRebuilds().remove(asset->localIdentifier());
    if (carriesUserInfo(notification.userInfo, QStringLiteral("asset")))
        dropGridSlots(asset);
    updateThumbnailsForAssets({asset});
}

void MacCollectionViewController::thumbnailArrayUpdated(const NSNotification& notification)
{
    QList<AssetPtr> assets;
    for (const QVariant& value : notification.userInfo.value(QStringLiteral("assets")).toList())
        if (auto asset = std::dynamic_pointer_cast<PHAsset>(value.value<NSObjectPtr>()))
            assets.append(asset);
    if (assets.isEmpty())
        return;
    if (carriesUserInfo(notification.userInfo, QStringLiteral("assets")))
        for (const AssetPtr& asset : assets)
            dropGridSlots(asset);
    updateThumbnailsForAssets(assets);
}

void MacCollectionViewController::interactiveThumbnailChangedNotification(const NSNotification& notification)
{
    const AssetPtr asset = displayedAssetForNotification(notification);
    if (!asset)
        return;
    if (carriesUserInfo(notification.userInfo, QStringLiteral("asset"))) {
        dropGridSlots(asset);
        if (const auto image = imageValue(notification.userInfo.value(QStringLiteral("512"))))
            cache().setObject(image, ThumbnailCache::thumbnailCacheKeyForAsset(asset, kLargeSlot));
    }
    updateThumbnailsForAssets({asset});
}

void MacCollectionViewController::thumbnailCacheUpdated(const NSNotification& notification)
{
    if (const AssetPtr asset = displayedAssetForNotification(notification))
        updateThumbnailsForAssets({asset});
}

// ---- rebuilding -----------------------------------------------------------------------------------

void MacCollectionViewController::rebuildThumbnails(NSObject* sender)
{
    QList<AssetPtr> assets;
    const auto* item = dynamic_cast<NSMenuItem*>(sender);
    if (item && item->representedObject().toInt() == 1) {
        if (m_primarySelectionAsset)
            assets.append(m_primarySelectionAsset);
    } else {
        assets = selectedAssetArrayForSender(sender);
    }
    QList<AssetPtr> rebuild;
    NSIndexPathSet marked;
    const auto mark = [&](const AssetPtr& asset) {
        if (const auto path = indexPathOfAsset(asset))
            marked.insert(*path);
    };
    for (const AssetPtr& asset : assets) {
        if (!asset)
            continue;
        if (isURLAsset(asset)) {
            const auto file = std::static_pointer_cast<PHURLAsset>(asset);
            if (file->isDirectory())
                continue;
            if (!EditDocumentManager::sharedManager().editDocumentForAsset(asset)
                || Thumbnailer::sharedThumbnailer().shouldExcludeAssetFromThumbnailing(asset)) {
                if (PersistentThumbnailDatabaseCache* persistent = persistentCache()) {
                    persistent->removeThumbnailSlot(long(kSmallSlot), file->url().toLocalFile());
                    persistent->removeThumbnailSlot(long(kLargeSlot), file->url().toLocalFile());
                }
                cache().removeAllCacheEntriesForAsset(asset);
            } else {
                rebuild.append(asset);
            }
            mark(asset);
        } else if (!assetIsAdjusted(asset)) {
            rebuild.append(asset);
            mark(asset);
        }
    }
    if (!rebuild.isEmpty())
        if (BatchProcessingServices* batch = BatchProcessingServices::installed()) {
            if (!m_outlets.documentController || m_outlets.documentController->forFileBrowser())
                batch->rebuildThumbnailsForAssets(rebuild, 0, true);
            else
                batch->generateThumbnailsForAssetArray(rebuild, 0, true);
        }
    if (!marked.empty() && m_outlets.collectionView) {
        const NSIndexPathSet selection = m_outlets.collectionView->selectionIndexPaths();
        m_outlets.collectionView->reloadItemsAtIndexPaths(marked);
        m_outlets.collectionView->selectItemsAtIndexPaths(selection, NSCollectionViewScrollPositionNone);
    }
}

void MacCollectionViewController::suggestThumbnailBuildingForAsset(const AssetPtr& asset)
{
    // The suggestion belongs to the fallback RAW decoder, which stays switched off here.
    if (!RAWExtract::canRun() || !asset || isURLAsset(asset) || g_suggestionShown)
        return;
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    const qint64 shown = defaults.integerForKey(kSuggestThumbnailGenerationKey);
    if (shown > 2) {
        g_suggestionShown = true;
        return;
    }
    const QString name = AssetInfo::originalFileNameForAsset(asset);
    const QString extension = QFileInfo(name).suffix();
    if (name.isEmpty() || !extensionIsRAW(extension))
        return;
    const QString key = !bigSurOrLater() && extension.toLower() == QLatin1String("raf")
        ? QStringLiteral("Suggest Building Fuji Thumbnails For RAWs - Catalina")
        : QStringLiteral("Suggest Building Thumbnails For RAWs");
    g_suggestionShown = true;
    defaults.setInteger(shown + 1, kSuggestThumbnailGenerationKey);
    const QString message = localizedString(key);
    dispatch_async_main_queue([message] {
        if (simpleAlertWithMessageText(message, QStringLiteral("OK"), QStringLiteral("More Info")) == NSAlertSecondButtonReturn) {
            const QString address = NSUserDefaults::standardUserDefaults().stringForKey(kRAWThumbnailHelpURLKey);
            if (!address.isEmpty())
                NSWorkspace::sharedWorkspace().openURL(QUrl(address));
        }
    });
}
