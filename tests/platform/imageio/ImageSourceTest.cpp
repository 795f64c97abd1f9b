/*
 * Opens image files and byte buffers as image sources and checks what the library reports and
 * decodes from them. A test typically goes from the status and type to the property map, takes
 * nested dictionaries out of it, and then decodes the image or a thumbnail and checks its size.
 * Expected values come from a JSON reference beside the photo, from tables in the test, or from
 * another decoded image. The tests share no state: each one opens its own sources, so they can run
 * in any order.
 */
#include "platform/imageio/CGImageSource.h"

#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Hands back the source unchecked, so a test must look at the status or the decoded image before
// relying on it.
CGImageSourceRef openFixture(const QString& path)
{
    return CGImageSourceCreateWithURL(QUrl::fromLocalFile(path));
}

// A missing key, or one that holds no map, gives an empty map. A lost dictionary therefore shows
// up as failed value comparisons further on, not as a crash.
QVariantMap sub(const QVariantMap& p, const QString& key) { return p.value(key).toMap(); }

// Mean absolute difference of two 8-bit images of equal size, over their colour channels.
double meanDifference(const CGImageRef& a, const CGImageRef& b)
{
    // The size is read from the first image and used to index both, so callers must make sure the
    // sizes are equal beforehand. The second image is not checked here.
    const size_t w = CGImageGetWidth(a), h = CGImageGetHeight(a);
    // The pixel steps are kept apart so that images of different layouts can be compared: 24 bits
    // give a step of 3 bytes, 32 bits a step of 4 whose last byte is skipped.
    const size_t pa = CGImageGetBitsPerPixel(a) / 8, pb = CGImageGetBitsPerPixel(b) / 8;
    double sum = 0;
    for (size_t y = 0; y < h; ++y) {
        // Rows are found through the bytes per row, not width times pixel size, because a row may
        // end in padding.
        const uint8_t* ra = CGImageGetDataPointer(a) + y * CGImageGetBytesPerRow(a);
        const uint8_t* rb = CGImageGetDataPointer(b) + y * CGImageGetBytesPerRow(b);
        for (size_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(ra[x * pa + c]) - int(rb[x * pb + c]));
    }
    // The sum covers three channels per pixel, so the result is on the 0 to 255 scale. An image
    // without pixels would give 0 / 0, which is not a number and fails a less-than check.
    return sum / double(w * h * 3);
}

} // namespace

