// Stages of the RAW development that work on fine detail after demosaicing: colour moiré
// reduction, and the local contrast and sharpness restored after noise reduction.
#include "platform/coreimage/RAWDevelop.h"

#include "platform/coreimage/CIEvaluator.h"
#include "platform/coreimage/CIFilters.h"
#include "platform/coreimage/CINode.h"
#include "platform/coreimage/CIPixelPairs.h"
#include "platform/coreimage/CISamplerView.h"
#include "platform/coreimage/RAWWindowRows.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace lumora::raw {

namespace {

// Brightness as the noise reduction measures it: chroma r − y and b − y then fix green.
inline float lumaOf(const float* p) { return 0.25f * (p[0] + 2.f * p[1] + p[2]); }

constexpr int kMoireRadius = 2;

// Colour moiré: chroma that alternates from pixel to pixel where brightness does not is
// the demosaic's false colour at the pixel pitch. Over a 5 × 5 window the kernel sums how
// much chroma and brightness change between neighbours; where chroma changes and
// brightness stays, chroma moves towards its window mean. Brightness is never altered.
// Column sums are built once per row, so the window costs a few operations per pixel.
// The last step of both forms: each pixel's chroma towards its window's mean by how
// false its colour looks.
[[gnu::always_inline]] inline void moireOutput(float* __restrict dst, const float* __restrict sumR,
                                               const float* __restrict sumB, const float* __restrict chromaStep,
                                               const float* __restrict lumaStep, const float* __restrict centreY,
                                               const float* __restrict centreR, const float* __restrict centreB,
                                               const float* __restrict alpha, std::ptrdiff_t alphaStep, float amount,
                                               int n)
{
    const float norm = 1.f / float((2 * kMoireRadius + 1) * (2 * kMoireRadius + 1));
    for (int i = 0; i < n; ++i) {
        float mr = 0, mb = 0, cs = 0, ls = 0;
        for (int k = 0; k <= 2 * kMoireRadius; ++k) {
            mr += sumR[i + k];
            mb += sumB[i + k];
            cs += chromaStep[i + k];
            ls += lumaStep[i + k];
        }
        mr *= norm;
        mb *= norm;
        const float yc = centreY[i], cr = centreR[i], cb = centreB[i];
        // Chroma steps against brightness steps: near 1 for false colour, near 0 where the
        // picture's own detail (which moves brightness too) or a flat area is.
        const float falseColour = cs * cs / (cs * cs + 16.f * ls * ls + 1e-8f);
        const float t = amount * falseColour;
        const float r = yc + cr + t * (mr - cr);
        const float b = yc + cb + t * (mb - cb);
        dst[4 * i] = r;
        dst[4 * i + 1] = 0.5f * (4.f * yc - r - b);
        dst[4 * i + 2] = b;
        dst[4 * i + 3] = alpha[i * alphaStep];
    }
}

// One row of the window as the fast form reads it: brightness and chroma planes over the
// row's span, the steps to the right neighbour, and the steps to the row before (made only
// when that row is in the window too). Each is converted once while the window slides
// down a tile.
struct MoireRow {
    float *luma, *chromaR, *chromaB, *stepC, *stepL, *upC, *upL;
    MoireRow(float* p, int w)
    {
        const int span = w + 1;
        luma = p;
        chromaR = luma + span;
        chromaB = chromaR + span;
        stepC = chromaB + span;
        stepL = stepC + w;
        upC = stepL + w;
        upL = upC + w;
    }
    static std::size_t floats(int w) { return static_cast<std::size_t>(w + 1) * 3 + static_cast<std::size_t>(w) * 4; }
};

[[gnu::always_inline]] inline void moireConvertRow(const MoireRow& row, const MoireRow* before,
                                                   const float* __restrict q, int w)
{
    float* __restrict l = row.luma;
    float* __restrict cr = row.chromaR;
    float* __restrict cb = row.chromaB;
    // Four pixels at a time, turned into four channel registers.
    int k = 0;
    const __m128 quarter = _mm_set1_ps(0.25f), two = _mm_set1_ps(2.f);
    for (; k + 4 <= w + 1; k += 4) {
        __m128 p0 = _mm_loadu_ps(q + 4 * k), p1 = _mm_loadu_ps(q + 4 * k + 4);
        __m128 p2 = _mm_loadu_ps(q + 4 * k + 8), p3 = _mm_loadu_ps(q + 4 * k + 12);
        _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
        const __m128 v = _mm_mul_ps(quarter, _mm_add_ps(_mm_add_ps(p0, _mm_mul_ps(two, p1)), p2));
        _mm_storeu_ps(l + k, v);
        _mm_storeu_ps(cr + k, _mm_sub_ps(p0, v));
        _mm_storeu_ps(cb + k, _mm_sub_ps(p2, v));
    }
    for (; k <= w; ++k) {
        const float v = lumaOf(q + 4 * k);
        l[k] = v;
        cr[k] = q[4 * k] - v;
        cb[k] = q[4 * k + 2] - v;
    }
    float* __restrict sc = row.stepC;
    float* __restrict sl = row.stepL;
    // The steps eight pixels at a time (the planes lie in one store, which keeps the
    // compiler from vectorising these loops by itself).
    using V = CIEngine::Float8;
    using CIEngine::load;
    using CIEngine::store;
    const auto magnitude = [](V v) { return V(CIEngine::BitsOf<V>(v) & 0x7fffffffu); };
    int j = 0;
    for (; j + 8 <= w; j += 8) {
        store(sc + j, magnitude(load<V>(cr + j + 1) - load<V>(cr + j)) + magnitude(load<V>(cb + j + 1) - load<V>(cb + j)));
        store(sl + j, magnitude(load<V>(l + j + 1) - load<V>(l + j)));
    }
    for (; j < w; ++j) {
        sc[j] = std::abs(cr[j + 1] - cr[j]) + std::abs(cb[j + 1] - cb[j]);
        sl[j] = std::abs(l[j + 1] - l[j]);
    }
    if (!before)
        return;
    const float* __restrict pl = before->luma;
    const float* __restrict pr = before->chromaR;
    const float* __restrict pb = before->chromaB;
    float* __restrict uc = row.upC;
    float* __restrict ul = row.upL;
    for (j = 0; j + 8 <= w; j += 8) {
        store(uc + j, magnitude(load<V>(cr + j) - load<V>(pr + j)) + magnitude(load<V>(cb + j) - load<V>(pb + j)));
        store(ul + j, magnitude(load<V>(l + j) - load<V>(pl + j)));
    }
    for (; j < w; ++j) {
        uc[j] = std::abs(cr[j] - pr[j]) + std::abs(cb[j] - pb[j]);
        ul[j] = std::abs(l[j] - pl[j]);
    }
}

// A row whose window lies inside the block: the five rows' planes and steps (only the
// entering one converted when the row before was made last), then the column sums, a
// register of columns at a time through all five rows (one store per sum, not one per
// row).
template <class V>
[[gnu::always_inline]] inline void moireRowBody(float* __restrict dst, const CISamplerView& s, float amount, int n,
                                                int x, int y, float* __restrict scratch)
{
    const int w = n + 2 * kMoireRadius, span = w + 1;
    thread_local WindowRows window;
    const int first = window.prepare(s, x, MoireRow::floats(w), y);
    for (int r = first; r < WindowRows::kRows; ++r) {
        const MoireRow before(window.row(r > 0 ? r - 1 : 0), w);
        moireConvertRow(MoireRow(window.row(r), w), r > 0 ? &before : nullptr,
                        s.pixel(x - kMoireRadius, y - kMoireRadius + r), w);
    }
    float* __restrict sumR = scratch;
    float* __restrict sumB = sumR + span;
    float* __restrict chromaStep = sumB + span;
    float* __restrict lumaStep = chromaStep + span;
    const float* cr[WindowRows::kRows];
    const float* cb[WindowRows::kRows];
    const float* sc[WindowRows::kRows];
    const float* sl[WindowRows::kRows];
    const float* uc[WindowRows::kRows];
    const float* ul[WindowRows::kRows];
    for (int r = 0; r < WindowRows::kRows; ++r) {
        const MoireRow row(window.row(r), w);
        cr[r] = row.chromaR;
        cb[r] = row.chromaB;
        sc[r] = row.stepC;
        sl[r] = row.stepL;
        uc[r] = row.upC;
        ul[r] = row.upL;
    }
    // The column sums a register at a time through the five rows, kept in registers until
    // the last; each column adds its rows in the same order as the pixel-by-pixel form.
    using CIEngine::load;
    using CIEngine::store;
    constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(float));
    int j = 0;
    for (; j + kLanes <= w; j += kLanes) {
        V aR = CIEngine::splat<V>(0.f), aB = aR, aC = aR, aL = aR;
        for (int r = 0; r < WindowRows::kRows; ++r) {
            aR = aR + load<V>(cr[r] + j);
            aB = aB + load<V>(cb[r] + j);
            aC = aC + load<V>(sc[r] + j);
            aL = aL + load<V>(sl[r] + j);
            if (r > 0) {
                aC = aC + load<V>(uc[r] + j);
                aL = aL + load<V>(ul[r] + j);
            }
        }
        store(sumR + j, aR);
        store(sumB + j, aB);
        store(chromaStep + j, aC);
        store(lumaStep + j, aL);
    }
    for (; j < w; ++j) {
        float aR = 0.f, aB = 0.f, aC = 0.f, aL = 0.f;
        for (int r = 0; r < WindowRows::kRows; ++r) {
            aR += cr[r][j];
            aB += cb[r][j];
            aC += sc[r][j];
            aL += sl[r][j];
            if (r > 0) {
                aC += uc[r][j];
                aL += ul[r][j];
            }
        }
        sumR[j] = aR;
        sumB[j] = aB;
        chromaStep[j] = aC;
        lumaStep[j] = aL;
    }
    const MoireRow centre(window.row(2), w);
    moireOutput(dst, sumR, sumB, chromaStep, lumaStep, centre.luma + kMoireRadius, centre.chromaR + kMoireRadius,
                centre.chromaB + kMoireRadius, s.pixel(x, y) + 3, 4, amount, n);
}

