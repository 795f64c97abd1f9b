#pragma once

#include <QDateTime>
#include <cmath>

/// A place on Earth as photo metadata records it. Negative accuracy, speed or course means
/// "not known"; an unknown altitude is NaN.
struct CLLocationCoordinate2D {
    double latitude = 0;
    double longitude = 0;
    friend bool operator==(const CLLocationCoordinate2D&, const CLLocationCoordinate2D&) = default;
};

class CLLocation {
public:
    CLLocation() = default;
    CLLocation(double latitude, double longitude) : m_coordinate{latitude, longitude} {}
    CLLocation(CLLocationCoordinate2D coordinate, double altitude, double horizontalAccuracy,
               double verticalAccuracy, double course, double speed, QDateTime timestamp)
        : m_coordinate(coordinate), m_altitude(altitude), m_horizontalAccuracy(horizontalAccuracy),
          m_verticalAccuracy(verticalAccuracy), m_course(course), m_speed(speed),
          m_timestamp(std::move(timestamp))
    {
    }

    CLLocationCoordinate2D coordinate() const { return m_coordinate; }
    double altitude() const { return m_altitude; }
    double horizontalAccuracy() const { return m_horizontalAccuracy; }
    double verticalAccuracy() const { return m_verticalAccuracy; }
    double course() const { return m_course; }
    double speed() const { return m_speed; }
    QDateTime timestamp() const { return m_timestamp; }

    /// A valid coordinate lies within ±90° latitude and ±180° longitude.
    static bool CLLocationCoordinate2DIsValid(CLLocationCoordinate2D c)
    {
        return std::isfinite(c.latitude) && std::isfinite(c.longitude) && std::fabs(c.latitude) <= 90.0
            && std::fabs(c.longitude) <= 180.0;
    }

private:
    CLLocationCoordinate2D m_coordinate;
    double m_altitude = NAN;
    double m_horizontalAccuracy = 0;
    double m_verticalAccuracy = -1;
    double m_course = -1;
    double m_speed = -1;
    QDateTime m_timestamp;
};

/// Which way the device pointed. A negative accuracy means the heading is not valid; a
/// negative true heading means only the magnetic one is known.
struct CLHeading {
    double magneticHeading = 0;
    double trueHeading = -1;
    double headingAccuracy = -1;
};
