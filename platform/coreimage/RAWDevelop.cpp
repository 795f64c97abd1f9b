/*
 * Reads camera sensor data into a RAWMosaic and develops it into linear colour images, with row
 * kernels for the colour matrix, noise reduction and tone. decodeRAWMosaic and
 * mosaicFromPixelBuffer fill the mosaic; developedSourceImage wraps it in a provider that
 * demosaics a block when the engine asks for one, and the apply functions each lay a kernel over
 * an image. The kernel names registered here tie the row routines to those apply functions, which
 * look them up by name and pass parameters in the order the routines read them. Mosaic rows run
 * from the top down and image rows from the bottom up, so each path of the provider flips y. Rows
 * and blocks can be worked on by several threads, so scratch buffers are thread_local and the
 * mosaic is held as const.
 */
#include "platform/coreimage/RAWDevelop.h"
#include "platform/coreimage/RAWWindowRows.h"

#include "platform/coreimage/CIImageProvider.h"
#include "platform/coreimage/CIKernel.h"
#include "platform/coreimage/CIKernelLibrary.h"
#include "platform/coreimage/CIPixelPairs.h"
#include "platform/coreimage/CISamplerView.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSLog.h"

#include <libraw/libraw.h>
#include <tiffio.h>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumora::raw {

namespace {

// Colour kernel: rgb' = M · rgb, a register of pixels at a time: each pixel's r, g and b
// spread over its lanes times M's columns.
template <class V>
[[gnu::always_inline]] inline void colorMatrixRow(float* __restrict dst, const float* __restrict s,
                                                  const float* __restrict p, int n)
{
    // p holds M row by row, so column j is p[j], p[3 + j], p[6 + j]. Each vector repeats its
    // column for each pixel with 0 in the alpha lane: with eight lanes, columns[0] is p0 p3 p6 0
    // p0 p3 p6 0.
    V columns[3];
    for (int j = 0; j < 3; ++j)
        for (int lane = 0; lane < CIEngine::Lanes<V>::kPixels * 4; ++lane)
            columns[j][lane] = (lane & 3) < 3 ? p[3 * (lane & 3) + j] : 0.f;
    CIEngine::forEachPixelGroup<V>(
        n, dst,
        [&columns](float* out, const float* in) __attribute__((always_inline)) {
            const V px = CIEngine::load<V>(in);
            // Summing whole columns gives the three dot products of a pixel without moving lanes
            // across it: the red lane collects r·p0 + g·p1 + b·p2, the green lane r·p3 + g·p4 +
            // b·p5.
            const V mixed = CIEngine::channelOf<0>(px) * columns[0] + CIEngine::channelOf<1>(px) * columns[1]
                            + CIEngine::channelOf<2>(px) * columns[2];
            // The zero alpha lanes of the columns leave 0 in mixed, so the source alpha has to be
            // put back here.
            CIEngine::store(out, CIEngine::withAlpha(mixed, px));
        },
        s);
}

// Built for AVX-512 class processors, so it may run only after hasX86V4() has said yes; elsewhere
// its instructions would fault. The shared body is an always_inline template because it has to be
// compiled inside this function to take on its target.
__attribute__((target("arch=x86-64-v4"))) void colorMatrixRowWide(float* __restrict dst, const float* __restrict s,
                                                                  const float* __restrict p, int n)
{
    colorMatrixRow<CIEngine::Float16>(dst, s, p, n);
}

// The loader picks the clone that fits the processor, so callers need no test of their own for
// this one.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void
colorMatrixRowNarrow(float* __restrict dst, const float* __restrict s, const float* __restrict p, int n)
{
    colorMatrixRow<CIEngine::Float8>(dst, s, p, n);
}

// src[0] is the one input row and p the nine matrix entries, in the order in which
// applyColorMatrix appends its three row vectors. The last two arguments are not used: the result
// does not depend on where the pixel lies.
void colorMatrixRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n,
                        int, int)
{
    if (CIEngine::hasX86V4())
        colorMatrixRowWide(dst, src[0], p, n);
    else
        colorMatrixRowNarrow(dst, src[0], p, n);
}

// The curve's coefficients, prepared once per row.
struct ToneCoefficients {
    float gain;   // 2^bias
    float shadow; // shadow lift or deepening, largest a quarter of the way up
    float boost;  // the S through the mid-tones
};

// Makes the neutral settings come out as zero terms: shadow 1 gives 0 and boost 0 gives 0. A
// shadow setting of 1.5 becomes 0.5 · 0.6 = 0.3, a boost of 1 becomes 0.3.
inline ToneCoefficients toneCoefficients(float gain, float boost, float shadow)
{
    return {gain, (shadow - 1.f) * 0.6f, boost * 0.3f};
}

// Values outside (0, 1) (and NaN) pass through with the gain alone.
inline float toneChannel(float x, const ToneCoefficients& t)
{
    // The gain comes first, so the range test below judges the exposed value: 0.6 with a gain of 2
    // is 1.2 and skips the curve.
    x *= t.gain;
    // The single & evaluates both comparisons without a branch, which keeps the function easy to
    // vectorise. NaN fails both comparisons and so counts as outside.
    const bool inside = (x > 0.f) & (x < 1.f);
    // Shape the curve in a gamma-2 encoding, where equal steps look about equal (and the
    // square root keeps the loop free of pow).
    float g = std::sqrt(inside ? x : 0.5f);
    // k is taken once, before the shadow step moves g, and the contrast step uses that same k. The
    // slopes named below hold at boost 1, where t.boost is 0.3: the cubic's own slope is 0.5 in
    // the middle and -1 at the ends, so 1 + 0.3 · 0.5 = 1.15 and 1 - 0.3 = 0.7.
    const float k = 1.f - g;
    // g · k³ is 0 at both ends and peaks at g = 0.25, so black and white stay fixed. For x = 0.25
    // and t.shadow = 0.3: g = 0.5, plus 0.3 · 0.5 · 0.125 = 0.01875, which gives 0.51875 and,
    // squared without any boost, about 0.269.
    g += t.shadow * g * k * k * k;
    // Contrast: slope 1.15 in the middle and 0.7 at the ends.
    g += t.boost * g * k * (2.f * g - 1.f);
    // Strong settings can push g below 0, and squaring would turn that into a positive value
    // again.
    g = std::max(g, 0.f);
    return inside ? g * g : x;
}

// toneChannel on every lane, in the same order of operations.
template <class V>
[[gnu::always_inline]] inline V toneLanes(V x, const ToneCoefficients& t)
{
    using CIEngine::select;
    using CIEngine::splat;
    // The bit test below works because positive floats sort like their bit patterns. Taking 1 away
    // wraps +0 to the largest unsigned number, and 1.0 (0x3f800000) becomes exactly the bound, so
    // both fail; negative values, infinity and NaN have larger patterns still. What passes is the
    // smallest denormal up to the largest float below 1.
    x *= t.gain;
    // 0 < x < 1 from the bits: one integer comparison (see positiveLanes).
    const CIEngine::IntOf<V> inside = CIEngine::IntOf<V>(CIEngine::BitsOf<V>(x) - 1u < 0x3f7fffffu);
    // Lanes outside the range get 0.5 as a placeholder, so the square root does not see a negative
    // number; their result is thrown away by the last select.
    V g = CIEngine::squareRoot(select<V>(inside, x, splat<V>(0.5f)));
    const V k = 1.f - g;
    // Any change to this arithmetic has to be made in toneChannel as well: toneCurve answers with
    // the scalar form while images go through this one.
    g += t.shadow * g * k * k * k;
    g += t.boost * g * k * (2.f * g - 1.f);
    g = CIEngine::greater(g, splat<V>(0.f));
    // Alpha lanes have been through the curve like the others at this point; toneRow restores them
    // from the source.
    return select<V>(inside, g * g, x);
}

// Colours with a negative component lie outside the working primaries: move them towards
// their own luminance until the smallest component is 0 (black when that luminance is not
// positive). Alpha lanes come back as they were.
template <class V>
[[gnu::always_inline]] inline V gamutMapped(V px)
{
    using CIEngine::select;
    using CIEngine::splat;
    using Int = CIEngine::IntOf<V>;
    const V r = CIEngine::channelOf<0>(px), g = CIEngine::channelOf<1>(px), b = CIEngine::channelOf<2>(px);
    const V m = CIEngine::lesser(r, CIEngine::lesser(g, b));
    // These are the luminance weights of the sRGB and Rec. 709 primaries. They sum to 1, so y is a
    // weighted mean of the components and cannot lie below the smallest one, apart from rounding.
    const V y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const Int outside = CIEngine::negativeLanes(m);
    const Int lit = CIEngine::positiveLanes(y);
    // For a pixel without a negative component base is 0 and t is 1, so base + (px - base) · t
    // gives back px unchanged.
    const V base = select<V>(outside & lit, y, splat<V>(0.f));
    // t solves y + (m - y) · t = 0, which brings the smallest component exactly to 0 and leaves
    // the luminance as it was. For (1, 0.2, -0.2): y is about 0.341, t = 0.341 / 0.541 = 0.63, and
    // the result is about (0.757, 0.252, 0). The tiny floor keeps the division defined for greys,
    // where y equals m and the quotient is not used.
    const V pulled = select<V>(lit, y / CIEngine::greater(y - m, splat<V>(1e-30f)), splat<V>(0.f));
    const V t = select<V>(outside, pulled, splat<V>(1.f));
    // Black by a mask, not by a zero factor: an infinite component times 0 is NaN.
    const V mapped = CIEngine::zeroWhere(outside & ~lit, base + (px - base) * t);
    return CIEngine::withAlpha(mapped, px);
}

// Tone kernel: params gain (2^bias), boost, shadow boost, gamut mapping on/off. Both steps
// run on each register of pixels in one pass.
template <class V, bool Gamut>
[[gnu::always_inline]] inline void toneRow(float* __restrict dst, const float* __restrict s, int n,
                                           const ToneCoefficients& t)
{
    // Gamut is a template argument, so the choice is made when compiling and costs nothing for
    // each group of pixels.
    CIEngine::forEachPixelGroup<V>(
        n, dst,
        [&t](float* out, const float* in) __attribute__((always_inline)) {
            const V px = CIEngine::load<V>(in);
            // Gamut mapping has to come before the curve: a component that is still negative would
            // pass through toneLanes with nothing but the gain.
            const V colour = Gamut ? gamutMapped(px) : px;
            CIEngine::store(out, CIEngine::withAlpha(toneLanes(colour, t), px));
        },
        s);
}

