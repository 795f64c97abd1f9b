#include "platform/coreimage/CINode.h"

#include "platform/coreimage/CIEvaluator.h"
#include "platform/coreimage/CIImageProvider.h"
#include "platform/coreimage/CISamplerView.h"
#include "platform/coreimage/CITileCache.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace CIEngine {

namespace {

std::atomic<std::uint64_t> g_nextNodeId{1};

// Beyond this many pixels an input block is not made in one piece: the output rectangle
// is split instead (strong downscales would otherwise ask for huge blocks).
constexpr long long kMaxInputBlockPixels = 16LL * 1024 * 1024;

int floorDiv(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

bool isIntegral(double v) { return std::abs(v - std::round(v)) < 1e-9; }

bool isUnit(double v) { return v == 0.0 || v == 1.0 || v == -1.0; }

/// Splits `out` in two along its longer side and renders both halves with `part`.
template <typename Part>
bool splitIfTooBig(const PixelRect& needed, const TileView& out, Part&& part)
{
    if (needed.area() <= kMaxInputBlockPixels || out.rect.area() <= 1)
        return false;
    PixelRect a = out.rect, b = out.rect;
    if (out.rect.width >= out.rect.height) {
        a.width = out.rect.width / 2;
        b.x = a.maxX();
        b.width = out.rect.width - a.width;
    } else {
        a.height = out.rect.height / 2;
        b.y = a.maxY();
        b.height = out.rect.height - a.height;
    }
    part(out.sub(a));
    part(out.sub(b));
    return true;
}

/// Where a sample point falls between pixel centres along one axis: the lower of its
/// two neighbours and the weight of the upper one.
struct Tap {
    int index;
    float weight;
};

Tap tapAt(double position)
{
    const double f = position - 0.5;
    // Far outside any block; keeps the cast defined for huge, infinite or NaN positions.
    constexpr double limit = 1 << 30;
    const double fl = std::floor(f);
    const double index = fl < limit ? (fl > -limit ? fl : -limit) : limit;
    return {static_cast<int>(index), static_cast<float>(f - fl)};
}

/// Bilinear blend of four pixels: along x first, then along y.
inline void blendPixel(float* __restrict o, const float* p00, const float* p10, const float* p01, const float* p11,
                       float tx, float ty)
{
    for (int c = 0; c < 4; ++c) {
        const float bottom = p00[c] + (p10[c] - p00[c]) * tx;
        const float top = p01[c] + (p11[c] - p01[c]) * tx;
        o[c] = bottom + (top - bottom) * ty;
    }
}

/// blendPixel along a run whose pixels all have the same weights, with the x neighbours one
/// pixel (four floats) apart in the rows `r0` (lower) and `r1`.
void blendRows(float* __restrict o, const float* __restrict r0, const float* __restrict r1, int floats, float tx,
               float ty)
{
    for (int j = 0; j < floats; ++j) {
        const float bottom = r0[j] + (r0[j + 4] - r0[j]) * tx;
        const float top = r1[j] + (r1[j + 4] - r1[j]) * tx;
        o[j] = bottom + (top - bottom) * ty;
    }
}

/// Under a vertical reduction by two or more, the bilinear taps read two input rows per
/// output row and skip the rest: of a source's pixels only those rows are read into `block`
/// (the others stay unset and unread). Answers false when the whole block must be evaluated:
/// a rotation, a mild scale, or an input whose pixels cost more to make in strips than whole.
bool evaluateSampledRows(const Evaluator& evaluator, const Node* input, const TileView& block, const TileView& out,
                         const CGAffineTransform& inv)
{
    if (inv.b != 0 || inv.c != 0 || !(std::abs(inv.d) >= 2) || !dynamic_cast<const SourceNode*>(input))
        return false;
    const PixelRect& needed = block.rect;
    std::vector<char> wanted(static_cast<std::size_t>(needed.height), 0);
    auto mark = [&](int row) {
        // Edge pixels read their neighbours clamped into the block, so clamp alike.
        wanted[static_cast<std::size_t>(std::clamp(row, needed.y, needed.maxY() - 1) - needed.y)] = 1;
    };
    for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
        const Tap v = tapAt(inv.d * (y + 0.5) + inv.ty);
        mark(v.index);
        mark(v.index + 1); // tapAt keeps indices far from the int limits
    }
    for (int i = 0; i < needed.height;) {
        if (!wanted[static_cast<std::size_t>(i)]) {
            ++i;
            continue;
        }
        int end = i;
        while (end < needed.height && wanted[static_cast<std::size_t>(end)])
            ++end;
        evaluator.evaluate(input, block.sub(PixelRect{needed.x, needed.y + i, needed.width, end - i}));
        i = end;
    }
    return true;
}

CGRect infiniteSafeTransform(const CGRect& rect, const CGAffineTransform& t)
{
    if (CGRectIsNull(rect))
        return CGRectNull;
    if (CGRectIsInfinite(rect))
        return CGRectInfinite;
    return CGRectApplyAffineTransform(rect, t);
}

using CellProducer = std::function<void(const TileView&)>;

CellProducer providerFill(const CIImageProvider* provider)
{
    return [provider](const TileView& v) {
        provider->provideRGBA(v.rect.x, v.rect.y, v.rect.width, v.rect.height, v.data, v.stride);
    };
}

/// Fills `out` from the cache cells of node `nodeId` that it overlaps, producing the
/// missing ones.
void copyFromCells(TileCache& cache, std::uint64_t nodeId, double scale, const PixelRect& domain,
                   const TileView& out, const CellProducer& produce)
{
    constexpr int S = TileCache::kCellSize;
    const int cx0 = floorDiv(out.rect.x, S), cx1 = floorDiv(out.rect.maxX() - 1, S);
    const int cy0 = floorDiv(out.rect.y, S), cy1 = floorDiv(out.rect.maxY() - 1, S);
    for (int cy = cy0; cy <= cy1; ++cy) {
        for (int cx = cx0; cx <= cx1; ++cx) {
            const PixelRect cellRect = PixelRect{cx * S, cy * S, S, S}.intersected(domain);
            if (cellRect.isEmpty())
                continue;
            const auto cell = cache.cell(nodeId, scale, cx, cy, cellRect, produce);
            const PixelRect part = cellRect.intersected(out.rect);
            const TileView src = cell->view();
            for (int y = part.y; y < part.maxY(); ++y)
                std::memcpy(out.at(part.x, y), src.at(part.x, y),
                            sizeof(float) * 4 * static_cast<std::size_t>(part.width));
        }
    }
}

/// The one cache cell holding all of `rect` (inside `domain`), produced when missing;
/// nullptr when `rect` spans several cells.
std::shared_ptr<const void> cellHolding(TileCache& cache, std::uint64_t nodeId, double scale,
                                        const PixelRect& domain, const PixelRect& rect,
                                        const CellProducer& produce, TileView* view)
{
    constexpr int S = TileCache::kCellSize;
    const int cx = floorDiv(rect.x, S), cy = floorDiv(rect.y, S);
    if (floorDiv(rect.maxX() - 1, S) != cx || floorDiv(rect.maxY() - 1, S) != cy)
        return nullptr;
    const PixelRect cellRect = PixelRect{cx * S, cy * S, S, S}.intersected(domain);
    auto cell = cache.cell(nodeId, scale, cx, cy, cellRect, produce);
    *view = cell->view();
    return cell;
}

} // namespace

