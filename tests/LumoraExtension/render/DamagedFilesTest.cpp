// Damaged copies of real files through every reader and render: each gives what the decoder
// could make of the file or says why it cannot, and none hands over a blank picture as a
// success.
#include "LumoraExtension/foundation/DisplayImages.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/foundation/NSError.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CGImageSource.h"
#include "tests/support/Fixtures.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

/// Runs `work` on its own thread and fails the whole run when it takes longer than the
/// limit: a reader stuck on a damaged file must not pass by hanging the test.
void withinTimeLimit(const char* what, const std::function<void()>& work)
{
    // The waiter can wake and return while the worker is still inside set_value, so the promise is
    // owned jointly by this function and the detached thread. The work itself is copied into the
    // thread, but anything it captured by reference still belongs to the caller and stays valid
    // only because this function waits for it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([work, done] {
        work();
        done->set_value();
    }).detach();
    // A detached thread can't be stopped, and it may still be using the caller's locals, so
    // returning after a timeout is not an option. Aborting ends the whole process, with the stuck
    // case named on stderr first.
    if (finished.wait_for(120s) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not finish within the limit\n", what);
        std::abort();
    }
}

/// Every pixel the same bytes: the picture is not there.
bool isBlank(const CGImageRef& image)
{
    // Each pixel is compared with the first one, stepping by the row stride so that padding at the
    // end of a row never counts. The size of a pixel must be a whole number of bytes. An image of
    // a single pixel always counts as blank.
    const std::size_t bpp = CGImageGetBitsPerPixel(image) / 8, w = CGImageGetWidth(image);
    const std::uint8_t* data = CGImageGetDataPointer(image);
    for (std::size_t y = 0; y < CGImageGetHeight(image); ++y)
        for (std::size_t x = 0; x < w; ++x)
            if (std::memcmp(data + y * CGImageGetBytesPerRow(image) + x * bpp, data, bpp) != 0)
                return false;
    return true;
}

// Draws the image over its own extent into 8-bit sRGB. An image that is null, or whose extent is
// empty or infinite, gives null without writing to `error`, so a caller can't count on a reason in
// those cases.
CGImageRef rendered(const CIImagePtr& image, NSError* error)
{
    static const CIContextPtr context = CIContext::contextWithOptions({});
    const CGRect extent = CIImageExtent(image);
    if (!image || CGRectIsEmpty(extent) || CGRectIsInfinite(extent))
        return nullptr;
    return context->createCGImage(image, extent, kCIFormatRGBA8, CGColorSpaceCreateWithName(kCGColorSpaceSRGB), false,
                                  error);
}

// A file that can't be opened reads as an empty array, the same as an empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

// A fixed pattern in which neighbouring pixels differ, so a decoded copy can't pass for blank and
// two encodings of it agree. Pixel (10, 7) is red 57, green 10, blue 622 % 256 = 110. Blue stays
// in range for QColor only while y is at most 624, since a negative remainder would not be a valid
// channel.
QImage detailedPicture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, QColor((x * 5 + y) % 256, (x * y / 7) % 256, (200 + 424 - y + x / 2) % 256));
    return image;
}

/// Where a JPEG's entropy-coded data starts (after its first SOS segment), or 0.
qsizetype jpegScanStart(const QByteArray& jpeg)
{
    // Starts after the two-byte start marker and hops from segment to segment. A byte other than
    // 0xFF where a marker should be, or the end of the data, ends the walk with 0.
    for (qsizetype i = 2; i + 4 < jpeg.size() && std::uint8_t(jpeg[i]) == 0xFF;) {
        // The length is big-endian and counts its own two bytes but not the two of the marker. A
        // segment at 2 with length 16 therefore puts the next one at 2 + 2 + 16 = 20.
        const qsizetype length = (std::uint8_t(jpeg[i + 2]) << 8) | std::uint8_t(jpeg[i + 3]);
        if (std::uint8_t(jpeg[i + 1]) == 0xDA)
            return i + 2 + length;
        i += 2 + length;
    }
    return 0;
}

