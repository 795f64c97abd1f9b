// Highlight and shadow, the vignette and the RAW colour matrix against their formulas
// written out per pixel, over widths that leave a last pixel on its own, and pixels at the
// edges of what the graph carries: transparent, translucent, outside 0…1, infinite, NaN.

#include "CoreImageTestSupport.h"

#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIFilters.h"
#include "platform/coreimage/CIVector.h"
#include "platform/coreimage/RAWDevelop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using citest::Pixel;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Premultiplied: a smooth field with, where `wild`, infinite and NaN pixels strewn in.
Pixel fieldPixel(int x, int y, bool wild)
{
    // Seven alphas against colour periods of 41, 37 and 23: the lengths share no factor, so along
    // a row each alpha keeps meeting different colours. Straight red runs from -0.1 to 1.2, which
    // puts values on both sides of 0…1 before premultiplying.
    const float alphas[] = {1.f, 1.f, 0.5f, 0.f, 0.05f, -0.5f, 1.f};
    const float a = alphas[(x + 3 * y) % 7];
    const float r = -0.1f + 1.3f * float((x * 7 + y * 3) % 41) / 40.f;
    const float g = 0.05f + float((x * 5 + y * 11) % 37) / 36.f;
    const float b = float((x * 3 + y * 5) % 23) / 22.f;
    Pixel p{r * a, g * a, b * a, a};
    if (wild)
        switch ((x * 13 + y * 29) % 31) {
        case 0: p[0] = kInf; break;
        case 1: p[1] = kNaN; break;
        case 2: p[3] = kNaN; break;
        case 3: p[2] = -kInf; break;
        default: break;
        }
    return p;
}

bool close(float got, float want, float relative, float absolute = 0.f)
{
    // A NaN is matched only by a NaN. Should only got be NaN, the last comparison is false and the
    // pixel fails.
    if (std::isnan(want))
        return std::isnan(got);
    // Infinities must agree in sign and are compared directly, because inf - inf is NaN and would
    // fail the tolerance test.
    if (std::isinf(want))
        return got == want;
    // With want at 0 the relative part vanishes; the 1e-30 still admits a vanishingly small
    // residue.
    return std::fabs(got - want) <= relative * std::fabs(want) + absolute + 1e-30f;
}

// Zero, negative and NaN alphas all fail a > 0 and give 0, so such pixels have luminance 0 while
// their colours are finite. An infinite colour times 0 gives NaN instead.
float unpremultiplier(float a) { return a > 0.f ? 1.f / a : 0.f; }

float luminance(const Pixel& p)
{
    return (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) * unpremultiplier(p[3]);
}

Pixel highlightShadow(const Pixel& p, float local, float shadow, float highlight)
{
    // Argument order matters: std::max returns its first argument when that is NaN, so a NaN
    // luminance survives to lp, where it fails lp > 1e-6 and leaves the gain at 1.
    const float lum = std::max(luminance(p), 0.f);
    const float l = std::sqrt(std::max(local, 0.f));
    // Shadow weight falls to 0 at l = 0.4 and highlight weight starts at l = 0.5, so no
    // neighbourhood gets both.
    const float ws = std::clamp(1.f - l * 2.5f, 0.f, 1.f);
    const float wh = std::clamp(l * 2.f - 1.f, 0.f, 1.f);
    const float lp = std::sqrt(lum);
    const float target = lp + shadow * ws * ws * (1.f - std::min(lp, 1.f)) * 0.7f - highlight * wh * wh * lp * 0.5f;
    float gain = 1.f;
    if (lp > 1e-6f)
        gain = std::max(target, 0.f) / lp;
    // The gain was worked out on square roots, so it is squared before it multiplies linear
    // colour; 16 caps the lift of near-black pixels.
    gain = std::min(gain * gain, 16.f);
    return {p[0] * gain, p[1] * gain, p[2] * gain, p[3]};
}

Pixel vignette(const Pixel& p, float x, float y, float cx, float cy, float inner, float outer, float intensity)
{
    const float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
    float t;
    // A falloff of 0 makes inner equal outer; the other branch then gives a hard step and avoids
    // dividing by zero.
    if (outer > inner)
        t = std::clamp((d - inner) / (outer - inner), 0.f, 1.f);
    else
        t = d >= outer ? 1.f : 0.f;
    // Smoothstep between the radii: t = 0.5 gives 0.5, so intensity 0.8 leaves a factor of 0.6. A
    // negative intensity takes the factor above 1.
    const float f = 1.f - intensity * t * t * (3.f - 2.f * t);
    return {p[0] * f, p[1] * f, p[2] * f, p[3]};
}

