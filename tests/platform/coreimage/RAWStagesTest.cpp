// What the RAW filter's detail stages keep between renders and how they are made: whole
// images made in pieces, the wide blur from block means, the stage cache under a slider
// move, and a screen-sized development against the full-size one scaled down.
#include "CoreImageTestSupport.h"

#include "platform/coreimage/CIFilters.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/coreimage/RAWDevelop.h"
#include "tests/support/SyntheticDNG.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

using namespace lumora::raw;
using lumora::test::SyntheticDNG;

namespace {

using citest::hashNoise;

std::vector<float> pixelsOf(const CIImagePtr& image, CGRect rect, const CIContextPtr& context = citest::plainContext())
{
    return citest::renderFloat(*context, image, rect).data;
}

double maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 1e9;
    double d = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        d = std::max(d, static_cast<double>(std::abs(a[i] - b[i])));
    return d;
}

// A colour scene with edges, a gradient and noise: something every stage changes.
SyntheticDNG scene(int w, int h)
{
    SyntheticDNG dng;
    dng.width = w;
    dng.height = h;
    dng.sample = [w, h](int x, int y, int plane) {
        const double gradient = 0.04 + 0.6 * x / double(w);
        const double blocks = 0.15 * (((x * 12) / w + (y * 8) / h) % 2);
        const double stripes = 0.05 * ((x / 3) % 2);
        return (gradient + blocks + stripes) * (0.7 + 0.15 * plane) * (1.0 + 0.04 * hashNoise(x, y));
    };
    return dng;
}

CIFilterPtr filterFor(const SyntheticDNG& dng)
{
    QString error;
    const QByteArray bytes = lumora::test::syntheticDNGBytes(dng, &error);
    EXPECT_FALSE(bytes.isEmpty()) << qPrintable(error);
    return bytes.isEmpty() ? nullptr : CIRAWFilter::filterWithImageData(bytes);
}

// Every input of the detail chain on.
void setAllStagesOn(const CIFilterPtr& filter)
{
    filter->setValue(0.5, kCIInputLuminanceNoiseReductionAmountKey);
    filter->setValue(0.5, kCIInputColorNoiseReductionAmountKey);
    filter->setValue(0.5, kCIInputNoiseReductionDetailAmountKey);
    filter->setValue(0.5, kCIInputNoiseReductionContrastAmountKey);
    filter->setValue(0.5, kCIInputNoiseReductionSharpnessAmountKey);
    filter->setValue(0.5, kCIInputMoireAmountKey);
    filter->setValue(0.5, kCIInputLocalToneMapAmountKey);
}

} // namespace

TEST(RAWStages, AWholeImageGivesItsInputsPixelsAnywhere)
{
    // Several pieces each way, so that renders cross the pieces' edges.
    const int w = 1100, h = 1060;
    const CIImagePtr image = citest::floatImage(w, h, [](int x, int y) {
        return citest::Pixel{static_cast<float>(hashNoise(x, y)), static_cast<float>(x) / 1100.f,
                             static_cast<float>(y) / 1060.f, 1.f};
    });
    const CGRect all = CGRectMake(0, 0, w, h);
    // Across the pieces' corner at (1024, 1024), and reaching past the image's edge.
    const CGRect part = CGRectMake(1000, 990, 60, 200);
    for (const bool kept : {true, false}) {
        const CIImagePtr whole = wholeImage(image, kept);
        ASSERT_TRUE(isWholeImage(whole));
        EXPECT_EQ(maxDifference(pixelsOf(whole, part), pixelsOf(image, part)), 0.0) << kept;
        EXPECT_EQ(maxDifference(pixelsOf(whole, all), pixelsOf(image, all)), 0.0) << kept;
    }

    // An unkept whole image gives its memory back once the one made from it is done, and is
    // made again when asked for once more: the pixels stay the same.
    const CIImagePtr first = wholeImage(applyMoireReduction(image, 0.6), false);
    const CIImagePtr second = wholeImage(applyNoiseReduction(first, 0.5, 0.5), true);
    const std::vector<float> once = pixelsOf(second, all);
    const std::uint64_t before = wholeImageProductions();
    EXPECT_EQ(maxDifference(pixelsOf(second, all), once), 0.0);
    EXPECT_EQ(wholeImageProductions(), before) << "a kept image is not made again";
    const std::vector<float> direct = pixelsOf(applyMoireReduction(image, 0.6), all);
    EXPECT_EQ(maxDifference(pixelsOf(first, all), direct), 0.0);
    EXPECT_GT(wholeImageProductions(), before) << "a released image is made again";
}

