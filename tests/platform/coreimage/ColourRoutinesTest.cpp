// The per-pixel colour filters against their formulas written out per channel, over pixels
// at the edges of what the graph carries: transparent, translucent, outside 0…1, infinite,
// NaN, alpha included; over rows that leave a few pixels past whole registers.

#include "CoreImageTestSupport.h"

#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIVector.h"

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
    {0.05f, 0.9f, 0.5f, 0.9f}};

// The pixels over and over: 37 wide, two groups of sixteen and five over.
constexpr int kRowWidth = 37;

// Thirteen pixels repeat, so x = 13 is the first again and x = 36 is the one with alpha −0.5. As
// 13 shares no factor with 8 or 16, each repeat puts a pixel at another place in its register
// group. `x` must not be negative.
const Pixel& rowPixel(int x) { return kPixels[static_cast<std::size_t>(x) % kPixels.size()]; }

CIImagePtr pixelRow()
{
    // Without a colour space no conversion touches the row, so infinities and NaN reach the
    // filters as written.
    return citest::floatImage(kRowWidth, 1, [](int x, int) { return rowPixel(x); });
}

// Zero, negative and NaN alpha all fail the comparison and give 0, so nothing is divided by zero
// and finite colour counts as black. Alpha 0.5 gives 2.
float unpremultiplier(float a) { return a > 0.f ? 1.f / a : 0.f; }

// Saturation moves each channel away from the luminance, then brightness is added, then contrast
// scales about 0.5. With the test's 1.3, 0.05 and 1.2, red of (0.2, 0.5, 0.8) at alpha 1 has
// luminance 0.4579, goes to 0.1226 and ends at about 0.1072.
Pixel colourControls(const Pixel& p, float sat, float bright, float contrast)
{
    const float a = p[3], inv = unpremultiplier(a);
    const float r = p[0] * inv, g = p[1] * inv, b = p[2] * inv;
    const float lum = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const float c[3] = {lum + (r - lum) * sat, lum + (g - lum) * sat, lum + (b - lum) * sat};
    Pixel out{};
    // Nothing is clamped, so values outside 0…1 stay there. At alpha −0.5 the colour counts as
    // black, yet brightness and contrast still act: ((0.05 − 0.5) × 1.2 + 0.5) × −0.5 is 0.02.
    for (int k = 0; k < 3; ++k)
        out[static_cast<std::size_t>(k)] = ((c[k] + bright - 0.5f) * contrast + 0.5f) * a;
    out[3] = a;
    return out;
}

Pixel vibrance(const Pixel& p, float amount)
{
    const float a = p[3], inv = unpremultiplier(a);
    const float r = p[0] * inv, g = p[1] * inv, b = p[2] * inv;
    // The spread between the channels stands for saturation, and the squared remainder below makes
    // dull colours change more than vivid ones. A spread of 0.6 with amount 0.6 gives a factor of
    // 1 + 0.6 × 0.16 = 1.096. An infinite channel clamps to 1 here, but the infinite luminance
    // still turns all three colours into NaN.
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
        // The power is taken of the magnitude and the sign put back, since a negative base with a
        // fractional power would be NaN. At power 2.2, −0.2 becomes about −0.029.
        out[k] = std::copysign(std::pow(std::fabs(v), power), v) * a;
    }
    out[3] = a;
    return out;
}

// A 4×4 colour matrix (rows r, g, b, a) and bias on unpremultiplied colour, premultiplied
// again by the new alpha.
Pixel colourMatrix(const Pixel& p, const float (&m)[4][4], const float (&bias)[4])
{
    const float inv = unpremultiplier(p[3]);
    const float c[4] = {p[0] * inv, p[1] * inv, p[2] * inv, p[3]};
    Pixel o{};
    for (std::size_t row = 0; row < 4; ++row)
        o[row] = m[row][0] * c[0] + m[row][1] * c[1] + m[row][2] * c[2] + m[row][3] * c[3] + bias[row];
    // For (0.1, 0.25, 0.4, 0.5) the alpha matrix sees the colour (0.2, 0.5, 0.8) and makes alpha
    // 0.02 + 0.1 + 0.4 + 0.1 = 0.62. Red is 0.23 before and 0.1426 after multiplying by it.
    return {o[0] * o[3], o[1] * o[3], o[2] * o[3], o[3]};
}

