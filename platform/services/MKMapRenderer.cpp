#include "platform/services/MKMapRenderer.h"

#include "platform/services/MapPlaceIndex.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace MKMapRenderer {
namespace {

/// View points to widget points: the one place the y axis turns over.
QPointF toWidget(const MKMapCamera& camera, NSPoint p)
{
    return {p.x, camera.size.height - p.y};
}

/// The relief raster re-projected to Web Mercator once per loaded resources.
QImage mercatorRelief(const std::shared_ptr<const MapResources>& resources)
{
    static std::mutex mutex;
    static std::weak_ptr<const MapResources> cachedFor;
    static QImage cached;
    std::lock_guard lock(mutex);
    if (cachedFor.lock() == resources)
        return cached;
    cachedFor = resources;
    cached = QImage();
    const QImage source = QImage::fromData(resources->reliefImage).convertToFormat(QImage::Format_RGB32);
    if (source.isNull() || source.width() < 2 || source.height() < 2)
        return cached;
    const int size = source.width();
    QImage out(size, size, QImage::Format_RGB32);
    for (int row = 0; row < size; ++row) {
        const double latitude = MKMapCamera::latitudeForWorldY(1.0 - (row + 0.5) / size);
        const int sourceRow = std::clamp(int((90.0 - latitude) / 180.0 * source.height()), 0, source.height() - 1);
        std::copy_n(reinterpret_cast<const QRgb*>(source.constScanLine(sourceRow)), std::min(size, source.width()),
                    reinterpret_cast<QRgb*>(out.scanLine(row)));
    }
    cached = out;
    return cached;
}

/// Horizontal copies of the world that the view overlaps, as offsets in points.
std::vector<double> worldCopies(const MKMapCamera& camera)
{
    const double left = camera.size.width / 2 - MKMapCamera::worldX(camera.center.longitude) * camera.worldSize;
    std::vector<double> offsets;
    for (int k = -2; k <= 2; ++k) {
        const double x0 = left + k * camera.worldSize;
        if (x0 < camera.size.width && x0 + camera.worldSize > 0)
            offsets.push_back(k * camera.worldSize);
    }
    return offsets;
}

/// The world-fraction rectangle the view covers (y up).
struct WorldBounds {
    double x0, x1, y0, y1;
};

WorldBounds visibleWorld(const MKMapCamera& camera)
{
    const double cx = MKMapCamera::worldX(camera.center.longitude), cy = MKMapCamera::worldY(camera.center.latitude);
    const double hw = camera.size.width / 2 / camera.worldSize, hh = camera.size.height / 2 / camera.worldSize;
    return {cx - hw, cx + hw, cy - hh, cy + hh};
}

void drawPolygons(QPainter& painter, const MKMapCamera& camera, const MapPlaceIndex& index, std::uint8_t level, QColor color)
{
    const WorldBounds view = visibleWorld(camera);
    const double cx = MKMapCamera::worldX(camera.center.longitude), cy = MKMapCamera::worldY(camera.center.latitude);
    const auto copies = worldCopies(camera);
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    std::vector<QPointF> ring;
    for (const auto& polygon : index.polygons()) {
        if (polygon.level != level)
            continue;
        const double py0 = MKMapCamera::worldY(polygon.minLatitude), py1 = MKMapCamera::worldY(polygon.maxLatitude);
        if (py1 < view.y0 || py0 > view.y1)
            continue;
        for (double offset : copies) {
            const double shift = offset / camera.worldSize;
            const double px0 = MKMapCamera::worldX(polygon.minLongitude) + shift, px1 = MKMapCamera::worldX(polygon.maxLongitude) + shift;
            if (px1 < view.x0 || px0 > view.x1)
                continue;
            ring.clear();
            for (std::size_t i = 0; i < polygon.pointCount(); ++i) {
                const double x = (MKMapCamera::worldX(polygon.points[2 * i]) + shift - cx) * camera.worldSize + camera.size.width / 2;
                const double y = (MKMapCamera::worldY(polygon.points[2 * i + 1]) - cy) * camera.worldSize + camera.size.height / 2;
                ring.emplace_back(x, camera.size.height - y);
            }
            path.addPolygon(QPolygonF(QList<QPointF>(ring.begin(), ring.end())));
        }
    }
    painter.fillPath(path, color);
}

QString degreeLabel(double value, bool latitude, double step)
{
    const int decimals = step >= 1 ? 0 : std::min(4, int(std::ceil(-std::log10(step) - 1e-9)));
    const QChar hemisphere = latitude ? (value < 0 ? u'S' : u'N') : (value < 0 ? u'W' : u'E');
    if (std::fabs(value) < 1e-9 || (!latitude && std::fabs(std::fabs(value) - 180) < 1e-9))
        return QString::number(std::fabs(value), 'f', decimals) + u'°';
    return QString::number(std::fabs(value), 'f', decimals) + u'°' + hemisphere;
}

/// Draws `text` with its baseline at `at` unless its box meets one already taken; answers
/// whether it was drawn.
bool drawLabel(QPainter& painter, const QPointF& at, const QString& text, std::vector<QRectF>* taken)
{
    const QFontMetricsF metrics(painter.font());
    const QRectF box(at.x(), at.y() - metrics.ascent(), metrics.horizontalAdvance(text), metrics.height());
    if (std::any_of(taken->begin(), taken->end(), [&](const QRectF& r) { return r.intersects(box.adjusted(-2, -1, 2, 1)); }))
        return false;
    taken->push_back(box);
    painter.drawText(at, text);
    return true;
}

void drawGraticule(QPainter& painter, const MKMapCamera& camera, std::vector<QRectF>* taken)
{
    const CLLocationCoordinate2D topLeft = camera.coordinateForPoint({0, camera.size.height});
    const CLLocationCoordinate2D bottomLeft = camera.coordinateForPoint({0, 0});
    const double lonSpan = std::min(360.0, camera.size.width / camera.worldSize * 360.0);
    const double latSpan = topLeft.latitude - bottomLeft.latitude;
    const double step = graticuleStep(std::max(lonSpan, latSpan));
    painter.setPen(QPen(QColor(90, 100, 110, 110), 0.75));
    QFont font = painter.font();
    font.setPixelSize(9);
    painter.setFont(font);
    const QColor labelColor(60, 66, 72);
    // Meridians.
    const double westLon = camera.center.longitude - lonSpan / 2;
    for (double lon = std::ceil(westLon / step) * step; lon <= westLon + lonSpan + 1e-9; lon += step) {
        const double x = camera.size.width / 2 + (lon - camera.center.longitude) / 360.0 * camera.worldSize;
        painter.drawLine(QPointF(x, 0), QPointF(x, camera.size.height));
        painter.save();
        painter.setPen(labelColor);
        drawLabel(painter, QPointF(x + 2, 10), degreeLabel(std::remainder(lon, 360.0), false, step), taken);
        painter.restore();
    }
    // Parallels.
    for (double lat = std::ceil(bottomLeft.latitude / step) * step; lat <= topLeft.latitude + 1e-9; lat += step) {
        const double y = camera.size.height - camera.pointForCoordinate({lat, camera.center.longitude}).y;
        painter.drawLine(QPointF(0, y), QPointF(camera.size.width, y));
        painter.save();
        painter.setPen(labelColor);
        drawLabel(painter, QPointF(2, y - 2), degreeLabel(lat, true, step), taken);
        painter.restore();
    }
}

void drawPlaces(QPainter& painter, const MKMapCamera& camera, const MapPlaceIndex& index, std::vector<QRectF>* placed)
{
    std::vector<QRectF>& taken = *placed;
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const std::size_t reserved = taken.size();
    constexpr int maxLabels = 14;
    const auto& places = index.places();
    // Cull in degrees first: projecting all places costs more than the whole rest of a paint.
    const double south = camera.coordinateForPoint({0, 0}).latitude;
    const double north = camera.coordinateForPoint({0, camera.size.height}).latitude;
    const double halfSpan = std::min(180.0, camera.size.width / camera.worldSize * 180.0);
    for (std::uint32_t i : index.placesByPopulation()) {
        const auto& place = places[i];
        if (place.latitude < south || place.latitude > north
            || std::fabs(std::remainder(place.longitude - camera.center.longitude, 360.0)) > halfSpan)
            continue;
        const QPointF at = toWidget(camera, camera.pointForCoordinate({place.latitude, place.longitude}));
        if (at.x() < 0 || at.y() < 0 || at.x() > camera.size.width || at.y() > camera.size.height)
            continue;
        const QRectF label(at.x() + 4, at.y() - metrics.ascent() / 2 - 1, metrics.horizontalAdvance(place.name) + 2, metrics.height());
        if (std::any_of(taken.begin(), taken.end(), [&](const QRectF& r) { return r.intersects(label.adjusted(-3, -1, 3, 1)); }))
            continue;
        taken.push_back(label);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(40, 40, 40));
        painter.drawEllipse(at, 2, 2);
        painter.setPen(QColor(255, 255, 255, 200));
        painter.drawText(label.topLeft() + QPointF(1.5, metrics.ascent() + 0.5), place.name);
        painter.setPen(QColor(30, 30, 30));
        painter.drawText(label.topLeft() + QPointF(1, metrics.ascent()), place.name);
        if (int(taken.size() - reserved) >= maxLabels)
            break;
    }
}

