// oneTBB first: Qt's "emit" keyword macro breaks its headers.
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "platform/coreimage/CIFilters.h"

#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIEvaluator.h"
#include "platform/coreimage/CINode.h"
#include "platform/coreimage/CIPixelPairs.h"
#include "platform/coreimage/CITileCache.h"
#include "platform/coreimage/CIVector.h"


#include <algorithm>
#include <cmath>

using namespace CIEngine;

namespace {

constexpr double kMaxSigma = 500.0;
/// Edge of the cached cells of the reduced image, in reduced pixels.
constexpr int kReducedCell = 64;

int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

/// One half of a normalised Gaussian: w[0] is the centre tap, w[t] the weight of both taps
/// at distance t (the kernel is exactly symmetric, so each mirrored pair is added before
/// it is multiplied).
std::vector<float> gaussianHalfWeights(double sigma, int radius)
{
    std::vector<double> v(static_cast<std::size_t>(radius) + 1);
    double sum = 0;
    for (int i = 0; i <= radius; ++i) {
        v[static_cast<std::size_t>(i)] = std::exp(-0.5 * i * i / (sigma * sigma));
        sum += i == 0 ? v[0] : 2.0 * v[static_cast<std::size_t>(i)];
    }
    std::vector<float> w(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        w[i] = static_cast<float>(v[i] / sum);
    return w;
}

/// A block of pixels of C floats each (C = 4: RGBA; C = 1: a single plane).
template <int C>
struct Block {
    float* data = nullptr;
    std::ptrdiff_t stride = 0; ///< floats per row
    PixelRect rect;

    float* row(int y) const { return data + static_cast<std::ptrdiff_t>(y - rect.y) * stride; }
    float* at(int x, int y) const { return row(y) + static_cast<std::ptrdiff_t>(x - rect.x) * C; }
};

/// A block with its own memory from the tile pool.
template <int C>
struct OwnedBlock {
    explicit OwnedBlock(const PixelRect& r)
        : buffer(static_cast<std::size_t>(r.width) * C * static_cast<std::size_t>(r.height)),
          view{buffer.data(), static_cast<std::ptrdiff_t>(r.width) * C, r}
    {
    }
    ScratchBuffer buffer;
    Block<C> view;
};

Block<4> asBlock(const TileView& v) { return {v.data, v.stride, v.rect}; }

/// dst[i] = w[0]·mid[i] + Σ_t w[t]·(mid[i − t·step] + mid[i + t·step]) over n floats: one
/// pass per tap pair, so that dst stays in the first-level cache. The vectoriser runs the
/// loops as wide as the caller's instruction set allows.
[[gnu::always_inline]] inline void convolveFloats(const float* mid, std::ptrdiff_t step, float* __restrict dst,
                                                  std::size_t n, const float* __restrict w, int radius)
{
    const float w0 = w[0];
    const float* __restrict m = mid;
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = w0 * m[i];
    for (int t = 1; t <= radius; ++t) {
        const float wt = w[t];
        const float* __restrict a = mid - step * t;
        const float* __restrict b = mid + step * t;
        for (std::size_t i = 0; i < n; ++i)
            dst[i] += wt * (a[i] + b[i]);
    }
}

__attribute__((target("arch=x86-64-v4"))) void convolveSpanWide(const float* mid, std::ptrdiff_t step,
                                                                float* __restrict dst, std::size_t n,
                                                                const float* __restrict w, int radius)
{
    convolveFloats(mid, step, dst, n, w, radius);
}

__attribute__((target_clones("avx2", "default"))) void convolveSpanNarrow(const float* mid, std::ptrdiff_t step,
                                                                          float* __restrict dst, std::size_t n,
                                                                          const float* __restrict w, int radius)
{
    convolveFloats(mid, step, dst, n, w, radius);
}

void convolveSpan(const float* mid, std::ptrdiff_t step, float* __restrict dst, std::size_t n,
                  const float* __restrict w, int radius)
{
    if (hasX86V4())
        convolveSpanWide(mid, step, dst, n, w, radius);
    else
        convolveSpanNarrow(mid, step, dst, n, w, radius);
}

/// The first channel of n RGBA pixels.
void firstChannel(const float* __restrict src, float* __restrict dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[4 * i];
}

/// Separable convolution of `in` (out's rectangle grown by `radius`) into `out`.
template <int C>
void convolve(const Block<C>& in, const Block<C>& out, const float* w, int radius)
{
    const int width = out.rect.width;
    const std::size_t rowFloats = static_cast<std::size_t>(width) * C;
    ScratchBuffer tmp(rowFloats * static_cast<std::size_t>(in.rect.height));
    for (int r = 0; r < in.rect.height; ++r)
        convolveSpan(in.row(in.rect.y + r) + C * radius, C, tmp.data() + rowFloats * r, rowFloats, w, radius);
    // Vertically in strips of columns, so that the 2R + 1 rows a result row reads stay in
    // the first-level cache from one row to the next.
    constexpr std::size_t kStrip = 512;
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(rowFloats);
    for (std::size_t x0 = 0; x0 < rowFloats; x0 += kStrip) {
        const std::size_t n = std::min(kStrip, rowFloats - x0);
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            const float* mid = tmp.data() + rowFloats * static_cast<std::size_t>(y - out.rect.y + radius) + x0;
            convolveSpan(mid, step, out.row(y) + x0, n, w, radius);
        }
    }
}

/// A Gaussian blur of an edge-extended input. Small sigmas convolve separably at full
/// resolution. Large ones average k × k blocks (k a power of two), blur the reduced image
/// by the remaining deviation, and interpolate bilinearly back up; the reduced image is
/// aligned to the origin, so results do not depend on tiling, and is shared by the
/// render's tiles, so that every input pixel is reduced once per render. With
/// `firstOnly`, only the input's first channel is blurred (a luminance plane: a quarter of
/// the work) and written to all four channels of the output.
class BlurNode final : public Node {
public:
    BlurNode(NodePtr clamped, CGRect extent, double sigma, bool firstOnly)
        : Node(extent, {std::move(clamped)}), m_firstOnly(firstOnly)
    {
        sigma = std::min(sigma, kMaxSigma);
        m_k = 1;
        while (m_k < 64 && 2.0 * m_k <= sigma / 1.5)
            m_k *= 2;
        // Block averaging adds k²/12 of variance, bilinear interpolation k²/6.
        const double rest = m_k == 1 ? sigma : std::sqrt(std::max(sigma * sigma - m_k * m_k / 4.0, 0.25)) / m_k;
        m_radius = std::max(1, static_cast<int>(std::ceil(3.0 * rest)));
        m_weights = gaussianHalfWeights(rest, m_radius);
    }

