#include "platform/imageio/CGImageDestination.h"

#include "platform/graphics/CGColorSpace.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// A deterministic image whose every sample differs from its neighbours: round trips must keep
// each one exactly.
CGImageRef noiseImage(size_t width, size_t height, size_t bits, bool alpha, bool grey = false)
{
    const size_t channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
    const size_t bytesPerRow = width * channels * bits / 8;
    QByteArray pixels(qsizetype(bytesPerRow * height), Qt::Uninitialized);
    QRandomGenerator rng(1234 + bits + channels);
    if (bits == 16) {
        auto* p = reinterpret_cast<uint16_t*>(pixels.data());
        for (qsizetype i = 0; i < pixels.size() / 2; ++i)
            p[i] = uint16_t(rng.bounded(65536));
    } else {
        for (char& c : pixels)
            c = char(rng.bounded(256));
    }
    CGBitmapInfo info = alpha ? kCGImageAlphaLast : kCGImageAlphaNone;
    if (bits == 16)
        info |= kCGBitmapByteOrder16Host;
    auto space = CGColorSpaceCreateWithName(grey ? kCGColorSpaceGenericGrayGamma2_2 : kCGColorSpaceSRGB);
    return CGImageCreateWithData(width, height, bits, bits * channels, bytesPerRow, space, info, pixels);
}

// A smooth image that lossy codecs keep close.
CGImageRef gradientImage(size_t width, size_t height)
{
    QByteArray pixels(qsizetype(width * height * 3), Qt::Uninitialized);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            uint8_t* p = reinterpret_cast<uint8_t*>(pixels.data()) + (y * width + x) * 3;
            p[0] = uint8_t(x * 255 / (width - 1));
            p[1] = uint8_t(y * 255 / (height - 1));
            p[2] = 128;
        }
    return CGImageCreateWithData(width, height, 8, 24, width * 3, CGColorSpaceCreateWithName(kCGColorSpaceSRGB),
                                 kCGImageAlphaNone, pixels);
}

bool samePixels(const CGImageRef& a, const CGImageRef& b)
{
    if (!a || !b || CGImageGetWidth(a) != CGImageGetWidth(b) || CGImageGetHeight(a) != CGImageGetHeight(b)
        || CGImageGetBitsPerPixel(a) != CGImageGetBitsPerPixel(b) || CGImageGetBitsPerComponent(a) != CGImageGetBitsPerComponent(b))
        return false;
    const size_t rowBytes = CGImageGetWidth(a) * CGImageGetBitsPerPixel(a) / 8;
    for (size_t y = 0; y < CGImageGetHeight(a); ++y)
        if (std::memcmp(CGImageGetDataPointer(a) + y * CGImageGetBytesPerRow(a),
                        CGImageGetDataPointer(b) + y * CGImageGetBytesPerRow(b), rowBytes) != 0)
            return false;
    return true;
}

QByteArray encode(const CGImageRef& image, const QString& type, const QVariantMap& properties = {})
{
    QByteArray data;
    auto dest = CGImageDestinationCreateWithData(&data, type, 1);
    if (!dest)
        return {};
    CGImageDestinationAddImage(dest, image, properties);
    return CGImageDestinationFinalize(dest) ? data : QByteArray();
}

CGImageRef decode(const QByteArray& data)
{
    return CGImageSourceCreateImageAtIndex(CGImageSourceCreateWithData(data), 0);
}

QVariantMap sub(const QVariantMap& p, const QString& key) { return p.value(key).toMap(); }

} // namespace