// Turns the run-time flag into one of two compiled loops, so it is tested once per row. The same
// rule holds as for colorMatrixRowWide: call it only when hasX86V4() is true.
__attribute__((target("arch=x86-64-v4"))) void toneRowWide(float* __restrict dst, const float* __restrict s, int n,
                                                           const ToneCoefficients& t, bool gamut)
{
    if (gamut)
        toneRow<CIEngine::Float16, true>(dst, s, n, t);
    else
        toneRow<CIEngine::Float16, false>(dst, s, n, t);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void
toneRowNarrow(float* __restrict dst, const float* __restrict s, int n, const ToneCoefficients& t, bool gamut)
{
    if (gamut)
        toneRow<CIEngine::Float8, true>(dst, s, n, t);
    else
        toneRow<CIEngine::Float8, false>(dst, s, n, t);
}

// p[0] is already 2^bias, since applyTone computes the power once for the whole image.
void toneRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int n, int, int)
{
    const ToneCoefficients t = toneCoefficients(p[0], p[1], p[2]);
    // The switch travels as a float of 0 or 1, hence the threshold halfway between them.
    const bool gamut = p[3] > 0.5f;
    if (CIEngine::hasX86V4())
        toneRowWide(dst, src[0], n, t, gamut);
    else
        toneRowNarrow(dst, src[0], n, t, gamut);
}

// The noise reduction's window over a row whose 5 × 5 neighbourhood lies inside the
// block: brightness, chroma and coverage of the five rows are laid out as planes first
// (kept while the window slides down a tile, so only the entering row is converted),
// then each of the 25 offsets runs over the whole row at once, so the loops vectorise.
// The same arithmetic in the same order as the pixel-by-pixel form below.
struct NoisePlanes {
    int firstToConvert = 0; // the rows before it are kept from the row before
    // The planes up to covered are n + 4 floats wide and begin at image column x - 2, so pixel x +
    // i lies at index i + 2. The first index is the window row, with 0 for y - 2 and 2 for the row
    // being filtered.
    float* luma[5];
    // Each channel minus the pixel's brightness, one plane per channel.
    float* chroma[5][3];
    // 1 where the pixel has alpha above 0, otherwise 0; it multiplies the weights, so transparent
    // neighbours drop out without a branch.
    float* covered[5];
    // From here on the planes are n floats wide and index i is pixel x + i itself, without the
    // margin of two.
    float* rangeL; // squared similarity ranges per pixel
    float* rangeC;
    float* sumY;
    float* weightY;
    // Holds the weighted chroma sums first and is then overwritten with the finished red, green
    // and blue.
    float* sumC[3];
    float* weightC;
};

// Works in passes: convert the rows that are new to the window, derive each pixel's similarity
// ranges, accumulate the 25 weighted neighbours, then blend the averages with the pixel itself.
// The caller must have made sure that columns x - 2 to x + n + 1 and rows y - 2 to y + 2 lie
// inside the sampler, because nothing is checked here.
template <class V>
[[gnu::always_inline]] inline void noiseRowBody(float* __restrict dst, const CISamplerView& s, const NoisePlanes& pl,
                                                float lumaStrength, float lumaRange, float colorAmount, int n, int x,
                                                int y)
{
    // Two extra columns on each side, for the left and right reach of the window.
    const int w = n + 4;
    for (int r = pl.firstToConvert; r < 5; ++r) {
        const float* __restrict q = s.pixel(x - 2, y - 2 + r);
        float* __restrict l = pl.luma[r];
        float* __restrict c0 = pl.chroma[r][0];
        float* __restrict c1 = pl.chroma[r][1];
        float* __restrict c2 = pl.chroma[r][2];
        float* __restrict m = pl.covered[r];
        // Four pixels at a time, turned into four channel registers.
        int j = 0;
        // Brightness is (r + 2g + b) / 4. With these weights the chroma of a pixel satisfies c0 +
        // 2·c1 + c2 = 0, and averages of chroma do too, so smoothing colour does not shift
        // brightness. For (0.4, 0.2, 0.8), v is 0.4 and the chroma (0, -0.2, 0.4).
        const __m128 quarter = _mm_set1_ps(0.25f), two = _mm_set1_ps(2.f), one = _mm_set1_ps(1.f);
        const __m128 zero = _mm_setzero_ps();
        for (; j + 4 <= w; j += 4) {
            __m128 p0 = _mm_loadu_ps(q + 4 * j), p1 = _mm_loadu_ps(q + 4 * j + 4);
            __m128 p2 = _mm_loadu_ps(q + 4 * j + 8), p3 = _mm_loadu_ps(q + 4 * j + 12);
            _MM_TRANSPOSE4_PS(p0, p1, p2, p3); // now red, green, blue, alpha of the four
            const __m128 v = _mm_mul_ps(quarter, _mm_add_ps(_mm_add_ps(p0, _mm_mul_ps(two, p1)), p2));
            _mm_storeu_ps(l + j, v);
            _mm_storeu_ps(c0 + j, _mm_sub_ps(p0, v));
            _mm_storeu_ps(c1 + j, _mm_sub_ps(p1, v));
            _mm_storeu_ps(c2 + j, _mm_sub_ps(p2, v));
            // The comparison yields a mask of all ones or all zeros; ANDed with the bits of 1.0 it
            // becomes the number 1 or 0.
            _mm_storeu_ps(m + j, _mm_and_ps(_mm_cmpgt_ps(p3, zero), one));
        }
        // The up to three columns left over when w is not a multiple of four, with the same
        // formulas.
        for (; j < w; ++j) {
            const float v = 0.25f * (q[4 * j] + 2.f * q[4 * j + 1] + q[4 * j + 2]);
            l[j] = v;
            c0[j] = q[4 * j] - v;
            c1[j] = q[4 * j + 1] - v;
            c2[j] = q[4 * j + 2] - v;
            m[j] = q[4 * j + 3] > 0.f ? 1.f : 0.f;
        }
    }
    float* __restrict sumY = pl.sumY;
    float* __restrict wY = pl.weightY;
    float* __restrict sC0 = pl.sumC[0];
    float* __restrict sC1 = pl.sumC[1];
    float* __restrict sC2 = pl.sumC[2];
    float* __restrict wC = pl.weightC;
    // Row 2 of the window is the filtered row; the offset of 2 skips the left margin, so centre[i]
    // is the brightness of pixel x + i.
    const float* __restrict centre = pl.luma[2] + 2;
    float* __restrict rangeL = pl.rangeL;
    float* __restrict rangeC = pl.rangeC;
    using CIEngine::load;
    using CIEngine::splat;
    using CIEngine::store;
    constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(float));
    // Noise grows with the square root of the signal: so does the similarity scale.
    int k = 0;
    // The ranges depend only on the centre pixel, so they are computed once per pixel instead of
    // once per neighbour. For a brightness of 0.25, h = 0.002 + 0.03 · 0.5 = 0.017 and the colour
    // range is 0.034; the constant 0.002 keeps h above 0 in black, where the weights would
    // otherwise divide by 0.
    for (; k + kLanes <= n; k += kLanes) {
        const V h = 0.002f + 0.03f * CIEngine::squareRoot(CIEngine::greater(load<V>(centre + k), splat<V>(0.f)));
        const V hLuma = h * lumaRange, hColor = h * 2.f;
        store(rangeL + k, hLuma * hLuma);
        store(rangeC + k, hColor * hColor);
    }
    // Pixels that do not fill a register. Their sums build up in memory and so must start at 0,
    // while the register loop keeps its own sums and overwrites the planes.
    for (; k < n; ++k) {
        sumY[k] = wY[k] = sC0[k] = sC1[k] = sC2[k] = wC[k] = 0.f; // the tail sums below
        const float h = 0.002f + 0.03f * std::sqrt(std::max(centre[k], 0.f));
        const float hLuma = h * lumaRange, hColor = h * 2.f;
        rangeL[k] = hLuma * hLuma;
        rangeC[k] = hColor * hColor;
    }
    // A register of pixels at a time through all 25 offsets, its sums kept in registers;
    // each pixel's sums take the offsets in the same order either way.
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const V cv = load<V>(centre + i), rl = load<V>(rangeL + i), rc = load<V>(rangeC + i);
        V aY = splat<V>(0.f), aWY = aY, aC0 = aY, aC1 = aY, aC2 = aY, aWC = aY;
        for (int r = 0; r < 5; ++r)
            for (int dx = 0; dx < 5; ++dx) {
                // Offset dx of 0 to 4 stands for columns -2 to +2 around the pixel, since the
                // planes start two columns early.
                const int o = dx + i;
                const V lv = load<V>(pl.luma[r] + o), mv = load<V>(pl.covered[r] + o);
                // The difference in brightness decides both weights: colour is averaged across
                // neighbours of similar brightness, however much their colours differ.
                const V d = lv - cv;
                // 1 / (1 + d²/h²) as h² / (h² + d²), both weights over one division.
                const V dd = d * d;
                const V ql = rl + dd, qc = rc + dd;
                // With ql = rl + d² and qc = rc + d², multiplying inv by rl · qc leaves rl / ql
                // and multiplying it by rc · ql leaves rc / qc, each times the coverage. A
                // neighbour whose difference equals the range gets weight 0.5, the centre itself
                // (d = 0) gets 1.
                const V inv = mv / (ql * qc);
                const V wl = rl * qc * inv;
                const V wc = rc * ql * inv;
                aY = aY + wl * lv;
                aWY = aWY + wl;
                aC0 = aC0 + wc * load<V>(pl.chroma[r][0] + o);
                aC1 = aC1 + wc * load<V>(pl.chroma[r][1] + o);
                aC2 = aC2 + wc * load<V>(pl.chroma[r][2] + o);
                aWC = aWC + wc;
            }
        store(sumY + i, aY);
        store(wY + i, aWY);
        store(sC0 + i, aC0);
        store(sC1 + i, aC1);
        store(sC2 + i, aC2);
        store(wC + i, aWC);
    }
    // The remaining pixels, one at a time. The order of offsets and operations matches the
    // register loop, so a pixel's value does not depend on which loop it falls into.
    for (; i < n; ++i)
        for (int r = 0; r < 5; ++r)
            for (int dx = 0; dx < 5; ++dx) {
                const int o = dx + i;
                const float lv = pl.luma[r][o];
                const float d = lv - centre[i], dd = d * d;
                const float ql = rangeL[i] + dd, qc = rangeC[i] + dd;
                const float inv = pl.covered[r][o] / (ql * qc);
                const float wl = rangeL[i] * qc * inv;
                const float wc = rangeC[i] * ql * inv;
                sumY[i] += wl * lv;
                wY[i] += wl;
                sC0[i] += wc * pl.chroma[r][0][o];
                sC1[i] += wc * pl.chroma[r][1][o];
                sC2[i] += wc * pl.chroma[r][2][o];
                wC[i] += wc;
            }
    // The pixel's own chroma, again from window row 2 with the margin skipped.
    const float* __restrict own0 = pl.chroma[2][0] + 2;
    const float* __restrict own1 = pl.chroma[2][1] + 2;
    const float* __restrict own2 = pl.chroma[2][2] + 2;
    const float* __restrict alpha = s.pixel(x, y) + 3;
    // The results as planes first (the divisions run a register at a time), then the
    // pixels.
    int j = 0;
    for (; j + kLanes <= n; j += kLanes) {
        const V y0 = load<V>(centre + j);
        // A strength of 0 keeps the pixel's own brightness, 1 replaces it by the window's weighted
        // mean.
        const V yOut = y0 + lumaStrength * (load<V>(sumY + j) / load<V>(wY + j) - y0);
        const V wc = load<V>(wC + j), o0 = load<V>(own0 + j), o1 = load<V>(own1 + j), o2 = load<V>(own2 + j);
        // New brightness plus chroma moved towards its mean by colorAmount. The plane is read and
        // written at the same index, which lets the sums double as output without another buffer.
        store(sC0 + j, yOut + o0 + colorAmount * (load<V>(sC0 + j) / wc - o0));
        store(sC1 + j, yOut + o1 + colorAmount * (load<V>(sC1 + j) / wc - o1));
        store(sC2 + j, yOut + o2 + colorAmount * (load<V>(sC2 + j) / wc - o2));
    }
    for (; j < n; ++j) {
        const float y0 = centre[j];
        const float yOut = y0 + lumaStrength * (sumY[j] / wY[j] - y0);
        sC0[j] = yOut + own0[j] + colorAmount * (sC0[j] / wC[j] - own0[j]);
        sC1[j] = yOut + own1[j] + colorAmount * (sC1[j] / wC[j] - own1[j]);
        sC2[j] = yOut + own2[j] + colorAmount * (sC2[j] / wC[j] - own2[j]);
    }
    // Interleaves the three planes back into pixels. Alpha is copied from the source, as the
    // filter touches colour alone.
    for (j = 0; j < n; ++j) {
        dst[4 * j] = sC0[j];
        dst[4 * j + 1] = sC1[j];
        dst[4 * j + 2] = sC2[j];
        dst[4 * j + 3] = alpha[4 * j];
    }
}

