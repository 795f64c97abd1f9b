// Curves against their formula written out per pixel, and with gamma correction (linear
// input, the curve in gamma space, linear output) against the three passes spelled out:
// gamma 1/2.2, the curve table, gamma 2.2.

#include "LumoraExtension/render/filters/LevelsCurves.h"
#include "platform/coreimage/CIContext.h"
#include "tests/platform/coreimage/CoreImageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

using Pixel = std::array<float, 4>;
constexpr int kEntries = 257;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

QByteArray table(const std::function<std::array<float, 4>(double)>& curves)
{
    QByteArray data(kEntries * 16, Qt::Uninitialized);
    auto* t = reinterpret_cast<float*>(data.data());
    for (int j = 0; j < kEntries; ++j) {
        const auto e = curves(j / 256.0);
        std::memcpy(t + 4 * j, e.data(), 16);
    }
    return data;
}

// Smooth curves of all four kinds, and levels whose clipped ends make corners in the table.
QByteArray smoothCurves()
{
    return table([](double x) {
        return std::array<float, 4>{float(x * x * (3 - 2 * x)), float(std::sqrt(x)), float(0.1 + 0.8 * x),
                                    float(x + 0.3 * x * (1 - x))};
    });
}

QByteArray levels()
{
    return table([](double x) {
        const float stretched = float(std::clamp((x - 0.1) / 0.75, 0.0, 1.0));
        return std::array<float, 4>{float(std::clamp(x * 1.6, 0.0, 1.0)), float(x), stretched, stretched};
    });
}

// Tight black and white points: corners steeper than the linear-input table can follow.
QByteArray steepLevels(double slope)
{
    return table([slope](double x) {
        const float s = float(std::clamp((x - 0.8) * slope + 0.5, 0.0, 1.0));
        return std::array<float, 4>{s, float(x), s, s};
    });
}

CIImagePtr row(const std::vector<Pixel>& pixels)
{
    QByteArray data(static_cast<qsizetype>(pixels.size() * 16), '\0');
    std::memcpy(data.data(), pixels.data(), static_cast<std::size_t>(data.size()));
    return CIImage::imageWithBitmapData(data, static_cast<std::size_t>(data.size()),
                                        CGSizeMake(static_cast<double>(pixels.size()), 1), kCIFormatRGBAf,
                                        CGColorSpaceRef());
}

std::vector<Pixel> render(const CIImagePtr& image, std::size_t width)
{
    std::vector<Pixel> out(width);
    static const CIContextPtr context = CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant()}});
    EXPECT_TRUE(context->render(image, out.data(), static_cast<std::ptrdiff_t>(width) * 16,
                                CGRectMake(0, 0, static_cast<double>(width), 1), kCIFormatRGBAf, CGColorSpaceRef()));
    return out;
}

CIImagePtr gamma(const CIImagePtr& image, double power)
{
    return image->imageByApplyingFilter(QStringLiteral("CIGammaAdjust"), {{QStringLiteral("inputPower"), power}});
}

CIImagePtr curves(const CIImagePtr& image, const QByteArray& data, bool gray, bool gammaCorrection)
{
    registerLevelsCurvesFilters();
    const CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("Curves"));
    auto* levelsCurves = dynamic_cast<LevelsCurves*>(filter.get());
    EXPECT_TRUE(levelsCurves);
    levelsCurves->setCurveData(data);
    levelsCurves->setOperateOnGray(gray);
    levelsCurves->setApplyGammaCorrection(gammaCorrection);
    filter->setValue(variantFromObject(image), kCIInputImageKey);
    return filter->outputImage();
}

// Every kind of linear value in each channel position, under opaque, translucent and
// transparent alpha (premultiplied here).
std::vector<Pixel> testPixels()
{
    std::vector<float> values = {0.f, 1e-9f, 1e-6f, 1e-4f, 0.18f, 0.99f, 1.f, 1.5f, 100.f, kInf, -0.2f, -kInf, kNaN};
    // A sweep with the levels' corners in it, between points of the linear-input table.
    for (float v = 1e-8f; v < 1.2f; v *= 1.0137f)
        values.push_back(v);
    std::vector<Pixel> pixels;
    for (const float alpha : {1.f, 0.5f, 0.01f, 0.f})
        for (const float v : values)
            for (int position = 0; position < 3; ++position) {
                Pixel p{0.4f, 0.04f, 0.7f, alpha};
                p[static_cast<std::size_t>(position)] = v;
                for (int c = 0; c < 3; ++c)
                    p[static_cast<std::size_t>(c)] *= alpha;
                pixels.push_back(p);
            }
    return pixels;
}

} // namespace