TEST(ImageDestination, LosslessFormatsKeepEverySample)
{
    struct Case {
        const char* type;
        size_t bits;
        bool alpha;
        bool grey;
        int compression; // TIFF only
    } cases[] = {
        {"public.png", 16, false, false, 0}, {"public.png", 16, true, false, 0}, {"public.png", 8, true, false, 0},
        {"public.png", 16, false, true, 0},  {"public.tiff", 16, false, false, 1}, {"public.tiff", 16, true, false, 5},
        {"public.tiff", 16, false, false, 8}, {"public.tiff", 8, false, false, 32773}, {"public.tiff", 16, false, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2-bit alpha %3 grey %4 compression %5")
                         .arg(c.type).arg(c.bits).arg(c.alpha).arg(c.grey).arg(c.compression).toStdString());
        CGImageRef original = noiseImage(37, 23, c.bits, c.alpha, c.grey);
        QVariantMap props;
        if (c.compression)
            props.insert(kCGImagePropertyTIFFDictionary, QVariantMap{{kCGImagePropertyTIFFCompression, c.compression}});
        const QByteArray data = encode(original, c.type, props);
        ASSERT_FALSE(data.isEmpty());
        auto source = CGImageSourceCreateWithData(data);
        EXPECT_EQ(CGImageSourceGetType(source), c.type);
        const QVariantMap p = CGImageSourceCopyPropertiesAtIndex(source, 0);
        EXPECT_EQ(p.value("Depth").toInt(), int(c.bits));
        EXPECT_EQ(p.value("HasAlpha").toBool(), c.alpha);
        EXPECT_TRUE(samePixels(original, CGImageSourceCreateImageAtIndex(source, 0)));
    }
}

// A rendered photo comes as opaque premultiplied RGBA: the file carries its colour without an
// alpha channel (a 24-megapixel 16-bit TIFF was a third larger for a channel saying nothing),
// every colour sample kept; one translucent pixel keeps the channel.
TEST(ImageDestination, OpaqueRenderedImagesAreWrittenWithoutAlpha)
{
    struct Case {
        const char* type;
        size_t bits;
        bool translucentPixel;
    } cases[] = {
        {"public.tiff", 16, false}, {"public.tiff", 8, false}, {"public.png", 16, false},
        {"public.png", 8, false},   {"public.heic", 16, false}, {"public.heic", 8, false},
        {"public.tiff", 16, true},  {"public.png", 8, true},   {"public.heic", 8, true},
    };
    constexpr size_t kW = 40, kH = 30;
    QList<qsizetype> tiffSizes; // 16-bit: opaque, then translucent
    for (const Case& c : cases) {
        if (QString::fromLatin1(c.type) == QLatin1String("public.heic")
            && !CGImageDestinationCopyTypeIdentifiers().contains("public.heic"))
            continue;
        SCOPED_TRACE(QStringLiteral("%1 %2-bit, translucent pixel %3").arg(c.type).arg(c.bits).arg(c.translucentPixel).toStdString());
        // Opaque colours from the noise image, alpha set to its maximum.
        CGImageRef noise = noiseImage(kW, kH, c.bits, true);
        QByteArray pixels(reinterpret_cast<const char*>(CGImageGetDataPointer(noise)), qsizetype(CGImageGetBytesPerRow(noise) * kH));
        const size_t samples = kW * kH * 4;
        for (size_t i = 3; i < samples; i += 4) {
            if (c.bits == 16)
                reinterpret_cast<uint16_t*>(pixels.data())[i] = 0xffff;
            else
                reinterpret_cast<uint8_t*>(pixels.data())[i] = 0xff;
        }
        if (c.translucentPixel) {
            // Premultiplied: a colour no brighter than its alpha.
            if (c.bits == 16)
                std::fill_n(reinterpret_cast<uint16_t*>(pixels.data()) + 4 * 17, 4, uint16_t(0x4000));
            else
                std::fill_n(reinterpret_cast<uint8_t*>(pixels.data()) + 4 * 17, 4, uint8_t(0x40));
        }
        CGBitmapInfo info = kCGImageAlphaPremultipliedLast;
        if (c.bits == 16)
            info |= kCGBitmapByteOrder16Host;
        CGImageRef image = CGImageCreateWithData(kW, kH, c.bits, c.bits * 4, kW * 4 * c.bits / 8,
                                                 CGColorSpaceCreateWithName(kCGColorSpaceSRGB), info, pixels);
        const bool lossy = QString::fromLatin1(c.type) == QLatin1String("public.heic");
        const QByteArray data = encode(image, c.type, {{kCGImageDestinationLossyCompressionQuality, 1.0}});
        ASSERT_FALSE(data.isEmpty());
        if (QString::fromLatin1(c.type) == QLatin1String("public.tiff") && c.bits == 16)
            tiffSizes << data.size();
        auto source = CGImageSourceCreateWithData(data);
        EXPECT_EQ(CGImageSourceCopyPropertiesAtIndex(source, 0).value("HasAlpha").toBool(), c.translucentPixel);
        CGImageRef back = CGImageSourceCreateImageAtIndex(source, 0);
        ASSERT_TRUE(back);
        ASSERT_EQ(CGImageGetWidth(back), kW);
        if (lossy)
            continue;
        // Every colour sample of the opaque pixels is kept.
        const size_t backChannels = CGImageGetBitsPerPixel(back) / CGImageGetBitsPerComponent(back);
        ASSERT_EQ(CGImageGetBitsPerComponent(back), c.bits);
        int differing = 0;
        for (size_t y = 0; y < kH; ++y)
            for (size_t x = 0; x < kW; ++x) {
                if (c.translucentPixel && y == 0 && x == 17)
                    continue;
                for (size_t k = 0; k < 3; ++k) {
                    const size_t in = (y * kW + x) * 4 + k;
                    const size_t out = y * CGImageGetBytesPerRow(back) / (c.bits / 8) + x * backChannels + k;
                    const int a = c.bits == 16 ? reinterpret_cast<const uint16_t*>(pixels.constData())[in]
                                               : reinterpret_cast<const uint8_t*>(pixels.constData())[in];
                    const int b = c.bits == 16 ? reinterpret_cast<const uint16_t*>(CGImageGetDataPointer(back))[out]
                                               : CGImageGetDataPointer(back)[out];
                    differing += a != b;
                }
            }
        EXPECT_EQ(differing, 0);
    }
    // An uncompressed opaque 16-bit TIFF holds six bytes a pixel, the translucent one eight.
    ASSERT_EQ(tiffSizes.size(), 2);
    EXPECT_LE(tiffSizes[0] + qsizetype(kW * kH * 2), tiffSizes[1]);
}