    CGRect regionOfInterest(std::size_t, const CGRect& rect) const override
    {
        const double pad = m_k == 1 ? m_radius : (m_radius + 2.0) * m_k;
        return CGRectInset(rect, -pad, -pad);
    }

    // The full-resolution form reads the padded rectangle and no more.
    bool readsOnlyRegionOfInterest() const override { return m_k == 1; }

    void render(const Evaluator& evaluator, const TileView& out) const override
    {
        if (m_firstOnly) {
            if (m_k == 1)
                renderFull<1>(evaluator, out);
            else
                renderReduced<1>(evaluator, out);
        } else {
            if (m_k == 1)
                renderFull<4>(evaluator, out);
            else
                renderReduced<4>(evaluator, out);
        }
    }

private:
    const Node* input() const { return inputs()[0].get(); }

    template <int C>
    void renderFull(const Evaluator& evaluator, const TileView& out) const
    {
        const PixelRect inRect = out.rect.grown(m_radius);
        TileBuffer source(inRect);
        evaluator.evaluate(input(), source.view());
        if constexpr (C == 4) {
            convolve<4>(asBlock(source.view()), asBlock(out), m_weights.data(), m_radius);
        } else {
            OwnedBlock<1> plane(inRect);
            for (int y = inRect.y; y < inRect.maxY(); ++y)
                firstChannel(source.view().row(y), plane.view.row(y), inRect.width);
            OwnedBlock<1> blurred(out.rect);
            convolve<1>(plane.view, blurred.view, m_weights.data(), m_radius);
            for (int y = out.rect.y; y < out.rect.maxY(); ++y)
                spread(blurred.view.row(y), out.row(y), out.rect.width);
        }
    }

    /// Each value of a plane row as a pixel of four equal channels.
    static void spread(const float* __restrict src, float* __restrict dst, int n)
    {
        for (int i = 0; i < n; ++i)
            dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = dst[4 * i + 3] = src[i];
    }

