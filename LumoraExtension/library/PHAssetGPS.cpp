#include "LumoraExtension/library/PHAssetGPS.h"

#include "platform/imageio/CGImageProperties.h"

#include <cmath>

QVariantMap PHAssetOV::GPSDictionaryForLocation(const std::optional<CLLocation>& location, std::optional<double> heading)
{
    if (!location || !CLLocation::CLLocationCoordinate2DIsValid(location->coordinate()))
        return {};
    const CLLocationCoordinate2D c = location->coordinate();
    QVariantMap gps;
    gps.insert(kCGImagePropertyGPSVersion, QStringLiteral("2.3.0.0"));
    gps.insert(kCGImagePropertyGPSLatitude, std::fabs(c.latitude));
    gps.insert(kCGImagePropertyGPSLatitudeRef, c.latitude < 0 ? QStringLiteral("S") : QStringLiteral("N"));
    gps.insert(kCGImagePropertyGPSLongitude, std::fabs(c.longitude));
    gps.insert(kCGImagePropertyGPSLongitudeRef, c.longitude < 0 ? QStringLiteral("W") : QStringLiteral("E"));
    if (std::isfinite(location->altitude())) {
        gps.insert(kCGImagePropertyGPSAltitude, std::fabs(location->altitude()));
        gps.insert(kCGImagePropertyGPSAltitudeRef, location->altitude() < 0 ? 1 : 0);
    }
    if (heading && std::isfinite(*heading)) {
        gps.insert(kCGImagePropertyGPSImgDirection, *heading);
        gps.insert(kCGImagePropertyGPSImgDirectionRef, QStringLiteral("T"));
    }
    return gps;
}
