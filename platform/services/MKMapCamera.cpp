#include "platform/services/MKMapCamera.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double earthCircumference = 2 * M_PI * 6378137.0;
}

MKCoordinateRegion MKCoordinateRegionMakeWithDistance(CLLocationCoordinate2D center, double latitudinalMeters,
                                                      double longitudinalMeters)
{
    const double cosLat = std::max(1e-6, std::cos(center.latitude * M_PI / 180.0));
    return {center, {latitudinalMeters / MKMetersPerDegreeLatitude, std::min(360.0, longitudinalMeters / (MKMetersPerDegreeLatitude * cosLat))}};
}

double MKMapCamera::worldX(double longitude)
{
    return (longitude + 180.0) / 360.0;
}

double MKMapCamera::worldY(double latitude)
{
    const double phi = std::clamp(latitude, -maxLatitude, maxLatitude) * M_PI / 180.0;
    return 0.5 + std::log(std::tan(M_PI / 4 + phi / 2)) / (2 * M_PI);
}

double MKMapCamera::latitudeForWorldY(double y)
{
    return std::atan(std::sinh((y - 0.5) * 2 * M_PI)) * 180.0 / M_PI;
}

NSPoint MKMapCamera::pointForCoordinate(CLLocationCoordinate2D c) const
{
    double dx = worldX(c.longitude) - worldX(center.longitude);
    // The nearer copy of the world: a pin east of the antimeridian shows beside a view west of it.
    dx -= std::round(dx);
    return {size.width / 2 + dx * worldSize, size.height / 2 + (worldY(c.latitude) - worldY(center.latitude)) * worldSize};
}

CLLocationCoordinate2D MKMapCamera::coordinateForPoint(NSPoint p) const
{
    const double x = worldX(center.longitude) + (p.x - size.width / 2) / worldSize;
    const double y = std::clamp(worldY(center.latitude) + (p.y - size.height / 2) / worldSize, 0.0, 1.0);
    double longitude = x * 360.0 - 180.0;
    longitude = std::remainder(longitude, 360.0);
    return {latitudeForWorldY(y), longitude};
}

double MKMapCamera::metersPerPoint() const
{
    return earthCircumference * std::cos(std::clamp(center.latitude, -maxLatitude, maxLatitude) * M_PI / 180.0) / worldSize;
}

MKCoordinateRegion MKMapCamera::region() const
{
    const CLLocationCoordinate2D top = coordinateForPoint({size.width / 2, size.height});
    const CLLocationCoordinate2D bottom = coordinateForPoint({size.width / 2, 0});
    return {center, {top.latitude - bottom.latitude, std::min(360.0, size.width / worldSize * 360.0)}};
}

double MKMapCamera::worldSizeFitting(const MKCoordinateRegion& r) const
{
    const double lonDelta = std::clamp(r.span.longitudeDelta, 1e-9, 360.0);
    const double halfLat = std::clamp(r.span.latitudeDelta, 1e-9, 180.0) / 2;
    const double dy = std::max(1e-12, worldY(r.center.latitude + halfLat) - worldY(r.center.latitude - halfLat));
    const double fit = std::min(size.width * 360.0 / lonDelta, size.height / dy);
    return std::clamp(fit, minWorldSize, maxWorldSize);
}
