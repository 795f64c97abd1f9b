// The per-pixel colour filters against their formulas written out per channel, over pixels
// at the edges of what the graph carries: transparent, translucent, outside 0…1, infinite,
// NaN, alpha included.

#include "CoreImageTestSupport.h"

#include "platform/coreimage/CIFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using citest::Pixel;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Premultiplied.
const std::vector<Pixel> kPixels = {
    {0.2f, 0.5f, 0.8f, 1.f},   {0.1f, 0.25f, 0.4f, 0.5f}, {0.f, 0.f, 0.f, 0.f},    {0.3f, 0.1f, 0.2f, 0.f},
    {-0.2f, 1.5f, 3.f, 1.f},   {1e-6f, 2e-6f, 0.f, 1e-5f}, {kInf, 0.5f, 0.2f, 1.f}, {0.1f, -kInf, 0.2f, 0.7f},
    {kNaN, 0.3f, 0.3f, 1.f},   {0.2f, 0.2f, 0.2f, kNaN},  {0.4f, 0.4f, 0.4f, -0.5f}, {0.7f, 0.7f, 0.7f, 0.7f},
    {0.05f, 0.9f, 0.5f, 0.9f}}; // an odd count: the last pixel runs alone

CIImagePtr pixelRow()
{
    return citest::floatImage(static_cast<int>(kPixels.size()), 1,
                              [](int x, int) { return kPixels[static_cast<std::size_t>(x)]; });
}

float unpremultiplier(float a) { return a > 0.f ? 1.f / a : 0.f; }

Pixel colourControls(const Pixel& p, float sat, float bright, float contrast)
{
    const float a = p[3], inv = unpremultiplier(a);
    const float r = p[0] * inv, g = p[1] * inv, b = p[2] * inv;
    const float lum = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const float c[3] = {lum + (r - lum) * sat, lum + (g - lum) * sat, lum + (b - lum) * sat};
    Pixel out{};
    for (int k = 0; k < 3; ++k)
        out[static_cast<std::size_t>(k)] = ((c[k] + bright - 0.5f) * contrast + 0.5f) * a;
    out[3] = a;
    return out;
}

Pixel vibrance(const Pixel& p, float amount)
{
    const float a = p[3], inv = unpremultiplier(a);
    const float r = p[0] * inv, g = p[1] * inv, b = p[2] * inv;
    const float sat = std::clamp(std::max({r, g, b}) - std::min({r, g, b}), 0.f, 1.f);
    const float f = 1.f + amount * (1.f - sat) * (1.f - sat);
    const float lum = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    return {(lum + (r - lum) * f) * a, (lum + (g - lum) * f) * a, (lum + (b - lum) * f) * a, a};
}

Pixel gamma(const Pixel& p, float power)
{
    const float a = p[3], inv = unpremultiplier(a);
    Pixel out{};
    for (std::size_t k = 0; k < 3; ++k) {
        const float v = p[k] * inv;
        out[k] = std::copysign(std::pow(std::fabs(v), power), v) * a;
    }
    out[3] = a;
    return out;
}

} // namespace

TEST(ColourRoutines, MatchTheirFormulasAtTheEdges)
{
    struct Case {
        const char* filter;
        QVariantMap inputs;
        std::function<Pixel(const Pixel&)> formula;
        float relative; // the power is not bit-exact; the others may fuse a multiply and an add
    };
    const Case cases[] = {
        {"CIColorControls",
         {{"inputSaturation", 1.3}, {"inputBrightness", 0.05}, {"inputContrast", 1.2}},
         [](const Pixel& p) { return colourControls(p, 1.3f, 0.05f, 1.2f); }, 4e-7f},
        {"CIVibrance", {{"inputAmount", 0.6}}, [](const Pixel& p) { return vibrance(p, 0.6f); }, 4e-7f},
        {"CIVibrance", {{"inputAmount", -0.8}}, [](const Pixel& p) { return vibrance(p, -0.8f); }, 4e-7f},
        {"CIGammaAdjust", {{"inputPower", 1 / 2.2}}, [](const Pixel& p) { return gamma(p, 1 / 2.2f); }, 1e-6f},
        {"CIGammaAdjust", {{"inputPower", 2.2}}, [](const Pixel& p) { return gamma(p, 2.2f); }, 1e-6f},
    };
    const CIContextPtr context = citest::plainContext();
    const CGRect rect = CGRectMake(0, 0, static_cast<double>(kPixels.size()), 1);
    for (const bool narrow : {false, true}) {
        const citest::VectorWidth registers(narrow);
        SCOPED_TRACE(narrow ? "eight-float registers" : "widest registers");
        for (const Case& c : cases) {
            CIFilterPtr filter = CIFilter::filterWithName(QString::fromLatin1(c.filter));
            ASSERT_TRUE(filter);
            filter->setValue(variantFromObject(pixelRow()), kCIInputImageKey);
            for (auto it = c.inputs.begin(); it != c.inputs.end(); ++it)
                filter->setValue(it.value(), it.key());
            const citest::Rendered out = citest::renderFloat(*context, filter->outputImage(), rect);
            for (std::size_t i = 0; i < kPixels.size(); ++i) {
                const Pixel expected = c.formula(kPixels[i]);
                const Pixel got = out.at(static_cast<int>(i), 0);
                for (std::size_t k = 0; k < 4; ++k) {
                    const auto where = testing::Message() << c.filter << " pixel " << i << " channel " << k;
                    if (std::isnan(expected[k]))
                        EXPECT_TRUE(std::isnan(got[k])) << where << " got " << got[k];
                    else if (std::isinf(expected[k]) || c.relative == 0.f)
                        EXPECT_EQ(got[k], expected[k]) << where;
                    else // relative to the value, or to alpha where terms of the size of 1 cancel
                        EXPECT_NEAR(got[k], expected[k],
                                    (std::fabs(expected[k]) + std::fabs(kPixels[i][3])) * c.relative + 1e-30f)
                            << where;
                }
            }
        }
    }
}
