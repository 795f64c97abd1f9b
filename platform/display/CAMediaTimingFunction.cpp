/*
 * Solves a cubic easing curve for the parameter s where x(s) equals the elapsed time, then returns
 * y(s) as the progress. Clamping both control x values at construction gives that search a
 * monotonic x to work on. Named curves are built once and shared as const objects, while custom
 * control points get a new object per call.
 */
#include "platform/display/CAMediaTimingFunction.h"

#include <algorithm>
#include <cmath>

// The y values stay unclamped, so progress may overshoot below 0 or above 1 between the end
// points.
CAMediaTimingFunction::CAMediaTimingFunction(double c1x, double c1y, double c2x, double c2y)
    : m_c1x(std::clamp(c1x, 0.0, 1.0)), m_c1y(c1y), m_c2x(std::clamp(c2x, 0.0, 1.0)), m_c2y(c2y)
{
}

CAMediaTimingFunctionPtr CAMediaTimingFunction::functionWithControlPoints(double c1x, double c1y, double c2x,
                                                                          double c2y)
{
    return std::make_shared<const CAMediaTimingFunction>(c1x, c1y, c2x, c2y);
}

CAMediaTimingFunctionPtr CAMediaTimingFunction::functionWithName(const QString& name)
{
    // The control points of the platform's named curves.
    static const CAMediaTimingFunctionPtr linear = functionWithControlPoints(0, 0, 1, 1);
    static const CAMediaTimingFunctionPtr easeIn = functionWithControlPoints(0.42, 0, 1, 1);
    static const CAMediaTimingFunctionPtr easeOut = functionWithControlPoints(0, 0, 0.58, 1);
    static const CAMediaTimingFunctionPtr easeInEaseOut = functionWithControlPoints(0.42, 0, 0.58, 1);
    static const CAMediaTimingFunctionPtr standard = functionWithControlPoints(0.25, 0.1, 0.25, 1);
    if (name == kCAMediaTimingFunctionEaseIn)
        return easeIn;
    if (name == kCAMediaTimingFunctionEaseOut)
        return easeOut;
    if (name == kCAMediaTimingFunctionEaseInEaseOut)
        return easeInEaseOut;
    if (name == kCAMediaTimingFunctionDefault)
        return standard;
    return linear;
}

namespace {

// One coordinate of the Bézier through 0, p1, p2, 1.
double bezier(double s, double p1, double p2)
{
    const double u = 1 - s;
    return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
}

// The derivative of bezier() in s; the Newton step relies on the two staying in agreement.
double bezierSlope(double s, double p1, double p2)
{
    const double u = 1 - s;
    return 3 * u * u * p1 + 6 * u * s * (p2 - p1) + 3 * s * s * (1 - p2);
}

} // namespace

double CAMediaTimingFunction::valueAtTime(double t) const
{
    t = std::clamp(t, 0.0, 1.0);
    // With both control points on the diagonal, x(s) equals y(s), so no solving is needed.
    if (m_c1x == m_c1y && m_c2x == m_c2y)
        return t; // the straight line
    // x(s) is monotonic since both control x lie in 0…1: Newton steps from s = t, falling
    // back to bisection where the slope is flat.
    double s = t;
    // For ease-in at t = 0.5, x(0.5) is 0.6575 and the slope 1.185, so the first step moves s to
    // about 0.367.
    for (int i = 0; i < 8; ++i) {
        const double error = bezier(s, m_c1x, m_c2x) - t;
        if (std::fabs(error) < 1e-12)
            return bezier(s, m_c1y, m_c2y);
        const double slope = bezierSlope(s, m_c1x, m_c2x);
        if (std::fabs(slope) < 1e-9)
            break;
        s = std::clamp(s - error / slope, 0.0, 1.0);
    }
    // Also reached when eight steps have not converged; the search restarts with the full bracket,
    // its first probe at t.
    double lo = 0, hi = 1;
    s = t;
    for (int i = 0; i < 60; ++i) {
        const double x = bezier(s, m_c1x, m_c2x);
        if (std::fabs(x - t) < 1e-12)
            break;
        (x < t ? lo : hi) = s;
        s = (lo + hi) / 2;
    }
    return bezier(s, m_c1y, m_c2y);
}

void CAMediaTimingFunction::getControlPointAtIndex(int index, double point[2]) const
{
    switch (index) {
    case 1:
        point[0] = m_c1x, point[1] = m_c1y;
        break;
    case 2:
        point[0] = m_c2x, point[1] = m_c2y;
        break;
    case 3:
        point[0] = 1, point[1] = 1;
        break;
    // Index 0 and any index outside 1…3 give the start point.
    default:
        point[0] = 0, point[1] = 0;
    }
}
