#include "app/browser/MacCollectionViewController.h"

#include "app/browser/MacCollectionView.h"
#include "app/browser/MacCollectionViewItem.h"
#include "app/browser/MacPHCollectionViewItem.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FinderTagsManager.h"
#include "LumoraExtension/library/MetadataCacheEntry.h"
#include "LumoraExtension/library/MetadataDBManager.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "LumoraExtension/library/Thumbnailer.h"
#include "LumoraExtension/workspace/ImageView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/foundation/FileSystemRepresentation.h"

#include <QFileInfo>
#include <QImage>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

QSet<QString>& unsupportedAssets()
{
    // Only grows, for the life of the process.
    static QSet<QString> identifiers;
    return identifiers;
}

/// The rating badge's text; the smallest thumbnails show three to five stars as "3★" etc.
QString ratingText(qint64 rating, bool smallest)
{
    const QString star = QString(QChar(0x2605));
    if (rating == -1)
        return QStringLiteral("X");
    if (rating <= 0 || rating > 5)
        return QString();
    if (smallest && rating >= 3)
        return QString::number(rating) + star;
    return star.repeated(int(rating));
}

bool hasBitmap(const std::shared_ptr<NSCGImage>& image) { return image && image->cgImage(); }

/// The shown asset at `path` unless it is a folder; nullptr past the end.
std::shared_ptr<PHAsset> pictureAssetAt(const std::shared_ptr<PHFetchResult<PHAsset>>& shown, const NSIndexPath& path)
{
    if (path.item < 0 || path.item >= shown->count())
        return nullptr;
    std::shared_ptr<PHAsset> asset = shown->objectAtIndex(path.item);
    if (!asset || (isURLAsset(asset) && std::static_pointer_cast<PHURLAsset>(asset)->isDirectory()))
        return nullptr;
    return asset;
}

/// Whether a file of that name is camera RAW, looked up once per extension: every cell asks,
/// and the type lookup behind it costs several allocations.
bool nameIsRAW(const QString& fileName)
{
    thread_local QHash<QString, bool> known;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1);
    if (const auto found = known.constFind(extension); found != known.constEnd())
        return *found;
    const bool raw = extensionIsRAW(extension);
    known.insert(extension, raw);
    return raw;
}

} // namespace

void MacCollectionViewController::registerAssetAsUnsupportedInProcess(const AssetPtr& asset)
{
    if (asset)
        unsupportedAssets().insert(asset->localIdentifier());
}

void MacCollectionViewController::registerAssetAsUnsupported(const AssetPtr& asset)
{
    registerAssetAsUnsupportedInProcess(asset);
    if (const auto path = indexPathOfAsset(asset); path && m_outlets.collectionView)
        m_outlets.collectionView->reloadItemsAtIndexPaths({*path});
}

bool MacCollectionViewController::assetIsUnsupported(const AssetPtr& asset)
{
    return asset && unsupportedAssets().contains(asset->localIdentifier());
}

int MacCollectionViewController::documentThumbnailSizeTag() const
{
    const std::shared_ptr<Document> document =
        m_outlets.documentController ? m_outlets.documentController->document() : nullptr;
    return document ? document->thumbnailSizeTag() : 2;
}

long MacCollectionViewController::numberOfItemsInSection(NSCollectionView*, long) { return long(assetCount()); }

NSSize MacCollectionViewController::sizeForItemAtIndexPath(NSCollectionView*, NSCollectionViewLayout*, const NSIndexPath&)
{
    const qint64 h = m_thumbnailHeight;
    const CGSize cell = MacCollectionViewItem::computeCellSize({double(h * 4 / 3), double(h)});
    return {cell.width, cell.height - 14};
}

std::shared_ptr<MetadataCacheEntry> MacCollectionViewController::metadataCacheEntryForAsset(const AssetPtr& asset)
{
    return AssetMetadataManager::metadataCacheEntryForAsset(asset);
}

std::shared_ptr<NSCGImage> MacCollectionViewController::image(const std::shared_ptr<NSCGImage>& source, double ratio)
{
    if (!source || !source->cgImage() || !std::isfinite(ratio) || ratio <= 0)
        return nullptr;
    const CGSize size = source->size();
    CGRect rect{{0, 0}, size};
    if (ratio > 1)
        rect.size.height = size.width / ratio;
    else
        rect.size.width = ratio * size.height;
    rect = CGRectIntegral(rect);
    // A very wide or very tall ratio asks for more than the image has.
    rect.size.width = std::min(rect.size.width, size.width);
    rect.size.height = std::min(rect.size.height, size.height);
    if (rect.size.width < 1 || rect.size.height < 1)
        return nullptr;
    return NSCGImage::imageWithCGImage(CGImageCreateWithImageInRect(source->cgImage(), rect));
}

