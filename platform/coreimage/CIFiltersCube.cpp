// Colour cube lookup in a given colour space: colours go into the cube's space, are looked
// up trilinearly, and come back to the working space.

#include "platform/coreimage/CIFilters.h"

#include "platform/coreimage/CIEvaluator.h"
#include "platform/coreimage/CINode.h"
#include "platform/coreimage/CIPixelPairs.h"
#include "platform/foundation/NSLog.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGColorSpacePrivate.h"
#include "platform/graphics/VectorShuffle.h"

#include <immintrin.h> // SSE2 throughout; AVX and AVX-512 only behind run-time checks

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace CIEngine;

namespace {

LM_BUILTIN_FILTER_CLASS(CIColorCubeWithColorSpace)

constexpr int kMinCube = 2, kMaxCube = 256;

// Rows run through the node in chunks of planar buffers on the stack; a multiple of 4, the
// pixels one SSE register holds per channel.
constexpr int kChunk = 128;

using cgcolor::Curve;

/// One direction of an exact conversion, run inside the node's own passes: the curve is the
/// encode on the way into the cube and the decode on the way out.
struct Stage {
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // An identity matrix is skipped, which keeps the channels apart: 0 × ∞ would spill a NaN
    // from one channel into the others.
    bool multiplies = false;
    bool clamps = false;
    Curve curve = Curve::Linear;
    float gamma = 1.f;
};

bool isIdentityMatrix(const float m[9])
{
    for (int i = 0; i < 9; ++i)
        if (m[i] != (i % 4 == 0 ? 1.f : 0.f))
            return false;
    return true;
}

/// The stage between the linear working space and the cube's space, into the cube or back
/// out of it; false when the converter is not exact matrix-and-curve code between RGB
/// spaces.
bool cubeStage(const CGColorConverterRef& converter, bool intoCube, Stage* stage)
{
    cgcolor::ConverterStages s;
    if (!converter || !cgcolor::converterStages(*converter, &s)
        || (intoCube ? s.sourceCurve : s.destinationCurve) != Curve::Linear)
        return false;
    std::memcpy(stage->m, s.matrix, sizeof stage->m);
    stage->multiplies = !isIdentityMatrix(s.matrix);
    stage->clamps = s.clamps;
    stage->curve = intoCube ? s.destinationCurve : s.sourceCurve;
    stage->gamma = intoCube ? s.destinationGamma : s.sourceGamma;
    return true;
}

// The sRGB curves are the converters' own row routines, so the fused passes answer what the
// converters answer.

/// The stage's curve over n values into `out`; answers `out`, or `in` when there is no curve.
const float* encodeValues(const Stage& stage, const float* in, float* out, int n)
{
    switch (stage.curve) {
    case Curve::Linear:
        return in;
    case Curve::SRGB:
        if (cgcolor::encodeSRGBValues(in, out, static_cast<std::size_t>(n)))
            for (int i = 0; i < n; ++i)
                if (!(std::fabs(in[i]) < cgcolor::kEncodeSRGBTop))
                    out[i] = cgcolor::encode(Curve::SRGB, 1.f, in[i]);
        return out;
    default:
        for (int i = 0; i < n; ++i)
            out[i] = cgcolor::encode(stage.curve, stage.gamma, in[i]);
        return out;
    }
}

const float* decodeValues(const Stage& stage, const float* in, float* out, int n)
{
    switch (stage.curve) {
    case Curve::Linear:
        return in;
    case Curve::SRGB:
        if (cgcolor::decodeSRGBValues(in, out, static_cast<std::size_t>(n)))
            for (int i = 0; i < n; ++i)
                if (!(std::fabs(in[i]) <= 1.f))
                    out[i] = cgcolor::decode(Curve::SRGB, 1.f, in[i]);
        return out;
    default:
        for (int i = 0; i < n; ++i)
            out[i] = cgcolor::decode(stage.curve, stage.gamma, in[i]);
        return out;
    }
}

// The scalar forms, std::max(x, 0.f) and std::min(x, 1.f), keep a NaN; maxps and minps
// answer their second operand when either is NaN, so the bound goes first.
inline __m128 clampUnit(__m128 v) { return _mm_min_ps(_mm_set1_ps(1.f), _mm_max_ps(_mm_setzero_ps(), v)); }

/// Finite lanes as they are, NaN and infinities as 0 (x − x is 0 only when x is finite).
inline __m128 finiteOrZero(__m128 v) { return _mm_and_ps(_mm_cmpeq_ps(_mm_sub_ps(v, v), _mm_setzero_ps()), v); }

/// A stage's matrix as broadcast registers, made once per pass rather than per pixel.
struct Broadcast {
    __m128 m[9];
};

inline Broadcast broadcast(const float* m)
{
    Broadcast out;
    for (int i = 0; i < 9; ++i)
        out.m[i] = _mm_set1_ps(m[i]);
    return out;
}

/// Rows of a matrix over planar channels, multiplied as the converters do: (m0 r + m1 g) + m2 b.
inline void multiply(const Broadcast& M, __m128& r, __m128& g, __m128& b)
{
    const __m128* m = M.m;
    const __m128 x = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m[0], r), _mm_mul_ps(m[1], g)), _mm_mul_ps(m[2], b));
    const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m[3], r), _mm_mul_ps(m[4], g)), _mm_mul_ps(m[5], b));
    const __m128 z = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m[6], r), _mm_mul_ps(m[7], g)), _mm_mul_ps(m[8], b));
    r = x;
    g = y;
    b = z;
}

