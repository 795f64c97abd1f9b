// Gamma: the pass over pixels, and gammas of gammas merged into one pass.

#include "CoreImageTestSupport.h"

#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CINode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

using citest::Pixel;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

CIImagePtr gamma(const CIImagePtr& image, double power)
{
    CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("CIGammaAdjust"));
    filter->setValue(variantFromObject(image), kCIInputImageKey);
    filter->setValue(power, QStringLiteral("inputPower"));
    return filter->outputImage();
}

double signedPower(double v, double p) { return std::copysign(std::pow(std::fabs(v), p), v); }

// Unpremultiplied colours (negative and above 1 among them) under opaque, translucent and
// transparent alpha, one pixel each along a row.
const std::vector<Pixel> kColours = {{0.2f, 0.5f, 0.8f, 1.f}, {-0.3f, 0.f, 4.f, 1.f}, {0.2f, 0.5f, 0.8f, 0.5f},
                                     {-0.05f, 1.f, 0.01f, 0.02f}, {0.7f, 0.7f, 0.7f, 0.f}, {1e-6f, 2.5f, -1.f, 0.3f}};

CIImagePtr colourRow()
{
    return citest::floatImage(static_cast<int>(kColours.size()), 1, [](int x, int) {
        const Pixel& c = kColours[static_cast<std::size_t>(x)];
        return Pixel{c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]};
    });
}

} // namespace

// One pass against the formula on premultiplied pixels: colour under alpha that is not
// positive is cleared, infinities and NaN follow pow, and rows of odd and even length
// (the last pixels of a row run from a padded register) give the same values, in both
// register widths.
TEST(CIGammaAdjust, PassFollowsTheFormulaOnEveryPixel)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Pixel> raw = {{0.1f, 0.25f, 0.4f, 0.5f},  {0.3f, 0.3f, 0.3f, 0.f},   {0.3f, -0.2f, 0.3f, -0.1f},
                                    {-0.3f, 0.f, 4.f, 1.f},     {kInf, -kInf, 1e-30f, 1.f}, {nan, 0.5f, 0.25f, 1.f},
                                    {0.2f, 0.2f, 0.2f, nan},    {1e-40f, 1e-3f, 7.f, 0.25f}, {0.5f, 0.5f, 0.5f, 1.f}};
    const CIContextPtr context = citest::plainContext();
    for (const auto& [narrow, p] : {std::pair{false, 1 / 2.2}, {false, 2.2}, {false, 0.5}, {true, 1 / 2.2}, {true, 0.5}}) {
        const citest::VectorWidth registers(narrow);
        for (const int width : {1, 2, 3, 5, 7, static_cast<int>(raw.size())}) {
            SCOPED_TRACE(testing::Message() << "power " << p << ", width " << width << (narrow ? ", narrow" : ""));
            const CIImagePtr source =
                citest::floatImage(width, 1, [&](int x, int) { return raw[static_cast<std::size_t>(x)]; });
            const citest::Rendered out = citest::renderFloat(*context, gamma(source, p), CGRectMake(0, 0, width, 1));
            for (int i = 0; i < width; ++i) {
                const Pixel& c = raw[static_cast<std::size_t>(i)];
                const Pixel got = out.at(i, 0);
                for (int k = 0; k < 3; ++k) {
                    // The routine's power is a float: for tiny values its rounding shows.
                    const double expected =
                        c[3] > 0 ? signedPower(c[k] / c[3], double(float(p))) * c[3] : 0.0 * c[3];
                    if (std::isnan(expected))
                        EXPECT_TRUE(std::isnan(got[k])) << "pixel " << i << " channel " << k;
                    else if (std::isinf(expected))
                        EXPECT_EQ(got[k], expected) << "pixel " << i << " channel " << k;
                    else
                        EXPECT_NEAR(got[k], expected, std::fabs(expected) * 1e-6 + 1e-38) << "pixel " << i << " channel " << k;
                }
                if (std::isnan(c[3]))
                    EXPECT_TRUE(std::isnan(got[3])) << "pixel " << i;
                else
                    EXPECT_EQ(got[3], c[3]) << "pixel " << i;
            }
        }
    }
}

