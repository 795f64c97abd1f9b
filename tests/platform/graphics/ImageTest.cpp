/*
 * Checks how images are created, cropped, converted between pixel layouts and exchanged with
 * QImage. Creation and cropping share the caller's bytes, so those tests compare data pointers as
 * well as sizes. The conversion tests describe each side with a layout of size, depth, row length,
 * flags and colour space, then check it by a round trip, by known bytes, against the float
 * converter, or against a row-by-row run. The QImage tests check when pixels are shared, when they
 * are copied and who keeps them alive.
 */
#include "platform/graphics/CGImage.h"

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QImage>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

CGColorSpaceRef named(const QString& name)
{
    return CGColorSpaceCreateWithName(name);
}

TEST(CGImage, CreationChecksTheLayout)
{
    // Exactly three rows of 16 bytes, the least that a 4×3 image with 32-bit pixels needs.
    const QByteArray data(4 * 4 * 3, '\x7f');
    const auto srgb = named(kCGColorSpaceSRGB);
    const CGBitmapInfo rgbx = kCGImageAlphaNoneSkipLast;
    const CGImageRef image = CGImageCreateWithData(4, 3, 8, 32, 16, srgb, rgbx, data);
    ASSERT_TRUE(image);
    EXPECT_EQ(CGImageGetWidth(image), 4u);
    EXPECT_EQ(CGImageGetHeight(image), 3u);
    EXPECT_EQ(CGImageGetBitsPerPixel(image), 32u);
    EXPECT_EQ(CGImageGetBytesPerRow(image), 16u);
    EXPECT_EQ(CGImageGetAlphaInfo(image), kCGImageAlphaNoneSkipLast);
    EXPECT_EQ(CGImageGetColorSpace(image), srgb);
    // Shared, not copied.
    EXPECT_EQ(reinterpret_cast<const char*>(CGImageGetDataPointer(image)), data.constData());

    // Variations on the valid 4×3 image above, which needs rows of 16 bytes and 48 bytes in all.
    // The first is one byte short of that, and the second has rows one byte too short for four
    // pixels.
    struct Case {
        const char* why;
        std::size_t bpc, bpp, bpr;
        CGBitmapInfo info;
        CGColorSpaceRef space;
        qsizetype length;
    } bad[] = {
        { "data too short", 8, 32, 16, rgbx, srgb, 47 },
        { "rows too short", 8, 32, 15, rgbx, srgb, 48 },
        { "bits per pixel disagree", 8, 24, 16, rgbx, srgb, 48 },
        { "16-bit float", 16, 64, 32, kCGImageAlphaLast | kCGBitmapFloatComponents, srgb, 96 },
        { "no colour space", 8, 32, 16, rgbx, nullptr, 48 },
        { "8-bit components in 32-bit order need 4 channels", 8, 24, 16,
            kCGImageAlphaNone | kCGBitmapByteOrder32Little, srgb, 48 },
    };
    for (const Case& c : bad)
        EXPECT_FALSE(
            CGImageCreateWithData(4, 3, c.bpc, c.bpp, c.bpr, c.space, c.info, QByteArray(c.length, 0)))
            << c.why;
    // Sizes from a hostile file must not overflow the length check.
    EXPECT_FALSE(CGImageCreateWithData(std::size_t(1) << 62, 4, 8, 32, 16, srgb, rgbx, QByteArray(64, 0)));
    // 2^62 rows of 16 bytes make 2^66, which wraps to 0 in 64 bits, so a plain product would seem
    // to fit in the 64 bytes given.
    EXPECT_FALSE(CGImageCreateWithData(4, std::size_t(1) << 62, 8, 32, 16, srgb, rgbx, QByteArray(64, 0)));
    // A mask has no colours to interpret, so here a null colour space is accepted.
    EXPECT_TRUE(CGImageCreateWithData(4, 3, 8, 8, 4, nullptr, kCGImageAlphaOnly, QByteArray(12, 0)));
}

