#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

/// The map's compact resource files, written by the build-time generator and read by the map
/// and the geocoder. Little-endian, with a magic and a version so that a damaged or foreign
/// file is refused as a whole rather than half-read.
namespace MapResource {

/// One populated place.
struct Place {
    float latitude = 0;
    float longitude = 0;
    std::uint32_t population = 0;
    QString name;
    QString region;
    QString country;
};

/// Polygon levels as the shoreline data numbers them.
enum PolygonLevel : std::uint8_t { Land = 1, Lake = 2 };

/// One closed ring, in degrees, with its bounding box for quick rejection.
struct Polygon {
    std::uint8_t level = Land;
    float minLongitude = 0, minLatitude = 0, maxLongitude = 0, maxLatitude = 0;
    /// Longitude, latitude pairs.
    std::vector<float> points;
    std::size_t pointCount() const { return points.size() / 2; }
};

inline constexpr const char* placesFileName = "Places.lmplaces";
inline constexpr const char* shorelinesFileName = "Shorelines.lmshore";
inline constexpr const char* reliefFileName = "Relief.png";

QByteArray encodePlaces(const std::vector<Place>& places);
/// False (with the reason) for a truncated, foreign or inconsistent file; `places` is then empty.
bool decodePlaces(const QByteArray& data, std::vector<Place>& places, QString* error = nullptr);

QByteArray encodePolygons(const std::vector<Polygon>& polygons);
bool decodePolygons(const QByteArray& data, std::vector<Polygon>& polygons, QString* error = nullptr);

} // namespace MapResource
