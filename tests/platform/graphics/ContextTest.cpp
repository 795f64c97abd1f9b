/*
 * Draws into small bitmap contexts and reads the bytes back, so fills, images, paths and text are
 * judged by what lands in memory. Drawing coordinates run up from the bottom-left corner, while
 * rows in memory run down from the top, so a shape at y = 0 shows up in the last row. A context
 * either allocates its own pixels or draws straight into a locked pixel buffer. The last test
 * draws one image through eight orientation transforms and compares each result with the upright
 * one, pixel by pixel.
 */
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/CVPixelBuffer.h"
#include "tests/support/Orientation.h"

#include <QByteArray>
#include <cstring>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The four positions are byte offsets in memory, not the component order the flags name. With
// alpha first and 32-bit little order the word is ARGB, but its low byte is stored first, so
// memory holds blue, green, red, alpha and red is at offset 2.
struct Config {
    const char* name;
    QString space;
    std::size_t bpc;
    CGBitmapInfo info;
    // An alpha of -1 marks a layout with no alpha byte, and must be tested for before it is used
    // as an index.
    int red, green, blue, alpha; // byte positions inside a pixel
};

// The configurations the program draws into.
const Config kConfigs[] = {
    { "Display P3, premultiplied first, 32-bit little", kCGColorSpaceDisplayP3, 8,
        kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little, 2, 1, 0, 3 },
    { "Display P3, premultiplied last", kCGColorSpaceDisplayP3, 8, kCGImageAlphaPremultipliedLast, 0, 1, 2,
        3 },
    { "Adobe RGB, premultiplied last", kCGColorSpaceAdobeRGB1998, 8, kCGImageAlphaPremultipliedLast, 0, 1, 2,
        3 },
    { "sRGB, packed", kCGColorSpaceSRGB, 8, kCGImageAlphaNone, 0, 1, 2, -1 },
    { "sRGB, premultiplied first, default order", kCGColorSpaceSRGB, 8, kCGImageAlphaPremultipliedFirst, 1, 2,
        3, 0 },
};

// Takes the row as stored, so y = 0 in drawing coordinates is row height - 1 here. The row step
// comes from the context because rows may be padded: with 64-byte rows of 32-bit pixels, (7, 3) is
// at 3 * 64 + 7 * 4 = 220. The result points into the context's own memory, not into a copy.
const std::uint8_t* pixelAt(const CGContextRef& c, std::size_t x, std::size_t rowFromTop)
{
    return static_cast<const std::uint8_t*>(CGBitmapContextGetData(c))
        + rowFromTop * CGBitmapContextGetBytesPerRow(c) + x * CGBitmapContextGetBitsPerPixel(c) / 8;
}

TEST(CGContext, FillsInYUpCoordinatesInEveryConfiguration)
{
    for (const Config& config : kConfigs) {
        SCOPED_TRACE(config.name);
        // Null data and a row size of 0 leave both the allocation and the row length to the
        // context.
        const CGContextRef c = CGBitmapContextCreate(
            nullptr, 8, 4, config.bpc, 0, CGColorSpaceCreateWithName(config.space), config.info);
        ASSERT_TRUE(c);
        // Eight pixels take 24 or 32 bytes, so a multiple of 64 means the rows are padded and
        // cannot be addressed by width alone.
        EXPECT_EQ(CGBitmapContextGetBytesPerRow(c) % 64, 0u);
        CGContextSetRGBFillColor(c, 1, 0, 0, 1);
        // Covers x 0 to 4 and y 0 to 2, which are columns 0 to 3 of memory rows 2 and 3. Row 0 and
        // column 7 must therefore stay clear.
        CGContextFillRect(c, CGRectMake(0, 0, 4, 2)); // the lower-left quarter
        // These pointers are read again after every later clear and fill, so they also rely on the
        // context keeping its pixels at one address.
        const std::uint8_t* bottomLeft = pixelAt(c, 0, 3);
        const std::uint8_t* topLeft = pixelAt(c, 0, 0);
        const std::uint8_t* bottomRight = pixelAt(c, 7, 3);
        EXPECT_EQ(bottomLeft[config.red], 255);
        EXPECT_EQ(bottomLeft[config.green], 0);
        if (config.alpha >= 0) {
            EXPECT_EQ(bottomLeft[config.alpha], 255);
            EXPECT_EQ(topLeft[config.alpha], 0);
        }
        EXPECT_EQ(topLeft[config.red], 0);
        EXPECT_EQ(bottomRight[config.red], 0);

        CGContextClearRect(c, CGRectMake(0, 0, 8, 4));
        EXPECT_EQ(bottomLeft[config.red], 0);
        // The infinite rectangle has to be limited to the context and reach every corner. The
        // colour is still the red set above, since clearing does not change it.
        CGContextFillRect(c, CGRectInfinite);
        EXPECT_EQ(topLeft[config.red], 255);
        CGContextClearRect(c, CGRectInfinite);
        EXPECT_EQ(topLeft[config.red], 0);
        const CGImageRef image = CGBitmapContextCreateImage(c);
        ASSERT_TRUE(image);
        EXPECT_EQ(CGImageGetBitmapInfo(image), config.info);
        // The image must have pixels of its own, or drawing into the context afterwards would
        // change it.
        EXPECT_NE(CGImageGetDataPointer(image), CGBitmapContextGetData(c));
    }
}