TEST(CGImage, ImageInRectSharesPixels)
{
    QByteArray data(4 * 4 * 4, 0);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i);
    const CGImageRef image = CGImageCreateWithData(
        4, 4, 8, 32, 16, named(kCGColorSpaceSRGB), kCGImageAlphaPremultipliedLast, data);
    const CGImageRef part = CGImageCreateWithImageInRect(image, CGRectMake(1.5, 1, 5, 2));
    ASSERT_TRUE(part);
    EXPECT_EQ(CGImageGetWidth(part), 3u); // integral (1…7) clipped to the image (1…4)
    EXPECT_EQ(CGImageGetHeight(part), 2u);
    // Rows count from the top here, unlike in drawing: one row of 16 bytes plus one pixel of 4.
    // The part keeps the row length of the whole image.
    EXPECT_EQ(CGImageGetDataPointer(part), CGImageGetDataPointer(image) + 16 + 4);
    const CGImageRef nested = CGImageCreateWithImageInRect(part, CGRectMake(1, 1, 1, 1));
    // The offset is relative to the part, so (1, 1) within it is (2, 2) of the whole image: two
    // rows and two pixels.
    EXPECT_EQ(CGImageGetDataPointer(nested), CGImageGetDataPointer(image) + 32 + 8);
    // A rectangle wholly outside the image gives a null image, not an empty one.
    EXPECT_FALSE(CGImageCreateWithImageInRect(image, CGRectMake(10, 10, 2, 2)));
    EXPECT_FALSE(CGImageCreateWithImageInRect(image, CGRectNull));
}

struct LayoutCase {
    const char* name;
    std::size_t bpc;
    std::size_t bpp;
    CGBitmapInfo info;
    // The largest error allowed per value, on a scale of 0 to 1. Straight 8-bit needs little more
    // than half a step. Premultiplied 8-bit needs more, because dividing by the alpha of 0.8
    // enlarges the rounding error and alpha itself was rounded too.
    double tolerance;
};

// Every layout takes the same straight-alpha float pixels and gives them back.
TEST(CGColorConvertBitmap, EveryLayoutRoundTrips)
{
    const auto srgb = named(kCGColorSpaceSRGB);
    const std::size_t w = 5, h = 3;
    std::vector<float> pixels;
    // All values lie between 0 and 1, as the integer layouts could not give back anything outside
    // that range.
    for (std::size_t i = 0; i < w * h; ++i)
        pixels.insert(pixels.end(), { float(i) / 15.0f, 0.5f, 1.0f - float(i) / 20.0f, 0.8f });
    // The 32-bit little flag describes floats as a little-endian machine holds them in memory, so
    // the vector can be passed as it is.
    const CGBitmapLayout floats { w, h, 32, 128, w * 16,
        kCGImageAlphaLast | kCGBitmapFloatComponents | kCGBitmapByteOrder32Little, srgb };
    const LayoutCase cases[] = {
        { "RGBA8 premultiplied last", 8, 32, kCGImageAlphaPremultipliedLast, 3.0 / 255 },
        { "BGRA8 premultiplied first, 32 little", 8, 32,
            kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little, 3.0 / 255 },
        { "ARGB8 straight", 8, 32, kCGImageAlphaFirst, 0.6 / 255 },
        { "RGBA16 big-endian", 16, 64, kCGImageAlphaLast, 1e-4 },
        { "RGBA16 little premultiplied", 16, 64, kCGImageAlphaPremultipliedLast | kCGBitmapByteOrder16Little,
            1e-4 },
        { "float big-endian premultiplied first", 32, 128,
            kCGImageAlphaPremultipliedFirst | kCGBitmapFloatComponents, 1e-6 },
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Four spare bytes end each row, for example 5 * 4 + 4 = 24, so code that assumes packed
        // rows fails here.
        CGBitmapLayout layout { w, h, c.bpc, c.bpp, w * c.bpp / 8 + 4, c.info, srgb };
        std::vector<std::uint8_t> memory(layout.bytesPerRow * h);
        // Both sides use the same colour space, so the error comes from storing the values and not
        // from converting colours.
        ASSERT_TRUE(CGColorConvertBitmap(pixels.data(), floats, memory.data(), layout));
        std::vector<float> back(pixels.size());
        ASSERT_TRUE(CGColorConvertBitmap(memory.data(), layout, back.data(), floats));
        for (std::size_t i = 0; i < pixels.size(); ++i)
            ASSERT_NEAR(back[i], pixels[i], c.tolerance) << "value " << i;
    }
}

