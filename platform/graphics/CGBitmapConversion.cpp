// oneTBB first: Qt's `emit` keyword macro breaks its headers.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "platform/graphics/CGBitmapFormat.h"
#include "platform/graphics/CGColorSpacePrivate.h"
#include "platform/graphics/CGImage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace {

// Domain of the failures found here, which share code 1 and differ only in their text; an error
// from building the colour converter is passed on with its own domain.
const QString kBitmapErrorDomain = QStringLiteral("CGBitmapErrorDomain");

} // namespace

namespace cgbitmap {

// Reads the flags, checks that the sizes agree with one another, then turns the channel order into
// positions in memory. The result is written only on success, so a caller's Format is left as it
// was after a failure.
bool parse(const CGBitmapLayout& layout, Format* out, QString* reason)
{
    // The reason is optional: with a null pointer a failure is reported by the return value alone.
    const auto fail = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    Format f;
    // The bitmapInfo word carries the alpha kind, the byte order and the float flag side by side,
    // so each is taken out with its own mask.
    const CGImageAlphaInfo alpha = CGImageAlphaInfo(layout.bitmapInfo & kCGBitmapAlphaInfoMask);
    const CGBitmapInfo order = layout.bitmapInfo & kCGBitmapByteOrderMask;
    f.isFloat = (layout.bitmapInfo & kCGBitmapFloatComponents) != 0;
    f.bitsPerComponent = layout.bitsPerComponent;
    // A value past the last known one has to stop here, since the tests below would take it for a
    // layout without an alpha channel.
    if (alpha > kCGImageAlphaOnly)
        return fail(QStringLiteral("unknown alpha info %1").arg(alpha));
    if (order > kCGBitmapByteOrder32Big)
        return fail(QStringLiteral("unknown byte order"));
    // Floats must have 32 bits and integers 8 or 16; these are the three cases that loadComponent
    // and storeComponent tell apart.
    if (f.isFloat ? layout.bitsPerComponent != 32
                  : layout.bitsPerComponent != 8 && layout.bitsPerComponent != 16)
        return fail(QStringLiteral("unsupported component size %1%2")
                        .arg(layout.bitsPerComponent)
                        .arg(f.isFloat ? QStringLiteral(" (float)") : QString()));
    // A mask has no colour, so it needs no colour space. Other layouts take their channel count
    // from the space, such as 1 for grey and 3 for RGB.
    if (alpha == kCGImageAlphaOnly) {
        f.colorComponents = 0;
    } else {
        if (!layout.colorSpace)
            return fail(QStringLiteral("a colour space is needed"));
        f.colorComponents = CGColorSpaceGetNumberOfComponents(layout.colorSpace);
        // Four is the length of Format::colorIndex. A four-component layout is valid here, though
        // CGColorConvertBitmap turns it down later.
        if (f.colorComponents == 0 || f.colorComponents > 4)
            return fail(QStringLiteral("unsupported colour space"));
    }
    const bool first = alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaFirst
        || alpha == kCGImageAlphaNoneSkipFirst;
    const bool last = alpha == kCGImageAlphaPremultipliedLast || alpha == kCGImageAlphaLast
        || alpha == kCGImageAlphaNoneSkipLast;
    const bool skip = alpha == kCGImageAlphaNoneSkipFirst || alpha == kCGImageAlphaNoneSkipLast;
    // A skipped channel takes up room in the pixel without being alpha: RGB with
    // kCGImageAlphaNoneSkipLast has four channels but hasAlpha is false.
    f.hasAlpha = (first || last || alpha == kCGImageAlphaOnly) && !skip;
    f.premultiplied = alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaPremultipliedLast;
    f.channels = f.colorComponents + ((first || last || alpha == kCGImageAlphaOnly) ? 1 : 0);
    const std::size_t bytesPerComponent = layout.bitsPerComponent / 8;
    f.bytesPerPixel = f.channels * bytesPerComponent;
    // The pixel must be exactly the sum of its channels. Three 8-bit channels need 24 bits, and a
    // 32-bit RGB pixel has to declare its fourth byte as alpha or skip.
    if (layout.bitsPerPixel != f.channels * layout.bitsPerComponent)
        return fail(QStringLiteral("%1 bits per pixel do not match %2 channels of %3 bits")
                        .arg(layout.bitsPerPixel)
                        .arg(f.channels)
                        .arg(layout.bitsPerComponent));
    // Later code counts on this: CGColorConvertBitmap divides by the width to choose its grain.
    if (layout.width == 0 || layout.height == 0)
        return fail(QStringLiteral("empty bitmap"));
    // Sizes come from files too: keep every product below overflow.
    if (layout.width > (std::size_t(1) << 20) || layout.height > (std::size_t(1) << 20)
        || layout.bytesPerRow > (std::size_t(1) << 28))
        return fail(QStringLiteral("bitmap of %1 × %2 is too large").arg(layout.width).arg(layout.height));
    // Rows may have padding at the end but must hold their pixels: 100 RGBA pixels of 8 bits need
    // at least 400 bytes.
    if (layout.bytesPerRow < layout.width * f.bytesPerPixel)
        return fail(QStringLiteral("rows of %1 bytes are too short").arg(layout.bytesPerRow));

    bool reversed = false;
    // For 8-bit components the byte order moves whole channels within the pixel; for wider ones
    // the channels stay in place and only the bytes inside a component are swapped.
    if (bytesPerComponent == 1) {
        if (order == kCGBitmapByteOrder32Little) {
            // The reversal is that of a 32-bit word, so it has a meaning only when four one-byte
            // channels fill the word.
            if (f.channels != 4)
                return fail(QStringLiteral("32-bit little-endian order needs 32-bit pixels"));
            reversed = true;
        } else if (order == kCGBitmapByteOrder16Little) {
            return fail(QStringLiteral("16-bit byte order for 8-bit components is not supported"));
        }
    } else if (bytesPerComponent == 2) {
        if (order == kCGBitmapByteOrder32Little || order == kCGBitmapByteOrder32Big)
            return fail(QStringLiteral("32-bit byte order for 16-bit components is not supported"));
        // Without an order flag this stays false, so wide components count as big-endian unless
        // the layout says otherwise.
        f.littleEndian = order == kCGBitmapByteOrder16Little;
    } else {
        if (order == kCGBitmapByteOrder16Little || order == kCGBitmapByteOrder16Big)
            return fail(QStringLiteral("16-bit byte order for 32-bit components is not supported"));
        f.littleEndian = order == kCGBitmapByteOrder32Little;
    }

    // Logical order first, then the memory position.
    std::size_t logical = 0;
    // Example: alpha first with 32-bit little-endian order and RGB gives alpha position 3, red 2,
    // green 1 and blue 0, which is BGRA in memory.
    const auto position = [&](std::size_t k) { return int(reversed ? f.channels - 1 - k : k); };
    if (first) {
        (skip ? f.skipIndex : f.alphaIndex) = position(logical++);
    }
    // A leading alpha or skip has already used logical place 0, so the colours then start at 1; a
    // trailing one is numbered after them.
    for (std::size_t c = 0; c < f.colorComponents; ++c)
        f.colorIndex[c] = position(logical++);
    if (last || alpha == kCGImageAlphaOnly) {
        (skip ? f.skipIndex : f.alphaIndex) = position(logical++);
    }
    *out = f;
    return true;
}

} // namespace cgbitmap

