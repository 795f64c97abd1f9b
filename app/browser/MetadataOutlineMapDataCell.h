/*
 * Declares a map row that is both a table cell and the delegate of its own pan recogniser. It
 * keeps a coordinate separate from the map's current centre, so the map can be panned away and
 * brought back with resetMap. The satellite choice is a single user defaults flag shared by all
 * these cells.
 */
#pragma once

#include "platform/appkit/NSGestureRecognizer.h"
#include "platform/appkit/NSTableView.h"
#include "platform/photos/CLLocation.h"

class LMMapView;
class NSButton;
class NSTextField;

/// The info panel's map row: the map, the place name below it and the satellite switch.
class MetadataOutlineMapDataCell : public NSTableCellView, public NSGestureRecognizerDelegate {
    // The form with actions, since the class defines registerActions, which its body does not
    // declare itself.
    LM_RESPONDER(MetadataOutlineMapDataCell, NSTableCellView)
public:
    static inline const QString hideSatelliteViewKey = QStringLiteral("Hide Satellite View");
    // At this height the map gets 248 points and the place name strip the other 22.
    static constexpr double rowHeight = 270;

    explicit MetadataOutlineMapDataCell(const NSRect& frame = {});

    LMMapView* mapView() const { return m_mapView; }
    NSTextField* locationLabel() const { return m_locationLabel; }
    NSButton* satelliteButton() const { return m_satelliteButton; }
    CLLocationCoordinate2D centerCoordinate() const { return m_centerCoordinate; }
    // Only stores the coordinate; the map moves there when resetMap is called.
    void setCenterCoordinate(CLLocationCoordinate2D c) { m_centerCoordinate = c; }

    void setSatelliteMode();
    void toggleSatellite(NSObject* sender);
    void resetMap(NSObject* sender);
    void panGesture(NSGestureRecognizer* recognizer);

    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(NSGestureRecognizer*,
                                                                            NSGestureRecognizer*) override
    {
        // Lets the cell's pan run alongside other recognisers.
        return true;
    }

    void layout() override;
    // The outline sizes its cells after making them.
    void resizeSubviewsWithOldSize(const NSSize&) override { layout(); }

private:

    LMMapView* m_mapView = nullptr;
    NSTextField* m_locationLabel = nullptr;
    NSButton* m_satelliteButton = nullptr;
    std::shared_ptr<NSPanGestureRecognizer> m_pan;
    CLLocationCoordinate2D m_centerCoordinate;
};