    /// Block averages of the input over reduced pixels `into.rect` (reduced pixel j covers
    /// input pixels [j·k, (j+1)·k)).
    template <int C>
    void reduce(const Evaluator& evaluator, const Block<C>& into) const
    {
        const PixelRect low = into.rect;
        const int k = m_k;
        const float norm = 1.f / static_cast<float>(k * k);
        const int bandRows = std::max(1, 256 / k);
        const int bands = (low.height + bandRows - 1) / bandRows;
        auto band = [&](int b) {
            const int ly0 = low.y + b * bandRows;
            const int ly1 = std::min(low.maxY(), ly0 + bandRows);
            const PixelRect full{low.x * k, ly0 * k, low.width * k, (ly1 - ly0) * k};
            TileBuffer block(full);
            const TileView view = block.view();
            evaluator.evaluate(input(), view);
            for (int ly = ly0; ly < ly1; ++ly) {
                float* __restrict dst = into.row(ly);
                const std::size_t n = static_cast<std::size_t>(low.width) * C;
                for (std::size_t i = 0; i < n; ++i)
                    dst[i] = 0.f;
                for (int fy = ly * k; fy < (ly + 1) * k; ++fy) {
                    const float* __restrict src = view.row(fy);
                    for (int lx = 0; lx < low.width; ++lx) {
                        float acc[C] = {};
                        const float* p = src + static_cast<std::size_t>(lx) * k * 4;
                        for (int i = 0; i < k; ++i)
                            for (int c = 0; c < C; ++c)
                                acc[c] += p[4 * i + c];
                        for (int c = 0; c < C; ++c)
                            dst[C * lx + c] += acc[c];
                    }
                }
                for (std::size_t i = 0; i < n; ++i)
                    dst[i] *= norm;
            }
        };
        if (bands == 1) {
            band(0);
            return;
        }
        tbb::this_task_arena::isolate([&] { tbb::parallel_for(0, bands, band); });
    }

    /// The reduced image over `into.rect`, from cells that the render's tiles share: every
    /// input pixel is reduced once per render. The node is made anew for each render, so
    /// its cells could never serve a later one. A cell holds kReducedCell² pixels of C
    /// floats; the cache counts RGBA pixels, so a plane's cell is declared a quarter as wide.
    template <int C>
    void reduced(const Evaluator& evaluator, const Block<C>& into) const
    {
        TileCache* cache = &evaluator.renderCache();
        const PixelRect low = into.rect;
        const int cx0 = floorDiv(low.x, kReducedCell), cx1 = floorDiv(low.maxX() - 1, kReducedCell);
        const int cy0 = floorDiv(low.y, kReducedCell), cy1 = floorDiv(low.maxY() - 1, kReducedCell);
        for (int cy = cy0; cy <= cy1; ++cy)
            for (int cx = cx0; cx <= cx1; ++cx) {
                const PixelRect cellRect{cx * kReducedCell, cy * kReducedCell, kReducedCell, kReducedCell};
                const PixelRect stored{cellRect.x, cellRect.y, kReducedCell * C / 4, kReducedCell};
                auto cell = cache->cell(id(), static_cast<double>(m_k), cx, cy, stored, [&](const TileView& view) {
                    reduce<C>(evaluator, Block<C>{view.data, view.stride, cellRect});
                });
                const PixelRect part = cellRect.intersected(low);
                const Block<C> src{cell->pixels.get(), static_cast<std::ptrdiff_t>(kReducedCell) * C, cellRect};
                for (int y = part.y; y < part.maxY(); ++y)
                    std::memcpy(into.at(part.x, y), src.at(part.x, y),
                                sizeof(float) * C * static_cast<std::size_t>(part.width));
            }
    }

