#include "platform/services/MapPlaceIndex.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>
#include "LumoraBuildPaths.h"

namespace {

constexpr double earthRadiusKm = 6371.0088;
constexpr double nearestLimitKm = 50.0;
constexpr double kmPerDegree = earthRadiusKm * M_PI / 180.0;

bool inRing(const MapResource::Polygon& p, double lon, double lat)
{
    if (lon < p.minLongitude || lon > p.maxLongitude || lat < p.minLatitude || lat > p.maxLatitude)
        return false;
    // Even-odd crossing count along a ray towards +longitude.
    bool inside = false;
    const std::size_t n = p.pointCount();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = p.points[2 * i], yi = p.points[2 * i + 1];
        const double xj = p.points[2 * j], yj = p.points[2 * j + 1];
        if ((yi > lat) != (yj > lat) && lon < (xj - xi) * (lat - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside;
}

} // namespace

MapPlaceIndex::MapPlaceIndex(std::vector<MapResource::Place> places, std::vector<MapResource::Polygon> polygons)
    : m_places(std::move(places)), m_polygons(std::move(polygons))
{
    m_byPopulation.resize(m_places.size());
    std::iota(m_byPopulation.begin(), m_byPopulation.end(), 0u);
    std::stable_sort(m_byPopulation.begin(), m_byPopulation.end(),
                     [this](std::uint32_t a, std::uint32_t b) { return m_places[a].population > m_places[b].population; });

    // Counting sort of the places into their cells.
    constexpr int cells = 180 * 360;
    m_cellStart.assign(cells + 1, 0);
    for (const auto& p : m_places)
        ++m_cellStart[std::size_t(cellOf(p.latitude, p.longitude)) + 1];
    std::partial_sum(m_cellStart.begin(), m_cellStart.end(), m_cellStart.begin());
    m_cellPlaces.resize(m_places.size());
    std::vector<std::uint32_t> fill(m_cellStart.begin(), m_cellStart.end() - 1);
    for (std::uint32_t i = 0; i < m_places.size(); ++i)
        m_cellPlaces[fill[std::size_t(cellOf(m_places[i].latitude, m_places[i].longitude))]++] = i;
}

int MapPlaceIndex::cellOf(double latitude, double longitude)
{
    const int row = std::clamp(int(std::floor(latitude + 90.0)), 0, 179);
    const int column = std::clamp(int(std::floor(longitude + 180.0)), 0, 359);
    return row * 360 + column;
}

double MapPlaceIndex::coverRadiusKm(std::uint32_t population)
{
    // A city's built-up radius grows about with the square root of its people: some 6 km for
    // two million, 1 km for the smallest listed towns.
    return std::max(1.0, std::sqrt(double(population)) / 250.0);
}

double MapPlaceIndex::distanceKm(double lat1, double lon1, double lat2, double lon2)
{
    const double rad = M_PI / 180.0;
    const double dLat = (lat2 - lat1) * rad, dLon = (lon2 - lon1) * rad;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2)
        + std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * earthRadiusKm * std::asin(std::min(1.0, std::sqrt(a)));
}

MapLookupResult MapPlaceIndex::lookup(double latitude, double longitude) const
{
    MapLookupResult result;
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90 || std::fabs(longitude) > 180)
        return result;
    // Every cell that may hold a place within 50 km; the cover radii are all smaller.
    const double latReach = nearestLimitKm / kmPerDegree;
    const double cosLat = std::cos(std::min(89.0, std::fabs(latitude) + latReach) * M_PI / 180.0);
    const double lonReach = std::min(180.0, latReach / std::max(cosLat, 1e-6));
    const int row0 = std::clamp(int(std::floor(latitude - latReach + 90)), 0, 179);
    const int row1 = std::clamp(int(std::floor(latitude + latReach + 90)), 0, 179);
    const int col0 = int(std::floor(longitude - lonReach + 180));
    const int col1 = int(std::floor(longitude + lonReach + 180));
    const MapResource::Place* covering = nullptr;
    const MapResource::Place* nearest = nullptr;
    double nearestDistance = nearestLimitKm;
    for (int row = row0; row <= row1; ++row) {
        for (int c = col0; c <= std::min(col1, col0 + 359); ++c) {
            const int column = ((c % 360) + 360) % 360; // wraps across the antimeridian
            const int cell = row * 360 + column;
            for (std::uint32_t k = m_cellStart[std::size_t(cell)]; k < m_cellStart[std::size_t(cell) + 1]; ++k) {
                const auto& p = m_places[m_cellPlaces[k]];
                const double d = distanceKm(latitude, longitude, p.latitude, p.longitude);
                if (d <= coverRadiusKm(p.population) && (!covering || p.population > covering->population))
                    covering = &p;
                if (d <= nearestDistance) {
                    nearestDistance = d;
                    nearest = &p;
                }
            }
        }
    }
    result.place = covering ? covering : nearest;
    if (!result.place && isLand(latitude, longitude) == false)
        result.ocean = oceanName(latitude, longitude);
    return result;
}