TEST(ImageDestination, LossyFormatsStayClose)
{
    CGImageRef original = gradientImage(64, 48);
    QStringList types{"public.jpeg"};
    if (CGImageDestinationCopyTypeIdentifiers().contains("public.heic"))
        types << "public.heic";
    for (const QString& type : types) {
        SCOPED_TRACE(type.toStdString());
        const QByteArray data = encode(original, type, {{kCGImageDestinationLossyCompressionQuality, 0.95}});
        ASSERT_FALSE(data.isEmpty());
        CGImageRef back = decode(data);
        ASSERT_TRUE(back);
        ASSERT_EQ(CGImageGetWidth(back), 64u);
        const size_t bpp = CGImageGetBitsPerPixel(back) / 8;
        int worst = 0;
        for (size_t y = 0; y < 48; ++y)
            for (size_t x = 0; x < 64; ++x)
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(int(CGImageGetDataPointer(back)[y * CGImageGetBytesPerRow(back) + x * bpp + c])
                                                     - int(CGImageGetDataPointer(original)[(y * 64 + x) * 3 + c])));
        EXPECT_LE(worst, 12);
    }
}

// The same premultiplied pixels with red, green and blue first (read row by row in place) and
// with alpha first (converted as a whole image): JPEG is deterministic, so the files must be
// byte for byte the same, translucent rows and padded rows included.
TEST(ImageDestination, JpegOfBitmapReadInPlaceMatchesConvertedBitmap)
{
    struct Case {
        const char* name;
        CGImageAlphaInfo inPlace;
        CGImageAlphaInfo converted;
    } cases[] = {
        {"premultiplied", kCGImageAlphaPremultipliedLast, kCGImageAlphaPremultipliedFirst},
        {"straight", kCGImageAlphaLast, kCGImageAlphaFirst},
        {"skip", kCGImageAlphaNoneSkipLast, kCGImageAlphaNoneSkipFirst},
    };
    const size_t width = 45, height = 37, rowBytes = width * 4 + 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray last(qsizetype(rowBytes * height), char(0x5a));
        QByteArray first = last;
        QRandomGenerator rng(77);
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width; ++x) {
                // Opaque rows, then rows with translucent and fully transparent pixels.
                const int a = y < 20 ? 255 : (x % 5 == 0 ? 0 : int(rng.bounded(256)));
                int rgb[3];
                for (int& v : rgb)
                    v = c.inPlace == kCGImageAlphaPremultipliedLast ? int(rng.bounded(a + 1)) : int(rng.bounded(256));
                auto* l = reinterpret_cast<uint8_t*>(last.data()) + y * rowBytes + x * 4;
                auto* f = reinterpret_cast<uint8_t*>(first.data()) + y * rowBytes + x * 4;
                for (int k = 0; k < 3; ++k)
                    l[k] = f[k + 1] = uint8_t(rgb[k]);
                l[3] = f[0] = uint8_t(a);
            }
        const CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
        const QByteArray inPlace =
            encode(CGImageCreateWithData(width, height, 8, 32, rowBytes, space, c.inPlace, last), "public.jpeg");
        const QByteArray converted =
            encode(CGImageCreateWithData(width, height, 8, 32, rowBytes, space, c.converted, first), "public.jpeg");
        ASSERT_FALSE(inPlace.isEmpty());
        EXPECT_EQ(inPlace, converted);
        CGImageRef back = decode(inPlace);
        ASSERT_TRUE(back);
        EXPECT_EQ(CGImageGetWidth(back), width);
        EXPECT_EQ(CGImageGetHeight(back), height);
    }
}

