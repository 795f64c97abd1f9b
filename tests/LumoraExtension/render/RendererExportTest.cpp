/*
 * Exports TIFF files through a minimal renderer and inspects the bitmap that comes back: its size,
 * depth, colours and the place of a watermark. The tests write their sources into a temporary
 * directory, build a renderer for each export, and use a helper that turns the completion callback
 * into a plain return value. The pixel checks read raw bytes, so they rely on the image's stride
 * and on red, green and blue coming first in each pixel. The last test also draws an export a
 * second time and compares the two byte for byte.
 */
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/export/watermark/WatermarkImageGenerator.h"
#include "LumoraExtension/export/watermark/WatermarkModel.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"
#include "platform/imageio/CGImageDestination.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// What the completion handler delivered. Its error is dropped, so a failure shows only as a null
// image and success being false.
struct Exported {
    CGImageRef image;
    bool success = false;
};

class RendererExportTest : public ::testing::Test {
protected:
    /// A uniform Display P3 TIFF of w × h (quick to write and read at 24 megapixels).
    QUrl writeUniform(int w, int h, QRgb colour)
    {
        QImage image(w, h, QImage::Format_RGBA8888);
        image.fill(QColor::fromRgba(colour));
        const QUrl url = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("%1x%2.tif").arg(w).arg(h)));
        // The name carries only the size, so two cases can share one 6000 × 4000 file. A test must
        // therefore keep to one colour per size, as asking for another colour would return the
        // first file.
        if (QFileInfo::exists(url.toLocalFile()))
            return url;
        const CGImageDestinationRef destination =
            CGImageDestinationCreateWithURL(url, QStringLiteral("public.tiff"), 1, {});
        CGImageDestinationAddImage(destination, CGImageCreateWithQImage(image, p3()), {});
        // An ASSERT would not compile here: it returns without a value, and this function returns
        // a URL.
        EXPECT_TRUE(CGImageDestinationFinalize(destination));
        return url;
    }
    // Sources are tagged with this space and exports are requested in it, so the levels written
    // and the levels read back can be compared directly.
    static CGColorSpaceRef p3() { return CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3); }

    /// The image-file writing routine's renderer: minimal, for export.
    static RendererPtr exportRenderer(const QUrl& url)
    {
        return std::make_shared<macOSRenderer>(std::make_shared<EditModel>(url), url, QByteArray(), QString(), true,
                                               true);
    }

    static Exported exportImage(const RendererPtr& renderer, const QUrl& url, CGSize size, double renderScale,
                                qint64 finalSize, qint64 bits,
                                const std::shared_ptr<WatermarkImageGenerator>& watermark = nullptr)
    {
        // The handler refers to this local promise, so the function must not return before the
        // handler has run. If the 60 seconds pass, the failure is recorded and get goes on
        // waiting, which keeps the promise alive for a late call.
        std::promise<Exported> promise;
        renderer->renderCGImageAtSize(size, std::make_shared<EditModel>(url), p3(), renderScale, finalSize, bits,
                                      watermark, [&promise](const CGImageRef& image, const NSError*, bool success) {
                                          // May run once only, since setting a promise a second
                                          // time throws.
                                          promise.set_value({image, success});
                                      });
        // The handler may already have run by now; the promise keeps the value until the future
        // asks for it.
        auto future = promise.get_future();
        EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
        return future.get();
    }

    QTemporaryDir m_dir;
};

