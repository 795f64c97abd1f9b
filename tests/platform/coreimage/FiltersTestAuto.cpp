// Automatic adjustments, disparity images, and the cube filter against a peer program.

#include "CoreImageTestSupport.h"

#include "platform/coreimage/CIAutoAdjustment.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIVector.h"
#include "platform/graphics/CGColorSpace.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>

using citest::Pixel;

namespace {

/// A 200 × 150 image whose linear values span 0…top, with some colour.
CIImagePtr scene(float top)
{
    // Squaring t crowds the values toward the dark end: the middle column is at about a quarter of
    // top. Green alternates between 0.7 and 1 times red from row to row, and blue is 0.6 times
    // red, so red is never exceeded.
    return citest::floatImage(200, 150, [top](int x, int y) {
        const float t = (x + 0.5f) / 200.f;
        const float v = t * t * top;
        return Pixel{v, v * (0.7f + 0.3f * (y % 2)), v * 0.6f, 1.f};
    });
}

// Answers the first filter with that name, or null. Callers assert on the result where the filter
// is required and use a plain if where it may be left out.
CIFilterPtr find(const QList<CIFilterPtr>& filters, const char* name)
{
    for (const CIFilterPtr& f : filters)
        if (f->name() == QLatin1String(name))
            return f;
    return nullptr;
}

} // namespace

TEST(AutoAdjustment, UnderexposedImageIsLiftedWellExposedBarelyChanged)
{
    // The brightest value is just under 0.06 and the middle column is near 0.015, so the whole
    // image sits in the shadows.
    const QList<CIFilterPtr> dark = autoAdjustmentFiltersWithOptions(scene(0.06f));
    const CIFilterPtr curve = find(dark, "CIToneCurve");
    ASSERT_TRUE(curve);
    // Only the three inner points have to rise above the diagonal; nothing is asked of the two end
    // points.
    for (int i = 1; i < 4; ++i) {
        const auto p = objectFromVariant<CIVector>(curve->valueForKey(QStringLiteral("inputPoint%1").arg(i)));
        EXPECT_GT(p->Y(), p->X()) << i; // brightening
    }
    const CIFilterPtr hs = find(dark, "CIHighlightShadowAdjust");
    ASSERT_TRUE(hs);
    EXPECT_GT(hs->valueForKey(QStringLiteral("inputShadowAmount")).toDouble(), 0.05);

    // A full-range image whose median lightness is already near 0.46 needs at most mild help.
    const CIImagePtr good = citest::floatImage(200, 150, [](int x, int y) {
        const float l = (x + 0.5f) / 200.f;
        const float v = l * l;
        return Pixel{v, v * (0.5f + 0.5f * (y % 2)), v * 0.4f, 1.f};
    });
    const QList<CIFilterPtr> mild = autoAdjustmentFiltersWithOptions(good);
    // The adjustment may leave this filter out altogether. If it is there, all five points, ends
    // included, must stay within 0.08 of the diagonal.
    if (const CIFilterPtr c = find(mild, "CIToneCurve")) {
        for (int i = 0; i < 5; ++i) {
            const auto p = objectFromVariant<CIVector>(c->valueForKey(QStringLiteral("inputPoint%1").arg(i)));
            EXPECT_NEAR(p->Y(), p->X(), 0.08) << i;
        }
    }
    if (const CIFilterPtr h = find(mild, "CIHighlightShadowAdjust")) {
        EXPECT_LT(h->valueForKey(QStringLiteral("inputShadowAmount")).toDouble(), 0.1);
    }

    // No faces in these scenes: neither face balance nor red-eye, whatever the options.
    for (const auto& filters :
         {dark, mild, autoAdjustmentFiltersWithOptions(scene(0.06f), {{kCIImageAutoAdjustRedEye, true}})})
        for (const CIFilterPtr& f : filters) {
            EXPECT_NE(f->name(), QStringLiteral("CIFaceBalance"));
            EXPECT_NE(f->name(), QStringLiteral("CIRedEyeCorrections"));
        }
    // With enhancement off and no faces to work on, nothing is left to suggest. A null image and
    // an empty one must also give an empty list rather than fail.
    EXPECT_TRUE(autoAdjustmentFiltersWithOptions(scene(0.06f), {{kCIImageAutoAdjustEnhance, false}}).isEmpty());
    EXPECT_TRUE(autoAdjustmentFiltersWithOptions(nullptr).isEmpty());
    EXPECT_TRUE(autoAdjustmentFiltersWithOptions(CIImage::emptyImage()).isEmpty());
}

TEST(Disparity, FilesWithoutDepthAnswerNil)
{
    LUMORA_REQUIRE_FIXTURE(heic, "heic/example.heic");
    const QVariantMap options{{kCIImageAuxiliaryDisparity, true}, {kCIImageApplyOrientationProperty, false}};
    // Opened without options first, so that the null below is down to the missing depth data and
    // not to a file that cannot be read.
    EXPECT_TRUE(CIImage::imageWithContentsOfURL(QUrl::fromLocalFile(heic)));
    EXPECT_EQ(CIImage::imageWithContentsOfURL(QUrl::fromLocalFile(heic), options), nullptr);
    LUMORA_REQUIRE_FIXTURE(jpeg, "jpeg/orientation/f1-exif.jpg");
    EXPECT_EQ(CIImage::imageWithContentsOfURL(QUrl::fromLocalFile(jpeg), options), nullptr);
}

