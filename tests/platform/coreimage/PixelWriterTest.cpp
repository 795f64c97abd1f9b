/*
 * Checks half-float rows bit for bit against a second route to the same values. One writer stores
 * the sample pixels as halves in the layout under test, another stores them as 32-bit floats, and
 * each float is then turned into a half on its own and byte-swapped if the layout asks for it.
 * Filler values put into both buffers beforehand show which channels and bytes a writer left
 * alone. Layouts, colour spaces, row lengths and start offsets are combined in nested loops.
 */
#include "platform/coreimage/CIPixelTransfer.h"

#include <QtEndian>
#include <qfloat16.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using CIEngine::PixelLayout;
using CIEngine::PixelWriter;

namespace {

/// Premultiplied working-space pixels: opaque, translucent and clear, beyond 0…1, past
/// the largest half float, below its smallest normal, infinite and NaN.
std::vector<float> samplePixels(int count)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float table[][4] = {
        {0.2f, 0.5f, 0.8f, 1.f},  {0.1f, 0.05f, 0.3f, 0.5f}, {0.f, 0.f, 0.f, 0.f},    {0.3f, 0.2f, 0.1f, 0.f},
        {1.5f, -0.25f, 3.f, 1.f}, {-0.1f, 0.4f, 2.f, 0.75f}, {1e5f, 7e4f, 1.f, 1.f}, {1e-6f, 3e-5f, 6e-8f, 1.f},
        {inf, 0.5f, -inf, 1.f},   {nan, 0.5f, 0.25f, 1.f},   {0.5f, 0.5f, 0.5f, 0.01f}, {0.9f, 0.1f, 0.4f, 0.999f},
    };
    constexpr int kinds = sizeof table / sizeof table[0];
    std::vector<float> pixels(static_cast<std::size_t>(count) * 4);
    // The first 12 pixels are the table as it stands; later ones repeat it scaled, alpha included,
    // by 1 + (i % 17) / 64. Pixel 24 is entry 0 times 1 + 7/64, so its red is 0.2 * 1.109375 =
    // 0.221875. As 12 and 17 share no factor, a pairing recurs only after 204 pixels.
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 4; ++c)
            pixels[static_cast<std::size_t>(i) * 4 + std::size_t(c)] =
                table[i % kinds][c] * (i < kinds ? 1.f : 1.f + float(i % 17) / 64.f);
    return pixels;
}

std::uint16_t halfBits(float value, bool swap)
{
    std::uint16_t v;
    qFloatToFloat16(reinterpret_cast<qfloat16*>(&v), &value, 1);
    return swap ? qbswap(v) : v;
}

} // namespace