std::shared_ptr<NSCGImage> MacCollectionViewController::fileTypeBadgeForAsset(const AssetPtr& asset)
{
    if (!asset)
        return nullptr;
    if (isURLAsset(asset)) {
        auto file = std::static_pointer_cast<PHURLAsset>(asset);
        return !file->isDirectory() && nameIsRAW(file->url().fileName()) ? m_rawBadgeImage : nullptr;
    }
    const QString identifier = asset->localIdentifier();
    if (const auto found = m_badgeDictionary.constFind(identifier); found != m_badgeDictionary.constEnd())
        return *found;
    std::shared_ptr<NSCGImage> badge;
    if (asset->mediaType() == PHAssetMediaTypeVideo) {
        badge = m_videoBadgeImage;
    } else if (asset->mediaType() == PHAssetMediaTypeAudio) {
        badge = m_audioBadgeImage;
    } else if (asset->mediaSubtypes() & PHAssetMediaSubtypePhotoPanorama) {
        badge = m_panoramaBadgeImage;
    } else if (!asset->burstIdentifier().isEmpty()) {
        badge = m_burstBadgeImage;
    } else if (asset->mediaSubtypes() & PHAssetMediaSubtypePhotoLive) {
        badge = m_livePhotoBadgeImage;
    } else if (auto entry = std::dynamic_pointer_cast<PHMetadataCacheEntry>(metadataCacheEntryForAsset(asset))) {
        badge = entry->isRAWPlusJPEG ? m_rPlusJBadgeImage
              : entry->isRAW         ? m_rawBadgeImage
                                     : NSCGImage::imageWithCGImage(nullptr); // classified: no badge
    }
    if (badge)
        m_badgeDictionary.insert(identifier, badge);
    return badge;
}

void MacCollectionViewController::willMakeItemsAtIndexPaths(NSCollectionView*, const std::vector<NSIndexPath>& paths)
{
    // A cell's badges read its asset's row: one query and one file status call per cell
    // were a measurable part of a scroll frame. A batch answers them from one read; it is
    // closed at the pass's end, so later changes are seen by the next pass as before.
    const FetchResultPtr shown = m_filteredFetchResult;
    const auto manager = AssetMetadataManager::sharedAssetMetadataManager();
    if (!shown || !manager)
        return;
    std::vector<std::pair<std::shared_ptr<MetadataDBManager>, QList<AssetPtr>>> byStore;
    for (const NSIndexPath& path : paths) {
        const AssetPtr asset = pictureAssetAt(shown, path);
        if (!asset)
            continue;
        std::shared_ptr<MetadataDBManager> store = manager->dbManagerForAsset(asset);
        if (!store)
            continue;
        auto it = std::find_if(byStore.begin(), byStore.end(), [&](const auto& entry) { return entry.first == store; });
        if (it == byStore.end()) {
            byStore.emplace_back(std::move(store), QList<AssetPtr>());
            it = byStore.end() - 1;
        }
        it->second.append(asset);
    }
    for (auto& [store, assets] : byStore) {
        store->beginBatch();
        store->preloadBatch(assets);
        m_tilingBatches.push_back(store);
    }
}

void MacCollectionViewController::didMakeItems(NSCollectionView*)
{
    // Taken first: closing a batch may store held rows and tell of them.
    std::vector<std::shared_ptr<MetadataDBManager>> open;
    open.swap(m_tilingBatches);
    for (const auto& store : open)
        store->endBatch();
}

std::shared_ptr<NSCGImage> MacCollectionViewController::cachedThumbnailForAsset(const AssetPtr& asset)
{
    ThumbnailCache& cache = ThumbnailCache::sharedThumbnailCache();
    std::shared_ptr<NSCGImage> image = cache.objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(asset, 480));
    if (!hasBitmap(image))
        image = cache.objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(asset, 160));
    return hasBitmap(image) ? image : nullptr;
}

void MacCollectionViewController::prefetchItemsAtIndexPaths(NSCollectionView* view, const std::vector<NSIndexPath>& paths)
{
    auto* grid = dynamic_cast<MacCollectionView*>(view);
    const FetchResultPtr shown = m_filteredFetchResult;
    if (!grid || !shown)
        return;
    // Only cached thumbnails: placeholders are one picture that the pass makes once anyway.
    std::vector<CGImageRef> thumbnails;
    thumbnails.reserve(paths.size());
    for (const NSIndexPath& path : paths)
        if (const AssetPtr asset = pictureAssetAt(shown, path))
            if (const std::shared_ptr<NSCGImage> image = cachedThumbnailForAsset(asset))
                thumbnails.push_back(image->cgImage());
    grid->prepareImagesAhead(thumbnails);
}

