#pragma once

// Two RGBA pixels in one eight-float register. The per-pixel arithmetic of a row runs on
// both at once: two SSE operations in the baseline build, one in an AVX2 clone. Masks come
// from comparisons (all bits set where true), so that routines select instead of branching.
// The helpers are always inlined into the routines, so the calling convention for 32-byte
// vectors without AVX never applies (a call from a routine's AVX clone into a baseline
// helper would pass them in other registers); targets that include this build with
// -Wno-psabi.

#include <cstdint>
#include <cstring>
#include <utility>

namespace CIEngine {

using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));
using Bits8 = std::uint32_t __attribute__((vector_size(32)));

[[gnu::always_inline]] inline Float8 load8(const float* p)
{
    Float8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void store8(float* p, Float8 v) { std::memcpy(p, &v, sizeof v); }

[[gnu::always_inline]] inline Float8 splat8(float v) { return Float8{v, v, v, v, v, v, v, v}; }

/// Each pixel's alpha in all four of its lanes.
[[gnu::always_inline]] inline Float8 alphas8(Float8 px) { return __builtin_shuffle(px, Int8{3, 3, 3, 3, 7, 7, 7, 7}); }

/// mask ? a : b, lane by lane.
[[gnu::always_inline]] inline Float8 select8(Int8 mask, Float8 a, Float8 b) { return Float8((Int8(a) & mask) | (Int8(b) & ~mask)); }

/// v where the mask is clear, 0 where it is set: a plain zero even where v is NaN or
/// infinite, which a multiplication by 0 would not give.
[[gnu::always_inline]] inline Float8 zeroWhere(Int8 mask, Float8 v) { return Float8(Int8(v) & ~mask); }

/// 1/a, or 0 for a ≤ 0 and NaN.
[[gnu::always_inline]] inline Float8 unpremultipliers8(Float8 a) { return Float8(Int8(1.f / a) & (a > splat8(0.f))); }

/// Lanes 3 and 7 (alpha) taken from `alpha`, the others from `colour`.
[[gnu::always_inline]] inline Float8 withAlpha8(Float8 colour, Float8 alpha)
{
    return __builtin_shuffle(colour, alpha, Int8{0, 1, 2, 11, 4, 5, 6, 15});
}

/// v limited to 0…1, NaN read as 0 (as std::min(std::max(0, v), 1) does).
[[gnu::always_inline]] inline Float8 unitClamp8(Float8 v)
{
    v = select8(v > splat8(0.f), v, splat8(0.f));
    return select8(v > splat8(1.f), splat8(1.f), v);
}

/// Runs `pair(out, in...)` along a row of n pixels, two at a time, each `in` a row of the
/// same length. An odd last pixel goes through the same code from zero-padded copies, so
/// that every pixel gets the very same arithmetic.
template <class Pair, class... Rows>
inline __attribute__((always_inline)) void forEachPixelPair(int n, float* __restrict dst, Pair&& pair,
                                                            Rows... rows)
{
    int i = 0;
    for (; i + 2 <= n; i += 2)
        pair(dst + 4 * i, (rows + 4 * i)...);
    if (i < n) {
        const auto tail = [&]<std::size_t... k>(std::index_sequence<k...>) __attribute__((always_inline)) {
            const float* in[] = {rows...};
            float padded[sizeof...(Rows)][8] = {};
            for (std::size_t r = 0; r < sizeof...(Rows); ++r)
                std::memcpy(padded[r], in[r] + 4 * i, 16);
            float out[8];
            pair(out, static_cast<const float*>(padded[k])...);
            std::memcpy(dst + 4 * i, out, 16);
        };
        tail(std::index_sequence_for<Rows...>{});
    }
}

/// dst = src's colour × each pixel's factor, alpha kept.
inline __attribute__((always_inline)) void scaleColours(float* __restrict dst, const float* __restrict src,
                                                        const float* __restrict factors, int n)
{
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const float f0 = factors[i], f1 = factors[i + 1];
        store8(dst + 4 * i, load8(src + 4 * i) * Float8{f0, f0, f0, 1.f, f1, f1, f1, 1.f});
    }
    if (i < n) {
        for (int c = 0; c < 3; ++c)
            dst[4 * i + c] = src[4 * i + c] * factors[i];
        dst[4 * i + 3] = src[4 * i + 3];
    }
}

} // namespace CIEngine