TEST(CGColorConvertBitmap, ByteOrderPlacesComponents)
{
    const auto srgb = named(kCGColorSpaceSRGB);
    const float pixel[4] = { 1.0f, 0.5f, 0.0f, 1.0f };
    const CGBitmapLayout source { 1, 1, 32, 128, 16,
        kCGImageAlphaLast | kCGBitmapFloatComponents | kCGBitmapByteOrder32Little, srgb };
    std::uint8_t bgra[4];
    // The 32-bit word is ARGB with its low byte first in memory, which puts blue first and alpha
    // last. Green is 0.5 * 255 = 127.5, rounded up to 128.
    ASSERT_TRUE(CGColorConvertBitmap(pixel, source, bgra,
        { 1, 1, 8, 32, 4, kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little, srgb }));
    EXPECT_EQ(bgra[0], 0);
    EXPECT_EQ(bgra[1], 128);
    EXPECT_EQ(bgra[2], 255);
    EXPECT_EQ(bgra[3], 255);
    std::uint8_t argb[4];
    ASSERT_TRUE(
        CGColorConvertBitmap(pixel, source, argb, { 1, 1, 8, 32, 4, kCGImageAlphaPremultipliedFirst, srgb }));
    EXPECT_EQ(argb[0], 255);
    EXPECT_EQ(argb[1], 255);
    std::uint8_t rgb16be[6];
    ASSERT_TRUE(CGColorConvertBitmap(pixel, source, rgb16be, { 1, 1, 16, 48, 6, kCGImageAlphaNone, srgb }));
    EXPECT_EQ(rgb16be[2], 0x80); // 0.5 → 32768 = 0x8000, high byte first
    EXPECT_EQ(rgb16be[3], 0x00);

    NSError error;
    // The target is two pixels wide and the source one. The sizes must agree, and the call has to
    // refuse before it writes, since argb holds only 4 of the 8 bytes described.
    EXPECT_FALSE(CGColorConvertBitmap(
        pixel, source, argb, { 2, 1, 8, 32, 8, kCGImageAlphaPremultipliedFirst, srgb }, &error));
    EXPECT_FALSE(error.isNull());
}

