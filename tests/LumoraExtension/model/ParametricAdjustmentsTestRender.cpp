/*
 * Renders a small photo through the filters of the adjustments and checks the direction of each
 * change, not exact pixels. The fixture decodes and shrinks the photo once; apply chains a filter
 * list onto it, and stats renders the result to floats and reduces it to a few figures that the
 * tests compare with those of the untouched photo. Crops are checked by size and opaque corners,
 * the vignette by how bright the corners are against the centre.
 */
#include "LumoraExtension/model/BasicsAdjustment.h"
#include "LumoraExtension/model/BlackAndWhiteAdjustment.h"
#include "LumoraExtension/model/ChannelMixerAdjustment.h"
#include "LumoraExtension/model/ChromaticAberrationAdjustment.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/DepthAdjustment.h"
#include "LumoraExtension/model/EnhanceAdjustment.h"
#include "LumoraExtension/model/SharpenAdjustment.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/model/VignetteAdjustment.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Statistics of a render: mean luma, its spread, mean chroma and mean absolute difference
// between horizontal neighbours (fine detail).
// The whole pixels inside a rectangle (a straightened crop need not fall on pixel edges).
CGRect whole(CGRect r)
{
    // Rounds inward: a span from 3.2 to 13.7 becomes 4 to 13, 9 pixels wide. The 1e-6 keeps an
    // edge such as 10.0000001 from losing a whole pixel.
    const double x0 = std::ceil(r.origin.x - 1e-6), y0 = std::ceil(r.origin.y - 1e-6);
    return CGRectMake(x0, y0, std::floor(r.origin.x + r.size.width + 1e-6) - x0,
                      std::floor(r.origin.y + r.size.height + 1e-6) - y0);
}

struct Stats {
    int width = 0, height = 0;
    double luma = 0, spread = 0, chroma = 0, detail = 0, cornerLuma = 0, centreLuma = 0;
};

class ParametricRender : public testing::Test {
protected:
    void SetUp() override
    {
        m_context = CIContext::contextWithOptions({});
        // The photo is decoded and shrunk once; the directions of change do not depend on size.
        static CIImagePtr small;
        // The static outlives the fixture object, which is built anew for each test, so later
        // tests in the same process reuse the pixels.
        if (!small) {
            LUMORA_REQUIRE_FIXTURE(path, "jpeg/sony-a6000.jpg");
            const CIImagePtr photo = CIImage::imageWithContentsOfURL(QUrl::fromLocalFile(path));
            ASSERT_TRUE(photo);
            const CGRect extent = photo->extent();
            ASSERT_GT(extent.size.width, 0);
            const double scale = 240.0 / std::max(extent.size.width, extent.size.height);
            const CIImagePtr scaled = photo->imageByApplyingTransform(CGAffineTransformMakeScale(scale, scale));
            const CGRect e = scaled->extent();
            // Subtracting one keeps the rectangle inside after its origin is rounded up. With
            // origin 0.3 and width 239.2 the image ends at 239.5; the result runs from 1 to 239,
            // while a width of 239 would reach 240, past the edge.
            const CGRect inside = CGRectMake(std::ceil(e.origin.x), std::ceil(e.origin.y),
                                             std::floor(e.size.width) - 1, std::floor(e.size.height) - 1);
            const int w = static_cast<int>(inside.size.width), h = static_cast<int>(inside.size.height);
            // Four floats of 4 bytes make 16 bytes a pixel, with no padding between rows; render
            // and imageWithBitmapData must be given the same row length.
            QByteArray data(w * h * 16, Qt::Uninitialized);
            ASSERT_TRUE(m_context->render(scaled, data.data(), w * 16, inside, kCIFormatRGBAf, nullptr));
            small = CIImage::imageWithBitmapData(data, static_cast<std::size_t>(w) * 16, CGSizeMake(w, h),
                                                 kCIFormatRGBAf, nullptr);
        }
        LUMORA_REQUIRE_FIXTURE(present, "jpeg/sony-a6000.jpg");
        m_image = small;
    }

