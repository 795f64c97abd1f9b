// Built-in filters against independent maths on small synthetic images.

#include "CoreImageTestSupport.h"

#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/graphics/CGColorSpace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using citest::Pixel;

namespace {

// Runs built-in image filters by name on small synthetic float images and compares what they
// render with maths written out in the tests. Typically a test builds an image, passes it to
// applied() with a map of inputs, and turns the output image into numbers through renderPixel() or
// citest::renderFloat(). Pixels go in and come out premultiplied, so an expected colour with alpha
// below 1 has to be multiplied by its alpha before comparing. Other tests look at extents, default
// values, copying and archiving instead of colour. The one object kept between tests is the
// context inside renderPixel().
QVariant vec(double x, double y) { return variantFromObject(CIVector::vectorWithX(x, y)); }
QVariant vec(double x, double y, double z, double w) { return variantFromObject(CIVector::vectorWithX(x, y, z, w)); }
QVariant img(const CIImagePtr& image) { return variantFromObject(image); }

// The same pixel everywhere, so it does not matter where a per-pixel filter's result is sampled.
// The colour must already be premultiplied by the caller.
CIImagePtr solid(Pixel p, int w = 4, int h = 4)
{
    return citest::floatImage(w, h, [p](int, int) { return p; });
}

// Builds the filter afresh on each call, so no input carries over from one case to the next. The
// result is null when the filter is unknown or when it answers no image itself.
CIImagePtr applied(const QString& name, const CIImagePtr& image, const QVariantMap& inputs)
{
    CIFilterPtr filter = CIFilter::filterWithName(name);
    // ASSERT_TRUE cannot be used here, because GoogleTest's fatal assertions need a function
    // returning void. The failure is recorded and the null check below does the early exit.
    EXPECT_TRUE(filter) << qPrintable(name);
    if (!filter)
        return nullptr;
    filter->setValue(img(image), kCIInputImageKey);
    // setValue() answers false for a key the filter does not have, so a mistyped key in a test's
    // map fails here by name instead of quietly leaving a default in place.
    for (auto it = inputs.begin(); it != inputs.end(); ++it)
        EXPECT_TRUE(filter->setValue(it.value(), it.key())) << qPrintable(it.key());
    return filter->outputImage();
}

// Renders just the one pixel asked for. at() takes the same image coordinates as the rectangle,
// not an offset into it, so x and y are passed twice unchanged.
Pixel renderPixel(const CIImagePtr& image, int x = 1, int y = 1)
{
    // Created on the first call and reused afterwards, so the many single-pixel renders do not
    // each pay for a new context.
    static const CIContextPtr context = citest::plainContext();
    return citest::renderFloat(*context, image, CGRectMake(x, y, 1, 1)).at(x, y);
}

// The tolerance is absolute and applies to alpha as well as colour. It suits values around 0 to 1;
// very large results need a relative check, as the far extrapolation in the cube test does.
void expectNear(const Pixel& a, const Pixel& b, float tol, const char* what)
{
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(a[c], b[c], tol) << what << " channel " << c;
}

} // namespace

