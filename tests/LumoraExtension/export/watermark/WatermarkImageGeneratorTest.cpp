/*
 * Checks how a text or picture watermark is sized, placed, drawn and blended onto an image. The
 * fixture gives each test an emptied settings folder and a new model that the generator shares, so
 * a test changes the model and simply renders again. The compositing tests draw on plain
 * backgrounds, find the touched pixels by comparing bytes before and after, and hold that box
 * against a place worked out separately from the generator. When there is nothing to draw, the
 * generator is expected to hand back the very image it was given, so many checks compare image
 * references rather than pixels.
 */
#include "LumoraExtension/export/watermark/WatermarkImageGenerator.h"
#include "LumoraExtension/export/watermark/WatermarkModel.h"

#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGPath.h"
#include "platform/graphics/NSColor.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace {

// A half-open rectangle: width is right - left, and boxes can be compared edge by edge without
// adding or taking away one.
struct Box {
    long left, top, right, bottom; // rows counted from the top, right and bottom exclusive
    bool contains(long x, long y) const { return x >= left && x < right && y >= top && y < bottom; }
};

/// An opaque 8-bit sRGB image of one colour.
CGImageRef plainImage(std::size_t width, std::size_t height, std::uint8_t grey)
{
    QByteArray bytes(qsizetype(width * height * 4), char(grey));
    // The fill above also wrote the grey into the alpha bytes; each fourth byte is set to 255 so
    // that the image is opaque and premultiplying changes nothing.
    for (qsizetype i = 3; i < bytes.size(); i += 4)
        bytes[i] = char(255);
    return CGImageCreateWithData(width, height, 8, 32, width * 4, CGColorSpaceCreateWithName(kCGColorSpaceSRGB),
        kCGImageAlphaPremultipliedLast, bytes);
}

/// The box of the pixels whose bytes differ; false when none do.
bool changedBox(const CGImageRef& before, const CGImageRef& after, Box* box)
{
    // Whole pixels are compared as bytes, so any layout works as long as both images have the same
    // size and pixel format. Each image uses its own row length.
    const std::size_t bpp = CGImageGetBitsPerPixel(before) / 8;
    *box = { long(CGImageGetWidth(before)), long(CGImageGetHeight(before)), -1, -1 };
    bool any = false;
    for (std::size_t y = 0; y < CGImageGetHeight(before); ++y) {
        const std::uint8_t* a = CGImageGetDataPointer(before) + y * CGImageGetBytesPerRow(before);
        const std::uint8_t* b = CGImageGetDataPointer(after) + y * CGImageGetBytesPerRow(after);
        for (std::size_t x = 0; x < CGImageGetWidth(before); ++x) {
            if (std::memcmp(a + x * bpp, b + x * bpp, bpp) != 0) {
                any = true;
                // The box starts inside out, with left at the width and right at -1, so the first
                // difference sets all four edges: a lone pixel at (5, 7) gives 5, 7, 6, 8. Without
                // a difference the box stays inside out, so look at the return value before using
                // it.
                box->left = std::min(box->left, long(x));
                box->top = std::min(box->top, long(y));
                box->right = std::max(box->right, long(x) + 1);
                box->bottom = std::max(box->bottom, long(y) + 1);
            }
        }
    }
    return any;
}

// Points into the image's own bytes, so the image has to outlive the pointer. Row 0 is the top
// row, and the caller reads the channels according to the image's format.
const std::uint8_t* pixel(const CGImageRef& image, std::size_t x, std::size_t y)
{
    return CGImageGetDataPointer(image) + y * CGImageGetBytesPerRow(image) + x * CGImageGetBitsPerPixel(image) / 8;
}

