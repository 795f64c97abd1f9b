#include "platform/imageio/CGImageSource.h"

#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstring>
#include <vector>

namespace {

// Sample value of channel c at (x, y) for a given depth, distinct everywhere.
uint32_t sampleAt(uint32_t x, uint32_t y, int c, int bits)
{
    const uint32_t v = (x * 977u + y * 131u + uint32_t(c) * 7919u) * 2654435761u >> 7;
    return bits == 16 ? (v & 0xFFFF) : (v & 0xFF);
}

// Writes a TIFF through libtiff itself, in layouts our encoder never produces.
QString writeTiff(const QString& path, uint32_t w, uint32_t h, int bits, int samples, bool tiled, bool planar)
{
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tif)
        return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    if (samples == 4) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    const int bytes = bits / 8;
    const int perChunk = planar ? 1 : samples;
    const int planes = planar ? samples : 1;
    auto put = [&](std::vector<uint8_t>& buf, size_t index, uint32_t v) {
        if (bytes == 2) {
            const uint16_t s = uint16_t(v);
            std::memcpy(&buf[index * 2], &s, 2);
        } else {
            buf[index] = uint8_t(v);
        }
    };
    bool ok = true;
    if (tiled) {
        const uint32_t tw = 16, th = 16;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tw);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, th);
        std::vector<uint8_t> tile(size_t(tw) * th * perChunk * bytes);
        for (int p = 0; p < planes; ++p)
            for (uint32_t ty = 0; ty < h; ty += th)
                for (uint32_t tx = 0; tx < w; tx += tw) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (uint32_t y = 0; y < th; ++y)
                        for (uint32_t x = 0; x < tw; ++x)
                            for (int c = 0; c < perChunk; ++c)
                                if (tx + x < w && ty + y < h)
                                    put(tile, (size_t(y) * tw + x) * perChunk + c,
                                        sampleAt(tx + x, ty + y, planar ? p : c, bits));
                    ok = ok && TIFFWriteTile(tif, tile.data(), tx, ty, 0, uint16_t(p)) >= 0;
                }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(5));
        std::vector<uint8_t> row(size_t(w) * perChunk * bytes);
        for (int p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x)
                    for (int c = 0; c < perChunk; ++c)
                        put(row, size_t(x) * perChunk + c, sampleAt(x, y, planar ? p : c, bits));
                ok = ok && TIFFWriteScanline(tif, row.data(), y, uint16_t(p)) >= 0;
            }
    }
    TIFFClose(tif);
    return ok ? path : QString();
}

} // namespace

TEST(FormatVariants, TiffStripsTilesAndPlanesDecodeExactly)
{
    struct Case {
        int bits, samples;
        bool tiled, planar;
    } cases[] = {
        {16, 3, true, false}, {8, 3, true, false}, {16, 4, false, true},
        {8, 3, true, true},   {16, 1, true, false}, {8, 4, false, false},
    };
    const QDir home(lumora::test::testHome());
    for (const Case& c : cases) {
        const std::string name = "bits " + std::to_string(c.bits) + " samples " + std::to_string(c.samples)
            + (c.tiled ? " tiled" : " strips") + (c.planar ? " planar" : " interleaved");
        SCOPED_TRACE(name);
        const uint32_t w = 37, h = 21; // not a multiple of the tile or strip size
        const QString path = writeTiff(home.filePath("variant.tif"), w, h, c.bits, c.samples, c.tiled, c.planar);
        ASSERT_FALSE(path.isEmpty());
        auto source = CGImageSourceCreateWithURL(QUrl::fromLocalFile(path));
        ASSERT_EQ(CGImageSourceGetType(source), "public.tiff");
        CGImageRef image = CGImageSourceCreateImageAtIndex(source, 0);
        ASSERT_TRUE(image);
        ASSERT_EQ(CGImageGetWidth(image), w);
        ASSERT_EQ(CGImageGetBitsPerComponent(image), size_t(c.bits));
        ASSERT_EQ(CGImageGetBitsPerPixel(image), size_t(c.bits * c.samples));
        int mismatches = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int ch = 0; ch < c.samples; ++ch) {
                    const uint8_t* p = CGImageGetDataPointer(image) + y * CGImageGetBytesPerRow(image)
                        + (size_t(x) * c.samples + ch) * (c.bits / 8);
                    uint32_t v = *p;
                    if (c.bits == 16) {
                        uint16_t s;
                        std::memcpy(&s, p, 2);
                        v = s;
                    }
                    mismatches += v != sampleAt(x, y, ch, c.bits);
                }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(FormatVariants, GifAndMultiPageTiff)
{
    // 2×1 GIF: a red and a blue pixel.
    static const unsigned char gif[] = {
        'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF,
        ',', 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x44, 0x0A, 0, ';'};
    auto source = CGImageSourceCreateWithData(QByteArray(reinterpret_cast<const char*>(gif), sizeof gif));
    ASSERT_EQ(CGImageSourceGetStatus(source), kCGImageStatusComplete);
    EXPECT_EQ(CGImageSourceGetType(source), "com.compuserve.gif");
    CGImageRef image = CGImageSourceCreateImageAtIndex(source, 0);
    ASSERT_TRUE(image);
    ASSERT_EQ(CGImageGetWidth(image), 2u);
    const uint8_t* p = CGImageGetDataPointer(image);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[4], 0);
    EXPECT_EQ(p[6], 255);

    const QString path = QDir(lumora::test::testHome()).filePath("pages.tif");
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
    ASSERT_TRUE(tif);
    for (uint32_t page = 0; page < 3; ++page) {
        const uint32_t w = 4 + page;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(2));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        std::vector<uint8_t> row(w, uint8_t(page * 10));
        for (uint32_t y = 0; y < 2; ++y)
            TIFFWriteScanline(tif, row.data(), y, 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    auto pages = CGImageSourceCreateWithURL(QUrl::fromLocalFile(path));
    ASSERT_EQ(CGImageSourceGetCount(pages), 3u);
    for (size_t page = 0; page < 3; ++page) {
        CGImageRef img = CGImageSourceCreateImageAtIndex(pages, page);
        ASSERT_TRUE(img);
        EXPECT_EQ(CGImageGetWidth(img), 4 + page);
        EXPECT_EQ(CGImageSourceCopyPropertiesAtIndex(pages, page).value("ColorModel").toString(), "Gray");
        EXPECT_EQ(CGImageGetDataPointer(img)[0], 255 - page * 10); // white is zero in these pages
    }
    EXPECT_EQ(CGImageSourceCreateImageAtIndex(pages, 3), nullptr);
}