    // The input is cleared after outputImage, not before, so the filter has its image while the
    // result is built and does not hold on to it afterwards. An empty list returns m_image itself.
    CIImagePtr apply(const QList<CIFilterPtr>& filters) const
    {
        CIImagePtr image = m_image;
        for (const CIFilterPtr& filter : filters) {
            filter->setValue(variantFromObject(image), kCIInputImageKey);
            image = filter->outputImage();
            filter->setValue(QVariant(), kCIInputImageKey);
        }
        return image;
    }

    Stats stats(const CIImagePtr& image) const
    {
        Stats s;
        const CGRect extent = whole(image->extent());
        s.width = static_cast<int>(extent.size.width);
        s.height = static_cast<int>(extent.size.height);
        std::vector<float> px(static_cast<std::size_t>(s.width) * s.height * 4);
        EXPECT_TRUE(m_context->render(image, px.data(), s.width * 16, extent, kCIFormatRGBAf, nullptr));
        const auto luma = [&](int x, int y) {
            const float* p = px.data() + (static_cast<std::size_t>(y) * s.width + x) * 4;
            return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
        };
        double sum = 0, sum2 = 0, chroma = 0, detail = 0, corner = 0, centre = 0;
        int corners = 0, centres = 0;
        const int n = s.width * s.height;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const float* p = px.data() + (static_cast<std::size_t>(y) * s.width + x) * 4;
                const double l = luma(x, y);
                sum += l;
                sum2 += l * l;
                // Largest minus smallest channel: 0 for grey, 0.3 for (0.6, 0.5, 0.3).
                chroma += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
                if (x > 0)
                    detail += std::abs(l - luma(x - 1, y));
                // Distances from the centre as fractions of the size, from 0 to 0.5. At width 240
                // a corner pixel needs x below 24 or above 216 and a matching limit in y, so the
                // middles of the edges count in neither region.
                const double dx = std::abs(x - s.width / 2.0) / s.width, dy = std::abs(y - s.height / 2.0) / s.height;
                if (dx > 0.4 && dy > 0.4) {
                    corner += l;
                    ++corners;
                } else if (dx < 0.1 && dy < 0.1) {
                    centre += l;
                    ++centres;
                }
            }
        s.luma = sum / n;
        // Mean of the squares less the square of the mean. For a flat image rounding can push this
        // just under zero, and the square root would then be not-a-number.
        s.spread = std::sqrt(std::max(0.0, sum2 / n - s.luma * s.luma));
        s.chroma = chroma / n;
        // The first column has no left neighbour but still counts in n, so the figure is slightly
        // low and is best compared between renders of equal width.
        s.detail = detail / n;
        s.cornerLuma = corners ? corner / corners : 0;
        s.centreLuma = centres ? centre / centres : 0;
        return s;
    }

    CIImagePtr m_image;
    CIContextPtr m_context;
};

TEST_F(ParametricRender, DefaultsLeaveThePhotoAlone)
{
    const QList<AdjustmentPtr> adjustments{std::make_shared<ToneAdjustment>(), std::make_shared<BasicsAdjustment>(),
                                           std::make_shared<EnhanceAdjustment>(), std::make_shared<SharpenAdjustment>(),
                                           std::make_shared<DepthAdjustment>(), std::make_shared<VignetteAdjustment>()};
    const QList<AdjustmentPtr> colour{std::make_shared<ChannelMixerAdjustment>(),
                                      std::make_shared<ChromaticAberrationAdjustment>()};
    for (const AdjustmentPtr& adjustment : adjustments + colour) {
        // Switched on, so that an empty list comes from the neutral values and not from the
        // adjustment being off.
        adjustment->setApplied(true);
        EXPECT_TRUE(adjustment->configuredFiltersForImage(m_image, false, false, 1.0).isEmpty());
        EXPECT_TRUE(adjustment->configuredLinearFilters().isEmpty());
        EXPECT_TRUE(adjustment->configuredPostCropFilters(m_image, false, 1.0, m_image->extent()).isEmpty());
    }
    EXPECT_TRUE(std::make_shared<DepthAdjustment>()->configuredBGFilters().isEmpty());
}

