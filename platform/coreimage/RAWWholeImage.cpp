// oneTBB first: Qt's "emit" keyword macro breaks its headers.
#include <tbb/collaborative_call_once.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "platform/coreimage/RAWDevelop.h"

#include "platform/coreimage/CIEvaluator.h"
#include "platform/coreimage/CIFilters.h"
#include "platform/coreimage/CINode.h"
#include "platform/graphics/PixelMemory.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace lumora::raw {

namespace {

using CIEngine::Evaluator;
using CIEngine::PixelRect;
using CIEngine::TileBuffer;
using CIEngine::TileView;

std::atomic<std::uint64_t> g_wholeProductions{0};

// Edge of the pieces the image is made in: the engine's cache cells, so that cached
// sources below are read in place.
constexpr int kPiece = 256;

int floorTo(int v, int step) { return v >= 0 ? v / step * step : -((-v + step - 1) / step) * step; }

// One making of the pixels. Readers hold it while they copy, so a release while a render
// still reads leaves their memory alone.
struct Production {
    tbb::collaborative_once_flag once;
    float* pixels = nullptr;
    std::size_t bytes = 0;
    std::atomic<bool> done{false};
    ~Production()
    {
        if (pixels)
            pixelmemory::release(pixels, bytes);
    }
};

// The input's pixels made whole on first use, every core taking pieces: a later stage's
// tiles would otherwise each make the overlapping blocks they read, or wait one after
// another on the cells that others are making. Threads that ask while the pixels are being
// made join that work rather than wait idle. (Made as one piece of work, not block by
// block: a thread waiting for one block could help with no other.)
class WholeNode final : public CIEngine::Node {
public:
    WholeNode(CIEngine::NodePtr input, bool releasable)
        : Node(input->extent(), {input}), m_releasable(releasable)
    {
    }

    CGRect regionOfInterest(std::size_t, const CGRect& rect) const override
    {
        return CGRectIntersection(rect, extent());
    }
    bool readsOnlyRegionOfInterest() const override { return true; }

    void render(const Evaluator& evaluator, const TileView& out) const override
    {
        const std::shared_ptr<Production> p = made(evaluator);
        const PixelRect& d = domain();
        const PixelRect r = out.rect.intersected(d);
        if (r != out.rect)
            out.clearOutside(r);
        if (r.isEmpty())
            return;
        if (!p->pixels) { // no memory for the whole: this part is made directly
            evaluator.evaluate(inputs().front().get(), out.sub(r));
            return;
        }
        const TileView whole{p->pixels, static_cast<std::ptrdiff_t>(d.width) * 4, d};
        for (int y = r.y; y < r.maxY(); ++y)
            std::memcpy(out.at(r.x, y), whole.at(r.x, y), sizeof(float) * 4 * static_cast<std::size_t>(r.width));
    }

    /// Readers take the pixels where they lie once made, rather than a copy.
    std::shared_ptr<const void> lentPixels(const Evaluator& evaluator, const PixelRect& rect,
                                           TileView* view) const override
    {
        const PixelRect& d = domain();
        if (!d.contains(rect))
            return nullptr;
        std::shared_ptr<Production> p = made(evaluator);
        if (!p->pixels)
            return nullptr;
        *view = TileView{p->pixels, static_cast<std::ptrdiff_t>(d.width) * 4, d}.sub(rect);
        return p;
    }

    /// The pixels, made first if they are not; threads that ask at the same time share
    /// the work.
    std::shared_ptr<Production> made(const Evaluator& evaluator) const
    {
        std::shared_ptr<Production> p;
        {
            std::lock_guard lock(m_mutex);
            if (!m_production)
                m_production = std::make_shared<Production>();
            p = m_production;
        }
        if (!p->done.load(std::memory_order_acquire)) {
            // The whole images this one reads are made first, outside this one's making: a
            // thread waiting for this one could help with nothing else, so every thread
            // that arrives goes down to the first image not made yet and works on it.
            // Those already let go after use are not made again for this.
            for (const WholeNode* upstream : upstreamWholes())
                if (!upstream->m_released.load(std::memory_order_acquire))
                    upstream->made(evaluator);
            tbb::collaborative_call_once(p->once, [&] { make(evaluator, *p); });
        }
        return p;
    }