// Taking linear input changes results by the interpolation between the linear table's
// points only: below 1e-4 next to the corners of clipped levels (measured 9e-5), below 1e-5
// on smooth curves; relative to the value above 1. Curves too steep for the table keep the
// exact passes.
TEST(CurvesGamma, LinearInputMatchesTheThreePasses)
{
    const std::vector<Pixel> pixels = testPixels();
    const CIImagePtr input = row(pixels);
    struct Case {
        const char* name;
        QByteArray data;
        float tolerance;
    };
    for (const Case& c : {Case{"smooth", smoothCurves(), 3e-5f}, Case{"levels", levels(), 3e-4f},
                          Case{"steep levels", steepLevels(10), 3e-4f}, Case{"steeper levels", steepLevels(50), 3e-4f}})
        for (const bool narrow : {false, true})
        for (const bool gray : {true, false}) {
            const citest::VectorWidth registers(narrow);
            SCOPED_TRACE(testing::Message() << (narrow ? "narrow " : "") << c.name << (gray ? " on grey" : " per channel"));
            const auto got = render(curves(input, c.data, gray, true), pixels.size());
            const auto expected = render(gamma(curves(gamma(input, 1 / 2.2), c.data, gray, false), 2.2), pixels.size());
            for (std::size_t i = 0; i < pixels.size(); ++i)
                for (std::size_t k = 0; k < 4; ++k) {
                    ASSERT_TRUE(std::isfinite(got[i][k])) << "pixel " << i << " channel " << k;
                    EXPECT_NEAR(got[i][k], expected[i][k], c.tolerance * std::max(1.f, std::fabs(expected[i][k])))
                        << "pixel " << i << " channel " << k << " input " << pixels[i][k];
                }
            // Transparent pixels stay transparent black.
            for (std::size_t i = pixels.size() - pixels.size() / 4; i < pixels.size(); ++i)
                EXPECT_EQ(got[i], (Pixel{0.f, 0.f, 0.f, 0.f})) << "pixel " << i;
        }
}

// A gamma-space input (a 2.2 that the curve's 1/2.2 cancels) takes the plain table, with
// the same result as the three passes.
TEST(CurvesGamma, GammaSpaceInputCancelsAndMatches)
{
    const std::vector<Pixel> pixels = testPixels();
    const CIImagePtr encoded = gamma(row(pixels), 2.2);
    for (const bool gray : {true, false}) {
        const auto got = render(curves(encoded, smoothCurves(), gray, true), pixels.size());
        // The real three passes, over the encoded pixels taken as a fresh image so that no
        // gamma can merge with the one that made them.
        const auto encodedPixels = render(encoded, pixels.size());
        const CIImagePtr fresh = row(encodedPixels);
        const auto expected =
            render(gamma(curves(gamma(fresh, 1 / 2.2), smoothCurves(), gray, false), 2.2), pixels.size());
        for (std::size_t i = 0; i < pixels.size(); ++i)
            for (std::size_t k = 0; k < 4; ++k)
                EXPECT_NEAR(got[i][k], expected[i][k], 1e-5f * std::max(1.f, std::fabs(expected[i][k])))
                    << (gray ? "grey" : "colour") << " pixel " << i << " channel " << k;
    }
}

