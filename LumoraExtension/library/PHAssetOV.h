#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

class CLLocation;
struct CLHeading;
class PHAsset;

/// What the program adds to every asset, file or library photo, beside the rating and flag of
/// the metadata store (AssetMetadataManager.h): the rating texts, the GPS dictionary of an
/// image being written and the date sort of library assets.
namespace PHAssetOV {

/// 0 "", 1 to 5 that many "★"; anything else, -1 (rejected) included, "X".
QString trimmedRatingString(qint64 rating);
/// 0 "", 1 "★", 2 to 5 "2★" … "5★"; anything else "X".
QString shortRatingString(qint64 rating);
/// 0 "", 1 "★", 2 to 5 "2" … "5"; anything else "X".
QString oneCharRatingString(qint64 rating);

/// The "{GPS}" dictionary of the image properties for a location and an optional heading;
/// empty without a location. Speed is written in km/h; unknown (negative) speed, course and
/// heading accuracy and a NaN altitude leave their keys out.
QVariantMap GPSDictionaryForLocation(const std::optional<CLLocation>& location, const CLHeading* heading);

/// Library assets sorted for a sort-order tag: tag 0 keeps the given (album) order, 1 sorts by
/// creation date newest first, any other tag oldest first. Equal dates keep their given order;
/// assets without a date come after every dated one, in their given order.
QList<std::shared_ptr<PHAsset>> sortArray(const QList<std::shared_ptr<PHAsset>>& assets, int sortOrderTag);

} // namespace PHAssetOV
