/*
 * Runs the project's own Core Image filters on tiny synthetic float images and compares single
 * output pixels with values worked out from their formulas. image() builds the input, make() finds
 * a filter by name and sets its inputs, and pixelAt() renders one pixel of the result back to
 * floats. No colour space is named on the way in or out, so the kernels work on the very numbers
 * written in the tests. A filter with nothing to do must hand back its input object, so comparing
 * pointers tells an idle filter from one that ran.
 */
#include "LumoraExtension/render/filters/LinearComboFilter.h"
#include "LumoraExtension/render/filters/OwnFilters.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIVector.h"

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Pixel = std::array<float, 4>;

// A w × h opaque image of working-space values, f(x, y) with y up, at the given origin.
CIImagePtr image(int w, int h, const std::function<Pixel(int, int)>& f, CGPoint origin = {0, 0})
{
    // Each pixel takes 16 bytes, four floats of 4 bytes.
    QByteArray data(w * h * 16, Qt::Uninitialized);
    auto* p = reinterpret_cast<float*>(data.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Pixel v = f(x, y);
            // Bitmap data starts with the top row while f counts y upward, so in an image 4 high y
            // = 0 goes to row 3.
            std::memcpy(p + ((h - 1 - y) * w + x) * 4, v.data(), 16);
        }
    CIImagePtr img = CIImage::imageWithBitmapData(data, w * 16, CGSizeMake(w, h), kCIFormatRGBAf, nullptr);
    return img->imageByApplyingTransform(CGAffineTransformMakeTranslation(origin.x, origin.y));
}

Pixel pixelAt(const CIImagePtr& img, double x, double y)
{
    // The invalid QVariant as output colour space turns colour matching off. The context is
    // static, so all calls share one.
    static const CIContextPtr context = CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant()}});
    // No expected pixel here is -1, so a render that writes nothing cannot pass for a black
    // result.
    Pixel p{-1, -1, -1, -1};
    context->render(img, p.data(), 16, CGRectMake(x, y, 1, 1), kCIFormatRGBAf, nullptr);
    return p;
}

CIFilterPtr make(const char* name, const QVariantMap& inputs, const CIImagePtr& input)
{
    // Lookup by name needs the filters registered first. Doing it in each call lets any test run
    // alone and in any order.
    ensureOwnFiltersRegistered();
    CIFilterPtr filter = CIFilter::filterWithName(QString::fromLatin1(name));
    EXPECT_TRUE(filter) << name;
    if (!filter)
        return nullptr;
    // A refused input is recorded as a failure with its key, so a misspelt name cannot quietly
    // leave a default in place.
    for (auto it = inputs.cbegin(); it != inputs.cend(); ++it)
        EXPECT_TRUE(filter->setValue(it.value(), it.key())) << name << " " << qPrintable(it.key());
    // The input image may be null, as for the filters that are put into a LinearComboFilter.
    filter->setValue(variantFromObject(input), kCIInputImageKey);
    return filter;
}

// Three different channels make a mix-up visible. Green at 0.5 lies on the seam of the overlay
// curve, where both branches give 0.5.
const Pixel kColour{0.2f, 0.5f, 0.9f, 1.f};

void expectNear(const Pixel& a, const Pixel& b, float tolerance, const char* what)
{
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(a[c], b[c], tolerance) << what << " channel " << c;
}

} // namespace

TEST(OwnFilters, InactiveFiltersAnswerTheirInputObject)
{
    const CIImagePtr input = image(4, 4, [](int, int) { return kColour; });
    // The idle value differs by filter: strength 1 for EnhanceFilter, but 0 for LightenFilter, and
    // a negative strength also counts as off for OverlayFilter. A vignette is idle as soon as
    // either its amount or its radius is 0. Empty maps test the defaults.
    const std::vector<std::pair<const char*, QVariantMap>> cases{
        {"BlackAndWhiteFilter", {{"inputRed", 0.0}, {"inputGreen", 0.0}, {"inputBlue", -1.0}}},
        {"EnhanceFilter", {{"inputStrength", 1.0}}},
        {"DeepenFilter", {}},
        {"LightenFilter", {{"inputStrength", 0.0}}},
        {"OverlayFilter", {{"inputStrength", -0.5}}},
        {"ChromaticAberrationFilter",
         {{"inputRedCyanAmount", 0.0}, {"inputBlueYellowAmount", 0.0}, {"inputPurpleFringeAmount", 0.0}}},
        {"Recovery", {{"inputAmount", 0.0}}},
        {"AutoWBPrefilter", {{"inputThreshold", 0.0}}},
        {"VignetteFilter", {{"inputAmount", 0.5}, {"inputRadius", 0.0}}},
        {"VignetteFilter", {{"inputAmount", 0.0}}},
        {"LinearComboFilter", {}},
    };
    for (const auto& [name, inputs] : cases) {
        CIFilterPtr filter = make(name, inputs, input);
        ASSERT_TRUE(filter);
        // This compares pointers: an equal-looking copy of the input would fail.
        EXPECT_EQ(filter->outputImage(), input) << name;
    }
}