/// Where a w × h watermark belongs on a W × H image for each position, with insets of 0.1
/// (anchors 2 % of the size in from the edges). Placed on whole pixels counted up from the
/// bottom, as images run; answered in rows from the top.
Box expectedBox(int position, long W, long H, long w, long h)
{
    const double ax = 0.02 * double(W), ay = 0.02 * double(H);
    // Positions 0 to 2 run along the top from left to right, 3 to 5 along the bottom from right to
    // left, 6 is the centre, 7 the left middle and 8 the right middle.
    const bool topRow = position <= 2, bottomRow = position >= 3 && position <= 5;
    const bool leftColumn = position == 0 || position == 5 || position == 7;
    const bool rightColumn = position == 2 || position == 3 || position == 8;
    // For a 150 wide mark on a 600 wide image the anchor is 12 in, which gives 12 on the left, 600
    // - 12 - 150 = 438 on the right and 225 in the middle.
    const double left = leftColumn ? ax : rightColumn ? double(W) - ax - double(w) : (double(W) - double(w)) / 2;
    const double bottom = topRow ? double(H) - ay - double(h) : bottomRow ? ay : (double(H) - double(h)) / 2;
    // Rounding happens on the distance from the bottom, and only then is it turned into a row from
    // the top. A 75 high mark centred on 400 rows sits at 162.5, rounds to 163 and gives top row
    // 400 - 163 - 75 = 162; rounding the top directly would give 163.
    const long l = std::lround(left), t = H - std::lround(bottom) - h;
    return { l, t, l + w, t + h };
}

class WatermarkImageGeneratorTest : public ::testing::Test {
protected:
    // Also called from within a test to start over, so it replaces the model and generator and
    // removes files that earlier pictures left in the settings folder. The text, font name and
    // watermark name are all needed: with an empty font name or watermark name compositing draws
    // nothing.
    void SetUp() override
    {
        m_folder = QDir(WatermarkModel::watermarkModelDirectoryURL().toLocalFile());
        for (const QString& name : m_folder.entryList(QDir::Files))
            m_folder.remove(name);
        m_model = std::make_shared<WatermarkModel>();
        m_model->setWatermarkText(QStringLiteral("Lumora"));
        m_model->setWatermarkTextFamilyName(QStringLiteral("DejaVu Sans"));
        m_model->setWatermarkTextFontName(QStringLiteral("DejaVuSans-Bold"));
        m_generator = WatermarkImageGenerator::initWithModel(m_model);
        m_generator->setWatermarkToUse(QStringLiteral("Default"));
    }

    /// A picture watermark of one opaque colour, copied into the settings folder.
    void usePicture(int width, int height, QRgb color)
    {
        QImage picture(width, height, QImage::Format_ARGB32);
        picture.fill(color);
        const QString path = m_folder.filePath(QStringLiteral("logo.png"));
        ASSERT_TRUE(picture.save(path, "PNG"));
        m_model->setUseImage(true);
        // The model gets just the file name, so the picture has to lie in the settings folder, and
        // it is gone after the next SetUp().
        m_model->setImageLeafFileName(QStringLiteral("logo.png"));
    }

    QDir m_folder;
    // Shared with the generator, so a setter called by a test takes effect at the next render
    // without building the generator again.
    std::shared_ptr<WatermarkModel> m_model;
    std::shared_ptr<WatermarkImageGenerator> m_generator;
};