// The cube filter against ffmpeg's lut3d (trilinear) on the same 8-bit sRGB pixels.
TEST(ColorCubePeer, AgreesWithFfmpegLut3d)
{
    LUMORA_REQUIRE_FIXTURE(cubePath, "lut/TEAL_ORANGE.cube");
    LUMORA_REQUIRE_FIXTURE(photo, "jpeg/sony-a6000.jpg");
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        GTEST_SKIP() << "ffmpeg not installed";

    // Parse the .cube file (red fastest).
    QFile file(cubePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QTextStream in(&file);
    int n = 0;
    QByteArray table;
    // Lines starting with a digit or a minus sign are table entries, and the size line sets n.
    // Anything else, such as a title or a comment, is skipped.
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1String("LUT_3D_SIZE")))
            n = line.section(QLatin1Char(' '), -1).toInt();
        else if (!line.isEmpty() && (line[0].isDigit() || line[0] == QLatin1Char('-'))) {
            const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            ASSERT_EQ(parts.size(), 3);
            // The file has three numbers per entry, but the filter's table wants four floats, so
            // an alpha of 1 is added.
            const float v[4] = {parts[0].toFloat(), parts[1].toFloat(), parts[2].toFloat(), 1.f};
            table.append(reinterpret_cast<const char*>(v), 16);
        }
    }
    // Checks that the file held as many entries as its size line promises: a size of 33 needs
    // 35,937 entries, or 574,992 bytes.
    ASSERT_EQ(table.size(), n * n * n * 16);

    // The photo at a quarter of its size, as 8-bit sRGB: the input both sides share.
    const CGColorSpaceRef srgb = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    const CIImagePtr original = CIImage::imageWithContentsOfURL(QUrl::fromLocalFile(photo));
    ASSERT_TRUE(original);
    const CIImagePtr small = original->imageByApplyingTransform(CGAffineTransformMakeScale(0.25, 0.25));
    // A quarter of the photo's size need not be whole, so the rectangle grows to whole pixels
    // before it sets the buffer sizes.
    const CGRect rect = CGRectIntegral(small->extent());
    const int w = static_cast<int>(rect.size.width), h = static_cast<int>(rect.size.height);
    const CIContextPtr context = CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant::fromValue(srgb)}});
    QByteArray rgba(w * h * 4, Qt::Uninitialized);
    ASSERT_TRUE(context->render(small, rgba.data(), w * 4, rect, kCIFormatRGBA8, srgb));

    QTemporaryDir dir;
    QByteArray rgb;
    rgb.reserve(w * h * 3);
    // Drops the fourth byte of each pixel, because the rgb24 format given to ffmpeg has three.
    for (int i = 0; i < w * h; ++i)
        rgb.append(rgba.constData() + 4 * i, 3);
    QFile raw(dir.filePath(QStringLiteral("in.rgb")));
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    raw.write(rgb);
    // Closing writes out what is still buffered; ffmpeg reads the file by name and could otherwise
    // see it cut short.
    raw.close();
    const QString outPath = dir.filePath(QStringLiteral("out.rgb"));
    QProcess process;
    // Raw video has no header, so format and size must come before -i to describe the input.
    // Trilinear is asked for by name because lut3d uses tetrahedral interpolation by default,
    // which differs between grid points.
    process.start(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                           QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), QStringLiteral("-s"),
                           QStringLiteral("%1x%2").arg(w).arg(h), QStringLiteral("-i"), raw.fileName(),
                           QStringLiteral("-vf"), QStringLiteral("lut3d=file=%1:interp=trilinear").arg(cubePath),
                           QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                           QStringLiteral("rgb24"), QStringLiteral("-y"), outPath});
    ASSERT_TRUE(process.waitForFinished(120000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    QFile peerFile(outPath);
    ASSERT_TRUE(peerFile.open(QIODevice::ReadOnly));
    const QByteArray peer = peerFile.readAll();
    // Makes sure the loop below, which indexes three bytes per pixel, stays inside the data.
    ASSERT_EQ(peer.size(), w * h * 3);

    // Built from the same bytes ffmpeg was given, so the rounding to 8 bits is common to both
    // sides and cancels out.
    const CIImagePtr source = CIImage::imageWithBitmapData(rgba, static_cast<std::size_t>(w) * 4, CGSizeMake(w, h),
                                                           kCIFormatRGBA8, srgb);
    CIFilterPtr cube = CIFilter::filterWithName(QStringLiteral("CIColorCubeWithColorSpace"));
    cube->setValue(variantFromObject(source), kCIInputImageKey);
    cube->setValue(n, QStringLiteral("inputCubeDimension"));
    cube->setValue(table, QStringLiteral("inputCubeData"));
    // ffmpeg looks up the encoded sRGB bytes as they are, so the filter must do its lookup in sRGB
    // too.
    cube->setValue(QVariant::fromValue(srgb), QStringLiteral("inputColorSpace"));
    const CIImagePtr graded = cube->outputImage();
    ASSERT_TRUE(graded);
    std::vector<float> ours(static_cast<std::size_t>(w) * h * 4);
    // Read back as floats, 16 bytes per pixel, so our side adds no second 8-bit rounding. The
    // rectangle starts at 0, 0 because source was made from a bare bitmap and no longer has the
    // photo's origin.
    ASSERT_TRUE(context->render(graded, ours.data(), w * 16, CGRectMake(0, 0, w, h), kCIFormatRGBAf, srgb));
    double worst = 0;
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c) {
            // ffmpeg's 8-bit output cannot leave 0…1, so our floats are limited to the same range
            // before comparing.
            const double mine = std::clamp(static_cast<double>(ours[4 * i + c]), 0.0, 1.0);
            // The cast matters where char is signed: a byte of 200 would otherwise read as −56.
            const double theirs = static_cast<unsigned char>(peer[3 * i + c]) / 255.0;
            worst = std::max(worst, std::fabs(mine - theirs));
        }
    // ffmpeg rounds to 8 bits (half a step, 0.002); the rest is the lookup.
    EXPECT_LE(worst, 1.0 / 200.0);
}