// A gamma applied to a gamma is one node of the product power over the first one's input,
// with the same pixels as the two passes.
TEST(CIGammaAdjust, GammaOfGammaIsOnePassOfTheProductPower)
{
    const CIImagePtr source = colourRow();
    const CIContextPtr context = citest::plainContext();
    const CGRect rect = CGRectMake(0, 0, static_cast<double>(kColours.size()), 1);
    for (const auto& [p, q] : {std::pair{2.0, 1.5}, std::pair{1 / 2.2, 0.8}, std::pair{2.2, 2.2}}) {
        SCOPED_TRACE(testing::Message() << p << " then " << q);
        const CIImagePtr merged = gamma(gamma(source, p), q);
        ASSERT_TRUE(merged);
        const auto& inputs = merged->node()->inputs();
        ASSERT_EQ(inputs.size(), 1u);
        EXPECT_EQ(inputs[0], source->node());
        const citest::Rendered out = citest::renderFloat(*context, merged, rect);
        for (std::size_t i = 0; i < kColours.size(); ++i) {
            const Pixel& c = kColours[i];
            const Pixel got = out.at(static_cast<int>(i), 0);
            for (int k = 0; k < 3; ++k) {
                // Transparent pixels have no colour to keep.
                const double expected = c[3] > 0 ? signedPower(signedPower(c[k], p), q) * c[3] : 0.0;
                EXPECT_NEAR(got[k], expected, std::fabs(expected) * 2e-6 + 1e-7) << "pixel " << i << " channel " << k;
            }
            EXPECT_EQ(got[3], c[3]) << "pixel " << i;
        }
    }
}

// Powers whose product is 1 cancel: no power is computed, but colour under alpha that is
// not positive is still cleared, as the two passes on unpremultiplied colour would.
TEST(CIGammaAdjust, InversePowersCancel)
{
    // Premultiplied pixels as they reach a filter, colour left under zero and negative alpha
    // (resampling rings) among them.
    const std::vector<Pixel> raw = {{0.1f, 0.25f, 0.4f, 0.5f}, {0.3f, 0.3f, 0.3f, 0.f},
                                    {0.3f, -0.2f, 0.3f, -0.1f}, {-0.3f, 0.f, 4.f, 1.f}};
    const CIImagePtr source = citest::floatImage(static_cast<int>(raw.size()), 1,
                                                 [&](int x, int) { return raw[static_cast<std::size_t>(x)]; });
    const CIContextPtr context = citest::plainContext();
    for (const auto& [p, q] : {std::pair{2.2, 1 / 2.2}, std::pair{1 / 2.2, 2.2}, std::pair{0.5, 2.0}}) {
        SCOPED_TRACE(testing::Message() << p << " then " << q);
        const CIImagePtr out = gamma(gamma(source, p), q);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->node()->inputs().size(), 1u);
        EXPECT_EQ(out->node()->inputs()[0], source->node());
        const citest::Rendered r = citest::renderFloat(*context, out, CGRectMake(0, 0, double(raw.size()), 1));
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const Pixel got = r.at(static_cast<int>(i), 0);
            for (int k = 0; k < 3; ++k) {
                const float expected = raw[i][3] > 0.f ? raw[i][k] : 0.f;
                EXPECT_NEAR(got[k], expected, std::fabs(expected) * 1e-6f) << "pixel " << i << " channel " << k;
            }
            EXPECT_EQ(got[3], raw[i][3]) << "pixel " << i;
        }
    }
    // Not quite inverse: a pass remains.
    const CIImagePtr colours = colourRow();
    EXPECT_NE(gamma(gamma(colours, 2.2), 1 / 2.3)->node(), colours->node());
}
