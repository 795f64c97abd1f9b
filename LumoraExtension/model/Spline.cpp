/*
 * Fits a smooth curve through a tone curve's knots and evaluates it in both directions.
 * calculateSpline must run first: it fills the coordinates, interval widths and second derivatives
 * that yForX reads, and xForY searches by sampling yForX.
 */
#include "LumoraExtension/model/Spline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

Spline::Spline() = default;

void Spline::calculateSpline(const CurvePointArray& points)
{
    std::memset(m_m, 0, sizeof m_m);
    std::memset(m_s, 0, sizeof m_s);

    m_knots.clear();
    for (const CurvePointPtr& point : points) {
        if (!point || !point->isKnot())
            continue;
        if (m_knots.size() == kMaximumKnots)
            break;
        const double x = point->point().x;
        if (!std::isfinite(x) || !std::isfinite(point->point().y))
            continue;
        // Compared after narrowing to float, since two distinct doubles can become the same float
        // and the slope below would then divide by zero.
        if (!m_knots.isEmpty() && !(static_cast<float>(x) > m_x[m_knots.size() - 1]))
            continue;
        m_x[m_knots.size()] = static_cast<float>(x);
        m_f[m_knots.size()] = static_cast<float>(point->point().y);
        m_knots.append(point);
    }
    const int n = static_cast<int>(m_knots.size());

    for (int i = n - 1; i >= 1; --i) {
        m_F[i] = (m_f[i] - m_f[i - 1]) / (m_x[i] - m_x[i - 1]);
        m_h[i - 1] = m_x[i] - m_x[i - 1];
    }
    // Rows 1 to n-2 are the inner knots and column n-1 is the right-hand side. The end derivatives
    // stay 0. For knots (0,0), (0.5,0.75), (1,1), the only row reads 2s = -6, so s is -3.
    for (int i = 1; i <= n - 2; ++i) {
        m_m[i][i] = 2 * (m_h[i - 1] + m_h[i]);
        if (i != 1) {
            m_m[i][i - 1] = m_h[i - 1];
            m_m[i - 1][i] = m_h[i - 1];
        }
        m_m[i][n - 1] = 6 * (m_F[i + 1] - m_F[i]);
    }
    // Forward elimination clears the entries below the diagonal, so the next loop can solve from
    // the last row up.
    for (int i = 1; i <= n - 3; ++i) {
        const float t = m_m[i + 1][i] / m_m[i][i];
        for (int j = 1; j <= n - 1; ++j)
            m_m[i + 1][j] -= t * m_m[i][j];
    }
    for (int i = n - 2; i >= 1; --i) {
        float sum = 0;
        for (int j = i; j <= n - 2; ++j)
            sum += m_m[i][j] * m_s[j];
        m_s[i] = (m_m[i][n - 1] - sum) / m_m[i][i];
    }
}

float Spline::yForX(float x) const
{
    const int n = static_cast<int>(m_knots.size());
    if (n < 2)
        return 0.f;
    if (x < m_x[0])
        x = m_x[0];
    if (x > m_x[n - 1])
        x = m_x[n - 1];
    // Stays -1 if no interval matches, as for a NaN x, and the final clamp turns that into 0.
    float y = -1.f;
    for (int i = 0; i <= n - 2; ++i) {
        if (!(m_x[i] <= x && x <= m_x[i + 1]))
            continue;
        const float h = m_h[i];
        const float slope = (m_f[i + 1] - m_f[i]) / h - (2 * h * m_s[i] + m_s[i + 1] * h) / 6;
        const float quadratic = m_s[i] / 2;
        const float cubic = (m_s[i + 1] - m_s[i]) / (6 * h);
        const double d = static_cast<double>(x) - static_cast<double>(m_x[i]);
        y = static_cast<float>(m_f[i] + d * slope + d * d * quadratic + std::pow(d, 3.0) * cubic);
    }
    return std::clamp(y, 0.f, 1.f);
}

float Spline::xForY(float y) const
{
    float best = 1.f;
    float result = -1.f;
    bool found = false;
    for (int i = 0; i < 256; ++i) {
        const float t = static_cast<float>(i) / 255.f;
        const float d = std::fabs(y - yForX(t));
        if (d < best) {
            if (d < 0.01f)
                found = true;
            result = t;
            best = d;
        }
        // Stops once the curve leaves the first close match, so a value reached twice yields the
        // smaller x.
        if (d > 0.01f && found)
            break;
    }
    return result;
}
