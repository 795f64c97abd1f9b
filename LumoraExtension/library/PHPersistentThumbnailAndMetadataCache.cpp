#include "LumoraExtension/library/PHPersistentThumbnailAndMetadataCache.h"
#include "LumoraExtension/library/PHPersistentThumbnailAndMetadataCacheEntry.h"

#include "LumoraExtension/library/ThumbnailerCommon.h"
#include "LumoraExtension/raw/RAWUtilities.h"
#include "platform/foundation/PropertyList.h"
#include "platform/photos/PHAsset.h"

#include <QDir>
#include <QFile>

PHPersistentThumbnailAndMetadataCache::PHPersistentThumbnailAndMetadataCache(qint64 maxEntries)
    : PersistentThumbnailCacheBase(maxEntries, QStringLiteral("PHPersistent Cache.dat"),
          PHPersistentThumbnailAndMetadataCacheEntry::staticClassName())
{
    start();
}

PHPersistentThumbnailAndMetadataCache& PHPersistentThumbnailAndMetadataCache::sharedPHPersistentThumbnailAndMetadataCache()
{
    static PHPersistentThumbnailAndMetadataCache* cache = [] {
        auto* made = new PHPersistentThumbnailAndMetadataCache(2000);
        made->installAsRAWPreviewStore();
        return made;
    }();
    return *cache;
}

void PHPersistentThumbnailAndMetadataCache::installAsRAWPreviewStore()
{
    RAWUtilities::setPreviewStore([this](const NSCGImagePtr& preview, const QVariantMap& metadata,
                                      const std::shared_ptr<PHAsset>& asset) {
        cacheThumbnailImage(preview, 0, asset);
        cacheMetadataDictionary(metadata, asset);
        ThumbnailerCommon::scaleThumbnailsFromImage(
            preview->cgImage(), true, [&](bool, const ThumbnailSet& thumbnails, bool) {
                for (auto it = thumbnails.constBegin(); it != thumbnails.constEnd(); ++it) {
                    const long slot = it.key().toLong();
                    if (slot != 0)
                        cacheThumbnailImage(NSCGImage::imageWithCGImage(it.value()), slot, asset);
                }
            });
    });
}

QString PHPersistentThumbnailAndMetadataCache::assetIdentifier(const std::shared_ptr<PHAsset>& asset)
{
    if (!asset)
        return QString();
    return asset->localIdentifier().replace(QLatin1Char('/'), QLatin1Char('|'));
}

QString PHPersistentThumbnailAndMetadataCache::thumbnailIdentifierForAsset(
    const std::shared_ptr<PHAsset>& asset, long thumbSlot) const
{
    const QString identifier = assetIdentifier(asset);
    return identifier.isEmpty() ? QString() : QStringLiteral("%1-%2").arg(identifier).arg(thumbSlot);
}

QString PHPersistentThumbnailAndMetadataCache::thumbnailRelativePathForIdentifier(const QString& identifier) const
{
    return identifier + QStringLiteral(".jpg");
}

QString PHPersistentThumbnailAndMetadataCache::thumbnailRelativePathForAsset(
    const std::shared_ptr<PHAsset>& asset, long thumbSlot) const
{
    return thumbnailRelativePathForIdentifier(thumbnailIdentifierForAsset(asset, thumbSlot));
}

QString PHPersistentThumbnailAndMetadataCache::metadataIdentifierForAsset(const std::shared_ptr<PHAsset>& asset) const
{
    return assetIdentifier(asset) + QStringLiteral("-metadata");
}

QString PHPersistentThumbnailAndMetadataCache::metadataRelativePathForIdentifier(const QString& identifier) const
{
    return identifier + QStringLiteral(".plist");
}

QString PHPersistentThumbnailAndMetadataCache::metadataRelativePathForAsset(const std::shared_ptr<PHAsset>& asset) const
{
    return metadataRelativePathForIdentifier(metadataIdentifierForAsset(asset));
}

void PHPersistentThumbnailAndMetadataCache::cacheThumbnailImage(
    const NSCGImagePtr& image, long thumbSlot, const std::shared_ptr<PHAsset>& asset)
{
    if (!asset)
        return;
    const QString identifier = thumbnailIdentifierForAsset(asset, thumbSlot);
    const QString relative = thumbnailRelativePathForIdentifier(identifier);
    storeThumbnail(image, identifier, relative, QDir(pathToCacheDirectory()).filePath(relative));
}

NSCGImagePtr PHPersistentThumbnailAndMetadataCache::thumbnailImageForSlot(long thumbSlot, const std::shared_ptr<PHAsset>& asset)
{
    if (!asset)
        return nullptr;
    return readThumbnail(thumbnailIdentifierForAsset(asset, thumbSlot));
}

void PHPersistentThumbnailAndMetadataCache::cacheMetadataDictionary(
    const QVariantMap& metadata, const std::shared_ptr<PHAsset>& asset)
{
    if (!asset || metadata.isEmpty())
        return;
    const QByteArray data = dataFromPropertyList(QVariant(metadata), NSPropertyListXMLFormat_v1_0);
    if (!data.isEmpty())
        writeFileAtomically(QDir(pathToCacheDirectory()).filePath(metadataRelativePathForAsset(asset)), data);
}

QVariantMap PHPersistentThumbnailAndMetadataCache::metadataDictionaryForAsset(const std::shared_ptr<PHAsset>& asset) const
{
    if (!asset)
        return {};
    QFile file(QDir(pathToCacheDirectory()).filePath(metadataRelativePathForAsset(asset)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return propertyListFromData(file.readAll()).toMap();
}

PersistentThumbnailCacheBase::EntryPtr PHPersistentThumbnailAndMetadataCache::makeEntry(const QString& path) const
{
    return std::make_shared<PHPersistentThumbnailAndMetadataCacheEntry>(QDateTime::currentDateTimeUtc(), path);
}

QString PHPersistentThumbnailAndMetadataCache::absolutePathOfEntry(const ThumbnailCacheEntryBase& entry) const
{
    return QDir(pathToCacheDirectory()).filePath(entry.path());
}
