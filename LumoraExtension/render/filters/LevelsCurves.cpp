#include "LumoraExtension/render/filters/LevelsCurves.h"

#include "platform/coreimage/CIKernel.h"
#include "platform/coreimage/CINode.h"
#include "platform/coreimage/CIPixelPairs.h"
#include "platform/coreimage/CISampler.h"
#include "platform/coreimage/CISignedPower.h"
#include "platform/coreimage/CISamplerView.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/graphics/VectorShuffle.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

const QString kImageIsGammaCorrected = QStringLiteral("imageIsGammaCorrected");
const QString kApplyGammaCorrection = QStringLiteral("applyGammaCorrection");
const QString kOperateOnGray = QStringLiteral("operateOnGray");
const QString kCurveData = QStringLiteral("curveData");
constexpr int kTableEntries = 257;

// v limited to 0..1, NaN read as 0: a NaN position would index outside the table.
inline float unitClamp(float v) { return std::min(std::max(0.f, v), 1.f); }

// Linear interpolation in the table at level v (clamped to 0..1); `channel` picks the float.
// The table is one row, so its entries are read directly: four of these run per pixel, and
// the sampler's general two-dimensional path cost more than the rest of the kernel.
inline float lookUp(const CISamplerView& table, float lastIndex, float v, int channel)
{
    const float position = unitClamp(v) * lastIndex;
    const int i = static_cast<int>(position);
    const float t = position - static_cast<float>(i);
    if (!table.contains(i, 0) || !table.contains(i + 1, 0)) {
        float out[4];
        table.sample(position + 0.5f, 0.5f, out);
        return out[channel];
    }
    const float* entry = table.pixel(i, 0);
    return entry[channel] + (entry[4 + channel] - entry[channel]) * t;
}

inline const float* pixelAt(const CISamplerView& image, int x, int y)
{
    static const float zero[4] = {0.f, 0.f, 0.f, 0.f};
    return image.contains(x, y) ? image.pixel(x, y) : zero;
}

// The same lookup when the whole table is known to be in memory: no bounds checks. The
// last entry is reached with t = 1 from the one before it.
struct DirectTable {
    const float* entries;
    float lastIndex;
    int lastCell;

    float operator()(float v, int channel) const
    {
        const float position = unitClamp(v) * lastIndex;
        const int i = std::min(static_cast<int>(position), lastCell);
        const float t = position - static_cast<float>(i);
        const float* entry = entries + 4 * i;
        return entry[channel] + (entry[4 + channel] - entry[channel]) * t;
    }
};

// One pixel of unpremultiplied colour through the curves: `first` gives each channel's own
// curve (either lookup form, or the folded linear-input table); then the master curve from
// `master` moves the grey level in grey mode, or maps each channel in colour mode when
// `MasterPerChannel` (the folded colour table has it built in already).
template <bool Gray, bool MasterPerChannel, class First, class Master>
inline void curvePixel(const float* __restrict p, float* __restrict out, const First& first, const Master& master)
{
    const float a = p[3];
    if (a <= 0.f) {
        out[0] = out[1] = out[2] = out[3] = 0.f;
        return;
    }
    const float inverse = 1.f / a;
    float r = first(p[0] * inverse, 0);
    float g = first(p[1] * inverse, 1);
    float b = first(p[2] * inverse, 2);
    if (Gray) {
        // The master curve moves the grey level; the shift keeps the channels' spread.
        const float luminance = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        const float shift = master(luminance, 3) - luminance;
        r += shift;
        g += shift;
        b += shift;
    } else if (MasterPerChannel) {
        r = master(r, 3);
        g = master(g, 3);
        b = master(b, 3);
    }
    out[0] = r * a;
    out[1] = g * a;
    out[2] = b * a;
    out[3] = a;
}

// ---- a register of pixels at a time --------------------------------------------------
//
// The rows that are wholly in memory run curvePixel's arithmetic on two pixels a register
// (four on AVX-512 machines): the unpremultiply, clamps, table positions, interpolation and
// premultiply on whole registers, only the table reads lane by lane. Alpha ≤ 0 clears the
// pixel by a mask.

using CIEngine::Float8;
using CIEngine::Float16;
using CIEngine::IntOf;
using CIEngine::BitsOf;

template <class V>
constexpr int kLaneCount = CIEngine::Lanes<V>::kPixels * 4;

// Each lane's channel (0…3).
template <class V>
[[gnu::always_inline]] inline IntOf<V> channelLanes()
{
    IntOf<V> lanes;
    for (int lane = 0; lane < kLaneCount<V>; ++lane)
        lanes[lane] = lane & 3;
    return lanes;
}

// Where each lane reads in a table of four-float entries: the float index of the entry
// below (its channel included) and the fraction of the way to the next.
template <class V>
struct TableLanes {
    IntOf<V> index;
    V t;
};

// DirectTable's positions; `channels` picks each lane's float of an entry.
template <class V>
[[gnu::always_inline]] inline TableLanes<V> directLanes(V v, const DirectTable& look, IntOf<V> channels)
{
    using Int = IntOf<V>;
    const V position = CIEngine::unitClamp(v) * look.lastIndex;
    Int i = __builtin_convertvector(position, Int);
    const Int lastCell = Int{} + look.lastCell;
    i = lastCell < i ? lastCell : i;
    return {4 * i + channels, position - __builtin_convertvector(i, V)};
}

