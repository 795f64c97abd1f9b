#pragma once
#include "platform/graphics/VectorShuffle.h"

// Two RGBA pixels in one eight-float register. The per-pixel arithmetic of a row runs on
// both at once: two SSE operations in the baseline build, one in an AVX2 clone. Masks come
// from comparisons (all bits set where true), so that routines select instead of branching.
// Machines with AVX-512 (x86-64-v4) take four pixels in a sixteen-float register: routines
// write their arithmetic once, as a template over the register type, and choose the wide
// form at run time with hasX86V4().
// The helpers are always inlined into the routines, so the calling convention for 32-byte
// vectors without AVX never applies (a call from a routine's AVX clone into a baseline
// helper would pass them in other registers); targets that include this build with
// -Wno-psabi.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

// The registers pass by value between inline functions only (see above).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace CIEngine {

using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));
using Bits8 = std::uint32_t __attribute__((vector_size(32)));
using Float16 = float __attribute__((vector_size(64)));
using Int16 = std::int32_t __attribute__((vector_size(64)));
using Bits16 = std::uint32_t __attribute__((vector_size(64)));

/// The mask and bit types that go with a register type, and its pixels.
template <class V>
struct Lanes;
template <>
struct Lanes<Float8> {
    using Int = Int8;
    using Bits = Bits8;
    static constexpr int kPixels = 2;
};
template <>
struct Lanes<Float16> {
    using Int = Int16;
    using Bits = Bits16;
    static constexpr int kPixels = 4;
};
template <class V>
using IntOf = typename Lanes<V>::Int;
template <class V>
using BitsOf = typename Lanes<V>::Bits;

namespace detail {
inline std::atomic<bool> wideVectorsDisabled{false};
}

/// True when the processor and the system support AVX-512 F, BW, DQ and VL, the wide
/// forms' instruction set; tests may turn it off to reach the eight-float forms.
inline bool hasX86V4()
{
#if defined(__x86_64__)
    static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                                  && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#else
    constexpr bool supported = false;
#endif
    return supported && !detail::wideVectorsDisabled.load(std::memory_order_relaxed);
}

/// For tests: with `disabled`, hasX86V4() answers false until it is called with false.
inline void setWideVectorsDisabled(bool disabled) { detail::wideVectorsDisabled.store(disabled, std::memory_order_relaxed); }

[[gnu::always_inline]] inline Float8 load8(const float* p)
{
    Float8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void store8(float* p, Float8 v) { std::memcpy(p, &v, sizeof v); }

[[gnu::always_inline]] inline Float8 splat8(float v) { return Float8{v, v, v, v, v, v, v, v}; }

/// Each pixel's alpha in all four of its lanes.
[[gnu::always_inline]] inline Float8 alphas8(Float8 px) { return vectorShuffle(px, Int8{3, 3, 3, 3, 7, 7, 7, 7}); }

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
    return vectorShuffle(colour, alpha, Int8{0, 1, 2, 11, 4, 5, 6, 15});
}

/// v limited to 0…1, NaN read as 0 (as std::min(std::max(0, v), 1) does).
[[gnu::always_inline]] inline Float8 unitClamp8(Float8 v)
{
    v = select8(v > splat8(0.f), v, splat8(0.f));
    return select8(v > splat8(1.f), splat8(1.f), v);
}

// ---- the same on any register type ---------------------------------------------------