namespace {

// The table at v: clamped to 0…1 (NaN as 0), interpolated between its 257 entries.
float lookUp(const QByteArray& data, float v, int channel)
{
    const auto* t = reinterpret_cast<const float*>(data.constData());
    const float position = std::min(std::max(0.f, v), 1.f) * 256.f;
    const int i = std::min(static_cast<int>(position), 255);
    const float f = position - static_cast<float>(i);
    return t[4 * i + channel] + (t[4 * i + 4 + channel] - t[4 * i + channel]) * f;
}

// Unpremultiplied channels through their own curves, then the master curve: per channel,
// or on grey as a shift of all three. Alpha ≤ 0 gives transparent black. `scale` gets the
// size of the terms each channel sums, against which its rounding is measured.
Pixel curvesFormula(const Pixel& p, const QByteArray& data, bool gray, Pixel* scale = nullptr)
{
    const float a = p[3];
    if (a <= 0.f)
        return {0.f, 0.f, 0.f, 0.f};
    float c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = lookUp(data, p[static_cast<std::size_t>(k)] * (1.f / a), k);
    if (gray) {
        const float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
        const float master = lookUp(data, l, 3);
        const float shift = master - l;
        for (int k = 0; k < 3 && scale; ++k)
            (*scale)[static_cast<std::size_t>(k)] = (std::fabs(c[k]) + std::fabs(master) + std::fabs(l)) * a;
        for (float& v : c)
            v += shift;
    } else {
        for (float& v : c)
            v = lookUp(data, v, 3);
    }
    if (scale && !gray)
        *scale = {c[0] * a, c[1] * a, c[2] * a, a};
    return {c[0] * a, c[1] * a, c[2] * a, a};
}

bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

} // namespace

// Rows of odd and even length, so that the last pixel of a row is sometimes on its own;
// alpha negative and NaN as well as the usual values.
TEST(Curves, PlainTableMatchesItsFormula)
{
    std::vector<Pixel> pixels = testPixels();
    for (const Pixel& p : {Pixel{0.3f, 0.2f, 0.1f, -0.5f}, Pixel{0.3f, 0.2f, 0.1f, kNaN},
                           Pixel{0.3f, 0.2f, 0.1f, kInf}, Pixel{kInf, kNaN, -kInf, -0.f}})
        pixels.insert(pixels.begin() + 5, p);
    for (const bool narrow : {false, true})
    for (const std::size_t width : {1, 2, 3, 5, 7, 8, int(pixels.size()) - 1})
        for (const QByteArray& data : {smoothCurves(), levels()})
            for (const bool gray : {true, false}) {
                const citest::VectorWidth registers(narrow);
                SCOPED_TRACE(testing::Message() << (narrow ? "narrow " : "") << "width " << width
                                                << (gray ? " on grey" : " per channel"));
                const std::vector<Pixel> part(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(width));
                const auto got = render(curves(row(part), data, gray, false), width);
                for (std::size_t i = 0; i < width; ++i) {
                    Pixel scale{0.f, 0.f, 0.f, 0.f};
                    const Pixel want = curvesFormula(part[i], data, gray, &scale);
                    for (std::size_t k = 0; k < 4; ++k)
                        ASSERT_TRUE(same(got[i][k], want[k]) || std::fabs(got[i][k] - want[k]) <= 1e-6f * std::fabs(scale[k]))
                            << "pixel " << i << " channel " << k << " got " << got[i][k] << " want " << want[k];
                }
            }
}

// Each pixel of a row comes out as it does alone, in every form of the routine: a pixel
// that ends a row odd in length gets the very same arithmetic as one in a pair.
TEST(Curves, PixelsAgreeAloneAndInRows)
{
    std::vector<Pixel> pixels = testPixels();
    pixels.resize(301);
    for (const bool narrow : {false, true})
    for (const bool gamma : {false, true})
        for (const bool gray : {true, false}) {
            const citest::VectorWidth registers(narrow);
            SCOPED_TRACE(testing::Message() << (narrow ? "narrow " : "") << (gamma ? "linear input" : "plain")
                                            << (gray ? " on grey" : " per channel"));
            const auto whole = render(curves(row(pixels), levels(), gray, gamma), pixels.size());
            for (std::size_t i = 0; i < pixels.size(); i += 7) {
                const auto alone = render(curves(row({pixels[i]}), levels(), gray, gamma), 1);
                for (std::size_t k = 0; k < 4; ++k)
                    ASSERT_TRUE(same(alone[0][k], whole[i][k])) << "pixel " << i << " channel " << k;
            }
        }
}
