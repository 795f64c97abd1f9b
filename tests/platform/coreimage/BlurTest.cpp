// The Gaussian blur behind sharpening and local tone: the one-channel form against the
// four-channel one, and both against a direct convolution in double precision.

#include "CoreImageTestSupport.h"

#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIFilters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using citest::Pixel;

namespace {

// No grid of 37 or 256 pixel tiles fits this size exactly: 301 = 8 · 37 + 5 and 173 = 4 · 37 + 25.
constexpr int kW = 301, kH = 173;

/// Grey, translucent in places, partly outside 0…1 (premultiplied grey: r = g = b).
Pixel greyPixel(int x, int y)
{
    // Zero on a fifth of the pixels, otherwise one of nine steps from 0.3 to 1.
    const float a = (x * 13 + y * 7) % 5 == 0 ? 0.f : 0.3f + 0.7f * float((x + 2 * y) % 9) / 8.f;
    // At x = 0 the sine vanishes and the colour is a flat 1.1 · a, a step against the next column
    // that makes wrong handling of the left edge show.
    const float v = (1.4f * std::sin(x * 0.21f) * std::cos(y * 0.13f) + 0.2f + (x == 0 ? 0.9f : 0.f)) * a;
    return {v, v, v, a};
}

CIContextPtr context(int tileSize, bool cache)
{
    return citest::plainContext({{kCIContextLumoraTileSize, tileSize}, {kCIContextCacheIntermediates, cache}});
}

/// Σ w_i w_j f(clamp(x + i), clamp(y + j)) with the normalised Gaussian over |i| ≤ ⌈3σ⌉.
double directBlur(const std::function<double(int, int)>& f, int w, int h, int x, int y, double sigma)
{
    // Sigma 0.6 gives ⌈1.8⌉ = 2, so 5 taps a side; sigma 2.9 gives 9, so 19. At least one
    // neighbour is taken however small sigma is.
    const int radius = std::max(1, int(std::ceil(3 * sigma)));
    // The sum of the one-dimensional weights. The two-dimensional weight is a product of two such
    // Gaussians, which is why it is divided by the square of this.
    double norm = 0;
    for (int i = -radius; i <= radius; ++i)
        norm += std::exp(-0.5 * i * i / (sigma * sigma));
    double sum = 0;
    for (int j = -radius; j <= radius; ++j)
        for (int i = -radius; i <= radius; ++i) {
            const double wt = std::exp(-0.5 * (i * i + j * j) / (sigma * sigma)) / (norm * norm);
            // Clamping the coordinates repeats the border pixel outwards, so the weights still add
            // up to 1 at edges and corners.
            sum += wt * f(std::clamp(x + i, 0, w - 1), std::clamp(y + j, 0, h - 1));
        }
    return sum;
}

// NaN matches only NaN and an infinity only one of the same sign. Finite values may differ by 1e-6
// of the larger of scale and |b|, so b is the reference and small values get an absolute
// tolerance.
bool sameValue(float a, float b, float scale)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    return std::fabs(a - b) <= 1e-6f * std::max(scale, std::fabs(b));
}

} // namespace

// The first-channel blur gives, in every channel, what the full blur gives in the first:
// at full resolution and reduced, at the image's edges, with tiles cutting it and with or
// without the cache, over translucent and out-of-range values and non-finite pixels.
TEST(Blur, FirstChannelMatchesFullBlurOfThatChannel)
{
    const CIImagePtr plain = citest::floatImage(kW, kH, greyPixel);
    // The same picture with one infinite and one NaN pixel. The blur spreads them over its reach,
    // and both forms must put the non-finite results in the same places.
    const CIImagePtr hot = citest::floatImage(kW, kH, [](int x, int y) {
        if (x == 150 && y == 90)
            return Pixel{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::infinity(), 1.f};
        if (x == 20 && y == 160)
            return Pixel{NAN, NAN, NAN, 1.f};
        return greyPixel(x, y);
    });
    struct Setting {
        int tileSize;
        bool cache;
    };
    // Tile size 37 runs with and without the cache, so a failure in only one of the two points at
    // the cache and not at the tiling.
    const Setting settings[] = {{0, false}, {37, false}, {37, true}, {256, true}};
    for (const bool narrow : {false, true})
    for (const double sigma : {0.6, 1.69, 2.9, 5.0, 8.0, 24.0, 80.0}) {
        // A named local lives to the end of the loop body, so it spans both the building of the
        // blurs and their rendering.
        const citest::VectorWidth registers(narrow);
        for (const CIImagePtr& image : {plain, hot}) {
            const CIImagePtr all = CIFilters::gaussianBlurred(image, sigma);
            const CIImagePtr first = CIFilters::gaussianBlurred(image, sigma, CIFilters::BlurChannels::First);
            // A blur that handed back its input is stopped here, before any pixels are compared.
            ASSERT_NE(first, image);
            for (const Setting& s : settings) {
                SCOPED_TRACE(testing::Message() << (narrow ? "narrow " : "") << "sigma " << sigma << " tile "
                                                << s.tileSize << " cache " << s.cache << (image == hot ? " hot" : ""));
                const CIContextPtr ctx = context(s.tileSize, s.cache);
                const citest::Rendered a = citest::renderFloat(*ctx, all, all->extent());
                const citest::Rendered f = citest::renderFloat(*ctx, first, first->extent());
                // Counts every mismatch but prints only the first four, so a broad failure stays
                // readable. Each of the four channels, alpha included, is held against channel 0
                // of the full blur.
                int mismatches = 0;
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x)
                        for (int c = 0; c < 4; ++c)
                            if (!sameValue(f.at(x, y)[c], a.at(x, y)[0], 1.f) && ++mismatches < 5)
                                ADD_FAILURE() << x << "," << y << " channel " << c << ": " << f.at(x, y)[c]
                                              << " vs " << a.at(x, y)[0];
                EXPECT_EQ(mismatches, 0);
            }
        }
    }
}