inline __m128 lerp(__m128 a, __m128 b, __m128 t) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t)); }

struct CubeShape {
    const float* table;
    int size;
    bool unit; ///< coordinates clamp to 0…1 (no extrapolation)
};

/// The cells of four pixels' planar coordinates (as offsets into the table) and the
/// fractions within them. With `Guard`, NaN and infinities go to 0 and, without
/// extrapolation, coordinates are clamped to 0…1 first.
template <bool Guard>
inline void cellsOf(const CubeShape& s, const float* __restrict coords, int n, int i, float f[3][4],
                    std::int32_t offset[4])
{
    const __m128 top = _mm_set1_ps(static_cast<float>(s.size - 1));
    const __m128 lastCell = _mm_set1_ps(static_cast<float>(s.size - 2));
    const __m128 zero = _mm_setzero_ps();
    __m128 k[3];
    for (int c = 0; c < 3; ++c) {
        __m128 v = _mm_load_ps(coords + c * n + i);
        if constexpr (Guard) {
            v = finiteOrZero(v);
            if (s.unit)
                v = clampUnit(v);
        }
        const __m128 x = _mm_mul_ps(v, top);
        // The cell: floor of the coordinate bounded to the cells there are. Bounding first
        // keeps the conversion to int defined, and makes truncation the floor.
        k[c] = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_min_ps(lastCell, _mm_max_ps(zero, x))));
        _mm_store_ps(f[c], _mm_sub_ps(x, k[c]));
    }
    // Cell indices stay below 256³ = 2²⁴, exact in float.
    const float size = static_cast<float>(s.size);
    const __m128 cell = _mm_add_ps(_mm_add_ps(k[0], _mm_mul_ps(k[1], _mm_set1_ps(size))),
                                   _mm_mul_ps(k[2], _mm_set1_ps(size * size)));
    _mm_store_si128(reinterpret_cast<__m128i*>(offset), _mm_slli_epi32(_mm_cvttps_epi32(cell), 2));
}

inline void storePlanar(__m128 out[4], float* __restrict colour, float* __restrict cubeAlpha, int n, int i)
{
    _MM_TRANSPOSE4_PS(out[0], out[1], out[2], out[3]);
    _mm_store_ps(colour + i, out[0]);
    _mm_store_ps(colour + n + i, out[1]);
    _mm_store_ps(colour + 2 * n + i, out[2]);
    _mm_store_ps(cubeAlpha + i, out[3]);
}

/// Each pixel blends its eight corners as whole RGBA registers: along green, then blue,
/// then red. Red last lets the AVX path read a corner and its red neighbour, which lie
/// side by side in the table, as one 256-bit load.
template <bool Guard>
void lookupSSE2(const CubeShape& shape, const float* __restrict coords, int n, float* __restrict colour,
                float* __restrict cubeAlpha)
{
    const CubeShape s = shape; // a local copy: the stores below cannot change it, so it stays in registers
    const std::ptrdiff_t sg = 4 * s.size, sb = 4 * static_cast<std::ptrdiff_t>(s.size) * s.size;
    for (int i = 0; i < n; i += 4) {
        alignas(16) float f[3][4];
        alignas(16) std::int32_t offset[4];
        cellsOf<Guard>(s, coords, n, i, f, offset);
        __m128 out[4];
        for (int j = 0; j < 4; ++j) {
            const float* p = s.table + offset[j];
            const __m128 fr = _mm_set1_ps(f[0][j]), fg = _mm_set1_ps(f[1][j]), fb = _mm_set1_ps(f[2][j]);
            const __m128 g00 = lerp(_mm_loadu_ps(p), _mm_loadu_ps(p + sg), fg);
            const __m128 g10 = lerp(_mm_loadu_ps(p + 4), _mm_loadu_ps(p + sg + 4), fg);
            const __m128 g01 = lerp(_mm_loadu_ps(p + sb), _mm_loadu_ps(p + sb + sg), fg);
            const __m128 g11 = lerp(_mm_loadu_ps(p + sb + 4), _mm_loadu_ps(p + sb + sg + 4), fg);
            out[j] = lerp(lerp(g00, g01, fb), lerp(g10, g11, fb), fr);
        }
        storePlanar(out, colour, cubeAlpha, n, i);
    }
}

