#pragma once

#include "LumoraExtension/library/ThumbnailCacheEntryBase.h"

/// Entry of the files cache: the absolute path of the thumbnail.
class PersistentThumbnailCacheEntry : public ThumbnailCacheEntryBase {
    LM_OBJECT(PersistentThumbnailCacheEntry)
public:
    /// Out of line: whoever makes entries links this source, and with it the coding registration.
    PersistentThumbnailCacheEntry(QDateTime lruDate, QString path);
    const QString& thumbnailFullPath() const { return path(); }
    static std::shared_ptr<PersistentThumbnailCacheEntry> initWithCoder(NSCoder& coder);

protected:
    QString pathKey() const override { return QStringLiteral("Full Path to Thumbnail"); }
};