    /// Lets the pixels go when no owner keeps this image for later renders; they are made
    /// again if asked for once more.
    void releaseIfUnkept() const
    {
        if (!m_releasable)
            return;
        std::lock_guard lock(m_mutex);
        m_released.store(true, std::memory_order_release);
        m_production.reset();
    }

private:
    void make(const Evaluator& evaluator, Production& p) const
    {
        const PixelRect& d = domain();
        const std::size_t bytes = static_cast<std::size_t>(d.area()) * 4 * sizeof(float);
        auto* pixels = static_cast<float*>(pixelmemory::allocate(bytes));
        if (!pixels)
            return;
        const TileView whole{pixels, static_cast<std::ptrdiff_t>(d.width) * 4, d};
        std::vector<PixelRect> pieces;
        for (int y = floorTo(d.y, kPiece); y < d.maxY(); y += kPiece)
            for (int x = floorTo(d.x, kPiece); x < d.maxX(); x += kPiece)
                if (const PixelRect piece = PixelRect{x, y, kPiece, kPiece}.intersected(d); !piece.isEmpty())
                    pieces.push_back(piece);
        const CIEngine::Node* input = inputs().front().get();
        try {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size(), 1),
                              [&](const tbb::blocked_range<std::size_t>& range) {
                                  for (std::size_t i = range.begin(); i != range.end(); ++i)
                                      evaluator.evaluate(input, whole.sub(pieces[i]));
                              });
        } catch (...) {
            pixelmemory::release(pixels, bytes);
            throw;
        }
        p.pixels = pixels;
        p.bytes = bytes;
        p.done.store(true, std::memory_order_release);
        g_wholeProductions.fetch_add(1, std::memory_order_relaxed);
        // The whole images this one was made from are not needed for it any more: unkept
        // ones give their memory back, for the next stage to reuse.
        for (const WholeNode* upstream : upstreamWholes())
            upstream->releaseIfUnkept();
    }

    // The whole images this one's input reads without another whole image between.
    const std::vector<const WholeNode*>& upstreamWholes() const
    {
        std::call_once(m_upstreamFound, [this] {
            std::vector<const CIEngine::Node*> stack{inputs().front().get()};
            std::unordered_set<const CIEngine::Node*> seen;
            while (!stack.empty()) {
                const CIEngine::Node* node = stack.back();
                stack.pop_back();
                if (!seen.insert(node).second)
                    continue;
                if (const auto* whole = dynamic_cast<const WholeNode*>(node)) {
                    m_upstream.push_back(whole);
                    continue;
                }
                for (const CIEngine::NodePtr& input : node->inputs())
                    stack.push_back(input.get());
            }
        });
        return m_upstream;
    }

    bool m_releasable;
    mutable std::atomic<bool> m_released{false};
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<Production> m_production;
    mutable std::once_flag m_upstreamFound;
    mutable std::vector<const WholeNode*> m_upstream;
};

// `result`, once `whole` is made in full. A blur over a large radius reduces its whole
// input inside one cache cell, which one thread makes while the others wait for it: made
// beforehand by every core, that input is only copied there.
class AfterWholeNode final : public CIEngine::Node {
public:
    AfterWholeNode(CIEngine::NodePtr result, CIEngine::NodePtr whole)
        : Node(result->extent(), {result, whole})
    {
    }
    CGRect regionOfInterest(std::size_t index, const CGRect& rect) const override
    {
        return index == 0 ? rect : CGRectNull;
    }
    bool readsOnlyRegionOfInterest() const override { return true; }
    void render(const Evaluator& evaluator, const TileView& out) const override
    {
        static_cast<const WholeNode*>(inputs()[1].get())->made(evaluator);
        evaluator.evaluate(inputs()[0].get(), out);
    }
};

