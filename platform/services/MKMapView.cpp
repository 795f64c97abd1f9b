#include "platform/services/MKMapView.h"

#include "platform/appkit/NSEvent.h"
#include "platform/services/MKPointAnnotation.h"
#include "platform/services/MapPlaceIndex.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

MKMapView::MKMapView(const NSRect& frame) : NSView(frame)
{
    m_camera.size = frame.size;
}

MKMapView::~MKMapView() = default;

void MKMapView::setMapType(MKMapType type)
{
    if (m_mapType == type)
        return;
    m_mapType = type;
    setNeedsDisplay(true);
}

void MKMapView::setCenterCoordinate(CLLocationCoordinate2D coordinate, bool)
{
    if (!CLLocation::CLLocationCoordinate2DIsValid(coordinate))
        return;
    coordinate.latitude = std::clamp(coordinate.latitude, -MKMapCamera::maxLatitude, MKMapCamera::maxLatitude);
    m_camera.center = coordinate;
    if (m_pendingRegion)
        m_pendingRegion->center = coordinate;
    setNeedsDisplay(true);
}

MKMapCamera MKMapView::camera() const
{
    MKMapCamera camera = m_camera;
    camera.size = bounds().size;
    return camera;
}

MKCoordinateRegion MKMapView::region() const
{
    return camera().region();
}

namespace {
bool hasSize(const NSSize& size) { return size.width >= 1 && size.height >= 1; }
} // namespace

MKCoordinateRegion MKMapView::regionThatFits(const MKCoordinateRegion& region) const
{
    // Without a size there is nothing to fit to yet: the region stands as asked.
    if (!hasSize(bounds().size))
        return region;
    MKMapCamera fitted = camera();
    fitted.center = region.center;
    fitted.worldSize = fitted.worldSizeFitting(region);
    return fitted.region();
}

void MKMapView::setRegion(const MKCoordinateRegion& region, bool animated)
{
    if (!CLLocation::CLLocationCoordinate2DIsValid(region.center) || !std::isfinite(region.span.latitudeDelta)
        || !std::isfinite(region.span.longitudeDelta))
        return;
    m_pendingRegion.reset();
    setCenterCoordinate(region.center, animated);
    m_pendingRegion = region;
    if (!hasSize(bounds().size))
        return;
    m_camera.worldSize = camera().worldSizeFitting(region);
    setNeedsDisplay(true);
}

void MKMapView::setWorldSize(double worldSize)
{
    if (!std::isfinite(worldSize))
        return;
    m_pendingRegion.reset();
    m_camera.worldSize = std::clamp(worldSize, MKMapCamera::minWorldSize, MKMapCamera::maxWorldSize);
    setNeedsDisplay(true);
}

NSPoint MKMapView::convertCoordinateToPointToView(CLLocationCoordinate2D coordinate, const NSView* view) const
{
    const NSPoint local = camera().pointForCoordinate(coordinate);
    return view == this ? local : convertPointToView(local, view);
}

CLLocationCoordinate2D MKMapView::convertPointToCoordinateFromView(NSPoint point, const NSView* view) const
{
    const NSPoint local = view == this ? point : convertPointFromView(point, view);
    return camera().coordinateForPoint(local);
}

void MKMapView::addAnnotation(const std::shared_ptr<MKPointAnnotation>& annotation)
{
    if (annotation && std::find(m_annotations.begin(), m_annotations.end(), annotation) == m_annotations.end())
        m_annotations.push_back(annotation);
    setNeedsDisplay(true);
}

void MKMapView::removeAnnotation(const std::shared_ptr<MKPointAnnotation>& annotation)
{
    std::erase(m_annotations, annotation);
    setNeedsDisplay(true);
}

void MKMapView::setFrameSize(const NSSize& size)
{
    NSView::setFrameSize(size);
    m_camera.size = size;
    if (m_pendingRegion && hasSize(size)) {
        m_camera.worldSize = camera().worldSizeFitting(*m_pendingRegion);
        setNeedsDisplay(true);
    }
}

void MKMapView::drawRect(const NSRect&)
{
    QPainter painter(this);
    std::vector<CLLocationCoordinate2D> pins;
    for (const auto& a : m_annotations)
        pins.push_back(a->coordinate());
    MKMapRenderer::paint(painter, camera(), m_mapType, pins, MapResources::shared());
}

void MKMapView::scrollWheel(NSEvent* event)
{
    if (!isZoomEnabled()) {
        NSView::scrollWheel(event);
        return;
    }
    // One notch (or 40 points of touchpad travel) halves or doubles the scale.
    const double delta = event->hasPreciseScrollingDeltas() ? event->scrollingDeltaY() / 40.0 : event->deltaY();
    if (delta == 0)
        return;
    setWorldSize(m_camera.worldSize * std::pow(2.0, delta));
}

void MKMapView::mouseDown(NSEvent* event)
{
    m_dragStart = convertPointFromView(event->locationInWindow(), nullptr);
    m_dragStartCenter = camera().pointForCoordinate(m_camera.center);
}

void MKMapView::mouseDragged(NSEvent* event)
{
    if (!m_scrollEnabled)
        return;
    const NSPoint now = convertPointFromView(event->locationInWindow(), nullptr);
    // Dragging the map east moves the centre west: the centre point runs against the pointer.
    const NSPoint center{m_dragStartCenter.x - (now.x - m_dragStart.x), m_dragStartCenter.y - (now.y - m_dragStart.y)};
    setCenterCoordinate(camera().coordinateForPoint(center));
}