TEST(CGContext, DrawsImagesUprightThroughTheCTMWithColourConversion)
{
    // A 2×2 sRGB image, top row red and green, bottom row blue and white.
    const std::uint8_t pixels[16] = { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255 };
    const CGImageRef image
        = CGImageCreateWithData(2, 2, 8, 32, 8, CGColorSpaceCreateWithName(kCGColorSpaceSRGB),
            kCGImageAlphaPremultipliedLast, QByteArray(reinterpret_cast<const char*>(pixels), 16));
    const CGContextRef c = CGBitmapContextCreate(
        nullptr, 4, 4, 8, 0, CGColorSpaceCreateWithName(kCGColorSpaceSRGB), kCGImageAlphaPremultipliedLast);
    // Each source pixel grows to a 2×2 block. Without interpolation the blocks keep their pure
    // colours, which the exact comparisons below need.
    CGContextSetInterpolationQuality(c, kCGInterpolationNone);
    CGContextDrawImage(c, CGRectMake(0, 0, 4, 4), image);
    EXPECT_EQ(pixelAt(c, 0, 0)[0], 255); // top-left red
    EXPECT_EQ(pixelAt(c, 3, 0)[1], 255); // top-right green
    EXPECT_EQ(pixelAt(c, 0, 3)[2], 255); // bottom-left blue
    EXPECT_EQ(pixelAt(c, 0, 3)[0], 0);

    // Rotated a half turn about the centre: red moves to the bottom-right.
    CGContextClearRect(c, CGRectMake(0, 0, 4, 4));
    // The latest transform applies to a point first, so a point is turned and then moved: (x, y)
    // becomes (4 - x, 4 - y) and the square lands on itself. In the other order it would become
    // (-4 - x, -4 - y), outside the context.
    CGContextTranslateCTM(c, 4, 4);
    CGContextRotateCTM(c, M_PI);
    CGContextDrawImage(c, CGRectMake(0, 0, 4, 4), image);
    EXPECT_EQ(pixelAt(c, 3, 3)[0], 255);
    EXPECT_EQ(pixelAt(c, 3, 3)[1], 0);

    // Into Display P3: sRGB red becomes P3's (0.9175, 0.2003, 0.1386).
    const CGContextRef p3 = CGBitmapContextCreate(nullptr, 2, 2, 8, 0,
        CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3), kCGImageAlphaPremultipliedLast);
    // Drawn one to one, so each pixel shows the conversion alone. Red should come out near 234 and
    // green near 51.
    CGContextDrawImage(p3, CGRectMake(0, 0, 2, 2), image);
    EXPECT_NEAR(pixelAt(p3, 0, 0)[0], 0.9175 * 255, 1.5);
    EXPECT_NEAR(pixelAt(p3, 0, 0)[1], 0.2003 * 255, 1.5);
}

