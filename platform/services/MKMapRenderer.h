#pragma once

#include "platform/services/MKMapCamera.h"

#include <memory>
#include <QRectF>
#include <vector>

class MapResources;
class QPainter;

enum MKMapType : int { MKMapTypeStandard = 0, MKMapTypeSatellite = 1, MKMapTypeHybrid = 2 };

/// Draws the offline map into a painter whose coordinates are the view's widget points
/// (y down). Without usable resources it draws the fall-back: the graticule, the pins and the
/// centre written out.
namespace MKMapRenderer {

/// Views narrower than this many metres show no land or water: the crude shorelines are
/// about 25 km apart at their finest, and would put a beach photo at sea.
inline constexpr double shorelineResolutionMeters = 25'000;

/// Colours the tests look for.
inline constexpr unsigned waterColor = 0xffa9cbe3;
inline constexpr unsigned landColor = 0xffefeadc;
inline constexpr unsigned unresolvedColor = 0xfff2efe6;
inline constexpr unsigned pinColor = 0xffe0322d;

/// Paints the map. No text covers other text, the scale bar or a pin; `boxes`, when given,
/// gets the rectangles (widget coordinates, y down) of everything placed that way.
void paint(QPainter& painter, const MKMapCamera& camera, MKMapType type,
           const std::vector<CLLocationCoordinate2D>& pins, const std::shared_ptr<const MapResources>& resources,
           std::vector<QRectF>* boxes = nullptr);

/// The graticule step in degrees for a view spanning `degrees`: three to eight lines across.
double graticuleStep(double degrees);
/// A round scale-bar length in metres of at most `maxMeters` (1, 2 or 5 times a power of ten).
double scaleBarMeters(double maxMeters);
QString scaleBarLabel(double meters);

} // namespace MKMapRenderer