// Several names differ between the two sides, such as DateTime against ModifyDate and
// DateTimeDigitized against CreateDate. A key missing from the JSON reads as 0 or an empty string,
// so a new comparison needs its key in the reference file.
TEST(ImageSource, SonyPropertiesAgreeWithReferenceParser)
{
    LUMORA_REQUIRE_FIXTURE(path, "jpeg/sony-a6000.jpg");
    LUMORA_REQUIRE_FIXTURE(jsonPath, "jpeg/sony-a6000.exif.json");
    QFile json(jsonPath);
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonObject ref = QJsonDocument::fromJson(json.readAll()).object();
    const QJsonObject image = ref.value("image").toObject();
    const QJsonObject exif = ref.value("exif").toObject();

    auto source = openFixture(path);
    ASSERT_EQ(CGImageSourceGetStatus(source), kCGImageStatusComplete);
    EXPECT_EQ(CGImageSourceGetType(source), "public.jpeg");
    EXPECT_EQ(CGImageSourceGetCount(source), 1u);
    const QVariantMap p = CGImageSourceCopyPropertiesAtIndex(source, 0);
    const QVariantMap t = sub(p, kCGImagePropertyTIFFDictionary);
    const QVariantMap e = sub(p, kCGImagePropertyExifDictionary);

    EXPECT_EQ(p.value("PixelWidth").toInt(), exif.value("ExifImageWidth").toInt());
    EXPECT_EQ(p.value("PixelHeight").toInt(), exif.value("ExifImageHeight").toInt());
    EXPECT_EQ(p.value("Depth").toInt(), 8);
    EXPECT_EQ(p.value("Orientation").toInt(), image.value("Orientation").toInt());
    EXPECT_EQ(p.value("ColorModel").toString(), "RGB");
    EXPECT_DOUBLE_EQ(p.value("DPIWidth").toDouble(), image.value("XResolution").toDouble());
    EXPECT_EQ(t.value("Make").toString(), image.value("Make").toString());
    EXPECT_EQ(t.value("Model").toString(), image.value("Model").toString());
    EXPECT_EQ(t.value("Software").toString(), image.value("Software").toString());
    EXPECT_EQ(t.value("DateTime").toString(), image.value("ModifyDate").toString());
    EXPECT_DOUBLE_EQ(e.value("ExposureTime").toDouble(), exif.value("ExposureTime").toDouble());
    EXPECT_DOUBLE_EQ(e.value("FNumber").toDouble(), exif.value("FNumber").toDouble());
    EXPECT_EQ(e.value("ExposureProgram").toInt(), exif.value("ExposureProgram").toInt());
    // ISO speed is a list here but a single number in the reference. The size is asserted first
    // because the next check indexes element 0.
    const QVariantList iso = e.value("ISOSpeedRatings").toList();
    ASSERT_EQ(iso.size(), 1);
    EXPECT_EQ(iso[0].toInt(), exif.value("ISO").toInt());
    EXPECT_DOUBLE_EQ(e.value("FocalLength").toDouble(), exif.value("FocalLength").toDouble());
    EXPECT_EQ(e.value("FocalLenIn35mmFilm").toInt(), exif.value("FocalLengthIn35mmFormat").toInt());
    EXPECT_EQ(e.value("DateTimeOriginal").toString(), exif.value("DateTimeOriginal").toString());
    EXPECT_EQ(e.value("DateTimeDigitized").toString(), exif.value("CreateDate").toString());
    // This one gets a fixed tolerance of 1e-9, while EXPECT_DOUBLE_EQ on its neighbours allows
    // just 4 units in the last place.
    EXPECT_NEAR(e.value("BrightnessValue").toDouble(), exif.value("BrightnessValue").toDouble(), 1e-9);
    EXPECT_DOUBLE_EQ(e.value("ExposureBiasValue").toDouble(), exif.value("ExposureCompensation").toDouble());
    EXPECT_EQ(e.value("Flash").toInt(), exif.value("Flash").toInt());
    EXPECT_EQ(e.value("MeteringMode").toInt(), exif.value("MeteringMode").toInt());
    EXPECT_EQ(e.value("ColorSpace").toInt(), exif.value("ColorSpace").toInt());
    EXPECT_EQ(e.value("LensModel").toString(), exif.value("LensModel").toString());
    EXPECT_EQ(e.value("ExifVersion").toList(), (QVariantList{2, 3}));
    const QVariantList lens = e.value("LensSpecification").toList();
    const QJsonArray lensRef = exif.value("LensInfo").toArray();
    // A difference in length has to stop the test, since the loop uses one index for both lists.
    ASSERT_EQ(lens.size(), lensRef.size());
    for (int i = 0; i < lens.size(); ++i)
        EXPECT_DOUBLE_EQ(lens[i].toDouble(), lensRef[i].toDouble());
    EXPECT_EQ(p.value("ProfileName").toString(), "sRGB IEC61966-2.1");
    EXPECT_FALSE(p.contains(kCGImagePropertyGPSDictionary)); // the reference has an empty GPS block
}

TEST(ImageSource, SonySubsampledDecodeAndEmbeddedThumbnail)
{
    LUMORA_REQUIRE_FIXTURE(path, "jpeg/sony-a6000.jpg");
    auto source = CGImageSourceCreateWithURL(QUrl::fromLocalFile(path), {{kCGImageSourceShouldCache, false}});
    // Both sides divide evenly by all three factors, down to 750 × 500 for 8, so no rounding rule
    // is involved in these sizes.
    for (int factor : {2, 4, 8}) {
        CGImageRef image = CGImageSourceCreateImageAtIndex(source, 0, {{kCGImageSourceSubsampleFactor, factor}});
        ASSERT_TRUE(image) << factor;
        EXPECT_EQ(CGImageGetWidth(image), size_t(6000 / factor));
        EXPECT_EQ(CGImageGetHeight(image), size_t(4000 / factor));
    }
    // Without the "from image" options only the 160×120 EXIF thumbnail is offered.
    CGImageRef embedded = CGImageSourceCreateThumbnailAtIndex(source, 0, {});
    ASSERT_TRUE(embedded);
    EXPECT_EQ(CGImageGetWidth(embedded), 160u);
    EXPECT_EQ(CGImageGetHeight(embedded), 120u);
    // Asking for more than it holds makes the thumbnail from the image, at the size asked for.
    CGImageRef large = CGImageSourceCreateThumbnailAtIndex(
        source, 0, {{kCGImageSourceCreateThumbnailFromImageIfAbsent, true}, {kCGImageSourceThumbnailMaxPixelSize, 512}});
    ASSERT_TRUE(large);
    EXPECT_EQ(CGImageGetWidth(large), 512u);
    // The long side becomes 512 and the short side 4000 * 512 / 6000 = 341.33, which comes out as
    // 341. Enlarging the 160 × 120 thumbnail would give 384, so the height also proves which
    // picture was used.
    EXPECT_EQ(CGImageGetHeight(large), 341u);
}