// Carries the AVX-512 target for the shared body, so noiseRoutine must check hasX86V4() before
// calling it.
__attribute__((target("arch=x86-64-v4"))) void noiseRowWide(float* __restrict dst, const CISamplerView& s,
                                                            const NoisePlanes& pl, float lumaStrength, float lumaRange,
                                                            float colorAmount, int n, int x, int y)
{
    noiseRowBody<CIEngine::Float16>(dst, s, pl, lumaStrength, lumaRange, colorAmount, n, x, y);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void
noiseRowNarrow(float* __restrict dst, const CISamplerView& s, const NoisePlanes& pl, float lumaStrength,
               float lumaRange, float colorAmount, int n, int x, int y)
{
    noiseRowBody<CIEngine::Float8>(dst, s, pl, lumaStrength, lumaRange, colorAmount, n, x, y);
}

// General kernel: edge-aware smoothing of luminance and chroma in a 5 × 5 window.
// params: luminance amount, colour amount, detail.
void noiseRoutine(float* __restrict dst, const CISamplerView* __restrict samplers, const float* __restrict p, int n,
                  int x, int y)
{
    // Chooses between three ways of doing the row: the plane form when the whole window fits, a
    // split into edge pieces and an inner run when only the sides stick out, and the
    // pixel-by-pixel form for what remains.
    const CISamplerView& s = samplers[0];
    const float lumaAmount = p[0], colorAmount = p[1], detail = p[2];
    // Detail narrows the similarity range (structure above the noise stays out of the
    // average) and holds back part of the smoothing.
    const float lumaStrength = lumaAmount * (1.f - 0.4f * detail);
    // With a luminance amount of 1 the range factor is 2.5 at detail 0 and 0.5 + 2 · 0.3 = 1.1 at
    // detail 1. With an amount of 0 it stays at 0.5, so it does not reach 0 and the brightness
    // range stays positive.
    const float lumaRange = 0.5f + 2.f * lumaAmount * (1.f - 0.7f * detail);
    // Testing two opposite corners is enough, since the sampler covers a rectangle. The last pixel
    // is x + n - 1 and reaches two further, hence x + n + 1.
    const bool whole = n > 0 && s.contains(x - 2, y - 2) && s.contains(x + n + 1, y + 2);
    if (!whole && n > 0) {
        // A row along the image's left or right edge: only the pixels whose window leaves
        // the image take the pixel-by-pixel form, the run between them the fast one.
        const int a = std::max(x, s.x0 + 2), b = std::min(x + n, s.x0 + s.width - 2);
        // The middle run [a, b) passes the test for the plane form, and the edge pieces come out
        // with b - a = 0 when they arrive here, so the recursion goes one level deep. For a block
        // starting at 0 and 100 wide, a full row splits into 2, 96 and 2 pixels. An edge piece may
        // be empty, in which case nothing is written for it.
        if (b - a >= 8 && s.contains(a - 2, y - 2) && s.contains(b + 1, y + 2)) {
            noiseRoutine(dst, samplers, p, a - x, x, y);
            noiseRoutine(dst + 4 * (a - x), samplers, p, b - a, a, y);
            noiseRoutine(dst + 4 * (b - x), samplers, p, x + n - b, b, y);
            return;
        }
    }
    if (whole) {
        const int w = n + 4;
        // Kept per thread and only enlarged, so most rows need no allocation and no two threads
        // share it.
        thread_local std::vector<float> scratch;
        // Eight planes of n floats, to match the eight pointers handed out below; adding a plane
        // means raising this factor.
        const std::size_t need = static_cast<std::size_t>(n) * 8;
        if (scratch.size() < need)
            scratch.resize(need);
        thread_local WindowRows window;
        NoisePlanes pl;
        // Each kept row holds five planes of w floats: brightness, three of chroma, and coverage.
        // The returned index tells the converter which rows it may leave alone, so this layout has
        // to be the same from row to row.
        pl.firstToConvert = window.prepare(s, x, static_cast<std::size_t>(w) * 5, y);
        for (int r = 0; r < 5; ++r) {
            float* next = window.row(r);
            pl.luma[r] = next;
            next += w;
            for (float*& c : pl.chroma[r]) {
                c = next;
                next += w;
            }
            pl.covered[r] = next;
        }
        // These planes belong to the current row alone and are filled afresh each time, unlike the
        // window rows above.
        float* next = scratch.data();
        for (float** plane :
             {&pl.rangeL, &pl.rangeC, &pl.sumY, &pl.weightY, &pl.sumC[0], &pl.sumC[1], &pl.sumC[2], &pl.weightC}) {
            *plane = next;
            next += n;
        }
        if (CIEngine::hasX86V4())
            noiseRowWide(dst, s, pl, lumaStrength, lumaRange, colorAmount, n, x, y);
        else
            noiseRowNarrow(dst, s, pl, lumaStrength, lumaRange, colorAmount, n, x, y);
        return;
    }
    // The form for windows that leave the image. Neighbours that are missing or transparent are
    // skipped, so the averages are taken over those that are there, divided by their own weights.
    for (int i = 0; i < n; ++i) {
        const int px = x + i;
        // Positions outside the source become transparent black.
        if (!s.contains(px, y)) {
            dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = dst[4 * i + 3] = 0.f;
            continue;
        }
        const float* c = s.pixel(px, y);
        const float y0 = 0.25f * (c[0] + 2.f * c[1] + c[2]);
        // Noise grows with the square root of the signal: so does the similarity scale.
        const float h = 0.002f + 0.03f * std::sqrt(std::max(y0, 0.f));
        const float hLuma = h * lumaRange;
        const float hColor = h * 2.f;
        float sumY = 0, wY = 0, sumC[3] = {0, 0, 0}, wC = 0;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                if (!s.contains(px + dx, y + dy))
                    continue;
                const float* q = s.pixel(px + dx, y + dy);
                // Has the same effect as the coverage plane in the fast form, where such a
                // neighbour gets weight 0.
                if (q[3] <= 0.f)
                    continue;
                const float yq = 0.25f * (q[0] + 2.f * q[1] + q[2]);
                const float d = yq - y0, dd = d * d;
                const float rl = hLuma * hLuma, rc = hColor * hColor;
                const float ql = rl + dd, qc = rc + dd;
                // The numerator is 1 where the plane form has the coverage value, because
                // uncovered neighbours have already been skipped.
                const float inv = 1.f / (ql * qc);
                const float wl = rl * qc * inv;
                sumY += wl * yq;
                wY += wl;
                const float wc = rc * ql * inv;
                for (int k = 0; k < 3; ++k)
                    sumC[k] += wc * (q[k] - yq);
                wC += wc;
            }
        const float yOut = y0 + lumaStrength * (sumY / wY - y0);
        for (int k = 0; k < 3; ++k) {
            // The pixel's own chroma, measured against its unsmoothed brightness y0; adding it to
            // yOut keeps the hue while brightness changes.
            const float chroma = c[k] - y0;
            dst[4 * i + k] = yOut + chroma + colorAmount * (sumC[k] / wC - chroma);
        }
        dst[4 * i + 3] = c[3];
    }
}

} // namespace

// The names in these strings are what the apply functions pass to kernelWithName, so both have to
// change together. The argument lists fix the order of the values in p: three amounts, nine matrix
// entries, four tone values. Noise reduction is registered as a general kernel because it reads
// neighbours; the other two see just the pixel they write.
LM_REGISTER_GENERAL_KERNEL("kernel vec4 lmRAWNoiseReduction(sampler s, vec3 amounts)", noiseRoutine)
LM_REGISTER_COLOR_KERNEL("kernel vec4 lmRAWColorMatrix(__sample s, vec3 r0, vec3 r1, vec3 r2)", colorMatrixRoutine)
LM_REGISTER_COLOR_KERNEL("kernel vec4 lmRAWTone(__sample s, vec4 p)", toneRoutine)