// The same blend with a corner and its red neighbour in one 256-bit register: the same
// operations in the same order per lane (no FMA), so the answers are the SSE2 path's to
// the bit, from half the loads.
__attribute__((target("avx"))) inline __m256 lerp8(__m256 a, __m256 b, __m256 t)
{
    return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), t));
}

/// Four pixels' blends from their cells' offsets and fractions (four of each, from `fr`,
/// `fg`, `fb` and `offset`), planar into the outputs from i.
__attribute__((target("avx"))) inline void blendAVX(const CubeShape& s, const float* fr, const float* fg,
                                                    const float* fb, const std::int32_t* offset,
                                                    float* __restrict colour, float* __restrict cubeAlpha, int n,
                                                    int i)
{
    const std::ptrdiff_t sg = 4 * s.size, sb = 4 * static_cast<std::ptrdiff_t>(s.size) * s.size;
    __m128 out[4];
    for (int j = 0; j < 4; ++j) {
        const float* p = s.table + offset[j];
        const __m256 g = _mm256_set1_ps(fg[j]), b = _mm256_set1_ps(fb[j]);
        const __m256 g0 = lerp8(_mm256_loadu_ps(p), _mm256_loadu_ps(p + sg), g);
        const __m256 g1 = lerp8(_mm256_loadu_ps(p + sb), _mm256_loadu_ps(p + sb + sg), g);
        const __m256 gb = lerp8(g0, g1, b);
        out[j] = lerp(_mm256_castps256_ps128(gb), _mm256_extractf128_ps(gb, 1), _mm_set1_ps(fr[j]));
    }
    storePlanar(out, colour, cubeAlpha, n, i);
}

template <bool Guard>
__attribute__((target("avx"))) void lookupAVX(const CubeShape& shape, const float* __restrict coords, int n,
                                              float* __restrict colour, float* __restrict cubeAlpha)
{
    const CubeShape s = shape; // as in lookupSSE2
    for (int i = 0; i < n; i += 4) {
        alignas(16) float f[3][4];
        alignas(16) std::int32_t offset[4];
        cellsOf<Guard>(s, coords, n, i, f, offset);
        blendAVX(s, f[0], f[1], f[2], offset, colour, cubeAlpha, n, i);
    }
}

/// Unpremultiplied, through the stage's matrix and clamp, planar; alpha aside: the four
/// pixels from i. The stage's choices are template arguments, so that the loop holds no branch.
template <bool Multiplies, bool Clamps, bool Unit>
[[gnu::always_inline]] inline void toLinearGroup(const Broadcast& m, const float* __restrict px, int n, int i,
                                                 float* __restrict lin, float* __restrict alpha)
{
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f);
    __m128 r = _mm_loadu_ps(px + 4 * i), g = _mm_loadu_ps(px + 4 * i + 4), b = _mm_loadu_ps(px + 4 * i + 8),
           a = _mm_loadu_ps(px + 4 * i + 12);
    _MM_TRANSPOSE4_PS(r, g, b, a);
    // 1/a where a > 0, else 0: a transparent or NaN alpha looks up black.
    const __m128 inv = _mm_and_ps(_mm_cmpgt_ps(a, zero), _mm_div_ps(one, a));
    r = _mm_mul_ps(r, inv);
    g = _mm_mul_ps(g, inv);
    b = _mm_mul_ps(b, inv);
    if constexpr (Multiplies)
        multiply(m, r, g, b);
    if constexpr (Clamps) {
        r = clampUnit(r);
        g = clampUnit(g);
        b = clampUnit(b);
    }
    // The lookup takes a NaN or infinity as 0 and, without extrapolation, clamps to
    // 0…1. Both commute with the curve (finite stays finite; 0 and 1 stay put, and it
    // rises), so they are done here, and the curve needs no range checks.
    r = finiteOrZero(r);
    g = finiteOrZero(g);
    b = finiteOrZero(b);
    if constexpr (Unit) {
        r = clampUnit(r);
        g = clampUnit(g);
        b = clampUnit(b);
    }
    _mm_store_ps(lin + i, r);
    _mm_store_ps(lin + n + i, g);
    _mm_store_ps(lin + 2 * n + i, b);
    _mm_store_ps(alpha + i, a);
}