bool CGBitmapLayoutIsValid(const CGBitmapLayout& layout, QString* reason)
{
    // The parsed format is thrown away; only the verdict and the reason count.
    cgbitmap::Format f;
    return cgbitmap::parse(layout, &f, reason);
}

namespace {

using cgbitmap::Format;

// Reads the component starting at `p`. Integers are scaled to 0…1, while floats come through as
// stored and may lie outside that range.
inline float loadComponent(const std::uint8_t* p, const Format& f)
{
    if (f.bitsPerComponent == 8)
        return float(*p) * (1.0f / 255.0f);
    if (f.bitsPerComponent == 16) {
        // Putting the value together from single bytes needs no alignment: 0x34 0x12 in
        // little-endian order gives 0x1234.
        const std::uint16_t v
            = f.littleEndian ? std::uint16_t(p[0] | (p[1] << 8)) : std::uint16_t((p[0] << 8) | p[1]);
        return float(v) * (1.0f / 65535.0f);
    }
    std::uint32_t bits;
    // Copied because `p` need not be aligned for a 32-bit read. The swap below takes the host to
    // be little-endian.
    std::memcpy(&bits, p, 4);
    if (!f.littleEndian)
        bits = __builtin_bswap32(bits);
    return std::bit_cast<float>(bits);
}

// The inverse of loadComponent. Integer formats clamp to 0…1 and round by adding one half before
// truncation, so 0.5 becomes 128 in 8 bits; floats are stored unclamped to keep extended values.
inline void storeComponent(std::uint8_t* p, const Format& f, float v)
{
    if (f.bitsPerComponent == 8) {
        *p = std::uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
    } else if (f.bitsPerComponent == 16) {
        const std::uint16_t q = std::uint16_t(std::clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f);
        if (f.littleEndian) {
            p[0] = std::uint8_t(q);
            p[1] = std::uint8_t(q >> 8);
        } else {
            p[0] = std::uint8_t(q >> 8);
            p[1] = std::uint8_t(q);
        }
    } else {
        std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
        if (!f.littleEndian)
            bits = __builtin_bswap32(bits);
        std::memcpy(p, &bits, 4);
    }
}

/// One row to straight-alpha float RGBA (grey repeated in red, green and blue).
void decodeRow(const std::uint8_t* src, const Format& f, std::size_t count, float* __restrict out)
{
    // Format counts channel positions in components, so this turns them into bytes: index 2 of a
    // 16-bit pixel is byte 4.
    const std::size_t bpc = f.bitsPerComponent / 8;
    // Host-order float RGBA, the engine's own format, is the common case worth a plain loop.
    if (f.isFloat && f.littleEndian && f.channels == 4 && f.colorComponents == 3 && f.colorIndex[0] == 0
        && f.colorIndex[1] == 1 && f.colorIndex[2] == 2) {
        std::memcpy(out, src, count * 16);
        // Without alpha the fourth float just copied is a skip channel, whose content means
        // nothing, so the pixel is made opaque.
        if (f.alphaIndex < 0) {
            for (std::size_t i = 0; i < count; ++i)
                out[4 * i + 3] = 1.0f;
        } else if (f.premultiplied) {
            for (std::size_t i = 0; i < count; ++i) {
                const float a = out[4 * i + 3];
                // Zero alpha gives the factor 0 instead of a division by zero, so fully
                // transparent pixels come out black.
                const float inv = a > 0 ? 1.0f / a : 0.0f;
                out[4 * i] *= inv;
                out[4 * i + 1] *= inv;
                out[4 * i + 2] *= inv;
            }
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = src + i * f.bytesPerPixel;
        float c[3] = { 0, 0, 0 };
        // Zero for an alpha-only source, which leaves the colour black and reads only the alpha
        // below.
        const std::size_t n = std::min<std::size_t>(f.colorComponents, 3);
        for (std::size_t k = 0; k < n; ++k)
            c[k] = loadComponent(p + std::size_t(f.colorIndex[k]) * bpc, f);
        if (f.colorComponents == 1)
            c[1] = c[2] = c[0];
        // A layout without alpha, or with a skip channel, decodes as opaque.
        const float a = f.alphaIndex >= 0 ? loadComponent(p + std::size_t(f.alphaIndex) * bpc, f) : 1.0f;
        if (f.premultiplied) {
            const float inv = a > 0 ? 1.0f / a : 0.0f;
            c[0] *= inv;
            c[1] *= inv;
            c[2] *= inv;
        }
        out[4 * i] = c[0];
        out[4 * i + 1] = c[1];
        out[4 * i + 2] = c[2];
        out[4 * i + 3] = a;
    }
}

/// Straight-alpha float RGBA to one row of the destination format.
void encodeRow(const float* __restrict in, const Format& f, std::size_t count, std::uint8_t* dst)
{
    const std::size_t bpc = f.bitsPerComponent / 8;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* p = dst + i * f.bytesPerPixel;
        const float a = in[4 * i + 3];
        // Premultiplying happens on the encoded colour, after the curve, which mirrors decodeRow
        // dividing before the conversion.
        const float m = f.premultiplied ? a : 1.0f;
        // A grey destination takes the red value alone; the conversion to a grey space has made
        // the three colours equal.
        for (std::size_t k = 0; k < f.colorComponents && k < 3; ++k)
            storeComponent(p + std::size_t(f.colorIndex[k]) * bpc, f, in[4 * i + k] * m);
        if (f.alphaIndex >= 0)
            storeComponent(p + std::size_t(f.alphaIndex) * bpc, f, a);
        // Skip bytes are written as full scale, so they never keep whatever the destination held
        // before.
        if (f.skipIndex >= 0)
            storeComponent(p + std::size_t(f.skipIndex) * bpc, f, 1.0f);
    }
}

/// Linear-to-encoded curve for 8-bit outputs, indexed by the float's bits: 128 linear
/// segments per octave from 2^-24 up, so steep pure-gamma curves near black stay exact.
struct EncodeTable {
    static constexpr std::uint32_t kMinBits = 0x33800000u; // 2^-24
    static constexpr int kShift = 16; // 7 mantissa bits index a segment
    // From 2^-24 to 1 there are 24 octaves of 128 segments, 3072 in all. Entry 3072 stands for
    // 1.0, and one more follows so that an input of exactly 1 still has a right-hand neighbour.
    static constexpr std::size_t kSize = ((0x3F800000u - kMinBits) >> kShift) + 2;
    std::array<float, kSize> table;
    float smallSlope;