__attribute__((target("arch=x86-64-v4"))) void moireRowWide(float* __restrict dst, const CISamplerView& s,
                                                            float amount, int n, int x, int y, float* scratch)
{
    moireRowBody<CIEngine::Float16>(dst, s, amount, n, x, y, scratch);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void
moireRowNarrow(float* __restrict dst, const CISamplerView& s, float amount, int n, int x, int y, float* scratch)
{
    moireRowBody<CIEngine::Float8>(dst, s, amount, n, x, y, scratch);
}

void moireRoutine(float* __restrict dst, const CISamplerView* __restrict samplers, const float* __restrict p, int n,
                  int x, int y)
{
    const CISamplerView& s = samplers[0];
    const float amount = p[0];
    const bool whole =
        n > 0 && s.contains(x - kMoireRadius, y - kMoireRadius) && s.contains(x + n + kMoireRadius, y + kMoireRadius);
    if (!whole && n > 0) {
        // A row along the image's left or right edge: only the pixels whose window leaves
        // the image take the clamped form, the run between them the fast one.
        const int a = std::max(x, s.x0 + kMoireRadius), b = std::min(x + n, s.x0 + s.width - kMoireRadius - 1);
        if (b - a >= 8 && s.contains(a - kMoireRadius, y - kMoireRadius) && s.contains(b + kMoireRadius, y + kMoireRadius)) {
            moireRoutine(dst, samplers, p, a - x, x, y);
            moireRoutine(dst + 4 * (a - x), samplers, p, b - a, a, y);
            moireRoutine(dst + 4 * (b - x), samplers, p, x + n - b, b, y);
            return;
        }
    }
    if (whole) {
        thread_local std::vector<float> planes;
        planes.resize(static_cast<std::size_t>(n + 2 * kMoireRadius + 1) * 4);
        if (CIEngine::hasX86V4())
            moireRowWide(dst, s, amount, n, x, y, planes.data());
        else
            moireRowNarrow(dst, s, amount, n, x, y, planes.data());
        return;
    }
    const int w = n + 2 * kMoireRadius;
    thread_local std::vector<float> scratch;
    scratch.resize(static_cast<std::size_t>(w + 1) * 9);
    float* sumR = scratch.data();        // chroma r − y summed down the window's column
    float* sumB = sumR + (w + 1);        // chroma b − y
    float* chromaStep = sumB + (w + 1);  // |Δ chroma| to the right and below
    float* lumaStep = chromaStep + (w + 1);
    float* prevY = lumaStep + (w + 1);   // the row above, for the vertical steps
    float* prevR = prevY + (w + 1);
    float* prevB = prevR + (w + 1);
    float* rowY = prevB + (w + 1);
    float* rowR = rowY + (w + 1);
    std::fill(sumR, sumR + 4 * (w + 1), 0.f);
    const int xs = s.x0, xe = s.x0 + std::max(s.width, 1) - 1;
    const int ys = s.y0, ye = s.y0 + std::max(s.height, 1) - 1;
    if (s.width <= 0 || s.height <= 0) {
        std::fill(dst, dst + 4 * n, 0.f);
        return;
    }
    for (int r = -kMoireRadius; r <= kMoireRadius; ++r) {
        const int py = std::clamp(y + r, ys, ye);
        float lastY = 0, lastR = 0, lastB = 0;
        for (int j = 0; j <= w; ++j) {
            const int px = std::clamp(x - kMoireRadius + j, xs, xe);
            const float* q = s.pixel(px, py);
            const float yq = lumaOf(q), cr = q[0] - yq, cb = q[2] - yq;
            if (j < w) {
                sumR[j] += cr;
                sumB[j] += cb;
            }
            if (j > 0) {
                chromaStep[j - 1] += std::abs(cr - lastR) + std::abs(cb - lastB);
                lumaStep[j - 1] += std::abs(yq - lastY);
            }
            if (r > -kMoireRadius) {
                chromaStep[j] += std::abs(cr - prevR[j]) + std::abs(cb - prevB[j]);
                lumaStep[j] += std::abs(yq - prevY[j]);
            }
            rowY[j] = yq;
            rowR[j] = cr;
            prevB[j] = cb; // read back below as the row above
            lastY = yq;
            lastR = cr;
            lastB = cb;
        }
        std::copy(rowY, rowY + w + 1, prevY);
        std::copy(rowR, rowR + w + 1, prevR);
    }
    // The centre row's own values, clamped to the block like the rest.
    float* centreY = prevY; // free now: the window's rows are summed
    float* centreR = prevR;
    float* centreB = prevB;
    float* alphas = rowY;
    for (int i = 0; i < n; ++i) {
        const float* c = s.pixel(std::clamp(x + i, xs, xe), std::clamp(y, ys, ye));
        centreY[i] = lumaOf(c);
        centreR[i] = c[0] - centreY[i];
        centreB[i] = c[2] - centreY[i];
        alphas[i] = c[3];
    }
    moireOutput(dst, sumR, sumB, chromaStep, lumaStep, centreY, centreR, centreB, alphas, 1, amount, n);
}

// The brightness of each pixel in the first channel (the blur reads that one only).
void lumaRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict, int n, int, int)
{
    const float* __restrict s = src[0];
    for (int i = 0; i < n; ++i) {
        const float v = 0.25f * (s[4 * i] + 2.f * s[4 * i + 1] + s[4 * i + 2]);
        dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = v;
        dst[4 * i + 3] = 1.f;
    }
}