Node::Node(CGRect extent, std::vector<NodePtr> inputs)
    : m_id(g_nextNodeId.fetch_add(1, std::memory_order_relaxed)),
      m_extent(extent),
      m_domain(pixelRectCovering(extent)),
      m_inputs(std::move(inputs))
{
}

Node::~Node() = default;

// ---- PixelNode ------------------------------------------------------------------------

PixelNode::PixelNode(CGRect extent, std::vector<NodePtr> images, CIColorKernelRoutine routine,
                     std::vector<float> params)
    : Node(extent, std::move(images)), m_routine(routine), m_params(std::move(params))
{
    if (m_params.empty())
        m_params.push_back(0.f); // params() never answers nullptr
}

CGRect PixelNode::regionOfInterest(std::size_t, const CGRect& rect) const { return rect; }

void PixelNode::render(const Evaluator&, const TileView& out) const
{
    // The evaluator runs pixelwise nodes as programs; this is never reached.
    out.clear();
}

// ---- SourceNode -----------------------------------------------------------------------

SourceNode::SourceNode(CGRect extent, std::shared_ptr<const CIImageProvider> provider)
    : Node(extent, {}), m_provider(std::move(provider))
{
}

CGRect SourceNode::regionOfInterest(std::size_t, const CGRect&) const { return CGRectNull; }

