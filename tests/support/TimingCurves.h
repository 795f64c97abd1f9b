#pragma once

/// The ease-in-ease-out timing curve worked out independently of the engine: the cubic
/// Bézier through (0.42, 0) and (0.58, 1), x(s) solved for `time` by bisection, y(s) answered.
inline double easeInEaseOutReference(double time)
{
    const auto bezier = [](double s, double p1, double p2) {
        return 3 * (1 - s) * (1 - s) * s * p1 + 3 * (1 - s) * s * s * p2 + s * s * s;
    };
    double lo = 0, hi = 1;
    for (int i = 0; i < 100; ++i) {
        const double mid = (lo + hi) / 2;
        (bezier(mid, 0.42, 0.58) < time ? lo : hi) = mid;
    }
    return bezier((lo + hi) / 2, 0, 1);
}
