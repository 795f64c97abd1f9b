/*
 * Converts rows of stored pixels to premultiplied RGBA floats in a linear working space and back.
 * The reader and writer constructors choose how colours travel (untouched, by lookup table and 3×3
 * matrix, or through a general converter), and the row methods follow that choice. The reader's
 * output, four floats a pixel, is what the writer takes, so convertRow can chain them through a
 * short stack row. Vector loops for opaque half-float sources bypass that row but use the same
 * tables and order of operations. Decoded half-float tables are shared between readers under a
 * mutex.
 */
#include "platform/coreimage/CIPixelTransfer.h"

#include "platform/coreimage/CIEngine.h"
#include "platform/foundation/NSLog.h"
#include "platform/graphics/CGBitmapFormat.h"

#include <QtEndian>
#include <qfloat16.h>

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

std::size_t CIFormatBytesPerPixel(CIFormat format)
{
    switch (format) {
    case kCIFormatRGBA8:
    case kCIFormatBGRA8:
    case kCIFormatARGB8:
    case kCIFormatABGR8:
        return 4;
    case kCIFormatRGBA16:
    case kCIFormatRGBAh:
        return 8;
    case kCIFormatRGBAf:
        return 16;
    }
    // Reached for a value that is none of the enumerators. The result is then 0, so a caller that
    // divides by it or sizes a buffer with it has to rule that out first.
    return 0;
}

// Takes a plain int so that a raw value can be tested before it is cast. The range test holds only
// while kCIFormatRGBA8 is the lowest enumerator, kCIFormatRGBAf the highest, and the numbers
// between them are all formats.
bool CIFormatIsValid(int format) { return format >= kCIFormatRGBA8 && format <= kCIFormatRGBAf; }

namespace CIEngine {

// Starts from a default PixelLayout and sets just what differs from it. The RGBA8 case changes
// nothing, so the defaults must go on describing 8-bit RGBA; changing them would change the other
// cases too.
PixelLayout pixelLayoutForFormat(CIFormat format)
{
    PixelLayout l;
    switch (format) {
    case kCIFormatRGBA8:
        break;
    case kCIFormatBGRA8:
        // Blue sits in byte 0 and red in byte 2. Green keeps its default place in the middle and
        // alpha stays last, so two indices are enough.
        l.colorIndex[0] = 2;
        l.colorIndex[2] = 0;
        break;
    case kCIFormatARGB8:
        // Alpha comes first in memory and pushes each colour up by one byte.
        l.colorIndex[0] = 1;
        l.colorIndex[1] = 2;
        l.colorIndex[2] = 3;
        l.alphaIndex = 0;
        break;
    case kCIFormatABGR8:
        l.colorIndex[0] = 3;
        l.colorIndex[1] = 2;
        l.colorIndex[2] = 1;
        l.alphaIndex = 0;
        break;
    case kCIFormatRGBA16:
        l.type = PixelLayout::UInt16;
        break;
    case kCIFormatRGBAh:
        l.type = PixelLayout::Half;
        break;
    case kCIFormatRGBAf:
        l.type = PixelLayout::Float;
        break;
    }
    return l;
}

// Writes *out only on success, so on failure the caller's layout is as it was. The reason may be
// null.
bool pixelLayoutForBitmap(const CGBitmapLayout& layout, PixelLayout* out, QString* reason)
{
    cgbitmap::Format f;
    if (!cgbitmap::parse(layout, &f, reason))
        return false;
    // colorIndex has three slots and the row loops handle either one grey value or three colours,
    // so a bitmap with four colour components, such as CMYK, has no way through them.
    if (f.colorComponents != 1 && f.colorComponents != 3) {
        if (reason)
            *reason = QStringLiteral("only grey and RGB bitmaps can be read");
        return false;
    }
    PixelLayout l;
    // Float is tested before the width, so the 16-bit test only has to sort integer components.
    l.type = f.isFloat ? PixelLayout::Float : f.bitsPerComponent == 16 ? PixelLayout::UInt16 : PixelLayout::UInt8;
    l.channels = static_cast<int>(f.channels);
    l.colorComponents = static_cast<int>(f.colorComponents);
    // A grey bitmap repeats its single index in all three slots, so code that reads three
    // components finds the grey value in each of them instead of a stale index.
    for (int i = 0; i < 3; ++i)
        l.colorIndex[i] = f.colorIndex[i < l.colorComponents ? i : 0];
    // -1 marks a layout without alpha. The row loops test for alphaIndex >= 0 and take the pixel
    // as opaque otherwise.
    l.alphaIndex = f.hasAlpha ? f.alphaIndex : -1;
    l.premultiplied = f.premultiplied;
    const bool hostLittle = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    // One-byte components have no byte order. Wider ones are swapped only when the stored order
    // differs from the host's: a big-endian 16-bit bitmap on a little-endian machine compares
    // false with true and is swapped.
    l.swapBytes = l.type != PixelLayout::UInt8 && f.littleEndian != hostLittle;
    *out = l;
    return true;
}

const CGColorSpaceRef& workingColorSpace()
{
    // Made on the first call and kept for the life of the process. Initialisation of a function
    // static is thread-safe, so readers and writers may be constructed on several threads at once.
    static const CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceExtendedLinearSRGB);
    return space;
}

namespace {

// Integer types come back scaled to 0…1, while half and float values keep whatever range they were
// stored with. The address may have any alignment, which is why the wider types are copied out
// with memcpy and not read through a cast pointer.
inline float loadComponent(const std::uint8_t* p, PixelLayout::Type type, bool swap)
{
    switch (type) {
    case PixelLayout::UInt8:
        // A stored 51 becomes 0.2 and a stored 255 becomes 1.
        return *p * (1.f / 255.f);
    case PixelLayout::UInt16: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        if (swap)
            v = qbswap(v);
        return v * (1.f / 65535.f);
    }
    case PixelLayout::Half: {
        // The half stays an integer until its bytes are in host order. Its sign, exponent and
        // mantissa mean nothing before that, so the swap has to precede the conversion.
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        if (swap)
            v = qbswap(v);
        float f;
        qFloatFromFloat16(&f, reinterpret_cast<const qfloat16*>(&v), 1);
        return f;
    }
    case PixelLayout::Float: {
        // Swapped as an integer, since a byte-reversed float can be a signalling NaN pattern,
        // which passing through a float register may alter.
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        if (swap)
            v = qbswap(v);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    }
    return 0.f;
}

// Gives the raw stored value, which indexes the reader's table directly. Meant for the two integer
// types: anything that is not UInt8 is read as two bytes. Table mode is set for integer layouts
// alone, so its loops keep to this.
inline unsigned loadInteger(const std::uint8_t* p, PixelLayout::Type type, bool swap)
{
    if (type == PixelLayout::UInt8)
        return *p;
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return swap ? qbswap(v) : v;
}

// The reverse of loadComponent. Integer types are clamped and rounded to the nearest step, while
// half and float are stored as they come, so that values below 0 or above 1 survive. The swap
// comes last, on the finished bits.
inline void storeComponent(std::uint8_t* p, float value, PixelLayout::Type type, bool swap)
{
    switch (type) {
    case PixelLayout::UInt8: {
        // Without the clamp a value of 1.2 would give 306.5, which does not fit a byte. With it,
        // 0.5 gives 127.5 + 0.5 and is stored as 128.
        const float c = std::clamp(value, 0.f, 1.f);
        *p = static_cast<std::uint8_t>(c * 255.f + 0.5f);
        return;
    }
    case PixelLayout::UInt16: {
        const float c = std::clamp(value, 0.f, 1.f);
        std::uint16_t v = static_cast<std::uint16_t>(c * 65535.f + 0.5f);
        if (swap)
            v = qbswap(v);
        std::memcpy(p, &v, 2);
        return;
    }
    case PixelLayout::Half: {
        std::uint16_t v;
        qFloatToFloat16(reinterpret_cast<qfloat16*>(&v), &value, 1);
        if (swap)
            v = qbswap(v);
        std::memcpy(p, &v, 2);
        return;
    }
    case PixelLayout::Float: {
        std::uint32_t v;
        std::memcpy(&v, &value, 4);
        if (swap)
            v = qbswap(v);
        std::memcpy(p, &v, 4);
        return;
    }
    }
}

/// The 3×3 matrix (row-major) of a converter between two linear spaces, from the images
/// of the unit colours; false when the converter clamps them.
bool linearMatrix(const CGColorConverterRef& converter, float m[9])
{
    // Three opaque RGBA pixels: pure red, pure green and pure blue.
    float basis[12] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
    converter->convertRGBA(basis, basis, 3, false);
    // A matrix times a unit vector is one of its columns, so the converted red fills m[0], m[3]
    // and m[6], green the next column and blue the last.
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            m[row * 3 + column] = basis[column * 4 + row];
    return true;
}

/// A per-channel converter's curve at each of `values`, read off grey pixels.
std::vector<float> curveAt(const CGColorConverterRef& curve, const std::vector<float>& values)
{
    std::vector<float> grey(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The same value goes into all three channels, with alpha 1 so that it does not scale the
        // result.
        grey[i * 4] = grey[i * 4 + 1] = grey[i * 4 + 2] = values[i];
        grey[i * 4 + 3] = 1.f;
    }
    curve->convertRGBA(grey.data(), grey.data(), values.size(), false);
    std::vector<float> out(values.size());
    // One channel is enough to read back, because the curve treats the three alike and they
    // started equal.
    for (std::size_t i = 0; i < values.size(); ++i)
        out[i] = grey[i * 4];
    return out;
}

/// Linear source values through the matrix to the working space, premultiplied by `a`.
inline void storeLinear(float* o, float r, float g, float b, float a, const float* m, bool identity)
{
    // Skipping the matrix does more than save time: with an infinite component, the zeros of an
    // identity matrix would produce NaN in the other two channels, since 0 times infinity is NaN.
    if (identity) {
        o[0] = r * a;
        o[1] = g * a;
        o[2] = b * a;
    } else {
        // The rows of m are the output channels. Alpha is multiplied in after the matrix, so the
        // curve, the matrix and the premultiplication run in that order, here as in the vector
        // loops.
        o[0] = (m[0] * r + m[1] * g + m[2] * b) * a;
        o[1] = (m[3] * r + m[4] * g + m[5] * b) * a;
        o[2] = (m[6] * r + m[7] * g + m[8] * b) * a;
    }
    o[3] = a;
}

bool isIdentityMatrix(const float m[9])
{
    // In a row-major 3×3 matrix the diagonal lies at 0, 4 and 8, the multiples of four. The
    // tolerance absorbs float rounding in the converter: a diagonal one float step below 1 (about
    // 6e-8 off) passes, and one step above (about 1.2e-7) does not.
    for (int i = 0; i < 9; ++i)
        if (std::abs(m[i] - ((i % 4 == 0) ? 1.f : 0.f)) > 1e-7f)
            return false;
    return true;
}

// The linear form of a space that also holds values outside 0…1. Colours outside the space's gamut
// get such values from the matrix, and a space without the extended range could clip them. Callers
// have to test for null, which comes back when no linear form can be made.
CGColorSpaceRef extendedLinear(const CGColorSpaceRef& space)
{
    CGColorSpaceRef linear = CGColorSpaceCreateLinearized(space);
    if (!linear)
        return nullptr;
    if (CGColorSpaceUsesExtendedRange(linear))
        return linear;
    return CGColorSpaceCreateExtended(linear);
}

} // namespace

