#pragma once

#include "platform/foundation/NSObject.h"

#include <QString>
#include <functional>
#include <memory>

class MetadataDBManager;

/// The rating scale: -1 rejected, 0 unrated, one to five stars.
enum : qint64 {
    kRejectStarRating = -1,
    kUnratedStarRating = 0,
    k1StarRating = 1,
    k2StarRating = 2,
    k3StarRating = 3,
    k4StarRating = 4,
    k5StarRating = 5,
};

/// The scale value's name ("kRejectStarRating" … "k5StarRating"); "unknown rating" outside it.
QString ratingName(qint64 rating);

/// The new rating for a rating tag: -1 and 0 to 5 set it, 10 raises and -10 lowers it by one,
/// any other tag keeps it; the result is clamped to -1..5.
qint64 changeRating(qint64 tag, qint64 currentRating);

/// One asset's metadata row as a detached copy: changing it changes nothing until it is
/// written back (startUpdate, or the manager's updateMetadataCacheEntry).
class MetadataCacheEntry : public NSObject {
    LM_OBJECT(MetadataCacheEntry)
public:
    MetadataCacheEntry(const QString& identifier, const std::shared_ptr<MetadataDBManager>& databaseManager);

    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }
    qint64 rating() const { return m_rating; }
    void setRating(qint64 rating) { m_rating = rating; }
    bool flagged() const { return m_flagged; }
    void setFlagged(bool flagged) { m_flagged = flagged; }
    bool adjusted() const { return m_adjusted; }
    void setAdjusted(bool adjusted) { m_adjusted = adjusted; }
    std::shared_ptr<MetadataDBManager> databaseManager() const { return m_databaseManager.lock(); }

    /// Runs the block, then stores the entry through its manager; with the manager gone only
    /// the block runs. Answers whether the row was stored.
    bool startUpdate(const std::function<void()>& block);

    QString description() const override;

private:
    QString m_identifier;
    qint64 m_rating = 0;
    bool m_flagged = false;
    bool m_adjusted = false;
    std::weak_ptr<MetadataDBManager> m_databaseManager;
};

using MetadataCacheEntryPtr = std::shared_ptr<MetadataCacheEntry>;