TEST(ImageSource, OrientationsReadAndThumbnailsComeOutUpright)
{
    LUMORA_REQUIRE_FIXTURE(first, "jpeg/orientation/f1-exif.jpg");
    // Building from the image keeps an embedded thumbnail from answering instead, and the
    // transform option applies the orientation. Without the transform, thumbnails of orientations
    // 5 to 8 would have their sides swapped against the reference.
    const QVariantMap options{{kCGImageSourceCreateThumbnailFromImageAlways, true},
                              {kCGImageSourceCreateThumbnailWithTransform, true}};
    CGImageRef upright = CGImageSourceCreateThumbnailAtIndex(openFixture(first), 0, options);
    ASSERT_TRUE(upright);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        auto source = openFixture(QFileInfo(first).dir().filePath(QStringLiteral("f%1-exif.jpg").arg(o)));
        const QVariantMap p = CGImageSourceCopyPropertiesAtIndex(source, 0);
        // The orientation is reported twice, at the top level and inside the TIFF dictionary, and
        // the two must agree.
        EXPECT_EQ(p.value("Orientation").toInt(), o);
        EXPECT_EQ(sub(p, kCGImagePropertyTIFFDictionary).value("Orientation").toInt(), o);
        // Decoded without the transform option, so this image keeps the sides as they are stored
        // in the file.
        CGImageRef stored = CGImageSourceCreateImageAtIndex(source, 0);
        ASSERT_TRUE(stored);
        CGImageRef thumb = CGImageSourceCreateThumbnailAtIndex(source, 0, options);
        ASSERT_TRUE(thumb);
        // Equal sizes are a precondition of meanDifference, hence assertions that end the test and
        // not mere expectations.
        ASSERT_EQ(CGImageGetWidth(thumb), CGImageGetWidth(upright));
        ASSERT_EQ(CGImageGetHeight(thumb), CGImageGetHeight(upright));
        // Stored pixels of 5–8 lie on their side.
        EXPECT_EQ(CGImageGetWidth(stored), o >= 5 ? CGImageGetHeight(upright) : CGImageGetWidth(upright));
        // An average of up to 8 levels out of 255 is let through, because the eight files need not
        // decode to identical pixels. Equal size alone would not notice a picture that is mirrored
        // or upside down.
        EXPECT_LT(meanDifference(thumb, upright), 8.0);
    }
}

TEST(ImageSource, CameraRawFilesAreRecognisedWithTheirBasics)
{
    LUMORA_REQUIRE_FIXTURE(cr2, "raw-metadata/CanonRaw.cr2");
    // One row per file: its name in the fixture folder, then the exact type, make and model it
    // must report.
    struct Case {
        const char* file;
        const char* type;
        const char* make;
        const char* model;
    } cases[] = {
        {"CanonRaw.cr2", "com.canon.cr2-raw-image", "Canon", "Canon EOS 350D DIGITAL"},
        {"CanonRaw.cr3", "com.canon.cr3-raw-image", "Canon", "Canon EOS M50"},
        {"DNG.dng", "com.adobe.raw-image", "Canon", "Canon EOS 350D DIGITAL"},
        {"FujiFilm.raf", "com.fuji.raw-image", "FUJIFILM", "FinePix S5Pro"},
        {"Nikon.nef", "com.nikon.raw-image", "NIKON CORPORATION", "NIKON D70"},
        {"Panasonic.rw2", "com.panasonic.rw2-raw-image", "Panasonic", "DMC-LX3"},
    };
    // Reading the metadata of these sensorless files stays quick (no attempt to develop them).
    const QDir dir = QFileInfo(cr2).dir();
    // The fixture macro names just the CR2 file; the others are looked up in the same folder. A
    // failed assertion ends the whole loop, so later rows are then not tried.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(c.file);
        auto source = openFixture(path);
        ASSERT_EQ(CGImageSourceGetStatus(source), kCGImageStatusComplete);
        EXPECT_EQ(CGImageSourceGetType(source), c.type);
        // The same bytes without a name are still found to be camera RAW.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Without a file name the exact format is not demanded, merely the part "raw-image" that
        // all types in the table share.
        EXPECT_TRUE(CGImageSourceGetType(CGImageSourceCreateWithData(f.readAll())).contains("raw-image"));
        const QVariantMap p = CGImageSourceCopyPropertiesAtIndex(source, 0);
        const QVariantMap t = sub(p, kCGImagePropertyTIFFDictionary);
        EXPECT_EQ(t.value("Make").toString(), c.make);
        // The model is trimmed before comparing, so padding spaces around it do not matter. The
        // make has to match as it is.
        EXPECT_EQ(t.value("Model").toString().trimmed(), c.model);
        // Lower bounds stand in for exact sizes, and together with the landscape check they rule
        // out a small thumbnail's size being reported.
        EXPECT_GT(p.value("PixelWidth").toInt(), 1000);
        EXPECT_GT(p.value("PixelHeight").toInt(), 600);
        EXPECT_GT(p.value("PixelWidth").toInt(), p.value("PixelHeight").toInt());
        EXPECT_EQ(p.value("Orientation").toInt(), 1);
    }
}

