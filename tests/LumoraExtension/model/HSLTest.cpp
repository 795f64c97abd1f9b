#include "LumoraExtension/foundation/Utilities.h"
#include "LumoraExtension/model/HSLColorAdjustment.h"
#include "LumoraExtension/render/filters/HSLColorFilter.h"
#include "platform/coreimage/CIContext.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The pot weight from its definition: e^(-4 (d / 75)^2) at multiples of 10 degrees.
double weightAt(double degrees) { return std::exp(-4 * std::pow(degrees / 75.0, 2)); }

const float* cubeEntry(const QByteArray& cube, int r, int g, int b)
{
    return reinterpret_cast<const float*>(cube.constData()) + 4 * (b * 256 + g * 16 + r);
}

// Hue 180 (cyan) at saturation s and lightness l: red below, green and blue above.
std::array<double, 3> cyan(double s, double l)
{
    const double chroma = (1 - std::fabs(2 * l - 1)) * s;
    return {l - chroma / 2, l + chroma / 2, l + chroma / 2};
}

HSLColorPotData_Struct pot(float base, float hue, float saturation = 0, float lightness = 0, float range = 0)
{
    return {base, hue, saturation, lightness, range};
}

std::shared_ptr<HSLColorAdjustment> roundTrip(const std::shared_ptr<HSLColorAdjustment>& adjustment, NSError* error)
{
    const QByteArray data = Utilities::archivedDataWithRootObject(adjustment, true, error);
    return Utilities::unarchivedObjectOfClass<HSLColorAdjustment>(true, data, error);
}

} // namespace

TEST(HSLTest, GaussianWeights)
{
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(gaussianValueForDeltaHueAngle(10.0 * i), weightAt(10.0 * i), 1e-6) << i;
    EXPECT_EQ(gaussianValueForDeltaHueAngle(0), 1.f);
    EXPECT_EQ(gaussianValueForDeltaHueAngle(-30), gaussianValueForDeltaHueAngle(30));
    EXPECT_NEAR(gaussianValueForDeltaHueAngle(15), (weightAt(10) + weightAt(20)) / 2, 1e-6);
    EXPECT_EQ(gaussianValueForDeltaHueAngle(180), 0.f);
    EXPECT_EQ(gaussianValueForDeltaHueAngle(400), 0.f);
    EXPECT_EQ(gaussianValueForDeltaHueAngle(std::nan("")), 0.f);
}

TEST(HSLTest, PixelRoutineWindowsThresholdAndClamps)
{
    struct Case {
        const char* name;
        HSLColorPotData_Struct pot;
        std::array<float, 3> in;
        std::array<double, 3> expected;
    };
    const double w1 = weightAt(10), w3 = weightAt(30);
    const Case cases[] = {
        {"red hue 10", pot(0, 60), {10, 0.5f, 0.5f}, {10 + 60 * w1, 0.5, 0.5}},
        {"red hue 350 seen as -10, clamped", pot(0, 60), {350, 0.5f, 0.5f}, {359.999, 0.5, 0.5}},
        {"red hue 30 at the window's edge", pot(0, 60), {30, 0.5f, 0.5f}, {30 + 60 * w3, 0.5, 0.5}},
        {"red hue 31 outside the window", pot(0, 60), {31, 0.5f, 0.5f}, {31, 0.5, 0.5}},
        {"grey never changes", pot(0, 60, 1, 1), {0, 0, 0.5f}, {0, 0, 0.5}},
        {"saturation 0.05 under the threshold", pot(0, 60, 1, 1), {0, 0.05f, 0.5f}, {0, 0.05, 0.5}},
        {"saturation and lightness clamp", pot(120, 0, 1, -1), {120, 0.9f, 0.1f}, {120, 1, 0}},
        {"magenta, range 0.5: 320 is seen as -40", pot(300, 40, 0, 0, 0.5f), {320, 0.5f, 0.5f}, {320, 0.5, 0.5}},
        {"magenta, range 0.5: 280 inside", pot(300, 40, 0, 0, 0.5f), {280, 0.5f, 0.5f}, {280 + 40 * weightAt(20), 0.5, 0.5}},
        {"range only changes nothing", pot(0, 0, 0, 0, 1), {10, 0.5f, 0.5f}, {10, 0.5, 0.5}},
        {"range -1 closes the window", pot(0, 60, 0, 0, -1), {0, 0.5f, 0.5f}, {0, 0.5, 0.5}},
    };
    for (const Case& c : cases) {
        float hsl[3] = {c.in[0], c.in[1], c.in[2]};
        applyHSLAdjustmentParametersToHSLPixel(hsl, &c.pot, 1);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(hsl[k], c.expected[static_cast<size_t>(k)], 2e-3) << c.name << " component " << k;
    }
}