// ---- reader ---------------------------------------------------------------------------

struct PixelReader::Private {
    // AsIs leaves the colours unconverted, the two table modes look a value up and then apply the
    // matrix, and Convert hands whole rows to the converter. HalfTable also needs the converter,
    // for the rows that readHalfRow turns down.
    enum Mode { AsIs, Table, HalfTable, Convert } mode = AsIs;
    PixelLayout layout;
    std::vector<float> table; // stored integer value -> linear value in the source's primaries
    // Half floats: every bit pattern decoded once (the curve runs at the stored values
    // themselves, so nothing is interpolated); rows with translucent pixels convert as before.
    std::shared_ptr<const std::vector<float>> halfTable;
    // Row-major, from the source's linear primaries to the working space's.
    float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool identityMatrix = true;
    // Null when no space was given or no conversion could be made. The mode is AsIs in those
    // cases, so readRow does not touch it.
    CGColorConverterRef converter;

    // Looks up a value that falls between stored steps, as it does once the colour has been
    // divided by alpha. With 256 entries, 0.5 gives x = 127.5 and the mean of entries 127 and 128.
    // The clamp catches premultiplied colours larger than their alpha, which divide to more than
    // 1.
    float tableAt(float straight) const
    {
        const float x = std::clamp(straight, 0.f, 1.f) * static_cast<float>(table.size() - 1);
        // Capped at the last entry but one, because the next line also reads i + 1. For a straight
        // value of 1 in a 256-entry table, x is 255, i is 254 and t is 1, which gives exactly
        // entry 255.
        const int i = std::min(static_cast<int>(x), static_cast<int>(table.size()) - 2);
        const float t = x - static_cast<float>(i);
        return table[static_cast<std::size_t>(i)] + (table[static_cast<std::size_t>(i) + 1] - table[static_cast<std::size_t>(i)]) * t;
    }
};

// Picks the fastest way that the layout and the space allow. The steps are ordered so that each
// early return leaves the reader usable: AsIs up to the identity test, Convert from there until a
// table is complete.
PixelReader::PixelReader(const PixelLayout& layout, CGColorSpaceRef space) : d(std::make_unique<Private>())
{
    d->layout = layout;
    if (!space)
        return;
    NSError error;
    d->converter = CGColorConverterCreate(space, workingColorSpace(), kCGRenderingIntentDefault, &error);
    if (!d->converter) {
        NSLog(QStringLiteral("CIImage: no colour conversion to the working space (%1); values used as they are")
                  .arg(error.localizedDescription()));
        return;
    }
    if (d->converter->isIdentity())
        return;
    // Set before any table is tried, so that a step failing further down falls back to the general
    // converter.
    d->mode = Private::Convert;
    // readHalfRow reads eight bytes a pixel and uses the alpha component without testing that
    // there is one, so the layout must have four channels including alpha. Halves that fail this
    // test also fail the integer test below and stay with the converter.
    if (layout.type == PixelLayout::Half && layout.colorComponents == 3 && layout.channels == 4
        && layout.alphaIndex >= 0 && CGColorSpaceGetNumberOfComponents(space) == 3 && d->converter->isExact()) {
        buildHalfTable(space);
        return;
    }
    const bool integer = layout.type == PixelLayout::UInt8 || layout.type == PixelLayout::UInt16;
    // Float sources have too many possible values for a table, and grey or four-component spaces
    // do not split into one curve a channel and a 3×3 matrix.
    if (!integer || layout.colorComponents != 3 || CGColorSpaceGetNumberOfComponents(space) != 3)
        return;
    const CGColorSpaceRef linear = CGColorSpaceCreateLinearized(space);
    if (!linear)
        return;
    // The conversion is split in two: a curve from the space to its own linear form, then a matrix
    // to the working space. Integer components cannot leave 0…1, so the plain linear form will do
    // here, where half floats need the extended one.
    const CGColorConverterRef curve = CGColorConverterCreate(space, linear);
    const CGColorConverterRef matrix = CGColorConverterCreate(linear, workingColorSpace());
    if (!curve || !matrix)
        return;
    // One entry for each value a component can store, so opaque and straight pixels are looked up
    // without interpolation.
    const std::size_t levels = layout.type == PixelLayout::UInt8 ? 256 : 65536;
    std::vector<float> values(levels);
    // Entry i stands for i / (levels - 1), the same scale loadComponent uses: in 8 bits, entry 128
    // holds the curve at 128/255, about 0.502.
    for (std::size_t i = 0; i < levels; ++i)
        values[i] = static_cast<float>(i) / static_cast<float>(levels - 1);
    d->table = curveAt(curve, values);
    linearMatrix(matrix, d->matrix);
    d->identityMatrix = isIdentityMatrix(d->matrix);
    // Set last, once the table and the matrix are both in place.
    d->mode = Private::Table;
}

PixelReader::~PixelReader() = default;

namespace {

/// A space's decoded half-float table and matrix, kept with the space itself so that its
/// address cannot come back as another's.
struct HalfTableEntry {
    CGColorSpaceRef space;
    // Shared with the readers that use it, so an entry can leave the list while a reader still
    // holds its table. The contents are const, which lets threads read them without the lock.
    std::shared_ptr<const std::vector<float>> table;
    float matrix[9];
};

} // namespace

