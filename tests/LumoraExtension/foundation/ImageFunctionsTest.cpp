/*
 * Checks the image helpers: the subsampling factor, orientation transforms, the median colour of a
 * bitmap, colour conversions, and display images and thumbnails from image sources. The arithmetic
 * is driven by tables of expected values. Tests that decode photographs ask for a fixture first.
 * The orientation test renders one picture stored in the eight orientations and compares the
 * results with the first, going through meanDifference, which brings both images to the same byte
 * layout.
 */
#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/foundation/ImageFunctions.h"
#include "platform/foundation/NSBundle.h"
#include "platform/imageio/CGImageSource.h"
#include "tests/support/Fixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Rows are packed without padding at w * 4 bytes. Alpha is 255 throughout, so the premultiplied
// colours equal the plain ones and can be compared directly later.
CGImageRef solidImage(std::size_t w, std::size_t h, unsigned char r, unsigned char g, unsigned char b)
{
    QByteArray bytes(int(w * h * 4), 0);
    for (std::size_t i = 0; i < w * h; ++i) {
        bytes[int(4 * i)] = char(r);
        bytes[int(4 * i + 1)] = char(g);
        bytes[int(4 * i + 2)] = char(b);
        bytes[int(4 * i + 3)] = char(255);
    }
    return CGImageCreateWithData(w, h, 8, 32, w * 4, sRGBColorSpace(), kCGImageAlphaPremultipliedLast, bytes);
}

} // namespace

