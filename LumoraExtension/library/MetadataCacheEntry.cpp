#include "LumoraExtension/library/MetadataCacheEntry.h"

#include "LumoraExtension/library/MetadataDBManager.h"

#include <algorithm>

QString ratingName(qint64 rating)
{
    switch (rating) {
    case kRejectStarRating: return QStringLiteral("kRejectStarRating");
    case kUnratedStarRating: return QStringLiteral("kUnratedStarRating");
    case k1StarRating: return QStringLiteral("k1StarRating");
    case k2StarRating: return QStringLiteral("k2StarRating");
    case k3StarRating: return QStringLiteral("k3StarRating");
    case k4StarRating: return QStringLiteral("k4StarRating");
    case k5StarRating: return QStringLiteral("k5StarRating");
    default: return QStringLiteral("unknown rating");
    }
}

qint64 changeRating(qint64 tag, qint64 currentRating)
{
    qint64 value = currentRating;
    if (tag >= -1 && tag <= 5)
        value = tag;
    else if (tag == 10)
        value = currentRating + 1;
    else if (tag == -10)
        value = currentRating - 1;
    return std::clamp<qint64>(value, kRejectStarRating, k5StarRating);
}

MetadataCacheEntry::MetadataCacheEntry(const QString& identifier, const std::shared_ptr<MetadataDBManager>& databaseManager)
    : m_identifier(identifier), m_databaseManager(databaseManager)
{
}

bool MetadataCacheEntry::startUpdate(const std::function<void()>& block)
{
    if (block)
        block();
    const auto manager = m_databaseManager.lock();
    if (!manager)
        return false;
    return manager->updateMetadataCacheEntry(std::static_pointer_cast<MetadataCacheEntry>(shared_from_this()));
}

QString MetadataCacheEntry::description() const
{
    return QStringLiteral("%1 : %2, %3, %4\r         identifier = '%5'")
        .arg(NSObject::description(), m_flagged ? QStringLiteral("flagged") : QStringLiteral("unflagged"),
             m_adjusted ? QStringLiteral("adjusted") : QStringLiteral("unadjusted"), ratingName(m_rating),
             m_identifier);
}
