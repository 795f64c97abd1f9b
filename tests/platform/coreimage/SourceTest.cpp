/*
 * Tests where image pixels come from: encoded data or a file that is decoded for rendering, and
 * samplers that decide how a kernel reads between pixels and beyond the edge. The decoding test
 * draws a small picture, encodes it and expects the same bytes back from a rendered image. The
 * sampler test uses a one-row ramp whose red value equals its column, so a result tells directly
 * which pixels were read and with what weights.
 */
#include "platform/coreimage/CIKernel.h"
#include "platform/coreimage/CISampler.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSCoding.h"

#include "CoreImageTestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using citest::Pixel;

namespace {

QByteArray pngOf(const QImage& image)
{
    // The buffer writes straight into this array. PNG is lossless, so the tests can ask for exact
    // bytes.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(CIImageSources, EncodedDataIsDecodedOnFirstRender)
{
    QImage picture(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            picture.setPixel(x, y, qRgb(50 * x, 100 * y, 0));
    const QByteArray png = pngOf(picture);
    const CIImagePtr image = CIImage::imageWithData(png);
    ASSERT_TRUE(image);
    // Size and properties are asked for before anything is rendered.
    EXPECT_TRUE(CGRectEqualToRect(image->extent(), CGRectMake(0, 0, 5, 3)));
    EXPECT_EQ(image->properties().value(QStringLiteral("PixelWidth")).toInt(), 5);

    // Deletes the directory when it goes out of scope, so it is declared where it outlives the
    // renders that use the file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(picture.save(path));
    const CIImagePtr fromFile = CIImage::imageWithContentsOfURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(fromFile);

    const auto context = CIContext::contextWithOptions();
    for (const CIImagePtr& source : {image, fromFile}) {
        const CGImageRef out = context->createCGImage(source, source->extent());
        ASSERT_TRUE(out);
        const std::uint8_t* p = CGImageGetDataPointer(out);
        for (int row = 0; row < 3; ++row)
            for (int x = 0; x < 5; ++x) {
                // Rows are reached by the image's own stride, which may be longer than 5 × 4
                // bytes.
                const std::uint8_t* px = p + row * CGImageGetBytesPerRow(out) + x * 4;
                EXPECT_EQ(px[0], 50 * x);
                EXPECT_EQ(px[1], 100 * row); // first row of the file is the top
                EXPECT_EQ(px[3], 255);
            }
    }
    // A file without a disparity map has no disparity image.
    EXPECT_EQ(CIImage::imageWithData(png, {{kCIImageAuxiliaryDisparity, true}}), nullptr);
}

TEST(CIImageSources, SamplersFilterNearestOrLinear)
{
    const CIImagePtr ramp = citest::floatImage(4, 1, [](int x, int) { return Pixel{float(x), 0, 0, 1}; });
    // The string holds a signature with an empty body, so the values checked below do not come
    // from its text.
    const auto box = CIKernel::kernelWithString(QStringLiteral("kernel vec4 testBox(sampler s) {}"));
    ASSERT_TRUE(box);
    const auto context = citest::plainContext();
    const auto sampleAt = CIKernel::kernelWithString(QStringLiteral("kernel vec4 testSampleAt(sampler s, vec2 o) {}"));
    ASSERT_TRUE(sampleAt);
    for (bool nearest : {true, false}) {
        const auto sampler = CISampler::samplerWithImage(
            ramp, {{kCISamplerFilterMode, nearest ? kCISamplerFilterNearest : kCISamplerFilterLinear}});
        EXPECT_TRUE(CGRectEqualToRect(sampler->definition(), ramp->extent()));
        // Three columns, not four: a linear read at column 3 would need column 4, outside the
        // ramp. The region grows by one pixel so that the right-hand neighbour is available.
        const CIImagePtr out = sampleAt->applyWithExtent(
            CGRectMake(0, 0, 3, 1), [](int, CGRect r) { return CGRectInset(r, -1, -1); },
            {variantFromObject(sampler), variantFromObject(CIVector::vectorWithX(0.25, 0))});
        ASSERT_TRUE(out);
        const auto r = citest::renderFloat(*context, out, CGRectMake(0, 0, 3, 1));
        // With an offset of 0.25, linear reading at column 1 gives 0.75 × 1 + 0.25 × 2 = 1.25,
        // while nearest stays at 1.
        for (int x = 0; x < 3; ++x)
            EXPECT_FLOAT_EQ(r.at(x, 0)[0], nearest ? float(x) : x + 0.25f) << nearest;
    }
    // Clamping samplers read the edge beyond the image.
    const auto clamped = CISampler::samplerWithImage(ramp, {{kCISamplerWrapMode, kCISamplerWrapClamp}});
    // The output starts three columns left of the ramp, so even the grown region around column -3
    // (-4 to -2) misses the image.
    const CIImagePtr out = box->applyWithExtent(CGRectMake(-3, 0, 2, 1), [](int, CGRect r) { return CGRectInset(r, -1, -1); },
                                                {variantFromObject(clamped)});
    ASSERT_TRUE(out);
    const auto r = citest::renderFloat(*context, out, CGRectMake(-3, 0, 2, 1));
    // Red is 0 both in the ramp's first pixel and in transparent space; the alpha check that
    // follows tells the two apart.
    EXPECT_FLOAT_EQ(r.at(-3, 0)[0], 0.f);
    EXPECT_FLOAT_EQ(r.at(-3, 0)[3], 1.f); // every neighbour is the clamped edge pixel
}
