// Filters whose mathematics the platform does not publish: checked by their properties.

#include "CoreImageTestSupport.h"

#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIVector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using citest::Pixel;

namespace {

CIImagePtr applied(const QString& name, const CIImagePtr& image, const QVariantMap& inputs)
{
    CIFilterPtr filter = CIFilter::filterWithName(name);
    filter->setValue(variantFromObject(image), kCIInputImageKey);
    for (auto it = inputs.begin(); it != inputs.end(); ++it)
        EXPECT_TRUE(filter->setValue(it.value(), it.key())) << qPrintable(it.key());
    return filter->outputImage();
}

citest::Rendered render(const CIImagePtr& image, QVariantMap options = {})
{
    const CIContextPtr context = citest::plainContext(options);
    return citest::renderFloat(*context, image, image->extent());
}

float grey(float v) { return v; }

} // namespace

TEST(LocalFilters, HighlightShadowLiftsShadowsLowersHighlightsKeepsMidGrey)
{
    // Three wide bands: dark, mid-grey, bright (linear values).
    const CIImagePtr image = citest::floatImage(300, 40, [](int x, int) {
        const float v = x < 100 ? 0.02f : x < 200 ? 0.18f : 0.8f;
        return Pixel{v, v, v, 1.f};
    });
    const CIImagePtr out = applied(QStringLiteral("CIHighlightShadowAdjust"), image,
                                   {{"inputShadowAmount", 1.0}, {"inputHighlightAmount", 0.3}});
    ASSERT_NE(out, image);
    const citest::Rendered r = render(out);
    EXPECT_GT(r.at(30, 20)[0], 0.02f * 1.5f);   // shadows rise
    EXPECT_LT(r.at(270, 20)[0], 0.8f * 0.9f);   // highlights fall
    EXPECT_NEAR(r.at(150, 20)[0], 0.18f, 0.18f * 0.02f); // mid-grey nearly unchanged
    EXPECT_NEAR(r.at(30, 20)[0], r.at(30, 20)[1], 1e-6f); // grey stays grey

    // Local, not a global curve: the same dark value inside a bright surround barely moves.
    const CIImagePtr island = citest::floatImage(120, 120, [](int x, int y) {
        const bool centre = std::abs(x - 60) < 3 && std::abs(y - 60) < 3;
        const float v = centre ? 0.02f : 0.5f;
        return Pixel{v, v, v, 1.f};
    });
    const citest::Rendered ri = render(applied(QStringLiteral("CIHighlightShadowAdjust"), island, {{"inputShadowAmount", 1.0}}));
    EXPECT_LT(ri.at(60, 60)[0] - 0.02f, (r.at(30, 20)[0] - 0.02f) * 0.5f);
}

TEST(LocalFilters, VibranceMovesMutedColoursMoreThanSaturatedOnes)
{
    auto chromaRatio = [](Pixel in, double amount) {
        const CIImagePtr image = citest::floatImage(2, 2, [in](int, int) { return in; });
        const Pixel out = render(applied(QStringLiteral("CIVibrance"), image, {{"inputAmount", amount}})).at(0, 0);
        return (out[0] - out[2]) / (in[0] - in[2]);
    };
    const Pixel muted{0.45f, 0.4f, 0.35f, 1.f}, saturated{0.9f, 0.2f, 0.05f, 1.f};
    EXPECT_GT(chromaRatio(muted, 0.8), chromaRatio(saturated, 0.8));
    EXPECT_GT(chromaRatio(saturated, 0.8), 1.0);
    EXPECT_LT(chromaRatio(muted, -0.8), 1.0); // negative amounts mute
    // Grey is untouched.
    const CIImagePtr g = citest::floatImage(2, 2, [](int, int) { return Pixel{0.3f, 0.3f, 0.3f, 1.f}; });
    EXPECT_NEAR(render(applied(QStringLiteral("CIVibrance"), g, {{"inputAmount", 1.0}})).at(0, 0)[1], 0.3f, 1e-6f);
}