void SourceNode::render(const Evaluator& evaluator, const TileView& out) const
{
    if (!m_provider) {
        out.clear();
        return;
    }
    TileCache* cache = evaluator.cache();
    if (!cache || !m_provider->isExpensive()) {
        m_provider->provideRGBA(out.rect.x, out.rect.y, out.rect.width, out.rect.height, out.data, out.stride);
        return;
    }
    copyFromCells(*cache, id(), m_provider->cacheScale(), domain(), out, providerFill(m_provider.get()));
}

std::shared_ptr<const void> SourceNode::cachedBlock(const Evaluator& evaluator, const PixelRect& rect,
                                                    TileView* view) const
{
    TileCache* cache = evaluator.cache();
    if (!cache || !m_provider || !m_provider->isExpensive() || !domain().contains(rect) || rect.isEmpty())
        return nullptr;
    return cellHolding(*cache, id(), m_provider->cacheScale(), domain(), rect, providerFill(m_provider.get()), view);
}

bool SourceNode::keepsCells(const Evaluator& evaluator) const
{
    return evaluator.cache() && m_provider && m_provider->isExpensive();
}

// ---- CacheNode ------------------------------------------------------------------------

CacheNode::CacheNode(NodePtr input, bool perRender) : Node(input->extent(), {input}), m_perRender(perRender) {}

CacheNode::~CacheNode()
{
    // A render's own cache goes with the render.
    if (!m_perRender)
        TileCache::forgetNode(id());
}

CGRect CacheNode::regionOfInterest(std::size_t, const CGRect& rect) const { return rect; }

TileCache* CacheNode::cacheFor(const Evaluator& evaluator) const
{
    // An unbounded input cannot be held in cells.
    if (domain().width >= kUnbounded || domain().height >= kUnbounded)
        return nullptr;
    if (!m_perRender)
        return evaluator.cache();
    // A screen-sized image, not a full-size export: there the saving is the same share of
    // the work, but the cells would add hundreds of megabytes to the render's peak.
    constexpr double kMostBytes = 128.0 * 1024 * 1024;
    TileCache* cache = &evaluator.renderCache();
    const double bytes = double(domain().width) * double(domain().height) * 4.0 * sizeof(float);
    return bytes <= std::min(0.5 * double(cache->limit()), kMostBytes) ? cache : nullptr;
}

void CacheNode::render(const Evaluator& evaluator, const TileView& out) const
{
    const Node* input = inputs().front().get();
    TileCache* cache = cacheFor(evaluator);
    if (!cache) {
        evaluator.evaluate(input, out);
        return;
    }
    copyFromCells(*cache, id(), 1.0, domain(), out,
                  [&evaluator, input](const TileView& v) { evaluator.evaluate(input, v); });
}

std::shared_ptr<const void> CacheNode::cachedBlock(const Evaluator& evaluator, const PixelRect& rect,
                                                   TileView* view) const
{
    TileCache* cache = cacheFor(evaluator);
    if (!cache || !domain().contains(rect) || rect.isEmpty())
        return nullptr;
    const Node* input = inputs().front().get();
    return cellHolding(*cache, id(), 1.0, domain(), rect,
                       [&evaluator, input](const TileView& v) { evaluator.evaluate(input, v); }, view);
}

// ---- Structural equality --------------------------------------------------------------

