#pragma once

#include "platform/photos/CLLocation.h"

#include <QVariantMap>
#include <optional>

namespace PHAssetOV {
/// The "{GPS}" dictionary of image properties for a location (version "2.3.0.0"): latitude and
/// longitude as positive degrees with their "N"/"S" and "E"/"W" references, the altitude when
/// known, and the heading as the image direction when one is given. Empty without a location
/// or for an invalid coordinate.
QVariantMap GPSDictionaryForLocation(const std::optional<CLLocation>& location, std::optional<double> heading);
} // namespace PHAssetOV
