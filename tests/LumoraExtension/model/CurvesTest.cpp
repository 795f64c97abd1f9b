#include "LumoraExtension/foundation/Utilities.h"
#include "LumoraExtension/model/CurvePoint.h"
#include "LumoraExtension/model/Spline.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

CurvePointArray knots(std::initializer_list<NSPoint> points)
{
    CurvePointArray curve;
    for (const NSPoint& p : points)
        curve.append(CurvePoint::curvePointWithPoint(p, false));
    return curve;
}

CurvePointArray identityCurve()
{
    return {CurvePoint::curvePointWithPoint({0, 0}, true), CurvePoint::curvePointWithPoint({0, 0}, false),
            CurvePoint::curvePointWithPoint({1, 1}, false), CurvePoint::curvePointWithPoint({1, 1}, true)};
}

} // namespace

TEST(SplineTest, IdentityCurveAnswersXEverywhere)
{
    Spline spline;
    spline.calculateSpline(identityCurve());
    ASSERT_EQ(spline.knots().size(), 2);
    for (int i = 0; i <= 64; ++i) {
        const float x = static_cast<float>(i) / 64.f;
        EXPECT_FLOAT_EQ(spline.yForX(x), x);
    }
    EXPECT_FLOAT_EQ(spline.xForY(0.5f), 127.f / 255.f);
}

TEST(SplineTest, ThreeKnotCurveMatchesTheNaturalSpline)
{
    Spline spline;
    spline.calculateSpline(knots({{0, 0}, {0.5, 0.75}, {1, 1}}));
    EXPECT_FLOAT_EQ(spline.secondDerivative(1), -3.f);
    EXPECT_EQ(spline.secondDerivative(0), 0.f);
    EXPECT_EQ(spline.secondDerivative(2), 0.f);
    EXPECT_EQ(spline.yForX(0.25f), 0.421875f);
    EXPECT_EQ(spline.yForX(0.5f), 0.75f);
    EXPECT_EQ(spline.yForX(0.75f), 0.921875f);
    EXPECT_FLOAT_EQ(spline.xForY(0.5f), 77.f / 255.f);
    EXPECT_EQ(spline.xForY(5.f), -1.f);
}

TEST(SplineTest, ClampsOutsideTheKnotsAndAboveOne)
{
    Spline spline;
    spline.calculateSpline(knots({{0.2, 0.3}, {0.8, 0.6}}));
    EXPECT_FLOAT_EQ(spline.yForX(0.0f), 0.3f);
    EXPECT_FLOAT_EQ(spline.yForX(1.0f), 0.6f);

    // Steep middle knots make the spline overshoot 1 between them.
    spline.calculateSpline(knots({{0, 0}, {0.3, 0.95}, {0.6, 1.0}, {1, 0.2}}));
    float highest = 0;
    for (int i = 0; i <= 100; ++i)
        highest = std::max(highest, spline.yForX(static_cast<float>(i) / 100.f));
    EXPECT_EQ(highest, 1.f);

    Spline empty;
    empty.calculateSpline({});
    EXPECT_EQ(empty.yForX(0.5f), 0.f);
    empty.calculateSpline(knots({{0.5, 0.5}}));
    EXPECT_EQ(empty.yForX(0.5f), 0.f);
}

// Curves arrive from stored edits and shared presets: whatever they hold, the spline stays
// inside its arrays and never divides by a zero interval.
TEST(SplineTest, HostileCurvesStayFinite)
{
    CurvePointArray many;
    for (int i = 0; i < 25; ++i)
        many.append(CurvePoint::curvePointWithPoint({i / 24.0, i / 24.0}, false));
    CurvePointArray duplicates = knots({{0, 0}, {0.5, 0.2}, {0.5, 0.8}, {0.4, 0.9}, {1, 1}});

    Spline spline;
    spline.calculateSpline(many);
    EXPECT_EQ(spline.knots().size(), Spline::kMaximumKnots);
    for (int i = 0; i <= 20; ++i)
        EXPECT_TRUE(std::isfinite(spline.yForX(i / 20.f)));

    spline.calculateSpline(duplicates);
    EXPECT_EQ(spline.knots().size(), 3); // (0,0), the first (0.5, 0.2), (1,1)
    for (int i = 0; i <= 20; ++i)
        EXPECT_TRUE(std::isfinite(spline.yForX(i / 20.f)));
    EXPECT_FLOAT_EQ(spline.yForX(0.5f), 0.2f);

    // Reuse starts from cleared arrays.
    spline.calculateSpline(identityCurve());
    EXPECT_FLOAT_EQ(spline.yForX(0.3f), 0.3f);
}

TEST(CurvePointTest, EqualityHashAndCoding)
{
    const auto a = CurvePoint::curvePointWithPoint({0.25, 0.5}, false, true);
    const auto b = CurvePoint::curvePointWithPoint({0.25, 0.5}, false, true);
    const auto active = CurvePoint::curvePointWithPoint({0.25, 0.5}, false, false);
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(active.get()));
    EXPECT_NE(a->copy().get(), a.get());
    EXPECT_TRUE(a->copy()->isEqual(a.get()));

    NSError error;
    const QByteArray data = Utilities::archivedDataWithRootObject(a, true, &error);
    ASSERT_FALSE(data.isEmpty()) << error.localizedDescription().toStdString();
    const auto decoded = Utilities::unarchivedObjectOfClass<CurvePoint>(true, data, &error);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(a.get()));
    EXPECT_TRUE(a->description().contains(QStringLiteral("invisible = NO, inactive = YES")));
}
