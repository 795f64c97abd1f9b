// The pickers' median over the pixels that show something: pixels with alpha 0 are left out
// and the others unpremultiplied, in either alpha position.
#include "LumoraExtension/foundation/ImageFunctions.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGContext.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

CGContextRef bitmapOf(const std::array<std::array<unsigned char, 4>, 4>& pixels, CGBitmapInfo info)
{
    const CGContextRef context = CGBitmapContextCreate(nullptr, 2, 2, 8, 8, CGColorSpaceCreateWithName(kCGColorSpaceSRGB), info);
    auto* bytes = static_cast<unsigned char*>(CGBitmapContextGetData(context));
    for (std::size_t i = 0; i < 4; ++i)
        std::memcpy(bytes + 4 * i, pixels[i].data(), 4);
    return context;
}

TEST(VisiblePixelMedian, LeavesOutTransparentPixelsAndUnpremultiplies)
{
    // RGBA, premultiplied: two clear pixels, one opaque (200, 100, 50), one half-covered
    // (100, 50, 25) that stands for the same colour.
    const CGContextRef rgba = bitmapOf({{{0, 0, 0, 0}, {200, 100, 50, 255}, {100, 50, 25, 128}, {0, 0, 0, 0}}},
                                       CGBitmapInfo(kCGImageAlphaPremultipliedLast));
    bool any = false;
    const auto visible = averagePixelValueFromBitmapContext(rgba, true, &any);
    ASSERT_TRUE(any);
    EXPECT_NEAR(visible[0], 200 / 255.0, 1.0 / 255);
    EXPECT_NEAR(visible[1], 100 / 255.0, 1.0 / 255);
    EXPECT_NEAR(visible[2], 50 / 255.0, 1.0 / 255);
    // The plain form counts every pixel as it lies in memory.
    EXPECT_NEAR(averagePixelValueFromBitmapContext(rgba)[0], 50 / 255.0, 1e-9);

    // Alpha first: the alpha byte is the first.
    const CGContextRef argb = bitmapOf({{{0, 0, 0, 0}, {255, 60, 120, 180}, {255, 60, 120, 180}, {0, 9, 9, 9}}},
                                       CGBitmapInfo(kCGImageAlphaPremultipliedFirst));
    const auto first = averagePixelValueFromBitmapContext(argb, true, &any);
    EXPECT_NEAR(first[1], 60 / 255.0, 1e-9);
    EXPECT_NEAR(first[3], 180 / 255.0, 1e-9);

    const CGContextRef clear = bitmapOf({}, CGBitmapInfo(kCGImageAlphaPremultipliedLast));
    averagePixelValueFromBitmapContext(clear, true, &any);
    EXPECT_FALSE(any);
}

} // namespace