template <bool Multiplies, bool Clamps, bool Unit>
void toLinearPass(const Broadcast& m, const float* __restrict px, int n, float* __restrict lin,
                  float* __restrict alpha)
{
    for (int i = 0; i < n; i += 4)
        toLinearGroup<Multiplies, Clamps, Unit>(m, px, n, i, lin, alpha);
}

/// Through the stage's matrix and clamp, times the pixel's and the cube's alpha, back into
/// the interleaved pixels: the four from i.
template <bool Multiplies, bool Clamps>
[[gnu::always_inline]] inline void fromLinearGroup(const Broadcast& m, const float* __restrict colour,
                                                   const float* __restrict alpha, const float* __restrict cubeAlpha,
                                                   int n, int i, float* __restrict px)
{
    __m128 r = _mm_load_ps(colour + i), g = _mm_load_ps(colour + n + i), b = _mm_load_ps(colour + 2 * n + i);
    if constexpr (Multiplies)
        multiply(m, r, g, b);
    if constexpr (Clamps) {
        r = clampUnit(r);
        g = clampUnit(g);
        b = clampUnit(b);
    }
    __m128 a = _mm_mul_ps(_mm_load_ps(cubeAlpha + i), _mm_load_ps(alpha + i));
    r = _mm_mul_ps(r, a);
    g = _mm_mul_ps(g, a);
    b = _mm_mul_ps(b, a);
    _MM_TRANSPOSE4_PS(r, g, b, a);
    _mm_storeu_ps(px + 4 * i, r);
    _mm_storeu_ps(px + 4 * i + 4, g);
    _mm_storeu_ps(px + 4 * i + 8, b);
    _mm_storeu_ps(px + 4 * i + 12, a);
}

template <bool Multiplies, bool Clamps>
void fromLinearPass(const Broadcast& m, const float* __restrict colour, const float* __restrict alpha,
                    const float* __restrict cubeAlpha, int n, float* __restrict px)
{
    for (int i = 0; i < n; i += 4)
        fromLinearGroup<Multiplies, Clamps>(m, colour, alpha, cubeAlpha, n, i, px);
}

// The same passes sixteen pixels a register on x86-64-v4 processors: the same operations in
// the same order per lane (this file is built without fused multiply-adds), so the same
// answers to the bit; a chunk's last groups of four take the SSE form.
#define LM_X86_V4 __attribute__((target("arch=x86-64-v4")))

// As clampUnit: a NaN stays.
LM_X86_V4 inline __m512 clampUnit16(__m512 v)
{
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.f);
    v = zero > v ? zero : v;
    return one < v ? one : v;
}

LM_X86_V4 inline __m512 finiteOrZero16(__m512 v)
{
    return _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(_mm512_sub_ps(v, v), _mm512_setzero_ps(), _CMP_EQ_OQ), v);
}

struct Broadcast16 {
    __m512 m[9];
};

LM_X86_V4 inline Broadcast16 broadcast16(const Broadcast& b)
{
    Broadcast16 out;
    for (int i = 0; i < 9; ++i)
        out.m[i] = _mm512_set1_ps(b.m[i][0]);
    return out;
}

LM_X86_V4 inline void multiply16(const Broadcast16& M, __m512& r, __m512& g, __m512& b)
{
    const __m512* m = M.m;
    const __m512 x =
        _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(m[0], r), _mm512_mul_ps(m[1], g)), _mm512_mul_ps(m[2], b));
    const __m512 y =
        _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(m[3], r), _mm512_mul_ps(m[4], g)), _mm512_mul_ps(m[5], b));
    const __m512 z =
        _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(m[6], r), _mm512_mul_ps(m[7], g)), _mm512_mul_ps(m[8], b));
    r = x;
    g = y;
    b = z;
}

using Lanes16 = std::int32_t __attribute__((vector_size(64)));
/// The low eight lanes of two registers, and the high eight.
constexpr Lanes16 kLowHalves = {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23};
constexpr Lanes16 kHighHalves = kLowHalves + 8;

