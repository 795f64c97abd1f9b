#include "platform/graphics/CVPixelBuffer.h"
#include "platform/graphics/vImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(CVPixelBuffer, FormatsSizesAndLocking)
{
    const struct {
        OSType format;
        std::size_t bytesPerPixel;
        const char* name;
    } formats[] = { { kCVPixelFormatType_32BGRA, 4, "BGRA" }, { kCVPixelFormatType_64RGBAHalf, 8, "RGhA" },
        { kCVPixelFormatType_128RGBAFloat, 16, "RGfA" }, { kCVPixelFormatType_OneComponent16, 2, "L016" },
        { kCVPixelFormatType_14Bayer_RGGB, 2, "rgg4" }, { kCVPixelFormatType_14Bayer_GBRG, 2, "gbr4" } };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(CVPixelFormatName(f.format), QLatin1String(f.name));
        CVPixelBufferRef buffer;
        ASSERT_EQ(CVPixelBufferCreate(33, 5, f.format, {}, &buffer), kCVReturnSuccess);
        EXPECT_EQ(CVPixelBufferGetPixelFormatType(buffer), f.format);
        EXPECT_GE(CVPixelBufferGetBytesPerRow(buffer), 33 * f.bytesPerPixel);
        EXPECT_EQ(CVPixelBufferGetBytesPerRow(buffer) % 64, 0u);
        EXPECT_EQ(CVPixelBufferGetBaseAddress(buffer), nullptr); // not locked
        ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
        ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
        ASSERT_NE(CVPixelBufferGetBaseAddress(buffer), nullptr);
        EXPECT_EQ(static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer))[10], 0);
        EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
        EXPECT_NE(CVPixelBufferGetBaseAddress(buffer), nullptr); // one lock left
        EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
        EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnError);
    }
    CVPixelBufferRef buffer;
    EXPECT_EQ(CVPixelBufferCreate(4, 4, CVFourCC("zzzz"), {}, &buffer), kCVReturnInvalidPixelFormat);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(CVPixelBufferCreate(0, 4, kCVPixelFormatType_32BGRA, {}, &buffer), kCVReturnInvalidSize);
}

TEST(CVPixelBuffer, WrapsForeignBytesAndCarriesTheColourSpace)
{
    auto* mosaic = new std::uint16_t[8 * 4]();
    bool released = false;
    {
        CVPixelBufferRef buffer;
        const QVariantMap attributes { { kCVImageBufferCGColorSpaceKey,
            QVariant::fromValue(CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3)) } };
        ASSERT_EQ(CVPixelBufferCreateWithBytes(
                      8, 4, kCVPixelFormatType_14Bayer_RGGB, mosaic, 16,
                      [&](void* p) {
                          delete[] static_cast<std::uint16_t*>(p);
                          released = true;
                      },
                      attributes, &buffer),
            kCVReturnSuccess);
        EXPECT_EQ(CGColorSpaceCopyName(CVImageBufferGetColorSpace(buffer)), kCGColorSpaceDisplayP3);
        CVPixelBufferLockBaseAddress(buffer, 0);
        EXPECT_EQ(CVPixelBufferGetBaseAddress(buffer), mosaic);
        CVPixelBufferUnlockBaseAddress(buffer, 0);
        EXPECT_FALSE(released);
        CVPixelBufferRef tooNarrow;
        EXPECT_EQ(CVPixelBufferCreateWithBytes(
                      8, 4, kCVPixelFormatType_14Bayer_RGGB, mosaic, 15, {}, {}, &tooNarrow),
            kCVReturnInvalidSize);
    }
    EXPECT_TRUE(released);
}

