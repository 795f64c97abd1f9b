#pragma once

#include <QList>

/// The fixed zoom steps of the image view, from a quarter to eight times actual size, and the
/// steps a view of a given fit scale offers.
class ZoomSupport {
public:
    ZoomSupport() = delete;

    static const QList<double>& zoomSteps();
    /// The fit scale first, then every step more than 0.1 above it, ascending.
    static QList<double> _scaleFactorsWithZoomToFitScaleFactor(double fit);
    static bool canZoomInWithZoomToFitScaleFactor(double fit, double current);
    static bool canZoomOutWithZoomToFitScaleFactor(double fit, double current);
    /// The next larger step, `current` when there is none.
    static double zoomInScaleFactorWithZoomToFitScaleFactor(double fit, double current);
    /// The next smaller step, `current` when there is none.
    static double zoomOutScaleFactorWithZoomToFitScaleFactor(double fit, double current);
};