/// Sixteen interleaved RGBA pixels (four registers of four) into planar registers and
/// back: pairs of channels of eight pixels first, then the halves put together.
LM_X86_V4 inline void planar16(__m512 v[4])
{
    constexpr Lanes16 rg = {0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29};
    constexpr Lanes16 ba = rg + 2;
    const __m512 rg0 = vectorShuffle(v[0], v[1], rg), ba0 = vectorShuffle(v[0], v[1], ba);
    const __m512 rg1 = vectorShuffle(v[2], v[3], rg), ba1 = vectorShuffle(v[2], v[3], ba);
    v[0] = vectorShuffle(rg0, rg1, kLowHalves);
    v[1] = vectorShuffle(rg0, rg1, kHighHalves);
    v[2] = vectorShuffle(ba0, ba1, kLowHalves);
    v[3] = vectorShuffle(ba0, ba1, kHighHalves);
}

LM_X86_V4 inline void interleaved16(__m512 v[4])
{
    const __m512 rg0 = vectorShuffle(v[0], v[1], kLowHalves), rg1 = vectorShuffle(v[0], v[1], kHighHalves);
    const __m512 ba0 = vectorShuffle(v[2], v[3], kLowHalves), ba1 = vectorShuffle(v[2], v[3], kHighHalves);
    constexpr Lanes16 lo = {0, 8, 16, 24, 1, 9, 17, 25, 2, 10, 18, 26, 3, 11, 19, 27};
    constexpr Lanes16 hi = lo + 4;
    v[0] = vectorShuffle(rg0, ba0, lo);
    v[1] = vectorShuffle(rg0, ba0, hi);
    v[2] = vectorShuffle(rg1, ba1, lo);
    v[3] = vectorShuffle(rg1, ba1, hi);
}

template <bool Multiplies, bool Clamps, bool Unit>
LM_X86_V4 void toLinearPassWide(const Broadcast& m, const float* __restrict px, int n, float* __restrict lin,
                                float* __restrict alpha)
{
    const Broadcast16 m16 = broadcast16(m);
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.f);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m512 v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = _mm512_loadu_ps(px + 4 * i + 16 * k);
        planar16(v);
        __m512 r = v[0], g = v[1], b = v[2];
        const __m512 a = v[3];
        const __m512 inv = _mm512_maskz_div_ps(_mm512_cmp_ps_mask(a, zero, _CMP_GT_OQ), one, a);
        r = _mm512_mul_ps(r, inv);
        g = _mm512_mul_ps(g, inv);
        b = _mm512_mul_ps(b, inv);
        if constexpr (Multiplies)
            multiply16(m16, r, g, b);
        if constexpr (Clamps) {
            r = clampUnit16(r);
            g = clampUnit16(g);
            b = clampUnit16(b);
        }
        r = finiteOrZero16(r);
        g = finiteOrZero16(g);
        b = finiteOrZero16(b);
        if constexpr (Unit) {
            r = clampUnit16(r);
            g = clampUnit16(g);
            b = clampUnit16(b);
        }
        _mm512_storeu_ps(lin + i, r);
        _mm512_storeu_ps(lin + n + i, g);
        _mm512_storeu_ps(lin + 2 * n + i, b);
        _mm512_storeu_ps(alpha + i, a);
    }
    for (; i < n; i += 4)
        toLinearGroup<Multiplies, Clamps, Unit>(m, px, n, i, lin, alpha);
}

template <bool Multiplies, bool Clamps>
LM_X86_V4 void fromLinearPassWide(const Broadcast& m, const float* __restrict colour, const float* __restrict alpha,
                                  const float* __restrict cubeAlpha, int n, float* __restrict px)
{
    const Broadcast16 m16 = broadcast16(m);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m512 r = _mm512_loadu_ps(colour + i), g = _mm512_loadu_ps(colour + n + i),
               b = _mm512_loadu_ps(colour + 2 * n + i);
        if constexpr (Multiplies)
            multiply16(m16, r, g, b);
        if constexpr (Clamps) {
            r = clampUnit16(r);
            g = clampUnit16(g);
            b = clampUnit16(b);
        }
        const __m512 a = _mm512_mul_ps(_mm512_loadu_ps(cubeAlpha + i), _mm512_loadu_ps(alpha + i));
        __m512 v[4] = {_mm512_mul_ps(r, a), _mm512_mul_ps(g, a), _mm512_mul_ps(b, a), a};
        interleaved16(v);
        for (int k = 0; k < 4; ++k)
            _mm512_storeu_ps(px + 4 * i + 16 * k, v[k]);
    }
    for (; i < n; i += 4)
        fromLinearGroup<Multiplies, Clamps>(m, colour, alpha, cubeAlpha, n, i, px);
}