// Half-float rows against the same layout written as 32-bit floats, each value then made
// a half on its own: every layout, colour space and row length, aligned or not.
TEST(CIPixelWriter, HalfFloatRowsMatchFloatRowsConvertedValueByValue)
{
    auto layout = [](std::initializer_list<int> colour, int alpha, int channels, bool premultiplied, bool swap) {
        PixelLayout l;
        l.type = PixelLayout::Half;
        l.channels = channels;
        l.colorComponents = static_cast<int>(colour.size());
        int k = 0;
        for (int index : colour)
            l.colorIndex[k++] = index;
        // Unused colour slots repeat the first index, so the grey layout {0} becomes {0, 0, 0}
        // while colorComponents stays 1.
        for (; k < 3; ++k)
            l.colorIndex[k] = l.colorIndex[0];
        l.alphaIndex = alpha;
        l.premultiplied = premultiplied;
        l.swapBytes = swap;
        return l;
    };
    const CGColorSpaceRef none;
    const CGColorSpaceRef srgb = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    const CGColorSpaceRef p3 = CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3);
    const CGColorSpaceRef linear = CGColorSpaceCreateWithName(kCGColorSpaceExtendedLinearSRGB);
    const CGColorSpaceRef grey = CGColorSpaceCreateWithName(kCGColorSpaceGenericGrayGamma2_2);
    struct Case {
        const char* what;
        PixelLayout layout;
        std::vector<CGColorSpaceRef> spaces;
    } cases[] = {
        {"RGBA premultiplied", layout({0, 1, 2}, 3, 4, true, false), {none, srgb, p3, linear}},
        {"RGBA straight", layout({0, 1, 2}, 3, 4, false, false), {none, srgb, p3}},
        {"RGBA other byte order", layout({0, 1, 2}, 3, 4, true, true), {none, srgb}},
        {"ARGB premultiplied", layout({1, 2, 3}, 0, 4, true, false), {none, p3}},
        {"BGRA straight, other byte order", layout({2, 1, 0}, 3, 4, false, true), {none, srgb}},
        {"RGB and a skipped channel", layout({0, 1, 2}, -1, 4, true, false), {none, srgb}},
        {"RGB", layout({0, 1, 2}, -1, 3, true, false), {none, srgb}},
        {"grey and alpha", layout({0}, 1, 2, true, false), {none, grey}},
    };
    for (const Case& c : cases) {
        for (const CGColorSpaceRef& space : c.spaces) {
            for (const int count : {1, 7, 300}) {
                // An offset of one byte puts the 16-bit samples at odd addresses.
                for (const int misalign : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << c.what << ", space " << (space ? "set" : "none") << ", "
                                                    << count << " pixels, offset " << misalign);
                    PixelLayout floats = c.layout;
                    floats.type = PixelLayout::Float;
                    // Channel order and alpha handling stay as in the half layout; the swap is
                    // dropped here because halfBits applies it to the reference.
                    floats.swapBytes = false;
                    const PixelWriter halfWriter(c.layout, space), floatWriter(floats, space);
                    const std::vector<float> pixels = samplePixels(count);
                    const std::size_t halfBytes = c.layout.bytesPerPixel() * std::size_t(count);
                    // Two spare bytes: one makes room for the offset, the rest stay 0xAB as a
                    // guard behind the row.
                    std::vector<std::uint8_t> half(halfBytes + 2, 0xAB);
                    // -7 marks floats nobody wrote; the test relies on no pixel producing exactly
                    // that value.
                    std::vector<float> wide(static_cast<std::size_t>(c.layout.channels) * std::size_t(count), -7.f);
                    halfWriter.writeRow(pixels.data(), half.data() + misalign, count);
                    floatWriter.writeRow(pixels.data(), reinterpret_cast<std::uint8_t*>(wide.data()), count);
                    for (int i = 0; i < c.layout.channels * count; ++i) {
                        std::uint16_t actual;
                        // Copied out because the address may be odd.
                        std::memcpy(&actual, half.data() + misalign + 2 * i, 2);
                        const float value = wide[std::size_t(i)];
                        if (value == -7.f) { // a channel the writer leaves alone
                            EXPECT_EQ(actual, 0xABAB) << "component " << i;
                            continue;
                        }
                        const std::uint16_t expected = halfBits(value, c.layout.swapBytes);
                        // A NaN may keep different payload bits on the two routes, so it is enough
                        // that the exponent bits are all ones and the mantissa is not zero, after
                        // undoing the swap.
                        if (std::isnan(value)) {
                            const std::uint16_t bits = c.layout.swapBytes ? qbswap(actual) : actual;
                            EXPECT_TRUE((bits & 0x7c00) == 0x7c00 && (bits & 0x3ff) != 0) << "component " << i;
                        } else {
                            EXPECT_EQ(actual, expected) << "component " << i << " value " << value;
                        }
                    }
                    // Nothing written past the row.
                    EXPECT_EQ(half[halfBytes + std::size_t(misalign)], 0xAB);
                    // With offset 1 the check above already reads this last byte.
                    if (misalign == 0) {
                        EXPECT_EQ(half[halfBytes + 1], 0xAB);
                    }
                }
            }
        }
    }
}