TEST(HSLTest, PotsClampAndCode)
{
    HSLColorPotData data(30, QStringLiteral("Orange"));
    data.setHueAmount(90);
    data.setSaturationAmount(-3);
    data.setLightnessAmount(0.25);
    data.setRangeAmount(4);
    EXPECT_EQ(data.hueAmount(), 60);
    EXPECT_EQ(data.saturationAmount(), -1);
    EXPECT_EQ(data.rangeAmount(), 4);
    EXPECT_FALSE(data.atDefaults());
    EXPECT_EQ(data.description(),
              QStringLiteral("Pot: Orange, Base Hue = 30, Delta Hue = 60.00, Delta Sat = -1.00, Delta Light = 0.25, Range = 4.00"));
    data.resetToDefaults();
    EXPECT_TRUE(data.atDefaults());
    EXPECT_EQ(data.baseHueValue(), 30);
}

TEST(HSLTest, AdjustmentBuildsTheCubeFromItsPots)
{
    auto adjustment = std::make_shared<HSLColorAdjustment>();
    EXPECT_EQ(adjustment->colorPotArray().size(), 9);
    EXPECT_EQ(adjustment->colorPotArray()[5]->unlocalizedHueName(), QStringLiteral("Light Blue"));
    EXPECT_TRUE(adjustment->atDefaults());
    EXPECT_TRUE(adjustment->cachedColorCubeData().isEmpty());
    EXPECT_TRUE(adjustment->configuredFiltersForImage(nullptr, false, false, 1).isEmpty());

    ASSERT_TRUE(adjustment->setValueForKey(0.5, QStringLiteral("4|saturation")));
    EXPECT_EQ(adjustment->valueForKey(QStringLiteral("4|saturation")).toDouble(), 0.5);
    const QByteArray cube = adjustment->cachedColorCubeData();
    ASSERT_EQ(cube.size(), 65536);
    const QList<CIFilterPtr> filters = adjustment->configuredFiltersForImage(nullptr, false, false, 1);
    ASSERT_EQ(filters.size(), 1);
    EXPECT_EQ(filters[0]->className(), QStringLiteral("HSLColorFilter"));
    EXPECT_EQ(filters[0]->valueForKey(QStringLiteral("inputCubeSize")).toInt(), 16);
    EXPECT_TRUE(adjustment->configuredFiltersForImage(nullptr, true, false, 1).isEmpty());
    EXPECT_EQ(adjustment->configuredLinearFilters().size(), 1);

    // (5, 10, 10)/15 is cyan at saturation 1/3, lightness 1/2: +0.3 * 0.5 saturation.
    const auto expected = cyan(1.0 / 3 + 0.15, 0.5);
    const float* entry = cubeEntry(cube, 5, 10, 10);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(entry[k], expected[static_cast<size_t>(k)], 1e-4) << k;
    EXPECT_EQ(entry[3], 1.f);
    // Full saturation is clamped at 1: unchanged.
    EXPECT_NEAR(cubeEntry(cube, 0, 15, 15)[0], 0.0, 1e-5);
    // Grey is never touched.
    EXPECT_NEAR(cubeEntry(cube, 7, 7, 7)[1], 7.0 / 15, 1e-5);

    // Lightness down on (12, 15, 15)/15: lightness 0.9 - 0.3 at saturation 1.
    adjustment->setValueForKey(0, QStringLiteral("4|saturation"));
    adjustment->setValueForKey(-1, QStringLiteral("4|lightness"));
    const auto darker = cyan(1.0, 0.6);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(cubeEntry(adjustment->cachedColorCubeData(), 12, 15, 15)[k], darker[static_cast<size_t>(k)], 1e-4);

    // A range alone builds a cube that changes nothing.
    HSLColorAdjustment rangeOnly;
    rangeOnly.setValueForKey(0.5, QStringLiteral("0|range"));
    EXPECT_FALSE(rangeOnly.atDefaults());
    ASSERT_EQ(rangeOnly.cachedColorCubeData().size(), 65536);
    for (int b = 0; b < 16; b += 5)
        for (int g = 0; g < 16; g += 3)
            for (int r = 0; r < 16; ++r) {
                const float* e = cubeEntry(rangeOnly.cachedColorCubeData(), r, g, b);
                ASSERT_NEAR(e[0], r / 15.0, 1e-5);
                ASSERT_NEAR(e[1], g / 15.0, 1e-5);
                ASSERT_NEAR(e[2], b / 15.0, 1e-5);
            }
    const float* white = cubeEntry(rangeOnly.cachedColorCubeData(), 15, 15, 15);
    EXPECT_NEAR(white[0] + white[1] + white[2] + white[3], 4.0, 1e-5);
}