bool sameGraph(const Node* a, const Node* b)
{
    if (a == b)
        return true;
    if (!a || !b || a->inputs().size() != b->inputs().size() || !CGRectEqualToRect(a->extent(), b->extent()))
        return false;
    if (const auto* pa = dynamic_cast<const PixelNode*>(a)) {
        const auto* pb = dynamic_cast<const PixelNode*>(b);
        // Parameters compared bit for bit: a NaN parameter equals itself, and -0 is not 0.
        if (!pb || pa->routine() != pb->routine() || pa->parameterValues().size() != pb->parameterValues().size()
            || std::memcmp(pa->parameterValues().data(), pb->parameterValues().data(),
                           sizeof(float) * pa->parameterValues().size()) != 0)
            return false;
    } else if (const auto* ta = dynamic_cast<const AffineNode*>(a)) {
        const auto* tb = dynamic_cast<const AffineNode*>(b);
        if (!tb || !CGAffineTransformEqualToTransform(ta->transform(), tb->transform()))
            return false;
    } else if (dynamic_cast<const CropNode*>(a)) {
        // A crop's pixels are its input's inside its extent, compared above.
        if (!dynamic_cast<const CropNode*>(b))
            return false;
    } else {
        return false;
    }
    for (std::size_t i = 0; i < a->inputs().size(); ++i)
        if (!sameGraph(a->inputs()[i].get(), b->inputs()[i].get()))
            return false;
    return true;
}

// ---- AffineNode -----------------------------------------------------------------------

AffineNode::AffineNode(NodePtr input, CGAffineTransform transform)
    : Node(infiniteSafeTransform(input->extent(), transform), {input}),
      m_transform(transform),
      m_inverse(CGAffineTransformInvert(transform))
{
}

CGRect AffineNode::regionOfInterest(std::size_t, const CGRect& rect) const
{
    return infiniteSafeTransform(rect, m_inverse);
}