TEST(ImageSource, RawSensorDataDevelopsWhenThereIsNoPreview)
{
    LUMORA_REQUIRE_FIXTURE(path, "raw/kodak-c330.kdc.raw");
    auto source = openFixture(path);
    ASSERT_EQ(CGImageSourceGetStatus(source), kCGImageStatusComplete);
    const QVariantMap p = CGImageSourceCopyPropertiesAtIndex(source, 0);
    EXPECT_EQ(p.value("PixelWidth").toInt(), 1216);
    EXPECT_EQ(p.value("PixelHeight").toInt(), 912);
    // The decoded width has to follow from the reported one: 1216 / 2 = 608.
    CGImageRef half = CGImageSourceCreateImageAtIndex(source, 0, {{kCGImageSourceSubsampleFactor, 2}});
    ASSERT_TRUE(half);
    EXPECT_EQ(CGImageGetWidth(half), 608u);
}

TEST(ImageSource, HeicDecodes)
{
    LUMORA_REQUIRE_FIXTURE(path, "heic/example.heic");
    auto source = openFixture(path);
    ASSERT_EQ(CGImageSourceGetStatus(source), kCGImageStatusComplete);
    EXPECT_EQ(CGImageSourceGetType(source), "public.heic");
    const QVariantMap p = CGImageSourceCopyPropertiesAtIndex(source, 0);
    EXPECT_EQ(p.value("PixelWidth").toInt(), 1280);
    EXPECT_EQ(p.value("PixelHeight").toInt(), 854);
    CGImageRef image = CGImageSourceCreateImageAtIndex(source, 0);
    ASSERT_TRUE(image);
    EXPECT_EQ(CGImageGetWidth(image), 1280u);
    EXPECT_EQ(CGImageGetHeight(image), 854u);
    // A real photo: the pixels vary.
    const uint8_t* px = CGImageGetDataPointer(image);
    // The limits start at the wrong ends so that the first sample sets both. A picture of one flat
    // value ends with a difference of 0.
    int lo = 255, hi = 0;
    // Looking at every 97th byte keeps the scan short. As 97 shares no factor with 3 or 4, the
    // samples drift across the channels and do not stay on one.
    for (size_t i = 0; i < CGImageGetBytesPerRow(image) * 854; i += 97) {
        lo = std::min<int>(lo, px[i]);
        hi = std::max<int>(hi, px[i]);
    }
    EXPECT_GT(hi - lo, 100);
    CGImageRef thumb = CGImageSourceCreateThumbnailAtIndex(
        source, 0, {{kCGImageSourceCreateThumbnailFromImageIfAbsent, true}, {kCGImageSourceThumbnailMaxPixelSize, 256}});
    ASSERT_TRUE(thumb);
    EXPECT_EQ(CGImageGetWidth(thumb), 256u);
    // Asking for a disparity map this photo does not offer gives an empty map, which is how
    // callers can tell it is absent.
    EXPECT_TRUE(CGImageSourceCopyAuxiliaryDataInfoAtIndex(source, 0, kCGImageAuxiliaryDataTypeDisparity).isEmpty());
}

// Two kinds of failure are told apart. A missing file or empty data gives no source at all, while
// unrecognised bytes give a source that exists but holds no images.
TEST(ImageSource, MissingAndUnknownFiles)
{
    EXPECT_EQ(CGImageSourceCreateWithURL(QUrl::fromLocalFile("/nonexistent/file.jpg")), nullptr);
    EXPECT_EQ(CGImageSourceCreateWithData(QByteArray()), nullptr);
    auto text = CGImageSourceCreateWithData("this is plain text, not an image at all");
    ASSERT_TRUE(text);
    EXPECT_EQ(CGImageSourceGetStatus(text), kCGImageStatusUnknownType);
    EXPECT_EQ(CGImageSourceGetCount(text), 0u);
    // Index 0 is already out of range for a source with a count of 0, and the calls answer with an
    // empty map or null.
    EXPECT_TRUE(CGImageSourceCopyPropertiesAtIndex(text, 0).isEmpty());
    EXPECT_EQ(CGImageSourceCreateImageAtIndex(text, 0), nullptr);
    EXPECT_EQ(CGImageSourceCreateThumbnailAtIndex(text, 0, {{kCGImageSourceCreateThumbnailFromImageAlways, true}}),
              nullptr);
}
