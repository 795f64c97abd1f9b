#pragma once

#include "LumoraExtension/library/PersistentThumbnailCacheBase.h"

#include <QVariantMap>

class PHAsset;

/// JPEG thumbnails (slots 0, 1024, 512, 256) and image properties of Photos library assets,
/// keyed by the local identifier with "/" replaced by "|"; index "PHPersistent Cache.dat".
class PHPersistentThumbnailAndMetadataCache : public PersistentThumbnailCacheBase {
    LM_OBJECT(PHPersistentThumbnailAndMetadataCache)
public:
    explicit PHPersistentThumbnailAndMetadataCache(qint64 maxEntries);
    /// The shared cache (2000 entries); it is also where RAW previews of assets are kept.
    static PHPersistentThumbnailAndMetadataCache& sharedPHPersistentThumbnailAndMetadataCache();
    /// Makes this cache the RAW preview store of the RAW utilities.
    void installAsRAWPreviewStore();

    void cacheThumbnailImage(const NSCGImagePtr& image, long thumbSlot, const std::shared_ptr<PHAsset>& asset);
    NSCGImagePtr thumbnailImageForSlot(long thumbSlot, const std::shared_ptr<PHAsset>& asset);
    /// Written atomically as an XML property list on the caller's thread; failures ignored.
    void cacheMetadataDictionary(const QVariantMap& metadata, const std::shared_ptr<PHAsset>& asset);
    QVariantMap metadataDictionaryForAsset(const std::shared_ptr<PHAsset>& asset) const;

    static QString assetIdentifier(const std::shared_ptr<PHAsset>& asset);
    QString thumbnailIdentifierForAsset(const std::shared_ptr<PHAsset>& asset, long thumbSlot) const;
    QString thumbnailRelativePathForIdentifier(const QString& identifier) const;
    QString thumbnailRelativePathForAsset(const std::shared_ptr<PHAsset>& asset, long thumbSlot) const;
    QString metadataIdentifierForAsset(const std::shared_ptr<PHAsset>& asset) const;
    QString metadataRelativePathForIdentifier(const QString& identifier) const;
    QString metadataRelativePathForAsset(const std::shared_ptr<PHAsset>& asset) const;

protected:
    EntryPtr makeEntry(const QString& path) const override;
    QString absolutePathOfEntry(const ThumbnailCacheEntryBase& entry) const override;
};
