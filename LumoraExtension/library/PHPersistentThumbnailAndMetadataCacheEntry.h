#pragma once

#include "LumoraExtension/library/ThumbnailCacheEntryBase.h"

/// Entry of the Photos cache: the thumbnail's file name inside the caches folder.
class PHPersistentThumbnailAndMetadataCacheEntry : public ThumbnailCacheEntryBase {
    LM_OBJECT(PHPersistentThumbnailAndMetadataCacheEntry)
public:
    /// Out of line: whoever makes entries links this source, and with it the coding registration.
    PHPersistentThumbnailAndMetadataCacheEntry(QDateTime lruDate, QString path);
    const QString& thumbnailRelativePath() const { return path(); }
    static std::shared_ptr<PHPersistentThumbnailAndMetadataCacheEntry> initWithCoder(NSCoder& coder);

protected:
    QString pathKey() const override { return QStringLiteral("Relative Path to Thumbnail"); }
};
