// Downscaled renders of ordinary JPEGs decode them at a fraction of their size: the result must
// look the same as resampling the whole decode, keep its exact extent, and stay the whole
// decode at full size and wherever the fraction would not divide the picture evenly.
#include "CoreImageTestSupport.h"

#include "platform/coreimage/CIRAWFilter.h"
#include "tests/support/Fixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Photo-like content: smooth gradients, gratings up to fine detail, and hard-edged blocks.
QByteArray testJPEG(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double gx = double(x) / width, gy = double(y) / height;
            const double grating = 0.5 + 0.5 * std::sin(x * (0.02 + 0.4 * gy)) * std::cos(y * 0.05);
            int r = int(255 * (0.6 * gx + 0.4 * grating));
            int g = int(255 * (0.5 * gy + 0.3 * grating + 0.2 * gx));
            int b = int(255 * (0.7 * (1 - gx) * gy + 0.3 * grating));
            if (((x / 97) + (y / 61)) % 5 == 0)
                r = 250, g = 240, b = 20;
            picture.setPixel(x, y, qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255)));
        }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 92);
    return jpeg;
}

// The whole decode resampled, as the filter renders it without a reduced decode.
CIImagePtr resampledWhole(const QByteArray& jpeg, double scale)
{
    CIFilterPtr lanczos = CIFilter::filterWithName(QStringLiteral("CILanczosScaleTransform"));
    lanczos->setValue(variantFromObject(CIImage::imageWithData(jpeg)), kCIInputImageKey);
    lanczos->setValue(scale, kCIInputScaleKey);
    lanczos->setValue(1.0, kCIInputAspectRatioKey);
    return lanczos->outputImage();
}

double toScreen(float linear) { return 255.0 * std::pow(std::clamp(double(linear), 0.0, 1.0), 1 / 2.2); }

struct Difference {
    double mean = 0; // in 8-bit screen levels
    double psnr = 0; // dB over 8-bit screen values
};

Difference screenDifference(const citest::Rendered& a, const citest::Rendered& b)
{
    double sum = 0, squares = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.data.size(); ++i)
        if (i % 4 != 3) {
            const double v = std::abs(toScreen(a.data[i]) - toScreen(b.data[i]));
            sum += v;
            squares += v * v;
            ++count;
        }
    return {sum / double(count), 10 * std::log10(255.0 * 255.0 * double(count) / std::max(squares, 1e-9))};
}

// The filter's render at `scale`, beside the whole decode resampled.
Difference reducedAgainstWhole(const QByteArray& jpeg, double scale, std::size_t wholePixels)
{
    CIFilterPtr filter = CIRAWFilter::filterWithImageData(jpeg);
    if (!filter) {
        ADD_FAILURE() << "no filter";
        return {};
    }
    filter->setValue(scale, kCIInputScaleFactorKey);
    const CIImagePtr reduced = filter->outputImage();
    const CIImagePtr whole = resampledWhole(jpeg, scale);
    if (!reduced || !whole || !CGRectEqualToRect(reduced->extent(), whole->extent())) {
        ADD_FAILURE() << "the extents differ";
        return {};
    }
    auto context = citest::plainContext();
    const auto ours = citest::renderFloat(*context, reduced, reduced->extent());
    // The context keeps the decoded source it read: never the full-size one here.
    EXPECT_LT(context->cachedBytes(), 16u * wholePixels);
    return screenDifference(ours, citest::renderFloat(*citest::plainContext(), whole, whole->extent()));
}

TEST(ReducedJPEGDecode, ScreenSizesLookLikeTheWholeDecodeResampledAndHoldLessThanIt)
{
    // Hard saturated edges over gratings are the worst case: the two filters ring differently
    // there. 0.4 reads the half-size decode, 0.2 and 0.1 the quarter.
    const QByteArray jpeg = testJPEG(1600, 1200);
    for (double scale : {0.4, 0.2, 0.1}) {
        SCOPED_TRACE(scale);
        const Difference d = reducedAgainstWhole(jpeg, scale, 1600u * 1200u);
        EXPECT_LT(d.mean, 2.0);
        EXPECT_GT(d.psnr, 36.0);
    }
}

TEST(ReducedJPEGDecode, ARealPhotoFittedToAScreenIsTheSameToTheEye)
{
    LUMORA_REQUIRE_FIXTURE(path, "jpeg/sony-a6000.jpg");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // 6000 × 4000 fitted to a 2560 × 1600 screen.
    const Difference d = reducedAgainstWhole(file.readAll(), 0.4, 6000u * 4000u);
    // Under a level on average, above 40 dB: no difference a viewer sees at this size.
    EXPECT_LT(d.mean, 1.0);
    EXPECT_GT(d.psnr, 40.0);
}

TEST(ReducedJPEGDecode, FullSizeAndUnevenSizesReadTheWholeDecode)
{
    struct Case {
        int width, height;
        double scale;
    };
    // Full size; then odd sizes, which no fraction divides and a reduced decode would round.
    for (const Case& c : {Case{1600, 1200, 1.0}, Case{1601, 1201, 0.4}, Case{1603, 1199, 0.2}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.scale);
        const QByteArray jpeg = testJPEG(c.width, c.height);
        CIFilterPtr filter = CIRAWFilter::filterWithImageData(jpeg);
        ASSERT_TRUE(filter);
        filter->setValue(c.scale, kCIInputScaleFactorKey);
        const CIImagePtr ours = filter->outputImage();
        const CIImagePtr whole = c.scale < 1.0 ? resampledWhole(jpeg, c.scale) : CIImage::imageWithData(jpeg);
        ASSERT_TRUE(ours && whole);
        ASSERT_TRUE(CGRectEqualToRect(ours->extent(), whole->extent()));
        const auto a = citest::renderFloat(*citest::plainContext(), ours, ours->extent());
        const auto b = citest::renderFloat(*citest::plainContext(), whole, whole->extent());
        float worst = 0;
        for (std::size_t i = 0; i < a.data.size(); ++i)
            worst = std::max(worst, std::abs(a.data[i] - b.data[i]));
        EXPECT_LT(worst, 1e-5f);
    }
}

} // namespace