    EncodeTable(cgcolor::Curve curve, float gamma)
    {
        // Adding i << kShift to the bits steps through the floats evenly within an octave and
        // crosses into the next one by itself.
        for (std::size_t i = 0; i < kSize; ++i)
            table[i]
                = cgcolor::encode(curve, gamma, std::bit_cast<float>(kMinBits + std::uint32_t(i << kShift)));
        // The slope of the straight line from the origin to the first entry, used for inputs
        // smaller than the table covers.
        smallSlope = table[0] / std::bit_cast<float>(kMinBits);
    }

    float minimum() const { return std::bit_cast<float>(kMinBits); }
};

/// Encodes `count` values through the table, branch-free so that it vectorises.
template <int Unused = 0>
[[gnu::always_inline]] inline void encodeValuesBody(const float* __restrict in, float* __restrict out,
    std::size_t count, const float* __restrict table, float smallSlope, float minimum)
{
    const std::int32_t minBits = std::int32_t(EncodeTable::kMinBits);
    const std::int32_t mask = (1 << EncodeTable::kShift) - 1;
    const float scale = 1.0f / float(1 << EncodeTable::kShift);
    for (std::size_t i = 0; i < count; ++i) {
        const float x = in[i];
        // Limiting to 0…1 here keeps the index below within the table for any input.
        const float v = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; // NaN becomes 0
        const float w = v > minimum ? v : minimum;
        std::int32_t bits;
        std::memcpy(&bits, &w, sizeof bits);
        // Example: 0.5 has the bits 0x3F000000; less minBits that is 0x0B800000, so k is 2944, 23
        // octaves above 2^-24, and t is 0.
        bits -= minBits;
        const std::int32_t k = bits >> EncodeTable::kShift;
        const float t = float(bits & mask) * scale;
        const float lo = table[k];
        const float hi = table[k + 1];
        const float r = lo + (hi - lo) * t;
        // Below the table the curve is taken as its chord from 0; the curves are concave,
        // so the smaller of the two is the right one on either side.
        const float s = v * smallSlope;
        out[i] = s < r ? s : r;
    }
}

// The compiler builds the function once for AVX2 and once for the baseline, and the loader picks
// one. The body is forced inline so that it is compiled with the instruction set of the clone it
// lands in.
__attribute__((target_clones("avx2", "default"))) void encodeValues(const float* __restrict in,
    float* __restrict out, std::size_t count, const float* __restrict table, float smallSlope, float minimum)
{
    encodeValuesBody(in, out, count, table, smallSlope, minimum);
}

/// The same for RGBA rows: the three colours through the table, alpha copied.
__attribute__((target_clones("avx2", "default"))) void encodeColours(const float* __restrict in,
    float* __restrict out, std::size_t count, const float* __restrict table, float smallSlope, float minimum)
{
    // Alpha has no transfer curve, so it must not go through the table.
    for (std::size_t i = 0; i < count; ++i) {
        encodeValuesBody(in + 4 * i, out + 4 * i, 3, table, smallSlope, minimum);
        out[4 * i + 3] = in[4 * i + 3];
    }
}

/// Encoded colour and linear alpha to 4-byte pixels, built as little-endian words so the
/// loop vectorises whatever the channel order (`shift…` are byte positions × 8).
__attribute__((target_clones("avx2", "default"))) void packWords(const float* __restrict encoded,
    const float* __restrict linear, std::uint8_t* __restrict dst, std::size_t count, int shiftR, int shiftG,
    int shiftB, int shiftA, int premultiplied, int hasAlpha)
{
    for (std::size_t i = 0; i < count; ++i) {
        const float x = linear[4 * i + 3];
        // Alpha comes from the unclamped linear row, so it is limited here; the encoded colours
        // are already within 0…1.
        const float a = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
        const float m = (premultiplied ? a : 1.0f) * 255.0f;
        // Goes through a signed integer because AVX2 converts floats to signed integers directly
        // but has no such instruction for unsigned ones. With alpha 0.5, full colour gives 127.5 +
        // 0.5, stored as 128.
        const std::uint32_t r = std::uint32_t(std::int32_t(encoded[4 * i] * m + 0.5f));
        const std::uint32_t g = std::uint32_t(std::int32_t(encoded[4 * i + 1] * m + 0.5f));
        const std::uint32_t b = std::uint32_t(std::int32_t(encoded[4 * i + 2] * m + 0.5f));
        const std::uint32_t av = hasAlpha ? std::uint32_t(std::int32_t(a * 255.0f + 0.5f)) : 255u;
        // On a little-endian host a shift of 16 lands in byte 2, so red shifted by 16 and blue by
        // 0 make a BGRA pixel.
        const std::uint32_t word = (r << shiftR) | (g << shiftG) | (b << shiftB) | (av << shiftA);
        std::memcpy(dst + 4 * i, &word, 4);
    }
}

/// Host-order float RGBA in a linear space to encoded RGBA (alpha straight): unpremultiply
/// and matrix in one pass, the working space's road to 8-bit outputs; the curve follows.
__attribute__((target_clones("avx2", "default"))) void unpremultiplyMultiply(const float* __restrict src,
    float* __restrict out, std::size_t count, const float* __restrict M, int premultiplied)
{
    const float m0 = M[0], m1 = M[1], m2 = M[2], m3 = M[3], m4 = M[4], m5 = M[5], m6 = M[6], m7 = M[7],
                m8 = M[8];
    for (std::size_t i = 0; i < count; ++i) {
        float a = src[4 * i + 3];
        // Both the quotient and the choice below are computed without a branch, so that the loop
        // can be vectorised.
        float inv = a > 0.0f ? 1.0f / a : 0.0f;
        inv = premultiplied ? inv : 1.0f;
        float r = src[4 * i] * inv, g = src[4 * i + 1] * inv, b = src[4 * i + 2] * inv;
        out[4 * i] = m0 * r + m1 * g + m2 * b;
        out[4 * i + 1] = m3 * r + m4 * g + m5 * b;
        out[4 * i + 2] = m6 * r + m7 * g + m8 * b;
        out[4 * i + 3] = a;
    }
}

/// Encoded colour with alpha (from `linear`) into 8-bit pixels.
void packEncoded8(const float* __restrict scratch, const float* __restrict linear, const Format& f,
    std::size_t count, std::uint8_t* __restrict dst)
{
    // For grey the second and third positions are -1, so they may be used only behind the `gray`
    // test below.
    const int c0 = f.colorIndex[0], c1 = f.colorIndex[1], c2 = f.colorIndex[2];
    const int ai = f.alphaIndex, si = f.skipIndex;
    const std::size_t bpp = f.bytesPerPixel;
    if (f.colorComponents == 3 && bpp == 4 && (ai >= 0 || si >= 0)) {
        // Every 32-bit layout of bitmap contexts and pixel buffers.
        const int fourth = ai >= 0 ? ai : si;
        return packWords(scratch, linear, dst, count, 8 * c0, 8 * c1, 8 * c2, 8 * fourth,
            f.premultiplied ? 1 : 0, ai >= 0 ? 1 : 0);
    }
    const bool gray = f.colorComponents == 1;
    // What is left for this loop is RGB without a fourth byte and grey with or without one.
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* p = dst + i * bpp;
        const float a = std::clamp(linear[4 * i + 3], 0.0f, 1.0f);
        const float m = (f.premultiplied ? a : 1.0f) * 255.0f;
        p[c0] = std::uint8_t(scratch[4 * i] * m + 0.5f);
        if (!gray) {
            p[c1] = std::uint8_t(scratch[4 * i + 1] * m + 0.5f);
            p[c2] = std::uint8_t(scratch[4 * i + 2] * m + 0.5f);
        }
        if (ai >= 0)
            p[ai] = std::uint8_t(a * 255.0f + 0.5f);
        if (si >= 0)
            p[si] = 255;
    }
}