/// Where the scale bar and its text go: the bottom left corner.
QRectF scaleBarArea(const MKMapCamera& camera, double* meters, double* length)
{
    const double mpp = camera.metersPerPoint();
    *meters = scaleBarMeters(mpp * camera.size.width / 4);
    *length = *meters / mpp;
    QFont font;
    font.setPixelSize(9);
    const double text = QFontMetricsF(font).horizontalAdvance(scaleBarLabel(*meters));
    return QRectF(6, camera.size.height - 22, std::max(*length, text + 4) + 4, 16);
}

void drawScaleBar(QPainter& painter, const MKMapCamera& camera)
{
    double meters = 0, length = 0;
    scaleBarArea(camera, &meters, &length);
    const QPointF origin(8, camera.size.height - 8);
    painter.setPen(QPen(QColor(30, 30, 30), 1.5));
    painter.drawLine(origin, origin + QPointF(length, 0));
    painter.drawLine(origin, origin + QPointF(0, -4));
    painter.drawLine(origin + QPointF(length, 0), origin + QPointF(length, -4));
    QFont font = painter.font();
    font.setPixelSize(9);
    painter.setFont(font);
    painter.drawText(origin + QPointF(2, -4), scaleBarLabel(meters));
}

void drawPin(QPainter& painter, QPointF tip)
{
    // A drop pin whose tip, a filled dot, stands on the position itself.
    painter.setPen(QPen(QColor(90, 20, 20), 1.5));
    painter.drawLine(tip, tip + QPointF(0, -14));
    painter.setPen(QPen(QColor(120, 20, 20), 1));
    painter.setBrush(QColor::fromRgba(pinColor));
    painter.drawEllipse(tip + QPointF(0, -18), 6, 6);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(tip, 2.5, 2.5);
}

} // namespace