namespace {

// Counts provideRGBA calls across threads; developedBlockCount reports it. No other data is
// published through it, so relaxed ordering is enough.
std::atomic<std::uint64_t> g_developedBlocks{0};

// Demosaics on request: each cache cell is developed from its block of the mosaic with a
// margin, so cells develop in parallel on the engine's threads.
class DevelopProvider final : public CIImageProvider {
public:
    // Works out one factor per channel that takes a black-subtracted sample to balanced linear
    // light. Dividing by the smallest multiplier keeps each channel's factor at 1 / range or more,
    // so together with the clamp at 1 clipped highlights turn white instead of tinted.
    DevelopProvider(std::shared_ptr<const RAWMosaic> mosaic, bool half) : m_mosaic(std::move(mosaic)), m_half(half)
    {
        const RAWMosaic& m = *m_mosaic;
        const Vec3& mul = m.asShotMultipliers;
        // The floor of 1e-6 avoids a division by zero for degenerate multipliers.
        const double minMul = std::max(1e-6, std::min({mul[0], mul[1], mul[2]}));
        // The range runs from the lowest of the four black levels to white, and is at least 1 so
        // that it can be divided by. White 16383 over black 512 gives 15871; with multipliers (2,
        // 1, 1.5) the factors are 2, 1 and 1.5 over 15871, and red reaches 1 at half the range.
        const double range = std::max(1.0, static_cast<double>(m.white) - std::min({m.black[0][0], m.black[0][1],
                                                                                    m.black[1][0], m.black[1][1]}));
        for (int c = 0; c < 3; ++c)
            m_scale[c] = static_cast<float>(mul[c] / minMul / range);
        // A monochrome sensor has no channels to balance, and LibRaw's developed pixels have been
        // balanced already; applying the multipliers again would tint both.
        if (m.monochrome || m.preBalanced)
            m_scale[0] = m_scale[1] = m_scale[2] = static_cast<float>(1.0 / range);
    }

    double cacheScale() const override { return m_half ? 0.5 : 1.0; }

    // Fills dst with rows y to y + height - 1 of the image, lowest first; stride counts floats,
    // not bytes. It changes no member, which lets several threads call it at once.
    void provideRGBA(int x, int y, int width, int height, float* dst, std::ptrdiff_t stride) const override
    {
        const RAWMosaic& m = *m_mosaic;
        g_developedBlocks.fetch_add(1, std::memory_order_relaxed);
        // Half size is tested first because provideHalf deals with mosaics, monochrome and
        // three-channel data alike.
        if (m_half)
            provideHalf(m, x, y, width, height, dst, stride);
        else if (m.channels == 3 || m.monochrome)
            provideDirect(m, x, y, width, height, dst, stride);
        else
            provideDemosaiced(m, x, y, width, height, dst, stride);
    }

private:
    // One mosaic sample in 0 to 1. Black level and colour both depend on the position within the 2
    // × 2 cell, so row and col must be sensor coordinates, not offsets into a block.
    float balanced(const RAWMosaic& m, int row, int col) const
    {
        const int c = m.pattern.at(row, col);
        const float v = (static_cast<float>(m.at(row, col)) -
                         m.black[row & 1][col & 1]) * m_scale[c];
        return std::clamp(v, 0.f, 1.f);
    }

    // For data that needs no demosaicing: three samples per pixel are scaled channel by channel, a
    // monochrome sample is repeated into all three.
    void pixelDirect(const RAWMosaic& m, int row, int col, float* out) const
    {
        if (m.channels == 3) {
            const std::uint16_t* s = m.pixel3(row, col);
            for (int c = 0; c < 3; ++c)
                out[c] = std::clamp((static_cast<float>(s[c]) - m.blackRGB[c]) * m_scale[c], 0.f, 1.f);
        } else {
            const float v = std::clamp((static_cast<float>(m.at(row, col)) -
                                        m.black[row & 1][col & 1]) * m_scale[0], 0.f, 1.f);
            out[0] = out[1] = out[2] = v;
        }
    }

    void provideDirect(const RAWMosaic& m, int x, int y, int width, int height, float* dst, std::ptrdiff_t stride) const
    {
        for (int r = 0; r < height; ++r) {
            // Image row 0 is the bottom of the picture, so it maps to the last sensor row: with a
            // height of 100, y + r = 0 reads row 99.
            const int row = m.height - 1 - (y + r);
            float* out = dst + r * stride;
            for (int i = 0; i < width; ++i) {
                pixelDirect(m, row, x + i, out + 4 * i);
                out[4 * i + 3] = 1.f;
            }
        }
    }

    // Makes one pixel from each 2 × 2 block of the sensor. On a colour mosaic such a block already
    // holds red, green and blue, so no interpolation is needed.
    void provideHalf(const RAWMosaic& m, int x, int y, int width, int height, float* dst, std::ptrdiff_t stride) const
    {
        const int halfH = m.height / 2;
        for (int r = 0; r < height; ++r) {
            // The row is even by construction, so each block starts where the colour pattern
            // starts. With an odd height the last sensor row is left out: for 101 rows halfH is
            // 50, and image row 0 reads sensor rows 98 and 99.
            const int row = 2 * (halfH - 1 - (y + r));
            float* out = dst + r * stride;
            for (int i = 0; i < width; ++i) {
                const int col = 2 * (x + i);
                float acc[3] = {0, 0, 0};
                if (m.channels == 3 || m.monochrome) {
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) {
                            float v[3];
                            pixelDirect(m, row + dy, col + dx, v);
                            for (int c = 0; c < 3; ++c)
                                acc[c] += 0.25f * v[c];
                        }
                } else {
                    // Samples are averaged per colour: in a Bayer cell the two greens are halved
                    // and red and blue stand alone.
                    float count[3] = {0, 0, 0};
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) {
                            const int c = m.pattern.at(row + dy, col + dx);
                            acc[c] += balanced(m, row + dy, col + dx);
                            count[c] += 1.f;
                        }
                    // The test keeps a colour that the pattern does not contain at 0 instead of
                    // dividing by 0.
                    for (int c = 0; c < 3; ++c)
                        acc[c] = count[c] > 0 ? acc[c] / count[c] : 0.f;
                }
                out[4 * i] = acc[0];
                out[4 * i + 1] = acc[1];
                out[4 * i + 2] = acc[2];
                out[4 * i + 3] = 1.f;
            }
        }
    }

    void provideDemosaiced(const RAWMosaic& m, int x, int y, int width, int height, float* dst,
                           std::ptrdiff_t stride) const
    {
        // Sensor rows run top to bottom; the requested block's top row is the highest y.
        const int top = m.height - (y + height);
        // The block is widened by the margin on each side, so that pixels at its rim are
        // interpolated from real neighbours, and cut off at the sensor's edge. For a sensor of
        // 1000 rows, a request for y = 0 and height 256 gives top = 744, and r1 stops at 1000.
        const int r0 = std::max(0, top - kDemosaicMargin), r1 = std::min(m.height, top + height + kDemosaicMargin);
        const int c0 = std::max(0, x - kDemosaicMargin), c1 = std::min(m.width, x + width + kDemosaicMargin);
        const int bw = c1 - c0, bh = r1 - r0;
        // Reused by each thread from block to block. The vectors can be longer than this block
        // needs, so their size says nothing about it; bw and bh do.
        thread_local std::vector<float> cfa, rgb;
        const std::size_t n = static_cast<std::size_t>(bw) * bh;
        if (cfa.size() < n)
            cfa.resize(n);
        if (rgb.size() < n * 3)
            rgb.resize(n * 3);
        for (int row = r0; row < r1; ++row) {
            float* out = cfa.data() + static_cast<std::size_t>(row - r0) * bw;
            const std::uint16_t* in = m.pixels + static_cast<std::size_t>(row) * m.rowStride + c0;
            // Along a row, black level and colour repeat every two samples. Looking up the two
            // pairs once lets the loop run without a pattern lookup per sample.
            const float b0 = m.black[row & 1][c0 & 1], b1 = m.black[row & 1][(c0 + 1) & 1];
            const float s0 = m_scale[m.pattern.at(row, c0)], s1 = m_scale[m.pattern.at(row, c0 + 1)];
            int i = 0;
            for (; i + 1 < bw; i += 2) {
                out[i] = std::clamp((static_cast<float>(in[i]) - b0) * s0, 0.f, 1.f);
                out[i + 1] = std::clamp((static_cast<float>(in[i + 1]) - b1) * s1, 0.f, 1.f);
            }
            // The last sample of an odd-width row has the same parity as the first and so takes b0
            // and s0.
            if (i < bw)
                out[i] = std::clamp((static_cast<float>(in[i]) - b0) * s0, 0.f, 1.f);
        }
        // The cut-out may begin on an odd row or column, so the pattern is shifted to describe the
        // cut-out's own first sample; otherwise colours would be swapped.
        demosaicRCD(cfa.data(), bw, bh, m.pattern.shifted(r0, c0), rgb.data());
        for (int r = 0; r < height; ++r) {
            const int row = m.height - 1 - (y + r);
            // Skips the margin: row - r0 and x - c0 are where the requested pixels begin inside
            // the widened block.
            const float* in = rgb.data() + (static_cast<std::size_t>(row - r0) * bw + (x - c0)) * 3;
            float* out = dst + r * stride;
            for (int i = 0; i < width; ++i) {
                out[4 * i] = in[3 * i];
                out[4 * i + 1] = in[3 * i + 1];
                out[4 * i + 2] = in[3 * i + 2];
                out[4 * i + 3] = 1.f;
            }
        }
    }

    std::shared_ptr<const RAWMosaic> m_mosaic;
    bool m_half;
    // Factor per channel from sample minus black to the 0 to 1 range, set once in the constructor
    // and only read afterwards.
    float m_scale[3] = {1, 1, 1};
};

// Translates LibRaw's flip codes: 3 is half a turn, 5 a quarter turn counter-clockwise (EXIF 8)
// and 6 a quarter turn clockwise. Other codes are treated as upright.
int exifOrientationForFlip(int flip)
{
    switch (flip) {
    case 3: return 3;
    case 5: return 8;
    case 6: return 6;
    default: return 1;
    }
}

// The lens and the shot's settings, for lens correction.
void readShot(const libraw_data_t& d, RAWMosaic& m)
{
    m.lensMake = QString::fromUtf8(d.lens.LensMake).trimmed();
    m.lensModel = QString::fromUtf8(d.lens.Lens).trimmed();
    // Falls back on the name in the maker notes when the standard field is blank.
    if (m.lensModel.isEmpty())
        m.lensModel = QString::fromUtf8(d.lens.makernotes.Lens).trimmed();
    // 0 stands for a value that is not known; negative and NaN readings end up there too.
    m.focalLength = d.other.focal_len > 0 ? d.other.focal_len : 0.0;
    m.aperture = d.other.aperture > 0 ? d.other.aperture : 0.0;
}