struct Original {
    QString name;
    QByteArray bytes;
    qsizetype dataStart; // where the image data begins (after the header)
};

struct Damaged {
    QString name;
    QByteArray bytes;
};

// Each copy starts from the intact bytes, so damages never add up. The offsets assume that
// `dataStart` lies inside the file with at least two bytes after it. With a start of 600 and a
// size of 10600, the 30% cut keeps 600 + 3000 = 3600 bytes.
std::vector<Damaged> damagedCopies(const Original& original)
{
    const QByteArray& b = original.bytes;
    const qsizetype n = b.size(), start = original.dataStart;
    std::vector<Damaged> copies;
    const auto add = [&](const QString& what, QByteArray bytes) { copies.push_back({what, std::move(bytes)}); };
    add(QStringLiteral("cut after the header"), b.left(start + 16));
    for (int percent : {30, 60, 95})
        add(QStringLiteral("cut at %1%").arg(percent), b.left(start + (n - start) * percent / 100));
    QByteArray zeroed = b;
    std::memset(zeroed.data() + start, 0, std::size_t(n - start - 2)); // a JPEG keeps its end marker
    add(QStringLiteral("image data zeroed"), zeroed);
    QByteArray header = b;
    // One bit changes in each of three bytes before the image data, and the file keeps its length.
    // With a start of 600 these are bytes 200, 300 and 400.
    for (qsizetype i : {start / 3, start / 2, start * 2 / 3})
        header[i] = char(header[i] ^ 0x10);
    add(QStringLiteral("bits flipped in the header"), header);
    QByteArray data = b;
    // Again single bits, now spread through the image data: for a start of 600 and a size of
    // 10600, bytes 2600, 5600 and 8100. The header stays intact, so the damage can only show up
    // while decoding.
    for (qsizetype i : {start + (n - start) / 5, start + (n - start) / 2, n - (n - start) / 4})
        data[i] = char(data[i] ^ 0x04);
    add(QStringLiteral("bits flipped in the data"), data);
    return copies;
}

// googletest builds a new fixture for each test, so the temporary folder and the limit for plain
// images never carry over from one test to the next.
class DamagedFiles : public ::testing::Test {
protected:
    // The generated JPEG and PNG are always in the list; the fixture files join it only when they
    // are found, so the test still runs without them.
    std::vector<Original> originals()
    {
        std::vector<Original> list;
        const QByteArray jpeg = encoded(detailedPicture(640, 424), "JPEG");
        list.push_back({QStringLiteral("picture.jpg"), jpeg, jpegScanStart(jpeg)});
        const QByteArray png = encoded(detailedPicture(300, 200), "PNG");
        // The four bytes of the chunk name are skipped, so damage begins in the compressed data.
        // If the name were not found, indexOf's -1 would give 3, which the test's check on
        // `dataStart` rejects; the same goes for the HEIC below.
        list.push_back({QStringLiteral("picture.png"), png, png.indexOf("IDAT") + 4});
        const QString letter = lumora::test::fixturePath(QStringLiteral("jpeg/orientation/f6-exif.jpg"));
        if (!letter.isEmpty()) {
            const QByteArray bytes = readFile(letter);
            list.push_back({QStringLiteral("f6-exif.jpg"), bytes, jpegScanStart(bytes)});
        }
        const QString heic = lumora::test::fixturePath(QStringLiteral("heic/example.heic"));
        if (!heic.isEmpty()) {
            const QByteArray bytes = readFile(heic);
            list.push_back({QStringLiteral("example.heic"), bytes, bytes.indexOf("mdat") + 4});
        }
        const QString raw = lumora::test::fixturePath(QStringLiteral("raw/kodak-c330.kdc.raw"));
        if (!raw.isEmpty())
            list.push_back({QStringLiteral("kodak-c330.kdc.raw"), readFile(raw), 0x4000});
        return list;
    }

    // The file is closed, and so flushed, when `file` goes out of scope, before the caller can
    // hand the URL to a reader. Writing to a name already used replaces that file.
    QUrl write(const QString& name, const QByteArray& bytes)
    {
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(file.fileName());
    }