// Full-resolution blurs against the direct sum, all four channels, at corners, edges and
// inside, for tiles smaller than the kernel and for one tile.
TEST(Blur, FullResolutionMatchesDirectConvolution)
{
    const int w = 61, h = 43;
    auto pixel = [](int x, int y) {
        const float a = 0.25f + 0.75f * float((x * 5 + y * 3) % 7) / 6.f;
        // Blue is 2 in the last column and 0 elsewhere. There the centre tap and all taps past the
        // edge read 2, more than half the weight, so the result exceeds 1; padding with zeros
        // would give less.
        return Pixel{(1.3f * std::sin(x * 0.4f) - 0.1f) * a, float(y) / h * a, x == w - 1 ? 2.f : 0.f, a};
    };
    const CIImagePtr image = citest::floatImage(w, h, pixel);
    // The point (3, 40) lies inside the image, yet at sigma 2.9 its reach of 9 crosses both the
    // left and the bottom edge.
    const int points[][2] = {{0, 0}, {w - 1, h - 1}, {0, h / 2}, {w / 2, 0}, {w - 1, 7}, {30, 21}, {3, 40}};
    for (const bool narrow : {false, true})
    for (const double sigma : {0.6, 1.69, 2.9}) {
        const citest::VectorWidth registers(narrow);
        const CIImagePtr blurred = CIFilters::gaussianBlurred(image, sigma);
        for (const int tile : {0, 8}) {
            SCOPED_TRACE(testing::Message() << (narrow ? "narrow " : "") << "sigma " << sigma << " tile " << tile);
            const citest::Rendered r = citest::renderFloat(*context(tile, false), blurred, blurred->extent());
            for (const auto& p : points)
                for (int c = 0; c < 4; ++c) {
                    // The reference samples the pixel function itself and not the image, so errors
                    // in loading the image would show as well.
                    const double want = directBlur([&](int x, int y) { return double(pixel(x, y)[c]); }, w, h, p[0],
                                                   p[1], sigma);
                    EXPECT_NEAR(r.at(p[0], p[1])[c], want, 2e-6) << p[0] << "," << p[1] << " channel " << c;
                }
        }
    }
}

// Sharpening the luminance: each colour channel gains k · (luminance − its blur), alpha
// kept; translucent and out-of-range pixels and the image's edges included.
TEST(Blur, SharpenLuminanceFollowsItsFormula)
{
    const int w = 57, h = 39;
    auto pixel = [](int x, int y) {
        // Where alpha is 0 the whole pixel is 0, but the blur of its neighbours need not be. The
        // expected colour there is −sharpness · blur, which must survive beside an alpha of 0.
        const float a = (x + y) % 6 == 0 ? 0.f : 0.2f + 0.8f * float((x * 3 + y) % 5) / 4.f;
        return Pixel{(0.8f + 0.5f * std::sin(x * 0.7f)) * a, (0.3f + 0.4f * std::cos(y * 0.5f)) * a,
                     (x > 40 ? 1.6f : -0.05f) * a, a};
    };
    // Taken from the premultiplied channels without dividing by alpha, because the expected gain
    // is added to premultiplied colour too.
    auto luma = [&](int x, int y) {
        const Pixel p = pixel(x, y);
        return double(CIFilters::kLumaR * p[0] + CIFilters::kLumaG * p[1] + CIFilters::kLumaB * p[2]);
    };
    const CIImagePtr image = citest::floatImage(w, h, pixel);
    for (const double radius : {0.8, 1.69, 2.9}) {
        const double sharpness = 0.7;
        const CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("CISharpenLuminance"));
        filter->setValue(variantFromObject(image), kCIInputImageKey);
        filter->setValue(sharpness, QStringLiteral("inputSharpness"));
        filter->setValue(radius, kCIInputRadiusKey);
        // Built once per radius, outside the scope of the register setting below, so the three
        // renderings share one output image.
        const CIImagePtr out = filter->outputImage();
        for (const auto& [tile, narrow] : {std::pair{0, false}, std::pair{16, false}, std::pair{0, true}}) {
            const citest::VectorWidth registers(narrow);
            SCOPED_TRACE(testing::Message() << "radius " << radius << " tile " << tile << (narrow ? " narrow" : ""));
            // Renders the input's extent, so that rendered coordinates match those of the pixel
            // function.
            const citest::Rendered r = citest::renderFloat(*context(tile, true), out, image->extent());
            // A sample, since the direct sum costs up to 19 · 19 = 361 terms per pixel. The steps
            // still hit the first and last columns, and row 36, whose kernel passes the last row,
            // 38, at each radius.
            for (int y = 0; y < h; y += 3)
                for (int x = 0; x < w; x += 4) {
                    const double d = sharpness * (luma(x, y) - directBlur(luma, w, h, x, y, radius));
                    const Pixel in = pixel(x, y), got = r.at(x, y);
                    for (int c = 0; c < 3; ++c)
                        EXPECT_NEAR(got[c], in[c] + d, 3e-6) << x << "," << y << " channel " << c;
                    // Exact equality: alpha must pass through untouched, not merely come close.
                    EXPECT_EQ(got[3], in[3]) << x << "," << y;
                }
        }
    }
}
