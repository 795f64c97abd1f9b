#pragma once

#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSObject.h"

#include <QDateTime>
#include <QDebug>
#include <QString>
#include <mutex>

/// One index entry of a persistent thumbnail cache: when it was last stored or read, and
/// its JPEG file. The date is replaced whole under a lock, so a concurrent save archives
/// either the old or the new date.
class ThumbnailCacheEntryBase : public NSObject, public NSSecureCoding {
public:
    ThumbnailCacheEntryBase(QDateTime lruDate, QString path)
        : m_lruDate(std::move(lruDate))
        , m_path(std::move(path))
    {
    }
    QDateTime lruDate() const;
    void setLruDate(const QDateTime& date);
    const QString& path() const { return m_path; }
    /// "<description> LRU = <date>, path = <path>".
    QString description() const override;

protected:
    virtual QString pathKey() const = 0;
    void encodeWithCoder(NSCoder& coder) const override;

private:
    mutable std::mutex m_lock;
    QDateTime m_lruDate;
    QString m_path;
};

/// Entry of the files cache: the absolute path of the thumbnail.
class PersistentThumbnailCacheEntry : public ThumbnailCacheEntryBase {
    LM_OBJECT(PersistentThumbnailCacheEntry)
public:
    using ThumbnailCacheEntryBase::ThumbnailCacheEntryBase;
    const QString& thumbnailFullPath() const { return path(); }
    static std::shared_ptr<PersistentThumbnailCacheEntry> initWithCoder(NSCoder& coder);

protected:
    QString pathKey() const override { return QStringLiteral("Full Path to Thumbnail"); }
};

/// Entry of the Photos cache: the thumbnail's file name inside the caches folder.
class PHPersistentThumbnailAndMetadataCacheEntry : public ThumbnailCacheEntryBase {
    LM_OBJECT(PHPersistentThumbnailAndMetadataCacheEntry)
public:
    using ThumbnailCacheEntryBase::ThumbnailCacheEntryBase;
    const QString& thumbnailRelativePath() const { return path(); }
    static std::shared_ptr<PHPersistentThumbnailAndMetadataCacheEntry> initWithCoder(NSCoder& coder);

protected:
    QString pathKey() const override { return QStringLiteral("Relative Path to Thumbnail"); }
};

/// Index descriptions list each entry's own description.
inline QDebug operator<<(QDebug debug, const std::shared_ptr<ThumbnailCacheEntryBase>& entry)
{
    return debug << (entry ? entry->description() : QStringLiteral("nil"));
}
