/*
 * Checks colour handling by rendering small images made in memory and comparing the pixels with
 * the functions that made them. Values tagged with a space are expected to reach the working space
 * linear, untagged ones to pass unchanged, and output to be matched to the requested space or left
 * alone when that is null. Bitmaps, constant colours, pixel buffers and CGImages all go through a
 * CIContext, and no state is shared between the tests.
 */
#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/TrackableCIImage.h"

#include "CoreImageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using citest::Pixel;

namespace {

// Decodes one sRGB component: a straight line up to 0.04045, a power curve above it. For example
// 0.25 gives (0.305 / 1.055)^2.4, about 0.0509. Negative values take the straight line, so the
// power never sees a negative base.
double srgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

CGColorSpaceRef named(const QString& name) { return CGColorSpaceCreateWithName(name); }

// Row 0 is the first in memory, so `f` counts rows from the top, unlike citest::floatImage, whose
// y points up. The bytes are declared premultiplied and stored as given, so `f` must return colour
// already multiplied by alpha.
CGImageRef rgba8Image(int w, int h, const std::function<std::array<std::uint8_t, 4>(int, int)>& f,
                      const CGColorSpaceRef& space)
{
    QByteArray data(w * h * 4, Qt::Uninitialized);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const auto v = f(x, row);
            std::memcpy(data.data() + (row * w + x) * 4, v.data(), 4);
        }
    return CGImageCreateWithData(w, h, 8, 32, w * 4, space, kCGImageAlphaPremultipliedLast, data);
}

} // namespace

TEST(CIColorManagement, NilColourSpaceBitmapIsNotConverted)
{
    const auto values = [](int x, int y) { return Pixel{0.25f + 0.1f * x, 0.5f, 0.75f * y, 1.f}; };
    const CIImagePtr raw = citest::floatImage(3, 2, values);                       // no colour space
    const CIImagePtr tagged = citest::floatImage(3, 2, values, named(kCGColorSpaceSRGB)); // sRGB values
    const auto context = citest::plainContext();
    // plainContext and the null space leave the output unmatched, so both renders return
    // working-space values directly.
    const auto r = citest::renderFloat(*context, raw, raw->extent());
    const auto t = citest::renderFloat(*context, tagged, tagged->extent());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const Pixel v = values(x, y);
            for (int c = 0; c < 4; ++c) {
                // Untagged values come back as written. In the tagged image 0.5 becomes about
                // 0.214, while alpha is coverage, not colour, and stays as it is.
                EXPECT_FLOAT_EQ(r.at(x, y)[c], v[c]);
                // The tagged image reaches the working space linearised.
                EXPECT_NEAR(t.at(x, y)[c], c == 3 ? v[c] : srgbToLinear(v[c]), 1e-5);
            }
        }
}

TEST(CIColorManagement, RoundTripsBetweenSpacesWithinOneThousandth)
{
    // Colours stay between 0.05 and 0.9 and alpha is 1, so neither clamping nor premultiplication
    // plays a part in the error.
    const auto values = [](int x, int y) { return Pixel{0.05f + 0.3f * x, 0.9f - 0.4f * y, 0.5f, 1.f}; };
    const auto context = CIContext::contextWithOptions();
    for (const QString& space : {kCGColorSpaceDisplayP3, kCGColorSpaceAdobeRGB1998, kCGColorSpaceROMMRGB}) {
        const CIImagePtr source = citest::floatImage(3, 2, values, named(kCGColorSpaceSRGB));
        // sRGB → other space as floats, read back as an image of that space, out as sRGB.
        const auto there = citest::renderFloat(*context, source, source->extent(), named(space));
        // renderFloat returns the top row first, the order imageWithBitmapData reads, so no flip
        // is needed. The 24 floats make 96 bytes, two rows of 3 × 16, and QByteArray takes its own
        // copy of them.
        QByteArray data(reinterpret_cast<const char*>(there.data.data()), int(there.data.size() * 4));
        const CIImagePtr back = CIImage::imageWithBitmapData(data, 3 * 16, CGSizeMake(3, 2), kCIFormatRGBAf, named(space));
        ASSERT_TRUE(back);
        const auto result = citest::renderFloat(*context, back, back->extent(), named(kCGColorSpaceSRGB));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < 4; ++c)
                    EXPECT_NEAR(result.at(x, y)[c], values(x, y)[c], 1e-3) << qPrintable(space);
    }
}