void AffineNode::render(const Evaluator& evaluator, const TileView& out) const
{
    const Node* input = inputs().front().get();
    const CGAffineTransform& t = m_transform;
    const CGAffineTransform& inv = m_inverse;

    // Whole-pixel translation: the input's pixels, relabelled.
    if (t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && isIntegral(t.tx) && isIntegral(t.ty)) {
        const int dx = static_cast<int>(std::lround(t.tx)), dy = static_cast<int>(std::lround(t.ty));
        evaluator.evaluate(input, out.relabelled(out.rect.x - dx, out.rect.y - dy));
        return;
    }

    const bool permutation = isUnit(inv.a) && isUnit(inv.b) && isUnit(inv.c) && isUnit(inv.d)
        && std::abs(inv.a * inv.d - inv.b * inv.c) == 1.0 && isIntegral(inv.tx) && isIntegral(inv.ty);
    const PixelRect needed = pixelRectCovering(regionOfInterest(0, cgRect(out.rect)))
                                 .grown(permutation ? 0 : 1)
                                 .intersected(input->domain());
    if (needed.isEmpty()) {
        out.clear();
        return;
    }
    if (splitIfTooBig(needed, out, [&](const TileView& part) { render(evaluator, part); }))
        return;

    TileBuffer block(needed);
    const TileView src = block.view();
    if (permutation || !evaluateSampledRows(evaluator, input, src, out, inv))
        evaluator.evaluate(input, src);

    if (permutation) {
        // Orientations and quarter turns: every output pixel centre lands on an input
        // pixel centre, so the copy is exact.
        const int ia = static_cast<int>(inv.a), ib = static_cast<int>(inv.b);
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            float* dst = out.row(y);
            const double cy = y + 0.5;
            const double cx = out.rect.x + 0.5;
            int sx = static_cast<int>(std::floor(inv.a * cx + inv.c * cy + inv.tx));
            int sy = static_cast<int>(std::floor(inv.b * cx + inv.d * cy + inv.ty));
            for (int i = 0; i < out.rect.width; ++i, sx += ia, sy += ib) {
                float* d = dst + 4 * i;
                if (sx >= needed.x && sx < needed.maxX() && sy >= needed.y && sy < needed.maxY()) {
                    const float* s = src.at(sx, sy);
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                    d[3] = s[3];
                } else {
                    d[0] = d[1] = d[2] = d[3] = 0.f;
                }
            }
        }
        return;
    }

    // Bilinear sampling. Under a scale (no rotation or shear) an output pixel lying wholly
    // inside the image reads its neighbours clamped to the edge, so that an enlarged
    // image keeps opaque borders; pixels the edge crosses, and rotated images, blend with
    // the transparent outside, as their coverage says.
    const bool axisAligned = t.b == 0 && t.c == 0;
    const CGRect& e = extent();
    // Pixel bounds in int range: an infinite or huge extent does not fit a plain cast.
    auto bound = [](double v) {
        constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
        return static_cast<int>(v > lo ? (v < hi ? v : hi) : lo);
    };
    const int coveredX0 = bound(std::ceil(CGRectGetMinX(e) - 1e-7));
    const int coveredX1 = bound(std::floor(CGRectGetMaxX(e) + 1e-7));
    const int coveredY0 = bound(std::ceil(CGRectGetMinY(e) - 1e-7));
    const int coveredY1 = bound(std::floor(CGRectGetMaxY(e) + 1e-7));
    static const float zero[4] = {0.f, 0.f, 0.f, 0.f};
    auto neighbour = [&](int x, int y, bool clamp) -> const float* {
        if (clamp)
            return src.at(std::clamp(x, needed.x, needed.maxX() - 1), std::clamp(y, needed.y, needed.maxY() - 1));
        return x >= needed.x && x < needed.maxX() && y >= needed.y && y < needed.maxY() ? src.at(x, y) : zero;
    };
    // One output pixel from its absolute position, never accumulated: a pixel samples the
    // same point whichever tile it falls in.
    auto samplePixel = [&](int x, int y, float* o) {
        const double cx = x + 0.5, cy = y + 0.5;
        const Tap h = tapAt(inv.a * cx + (inv.c * cy + inv.tx));
        const Tap v = tapAt(inv.b * cx + (inv.d * cy + inv.ty));
        const bool inside = axisAligned && x >= coveredX0 && x < coveredX1 && y >= coveredY0 && y < coveredY1;
        blendPixel(o, neighbour(h.index, v.index, inside), neighbour(h.index + 1, v.index, inside),
                   neighbour(h.index, v.index + 1, inside), neighbour(h.index + 1, v.index + 1, inside), h.weight,
                   v.weight);
    };

    if (!axisAligned) {
        // A turned image: the taps change with every pixel. Those whose four neighbours all
        // lie in the block read them straight from it, with the taps worked out as tapAt
        // does (the same bits, without its clamping, which only positions far outside need);
        // the rest, near and beyond the block's edges, take the per-pixel path.
        constexpr double far = 1 << 30;
        const float* base = src.data;
        const std::ptrdiff_t stride = src.stride;
        // Unsigned differences: one comparison per axis, and no overflow for far indices.
        const unsigned blockX = static_cast<unsigned>(needed.x), blockY = static_cast<unsigned>(needed.y);
        const unsigned spanX = static_cast<unsigned>(needed.width - 1);
        const unsigned spanY = static_cast<unsigned>(needed.height - 1);
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            float* dst = out.row(y);
            const double cy = y + 0.5;
            const double rowX = inv.c * cy + inv.tx, rowY = inv.d * cy + inv.ty;
            for (int x = out.rect.x; x < out.rect.maxX(); ++x, dst += 4) {
                const double cx = x + 0.5;
                const double fx = inv.a * cx + rowX - 0.5;
                const double fy = inv.b * cx + rowY - 0.5;
                if (fx > -far && fx < far && fy > -far && fy < far) {
                    // Truncation then one step down for negative fractions: the floor.
                    int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
                    ix -= static_cast<double>(ix) > fx;
                    iy -= static_cast<double>(iy) > fy;
                    const unsigned dx = static_cast<unsigned>(ix) - blockX;
                    const unsigned dy = static_cast<unsigned>(iy) - blockY;
                    if (dx < spanX && dy < spanY) {
                        const float* p00 = base + static_cast<std::ptrdiff_t>(dy) * stride + 4 * static_cast<std::ptrdiff_t>(dx);
                        blendPixel(dst, p00, p00 + 4, p00 + stride, p00 + stride + 4,
                                   static_cast<float>(fx - static_cast<double>(ix)),
                                   static_cast<float>(fy - static_cast<double>(iy)));
                        continue;
                    }
                }
                samplePixel(x, y, dst);
            }
        }
        return;
    }

    // Without rotation a column samples the same input column and weight on every row, and
    // a row the same input row: the taps are worked out once. Where all four neighbours lie
    // in the block, clamping or not reads the same pixels, so only the pixels along the
    // block's edges take the per-pixel path. The taps are computed as samplePixel computes
    // them (the cross terms are zero), so both give the same pixels.
    const int width = out.rect.width;
    std::vector<Tap> columns(static_cast<std::size_t>(width));
    int first = width, last = -1; // the columns whose two neighbours lie in the block
    for (int i = 0; i < width; ++i) {
        columns[static_cast<std::size_t>(i)] = tapAt(inv.a * (out.rect.x + i + 0.5) + inv.tx);
        const int ix = columns[static_cast<std::size_t>(i)].index;
        if (ix >= needed.x && ix < needed.maxX() - 1) {
            first = std::min(first, i);
            last = i;
        }
    }
    // Under a translation the inner columns step one input pixel at a time with one weight:
    // each row is then a plain blend of two contiguous source rows.
    bool uniform = first <= last;
    for (int i = first; uniform && i <= last; ++i) {
        const Tap& c = columns[static_cast<std::size_t>(i)];
        const int ix = c.index;
        uniform = ix >= needed.x && ix < needed.maxX() - 1 && ix == columns[static_cast<std::size_t>(first)].index + (i - first)
            && c.weight == columns[static_cast<std::size_t>(first)].weight;
    }
    for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
        float* dst = out.row(y);
        const Tap v = tapAt(inv.d * (y + 0.5) + inv.ty);
        if (first > last || v.index < needed.y || v.index >= needed.maxY() - 1) {
            for (int i = 0; i < width; ++i)
                samplePixel(out.rect.x + i, y, dst + 4 * i);
            continue;
        }
        for (int i = 0; i < first; ++i)
            samplePixel(out.rect.x + i, y, dst + 4 * i);
        const float* row0 = src.row(v.index);
        const float* row1 = src.row(v.index + 1);
        if (uniform) {
            const std::ptrdiff_t offset = 4 * static_cast<std::ptrdiff_t>(columns[static_cast<std::size_t>(first)].index - needed.x);
            blendRows(dst + 4 * first, row0 + offset, row1 + offset, 4 * (last - first + 1),
                      columns[static_cast<std::size_t>(first)].weight, v.weight);
        } else {
            for (int i = first; i <= last; ++i) {
                const Tap& h = columns[static_cast<std::size_t>(i)];
                const int ix = h.index;
                if (ix < needed.x || ix >= needed.maxX() - 1) {
                    samplePixel(out.rect.x + i, y, dst + 4 * i);
                    continue;
                }
                const std::ptrdiff_t offset = 4 * static_cast<std::ptrdiff_t>(ix - needed.x);
                blendPixel(dst + 4 * i, row0 + offset, row0 + offset + 4, row1 + offset, row1 + offset + 4, h.weight,
                           v.weight);
            }
        }
        for (int i = last + 1; i < width; ++i)
            samplePixel(out.rect.x + i, y, dst + 4 * i);
    }
}