// Filters whose formula is published, per pixel; half-transparent input checks that the
// maths runs on unpremultiplied colour.
TEST(BuiltInFilters, PublishedFormulasPerPixel)
{
    const float a = 0.5f;
    const Pixel colour{0.2f, 0.5f, 0.8f, 1.f};
    // Dividing by alpha gives back 0.2, 0.5, 0.8, so both inputs stand for the same straight
    // colour. Working on the premultiplied values would show: with power 2, red should be 0.2² ×
    // 0.5 = 0.02, but squaring 0.1 gives 0.01.
    const Pixel premultiplied{0.2f * a, 0.5f * a, 0.8f * a, a};
    auto premul = [](Pixel p) { return Pixel{p[0] * p[3], p[1] * p[3], p[2] * p[3], p[3]}; };
    // Rec. 709 luminance weights. They add up to 1, so a grey has its own value as luminance and a
    // saturation change leaves it alone.
    auto lum = [](Pixel p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; };

    struct Case {
        const char* filter;
        QVariantMap inputs;
        std::function<Pixel(Pixel)> expected; // on unpremultiplied colour
    };
    // Some expectations are tied to the colour above. The clamp case writes 0.3 and 0.4 outright
    // because red 0.2 lies below its minimum and green 0.5 above its maximum. Exposure takes blue
    // to 0.8 × 2^1.5, about 2.26, so results above 1 must survive. The matrix case leaves out the
    // blue and alpha vectors and expects those channels to pass through unchanged.
    const std::vector<Case> cases = {
        {"CIGammaAdjust", {{"inputPower", 2.0}}, [](Pixel p) { return Pixel{p[0] * p[0], p[1] * p[1], p[2] * p[2], p[3]}; }},
        {"CIGammaAdjust", {{"inputPower", 1 / 2.2}},
         [](Pixel p) { return Pixel{std::pow(p[0], 1 / 2.2f), std::pow(p[1], 1 / 2.2f), std::pow(p[2], 1 / 2.2f), p[3]}; }},
        {"CIExposureAdjust", {{"inputEV", 1.5}},
         [](Pixel p) { const float g = std::exp2(1.5f); return Pixel{p[0] * g, p[1] * g, p[2] * g, p[3]}; }},
        {"CIColorMatrix",
         {{"inputRVector", vec(0, 1, 0, 0)}, {"inputGVector", vec(0.5, 0, 0.5, 0)}, {"inputBiasVector", vec(0.1, 0, 0, 0)}},
         [](Pixel p) { return Pixel{p[1] + 0.1f, 0.5f * p[0] + 0.5f * p[2], p[2], p[3]}; }},
        {"CIColorClamp", {{"inputMinComponents", vec(0.3, 0, 0, 0)}, {"inputMaxComponents", vec(1, 0.4, 1, 1)}},
         [](Pixel p) { return Pixel{0.3f, 0.4f, p[2], p[3]}; }},
        {"CIColorControls", {{"inputSaturation", 0.5}, {"inputBrightness", 0.1}, {"inputContrast", 1.5}},
         [&](Pixel p) {
             const float l = lum(p);
             Pixel o = p;
             // The order matters: saturation around luminance, then brightness, then contrast
             // around 0.5, so brightness is scaled by contrast too. For red 0.2 the luminance is
             // about 0.458, saturation gives 0.329, brightness 0.429 and contrast 0.393.
             for (int c = 0; c < 3; ++c)
                 o[c] = ((l + (p[c] - l) * 0.5f) + 0.1f - 0.5f) * 1.5f + 0.5f;
             return o;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        for (const Pixel& input : {colour, premultiplied}) {
            // Undoes the premultiplication so that the formula sees straight colour; premul() puts
            // it back for the comparison. Alpha must not be zero here, and both inputs keep to
            // that.
            const Pixel straight{input[0] / input[3], input[1] / input[3], input[2] / input[3], input[3]};
            const CIImagePtr out = applied(QString::fromLatin1(c.filter), solid(input), c.inputs);
            ASSERT_TRUE(out);
            expectNear(renderPixel(out), premul(c.expected(straight)), 2e-5f, c.filter);
        }
    }
}

TEST(BuiltInFilters, NothingToDoAnswersTheInputItself)
{
    const CIImagePtr image = solid({0.3f, 0.3f, 0.3f, 1.f});
    // An empty map means the filter's defaults are already neutral. The entries that set a zero
    // need it, because their defaults do change the image: unsharp mask intensity is 0.5,
    // sharpness 0.4, vignette intensity 1 and face balance strength 0.5.
    const std::vector<std::pair<const char*, QVariantMap>> cases = {
        {"CIGammaAdjust", {}},
        {"CIExposureAdjust", {}},
        {"CIColorControls", {}},
        {"CIVibrance", {}},
        {"CIToneCurve", {}},
        {"CIHighlightShadowAdjust", {}},
        {"CIUnsharpMask", {{"inputIntensity", 0.0}}},
        {"CISharpenLuminance", {{"inputSharpness", 0.0}}},
        {"CIVignetteEffect", {{"inputIntensity", 0.0}}},
        {"CILanczosScaleTransform", {}},
        {"CIBicubicScaleTransform", {}},
        {"CIRedEyeCorrections", {}},
        {"CIFaceBalance", {{"inputStrength", 0.0}}},
        {"CIColorCubeWithColorSpace", {}},
    };
    // The comparison is between image pointers, not pixels: a new image with equal content would
    // fail.
    for (const auto& [name, inputs] : cases)
        EXPECT_EQ(applied(QString::fromLatin1(name), image, inputs), image) << name;
}

TEST(BuiltInFilters, DefaultsAndRangesUnderPlatformKeys)
{
    struct Row {
        const char* filter;
        const char* key;
        double value;
    };
    const Row rows[] = {{"CIGammaAdjust", "inputPower", 1},         {"CIExposureAdjust", "inputEV", 0},
                        {"CIColorControls", "inputSaturation", 1},  {"CIColorControls", "inputContrast", 1},
                        {"CIHighlightShadowAdjust", "inputRadius", 0}, {"CIHighlightShadowAdjust", "inputHighlightAmount", 1},
                        {"CIHighlightShadowAdjust", "inputShadowAmount", 0}, {"CIVibrance", "inputAmount", 0},
                        {"CIUnsharpMask", "inputRadius", 2.5},     {"CIUnsharpMask", "inputIntensity", 0.5},
                        {"CISharpenLuminance", "inputSharpness", 0.4}, {"CISharpenLuminance", "inputRadius", 1.69},
                        {"CIVignetteEffect", "inputRadius", 150},  {"CIVignetteEffect", "inputIntensity", 1},
                        {"CIVignetteEffect", "inputFalloff", 0.5}, {"CIBicubicScaleTransform", "inputB", 0},
                        {"CIBicubicScaleTransform", "inputC", 0.75}, {"CILanczosScaleTransform", "inputScale", 1},
                        {"CILanczosScaleTransform", "inputAspectRatio", 1}, {"CIColorCubeWithColorSpace", "inputCubeDimension", 2},
                        {"CIFaceBalance", "inputStrength", 0.5},   {"CIFaceBalance", "inputWarmth", 0.5}};
    for (const Row& row : rows) {
        CIFilterPtr filter = CIFilter::filterWithName(QString::fromLatin1(row.filter));
        // Stops the whole test, since the next line dereferences the filter.
        ASSERT_TRUE(filter) << row.filter;
        EXPECT_DOUBLE_EQ(filter->valueForKey(QString::fromLatin1(row.key)).toDouble(), row.value)
            << row.filter << " " << row.key;
    }
    // These filters are only looked up by name; no default value of theirs is checked here.
    for (const char* name : {"CIBlendWithMask", "CIBlendWithAlphaMask", "CIAreaMinMaxRedNormalize", "CIToneCurve",
                             "CIPerspectiveCorrection", "CIRedEyeCorrections"})
        EXPECT_TRUE(CIFilter::filterWithName(QString::fromLatin1(name))) << name;
    CIFilterPtr vibrance = CIFilter::filterWithName(QStringLiteral("CIVibrance"));
    // The refusal of an unknown key is what applied() relies on to catch misspelled inputs.
    EXPECT_FALSE(vibrance->setValue(1.0, QStringLiteral("inputNoSuchKey")));
}

// Stored edits hold face balance and red-eye filters: they must copy and archive.
TEST(BuiltInFilters, FaceBalanceAndRedEyeCopyAndArchive)
{
    CIFilterPtr face = CIFilter::filterWithName(QStringLiteral("CIFaceBalance"));
    face->setValue(0.05, QStringLiteral("inputOrigI"));
    face->setValue(0.9, QStringLiteral("inputStrength"));
    CIFilterPtr copy = face->copy();
    // Changed only after the copy was taken. The copy must still answer 0.9, which shows that it
    // holds its own inputs rather than sharing the original's.
    face->setValue(0.1, QStringLiteral("inputStrength"));
    EXPECT_EQ(copy->valueForKey(QStringLiteral("inputStrength")).toDouble(), 0.9);
    EXPECT_EQ(copy->className(), QStringLiteral("CIFaceBalance"));

    CIFilterPtr redEye = CIFilter::filterWithName(QStringLiteral("CIRedEyeCorrections"));
    redEye->setValue(QStringLiteral("Camera"), QStringLiteral("inputCameraModel"));
    // The copy is archived rather than the original, so the round trip starts from a copied filter
    // with non-default numbers, while the red-eye filter brings a string input.
    for (const CIFilterPtr& filter : {copy, redEye}) {
        NSError error;
        const QByteArray data = NSKeyedArchiver::archivedDataWithRootObject(filter, true, &error);
        ASSERT_FALSE(data.isEmpty()) << qPrintable(error.localizedDescription());
        const auto decoded =
            objectFromVariant<CIFilter>(NSKeyedUnarchiver::unarchivedObjectOfClass(filter->className(), data, &error));
        ASSERT_TRUE(decoded) << qPrintable(error.localizedDescription());
        EXPECT_EQ(decoded->name(), filter->name());
        // The input image is left out, as neither filter was given one. The other inputs are
        // compared as text, so that numbers and strings go through one check.
        for (const QString& key : filter->inputKeys()) {
            if (key != kCIInputImageKey) {
                EXPECT_EQ(decoded->valueForKey(key).toString(), filter->valueForKey(key).toString()) << qPrintable(key);
            }
        }
    }

    // Face balance shifts chroma toward its target and leaves black black.
    const CIImagePtr skin = solid({0.6f, 0.4f, 0.3f, 1.f});
    const Pixel out = renderPixel(applied(QStringLiteral("CIFaceBalance"), skin,
                                          {{"inputOrigI", 0.3}, {"inputOrigQ", 0.0}, {"inputStrength", 1.0}}));
    const float iBefore = 0.595716f * 0.6f - 0.274453f * 0.4f - 0.321263f * 0.3f;
    const float iAfter = 0.595716f * out[0] - 0.274453f * out[1] - 0.321263f * out[2];
    EXPECT_LT(iAfter, iBefore - 0.05f);
    // The Y of YIQ must stay at about 0.448: the filter may move chroma but not brightness.
    EXPECT_NEAR(0.299f * out[0] + 0.587f * out[1] + 0.114f * out[2], 0.299f * 0.6f + 0.587f * 0.4f + 0.114f * 0.3f, 1e-4);
    expectNear(renderPixel(applied(QStringLiteral("CIFaceBalance"), solid({0, 0, 0, 1}), {{"inputOrigI", 0.3}})),
               {0, 0, 0, 1}, 1e-6f, "black");
}

TEST(BuiltInFilters, BlendsMixByMask)
{
    const CIImagePtr fore = solid({0.8f, 0.6f, 0.4f, 1.f});
    const CIImagePtr back = solid({0.0f, 0.2f, 1.0f, 1.f});
    const CIImagePtr grey = solid({0.25f, 0.25f, 0.25f, 1.f});           // luminance 0.25
    // Black with alpha 0.75, so reading luminance by mistake would give a weight of 0. The grey
    // mask above is the reverse: it is opaque, and reading its alpha would give 1 instead of 0.25.
    const CIImagePtr alpha = solid({0.0f, 0.0f, 0.0f, 0.75f});           // alpha 0.75
    // fore × k + back × (1 − k), written out per channel. For k = 0.25 this is 0.2, 0.3, 0.85, and
    // for k = 0.75 it is 0.6, 0.5, 0.55.
    auto mix = [&](float k) { return Pixel{0.8f * k, 0.2f + 0.4f * k, 1.0f - 0.6f * k, 1.f}; };
    expectNear(renderPixel(applied(QStringLiteral("CIBlendWithMask"), fore,
                                   {{"inputBackgroundImage", img(back)}, {"inputMaskImage", img(grey)}})),
               mix(0.25f), 1e-5f, "mask");
    expectNear(renderPixel(applied(QStringLiteral("CIBlendWithAlphaMask"), fore,
                                   {{"inputBackgroundImage", img(back)}, {"inputMaskImage", img(alpha)}})),
               mix(0.75f), 1e-5f, "alpha mask");
    // No background: the foreground over transparency.
    expectNear(renderPixel(applied(QStringLiteral("CIBlendWithAlphaMask"), fore, {{"inputMaskImage", img(alpha)}})),
               {0.6f, 0.45f, 0.3f, 0.75f}, 1e-5f, "no background");
}

// Cube lookup: exact at grid points, trilinear between them, in the given colour space.
TEST(BuiltInFilters, ColorCubeLooksUpTrilinearly)
{
    // Three steps per axis put grid points at 0, 0.5 and 1, the fewest that give a curved channel
    // a point in the middle. Each entry is four floats, 16 bytes.
    const int n = 3;
    QByteArray data(n * n * n * 16, Qt::Uninitialized);
    auto* t = reinterpret_cast<float*>(data.data());
    // Each output channel behaves differently, so swapped axes show up: red is curved, green runs
    // backwards, and blue depends on both blue and red.
    auto f = [](float r, float g, float b) { return Pixel{r * r, 1.f - g, 0.5f * b + 0.25f * r, 1.f}; };
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const Pixel v = f(r / 2.f, g / 2.f, b / 2.f);
                // Red varies fastest, then green, then blue. Entry r = 1, g = 2, b = 0 has index
                // (0 × 3 + 2) × 3 + 1 = 7 and starts at float 28.
                std::memcpy(t + 4 * ((b * n + g) * n + r), v.data(), 16);
            }
    const QVariantMap inputs{{"inputCubeDimension", n}, {"inputCubeData", data}};
    // A grid point.
    expectNear(renderPixel(applied(QStringLiteral("CIColorCubeWithColorSpace"), solid({0.5f, 1.f, 0.f, 1.f}), inputs)),
               f(0.5f, 1.f, 0.f), 1e-6f, "grid point");
    // Between grid points: the trilinear blend of the eight corners.
    const Pixel between =
        renderPixel(applied(QStringLiteral("CIColorCubeWithColorSpace"), solid({0.25f, 0.75f, 0.1f, 1.f}), inputs));
    // r² is not linear: between r = 0 and 0.5 the cube answers the chord 0.125, not 0.0625.
    expectNear(between, {0.125f, 0.25f, 0.05f + 0.0625f, 1.f}, 1e-6f, "between");
    // Outside 0…1 clamps to the cube's edge.
    expectNear(renderPixel(applied(QStringLiteral("CIColorCubeWithColorSpace"), solid({1.5f, -0.2f, 0.f, 1.f}), inputs)),
               f(1.f, 0.f, 0.f), 1e-6f, "clamped");
    // Extrapolated, the edge cell's slope carries on: r = 3 on the chord from 0.25 (r = 0.5)
    // to 1 (r = 1) gives 4, however far outside the value lies.
    QVariantMap extrapolated = inputs;
    extrapolated.insert(QStringLiteral("inputExtrapolate"), 1);
    expectNear(renderPixel(applied(QStringLiteral("CIColorCubeWithColorSpace"), solid({3.f, 0.5f, 0.f, 1.f}), extrapolated)),
               {4.f, 0.5f, 0.75f, 1.f}, 1e-5f, "extrapolated");
    // The slope in the last red cell is (1 − 0.25) / 0.5 = 1.5, so red 1e12 gives about 1.5e12.
    // Floats are more than 100,000 apart at that size, which is why the ratio is checked and not
    // the difference.
    const Pixel far = renderPixel(applied(QStringLiteral("CIColorCubeWithColorSpace"), solid({1e12f, 0.5f, 0.f, 1.f}), extrapolated));
    EXPECT_NEAR(far[0] / 1.5e12f, 1.f, 1e-4f);

    // In sRGB: linear 0.2140 is sRGB 0.5; an identity-in-green cube of 2 maps it back.
    QByteArray identity(2 * 2 * 2 * 16, Qt::Uninitialized);
    auto* id = reinterpret_cast<float*>(identity.data());
    for (int i = 0; i < 8; ++i) {
        // The bits of i are the corner's coordinates, with red in the lowest bit to match the
        // red-fastest order: i = 5 is red 1, green 0, blue 1.
        const Pixel v{float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1), 1.f};
        std::memcpy(id + 4 * i, v.data(), 16);
    }
    CIFilterPtr cube = CIFilter::filterWithName(QStringLiteral("CIColorCubeWithColorSpace"));
    cube->setValue(img(solid({0.214041f, 0.5f, 0.05f, 1.f})), kCIInputImageKey);
    cube->setValue(2, QStringLiteral("inputCubeDimension"));
    cube->setValue(identity, QStringLiteral("inputCubeData"));
    // With this space the colour is encoded to sRGB before the lookup and decoded after it. An
    // identity cube then returns its input, whereas converting in one direction only would turn
    // red 0.214 into about 0.5.
    cube->setValue(QVariant::fromValue(CGColorSpaceCreateWithName(kCGColorSpaceSRGB)), QStringLiteral("inputColorSpace"));
    expectNear(renderPixel(cube->outputImage()), {0.214041f, 0.5f, 0.05f, 1.f}, 2e-4f, "identity in sRGB");

    // Data that does not fit the dimension gives no image.
    CIFilterPtr bad = CIFilter::filterWithName(QStringLiteral("CIColorCubeWithColorSpace"));
    bad->setValue(img(solid({0.2f, 0.2f, 0.2f, 1.f})), kCIInputImageKey);
    // Dimension 4 needs 4³ × 16 = 1024 bytes, while the table holds 2³ × 16 = 128.
    bad->setValue(4, QStringLiteral("inputCubeDimension"));
    bad->setValue(identity, QStringLiteral("inputCubeData"));
    EXPECT_EQ(bad->outputImage(), nullptr);
    // 1000³ × 16 is 16 billion bytes, more than a 32-bit integer holds, so the size check must
    // give the right answer at that scale too.
    bad->setValue(1000, QStringLiteral("inputCubeDimension"));
    EXPECT_EQ(bad->outputImage(), nullptr);
}