// Sharpening: more contrast at an edge, nothing in flat areas, for small and large radii.
TEST(LocalFilters, SharpeningRaisesEdgeContrastAndKeepsFlatFields)
{
    const int w = 400, h = 64;
    const CIImagePtr edge = citest::floatImage(w, h, [](int x, int) {
        const float v = x < 200 ? 0.2f : 0.6f;
        return Pixel{v, v, v, 1.f};
    });
    const CIImagePtr flat = citest::floatImage(w, h, [](int, int) { return Pixel{0.3f, 0.4f, 0.5f, 1.f}; });
    struct Case {
        const char* filter;
        QVariantMap inputs;
        int reach; // pixels from the edge where the overshoot shows
    };
    const Case cases[] = {{"CIUnsharpMask", {{"inputRadius", 2.5}, {"inputIntensity", 1.0}}, 2},
                          {"CIUnsharpMask", {{"inputRadius", 60.0}, {"inputIntensity", 0.5}}, 30},
                          {"CISharpenLuminance", {{"inputSharpness", 1.0}, {"inputRadius", 1.69}}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const citest::Rendered r = render(applied(QString::fromLatin1(c.filter), edge, c.inputs));
        EXPECT_LT(r.at(200 - c.reach, 32)[0], grey(0.2f) - 0.005f);
        EXPECT_GT(r.at(199 + c.reach, 32)[0], grey(0.6f) + 0.005f);
        EXPECT_NEAR(r.at(0, 0)[0], 0.2f, 1e-4f); // edges of the image are not darkened
        const citest::Rendered f = render(applied(QString::fromLatin1(c.filter), flat, c.inputs));
        for (int x : {0, 17, 200, 399})
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_NEAR(f.at(x, 10)[ch], (Pixel{0.3f, 0.4f, 0.5f, 1.f})[ch], 1e-5f) << x;
    }
}

// The large-radius blur is computed on a reduced copy; tiling, threads and caching must
// not change the result.
TEST(LocalFilters, LargeRadiusResultDoesNotDependOnTiling)
{
    const CIImagePtr image = citest::floatImage(700, 300, [](int x, int y) {
        const float v = 0.5f + 0.4f * std::sin(x * 0.05f) * std::cos(y * 0.07f);
        return Pixel{v, v * 0.8f, 0.3f, 1.f};
    });
    const CIImagePtr out = applied(QStringLiteral("CIUnsharpMask"), image, {{"inputRadius", 60.0}, {"inputIntensity", 1.0}});
    const citest::Rendered one = render(out, {{kCIContextLumoraTileSize, 0}, {kCIContextLumoraThreadCount, 1}});
    const citest::Rendered tiled = render(out, {{kCIContextLumoraTileSize, 37}, {kCIContextCacheIntermediates, false}});
    const citest::Rendered cached = render(out, {{kCIContextLumoraTileSize, 100}});
    float worst = 0.f;
    for (std::size_t i = 0; i < one.data.size(); ++i)
        worst = std::max({worst, std::fabs(one.data[i] - tiled.data[i]), std::fabs(one.data[i] - cached.data[i])});
    EXPECT_LT(worst, 1e-5f);

    // Against a direct Gaussian of σ = 60 at one pixel: the unsharp result's blur term.
    const int px = 350, py = 150;
    double sum = 0, weight = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 700; ++x) {
            const int cx = std::clamp(x, 0, 699), cy = std::clamp(y, 0, 299);
            const double wgt = std::exp(-((x - px) * (x - px) + (y - py) * (y - py)) / (2.0 * 3600.0));
            sum += wgt * (0.5 + 0.4 * std::sin(cx * 0.05) * std::cos(cy * 0.07));
            weight += wgt;
        }
    // The window is inside the image to within 2.5σ vertically, so edge handling matters
    // little here; compare blur = 2·input − output.
    const double input = 0.5 + 0.4 * std::sin(px * 0.05) * std::cos(py * 0.07);
    const double blur = 2 * input - one.at(px, py)[0];
    EXPECT_NEAR(blur, sum / weight, 0.02);
}
