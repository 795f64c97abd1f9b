#pragma once

#include "LumoraExtension/model/CurvePoint.h"

/// A natural cubic spline through the knots of a tone curve (its visible, active points).
/// Reusable: every calculateSpline starts from cleared arrays. Not thread-safe.
class Spline : public NSObject {
    LM_OBJECT(Spline)
public:
    static constexpr int kMaximumKnots = 20;

    Spline();

    /// Selects the knots in array order and solves for the second derivatives. Points come
    /// from stored edits and presets, so the selection is guarded: a knot whose x is not
    /// above the previous knot's (duplicate or unsorted, a zero-width interval) is left
    /// out, and knots past the twentieth are ignored.
    void calculateSpline(const CurvePointArray& points);
    /// The curve at x (clamped to the knots' x range), clamped to 0..1; 0 with fewer than
    /// two knots.
    float yForX(float x) const;
    /// The closest of 256 samples t = i/255 whose value is near y; -1 when none comes
    /// within 1.
    float xForY(float y) const;

    const CurvePointArray& knots() const { return m_knots; }
    void setKnots(const CurvePointArray& knots) { m_knots = knots; }
    /// The second derivative at knot i (0 outside the knots).
    float secondDerivative(int i) const { return i >= 0 && i < kMaximumKnots ? m_s[i] : 0.f; }

private:
    float m_x[kMaximumKnots] = {};
    float m_f[kMaximumKnots] = {};
    float m_F[kMaximumKnots] = {};
    float m_h[kMaximumKnots] = {};
    float m_m[kMaximumKnots][kMaximumKnots] = {};
    float m_s[kMaximumKnots] = {};
    CurvePointArray m_knots;
};