// ---- CropNode -------------------------------------------------------------------------

CropNode::CropNode(NodePtr input, CGRect rect)
    : Node(CGRectIntersection(input->extent(), rect), {input}), m_rect(rect)
{
}

CGRect CropNode::regionOfInterest(std::size_t, const CGRect& rect) const
{
    return CGRectIntersection(rect, m_rect);
}

void CropNode::render(const Evaluator& evaluator, const TileView& out) const
{
    evaluator.evaluate(inputs().front().get(), out);
}

// ---- ClampNode ------------------------------------------------------------------------

ClampNode::ClampNode(NodePtr input) : Node(CGRectInfinite, {input}) {}

CGRect ClampNode::regionOfInterest(std::size_t, const CGRect& rect) const
{
    const CGRect e = inputs().front()->extent();
    if (CGRectIsNull(rect) || CGRectIsEmpty(e) || CGRectIsInfinite(e))
        return CGRectIsInfinite(e) ? rect : CGRectNull;
    // The part of the extent nearest to the rectangle: at least the edge pixel.
    auto clampRange = [](double lo, double hi, double elo, double ehi, double* outLo, double* outHi) {
        *outLo = std::clamp(lo, elo, ehi);
        *outHi = std::clamp(hi, elo, ehi);
        if (*outHi - *outLo < 1) {
            if (*outLo >= ehi)
                *outLo = std::max(elo, ehi - 1);
            *outHi = std::min(ehi, *outLo + 1);
        }
    };
    double x0, x1, y0, y1;
    clampRange(CGRectGetMinX(rect), CGRectGetMaxX(rect), CGRectGetMinX(e), CGRectGetMaxX(e), &x0, &x1);
    clampRange(CGRectGetMinY(rect), CGRectGetMaxY(rect), CGRectGetMinY(e), CGRectGetMaxY(e), &y0, &y1);
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

void ClampNode::render(const Evaluator& evaluator, const TileView& out) const
{
    const Node* input = inputs().front().get();
    const PixelRect d = input->domain();
    if (d.isEmpty()) {
        out.clear();
        return;
    }
    auto cx = [&](int x) { return std::clamp(x, d.x, d.maxX() - 1); };
    auto cy = [&](int y) { return std::clamp(y, d.y, d.maxY() - 1); };
    const PixelRect needed{cx(out.rect.x), cy(out.rect.y), cx(out.rect.maxX() - 1) - cx(out.rect.x) + 1,
                           cy(out.rect.maxY() - 1) - cy(out.rect.y) + 1};
    if (needed == out.rect) {
        evaluator.evaluate(input, out);
        return;
    }
    TileBuffer block(needed);
    const TileView src = block.view();
    evaluator.evaluate(input, src);
    const int inner0 = std::max(out.rect.x, d.x), inner1 = std::min(out.rect.maxX(), d.maxX());
    for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
        const int sy = cy(y);
        float* dst = out.row(y);
        const float* left = src.at(needed.x, sy);
        const float* right = src.at(needed.maxX() - 1, sy);
        int x = out.rect.x;
        for (; x < std::min(inner0, out.rect.maxX()); ++x)
            std::memcpy(dst + 4 * (x - out.rect.x), x < d.x ? left : right, sizeof(float) * 4);
        if (inner1 > inner0) {
            std::memcpy(dst + 4 * (inner0 - out.rect.x), src.at(inner0, sy),
                        sizeof(float) * 4 * static_cast<std::size_t>(inner1 - inner0));
            x = inner1;
        }
        for (; x < out.rect.maxX(); ++x)
            std::memcpy(dst + 4 * (x - out.rect.x), x < d.x ? left : right, sizeof(float) * 4);
    }
}