    template <int C>
    void renderReduced(const Evaluator& evaluator, const TileView& out) const
    {
        const int k = m_k;
        const double inv = 1.0 / k;
        auto lowIndex = [&](int x) { return static_cast<int>(std::floor((x + 0.5) * inv - 0.5)); };
        const int lx0 = lowIndex(out.rect.x), lx1 = lowIndex(out.rect.maxX() - 1) + 1;
        const int ly0 = lowIndex(out.rect.y), ly1 = lowIndex(out.rect.maxY() - 1) + 1;
        const PixelRect blurredRect{lx0, ly0, lx1 - lx0 + 1, ly1 - ly0 + 1};
        OwnedBlock<C> reducedBlock(blurredRect.grown(m_radius));
        reduced<C>(evaluator, reducedBlock.view);
        OwnedBlock<C> blurred(blurredRect);
        convolve<C>(reducedBlock.view, blurred.view, m_weights.data(), m_radius);

        const Block<C>& low = blurred.view;
        std::vector<int> xi(static_cast<std::size_t>(out.rect.width));
        std::vector<float> xt(static_cast<std::size_t>(out.rect.width));
        for (int i = 0; i < out.rect.width; ++i) {
            const double u = (out.rect.x + i + 0.5) * inv - 0.5;
            const double f = std::floor(u);
            xi[static_cast<std::size_t>(i)] = (static_cast<int>(f) - lx0) * C;
            xt[static_cast<std::size_t>(i)] = static_cast<float>(u - f);
        }
        // Between the reduced rows first, once per reduced pixel (a k-th of the output's),
        // then along the row for each output pixel.
        const std::size_t lowFloats = static_cast<std::size_t>(low.rect.width) * C;
        std::vector<float> between(lowFloats);
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            const double v = (y + 0.5) * inv - 0.5;
            const double f = std::floor(v);
            const int row = static_cast<int>(f);
            const float ty = static_cast<float>(v - f);
            const float* __restrict r0 = low.row(row);
            const float* __restrict r1 = low.row(row + 1);
            float* __restrict mid = between.data();
            for (std::size_t j = 0; j < lowFloats; ++j)
                mid[j] = r0[j] + (r1[j] - r0[j]) * ty;
            float* __restrict dst = out.row(y);
            for (int i = 0; i < out.rect.width; ++i) {
                const int o = xi[static_cast<std::size_t>(i)];
                const float tx = xt[static_cast<std::size_t>(i)];
                float value[C];
                for (int c = 0; c < C; ++c)
                    value[c] = mid[o + c] + (mid[o + C + c] - mid[o + c]) * tx;
                for (int c = 0; c < 4; ++c)
                    dst[4 * i + c] = value[C == 1 ? 0 : c];
            }
        }
    }

    bool m_firstOnly = false;
    int m_k = 1;
    int m_radius = 1;
    std::vector<float> m_weights;
};

} // namespace

namespace CIFilters {

CIImagePtr pixelImage(const CGRect& extent, const std::vector<CIImagePtr>& inputs, CIColorKernelRoutine routine,
                      std::vector<float> params, const QVariantMap& properties)
{
    std::vector<NodePtr> nodes;
    nodes.reserve(inputs.size());
    // A missing or empty input reads as transparent black.
    static const CIImagePtr clear = CIImage::imageWithColor(CIColor::clearColor());
    for (const CIImagePtr& image : inputs)
        nodes.push_back(image && image->node() ? image->node() : clear->node());
    return CIImage::imageWithNode(std::make_shared<PixelNode>(extent, std::move(nodes), routine, std::move(params)),
                                  properties);
}

CIImagePtr gaussianBlurred(const CIImagePtr& image, double sigma, BlurChannels channels)
{
    if (!image || !(sigma > 0.05))
        return image;
    const CGRect extent = image->extent();
    if (CGRectIsNull(extent) || CGRectIsInfinite(extent) || CGRectIsEmpty(extent))
        return image;
    auto clamped = std::make_shared<ClampNode>(image->node());
    auto blur = std::make_shared<BlurNode>(std::move(clamped), extent, sigma, channels == BlurChannels::First);
    return CIImage::imageWithNode(std::move(blur), image->properties());
}

QVariant vector2(double x, double y) { return variantFromObject(CIVector::vectorWithX(x, y)); }
QVariant vector4(double x, double y, double z, double w) { return variantFromObject(CIVector::vectorWithX(x, y, z, w)); }

} // namespace CIFilters

void CIRegisterFilterFamilies()
{
    CIFilters::registerColorFilters();
    CIFilters::registerToneFilters();
    CIFilters::registerSharpenFilters();
    CIFilters::registerGeometryFilters();
    CIFilters::registerBlendFilters();
    CIFilters::registerCubeFilters();
    CIFilters::registerReductionFilters();
    CIFilters::registerRedEyeFilters();
}
