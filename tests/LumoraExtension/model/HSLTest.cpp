#include "LumoraExtension/foundation/Utilities.h"
#include "LumoraExtension/model/HSLColorAdjustment.h"
#include "LumoraExtension/render/filters/HSLColorFilter.h"
#include "platform/coreimage/CIContext.h"
#include "platform/graphics/CGColorSpace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

// The pot weight from its definition: e^(-4 (d / 75)^2) at multiples of 10 degrees.
double weightAt(double degrees) { return std::exp(-4 * std::pow(degrees / 75.0, 2)); }

constexpr int kN = HSLColorAdjustment::kCubeSize;
// Entries are named on a grid of 16 steps (r / 15 ...), which every lattice point of the cube
// at a multiple of (kN - 1) / 15 holds.
constexpr int kStep = (kN - 1) / 15;
static_assert(kStep * 15 == kN - 1, "the cube holds the points of 15ths");
constexpr qsizetype kCubeBytes = qsizetype(kN) * kN * kN * 16;

const float* cubeEntry(const QByteArray& cube, int r, int g, int b)
{
    return reinterpret_cast<const float*>(cube.constData()) + 4 * ((b * kStep * kN + g * kStep) * kN + r * kStep);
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

TEST(HSLTest, PixelRoutineWindowsSaturationAndWraps)
{
    struct Case {
        const char* name;
        HSLColorPotData_Struct pot;
        std::array<float, 3> in;
        std::array<double, 3> expected;
    };
    // The table's weight between its 10-degree entries, straight lines as the table is read.
    const auto between = [](double degrees) {
        const double i = std::floor(degrees / 10);
        return weightAt(10 * i) + (weightAt(10 * i + 10) - weightAt(10 * i)) * (degrees / 10 - i);
    };
    const double w1 = weightAt(10), w3 = weightAt(30);
    const Case cases[] = {
        {"red hue 0 takes the full amount", pot(0, 30), {0, 0.5f, 0.5f}, {30, 0.5, 0.5}},
        {"red hue 10", pot(0, 60), {10, 0.5f, 0.5f}, {10 + 60 * w1, 0.5, 0.5}},
        {"red hue 350 is as far as 10 and wraps past 360", pot(0, 60), {350, 0.5f, 0.5f},
         {350 + 60 * w1 - 360, 0.5, 0.5}},
        {"red hue 10 pushed back below 0 wraps", pot(0, -60), {10, 0.5f, 0.5f}, {370 - 60 * w1, 0.5, 0.5}},
        {"red hue 30 takes about half", pot(0, 60), {30, 0.5f, 0.5f}, {30 + 60 * w3, 0.5, 0.5}},
        {"red hue 31 just past it a little less", pot(0, 60), {31, 0.5f, 0.5f}, {31 + 60 * between(31), 0.5, 0.5}},
        {"the opposite hue is untouched", pot(0, 60, 1, 1), {180, 0.5f, 0.5f}, {180, 0.5, 0.5}},
        {"grey never changes", pot(0, 60, 1, 1), {0, 0, 0.5f}, {0, 0, 0.5}},
        {"saturation 0.05 is as grey", pot(0, 60, 1, 1), {0, 0.05f, 0.5f}, {0, 0.05, 0.5}},
        {"saturation 0.1 takes half", pot(0, 60, 0, 0), {0, 0.1f, 0.5f}, {30, 0.1, 0.5}},
        {"saturation and lightness clamp", pot(120, 0, 1, -1), {120, 0.9f, 0.1f}, {120, 1, 0}},
        {"magenta, range 0.5 widens: 320 is as far as 280", pot(300, 40, 0, 0, 0.5f), {320, 0.5f, 0.5f},
         {320 + 40 * between(20 / 1.5), 0.5, 0.5}},
        {"magenta, range 0.5 widens: 280", pot(300, 40, 0, 0, 0.5f), {280, 0.5f, 0.5f},
         {280 + 40 * between(20 / 1.5), 0.5, 0.5}},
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

namespace {

// An sRGB colour of hue h (degrees), saturation s and lightness l, in 0..255.
std::array<double, 3> hslColour(double h, double s, double l)
{
    const double c = (1 - std::fabs(2 * l - 1)) * s;
    const double x = c * (1 - std::fabs(std::fmod(h / 60, 2) - 1));
    const double m = l - c / 2;
    const int sector = int(std::floor(h / 60)) % 6;
    const double table[6][3] = {{c, x, 0}, {x, c, 0}, {0, c, x}, {0, x, c}, {x, 0, c}, {c, 0, x}};
    return {255 * (table[sector][0] + m), 255 * (table[sector][1] + m), 255 * (table[sector][2] + m)};
}

// The largest amount by which a step between neighbouring pixels of the output exceeds the
// same step of the input, in levels of any channel; where it happens in `at`.
int worstStepGrowth(const std::vector<std::uint8_t>& in, const std::vector<std::uint8_t>& out, int* at)
{
    int worst = 0;
    for (std::size_t i = 4; i + 3 < in.size(); i += 4) {
        int inStep = 0, outStep = 0;
        for (int c = 0; c < 3; ++c) {
            inStep = std::max(inStep, std::abs(int(in[i + c]) - int(in[i + c - 4])));
            outStep = std::max(outStep, std::abs(int(out[i + c]) - int(out[i + c - 4])));
        }
        if (outStep - inStep > worst) {
            worst = outStep - inStep;
            *at = int(i / 4);
        }
    }
    return worst;
}

} // namespace

namespace {

struct Gradient {
    const char* name;
    std::function<std::array<double, 3>(double)> colour; // t in 0..1
};

// A sky from deep to pale blue across the blue window's edge, a sweep round the hues the blue
// window covers, blue paling to grey, and a sweep through red round hue 360.
const Gradient kGradients[] = {
    {"sky", [](double t) { return std::array<double, 3>{30 + 150 * t, 100 + 110 * t, 210 + 40 * t}; }},
    {"hue sweep 170..310", [](double t) { return hslColour(170 + 140 * t, 0.7, 0.5); }},
    {"blue to grey", [](double t) { return hslColour(240, 0.4 * t, 0.5); }},
    {"round 360", [](double t) { return hslColour(std::fmod(330 + 60 * t, 360), 0.8, 0.5); }},
};

struct ShiftOnGradient {
    const char* key;
    double amount;
    int gradient; // into kGradients
};

// How a gradient is given to the filter and read back.
struct Road {
    CGColorSpaceRef space;
    /// The gradient as float pixels, or rounded to 8 bits as a JPEG holds it.
    bool floatInput;
};

// Renders each shift on its 1024-pixel gradient and expects no step between neighbouring
// output pixels to exceed the input's step by more than one level.
void expectSmooth(const std::vector<ShiftOnGradient>& cases, const Road& road)
{
    constexpr int kWidth = 1024;
    for (const ShiftOnGradient& shift : cases) {
        const Gradient& gradient = kGradients[shift.gradient];
        HSLColorAdjustment adjustment;
        ASSERT_TRUE(adjustment.setValueForKey(shift.amount, QString::fromLatin1(shift.key)));
        std::vector<std::uint8_t> in(4 * kWidth);
        std::vector<float> exact(4 * kWidth);
        for (int x = 0; x < kWidth; ++x) {
            const auto rgb = gradient.colour(x / double(kWidth - 1));
            for (int c = 0; c < 3; ++c) {
                const double v = std::clamp(rgb[std::size_t(c)], 0.0, 255.0);
                in[std::size_t(4 * x + c)] = std::uint8_t(std::lround(v));
                exact[std::size_t(4 * x + c)] = float(v / 255);
            }
            in[std::size_t(4 * x + 3)] = 255;
            exact[std::size_t(4 * x + 3)] = 1.f;
        }
        const CIImagePtr input =
            road.floatInput
                ? CIImage::imageWithBitmapData(QByteArray(reinterpret_cast<const char*>(exact.data()),
                                                          qsizetype(exact.size() * sizeof(float))),
                                               16 * kWidth, CGSizeMake(kWidth, 1), kCIFormatRGBAf, road.space)
                : CIImage::imageWithBitmapData(QByteArray(reinterpret_cast<const char*>(in.data()), qsizetype(in.size())),
                                               4 * kWidth, CGSizeMake(kWidth, 1), kCIFormatRGBA8, road.space);
        const CIFilterPtr filter = adjustment.configuredFiltersForImage(input, false, false, 1).value(0);
        ASSERT_TRUE(filter);
        filter->setValue(variantFromObject(input), kCIInputImageKey);
        std::vector<std::uint8_t> out(in.size());
        ASSERT_TRUE(CIContext::contextWithOptions()->render(filter->outputImage(), out.data(), 4 * kWidth,
                                                            CGRectMake(0, 0, kWidth, 1), kCIFormatRGBA8, road.space));
        int at = -1;
        EXPECT_LE(worstStepGrowth(in, out, &at), 1)
            << shift.key << " " << shift.amount << " on the " << gradient.name << " gradient, at pixel " << at
            << ": (" << int(out[std::size_t(4 * at - 4)]) << "," << int(out[std::size_t(4 * at - 3)]) << ","
            << int(out[std::size_t(4 * at - 2)]) << ") then (" << int(out[std::size_t(4 * at)]) << ","
            << int(out[std::size_t(4 * at + 1)]) << "," << int(out[std::size_t(4 * at + 2)]) << ")";
    }
}

} // namespace

// Smooth gradients stay smooth through a hue shift: Blue +45 across the hues it moves no longer
// bands them into stripes (it stepped 4 levels where the input stepped 1 when the weights were
// cut at the window's edge and at saturation 0.1), and the other shifts here stay smooth too,
// on 8-bit sRGB gradients as a JPEG brings them.
TEST(HSLTest, HueShiftsKeepGradientsSmooth)
{
    expectSmooth({{"6|hue", 45, 1}, {"6|hue", 45, 2}, {"6|hue", 45, 3}, {"6|hue", -45, 3},
                  {"0|hue", 60, 0}, {"0|hue", 60, 1}, {"0|hue", 60, 2},
                  {"0|hue", -60, 0}, {"0|hue", -60, 1}, {"0|hue", -60, 2},
                  {"5|hue", 30, 0}, {"5|hue", 30, 1}, {"5|hue", 30, 2}, {"5|hue", 30, 3},
                  {"6|hue", -60, 3}},
                 {CGColorSpaceCreateWithName(kCGColorSpaceSRGB), false});
}

// Strong shifts are continuous too, judged where the shift works (in Display P3) on a gradient
// finer than a level. On 8-bit sRGB they step 2 to 9 levels where the input steps 1, and no
// continuous shift that keeps the colours' weights could do otherwise: where the Blue weight
// falls fastest (20 to 30 degrees from its hue, a sky's) a +45 shift turns hues 2.01 times as
// fast as the input does, so a one-level step of one input channel moves another output channel
// by two; and a sky turned cyan by -45 or -60 leaves sRGB, its red clipped near 0, where sRGB's
// curve is steepest (2 to 10 levels there are under one just noticeable difference).
TEST(HSLTest, StrongHueShiftsKeepGradientsSmooth)
{
    expectSmooth({{"6|hue", 45, 0}, {"6|hue", 45, 1}, {"6|hue", -45, 0}, {"6|hue", -45, 1}, {"6|hue", -45, 2},
                  {"0|hue", 60, 3}, {"0|hue", -60, 3}, {"6|hue", -60, 0}, {"6|hue", -60, 1}, {"6|hue", -60, 2}},
                 {CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3), true});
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
    ASSERT_EQ(cube.size(), kCubeBytes);
    const QList<CIFilterPtr> filters = adjustment->configuredFiltersForImage(nullptr, false, false, 1);
    ASSERT_EQ(filters.size(), 1);
    EXPECT_EQ(filters[0]->className(), QStringLiteral("HSLColorFilter"));
    EXPECT_EQ(filters[0]->valueForKey(QStringLiteral("inputCubeSize")).toInt(), kN);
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
    ASSERT_EQ(rangeOnly.cachedColorCubeData().size(), kCubeBytes);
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