TEST(RAWStages, TheWideBlurIsAGaussian)
{
    // A step from 0.1 to 0.8 between columns 300 and 301: with the edges extended, its blur
    // is 0.1 + 0.7·Φ((x + ½ − 301) / σ) in every row.
    const int w = 640, h = 160;
    const CIImagePtr step = citest::floatImage(w, h, [](int x, int) {
        const float v = x > 300 ? 0.8f : 0.1f;
        return citest::Pixel{v, v, v, 1.f};
    });
    const CGRect all = CGRectMake(0, 0, w, h);
    for (const double sigma : {16.0, 25.0, 60.0, 120.0}) {
        const citest::Rendered ours =
            citest::renderFloat(*citest::plainContext(), wideGaussianBlurred(step, sigma), all);
        const citest::Rendered engine =
            citest::renderFloat(*citest::plainContext(), CIFilters::gaussianBlurred(step, sigma), all);
        double worst = 0, engineWorst = 0;
        for (int y : {0, 37, 80, 159})
            for (int x = 0; x < w; ++x) {
                const double exact = 0.1 + 0.7 * 0.5 * std::erfc(-(x + 0.5 - 301) / (sigma * std::sqrt(2.0)));
                worst = std::max(worst, std::abs(ours.at(x, y)[1] - exact));
                engineWorst = std::max(engineWorst, std::abs(engine.at(x, y)[1] - exact));
            }
        // Box means, a Gaussian over what deviation remains and a bilinear way back: within
        // 0.7 % of the step, and no further from the formula than the engine's own blur.
        EXPECT_LT(worst, 0.005) << sigma;
        EXPECT_LT(worst, engineWorst + 0.001) << sigma << " engine " << engineWorst;
    }
}

TEST(RAWStages, MovingOneSliderRemakesOnlyItsStageAndThoseAfter)
{
    // A stage made again counts one.
    struct Move {
        QString key;
        double value;
        std::uint64_t stagesMade;
    };
    const std::vector<Move> moves{{kCIInputLocalToneMapAmountKey, 0.8, 1},
                                  {kCIInputNoiseReductionContrastAmountKey, 0.2, 2},
                                  {kCIInputNoiseReductionSharpnessAmountKey, 0.9, 2},
                                  {kCIInputNoiseReductionDetailAmountKey, 0.1, 3},
                                  {kCIInputMoireAmountKey, 0.9, 4},
                                  {kCIInputBoostKey, 0.3, 0},
                                  {kCIInputNeutralTemperatureKey, 4200.0, 4}};
    const CIFilterPtr filter = filterFor(scene(400, 300));
    ASSERT_TRUE(filter);
    setAllStagesOn(filter);
    const CIContextPtr context = citest::plainContext();
    const CGRect extent = filter->outputImage()->extent();
    pixelsOf(filter->outputImage(), extent, context);
    for (const Move& move : moves) {
        filter->setValue(move.value, move.key);
        const std::uint64_t before = wholeImageProductions();
        const std::vector<float> again = pixelsOf(filter->outputImage(), extent, context);
        EXPECT_EQ(wholeImageProductions() - before, move.stagesMade) << qPrintable(move.key);
        // What the kept stages give is what a filter without them makes.
        const CIFilterPtr fresh = filter->copy();
        EXPECT_EQ(maxDifference(again, pixelsOf(fresh->outputImage(), extent)), 0.0) << qPrintable(move.key);
    }
}