TEST(BuiltInFilters, ToneCurvePassesThroughItsPoints)
{
    const QVariantMap points{{"inputPoint0", vec(0, 0.1)}, {"inputPoint1", vec(0.25, 0.4)}, {"inputPoint2", vec(0.5, 0.6)},
                             {"inputPoint3", vec(0.75, 0.8)}, {"inputPoint4", vec(1, 0.95)}};
    // The same five points as in the map above, as plain numbers. Change both together.
    const double xs[5] = {0, 0.25, 0.5, 0.75, 1}, ys[5] = {0.1, 0.4, 0.6, 0.8, 0.95};
    for (int i = 0; i < 5; ++i) {
        const float x = static_cast<float>(xs[i]);
        const Pixel out = renderPixel(applied(QStringLiteral("CIToneCurve"), solid({x, x, x, 1.f}), points));
        EXPECT_NEAR(out[0], ys[i], 1e-4) << i;
    }
    // Monotone between points.
    float last = -1.f;
    // Equal neighbours are accepted, so a flat stretch passes but any dip fails. Starting last at
    // −1 lets the first sample through.
    for (float x = 0.f; x <= 1.f; x += 0.05f) {
        const float y = renderPixel(applied(QStringLiteral("CIToneCurve"), solid({x, x, x, 1.f}), points))[0];
        EXPECT_GE(y, last);
        last = y;
    }
}