TEST(ImageFunctions, SubsampleFactorTable)
{
    struct Case {
        CGSize image, target;
        int factor;
    };
    // The expected factors are powers of two no larger than the quotient of the sizes, so 6 gives
    // 4 and 15 gives 8, and the reduced image still covers the target. An image smaller than its
    // target stays at 1. A zero target has no usable quotient and gives 16, the largest factor in
    // the table.
    const Case cases[] = {
        { { 6000, 4000 }, { 1000, 1000 }, 4 }, // quotient 4, halved 2
        { { 6000, 4000 }, { 375, 250 }, 16 }, // quotient 16, halved 8
        { { 1000, 1000 }, { 1000, 1000 }, 1 },
        { { 2000, 2000 }, { 1000, 1000 }, 2 },
        { { 6000, 6000 }, { 1000, 1000 }, 4 },
        { { 8000, 8000 }, { 1000, 1000 }, 8 },
        { { 15000, 15000 }, { 1000, 1000 }, 8 },
        { { 100, 100 }, { 1000, 1000 }, 1 },
        { { 6000, 4000 }, { 0, 0 }, 16 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(subsampleFactorForSizes(c.image, c.target), c.factor) << c.image.width << " " << c.target.width;
}

TEST(ImageFunctions, OrientationTransformTable)
{
    // The sides differ so that a translation using the wrong one shows up.
    const double w = 30, h = 20;
    struct Case {
        int o;
        double a, b, c, d, tx, ty;
    };
    // Each row holds the orientation and then a, b, c, d, tx, ty. Orientations 5 to 8 exchange the
    // axes, so a and d are zero. For 6, a point (x, y) goes to (y, w - x): (0, 0) lands at (0, 30)
    // and (30, 20) at (20, 0), which fills a 20 by 30 picture. The 9 is out of range and gives the
    // identity.
    const Case cases[] = {
        { 1, 1, 0, 0, 1, 0, 0 }, { 2, -1, 0, 0, 1, w, 0 }, { 3, -1, 0, 0, -1, w, h }, { 4, 1, 0, 0, -1, 0, h },
        { 5, 0, -1, -1, 0, h, w }, { 6, 0, -1, 1, 0, 0, w }, { 7, 0, 1, 1, 0, 0, 0 }, { 8, 0, 1, -1, 0, h, 0 },
        { 9, 1, 0, 0, 1, 0, 0 },
    };
    for (const Case& c : cases) {
        const CGAffineTransform t = transformForOrientation(c.o, w, h);
        EXPECT_EQ(t.a, c.a) << c.o;
        EXPECT_EQ(t.b, c.b) << c.o;
        EXPECT_EQ(t.c, c.c) << c.o;
        EXPECT_EQ(t.d, c.d) << c.o;
        EXPECT_EQ(t.tx, c.tx) << c.o;
        EXPECT_EQ(t.ty, c.ty) << c.o;
    }
    // The answer is true when just one of the two orientations exchanges width and height: 6 does
    // and 1 does not. Both 5 and 8 do, so they agree. The invalid 0 gives false even against 6.
    EXPECT_TRUE(orientationRotatedFromOrientation(1, 6));
    EXPECT_TRUE(orientationRotatedFromOrientation(8, 4));
    EXPECT_FALSE(orientationRotatedFromOrientation(5, 8));
    EXPECT_FALSE(orientationRotatedFromOrientation(0, 6));
}

TEST(ImageFunctions, MedianPixelValues)
{
    const CGContextRef uniform = CGBitmapContextCreate(nullptr, 4, 4, 8, 0, sRGBColorSpace(), kCGImageAlphaPremultipliedLast);
    CGContextDrawImage(uniform, CGRectMake(0, 0, 4, 4), solidImage(4, 4, 10, 20, 30));
    const auto median = averagePixelValueFromBitmapContext(uniform);
    EXPECT_NEAR(median[0], 10 / 255.0, 1e-9);
    EXPECT_NEAR(median[1], 20 / 255.0, 1e-9);
    EXPECT_NEAR(median[2], 30 / 255.0, 1e-9);
    EXPECT_NEAR(median[3], 1.0, 1e-9);

    // 2 × 3 pixels: the even count takes the mean of the two middle values of all six.
    const CGContextRef small = CGBitmapContextCreate(nullptr, 2, 3, 8, 0, sRGBColorSpace(), kCGImageAlphaPremultipliedLast);
    auto* data = static_cast<unsigned char*>(CGBitmapContextGetData(small));
    // The context was created with a row length of 0, which lets it choose its own, so the real
    // value has to be read back before writing pixels.
    const std::size_t rowBytes = CGBitmapContextGetBytesPerRow(small);
    // The 200 tells a median from a mean, whatever the function's name suggests. The middle values
    // 3 and 10 give 6.5, while the mean would be 236 / 6, about 39.3.
    const unsigned char values[6] = { 1, 2, 3, 10, 20, 200 };
    // Value i goes to the red byte of column i % 2 in row i / 2, at four bytes a pixel. Rows are
    // found by the context's own length, which may be more than 8 bytes.
    for (int i = 0; i < 6; ++i)
        data[(i / 2) * rowBytes + (i % 2) * 4] = values[i];
    EXPECT_NEAR(averagePixelValueFromBitmapContext(small)[0], 6.5 / 255.0, 1e-9);
}

TEST(ImageFunctions, HSLRoundTripsAndKnownColours)
{
    struct Case {
        double r, g, b, h, s, l;
    };
    // Hue is in degrees, the rest from 0 to 1. For the last row, lightness is (0.75 + 0.25) / 2 =
    // 0.5, saturation is 0.5, and blue as the largest channel gives 60 · (4 + (0.25 - 0.5) / 0.5)
    // = 210. Grey has no hue of its own and reports 0.
    const Case cases[] = {
        { 1, 0, 0, 0, 1, 0.5 }, { 0, 1, 0, 120, 1, 0.5 }, { 0, 0, 1, 240, 1, 0.5 },
        { 1, 0, 1, 300, 1, 0.5 }, { 0.5, 0.5, 0.5, 0, 0, 0.5 }, { 0.25, 0.5, 0.75, 210, 0.5, 0.5 },
    };
    for (const Case& c : cases) {
        const HSLColor hsl = rgb2hsl(c.r, c.g, c.b);
        EXPECT_NEAR(hsl.h, c.h, 1e-9);
        EXPECT_NEAR(hsl.s, c.s, 1e-9);
        EXPECT_NEAR(hsl.l, c.l, 1e-9);
        const auto rgb = hsl2rgb(hsl.h, hsl.s, hsl.l);
        EXPECT_NEAR(rgb[0], c.r, 1e-9);
        EXPECT_NEAR(rgb[1], c.g, 1e-9);
        EXPECT_NEAR(rgb[2], c.b, 1e-9);
        EXPECT_EQ(rgb[3], 1.0);
    }
    // White in L*a*b* is (100, 0, 0); the round trip returns the bytes.
    const auto white = rgb2lab(255, 255, 255);
    EXPECT_NEAR(white[0], 100.0, 0.01);
    EXPECT_NEAR(white[1], 0.0, 0.01);
    // These functions take channels from 0 to 255, unlike rgb2hsl. A tolerance of 0.5 is about
    // what rounding to the original byte allows.
    const auto lab = rgb2lab(200, 40, 90);
    const auto back = lab2rgb(lab[0], lab[1], lab[2]);
    EXPECT_NEAR(back[0], 200, 0.5);
    EXPECT_NEAR(back[1], 40, 0.5);
    EXPECT_NEAR(back[2], 90, 0.5);
}

TEST(ImageFunctions, ColourSpacesAndProPhotoWithoutResource)
{
    EXPECT_EQ(CGColorSpaceCopyICCData(linearSRGBColorSpace()).size(), 480);
    EXPECT_TRUE(CGColorSpaceIsLinear(linearSRGBColorSpace()));
    EXPECT_EQ(CGColorSpaceCopyName(P3ColorSpace()), kCGColorSpaceDisplayP3);
    QTemporaryDir empty;
    const NSBundle bundle(empty.path());
    // Asked twice, because a failed lookup must also give null on the second call.
    EXPECT_EQ(ProPhotoColorSpaceFromBundle(bundle), nullptr);
    EXPECT_EQ(ProPhotoColorSpaceFromBundle(bundle), nullptr);
}

TEST(ImageFunctions, NilSourcesAndMissingDecodes)
{
    EXPECT_EQ(imageForImageSourceForDisplay(nullptr, true, nullptr, false, 1, 0, 100, 100), nullptr);
    EXPECT_EQ(thumbnailImageForImageSource(nullptr, 100, false), nullptr);
    // A null source gives a null result, but a source that cannot be decoded gives an object
    // without pixels. Callers therefore have to test both the pointer and its cgImage().
    const CGImageSourceRef garbage = CGImageSourceCreateWithData(QByteArray("not an image at all"));
    const auto display = imageForImageSourceForDisplay(garbage, false, nullptr, false, 1, 256, 256, 256);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->cgImage(), nullptr);
    EXPECT_TRUE(mustApplyOrientationToThumbnailWithProperties({ { "{TIFF}", QVariantMap { { "Model", " KP " } } } }));
    EXPECT_FALSE(mustApplyOrientationToThumbnailWithProperties({}));
}

TEST(ImageFunctions, ScaleImageAndThumbnailsOfSony)
{
    LUMORA_REQUIRE_FIXTURE(path, "jpeg/sony-a6000.jpg");
    const CGImageSourceRef source = CGImageSourceCreateWithURL(QUrl::fromLocalFile(path));
    // The last argument decides which side the 300 applies to: with false it sets the longer side,
    // with true it is a minimum for the shorter one.
    const auto thumbnail = thumbnailImageForImageSource(source, 300, false);
    ASSERT_TRUE(thumbnail->cgImage());
    EXPECT_EQ(std::max(thumbnail->size().width, thumbnail->size().height), 300);
    // 3:2 with the short side at least 300: a longer side of at least 454.
    const auto shortSide = thumbnailImageForImageSource(source, 300, true);
    ASSERT_TRUE(shortSide->cgImage());
    EXPECT_GE(std::max(shortSide->size().width, shortSide->size().height), 454);
    EXPECT_GE(std::min(shortSide->size().width, shortSide->size().height), 300);
    // Fractional sizes are cut, not rounded; 64.7 would otherwise give 65.
    const CGImageRef scaled = scaleImage(thumbnail->cgImage(), 64.7, 32.2);
    EXPECT_EQ(CGImageGetWidth(scaled), 64u);
    EXPECT_EQ(CGImageGetHeight(scaled), 32u);
}

namespace {
// Mean absolute difference of two images of one size, compared in sRGB bytes.
double meanDifference(const CGImageRef& a, const CGImageRef& b)
{
    // Both images are converted to 8-bit sRGB with alpha last, so that bytes at the same position
    // mean the same channel.
    const CGImageRef ca = CGImageCreateByConverting(a, sRGBColorSpace(), 8, kCGImageAlphaPremultipliedLast);
    const CGImageRef cb = CGImageCreateByConverting(b, sRGBColorSpace(), 8, kCGImageAlphaPremultipliedLast);
    // The size of the first image steers the loops over both, so the caller must make sure that
    // the sizes match.
    const std::size_t w = CGImageGetWidth(ca), h = CGImageGetHeight(ca);
    double sum = 0;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w * 4; ++x)
            sum += std::abs(int(CGImageGetDataPointer(ca)[y * CGImageGetBytesPerRow(ca) + x])
                - int(CGImageGetDataPointer(cb)[y * CGImageGetBytesPerRow(cb) + x]));
    // The mean runs over four bytes a pixel, alpha included.
    return sum / double(w * h * 4);
}
} // namespace

