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

// ---- levels and curves ---------------------------------------------------------------

#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/LevelsAdjustment.h"
#include "LumoraExtension/render/filters/LevelsCurves.h"
#include "platform/coreimage/CIContext.h"

namespace {

// The natural spline through (0,0), (0.5,0.75), (1,1), solved by hand (s1 = -3).
double raisedMidTones(double x)
{
    if (x <= 0.5)
        return 1.75 * x - x * x * x;
    const double d = x - 0.5;
    return 0.75 + d - 1.5 * d * d + d * d * d;
}

CurvePointArray raisedCurve() { return knots({{0, 0}, {0.5, 0.75}, {1, 1}}); }

const float* tableOf(const QByteArray& data) { return reinterpret_cast<const float*>(data.constData()); }

CIImagePtr onePixelRow(const std::vector<std::array<float, 4>>& pixels)
{
    QByteArray data(static_cast<qsizetype>(pixels.size() * 16), '\0');
    std::memcpy(data.data(), pixels.data(), static_cast<size_t>(data.size()));
    return CIImage::imageWithBitmapData(data, static_cast<size_t>(data.size()),
                                        CGSizeMake(static_cast<double>(pixels.size()), 1), kCIFormatRGBAf,
                                        CGColorSpaceRef());
}

std::vector<std::array<float, 4>> renderRow(const CIImagePtr& image, int width)
{
    std::vector<std::array<float, 4>> out(static_cast<size_t>(width));
    const CIContextPtr context = CIContext::contextWithOptions();
    EXPECT_TRUE(context->render(image, out.data(), width * 16, CGRectMake(0, 0, width, 1), kCIFormatRGBAf,
                                CGColorSpaceRef()));
    return out;
}

std::shared_ptr<LevelsCurvesAdjustment> roundTrip(const std::shared_ptr<LevelsCurvesAdjustment>& adjustment,
                                                  NSError* error)
{
    const QByteArray data = Utilities::archivedDataWithRootObject(adjustment, true, error);
    EXPECT_FALSE(data.isEmpty());
    return std::dynamic_pointer_cast<LevelsCurvesAdjustment>(
        objectFromVariant(Utilities::unarchivedObjectOfClass(adjustment->className(), true, data, error)));
}

} // namespace

TEST(LevelsCurvesTest, NewAdjustmentIsAtDefaultAndPassesPixelsThrough)
{
    for (const auto& adjustment : {std::shared_ptr<LevelsCurvesAdjustment>(std::make_shared<CurvesAdjustment>()),
                                   std::shared_ptr<LevelsCurvesAdjustment>(std::make_shared<LevelsAdjustment>())}) {
        EXPECT_EQ(adjustment->curvePoints().size(), 4);
        EXPECT_TRUE(adjustment->curvesAtDefault());
        EXPECT_TRUE(adjustment->operateOnGray());
        EXPECT_TRUE(adjustment->gammaCorrected());
        EXPECT_EQ(adjustment->autoAlgorithm(), 0);
        EXPECT_TRUE(adjustment->cachedCurveData().isEmpty());

        const QList<CIFilterPtr> filters = adjustment->configuredFiltersForImage(nullptr, false, false, 1.0);
        ASSERT_EQ(filters.size(), 1);
        EXPECT_EQ(filters[0]->className(), adjustment->filterName());
        auto filter = std::dynamic_pointer_cast<LevelsCurves>(filters[0]);
        ASSERT_TRUE(filter);
        EXPECT_TRUE(filter->curveData().isEmpty());
        const CIImagePtr input = onePixelRow({{0.2f, 0.4f, 0.6f, 1.f}});
        filter->setValue(variantFromObject(input), kCIInputImageKey);
        EXPECT_EQ(filter->outputImage(), input);
        EXPECT_EQ(filter->savedInputImageForHistogram(), input);
        filter->clearSavedInputImageForHistogram();
        EXPECT_FALSE(filter->savedInputImageForHistogram());

        EXPECT_TRUE(adjustment->configuredFiltersForImage(nullptr, true, false, 1.0).isEmpty());
        EXPECT_EQ(adjustment->configuredLinearFilters().size(), 1);
    }
}