// The sharpness blur: a Gaussian of deviation 1 over 3 pixels each way, normalised, as
// half weights (w[0] the centre, w[t] both taps at distance t).
constexpr int kNearRadius = 3;
std::array<float, kNearRadius + 1> nearWeights()
{
    std::array<double, kNearRadius + 1> v{};
    double sum = 0;
    for (int i = 0; i <= kNearRadius; ++i) {
        v[i] = std::exp(-0.5 * i * i);
        sum += i == 0 ? v[0] : 2.0 * v[i];
    }
    std::array<float, kNearRadius + 1> w{};
    for (int i = 0; i <= kNearRadius; ++i)
        w[i] = static_cast<float>(v[i] / sum);
    return w;
}

// dst[i] = w[0]·mid[i] + Σ_t w[t]·(mid[i − t·step] + mid[i + t·step]), one tap pair at a
// time over the whole span.
[[gnu::always_inline]] inline void nearSpanBody(const float* mid, std::ptrdiff_t step, float* __restrict dst, int n,
                                                const float* __restrict w)
{
    const float w0 = w[0];
    const float* __restrict m = mid;
    for (int i = 0; i < n; ++i)
        dst[i] = w0 * m[i];
    for (int t = 1; t <= kNearRadius; ++t) {
        const float wt = w[t];
        const float* __restrict a = mid - step * t;
        const float* __restrict b = mid + step * t;
        for (int i = 0; i < n; ++i)
            dst[i] += wt * (a[i] + b[i]);
    }
}