TEST(CGContext, PathsAndTextDraw)
{
    const CGContextRef c = CGBitmapContextCreate(
        nullptr, 40, 40, 8, 0, CGColorSpaceCreateWithName(kCGColorSpaceSRGB), kCGImageAlphaPremultipliedLast);
    CGContextSetRGBFillColor(c, 0, 0, 1, 1);
    // The corner pixel's centre (0.5, 0.5) is about 20.5 from the arc's centre (15, 15), beyond
    // the radius of 15, so it stays clear. The top edge is straight from x = 15 to 25, which is
    // why (20, 0) is filled.
    CGContextAddPath(c, CGPathCreateWithRoundedRect(CGRectMake(0, 0, 40, 40), 15, 15, nullptr));
    CGContextFillPath(c);
    EXPECT_EQ(pixelAt(c, 20, 20)[2], 255);
    EXPECT_EQ(pixelAt(c, 0, 0)[3], 0); // the rounded corner stays clear
    EXPECT_EQ(pixelAt(c, 20, 0)[3], 255);

    // A stroked triangle outline leaves its middle untouched.
    CGContextClearRect(c, CGRectMake(0, 0, 40, 40));
    CGContextSetRGBStrokeColor(c, 1, 0, 0, 1);
    // A width of 2 reaches one unit to each side, so the edge at y = 5 covers y 4 to 6. Memory row
    // 34 is y 5 to 6 and is fully covered, so its red is exactly 255.
    CGContextSetLineWidth(c, 2);
    CGContextMoveToPoint(c, 5, 5);
    CGContextAddLineToPoint(c, 35, 5);
    CGContextAddLineToPoint(c, 20, 35);
    CGContextClosePath(c);
    CGContextStrokePath(c);
    EXPECT_EQ(pixelAt(c, 20, 34)[0], 255); // bottom edge at y = 5
    EXPECT_EQ(pixelAt(c, 20, 20)[3], 0);

    CGContextClearRect(c, CGRectMake(0, 0, 40, 40));
    CGContextSetRGBFillColor(c, 0, 0, 0, 1);
    CGContextSelectFont(c, QStringLiteral("DejaVu Sans"), 24);
    CGContextShowTextAtPoint(c, 2, 10, QStringLiteral("Ay"));
    // Counts the solid pixels on each side of the baseline at y = 10. Memory row y is 39 - y from
    // the bottom, so rows 0 to 29 count as above and rows 30 to 39 as below. The text is black, so
    // only alpha tells it from the cleared background, and the threshold drops faint edge pixels.
    int above = 0, below = 0;
    for (std::size_t y = 0; y < 40; ++y)
        for (std::size_t x = 0; x < 40; ++x)
            if (pixelAt(c, x, y)[3] > 128)
                (39 - y >= 10 ? above : below)++;
    EXPECT_GT(above, 20); // glyphs stand on the baseline, upright
    EXPECT_GT(below, 0); // and the descender of "y" hangs below
    EXPECT_GT(above, below);
}

TEST(CGContext, DrawsIntoPixelBufferMemory)
{
    CVPixelBufferRef buffer;
    ASSERT_EQ(CVPixelBufferCreate(6, 4, kCVPixelFormatType_32BGRA, {}, &buffer), kCVReturnSuccess);
    // The base address may be used only between the lock and the unlock, so all drawing and
    // reading happens in between.
    ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, 0), kCVReturnSuccess);
    // The row length is taken from the buffer, which may pad its rows. The flags must describe
    // BGRA bytes to match the buffer's pixel format.
    const CGContextRef c = CGBitmapContextCreate(CVPixelBufferGetBaseAddress(buffer), 6, 4, 8,
        CVPixelBufferGetBytesPerRow(buffer), CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3),
        kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
    ASSERT_TRUE(c);
    CGContextSetRGBFillColor(c, 0, 1, 0, 0.5);
    // A half-transparent fill blends with what is already there, so the values below also need the
    // new buffer to start out as zeros.
    CGContextFillRect(c, CGRectMake(0, 0, 6, 4));
    const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    EXPECT_NEAR(base[1], 128, 1); // green premultiplied by one half
    EXPECT_NEAR(base[3], 128, 1);
    EXPECT_EQ(base[0], 0);
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, 0), kCVReturnSuccess);
    // A width of zero, or a colour layout without a colour space, gives a null context.
    EXPECT_FALSE(CGBitmapContextCreate(
        nullptr, 0, 4, 8, 0, CGColorSpaceCreateDeviceRGB(), kCGImageAlphaPremultipliedLast));
    EXPECT_FALSE(CGBitmapContextCreate(nullptr, 4, 4, 8, 0, nullptr, kCGImageAlphaPremultipliedLast));
}

