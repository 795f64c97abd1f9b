// oneTBB first: Qt's "emit" keyword macro breaks its headers.
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "platform/coreimage/CIFilters.h"

#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIEvaluator.h"
#include "platform/coreimage/CINode.h"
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

std::vector<float> gaussianWeights(double sigma, int radius)
{
    std::vector<float> w(static_cast<std::size_t>(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const double v = std::exp(-0.5 * i * i / (sigma * sigma));
        w[static_cast<std::size_t>(i + radius)] = static_cast<float>(v);
        sum += v;
    }
    for (float& v : w)
        v = static_cast<float>(v / sum);
    return w;
}

/// dst row (width pixels) = Σ_t w[t] · src row shifted by t pixels; src holds width + 2R.
void convolveRow(const float* __restrict src, float* __restrict dst, int width, const float* __restrict w, int taps)
{
    const int n = width * 4;
    for (int i = 0; i < n; ++i)
        dst[i] = 0.f;
    for (int t = 0; t < taps; ++t) {
        const float wt = w[t];
        const float* __restrict s = src + 4 * t;
        for (int i = 0; i < n; ++i)
            dst[i] += wt * s[i];
    }
}

/// A Gaussian blur of an edge-extended input. Small sigmas convolve separably at full
/// resolution. Large ones average k × k blocks (k a power of two), blur the reduced image
/// by the remaining deviation, and interpolate bilinearly back up; the reduced image is
/// aligned to the origin, so results do not depend on tiling, and is shared by the
/// render's tiles, so that every input pixel is reduced once per render.
class BlurNode final : public Node {
public:
    BlurNode(NodePtr clamped, CGRect extent, double sigma) : Node(extent, {std::move(clamped)})
    {
        sigma = std::min(sigma, kMaxSigma);
        m_k = 1;
        while (m_k < 64 && 2.0 * m_k <= sigma / 1.5)
            m_k *= 2;
        // Block averaging adds k²/12 of variance, bilinear interpolation k²/6.
        const double rest = m_k == 1 ? sigma : std::sqrt(std::max(sigma * sigma - m_k * m_k / 4.0, 0.25)) / m_k;
        m_radius = std::max(1, static_cast<int>(std::ceil(3.0 * rest)));
        m_weights = gaussianWeights(rest, m_radius);
    }

    CGRect regionOfInterest(std::size_t, const CGRect& rect) const override
    {
        const double pad = m_k == 1 ? m_radius : (m_radius + 2.0) * m_k;
        return CGRectInset(rect, -pad, -pad);
    }

    void render(const Evaluator& evaluator, const TileView& out) const override
    {
        if (m_k == 1)
            renderFull(evaluator, out);
        else
            renderReduced(evaluator, out);
    }

private:
    const Node* input() const { return inputs()[0].get(); }

    /// Separable convolution of a block whose rows are `in` (out's columns grown by R) into
    /// `out`, for blocks `R` rows taller than out on both sides.
    void convolve(const TileView& in, const TileView& out) const
    {
        const int taps = static_cast<int>(m_weights.size());
        const int width = out.rect.width;
        const std::size_t rowFloats = static_cast<std::size_t>(width) * 4;
        ScratchBuffer tmp(rowFloats * static_cast<std::size_t>(in.rect.height));
        for (int r = 0; r < in.rect.height; ++r)
            convolveRow(in.row(in.rect.y + r), tmp.data() + rowFloats * r, width, m_weights.data(), taps);
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            float* __restrict dst = out.row(y);
            for (std::size_t i = 0; i < rowFloats; ++i)
                dst[i] = 0.f;
            const float* base = tmp.data() + rowFloats * static_cast<std::size_t>(y - out.rect.y);
            for (int t = 0; t < taps; ++t) {
                const float wt = m_weights[static_cast<std::size_t>(t)];
                const float* __restrict s = base + rowFloats * t;
                for (std::size_t i = 0; i < rowFloats; ++i)
                    dst[i] += wt * s[i];
            }
        }
    }

    void renderFull(const Evaluator& evaluator, const TileView& out) const
    {
        const PixelRect inRect = out.rect.grown(m_radius);
        TileBuffer source(inRect);
        evaluator.evaluate(input(), source.view());
        convolve(source.view(), out);
    }

    /// Block averages of the input over reduced pixels `low` (reduced pixel j covers input
    /// pixels [j·k, (j+1)·k)).
    void reduce(const Evaluator& evaluator, const TileView& into) const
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
                const std::size_t n = static_cast<std::size_t>(low.width) * 4;
                for (std::size_t i = 0; i < n; ++i)
                    dst[i] = 0.f;
                for (int fy = ly * k; fy < (ly + 1) * k; ++fy) {
                    const float* __restrict src = view.row(fy);
                    for (int lx = 0; lx < low.width; ++lx) {
                        float acc[4] = {0.f, 0.f, 0.f, 0.f};
                        const float* p = src + static_cast<std::size_t>(lx) * k * 4;
                        for (int i = 0; i < k; ++i)
                            for (int c = 0; c < 4; ++c)
                                acc[c] += p[4 * i + c];
                        for (int c = 0; c < 4; ++c)
                            dst[4 * lx + c] += acc[c];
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

    /// The reduced image over `low`, from cells that the render's tiles share: every input
    /// pixel is reduced once per render. The node is made anew for each render, so its
    /// cells could never serve a later one.
    void reduced(const Evaluator& evaluator, const TileView& into) const
    {
        TileCache* cache = &evaluator.renderCache();
        const PixelRect low = into.rect;
        const int cx0 = floorDiv(low.x, kReducedCell), cx1 = floorDiv(low.maxX() - 1, kReducedCell);
        const int cy0 = floorDiv(low.y, kReducedCell), cy1 = floorDiv(low.maxY() - 1, kReducedCell);
        for (int cy = cy0; cy <= cy1; ++cy)
            for (int cx = cx0; cx <= cx1; ++cx) {
                const PixelRect cellRect{cx * kReducedCell, cy * kReducedCell, kReducedCell, kReducedCell};
                auto cell = cache->cell(id(), static_cast<double>(m_k), cx, cy, cellRect,
                                        [&](const TileView& view) { reduce(evaluator, view); });
                const PixelRect part = cellRect.intersected(low);
                const TileView src = cell->view();
                for (int y = part.y; y < part.maxY(); ++y)
                    std::memcpy(into.at(part.x, y), src.at(part.x, y),
                                sizeof(float) * 4 * static_cast<std::size_t>(part.width));
            }
    }

    void renderReduced(const Evaluator& evaluator, const TileView& out) const
    {
        const int k = m_k;
        const double inv = 1.0 / k;
        auto lowIndex = [&](int x) { return static_cast<int>(std::floor((x + 0.5) * inv - 0.5)); };
        const int lx0 = lowIndex(out.rect.x), lx1 = lowIndex(out.rect.maxX() - 1) + 1;
        const int ly0 = lowIndex(out.rect.y), ly1 = lowIndex(out.rect.maxY() - 1) + 1;
        const PixelRect blurredRect{lx0, ly0, lx1 - lx0 + 1, ly1 - ly0 + 1};
        TileBuffer reducedBlock(blurredRect.grown(m_radius));
        reduced(evaluator, reducedBlock.view());
        TileBuffer blurred(blurredRect);
        convolve(reducedBlock.view(), blurred.view());

        const TileView low = blurred.view();
        std::vector<int> xi(static_cast<std::size_t>(out.rect.width));
        std::vector<float> xt(static_cast<std::size_t>(out.rect.width));
        for (int i = 0; i < out.rect.width; ++i) {
            const double u = (out.rect.x + i + 0.5) * inv - 0.5;
            const double f = std::floor(u);
            xi[static_cast<std::size_t>(i)] = (static_cast<int>(f) - lx0) * 4;
            xt[static_cast<std::size_t>(i)] = static_cast<float>(u - f);
        }
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            const double v = (y + 0.5) * inv - 0.5;
            const double f = std::floor(v);
            const int row = static_cast<int>(f);
            const float ty = static_cast<float>(v - f);
            const float* __restrict r0 = low.row(row);
            const float* __restrict r1 = low.row(row + 1);
            float* __restrict dst = out.row(y);
            for (int i = 0; i < out.rect.width; ++i) {
                const int o = xi[static_cast<std::size_t>(i)];
                const float tx = xt[static_cast<std::size_t>(i)];
                for (int c = 0; c < 4; ++c) {
                    const float b = r0[o + c] + (r0[o + 4 + c] - r0[o + c]) * tx;
                    const float t = r1[o + c] + (r1[o + 4 + c] - r1[o + c]) * tx;
                    dst[4 * i + c] = b + (t - b) * ty;
                }
            }
        }
    }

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

CIImagePtr gaussianBlurred(const CIImagePtr& image, double sigma)
{
    if (!image || !(sigma > 0.05))
        return image;
    const CGRect extent = image->extent();
    if (CGRectIsNull(extent) || CGRectIsInfinite(extent) || CGRectIsEmpty(extent))
        return image;
    auto clamped = std::make_shared<ClampNode>(image->node());
    return CIImage::imageWithNode(std::make_shared<BlurNode>(std::move(clamped), extent, sigma), image->properties());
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