TEST(RAWStages, AScreenSizedRenderLooksLikeTheFullSizeOneScaledDown)
{
    // The screen render develops at its own size (half-size demosaic, downscaled source,
    // every stage there); the export develops at full size. Scaled to the same size they
    // must look alike.
    const CIFilterPtr filter = filterFor(scene(1600, 1200));
    ASSERT_TRUE(filter);
    setAllStagesOn(filter);
    const CGRect fullExtent = filter->outputImage()->extent();
    const CIImagePtr full = filter->outputImage();
    for (const double scale : {0.4, 0.25}) {
        filter->setValue(scale, kCIInputScaleFactorKey);
        filter->setValue(true, kCIInputAllowDraftModeKey);
        const CIImagePtr screen = filter->outputImage();
        const CGRect e = screen->extent();
        CIFilterPtr lanczos = CIFilter::filterWithName(QStringLiteral("CILanczosScaleTransform"));
        ASSERT_TRUE(lanczos);
        lanczos->setValue(variantFromObject(full), kCIInputImageKey);
        lanczos->setValue(e.size.width / fullExtent.size.width, kCIInputScaleKey);
        lanczos->setValue(1.0, kCIInputAspectRatioKey);
        const std::vector<float> a = pixelsOf(screen, e);
        const std::vector<float> b = pixelsOf(lanczos->outputImage(), e);
        ASSERT_EQ(a.size(), b.size());
        // In 8-bit levels of the display encoding, where the eye judges.
        auto level = [](float v) { return 255.0 * std::pow(std::clamp(static_cast<double>(v), 0.0, 1.0), 1 / 2.2); };
        double sum = 0, squares = 0;
        std::size_t n = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i % 4 == 3)
                continue;
            const double d = level(a[i]) - level(b[i]);
            sum += std::abs(d);
            squares += d * d;
            ++n;
        }
        const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / static_cast<double>(n)));
        EXPECT_LT(sum / static_cast<double>(n), 2.0) << scale;
        EXPECT_GT(psnr, 38.0) << scale;
    }
}

TEST(RAWStages, WindowKernelsSlidingDownATileMatchRowsMadeAlone)
{
    // The moiré and noise kernels keep each row's planes while their window slides down a
    // tile: a render in one go must give the same floats as each row rendered on its own,
    // and a second image rendered at the same place must not see the first one's rows.
    const int w = 300, h = 90;
    const auto noisy = [](int seed) {
        return citest::floatImage(w, h, [seed](int x, int y) {
            const float n = static_cast<float>(hashNoise(x + seed, y));
            return citest::Pixel{0.3f + 0.2f * n, 0.4f + 0.1f * ((x + y + seed) % 2), 0.2f + 0.15f * n, 1.f};
        });
    };
    const std::vector<std::pair<const char*, std::function<CIImagePtr(const CIImagePtr&)>>> kernels{
        {"moire", [](const CIImagePtr& i) { return applyMoireReduction(i, 0.7); }},
        {"noise", [](const CIImagePtr& i) { return applyNoiseReduction(i, 0.6, 0.5, 0.4); }},
    };
    for (const auto& [name, apply] : kernels) {
        for (const int seed : {0, 17}) {
            const CIImagePtr image = apply(noisy(seed));
            const std::vector<float> together = pixelsOf(image, CGRectMake(0, 0, w, h));
            for (const int y : {0, 1, 2, 3, 45, 86, 87, 88, 89}) {
                const std::vector<float> alone = pixelsOf(image, CGRectMake(0, y, w, 1));
                // renderFloat answers rows top first: row y of the image is row h − 1 − y.
                const std::size_t row = static_cast<std::size_t>(h - 1 - y) * w * 4;
                const std::vector<float> fromTogether(together.begin() + row, together.begin() + row + w * 4);
                EXPECT_EQ(maxDifference(alone, fromTogether), 0.0) << name << " seed " << seed << " row " << y;
            }
        }
    }
}