TEST_F(RendererExportTest, finalSizesReduceTheLongSideAndNeverEnlarge)
{
    const QRgb colour = qRgb(200, 100, 50);
    // The limit applies to the longer side, whichever it is: the portrait source gets a height of
    // 1024. In the third case 8000 exceeds the 6000 of the source, so the size stays as it is, and
    // the 10 bits asked for come back as 8 per component.
    struct Case {
        int sourceW, sourceH;
        qint64 finalSize;
        qint64 bits;
        std::size_t w, h, bitsPerComponent;
    } cases[] = {
        // f = 1024 / 6000; the short side becomes ⌈f · 4000⌉ = ⌈682.67⌉.
        {6000, 4000, 1024, 8, 1024, 683, 8},
        {4000, 6000, 1024, 16, 683, 1024, 16},
        {6000, 4000, 8000, 10, 6000, 4000, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceW << "x" << c.sourceH << " final " << c.finalSize);
        const QUrl url = writeUniform(c.sourceW, c.sourceH, colour);
        const RendererPtr renderer = exportRenderer(url);
        const Exported out = exportImage(renderer, url, CGSizeMake(c.sourceW, c.sourceH), 1.0, c.finalSize, c.bits);
        ASSERT_TRUE(out.success);
        ASSERT_TRUE(out.image);
        EXPECT_EQ(CGImageGetWidth(out.image), c.w);
        EXPECT_EQ(CGImageGetHeight(out.image), c.h);
        ASSERT_EQ(CGImageGetBitsPerComponent(out.image), c.bitsPerComponent);

        // The colour survives the reduction, down to the last row and column.
        const std::uint8_t* data = CGImageGetDataPointer(out.image);
        const std::size_t rowBytes = CGImageGetBytesPerRow(out.image);
        const double expected[3] = {200, 100, 50};
        // Besides the centre, the two opposite corners are read. The reduced picture covers only
        // 682.67 of 683 rows or columns, so the last pixel would show an edge that had faded or
        // stayed empty.
        for (const auto& [x, y] : {std::pair{c.w / 2, c.h / 2}, {c.w - 1, c.h - 1}, {std::size_t(0), std::size_t(0)}}) {
            for (int ch = 0; ch < 3; ++ch) {
                double value = 0;
                if (c.bitsPerComponent == 16) {
                    std::uint16_t v;
                    // A 16-bit pixel takes 8 bytes, 2 for each channel, and memcpy avoids reading
                    // a number through a byte pointer that may not be aligned for it. Dividing by
                    // 257 brings the value to the 8-bit scale: 51400 / 257 = 200.
                    std::memcpy(&v, data + y * rowBytes + x * 8 + ch * 2, 2);
                    value = v / 257.0;
                } else {
                    value = data[y * rowBytes + x * 4 + ch];
                }
                EXPECT_NEAR(value, expected[ch], 1.0) << "pixel " << x << "," << y << " channel " << ch;
            }
        }
    }
}

// Both failures have to arrive through the completion handler; without that call the helper would
// keep waiting.
TEST_F(RendererExportTest, aRendererWithoutAnOriginalAndAZeroSizeFail)
{
    const QUrl url = writeUniform(40, 30, qRgb(10, 20, 30));
    const QUrl missing = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("gone.png")));
    struct Case {
        const char* what;
        QUrl url;
        CGSize size;
    } cases[] = {
        {"missing original", missing, CGSizeMake(40, 30)},
        {"zero size", url, CGSizeZero},
    };
    for (const Case& c : cases) {
        const Exported out = exportImage(exportRenderer(c.url), c.url, c.size, 1.0, 0, 8);
        EXPECT_FALSE(out.success) << c.what;
        EXPECT_FALSE(out.image) << c.what;
    }
}

TEST_F(RendererExportTest, theWatermarkLandsAtEachAnchorPosition)
{
    // A red picture watermark on a grey photo; where it lands is read back from the export.
    const QDir folder(WatermarkModel::watermarkModelDirectoryURL().toLocalFile());
    QImage logo(40, 20, QImage::Format_ARGB32);
    logo.fill(qRgb(255, 0, 0));
    // The model is given only the leaf name, so the picture has to lie in the watermark folder.
    ASSERT_TRUE(logo.save(folder.filePath(QStringLiteral("logo.png")), "PNG"));
    auto model = std::make_shared<WatermarkModel>();
    model->setUseImage(true);
    model->setImageLeafFileName(QStringLiteral("logo.png"));
    model->setSize(0.2);
    const auto generator = WatermarkImageGenerator::initWithModel(model);
    generator->setWatermarkToUse(QStringLiteral("Default"));

    const int W = 600, H = 400;
    const QUrl url = writeUniform(W, H, qRgb(128, 128, 128));
    // Columns and rows of each position: 0 left, 1 centre, 2 right; 0 top, 1 middle, 2 bottom.
    const int column[9] = {0, 1, 2, 2, 1, 0, 1, 0, 2};
    const int row[9] = {0, 0, 0, 2, 2, 2, 1, 1, 1};
    // A final size of 0 leaves the photo as it is, while 300 halves it, so the placement is
    // checked after a reduction too.
    for (const qint64 finalSize : {qint64(0), qint64(300)}) {
        for (int position = 0; position < 9; ++position) {
            SCOPED_TRACE(testing::Message() << "position " << position << " final " << finalSize);
            // The generator was made once with this model, so it has to pick up the new position
            // at each export.
            model->setPosition(position);
            const Exported out = exportImage(exportRenderer(url), url, CGSizeMake(W, H), 1.0, finalSize, 8, generator);
            ASSERT_TRUE(out.success);
            const std::size_t w = CGImageGetWidth(out.image), h = CGImageGetHeight(out.image);
            const std::uint8_t* data = CGImageGetDataPointer(out.image);
            double sx = 0, sy = 0, n = 0;
            for (std::size_t y = 0; y < h; ++y)
                for (std::size_t x = 0; x < w; ++x) {
                    const std::uint8_t* p = data + y * CGImageGetBytesPerRow(out.image) + x * 4;
                    // The grey photo has 128 in every channel, so this picks out the red mark.
                    // Edge pixels mixed half and half with the grey, about 191 red and 64 green,
                    // are left out.
                    if (p[0] > 200 && p[1] < 60) {
                        sx += x;
                        sy += y;
                        n += 1;
                    }
                }
            ASSERT_GT(n, 0) << "no watermark";
            // The mean position of the red pixels, cut down to a third of the picture: a mean x of
            // 540 in a width of 600 gives 2.7, hence column 2.
            EXPECT_EQ(int(3 * (sx / n) / double(w)), column[position]);
            EXPECT_EQ(int(3 * (sy / n) / double(h)), row[position]);
        }
    }
}

