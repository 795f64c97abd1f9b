/*
 * Checks how image files become display images and thumbnails, using fixtures and pictures
 * generated in the temporary folder. thumbnailImageForURL is called in two forms: one makes a
 * single size, the other makes a small thumbnail and may hand back a large one from the same
 * decode. The tests compare both forms, since sharing a decode must not visibly change the result.
 * Pixels are compared by mean difference against a bound, because different decode scales never
 * promise identical bytes. Files written here have fixed names, so leftovers are removed or
 * overwritten.
 */
#include "LumoraExtension/foundation/DisplayImages.h"
#include "LumoraExtension/foundation/ImageFunctions.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "platform/graphics/CGImage.h"
#include "tests/support/Fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <cmath>
#include <gtest/gtest.h>

TEST(DisplayImages, OrientedFileThumbnailsAreUprightWithUprightSizes)
{
    LUMORA_REQUIRE_FIXTURE(upright, "jpeg/orientation/f1-exif.jpg");
    const CGSize reference = imageForURLForDisplay(QUrl::fromLocalFile(upright), false, nullptr, 1024, 10000, 10000)->size();
    // In EXIF, 1 is upright, 3 is a half turn, and 6 and 8 are quarter turns. The last two store
    // width and height swapped, so a loader that ignored the tag would fail the size checks below.
    for (int o : { 1, 3, 6, 8 }) {
        const QString path = QString(upright).replace("f1-exif", QStringLiteral("f%1-exif").arg(o));
        CGSize size {};
        const auto image = imageForURLForDisplay(QUrl::fromLocalFile(path), false, &size, 1024, 10000, 10000);
        ASSERT_TRUE(image->cgImage()) << o;
        EXPECT_EQ(image->size().width, reference.width) << o;
        EXPECT_EQ(image->size().height, reference.height) << o;
        EXPECT_EQ(size.width > size.height, reference.width > reference.height) << o;
        const auto thumbnail = thumbnailImageForURL(QUrl::fromLocalFile(path), 64, false);
        ASSERT_TRUE(thumbnail->cgImage()) << o;
        EXPECT_EQ(thumbnail->size().width > thumbnail->size().height, reference.width > reference.height) << o;
    }
}

TEST(DisplayImages, PropertiesAreReadOncePerPath)
{
    LUMORA_REQUIRE_FIXTURE(sony, "jpeg/sony-a6000.jpg");
    const QString copy = QDir::temp().filePath("display-images-properties.jpg");
    // QFile::copy refuses to overwrite, so a copy left by an interrupted run would make the next
    // line fail.
    QFile::remove(copy);
    ASSERT_TRUE(QFile::copy(sony, copy));
    const QVariantMap first = metadataPropertiesForURL(QUrl::fromLocalFile(copy));
    ASSERT_FALSE(first.isEmpty());
    QFile::remove(copy);
    QFile junk(copy);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("changed");
    junk.close();
    // The file now holds only the word "changed", so equal properties can only come from what was
    // kept for this path. Rewriting a file therefore does not refresh its properties within the
    // process.
    EXPECT_EQ(metadataPropertiesForURL(QUrl::fromLocalFile(copy)), first);
    const QString missing = QDir::temp().filePath("display-images-missing.jpg");
    EXPECT_TRUE(metadataPropertiesForURL(QUrl::fromLocalFile(missing)).isEmpty());
    // A missing video still gives an image object, one without a CGImage, so callers test the
    // inner image and not the pointer.
    EXPECT_FALSE(imageForVideoURLForDisplay(QUrl::fromLocalFile(missing), nullptr)->cgImage());
    QFile::remove(copy);
}

namespace {

/// Mean absolute difference per channel sample (0–255) of two images of one size.
double meanDifference(const CGImageRef& a, const CGImageRef& b)
{
    // RGB888 gives both images three bytes per pixel without alpha, so the loop can compare plain
    // bytes. Rows are fetched one by one because QImage pads them to four-byte boundaries.
    const QImage x = CGImageCopyQImage(a).convertToFormat(QImage::Format_RGB888);
    const QImage y = CGImageCopyQImage(b).convertToFormat(QImage::Format_RGB888);
    // 255 is the largest possible mean, so images of different sizes or without pixels fail every
    // bound used below. The null check matters when both are null, since their sizes then agree.
    if (x.size() != y.size() || x.isNull())
        return 255;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i)
            sum += std::abs(int(p[i]) - int(q[i]));
    }
    // The sum is divided by the number of samples: if one channel of three is off by 3 everywhere,
    // the result is 1.
    return sum / (double(x.width()) * x.height() * 3);
}

} // namespace