// ASSERT_TRUE returns from this helper alone: the first bad channel of a pixel is reported and the
// caller's loop goes on to the next pixel.
void expectClose(const Pixel& got, const Pixel& want, float relative, const testing::Message& where,
                 float absolute = 0.f)
{
    for (std::size_t k = 0; k < 4; ++k)
        ASSERT_TRUE(close(got[k], want[k], relative, absolute))
            << where << " channel " << k << " got " << got[k] << " want " << want[k];
}

// 131 wide: two blocks of 64 and three over, odd; eight groups of sixteen and three over.
constexpr int kW = 131, kH = 4;

} // namespace

TEST(ToneRoutines, HighlightShadowMatchesItsFormula)
{
    const CIContextPtr context = citest::plainContext();
    // Shadow amount, highlight amount, radius.
    const std::array<double, 3> settings[] = {{0.6, 0.4, 0.0}, {-0.8, 1.0, 2.0}};
    for (const bool narrow : {false, true}) {
        // Made before any render in the loop body, so the reference blur and the filter run under
        // the same setting.
        const citest::VectorWidth registers(narrow);
        // Less than one register of sixteen pixels, and several with three over.
        for (const int width : {5, kW})
            for (const bool wild : {false, true})
                for (const auto& [shadow, highlight, radius] : settings) {
                    const CGRect rect = CGRectMake(0, 0, width, kH);
                    const CIImagePtr image =
                        citest::floatImage(width, kH, [wild](int x, int y) { return fieldPixel(x, y, wild); });
                    // The neighbourhood as the filter takes it: the blur of the luminance.
                    const CIImagePtr lum = citest::floatImage(width, kH, [wild](int x, int y) {
                        const float l = luminance(fieldPixel(x, y, wild));
                        // Alpha 1 keeps the luminance as it stands, with no premultiplying to
                        // undo; the first channel is the one blurred and read back.
                        return Pixel{l, l, l, 1.f};
                    });
                    // The blur comes from the renderer itself, at 8 × (1 + radius), so radius 0
                    // gives 8 and radius 2 gives 24. The test therefore judges the tone curve and
                    // not the accuracy of the blur.
                    const citest::Rendered local = citest::renderFloat(
                        *context, CIFilters::gaussianBlurred(lum, 8.0 * (1.0 + radius), CIFilters::BlurChannels::First),
                        rect);
                    CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("CIHighlightShadowAdjust"));
                    filter->setValue(variantFromObject(image), kCIInputImageKey);
                    filter->setValue(shadow, QStringLiteral("inputShadowAmount"));
                    filter->setValue(highlight, QStringLiteral("inputHighlightAmount"));
                    filter->setValue(radius, kCIInputRadiusKey);
                    const citest::Rendered out = citest::renderFloat(*context, filter->outputImage(), rect);
                    for (int y = 0; y < kH; ++y)
                        for (int x = 0; x < width; ++x) {
                            // The filter's highlight amount counts down from 1, which means no
                            // change, while the formula wants the strength of the reduction: 0.4
                            // becomes 0.6 and 1.0 becomes 0.
                            const Pixel want = highlightShadow(fieldPixel(x, y, wild), local.at(x, y)[0], float(shadow),
                                                               float(1.0 - highlight));
                            expectClose(out.at(x, y), want, 1e-6f,
                                        testing::Message() << (narrow ? "narrow " : "wide ") << (wild ? "wild " : "")
                                                           << "width " << width << " shadow " << shadow << " at " << x
                                                           << "," << y);
                        }
                }
    }
}

