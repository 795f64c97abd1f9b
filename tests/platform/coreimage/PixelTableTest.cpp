// The table paths of the pixel reader and writer against the colour conversion done pixel by
// pixel: half floats read in every space the screen buffers come in, values beyond 0…1
// included; 8- and 16-bit writes in the display spaces, translucent pixels included.
#include "platform/coreimage/CIPixelTransfer.h"

#include <gtest/gtest.h>

#include <qfloat16.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace CIEngine;

namespace {

std::vector<qfloat16> halves(const std::vector<float>& values)
{
    std::vector<qfloat16> out(values.size());
    qFloatToFloat16(out.data(), values.data(), qsizetype(values.size()));
    return out;
}

/// The reference: the values as stored, converted straight to the working space.
std::vector<float> converted(const std::vector<qfloat16>& stored, const CGColorSpaceRef& space, bool premultiplied)
{
    std::vector<float> values(stored.size());
    qFloatFromFloat16(values.data(), stored.data(), qsizetype(stored.size()));
    // Source and destination are the same buffer, and the count is in pixels, so the row must hold
    // a multiple of four components.
    CGColorConverterCreate(space, workingColorSpace())->convertRGBA(values.data(), values.data(), values.size() / 4,
                                                                    premultiplied);
    return values;
}

void expectNear(const std::vector<float>& got, const std::vector<float>& want)
{
    // The fatal check returns from this helper before the loop could index past the shorter row;
    // the calling test itself goes on. The bound mixes an absolute and a relative part: for a
    // wanted 2.0 it is 1e-5 + 2e-5 = 3e-5.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-5 + 1e-5 * std::abs(want[i])) << "component " << i;
}

} // namespace

TEST(HalfPixelRead, MatchesTheConversionInEverySpace)
{
    // Opaque rows take the table; a row with one translucent pixel converts as a whole.
    const std::vector<float> opaque{0, 0, 0, 1, 1, 1, 1, 1, 0.5f, 0.25f, 0.125f, 1, 0.0031f, 0.04f, 0.9f, 1,
                                    1.5f, -0.2f, 0.7f, 1, 6e-5f, 2.0f, 0.333f, 1};
    const std::vector<float> translucent = [&] {
        std::vector<float> row = opaque;
        // Pixel 2 turns from (0.5, 0.25, 0.125, 1) into the same colour at half alpha. Its
        // components are halved along with alpha because the row is compared as premultiplied.
        row[8] = 0.25f, row[9] = 0.125f, row[10] = 0.0625f, row[11] = 0.5f;
        return row;
    }();
    for (const QString& name : {kCGColorSpaceSRGB, kCGColorSpaceDisplayP3, kCGColorSpaceExtendedSRGB,
                                kCGColorSpaceLinearSRGB, kCGColorSpaceAdobeRGB1998, kCGColorSpaceITUR_2020}) {
        SCOPED_TRACE(name.toStdString());
        const CGColorSpaceRef space = CGColorSpaceCreateWithName(name);
        ASSERT_TRUE(space);
        const PixelReader reader(pixelLayoutForFormat(kCIFormatRGBAh), space);
        for (const std::vector<float>* row : {&opaque, &translucent}) {
            // The stored halves feed both the reader and the reference, so rounding to half
            // cancels out. 6e-5 lies under 2^-14, about 6.1e-5, and therefore travels as a
            // subnormal half.
            const std::vector<qfloat16> stored = halves(*row);
            std::vector<float> read(row->size());
            reader.readRow(reinterpret_cast<const std::uint8_t*>(stored.data()), read.data(), int(row->size() / 4));
            expectNear(read, converted(stored, space, true));
        }
    }
}