TEST_F(WatermarkImageGeneratorTest, PlacementPutsTheNearEdgeOnTheAnchor)
{
    const CGSize background { 1000, 800 }, mark { 100, 50 };
    struct Case {
        int position;
        CGPoint down, up;
    };
    // Each point is the corner of the mark with the smallest coordinates, with y counted down from
    // the top or up from the bottom. The anchors are 20 and 16 in, so the far values are 1000 - 20
    // - 100 = 880 and 800 - 16 - 50 = 734.
    const Case cases[] = {
        { 0, { 20, 16 }, { 20, 734 } },
        { 1, { 450, 16 }, { 450, 734 } },
        { 2, { 880, 16 }, { 880, 734 } },
        { 3, { 880, 734 }, { 880, 16 } },
        { 4, { 450, 734 }, { 450, 16 } },
        { 5, { 20, 734 }, { 20, 16 } },
        { 6, { 450, 375 }, { 450, 375 } },
        { 7, { 20, 375 }, { 20, 375 } },
        { 8, { 880, 375 }, { 880, 375 } },
    };
    for (const Case& c : cases) {
        m_model->setPosition(c.position);
        const CGPoint down = m_generator->topLeftOriginForBackgroundPixelSize(background, mark, false);
        const CGPoint up = m_generator->topLeftOriginForBackgroundPixelSize(background, mark, true);
        EXPECT_NEAR(down.x, c.down.x, 1e-9) << c.position;
        EXPECT_NEAR(down.y, c.down.y, 1e-9) << c.position;
        EXPECT_NEAR(up.x, c.up.x, 1e-9) << c.position;
        EXPECT_NEAR(up.y, c.up.y, 1e-9) << c.position;
    }
    // The centre ignores the insets.
    m_model->setPosition(6);
    m_model->setXInset(0.9);
    m_model->setYInset(0.3);
    const CGPoint centre = m_generator->topLeftOriginForBackgroundPixelSize(background, mark, true);
    EXPECT_NEAR(centre.x, 450, 1e-9);
    EXPECT_NEAR(centre.y, 375, 1e-9);
}

TEST_F(WatermarkImageGeneratorTest, TextAttributesFollowTheModel)
{
    m_model->setOpacity(0.4);
    const auto text = m_generator->watermarkAttributedStringForPixelSize({ 6000, 4000 }, 1.0);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string, QStringLiteral("Lumora"));
    // This is 6000 × 0.75 / 8, with 0.75 as the model's starting size. The same sum gives the 22.5
    // and 9000 points mentioned in later tests.
    EXPECT_DOUBLE_EQ(text->attributes.fontSize, 562.5);
    EXPECT_EQ(text->attributes.fontName, QStringLiteral("DejaVuSans-Bold"));
    EXPECT_EQ(text->attributes.fillColor[0], 1.0);
    // The model's opacity ends up in the alpha of the fill colour.
    EXPECT_EQ(text->attributes.fillColor[3], 0.4);
    EXPECT_EQ(text->attributes.strokeWidth, 0.0) << "no outline by default";

    struct Case {
        const char* what;
        int option;
        NSColorPtr color;
        CGFloat outlineGrey;
    };
    // The last value is the expected grey of the outline, 0 for black and 1 for white. The
    // automatic option contrasts with the text colour, and a grey of exactly 0.5 still counts as
    // dark. Option 2 stays black even on black text.
    const Case cases[] = {
        { "automatic on white", 1, NSColor::whiteColor(), 0 },
        { "automatic on light RGB", 1, NSColor::colorWithSRGBRed(0.9, 0.8, 0.2, 1), 0 },
        { "automatic on dark RGB", 1, NSColor::colorWithSRGBRed(0.2, 0.2, 0.8, 1), 1 },
        { "automatic on grey 0.5", 1, NSColor::colorWithWhite(0.5, 1), 1 },
        { "black", 2, NSColor::whiteColor(), 0 },
        { "black on black", 2, NSColor::blackColor(), 0 },
        { "unknown option", 7, NSColor::blackColor(), 1 },
    };
    for (const Case& c : cases) {
        m_model->setOutlineTextOption(c.option);
        m_model->setWatermarkTextColor(c.color);
        const auto t = m_generator->watermarkAttributedStringForPixelSize({ 100, 100 }, 1.0);
        ASSERT_TRUE(t) << c.what;
        // In AppKit a negative stroke width means that glyphs are both filled and stroked; a
        // positive one would leave them hollow.
        EXPECT_EQ(t->attributes.strokeWidth, -3.0) << c.what;
        EXPECT_EQ(t->attributes.strokeColor[0], c.outlineGrey) << c.what;
        EXPECT_EQ(t->attributes.strokeColor[3], 1.0) << c.what;
    }

    // Empty text gives no attributed string, and the render that needs it gives no image either,
    // instead of an empty one.
    m_model->setWatermarkText(QString());
    EXPECT_FALSE(m_generator->watermarkAttributedStringForPixelSize({ 100, 100 }, 1.0));
    EXPECT_FALSE(m_generator->renderImageForBackgroundImagePixelSize({ 100, 100 }, 1.0));
}