/// cellsOf for sixteen pixels, with the same operations per lane.
template <bool Guard>
LM_X86_V4 inline void cellsOf16(const CubeShape& s, const float* __restrict coords, int n, int i, float f[3][16],
                                std::int32_t offset[16])
{
    using Ints16 = std::int32_t __attribute__((vector_size(64)));
    const __m512 top = _mm512_set1_ps(static_cast<float>(s.size - 1));
    const __m512 lastCell = _mm512_set1_ps(static_cast<float>(s.size - 2));
    const __m512 zero = _mm512_setzero_ps();
    __m512 k[3];
    for (int c = 0; c < 3; ++c) {
        __m512 v = _mm512_loadu_ps(coords + c * n + i);
        if constexpr (Guard) {
            v = finiteOrZero16(v);
            if (s.unit)
                v = clampUnit16(v);
        }
        const __m512 x = v * top;
        __m512 bounded = zero > x ? zero : x;
        bounded = lastCell < bounded ? lastCell : bounded;
        k[c] = __builtin_convertvector(__builtin_convertvector(bounded, Ints16), __m512);
        _mm512_store_ps(f[c], x - k[c]);
    }
    const float size = static_cast<float>(s.size);
    const __m512 cell = (k[0] + k[1] * _mm512_set1_ps(size)) + k[2] * _mm512_set1_ps(size * size);
    const Ints16 bytes = __builtin_convertvector(cell, Ints16) << 2;
    std::memcpy(offset, &bytes, sizeof bytes);
}

/// lookupAVX with the cells of sixteen pixels at a time; the last groups of four as there.
template <bool Guard>
LM_X86_V4 void lookupWide(const CubeShape& shape, const float* __restrict coords, int n, float* __restrict colour,
                          float* __restrict cubeAlpha)
{
    const CubeShape s = shape; // as in lookupSSE2
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        alignas(64) float f[3][16];
        alignas(64) std::int32_t offset[16];
        cellsOf16<Guard>(s, coords, n, i, f, offset);
        for (int q = 0; q < 16; q += 4)
            blendAVX(s, f[0] + q, f[1] + q, f[2] + q, offset + q, colour, cubeAlpha, n, i + q);
    }
    for (; i < n; i += 4) {
        alignas(16) float f[3][4];
        alignas(16) std::int32_t offset[4];
        cellsOf<Guard>(s, coords, n, i, f, offset);
        blendAVX(s, f[0], f[1], f[2], offset, colour, cubeAlpha, n, i);
    }
}

using ToLinearPass = void (*)(const Broadcast&, const float*, int, float*, float*);
using FromLinearPass = void (*)(const Broadcast&, const float*, const float*, const float*, int, float*);

template <bool Multiplies, bool Clamps, bool Unit>
ToLinearPass toLinearPassOf(bool wide)
{
    return wide ? toLinearPassWide<Multiplies, Clamps, Unit> : toLinearPass<Multiplies, Clamps, Unit>;
}

template <bool Multiplies, bool Clamps>
ToLinearPass toLinearPassFor(bool unit, bool wide)
{
    return unit ? toLinearPassOf<Multiplies, Clamps, true>(wide) : toLinearPassOf<Multiplies, Clamps, false>(wide);
}

ToLinearPass toLinearPassFor(bool multiplies, bool clamps, bool unit, bool wide)
{
    if (multiplies)
        return clamps ? toLinearPassFor<true, true>(unit, wide) : toLinearPassFor<true, false>(unit, wide);
    return clamps ? toLinearPassFor<false, true>(unit, wide) : toLinearPassFor<false, false>(unit, wide);
}

template <bool Multiplies, bool Clamps>
FromLinearPass fromLinearPassOf(bool wide)
{
    return wide ? fromLinearPassWide<Multiplies, Clamps> : fromLinearPass<Multiplies, Clamps>;
}

FromLinearPass fromLinearPassFor(bool multiplies, bool clamps, bool wide)
{
    if (multiplies)
        return clamps ? fromLinearPassOf<true, true>(wide) : fromLinearPassOf<true, false>(wide);
    return clamps ? fromLinearPassOf<false, true>(wide) : fromLinearPassOf<false, false>(wide);
}

const bool kHasAVX = [] {
    __builtin_cpu_init(); // static initialisers may run before the library's own
    return __builtin_cpu_supports("avx") != 0;
}();