__attribute__((target_clones("avx2", "default"))) void nearSpan(const float* mid, std::ptrdiff_t step,
                                                                float* __restrict dst, int n, const float* __restrict w)
{
    nearSpanBody(mid, step, dst, n, w);
}

// Sharpness and local contrast restored in one pass per tile: the brightness plane of the
// denoised block (edges extended), its 1-pixel blur along rows and then columns, and the
// result from the block, that blur and the wide blur. The same values as brightness made
// as an image, blurred by the engine and combined by a pixel kernel, without the
// brightness image's pixels and the blur's blocks in between.
class RefineNode final : public CIEngine::Node {
public:
    RefineNode(CIEngine::NodePtr denoised, CIEngine::NodePtr wide, CGRect extent, float sharpness, float contrast)
        : Node(extent, {std::move(denoised), std::move(wide)}), m_ks(sharpness), m_kc(contrast)
    {
    }
    CGRect regionOfInterest(std::size_t index, const CGRect& rect) const override
    {
        const CGRect r = CGRectIntersection(rect, extent());
        if (CGRectIsNull(r))
            return CGRectNull;
        return index == 0 ? CGRectIntersection(CGRectInset(r, -kNearRadius, -kNearRadius), extent()) : r;
    }
    bool readsOnlyRegionOfInterest() const override { return true; }