TEST(ImageDestination, MetadataRoundTripsAndExiftoolReadsIt)
{
    const QVariantMap properties{
        {kCGImagePropertyOrientation, 6},
        {kCGImagePropertyDPIWidth, 300},
        {kCGImagePropertyTIFFDictionary,
         QVariantMap{{"Make", "SONY"}, {"Model", "ILCE-6000"}, {"Copyright", "Jo Doe"}, {"Software", "Lumora"}}},
        {kCGImagePropertyExifDictionary,
         QVariantMap{{"ExposureTime", 0.004}, {"FNumber", 5.6}, {"ISOSpeedRatings", QVariantList{400}},
                     {"FocalLength", 35.0}, {"DateTimeOriginal", "2021:03:04 05:06:07"},
                     {"DateTimeDigitized", "2021:03:04 05:06:07"}, {"ExposureBiasValue", -0.7},
                     {"LensModel", "E 35mm F1.8 OSS"}, {"Flash", 16}}},
        {kCGImagePropertyGPSDictionary,
         QVariantMap{{"Latitude", 48.858194}, {"LatitudeRef", "S"}, {"Longitude", 2.294}, {"LongitudeRef", "W"},
                     {"Altitude", 35.5}, {"AltitudeRef", 1}, {"DateStamp", "2021:03:04"}, {"TimeStamp", "05:06:07"},
                     {"Version", "2.3.0.0"}}},
        {kCGImagePropertyIPTCDictionary,
         QVariantMap{{"Caption/Abstract", "Tower at dusk"}, {"Keywords", QStringList{"paris", "tower"}}, {"StarRating", 4}}},
    };
    const QDir dir(lumora::test::testHome());
    for (const QString& type : {QStringLiteral("public.jpeg"), QStringLiteral("public.png"), QStringLiteral("public.tiff")}) {
        SCOPED_TRACE(type.toStdString());
        const QString ext = type.section('.', 1);
        const QString path = dir.filePath("meta." + ext);
        auto dest = CGImageDestinationCreateWithURL(QUrl::fromLocalFile(path), type, 1);
        ASSERT_TRUE(dest);
        CGImageDestinationAddImage(dest, gradientImage(40, 30), properties);
        ASSERT_TRUE(CGImageDestinationFinalize(dest));

        const QVariantMap p = CGImageSourceCopyPropertiesAtIndex(CGImageSourceCreateWithURL(QUrl::fromLocalFile(path)), 0);
        EXPECT_EQ(p.value("Orientation").toInt(), 6);
        EXPECT_DOUBLE_EQ(p.value("DPIWidth").toDouble(), 300.0);
        const QVariantMap t = sub(p, "{TIFF}"), e = sub(p, "{Exif}"), g = sub(p, "{GPS}"), i = sub(p, "{IPTC}");
        EXPECT_EQ(t.value("Make").toString(), "SONY");
        EXPECT_EQ(t.value("Copyright").toString(), "Jo Doe");
        EXPECT_DOUBLE_EQ(e.value("ExposureTime").toDouble(), 0.004);
        EXPECT_DOUBLE_EQ(e.value("FNumber").toDouble(), 5.6);
        EXPECT_EQ(e.value("ISOSpeedRatings").toList(), QVariantList{400});
        EXPECT_EQ(e.value("DateTimeOriginal").toString(), "2021:03:04 05:06:07");
        EXPECT_DOUBLE_EQ(e.value("ExposureBiasValue").toDouble(), -0.7);
        EXPECT_EQ(e.value("LensModel").toString(), "E 35mm F1.8 OSS");
        EXPECT_EQ(e.value("PixelXDimension").toInt(), 40);
        EXPECT_NEAR(g.value("Latitude").toDouble(), 48.858194, 1e-6);
        EXPECT_EQ(g.value("LatitudeRef").toString(), "S");
        EXPECT_NEAR(g.value("Longitude").toDouble(), 2.294, 1e-6);
        EXPECT_EQ(g.value("AltitudeRef").toInt(), 1);
        EXPECT_DOUBLE_EQ(g.value("Altitude").toDouble(), 35.5);
        EXPECT_EQ(g.value("TimeStamp").toString(), "05:06:07");
        EXPECT_EQ(g.value("Version").toList(), (QVariantList{2, 3, 0, 0}));
        EXPECT_EQ(i.value("Caption/Abstract").toString(), "Tower at dusk");
        EXPECT_EQ(i.value("Keywords").toStringList(), (QStringList{"paris", "tower"}));
        EXPECT_EQ(i.value("StarRating").toInt(), 4);

        // An independent reader agrees.
        QProcess exiftool;
        exiftool.start("/usr/bin/exiftool", {"-j", "-n", "-Make", "-Model", "-ExposureTime", "-FNumber", "-ISO",
                                             "-Orientation", "-GPSLatitude", "-GPSLongitude", "-Caption-Abstract",
                                             "-Rating", "-LensModel", path});
        if (!exiftool.waitForFinished(30000) || exiftool.exitCode() != 0)
            GTEST_SKIP() << "exiftool not available";
        const QJsonObject x = QJsonDocument::fromJson(exiftool.readAllStandardOutput()).array().at(0).toObject();
        EXPECT_EQ(x.value("Make").toString(), "SONY");
        EXPECT_EQ(x.value("Model").toString(), "ILCE-6000");
        EXPECT_DOUBLE_EQ(x.value("ExposureTime").toDouble(), 0.004);
        EXPECT_DOUBLE_EQ(x.value("FNumber").toDouble(), 5.6);
        EXPECT_EQ(x.value("ISO").toInt(), 400);
        EXPECT_EQ(x.value("Orientation").toInt(), 6);
        EXPECT_NEAR(x.value("GPSLatitude").toDouble(), -48.858194, 1e-6);
        EXPECT_NEAR(x.value("GPSLongitude").toDouble(), -2.294, 1e-6);
        EXPECT_EQ(x.value("Caption-Abstract").toString(), "Tower at dusk");
        EXPECT_EQ(x.value("Rating").toInt(), 4);
        EXPECT_EQ(x.value("LensModel").toString(), "E 35mm F1.8 OSS");
    }
}