// ---- WarpNode -------------------------------------------------------------------------

WarpNode::WarpNode(NodePtr input, CGRect extent, CIWarpKernelRoutine routine, std::vector<float> params,
                   ROICallback roi, bool linear)
    : Node(extent, {input}), m_routine(routine), m_params(std::move(params)), m_roi(std::move(roi)), m_linear(linear)
{
    if (m_params.empty())
        m_params.push_back(0.f);
}

CGRect WarpNode::regionOfInterest(std::size_t, const CGRect& rect) const
{
    return m_roi ? m_roi(0, rect) : CGRectInfinite;
}

void WarpNode::render(const Evaluator& evaluator, const TileView& out) const
{
    const Node* input = inputs().front().get();
    const PixelRect needed = pixelRectCovering(regionOfInterest(0, cgRect(out.rect))).grown(1).intersected(input->domain());
    if (needed.isEmpty()) {
        out.clear();
        return;
    }
    if (splitIfTooBig(needed, out, [&](const TileView& part) { render(evaluator, part); }))
        return;
    TileBuffer block(needed);
    const TileView src = block.view();
    evaluator.evaluate(input, src);
    const CISamplerView sampler{src.data, src.stride, needed.x, needed.y, needed.width, needed.height, m_linear};
    ScratchBuffer coords(static_cast<std::size_t>(out.rect.width) * 2);
    for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
        m_routine(coords.data(), m_params.data(), out.rect.width, out.rect.x, y);
        float* dst = out.row(y);
        const float* c = coords.data();
        for (int i = 0; i < out.rect.width; ++i)
            sampler.sample(c[2 * i], c[2 * i + 1], dst + 4 * i);
    }
}

