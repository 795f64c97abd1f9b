// Every path that turns a photo upright must move whole pixels: a rotated or flipped photo
// comes out bit for bit as the same pixels seen at orientation 1, transposed and flipped.
#include "LumoraExtension/foundation/DisplayImages.h"
#include "LumoraExtension/foundation/ImageFunctions.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/imageio/CGImageSource.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Orientation.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

/// A bitmap's pixels as bytes per pixel, rows top to bottom, no padding.
struct Pixels {
    std::size_t width = 0, height = 0, bytesPerPixel = 0;
    std::vector<std::uint8_t> bytes;
    // Neither index is checked: x must be below width and y below height.
    const std::uint8_t* at(std::size_t x, std::size_t y) const { return bytes.data() + (y * width + x) * bytesPerPixel; }
};

Pixels pixelsOf(const CGImageRef& image)
{
    Pixels p;
    // A null image gives an empty Pixels of width 0, which expectPermutations turns into a failure
    // before it compares anything.
    if (!image)
        return p;
    p.width = CGImageGetWidth(image);
    p.height = CGImageGetHeight(image);
    p.bytesPerPixel = CGImageGetBitsPerPixel(image) / 8;
    const std::uint8_t* data = CGImageGetDataPointer(image);
    for (std::size_t y = 0; y < p.height; ++y) {
        // Rows are copied one by one because a bitmap's row may be longer than width *
        // bytesPerPixel, and the padding bytes must not enter the comparison.
        const std::uint8_t* row = data + y * CGImageGetBytesPerRow(image);
        p.bytes.insert(p.bytes.end(), row, row + p.width * p.bytesPerPixel);
    }
    return p;
}

/// The stored pixels of `stored` shown at EXIF orientation o.
Pixels shownAt(const Pixels& stored, int o)
{
    const std::size_t w = stored.width, h = stored.height;
    // Copying gives out its pixel size and byte count. Exchanging width and height leaves that
    // count as it is, and the loop below overwrites every pixel.
    Pixels out = stored;
    // Orientations 5 to 8 exchange the axes, so 613 x 389 stored pixels are shown as 389 x 613.
    if (o >= 5)
        std::swap(out.width, out.height);
    for (std::size_t Y = 0; Y < out.height; ++Y) {
        for (std::size_t X = 0; X < out.width; ++X) {
            int x = 0, y = 0;
            // The question runs from shown pixel to stored pixel, so each output pixel is written
            // exactly once. The helper takes the stored size, not the exchanged one.
            lumora::test::storedPixelShownAt(o, int(X), int(Y), int(w), int(h), &x, &y);
            std::memcpy(out.bytes.data() + (Y * out.width + X) * out.bytesPerPixel,
                        stored.at(std::size_t(x), std::size_t(y)), stored.bytesPerPixel);
        }
    }
    return out;
}

/// Where the Orientation entry of a JPEG's EXIF block keeps its value, or -1.
qsizetype orientationValueOffset(const QByteArray& jpeg)
{
    // Reads past the end give 0, so a cut-off file ends the search instead of reading beyond the
    // array.
    const auto u8 = [&](qsizetype i) { return i < jpeg.size() ? std::uint8_t(jpeg[i]) : 0u; };
    // The walk starts after the two-byte start marker and goes from segment to segment until a
    // byte that is not 0xFF stands where a marker should begin.
    for (qsizetype i = 2; i + 4 < jpeg.size() && u8(i) == 0xFF;) {
        const qsizetype length = (u8(i + 2) << 8) | u8(i + 3);
        if (u8(i + 1) == 0xE1 && jpeg.mid(i + 4, 6) == QByteArray("Exif\0\0", 6)) {
            // The TIFF header follows marker (2), length (2) and "Exif\0\0" (6). Offsets inside
            // the block count from here, not from the start of the file.
            const qsizetype tiff = i + 10;
            const bool little = u8(tiff) == 'I';
            // Puts the value together from its lowest byte upward. In a big-endian file the bytes
            // 01 12 are read from the back: 0x12 first, then 0x01 shifted by 8, which gives
            // 0x0112.
            const auto read = [&](qsizetype at, int n) {
                std::uint32_t v = 0;
                for (int k = 0; k < n; ++k)
                    v |= std::uint32_t(u8(at + (little ? k : n - 1 - k))) << (8 * k);
                return v;
            };
            const qsizetype ifd = tiff + read(tiff + 4, 4);
            for (std::uint32_t e = 0, n = read(ifd, 2); e < n; ++e) {
                // A directory is a two-byte count followed by 12-byte entries, each with tag (2),
                // type (2), count (4) and value (4), hence entry + 8 for the value. In
                // largerPicture() the header is at 12, the directory at 12 + 8 = 20, its entry at
                // 22 and the value at 30.
                const qsizetype entry = ifd + 2 + 12 * e;
                if (read(entry, 2) == 0x0112)
                    return entry + 8;
            }
            return -1;
        }
        // The stored length counts its own two bytes but not the two of the marker.
        i += 2 + length;
    }
    return -1;
}