class CubeNode final : public Node {
public:
    CubeNode(NodePtr input, CGRect extent, std::shared_ptr<const std::vector<float>> table, int size,
             CGColorConverterRef toCube, CGColorConverterRef fromCube, bool extrapolate)
        : Node(extent, {std::move(input)}), m_table(std::move(table)), m_size(size), m_toCube(std::move(toCube)),
          m_fromCube(std::move(fromCube)), m_extrapolate(extrapolate)
    {
        // Exact conversions run fused into the node's passes; others (lcms2) through the
        // converters a chunk at a time.
        m_fused = !m_toCube || (cubeStage(m_toCube, true, &m_to) && cubeStage(m_fromCube, false, &m_from));
        // Coordinates from the fused sRGB or linear stage are already guarded.
        m_guarded = m_fused && (m_to.curve == Curve::Linear || m_to.curve == Curve::SRGB);
        m_toMatrix = broadcast(m_to.m);
        m_fromMatrix = broadcast(m_from.m);
        const bool wide = m_wide = CIEngine::hasX86V4();
        m_toLinear = toLinearPassFor(m_toCube && m_to.multiplies, m_toCube && m_to.clamps, !m_extrapolate, wide);
        m_fromLinear = fromLinearPassFor(m_fromCube && m_from.multiplies, m_fromCube && m_from.clamps, wide);
    }

    CGRect regionOfInterest(std::size_t, const CGRect& rect) const override { return rect; }
    bool readsOnlyRegionOfInterest() const override { return true; }

    void render(const Evaluator& evaluator, const TileView& out) const override
    {
        evaluator.evaluate(inputs()[0].get(), out);
        const int count = out.rect.width;
        const int whole = count & ~3;
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            float* row = out.row(y);
            for (int start = 0; start < whole; start += kChunk)
                chunk(row + 4 * start, std::min(kChunk, whole - start));
            if (whole < count) {
                // The last pixels, padded to a group of four.
                alignas(16) float pad[16] = {};
                std::memcpy(pad, row + 4 * whole, sizeof(float) * 4 * static_cast<std::size_t>(count - whole));
                chunk(pad, 4);
                std::memcpy(row + 4 * whole, pad, sizeof(float) * 4 * static_cast<std::size_t>(count - whole));
            }
        }
    }

private:
    /// n pixels in place, n a multiple of 4 and at most kChunk. Channels go planar, each in
    /// a block of n values, so that the curves run as flat loops.
    void chunk(float* __restrict px, int n) const
    {
        if (n <= 0) // never: callers pass whole groups; this tells the compiler the buffers get filled
            return;
        alignas(16) float lin[3 * kChunk], enc[3 * kChunk], cube[3 * kChunk];
        alignas(16) float alpha[kChunk], cubeAlpha[kChunk];
        const float* coords;
        if (m_fused) {
            m_toLinear(m_toMatrix, px, n, lin, alpha);
            coords = m_toCube ? encodeValues(m_to, lin, enc, 3 * n) : lin;
        } else {
            convertChunk(*m_toCube, px, n, lin, alpha, nullptr);
            coords = lin;
        }
        lookup(coords, n, cube, cubeAlpha);
        if (m_fused) {
            const float* colour = m_toCube ? decodeValues(m_from, cube, lin, 3 * n) : cube;
            m_fromLinear(m_fromMatrix, colour, alpha, cubeAlpha, n, px);
        } else {
            convertChunk(*m_fromCube, px, n, cube, alpha, cubeAlpha);
        }
    }

    /// The general path for converters that are not exact. Into the cube (`cubeAlpha` null):
    /// the pixels unpremultiplied and converted, planar into `planar`, alpha into `alpha`.
    /// Out of it: the planar cube answers converted back and premultiplied into the pixels.
    static void convertChunk(const CGColorConverter& converter, float* px, int n, float* planar, float* alpha,
                             const float* cubeAlpha)
    {
        alignas(16) float buf[4 * kChunk] = {}; // the general path is not the hot one
        if (!cubeAlpha) {
            for (int i = 0; i < n; ++i) {
                const float a = px[4 * i + 3];
                const float inv = a > 0.f ? 1.f / a : 0.f;
                alpha[i] = a;
                buf[4 * i] = px[4 * i] * inv;
                buf[4 * i + 1] = px[4 * i + 1] * inv;
                buf[4 * i + 2] = px[4 * i + 2] * inv;
                buf[4 * i + 3] = 1.f;
            }
            converter.convertRGBA(buf, buf, static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < 3; ++c)
                    planar[c * n + i] = buf[4 * i + c];
            return;
        }
        for (int i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c)
                buf[4 * i + c] = planar[c * n + i];
            buf[4 * i + 3] = 1.f;
        }
        converter.convertRGBA(buf, buf, static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const float a = cubeAlpha[i] * alpha[i];
            px[4 * i] = buf[4 * i] * a;
            px[4 * i + 1] = buf[4 * i + 1] * a;
            px[4 * i + 2] = buf[4 * i + 2] * a;
            px[4 * i + 3] = a;
        }
    }

    /// Trilinear lookup of planar coordinates in the cube's space; planar colour out, the
    /// cube's alpha aside.
    void lookup(const float* __restrict coords, int n, float* __restrict colour, float* __restrict cubeAlpha) const
    {
        const CubeShape shape{m_table->data(), m_size, !m_extrapolate};
        // Only the cells are worked out sixteen at a time: 512-bit forms of the blend (a
        // pixel's two blue levels, or two pixels, to a register) measured no faster, or
        // slower, as the corner loads bound it.
        if (m_guarded)
            (m_wide ? lookupWide<false> : kHasAVX ? lookupAVX<false> : lookupSSE2<false>)(shape, coords, n, colour,
                                                                                         cubeAlpha);
        else
            (m_wide ? lookupWide<true> : kHasAVX ? lookupAVX<true> : lookupSSE2<true>)(shape, coords, n, colour,
                                                                                      cubeAlpha);
    }

    std::shared_ptr<const std::vector<float>> m_table;
    int m_size;
    CGColorConverterRef m_toCube, m_fromCube;
    bool m_extrapolate;
    bool m_fused = true, m_guarded = false, m_wide = false;
    Stage m_to, m_from;
    Broadcast m_toMatrix, m_fromMatrix;
    ToLinearPass m_toLinear = nullptr;
    FromLinearPass m_fromLinear = nullptr;
};

} // namespace