TEST(vImage, MatrixMultiplyPutsLuminanceInTheFourthChannel)
{
    // BGRA pixels; channel 3 becomes (114 B + 587 G + 299 R) / 1000.
    std::vector<std::uint8_t> pixels = { 10, 200, 30, 255, 255, 255, 255, 0, 0, 0, 0, 9, 1, 2, 3, 4 };
    const std::vector<std::uint8_t> original = pixels;
    vImage_Buffer buffer { pixels.data(), 2, 2, 8 };
    const std::int16_t matrix[16] = { 1000, 0, 0, 114, 0, 1000, 0, 587, 0, 0, 1000, 299, 0, 0, 0, 0 };
    ASSERT_EQ(vImageMatrixMultiply_ARGB8888(&buffer, &buffer, matrix, 1000, nullptr, nullptr, kvImageNoFlags),
        kvImageNoError);
    for (std::size_t p = 0; p < 4; ++p) {
        const int b = original[4 * p], g = original[4 * p + 1], r = original[4 * p + 2];
        EXPECT_EQ(pixels[4 * p], b);
        EXPECT_EQ(pixels[4 * p + 1], g);
        EXPECT_EQ(pixels[4 * p + 2], r);
        EXPECT_EQ(pixels[4 * p + 3], std::min(255, (114 * b + 587 * g + 299 * r) / 1000));
    }
    EXPECT_EQ(vImageMatrixMultiply_ARGB8888(&buffer, &buffer, matrix, 0, nullptr, nullptr, 0),
        kvImageInvalidParameter);
    EXPECT_EQ(vImageMatrixMultiply_ARGB8888(nullptr, &buffer, matrix, 1, nullptr, nullptr, 0),
        kvImageNullPointerArgument);

    // Float: the same matrix in fractions, with a post bias, no clamping.
    std::vector<float> f = { 0.5f, 0.25f, 2.0f, 1.0f };
    vImage_Buffer fb { f.data(), 1, 1, 16 };
    const float fm[16] = { 1, 0, 0, 0.299f, 0, 1, 0, 0.587f, 0, 0, 1, 0.114f, 0, 0, 0, 0 };
    const float post[4] = { 0, 0, 0, 0.5f };
    ASSERT_EQ(vImageMatrixMultiply_ARGBFFFF(&fb, &fb, fm, nullptr, post, 0), kvImageNoError);
    EXPECT_FLOAT_EQ(f[2], 2.0f);
    EXPECT_NEAR(f[3], 0.299 * 0.5 + 0.587 * 0.25 + 0.114 * 2.0 + 0.5, 1e-6);
}

TEST(vImage, HistogramsCountEveryPixelIntoItsBucket)
{
    std::vector<std::uint8_t> pixels = { 0, 1, 2, 255, 0, 1, 3, 255, 7, 7, 7, 7 };
    vImage_Buffer buffer { pixels.data(), 1, 3, 12 };
    std::vector<vImagePixelCount> h[4];
    vImagePixelCount* hp[4];
    for (int c = 0; c < 4; ++c) {
        h[c].assign(256, 99);
        hp[c] = h[c].data();
    }
    ASSERT_EQ(vImageHistogramCalculation_ARGB8888(&buffer, hp, 0), kvImageNoError);
    EXPECT_EQ(h[0][0], 2u);
    EXPECT_EQ(h[0][7], 1u);
    EXPECT_EQ(h[2][3], 1u);
    EXPECT_EQ(h[3][255], 2u);
    EXPECT_EQ(h[1][100], 0u);

    // Float: 4 buckets over 0…1; below, at the maximum, above and NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> f = { -1.0f, 0.26f, 1.0f, nan, 0.5f, 0.74f, 5.0f, 0.0f };
    vImage_Buffer fb { f.data(), 1, 2, 32 };
    for (int c = 0; c < 4; ++c)
        h[c].assign(4, 99);
    ASSERT_EQ(vImageHistogramCalculation_ARGBFFFF(&fb, hp, 4, 0.0f, 1.0f, 0), kvImageNoError);
    EXPECT_EQ(h[0][0], 1u); // -1 clamps to the first bucket
    EXPECT_EQ(h[0][2], 1u); // 0.5
    EXPECT_EQ(h[1][1], 1u); // 0.26
    EXPECT_EQ(h[1][2], 1u); // 0.74
    EXPECT_EQ(h[2][3], 2u); // 1.0 and 5.0 in the last bucket
    EXPECT_EQ(h[3][0], 2u); // NaN and 0
    EXPECT_EQ(vImageHistogramCalculation_ARGBFFFF(&fb, hp, 4, 1.0f, 1.0f, 0), kvImageInvalidParameter);
}

} // namespace