TEST(BuiltInFilters, ExtentsOfGeometricFilters)
{
    const CIImagePtr image = solid({0.4f, 0.5f, 0.6f, 1.f}, 100, 60);
    // A missing output becomes CGRectNull, which equals none of the rectangles expected below, so
    // the comparison fails instead of dereferencing null.
    auto extent = [&](const char* name, const QVariantMap& inputs) {
        const CIImagePtr out = applied(QString::fromLatin1(name), image, inputs);
        return out ? out->extent() : CGRectNull;
    };
    EXPECT_TRUE(CGRectEqualToRect(extent("CICrop", {{"inputRectangle", vec(10, 5, 30, 20)}}), CGRectMake(10, 5, 30, 20)));
    EXPECT_TRUE(CGRectEqualToRect(extent("CIAffineTransform", {{"inputTransform", QVariant::fromValue(CGAffineTransformMakeScale(2, 0.5))}}),
                                  CGRectMake(0, 0, 200, 30)));
    EXPECT_TRUE(CGRectEqualToRect(extent("CILanczosScaleTransform", {{"inputScale", 0.5}}), CGRectMake(0, 0, 50, 30)));
    // The aspect ratio stretches the width only: 100 × 0.5 × 2 = 100, while the height stays 60 ×
    // 0.5 = 30.
    EXPECT_TRUE(CGRectEqualToRect(extent("CILanczosScaleTransform", {{"inputScale", 0.5}, {"inputAspectRatio", 2.0}}),
                                  CGRectMake(0, 0, 100, 30)));
    // 100 / 3 is 33.3, and the extent comes out in whole pixels as 33, not 34.
    EXPECT_TRUE(CGRectEqualToRect(extent("CIBicubicScaleTransform", {{"inputScale", 1.0 / 3}}), CGRectMake(0, 0, 33, 20)));
    // The bottom edge is 80 and the top edge 60, so the width is 80. Both sides are about 41.2
    // long, which becomes 41.
    EXPECT_TRUE(CGRectEqualToRect(extent("CIPerspectiveCorrection", {{"inputBottomLeft", vec(10, 10)},
                                                                     {"inputBottomRight", vec(90, 10)},
                                                                     {"inputTopRight", vec(80, 50)},
                                                                     {"inputTopLeft", vec(20, 50)}}),
                                  CGRectMake(10, 10, 80, 41))); // longer edges: 80 and √(10² + 40²)

    // Scaling keeps a flat field flat up to the edges, in both directions.
    const CIContextPtr context = citest::plainContext();
    for (double scale : {0.3, 2.5}) {
        for (const char* name : {"CILanczosScaleTransform", "CIBicubicScaleTransform"}) {
            const CIImagePtr out = applied(QString::fromLatin1(name), image, {{"inputScale", scale}});
            const CGRect e = out->extent();
            const citest::Rendered r = citest::renderFloat(*context, out, e);
            // About seven steps each way, starting at row and column 0, where the kernel reaches
            // past the border and would darken the result if it took in transparent pixels. The
            // max() keeps the step from becoming 0 on an output under seven pixels wide or high.
            for (int y = 0; y < r.h; y += std::max(1, r.h / 7))
                for (int x = 0; x < r.w; x += std::max(1, r.w / 7))
                    expectNear(r.at(x, y), {0.4f, 0.5f, 0.6f, 1.f}, 1e-4f, name);
        }
    }
}

