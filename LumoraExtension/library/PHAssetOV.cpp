#include "LumoraExtension/library/PHAssetOV.h"

#include "platform/imageio/CGImageProperties.h"
#include "platform/photos/CLLocation.h"
#include "platform/photos/PHAsset.h"

#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const QString kStar = QStringLiteral("\u2605");
const QString kRejected = QStringLiteral("X");

bool isStarRating(qint64 rating) { return rating >= 1 && rating <= 5; }

} // namespace

namespace PHAssetOV {

QString trimmedRatingString(qint64 rating)
{
    if (rating == 0)
        return {};
    return isStarRating(rating) ? kStar.repeated(rating) : kRejected;
}

QString shortRatingString(qint64 rating)
{
    if (rating == 0)
        return {};
    if (rating == 1)
        return kStar;
    return isStarRating(rating) ? QString::number(rating) + kStar : kRejected;
}

QString oneCharRatingString(qint64 rating)
{
    if (rating == 0)
        return {};
    if (rating == 1)
        return kStar;
    return isStarRating(rating) ? QString::number(rating) : kRejected;
}

QVariantMap GPSDictionaryForLocation(const std::optional<CLLocation>& location, const CLHeading* heading)
{
    // A coordinate off the globe would be written into exported files as it stands.
    if (!location || !CLLocation::CLLocationCoordinate2DIsValid(location->coordinate()))
        return {};
    QVariantMap gps;
    gps.insert(kCGImagePropertyGPSVersion, QStringLiteral("2.3.0.0"));
    const QDateTime stamp = location->timestamp().toTimeZone(QTimeZone::utc());
    // Microseconds: QDateTime keeps milliseconds, so the last three digits are zeros.
    gps.insert(kCGImagePropertyGPSTimeStamp, stamp.toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("000"));
    gps.insert(kCGImagePropertyGPSDateStamp, stamp.toString(QStringLiteral("yyyy:MM:dd")));
    const CLLocationCoordinate2D c = location->coordinate();
    gps.insert(kCGImagePropertyGPSLatitudeRef, c.latitude < 0 ? QStringLiteral("S") : QStringLiteral("N"));
    gps.insert(kCGImagePropertyGPSLatitude, std::fabs(c.latitude));
    gps.insert(kCGImagePropertyGPSLongitudeRef, c.longitude < 0 ? QStringLiteral("W") : QStringLiteral("E"));
    gps.insert(kCGImagePropertyGPSLongitude, std::fabs(c.longitude));
    gps.insert(kCGImagePropertyGPSDOP, location->horizontalAccuracy());
    if (!std::isnan(location->altitude())) {
        gps.insert(kCGImagePropertyGPSAltitudeRef, location->altitude() < 0 ? 1 : 0);
        gps.insert(kCGImagePropertyGPSAltitude, std::fabs(location->altitude()));
    }
    if (location->speed() >= 0) {
        gps.insert(kCGImagePropertyGPSSpeedRef, QStringLiteral("K"));
        gps.insert(kCGImagePropertyGPSSpeed, location->speed() * 3.6);
    }
    if (location->course() >= 0) {
        gps.insert(kCGImagePropertyGPSTrackRef, QStringLiteral("T"));
        gps.insert(kCGImagePropertyGPSTrack, location->course());
    }
    if (heading && heading->headingAccuracy >= 0) {
        const bool isTrue = heading->trueHeading >= 0;
        gps.insert(kCGImagePropertyGPSImgDirectionRef, isTrue ? QStringLiteral("T") : QStringLiteral("M"));
        gps.insert(kCGImagePropertyGPSImgDirection, isTrue ? heading->trueHeading : heading->magneticHeading);
    }
    return gps;
}

QList<std::shared_ptr<PHAsset>> sortArray(const QList<std::shared_ptr<PHAsset>>& assets, int sortOrderTag)
{
    if (sortOrderTag == 0)
        return assets;
    struct Item {
        std::shared_ptr<PHAsset> asset;
        bool dated;
        qint64 date;
    };
    std::vector<Item> items;
    items.reserve(std::size_t(assets.size()));
    for (const auto& asset : assets) {
        const QDateTime date = asset ? asset->creationDate() : QDateTime();
        items.push_back({asset, date.isValid(), date.isValid() ? date.toMSecsSinceEpoch() : 0});
    }
    const bool newestFirst = sortOrderTag == 1;
    std::stable_sort(items.begin(), items.end(), [newestFirst](const Item& a, const Item& b) {
        if (a.dated != b.dated)
            return a.dated;
        if (!a.dated || a.date == b.date)
            return false;
        return newestFirst ? a.date > b.date : a.date < b.date;
    });
    QList<std::shared_ptr<PHAsset>> sorted;
    sorted.reserve(assets.size());
    for (auto& item : items)
        sorted.append(std::move(item.asset));
    return sorted;
}

} // namespace PHAssetOV