    /// A result is either a picture (not blank) or a failure; a failed render says which file.
    /// Images of at most `plainPixels` pixels may be of one colour (a file's own tiny preview).
    void expectPictureOrError(const char* path, const CGImageRef& image, const NSError* error,
                              const QString& fileName, bool rendererError) const
    {
        SCOPED_TRACE(path);
        if (image) {
            // With the default limit of 0 every picture must have detail. With a limit of 64, an
            // image of 8 × 8 may be plain but one of 65 pixels may not.
            if (CGImageGetWidth(image) * CGImageGetHeight(image) > m_plainPixels) {
                EXPECT_FALSE(isBlank(image)) << "a blank picture handed over as a success, " << CGImageGetWidth(image)
                                             << " x " << CGImageGetHeight(image);
            }
            return;
        }
        // Only the renderers have to explain a missing image here; for the other paths null alone
        // is an accepted outcome. The ASSERT leaves this function before the null error could be
        // dereferenced.
        if (rendererError) {
            ASSERT_NE(error, nullptr) << "a failed render without an error";
            EXPECT_TRUE(error->localizedDescription().contains(fileName)) << qPrintable(error->localizedDescription());
        }
    }

    void runEveryPath(const QUrl& url)
    {
        const QString fileName = QFileInfo(url.toLocalFile()).fileName();

        const CGImageSourceRef source = CGImageSourceCreateWithURL(url);
        const CGImageRef decoded = CGImageSourceCreateImageAtIndex(source, 0);
        expectPictureOrError("decode", decoded, nullptr, fileName, false);
        const NSCGImagePtr thumbnail = thumbnailImageForURL(url, 128, false);
        expectPictureOrError("thumbnail", thumbnail ? thumbnail->cgImage() : nullptr, nullptr, fileName, false);

        NSError error;
        const CIImagePtr image = CIImage::imageWithContentsOfURL(url, {{kCIImageApplyOrientationProperty, true}});
        const CGImageRef fromCIImage = rendered(image, &error);
        expectPictureOrError("CIImage", fromCIImage, nullptr, fileName, false);
        // An image object can exist on the strength of a readable header, with the damage coming
        // to light only when it is drawn. The context then has to supply the reason.
        if (image && !fromCIImage) {
            EXPECT_FALSE(error.localizedDescription().isEmpty()) << "the context gave no reason";
        }

        const CIFilterPtr raw = CIRAWFilter::filterWithImageURL(url);
        NSError rawError;
        const CGImageRef fromRAWFilter = raw ? rendered(raw->outputImage(), &rawError) : nullptr;
        expectPictureOrError("RAW filter", fromRAWFilter, nullptr, fileName, false);

        const auto model = std::make_shared<EditModel>(url);
        const RendererPtr screen = std::make_shared<macOSRenderer>(model, url, QByteArray(), QString(), false, false);
        CGSize size = screen->imageExtent().size;
        if (CGSizeEqualToSize(size, CGSizeZero))
            size = CGSizeMake(64, 48); // what a caller that read the size elsewhere would ask for
        for (const CGRect clip : {CGRectZero, CGRectMake(0, 0, 16, 16)}) {
            // Declared inside the loop so that nothing from the full render leaks into the render
            // of the region. The results are read straight after the call with no wait, so the
            // callback has to run before renderCIImageAtSize returns.
            CIImagePtr shown;
            NSError screenError;
            bool haveError = false, finished = false;
            screen->renderCIImageAtSize(size, model, clip, 1.0, true, false, 8, nullptr, true, true, false, false, false,
                                        false, [&](const CIImagePtr& i, const EditModelPtr&, const NSError* e, bool f) {
                                            shown = i;
                                            finished = f;
                                            if ((haveError = e != nullptr))
                                                screenError = *e;
                                        });
            EXPECT_EQ(finished, shown != nullptr);
            // No error is collected from this drawing step. If the renderer reports success but
            // its image can't be drawn, the check below sees a missing picture without an error
            // and fails.
            const CGImageRef screenImage = shown ? rendered(shown, nullptr) : nullptr;
            expectPictureOrError(CGRectIsEmpty(clip) ? "screen render" : "screen render of a region", screenImage,
                                 haveError ? &screenError : nullptr, fileName, true);
        }

        const RendererPtr exporter = std::make_shared<macOSRenderer>(model, url, QByteArray(), QString(), true, true);
        // Rounding up keeps a small side from becoming zero: 301 wide at 0.25 asks for 76 pixels,
        // and the 64 × 48 fallback for 16 × 12.
        for (const double scale : {1.0, 0.25}) {
            // Waiting on the future works whether the callback runs inline or on another thread.
            // The error is copied into an optional because the callback gets only a pointer, which
            // may be null, and the value is examined after the callback has ended.
            std::promise<std::pair<CGImageRef, std::optional<NSError>>> done;
            exporter->renderCGImageAtSize(CGSizeMake(std::ceil(size.width * scale), std::ceil(size.height * scale)),
                                          model, CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3), scale, 0, 8, nullptr,
                                          [&done](const CGImageRef& i, const NSError* e, bool success) {
                                              EXPECT_EQ(success, i != nullptr);
                                              done.set_value({i, e ? std::optional<NSError>(*e) : std::nullopt});
                                          });
            auto [cg, exportError] = done.get_future().get();
            expectPictureOrError(scale == 1.0 ? "export render" : "thumbnail render", cg,
                                 exportError ? &*exportError : nullptr, fileName, true);
            if (scale == 1.0) {
                // The writer puts down only what rendered: a failed export leaves no file.
                const QUrl out = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("export-%1.jpg").arg(fileName)));
                if (cg) {
                    const CGImageDestinationRef destination =
                        CGImageDestinationCreateWithURL(out, QStringLiteral("public.jpeg"), 1, {});
                    CGImageDestinationAddImage(destination, cg, {});
                    EXPECT_TRUE(CGImageDestinationFinalize(destination));
                }
                // The export's name contains the source file's name, which differs for every
                // damaged copy, so a file left by an earlier copy can't be mistaken for this
                // one's.
                EXPECT_EQ(QFileInfo::exists(out.toLocalFile()), cg != nullptr);
            }
        }
    }

    QTemporaryDir m_dir;
    std::size_t m_plainPixels = 0;
};