TEST_F(WatermarkImageGeneratorTest, PictureFitsWithinSizeTimesTheBackground)
{
    usePicture(1000, 500, qRgb(255, 0, 0));
    m_model->setSize(0.5);
    // The picture may fill 0.5 × 4000 by 0.5 × 3000, that is 2000 × 1500. The scale is the smaller
    // of 2000 / 1000 and 1500 / 500, so 2, which keeps the proportions and shows that small
    // pictures are enlarged.
    const CGRect r = m_generator->scaledImagePixelRect({ { 0, 0 }, { 1000, 500 } }, { 4000, 3000 });
    EXPECT_DOUBLE_EQ(r.size.width, 2000);
    EXPECT_DOUBLE_EQ(r.size.height, 1000);
    const CGImageRef mark = m_generator->renderImageForBackgroundImagePixelSize({ 4000, 3000 }, 1.0);
    ASSERT_TRUE(mark);
    EXPECT_EQ(CGImageGetWidth(mark), 2000u);
    EXPECT_EQ(CGImageGetHeight(mark), 1000u);
    const std::uint8_t* p = pixel(mark, 1000, 500);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[3], 255);
}

TEST_F(WatermarkImageGeneratorTest, ContextIsReusedPerSizeAndSnapshotsStayIndependent)
{
    const CGContextRef first = m_generator->bitmapContextForPixelSize({ 120, 40 });
    ASSERT_TRUE(first);
    // Sizes are cut down to whole pixels before the lookup: 120.7 × 40.2 is still 120 × 40 and
    // finds the same context, where rounding would have asked for 121.
    EXPECT_EQ(m_generator->bitmapContextForPixelSize({ 120.7, 40.2 }), first);
    const CGContextRef other = m_generator->bitmapContextForPixelSize({ 121, 40 });
    EXPECT_NE(other, first);
    EXPECT_EQ(CGBitmapContextGetWidth(other), 121u);
    EXPECT_FALSE(m_generator->bitmapContextForPixelSize({ 0, 40 }));
    // 14 GiB, each side within bounds: refused instead of allocated.
    EXPECT_FALSE(m_generator->bitmapContextForPixelSize({ 60000, 60000 }));
    // A size factor of 12 on 24 megapixels asks for text some 9000 points high.
    m_model->setSize(12);
    EXPECT_FALSE(m_generator->renderImageForBackgroundImagePixelSize({ 6000, 4000 }, 1.0));
    m_model->setSize(0.75);

    // Two renders at one size share the context, not the pixels they answered.
    usePicture(50, 50, qRgb(0, 0, 255));
    const CGImageRef opaque = m_generator->renderImageForBackgroundImagePixelSize({ 200, 200 }, 1.0);
    ASSERT_TRUE(opaque);
    // The 50 × 50 picture is drawn at 0.75 × 200 = 150 pixels square, so asking for this size
    // returns the context that the render has just used.
    const CGContextRef used = m_generator->bitmapContextForPixelSize({ 150, 150 });
    m_model->setOpacity(0.5);
    const CGImageRef faint = m_generator->renderImageForBackgroundImagePixelSize({ 200, 200 }, 1.0);
    ASSERT_TRUE(faint);
    EXPECT_EQ(m_generator->bitmapContextForPixelSize({ 150, 150 }), used);
    // Read after the second render has drawn into the same context: the first image would be half
    // transparent too if it still shared those pixels.
    EXPECT_EQ(pixel(opaque, 75, 75)[3], 255);
    EXPECT_NEAR(pixel(faint, 75, 75)[3], 128, 1);
}