TEST_F(ParametricRender, DirectionOfEachChange)
{
    const Stats base = stats(m_image);
    // The bounds below need a photo with some light and colour: on a black one, for example, luma
    // could not fall by 0.02.
    ASSERT_GT(base.luma, 0.05);
    ASSERT_GT(base.chroma, 0.01);
    // This test makes no call to setApplied, so the values alone must bring the filters.
    const auto render = [&](const Adjustment& a) { return stats(apply(a.configuredFiltersForImage(m_image, false, false, 1.0))); };

    BasicsAdjustment basics;
    basics.setBrightness(1.3);
    EXPECT_GT(render(basics).luma, base.luma + 0.02) << "brighter";
    basics.setBrightness(0.7);
    EXPECT_LT(render(basics).luma, base.luma - 0.02) << "darker";

    BasicsAdjustment contrast;
    contrast.setContrast(3.0);
    EXPECT_GT(render(contrast).spread, base.spread * 1.05) << "more contrast";

    BasicsAdjustment grey;
    grey.setSaturation(0.0);
    EXPECT_LT(render(grey).chroma, 0.002) << "grey";
    BasicsAdjustment vivid;
    vivid.setVibrancy(1.0);
    EXPECT_GT(render(vivid).chroma, base.chroma * 1.05) << "more vivid";

    ToneAdjustment tone;
    tone.setShadows(1.0);
    const Stats lifted = render(tone);
    EXPECT_GT(lifted.luma, base.luma) << "shadows lifted";
    // The linear list wraps the same filter in a gamma round trip: in the linear domain
    // it must lift the shadows too.
    EXPECT_GT(stats(apply(tone.configuredLinearFilters())).luma, base.luma);

    SharpenAdjustment sharpen;
    sharpen.setSharpen(2.0);
    EXPECT_GT(render(sharpen).detail, base.detail * 1.05) << "sharper";

    EnhanceAdjustment definition;
    definition.setDefinition(3.0);
    EXPECT_GT(render(definition).spread, base.spread * 1.02) << "more local contrast";

    // Less green into the green channel: the mean pixel leans away from green.
    ChannelMixerAdjustment mixer;
    // For a neutral pixel, half the green would leave 1 - 0.7152 / 2 = 0.64 of the luma, so the
    // bound of 0.8 leaves room for other colours.
    mixer.setGreenChannel_green(0.5);
    EXPECT_LT(render(mixer).luma, base.luma * 0.8) << "green halved";
    ChannelMixerAdjustment lifted2;
    // The same bias on three channels would raise luma by 0.2, as the luma weights add up to 1;
    // the check asks for half of that.
    lifted2.setRedChannel_bias(0.2);
    lifted2.setGreenChannel_bias(0.2);
    lifted2.setBlueChannel_bias(0.2);
    EXPECT_GT(render(lifted2).luma, base.luma + 0.1) << "bias lifts";

    // At its defaults the black and white adjustment still converts to grey.
    EXPECT_LT(render(BlackAndWhiteAdjustment()).chroma, 0.01) << "grey";

    EnhanceAdjustment lighten;
    lighten.setLighten(1.0);
    EXPECT_GT(render(lighten).luma, base.luma) << "lighter";
    EnhanceAdjustment deepen;
    deepen.setDeepen(1.0);
    EXPECT_LT(render(deepen).luma, base.luma) << "deeper";

    ToneAdjustment recovery;
    recovery.setRecovery(1.0);
    EXPECT_LE(render(recovery).luma, base.luma + 1e-6) << "highlights recovered, never brightened";

    DepthAdjustment depth;
    depth.setExposure(1.0);
    EXPECT_GT(stats(apply(depth.configuredSubjectFilters())).luma, base.luma * 1.3) << "subject brighter";
}

