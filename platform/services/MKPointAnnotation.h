#pragma once

#include "platform/photos/CLLocation.h"

#include <QString>

/// A pin on a map: where it stands and what it is called.
class MKPointAnnotation {
public:
    CLLocationCoordinate2D coordinate() const { return m_coordinate; }
    void setCoordinate(CLLocationCoordinate2D coordinate) { m_coordinate = coordinate; }
    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }

private:
    CLLocationCoordinate2D m_coordinate;
    QString m_title;
};
