#pragma once

#include "platform/foundation/NSGeometry.h"
#include "platform/services/MKCoordinateRegion.h"

/// Web Mercator between coordinates and points of a view: `worldSize` points span the whole
/// world's width, the centre coordinate sits at the middle of the view. Points are y up, as the
/// map view's own; drawing converts them to widget rows once.
struct MKMapCamera {
    /// Latitudes beyond this are off the square Mercator world; positions there are clamped.
    static constexpr double maxLatitude = 85.0511287798066;
    static constexpr double minWorldSize = 256;
    static constexpr double maxWorldSize = 256.0 * (1 << 21);

    CLLocationCoordinate2D center;
    double worldSize = 256.0 * (1 << 16);
    NSSize size;

    /// World fractions, x east from the antimeridian, y north from the south edge (0…1).
    static double worldX(double longitude);
    static double worldY(double latitude);
    static double latitudeForWorldY(double y);

    NSPoint pointForCoordinate(CLLocationCoordinate2D coordinate) const;
    CLLocationCoordinate2D coordinateForPoint(NSPoint point) const;
    /// Ground metres one point covers at the centre.
    double metersPerPoint() const;
    /// The region the view shows.
    MKCoordinateRegion region() const;
    /// The world size at which `region` just fits the view.
    double worldSizeFitting(const MKCoordinateRegion& region) const;
};