QList<CIFilterInput> CIColorCubeWithColorSpace::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {QStringLiteral("inputCubeDimension"), CIInputType::Number, 2.0, kMinCube, kMaxCube},
            {QStringLiteral("inputCubeData"), CIInputType::Data},
            {QStringLiteral("inputColorSpace"), CIInputType::Object},
            {QStringLiteral("inputExtrapolate"), CIInputType::Number, false, 0.0, 1.0}};
}

/// nullptr (with a log line) when the data does not hold dimension³ RGBA floats; the input
/// image itself without data. Without a colour space the cube works on working-space values.
CIImagePtr CIColorCubeWithColorSpace::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    if (!image)
        return nullptr;
    const QByteArray data = dataValue(QStringLiteral("inputCubeData"));
    if (data.isEmpty())
        return image;
    const double dimension = numberValue(QStringLiteral("inputCubeDimension"), 2.0);
    if (!(dimension >= kMinCube && dimension <= kMaxCube) || dimension != std::floor(dimension)) {
        NSLog(QStringLiteral("CIColorCubeWithColorSpace: cube dimension %1 is outside %2 to %3")
                  .arg(dimension)
                  .arg(kMinCube)
                  .arg(kMaxCube));
        return nullptr;
    }
    const int n = static_cast<int>(dimension);
    const qsizetype expected = static_cast<qsizetype>(n) * n * n * 4 * static_cast<qsizetype>(sizeof(float));
    if (data.size() != expected) {
        NSLog(QStringLiteral("CIColorCubeWithColorSpace: cube data of %1 bytes does not fit dimension %2 (%3 bytes)")
                  .arg(data.size())
                  .arg(n)
                  .arg(expected));
        return nullptr;
    }
    auto table = std::make_shared<std::vector<float>>(static_cast<std::size_t>(expected) / sizeof(float));
    std::memcpy(table->data(), data.constData(), static_cast<std::size_t>(expected));

    const QVariant spaceValue = valueForKey(QStringLiteral("inputColorSpace"));
    CGColorSpaceRef space = spaceValue.canConvert<CGColorSpaceRef>() ? spaceValue.value<CGColorSpaceRef>() : nullptr;
    CGColorConverterRef toCube, fromCube;
    if (space) {
        static const CGColorSpaceRef working = CGColorSpaceCreateWithName(kCGColorSpaceExtendedLinearSRGB);
        // Extended in both directions: the cube may answer values outside 0…1.
        const CGColorSpaceRef extended = CGColorSpaceCreateExtended(space);
        toCube = CGColorConverterCreate(working, extended ? extended : space);
        fromCube = CGColorConverterCreate(extended ? extended : space, working);
        if (!toCube || !fromCube) {
            NSLog(QStringLiteral("CIColorCubeWithColorSpace: cannot convert to the cube's colour space"));
            return nullptr;
        }
        if (toCube->isIdentity())
            toCube = fromCube = nullptr;
    }
    const bool extrapolate = numberValue(QStringLiteral("inputExtrapolate"), 0.0) != 0.0;
    return CIImage::imageWithNode(std::make_shared<CubeNode>(image->node(), image->extent(), std::move(table), n,
                                                             std::move(toCube), std::move(fromCube), extrapolate),
                                  image->properties());
}

void CIFilters::registerCubeFilters() { LM_REGISTER_BUILTIN(CIColorCubeWithColorSpace); }