// Context for LibRaw's data-error callback. It has to live as long as the callback is installed.
struct DataErrorFlag {
    bool failed = false;
};

// LibRaw can report damaged data here while unpack() still returns success, so decodeRAWMosaic
// checks the flag as well as the status.
void onDataError(void* context, const char*, const int)
{
    static_cast<DataErrorFlag*>(context)->failed = true;
}

// Returns false so that callers can store the message and leave in one statement; error may be
// null when nobody wants the text.
bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

// Multipliers that make the average of the unclipped pixels grey, for files without an
// as-shot white balance (LibRaw's own development falls back the same way).
Vec3 greyWorldMultipliers(const RAWMosaic& m)
{
    // Sums are taken above black, and samples from 98 % of white on are left out: a clipped
    // channel reads too low and would pull the balance.
    double sum[3] = {0, 0, 0};
    const float clip = m.white * 0.98f;
    if (m.channels == 3) {
        for (int row = 0; row < m.height; ++row)
            for (int col = 0; col < m.width; ++col) {
                const std::uint16_t* p = m.pixel3(row, col);
                if (p[0] >= clip || p[1] >= clip || p[2] >= clip)
                    continue;
                for (int c = 0; c < 3; ++c)
                    sum[c] += std::max(0.f, p[c] - m.blackRGB[c]);
            }
    } else if (!m.monochrome) {
        // Whole 2 × 2 cells, skipping any with a clipped sample.
        for (int row = 0; row + 1 < m.height; row += 2)
            for (int col = 0; col + 1 < m.width; col += 2) {
                double cell[3] = {0, 0, 0};
                bool clipped = false;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const float v = m.at(row + dy, col + dx);
                        clipped = clipped || v >= clip;
                        // The cell begins on an even row and column, so dy and dx alone give the
                        // right colour and black level.
                        cell[m.pattern.at(dy, dx)] += std::max(0.f, v - m.black[dy][dx]);
                    }
                if (!clipped)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += cell[c];
            }
        // Two green samples per cell.
        sum[1] *= 0.5;
    }
    // Written as a negation so that NaN also takes the fallback. Monochrome data comes here too,
    // with its sums still 0. The fallback needs m.preMul to be filled in before the call.
    if (!(sum[0] > 0 && sum[1] > 0 && sum[2] > 0))
        return {m.preMul[0] / m.preMul[1], 1.0, m.preMul[2] / m.preMul[1]};
    // Multipliers relative to green: sums of 50, 100 and 80 give (2, 1, 1.25), which makes the
    // three totals equal.
    return {sum[1] / sum[0], 1.0, sum[1] / sum[2]};
}

} // namespace

// Mean of a rectangle in unbalanced camera values, black removed and scaled so that white is about
// 1. The rectangle is in sensor coordinates, with rows counted from the top, and is cut to the
// visible area. Returns false and leaves *out alone if any channel has no sample, as with a single
// pixel of a Bayer mosaic.
bool RAWMosaic::averageCameraValue(int x, int y, int w, int h, Vec3* out) const
{
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(width, x + w), y1 = std::min(height, y + h);
    double sum[3] = {0, 0, 0};
    int count[3] = {0, 0, 0};
    // One common range for the three channels, so their ratios stay those of the camera.
    const double range = std::max(1.0, static_cast<double>(white) - black[0][0]);
    for (int row = y0; row < y1; ++row)
        for (int col = x0; col < x1; ++col) {
            if (channels == 3) {
                for (int c = 0; c < 3; ++c) {
                    sum[c] += (pixel3(row, col)[c] - blackRGB[c]) / range;
                    ++count[c];
                }
            } else if (monochrome) {
                for (int c = 0; c < 3; ++c) {
                    sum[c] += (at(row, col) - black[row & 1][col & 1]) / range;
                    ++count[c];
                }
            } else {
                const int c = pattern.at(row, col);
                sum[c] += (at(row, col) - black[row & 1][col & 1]) / range;
                ++count[c];
            }
        }
    if (!count[0] || !count[1] || !count[2])
        return false;
    *out = {sum[0] / count[0], sum[1] / count[1], sum[2] / count[2]};
    return true;
}

// Asks LibRaw to open the data and parse its headers, without unpacking any pixels; a yes
// therefore does not promise that the sensor data is complete.
bool isRAWFile(const QByteArray& file)
{
    if (file.isEmpty())
        return false;
    // A LibRaw object is large, so it is placed on the heap.
    auto raw = std::make_unique<LibRaw>(0);
    return raw->open_buffer(const_cast<char*>(file.constData()), static_cast<size_t>(file.size())) == LIBRAW_SUCCESS;
}

namespace {

// libtiff over bytes in memory, read-only.
struct MemoryTIFF {
    // Borrowed, so the bytes must outlive the TIFF handle that reads through this struct.
    const QByteArray* data = nullptr;
    toff_t position = 0;
};

// Gives back fewer bytes than asked near the end of the data and 0 beyond it, which libtiff treats
// as a short read.
tmsize_t memoryRead(thandle_t h, void* buffer, tmsize_t size)
{
    auto* f = static_cast<MemoryTIFF*>(h);
    const toff_t total = static_cast<toff_t>(f->data->size());
    if (f->position >= total || size <= 0)
        return 0;
    const tmsize_t n = static_cast<tmsize_t>(std::min<toff_t>(static_cast<toff_t>(size), total - f->position));
    std::memcpy(buffer, f->data->constData() + f->position, static_cast<std::size_t>(n));
    f->position += static_cast<toff_t>(n);
    return n;
}
tmsize_t memoryWrite(thandle_t, void*, tmsize_t) { return 0; }
// The position may be set beyond the end, as with a real file; memoryRead then returns 0. A
// backward step arrives as a wrapped unsigned offset and comes out right when added modulo 2^64.
toff_t memorySeek(thandle_t h, toff_t offset, int whence)
{
    auto* f = static_cast<MemoryTIFF*>(h);
    const toff_t total = static_cast<toff_t>(f->data->size());
    toff_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? total : 0;
    f->position = base + offset;
    return f->position;
}
// Nothing to release, since the struct sits on the caller's stack.
int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t h) { return static_cast<toff_t>(static_cast<MemoryTIFF*>(h)->data->size()); }

void quietTIFF(const char*, const char*, va_list) {}

// True only for a directory whose strips are the raw samples as LibRaw would unpack them: one
// 16-bit sample per pixel, no compression, no tiles. The size must match the sensor's too, which
// rules out previews and other images in the same file.
bool isPlainCFA(TIFF* tif, std::uint32_t width, std::uint32_t height)
{
    std::uint16_t photometric = 0, spp = 0, bps = 0, compression = 0, planar = PLANARCONFIG_CONTIG;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::uint32_t tableCount = 0;
    void* table = nullptr;
    // With a linearisation table the stored numbers are codes that must first be mapped, so they
    // cannot be used directly.
    const bool linearized = TIFFGetField(tif, TIFFTAG_LINEARIZATIONTABLE, &tableCount, &table) && tableCount > 0;
    return photometric == PHOTOMETRIC_CFA && spp == 1 && bps == 16 && compression == COMPRESSION_NONE &&
           planar == PLANARCONFIG_CONTIG && w == width && h == height && !linearized && !TIFFIsTiled(tif);
}

// Where the strips of a plain CFA image lie in the file, when they form one run of
// native-order samples inside it: then the mosaic can be read in place. Each strip must
// begin where the rows before it end (a strip padded past its rows would shift the rest)
// and hold its rows; everything is compared against the file without sums that could wrap.
const std::uint16_t* contiguousSamples(TIFF* tif, const QByteArray& file, std::uint32_t width,
                                       std::uint32_t height)
{
    // Samples in the other byte order cannot be used where they lie; readUncompressedDNG then
    // reads the strips through libtiff, which swaps them.
    if (TIFFIsByteSwapped(tif))
        return nullptr;
    const tstrip_t strips = TIFFNumberOfStrips(tif);
    const std::uint64_t* offsets = nullptr;
    const std::uint64_t* counts = nullptr;
    std::uint32_t rowsPerStrip = 0;
    // The two arrays belong to libtiff and are valid only while this directory is current, so no
    // pointer to them leaves the function.
    if (strips == 0 || !TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) || rowsPerStrip == 0)
        return nullptr;
    const std::uint64_t size = static_cast<std::uint64_t>(file.size());
    const std::uint64_t rowBytes = std::uint64_t{width} * sizeof(std::uint16_t);
    const std::uint64_t bytes = rowBytes * height;
    const std::uint64_t start = offsets[0];
    // start is compared with size before it is subtracted, so size - start cannot wrap below 0.
    if (start % alignof(std::uint16_t) != 0 || start > size || bytes > size - start)
        return nullptr;
    const std::uint64_t stripBytes = rowBytes * std::min(rowsPerStrip, height);
    std::uint64_t covered = 0;
    // The last strip may hold fewer rows: 1000 rows in strips of 300 need 300, 300, 300 and then
    // 100.
    for (tstrip_t i = 0; i < strips && covered < bytes; ++i) {
        const std::uint64_t need = std::min(stripBytes, bytes - covered);
        if (offsets[i] != start + covered || counts[i] < need)
            return nullptr;
        covered += need;
    }
    if (covered < bytes)
        return nullptr;
    const char* first = file.constData() + start;
    // An even offset is not enough, because the buffer itself may start at an odd address.
    if (reinterpret_cast<std::uintptr_t>(first) % alignof(std::uint16_t) != 0)
        return nullptr;
    return reinterpret_cast<const std::uint16_t*>(first);
}