TEST(BuiltInFilters, LanczosPreservesALinearRamp)
{
    // A separable filter with normalised weights reproduces a linear ramp away from edges.
    const CIImagePtr ramp = citest::floatImage(64, 16, [](int x, int) {
        // The ramp is taken at pixel centres, so the halved image can be predicted exactly: output
        // pixel x is centred on input position 2x + 1. For x = 4 that is 9 / 64, the same as 4.5 /
        // 32.
        const float v = (x + 0.5f) / 64.f;
        return Pixel{v, v, v, 1.f};
    });
    const CIImagePtr out = applied(QStringLiteral("CILanczosScaleTransform"), ramp, {{"inputScale", 0.5}});
    const CIContextPtr context = citest::plainContext();
    const citest::Rendered r = citest::renderFloat(*context, out, out->extent());
    // The output is 32 wide. Four columns at each end are left out, because the kernel there
    // reaches past the edge, where the ramp does not continue.
    for (int x = 4; x < 28; ++x)
        EXPECT_NEAR(r.at(x, 4)[0], (x + 0.5f) / 32.f, 2e-3f) << x;
}

TEST(BuiltInFilters, PerspectiveCorrectionMapsCornersToTheRectangle)
{
    // Input: red = x / 100, green = y / 100. The corrected image's corners sample the
    // quadrilateral's corners.
    const CIImagePtr image = citest::floatImage(100, 100, [](int x, int y) {
        return Pixel{(x + 0.5f) / 100.f, (y + 0.5f) / 100.f, 0.f, 1.f};
    });
    const CIImagePtr out = applied(QStringLiteral("CIPerspectiveCorrection"), image,
                                   {{"inputBottomLeft", vec(10, 10)}, {"inputBottomRight", vec(90, 20)},
                                    {"inputTopRight", vec(80, 90)}, {"inputTopLeft", vec(20, 80)}});
    ASSERT_TRUE(out);
    const CGRect e = out->extent();
    const CIContextPtr context = citest::plainContext();
    const citest::Rendered r = citest::renderFloat(*context, out, e);
    const Pixel bl = r.at(static_cast<int>(e.origin.x), static_cast<int>(e.origin.y));
    // The maximum edges are exclusive, so the last pixel is one less on each axis.
    const Pixel tr = r.at(static_cast<int>(CGRectGetMaxX(e)) - 1, static_cast<int>(CGRectGetMaxY(e)) - 1);
    // One input pixel is a step of 0.01, so the tolerance is one and a half pixels. It covers
    // sampling at pixel centres, which lie slightly inside the corner.
    EXPECT_NEAR(bl[0], 0.10f, 0.015f);
    EXPECT_NEAR(bl[1], 0.10f, 0.015f);
    EXPECT_NEAR(tr[0], 0.80f, 0.015f);
    EXPECT_NEAR(tr[1], 0.90f, 0.015f);
    // Collinear corners: no quadrilateral, the input comes back.
    EXPECT_EQ(applied(QStringLiteral("CIPerspectiveCorrection"), image,
                      {{"inputBottomLeft", vec(0, 0)}, {"inputBottomRight", vec(10, 0)}, {"inputTopRight", vec(20, 0)},
                       {"inputTopLeft", vec(30, 0)}}),
              image);
}