TEST_F(WatermarkImageGeneratorTest, WatermarksLandAtEveryPositionAndLeaveTheRestAlone)
{
    const long W = 600, H = 400;
    const CGImageRef background = plainImage(std::size_t(W), std::size_t(H), 100);
    // Text has to come first, because usePicture() switches the shared model over to the picture
    // for the rest of the test.
    for (const bool picture : { false, true }) {
        if (picture) {
            usePicture(60, 30, qRgb(255, 0, 0));
            // The limit is 150 × 100, so the 60 × 30 picture is scaled by the smaller of 2.5 and
            // 3.33.
            m_model->setSize(0.25); // drawn 150 × 75
        } else {
            m_model->setSize(0.3); // 22.5-pixel text
        }
        // Rendered once just to learn the mark's size, which expectedBox() needs; the position
        // does not affect it.
        const CGImageRef mark = m_generator->renderImageForBackgroundImagePixelSize(
            { CGFloat(W), CGFloat(H) }, 1.0);
        ASSERT_TRUE(mark) << (picture ? "picture" : "text");
        const long w = long(CGImageGetWidth(mark)), h = long(CGImageGetHeight(mark));
        if (picture) {
            EXPECT_EQ(w, 150);
            EXPECT_EQ(h, 75);
        }
        for (int position = 0; position <= 8; ++position) {
            m_model->setPosition(position);
            const CGImageRef result = m_generator->compositeWatermarkOverImage(background);
            ASSERT_TRUE(result);
            // Getting the input itself back would mean that nothing was drawn.
            ASSERT_NE(result, background);
            EXPECT_EQ(CGImageGetWidth(result), std::size_t(W));
            EXPECT_EQ(CGImageGetBitmapInfo(result), CGImageGetBitmapInfo(background));
            Box changed;
            ASSERT_TRUE(changedBox(background, result, &changed)) << position;
            const Box expected = expectedBox(position, W, H, w, h);
            const std::string where = (picture ? "picture at " : "text at ") + std::to_string(position);
            // Glyphs leave empty margins in their bitmap, so for text the changed pixels need only
            // lie inside the expected box; the picture must match it exactly.
            EXPECT_GE(changed.left, expected.left) << where;
            EXPECT_GE(changed.top, expected.top) << where;
            EXPECT_LE(changed.right, expected.right) << where;
            EXPECT_LE(changed.bottom, expected.bottom) << where;
            if (picture) {
                // An opaque picture covers its whole box.
                EXPECT_EQ(changed.left, expected.left) << where;
                EXPECT_EQ(changed.top, expected.top) << where;
                EXPECT_EQ(changed.right, expected.right) << where;
                EXPECT_EQ(changed.bottom, expected.bottom) << where;
                const std::uint8_t* p = pixel(result, std::size_t(expected.left + 1), std::size_t(expected.top + 1));
                EXPECT_EQ(p[0], 255) << where;
                EXPECT_EQ(p[1], 0) << where;
            } else {
                // White text brightens the grey it covers, and covers a fair part of its box.
                EXPECT_GT(changed.right - changed.left, w / 2) << where;
                EXPECT_GT(changed.bottom - changed.top, h / 3) << where;
                bool brighter = false;
                for (long y = changed.top; y < changed.bottom && !brighter; ++y)
                    for (long x = changed.left; x < changed.right && !brighter; ++x)
                        brighter = pixel(result, std::size_t(x), std::size_t(y))[0] > 200;
                EXPECT_TRUE(brighter) << where;
            }
        }
    }
    // The input was not touched.
    EXPECT_EQ(pixel(background, 0, 0)[0], 100);
}

