#pragma once

#include "platform/photos/CLLocation.h"

/// Degrees of latitude and longitude a region covers.
struct MKCoordinateSpan {
    double latitudeDelta = 0;
    double longitudeDelta = 0;
};

struct MKCoordinateRegion {
    CLLocationCoordinate2D center;
    MKCoordinateSpan span;
};

/// Metres per degree of latitude on the mean sphere.
inline constexpr double MKMetersPerDegreeLatitude = 111'195.08;

/// A region of the given north-south and east-west extent in metres around `center`.
MKCoordinateRegion MKCoordinateRegionMakeWithDistance(CLLocationCoordinate2D center, double latitudinalMeters,
                                                      double longitudinalMeters);