NSCollectionViewItem* MacCollectionViewController::itemForRepresentedObjectAtIndexPath(NSCollectionView* view,
                                                                                        const NSIndexPath& path)
{
    const FetchResultPtr shown = m_filteredFetchResult;
    if (!view || !shown || path.item < 0 || path.item >= shown->count())
        return nullptr;
    const AssetPtr asset = shown->objectAtIndex(path.item);
    if (!asset)
        return nullptr;

    MacCollectionViewItem* item = nullptr;
    bool folder = false;
    QString name;
    QList<QImage> tagImages;
    if (isURLAsset(asset)) {
        item = dynamic_cast<MacCollectionViewItem*>(view->makeItemWithIdentifier(MacCollectionViewItem::kIdentifier, path));
        auto file = std::static_pointer_cast<PHURLAsset>(asset);
        folder = file->isDirectory();
        name = displayableFileName(QFileInfo(file->url().path()).fileName());
        if (const QStringList tags = file->tags(); !tags.isEmpty())
            tagImages = FinderTagsManager::sharedManager().imagesForTags(tags);
    } else {
        item = dynamic_cast<MacCollectionViewItem*>(view->makeItemWithIdentifier(MacPHCollectionViewItem::kIdentifier, path));
    }
    if (!item)
        return nullptr;
    if (item->spinner())
        item->spinner()->setHidden(true);
    // Looked up, not copied: with thousands selected, a copy per cell was most of a reload.
    const bool selected = m_outlets.collectionView ? m_outlets.collectionView->savedSelectionIndexPathSet().count(path) > 0
                                                   : view->selectionIndexPaths().count(path) > 0;
    NSTextField* label = item->textField();
    auto setLabel = [&] {
        if (!label)
            return;
        label->setStringValue(name.isEmpty() ? QString() : localizationNotNeeded(name));
        label->setToolTip(label->stringValue());
        if (item->cgImageView())
            item->cgImageView()->setToolTip(label->stringValue());
    };

    if (folder) {
        // A reused cell must not keep the label and image size of what it showed before.
        item->setThumbnail(m_folderImage);
        item->setAssetSize(m_folderImage ? m_folderImage->size() : CGSizeZero);
        item->setIsPrimarySelection(m_primarySelection && *m_primarySelection == path);
        item->setSelected(selected);
        setLabel();
        item->positionSubViews();
        return item;
    }

    std::shared_ptr<NSCGImage> image = cachedThumbnailForAsset(asset);
    if (!image) {
        if (assetIsUnsupported(asset)) {
            image = m_corruptImage;
            Thumbnailer::sharedThumbnailer().excludeAssetFromThumbnailing(asset);
        } else {
            image = m_placeholderImage;
        }
    }
    item->setAssetSize(image ? image->size() : CGSizeZero);
    item->setThumbnail(image);
    item->cgImageView()->setAsset(asset);

    const std::shared_ptr<NSCGImage> typeBadge = fileTypeBadgeForAsset(asset);
    MacCollectionViewItem::setBadgeImage(item->fileTypeBadgeView(), hasBitmap(typeBadge) ? typeBadge : nullptr);

    const std::shared_ptr<MetadataCacheEntry> entry = metadataCacheEntryForAsset(asset);
    const qint64 rating = entry ? entry->rating() : 0;
    item->ratingBadgeLabel()->setHidden(rating == 0);
    item->ratingBadgeLabel()->setStringValue(ratingText(rating, documentThumbnailSizeTag() == 0));
    MacCollectionViewItem::setBadgeImage(item->flagBadgeView(), entry && entry->flagged() ? m_flagBadgeImage : nullptr);
    MacCollectionViewItem::setBadgeImage(item->favoriteBadgeView(), asset->isFavorite() ? m_favoriteBadgeImage : nullptr);
    item->setIsPrimarySelection(m_primarySelection && *m_primarySelection == path);
    const std::optional<NSIndexPathSet> contextual = contextSelectionIndexPathSet();
    item->setIsContextualSelection(contextual && contextual->count(path) > 0);
    MacCollectionViewItem::setBadgeImage(item->adjustedBadgeView(), entry && entry->adjusted() ? m_adjustedBadgeImage : nullptr);
    item->setSelected(selected);
    setLabel();

    if (tagImages.isEmpty()) {
        item->tagBadgeViewSuperview()->setHidden(true);
    } else {
        const int shownTags = int(std::min<qsizetype>(tagImages.size(), 4));
        for (int i = 1; i <= 4; ++i)
            MacCollectionViewItem::setBadgeImage(item->tagBadgeView(i), nullptr);
        for (int i = 0; i < shownTags; ++i)
            item->tagBadgeView(i + 1)->setImage(NSCGImage::imageWithNSImage(tagImages[i]));
        NSView* strip = item->tagBadgeViewSuperview();
        const NSRect frame = strip->frame();
        const double width = shownTags * item->tagBadgeView(1)->bounds().size.width + (shownTags == 1 ? 2 : 0);
        strip->setFrame(NSMakeRect(frame.origin.x, frame.origin.y, width, frame.size.height));
    }
    item->positionSubViews();
    return item;
}
