#pragma once

#include "platform/services/MapResourceFormat.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

/// What the reverse lookup found: a place, or at sea an ocean's name.
struct MapLookupResult {
    const MapResource::Place* place = nullptr;
    QString ocean;
    bool isEmpty() const { return !place && ocean.isEmpty(); }
};

/// The places and shorelines, indexed for the reverse lookup and for drawing. Immutable once
/// built, so one instance serves every thread.
class MapPlaceIndex {
public:
    MapPlaceIndex(std::vector<MapResource::Place> places, std::vector<MapResource::Polygon> polygons);

    /// The most populous place whose radius (growing with population) covers the point, else
    /// the nearest place within 50 km, else at sea the ocean's name, else nothing.
    MapLookupResult lookup(double latitude, double longitude) const;

    /// Land minus lakes; nullopt when the shorelines are not loaded.
    std::optional<bool> isLand(double latitude, double longitude) const;

    const std::vector<MapResource::Place>& places() const { return m_places; }
    const std::vector<MapResource::Polygon>& polygons() const { return m_polygons; }
    /// Place indices by population, largest first: labels are drawn in this order.
    const std::vector<std::uint32_t>& placesByPopulation() const { return m_byPopulation; }

    /// The radius in kilometres within which a place of this population names a point.
    static double coverRadiusKm(std::uint32_t population);
    static double distanceKm(double lat1, double lon1, double lat2, double lon2);
    /// The ocean our small table gives a point known to be at sea.
    static QString oceanName(double latitude, double longitude);

private:
    static int cellOf(double latitude, double longitude);
    std::vector<MapResource::Place> m_places;
    std::vector<MapResource::Polygon> m_polygons;
    std::vector<std::uint32_t> m_byPopulation;
    // One-degree cells, 180 rows × 360 columns, each a range into m_cellPlaces.
    std::vector<std::uint32_t> m_cellStart;
    std::vector<std::uint32_t> m_cellPlaces;
};

/// The map resources as loaded from their folder. A missing or damaged file leaves its part
/// out (`index` null without places); the map then draws its fall-back.
class MapResources {
public:
    /// The shared instance for the folder in use, loaded on first use (thread-safe).
    static std::shared_ptr<const MapResources> shared();
    /// Points the shared instance at another folder (tests, a relocated install); the next
    /// shared() loads afresh.
    static void setDirectory(const QString& directory);
    static QString directory();

    static std::shared_ptr<const MapResources> load(const QString& directory);

    std::shared_ptr<const MapPlaceIndex> index;
    bool hasPlaces = false;
    bool hasShorelines = false;
    /// The shaded relief, as the encoded image file (decoded by the map on first use).
    QByteArray reliefImage;
};
