/*
 * Checks bilinear resampling under affine transforms against a slow reference worked out in double
 * precision. A synthetic source image is moved, scaled, mirrored or turned, rendered in one go and
 * compared pixel by pixel with the reference within a small tolerance. The same image is then
 * rendered with two small tile sizes, and those floats must equal the untiled ones. The reference
 * reads the source function directly instead of a rendered image, so an error in rendering cannot
 * hide in both sides.
 */
#include "CoreImageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using citest::Pixel;

namespace {

// Both sides are odd and differ, so swapped axes or a wrong mirror centre would show up.
constexpr int kW = 23, kH = 17;

/// Premultiplied pixels with every alpha from clear to opaque, colours beyond 0…1 and one
/// bright pixel on the right edge.
Pixel sourcePixel(int x, int y)
{
    // Steps through 0, 0.25, 0.5, 0.75 and 1. Pixel (1, 0) gives 7 % 5 = 2, so alpha is 0.5.
    const float alpha = float((x * 7 + y * 3) % 5) / 4.f;
    // Runs from -0.25 to 1.75, so clamping to 0…1 on the way would make the comparison fail. Pixel
    // (1, 0) gives 13 % 11 = 2, so 0.15, stored as 0.075 after the multiplication by alpha.
    const float r = -0.25f + 2.f * float((x * 13 + y * 5) % 11) / 10.f;
    const float g = float(x) / kW, b = float(y) / kH;
    if (x == kW - 1 && y == kH / 2)
        return {40.f, 0.5f, 0.25f, 1.f};
    return {r * alpha, g * alpha, b * alpha, alpha};
}

/// The bilinear sample of output pixel (x, y) in double precision: a pixel lying wholly
/// inside the transformed image reads neighbours clamped into the image; others take the
/// transparent outside; none is drawn beyond the whole pixels covering the image. Also
/// answers the largest magnitude among the neighbours.
Pixel expectedPixel(const CGAffineTransform& t, int x, int y, double* magnitude)
{
    const CGAffineTransform inv = CGAffineTransformInvert(t);
    const CGRect e = CGRectApplyAffineTransform(CGRectMake(0, 0, kW, kH), t);
    // Only transforms without rotation or shear can count as inside. The 1e-7 slack keeps rounding
    // in the rectangle from turning a border pixel into an outside one.
    const bool inside = t.b == 0 && t.c == 0 && x >= CGRectGetMinX(e) - 1e-7 && x + 1 <= CGRectGetMaxX(e) + 1e-7
        && y >= CGRectGetMinY(e) - 1e-7 && y + 1 <= CGRectGetMaxY(e) + 1e-7;
    *magnitude = 1.0;
    // Moved right by 0.3, the image spans 0.3 to 23.3 and its domain 0 to 24, so partly covered
    // columns are still drawn.
    const CGRect domain = CGRectIntegral(e);
    if (x < CGRectGetMinX(domain) || x >= CGRectGetMaxX(domain) || y < CGRectGetMinY(domain) || y >= CGRectGetMaxY(domain))
        return {0, 0, 0, 0};
    const CGPoint p = CGPointApplyAffineTransform(CGPointMake(x + 0.5, y + 0.5), inv);
    // Source pixel centres lie at half positions, so taking off 0.5 makes whole numbers land on
    // pixels. Moved right by 0.3, output column 1 maps to 1.2, then 0.7: 30 % of column 0 and 70 %
    // of column 1.
    const double fx = p.x - 0.5, fy = p.y - 0.5;
    const double ix = std::floor(fx), iy = std::floor(fy);
    const double tx = fx - ix, ty = fy - iy;
    auto at = [&](double sx, double sy, int c) -> double {
        if (inside) {
            // Enlarged by two, output column 0 falls at -0.25 and asks for columns -1 and 0.
            // Clamping reads column 0 twice, so the edge stays as opaque as its source pixel
            // instead of fading to 75 %.
            sx = std::clamp(sx, 0.0, double(kW - 1));
            sy = std::clamp(sy, 0.0, double(kH - 1));
        } else if (sx < 0 || sx >= kW || sy < 0 || sy >= kH) {
            return 0.0;
        }
        return sourcePixel(int(sx), int(sy))[std::size_t(c)];
    };
    Pixel out{};
    for (int c = 0; c < 4; ++c) {
        // Taken over all four channels read so far, with a floor of 1, because float rounding
        // grows with the values blended. Beside the pixel of 40 the tolerance becomes 4e-6 × 40 =
        // 1.6e-4.
        const double p00 = at(ix, iy, c), p10 = at(ix + 1, iy, c), p01 = at(ix, iy + 1, c),
                     p11 = at(ix + 1, iy + 1, c);
        *magnitude = std::max({*magnitude, std::abs(p00), std::abs(p10), std::abs(p01), std::abs(p11)});
        const double bottom = p00 + (p10 - p00) * tx, top = p01 + (p11 - p01) * tx;
        out[std::size_t(c)] = float(bottom + (top - bottom) * ty);
    }
    return out;
}

CGAffineTransform scaleThenMove(double sx, double sy, double tx, double ty)
{
    // The first argument applies first, so the move is in output pixels and is not scaled. With
    // (-1, 1, 23.4, 0) the columns 0 to 23 become -23 to 0, then 0.4 to 23.4.
    return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), CGAffineTransformMakeTranslation(tx, ty));
}

} // namespace