TEST_F(ParametricRender, CropGivesTheCroppedSize)
{
    CropAdjustment crop;
    crop.setApplied(true);
    crop.setCropRect(CGRectMake(10, 20, 100, 80));
    const Stats cropped = stats(apply(crop.configuredFiltersForImage(m_image, false, false, 1.0)));
    EXPECT_EQ(cropped.width, 100);
    EXPECT_EQ(cropped.height, 80);

    CropAdjustment straighten;
    straighten.setApplied(true);
    straighten.setStraightenAngle(6);
    const Stats turned = stats(apply(straighten.configuredFiltersForImage(m_image, false, false, 1.0)));
    const CGRect extent = m_image->extent();
    EXPECT_LT(turned.width, extent.size.width);
    EXPECT_LT(turned.height, extent.size.height);
    // At 6 degrees the largest upright rectangle of the same shape keeps about 0.87 of each side
    // of a 3:2 photo, so 0.7 catches a crop that is much too small.
    EXPECT_GT(turned.width, extent.size.width * 0.7);
    // The centred crop of the filled part has no transparent corners.
    std::vector<float> px(static_cast<std::size_t>(turned.width) * turned.height * 4);
    const CIImagePtr image = apply(straighten.configuredFiltersForImage(m_image, false, false, 1.0));
    // The buffer was sized from stats, which also rounds the extent with whole, so the rectangle
    // has to be rounded the same way to fit.
    ASSERT_TRUE(m_context->render(image, px.data(), turned.width * 16, whole(image->extent()), kCIFormatRGBAf, nullptr));
    // First and last pixel, two opposite corners of the crop; offset 3 is alpha.
    for (const std::size_t i : {std::size_t{0}, px.size() / 4 - 1})
        EXPECT_GT(px[i * 4 + 3], 0.99f) << "corner " << i;
}

TEST_F(ParametricRender, VignetteDarkensTheCornersOfTheCroppedImage)
{
    // The crop takes a quarter of the photo, so the photo's centre sits at a corner of the crop. A
    // vignette centred on the whole photo would leave that corner bright, which is why the extent
    // of the crop is passed on below.
    const CGRect extent = m_image->extent();
    const CIImagePtr cropped = m_image->imageByCroppingToRect(CGRectMake(0, 0, std::floor(extent.size.width / 2),
                                                                         std::floor(extent.size.height / 2)));
    // Dividing by the centre takes out a change in overall brightness: a ratio of 0.6 before must
    // fall below 0.54.
    const auto relative = [](const Stats& s) { return s.cornerLuma / s.centreLuma; };
    const auto before = stats(cropped);

    VignetteAdjustment vignette;
    vignette.setAmount(1.0);
    const auto post = [&](const VignetteAdjustment& v) {
        CIImagePtr image = cropped;
        for (const CIFilterPtr& filter : v.configuredPostCropFilters(cropped, false, 1.0, cropped->extent())) {
            filter->setValue(variantFromObject(image), kCIInputImageKey);
            image = filter->outputImage();
        }
        return stats(image);
    };
    const Stats darkened = post(vignette);
    EXPECT_EQ(darkened.width, before.width) << "the cropped size stays";
    EXPECT_EQ(darkened.height, before.height);
    EXPECT_LT(relative(darkened), relative(before) * 0.9);
    EXPECT_NEAR(darkened.centreLuma, before.centreLuma, 0.02 + before.centreLuma * 0.1);

    vignette.setAmount(-1.0);
    EXPECT_GT(relative(post(vignette)), relative(before) * 1.05) << "a negative amount lightens";
}

} // namespace