int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Means of k × k blocks of the input (reduced pixel j covers input pixels [j·k, (j+1)·k),
// only those inside the input counted), all made on first use by every core, a band of
// reduced rows each.
class BlockMeansNode final : public CIEngine::Node {
public:
    BlockMeansNode(CIEngine::NodePtr input, CGRect reducedExtent, int k)
        : Node(reducedExtent, {input}), m_k(k)
    {
    }

    CGRect regionOfInterest(std::size_t, const CGRect& rect) const override
    {
        const CGRect r = CGRectIntersection(rect, extent());
        if (CGRectIsNull(r))
            return CGRectNull;
        return CGRectIntersection(
            CGRectMake(r.origin.x * m_k, r.origin.y * m_k, r.size.width * m_k, r.size.height * m_k),
            inputs().front()->extent());
    }
    bool readsOnlyRegionOfInterest() const override { return true; }

    void render(const Evaluator& evaluator, const TileView& out) const override
    {
        tbb::collaborative_call_once(m_once, [&] { make(evaluator); });
        const PixelRect r = out.rect.intersected(domain());
        if (r != out.rect)
            out.clearOutside(r);
        const TileView all{m_pixels.data(), static_cast<std::ptrdiff_t>(domain().width) * 4, domain()};
        for (int y = r.y; y < r.maxY(); ++y)
            std::memcpy(out.at(r.x, y), all.at(r.x, y), sizeof(float) * 4 * static_cast<std::size_t>(r.width));
    }

private:
    void make(const Evaluator& evaluator) const
    {
        const PixelRect low = domain();
        const PixelRect full = inputs().front()->domain();
        std::vector<float> pixels(static_cast<std::size_t>(low.area()) * 4, 0.f);
        const int k = m_k;
        tbb::parallel_for(low.y, low.maxY(), [&](int ly) {
            const PixelRect band = PixelRect{low.x * k, ly * k, low.width * k, k}.intersected(full);
            if (band.isEmpty())
                return;
            CIEngine::TileBuffer buffer(band);
            const TileView view = buffer.view();
            evaluator.evaluate(inputs().front().get(), view);
            float* __restrict dst = pixels.data() + static_cast<std::size_t>(ly - low.y) * low.width * 4;
            for (int lx = low.x; lx < low.maxX(); ++lx) {
                // Blocks cut by the input's edge average what they hold.
                const int x0 = std::max(lx * k, band.x), x1 = std::min((lx + 1) * k, band.maxX());
                if (x1 <= x0)
                    continue;
                float acc[4] = {0.f, 0.f, 0.f, 0.f};
                for (int y = band.y; y < band.maxY(); ++y) {
                    const float* __restrict q = view.at(x0, y);
                    for (int i = 0; i < (x1 - x0) * 4; i += 4)
                        for (int c = 0; c < 4; ++c)
                            acc[c] += q[i + c];
                }
                const float norm = 1.f / static_cast<float>((x1 - x0) * band.height);
                float* d = dst + static_cast<std::size_t>(lx - low.x) * 4;
                for (int c = 0; c < 4; ++c)
                    d[c] = acc[c] * norm;
            }
        });
        m_pixels = std::move(pixels);
    }

    int m_k;
    mutable tbb::collaborative_once_flag m_once;
    mutable std::vector<float> m_pixels;
};

// A tap of the bilinear interpolation at `position` (pixel centres at j + ½).
struct Tap {
    int index;
    float weight;
};

Tap tapAt(double position)
{
    const double f = position - 0.5;
    constexpr double limit = 1 << 30; // keeps the cast defined far outside any image
    const double fl = std::floor(f);
    const double index = fl < limit ? (fl > -limit ? fl : -limit) : limit;
    return {static_cast<int>(index), static_cast<float>(f - fl)};
}

// The reduced image (pixel j covering [j·k, (j+1)·k)) interpolated bilinearly back up
// over `extent`, neighbours clamped to its edge: the pixels that clamping it, scaling it by
// k and cropping give, blended along x and then along y in the same order. Scaled, each
// output pixel works out its own taps; here the blend along x is made once per reduced
// row and shared by the k output rows between it and the next.
class UpsampledNode final : public CIEngine::Node {
public:
    UpsampledNode(CIEngine::NodePtr reduced, CGRect extent, int k) : Node(extent, {std::move(reduced)}), m_k(k) {}

    CGRect regionOfInterest(std::size_t, const CGRect& rect) const override
    {
        const CGRect r = CGRectIntersection(rect, extent());
        if (CGRectIsNull(r) || CGRectIsEmpty(r))
            return CGRectNull;
        const double x0 = std::floor(CGRectGetMinX(r) / m_k - 1.0), x1 = std::ceil(CGRectGetMaxX(r) / m_k + 1.0);
        const double y0 = std::floor(CGRectGetMinY(r) / m_k - 1.0), y1 = std::ceil(CGRectGetMaxY(r) / m_k + 1.0);
        return CGRectIntersection(CGRectMake(x0, y0, x1 - x0, y1 - y0), inputs().front()->extent());
    }
    bool readsOnlyRegionOfInterest() const override { return true; }

    void render(const Evaluator& evaluator, const TileView& out) const override
    {
        const PixelRect r = out.rect.intersected(domain());
        if (r != out.rect)
            out.clearOutside(r);
        const PixelRect low = inputs().front()->domain();
        if (r.isEmpty() || low.isEmpty())
            return;
        const double inv = 1.0 / m_k;
        auto clampX = [&](int i) { return std::clamp(i, low.x, low.maxX() - 1); };
        auto clampY = [&](int j) { return std::clamp(j, low.y, low.maxY() - 1); };
        // Taps move right and up with the output pixel: the first and last bound the block.
        const int minX = clampX(tapAt(inv * (r.x + 0.5)).index);
        const int maxX = clampX(tapAt(inv * (r.maxX() - 0.5)).index + 1);
        const int minY = clampY(tapAt(inv * (r.y + 0.5)).index);
        const int maxY = clampY(tapAt(inv * (r.maxY() - 0.5)).index + 1);
        const PixelRect need{minX, minY, maxX - minX + 1, maxY - minY + 1};
        TileBuffer block(need);
        const TileView src = block.view();
        evaluator.evaluate(inputs().front().get(), src);
        // Filled only now: a render of another tile on this thread while the block was made
        // would have used them too.
        thread_local std::vector<int> columns; // left and right neighbour per output column
        thread_local std::vector<float> weights;
        columns.resize(static_cast<std::size_t>(r.width) * 2);
        weights.resize(static_cast<std::size_t>(r.width));
        for (int i = 0; i < r.width; ++i) {
            const Tap t = tapAt(inv * (r.x + i + 0.5));
            columns[2 * i] = clampX(t.index);
            columns[2 * i + 1] = clampX(t.index + 1);
            weights[i] = t.weight;
        }
        // Each reduced row blended along x once, for every output column.
        const std::size_t rowFloats = static_cast<std::size_t>(r.width) * 4;
        thread_local std::vector<float> across;
        across.resize(rowFloats * static_cast<std::size_t>(need.height));
        for (int ly = need.y; ly < need.maxY(); ++ly) {
            float* __restrict h = across.data() + static_cast<std::size_t>(ly - need.y) * rowFloats;
            for (int i = 0; i < r.width; ++i) {
                const float* p0 = src.at(columns[2 * i], ly);
                const float* p1 = src.at(columns[2 * i + 1], ly);
                const float tx = weights[i];
                for (int c = 0; c < 4; ++c)
                    h[4 * i + c] = p0[c] + (p1[c] - p0[c]) * tx;
            }
        }
        for (int y = r.y; y < r.maxY(); ++y) {
            const Tap t = tapAt(inv * (y + 0.5));
            const float* __restrict bottom =
                across.data() + static_cast<std::size_t>(clampY(t.index) - need.y) * rowFloats;
            const float* __restrict top =
                across.data() + static_cast<std::size_t>(clampY(t.index + 1) - need.y) * rowFloats;
            float* __restrict dst = out.at(r.x, y);
            const float ty = t.weight;
            for (std::size_t j = 0; j < rowFloats; ++j)
                dst[j] = bottom[j] + (top[j] - bottom[j]) * ty;
        }
    }

private:
    int m_k;
};

} // namespace