    void render(const CIEngine::Evaluator& evaluator, const CIEngine::TileView& out) const override
    {
        using CIEngine::PixelRect;
        const PixelRect r = out.rect.intersected(domain());
        if (r != out.rect)
            out.clearOutside(r);
        if (r.isEmpty())
            return;
        const PixelRect grown = r.grown(kNearRadius);
        const PixelRect read = grown.intersected(inputs()[0]->domain());
        if (read.isEmpty()) {
            out.sub(r).clear();
            return;
        }
        CIEngine::TileView src;
        std::optional<CIEngine::TileBuffer> block;
        const std::shared_ptr<const void> lent = inputs()[0]->lentPixels(evaluator, read, &src);
        if (!lent) {
            block.emplace(read);
            src = block->view();
            evaluator.evaluate(inputs()[0].get(), src);
        }
        CIEngine::TileBuffer wideBlock(r);
        const CIEngine::TileView wide = wideBlock.view();
        evaluator.evaluate(inputs()[1].get(), wide);

        static const std::array<float, kNearRadius + 1> w = nearWeights();
        const int gw = grown.width, gh = grown.height;
        thread_local std::vector<float> planes;
        planes.resize(static_cast<std::size_t>(gw) * gh + static_cast<std::size_t>(r.width) * gh +
                      static_cast<std::size_t>(r.width));
        float* plane = planes.data();                                  // brightness over grown
        float* across = plane + static_cast<std::size_t>(gw) * gh;     // blurred along rows
        float* near = across + static_cast<std::size_t>(r.width) * gh; // one row blurred both ways
        // Brightness, four pixels at a time, the block's edge extended outwards.
        const int xa = read.x - grown.x, xb = read.maxX() - grown.x;
        const __m128 quarter = _mm_set1_ps(0.25f), two = _mm_set1_ps(2.f);
        for (int y = 0; y < gh; ++y) {
            const float* __restrict q = src.at(read.x, std::clamp(grown.y + y, read.y, read.maxY() - 1));
            float* __restrict dst = plane + static_cast<std::size_t>(y) * gw + xa;
            const int n = xb - xa;
            int j = 0;
            for (; j + 4 <= n; j += 4) {
                __m128 p0 = _mm_loadu_ps(q + 4 * j), p1 = _mm_loadu_ps(q + 4 * j + 4);
                __m128 p2 = _mm_loadu_ps(q + 4 * j + 8), p3 = _mm_loadu_ps(q + 4 * j + 12);
                _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
                _mm_storeu_ps(dst + j, _mm_mul_ps(quarter, _mm_add_ps(_mm_add_ps(p0, _mm_mul_ps(two, p1)), p2)));
            }
            for (; j < n; ++j)
                dst[j] = 0.25f * (q[4 * j] + 2.f * q[4 * j + 1] + q[4 * j + 2]);
            for (int x = -xa; x < 0; ++x)
                dst[x] = dst[0];
            for (int x = n; x < gw - xa; ++x)
                dst[x] = dst[n - 1];
        }
        for (int y = 0; y < gh; ++y)
            nearSpan(plane + static_cast<std::size_t>(y) * gw + kNearRadius, 1,
                     across + static_cast<std::size_t>(y) * r.width, r.width, w.data());
        const float ks = m_ks, kc = m_kc;
        for (int y = r.y; y < r.maxY(); ++y) {
            nearSpan(across + static_cast<std::size_t>(y - r.y + kNearRadius) * r.width, r.width, near, r.width,
                     w.data());
            const float* __restrict d = src.at(r.x, y);
            const float* __restrict far = wide.at(r.x, y);
            float* __restrict o = out.at(r.x, y);
            for (int i = 0; i < r.width; ++i) {
                const float v = 0.25f * (d[4 * i] + 2.f * d[4 * i + 1] + d[4 * i + 2]);
                const float add = ks * (v - near[i]) + kc * (v - far[4 * i]);
                o[4 * i] = d[4 * i] + add;
                o[4 * i + 1] = d[4 * i + 1] + add;
                o[4 * i + 2] = d[4 * i + 2] + add;
                o[4 * i + 3] = d[4 * i + 3];
            }
        }
    }

private:
    float m_ks, m_kc;
};