TEST(LevelsCurvesTest, TableLayoutPutsEachCurveInItsChannel)
{
    CurvesAdjustment adjustment;
    adjustment.replaceCurvePointArray(raisedCurve(), 1); // red
    const QByteArray data = adjustment.cachedCurveData();
    ASSERT_EQ(data.size(), 4112);
    const float* table = tableOf(data);
    for (int j = 0; j <= 256; ++j) {
        const double x = j / 256.0;
        EXPECT_NEAR(table[4 * j + 0], std::clamp(raisedMidTones(x), 0.0, 1.0), 1e-6) << j;
        for (int channel = 1; channel < 4; ++channel)
            EXPECT_FLOAT_EQ(table[4 * j + channel], static_cast<float>(x)) << j;
    }
    EXPECT_EQ(table[0], 0.f);
    EXPECT_EQ(table[4 * 256], 1.f);
    EXPECT_EQ(table[4 * 64], 0.421875f);

    // The master curve lands in float 3.
    adjustment.replaceCurvePointArray(raisedCurve(), 0);
    EXPECT_EQ(tableOf(adjustment.cachedCurveData())[4 * 128 + 3], 0.75f);
    EXPECT_FALSE(adjustment.curvesAtDefault());
}

TEST(LevelsCurvesTest, FilterMapsPixelsThroughTheCurves)
{
    const std::vector<std::array<float, 4>> pixels = {
        {0.25f, 0.5f, 0.75f, 1.f}, {0.3f, 0.1f, 0.9f, 1.f}, {0.05f, 0.3f, 0.2f, 0.5f}};
    struct Case {
        const char* name;
        int channel;
        bool gray;
    };
    for (const Case& c : {Case{"red curve", 1, false}, Case{"master per channel", 0, false},
                          Case{"master on grey", 0, true}}) {
        CurvesAdjustment adjustment;
        adjustment.setGammaCorrected(false);
        adjustment.setOperateOnGray(c.gray);
        adjustment.replaceCurvePointArray(raisedCurve(), c.channel);
        const CIFilterPtr filter = adjustment.configuredFiltersForImage(nullptr, false, false, 1.0).value(0);
        ASSERT_TRUE(filter);
        filter->setValue(variantFromObject(onePixelRow(pixels)), kCIInputImageKey);
        const auto out = renderRow(filter->outputImage(), 3);
        for (size_t i = 0; i < pixels.size(); ++i) {
            const double a = pixels[i][3];
            double rgb[3] = {pixels[i][0] / a, pixels[i][1] / a, pixels[i][2] / a};
            if (c.channel == 1) {
                rgb[0] = raisedMidTones(rgb[0]);
            } else if (!c.gray) {
                for (double& v : rgb)
                    v = raisedMidTones(v);
            } else {
                const double l = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
                for (double& v : rgb)
                    v += raisedMidTones(l) - l;
            }
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(out[i][static_cast<size_t>(k)], rgb[k] * a, 2e-4) << c.name << " pixel " << i;
            EXPECT_FLOAT_EQ(out[i][3], pixels[i][3]);
        }
    }
}

TEST(LevelsCurvesTest, GammaWrapsTheCurveAndIdentityTableChangesNothing)
{
    const std::vector<std::array<float, 4>> pixels = {{0.25f, 0.5f, 0.75f, 1.f}, {0.04f, 0.2f, 0.9f, 1.f}};
    CurvesAdjustment adjustment;
    adjustment.replaceCurvePointArray(raisedCurve(), 1);
    adjustment.setOperateOnGray(false);
    CIFilterPtr filter = adjustment.configuredFiltersForImage(nullptr, false, false, 1.0).value(0);
    filter->setValue(variantFromObject(onePixelRow(pixels)), kCIInputImageKey);
    auto out = renderRow(filter->outputImage(), 2);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const double expected = std::pow(raisedMidTones(std::pow(pixels[i][0], 1 / 2.2)), 2.2);
        EXPECT_NEAR(out[i][0], expected, 1e-3);
        EXPECT_NEAR(out[i][1], pixels[i][1], 1e-4);
    }

    // An explicit identity table (points that differ from the default's but draw the same
    // curve) leaves pixels as they were.
    adjustment.replaceCurvePointArray(knots({{0, 0}, {1, 1}}), 1);
    filter = adjustment.configuredFiltersForImage(nullptr, false, false, 1.0).value(0);
    ASSERT_FALSE(std::dynamic_pointer_cast<LevelsCurves>(filter)->curveData().isEmpty());
    filter->setValue(variantFromObject(onePixelRow(pixels)), kCIInputImageKey);
    out = renderRow(filter->outputImage(), 2);
    for (size_t i = 0; i < pixels.size(); ++i)
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(out[i][k], pixels[i][k], 1e-4);
}