// Finds or makes the decoded table for the space and switches the reader to HalfTable. Any return
// without that leaves the Convert mode set by the constructor. The list is locked for the search
// and again for the insertion but not for the decoding between them, so two threads that miss the
// same space together both decode it and both add it.
void PixelReader::buildHalfTable(const CGColorSpaceRef& space)
{
    // Every screen render hands its half-float buffer on as an image: the tables of the
    // last few spaces are kept, instead of decoding all 65536 patterns (and faulting in
    // fresh memory for them) on the render's thread after its tiles, once per frame.
    static std::mutex mutex;
    static std::vector<HalfTableEntry> recent; // most recently used first
    // A table is 65536 floats, 256 KB, so the list keeps about 1 MB alive at most.
    constexpr std::size_t kKept = 4;
    // Shares the table but copies the matrix, so the reader no longer depends on the entry once
    // this returns.
    const auto use = [this](const HalfTableEntry& entry) {
        d->halfTable = entry.table;
        std::memcpy(d->matrix, entry.matrix, sizeof d->matrix);
        d->identityMatrix = isIdentityMatrix(d->matrix);
        d->mode = Private::HalfTable;
    };
    {
        const std::lock_guard lock(mutex);
        for (auto it = recent.begin(); it != recent.end(); ++it) {
            if (it->space == space) {
                // Moves the hit to the front and the entries before it back by one: A B C with a
                // hit on C becomes C A B. The iterator then points at a different entry, which is
                // why the next line goes through front().
                std::rotate(recent.begin(), it, it + 1);
                use(recent.front());
                return;
            }
        }
    }
    // Decoding into the extended linear variant of the source keeps values beyond 0…1 as the
    // direct conversion does; the matrix then takes the primaries to the working space's.
    const CGColorSpaceRef linear = extendedLinear(space);
    if (!linear)
        return;
    const CGColorConverterRef curve = CGColorConverterCreate(space, linear);
    const CGColorConverterRef matrix = CGColorConverterCreate(linear, workingColorSpace());
    // The table replaces the direct conversion for opaque pixels, so it is used only when both
    // halves report themselves exact.
    if (!curve || !matrix || !curve->isExact() || !matrix->isExact())
        return;
    constexpr std::size_t levels = 65536;
    std::vector<std::uint16_t> bits(levels);
    // Entry i is the half whose bit pattern is i, so a stored component indexes the finished table
    // without being decoded. The value 1.0, pattern 0x3c00, is at 15360; negative numbers start at
    // 0x8000, and infinities and NaNs have entries too.
    for (std::size_t i = 0; i < levels; ++i)
        bits[i] = static_cast<std::uint16_t>(i);
    std::vector<float> values(levels);
    qFloatFromFloat16(values.data(), reinterpret_cast<const qfloat16*>(bits.data()), levels);
    HalfTableEntry entry{space, std::make_shared<const std::vector<float>>(curveAt(curve, values)),
                         {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    linearMatrix(matrix, entry.matrix);
    // Has to come before the move below, which takes the table pointer out of the entry.
    use(entry);
    const std::lock_guard lock(mutex);
    recent.insert(recent.begin(), std::move(entry));
    // Each hit moves its entry to the front, so the last one is the one unused for longest.
    if (recent.size() > kKept)
        recent.pop_back();
}

// Converts a row by table alone and gives up at the first premultiplied pixel whose alpha is not
// exactly one. By then dst may be partly filled, so on false the caller has to convert the whole
// row again. Needs HalfTable mode, which guarantees eight-byte pixels with alpha.
bool PixelReader::readHalfRow(const std::uint8_t* src, float* dst, int count) const
{
    const PixelLayout& l = d->layout;
    const float* __restrict table = d->halfTable->data();
    const float* m = d->matrix;
    const int i0 = l.colorIndex[0], i1 = l.colorIndex[1], i2 = l.colorIndex[2], ia = l.alphaIndex;
    const bool identity = d->identityMatrix, swap = l.swapBytes;
    // The bit pattern of 1.0 as a half. Comparing bits spares opaque pixels the conversion of
    // their alpha.
    constexpr std::uint16_t kOne = 0x3c00;
#if defined(__SSE2__)
    const __m128 column0 = _mm_setr_ps(m[0], m[3], m[6], 0.f), column1 = _mm_setr_ps(m[1], m[4], m[7], 0.f),
                 column2 = _mm_setr_ps(m[2], m[5], m[8], 0.f);
#endif
    for (int i = 0; i < count; ++i, src += 8) {
        // A local copy allows any alignment of src and gives the byte swap somewhere to work
        // without changing the source.
        std::uint16_t h[4];
        std::memcpy(h, src, 8);
        if (swap)
            for (std::uint16_t& v : h)
                v = qbswap(v);
        float a = 1.f;
        if (h[ia] != kOne) {
            if (l.premultiplied)
                return false; // its colour needs unpremultiplying first
            // Straight colour can be looked up whatever its alpha is, so only the multiplication
            // below needs the decoded value.
            qFloatFromFloat16(&a, reinterpret_cast<const qfloat16*>(&h[ia]), 1);
        }
        // The table covers all 65536 patterns, so no stored value can index outside it.
        const float r = table[h[i0]], g = table[h[i1]], b = table[h[i2]];
        float* o = dst + 4 * i;
#if defined(__SSE2__)
        // The matrix by columns: each lane sums its products in the scalar order.
        __m128 v = identity ? _mm_setr_ps(r, g, b, 0.f)
                            : _mm_add_ps(_mm_add_ps(_mm_mul_ps(column0, _mm_set1_ps(r)), _mm_mul_ps(column1, _mm_set1_ps(g))),
                                         _mm_mul_ps(column2, _mm_set1_ps(b)));
        v = _mm_mul_ps(v, _mm_set1_ps(a));
        // The store writes four lanes, and the fourth holds zero times alpha. Alpha therefore has
        // to be written after it.
        _mm_storeu_ps(o, v);
        o[3] = a;
#else
        storeLinear(o, r, g, b, a, m, identity);
#endif
    }
    return true;
}

// Fills dst with count pixels of four floats, premultiplied and in the working space unless the
// mode is AsIs, which leaves the colours in their own space. The table modes are tried first;
// everything else is loaded to floats, converted as a row and premultiplied if the layout is
// straight.
void PixelReader::readRow(const std::uint8_t* src, float* dst, int count) const
{
    const PixelLayout& l = d->layout;
    const std::size_t bpc = l.bytesPerComponent();
    const std::size_t bpp = l.bytesPerPixel();
    const bool grey = l.colorComponents == 1;

    // Does what the general table loop below does, but with bytes as indices directly, free of a
    // type switch and a swap test for each component.
    if (d->mode == Private::Table && l.type == PixelLayout::UInt8) {
        const float* __restrict table = d->table.data();
        const float* m = d->matrix;
        const int i0 = l.colorIndex[0], i1 = l.colorIndex[1], i2 = l.colorIndex[2], ia = l.alphaIndex;
        const bool identity = d->identityMatrix;
        for (int i = 0; i < count; ++i, src += bpp) {
            const float a = ia >= 0 ? src[ia] * (1.f / 255.f) : 1.f;
            float r, g, b;
            // An opaque or straight pixel stores the colour itself, so the byte is the table
            // index.
            if (!l.premultiplied || a >= 1.f) {
                r = table[src[i0]];
                g = table[src[i1]];
                b = table[src[i2]];
            } else if (a <= 0.f) {
                // With no alpha there is no colour to recover, and dividing by it would give
                // infinities.
                r = g = b = 0.f;
            } else {
                // Stored colour is premultiplied: undo it between table entries.
                const float inv = 1.f / (a * 255.f);
                // A stored 64 under a stored alpha of 128 is a straight 64/128 = 0.5, halfway
                // between entries 127 and 128.
                r = d->tableAt(src[i0] * inv);
                g = d->tableAt(src[i1] * inv);
                b = d->tableAt(src[i2] * inv);
            }
            storeLinear(dst + 4 * i, r, g, b, a, m, identity);
        }
        return;
    }

    // The 8-bit rows have returned by now, so this loop serves 16-bit ones. It goes through the
    // load helpers because the components may be swapped, unaligned or without alpha.
    if (d->mode == Private::Table) {
        const float* table = d->table.data();
        const float* m = d->matrix;
        const float maxValue = l.type == PixelLayout::UInt8 ? 255.f : 65535.f;
        for (int i = 0; i < count; ++i, src += bpp) {
            const float a = l.alphaIndex >= 0 ? loadComponent(src + bpc * l.alphaIndex, l.type, l.swapBytes) : 1.f;
            const unsigned ri = loadInteger(src + bpc * l.colorIndex[0], l.type, l.swapBytes);
            const unsigned gi = loadInteger(src + bpc * l.colorIndex[1], l.type, l.swapBytes);
            const unsigned bi = loadInteger(src + bpc * l.colorIndex[2], l.type, l.swapBytes);
            float r, g, b;
            if (!l.premultiplied || a >= 1.f) {
                r = table[ri];
                g = table[gi];
                b = table[bi];
            } else if (a <= 0.f) {
                r = g = b = 0.f;
            } else {
                // Turns a stored integer straight into an unpremultiplied 0…1 value: ri / maxValue
                // / a in a single multiplication.
                const float inv = 1.f / (a * maxValue);
                r = d->tableAt(ri * inv);
                g = d->tableAt(gi * inv);
                b = d->tableAt(bi * inv);
            }
            storeLinear(dst + 4 * i, r, g, b, a, m, d->identityMatrix);
        }
        return;
    }

    // On false the row may be half written. The code below starts again from the first pixel and
    // overwrites it; src has not moved, since the method advances its own copy.
    if (d->mode == Private::HalfTable && readHalfRow(src, dst, count))
        return;

    // The array conversion copies component order and count as they are, so the source must
    // already be aligned host-order RGBA, exactly as dst is laid out.
    const bool halvesInOrder = l.type == PixelLayout::Half && !l.swapBytes && l.channels == 4 && !grey
        && l.colorIndex[0] == 0 && l.colorIndex[1] == 1 && l.colorIndex[2] == 2 && l.alphaIndex == 3
        && reinterpret_cast<std::uintptr_t>(src) % alignof(qfloat16) == 0;
    if (halvesInOrder) {
        // One array conversion (F16C where the processor has it) instead of a call a component.
        qFloatFromFloat16(dst, reinterpret_cast<const qfloat16*>(src), static_cast<qsizetype>(count) * 4);
    } else {
        for (int i = 0; i < count; ++i, src += bpp) {
            float* o = dst + 4 * i;
            o[0] = loadComponent(src + bpc * l.colorIndex[0], l.type, l.swapBytes);
            if (grey) {
                o[1] = o[2] = o[0];
            } else {
                o[1] = loadComponent(src + bpc * l.colorIndex[1], l.type, l.swapBytes);
                o[2] = loadComponent(src + bpc * l.colorIndex[2], l.type, l.swapBytes);
            }
            o[3] = l.alphaIndex >= 0 ? loadComponent(src + bpc * l.alphaIndex, l.type, l.swapBytes) : 1.f;
        }
    }
    // Half-float rows that readHalfRow refused end up here. The premultiplied flag lets the
    // converter apply its curve to the straight colour and leaves the row as premultiplied as it
    // was.
    if (d->mode == Private::Convert || d->mode == Private::HalfTable)
        d->converter->convertRGBA(dst, dst, static_cast<std::size_t>(count), l.premultiplied);
    // Multiplied only after the conversion, because the curve has to see straight colour.
    if (!l.premultiplied) {
        for (int i = 0; i < count; ++i) {
            float* o = dst + 4 * i;
            o[0] *= o[3];
            o[1] *= o[3];
            o[2] *= o[3];
        }
    }
}

// ---- writer ---------------------------------------------------------------------------

namespace {

/// The writers' way from a premultiplied pixel to its table indices: unpremultiplied, through
/// the matrix, clamped to 0…1 (NaN to 0), square-rooted when asked, then scaled and rounded.
/// With SSE2 a pixel is one vector, each lane doing the scalar operations in their order.
class LinearStage {
public:
    // Without SSE2 just the pointer is kept, so the matrix must outlive this object. The writers
    // pass their own matrix and use the stage within a single call.
    LinearStage(const float* m, bool identity) : m_m(m), m_identity(identity)
    {
#if defined(__SSE2__)
        m_columns[0] = _mm_setr_ps(m[0], m[3], m[6], 0.f);
        m_columns[1] = _mm_setr_ps(m[1], m[4], m[7], 0.f);
        m_columns[2] = _mm_setr_ps(m[2], m[5], m[8], 0.f);
#endif
    }

    // The caller passes inv as one over alpha, or 0 for black, and scale as the last index of its
    // table. A linear 0.25 gives 16384 at scale 65535, and with the root at scale 4095 it gives
    // 0.5 × 4095 + 0.5, so 2048. Index must have room for four values aligned to 16 bytes; the
    // SSE2 store fills the fourth, which is no table index.
    void indices(const float* p, float inv, float scale, bool root, std::int32_t* index) const
    {
#if defined(__SSE2__)
        __m128 lin = _mm_mul_ps(_mm_loadu_ps(p), _mm_set1_ps(inv));
        if (!m_identity) {
            // The three shuffles spread red, green and blue over all lanes, so that each can
            // multiply a whole matrix column.
            const __m128 r = _mm_shuffle_ps(lin, lin, 0x00), g = _mm_shuffle_ps(lin, lin, 0x55),
                         b = _mm_shuffle_ps(lin, lin, 0xaa);
            lin = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m_columns[0], r), _mm_mul_ps(m_columns[1], g)),
                             _mm_mul_ps(m_columns[2], b));
        }
        // The operand order matters: max returns its second operand when either is NaN, so a NaN
        // becomes 0 here. With the operands exchanged it would pass through and give an invalid
        // index.
        __m128 c = _mm_min_ps(_mm_max_ps(lin, _mm_setzero_ps()), _mm_set1_ps(1.f));
        if (root)
            c = _mm_sqrt_ps(c);
        // The conversion truncates, so the added 0.5 makes it round to nearest. After the clamp
        // the result lies between 0 and scale, inside the table.
        _mm_store_si128(reinterpret_cast<__m128i*>(index),
                        _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, _mm_set1_ps(scale)), _mm_set1_ps(0.5f))));