// The same with alpha unchanged, as the premultiplied form has it.
Pixel colourMatrixKeepingAlpha(const Pixel& p, const float (&m)[4][4], const float (&bias)[4])
{
    const float a = p[3];
    Pixel o{};
    // Dividing by alpha and multiplying back cancels for the colour terms, so only the alpha
    // column and the bias are scaled. The forms part at alpha 0: (0.3, 0.1, 0.2, 0) keeps a red of
    // 0.34 here, where colourMatrix gives 0. The matrix's alpha row is not read.
    for (std::size_t row = 0; row < 3; ++row)
        o[row] = m[row][0] * p[0] + m[row][1] * p[1] + m[row][2] * p[2] + (m[row][3] * a + bias[row]) * a;
    o[3] = a;
    return o;
}

std::function<CIImagePtr(const CIImagePtr&)> filtered(const char* name, const QVariantMap& inputs)
{
    // `name` is captured as a bare pointer, so it must outlive the returned function; the callers
    // pass string literals. Each call makes a new filter, and an unknown name gives a null image,
    // which the test asserts against.
    return [name, inputs](const CIImagePtr& image) {
        CIFilterPtr filter = CIFilter::filterWithName(QString::fromLatin1(name));
        if (!filter)
            return CIImagePtr();
        filter->setValue(variantFromObject(image), kCIInputImageKey);
        for (auto it = inputs.begin(); it != inputs.end(); ++it)
            filter->setValue(it.value(), it.key());
        return filter->outputImage();
    };
}

QVariantMap matrixInputs(const float (&m)[4][4], const float (&bias)[4])
{
    auto vec = [](const float* v) { return variantFromObject(CIVector::vectorWithX(v[0], v[1], v[2], v[3])); };
    return {{"inputRVector", vec(m[0])}, {"inputGVector", vec(m[1])}, {"inputBVector", vec(m[2])},
            {"inputAVector", vec(m[3])}, {"inputBiasVector", vec(bias)}};
}

// The last row and the last bias must leave alpha as it is, because the formula paired with this
// matrix copies alpha through.
constexpr float kMatrix[4][4] = {{1.1f, -0.2f, 0.15f, 0.05f}, {0.1f, 0.8f, 0.2f, -0.1f}, {-0.3f, 0.25f, 1.2f, 0.f},
                                 {0.f, 0.f, 0.f, 1.f}};
constexpr float kMatrixBias[4] = {0.02f, -0.01f, 0.03f, 0.f};
// Alpha from the colour: the general form, which premultiplies by the new alpha.
constexpr float kAlphaMatrix[4][4] = {{0.9f, 0.1f, 0.f, 0.f}, {0.f, 1.f, 0.f, 0.f}, {0.2f, 0.f, 0.7f, 0.1f},
                                      {0.1f, 0.2f, 0.f, 0.8f}};
constexpr float kAlphaBias[4] = {0.f, 0.05f, 0.f, 0.1f};
// Premultiplied, exactly as the constant colour (0.5, 0.25, 0.125) at alpha 0.75 makes it.
constexpr Pixel kBackground = {0.375f, 0.1875f, 0.09375f, 0.75f};

} // namespace