// Each colour lane's entry below and the one above, `Master` taking their master-curve
// float rather than the lane's own channel. Each lane reads its two entries in one 32-byte
// load (the entry and the next lie side by side), blended into place: fewer instructions
// than two reads and two inserts a lane. The alpha lanes are left undefined.
template <bool Master, class V>
[[gnu::always_inline]] inline void entryPairs(const float* entries, IntOf<V> index, V& lo, V& hi)
{
    using CIEngine::Int8;
    constexpr int kPixels = CIEngine::Lanes<V>::kPixels;
    constexpr Int8 first = Master ? Int8{3, 11, 3, 3, 7, 15, 7, 7} : Int8{0, 9, 2, 3, 4, 13, 6, 7};
    constexpr Int8 second = Master ? Int8{0, 1, 11, 3, 4, 5, 15, 7} : Int8{0, 1, 10, 3, 4, 5, 14, 7};
    Float8 pairs[kPixels];
#pragma GCC unroll 4
    for (int p = 0; p < kPixels; ++p) {
        const Float8 r = CIEngine::load8(entries + (index[4 * p] & ~3));
        const Float8 g = CIEngine::load8(entries + (index[4 * p + 1] & ~3));
        const Float8 b = CIEngine::load8(entries + (index[4 * p + 2] & ~3));
        pairs[p] = vectorShuffle(vectorShuffle(r, g, first), b, second);
    }
    if constexpr (kPixels == 2) {
        lo = vectorShuffle(pairs[0], pairs[1], Int8{0, 1, 2, 3, 8, 9, 10, 11});
        hi = vectorShuffle(pairs[0], pairs[1], Int8{4, 5, 6, 7, 12, 13, 14, 15});
    } else {
        const Float16 a = __builtin_shufflevector(pairs[0], pairs[1], 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const Float16 b = __builtin_shufflevector(pairs[2], pairs[3], 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        lo = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
        hi = __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
    }
}

// The colour lanes interpolated in `entries`; the alpha lanes are not to be read.
template <bool Master = false, class V>
[[gnu::always_inline]] inline V interpolate(const float* entries, const TableLanes<V>& l)
{
    V lo, hi;
    entryPairs<Master>(entries, l.index, lo, hi);
    return lo + (hi - lo) * l.t;
}

// Grey mode's master curve: each pixel's grey level moved, its channels shifted alike. The
// grey level is summed in curvePixel's order and spread over its pixel's lanes; one table
// read serves each pixel.
template <class V>
[[gnu::always_inline]] inline V grayShifted(V v, const DirectTable& look)
{
    const V l = (0.2126f * CIEngine::channelOf<0>(v) + 0.7152f * CIEngine::channelOf<1>(v))
                + 0.0722f * CIEngine::channelOf<2>(v);
    const TableLanes<V> lanes = directLanes(l, look, IntOf<V>{} + 3);
    // Each pixel's two entries in one 32-byte load, their master floats spread.
    constexpr int kPixels = CIEngine::Lanes<V>::kPixels;
    Float8 pairs[kPixels];
#pragma GCC unroll 4
    for (int p = 0; p < kPixels; ++p)
        pairs[p] = CIEngine::load8(look.entries + (lanes.index[4 * p] & ~3));
    V lo, hi;
    if constexpr (kPixels == 2) {
        lo = vectorShuffle(pairs[0], pairs[1], CIEngine::Int8{3, 3, 3, 3, 11, 11, 11, 11});
        hi = vectorShuffle(pairs[0], pairs[1], CIEngine::Int8{7, 7, 7, 7, 15, 15, 15, 15});
    } else {
        const Float16 a = __builtin_shufflevector(pairs[0], pairs[1], 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const Float16 b = __builtin_shufflevector(pairs[2], pairs[3], 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        lo = __builtin_shufflevector(a, b, 3, 3, 3, 3, 11, 11, 11, 11, 19, 19, 19, 19, 27, 27, 27, 27);
        hi = __builtin_shufflevector(a, b, 7, 7, 7, 7, 15, 15, 15, 15, 23, 23, 23, 23, 31, 31, 31, 31);
    }
    return v + ((lo + (hi - lo) * lanes.t) - l);
}

// Colour v (alpha lanes unused) premultiplied by the pixels' alpha, which it keeps; a pixel
// whose alpha is ≤ 0 comes out transparent black.
template <class V>
[[gnu::always_inline]] inline void storePremultiplied(float* out, V v, V a)
{
    CIEngine::store(out, CIEngine::zeroWhere<V>(a <= 0.f, CIEngine::withAlpha(v, CIEngine::splat<V>(1.f)) * a));
}

// A row in blocks, each in two passes: the channels' own curves into a small buffer (alpha
// kept there), then the master curve and the premultiply. Shorter chains of dependent
// steps let more pixels run at once than one pass through both table reads would.
constexpr int kRowBlock = 64;

template <class V, class First, class Second>
inline __attribute__((always_inline)) void inTwoPasses(float* __restrict dst, const float* __restrict row, int count,
                                                       const First& first, const Second& second)
{
    alignas(64) float curved[4 * kRowBlock];
    for (int start = 0; start < count; start += kRowBlock) {
        const int m = std::min(kRowBlock, count - start);
        CIEngine::forEachPixelGroup<V>(m, curved, first, row + 4 * start);
        CIEngine::forEachPixelGroup<V>(m, dst + 4 * start, second, static_cast<const float*>(curved));
    }
}

// The master curve on channels already through their own, alpha in its lanes.
template <class V, bool Gray, bool MasterPerChannel>
inline __attribute__((always_inline)) void masterGroup(float* out, const float* in, const DirectTable& look)
{
    V v = CIEngine::load<V>(in);
    const V a = CIEngine::alphas(v);
    if constexpr (Gray)
        v = grayShifted(v, look);
    else if constexpr (MasterPerChannel)
        v = interpolate<true>(look.entries, directLanes(v, look, IntOf<V>{} + 3));
    storePremultiplied(out, v, a);
}

template <class V, bool Gray>
inline __attribute__((always_inline)) void curvesRow(float* __restrict dst, const float* __restrict row, int count,
                                                     const DirectTable& look)
{
    inTwoPasses<V>(
        dst, row, count,
        [&look](float* out, const float* in) __attribute__((always_inline)) {
            const V px = CIEngine::load<V>(in);
            const V v = interpolate(look.entries,
                                    directLanes(px * CIEngine::unpremultipliers(CIEngine::alphas(px)), look, channelLanes<V>()));
            CIEngine::store(out, CIEngine::withAlpha(v, px));
        },
        [&look](float* out, const float* in) __attribute__((always_inline)) { masterGroup<V, Gray, true>(out, in, look); });
}

template <bool Gray>
__attribute__((target("arch=x86-64-v4"))) void curvesRowWide(float* __restrict dst, const float* __restrict row,
                                                             int count, const DirectTable& look)
{
    curvesRow<Float16, Gray>(dst, row, count, look);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void curvesRowGray(float* __restrict dst,
                                                                               const float* __restrict row, int count,
                                                                               const DirectTable& look)
{
    curvesRow<Float8, true>(dst, row, count, look);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void curvesRowColour(float* __restrict dst,
                                                                                 const float* __restrict row,
                                                                                 int count, const DirectTable& look)
{
    curvesRow<Float8, false>(dst, row, count, look);
}

// Curves work on unpremultiplied colour; alpha passes through.
template <bool Gray>
void curvesRoutine(float* __restrict dst, const CISamplerView* __restrict samplers, const float* __restrict params,
                   int count, int x, int y)
{
    const CISamplerView& image = samplers[0];
    const CISamplerView& table = samplers[1];
    const float lastIndex = params[0];
    const int last = static_cast<int>(lastIndex);
    // The usual case: the row and the whole table in memory, read without per-pixel checks.
    if (count > 0 && last >= 1 && table.contains(0, 0) && table.contains(last, 0) && image.contains(x, y)
        && image.contains(x + count - 1, y)) {
        const DirectTable look{table.pixel(0, 0), lastIndex, last - 1};
        if (CIEngine::hasX86V4())
            curvesRowWide<Gray>(dst, image.pixel(x, y), count, look);
        else if constexpr (Gray)
            curvesRowGray(dst, image.pixel(x, y), count, look);
        else
            curvesRowColour(dst, image.pixel(x, y), count, look);
        return;
    }
    const auto look = [&table, lastIndex](float v, int channel) { return lookUp(table, lastIndex, v, channel); };
    for (int i = 0; i < count; ++i)
        curvePixel<Gray, true>(pixelAt(image, x + i, y), dst + 4 * i, look, look);
}

// ---- curves on linear input -------------------------------------------------------------
//
// With gamma correction each channel first goes through x^(1/2.2) and its own curve, which
// depend on that channel alone. So does the whole chain in colour mode, where the master
// curve and the return to linear follow per channel. Those per-channel functions of the
// linear value are tabled once per curve, at points spaced evenly in each octave (read off
// the float's exponent and top mantissa bits), and interpolated linearly: one lookup per
// channel in place of powers and two lookups. Grey mode still applies the master curve to
// the grey level from the plain table; its return to linear follows as a gamma filter.
//
// The sampler holds kFoldEntries folded entries, then the 257-entry table. Entry 0 is the
// value at 0 (also for negatives and NaN); entry 1 + k is at the float whose bits are
// kFoldBase + k·2^kFoldShift, up to 1.0; one copy of the last entry follows, reached with
// t = 0. Values between 0 and 2^-kFoldOctaves are computed.

constexpr int kFoldOctaves = 26;
constexpr int kFoldStepBits = 8; // points per octave: 2^8
constexpr int kFoldShift = 23 - kFoldStepBits;
constexpr std::uint32_t kOneBits = 0x3f800000u;
constexpr std::uint32_t kFoldBase = kOneBits - (std::uint32_t(kFoldOctaves) << 23);
constexpr std::uint32_t kFoldLowBits = kFoldBase - (1u << kFoldShift); // entry 0
constexpr int kFoldEntries = kFoldOctaves * (1 << kFoldStepBits) + 3;

// The per-channel function of linear x in either mode, as the three passes compute it.
template <bool Gray>
inline float unfolded(float x, int channel, const DirectTable& look)
{
    const float level = look(std::pow(std::max(x, 0.f), 1.f / 2.2f), channel);
    if (Gray)
        return level;
    const float master = look(level, 3);
    return std::copysign(std::pow(std::fabs(master), 2.2f), master);
}

template <bool Gray>
struct FoldedTable {
    const float* entries;
    const DirectTable& look;

    float operator()(float v, int channel) const
    {
        // Negative values and NaN read as 0, values above 1 as 1, as the plain lookup does.
        const float clamped = unitClamp(v);
        std::uint32_t bits;
        std::memcpy(&bits, &clamped, sizeof bits);
        // Below the table's range but not 0: rare, and its gamma value may still matter
        // where a curve starts steeply.
        if (bits - 1u < kFoldBase - 1u)
            return unfolded<Gray>(clamped, channel, look);
        const std::uint32_t offset = std::max(bits, kFoldLowBits) - kFoldLowBits;
        const std::uint32_t i = offset >> kFoldShift;
        const float t = static_cast<float>(offset & ((1u << kFoldShift) - 1)) * (1.f / static_cast<float>(1u << kFoldShift));
        const float* entry = entries + 4 * i;
        return entry[channel] + (entry[4 + channel] - entry[channel]) * t;
    }
};

// FoldedTable's lookups for a register of pixels. Values below the table's range take the
// exact path lane by lane, as the single lookup does.
template <class V, bool Gray>
inline __attribute__((always_inline)) V foldedGroup(V v, const FoldedTable<Gray>& fold)
{
    using Bits = BitsOf<V>;
    using Int = IntOf<V>;
    const V clamped = CIEngine::unitClamp(v);
    const Bits bits = Bits(clamped);
    const Bits low = Bits{} + kFoldLowBits;
    const Bits offset = (bits < low ? low : bits) - low;
    const TableLanes<V> lanes{Int(offset >> kFoldShift) * 4 + channelLanes<V>(),
                              __builtin_convertvector(Int(offset & ((1u << kFoldShift) - 1)), V)
                                  * (1.f / static_cast<float>(1u << kFoldShift))};
    V out = interpolate(fold.entries, lanes);
    const Int rare = Int(bits - 1u < Bits{} + (kFoldBase - 1u)) & ~CIEngine::alphaLanes<V>();
    if (CIEngine::anyLane(rare)) [[unlikely]] {
        for (int lane = 0; lane < kLaneCount<V>; ++lane)
            if (rare[lane])
                out[lane] = unfolded<Gray>(clamped[lane], lane & 3, fold.look);
    }
    return out;
}

template <class V, bool Gray>
inline __attribute__((always_inline)) void foldedRow(float* __restrict dst, const float* __restrict row, int count,
                                                     const FoldedTable<Gray>& fold)
{
    // The colour table has the master curve built in: one pass does it all.
    if constexpr (!Gray) {
        CIEngine::forEachPixelGroup<V>(
            count, dst,
            [&fold](float* out, const float* in) __attribute__((always_inline)) {
                const V px = CIEngine::load<V>(in);
                const V a = CIEngine::alphas(px);
                storePremultiplied(out, foldedGroup(px * CIEngine::unpremultipliers(a), fold), a);
            },
            row);
    } else {
        inTwoPasses<V>(
            dst, row, count,
            [&fold](float* out, const float* in) __attribute__((always_inline)) {
                const V px = CIEngine::load<V>(in);
                const V v = foldedGroup(px * CIEngine::unpremultipliers(CIEngine::alphas(px)), fold);
                CIEngine::store(out, CIEngine::withAlpha(v, px));
            },
            [&fold](float* out, const float* in) __attribute__((always_inline)) {
                masterGroup<V, Gray, false>(out, in, fold.look);
            });
    }
}

template <bool Gray>
__attribute__((target("arch=x86-64-v4"))) void foldedRowWide(float* __restrict dst, const float* __restrict row,
                                                             int count, const FoldedTable<Gray>& fold)
{
    foldedRow<Float16, Gray>(dst, row, count, fold);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void foldedRowGray(float* __restrict dst,
                                                                               const float* __restrict row, int count,
                                                                               const FoldedTable<true>& fold)
{
    foldedRow<Float8, true>(dst, row, count, fold);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void foldedRowColour(float* __restrict dst,
                                                                                 const float* __restrict row,
                                                                                 int count,
                                                                                 const FoldedTable<false>& fold)
{
    foldedRow<Float8, false>(dst, row, count, fold);
}

// Grey mode on linear input with its return to linear in the same pass: the master curve's
// shift, then each colour channel to the power 2.2 before the premultiply, the gamma pass's
// series and exact values (lane by lane where the series does not serve) on the colour the
// curves made, which that pass would have read back unpremultiplied.
template <class V>
struct FoldedGrayFirst {
    const FoldedTable<true>& fold;

    [[gnu::always_inline]] void operator()(float* out, const float* in) const
    {
        const V px = CIEngine::load<V>(in);
        (*this)(out, px, CIEngine::unpremultipliers(CIEngine::alphas(px)));
    }
    // With the pixels' unpremultipliers already known.
    [[gnu::always_inline]] void operator()(float* out, V px, V inverse) const
    {
        CIEngine::store(out, CIEngine::withAlpha(foldedGroup(px * inverse, fold), px));
    }
};

template <class V>
struct FoldedGraySecond {
    const FoldedTable<true>& fold;
    const CIEngine::SignedPower& power;

    [[gnu::always_inline]] void operator()(float* out, const float* in) const
    {
        const V px = CIEngine::load<V>(in);
        const V a = CIEngine::alphas(px);
        const V shifted = grayShifted(px, fold.look);
        // Alpha lanes go in as 1, which the series serves without a detour.
        const V colour = CIEngine::alphaLanes<V>() ? CIEngine::splat<V>(1.f) : shifted;
        IntOf<V> rare;
        V linear = power.series(colour, rare);
        if (CIEngine::anyLane(rare)) [[unlikely]] {
            for (int lane = 0; lane < kLaneCount<V>; ++lane)
                if (rare[lane])
                    linear[lane] = power.exact(colour[lane]);
        }
        storePremultiplied(out, linear, a);
    }
};

template <class V>
inline __attribute__((always_inline)) void foldedGrayGammaRow(float* __restrict dst, const float* __restrict row,
                                                              int count, const FoldedTable<true>& fold,
                                                              const CIEngine::SignedPower& power)
{
    inTwoPasses<V>(dst, row, count, FoldedGrayFirst<V>{fold}, FoldedGraySecond<V>{fold, power});
}

// FoldedGraySecond on sixteen pixels as planes: the grey level, the master curve's read and
// the power then serve colour alone, where four-pixel registers spend a quarter of each on
// alpha and spread every pixel's grey level over its lanes. Lane for lane the same steps.
__attribute__((target("arch=x86-64-v4"))) inline void foldedGraySecondPlanes(float* __restrict out,
                                                                            const float* __restrict in,
                                                                            const DirectTable& look,
                                                                            const CIEngine::SignedPower& power)
{
    using Int16 = IntOf<Float16>;
    const CIEngine::Planes16 px = CIEngine::loadPlanes(in);
    const Float16 l = (0.2126f * px.r + 0.7152f * px.g) + 0.0722f * px.b;
    const Float16 position = CIEngine::unitClamp(l) * look.lastIndex;
    Int16 cell = __builtin_convertvector(position, Int16);
    const Int16 lastCell = Int16{} + look.lastCell;
    cell = lastCell < cell ? lastCell : cell;
    const Float16 t = position - __builtin_convertvector(cell, Float16);
    const Int16 index = 4 * cell + 3;
    Float16 lo, hi;
#pragma GCC unroll 16
    for (int lane = 0; lane < 16; ++lane) {
        lo[lane] = look.entries[index[lane]];
        hi[lane] = look.entries[index[lane] + 4];
    }
    const Float16 shift = (lo + (hi - lo) * t) - l;
    const auto powered = [&power](Float16 colour) __attribute__((always_inline)) {
        Int16 rare;
        Float16 linear = power.series(colour, rare);
        if (CIEngine::anyLane(rare)) [[unlikely]] {
            for (int lane = 0; lane < 16; ++lane)
                if (rare[lane])
                    linear[lane] = power.exact(colour[lane]);
        }
        return linear;
    };
    // Premultiplied as storePremultiplied does: alpha kept, transparent black where it is
    // not positive.
    const Int16 clear = px.a <= 0.f;
    CIEngine::storePlanes(out, {CIEngine::zeroWhere<Float16>(clear, powered(px.r + shift) * px.a),
                                CIEngine::zeroWhere<Float16>(clear, powered(px.g + shift) * px.a),
                                CIEngine::zeroWhere<Float16>(clear, powered(px.b + shift) * px.a),
                                CIEngine::zeroWhere<Float16>(clear, CIEngine::splat<Float16>(1.f) * px.a)});
}

// The wide form: the first pass takes one division for sixteen pixels' unpremultipliers,
// and the second runs on planes, the last few pixels of a block as pixel registers.
__attribute__((target("arch=x86-64-v4"))) void foldedGrayGammaRowWide(float* __restrict dst,
                                                                      const float* __restrict row, int count,
                                                                      const FoldedTable<true>& fold,
                                                                      const CIEngine::SignedPower& power)
{
    alignas(64) float curved[4 * kRowBlock];
    for (int start = 0; start < count; start += kRowBlock) {
        const int m = std::min(kRowBlock, count - start);
        CIEngine::forEachPixelGroupUnpremultiplied<Float16>(m, curved, row + 4 * start, FoldedGrayFirst<Float16>{fold});
        float* out = dst + 4 * start;
        int i = 0;
        for (; i + 16 <= m; i += 16)
            foldedGraySecondPlanes(out + 4 * i, curved + 4 * i, fold.look, power);
        if (i < m)
            CIEngine::forEachPixelGroup<Float16>(m - i, out + 4 * i, FoldedGraySecond<Float16>{fold, power},
                                                 static_cast<const float*>(curved + 4 * i));
    }
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void
foldedGrayGammaRowNarrow(float* __restrict dst, const float* __restrict row, int count, const FoldedTable<true>& fold,
                         const CIEngine::SignedPower& power)
{
    foldedGrayGammaRow<Float8>(dst, row, count, fold, power);
}

template <bool Gray>
void foldedCurvesRoutine(float* __restrict dst, const CISamplerView* __restrict samplers,
                         const float* __restrict params, int count, int x, int y)
{
    const CISamplerView& image = samplers[0];
    const CISamplerView& table = samplers[1];
    const int last = static_cast<int>(params[0]);
    if (count <= 0)
        return;
    // The table is the whole of its image, which the region of interest asks for; without
    // it there is nothing sound to answer but transparent black.
    if (last < 1 || !table.contains(0, 0) || !table.contains(kFoldEntries + last, 0)) {
        std::fill(dst, dst + 4 * static_cast<std::ptrdiff_t>(count), 0.f);
        return;
    }
    const DirectTable look{table.pixel(kFoldEntries, 0), params[0], last - 1};
    const FoldedTable<Gray> fold{table.pixel(0, 0), look};
    if (image.contains(x, y) && image.contains(x + count - 1, y)) {
        if (CIEngine::hasX86V4())
            foldedRowWide<Gray>(dst, image.pixel(x, y), count, fold);
        else if constexpr (Gray)
            foldedRowGray(dst, image.pixel(x, y), count, fold);
        else
            foldedRowColour(dst, image.pixel(x, y), count, fold);
        return;
    }
    for (int i = 0; i < count; ++i)
        curvePixel<Gray, false>(pixelAt(image, x + i, y), dst + 4 * i, fold, look);
}

// The same kernels as pixel routines, the table carried in the parameter block after the
// last index (padded to a whole entry): the engine then runs the curves inside the pass of
// the pixel filters around them, instead of making a block of their input and another of
// their output for a kernel with samplers. Rows always lie wholly inside the input here.
constexpr int kTableOffset = 4;

template <bool Gray>
void curvesPixelRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict params,
                        int count, int, int)
{
    if (count <= 0)
        return;
    const int last = static_cast<int>(params[0]);
    const DirectTable look{params + kTableOffset, params[0], last - 1};
    if (CIEngine::hasX86V4())
        curvesRowWide<Gray>(dst, src[0], count, look);
    else if constexpr (Gray)
        curvesRowGray(dst, src[0], count, look);
    else
        curvesRowColour(dst, src[0], count, look);
}

template <bool Gray>
void foldedCurvesPixelRoutine(float* __restrict dst, const float* const* __restrict src,
                              const float* __restrict params, int count, int, int)
{
    if (count <= 0)
        return;
    const int last = static_cast<int>(params[0]);
    const DirectTable look{params + kTableOffset + 4 * kFoldEntries, params[0], last - 1};
    const FoldedTable<Gray> fold{params + kTableOffset, look};
    if (CIEngine::hasX86V4())
        foldedRowWide<Gray>(dst, src[0], count, fold);
    else if constexpr (Gray)
        foldedRowGray(dst, src[0], count, fold);
    else
        foldedRowColour(dst, src[0], count, fold);
}

// foldedGrayGammaRow on eight pixels at a time as planes, for AVX2 machines: the colour
// arithmetic then fills every lane, where pixel pairs leave a quarter of each register to
// alpha, and a division serves eight pixels. Every value takes the same steps as in the
// paired form, lane for lane.
namespace planar {

using CIEngine::Int8;
using UInt8 = BitsOf<Float8>;

// foldedGroup on one channel's plane.
[[gnu::always_inline]] inline Float8 folded(Float8 v, int channel, const FoldedTable<true>& fold)
{
    const Float8 clamped = CIEngine::unitClamp(v);
    const UInt8 bits = UInt8(clamped);
    const UInt8 low = UInt8{} + kFoldLowBits;
    const UInt8 offset = (bits < low ? low : bits) - low;
    const Int8 index = Int8(offset >> kFoldShift) * 4 + channel;
    const Float8 t = __builtin_convertvector(Int8(offset & ((1u << kFoldShift) - 1)), Float8)
        * (1.f / static_cast<float>(1u << kFoldShift));
    Float8 lo, hi;
#pragma GCC unroll 8
    for (int lane = 0; lane < 8; ++lane) {
        lo[lane] = fold.entries[index[lane]];
        hi[lane] = fold.entries[index[lane] + 4];
    }
    Float8 out = lo + (hi - lo) * t;
    const Int8 rare = Int8(bits - 1u < UInt8{} + (kFoldBase - 1u));
    if (CIEngine::anyLane(rare)) [[unlikely]] {
        for (int lane = 0; lane < 8; ++lane)
            if (rare[lane])
                out[lane] = unfolded<true>(clamped[lane], channel, fold.look);
    }
    return out;
}

// The power of one colour plane, lane by lane exactly where the series does not serve.
[[gnu::always_inline]] inline Float8 powered(Float8 colour, const CIEngine::SignedPower& power)
{
    Int8 rare;
    Float8 linear = power.series(colour, rare);
    if (CIEngine::anyLane(rare)) [[unlikely]] {
        for (int lane = 0; lane < 8; ++lane)
            if (rare[lane])
                linear[lane] = power.exact(colour[lane]);
    }
    return linear;
}

__attribute__((target("arch=x86-64-v3"))) void foldedGrayGammaRow(float* __restrict dst, const float* __restrict row,
                                                                  int count, const FoldedTable<true>& fold,
                                                                  const CIEngine::SignedPower& power)
{
    const DirectTable& look = fold.look;
    for (int i = 0; i + 8 <= count; i += 8) {
        const CIEngine::Planes8 px = CIEngine::loadPlanes8(row + 4 * i);
        const Float8 inverse = CIEngine::unpremultipliers(px.a);
        const Float8 r = folded(px.r * inverse, 0, fold);
        const Float8 g = folded(px.g * inverse, 1, fold);
        const Float8 b = folded(px.b * inverse, 2, fold);
        // The grey level in grayShifted's order, moved by the master curve.
        const Float8 l = (0.2126f * r + 0.7152f * g) + 0.0722f * b;
        const Float8 position = CIEngine::unitClamp(l) * look.lastIndex;
        Int8 cell = __builtin_convertvector(position, Int8);
        const Int8 lastCell = Int8{} + look.lastCell;
        cell = lastCell < cell ? lastCell : cell;
        const Float8 t = position - __builtin_convertvector(cell, Float8);
        const Int8 index = 4 * cell + 3;
        Float8 lo, hi;
#pragma GCC unroll 8
        for (int lane = 0; lane < 8; ++lane) {
            lo[lane] = look.entries[index[lane]];
            hi[lane] = look.entries[index[lane] + 4];
        }
        const Float8 shift = (lo + (hi - lo) * t) - l;
        // Premultiplied as storePremultiplied does: alpha kept, transparent black where it
        // is not positive.
        const Int8 clear = px.a <= 0.f;
        const Float8 one = CIEngine::splat8(1.f) * px.a;
        CIEngine::storePlanes8(dst + 4 * i, {CIEngine::zeroWhere<Float8>(clear, powered(r + shift, power) * px.a),
                                             CIEngine::zeroWhere<Float8>(clear, powered(g + shift, power) * px.a),
                                             CIEngine::zeroWhere<Float8>(clear, powered(b + shift, power) * px.a),
                                             CIEngine::zeroWhere<Float8>(clear, one)});
    }
}

const bool kHasAVX2 = [] {
    __builtin_cpu_init(); // static initialisers may run before the library's own
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
}();

} // namespace planar

// foldedCurvesPixelRoutine<true> followed by the gamma 2.2 back to linear; the power is
// the parameter block's second float.
void foldedGrayGammaPixelRoutine(float* __restrict dst, const float* const* __restrict src,
                                 const float* __restrict params, int count, int, int)
{
    if (count <= 0)
        return;
    const int last = static_cast<int>(params[0]);
    const DirectTable look{params + kTableOffset + 4 * kFoldEntries, params[0], last - 1};
    const FoldedTable<true> fold{params + kTableOffset, look};
    const CIEngine::SignedPower power(params[1]);
    if (CIEngine::hasX86V4()) {
        foldedGrayGammaRowWide(dst, src[0], count, fold, power);
        return;
    }
    if (!planar::kHasAVX2) {
        foldedGrayGammaRowNarrow(dst, src[0], count, fold, power);
        return;
    }
    const int whole = count & ~7;
    planar::foldedGrayGammaRow(dst, src[0], whole, fold, power);
    if (whole < count) {
        // The last pixels padded to eight with transparent ones, which come out as zeros.
        const std::size_t bytes = sizeof(float) * 4 * static_cast<std::size_t>(count - whole);
        alignas(32) float in[32] = {}, out[32];
        std::memcpy(in, src[0] + 4 * whole, bytes);
        planar::foldedGrayGammaRow(out, in, 8, fold, power);
        std::memcpy(dst + 4 * whole, out, bytes);
    }
}

// The folded entries followed by the plain table, for the 257-entry `curve`.
QByteArray foldedTableData(const QByteArray& curve, bool gray)
{
    const int entries = kFoldEntries + kTableEntries;
    QByteArray data(entries * 16, Qt::Uninitialized);
    auto* out = reinterpret_cast<float*>(data.data());
    const auto* plain = reinterpret_cast<const float*>(curve.constData());
    std::memcpy(out + 4 * kFoldEntries, plain, static_cast<std::size_t>(kTableEntries) * 16);
    const DirectTable look{plain, static_cast<float>(kTableEntries - 1), kTableEntries - 2};
    // unfolded() per channel, its first power (the same for the three) taken once: a
    // curve's drag makes a new table every frame.
    const auto fill = [&](float* entry, float linear) {
        const float encoded = std::pow(std::max(linear, 0.f), 1.f / 2.2f);
        for (int c = 0; c < 3; ++c) {
            const float level = look(encoded, c);
            if (gray) {
                entry[c] = level;
            } else {
                const float master = look(level, 3);
                entry[c] = std::copysign(std::pow(std::fabs(master), 2.2f), master);
            }
        }
        entry[3] = 0.f;
    };
    fill(out, 0.f);
    for (int k = 0; k < kFoldEntries - 2; ++k) {
        const std::uint32_t bits = kFoldBase + (static_cast<std::uint32_t>(k) << kFoldShift);
        float linear;
        std::memcpy(&linear, &bits, sizeof linear);
        fill(out + 4 * (k + 1), linear);
    }
    std::memcpy(out + 4 * (kFoldEntries - 1), out + 4 * (kFoldEntries - 2), 16);
    // A steep curve (tight black and white points) bends between the table's points, which
    // interpolation would round off: checked at and between the curve's own points, such a
    // curve keeps the exact passes.
    constexpr float kTolerance = 2e-4f;
    const auto check = [&](const auto& fold, auto exact) {
        for (int m = 0; m <= 4 * (kTableEntries - 1); ++m) {
            const float linear = std::pow(static_cast<float>(m) / (4.f * (kTableEntries - 1)), 2.2f);
            for (int c = 0; c < 3; ++c) {
                const float want = exact(linear, c);
                if (!(std::fabs(fold(linear, c) - want) <= kTolerance * std::max(1.f, std::fabs(want))))
                    return false;
            }
        }
        return true;
    };
    const bool close = gray ? check(FoldedTable<true>{out, look}, [&](float x, int c) { return unfolded<true>(x, c, look); })
                            : check(FoldedTable<false>{out, look}, [&](float x, int c) { return unfolded<false>(x, c, look); });
    return close ? data : QByteArray();
}

/// The folded table for a curve (empty when the curve cannot be folded), kept for the last
/// curve asked: between renders the same curve comes back while other sliders move.
QByteArray cachedFoldedTableData(const QByteArray& curve, bool gray)
{
    static std::mutex mutex;
    static QByteArray lastCurve, lastTable;
    static bool lastGray = false, haveLast = false;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!haveLast || lastGray != gray || lastCurve != curve) {
        lastTable = foldedTableData(curve, gray);
        lastCurve = curve;
        lastGray = gray;
        haveLast = true;
    }
    return lastTable;
}

} // namespace

LM_REGISTER_GENERAL_KERNEL("kernel vec4 lmCurvesGray(sampler image, sampler curve, float lastIndex)",
                           curvesRoutine<true>)
LM_REGISTER_GENERAL_KERNEL("kernel vec4 lmCurvesColor(sampler image, sampler curve, float lastIndex)",
                           curvesRoutine<false>)
LM_REGISTER_GENERAL_KERNEL("kernel vec4 lmCurvesGrayOfLinear(sampler image, sampler curve, float lastIndex)",
                           foldedCurvesRoutine<true>)
LM_REGISTER_GENERAL_KERNEL("kernel vec4 lmCurvesColorOfLinear(sampler image, sampler curve, float lastIndex)",
                           foldedCurvesRoutine<false>)

namespace {

const QList<CIKernelPtr>& curvesKernels()
{
    // Read once: after a failure no kernel exists for the rest of the process.
    static const QList<CIKernelPtr> kernels = [] {
        QFile file(QDir(NSBundle::mainBundle().resourcePath()).filePath(QStringLiteral("CurvesFilter.txt")));
        if (!file.open(QIODevice::ReadOnly)) {
            NSLog(QStringLiteral("error loading Curves filter = %1").arg(file.errorString()));
            return QList<CIKernelPtr>();
        }
        return CIKernel::kernelsWithString(QString::fromUtf8(file.readAll()));
    }();
    return kernels;
}

} // namespace

LM_REGISTER_CIFILTER(Curves)
LM_REGISTER_CIFILTER(Levels)

// The entries above run with this object file; calling this makes sure it is linked.
void registerLevelsCurvesFilters() {}

QList<CIFilterInput> LevelsCurves::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {kImageIsGammaCorrected, CIInputType::Number},
            {kApplyGammaCorrection, CIInputType::Number},
            {kOperateOnGray, CIInputType::Number},
            {kCurveData, CIInputType::Data}};
}

void LevelsCurves::setImageIsGammaCorrected(bool flag) { setValue(flag, kImageIsGammaCorrected); }
void LevelsCurves::setApplyGammaCorrection(bool flag) { setValue(flag, kApplyGammaCorrection); }
bool LevelsCurves::applyGammaCorrection() const { return numberValue(kApplyGammaCorrection) != 0.0; }
void LevelsCurves::setOperateOnGray(bool flag) { setValue(flag, kOperateOnGray); }
bool LevelsCurves::operateOnGray() const { return numberValue(kOperateOnGray) != 0.0; }
void LevelsCurves::setCurveData(const QByteArray& data) { setValue(data.isEmpty() ? QVariant() : QVariant(data), kCurveData); }
QByteArray LevelsCurves::curveData() const { return dataValue(kCurveData); }

CIImagePtr LevelsCurves::outputImage()
{
    const CIImagePtr input = imageValue(kCIInputImageKey);
    m_savedInputImage = input;
    const QByteArray table = curveData();
    if (!input || table.isEmpty())
        return input;
    if (table.size() != kTableEntries * 4 * static_cast<qsizetype>(sizeof(float))) {
        NSLog(QStringLiteral("%1: curve data of %2 bytes is not a 257-entry table").arg(className()).arg(table.size()));
        return nullptr;
    }
    const QList<CIKernelPtr>& kernels = curvesKernels();
    const qsizetype index = operateOnGray() ? 0 : 1;
    const CIKernelPtr kernel = index < kernels.size() ? kernels[index] : nullptr;
    if (!kernel)
        return nullptr;

    const bool gamma = applyGammaCorrection();
    const bool gray = operateOnGray();
    CIImagePtr working = input;
    if (gamma)
        working = input->imageByApplyingFilter(QStringLiteral("CIGammaAdjust"),
                                               {{QStringLiteral("inputPower"), 1.0 / 2.2}});
    if (!working)
        return nullptr;
    // A fresh gamma node over the input is folded into the table. Otherwise the gamma filter
    // merged with the input's own gamma (a RAW chain's 2.2 cancels it): the plain table
    // then reads that cheaper image.
    const bool fold = gamma && working->node() && working->node()->inputs().size() == 1
                      && working->node()->inputs()[0] == input->node();
    CIKernelPtr foldedKernel;
    if (fold) {
        static const CIKernelPtr grayOfLinear = CIKernel::kernelWithName(QStringLiteral("lmCurvesGrayOfLinear"));
        static const CIKernelPtr colorOfLinear = CIKernel::kernelWithName(QStringLiteral("lmCurvesColorOfLinear"));
        foldedKernel = gray ? grayOfLinear : colorOfLinear;
    }
    const QByteArray folded = foldedKernel ? cachedFoldedTableData(table, gray) : QByteArray();
    if (folded.isEmpty())
        foldedKernel = nullptr;
    const QByteArray tableData = foldedKernel ? folded : table;
    const CIImagePtr source = foldedKernel ? input : working;
    CIImagePtr result;
    if (source->node() && !CGRectIsNull(source->extent()) && !CGRectIsEmpty(source->extent())) {
        std::vector<float> params(kTableOffset + static_cast<std::size_t>(tableData.size()) / sizeof(float));
        params[0] = static_cast<float>(kTableEntries - 1);
        std::memcpy(params.data() + kTableOffset, tableData.constData(), static_cast<std::size_t>(tableData.size()));
        // Grey mode's return to linear runs in the curves' own pass.
        const bool withGamma = foldedKernel && gray && gamma;
        params[1] = withGamma ? 2.2f : 1.f;
        const CIColorKernelRoutine routine = withGamma ? foldedGrayGammaPixelRoutine
            : foldedKernel ? (gray ? foldedCurvesPixelRoutine<true> : foldedCurvesPixelRoutine<false>)
                           : (gray ? curvesPixelRoutine<true> : curvesPixelRoutine<false>);
        result = CIImage::imageWithNode(std::make_shared<CIEngine::PixelNode>(
            source->extent(), std::vector<CIEngine::NodePtr>{source->node()}, routine, std::move(params)));
        if (withGamma)
            return result;
    } else {
        const int entries = foldedKernel ? kFoldEntries + kTableEntries : kTableEntries;
        const CIImagePtr tableImage = CIImage::imageWithBitmapData(tableData, static_cast<std::size_t>(entries) * 16,
                                                                   CGSizeMake(entries, 1), kCIFormatRGBAf,
                                                                   CGColorSpaceRef());
        if (!tableImage)
            return nullptr;
        const CISamplerPtr sampler =
            CISampler::samplerWithImage(tableImage, {{kCISamplerFilterMode, kCISamplerFilterLinear}});
        const CGRect tableExtent = tableImage->extent();
        result = (foldedKernel ? foldedKernel : kernel)
                     ->applyWithExtent(source->extent(),
                                       [tableExtent](int index, CGRect rect) {
                                           return index == 0 ? rect : tableExtent;
                                       },
                                       {variantFromObject(source), variantFromObject(sampler),
                                        static_cast<double>(kTableEntries - 1)});
    }
    // Colour mode's folded table already ends in linear values.
    if (!result || !gamma || (foldedKernel && !gray))
        return result;
    return result->imageByApplyingFilter(QStringLiteral("CIGammaAdjust"), {{QStringLiteral("inputPower"), 2.2}});
}