// The sensor data of an uncompressed 16-bit DNG read straight from its strips, which is
// several times faster than the general unpacking: `*inPlace` points into `file` when the
// samples can be used where they lie, otherwise `out` receives a copy. False when the file
// is of another kind.
bool readUncompressedDNG(const QByteArray& file, std::uint32_t width, std::uint32_t height,
                         std::vector<std::uint16_t>* out, const std::uint16_t** inPlace)
{
    *inPlace = nullptr;
    MemoryTIFF handle{&file, 0};
    // libtiff's handlers are global to the process. They are replaced to keep complaints about
    // probing quiet, and put back before returning.
    const TIFFErrorHandler oldError = TIFFSetErrorHandler(quietTIFF);
    const TIFFErrorHandler oldWarning = TIFFSetWarningHandler(quietTIFF);
    // The m in the mode turns off memory mapping, so no map functions are needed and reads go
    // through memoryRead.
    TIFF* tif = TIFFClientOpen("dng", "rm", &handle, memoryRead, memoryWrite, memorySeek, memoryClose, memorySize,
                               nullptr, nullptr);
    bool ok = false;
    if (tif) {
        bool found = isPlainCFA(tif, width, height);
        if (!found) {
            std::uint16_t count = 0;
            toff_t* offsets = nullptr;
            // The offsets are copied because the array belongs to the current directory and is
            // freed as soon as TIFFSetSubDirectory moves on.
            std::vector<toff_t> subIFDs;
            if (TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets) && offsets)
                subIFDs.assign(offsets, offsets + count);
            // In many DNGs the first directory is a preview and the full sensor image sits in one
            // of these. The directory that matches stays current for the calls below.
            for (toff_t offset : subIFDs)
                if (TIFFSetSubDirectory(tif, offset) && isPlainCFA(tif, width, height)) {
                    found = true;
                    break;
                }
        }
        const std::size_t samples = static_cast<std::size_t>(width) * height;
        // Uncompressed samples cannot be fewer bytes than the file: a larger claim is a
        // corrupt file, left to the general unpacking (and its limits) rather than allocated.
        if (samples > static_cast<std::size_t>(file.size()) / sizeof(std::uint16_t))
            found = false;
        if (found)
            *inPlace = contiguousSamples(tif, file, width, height);
        if (*inPlace) {
            ok = true;
        } else if (found) {
            out->resize(samples);
            const tmsize_t total = static_cast<tmsize_t>(samples * sizeof(std::uint16_t));
            auto* dst = reinterpret_cast<std::uint8_t*>(out->data());
            tmsize_t done = 0;
            ok = true;
            for (tstrip_t strip = 0, n = TIFFNumberOfStrips(tif); strip < n && done < total; ++strip) {
                // Strips are decoded one after another into the same buffer; the remaining space
                // is passed each time, so an oversized strip cannot write past the end.
                const tmsize_t got = TIFFReadEncodedStrip(tif, strip, dst + done, total - done);
                if (got < 0) {
                    ok = false;
                    break;
                }
                done += got;
            }
            // A file that ends early leaves done short of total and yields false, after which the
            // caller lets LibRaw unpack it.
            ok = ok && done == total;
        }
        TIFFClose(tif);
    }
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    return ok;
}

// Sensor layouts our demosaic does not handle: LibRaw develops them in camera colours,
// balanced with the as-shot multipliers, linear and unclipped by us; the rest of the chain
// is the same as for a Bayer mosaic.
bool developWithLibRaw(LibRaw& raw, RAWMosaic* out, QString* error)
{
    // Expects raw to be opened and unpacked already. *out is written only on success.
    auto& d = raw.imgdata;
    const bool four = d.idata.colors == 4;
    if (d.idata.colors != 3 && !four)
        return fail(error, QStringLiteral("sensors of %1 colours are not supported").arg(d.idata.colors));
    // The daylight multipliers describe the camera; processing replaces them by the applied ones.
    const Vec3 daylight{d.color.pre_mul[0], d.color.pre_mul[1], d.color.pre_mul[2]};
    // Four colours have no three-channel camera space for our matrix: LibRaw's own matrix
    // takes them to linear sRGB, and the white balance acts there. The as-shot white in
    // those terms is the camera's as-shot neutral, daylight-balanced, through that matrix.
    Vec3 fourAsShot{1, 1, 1};
    if (four) {
        // The camera's neutral is proportional to 1 / cam_mul. Times pre_mul it becomes
        // daylight-balanced, and the 3 × 4 matrix rgb_cam takes it to linear sRGB.
        double neutral[3] = {0, 0, 0};
        bool good = true;
        for (int c = 0; c < 4; ++c)
            good = good && d.color.cam_mul[c] > 0 && d.color.pre_mul[c] > 0;
        for (int i = 0; i < 3 && good; ++i)
            for (int c = 0; c < 4; ++c)
                neutral[i] += d.color.rgb_cam[i][c] * d.color.pre_mul[c] / d.color.cam_mul[c];
        good = good && neutral[0] > 0 && neutral[1] > 0 && neutral[2] > 0;
        // Multipliers are the inverse of the neutral, relative to green: a neutral of (0.5, 1,
        // 0.8) gives (2, 1, 1.25). If a factor is missing or a sum is not positive, fourAsShot
        // stays (1, 1, 1).
        if (good)
            fourAsShot = {neutral[1] / neutral[0], 1.0, neutral[1] / neutral[2]};
    }
    d.params.output_color = four ? 1 : 0; // camera colours (the colour matrix is ours), or sRGB
    // A gamma of 1 with a slope of 1 and no automatic brightening keep the output proportional to
    // light, which the later matrix and tone steps expect.
    d.params.gamm[0] = d.params.gamm[1] = 1.0;
    d.params.no_auto_bright = 1;
    d.params.use_camera_wb = 1;
    d.params.output_bps = 16;
    d.params.highlight = 0;
    d.params.user_qual = 3; // AHD for Bayer-like layouts; X-Trans always gets its own method
    const int status = raw.dcraw_process();
    // Lets go of the input once LibRaw has processed it; what is read from here on is in LibRaw's
    // own memory.
    raw.recycle_datastream();
    if (status != LIBRAW_SUCCESS || !d.image)
        return fail(error, QStringLiteral("LibRaw cannot develop the sensor data (%1)")
                               .arg(QString::fromUtf8(libraw_strerror(status))));
    const int width = d.sizes.iwidth, height = d.sizes.iheight;
    if (width < 2 || height < 2)
        return fail(error, QStringLiteral("bad developed size"));
    RAWMosaic m;
    m.width = width;
    m.height = height;
    m.channels = 3;
    // Tells DevelopProvider not to multiply by the white balance a second time; asShotMultipliers
    // is then just a record of what was applied.
    m.preBalanced = true;
    m.white = 65535;
    m.make = QString::fromUtf8(d.idata.make);
    m.model = QString::fromUtf8(d.idata.model);
    m.isDNG = d.idata.dng_version != 0;
    m.orientation = exifOrientationForFlip(d.sizes.flip);
    readShot(d, m);
    // LibRaw's image has four samples per pixel; three are copied into a tightly packed array,
    // after which raw is no longer needed.
    m.samples.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            m.samples[i * 3 + c] = d.image[i][c];
    // Moving a vector hands over its buffer, so this pointer stays valid when m is moved into
    // *out.
    m.pixels = m.samples.data();
    m.rowStride = static_cast<std::size_t>(width) * 3;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m.rgbCam[i][j] = d.color.rgb_cam[i][j];
    // The pixels are in linear sRGB already, so the camera matrix becomes the identity and the
    // daylight multipliers 1.
    if (four) {
        m.fourColour = true;
        m.rgbCam = Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        m.preMul = {1, 1, 1};
        m.asShotMultipliers = fourAsShot;
        *out = std::move(m);
        return true;
    }
    // Built from the daylight copy saved at the top, as d.color.pre_mul has been overwritten by
    // processing.
    const CameraColor color(m.rgbCam, daylight);
    m.rgbCam = color.rgbCam();
    m.preMul = color.preMul();
    // After processing, pre_mul holds the multipliers LibRaw applied.
    const float* applied = d.color.pre_mul;
    if (applied[0] > 0 && applied[1] > 0 && applied[2] > 0)
        m.asShotMultipliers = {applied[0] / applied[1], 1.0, applied[2] / applied[1]};
    else
        m.asShotMultipliers = {m.preMul[0] / m.preMul[1], 1.0, m.preMul[2] / m.preMul[1]};
    *out = std::move(m);
    return true;
}

} // namespace