#else
        const float* m = m_m;
        float lin[3] = {p[0] * inv, p[1] * inv, p[2] * inv};
        if (!m_identity) {
            const float r = lin[0], g = lin[1], b = lin[2];
            lin[0] = m[0] * r + m[1] * g + m[2] * b;
            lin[1] = m[3] * r + m[4] * g + m[5] * b;
            lin[2] = m[6] * r + m[7] * g + m[8] * b;
        }
        for (int k = 0; k < 3; ++k) {
            // The comparison is false for NaN, which gives 0 as in the vector code.
            float c = lin[k] > 0.f ? std::min(lin[k], 1.f) : 0.f;
            if (root)
                c = std::sqrt(c);
            index[k] = static_cast<std::int32_t>(c * scale + 0.5f);
        }
#endif
    }

private:
    [[maybe_unused]] const float* m_m;
    bool m_identity;
#if defined(__SSE2__)
    __m128 m_columns[3];
#endif
};

} // namespace

struct PixelWriter::Private {
    enum Mode { AsIs, Table, Convert } mode = AsIs;
    PixelLayout layout;
    // Kept as floats because translucent pixels still multiply the value by alpha before it is
    // rounded.
    std::vector<float> encode;          // linear 0…1 in 65536 steps -> encoded value
    // The encoding quantized to 8 bits for opaque pixels, indexed by sqrt(linear) in 4096
    // steps: small enough to stay in the first-level cache, and the square root spreads
    // the steps where the curve is steep (near black), keeping every entry exact.
    std::vector<std::uint8_t> encode8;
    std::vector<std::int32_t> encode8Wide; // encode8 a word an entry, for vector gathers
    std::vector<std::uint16_t> encode16; // `encode` stored as 16 bits, for opaque pixels
    // encode16 rounded on to ten bits, for the sixteen-pixel texture-word run; made on its
    // first use, with one spare entry so that a 32-bit gather of the last one stays inside.
    mutable std::once_flag encode10Made;
    mutable std::vector<std::uint16_t> encode10;

    // Needs encode16, which only 16-bit layouts fill; the callers test that it is not empty.
    // call_once lets several threads use the same const writer: the first builds the table and the
    // others wait for it.
    const std::uint16_t* encode10Table() const
    {
        std::call_once(encode10Made, [this] {
            encode10.assign(encode16.size() + 1, 0);
            for (std::size_t i = 0; i < encode16.size(); ++i) {
                // Rounds v × 1023 / 65535 without a division. For v = 65535, t is 67075072 and t
                // >> 16 is 1023; adding 1023 and 1 and shifting again gives 1023, the largest
                // ten-bit value. The sum stays well inside 32 bits.
                const std::uint32_t t = std::uint32_t(encode16[i]) * 1023 + 32767;
                encode10[i] = std::uint16_t((t + (t >> 16) + 1) >> 16);
            }
        });
        return encode10.data();
    }
    // Row-major, from the working space to the output space's linear primaries: the reverse
    // direction of the reader's matrix.
    float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool identityMatrix = true;
    CGColorConverterRef converter;
};

// Mirrors the reader's constructor. Returns up to the identity test leave AsIs, later ones leave
// Convert, and Table is set only once all the tables are filled.
PixelWriter::PixelWriter(const PixelLayout& layout, CGColorSpaceRef space) : d(std::make_unique<Private>())
{
    d->layout = layout;
    if (!space)
        return;
    NSError error;
    d->converter = CGColorConverterCreate(workingColorSpace(), space, kCGRenderingIntentDefault, &error);
    if (!d->converter) {
        NSLog(QStringLiteral("CIContext: no colour conversion to the output space (%1); values written as they are")
                  .arg(error.localizedDescription()));
        return;
    }
    if (d->converter->isIdentity())
        return;
    d->mode = Private::Convert;
    const bool integer = layout.type == PixelLayout::UInt8 || layout.type == PixelLayout::UInt16;
    // Half and float outputs stay with the converter, since the tables cover 0…1 only and would
    // cut off extended values.
    if (!integer || layout.colorComponents != 3 || CGColorSpaceGetNumberOfComponents(space) != 3)
        return;
    // Two linear forms are needed. The matrix goes into the extended one, so that colours outside
    // the output gamut reach the writers' own clamp unchanged, and the curve starts from the plain
    // one, whose 0…1 inputs are just what the tables hold.
    const CGColorSpaceRef linear = extendedLinear(space);
    const CGColorSpaceRef linearPlain = CGColorSpaceCreateLinearized(space);
    if (!linear || !linearPlain)
        return;
    const CGColorConverterRef matrix = CGColorConverterCreate(workingColorSpace(), linear);
    const CGColorConverterRef curve = CGColorConverterCreate(linearPlain, space);
    if (!matrix || !curve)
        return;
    constexpr std::size_t levels = 65536;
    std::vector<float> grey(levels * 4);
    for (std::size_t i = 0; i < levels; ++i) {
        const float v = static_cast<float>(i) / static_cast<float>(levels - 1);
        grey[i * 4] = grey[i * 4 + 1] = grey[i * 4 + 2] = v;
        grey[i * 4 + 3] = 1.f;
    }
    curve->convertRGBA(grey.data(), grey.data(), levels, false);
    d->encode.resize(levels);
    for (std::size_t i = 0; i < levels; ++i)
        d->encode[i] = grey[i * 4];
    constexpr std::size_t steps = 4096;
    std::vector<float> squares(steps * 4);
    // Entry i holds the encoding of (i / 4095)², so it must be looked up with the square root of
    // the linear value. A linear 0.04 has the root 0.2 and lands on entry 819, where an evenly
    // spaced table of this size would use entry 164.
    for (std::size_t i = 0; i < steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps - 1);
        squares[i * 4] = squares[i * 4 + 1] = squares[i * 4 + 2] = t * t;
        squares[i * 4 + 3] = 1.f;
    }
    curve->convertRGBA(squares.data(), squares.data(), steps, false);
    d->encode8.resize(steps);
    for (std::size_t i = 0; i < steps; ++i)
        d->encode8[i] = static_cast<std::uint8_t>(std::clamp(squares[i * 4], 0.f, 1.f) * 255.f + 0.5f);
    d->encode8Wide.assign(d->encode8.begin(), d->encode8.end());
    // Left empty for 8-bit layouts. The paths that depend on it check the type or test for
    // emptiness.
    if (layout.type == PixelLayout::UInt16) {
        d->encode16.resize(levels);
        for (std::size_t i = 0; i < levels; ++i)
            d->encode16[i] = static_cast<std::uint16_t>(std::clamp(d->encode[i], 0.f, 1.f) * 65535.f + 0.5f);
    }
    linearMatrix(matrix, d->matrix);
    d->identityMatrix = isIdentityMatrix(d->matrix);
    d->mode = Private::Table;
}