TEST(OwnFilters, ActiveFiltersChangePixelsAsStated)
{
    const CIImagePtr input = image(8, 8, [](int, int) { return kColour; });
    // 0.0598 + 0.2935 + 0.1026 = 0.4559, the grey expected in all three channels.
    const float luma = 0.299f * kColour[0] + 0.587f * kColour[1] + 0.114f * kColour[2];
    // The input is one flat colour, so a single pixel stands for the whole result.
    auto out = [&](const char* name, const QVariantMap& inputs) {
        CIFilterPtr filter = make(name, inputs, input);
        CIImagePtr result = filter ? filter->outputImage() : nullptr;
        EXPECT_TRUE(result && result != input) << name;
        return result ? pixelAt(result, 3, 3) : Pixel{};
    };
    expectNear(out("BlackAndWhiteFilter", {}), {luma, luma, luma, 1}, 1e-5f, "black and white");

    // Recovery at amount 1: the brightest channel goes to the midpoint, the colour with it.
    const float k = 0.5f / 0.9f;
    // All channels are multiplied by k = 0.5556, which keeps their ratios: about 0.111, 0.278 and
    // 0.5.
    expectNear(out("Recovery", {{"inputAmount", 1.0}}), {0.2f * k, 0.5f * k, 0.5f, 1}, 1e-5f, "recovery");
    // The brightest channel follows a line that leaves the midpoint in place, 0.3 * 0.5 + 0.15 =
    // 0.3. So 0.9 becomes 0.6, and k2 = 0.6667 scales the colour to about 0.133, 0.333 and 0.6.
    const float s = 0.5f, m = 0.3f, o = m - m * s, k2 = (s * 0.9f + o) / 0.9f;
    expectNear(out("Recovery", {{"inputAmount", 0.5}, {"inputMidpoint", 0.3}}), {0.2f * k2, 0.5f * k2, 0.9f * k2, 1},
               1e-5f, "recovery half");

    // The colour is blended with itself by multiply, screen or overlay: 0.2 becomes 0.04, 0.36 or
    // 0.08.
    auto blend = [](float c, int mode) {
        return mode == 0 ? c * c : mode == 1 ? 2 * c - c * c : (c < 0.5f ? 2 * c * c : 1 - 2 * (1 - c) * (1 - c));
    };
    const char* enhance[] = {"DeepenFilter", "LightenFilter", "OverlayFilter"};
    for (int mode = 0; mode < 3; ++mode) {
        Pixel expected{0, 0, 0, 1};
        // Strength 0.5 goes half of the way to the blend: for DeepenFilter blue moves from 0.9
        // toward 0.81 and ends at 0.855.
        for (int c = 0; c < 3; ++c)
            expected[c] = kColour[c] + 0.5f * (blend(kColour[c], mode) - kColour[c]);
        expectNear(out(enhance[mode], {{"inputStrength", 0.5}}), expected, 1e-5f, enhance[mode]);
    }

    // Each channel becomes (c - 0.1) / 0.5. Blue gives 1.6, so the result must not be clamped at
    // 1.
    expectNear(out("NormalizeFilter", {{"inputMinValue", 0.1}, {"inputMaxValue", 0.6}}), {0.2f, 0.8f, 1.6f, 1}, 1e-5f,
               "normalize");
    expectNear(out("DivideByNFilter", {}), {0.1f, 0.25f, 0.45f, 1}, 1e-6f, "divide by 2");

    // A saturated colour is rejected (white); a near-grey one passes unchanged.
    expectNear(out("AutoWBPrefilter", {}), {1, 1, 1, 1}, 0, "auto WB rejected");
    const CIImagePtr grey = image(2, 2, [](int, int) { return Pixel{0.5f, 0.49f, 0.5f, 1}; });
    CIFilterPtr wb = make("AutoWBPrefilter", {}, grey);
    expectNear(pixelAt(wb->outputImage(), 0, 0), {0.5f, 0.49f, 0.5f, 1}, 1e-6f, "auto WB candidate");
}

TEST(OwnFilters, HotColdPixelsChoosesItsKernelByOption)
{
    // Pixel 0 has red at 1 and blue at 0, so it is clipped at both ends; pixel 1 is white and
    // pixel 2 is an unclipped grey.
    const CIImagePtr input = image(3, 1, [](int x, int) {
        return x == 0 ? Pixel{1.f, 0.5f, 0.f, 1} : x == 1 ? Pixel{1.f, 1.f, 1.f, 1} : Pixel{0.4f, 0.4f, 0.4f, 1};
    });
    // An invalid option leaves the input unset, so the filter's own default is tested.
    auto at = [&](QVariant option, int x) {
        QVariantMap inputs{{"inputLuminanceOptions", 0}};
        if (option.isValid())
            inputs.insert("inputHotPixelsOptions", option);
        return pixelAt(make("HotColdPixels", inputs, input)->outputImage(), x, 0);
    };
    // Red marks clipped highlights and yellow marks clipped shadows.
    expectNear(at(1, 0), {1, 0, 0, 1}, 0, "highlights");
    expectNear(at(2, 0), {1, 1, 0, 1}, 0, "shadows");
    for (QVariant option : {QVariant(5), QVariant()}) {
        // Kernel 0: option 5 tests blue (clipped low in pixel 0: yellow); none tests luminance.
        const Pixel clipped = at(option, 0);
        // With the usual weights the luminance of pixel 0 is about 0.593, well away from both ends
        // although two of its channels are not.
        if (option.isValid())
            expectNear(clipped, {1, 1, 0, 1}, 0, "blue channel");
        else
            expectNear(clipped, {1, 0.5f, 0, 1}, 0, "luminance not clipped");
        expectNear(at(option, 2), {0.4f, 0.4f, 0.4f, 1}, 0, "unclipped");
    }
    expectNear(at(QVariant(), 1), {1, 0, 0, 1}, 0, "luminance clipped");
}