CIImagePtr wideGaussianBlurred(const CIImagePtr& image, double sigma)
{
    if (!image)
        return image;
    const CGRect e = image->extent();
    // The block's own spread, (k² − 1)/12, comes out of the Gaussian left to apply; k is
    // kept small enough that at least four reduced pixels of deviation remain.
    int k = 1;
    while (sigma / (2 * k) >= 4.0)
        k *= 2;
    if (k < 4 || CGRectIsNull(e) || CGRectIsInfinite(e) || CGRectIsEmpty(e))
        return CIFilters::gaussianBlurred(image, sigma);
    const PixelRect d = CIEngine::pixelRectCovering(e);
    const int x0 = floorDiv(d.x, k), y0 = floorDiv(d.y, k);
    const int x1 = floorDiv(d.maxX() - 1, k) + 1, y1 = floorDiv(d.maxY() - 1, k) + 1;
    const CGRect reducedExtent = CGRectMake(x0, y0, x1 - x0, y1 - y0);
    const CIImagePtr means =
        CIImage::imageWithNode(std::make_shared<BlockMeansNode>(image->node(), reducedExtent, k));
    const double remaining = std::sqrt(std::max(sigma * sigma - (double(k) * k - 1.0) / 12.0, 0.0)) / k;
    const CIImagePtr blurred = CIFilters::gaussianBlurred(means, remaining);
    // Reduced pixel centres sit at (j + ½)·k: scaled by k they are back in place.
    return CIImage::imageWithNode(std::make_shared<UpsampledNode>(blurred->node(), e, k));
}

CIImagePtr afterWholeImage(const CIImagePtr& result, const CIImagePtr& whole)
{
    if (!result || !isWholeImage(whole))
        return result;
    return CIImage::imageWithNode(std::make_shared<AfterWholeNode>(result->node(), whole->node()),
                                  result->properties());
}

CIImagePtr wholeImage(const CIImagePtr& image, bool kept)
{
    if (!image || isWholeImage(image))
        return image;
    const CGRect e = image->extent();
    if (CGRectIsNull(e) || CGRectIsInfinite(e) || CGRectIsEmpty(e))
        return image;
    return CIImage::imageWithNode(std::make_shared<WholeNode>(image->node(), !kept), image->properties());
}

bool isWholeImage(const CIImagePtr& image)
{
    return image && dynamic_cast<const WholeNode*>(image->node().get());
}

std::uint64_t wholeImageProductions() { return g_wholeProductions.load(std::memory_order_relaxed); }

} // namespace lumora::raw