PixelWriter::~PixelWriter() = default;

// Called for Table mode with four host-order 16-bit channels including alpha and an aligned dst;
// writeRow tests all of this, and nothing here does again.
void PixelWriter::writeRow16(const float* src, std::uint8_t* dst, int count) const
{
    const PixelLayout& l = d->layout;
    const float* __restrict encode = d->encode.data();
    const std::uint16_t* __restrict encode16 = d->encode16.data();
    const int i0 = l.colorIndex[0], i1 = l.colorIndex[1], i2 = l.colorIndex[2], ia = l.alphaIndex;
    const bool premultiplied = l.premultiplied;
    const auto bits = [](float v) { return static_cast<std::uint16_t>(std::clamp(v, 0.f, 1.f) * 65535.f + 0.5f); };
    const LinearStage stage(d->matrix, d->identityMatrix);
    for (int i = 0; i < count; ++i, dst += 8) {
        const float* p = src + 4 * i;
        const float a = std::clamp(p[3], 0.f, 1.f);
        // The colours start at zero, so a pixel without alpha is written as transparent black.
        std::uint16_t out[4] = {0, 0, 0, bits(a)};
        if (a > 0.f) {
            alignas(16) std::int32_t index[4];
            // Divides by the alpha as it came, not by the clamped one. A pixel with alpha 2 and
            // red 1 carries a straight red of 0.5, which dividing by the clamped 1 would miss.
            stage.indices(p, 1.f / p[3], 65535.f, false, index);
            // Opaque and straight pixels take the value already rounded to 16 bits. Translucent
            // premultiplied ones scale the float encoding by alpha first, so that they are rounded
            // once and not twice.
            for (int k = 0; k < 3; ++k)
                out[k] = a >= 1.f || !premultiplied ? encode16[index[k]] : bits(encode[index[k]] * a);
        }
        std::uint16_t* o = reinterpret_cast<std::uint16_t*>(dst);
        o[i0] = out[0];
        o[i1] = out[1];
        o[i2] = out[2];
        o[ia] = out[3];
    }
}

// Takes premultiplied working-space pixels, as readRow produces them, and stores them in the
// layout. Table mode has three loops, from the most specific to the most general; the other modes
// convert into a scratch row where needed and then store by type.
void PixelWriter::writeRow(const float* src, std::uint8_t* dst, int count) const
{
    const PixelLayout& l = d->layout;
    const std::size_t bpc = l.bytesPerComponent();
    const std::size_t bpp = l.bytesPerPixel();

    // Table mode implies three colours, and with alpha that makes four bytes a pixel, which is why
    // dst can advance by a constant 4.
    if (d->mode == Private::Table && l.type == PixelLayout::UInt8 && l.alphaIndex >= 0) {
        // The common screen and export case, kept free of per-component dispatch.
        const float* __restrict encode = d->encode.data();
        const std::uint8_t* __restrict encode8 = d->encode8.data();
        const int i0 = l.colorIndex[0], i1 = l.colorIndex[1], i2 = l.colorIndex[2], ia = l.alphaIndex;
        const bool premultiplied = l.premultiplied;
        const LinearStage stage(d->matrix, d->identityMatrix);
        for (int i = 0; i < count; ++i, dst += 4) {
            const float* p = src + 4 * i;
            const float a = std::clamp(p[3], 0.f, 1.f);
            // A zero or negative alpha gives a factor of 0, so the colour comes out black and not
            // infinite or NaN.
            const float inv = p[3] > 0.f ? 1.f / p[3] : 0.f;
            alignas(16) std::int32_t index[4];
            std::uint8_t out[3];
            // The square-root table already holds finished bytes, so it suits pixels whose encoded
            // value needs no scaling by alpha.
            if (a >= 1.f || !premultiplied) {
                stage.indices(p, inv, 4095.f, true, index);
                for (int k = 0; k < 3; ++k)
                    out[k] = encode8[index[k]];
            } else {
                stage.indices(p, inv, 65535.f, false, index);
                // Alpha multiplies the encoded value, not the linear one: an encoding of 0.5 under
                // alpha 0.5 is 0.25 × 255 + 0.5, stored as 64.
                for (int k = 0; k < 3; ++k)
                    out[k] = static_cast<std::uint8_t>(encode[index[k]] * a * 255.f + 0.5f);
            }
            dst[i0] = out[0];
            dst[i1] = out[1];
            dst[i2] = out[2];
            dst[ia] = static_cast<std::uint8_t>(a * 255.f + 0.5f);
        }
        return;
    }

    // writeRow16 stores through a uint16_t pointer and advances eight bytes a pixel. Swapped,
    // unaligned or alpha-less 16-bit rows take the general loop below.
    if (d->mode == Private::Table && l.type == PixelLayout::UInt16 && l.alphaIndex >= 0 && l.channels == 4
        && !l.swapBytes && reinterpret_cast<std::uintptr_t>(dst) % alignof(std::uint16_t) == 0) {
        writeRow16(src, dst, count);
        return;
    }

    if (d->mode == Private::Table) {
        const float* m = d->matrix;
        const float* encode = d->encode.data();
        for (int i = 0; i < count; ++i, dst += bpp) {
            const float* p = src + 4 * i;
            const float a = std::clamp(p[3], 0.f, 1.f);
            // Stays zero for a pixel without alpha, in straight layouts as well, since its colour
            // cannot be recovered.
            float c[3] = {0.f, 0.f, 0.f};
            if (a > 0.f) {
                const float inv = 1.f / p[3];
                const float r = p[0] * inv, g = p[1] * inv, b = p[2] * inv;
                float lin[3];
                if (d->identityMatrix) {
                    lin[0] = r;
                    lin[1] = g;
                    lin[2] = b;
                } else {
                    lin[0] = m[0] * r + m[1] * g + m[2] * b;
                    lin[1] = m[3] * r + m[4] * g + m[5] * b;
                    lin[2] = m[6] * r + m[7] * g + m[8] * b;
                }
                for (int k = 0; k < 3; ++k) {
                    // The largest possible result is 65535.5, which truncates to 65535, the last
                    // entry.
                    const float x = std::clamp(lin[k], 0.f, 1.f) * 65535.f + 0.5f;
                    const float e = encode[static_cast<int>(x)];
                    c[k] = l.premultiplied ? e * a : e;
                }
            }
            for (int k = 0; k < 3; ++k)
                storeComponent(dst + bpc * l.colorIndex[k], c[k], l.type, l.swapBytes);
            if (l.alphaIndex >= 0)
                storeComponent(dst + bpc * l.alphaIndex, a, l.type, l.swapBytes);
        }
        return;
    }

    const float* pixels = src;
    // Empty when the source row can be stored directly. Otherwise it holds the altered copy,
    // because src is const and belongs to the caller.
    ScratchBuffer scratch(d->mode == Private::Convert || !l.premultiplied ? static_cast<std::size_t>(count) * 4 : 0);
    if (d->mode == Private::Convert || !l.premultiplied) {
        float* tmp = scratch.data();
        // Converted straight from the tile into the scratch row: no copy first.
        if (d->mode == Private::Convert)
            d->converter->convertRGBA(src, tmp, static_cast<std::size_t>(count), true);
        else
            std::memcpy(tmp, src, sizeof(float) * 4 * static_cast<std::size_t>(count));
        if (!l.premultiplied) {
            for (int i = 0; i < count; ++i) {
                float* o = tmp + 4 * i;
                // The row is still premultiplied after the conversion, so a straight layout
                // divides by alpha here. Zero alpha gives zero colour, and no infinity.
                const float inv = o[3] > 0.f ? 1.f / o[3] : 0.f;
                o[0] *= inv;
                o[1] *= inv;
                o[2] *= inv;
            }
        }
        pixels = tmp;
    }
    const bool grey = l.colorComponents == 1;
    if (l.type == PixelLayout::Half) {
        // Whole runs through Qt's array conversion (F16C where the processor has it) rather
        // than a call per component: the screen's buffers are half floats.
        const bool rgbaInOrder = l.channels == 4 && !grey && l.colorIndex[0] == 0 && l.colorIndex[1] == 1
            && l.colorIndex[2] == 2 && l.alphaIndex == 3 && !l.swapBytes;
        // The array conversion writes qfloat16 objects straight into dst, so the address has to
        // suit them. An unaligned row goes through the run buffer below.
        if (rgbaInOrder && reinterpret_cast<std::uintptr_t>(dst) % alignof(qfloat16) == 0) {
            qFloatToFloat16(reinterpret_cast<qfloat16*>(dst), pixels, static_cast<qsizetype>(count) * 4);
            return;
        }
        // Other layouts convert a run at a time, then place each component; skipped
        // channels keep what the buffer held.
        constexpr int kRun = 256;
        // Room for 256 RGBA pixels, 2 KB, which keeps it on the stack whatever the row length.
        qfloat16 halves[kRun * 4];
        for (int start = 0; start < count; start += kRun) {
            const int n = std::min(kRun, count - start);
            qFloatToFloat16(halves, pixels + 4 * static_cast<std::ptrdiff_t>(start), static_cast<qsizetype>(n) * 4);
            // Swaps the bits as an integer and copies them bytewise, so dst may have any
            // alignment.
            auto place = [&](std::uint8_t* at, const qfloat16& h) {
                std::uint16_t v;
                std::memcpy(&v, &h, 2);
                if (l.swapBytes)
                    v = qbswap(v);
                std::memcpy(at, &v, 2);
            };
            // dst carries on from one run to the next, while the index into halves starts again at
            // 0.
            for (int i = 0; i < n; ++i, dst += bpp) {
                const qfloat16* h = halves + 4 * i;
                place(dst + 2 * l.colorIndex[0], h[0]);
                if (!grey) {
                    place(dst + 2 * l.colorIndex[1], h[1]);
                    place(dst + 2 * l.colorIndex[2], h[2]);
                }
                if (l.alphaIndex >= 0)
                    place(dst + 2 * l.alphaIndex, h[3]);
            }
        }
        return;
    }
    // Left for this loop are 8-bit, 16-bit and float layouts in AsIs or Convert mode. Grey layouts
    // store the first of the three colour values.
    for (int i = 0; i < count; ++i, dst += bpp) {
        const float* p = pixels + 4 * i;
        if (grey) {
            storeComponent(dst + bpc * l.colorIndex[0], p[0], l.type, l.swapBytes);
        } else {
            storeComponent(dst + bpc * l.colorIndex[0], p[0], l.type, l.swapBytes);
            storeComponent(dst + bpc * l.colorIndex[1], p[1], l.type, l.swapBytes);
            storeComponent(dst + bpc * l.colorIndex[2], p[2], l.type, l.swapBytes);
        }
        if (l.alphaIndex >= 0)
            storeComponent(dst + bpc * l.alphaIndex, p[3], l.type, l.swapBytes);
    }
}

} // namespace CIEngine