TEST(ToneRoutines, VignetteMatchesItsFormula)
{
    const CIContextPtr context = citest::plainContext();
    struct Case {
        double cx, cy, radius, intensity, falloff;
    };
    // Centre inside and off the image, a hard edge (no falloff), brightening.
    for (const Case& c : {Case{60.5, 1.0, 50.0, 0.8, 0.5}, Case{-20.0, 30.0, 100.0, 1.0, 1.0},
                          Case{70.0, 2.0, 40.0, 0.6, 0.0}, Case{10.0, -5.0, 90.0, -0.7, 0.3}})
        for (const bool narrow : {false, true})
        for (const int width : {1, 2, 3, 5, 7, kW}) {
            const citest::VectorWidth registers(narrow);
            const CIImagePtr image = citest::floatImage(width, kH, [](int x, int y) { return fieldPixel(x, y, true); });
            CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("CIVignetteEffect"));
            filter->setValue(variantFromObject(image), kCIInputImageKey);
            filter->setValue(variantFromObject(CIVector::vectorWithX(c.cx, c.cy)), kCIInputCenterKey);
            filter->setValue(c.radius, kCIInputRadiusKey);
            filter->setValue(c.intensity, kCIInputIntensityKey);
            filter->setValue(c.falloff, QStringLiteral("inputFalloff"));
            const citest::Rendered out = citest::renderFloat(*context, filter->outputImage(), CGRectMake(0, 0, width, kH));
            // Falloff is the share of the radius over which the effect fades in: radius 50 with
            // falloff 0.5 starts at 25, falloff 1 starts at the centre, and falloff 0 puts inner
            // on outer.
            const float inner = float(c.radius * (1.0 - c.falloff));
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < width; ++x) {
                    // Distances are measured from pixel centres, hence the +0.5 on both
                    // coordinates.
                    const Pixel want = vignette(fieldPixel(x, y, true), x + 0.5f, y + 0.5f, float(c.cx), float(c.cy), inner,
                                                float(c.radius), float(c.intensity));
                    // The factor 1 - intensity × s(t) is near 0 where a darkening vignette is
                    // full: its rounding is absolute, on the scale of the field's values (≤ 1.2).
                    expectClose(out.at(x, y), want, 2e-6f,
                                testing::Message() << (narrow ? "narrow " : "") << "centre " << c.cx << "," << c.cy << " width " << width << " at "
                                                   << x << "," << y,
                                3e-7f);
                }
        }
}

TEST(ToneRoutines, RAWColourMatrixMatchesItsFormula)
{
    // Negative entries make the sums cancel, and the zero in the last row meets infinite reds: 0 ×
    // inf is NaN, so the routine may not skip that term.
    const lumora::raw::Mat3 m{{{1.9, -0.6, -0.3}, {-0.2, 1.5, -0.3}, {0.0, -0.45, 1.4}}};
    const CIContextPtr context = citest::plainContext();
    for (const bool narrow : {false, true})
    for (const int width : {1, 2, 3, 5, 7, kW}) {
        const citest::VectorWidth registers(narrow);
        const CIImagePtr image = citest::floatImage(width, kH, [](int x, int y) { return fieldPixel(x, y, true); });
        const citest::Rendered out =
            citest::renderFloat(*context, lumora::raw::applyColorMatrix(image, m), CGRectMake(0, 0, width, kH));
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < width; ++x) {
                const Pixel p = fieldPixel(x, y, true);
                // The matrix applies to premultiplied colour as it is, since a linear map commutes
                // with the scaling by alpha; alpha itself must come through unchanged.
                Pixel want{0.f, 0.f, 0.f, p[3]};
                for (std::size_t r = 0; r < 3; ++r) {
                    // Coefficients are narrowed to float before multiplying, so the reference
                    // works in single precision throughout.
                    want[r] = float(m[r][0]) * p[0] + float(m[r][1]) * p[1] + float(m[r][2]) * p[2];
                    // Fused multiply-adds round a sum that cancels differently: the bound
                    // is relative to the terms, not to what is left of them.
                    const float terms = std::fabs(float(m[r][0]) * p[0]) + std::fabs(float(m[r][1]) * p[1])
                                        + std::fabs(float(m[r][2]) * p[2]);
                    // A finite result within the bound is adopted as the expected value and so
                    // passes below. Anything else keeps the computed want: NaN and infinity have
                    // to match in kind, and a finite miss fails unless it meets the plain relative
                    // bound. For a pixel of all ones the first row sums to 1 while its terms add
                    // up to 2.8.
                    if (std::isfinite(want[r]) && std::fabs(out.at(x, y)[r] - want[r]) <= 1e-6f * terms)
                        want[r] = out.at(x, y)[r];
                }
                expectClose(out.at(x, y), want, 1e-6f,
                            testing::Message() << (narrow ? "narrow " : "") << "width " << width << " at " << x << "," << y);
            }
    }
}