TEST(CGContext, GreyAndAlphaOnlyContextsKeepTheirOwnLayout)
{
    const CGContextRef grey
        = CGBitmapContextCreate(nullptr, 4, 2, 8, 0, CGColorSpaceCreateDeviceGray(), kCGImageAlphaNone);
    ASSERT_TRUE(grey);
    EXPECT_EQ(CGBitmapContextGetBitsPerPixel(grey), 8u);
    CGContextSetGrayFillColor(grey, 0.5, 1);
    // One unit high at y = 0 in a context of two rows, so it fills memory row 1, columns 0 and 1.
    CGContextFillRect(grey, CGRectMake(0, 0, 2, 1)); // bottom row, left half
    EXPECT_NEAR(pixelAt(grey, 0, 1)[0], 128, 1);
    EXPECT_EQ(pixelAt(grey, 3, 1)[0], 0);
    EXPECT_EQ(pixelAt(grey, 0, 0)[0], 0);
    // An sRGB white image lands as grey white.
    const std::uint8_t white[4] = { 255, 255, 255, 255 };
    // The single white pixel is stretched over columns 2 and 3 of both rows, beside the grey fill
    // and not over it.
    CGContextDrawImage(grey, CGRectMake(2, 0, 2, 2),
        CGImageCreateWithData(1, 1, 8, 32, 4, CGColorSpaceCreateDeviceRGB(), kCGImageAlphaPremultipliedLast,
            QByteArray(reinterpret_cast<const char*>(white), 4)));
    EXPECT_EQ(pixelAt(grey, 3, 0)[0], 255);
    EXPECT_NEAR(pixelAt(grey, 0, 1)[0], 128, 1); // untouched by the second draw

    // An alpha-only context needs no colour space, as it stores coverage and no colour. Black at
    // alpha 0.25 is therefore stored as 0.25 * 255, about 64.
    const CGContextRef mask = CGBitmapContextCreate(nullptr, 3, 3, 8, 0, nullptr, kCGImageAlphaOnly);
    ASSERT_TRUE(mask);
    CGContextSetRGBFillColor(mask, 0, 0, 0, 0.25);
    CGContextFillRect(mask, CGRectMake(1, 1, 1, 1));
    EXPECT_NEAR(pixelAt(mask, 1, 1)[0], 64, 1);
    EXPECT_EQ(pixelAt(mask, 0, 0)[0], 0);
}

TEST(CGPath, BuildsAndMeasures)
{
    const CGMutablePathRef path = CGPathCreateMutable();
    EXPECT_TRUE(CGPathIsEmpty(path));
    // An empty path has the null rectangle as its box, not a zero rectangle at the origin.
    EXPECT_TRUE(CGRectIsNull(CGPathGetBoundingBox(path)));
    const CGAffineTransform shift = CGAffineTransformMakeTranslation(10, 0);
    // A transform is applied to the point as it is added, so the path stores (10, 0) and then (14,
    // 0). The curve passes no transform and gives its points already shifted.
    CGPathMoveToPoint(path, &shift, 0, 0);
    CGPathAddLineToPoint(path, &shift, 4, 0);
    CGPathAddCurveToPoint(path, nullptr, 14, 2, 12, 4, 10, 4);
    CGPathCloseSubpath(path);
    // Closing moves the current point back to the start of the subpath, not to the end of the
    // curve.
    EXPECT_EQ(CGPathGetCurrentPoint(path), (CGPoint { 10, 0 }));
    const CGRect box = CGPathGetBoundingBox(path);
    EXPECT_EQ(box, CGRectMake(10, 0, 4, 4));
    EXPECT_TRUE(CGPathContainsPoint(path, nullptr, { 12, 1 }, false));
    EXPECT_FALSE(CGPathContainsPoint(path, nullptr, { 2, 1 }, false));
    EXPECT_TRUE(CGPathEqualToPath(path, CGPathCreateCopy(path)));
    // A negative radius is refused with a null path, while one that is too large is reduced.
    EXPECT_FALSE(CGPathCreateWithRoundedRect(CGRectMake(0, 0, 4, 4), -1, 1, nullptr));
    // Radii larger than half the rectangle are limited.
    const CGPathRef pill = CGPathCreateWithRoundedRect(CGRectMake(0, 0, 10, 4), 8, 8, nullptr);
    EXPECT_EQ(CGPathGetBoundingBox(pill), CGRectMake(0, 0, 10, 4));
}

} // namespace

