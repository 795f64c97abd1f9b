#pragma once

#include "platform/appkit/NSView.h"
#include "platform/services/MKMapCamera.h"
#include "platform/services/MKMapRenderer.h"

#include <memory>
#include <optional>
#include <vector>

class MKPointAnnotation;

/// The map view: Web Mercator over the offline resources, panned by dragging, zoomed by the
/// wheel while zooming is enabled. Its coordinates are y up like every view's.
class MKMapView : public NSView {
public:
    explicit MKMapView(const NSRect& frame = {});
    ~MKMapView() override;

    MKMapType mapType() const { return m_mapType; }
    void setMapType(MKMapType type);

    CLLocationCoordinate2D centerCoordinate() const { return m_camera.center; }
    /// Invalid coordinates are ignored; latitudes past the projection's edge are clamped.
    void setCenterCoordinate(CLLocationCoordinate2D coordinate, bool animated = false);
    MKCoordinateRegion region() const;
    /// The region is fitted to the view's size, and fitted again whenever that size changes until
    /// the zoom is changed otherwise: the zoom shown does not depend on when, or at which
    /// passing sizes, the view was laid out.
    void setRegion(const MKCoordinateRegion& region, bool animated = false);
    /// The region, of the same centre, that the view can show exactly and that holds `region`.
    MKCoordinateRegion regionThatFits(const MKCoordinateRegion& region) const;
    /// Points spanning the world's width: the zoom.
    double worldSize() const { return m_camera.worldSize; }
    void setWorldSize(double worldSize);

    NSPoint convertCoordinateToPointToView(CLLocationCoordinate2D coordinate, const NSView* view) const;
    CLLocationCoordinate2D convertPointToCoordinateFromView(NSPoint point, const NSView* view) const;

    void addAnnotation(const std::shared_ptr<MKPointAnnotation>& annotation);
    void removeAnnotation(const std::shared_ptr<MKPointAnnotation>& annotation);
    const std::vector<std::shared_ptr<MKPointAnnotation>>& annotations() const { return m_annotations; }

    virtual bool isZoomEnabled() const { return m_zoomEnabled; }
    void setZoomEnabled(bool enabled) { m_zoomEnabled = enabled; }
    bool isScrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool enabled) { m_scrollEnabled = enabled; }

    void drawRect(const NSRect& dirtyRect) override;
    void setFrameSize(const NSSize& size) override;
    void scrollWheel(NSEvent* event) override;
    void mouseDown(NSEvent* event) override;
    void mouseDragged(NSEvent* event) override;

    MKMapCamera camera() const;

private:
    /// The region last asked for, fitted again at every new size until the zoom is changed
    /// otherwise (the wheel, setWorldSize).
    std::optional<MKCoordinateRegion> m_pendingRegion;
    MKMapCamera m_camera;
    MKMapType m_mapType = MKMapTypeStandard;
    std::vector<std::shared_ptr<MKPointAnnotation>> m_annotations;
    bool m_zoomEnabled = true;
    bool m_scrollEnabled = true;
    NSPoint m_dragStart;
    NSPoint m_dragStartCenter;
};