TEST(ImageDestination, IccProfileTravelsWithThePixels)
{
    auto p3 = CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3);
    ASSERT_TRUE(p3);
    CGImageRef srgb = gradientImage(16, 16);
    CGImageRef image = CGImageCreateCopyWithColorSpace(srgb, p3);
    ASSERT_TRUE(image);
    for (const QString& type : {QStringLiteral("public.jpeg"), QStringLiteral("public.png"), QStringLiteral("public.tiff")}) {
        SCOPED_TRACE(type.toStdString());
        const QByteArray data = encode(image, type);
        auto source = CGImageSourceCreateWithData(data);
        CGImageRef back = CGImageSourceCreateImageAtIndex(source, 0);
        ASSERT_TRUE(back);
        EXPECT_EQ(CGColorSpaceGetModel(CGImageGetColorSpace(back)), kCGColorSpaceModelRGB);
        EXPECT_EQ(CGColorSpaceCopyICCData(CGImageGetColorSpace(back)), CGColorSpaceCopyICCData(p3));
        EXPECT_FALSE(CGImageSourceCopyPropertiesAtIndex(source, 0).value("ProfileName").toString().isEmpty());
    }
}

TEST(ImageDestination, HeicKeepsTenBitsAndOrientation)
{
    if (!CGImageDestinationCopyTypeIdentifiers().contains("public.heic"))
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    CGImageRef image = noiseImage(64, 32, 16, false);
    const QByteArray data = encode(image, "public.heic", {{kCGImagePropertyDepth, 10},
                                                          {kCGImageDestinationLossyCompressionQuality, 1.0},
                                                          {kCGImagePropertyOrientation, 6}});
    ASSERT_FALSE(data.isEmpty());
    auto source = CGImageSourceCreateWithData(data);
    const QVariantMap p = CGImageSourceCopyPropertiesAtIndex(source, 0);
    EXPECT_EQ(p.value("Depth").toInt(), 16);
    // The container's rotation is applied on reading, so the pixels come back upright.
    EXPECT_EQ(p.value("PixelWidth").toInt(), 32);
    EXPECT_EQ(p.value("PixelHeight").toInt(), 64);
    EXPECT_EQ(p.value("Orientation").toInt(), 1);
}

TEST(ImageDestination, RefusesWhatItCannotWrite)
{
    QByteArray data;
    EXPECT_EQ(CGImageDestinationCreateWithData(&data, "com.compuserve.gif", 1), nullptr);
    EXPECT_EQ(CGImageDestinationCreateWithData(&data, "public.jpeg", 0), nullptr);
    EXPECT_EQ(CGImageDestinationCreateWithURL(QUrl("https://example.com/x.jpg"), "public.jpeg", 1), nullptr);
    auto dest = CGImageDestinationCreateWithData(&data, "public.png", 1);
    EXPECT_FALSE(CGImageDestinationFinalize(dest)); // no image added
    EXPECT_TRUE(data.isEmpty());

    // A failed write leaves the existing file untouched.
    const QString path = QDir(lumora::test::testHome()).filePath("keep.png");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old contents");
    f.close();
    auto broken = CGImageDestinationCreateWithURL(QUrl::fromLocalFile(path), "public.png", 2);
    CGImageDestinationAddImage(broken, gradientImage(4, 4));
    EXPECT_FALSE(CGImageDestinationFinalize(broken));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "old contents");
}
