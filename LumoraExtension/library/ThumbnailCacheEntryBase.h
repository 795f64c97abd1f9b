#pragma once

#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSObject.h"

#include <QDateTime>
#include <QDebug>
#include <QString>
#include <mutex>

/// The archive key of an entry's date, shared by both caches' entries.
extern const QString kThumbnailCacheEntryLRUDateKey;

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

/// Index descriptions list each entry's own description.
inline QDebug operator<<(QDebug debug, const std::shared_ptr<ThumbnailCacheEntryBase>& entry)
{
    return debug << (entry ? entry->description() : QStringLiteral("nil"));
}