TEST(ImageFunctions, OrientationFixturesComeOutUpright)
{
    LUMORA_REQUIRE_FIXTURE(reference, "jpeg/orientation/f1-exif.jpg");
    const auto upright = imageForImageSourceForDisplay(
        CGImageSourceCreateWithURL(QUrl::fromLocalFile(reference)), true, nullptr, false, 1, 0, 1, 1);
    ASSERT_TRUE(upright->cgImage());
    const CGImageRef expected = renderImage(upright)->cgImage();
    // Orientation 1 is the reference, so the loop begins at 2. The sibling fixtures differ from it
    // by the digit in their name.
    for (int o = 2; o <= 8; ++o) {
        const QString path = QString(reference).replace("f1-exif", QStringLiteral("f%1-exif").arg(o));
        const CGImageSourceRef source = CGImageSourceCreateWithURL(QUrl::fromLocalFile(path));
        // The full form keeps the file's orientation in the properties; renderImage applies it.
        const auto full = imageForImageSourceForDisplay(source, true, nullptr, false, 1, 0, 1, 1);
        const CGImageRef drawn = renderImage(full)->cgImage();
        // The sizes are asserted before the pixels are compared, because meanDifference relies on
        // them being equal.
        ASSERT_EQ(CGImageGetWidth(drawn), CGImageGetWidth(expected)) << o;
        ASSERT_EQ(CGImageGetHeight(drawn), CGImageGetHeight(expected)) << o;
        EXPECT_LT(meanDifference(drawn, expected), 12.0) << o;
        // The thumbnail form is upright too, with its size out-parameter upright.
        CGSize size {};
        const auto thumb = imageForImageSourceForDisplay(source, false, &size, true, 1, 0, 1, 1);
        ASSERT_TRUE(thumb->cgImage()) << o;
        // Comparing the shape is enough here, as a thumbnail need not have the reference's pixel
        // count. Orientations 5 to 8 would show the opposite shape if the turn were left out.
        EXPECT_EQ(thumb->size().width > thumb->size().height, CGImageGetWidth(expected) > CGImageGetHeight(expected)) << o;
        EXPECT_EQ(size.width > size.height, CGImageGetWidth(expected) > CGImageGetHeight(expected)) << o;
    }
}