// ---- reading and writing in one pass ----------------------------------------------------

namespace CIEngine {

namespace {

#if defined(__x86_64__)
/// The decoded colour components of eight RGBA half pixels, in pixel order. The table has an
/// entry for every half pattern (256 KB): loads one at a time, which the processor runs three
/// a cycle, beat vector gathers from a table that size, which it takes an element at a time.
__attribute__((target("avx2"))) inline void decodeHalf8(const float* table, const std::uint8_t* src, __m256 c[3])
{
    // Eight pixels of four halves, 64 bytes. Every fourth one is alpha, which is not decoded
    // because the callers have already found it to be one.
    std::uint16_t h[32];
    std::memcpy(h, src, sizeof h);
    alignas(32) float v[3][8];
    for (int p = 0; p < 8; ++p) {
        v[0][p] = table[h[4 * p]];
        v[1][p] = table[h[4 * p + 1]];
        v[2][p] = table[h[4 * p + 2]];
    }
    for (int k = 0; k < 3; ++k)
        c[k] = _mm256_load_ps(v[k]);
}

/// The 3 × 3 matrix by rows on eight pixels, each lane summing in the scalar stages' order.
__attribute__((target("avx2"))) void times(const float* m, __m256 c[3])
{
    // Each output row needs all three old components, so the results wait here until the last row
    // is done.
    __m256 out[3];
    for (int k = 0; k < 3; ++k)
        out[k] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(m[3 * k]), c[0]),
                                             _mm256_mul_ps(_mm256_set1_ps(m[3 * k + 1]), c[1])),
                               _mm256_mul_ps(_mm256_set1_ps(m[3 * k + 2]), c[2]));
    c[0] = out[0], c[1] = out[1], c[2] = out[2];
}

/// Eight opaque, premultiplied RGBA half pixels a step, each lane doing the scalar reader's
/// and 8-bit writer's operations in their order (no fused multiply-adds): the same bytes.
__attribute__((target("avx2"))) void convertOpaqueHalfRunTo8(const float* halfTable, const float* readMatrix,
                                                              bool readIdentity, const float* writeMatrix,
                                                              bool writeIdentity, const std::int32_t* encode,
                                                              const int shifts[4], const std::uint8_t* src,
                                                              std::uint8_t* dst, int count)
{
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.f), half = _mm256_set1_ps(0.5f),
                 steps = _mm256_set1_ps(4095.f);
    // Full alpha in its own byte of each 32-bit word; the colours are merged into the other three.
    const __m256i alphaWord = _mm256_set1_epi32(255 << shifts[3]);
    // Stops at the last whole group of eight and leaves a remainder unwritten. convertRow passes a
    // multiple of eight and handles the tail itself.
    for (int i = 0; i + 8 <= count; i += 8, src += 64, dst += 32) {
        __m256 c[3];
        decodeHalf8(halfTable, src, c);
        // The two matrices are applied one after the other, not multiplied into one, because a
        // combined matrix would round differently from the scalar reader and writer.
        if (!readIdentity)
            times(readMatrix, c);
        if (!writeIdentity)
            times(writeMatrix, c);
        __m256i word = alphaWord;
        for (int k = 0; k < 3; ++k) {
            // The root matches the 4096-step table, which is spaced by square root. As in
            // LinearStage, having zero as the second operand of max turns NaN into 0.
            const __m256 clamped = _mm256_sqrt_ps(_mm256_min_ps(_mm256_max_ps(c[k], zero), one));
            const __m256i at = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(clamped, steps), half));
            // The encoding table is small (16 KB): gathered.
            word = _mm256_or_si256(word, _mm256_sll_epi32(_mm256_i32gather_epi32(encode, at, 4),
                                                          _mm_cvtsi32_si128(shifts[k])));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), word);
    }
}

/// The 16-bit writer's way for opaque pixels (no square root, 65535 steps, the 16-bit table),
/// each lane in the scalar order: eight pixels' three 16-bit colour values, in pixel order.
__attribute__((target("avx2"))) inline void opaqueHalfTo16(const float* halfTable, const float* readMatrix,
                                                            bool readIdentity, const float* writeMatrix,
                                                            bool writeIdentity, const std::uint16_t* encode16,
                                                            const std::uint8_t* src, __m256i value[3])
{
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.f), half = _mm256_set1_ps(0.5f),
                 steps = _mm256_set1_ps(65535.f);
    __m256 c[3];
    decodeHalf8(halfTable, src, c);
    if (!readIdentity)
        times(readMatrix, c);
    if (!writeIdentity)
        times(writeMatrix, c);
    // The encoding table is 128 KB: read an entry at a time, as the decoding table is.
    alignas(32) std::int32_t at[3][8];
    for (int k = 0; k < 3; ++k) {
        const __m256 clamped = _mm256_min_ps(_mm256_max_ps(c[k], zero), one);
        _mm256_store_si256(reinterpret_cast<__m256i*>(at[k]),
                           _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(clamped, steps), half)));
    }
    alignas(32) std::int32_t encoded[3][8];
    // The indices were clamped to 0…65535 before rounding, so each lies inside the table.
    for (int p = 0; p < 8; ++p)
        for (int k = 0; k < 3; ++k)
            encoded[k][p] = encode16[at[k][p]];
    for (int k = 0; k < 3; ++k)
        value[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(encoded[k]));
}

/// Opaque runs into host-order 16-bit RGBA layouts, eight pixels a step.
__attribute__((target("avx2"))) void convertOpaqueHalfRunTo16(const float* halfTable, const float* readMatrix,
                                                               bool readIdentity, const float* writeMatrix,
                                                               bool writeIdentity, const std::uint16_t* encode16,
                                                               const int index4[4], const std::uint8_t* src,
                                                               std::uint8_t* dst, int count)
{
    // convertRow has checked that dst is aligned for 16-bit values. Pixels are eight bytes, so
    // later runs in the row are aligned as well.
    auto* out = reinterpret_cast<std::uint16_t*>(dst);
    for (int i = 0; i + 8 <= count; i += 8, src += 64, out += 32) {
        __m256i value[3];
        opaqueHalfTo16(halfTable, readMatrix, readIdentity, writeMatrix, writeIdentity, encode16, src, value);
        alignas(32) std::int32_t encoded[3][8];
        for (int k = 0; k < 3; ++k)
            _mm256_store_si256(reinterpret_cast<__m256i*>(encoded[k]), value[k]);
        for (int p = 0; p < 8; ++p) {
            std::uint16_t* o = out + 4 * p;
            o[index4[0]] = std::uint16_t(encoded[0][p]);
            o[index4[1]] = std::uint16_t(encoded[1][p]);
            o[index4[2]] = std::uint16_t(encoded[2][p]);
            // Alpha one in 16 bits. The run was tested as opaque beforehand, so the source alpha
            // is not read again.
            o[index4[3]] = 0xffff;
        }
    }
}

