// The image follows the curve: a grey ramp rendered through a curves adjustment's filter
// matches a natural cubic spline through the knots, solved here, in both master modes and
// with the curve on gamma-encoded or on linear values.
#include "CurvesPanelTestSupport.h"

#include "LumoraExtension/model/CurvesAdjustment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

using panels_test::renderRamp;

namespace {

/// The natural cubic spline through (x_i, y_i): second derivatives from the tridiagonal
/// system with zero ends, then the cubic of the interval; flat outside, clamped to 0..1.
class NaturalSpline {
public:
    NaturalSpline(std::vector<double> x, std::vector<double> y) : m_x(std::move(x)), m_y(std::move(y))
    {
        const std::size_t n = m_x.size();
        m_m.assign(n, 0.0);
        std::vector<double> c(n, 0.0), d(n, 0.0);
        for (std::size_t i = 1; i + 1 < n; ++i) {
            const double h0 = m_x[i] - m_x[i - 1], h1 = m_x[i + 1] - m_x[i];
            const double a = h0, b = 2 * (h0 + h1), r = 6 * ((m_y[i + 1] - m_y[i]) / h1 - (m_y[i] - m_y[i - 1]) / h0);
            const double denominator = b - a * c[i - 1];
            c[i] = h1 / denominator;
            d[i] = (r - a * d[i - 1]) / denominator;
        }
        for (std::size_t i = n - 2; i >= 1; --i)
            m_m[i] = d[i] - c[i] * m_m[i + 1];
    }
    double operator()(double t) const
    {
        t = std::clamp(t, m_x.front(), m_x.back());
        std::size_t i = 0;
        while (i + 2 < m_x.size() && t > m_x[i + 1])
            ++i;
        const double h = m_x[i + 1] - m_x[i], a = (m_x[i + 1] - t) / h, b = (t - m_x[i]) / h;
        const double v = a * m_y[i] + b * m_y[i + 1] + ((a * a * a - a) * m_m[i] + (b * b * b - b) * m_m[i + 1]) * h * h / 6;
        return std::clamp(v, 0.0, 1.0);
    }

private:
    std::vector<double> m_x, m_y, m_m;
};

TEST(CurvesRender, AGreyRampFollowsTheNaturalSplineInEveryMode)
{
    const std::vector<double> xs{0.1, 0.3, 0.65, 0.9}, ys{0.05, 0.45, 0.6, 0.95};
    const NaturalSpline spline(xs, ys);
    CurvePointArray knots{CurvePoint::curvePointWithPoint({0, 0}, true)};
    for (std::size_t i = 0; i < xs.size(); ++i)
        knots << CurvePoint::curvePointWithPoint({xs[i], ys[i]}, false);
    knots << CurvePoint::curvePointWithPoint({1, 1}, true);

    for (const bool gamma : {true, false})
        for (const bool equalRGB : {true, false}) {
            SCOPED_TRACE(std::string(gamma ? "gamma" : "linear") + (equalRGB ? ", equal RGB" : ", luminance"));
            CurvesAdjustment curves;
            curves.setApplied(true);
            curves.setGammaCorrected(gamma);
            curves.setOperateOnGray(equalRGB);
            curves.replaceCurvePointArray(knots, 0);
            const QList<CIFilterPtr> filters = curves.configuredLinearFilters();
            ASSERT_EQ(filters.size(), 1);
            constexpr int kWidth = 256;
            const auto out = renderRamp(filters.front(), kWidth);
            double worst = 0;
            for (int i = 0; i < kWidth; ++i) {
                const double w = double(i) / (kWidth - 1);
                // The working values are linear: in gamma mode the curve sees them encoded.
                const double expected = gamma ? std::pow(spline(std::pow(w, 1 / 2.2)), 2.2) : spline(w);
                for (int c = 0; c < 3; ++c) {
                    ASSERT_TRUE(std::isfinite(out[std::size_t(i)][std::size_t(c)]));
                    worst = std::max(worst, std::fabs(out[std::size_t(i)][std::size_t(c)] - expected));
                }
            }
            // The adjustment's table holds 257 entries read linearly: at the corner where the
            // curve turns flat it may stray by about half an entry times the slope.
            EXPECT_LT(worst, 4e-3);
        }
}

TEST(CurvesRender, ARedCurveChangesOnlyRed)
{
    CurvesAdjustment curves;
    curves.setApplied(true);
    curves.setGammaCorrected(false);
    curves.replaceCurvePointArray({CurvePoint::curvePointWithPoint({0, 0}, true),
                                   CurvePoint::curvePointWithPoint({0, 0.2}, false),
                                   CurvePoint::curvePointWithPoint({1, 1}, false),
                                   CurvePoint::curvePointWithPoint({1, 1}, true)},
                                  1);
    const auto out = renderRamp(curves.configuredLinearFilters().front(), 64);
    for (int i = 0; i < 64; ++i) {
        const double w = i / 63.0;
        EXPECT_NEAR(out[std::size_t(i)][0], 0.2 + 0.8 * w, 2e-3) << i;
        EXPECT_NEAR(out[std::size_t(i)][1], w, 1e-4) << i;
        EXPECT_NEAR(out[std::size_t(i)][2], w, 1e-4) << i;
    }
}

} // namespace