TEST(CIColorManagement, EightAndSixteenBitOutputs)
{
    // Every 8-bit sRGB level survives the trip through the float working space.
    const CGImageRef levels = rgba8Image(256, 1, [](int x, int) {
        // Red climbs while green falls and blue moves at half speed, so swapped channels would
        // show. Alpha stays 255, because premultiplying by less would merge levels.
        return std::array<std::uint8_t, 4>{std::uint8_t(x), std::uint8_t(255 - x), std::uint8_t(x / 2), 255};
    }, named(kCGColorSpaceSRGB));
    const CIImagePtr image = CIImage::imageWithCGImage(levels);
    ASSERT_TRUE(image);
    const auto context = CIContext::contextWithOptions();
    const CGImageRef out8 = context->createCGImage(image, image->extent());
    ASSERT_TRUE(out8);
    EXPECT_EQ(CGImageGetBitsPerComponent(out8), 8u);
    const std::uint8_t* p8 = CGImageGetDataPointer(out8);
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(p8[x * 4], x);
        EXPECT_EQ(p8[x * 4 + 1], 255 - x);
        EXPECT_EQ(p8[x * 4 + 2], x / 2);
        EXPECT_EQ(p8[x * 4 + 3], 255);
    }

    const CGImageRef out16 = context->createCGImage(image, image->extent(), kCIFormatRGBA16, named(kCGColorSpaceSRGB));
    ASSERT_TRUE(out16);
    EXPECT_EQ(CGImageGetBitsPerComponent(out16), 16u);
    EXPECT_EQ(CGImageGetBitsPerPixel(out16), 64u);
    // Four 16-bit components make a pixel, so red of pixel x is at index x * 4, as in the 8-bit
    // data.
    const auto* p16 = reinterpret_cast<const std::uint16_t*>(CGImageGetDataPointer(out16));
    for (int x = 0; x < 256; ++x)
        EXPECT_NEAR(p16[x * 4], x * 257, 8) << x; // 8-bit level x is 16-bit level 257·x

    // Linear 0.5 without colour matching is the 16-bit middle.
    const CIImagePtr half = citest::floatImage(1, 1, [](int, int) { return Pixel{0.5f, 0.25f, 1.5f, 1.f}; });
    std::uint16_t px[4] = {};
    // One row of 8 bytes holds four 16-bit channels. 0.5 × 65535 is 32767.5 and rounds up to
    // 32768; 0.25 gives 16383.75 and rounds to 16384.
    ASSERT_TRUE(context->render(half, px, 8, half->extent(), kCIFormatRGBA16, nullptr));
    EXPECT_EQ(px[0], 32768);
    EXPECT_EQ(px[1], 16384);
    EXPECT_EQ(px[2], 65535); // clamped
    EXPECT_EQ(px[3], 65535);
    // A half-float CGImage without a colour space is expected to be refused with null, although
    // render accepts a null space just above.
    EXPECT_EQ(context->createCGImage(half, half->extent(), kCIFormatRGBAh, nullptr), nullptr);
}

TEST(CIColorManagement, ConstantColoursArePremultipliedAndMatched)
{
    const auto context = citest::plainContext();
    const CIImagePtr grey = CIImage::imageWithColor(CIColor::colorWithRed(0.25, 0.25, 0.25, 0.5));
    const auto r = citest::renderFloat(*context, grey, CGRectMake(-5, 7, 2, 2));
    // The colour is linearised before alpha is applied: 0.0509 × 0.5 is about 0.0254.
    // Premultiplying first and linearising 0.125 would give about 0.0144.
    EXPECT_NEAR(r.at(-5, 7)[0], srgbToLinear(0.25) * 0.5, 1e-6);
    EXPECT_FLOAT_EQ(r.at(-4, 8)[3], 0.5f);
    // The viewer background: a transparent image over grey 0.25 shows grey 0.25 in P3.
    const CIImagePtr clear = citest::floatImage(2, 2, [](int, int) { return Pixel{0, 0, 0, 0}; });
    const CIImagePtr shown = clear->imageByCompositingOverImage(CIImage::imageWithColor(CIColor::colorWithRed(0.25, 0.25, 0.25)));
    // The region comes from the clear image, since the constant colour behind it has no bounds.
    // sRGB and Display P3 share their white point and transfer curve, so a neutral grey keeps its
    // value in both.
    const auto p3 = citest::renderFloat(*context, shown, clear->extent(), named(kCGColorSpaceDisplayP3));
    EXPECT_NEAR(p3.at(0, 0)[0], 0.25f, 1e-4f);
    EXPECT_NEAR(p3.at(1, 1)[2], 0.25f, 1e-4f);
}

TEST(CIColorManagement, PixelBuffersInAndOut)
{
    CVPixelBufferRef buffer;
    ASSERT_EQ(CVPixelBufferCreate(4, 3, kCVPixelFormatType_64RGBAHalf, {}, &buffer), kCVReturnSuccess);
    // Multiples of 0.125 and 0.25 are exact in half floats, which lets the checks below ask for
    // float equality. Red varies with x and green with y, so a flipped or transposed buffer would
    // fail.
    const CIImagePtr source = citest::floatImage(4, 3, [](int x, int y) { return Pixel{0.125f * x, 0.25f * y, 0.5f, 1.f}; });
    const auto context = citest::plainContext();
    ASSERT_TRUE(context->render(source, buffer, source->extent(), nullptr));
    // The invalid QVariant says the buffer has no colour space, matching the null space it was
    // rendered with; a conversion on one side alone would change the values.
    const CIImagePtr back = CIImage::imageWithCVPixelBuffer(buffer, {{kCIImageColorSpace, QVariant()}});
    ASSERT_TRUE(back);
    const auto r = citest::renderFloat(*context, back, back->extent());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_FLOAT_EQ(r.at(x, y)[0], 0.125f * x);
            EXPECT_FLOAT_EQ(r.at(x, y)[1], 0.25f * y);
        }
}

TEST(CIColorManagement, TrackableImagesAreMadeLikeTheirBase)
{
    const CGImageRef cg = rgba8Image(2, 2, [](int x, int y) {
        return std::array<std::uint8_t, 4>{std::uint8_t(40 * x), std::uint8_t(90 * y), 7, 255};
    }, named(kCGColorSpaceSRGB));
    const TrackableCIImagePtr trackable = TrackableCIImage::imageWithCGImage(cg);
    const CIImagePtr plain = CIImage::imageWithCGImage(cg);
    ASSERT_TRUE(trackable && plain);
    EXPECT_EQ(trackable->className(), QStringLiteral("TrackableCIImage"));
    EXPECT_TRUE(isKindOf<CIImage>(trackable.get()));
    const auto context = citest::plainContext();
    // Whole pixel vectors are compared for exact equality: the subclass may not change the result
    // even by rounding.
    EXPECT_EQ(citest::renderFloat(*context, trackable, trackable->extent()).data,
              citest::renderFloat(*context, plain, plain->extent()).data);
    EXPECT_EQ(TrackableCIImage::imageWithCGImage(nullptr), nullptr);
}