/// Whether each of `count` RGBA half pixels has an alpha of exactly one, four pixels a compare.
__attribute__((target("avx2"))) bool opaqueHalfRun(const std::uint8_t* src, int count)
{
    // Each pixel's alpha half in the top 16 bits of its 64.
    const __m256i alphaMask = _mm256_set1_epi64x(std::int64_t(0xffff) << 48);
    const __m256i one = _mm256_set1_epi64x(std::int64_t(0x3c00) << 48);
    // Collects the comparisons: one pixel that is not opaque clears its 64 bits, and they stay
    // cleared. The result is tested once after the loop, not at every step.
    __m256i all = _mm256_set1_epi64x(-1);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256i alpha = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + std::size_t(i) * 8)),
                                               alphaMask);
        all = _mm256_and_si256(all, _mm256_cmpeq_epi64(alpha, one));
    }
    if (_mm256_movemask_epi8(all) != -1)
        return false;
    // Up to three pixels remain. Alpha is the fourth half of a pixel, at byte 6.
    for (; i < count; ++i) {
        std::uint16_t alpha;
        std::memcpy(&alpha, src + std::size_t(i) * 8 + 6, 2);
        if (alpha != 0x3c00)
            return false;
    }
    return true;
}

/// Opaque runs straight into 10-bit words: the 16-bit values rounded to ten bits,
/// (v * 1023 + 32767) / 65535, which (t + (t >> 16) + 1) >> 16 is for every t reached. Stops
/// at the first eight holding a translucent pixel; answers how many it wrote.
__attribute__((target("avx2"))) int convertOpaqueHalfRunToWords(const float* halfTable, const float* readMatrix,
                                                                  bool readIdentity, const float* writeMatrix,
                                                                  bool writeIdentity, const std::uint16_t* encode16,
                                                                  const std::uint8_t* src, std::uint32_t* dst, int count)
{
    const __m256i scale = _mm256_set1_epi32(1023), rounding = _mm256_set1_epi32(32767), one = _mm256_set1_epi32(1);
    // Both alpha bits at the top of the word. Red takes bits 0 to 9, green 10 to 19 and blue 20 to
    // 29.
    const __m256i alpha = _mm256_set1_epi32(int(3u << 30));
    // Each pixel's alpha half in the top 16 bits of its 64: equal to one exactly when opaque.
    const __m256i alphaHalf = _mm256_set1_epi64x(std::int64_t(0x3c00) << 48);
    const __m256i alphaMask = _mm256_set1_epi64x(std::int64_t(0xffff) << 48);
    int i = 0;
    for (; i + 8 <= count; i += 8, src += 64, dst += 8) {
        const __m256i a0 = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), alphaMask);
        const __m256i a1 = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32)), alphaMask);
        // Tested before anything is decoded or stored, so a group that stops the loop leaves its
        // eight words untouched.
        if (_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi64(a0, alphaHalf), _mm256_cmpeq_epi64(a1, alphaHalf)))
            != -1)
            break;
        __m256i value[3];
        opaqueHalfTo16(halfTable, readMatrix, readIdentity, writeMatrix, writeIdentity, encode16, src, value);
        __m256i word = alpha;
        for (int k = 0; k < 3; ++k) {
            const __m256i t = _mm256_add_epi32(_mm256_mullo_epi32(value[k], scale), rounding);
            // For a 16-bit 32768, t is 33554431 and t >> 16 is 511; the sum 33554943 shifted by 16
            // gives 512, the rounded value of 511.507.
            const __m256i q = _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(t, _mm256_srli_epi32(t, 16)), one), 16);
            word = _mm256_or_si256(word, _mm256_slli_epi32(q, 10 * k));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), word);
    }
    // A multiple of eight, and less than count when a translucent pixel or a short tail ended the
    // loop.
    return i;
}

// GCC 12's AVX-512 intrinsics start some results from an undefined register, which it then
// reports as maybe uninitialised where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
/// The 3 × 3 matrix by rows on sixteen pixels, each lane summing in the scalar stages' order.
__attribute__((target("arch=x86-64-v4"), optimize("fp-contract=off"))) inline void times16(const __m512 m[9], __m512 c[3])
{
    // This target has fused multiply-adds, so contraction is switched off for the function. A
    // fused sum rounds once where the other paths round twice, and the words could then differ.
    __m512 out[3];
    for (int k = 0; k < 3; ++k)
        out[k] = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(m[3 * k], c[0]), _mm512_mul_ps(m[3 * k + 1], c[1])),
                               _mm512_mul_ps(m[3 * k + 2], c[2]));
    c[0] = out[0], c[1] = out[1], c[2] = out[2];
}

/// convertOpaqueHalfRunToWords sixteen pixels a step where the processor has AVX-512: each
/// lane does the same float operations in the same order and looks the ten bits up where
/// that one computes them from the 16-bit value, so the words are the same. Stops, as that
/// one does, at the first sixteen holding a translucent pixel; answers how many it wrote.
__attribute__((target("arch=x86-64-v4"), optimize("fp-contract=off"))) int convertOpaqueHalfRunToWords16(
    const float* halfTable, const float* readMatrix, bool readIdentity, const float* writeMatrix, bool writeIdentity,
    const std::uint16_t* encode10, const std::uint8_t* src, std::uint32_t* dst, int count,
    const ScreenEncoding* screen = nullptr, std::uint32_t* screenDst = nullptr)
{
    const __m512i alphaHalf = _mm512_set1_epi64(std::int64_t(0x3c00) << 48);
    const __m512i alphaMask = _mm512_set1_epi64(std::int64_t(0xffff) << 48);
    const __m512i low16 = _mm512_set1_epi32(0xffff);
    const __m512i alpha = _mm512_set1_epi32(int(3u << 30));
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.f), half = _mm512_set1_ps(0.5f),
                 steps = _mm512_set1_ps(65535.f);
    __m512 readM[9], writeM[9], screenM[9];
    // Spread once before the loop. Without a screen its matrix is filled with zeros, which the
    // loop never gets to use.
    for (int k = 0; k < 9; ++k)
        readM[k] = _mm512_set1_ps(readMatrix[k]), writeM[k] = _mm512_set1_ps(writeMatrix[k]),
        screenM[k] = _mm512_set1_ps(screen ? screen->matrix[k] : 0.f);
    const __m512 screenSteps = _mm512_set1_ps(screen ? float(screen->steps) : 0.f);
    const __m512i lowByte = _mm512_set1_epi32(0xff), opaque = _mm512_set1_epi32(int(0xff000000u));
    int i = 0;
    for (; i + 16 <= count; i += 16, src += 128, dst += 16) {
        const __m512i p0 = _mm512_loadu_si512(src), p1 = _mm512_loadu_si512(src + 64);
        const __mmask8 opaque0 = _mm512_cmpeq_epi64_mask(_mm512_and_si512(p0, alphaMask), alphaHalf);
        const __mmask8 opaque1 = _mm512_cmpeq_epi64_mask(_mm512_and_si512(p1, alphaMask), alphaHalf);
        // Each mask has one bit for each of eight pixels, so their AND is 0xff only when all
        // sixteen are opaque.
        if ((opaque0 & opaque1) != 0xff)
            break;
        // The table is 256 KB: loads an entry at a time, which beat gathers from it here.
        alignas(64) float v[3][16];
        std::uint16_t h[64];
        std::memcpy(h, src, sizeof h);
        for (int p = 0; p < 16; ++p) {
            v[0][p] = halfTable[h[4 * p]];
            v[1][p] = halfTable[h[4 * p + 1]];
            v[2][p] = halfTable[h[4 * p + 2]];
        }
        __m512 c[3] = {_mm512_load_ps(v[0]), _mm512_load_ps(v[1]), _mm512_load_ps(v[2])};
        if (!readIdentity)
            times16(readM, c);
        if (!writeIdentity)
            times16(writeM, c);
        __m512i word = alpha;
        // Kept beyond the ten-bit lookup, since the screen pixels start from the same clamped
        // linear values.
        __m512 clamped[3];
        for (int k = 0; k < 3; ++k) {
            clamped[k] = _mm512_min_ps(_mm512_max_ps(c[k], zero), one);
            const __m512i at = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(clamped[k], steps), half));
            // The gather reads 32 bits at each 16-bit entry, so the upper half holds the
            // neighbouring entry and is masked away.
            const __m512i ten = _mm512_and_si512(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xffff, at, encode10, 2), low16);
            word = _mm512_or_si512(word, _mm512_slli_epi32(ten, unsigned(10 * k)));
        }
        _mm512_storeu_si512(dst, word);
        if (!screen)
            continue;
        __m512i rgb = opaque;
        for (int k = 0; k < 3; ++k) {
            // Starts from values in the writer's linear primaries, already clamped to 0…1, so the
            // screen's matrix has to convert from there and not from the working space.
            const __m512 linear = _mm512_add_ps(
                _mm512_add_ps(_mm512_mul_ps(screenM[3 * k], clamped[0]), _mm512_mul_ps(screenM[3 * k + 1], clamped[1])),
                _mm512_mul_ps(screenM[3 * k + 2], clamped[2]));
            // The index runs from 0 to steps inclusive, and the gather below reads four bytes from
            // each byte position. The screen's table must therefore be readable for steps + 4
            // bytes.
            const __m512i at = _mm512_cvttps_epi32(
                _mm512_add_ps(_mm512_mul_ps(_mm512_min_ps(_mm512_max_ps(linear, zero), one), screenSteps), half));
            const __m512i byte = _mm512_and_si512(
                _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xffff, at, screen->encode, 1), lowByte);
            // Red goes to bit 16, green to 8 and blue to 0, which under the opaque top byte makes
            // 0xffRRGGBB.
            rgb = _mm512_or_si512(rgb, _mm512_slli_epi32(byte, unsigned(16 - 8 * k)));
        }
        // Indexed by i because screenDst stays at the start of the row, while dst has been moving
        // along.
        _mm512_storeu_si512(screenDst + i, rgb);
    }
    return i;
}
#pragma GCC diagnostic pop
#endif

} // namespace

