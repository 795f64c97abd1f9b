#pragma once

#include "platform/services/MKMapView.h"

#include <functional>
#include <optional>

/// Whoever owns the map's context menu (the info panel's controller).
class LMMapViewDelegate {
public:
    virtual ~LMMapViewDelegate() = default;
    virtual std::shared_ptr<NSMenu> mapMenu() const = 0;
};

/// The info panel's map: the wheel zooms it only while the pointer is over it, so scrolling
/// the panel past the map does not zoom, and its context menu is the panel's.
class LMMapView : public MKMapView {
public:
    using MKMapView::MKMapView;

    /// The pointer in window base coordinates; nullopt when unknown. Tests replace it.
    using PointerQuery = std::function<std::optional<NSPoint>(const LMMapView&)>;
    void setPointerQuery(PointerQuery query) { m_pointerQuery = std::move(query); }

    LMMapViewDelegate* mapDelegate() const { return m_delegate; }
    void setMapDelegate(LMMapViewDelegate* delegate) { m_delegate = delegate; }

    bool isZoomEnabled() const override;
    std::shared_ptr<NSMenu> menuForEvent(NSEvent* event) override;

private:
    PointerQuery m_pointerQuery;
    LMMapViewDelegate* m_delegate = nullptr;
};