/// The same compressed pixels with another orientation tag.
QByteArray withOrientation(QByteArray jpeg, int orientation)
{
    // A file without the tag gives an empty array, which expectPermutations reports for the tagged
    // copy.
    const qsizetype at = orientationValueOffset(jpeg);
    if (at < 0)
        return {};
    const bool little = jpeg[jpeg.indexOf("Exif") + 6] == 'I';
    // The value is a 16-bit number, so the byte order decides which byte holds it: orientation 6
    // is 06 00 in a little-endian block and 00 06 in a big-endian one.
    jpeg[at + (little ? 0 : 1)] = char(orientation);
    jpeg[at + (little ? 1 : 0)] = 0;
    return jpeg;
}

/// A JPEG of a picture with detail everywhere, larger than one render tile, with an EXIF
/// block holding only an orientation.
QByteArray largerPicture()
{
    // The sides differ, so a missing exchange of width and height shows. Both leave 5 when divided
    // by 8, so the JPEG blocks at the right and bottom edges are only partly filled.
    QImage image(613, 389, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor((x * 7 + y * 3) % 256, (x * x + y) % 251, (y * 5 + x / 3) % 256));
    QByteArray jfif;
    QBuffer buffer(&jfif);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 92);
    // "Exif\0\0", a little-endian TIFF header and one IFD with Orientation = 1.
    const QByteArray exif = QByteArray("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x01\0\0\0\0\0\0\0", 32);
    QByteArray app1("\xFF\xE1", 2);
    // The segment length is big-endian and includes itself: 32 + 2 = 34 fits in the low byte, so
    // the high byte is 0.
    app1.append(char(0)).append(char(exif.size() + 2)).append(exif);
    // The block goes directly after the start marker, ahead of the encoder's own segments, so
    // orientationValueOffset meets it at i = 2.
    return jfif.left(2) + app1 + jfif.mid(2);
}

struct Picture {
    const char* name;
    QByteArray jpeg; // tagged orientation 1
};

class OrientationPaths : public ::testing::Test {
protected:
    QUrl write(const QString& name, const QByteArray& bytes)
    {
        // Opening for writing empties an existing file, so names can be used again by the next
        // picture or path. The file is closed on return, before the caller loads the URL.
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(file.fileName());
    }

    // Also fills m_fixtures as a side effect, so it has to run before that map is looked at.
    // Without the fixture files the list holds just the generated picture, and the tests still
    // run.
    std::vector<Picture> pictures()
    {
        std::vector<Picture> list{{"larger picture", largerPicture()}};
        const QString f1 = lumora::test::fixturePath(QStringLiteral("jpeg/orientation/f1-exif.jpg"));
        if (!f1.isEmpty()) {
            QFile file(f1);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            list.push_back({"f1-exif.jpg", file.readAll()});
            // The fixtures f2…f8 each store the letter turned for their own tag.
            for (int o = 2; o <= 8; ++o) {
                QFile other(QString(f1).replace(QStringLiteral("f1-"), QStringLiteral("f%1-").arg(o)));
                EXPECT_TRUE(other.open(QIODevice::ReadOnly));
                m_fixtures[o] = other.readAll();
            }
        }
        return list;
    }