// Works through the row in runs of up to 256 pixels. An opaque run in a suitable pair of layouts
// goes straight from source to destination; anything else passes through the float row with
// readRow and writeRow.
void convertRow(const PixelReader& reader, const PixelWriter& writer, const std::uint8_t* src, std::uint8_t* dst,
                int count)
{
    constexpr int kRun = 256;
    alignas(16) float row[kRun * 4];
    const PixelLayout& in = reader.d->layout;
    const PixelLayout& out = writer.d->layout;
#if defined(__x86_64__)
    // Asked once per process. The vector functions are compiled for AVX2 whatever the rest of the
    // build targets, so calling them on a processor without it would be an illegal instruction.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // The vector loops have the source layout built in: host-order premultiplied RGBA halves with
    // alpha last. The destination may order its four channels freely, because the order is passed
    // on as shifts or indices.
    const bool vectors = avx2 && reader.d->mode == PixelReader::Private::HalfTable && in.premultiplied
        && !in.swapBytes && in.channels == 4 && in.colorIndex[0] == 0 && in.colorIndex[1] == 1
        && in.colorIndex[2] == 2 && in.alphaIndex == 3 && writer.d->mode == PixelWriter::Private::Table
        && out.channels == 4 && out.alphaIndex >= 0
        && (out.type == PixelLayout::UInt8
            || (out.type == PixelLayout::UInt16 && !out.swapBytes && !writer.d->encode16.empty()
                && reinterpret_cast<std::uintptr_t>(dst) % alignof(std::uint16_t) == 0));
#else
    const bool vectors = false;
#endif
    for (int done = 0; done < count; done += kRun) {
        const int n = std::min(kRun, count - done);
        const std::uint8_t* from = src + std::size_t(done) * in.bytesPerPixel();
        std::uint8_t* to = dst + std::size_t(done) * out.bytesPerPixel();
        int vectored = 0;
#if defined(__x86_64__)
        if (vectors) {
            // The scalar reader takes a run with any translucent pixel another way: so does this.
            if (opaqueHalfRun(from, n)) {
                // Whole groups of eight: a last run of 100 pixels gives 96 here and leaves 4 for
                // the scalar code.
                vectored = n / 8 * 8;
                if (out.type == PixelLayout::UInt16) {
                    const int index4[4] = {out.colorIndex[0], out.colorIndex[1], out.colorIndex[2], out.alphaIndex};
                    convertOpaqueHalfRunTo16(reader.d->halfTable->data(), reader.d->matrix, reader.d->identityMatrix,
                                             writer.d->matrix, writer.d->identityMatrix, writer.d->encode16.data(),
                                             index4, from, to, vectored);
                } else {
                    // Byte n of a little-endian word starts at bit 8n, so BGRA with red at index 2
                    // gets a shift of 16 for red.
                    const int shifts[4] = {8 * out.colorIndex[0], 8 * out.colorIndex[1], 8 * out.colorIndex[2],
                                           8 * out.alphaIndex};
                    convertOpaqueHalfRunTo8(reader.d->halfTable->data(), reader.d->matrix, reader.d->identityMatrix,
                                            writer.d->matrix, writer.d->identityMatrix, writer.d->encode8Wide.data(),
                                            shifts, from, to, vectored);
                }
            }
        }
#endif
        // True for a run whose length is not a multiple of eight, and for one that was not
        // vectorised at all, where vectored is 0 and the whole run is written from the float row.
        if (vectored < n) {
            // The tail stays in the run's way: read with the run, written on its own.
            reader.readRow(from, row, n);
            writer.writeRow(row + 4 * vectored, to + std::size_t(vectored) * out.bytesPerPixel(), n - vectored);
        }
    }
}

// Converts pixels from the start of the row and returns how many it wrote, which may be fewer than
// count or 0. The caller has to convert the rest from that index on. The writer must have a 16-bit
// layout, as the ten bits are rounded from its 16-bit table; its channel order plays no part,
// since the words have a fixed one.
int convertOpaqueRowToRGB10Words(const PixelReader& reader, const PixelWriter& writer, const std::uint8_t* src,
                                 std::uint32_t* dst, int count)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const PixelLayout& in = reader.d->layout;
    const PixelLayout& out = writer.d->layout;
    if (!avx2 || reader.d->mode != PixelReader::Private::HalfTable || !in.premultiplied || in.swapBytes
        || in.channels != 4 || in.colorIndex[0] != 0 || in.colorIndex[1] != 1 || in.colorIndex[2] != 2
        || in.alphaIndex != 3 || writer.d->mode != PixelWriter::Private::Table || out.type != PixelLayout::UInt16
        || out.channels != 4 || out.alphaIndex < 0 || out.swapBytes || writer.d->encode16.empty())
        return 0;
    // The sixteen-pixel loop may use instructions from any of these groups, so all of them have to
    // be present.
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    int done = 0;
    if (avx512) {
        done = convertOpaqueHalfRunToWords16(reader.d->halfTable->data(), reader.d->matrix, reader.d->identityMatrix,
                                             writer.d->matrix, writer.d->identityMatrix, writer.d->encode10Table(), src,
                                             dst, count);
        // A translucent pixel in the last sixteen may leave eight opaque ones before it.
        if (count - done < 8)
            return done;
    }
    // The eight-pixel loop goes on where the wider one stopped. With one translucent pixel at
    // index 27, the wide loop ends at 16, this one adds pixels 16 to 23, and the result is 24.
    return done
        + convertOpaqueHalfRunToWords(reader.d->halfTable->data(), reader.d->matrix, reader.d->identityMatrix,
                                      writer.d->matrix, writer.d->identityMatrix, writer.d->encode16.data(),
                                      src + std::size_t(done) * 8, dst + done, count - done);
#else
    (void)reader, (void)writer, (void)src, (void)dst, (void)count;
    return 0;
#endif
}

// Fills both rows in one pass, so the source is decoded once; the count returned holds for dst and
// screenDst alike. It is a multiple of 16, and there is no eight-pixel version: without AVX-512
// the result is 0 and both rows are untouched.
int convertOpaqueRowToRGB10WordsAndScreen(const PixelReader& reader, const PixelWriter& writer, const std::uint8_t* src,
                                          std::uint32_t* dst, const ScreenEncoding& screen, std::uint32_t* screenDst,
                                          int count)
{
#if defined(__x86_64__)
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    const PixelLayout& in = reader.d->layout;
    const PixelLayout& out = writer.d->layout;
    // The same layout demands as convertOpaqueRowToRGB10Words, and a positive step count as well,
    // because steps scales the index into the screen's table.
    if (!avx512 || reader.d->mode != PixelReader::Private::HalfTable || !in.premultiplied || in.swapBytes
        || in.channels != 4 || in.colorIndex[0] != 0 || in.colorIndex[1] != 1 || in.colorIndex[2] != 2
        || in.alphaIndex != 3 || writer.d->mode != PixelWriter::Private::Table || out.type != PixelLayout::UInt16
        || out.channels != 4 || out.alphaIndex < 0 || out.swapBytes || writer.d->encode16.empty() || screen.steps <= 0)
        return 0;
    return convertOpaqueHalfRunToWords16(reader.d->halfTable->data(), reader.d->matrix, reader.d->identityMatrix,
                                         writer.d->matrix, writer.d->identityMatrix, writer.d->encode10Table(), src, dst,
                                         count, &screen, screenDst);
#else
    (void)reader, (void)writer, (void)src, (void)dst, (void)screen, (void)screenDst, (void)count;
    return 0;
#endif
}

} // namespace CIEngine