TEST(HSLTest, KeyedAccessRefusesBadKeys)
{
    HSLColorAdjustment adjustment;
    for (const char* key : {"9|hue", "-1|hue", "x|hue", "2|colour", "1|2|hue", "|hue"}) {
        EXPECT_FALSE(adjustment.setValueForKey(10, QString::fromLatin1(key))) << key;
        EXPECT_FALSE(adjustment.valueForKey(QString::fromLatin1(key)).isValid()) << key;
    }
    EXPECT_TRUE(adjustment.atDefaults());
    EXPECT_TRUE(adjustment.setValueForKey(90, QStringLiteral("2|hue")));
    EXPECT_EQ(adjustment.colorPotArray()[2]->hueAmount(), 60);
}

TEST(HSLTest, CodingCopiesAndEquality)
{
    auto adjustment = std::make_shared<HSLColorAdjustment>();
    adjustment->setValueForKey(-20, QStringLiteral("6|hue"));
    adjustment->setSelectedPot(6);
    NSError error;
    const auto decoded = roundTrip(adjustment, &error);
    ASSERT_TRUE(decoded) << error.localizedDescription().toStdString();
    EXPECT_TRUE(decoded->isEqual(adjustment.get()));
    EXPECT_EQ(decoded->selectedPot(), 6);
    EXPECT_EQ(decoded->cachedColorCubeData(), adjustment->cachedColorCubeData());

    const auto copy = std::static_pointer_cast<HSLColorAdjustment>(adjustment->copy());
    EXPECT_EQ(copy->selectedPot(), 6);
    copy->setValueForKey(10, QStringLiteral("6|hue"));
    EXPECT_EQ(adjustment->colorPotArray()[6]->hueAmount(), -20);

    HSLColorAdjustment other;
    other.setSelectedPot(1);
    other.replaceParameters(*adjustment);
    EXPECT_EQ(other.selectedPot(), 1);
    EXPECT_TRUE(other.isEqual(adjustment.get()));
    EXPECT_EQ(other.cachedColorCubeData(), adjustment->cachedColorCubeData());
}

TEST(HSLTest, HostileArchivesDecodeSafely)
{
    // Eight pots: the panel and the keys address nine, so the archive is refused.
    auto eight = std::make_shared<HSLColorAdjustment>();
    HSLColorPotArray pots = eight->colorPotArray();
    pots.removeLast();
    eight->setColorPotArray(pots);
    NSError error;
    EXPECT_FALSE(roundTrip(eight, &error));
    EXPECT_NE(error.code(), 0);

    // Amounts beyond the clamps come back clamped; a selected pot out of range reads 0.
    auto wild = std::make_shared<HSLColorAdjustment>();
    wild->colorPotArray()[0]->setRangeAmount(1e6);
    HSLColorPotData* raw = wild->colorPotArray()[1].get();
    raw->setHueAmount(50);
    wild->setSelectedPot(42);
    wild->updateCubeData();
    NSError wildError;
    const auto decoded = roundTrip(wild, &wildError);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->selectedPot(), 0);
    const float* cube = reinterpret_cast<const float*>(decoded->cachedColorCubeData().constData());
    for (int i = 0; i < 4096 * 4; ++i)
        ASSERT_TRUE(std::isfinite(cube[i]));
}

TEST(HSLTest, RangeOnlyFilterLeavesPixelsUnchanged)
{
    HSLColorAdjustment adjustment;
    adjustment.setValueForKey(0.5, QStringLiteral("3|range"));
    const CIFilterPtr filter = adjustment.configuredFiltersForImage(nullptr, false, false, 1).value(0);
    ASSERT_TRUE(filter);
    const float pixels[8] = {0.2f, 0.5f, 0.1f, 1.f, 0.7f, 0.3f, 0.9f, 1.f};
    const CIImagePtr input = CIImage::imageWithBitmapData(QByteArray(reinterpret_cast<const char*>(pixels), 32), 32,
                                                          CGSizeMake(2, 1), kCIFormatRGBAf, CGColorSpaceRef());
    filter->setValue(variantFromObject(input), kCIInputImageKey);
    float out[8] = {};
    ASSERT_TRUE(CIContext::contextWithOptions()->render(filter->outputImage(), out, 32, CGRectMake(0, 0, 2, 1),
                                                        kCIFormatRGBAf, CGColorSpaceRef()));
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(out[i], pixels[i], 2e-3) << i;
}