// A small thumbnail made together with a large one shares its decode when the picture itself
// must be decoded; either way both match the thumbnails made one at a time.
TEST(DisplayImages, SmallAndLargeThumbnailsFromOneDecodeMatchSeparateOnes)
{
    struct Case {
        const char* fixture;
        bool decodesPicture; // no embedded thumbnail covers the small size
    };
    // A picture without an embedded thumbnail whose small thumbnail alone decodes at an eighth
    // through the DCT, while the shared decode is the quarter the large one needs.
    QImage picture(2400, 1600, QImage::Format_RGB888);
    // Red and green ramp over the full range, while blue switches between 0 and 200 in 40-pixel
    // squares. Those hard edges make differences between decode scales measurable.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 255 / 2399, y * 255 / 1599, ((x / 40 + y / 40) % 2) * 200));
    const QString generated = QDir::temp().filePath("display-images-shared-decode.jpg");
    ASSERT_TRUE(picture.save(generated, "JPEG", 90));
    // Being a QString, it makes the comparisons with the fixture field below compare text, not
    // pointers.
    const QString generatedFixture = QStringLiteral("generated");
    const Case cases[] = {
        {"generated", true},
        {"jpeg/sony-a6000.jpg", false},
        // Its own thumbnail covers the small size, so the picture is not decoded for it.
        {"heic/example.heic", false},
        {"raw/kodak-c330.kdc.raw", true},
        {"jpeg/orientation/f6-exif.jpg", true},
    };
    for (const Case& c : cases) {
        const QString path = c.fixture == generatedFixture ? generated : lumora::test::fixturePath(c.fixture);
        if (path.isEmpty())
            GTEST_SKIP() << "fixture " << c.fixture << " not present";
        const QUrl url = QUrl::fromLocalFile(path);
        NSCGImagePtr large;
        const NSCGImagePtr small = thumbnailImageForURL(url, 160, 480, &large);
        // Made by its own call, so it serves as the yardstick for the small thumbnail from the
        // shared call.
        const NSCGImagePtr alone = thumbnailImageForURL(url, 160, false);
        ASSERT_TRUE(small && small->cgImage()) << c.fixture;
        ASSERT_TRUE(alone && alone->cgImage()) << c.fixture;
        EXPECT_EQ(small->size().width, alone->size().width) << c.fixture;
        EXPECT_EQ(small->size().height, alone->size().height) << c.fixture;
        // The generated picture gets the looser bound because its two thumbnails come from
        // different decode scales, a quarter and an eighth, and its blue squares magnify the
        // difference.
        EXPECT_LT(meanDifference(small->cgImage(), alone->cgImage()), c.fixture == generatedFixture ? 3.0 : 2.0)
            << c.fixture;
        if (c.fixture == generatedFixture) {
            // Against the whole picture decoded and scaled down: the shared decode, finer than
            // the eighth, is no further from it.
            const QImage full = QImage(generated).scaled(int(small->size().width), int(small->size().height),
                                                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // The scaling above ignores the aspect ratio to hit the small thumbnail's exact size;
            // one row of rounding difference would make meanDifference return 255.
            const CGImageRef reference = CGImageCreateWithQImage(full);
            const double shared = meanDifference(small->cgImage(), reference);
            const double eighth = meanDifference(alone->cgImage(), reference);
            // The 0.25 is slack for rounding, so the shared decode may be very slightly further
            // from the reference than the eighth.
            EXPECT_LE(shared, eighth + 0.25);
            EXPECT_LT(shared, 3.0);
        }
        // The large thumbnail is a by-product: it is set only when the picture had to be decoded
        // for the small one. A null here is no failure, but it means the caller must request the
        // large size separately.
        ASSERT_EQ(large != nullptr, c.decodesPicture) << c.fixture;
        if (!large)
            continue;
        const NSCGImagePtr largeAlone = thumbnailImageForURL(url, 480, false);
        EXPECT_EQ(large->size().width, largeAlone->size().width) << c.fixture;
        EXPECT_EQ(large->size().height, largeAlone->size().height) << c.fixture;
        EXPECT_LT(meanDifference(large->cgImage(), largeAlone->cgImage()), 2.0) << c.fixture;
    }
    QFile::remove(generated);
}

TEST(DisplayImages, SharedDecodeOfAnUnreadableFileGivesNeither)
{
    const QString junk = QDir::temp().filePath("display-images-junk.jpg");
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture at all, only words");
    file.close();
    // Starts as a non-null object on purpose, so the check below proves that a failed call resets
    // the pointer and does not merely leave it alone.
    NSCGImagePtr large = NSCGImage::imageWithCGImage(nullptr);
    const NSCGImagePtr small = thumbnailImageForURL(QUrl::fromLocalFile(junk), 160, 480, &large);
    // Either a null pointer or an object without an image counts as no thumbnail.
    EXPECT_FALSE(small && small->cgImage());
    EXPECT_FALSE(large);
    QFile::remove(junk);
}

// A file whose picture comes through only in part shows so on its thumbnail, whichever way the
// thumbnail is made; a whole file, and what is left of the picture, show as they are.
TEST(DisplayImages, ThumbnailsOfDamagedFilesCarryTheDamagedMark)
{
    QImage picture(1200, 800, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(30 + x * 200 / 1200, 60 + y * 120 / 800, 200 - x * 160 / 1200));
    QByteArray whole;
    {
        // The inner scope ends the buffer, which writes into the byte array, before the array is
        // copied into the cases.
        QBuffer buffer(&whole);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(picture.save(&buffer, "JPEG", 90));
    }
    // Counts the pixels close to the mark's colour in one corner: the right quarter of the top
    // third, or the left quarter of the bottom third. In a 480 x 320 thumbnail the first is x 360
    // to 479 and y 0 to 105.
    const auto markPixels = [](const NSCGImagePtr& thumbnail, bool topRight) {
        const QImage image = CGImageCopyQImage(thumbnail->cgImage()).convertToFormat(QImage::Format_RGB32);
        const QRect corner = topRight ? QRect(image.width() * 3 / 4, 0, image.width() / 4, image.height() / 3)
                                      : QRect(0, image.height() * 2 / 3, image.width() / 4, image.height() / 3);
        int near = 0;
        // QRect's bottom() and right() are the last row and column inside the rectangle, hence the
        // inclusive comparisons.
        for (int y = corner.top(); y <= corner.bottom(); ++y)
            for (int x = corner.left(); x <= corner.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The whole condition adds 1 or 0. Each channel may differ by up to 11 levels,
                // which allows for blending when the mark is drawn or scaled.
                near += std::abs(c.red() - kDamagedMarkColour.red()) < 12 && std::abs(c.green() - kDamagedMarkColour.green()) < 12
                    && std::abs(c.blue() - kDamagedMarkColour.blue()) < 12;
            }
        return near;
    };
    // Keeping 45 percent of the bytes leaves the JPEG header and the first part of the image data,
    // so a picture still comes out, only incomplete.
    const struct {
        const char* name;
        QByteArray bytes;
        bool damaged;
    } cases[] = {
        {"whole", whole, false},
        {"cut short", whole.left(whole.size() * 45 / 100), true},
    };
    QDir folder(QDir::temp().filePath(QStringLiteral("display-images-damage")));
    QDir().mkpath(folder.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QString::fromLatin1(c.name) + QStringLiteral(".jpg"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        // Closing flushes the data, so the thumbnail calls, which open the file by path, see all
        // of it.
        file.close();
        const QUrl url = QUrl::fromLocalFile(path);
        NSCGImagePtr large;
        const NSCGImagePtr small = thumbnailImageForURL(url, 160, 480, &large);
        const NSCGImagePtr alone = thumbnailImageForURL(url, 256, false);
        // The pair from the shared call and the single one go through the same checks. The large
        // one must exist here, because a JPEG saved by QImage has no embedded thumbnail that would
        // spare the decode.
        for (const NSCGImagePtr& thumbnail : {small, large, alone}) {
            ASSERT_TRUE(thumbnail && thumbnail->cgImage());
            if (c.damaged)
                EXPECT_GT(markPixels(thumbnail, true), 20) << "no mark on the " << CGImageGetWidth(thumbnail->cgImage()) << " px thumbnail";
            else
                EXPECT_EQ(markPixels(thumbnail, true), 0);
            // Checked for both files: the opposite corner must stay free of the mark's colour, so
            // a damaged area filled with that colour would fail too.
            EXPECT_EQ(markPixels(thumbnail, false), 0) << "the mark stays in its corner";
        }
    }
    folder.removeRecursively();
}
