// The four-pixel (sixteen-float) row routines against the two-pixel ones, for every row
// length and for values the curves and the matrix treat specially. The arithmetic per lane
// is the same, but the wide build may fuse a multiply and an add where the other does not:
// answers agree within 1e-6, relative above 1, and in every NaN, infinity and sign.

#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGColorSpacePrivate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

/// Runs `run` with the wide routines, then with the narrow ones, and answers both results.
template <class Run>
std::pair<std::vector<float>, std::vector<float>> bothWidths(Run run)
{
    std::vector<float> wide = run();
    cgcolor::setWideVectorsDisabled(true);
    std::vector<float> narrow = run();
    cgcolor::setWideVectorsDisabled(false);
    return { std::move(wide), std::move(narrow) };
}

/// The first index where the two differ beyond the tolerance, or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float x = a[i], y = b[i];
        const bool same = std::isnan(x) ? std::isnan(y)
            : std::isinf(x)            ? x == y
                                       : std::signbit(x) == std::signbit(y) && std::fabs(x - y) <= 1e-6f * std::max(1.0f, std::fabs(y));
        if (!same)
            return long(i);
    }
    return -1;
}

const float kInf = std::numeric_limits<float>::infinity();

/// Pixels mixing ordinary colours, values outside 0…1, NaN and infinities, and opaque,
/// translucent, transparent and negative alphas.
std::vector<float> awkwardPixels(std::size_t count)
{
    const float colours[] = { 0.0f, 0.002f, 0.0031308f, 0.04045f, 0.3f, 0.75f, 1.0f, 1.5f, -0.2f, 127.9f, 300.0f,
        std::nanf(""), kInf, -kInf, -0.0f };
    const float alphas[] = { 1.0f, 0.5f, 0.0f, 1.0f, 0.25f, -0.1f, std::nanf("") };
    std::vector<float> px;
    for (std::size_t i = 0; i < count; ++i) {
        const float a = alphas[i % 7];
        for (int c = 0; c < 3; ++c)
            px.push_back(colours[(i * 3 + c * 5) % 15] * (std::isnan(a) ? 1.0f : a));
        px.push_back(a);
    }
    return px;
}

TEST(WideColourRows, CurvesMatchTheNarrowForm)
{
    if (!cgcolor::hasX86V4())
        GTEST_SKIP() << "no x86-64-v4 processor: only the narrow routines run here";
    std::vector<float> values;
    for (int i = 0; i <= 5000; ++i)
        values.push_back(float(i) / 5000.0f);
    for (int i = 0; i < 400; ++i)
        values.push_back(-std::ldexp(1.0f + float(i % 40) / 40.0f, i % 17 - 10));
    for (const float v : awkwardPixels(20))
        values.push_back(v);
    for (const std::size_t n : { 1, 2, 3, 5, 7, 8, 15, 16, 17, 31, 33 })
        for (const std::size_t offset : { std::size_t(0), values.size() - 40 }) {
            SCOPED_TRACE(testing::Message() << n << " values from " << offset);
            for (const auto curve : { cgcolor::encodeSRGBValues, cgcolor::decodeSRGBValues }) {
                bool flags[2];
                int k = 0;
                const auto [wide, narrow] = bothWidths([&] {
                    std::vector<float> out(n, -7.0f);
                    flags[k++] = curve(values.data() + offset, out.data(), n);
                    return out;
                });
                EXPECT_EQ(firstDifference(wide, narrow), -1);
                EXPECT_EQ(flags[0], flags[1]);
            }
        }
    // The flag over a long row, for values beyond the range in every lane position.
    for (std::size_t at = 0; at < 20; ++at) {
        std::vector<float> row(20, 0.5f), out(20);
        row[at] = 200.0f;
        EXPECT_TRUE(cgcolor::encodeSRGBValues(row.data(), out.data(), row.size())) << at;
        EXPECT_TRUE(cgcolor::decodeSRGBValues(row.data(), out.data(), row.size())) << at;
    }
}

TEST(WideColourRows, ConversionsMatchTheNarrowForm)
{
    if (!cgcolor::hasX86V4())
        GTEST_SKIP() << "no x86-64-v4 processor: only the narrow routines run here";
    struct Case {
        QString from, to;
    };
    const Case cases[] = {
        { kCGColorSpaceExtendedLinearSRGB, kCGColorSpaceExtendedDisplayP3 }, // the screen's output
        { kCGColorSpaceExtendedLinearSRGB, kCGColorSpaceDisplayP3 }, // with the clamp
        { kCGColorSpaceSRGB, kCGColorSpaceExtendedLinearSRGB },
        { kCGColorSpaceDisplayP3, kCGColorSpaceSRGB },
        { kCGColorSpaceAdobeRGB1998, kCGColorSpaceExtendedSRGB },
        { kCGColorSpaceGenericGrayGamma2_2, kCGColorSpaceDisplayP3 },
        { kCGColorSpaceSRGB, kCGColorSpaceLinearGray },
    };
    for (const Case& c : cases) {
        const auto converter
            = CGColorConverterCreate(CGColorSpaceCreateWithName(c.from), CGColorSpaceCreateWithName(c.to));
        ASSERT_TRUE(converter && converter->isExact());
        // Short rows leave every remainder of four; 300 pixels span two internal chunks.
        for (const std::size_t count : { 1, 2, 3, 5, 7, 9, 13, 300 })
            for (const bool premultiplied : { false, true }) {
                SCOPED_TRACE(testing::Message() << (c.from + " -> " + c.to).toStdString() << ", " << count
                                                << " pixels" << (premultiplied ? ", premultiplied" : ""));
                const std::vector<float> given = awkwardPixels(count);
                const auto [wide, narrow] = bothWidths([&] {
                    std::vector<float> row = given;
                    converter->convertRGBA(row.data(), row.data(), count, premultiplied);
                    return row;
                });
                EXPECT_EQ(firstDifference(wide, narrow), -1);
            }
    }
}

} // namespace