// Every pixel of a transformed image, in and around it, against the formula, rendered
// whole and in tiles that cut it; the tiled renders must agree with the whole one.
TEST(CIResample, TransformsMatchTheBilinearFormulaEverywhere)
{
    const CIImagePtr source = citest::floatImage(kW, kH, sourcePixel);
    struct Case {
        const char* what;
        CGAffineTransform transform;
    } cases[] = {
        {"fraction right and up", CGAffineTransformMakeTranslation(0.3, 0.7)},
        {"fraction left and down", CGAffineTransformMakeTranslation(-0.2, -0.8)},
        {"pixels and fractions", CGAffineTransformMakeTranslation(-3.6, 2.25)},
        {"tiny right", CGAffineTransformMakeTranslation(1e-6, 0)},
        {"tiny down", CGAffineTransformMakeTranslation(0, -1e-7)},
        {"far away", CGAffineTransformMakeTranslation(100000.25, -200000.75)},
        {"enlarged by two", CGAffineTransformMakeScale(2, 2)},
        {"enlarged and moved", scaleThenMove(1.7, 1.3, 0.4, -0.3)},
        {"halved", CGAffineTransformMakeScale(0.5, 0.5)},
        {"reduced and moved", scaleThenMove(0.8, 0.75, -0.3, 0.2)},
        {"reduced unevenly", scaleThenMove(0.3, 0.6, 1.1, 0)},
        {"mirrored and moved", scaleThenMove(-1, 1, 23.4, 0)},
        {"enlarged, turned upside down", scaleThenMove(1.5, -2, 0.25, 34.5)},
        {"rotated", CGAffineTransformMakeRotation(0.3)},
        {"turned back a little and moved", CGAffineTransformConcat(CGAffineTransformMakeRotation(-5 * M_PI / 180),
                                                                   CGAffineTransformMakeTranslation(0.35, -0.6))},
        {"turned and far away", CGAffineTransformConcat(CGAffineTransformMakeRotation(0.1),
                                                        CGAffineTransformMakeTranslation(-300000.5, 400000.25))},
        {"turned and enlarged", CGAffineTransformConcat(CGAffineTransformMakeRotation(2.5),
                                                        CGAffineTransformMakeScale(1.6, 1.6))},
    };
    const auto whole = citest::plainContext({{kCIContextLumoraTileSize, 0}});
    // Tile sides 5 and 7 place the cuts at different pixels, and the first context is also held to
    // a single thread.
    const auto small = citest::plainContext({{kCIContextLumoraTileSize, 5}, {kCIContextLumoraThreadCount, 1}});
    const auto odd = citest::plainContext({{kCIContextLumoraTileSize, 7}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CIImagePtr moved = source->imageByApplyingTransform(c.transform);
        // The negative inset grows the rectangle by two pixels on each side, so the transparent
        // surroundings are compared too.
        const CGRect rect = CGRectInset(CGRectIntegral(moved->extent()), -2, -2);
        const auto r = citest::renderFloat(*whole, moved, rect);
        int failures = 0;
        // Both loops stop after five bad pixels, which keeps a broken transform from flooding the
        // log; the tile comparison below still runs.
        for (int y = r.y0; y < r.y0 + r.h && failures < 5; ++y)
            for (int x = r.x0; x < r.x0 + r.w && failures < 5; ++x) {
                double magnitude = 1;
                const Pixel expected = expectedPixel(c.transform, x, y, &magnitude);
                const Pixel actual = r.at(x, y);
                // Written as a negated "within tolerance", so that a NaN, for which every
                // comparison is false, counts as a failure.
                for (int k = 0; k < 4; ++k)
                    if (!(std::abs(actual[std::size_t(k)] - expected[std::size_t(k)]) <= 4e-6 * magnitude)) {
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": "
                                      << actual[std::size_t(k)] << " expected " << expected[std::size_t(k)];
                        ++failures;
                        break;
                    }
            }
        for (const auto& context : {small, odd}) {
            const auto tiled = citest::renderFloat(*context, moved, rect);
            // Every pixel samples from its absolute position: tiles change no bit.
            for (std::size_t i = 0; i < r.data.size(); ++i)
                ASSERT_TRUE(tiled.data[i] == r.data[i] || (std::isnan(tiled.data[i]) && std::isnan(r.data[i])))
                    << "float " << i << ": " << tiled.data[i] << " vs " << r.data[i];
        }
    }
}