void encodeRow8(const float* __restrict linear, const Format& f, std::size_t count,
    std::uint8_t* __restrict dst, const EncodeTable& table, float* __restrict scratch)
{
    // Grey takes the plain loop over four values a pixel. Its alpha is encoded too, which does no
    // harm because packEncoded8 reads alpha from the linear row.
    if (f.colorComponents == 3)
        encodeColours(linear, scratch, count, table.table.data(), table.smallSlope, table.minimum());
    else
        encodeValues(linear, scratch, count * 4, table.table.data(), table.smallSlope, table.minimum());
    packEncoded8(scratch, linear, f, count, dst);
}

bool isHostFloatRGBA(const Format& f)
{
    // The alpha test matters: a skip layout must go through decodeRow, which sets alpha to 1,
    // since the fused path reads the fourth float as alpha.
    return f.isFloat && f.littleEndian && f.channels == 4 && f.colorComponents == 3 && f.colorIndex[0] == 0
        && f.colorIndex[1] == 1 && f.colorIndex[2] == 2 && f.alphaIndex == 3;
}

} // namespace

// Checks both layouts, picks the cheapest route they allow and runs it row by row. Source and
// destination must have the same size and must not overlap, since equal layouts are copied with
// memcpy.
bool CGColorConvertBitmap(const void* source, const CGBitmapLayout& sourceLayout, void* destination,
    const CGBitmapLayout& destinationLayout, NSError* error)
{
    const auto fail = [error](const QString& why) {
        setError(error, NSError::withDescription(kBitmapErrorDomain, 1, why));
        return false;
    };
    Format sf, df;
    QString reason;
    if (!source || !destination)
        return fail(QStringLiteral("missing bitmap memory"));
    if (!cgbitmap::parse(sourceLayout, &sf, &reason))
        return fail(QStringLiteral("source: ") + reason);
    if (!cgbitmap::parse(destinationLayout, &df, &reason))
        return fail(QStringLiteral("destination: ") + reason);
    if (sourceLayout.width != destinationLayout.width || sourceLayout.height != destinationLayout.height)
        return fail(QStringLiteral("source and destination sizes differ"));
    // The working pixel has room for three colours and alpha, so a four-component bitmap cannot
    // pass through it.
    if (sf.colorComponents > 3 || df.colorComponents > 3)
        return fail(QStringLiteral("CMYK bitmaps are not supported"));

    // False when either side is a mask. No converter is then built and only alpha is carried over.
    const bool colour = sf.colorComponents > 0 && df.colorComponents > 0;
    CGColorConverterRef converter;
    if (colour) {
        NSError convError;
        converter = CGColorConverterCreate(
            sourceLayout.colorSpace, destinationLayout.colorSpace, kCGRenderingIntentDefault, &convError);
        if (!converter) {
            setError(error, convError);
            return false;
        }
    }
    const bool identity = !colour || converter->isIdentity();
    // The space, the component size and the flags all agree, so pixels can be copied as bytes. Row
    // lengths may still differ, which is why the copy goes row by row.
    const bool sameLayout = identity && sourceLayout.bitsPerComponent == destinationLayout.bitsPerComponent
        && sourceLayout.bitsPerPixel == destinationLayout.bitsPerPixel
        && sourceLayout.bitmapInfo == destinationLayout.bitmapInfo && colour;

    std::unique_ptr<EncodeTable> table;
    cgcolor::Curve curve = cgcolor::Curve::Linear;
    float gamma = 1;
    bool clamps = true;
    // Only an exact converter can hand over linear values and its curve separately, and only 8-bit
    // output is coarse enough for the interpolated table.
    if (colour && !identity && converter->isExact() && df.bitsPerComponent == 8) {
        // Ask once for the destination curve; the real call happens per row below.
        float probeIn[4] = { 0, 0, 0, 1 }, probeOut[4];
        cgcolor::converterLinearStage(*converter, probeIn, probeOut, 1, false, &curve, &gamma, &clamps);
        table = std::make_unique<EncodeTable>(curve, gamma);
    }
    float matrix[9];
    // With a linear RGB source in the engine's own format there is no source curve, so
    // unpremultiplying and the matrix can be one loop that reads the bitmap directly.
    const bool fused = table && isHostFloatRGBA(sf) && cgcolor::converterLinearMatrix(*converter, matrix);

    const auto* src = static_cast<const std::uint8_t*>(source);
    auto* dst = static_cast<std::uint8_t*>(destination);
    const std::size_t width = sourceLayout.width;
    const std::size_t rowCopy = width * sf.bytesPerPixel;
    // Gives a task about 16384 pixels: 16 rows at a width of 1000, and one row once the width
    // exceeds 16384.
    const std::size_t grain = std::max<std::size_t>(1, 16384 / width);

    const auto convertRows = [&](const tbb::blocked_range<std::size_t>& rows) {
        // 512 pixels: both working rows stay in the first-level cache.
        constexpr std::size_t kChunk = 512;
        alignas(64) float buffer[kChunk * 4];
        alignas(64) float scratch[kChunk * 4];
        for (std::size_t y = rows.begin(); y != rows.end(); ++y) {
            const std::uint8_t* srow = src + y * sourceLayout.bytesPerRow;
            std::uint8_t* drow = dst + y * destinationLayout.bytesPerRow;
            if (sameLayout) {
                // Copies the pixels only; padding at the end of a destination row is left alone.
                std::memcpy(drow, srow, rowCopy);
                continue;
            }
            for (std::size_t x = 0; x < width; x += kChunk) {
                const std::size_t n = std::min(kChunk, width - x);
                float* buf = buffer;
                if (fused) {
                    unpremultiplyMultiply(reinterpret_cast<const float*>(srow) + 4 * x, buf, n, matrix,
                        sf.premultiplied ? 1 : 0);
                    encodeRow8(buf, df, n, drow + x * df.bytesPerPixel, *table, scratch);
                    continue;
                }
                decodeRow(srow + x * sf.bytesPerPixel, sf, n, buf);
                // Colour is cleared because a mask has none to give. A mask turned into an image
                // is black with its alpha, and an image turned into a mask keeps just the alpha.
                if (!colour) {
                    for (std::size_t i = 0; i < n; ++i)
                        buf[4 * i] = buf[4 * i + 1] = buf[4 * i + 2] = 0;
                    encodeRow(buf, df, n, drow + x * df.bytesPerPixel);
                } else if (table) {
                    // Works in place: the buffer receives linear values in the destination's
                    // primaries, and encodeRow8 then applies the curve from the table.
                    cgcolor::converterLinearStage(
                        *converter, buf, buf, n, false, &curve, &gamma, &clamps);
                    encodeRow8(buf, df, n, drow + x * df.bytesPerPixel, *table, scratch);
                } else {
                    // With the same space on both sides only the layout changes, so decoding and
                    // encoding are enough.
                    if (!identity)
                        converter->convertRGBA(buf, buf, n, false);
                    encodeRow(buf, df, n, drow + x * df.bytesPerPixel);
                }
            }
        }
    };
    // A small bitmap (a control's or a histogram's layer) is converted on the calling thread:
    // split up, it would call render threads away from a frame under way for a few rows each.
    constexpr std::size_t kSerialPixels = std::size_t(1) << 16;
    const tbb::blocked_range<std::size_t> all(0, sourceLayout.height, grain);
    // The limit is 65536 pixels, so a bitmap of 256 × 256 still runs on the calling thread.
    if (width * sourceLayout.height <= kSerialPixels)
        convertRows(all);
    else
        tbb::parallel_for(all, convertRows);
    return true;
}