    /// For each picture and orientation 2…8, `path` of the picture tagged o must be
    /// `path` of it tagged 1, shown at o.
    void expectPermutations(const char* pathName, const std::function<CGImageRef(const QUrl&)>& path)
    {
        for (const Picture& picture : pictures()) {
            std::vector<std::pair<QByteArray, QByteArray>> files; // (tagged 1, tagged o) by o
            for (int o = 2; o <= 8; ++o)
                files.emplace_back(picture.jpeg, withOrientation(picture.jpeg, o));
            // These seven pairs follow the seven tagged ones, so an index of 7 or more means a
            // fixture. The generated picture is left out so that the fixtures are not run twice.
            if (m_fixtures.count(2) && QByteArray(picture.name) != "larger picture") {
                // The fixtures as they are: each one's stored pixels with their own tag.
                for (int o = 2; o <= 8; ++o)
                    files.emplace_back(withOrientation(m_fixtures[o], 1), m_fixtures[o]);
            }
            for (std::size_t i = 0; i < files.size(); ++i) {
                // Both groups run through orientations 2 to 8 in order: i = 9 is 9 % 7 + 2 = 4,
                // the fixture f4.
                const int o = int(i % 7) + 2;
                SCOPED_TRACE(testing::Message() << pathName << ", " << picture.name
                                                << (i >= 7 ? " (fixture f" : " (tag ") << o << ")");
                ASSERT_FALSE(files[i].second.isEmpty());
                // Both files hold the same compressed data and take the same path, so any JPEG
                // loss is the same in both. That is why the comparison below can demand equal
                // bytes with no tolerance.
                const Pixels upright = pixelsOf(path(write(QStringLiteral("o1-%1.jpg").arg(i), files[i].first)));
                const Pixels turned = pixelsOf(path(write(QStringLiteral("o%1-%2.jpg").arg(o).arg(i), files[i].second)));
                // A failed assertion leaves this function only; the calling test goes on to its
                // next path.
                ASSERT_GT(upright.width, 0u);
                const Pixels expected = shownAt(upright, o);
                ASSERT_EQ(turned.width, expected.width);
                ASSERT_EQ(turned.height, expected.height);
                ASSERT_EQ(turned.bytesPerPixel, expected.bytesPerPixel);
                // The largest difference helps to tell causes apart: a small one points to
                // resampling or rounding, a large one to pixels in the wrong place.
                std::size_t differing = 0, largest = 0;
                for (std::size_t k = 0; k < expected.bytes.size(); ++k) {
                    const std::size_t d = std::size_t(std::abs(int(turned.bytes[k]) - int(expected.bytes[k])));
                    differing += d != 0;
                    largest = std::max(largest, d);
                }
                EXPECT_EQ(differing, 0u) << "largest difference " << largest;
            }
        }
    }

    QTemporaryDir m_dir;
    std::map<int, QByteArray> m_fixtures;
};

TEST_F(OrientationPaths, thumbnailsMoveWholePixels)
{
    expectPermutations("file thumbnail", [](const QUrl& url) { return thumbnailImageForURL(url, 0, false)->cgImage(); });
    // This path also scales, 613 x 389 to about 150 x 95, so reducing and turning must give the
    // same bytes as reducing alone and then applying shownAt.
    expectPermutations("reduced thumbnail", [](const QUrl& url) {
        return CGImageSourceCreateThumbnailAtIndex(CGImageSourceCreateWithURL(url), 0,
                                                   {{kCGImageSourceCreateThumbnailFromImageAlways, true},
                                                    {kCGImageSourceCreateThumbnailWithTransform, true},
                                                    {kCGImageSourceThumbnailMaxPixelSize, 150}});
    });
}

TEST_F(OrientationPaths, uprightCoreImageImagesMoveWholePixels)
{
    const CIContextPtr context = CIContext::contextWithOptions({});
    expectPermutations("CIImage", [&](const QUrl& url) {
        const CIImagePtr image = CIImage::imageWithContentsOfURL(url, {{kCIImageApplyOrientationProperty, true}});
        // A missing image becomes a null CGImageRef, which ends up as the width 0 failure in
        // expectPermutations.
        return image ? context->createCGImage(image, image->extent()) : CGImageRef();
    });
}

TEST_F(OrientationPaths, displayImagesMoveWholePixels)
{
    expectPermutations("display image", [](const QUrl& url) {
        return renderImage(imageForURLForDisplay(url, true, nullptr, 0, 100000, 100000))->cgImage();
    });
    expectPermutations("browsing image", [](const QUrl& url) {
        return imageForURLForDisplay(url, false, nullptr, 1024, 100000, 100000)->cgImage();
    });
}

TEST_F(OrientationPaths, exportsOfUnopenedModelsAreWholeAndUpright)
{
    expectPermutations("export", [](const QUrl& url) {
        // The image-file writer's renderer, from a model no editor has set up.
        const RendererPtr renderer =
            std::make_shared<macOSRenderer>(std::make_shared<EditModel>(url), url, QByteArray(), QString(), true, true);
        // The callback holds a reference to this local promise, so the lambda may not return
        // before the callback has run.
        std::promise<CGImageRef> done;
        renderer->renderCGImageAtSize(renderer->imageExtent().size, std::make_shared<EditModel>(url),
                                      CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3), 1.0, 0, 8, nullptr,
                                      [&done](const CGImageRef& image, const NSError*, bool) { done.set_value(image); });
        // The promise keeps its value, so taking the future after starting the render works even
        // if the callback has already been called.
        auto future = done.get_future();
        if (future.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "export did not finish";
            std::abort(); // the promise would be set after it went out of scope
        }
        return future.get();
    });
}

} // namespace