TEST_F(WatermarkImageGeneratorTest, WatermarkLargerThanTheImageIsClippedToIt)
{
    usePicture(10, 10, qRgb(255, 0, 0));
    m_model->setSize(3); // a 150 × 150 square on a 100 × 50 image
    m_model->setPosition(0);
    const CGImageRef background = plainImage(100, 50, 70);
    const CGImageRef result = m_generator->compositeWatermarkOverImage(background);
    ASSERT_TRUE(result);
    ASSERT_NE(result, background);
    Box changed;
    ASSERT_TRUE(changedBox(background, result, &changed));
    // The mark starts at the 2 % anchor, 2 columns and 1 row in, and would run to column 152 and
    // row 151. The changes must stop at the image's own edges.
    EXPECT_EQ(changed.left, 2);
    EXPECT_EQ(changed.top, 1);
    EXPECT_EQ(changed.right, 100);
    EXPECT_EQ(changed.bottom, 50);
    EXPECT_EQ(pixel(result, 99, 49)[0], 255);
}

TEST_F(WatermarkImageGeneratorTest, TextIsCompositedOnAWorkerThread)
{
    // Exports finish their render off the main thread.
    const CGImageRef background = plainImage(300, 200, 40);
    CGImageRef result;
    std::thread worker([&] { result = m_generator->compositeWatermarkOverImage(background); });
    // Joining before the checks makes the worker's write to result visible here, so no lock is
    // needed.
    worker.join();
    Box changed;
    ASSERT_TRUE(result);
    EXPECT_TRUE(changedBox(background, result, &changed));
}

TEST_F(WatermarkImageGeneratorTest, ImageComesBackUnchangedWhenThereIsNothingToDraw)
{
    const CGImageRef background = plainImage(80, 60, 50);
    struct Case {
        const char* what;
        std::function<void()> setUp;
    };
    // The lambdas reach the model and generator through the fixture, so they change the new
    // objects that SetUp() makes just before each case and not those that existed when this table
    // was built.
    const Case cases[] = {
        { "no watermark asked for", [&] { m_generator->setWatermarkToUse(QString()); } },
        { "invalid model", [&] { m_model->setWatermarkTextFontName(QString()); } },
        { "size 0", [&] { m_model->setSize(0); } },
        { "missing picture",
            [&] {
                m_model->setUseImage(true);
                m_model->setImageLeafFileName(QStringLiteral("gone.png"));
            } },
        { "unreadable picture",
            [&] {
                QFile bad(m_folder.filePath(QStringLiteral("bad.jpg")));
                ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
                // The bytes begin like a JPEG, so looking at the start of the file is not enough
                // to reject it; decoding has to fail.
                bad.write("\xff\xd8\xff garbage, not a JPEG");
                bad.close();
                m_model->setUseImage(true);
                m_model->setImageLeafFileName(QStringLiteral("bad.jpg"));
            } },
        { "off the image",
            [&] {
                m_model->setPosition(0);
                m_model->setXInset(-40);
            } },
        { "inset not a number",
            [&] {
                m_model->setPosition(0);
                // Converting a NaN, or a value as large as the 1e300 below, to an integer is
                // undefined in C++, so such a place has to be turned down before it becomes a
                // pixel position.
                m_model->setYInset(std::nan(""));
            } },
        { "inset far out of range", [&] { m_model->setXInset(1e300); } },
    };
    for (const Case& c : cases) {
        SetUp();
        c.setUp();
        // Compares the references: the same image must come back, not an equal copy.
        EXPECT_EQ(m_generator->compositeWatermarkOverImage(background), background) << c.what;
    }
    EXPECT_EQ(m_generator->compositeWatermarkOverImage(nullptr), nullptr);
}