TEST_F(DamagedFiles, giveWhatDecodesOrAnErrorOnEveryPath)
{
    for (const Original& original : originals()) {
        // Catches a header search that failed, which yields 0 for a JPEG and 3 for the searched
        // chunk names, before damagedCopies computes offsets from it.
        ASSERT_GT(original.dataStart, 4) << qPrintable(original.name);
        // Numbering restarts for each original; the original's name in the file name keeps the
        // copies apart and keeps the extension, as in damaged-0-picture.jpg.
        int index = 0;
        for (const Damaged& damaged : damagedCopies(original)) {
            const QString what = original.name + QStringLiteral(", ") + damaged.name;
            const QUrl url = write(QStringLiteral("damaged-%1-%2").arg(index++).arg(original.name), damaged.bytes);
            withinTimeLimit(qPrintable(what), [&] {
                // googletest keeps traces per thread, so this one has to be set inside the work;
                // set outside, it would be missing from failures reported by the worker.
                SCOPED_TRACE(qPrintable(what));
                runEveryPath(url);
            });
        }
    }
}

TEST_F(DamagedFiles, rawFilesWithoutTheirSensorDataFailOrShowTheirPreview)
{
    LUMORA_REQUIRE_FIXTURE(folder, "raw-metadata");
    m_plainPixels = 8 * 8; // what is left of their previews: 8 × 8 pixels of one grey
    for (const char* name : {"CanonRaw.cr2", "CanonRaw.cr3", "DNG.dng", "FujiFilm.raf", "Nikon.nef", "Panasonic.rw2"}) {
        // The files are copied unchanged under their own names, since a renderer's error is
        // searched for the name of the file it was given.
        const QUrl url = write(QLatin1String(name), readFile(folder + QLatin1Char('/') + QLatin1String(name)));
        withinTimeLimit(name, [&] {
            SCOPED_TRACE(name);
            runEveryPath(url);
        });
    }
}