TEST(CGColorConvertBitmap, ColourConversionMatchesTheFloatConverter)
{
    // 8-bit outputs take a table for the destination curve; they must agree with the exact
    // float conversion to within rounding, for straight and premultiplied sources.
    const auto from = named(kCGColorSpaceExtendedLinearSRGB);
    const QString targets[] = { kCGColorSpaceDisplayP3, kCGColorSpaceAdobeRGB1998, kCGColorSpaceROMMRGB };
    for (const bool premultiplied : { false, true }) {
        const float alpha = premultiplied ? 0.5f : 1.0f;
        std::vector<float> pixels;
        // Red rises evenly and green by its cube, which puts many samples near black, where the
        // destination curve is steepest.
        for (int i = 0; i < 256; ++i)
            pixels.insert(pixels.end(),
                { float(i) / 255.0f * alpha, std::pow(float(i) / 255.0f, 3.0f) * alpha, 0.02f * alpha,
                    alpha });
        const CGBitmapLayout source { 256, 1, 32, 128, 256 * 16,
            (premultiplied ? kCGImageAlphaPremultipliedLast : kCGImageAlphaLast) | kCGBitmapFloatComponents
                | kCGBitmapByteOrder32Little,
            from };
        for (const QString& name : targets) {
            SCOPED_TRACE(qPrintable(name + (premultiplied ? " premultiplied" : "")));
            const auto to = named(name);
            std::vector<std::uint8_t> bytes(256 * 4);
            ASSERT_TRUE(CGColorConvertBitmap(
                pixels.data(), source, bytes.data(), { 256, 1, 8, 32, 256 * 4, kCGImageAlphaLast, to }));
            std::vector<float> reference(pixels.size());
            // The converter's output keeps the alpha factor of its input, so it is divided out
            // below before being compared with the straight-alpha bytes.
            CGColorConverterCreate(from, to)->convertRGBA(
                pixels.data(), reference.data(), 256, premultiplied);
            for (std::size_t i = 0; i < 256; ++i) {
                for (int c = 0; c < 3; ++c) {
                    const float straight = reference[i * 4 + c] / alpha;
                    // Half a step is the most that correct rounding can be off, and the extra 0.01
                    // leaves room for float error. The clamp matches the range a byte can hold.
                    ASSERT_NEAR(bytes[i * 4 + c], std::clamp(straight, 0.0f, 1.0f) * 255.0f, 0.51) << i;
                }
                // Alpha is not run through a colour curve: 0.5 gives 128 and 1 gives 255.
                ASSERT_EQ(bytes[i * 4 + 3], std::uint8_t(alpha * 255 + 0.5f));
            }
        }
    }
}

TEST(CGColorConvertBitmap, WholeBitmapAgreesWithRowByRow)
{
    // Row bands run in parallel; each row must come out as if converted alone.
    const std::size_t w = 301, h = 203;
    std::vector<float> pixels(w * h * 4);
    // Values reach 999 / 900 = 1.11, and colour can exceed alpha, so clamping has to agree between
    // the two runs as well.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = float((i * 7919) % 1000) / 900.0f;
    const CGBitmapLayout source { w, h, 32, 128, w * 16,
        kCGImageAlphaPremultipliedLast | kCGBitmapFloatComponents | kCGBitmapByteOrder32Little,
        named(kCGColorSpaceExtendedLinearSRGB) };
    // Rows of 301 pixels take 1204 bytes and are padded to 1216.
    const CGBitmapLayout target { w, h, 8, 32, w * 4 + 12,
        kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little, named(kCGColorSpaceDisplayP3) };
    std::vector<std::uint8_t> whole(target.bytesPerRow * h), rows(target.bytesPerRow * h);
    ASSERT_TRUE(CGColorConvertBitmap(pixels.data(), source, whole.data(), target));
    CGBitmapLayout oneRowSource = source, oneRowTarget = target;
    // Only the height changes. The row lengths stay as they are, and the loop moves both pointers
    // on by one row: w * 4 floats in the source and the padded length in the target.
    oneRowSource.height = oneRowTarget.height = 1;
    for (std::size_t y = 0; y < h; ++y)
        ASSERT_TRUE(CGColorConvertBitmap(
            pixels.data() + y * w * 4, oneRowSource, rows.data() + y * target.bytesPerRow, oneRowTarget));
    // Compares the 1204 pixel bytes of each row and leaves out the padding, whose content is not
    // part of the result.
    for (std::size_t y = 0; y < h; ++y)
        ASSERT_EQ(
            std::memcmp(whole.data() + y * target.bytesPerRow, rows.data() + y * target.bytesPerRow, w * 4),
            0)
            << "row " << y;
}

