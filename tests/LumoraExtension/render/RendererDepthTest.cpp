#include "LumoraExtension/model/DepthAdjustment.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "RendererTestSupport.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using rendertest::modelFor;
using rendertest::renderFloats;

constexpr int kMapWidth = 40, kMapHeight = 30;

// The ramp map, landscape or turned.
CIImagePtr rampDisparityMap(bool portrait = false)
{
    return portrait ? rendertest::rampDisparityMap(kMapHeight, kMapWidth) : rendertest::rampDisparityMap(kMapWidth, kMapHeight);
}

// The normalised ramp at an output column of a map enlarged twofold.
double expectedMask(int column) { return ((column + 0.5) / 2.0 - 0.5) / (kMapWidth - 1); }

class RendererDepth : public testing::Test {
protected:
    void open(int width, int height)
    {
        const QUrl url = rendertest::writePNG(m_dir, QStringLiteral("photo.png"), width, height,
                                              [](int, int) { return QColor(128, 128, 128); });
        m_renderer = std::make_unique<macOSRenderer>(modelFor(url), url, QByteArray(), QString(), false, false);
    }

    CIImagePtr render(const EditModelPtr& model)
    {
        const CIImagePtr linear = m_renderer->_imageWithLinearFiltersApplied(
            model, CGSizeMake(80, 60), false, nullptr, m_renderer->renderQueueRAWFilter(), 1.0, false);
        return m_renderer->_image(linear, model, CGSizeMake(80, 60), false, nullptr, false, 1.0, false, false);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<macOSRenderer> m_renderer;
};

TEST_F(RendererDepth, PhotosWithoutAMapPassDepthOver)
{
    open(80, 60);
    EXPECT_FALSE(m_renderer->canApplyDepth());
    EXPECT_EQ(m_renderer->upsampledDisparityImage(), nullptr);

    auto depth = std::make_shared<DepthAdjustment>();
    depth->setApplied(true);
    depth->setExposure(1.0);
    const EditModelPtr model = modelFor(QUrl());
    model->setAdjustments({model->rftAdjustment(), depth});
    m_renderer->setHotPixelsMultichannelMode(6);
    const std::vector<float> plain = renderFloats(render(modelFor(QUrl())), CGRectMake(5, 5, 1, 1));
    // Without a map the foreground filters run over the whole photo.
    const std::vector<float> edited = renderFloats(render(model), CGRectMake(5, 5, 1, 1));
    EXPECT_NEAR(edited[1], 2 * plain[1], 1e-3);
}

TEST_F(RendererDepth, RealHEICWithoutDisparity)
{
    LUMORA_REQUIRE_FIXTURE(path, "heic/example.heic");
    const QUrl url = QUrl::fromLocalFile(path);
    macOSRenderer renderer(modelFor(url), url, QByteArray(), QString(), false, false);
    EXPECT_GT(renderer.imageExtent().size.width, 0);
    EXPECT_FALSE(renderer.canApplyDepth());
}

TEST_F(RendererDepth, MapIsNormalisedAndSizedToThePhoto)
{
    struct Case {
        int photoWidth, photoHeight;
        bool portraitMap;
        CGSize expectedSize; // in the map's own orientation
    };
    const Case cases[] = {
        {80, 60, false, {80, 60}},
        // A portrait photo whose map is stored landscape: scaled by photo width / map height
        // and cropped to the photo's extent turned.
        {60, 80, false, {80, 60}},
        {80, 60, true, {60, 80}},
    };
    for (const Case& c : cases) {
        open(c.photoWidth, c.photoHeight);
        m_renderer->prepareDisparityMap(rampDisparityMap(c.portraitMap));
        ASSERT_TRUE(m_renderer->canApplyDepth());
        const CIImagePtr map = m_renderer->upsampledDisparityImage();
        ASSERT_NE(map, nullptr);
        EXPECT_TRUE(CGSizeEqualToSize(map->extent().size, c.expectedSize))
            << map->extent().size.width << "x" << map->extent().size.height;
    }
    // An export renderer has no main-thread filter; its render source gives the size, so
    // exports keep the effect.
    const QUrl url = rendertest::writeGreyPNG(m_dir, 80, 60);
    macOSRenderer exporter(modelFor(url), url, QByteArray(), QString(), true, true);
    exporter.prepareDisparityMap(rampDisparityMap());
    ASSERT_TRUE(exporter.canApplyDepth());
    EXPECT_TRUE(CGSizeEqualToSize(exporter.upsampledDisparityImage()->extent().size, CGSizeMake(80, 60)));

    // Grey and normalised to 0..1.
    open(80, 60);
    m_renderer->prepareDisparityMap(rampDisparityMap());
    const std::vector<float> row = renderFloats(m_renderer->upsampledDisparityImage(), CGRectMake(0, 30, 80, 1));
    for (int x : {8, 40, 70}) {
        EXPECT_NEAR(row[x * 4], expectedMask(x), 0.02) << x;
        EXPECT_EQ(row[x * 4 + 1], row[x * 4]);
        EXPECT_EQ(row[x * 4 + 2], row[x * 4]);
    }
    // Each render turns the map by the model's orientation.
    const EditModelPtr turned = modelFor(QUrl());
    turned->setTiffOrientation(6);
    EXPECT_TRUE(CGSizeEqualToSize(
        m_renderer->disparityImage(m_renderer->upsampledDisparityImage(), 0.5, turned)->extent().size, CGSizeMake(30, 40)));
}

TEST_F(RendererDepth, ForegroundAndBackgroundBlendThroughTheMask)
{
    open(80, 60);
    m_renderer->prepareDisparityMap(rampDisparityMap());
    const CIImagePtr photo = render(modelFor(QUrl()));
    const std::vector<float> input = renderFloats(photo, CGRectMake(0, 30, 80, 1));

    auto depth = std::make_shared<DepthAdjustment>();
    depth->setApplied(true);
    const EditModelPtr model = modelFor(QUrl());
    model->setAdjustments({model->rftAdjustment(), depth});

    // No filters on either side: only the tiny exposure step of the blur stage.
    std::vector<float> out = renderFloats(render(model), CGRectMake(0, 30, 80, 1));
    EXPECT_NEAR(out[40 * 4], input[40 * 4] * std::exp2(0.001), 1e-5);

    // Subject brighter by one stop, background through its own filters, mixed by the map
    // raised to the depth effect.
    depth->setExposure(1.0);
    depth->setBg_shadows(0.6);
    depth->setDepthEffect(2.0);
    out = renderFloats(render(model), CGRectMake(0, 30, 80, 1));
    CIImagePtr background = photo->imageByApplyingFilter(QStringLiteral("CIExposureAdjust"), {{kCIInputEVKey, 0.001}});
    for (const CIFilterPtr& filter : depth->configuredBGFilters()) {
        filter->setValue(variantFromObject(background), kCIInputImageKey);
        background = filter->outputImage();
    }
    const std::vector<float> bg = renderFloats(background, CGRectMake(0, 30, 80, 1));
    for (int x : {8, 40, 70}) {
        const double mask = std::pow(expectedMask(x), 2.0);
        const double fg = 2.0 * input[x * 4 + 1] * std::exp2(0.001);
        EXPECT_NEAR(out[x * 4 + 1], mask * fg + (1 - mask) * bg[x * 4 + 1], 0.01) << x;
    }
    EXPECT_GT(out[70 * 4 + 1], out[8 * 4 + 1]);

    // Mode 6 shows the shaped map, even for an adjustment that is not applied.
    depth->setApplied(false);
    depth->setExposure(0);
    depth->setBg_shadows(0);
    m_renderer->setHotPixelsMultichannelMode(6);
    out = renderFloats(render(model), CGRectMake(0, 30, 80, 1));
    for (int x : {8, 40, 70})
        EXPECT_NEAR(out[x * 4], std::pow(expectedMask(x), 2.0), 0.02) << x;
}

} // namespace
