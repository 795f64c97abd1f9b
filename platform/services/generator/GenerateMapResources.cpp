// Turns Debian's shoreline shapefiles, shaded-relief raster and place list into the map's own
// compact resource files. Usage: GenerateMapResources <data dir> <output dir>.
// GLib first: its headers use names that Qt's keyword macros would rewrite.
#include <geonames.h>
#include <shapefil.h>

#include "platform/services/MapResourceFormat.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>

namespace {

// QSaveFile writes to a temporary file and replaces the target only in commit(). After a failed
// open or a short write commit() is not reached, so an earlier file at the path stays as it was.
bool writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

/// Every ring of a polygon shapefile, as polygons of one level.
bool readRings(const QString& path, std::uint8_t level, std::vector<MapResource::Polygon>& out)
{
    SHPHandle handle = SHPOpen(QFile::encodeName(path).constData(), "rb");
    if (!handle) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return false;
    }
    int count = 0, type = 0;
    double minBound[4], maxBound[4];
    SHPGetInfo(handle, &count, &type, minBound, maxBound);
    for (int i = 0; i < count; ++i) {
        SHPObject* shape = SHPReadObject(handle, i);
        // A record that cannot be read is left out; the others are still converted.
        if (!shape)
            continue;
        // A shape without a part table is treated as one ring over all its vertices, hence at
        // least one pass.
        for (int part = 0; part < std::max(1, shape->nParts); ++part) {
            const int begin = shape->nParts > 0 ? shape->panPartStart[part] : 0;
            // A part ends where the next begins, and the last at the vertex count: starts 0 and 5
            // with 12 vertices give the rings 0–4 and 5–11.
            const int end = shape->nParts > part + 1 ? shape->panPartStart[part + 1] : shape->nVertices;
            // Fewer than three points enclose no area, and decodePolygons refuses the whole file
            // over a single such ring.
            if (end - begin < 3)
                continue;
            MapResource::Polygon polygon;
            polygon.level = level;
            // The box starts inside out, so the first vertex sets all four sides.
            polygon.minLongitude = polygon.minLatitude = 1e9f;
            polygon.maxLongitude = polygon.maxLatitude = -1e9f;
            for (int v = begin; v < end; ++v) {
                // Some rings run a little past the antimeridian; the map wraps, so clamping
                // costs only a sliver at ±180°.
                const float lon = float(std::clamp(shape->padfX[v], -180.0, 180.0));
                // Clamping also keeps each point within the range decodePolygons accepts. The box
                // below is built from the same clamped floats, so it fits the stored points
                // exactly.
                const float lat = float(std::clamp(shape->padfY[v], -90.0, 90.0));
                polygon.points.push_back(lon);
                polygon.points.push_back(lat);
                polygon.minLongitude = std::min(polygon.minLongitude, lon);
                polygon.maxLongitude = std::max(polygon.maxLongitude, lon);
                polygon.minLatitude = std::min(polygon.minLatitude, lat);
                polygon.maxLatitude = std::max(polygon.maxLatitude, lat);
            }
            out.push_back(std::move(polygon));
        }
        // Each shape read is released here; its vertices have been copied into the polygons by
        // now.
        SHPDestroyObject(shape);
    }
    SHPClose(handle);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Wrong usage exits with 2, a failed step with 1, so a build script can tell them apart.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <data dir> <output dir>\n", argv[0]);
        return 2;
    }
    const QString dataDir = QFile::decodeName(argv[1]);
    const QDir outDir(QFile::decodeName(argv[2]));
    if (!QDir().mkpath(outDir.path()))
        return 1;

    std::vector<MapResource::Polygon> polygons;
    // Both calls append to one list, land first, and the level tells the rings apart. If either
    // source cannot be opened, no shoreline file is written.
    if (!readRings(dataDir + "/shapefiles/gshhs/c/GSHHS_c_L1.shp", MapResource::Land, polygons)
        || !readRings(dataDir + "/shapefiles/gshhs/l/GSHHS_l_L2.shp", MapResource::Lake, polygons))
        return 1;
    if (!writeAtomically(outDir.filePath(MapResource::shorelinesFileName), MapResource::encodePolygons(polygons)))
        return 1;

    QFile relief(dataDir + "/raster/natural_earth/50-natural-earth-1-downsampled.png");
    // The image is copied byte for byte, without being decoded.
    if (!relief.open(QIODevice::ReadOnly) || !writeAtomically(outDir.filePath(MapResource::reliefFileName), relief.readAll()))
        return 1;

    std::vector<MapResource::Place> places;
    const int cityCount = geonames_get_n_cities();
    // A negative count would turn into an enormous size here; clamped to 0 it reserves nothing,
    // and the loop below does not run.
    places.reserve(std::size_t(std::max(0, cityCount)));
    for (int i = 0; i < cityCount; ++i) {
        GeonamesCity* city = geonames_get_city(i);
        if (!city)
            continue;
        MapResource::Place place;
        place.latitude = float(geonames_city_get_latitude(city));
        place.longitude = float(geonames_city_get_longitude(city));
        place.population = geonames_city_get_population(city);
        place.name = QString::fromUtf8(geonames_city_get_name(city));
        place.region = QString::fromUtf8(geonames_city_get_state(city));
        place.country = QString::fromUtf8(geonames_city_get_country(city));
        // Freed only after the texts are taken: fromUtf8 copies them, so the place keeps nothing
        // that belongs to the city.
        geonames_city_free(city);
        places.push_back(std::move(place));
    }
    // Covers a count of zero as well as cities that all came back null. Stopping here leaves an
    // existing place file untouched rather than replacing it with an empty one.
    if (places.empty()) {
        std::fprintf(stderr, "no places found\n");
        return 1;
    }
    if (!writeAtomically(outDir.filePath(MapResource::placesFileName), MapResource::encodePlaces(places)))
        return 1;
    std::printf("%zu polygons, %zu places\n", polygons.size(), places.size());
    return 0;
}