double graticuleStep(double degrees)
{
    static const double steps[] = {30, 10, 5, 2, 1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001, 0.0005, 0.0002, 0.0001};
    for (double step : steps)
        if (degrees / step >= 3)
            return step;
    return steps[std::size(steps) - 1];
}

double scaleBarMeters(double maxMeters)
{
    if (!(maxMeters > 0))
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(maxMeters)));
    for (double factor : {5.0, 2.0, 1.0})
        if (factor * power <= maxMeters)
            return factor * power;
    return power;
}

QString scaleBarLabel(double meters)
{
    return meters >= 1000 ? QString::number(meters / 1000, 'g', 4) + QStringLiteral(" km")
                          : QString::number(meters, 'g', 4) + QStringLiteral(" m");
}

void paint(QPainter& painter, const MKMapCamera& camera, MKMapType type, const std::vector<CLLocationCoordinate2D>& pins,
           const std::shared_ptr<const MapResources>& resources, std::vector<QRectF>* boxes)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(0, 0, camera.size.width, camera.size.height);
    const MapPlaceIndex* index = resources ? resources->index.get() : nullptr;
    const bool shorelines = index && resources->hasShorelines;
    const bool resolved = camera.metersPerPoint() * camera.size.width > shorelineResolutionMeters;
    bool drewBase = false;
    if (type != MKMapTypeStandard && resources) {
        const QImage relief = mercatorRelief(resources);
        if (!relief.isNull()) {
            const double s = relief.width();
            for (double offset : worldCopies(camera)) {
                const double left = camera.size.width / 2 - MKMapCamera::worldX(camera.center.longitude) * camera.worldSize + offset;
                const double top = camera.size.height / 2 - (1.0 - MKMapCamera::worldY(camera.center.latitude)) * camera.worldSize;
                // Only the visible part of the raster, so deep zooms scale a few source pixels.
                const QRectF target = area.intersected(QRectF(left, top, camera.worldSize, camera.worldSize));
                if (target.isEmpty())
                    continue;
                const QRectF source((target.left() - left) / camera.worldSize * s, (target.top() - top) / camera.worldSize * s,
                                    target.width() / camera.worldSize * s, target.height() / camera.worldSize * s);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawImage(target, relief, source);
            }
            drewBase = true;
        }
    }
    if (!drewBase) {
        if (shorelines && resolved) {
            painter.fillRect(area, QColor::fromRgba(waterColor));
            drawPolygons(painter, camera, *index, MapResource::Land, QColor::fromRgba(landColor));
            drawPolygons(painter, camera, *index, MapResource::Lake, QColor::fromRgba(waterColor));
        } else {
            painter.fillRect(area, QColor::fromRgba(unresolvedColor));
        }
    }
    // Labels never cover one another, the scale bar or a pin: what comes first keeps its place.
    std::vector<QRectF> taken;
    if (index) {
        double meters = 0, length = 0;
        taken.push_back(scaleBarArea(camera, &meters, &length));
    }
    for (const auto& pin : pins) {
        const QPointF tip = toWidget(camera, camera.pointForCoordinate(pin));
        taken.push_back(QRectF(tip.x() - 8, tip.y() - 26, 16, 30));
    }
    drawGraticule(painter, camera, &taken);
    if (index && resources->hasPlaces)
        drawPlaces(painter, camera, *index, &taken);
    if (boxes)
        *boxes = taken;
    if (index)
        drawScaleBar(painter, camera);
    for (const auto& pin : pins)
        drawPin(painter, toWidget(camera, camera.pointForCoordinate(pin)));
    if (!index) {
        // The fall-back says where the map would be.
        QFont font = painter.font();
        font.setPixelSize(11);
        painter.setFont(font);
        painter.setPen(QColor(40, 40, 40));
        const QString text = degreeLabel(camera.center.latitude, true, 0.0001) + QStringLiteral("  ")
            + degreeLabel(camera.center.longitude, false, 0.0001);
        painter.drawText(area.adjusted(4, 4, -4, -6), Qt::AlignBottom | Qt::AlignHCenter, text);
    }
    painter.restore();
}

} // namespace MKMapRenderer