// ---- GeneralNode ----------------------------------------------------------------------

GeneralNode::GeneralNode(CGRect extent, std::vector<NodePtr> inputs, std::vector<bool> linear,
                         CIGeneralKernelRoutine routine, std::vector<float> params, ROICallback roi)
    : Node(extent, std::move(inputs)), m_linear(std::move(linear)), m_routine(routine),
      m_params(std::move(params)), m_roi(std::move(roi))
{
    if (m_params.empty())
        m_params.push_back(0.f);
    m_linear.resize(this->inputs().size(), true);
}

CGRect GeneralNode::regionOfInterest(std::size_t index, const CGRect& rect) const
{
    return m_roi ? m_roi(static_cast<int>(index), rect) : rect;
}

void GeneralNode::render(const Evaluator& evaluator, const TileView& out) const
{
    const std::size_t n = inputs().size();
    std::vector<PixelRect> needed(n);
    long long largest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        needed[i] = pixelRectCovering(regionOfInterest(i, cgRect(out.rect))).grown(1).intersected(inputs()[i]->domain());
        largest = std::max(largest, needed[i].area());
    }
    if (splitIfTooBig(PixelRect{0, 0, static_cast<int>(std::min<long long>(largest, 1LL << 30)), 1}, out,
                      [&](const TileView& part) { render(evaluator, part); }))
        return;
    std::vector<TileBuffer> blocks;
    blocks.reserve(n);
    std::vector<std::shared_ptr<const void>> lent;
    std::vector<CISamplerView> samplers(std::max<std::size_t>(n, 1));
    for (std::size_t i = 0; i < n; ++i) {
        TileView v;
        if (!needed[i].isEmpty()) {
            if (auto pixels = inputs()[i]->lentPixels(evaluator, needed[i], &v)) {
                lent.push_back(std::move(pixels));
            } else {
                blocks.emplace_back(needed[i]);
                v = blocks.back().view();
                evaluator.evaluate(inputs()[i].get(), v);
            }
        }
        samplers[i] = CISamplerView{v.data, v.stride, needed[i].x, needed[i].y,
                                    needed[i].isEmpty() ? 0 : needed[i].width,
                                    needed[i].isEmpty() ? 0 : needed[i].height, m_linear[i]};
    }
    for (int y = out.rect.y; y < out.rect.maxY(); ++y)
        m_routine(out.row(y), samplers.data(), m_params.data(), out.rect.width, out.rect.x, y);
}

// ---- regions of interest --------------------------------------------------------------

CGRect regionOfInterest(const Node* root, const Node* target, const CGRect& rect)
{
    if (!root || !target || CGRectIsNull(rect))
        return CGRectNull;
    if (root == target)
        return rect;
    CGRect result = CGRectNull;
    for (std::size_t i = 0; i < root->inputs().size(); ++i) {
        const CGRect inputRect = root->regionOfInterest(i, rect);
        if (CGRectIsNull(inputRect))
            continue;
        result = CGRectUnion(result, regionOfInterest(root->inputs()[i].get(), target, inputRect));
    }
    return result;
}

} // namespace CIEngine