/// `V`'s pixels' floats from p.
template <class V>
[[gnu::always_inline]] inline V load(const float* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
[[gnu::always_inline]] inline void store(float* p, V v)
{
    std::memcpy(p, &v, sizeof v);
}

template <class V>
[[gnu::always_inline]] inline V splat(float v)
{
    return V{} + v;
}

[[gnu::always_inline]] inline Float8 alphas(Float8 px) { return alphas8(px); }

[[gnu::always_inline]] inline Float16 alphas(Float16 px)
{
    return vectorShuffle(px, Int16{3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15});
}

template <class V>
[[gnu::always_inline]] inline V select(IntOf<V> mask, V a, V b)
{
    return V((IntOf<V>(a) & mask) | (IntOf<V>(b) & ~mask));
}

template <class V>
[[gnu::always_inline]] inline V zeroWhere(IntOf<V> mask, V v)
{
    return V(IntOf<V>(v) & ~mask);
}

template <class V>
[[gnu::always_inline]] inline V unpremultipliers(V a)
{
    return V(IntOf<V>(1.f / a) & (a > splat<V>(0.f)));
}

[[gnu::always_inline]] inline Float8 withAlpha(Float8 colour, Float8 alpha) { return withAlpha8(colour, alpha); }

[[gnu::always_inline]] inline Float16 withAlpha(Float16 colour, Float16 alpha)
{
    return vectorShuffle(colour, alpha, Int16{0, 1, 2, 19, 4, 5, 6, 23, 8, 9, 10, 27, 12, 13, 14, 31});
}

template <class V>
[[gnu::always_inline]] inline V unitClamp(V v)
{
    v = select<V>(v > splat<V>(0.f), v, splat<V>(0.f));
    return select<V>(v > splat<V>(1.f), splat<V>(1.f), v);
}

/// Channel k of each pixel in all four of its lanes.
template <int k>
[[gnu::always_inline]] inline Float8 channelOf(Float8 px)
{
    return vectorShuffle(px, Int8{k, k, k, k, 4 + k, 4 + k, 4 + k, 4 + k});
}

template <int k>
[[gnu::always_inline]] inline Float16 channelOf(Float16 px)
{
    return vectorShuffle(px, Int16{k, k, k, k, 4 + k, 4 + k, 4 + k, 4 + k, 8 + k, 8 + k, 8 + k, 8 + k, 12 + k,
                                       12 + k, 12 + k, 12 + k});
}

/// std::min and std::max lane by lane, NaN handled as they handle it (b < a ? b : a, and
/// a < b ? b : a).
template <class V>
[[gnu::always_inline]] inline V lesser(V a, V b)
{
    return select<V>(b < a, b, a);
}

template <class V>
[[gnu::always_inline]] inline V greater(V a, V b)
{
    return select<V>(a < b, b, a);
}

/// v > 0 and v < 0 lane by lane (false for NaN and ±0), from the bits. GCC 12 gives the
/// masks of float comparisons a form that it cannot combine on sixteen-float registers (nor
/// on the baseline build's pairs of halves): `&`, `|` or `~` over two of them runs lane by
/// lane. Masks from integer comparisons combine freely.
template <class V>
[[gnu::always_inline]] inline IntOf<V> positiveLanes(V v)
{
    return IntOf<V>(BitsOf<V>(v) - 1u < 0x7f800000u);
}

template <class V>
[[gnu::always_inline]] inline IntOf<V> negativeLanes(V v)
{
    return IntOf<V>(BitsOf<V>(v) - 0x80000001u < 0x7f800000u);
}

/// The square root of each lane. One instruction in the users' builds, which compile
/// without errno for maths (a loop over the lanes otherwise stays scalar).
template <class V>
[[gnu::always_inline]] inline V squareRoot(V v)
{
    V r;
    for (int lane = 0; lane < Lanes<V>::kPixels * 4; ++lane)
        r[lane] = __builtin_sqrtf(v[lane]);
    return r;
}

/// All bits set in each pixel's alpha lane.
template <class V>
[[gnu::always_inline]] inline IntOf<V> alphaLanes()
{
    IntOf<V> mask = {};
    for (int lane = 3; lane < Lanes<V>::kPixels * 4; lane += 4)
        mask[lane] = -1;
    return mask;
}

/// Whether any lane of a mask is set.
template <class I>
[[gnu::always_inline]] inline bool anyLane(I mask)
{
    std::uint64_t words[sizeof(I) / 8];
    std::memcpy(words, &mask, sizeof words);
    std::uint64_t any = 0;
    for (std::size_t k = 0; k < sizeof(I) / 8; ++k)
        any |= words[k];
    return any != 0;
}

namespace detail {

// The last `rest` pixels of a row (fewer than a register holds) through `group`, from
// zero-padded copies of the rows.
template <int Floats, class Group, std::size_t... r, class... Rows>
inline __attribute__((always_inline)) void groupTail(float* __restrict dst, int rest, Group& group,
                                                     std::index_sequence<r...>, Rows... rows)
{
    const float* in[] = {rows...};
    float padded[sizeof...(Rows)][Floats] = {};
    for (std::size_t row = 0; row < sizeof...(Rows); ++row)
        std::memcpy(padded[row], in[row], 16 * static_cast<std::size_t>(rest));
    float out[Floats];
    group(out, static_cast<const float*>(padded[r])...);
    std::memcpy(dst, out, 16 * static_cast<std::size_t>(rest));
}

} // namespace detail

/// forEachPixelPair for any register type: `group(out, in...)` along a row of n pixels,
/// Lanes<V>::kPixels at a time; the last few go through the same code from zero-padded
/// copies.
template <class V, class Group, class... Rows>
inline __attribute__((always_inline)) void forEachPixelGroup(int n, float* __restrict dst, Group&& group,
                                                             Rows... rows)
{
    constexpr int k = Lanes<V>::kPixels;
    int i = 0;
    for (; i + k <= n; i += k)
        group(dst + 4 * i, (rows + 4 * i)...);
    if (i < n)
        detail::groupTail<4 * k>(dst + 4 * i, n - i, group, std::index_sequence_for<Rows...>{}, (rows + 4 * i)...);
}

namespace detail {

// The alphas of four registers of four pixels, in pixel order.
[[gnu::always_inline]] inline Float16 alphaPlane(Float16 p0, Float16 p1, Float16 p2, Float16 p3)
{
    constexpr Int16 pick = {3, 7, 11, 15, 19, 23, 27, 31, 3, 7, 11, 15, 19, 23, 27, 31};
    const Float16 low = vectorShuffle(p0, p1, pick), high = vectorShuffle(p2, p3, pick);
    return vectorShuffle(low, high, Int16{0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23});
}

// Pixels 4j…4j + 3 of a plane, each in all four of its lanes.
template <int j>
[[gnu::always_inline]] inline Float16 spreadPixels(Float16 plane)
{
    constexpr int k = 4 * j;
    return vectorShuffle(plane, Int16{k, k, k, k, k + 1, k + 1, k + 1, k + 1, k + 2, k + 2, k + 2, k + 2, k + 3,
                                          k + 3, k + 3, k + 3});
}

} // namespace detail

/// forEachPixelGroup over one row with each pixel's unpremultiplier (1/alpha, or 0) in
/// its lanes beside it: `group(out, px, inverse)`. On four-pixel registers the quotients
/// of four registers come from one division, which would otherwise bound the loop; the
/// values are the same either way.
template <class V, class Group>
inline __attribute__((always_inline)) void forEachPixelGroupUnpremultiplied(int n, float* __restrict dst,
                                                                            const float* __restrict src, Group&& group)
{
    const auto single = [&group](float* out, const float* in) __attribute__((always_inline)) {
        const V px = load<V>(in);
        group(out, px, unpremultipliers(alphas(px)));
    };
    if constexpr (Lanes<V>::kPixels == 4) {
        int i = 0;
        for (; i + 16 <= n; i += 16) {
            const float* in = src + 4 * i;
            float* out = dst + 4 * i;
            const Float16 p0 = load<Float16>(in), p1 = load<Float16>(in + 16);
            const Float16 p2 = load<Float16>(in + 32), p3 = load<Float16>(in + 48);
            const Float16 inverse = unpremultipliers(detail::alphaPlane(p0, p1, p2, p3));
            group(out, p0, detail::spreadPixels<0>(inverse));
            group(out + 16, p1, detail::spreadPixels<1>(inverse));
            group(out + 32, p2, detail::spreadPixels<2>(inverse));
            group(out + 48, p3, detail::spreadPixels<3>(inverse));
        }
        forEachPixelGroup<V>(n - i, dst + 4 * i, single, src + 4 * i);
    } else {
        forEachPixelGroup<V>(n, dst, single, src);
    }
}

// ---- sixteen pixels as one register per channel (AVX-512) ------------------------------
// For arithmetic done once per pixel (a luminance, a quotient, a square root), four
// registers of pixels split into channels and back cost less than doing it in all four
// lanes of every pixel.

/// Sixteen pixels' channels, pixel k in lane k of each.
struct Planes16 {
    Float16 r, g, b, a;
};

namespace detail {
// Channels 0 and 1 (or 2 and 3) of eight pixels from two registers; the low or high
// halves of two registers.
constexpr Int16 kChannels01 = {0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29};
constexpr Int16 kChannels23 = {2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31};
constexpr Int16 kLowHalves = {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23};
constexpr Int16 kHighHalves = {8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31};
// Two planes' values of eight pixels interleaved, then four pixels' two pairs.
constexpr Int16 kInterleaveLow = {0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23};
constexpr Int16 kInterleaveHigh = {8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31};
constexpr Int16 kPairsLow = {0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23};
constexpr Int16 kPairsHigh = {8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31};
} // namespace detail

/// The 16 pixels at `in`, split into channels.
[[gnu::always_inline]] inline Planes16 loadPlanes(const float* in)
{
    const Float16 p0 = load<Float16>(in), p1 = load<Float16>(in + 16);
    const Float16 p2 = load<Float16>(in + 32), p3 = load<Float16>(in + 48);
    const Float16 rg01 = vectorShuffle(p0, p1, detail::kChannels01);
    const Float16 rg23 = vectorShuffle(p2, p3, detail::kChannels01);
    const Float16 ba01 = vectorShuffle(p0, p1, detail::kChannels23);
    const Float16 ba23 = vectorShuffle(p2, p3, detail::kChannels23);
    return {vectorShuffle(rg01, rg23, detail::kLowHalves), vectorShuffle(rg01, rg23, detail::kHighHalves),
            vectorShuffle(ba01, ba23, detail::kLowHalves), vectorShuffle(ba01, ba23, detail::kHighHalves)};
}

/// The first channel of the 16 pixels at `in`.
[[gnu::always_inline]] inline Float16 loadFirstChannel(const float* in)
{
    const Float16 r01 = vectorShuffle(load<Float16>(in), load<Float16>(in + 16), detail::kChannels01);
    const Float16 r23 = vectorShuffle(load<Float16>(in + 32), load<Float16>(in + 48), detail::kChannels01);
    return vectorShuffle(r01, r23, detail::kLowHalves);
}

/// The channels put back together as 16 pixels at `out`.
[[gnu::always_inline]] inline void storePlanes(float* out, const Planes16& p)
{
    const Float16 rgLow = vectorShuffle(p.r, p.g, detail::kInterleaveLow);
    const Float16 rgHigh = vectorShuffle(p.r, p.g, detail::kInterleaveHigh);
    const Float16 baLow = vectorShuffle(p.b, p.a, detail::kInterleaveLow);
    const Float16 baHigh = vectorShuffle(p.b, p.a, detail::kInterleaveHigh);
    store(out, vectorShuffle(rgLow, baLow, detail::kPairsLow));
    store(out + 16, vectorShuffle(rgLow, baLow, detail::kPairsHigh));
    store(out + 32, vectorShuffle(rgHigh, baHigh, detail::kPairsLow));
    store(out + 48, vectorShuffle(rgHigh, baHigh, detail::kPairsHigh));
}

/// Eight pixels' channels, pixel k in lane k of each: on AVX2 the planes fill every lane
/// with colour, where pixel pairs leave a quarter of each register to alpha.
struct Planes8 {
    Float8 r, g, b, a;
};

/// The 8 pixels at `in`, split into channels.
[[gnu::always_inline]] inline Planes8 loadPlanes8(const float* in)
{
    const Float8 p0 = load8(in), p1 = load8(in + 8), p2 = load8(in + 16), p3 = load8(in + 24);
    const Float8 rg0 = vectorShuffle(p0, p1, Int8{0, 4, 8, 12, 1, 5, 9, 13});
    const Float8 ba0 = vectorShuffle(p0, p1, Int8{2, 6, 10, 14, 3, 7, 11, 15});
    const Float8 rg1 = vectorShuffle(p2, p3, Int8{0, 4, 8, 12, 1, 5, 9, 13});
    const Float8 ba1 = vectorShuffle(p2, p3, Int8{2, 6, 10, 14, 3, 7, 11, 15});
    return {vectorShuffle(rg0, rg1, Int8{0, 1, 2, 3, 8, 9, 10, 11}),
            vectorShuffle(rg0, rg1, Int8{4, 5, 6, 7, 12, 13, 14, 15}),
            vectorShuffle(ba0, ba1, Int8{0, 1, 2, 3, 8, 9, 10, 11}),
            vectorShuffle(ba0, ba1, Int8{4, 5, 6, 7, 12, 13, 14, 15})};
}

/// The channels put back together as 8 pixels at `out`.
[[gnu::always_inline]] inline void storePlanes8(float* out, const Planes8& q)
{
    const Float8 rg0 = vectorShuffle(q.r, q.g, Int8{0, 8, 1, 9, 2, 10, 3, 11});
    const Float8 ba0 = vectorShuffle(q.b, q.a, Int8{0, 8, 1, 9, 2, 10, 3, 11});
    const Float8 rg1 = vectorShuffle(q.r, q.g, Int8{4, 12, 5, 13, 6, 14, 7, 15});
    const Float8 ba1 = vectorShuffle(q.b, q.a, Int8{4, 12, 5, 13, 6, 14, 7, 15});
    store8(out, vectorShuffle(rg0, ba0, Int8{0, 1, 8, 9, 2, 3, 10, 11}));
    store8(out + 8, vectorShuffle(rg0, ba0, Int8{4, 5, 12, 13, 6, 7, 14, 15}));
    store8(out + 16, vectorShuffle(rg1, ba1, Int8{0, 1, 8, 9, 2, 3, 10, 11}));
    store8(out + 24, vectorShuffle(rg1, ba1, Int8{4, 5, 12, 13, 6, 7, 14, 15}));
}

/// Register `j` of 16 pixels (pixels 4j…4j + 3): each one's value of `v` in its colour
/// lanes, of `alpha` in its alpha lane.
template <int j>
[[gnu::always_inline]] inline Float16 spreadPlane(Float16 v, Float16 alpha)
{
    constexpr int k = 4 * j;
    return vectorShuffle(v, alpha,
                             Int16{k, k, k, 16 + k, k + 1, k + 1, k + 1, 17 + k, k + 2, k + 2, k + 2, 18 + k, k + 3,
                                   k + 3, k + 3, 19 + k});
}

/// `group(out, in...)` along a row of n pixels, 16 at a time, each `in` a row of the same
/// length; the last few go through the same code from zero-padded copies.
template <class Group, class... Rows>
inline __attribute__((always_inline)) void forEachSixteenPixels(int n, float* __restrict dst, Group&& group,
                                                                Rows... rows)
{
    int i = 0;
    for (; i + 16 <= n; i += 16)
        group(dst + 4 * i, (rows + 4 * i)...);
    if (i < n)
        detail::groupTail<64>(dst + 4 * i, n - i, group, std::index_sequence_for<Rows...>{}, (rows + 4 * i)...);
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

/// dst = src's colour × each pixel's factor, alpha kept, a register of pixels at a time.
/// One register of factors serves four registers of pixels, each spread by a permute:
/// filling a register from fewer floats than it holds would go through the stack.
template <class V = Float8>
inline __attribute__((always_inline)) void scaleColours(float* __restrict dst, const float* __restrict src,
                                                        const float* __restrict factors, int n)
{
    constexpr int k = Lanes<V>::kPixels;
    constexpr int perLoad = 4 * k;
    const V one = splat<V>(1.f);
    IntOf<V> spread[4];
    for (int j = 0; j < 4; ++j)
        for (int lane = 0; lane < perLoad; ++lane)
            spread[j][lane] = (lane & 3) == 3 ? perLoad : k * j + lane / 4;
    int i = 0;
    for (; i + perLoad <= n; i += perLoad) {
        const V f = load<V>(factors + i);
        for (int j = 0; j < 4; ++j) {
            float* out = dst + 4 * (i + k * j);
            store(out, load<V>(src + 4 * (i + k * j)) * vectorShuffle(f, one, spread[j]));
        }
    }
    for (; i < n; ++i) {
        for (int c = 0; c < 3; ++c)
            dst[4 * i + c] = src[4 * i + c] * factors[i];
        dst[4 * i + 3] = src[4 * i + 3];
    }
}

} // namespace CIEngine

#pragma GCC diagnostic pop