// Opens the file with LibRaw and fills a mosaic along one of several paths: direct reading of a
// plain DNG, LibRaw's unpacked buffer used in place, a copy of three-channel data, or full
// development by LibRaw. m.owner keeps alive whatever memory m.pixels points into when that is not
// m.samples. bytesOwner matters for a file array that does not own its bytes. On failure *out is
// left as it was.
bool decodeRAWMosaic(const QByteArray& file, RAWMosaic* out, QString* error, RAWDecodePath path,
                     std::shared_ptr<void> bytesOwner)
{
    if (file.isEmpty())
        return fail(error, QStringLiteral("no data"));
    // Shared rather than local, because the mosaic may take the decoder as the owner of its
    // pixels.
    auto raw = std::make_shared<LibRaw>(0);
    DataErrorFlag dataError;
    raw->set_dataerror_handler(onDataError, &dataError);
    int status = raw->open_buffer(const_cast<char*>(file.constData()), static_cast<size_t>(file.size()));
    if (status != LIBRAW_SUCCESS)
        return fail(error, QStringLiteral("not a RAW file LibRaw reads (%1)").arg(QString::fromUtf8(libraw_strerror(status))));
    auto& d = raw->imgdata;
    const int width = d.sizes.width, height = d.sizes.height;
    if (width < 2 || height < 2 || width > 65535 || height > 65535)
        return fail(error, QStringLiteral("bad image size %1x%2").arg(width).arg(height));
    // Files whose pixel data was cut off still unpack without complaint from some loaders: no
    // lossless coding packs a sensor into less than one bit per pixel.
    if (static_cast<double>(file.size()) * 8.0 < static_cast<double>(d.sizes.raw_width) * d.sizes.raw_height)
        return fail(error, QStringLiteral("the file holds no complete sensor data"));
    const unsigned filters = d.idata.filters;
    // Decides whether the demosaic here can take the data. LibRaw marks X-Trans with filters 9 and
    // other special layouts with small values, whereas a Bayer pattern is packed into a large
    // number; filters 0 means there is no mosaic, which the direct path handles. Mosaics of four
    // colours go to LibRaw.
    const bool ownDemosaic = path == RAWDecodePath::Automatic && filters != 9 && !(filters && filters < 1000) &&
                             !(d.idata.colors == 4 && filters);
    std::vector<std::uint16_t> direct;
    const std::uint16_t* inPlace = nullptr;
    // Uses the raw size rather than the visible one, since the strips include the masked border.
    // If this fails, unpack() below takes over.
    const bool directRead = ownDemosaic && filters && d.idata.dng_version &&
                            readUncompressedDNG(file, d.sizes.raw_width, d.sizes.raw_height, &direct, &inPlace);
    if (!directRead) {
        status = raw->unpack();
        // The handler may have raised the flag although the status says success, so the message
        // has a text for that case too.
        if (status != LIBRAW_SUCCESS || dataError.failed)
            return fail(error, QStringLiteral("cannot unpack the sensor data (%1)")
                                   .arg(QString::fromUtf8(status ? libraw_strerror(status) : "data error")));
    }
    // This path has been unpacked at this point: without ownDemosaic, directRead is false.
    if (!ownDemosaic)
        return developWithLibRaw(*raw, out, error);

    // The bytes belong to the caller: the decoder must not read them later.
    raw->recycle_datastream();
    // The callback's context is a local variable while raw may live on in the mosaic, so the link
    // is cut here.
    raw->set_dataerror_handler(nullptr, nullptr);
    RAWMosaic m;
    m.width = width;
    m.height = height;
    m.make = QString::fromUtf8(d.idata.make);
    m.model = QString::fromUtf8(d.idata.model);
    m.isDNG = d.idata.dng_version != 0;
    m.orientation = exifOrientationForFlip(d.sizes.flip);
    m.baselineExposure = d.color.dng_levels.baseline_exposure;
    readShot(d, m);
    const int top = d.sizes.top_margin, left = d.sizes.left_margin;
    const auto& rd = d.rawdata;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // Entries 4 and 5 of cblack give the rows and columns of a repeating black pattern, whose
    // values begin at entry 6.
    const unsigned cb4 = d.color.cblack[4], cb5 = d.color.cblack[5];
    // The black level at a place is the sum of a common part, a part for its colour and a part
    // from the repeating pattern: 500 + 12 + 3 gives 515. The limit on cb4 · cb5 keeps the index
    // inside the array.
    auto blackAt = [&](int row, int col, int colorIndex) {
        float b = static_cast<float>(d.color.black) + static_cast<float>(d.color.cblack[colorIndex & 3]);
        if (cb4 && cb5 && cb4 * cb5 <= 4096 - 6)
            b += static_cast<float>(d.color.cblack[6 + (row % cb4) * cb5 + (col % cb5)]);
        return b;
    };
    if (directRead) {
        m.channels = 1;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) {
                // LibRaw can number the second green as 3. It becomes 1 in the pattern, but the
                // unfolded index goes to blackAt, so the two greens can have different black
                // levels.
                const int fc = raw->COLOR(r, c);
                m.pattern.color[r][c] = fc == 3 ? 1 : std::clamp(fc, 0, 2);
                m.black[r][c] = blackAt(r, c, fc);
            }
        if (top + height > d.sizes.raw_height || left + width > d.sizes.raw_width)
            return fail(error, QStringLiteral("visible area outside the sensor data"));
        // Counted in samples, and over the full raw width, because the masked columns stay in
        // memory between the visible rows.
        m.rowStride = d.sizes.raw_width;
        // Read in place, the mosaic keeps a reference to the file's bytes (no copy, and no
        // second 2 bytes per pixel); bytes the caller does not own are kept by the owner it
        // gives with them, or else copied once here.
        auto bytes = std::make_shared<QByteArray>(file);
        std::shared_ptr<void> keep = bytes;
        // An array made over someone else's memory is not mutable: sharing it, as the copy above
        // does, would not keep those bytes alive.
        if (inPlace && !bytes->data_ptr().isMutable()) {
            if (bytesOwner) {
                keep = std::move(bytesOwner);
            } else {
                bytes->detach();
                // After detach() the bytes have a new address, so the pointer is moved to the same
                // offset inside the copy. file still refers to the original, which makes the
                // subtraction valid.
                inPlace = reinterpret_cast<const std::uint16_t*>(
                    bytes->constData() + (reinterpret_cast<const char*>(inPlace) - file.constData()));
            }
        }
        if (inPlace) {
            // Points at the first visible sample, past the top border rows and the left border
            // columns.
            m.pixels = inPlace + static_cast<std::size_t>(top) * m.rowStride + left;
            m.owner = std::move(keep);
        } else {
            m.samples = std::move(direct);
            m.pixels = m.samples.data() + static_cast<std::size_t>(top) * m.rowStride + left;
        }
    } else if (filters && rd.raw_image) {
        m.channels = 1;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) {
                const int fc = raw->COLOR(r, c);
                m.pattern.color[r][c] = fc == 3 ? 1 : std::clamp(fc, 0, 2);
                m.black[r][c] = blackAt(r, c, fc);
            }
        // raw_pitch is in bytes and a sample has two, so half of it is the row length in samples.
        const std::size_t pitch = rd.sizes.raw_pitch / 2;
        if (static_cast<std::size_t>(top + height) > rd.sizes.raw_height || pitch < static_cast<std::size_t>(left + width))
            return fail(error, QStringLiteral("visible area outside the sensor data"));
        // The decoder's own buffer, kept alive with it: no copy of the mosaic.
        m.pixels = rd.raw_image + static_cast<std::size_t>(top) * pitch + left;
        m.rowStride = pitch;
        m.owner = raw;
    } else if (!filters && d.idata.colors == 1 && rd.raw_image) {
        m.channels = 1;
        // There is no colour to look up, so the four black levels are all taken with colour index
        // 0.
        m.monochrome = true;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                m.black[r][c] = blackAt(r, c, 0);
        const std::size_t pitch = rd.sizes.raw_pitch / 2;
        if (static_cast<std::size_t>(top + height) > rd.sizes.raw_height || pitch < static_cast<std::size_t>(left + width))
            return fail(error, QStringLiteral("visible area outside the sensor data"));
        m.pixels = rd.raw_image + static_cast<std::size_t>(top) * pitch + left;
        m.rowStride = pitch;
        m.owner = raw;
    } else if (!filters && (rd.color4_image || rd.color3_image) && d.idata.colors == 3) {
        m.channels = 3;
        for (int c = 0; c < 3; ++c)
            m.blackRGB[c] = static_cast<float>(d.color.black + d.color.cblack[c]);
        // The pitch in pixels: four 16-bit samples take 8 bytes, three take 6.
        const std::size_t stride = rd.color4_image ? rd.sizes.raw_pitch / 8 : rd.sizes.raw_pitch / 6;
        if (static_cast<std::size_t>(top + height) > rd.sizes.raw_height || stride < static_cast<std::size_t>(left + width))
            return fail(error, QStringLiteral("visible area outside the sensor data"));
        // The visible part is copied into packed triples, which gives both source layouts one form
        // for pixel3 and needs no owner.
        m.samples.resize(pixels * 3);
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col) {
                const std::size_t src = static_cast<std::size_t>(row + top) * stride + col + left;
                const std::uint16_t* p = rd.color4_image ? rd.color4_image[src] : rd.color3_image[src];
                std::uint16_t* q = &m.samples[(static_cast<std::size_t>(row) * width + col) * 3];
                q[0] = p[0];
                q[1] = p[1];
                q[2] = p[2];
            }
        m.pixels = m.samples.data();
        m.rowStride = static_cast<std::size_t>(width) * 3;
    } else {
        return fail(error, QStringLiteral("sensor data in a form not supported"));
    }
    // Falls back on the full 16-bit scale when the file gives no maximum.
    m.white = static_cast<float>(d.color.maximum > 0 ? d.color.maximum : 65535);

    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m.rgbCam[i][j] = d.color.rgb_cam[i][j];
    m.preMul = {d.color.pre_mul[0], d.color.pre_mul[1], d.color.pre_mul[2]};
    // cameraColor() works from the matrix and multipliers stored just above, and its results
    // replace them. This has to happen before the white balance, since greyWorldMultipliers may
    // fall back on preMul.
    const CameraColor color = m.cameraColor();
    m.preMul = color.preMul();
    m.rgbCam = color.rgbCam();
    // The camera's own multipliers, put in relation to green: 2048, 1024 and 1536 become (2, 1,
    // 1.5).
    const float* cam = d.color.cam_mul;
    if (cam[0] > 0 && cam[1] > 0 && cam[2] > 0)
        m.asShotMultipliers = {cam[0] / cam[1], 1.0, cam[2] / cam[1]};
    else
        m.asShotMultipliers = greyWorldMultipliers(m); // the file records no white balance
    if (m.monochrome)
        m.asShotMultipliers = {1, 1, 1};
    // Collects the values under the property names that mosaicFromPixelBuffer reads from its {DNG}
    // dictionary.
    if (m.isDNG) {
        QVariantMap dng;
        // The neutral is the inverse of the multipliers, so a red multiplier of 2 is written as
        // 0.5.
        dng.insert(QStringLiteral("AsShotNeutral"), QVariantList{1.0 / m.asShotMultipliers[0], 1.0, 1.0 / m.asShotMultipliers[2]});
        dng.insert(QStringLiteral("BlackLevel"), QVariantList{static_cast<double>(m.black[0][0])});
        dng.insert(QStringLiteral("WhiteLevel"), QVariantList{static_cast<double>(m.white)});
        dng.insert(QStringLiteral("BaselineExposure"), m.baselineExposure);
        QVariantList matrix;
        // A matrix of nothing but zeros means that the file has none; it is then left out together
        // with its illuminant.
        bool any = false;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const double v = d.color.dng_color[0].colormatrix[i][j];
                any = any || v != 0.0;
                matrix.append(v);
            }
        if (any) {
            dng.insert(QStringLiteral("ColorMatrix1"), matrix);
            dng.insert(QStringLiteral("CalibrationIlluminant1"), static_cast<int>(d.color.dng_color[0].illuminant));
        }
        dng.insert(QStringLiteral("UniqueCameraModel"), QStringLiteral("%1 %2").arg(m.make, m.model));
        m.dngProperties = dng;
    }
    *out = std::move(m);
    return true;
}

