#pragma once

#include <QString>
#include <QStringList>

/// A place description as a geocoder answers it; empty strings for parts it does not know.
struct CLPlacemark {
    QString name;
    QString thoroughfare;
    QString locality;
    QString administrativeArea;
    QString country;
    QString ocean;
    QString inlandWater;
    QStringList areasOfInterest;
};