TEST(ColourRoutines, MatchTheirFormulasAtTheEdges)
{
    struct Case {
        const char* name;
        std::function<CIImagePtr(const CIImagePtr&)> apply;
        std::function<Pixel(const Pixel&)> formula;
        float relative; // the power is not bit-exact; the others may fuse a multiply and an add
    };
    // The null colour space keeps the components as given, so red is 0.5 × 0.75 = 0.375 as in
    // kBackground. Read as sRGB, 0.5 would first be linearised to about 0.214.
    const CIImagePtr background = CIImage::imageWithColor(CIColor::colorWithRed(0.5, 0.25, 0.125, 0.75, CGColorSpaceRef()));
    const Case cases[] = {
        {"CIColorControls",
         filtered("CIColorControls", {{"inputSaturation", 1.3}, {"inputBrightness", 0.05}, {"inputContrast", 1.2}}),
         [](const Pixel& p) { return colourControls(p, 1.3f, 0.05f, 1.2f); }, 4e-7f},
        {"CIVibrance", filtered("CIVibrance", {{"inputAmount", 0.6}}), [](const Pixel& p) { return vibrance(p, 0.6f); },
         4e-7f},
        {"CIVibrance", filtered("CIVibrance", {{"inputAmount", -0.8}}),
         [](const Pixel& p) { return vibrance(p, -0.8f); }, 4e-7f},
        {"CIGammaAdjust", filtered("CIGammaAdjust", {{"inputPower", 1 / 2.2}}),
         [](const Pixel& p) { return gamma(p, 1 / 2.2f); }, 1e-6f},
        {"CIGammaAdjust", filtered("CIGammaAdjust", {{"inputPower", 2.2}}),
         [](const Pixel& p) { return gamma(p, 2.2f); }, 1e-6f},
        {"gamma 2.2 then 1/2.2",
         [](const CIImagePtr& image) {
             // The inner filter, power 2.2, is applied first.
             return filtered("CIGammaAdjust", {{"inputPower", 1 / 2.2}})(
                 filtered("CIGammaAdjust", {{"inputPower", 2.2}})(image));
         },
         [](const Pixel& p) {
             // Two powers worked out one after the other would leave rounding errors, so the exact
             // comparison asks that the pair cancel and only the division and multiplication by
             // alpha remain. `keep` is about 1 for positive alpha, zero for zero or negative alpha
             // and NaN for NaN.
             const float keep = unpremultiplier(p[3]) * p[3];
             return Pixel{p[0] * keep, p[1] * keep, p[2] * keep, p[3]};
         },
         0.f},
        {"CIColorMatrix", filtered("CIColorMatrix", matrixInputs(kMatrix, kMatrixBias)),
         [](const Pixel& p) { return colourMatrixKeepingAlpha(p, kMatrix, kMatrixBias); }, 4e-7f},
        {"CIColorMatrix on alpha", filtered("CIColorMatrix", matrixInputs(kAlphaMatrix, kAlphaBias)),
         [](const Pixel& p) { return colourMatrix(p, kAlphaMatrix, kAlphaBias); }, 4e-7f},
        {"CISourceOverCompositing",
         [&background](const CIImagePtr& image) { return image->imageByCompositingOverImage(background); },
         [](const Pixel& p) {
             // Alpha is composited like the colours. Over this background, a red of 0.1 at alpha
             // 0.5 gives 0.1 + 0.375 × 0.5 = 0.2875.
             Pixel out{};
             for (std::size_t k = 0; k < 4; ++k)
                 out[k] = p[k] + kBackground[k] * (1.f - p[3]);
             return out;
         },
         4e-7f},
    };
    const CIContextPtr context = citest::plainContext();
    for (const bool narrow : {false, true}) {
        // The guard must be a named object that spans the renders: its destructor turns the wide
        // registers on again, so a temporary would end before any pixel was made.
        const citest::VectorWidth registers(narrow);
        SCOPED_TRACE(narrow ? "eight-float registers" : "widest registers");
        for (const Case& c : cases) {
            const CIImagePtr image = c.apply(pixelRow());
            ASSERT_TRUE(image) << c.name;
            for (const int width : {1, 2, 3, 5, 7, 13, kRowWidth}) {
                // The region starts at x = 0 for each width, so pixel i of the output pairs with
                // rowPixel(i). Width 13 is one group of eight and five over, and widths below
                // eight never fill a register.
                const citest::Rendered out = citest::renderFloat(*context, image, CGRectMake(0, 0, width, 1));
                for (int i = 0; i < width; ++i) {
                    const Pixel& in = rowPixel(i);
                    const Pixel expected = c.formula(in);
                    const Pixel got = out.at(i, 0);
                    for (std::size_t k = 0; k < 4; ++k) {
                        const auto where = testing::Message()
                                           << c.name << " width " << width << " pixel " << i << " channel " << k;
                        // NaN is tested first because it equals nothing, and infinities are
                        // compared exactly because their difference is NaN. Otherwise the
                        // tolerance grows with the value and alpha: an expected 0.107 at alpha 1
                        // with 4e-7 may be off by about 4.4e-7. The 1e-30 leaves a sliver of room
                        // when both are zero.
                        if (std::isnan(expected[k]))
                            EXPECT_TRUE(std::isnan(got[k])) << where << " got " << got[k];
                        else if (std::isinf(expected[k]) || c.relative == 0.f)
                            EXPECT_EQ(got[k], expected[k]) << where;
                        else // relative to the value, or to alpha where terms of the size of 1 cancel
                            EXPECT_NEAR(got[k], expected[k],
                                        (std::fabs(expected[k]) + std::fabs(in[3])) * c.relative + 1e-30f)
                                << where;
                    }
                }
            }
        }
    }
}