TEST_F(DamagedFiles, aJPEGWithoutImageDataFailsAndATruncatedOneKeepsItsTopRows)
{
    const QByteArray jpeg = encoded(detailedPicture(640, 424), "JPEG");
    const qsizetype scan = jpegScanStart(jpeg);
    const CGImageRef whole = CGImageSourceCreateImageAtIndex(CGImageSourceCreateWithData(jpeg), 0);
    ASSERT_TRUE(whole);

    // Nothing but the header: no pixels, a reason, and every render fails naming the file.
    const QUrl empty = write(QStringLiteral("header-only.jpg"), jpeg.left(scan + 8));
    const CGImageSourceRef headerOnly = CGImageSourceCreateWithURL(empty);
    // The status describes the file as a container and is complete even though no pixel can be
    // decoded, so it can't serve as a test for a usable picture. The decode problem is what tells
    // the two apart.
    ASSERT_EQ(CGImageSourceGetStatus(headerOnly), kCGImageStatusComplete);
    EXPECT_EQ(CGImageSourceCreateImageAtIndex(headerOnly, 0), nullptr);
    EXPECT_FALSE(CGImageSourceCopyDecodeProblemAtIndex(headerOnly, 0).isEmpty());
    EXPECT_FALSE(thumbnailImageForURL(empty, 64, false)->cgImage()) << "the grid shows its placeholder";
    NSError error;
    const CIImagePtr image = CIImage::imageWithContentsOfURL(empty);
    ASSERT_TRUE(image); // the header reads
    EXPECT_EQ(rendered(image, &error), nullptr);
    EXPECT_EQ(error.code(), kCIContextErrorUnreadableSource);
    // Preparing the sources and drawing the image must give the same reason, so either can be
    // shown to the user.
    EXPECT_EQ(CIImagePrepareSources(image), error.localizedDescription());

    const RendererPtr exporter = std::make_shared<macOSRenderer>(std::make_shared<EditModel>(empty), empty, QByteArray(),
                                                                 QString(), true, true);
    std::promise<QString> failed;
    exporter->renderCGImageAtSize(CGSizeMake(640, 424), std::make_shared<EditModel>(empty),
                                  CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3), 1.0, 0, 8, nullptr,
                                  [&failed](const CGImageRef& i, const NSError* e, bool success) {
                                      // Any outcome other than a proper failure with an error
                                      // turns into an empty string, which then fails both checks
                                      // on the message.
                                      failed.set_value(!i && !success && e ? e->localizedDescription() : QString());
                                  });
    const QString message = failed.get_future().get();
    EXPECT_TRUE(message.contains(QStringLiteral("header-only.jpg"))) << qPrintable(message);
    EXPECT_TRUE(message.contains(CIImagePrepareSources(image))) << qPrintable(message);

    // Cut in the middle: the top rows are the picture's, and the file is known to be damaged.
    const CGImageSourceRef half = CGImageSourceCreateWithData(jpeg.left(scan + (jpeg.size() - scan) / 2));
    const CGImageRef top = CGImageSourceCreateImageAtIndex(half, 0);
    ASSERT_TRUE(top);
    EXPECT_FALSE(CGImageSourceCopyDecodeProblemAtIndex(half, 0).isEmpty());
    // The comparison below runs over whole rows of raw bytes, which only line up when both images
    // have the same stride.
    ASSERT_EQ(CGImageGetBytesPerRow(top), CGImageGetBytesPerRow(whole));
    // Only the first 64 of 424 rows are compared, to stay well above the place where half of the
    // data runs out.
    const std::size_t rows = 64;
    EXPECT_EQ(std::memcmp(CGImageGetDataPointer(top), CGImageGetDataPointer(whole), rows * CGImageGetBytesPerRow(top)), 0);
}

} // namespace