// Drawing through an orientation's flip or quarter turn moves pixels: the result is the
// untransformed draw's pixels rearranged, bit for bit, for opaque pixels (written straight
// into the context) and translucent ones (drawn over what is there) alike.
TEST(Context, OrientedDrawsMoveWholePixels)
{
    // The sides differ, so a quarter turn that mixes up width and height cannot pass.
    const std::size_t w = 37, h = 23;
    for (const bool translucent : {false, true}) {
        QByteArray pixels(qsizetype(w * h * 4), Qt::Uninitialized);
        auto* p = reinterpret_cast<std::uint8_t*>(pixels.data());
        for (std::size_t i = 0; i < w * h; ++i, p += 4) {
            // Translucent alpha runs from 40 to 239, so no pixel is fully clear or fully opaque.
            const std::uint8_t a = translucent ? std::uint8_t(40 + i % 200) : 255;
            // Premultiplied: no channel above alpha.
            p[0] = std::uint8_t((i * 7) % (a + 1));
            p[1] = std::uint8_t((i * 13 + 5) % (a + 1));
            p[2] = std::uint8_t((i / 3) % (a + 1));
            p[3] = a;
        }
        // The pixels must be complete by now: the image shares the array's bytes, and a write
        // through the raw pointer p would bypass QByteArray's copy on write.
        const CGImageRef image = CGImageCreateWithData(
            w, h, 8, 32, w * 4, CGColorSpaceCreateWithName(kCGColorSpaceSRGB),
            translucent ? kCGImageAlphaPremultipliedLast : kCGImageAlphaNoneSkipLast, pixels);
        ASSERT_TRUE(image);
        // Orientations 5 to 8 swap the sides, so their context is 23 wide and 37 high.
        const auto draw = [&](int o) {
            const std::size_t cw = o >= 5 ? h : w, ch = o >= 5 ? w : h;
            const CGContextRef context = CGBitmapContextCreate(nullptr, cw, ch, 8, 0,
                CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3), kCGImageAlphaPremultipliedFirst);
            const double W = double(w), H = double(h);
            // Indexed by orientation, with entry 0 as filler. The six numbers give x' = a*x + c*y
            // + tx and y' = b*x + d*y + ty. For orientation 6 that is (y, 37 - x), so the image's
            // bottom-left corner goes to the top-left of the turned context.
            const CGAffineTransform turns[9] = { {}, { 1, 0, 0, 1, 0, 0 }, { -1, 0, 0, 1, W, 0 }, { -1, 0, 0, -1, W, H },
                { 1, 0, 0, -1, 0, H }, { 0, -1, -1, 0, H, W }, { 0, -1, 1, 0, 0, W }, { 0, 1, 1, 0, 0, 0 },
                { 0, 1, -1, 0, H, 0 } };
            CGContextConcatCTM(context, turns[o]);
            CGContextDrawImage(context, CGRectMake(0, 0, W, H), image);
            return context;
        };
        // The reference goes through the same conversion to Display P3, so any difference comes
        // from the orientation.
        const CGContextRef upright = draw(1);
        const auto* reference = static_cast<const std::uint8_t*>(CGBitmapContextGetData(upright));
        for (int o = 2; o <= 8; ++o) {
            SCOPED_TRACE(testing::Message() << "orientation " << o << (translucent ? ", translucent" : ", opaque"));
            const CGContextRef turned = draw(o);
            const auto* out = static_cast<const std::uint8_t*>(CGBitmapContextGetData(turned));
            const std::size_t cw = CGBitmapContextGetWidth(turned), ch = CGBitmapContextGetHeight(turned);
            std::size_t differing = 0;
            for (std::size_t Y = 0; Y < ch; ++Y)
                for (std::size_t X = 0; X < cw; ++X) {
                    int x = 0, y = 0;
                    // Finds which upright pixel should appear at (X, Y), with rows counted from
                    // the top in both.
                    lumora::test::storedPixelShownAt(o, int(X), int(Y), int(w), int(h), &x, &y);
                    // Adds one for each pixel with any differing byte, so a bad orientation
                    // reports one count and not up to 851 failures.
                    differing += std::memcmp(out + Y * CGBitmapContextGetBytesPerRow(turned) + X * 4,
                                     reference + std::size_t(y) * CGBitmapContextGetBytesPerRow(upright) + std::size_t(x) * 4, 4)
                        != 0;
                }
            EXPECT_EQ(differing, 0u);
        }
    }
}