TEST(HalfPixelRead, StraightAlphaIsMultipliedAfterDecoding)
{
    PixelLayout layout = pixelLayoutForFormat(kCIFormatRGBAh);
    layout.premultiplied = false;
    const CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3);
    const PixelReader reader(layout, space);
    const std::vector<qfloat16> stored = halves({0.5f, 0.25f, 1.0f, 0.5f, 0.8f, 0.1f, 0.0f, 1.0f});
    std::vector<float> read(8);
    reader.readRow(reinterpret_cast<const std::uint8_t*>(stored.data()), read.data(), 2);
    std::vector<float> want = converted(stored, space, false);
    // Alpha goes in after the conversion because the P3 curve is not linear: decoding 0.5 and then
    // halving it differs from decoding 0.25. Pixel 0 is scaled by 0.5, pixel 1 has alpha 1 and
    // stays as converted.
    for (int i = 0; i < 2; ++i)
        for (int c = 0; c < 3; ++c)
            want[std::size_t(i * 4 + c)] *= want[std::size_t(i * 4 + 3)];
    expectNear(read, want);
}

TEST(TablePixelWrite, MatchesTheConversionForEightAndSixteenBits)
{
    // Premultiplied working-space pixels: opaque, translucent, beyond the gamut, black, clear.
    const std::vector<float> pixels{0.5f, 0.25f, 0.125f, 1,   0.9f, 0.01f, 0.2f, 1,   0.1f, 0.05f, 0.2f, 0.5f,
                                    1.2f, -0.1f, 0.3f, 1,     0, 0, 0, 1,             0, 0, 0, 0,
                                    0.002f, 0.3f, 0.7f, 1,    0.3f, 0.2f, 0.1f, 0.3f};
    const int count = int(pixels.size() / 4);
    struct Case {
        CIFormat format;
        double unit;      // largest stored value
        double tolerance; // in stored steps: the tables index the linear value
    };
    for (const QString& name : {kCGColorSpaceSRGB, kCGColorSpaceDisplayP3}) {
        const CGColorSpaceRef space = CGColorSpaceCreateWithName(name);
        std::vector<float> want = pixels;
        // Converted once per space for both bit depths. The result stays premultiplied and
        // unclamped, so clamping is left to the comparison.
        CGColorConverterCreate(workingColorSpace(), space)->convertRGBA(want.data(), want.data(), std::size_t(count), true);
        for (const Case& c : {Case{kCIFormatRGBA8, 255, 1}, Case{kCIFormatRGBA16, 65535, 8}}) {
            SCOPED_TRACE(name.toStdString() + (c.format == kCIFormatRGBA8 ? " 8-bit" : " 16-bit"));
            const PixelWriter writer(pixelLayoutForFormat(c.format), space);
            std::vector<std::uint16_t> stored16(pixels.size());
            std::vector<std::uint8_t> stored8(pixels.size());
            auto* out = c.format == kCIFormatRGBA8 ? stored8.data() : reinterpret_cast<std::uint8_t*>(stored16.data());
            writer.writeRow(pixels.data(), out, count);
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                const double got = c.format == kCIFormatRGBA8 ? stored8[i] : stored16[i];
                // The extra 0.5 covers rounding to a whole step, giving 1.5 steps at 8 bits and
                // 8.5 at 16 bits. Out-of-range references are clamped first: 1.2 is expected as
                // 255 or 65535, -0.1 as 0.
                EXPECT_NEAR(got, std::clamp(double(want[i]), 0.0, 1.0) * c.unit, c.tolerance + 0.5) << "component " << i;
            }
        }
    }
}

TEST(TablePixelWrite, NotANumberWritesBlackNotOutOfTheTable)
{
    const float nan = std::nanf("");
    const std::vector<float> pixels{nan, 0.5f, nan, 1};
    for (CIFormat format : {kCIFormatRGBA8, kCIFormatRGBA16}) {
        const PixelWriter writer(pixelLayoutForFormat(format), CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3));
        // Filled with 7 so that an untouched 16-bit sample cannot pass for black. Four 16-bit
        // values hold the pixel in either format, and the 8-bit check reads the first byte of the
        // same memory.
        std::vector<std::uint16_t> stored(4, 7);
        writer.writeRow(pixels.data(), reinterpret_cast<std::uint8_t*>(stored.data()), 1);
        if (format == kCIFormatRGBA8)
            EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(stored.data())[0], 0);
        else
            EXPECT_EQ(stored[0], 0);
    }
}