std::optional<bool> MapPlaceIndex::isLand(double latitude, double longitude) const
{
    if (m_polygons.empty())
        return std::nullopt;
    bool land = false;
    for (const auto& p : m_polygons) {
        if (p.level == MapResource::Land && !land && inRing(p, longitude, latitude))
            land = true;
        else if (p.level == MapResource::Lake && inRing(p, longitude, latitude))
            return false;
    }
    return land;
}

QString MapPlaceIndex::oceanName(double latitude, double longitude)
{
    struct Box {
        double south, north, west, east;
        const char* name;
    };
    // Checked in order: seas first, then the oceans they open into. Rough on purpose: the
    // point is already known to be water and far from any town.
    static const Box table[] = {
        {66, 90, -180, 180, "Arctic Ocean"},
        {-90, -60, -180, 180, "Southern Ocean"},
        {30, 46, -6, 37, "Mediterranean Sea"},
        {40, 47, 27, 42, "Black Sea"},
        {12, 30, 32, 44, "Red Sea"},
        {18, 31, -98, -81, "Gulf of Mexico"},
        {9, 22, -85, -60, "Caribbean Sea"},
        {53, 66, 9, 31, "Baltic Sea"},
        {51, 62, -4, 9, "North Sea"},
        {-60, 66, -70, 20, "Atlantic Ocean"},
        {0, 66, -100, -70, "Atlantic Ocean"},
        {-60, 30, 20, 120, "Indian Ocean"},
        {-60, -10, 120, 147, "Indian Ocean"},
    };
    for (const Box& b : table)
        if (latitude >= b.south && latitude <= b.north && longitude >= b.west && longitude <= b.east)
            return QString::fromLatin1(b.name);
    return QStringLiteral("Pacific Ocean");
}

namespace {

std::mutex& sharedMutex()
{
    static std::mutex m;
    return m;
}

QString& sharedDirectory()
{
    static QString directory = QStringLiteral(LUMORA_RESOURCES_DIR "/Map");
    return directory;
}

std::shared_ptr<const MapResources>& sharedInstance()
{
    static std::shared_ptr<const MapResources> instance;
    return instance;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // The real files are a few hundred kilobytes; anything huge is not ours.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024 * 1024)
        return {};
    return file.readAll();
}

} // namespace

std::shared_ptr<const MapResources> MapResources::load(const QString& directory)
{
    auto resources = std::make_shared<MapResources>();
    const QDir dir(directory);
    std::vector<MapResource::Place> places;
    std::vector<MapResource::Polygon> polygons;
    resources->hasPlaces = MapResource::decodePlaces(readFile(dir.filePath(MapResource::placesFileName)), places);
    resources->hasShorelines = MapResource::decodePolygons(readFile(dir.filePath(MapResource::shorelinesFileName)), polygons);
    resources->reliefImage = readFile(dir.filePath(MapResource::reliefFileName));
    if (resources->hasPlaces || resources->hasShorelines)
        resources->index = std::make_shared<MapPlaceIndex>(std::move(places), std::move(polygons));
    return resources;
}

std::shared_ptr<const MapResources> MapResources::shared()
{
    std::lock_guard lock(sharedMutex());
    if (!sharedInstance())
        sharedInstance() = load(sharedDirectory());
    return sharedInstance();
}

void MapResources::setDirectory(const QString& directory)
{
    std::lock_guard lock(sharedMutex());
    sharedDirectory() = directory;
    sharedInstance().reset();
}

QString MapResources::directory()
{
    std::lock_guard lock(sharedMutex());
    return sharedDirectory();
}
