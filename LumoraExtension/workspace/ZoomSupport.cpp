/*
 * Works out which scales a view can step through, given the scale at which its image fits. Both
 * step searches walk the same list, the fit scale followed by the larger fixed steps, and hold no
 * state.
 */
#include "LumoraExtension/workspace/ZoomSupport.h"

const QList<double>& ZoomSupport::zoomSteps()
{
    static const QList<double> steps{0.25, 0.33, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4, 5, 6, 7, 8};
    return steps;
}

QList<double> ZoomSupport::_scaleFactorsWithZoomToFitScaleFactor(double fit)
{
    QList<double> factors{fit};
    // With a fit of 0.45 the step 0.5 is only 0.05 away and is left out, giving 0.45, 0.75, 1 and
    // so on. A fit of 10 leaves itself as the sole entry.
    for (const double step : zoomSteps())
        if (step - fit > 0.1)
            factors.append(step);
    return factors;
}

bool ZoomSupport::canZoomInWithZoomToFitScaleFactor(double fit, double current)
{
    // Compared in single precision, as the steps are stored.
    return double(float(_scaleFactorsWithZoomToFitScaleFactor(fit).last())) - current > 0.01;
}

bool ZoomSupport::canZoomOutWithZoomToFitScaleFactor(double fit, double current)
{
    return current >= fit;
}

double ZoomSupport::zoomInScaleFactorWithZoomToFitScaleFactor(double fit, double current)
{
    for (const double factor : _scaleFactorsWithZoomToFitScaleFactor(fit)) {
        const double value = double(float(factor));
        // The 0.01 margin keeps a scale that differs from a step only by rounding from counting as
        // below it: from 0.5 the answer is 0.75.
        if (value - current > 0.01)
            return value;
    }
    return current;
}

double ZoomSupport::zoomOutScaleFactorWithZoomToFitScaleFactor(double fit, double current)
{
    const QList<double> factors = _scaleFactorsWithZoomToFitScaleFactor(fit);
    // Walked from the largest down, so the first value clearly below `current` is the nearest one.
    for (auto it = factors.crbegin(); it != factors.crend(); ++it) {
        const double value = double(float(*it));
        if (value - current < -0.01)
            return value;
    }
    return current;
}