TEST_F(WatermarkImageGeneratorTest, CompositingKeepsTheImageLayout)
{
    usePicture(20, 20, qRgb(255, 0, 0));
    // Centred and at half size the mark becomes 24 × 24 on the 64 × 48 image, covering columns 20
    // to 43 and rows 12 to 35. The middle pixel is therefore covered, while pixel (1, 1) keeps its
    // original bytes.
    m_model->setPosition(6);
    m_model->setSize(0.5);
    struct Case {
        const char* what;
        std::size_t bitsPerComponent, bitsPerPixel;
        CGBitmapInfo info;
        QString space;
    };
    const Case cases[] = {
        { "8-bit RGBX sRGB", 8, 32, kCGImageAlphaNoneSkipLast, kCGColorSpaceSRGB },
        { "16-bit RGBA sRGB", 16, 64, kCGImageAlphaPremultipliedLast | kCGBitmapByteOrder16Little, kCGColorSpaceSRGB },
        { "8-bit grey", 8, 8, kCGImageAlphaNone, kCGColorSpaceGenericGrayGamma2_2 },
        { "float RGBA linear", 32, 128,
            kCGImageAlphaPremultipliedLast | kCGBitmapFloatComponents | kCGBitmapByteOrder32Little,
            kCGColorSpaceLinearSRGB },
    };
    for (const Case& c : cases) {
        // Rows are packed without padding: 64 pixels take 64 bytes in grey, 256 in 8-bit RGBX, 512
        // in 16-bit and 1024 in float.
        const std::size_t W = 64, H = 48, bpr = W * c.bitsPerPixel / 8;
        QByteArray bytes(qsizetype(bpr * H), '\0');
        // Mid grey, opaque.
        for (std::size_t i = 0; i < W * H; ++i) {
            char* p = bytes.data() + i * c.bitsPerPixel / 8;
            // Grey has to be asked for first: it also has 8 bits per component and would otherwise
            // be filled as four channels, past its single byte.
            if (c.bitsPerPixel == 8) {
                p[0] = char(128);
            } else if (c.bitsPerComponent == 8) {
                p[0] = p[1] = p[2] = char(128);
                p[3] = char(255);
            } else if (c.bitsPerComponent == 16) {
                const std::uint16_t g = 0x8000, a = 0xFFFF;
                // memcpy writes the numbers in the machine's own byte order, which fits the
                // little-endian layout of this case on a little-endian machine. Alpha is the last
                // of the four values, at byte 6.
                std::memcpy(p, &g, 2), std::memcpy(p + 2, &g, 2), std::memcpy(p + 4, &g, 2), std::memcpy(p + 6, &a, 2);
            } else {
                const float g = 0.2f, a = 1.0f;
                std::memcpy(p, &g, 4), std::memcpy(p + 4, &g, 4), std::memcpy(p + 8, &g, 4), std::memcpy(p + 12, &a, 4);
            }
        }
        const CGImageRef image = CGImageCreateWithData(W, H, c.bitsPerComponent, c.bitsPerPixel, bpr,
            CGColorSpaceCreateWithName(c.space), c.info, bytes);
        ASSERT_TRUE(image) << c.what;
        const CGImageRef result = m_generator->compositeWatermarkOverImage(image);
        ASSERT_TRUE(result) << c.what;
        ASSERT_NE(result, image) << c.what;
        EXPECT_EQ(CGImageGetBitmapInfo(result), c.info) << c.what;
        EXPECT_EQ(CGImageGetBitsPerPixel(result), c.bitsPerPixel) << c.what;
        EXPECT_TRUE(CGColorSpaceEqualToColorSpace(CGImageGetColorSpace(result), CGImageGetColorSpace(image)));
        // Centre: pure red; a corner: the original bytes.
        const std::uint8_t* centre = pixel(result, W / 2, H / 2);
        if (c.bitsPerPixel == 8) {
            // Red's luminance, well below the grey it covers.
            EXPECT_LT(centre[0], 128) << c.what;
            EXPECT_GT(centre[0], 0) << c.what;
        } else if (c.bitsPerComponent == 8) {
            EXPECT_EQ(centre[0], 255) << c.what;
            EXPECT_EQ(centre[1], 0) << c.what;
        } else if (c.bitsPerComponent == 16) {
            std::uint16_t r, g;
            std::memcpy(&r, centre, 2), std::memcpy(&g, centre + 2, 2);
            // A few units of slack allow for rounding on the way through the blend and back to 16
            // bits.
            EXPECT_GE(r, 0xFFF0) << c.what;
            EXPECT_LE(g, 0x10) << c.what;
        } else {
            float r, g, a;
            std::memcpy(&r, centre, 4), std::memcpy(&g, centre + 4, 4), std::memcpy(&a, centre + 12, 4);
            EXPECT_NEAR(r, 1.0f, 1e-3) << c.what;
            EXPECT_NEAR(g, 0.0f, 1e-3) << c.what;
            EXPECT_NEAR(a, 1.0f, 1e-6) << c.what;
        }
        // Compares one whole pixel, alpha or the skipped byte included, so pixels outside the mark
        // must not be converted and written back with small changes.
        EXPECT_EQ(std::memcmp(pixel(result, 1, 1), pixel(image, 1, 1), c.bitsPerPixel / 8), 0) << c.what;
    }
}