TEST_F(RendererExportTest, aFullSizeWatermarkedExportIsTheBitmapTheContextWouldDrawAgain)
{
    // The marked bitmap is handed over as it is; drawing it through a context once more, as
    // the export once did, must give the very same bytes for every level of every channel.
    const QDir folder(WatermarkModel::watermarkModelDirectoryURL().toLocalFile());
    QImage logo(40, 20, QImage::Format_ARGB32);
    // Partly transparent, so the marked pixels are blends with the ramp beneath.
    logo.fill(qRgba(40, 200, 90, 160));
    ASSERT_TRUE(logo.save(folder.filePath(QStringLiteral("half.png")), "PNG"));
    auto model = std::make_shared<WatermarkModel>();
    model->setUseImage(true);
    model->setImageLeafFileName(QStringLiteral("half.png"));
    model->setSize(0.3);
    const auto generator = WatermarkImageGenerator::initWithModel(model);
    generator->setWatermarkToUse(QStringLiteral("Default"));

    const int W = 256, H = 256;
    QImage ramp(W, H, QImage::Format_RGBA8888);
    // Red equals x and green equals y, so each covers all 256 levels, and an unmarked pixel can be
    // told from its position. Blue wraps at a byte: x = 30, y = 10 gives 340, stored as 84.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ramp.setPixel(x, y, qRgb(x, y, (x * 7 + y * 13) & 255));
    const QUrl url = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("ramp.tif")));
    const CGImageDestinationRef destination = CGImageDestinationCreateWithURL(url, QStringLiteral("public.tiff"), 1, {});
    CGImageDestinationAddImage(destination, CGImageCreateWithQImage(ramp, p3()), {});
    ASSERT_TRUE(CGImageDestinationFinalize(destination));

    const Exported out = exportImage(exportRenderer(url), url, CGSizeMake(W, H), 1.0, 0, 8, generator);
    ASSERT_TRUE(out.success);
    ASSERT_EQ(CGImageGetWidth(out.image), std::size_t(W));
    const CIContextPtr context = CIContext::contextWithOptions();
    const CGImageRef again = context->createCGImage(CIImage::imageWithCGImage(out.image), CGRectMake(0, 0, W, H),
                                                    kCIFormatRGBA8, p3());
    ASSERT_TRUE(again);
    ASSERT_EQ(CGImageGetBytesPerRow(again), CGImageGetBytesPerRow(out.image));
    int differing = 0, marked = 0;
    for (int y = 0; y < H; ++y) {
        const std::uint8_t* a = CGImageGetDataPointer(out.image) + y * CGImageGetBytesPerRow(out.image);
        const std::uint8_t* b = CGImageGetDataPointer(again) + y * CGImageGetBytesPerRow(again);
        for (int x = 0; x < W; ++x) {
            // Compares all four bytes, alpha included, and counts pixels, not bytes.
            differing += std::memcmp(a + 4 * x, b + 4 * x, 4) != 0;
            marked += a[4 * x] != std::uint8_t(x) || a[4 * x + 1] != std::uint8_t(y);
        }
    }
    EXPECT_EQ(differing, 0);
    // Guards the comparison above, which an export without any watermark could pass as well.
    EXPECT_GT(marked, 100) << "the watermark is in the picture";
}

} // namespace