// Builds a mosaic from a pixel buffer and the properties that come with it. The samples are
// copied, so the buffer may be released afterwards, and *out is written only on success.
bool mosaicFromPixelBuffer(const CVPixelBufferRef& buffer, const QVariantMap& properties, RAWMosaic* out,
                           QString* error)
{
    if (!buffer)
        return fail(error, QStringLiteral("no pixel buffer"));
    const OSType format = CVPixelBufferGetPixelFormatType(buffer);
    RAWMosaic m;
    switch (format) {
    // Colours are 0 for red, 1 for green and 2 for blue, indexed by row and then column, so the
    // format's four letters read left to right, top row first.
    case kCVPixelFormatType_14Bayer_RGGB: m.pattern.color[0][0] = 0; m.pattern.color[0][1] = 1; m.pattern.color[1][0] = 1; m.pattern.color[1][1] = 2; break;
    case kCVPixelFormatType_14Bayer_GRBG: m.pattern.color[0][0] = 1; m.pattern.color[0][1] = 0; m.pattern.color[1][0] = 2; m.pattern.color[1][1] = 1; break;
    case kCVPixelFormatType_14Bayer_BGGR: m.pattern.color[0][0] = 2; m.pattern.color[0][1] = 1; m.pattern.color[1][0] = 1; m.pattern.color[1][1] = 0; break;
    case kCVPixelFormatType_14Bayer_GBRG: m.pattern.color[0][0] = 1; m.pattern.color[0][1] = 2; m.pattern.color[1][0] = 0; m.pattern.color[1][1] = 1; break;
    case kCVPixelFormatType_OneComponent16: m.monochrome = true; break;
    default: return fail(error, QStringLiteral("pixel format is not a sensor mosaic"));
    }
    const int width = static_cast<int>(CVPixelBufferGetWidth(buffer));
    const int height = static_cast<int>(CVPixelBufferGetHeight(buffer));
    const std::size_t rowBytes = CVPixelBufferGetBytesPerRow(buffer);
    // Also makes sure that each row of the buffer is long enough for the copy below.
    if (width < 2 || height < 2 || rowBytes < static_cast<std::size_t>(width) * 2)
        return fail(error, QStringLiteral("bad pixel buffer size"));
    m.width = width;
    m.height = height;
    m.samples.resize(static_cast<std::size_t>(width) * height);
    // The base address may be used only between lock and unlock, so the early return for a missing
    // address unlocks as well.
    CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    if (!base) {
        CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
        return fail(error, QStringLiteral("pixel buffer without memory"));
    }
    // Copied row by row because the buffer's rows may be padded, while samples is packed.
    for (int row = 0; row < height; ++row)
        std::memcpy(&m.samples[static_cast<std::size_t>(row) * width], base + row * rowBytes,
                    static_cast<std::size_t>(width) * 2);
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    m.pixels = m.samples.data();
    m.rowStride = static_cast<std::size_t>(width);

    const QVariantMap dng = properties.value(QStringLiteral("{DNG}")).toMap();
    // A property may come as a list or as a single number. The first entry of a list is used; an
    // empty list or a value that is not a number gives the fallback.
    auto firstNumber = [](const QVariant& v, double fallback) {
        if (v.typeId() == QMetaType::QVariantList) {
            const QVariantList l = v.toList();
            return l.isEmpty() ? fallback : l.first().toDouble();
        }
        bool ok = false;
        const double d = v.toDouble(&ok);
        return ok ? d : fallback;
    };
    const float black = static_cast<float>(firstNumber(dng.value(QStringLiteral("BlackLevel")), 0));
    for (auto& r : m.black)
        for (float& b : r)
            b = black;
    // Without a white level the largest value of the format is taken: 16383 for 14 bits, 65535 for
    // 16.
    m.white = static_cast<float>(firstNumber(dng.value(QStringLiteral("WhiteLevel")), format == kCVPixelFormatType_OneComponent16 ? 65535 : 16383));
    // Keeps white above black, so that the range divided by later stays positive.
    if (m.white <= black)
        m.white = black + 1;
    const QVariantList matrix = dng.value(QStringLiteral("ColorMatrix1")).toList();
    if (matrix.size() == 9) {
        // ColorMatrix1 maps XYZ to camera; through sRGB's primaries it gives the camera's
        // response to sRGB, rows normalised so that sRGB white is neutral.
        Mat3 xyzCam;
        for (int i = 0; i < 9; ++i)
            xyzCam[i / 3][i % 3] = matrix.at(i).toDouble();
        const Mat3 srgbToXYZ{{{0.4124564, 0.3575761, 0.1804375}, {0.2126729, 0.7151522, 0.0721750},
                              {0.0193339, 0.1191920, 0.9503041}}};
        // Chains the two matrices from linear sRGB through XYZ to the camera.
        Mat3 camRGB = multiply(xyzCam, srgbToXYZ);
        Vec3 pre;
        bool good = true;
        for (int i = 0; i < 3; ++i) {
            // The row sum is the channel's response to sRGB white (1, 1, 1). A sum that is zero,
            // negative or NaN cannot be normalised, and the matrix is then not used.
            const double sum = camRGB[i][0] + camRGB[i][1] + camRGB[i][2];
            if (!(sum > 0)) {
                good = false;
                break;
            }
            for (double& v : camRGB[i])
                v /= sum;
            // The multiplier that evens out the channel: a response of 0.5 to white gives 2.
            pre[i] = 1.0 / sum;
        }
        bool ok = false;
        const Mat3 rgbCam = invert(camRGB, &ok);
        // Both values are stored together or not at all, so the matrix and the multipliers stay a
        // matching pair.
        if (good && ok) {
            m.rgbCam = rgbCam;
            m.preMul = pre;
        }
    }
    const QVariantList neutral = dng.value(QStringLiteral("AsShotNeutral")).toList();
    // The inverse of the neutral, relative to green: (0.5, 1, 0.625) gives (2, 1, 1.6). Each entry
    // must be above 0, otherwise the daylight multipliers stand in.
    if (neutral.size() >= 3 && neutral.at(0).toDouble() > 0 && neutral.at(1).toDouble() > 0 && neutral.at(2).toDouble() > 0)
        m.asShotMultipliers = {neutral.at(1).toDouble() / neutral.at(0).toDouble(), 1.0,
                               neutral.at(1).toDouble() / neutral.at(2).toDouble()};
    else
        m.asShotMultipliers = {m.preMul[0] / m.preMul[1], 1.0, m.preMul[2] / m.preMul[1]};
    const int orientation = properties.value(QStringLiteral("Orientation"), 1).toInt();
    // EXIF orientations run from 1 to 8; anything else is taken as upright.
    m.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    m.isDNG = !dng.isEmpty();
    *out = std::move(m);
    return true;
}

QStringList libRawCameraList()
{
    QStringList list;
    // The list ends with a null entry, and a null list gives an empty result.
    const char** cameras = LibRaw::cameraList();
    for (int i = 0; cameras && cameras[i]; ++i)
        list.append(QString::fromUtf8(cameras[i]));
    return list;
}

// A running total since the program started; take the difference of two readings to count the
// blocks in between.
std::uint64_t developedBlockCount() { return g_developedBlocks.load(std::memory_order_relaxed); }

CIImagePtr developedSourceImage(const std::shared_ptr<const RAWMosaic>& mosaic, bool halfSize)
{
    // At least two samples each way, so that the half-size image still has a pixel.
    if (!mosaic || mosaic->width < 2 || mosaic->height < 2)
        return nullptr;
    // Halving rounds down, in step with provideHalf, which leaves out an odd last row or column.
    const int w = halfSize ? mosaic->width / 2 : mosaic->width;
    const int h = halfSize ? mosaic->height / 2 : mosaic->height;
    // No pixels are computed here: the provider shares the mosaic and develops when its blocks are
    // asked for.
    return CIImage::imageWithImageProvider(std::make_shared<DevelopProvider>(mosaic, halfSize), CGRectMake(0, 0, w, h));
}

CIImagePtr applyColorMatrix(const CIImagePtr& image, const Mat3& m)
{
    if (!image)
        return nullptr;
    // Looked up once and kept for the life of the process, including a failed lookup.
    static const CIKernelPtr kernel = CIKernel::kernelWithName(QStringLiteral("lmRAWColorMatrix"));
    if (!kernel)
        return nullptr;
    QVariantList args{variantFromObject(image)};
    for (int i = 0; i < 3; ++i)
        args.append(variantFromObject(CIVector::vectorWithX(m[i][0], m[i][1], m[i][2])));
    // No region function is given because each output pixel needs just the same pixel of the
    // input.
    return kernel->applyWithExtent(image->extent(), nullptr, args);
}

CIImagePtr applyNoiseReduction(const CIImagePtr& image, double luminance, double color, double detail)
{
    if (!image)
        return nullptr;
    // NaN and infinity become 0 and the rest is held to 0 to 1, the range for which the kernel's
    // strengths are laid out.
    luminance = std::isfinite(luminance) ? std::clamp(luminance, 0.0, 1.0) : 0.0;
    color = std::isfinite(color) ? std::clamp(color, 0.0, 1.0) : 0.0;
    detail = std::isfinite(detail) ? std::clamp(detail, 0.0, 1.0) : 0.0;
    // With both amounts at 0 the filter would change nothing, whatever the detail setting, so the
    // image is passed on without a kernel.
    if (luminance == 0.0 && color == 0.0)
        return image;
    static const CIKernelPtr kernel = CIKernel::kernelWithName(QStringLiteral("lmRAWNoiseReduction"));
    if (!kernel)
        return image;
    const CGRect extent = image->extent();
    // Each output pixel reads two pixels in every direction, so the needed input is two larger on
    // each side, cut to the image.
    CIImagePtr out = kernel->applyWithExtent(
        extent, [extent](int, CGRect rect) { return CGRectIntersection(CGRectInset(rect, -2, -2), extent); },
        {variantFromObject(image), variantFromObject(CIVector::vectorWithX(luminance, color, detail))});
    // Unlike the colour matrix and tone, noise reduction is optional: if it cannot be applied, the
    // image goes on without it.
    return out ? out : image;
}

// The curve for one linear value, by the arithmetic that the kernel runs on images. Gamut mapping
// is not part of it, since that needs the three channels together.
float toneCurve(float linear, const ToneParameters& tone)
{
    return toneChannel(linear, toneCoefficients(static_cast<float>(std::exp2(tone.bias)),
                                                static_cast<float>(tone.boost), static_cast<float>(tone.shadowBoost)));
}

CIImagePtr applyTone(const CIImagePtr& image, const ToneParameters& tone)
{
    if (!image)
        return nullptr;
    // These settings leave the curve as the identity. Gamut mapping can still change pixels, so it
    // has to be off as well.
    if (tone.boost == 0.0 && tone.shadowBoost == 1.0 && tone.bias == 0.0 && !tone.gamutMap)
        return image;
    static const CIKernelPtr kernel = CIKernel::kernelWithName(QStringLiteral("lmRAWTone"));
    if (!kernel)
        return nullptr;
    // The order gain, boost, shadow boost, switch is the one toneRoutine reads from p. The bias is
    // turned into a factor here: a bias of 1 gives a gain of 2.
    const QVariantList args{variantFromObject(image),
                            variantFromObject(CIVector::vectorWithX(std::exp2(tone.bias), tone.boost, tone.shadowBoost,
                                                                    tone.gamutMap ? 1.0 : 0.0))};
    return kernel->applyWithExtent(image->extent(), nullptr, args);
}

} // namespace lumora::raw