TEST_F(WatermarkImageGeneratorTest, HalfOpaqueWatermarkBlendsInLinearLight)
{
    usePicture(10, 10, qRgb(255, 255, 255));
    m_model->setPosition(6);
    m_model->setSize(0.5);
    m_model->setOpacity(0.5);
    // Black adds no light of its own, so the result is the mark's share alone. In sRGB, linear 0.5
    // becomes 1.055 × 0.749 - 0.055 = 0.735, which times 255 is about 188.
    const CGImageRef black = plainImage(40, 40, 0);
    const CGImageRef result = m_generator->compositeWatermarkOverImage(black);
    ASSERT_TRUE(result);
    // Half of white over black is linear 0.5 (about 0.5^(1/2.4) in sRGB: 188), not sRGB 128.
    EXPECT_NEAR(pixel(result, 20, 20)[0], 188, 3);
}

TEST_F(WatermarkImageGeneratorTest, PositionDotsSkipTheWatermarksPlace)
{
    CALayerPtr preview = CALayer::layer();
    preview->setBounds({ { 0, 0 }, { 120, 100 } });
    preview->addSublayer(CALayer::layer()); // what the preview held before, a watermark among it
    preview->addSublayer(CALayer::layer());
    m_generator->drawDotsInLayer(*preview, 3);
    // The two layers added above are gone: drawing replaces what the preview held. Leaving out
    // position 3 gives 6 dots, and -1 leaves out none and gives 7, which also shows that a second
    // call does not add to the first.
    ASSERT_EQ(preview->sublayers().size(), 6);
    m_generator->drawDotsInLayer(*preview, -1);
    ASSERT_EQ(preview->sublayers().size(), 7);
    // Position 0 with insets 0.1: inner box (10, 10, 100 × 80), anchor (0.02, 0.02).
    const auto first = std::dynamic_pointer_cast<CAShapeLayer>(preview->sublayers()[0]);
    ASSERT_TRUE(first);
    // The anchor lies at 10 + 0.02 × 100 = 12 across and 10 + 0.02 × 80 = 11.6 down the other
    // axis. The dot is 10 wide and centred there, so its box starts 5 before, at 7 and 6.6.
    const CGRect dot = CGPathGetBoundingBox(first->path());
    EXPECT_NEAR(dot.origin.x, 7, 1e-6);
    EXPECT_NEAR(dot.origin.y, 6.6, 1e-6);
    EXPECT_NEAR(dot.size.width, 10, 1e-6);
    EXPECT_EQ(first->fillColor(), QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f));
    EXPECT_EQ(first->strokeColor(), QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f));
}

} // namespace