TEST(BuiltInFilters, AreaMinMaxRedNormalizeStretchesRed)
{
    const CIImagePtr image = citest::floatImage(40, 30, [](int x, int y) {
        // Red runs from 0.2 at x = 0 to 0.59 at x = 39, so stretching it to 0…1 gives 0.01x / 0.39
        // = x / 39.
        return Pixel{0.2f + 0.01f * x, 0.3f, static_cast<float>(y) / 30.f, 1.f};
    });
    const CIImagePtr out =
        applied(QStringLiteral("CIAreaMinMaxRedNormalize"), image, {{"inputExtent", vec(0, 0, 40, 30)}});
    // Tiles of 16 split the 40 × 30 image, so the minimum and maximum must come from the whole
    // extent. Taken per tile, x = 13 would give 13 / 15 instead of 13 / 39.
    const CIContextPtr context = citest::plainContext({{kCIContextLumoraTileSize, 16}});
    const citest::Rendered r = citest::renderFloat(*context, out, out->extent());
    for (int x : {0, 13, 39}) {
        const Pixel p = r.at(x, 7);
        EXPECT_NEAR(p[0], x / 39.f, 1e-5f) << x;
        EXPECT_FLOAT_EQ(p[1], 0.3f);
        EXPECT_FLOAT_EQ(p[2], 7.f / 30.f);
    }
    // A flat red channel has no range: zero.
    EXPECT_FLOAT_EQ(renderPixel(applied(QStringLiteral("CIAreaMinMaxRedNormalize"), solid({0.5f, 0.5f, 0.5f, 1.f}),
                                        {{"inputExtent", vec(0, 0, 4, 4)}}))[0],
                    0.f);
}

TEST(BuiltInFilters, VignetteDarkensOutsideTheRadius)
{
    const CIImagePtr image = solid({0.5f, 0.5f, 0.5f, 1.f}, 200, 200);
    const CIImagePtr out = applied(QStringLiteral("CIVignetteEffect"), image,
                                   {{"inputCenter", vec(100, 100)}, {"inputRadius", 80.0}, {"inputIntensity", 0.6},
                                    {"inputFalloff", 0.5}});
    EXPECT_NEAR(renderPixel(out, 100, 100)[0], 0.5f, 1e-6f);   // centre untouched
    EXPECT_NEAR(renderPixel(out, 100, 130)[0], 0.5f, 1e-6f);   // inside radius × (1 − falloff)
    EXPECT_NEAR(renderPixel(out, 5, 5)[0], 0.5f * 0.4f, 1e-6f); // beyond the radius: × (1 − intensity)
    // 60 from the centre, inside the band from 40 to 80 where the darkening sets in. Only the
    // limits are checked, 0.5 untouched and 0.2 fully darkened, so the shape of the transition is
    // left open.
    const float mid = renderPixel(out, 100, 160)[0];
    EXPECT_LT(mid, 0.5f);
    EXPECT_GT(mid, 0.2f);
}