double unitAmount(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

} // namespace

CIImagePtr keptForTheRender(const CIImagePtr& image)
{
    if (!image || dynamic_cast<const CIEngine::CacheNode*>(image->node().get()))
        return image;
    return wholeImage(image, false);
}

CIImagePtr applyMoireReduction(const CIImagePtr& image, double amount)
{
    amount = unitAmount(amount);
    if (!image || amount == 0.0)
        return image;
    const CGRect extent = image->extent();
    if (CGRectIsInfinite(extent) || CGRectIsEmpty(extent))
        return image;
    auto node = std::make_shared<CIEngine::GeneralNode>(
        extent, std::vector<CIEngine::NodePtr>{image->node()}, std::vector<bool>{false}, moireRoutine,
        std::vector<float>{static_cast<float>(amount)}, [extent](int, CGRect rect) {
            return CGRectIntersection(CGRectInset(rect, -(kMoireRadius + 1), -(kMoireRadius + 1)), extent);
        });
    return CIImage::imageWithNode(std::move(node), image->properties());
}

CIImagePtr applyNoiseRefinement(const CIImagePtr& denoised, double luminance, double contrast, double sharpness)
{
    luminance = unitAmount(luminance);
    contrast = unitAmount(contrast);
    sharpness = unitAmount(sharpness);
    if (!denoised || luminance == 0.0 || (contrast == 0.0 && sharpness == 0.0))
        return denoised;
    const CGRect extent = denoised->extent();
    if (CGRectIsInfinite(extent) || CGRectIsEmpty(extent))
        return denoised;
    // The denoised image is read twice: by the wide blur's reduction, and tile by tile by
    // the result, which makes the 1-pixel blur itself.
    const CIImagePtr source = keptForTheRender(denoised);
    const CIImagePtr luma = CIFilters::pixelImage(extent, {source}, lumaRoutine, {});
    // Local contrast at a scale that follows the picture, so the screen and the export agree.
    const double wideSigma = std::max(4.0, 0.01 * std::max(extent.size.width, extent.size.height));
    const CIImagePtr wide = wideGaussianBlurred(luma, wideSigma);
    // Stronger denoising takes more back: the gains follow the luminance amount.
    const float ks = static_cast<float>(1.2 * sharpness * luminance);
    const float kc = static_cast<float>(0.6 * contrast * luminance);
    const CIImagePtr refined = CIImage::imageWithNode(
        std::make_shared<RefineNode>(source->node(), wide->node(), extent, ks, kc), denoised->properties());
    return afterWholeImage(refined, source);
}

} // namespace lumora::raw