TEST(CGImage, QImageRoundTripKeepsPixelsAndSpace)
{
    QImage source(3, 2, QImage::Format_ARGB32);
    source.fill(QColor(200, 100, 50, 128));
    source.setPixelColor(2, 1, QColor(10, 20, 30, 255));
    source.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const CGImageRef image = CGImageCreateWithQImage(source);
    ASSERT_TRUE(image);
    EXPECT_EQ(CGColorSpaceCopyName(CGImageGetColorSpace(image)), kCGColorSpaceDisplayP3);
    // ARGB32 holds straight alpha, and the image keeps it that way. Premultiplying 200 by 128 /
    // 255 and back could lose precision, and the exact pixel checks below would then not be
    // certain to hold.
    EXPECT_EQ(CGImageGetAlphaInfo(image), kCGImageAlphaFirst);
    const QImage back = CGImageCopyQImage(image);
    ASSERT_EQ(back.size(), source.size());
    EXPECT_EQ(back.pixel(2, 1), source.pixel(2, 1));
    EXPECT_EQ(back.pixel(0, 0), source.pixel(0, 0));
    EXPECT_EQ(back.colorSpace(), QColorSpace(QColorSpace::DisplayP3));

    // Indexed pixels hold palette numbers, so they must be looked up on the way in: index 0 has to
    // come back as red.
    QImage indexed(2, 2, QImage::Format_Indexed8);
    indexed.setColor(0, qRgb(255, 0, 0));
    indexed.fill(0);
    const CGImageRef fromIndexed = CGImageCreateWithQImage(indexed);
    ASSERT_TRUE(fromIndexed);
    EXPECT_EQ(CGImageCopyQImage(fromIndexed).pixel(1, 1), qRgb(255, 0, 0));

    // Four components of 16 bits make the 64 bits per pixel checked below.
    const CGImageRef converted = CGImageCreateByConverting(
        image, named(kCGColorSpaceSRGB), 16, kCGImageAlphaPremultipliedLast | kCGBitmapByteOrder16Little);
    ASSERT_TRUE(converted);
    EXPECT_EQ(CGImageGetBitsPerPixel(converted), 64u);
    // A null image gives a null QImage and does not crash.
    EXPECT_FALSE(CGImageCopyQImage(nullptr).isNull() == false);
}

TEST(CGImage, QImageOfQtLaidOutPixelsSharesThemAndDetachesOnWrite)
{
    // 16 pixels wide: rows of 64 bytes, the row alignment images are made with, so no padding.
    QImage source(16, 3, QImage::Format_ARGB32_Premultiplied);
    source.fill(QColor(0, 0, 255));
    CGImageRef image = CGImageCreateWithQImage(source);
    ASSERT_TRUE(image);
    QImage copy = CGImageCopyQImage(image);
    ASSERT_EQ(copy.format(), QImage::Format_ARGB32_Premultiplied);
    // The same address proves that nothing was copied, which needs both a format that QImage has
    // and rows of the length it expects.
    EXPECT_EQ(copy.constBits(), CGImageGetDataPointer(image));
    EXPECT_EQ(copy.pixel(1, 1), qRgb(0, 0, 255));
    // Writing makes the QImage take its own copy first. The image is shared and must stay blue, as
    // the fresh copy two lines below confirms.
    copy.setPixel(0, 0, qRgb(255, 0, 0)); // the caller's own pixels from here on
    EXPECT_NE(copy.constBits(), CGImageGetDataPointer(image));
    EXPECT_EQ(CGImageCopyQImage(image).pixel(0, 0), qRgb(0, 0, 255));
    // A part of a larger image has rows wider than its own: it is copied into rows of its
    // width, which Qt's consumers assume (a cursor made from it overran the heap).
    const CGImageRef part = CGImageCreateWithImageInRect(image, CGRectMake(1, 1, 2, 2));
    ASSERT_TRUE(part);
    const QImage partCopy = CGImageCopyQImage(part);
    // The part's rows are still 64 bytes apart although two pixels take only 8, so its pixels
    // cannot be shared.
    EXPECT_NE(partCopy.constBits(), CGImageGetDataPointer(part));
    EXPECT_EQ(partCopy.bytesPerLine(), 2 * 4);
    EXPECT_EQ(partCopy.pixel(1, 1), qRgb(0, 0, 255));
    // The answer keeps the pixels it shares alive.
    const QImage kept = CGImageCopyQImage(image);
    image.reset();
    source = QImage();
    EXPECT_EQ(kept.pixel(15, 2), qRgb(0, 0, 255));
}

} // namespace