TEST(LevelsCurvesTest, CodingCopiesAndEquality)
{
    auto adjustment = std::make_shared<CurvesAdjustment>();
    adjustment->replaceCurvePointArray(raisedCurve(), 2);
    adjustment->setAutoAlgorithm(3);
    adjustment->setOperateOnGray(false);
    NSError error;
    const auto decoded = roundTrip(adjustment, &error);
    ASSERT_TRUE(decoded) << error.localizedDescription().toStdString();
    EXPECT_TRUE(decoded->isEqual(adjustment.get()));
    EXPECT_EQ(decoded->cachedCurveData(), adjustment->cachedCurveData());
    EXPECT_TRUE(decoded->needsAutoCalculation());

    const auto copy = std::static_pointer_cast<CurvesAdjustment>(adjustment->copy());
    EXPECT_TRUE(copy->isEqual(adjustment.get()));
    copy->curvePoints()[2][1]->setPoint({0.5, 0.1});
    EXPECT_EQ(adjustment->curvePoints()[2][1]->point().y, 0.75);
    EXPECT_FALSE(copy->isEqual(adjustment.get()));

    CurvesAdjustment other;
    other.replaceParameters(*adjustment);
    other.curvePoints()[2][1]->setPoint({0.5, 0.2});
    EXPECT_EQ(adjustment->curvePoints()[2][1]->point().y, 0.75);

    CurvesAdjustment tagged;
    tagged.setAutoAlgorithm(1);
    EXPECT_FALSE(tagged.isEqual(std::make_shared<CurvesAdjustment>().get()));
    EXPECT_FALSE(tagged.isEqual(std::make_shared<LevelsAdjustment>().get()));
    EXPECT_TRUE(CurvesAdjustment().description().contains(QStringLiteral("Curves = All Defaulted")));
    EXPECT_TRUE(adjustment->description().contains(QStringLiteral("    Gray @ Default, \r")));
}

TEST(LevelsCurvesTest, HostileCurveArchivesDecodeSafely)
{
    CurvePointArray many;
    for (int i = 0; i < 25; ++i)
        many.append(CurvePoint::curvePointWithPoint({i / 24.0, (i % 2) * 1.0}, false));

    // Too many knots and duplicate x values are repaired by the spline.
    for (const CurvePointArray& curve : {many, knots({{0, 0}, {0.5, 0.9}, {0.5, 0.1}, {1, 1}})}) {
        auto adjustment = std::make_shared<CurvesAdjustment>();
        adjustment->replaceCurvePointArray(curve, 0);
        NSError error;
        const auto decoded = roundTrip(adjustment, &error);
        ASSERT_TRUE(decoded);
        const float* table = tableOf(decoded->cachedCurveData());
        for (int j = 0; j < 4 * 257; ++j)
            ASSERT_TRUE(std::isfinite(table[j]) && table[j] >= 0.f && table[j] <= 1.f);
    }

    // A set of other than four curves cannot render: the archive is refused.
    for (int count : {3, 0, 5}) {
        auto adjustment = std::make_shared<CurvesAdjustment>();
        CurveSet curves;
        for (int i = 0; i < count; ++i)
            curves.append(LevelsCurvesAdjustment::defaultCurve());
        adjustment->setCurvePoints(curves);
        NSError error;
        EXPECT_FALSE(roundTrip(adjustment, &error)) << count;
        EXPECT_NE(error.code(), 0);
    }
}