TEST(OwnFilters, ChromaticAberrationShiftsRedAboutTheImageCentre)
{
    // Red rises to the right; at the corners a red/cyan amount of 100 samples one pixel outward.
    const auto ramp = [](int x, int) { return Pixel{0.1f * x, 0.5f, 0.5f, 1}; };
    for (CGPoint origin : {CGPoint{0, 0}}) {
        const CIImagePtr input = image(11, 11, ramp, origin);
        CIFilterPtr filter = make("ChromaticAberrationFilter",
                                  {{"inputRedCyanAmount", 100.0}, {"inputPurpleFringeAmount", 0.0}}, input);
        const CIImagePtr out = filter->outputImage();
        ASSERT_NE(out, input);
        // The image centre is at 5.5, which is the middle of pixel 5, so this sample has no
        // distance to move.
        const Pixel centre = pixelAt(out, origin.x + 5, origin.y + 5);
        EXPECT_NEAR(centre[0], 0.5f, 1e-5f) << "no shift at the centre";
        const Pixel right = pixelAt(out, origin.x + 9, origin.y + 5);
        // The shift grows with the distance from the centre, measured against the half diagonal: 4
        // / 7.778 = 0.514. Red is then read at 9.514 and gives 0.951. The ramp is linear, so
        // interpolating between pixels 9 and 10 adds no error.
        const float shift = (9.5f - 5.5f) / std::hypot(5.5f, 5.5f);
        EXPECT_NEAR(right[0], 0.1f * (9 + shift), 1e-4f) << "radial shift";
        EXPECT_NEAR(right[1], 0.5f, 1e-6f);
    }
    // Only a purple fringe amount still runs the kernel.
    const CIImagePtr input = image(4, 4, ramp);
    CIFilterPtr purple = make("ChromaticAberrationFilter",
                              {{"inputRedCyanAmount", 0.0}, {"inputPurpleFringeAmount", 0.5}}, input);
    EXPECT_NE(purple->outputImage(), input);
}

TEST(OwnFilters, VignetteDarkensTowardTheRadius)
{
    const CIImagePtr input = image(21, 21, [](int, int) { return Pixel{0.8f, 0.8f, 0.8f, 1}; });
    // The centre (10.5, 10.5) is the middle of pixel (10, 10), which therefore keeps its 0.8. The
    // corner is expected at about 0.4.
    CIFilterPtr filter = make("VignetteFilter",
                              {{"inputAmount", 0.5},
                               {"inputRadius", 1.0},
                               {"inputCenter", variantFromObject(CIVector::vectorWithX(10.5, 10.5))}},
                              input);
    const CIImagePtr out = filter->outputImage();
    EXPECT_NEAR(pixelAt(out, 10, 10)[0], 0.8f, 1e-5f);
    EXPECT_NEAR(pixelAt(out, 0, 0)[0], 0.8f * (1 - 0.5f * 0.999f), 0.01f); // the corner is at the radius
    // Producing the output must leave the radius input as it was set.
    EXPECT_EQ(filter->valueForKey(kCIInputRadiusKey).toDouble(), 1.0);
}

TEST(OwnFilters, LinearComboChainsAndLetsGoOfItsInput)
{
    const CIImagePtr input = image(2, 2, [](int, int) { return kColour; });
    auto combo = std::dynamic_pointer_cast<LinearComboFilter>(make("LinearComboFilter", {}, input));
    ASSERT_TRUE(combo);
    // The halving filters get no image of their own, because the combo feeds the first from its
    // input and the second from the first.
    combo->appendCIFilter(make("DivideByNFilter", {}, nullptr));
    combo->appendCIFilter(make("DivideByNFilter", {}, nullptr));
    const CIImagePtr out = combo->outputImage();
    expectNear(pixelAt(out, 0, 0), {0.05f, 0.125f, 0.225f, 1}, 1e-6f, "two halvings");
    // After the output is made the chained filters must hold no image, or they would keep it in
    // memory for as long as the combo exists.
    for (const CIFilterPtr& f : combo->ciFilterArray())
        EXPECT_FALSE(f->valueForKey(kCIInputImageKey).isValid());
    EXPECT_EQ(combo->copy()->outputImage() != nullptr, true);
}
