#pragma once

// Moving pixels across the engine's edges: bitmaps of any supported layout and colour
// space into premultiplied float RGBA of the working space, and back out.

#include "platform/coreimage/CIFormat.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGImage.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace CIEngine {

/// Where the components of one pixel lie.
struct PixelLayout {
    enum Type { UInt8, UInt16, Half, Float } type = UInt8;
    int channels = 4;          ///< stored channels, skip included
    int colorComponents = 3;   ///< 3 RGB, 1 grey
    int colorIndex[3] = {0, 1, 2};
    int alphaIndex = 3;        ///< -1 without alpha
    bool premultiplied = true; ///< colour stored multiplied by alpha
    bool swapBytes = false;    ///< multi-byte components in non-host order

    std::size_t bytesPerComponent() const { return type == UInt8 ? 1 : type == Float ? 4 : 2; }
    std::size_t bytesPerPixel() const { return bytesPerComponent() * static_cast<std::size_t>(channels); }
};

PixelLayout pixelLayoutForFormat(CIFormat format);
/// False with a reason for layouts the engine cannot read or write.
bool pixelLayoutForBitmap(const CGBitmapLayout& layout, PixelLayout* out, QString* reason);

/// The working space: extended linear sRGB.
const CGColorSpaceRef& workingColorSpace();

/// Reads rows of a bitmap into premultiplied float RGBA of the working space. A nil
/// colour space means no colour matching: the values are taken as working-space values.
/// Made once per source; thread-safe use.
class PixelWriter;

class PixelReader {
public:
    PixelReader(const PixelLayout& layout, CGColorSpaceRef space);
    ~PixelReader();
    /// `count` pixels from `src` to `dst` (4 floats each).
    void readRow(const std::uint8_t* src, float* dst, int count) const;

private:
    friend void convertRow(const PixelReader&, const PixelWriter&, const std::uint8_t*, std::uint8_t*, int);
    friend int convertOpaqueRowToRGB10Words(const PixelReader&, const PixelWriter&, const std::uint8_t*, std::uint32_t*, int);
    friend int convertOpaqueRowToRGB10WordsAndScreen(const PixelReader&, const PixelWriter&, const std::uint8_t*,
                                                     std::uint32_t*, const struct ScreenEncoding&, std::uint32_t*, int);
    void buildHalfTable(const CGColorSpaceRef& space);
    /// False, with nothing to rely on in `dst`, when the row holds a translucent pixel.
    bool readHalfRow(const std::uint8_t* src, float* dst, int count) const;

    struct Private;
    std::unique_ptr<Private> d;
};

/// Writes premultiplied working-space float RGBA as a bitmap of the layout and space (nil:
/// no colour matching). Thread-safe use.
class PixelWriter {
public:
    PixelWriter(const PixelLayout& layout, CGColorSpaceRef space);
    ~PixelWriter();
    void writeRow(const float* src, std::uint8_t* dst, int count) const;

private:
    friend void convertRow(const PixelReader&, const PixelWriter&, const std::uint8_t*, std::uint8_t*, int);
    friend int convertOpaqueRowToRGB10Words(const PixelReader&, const PixelWriter&, const std::uint8_t*, std::uint32_t*, int);
    friend int convertOpaqueRowToRGB10WordsAndScreen(const PixelReader&, const PixelWriter&, const std::uint8_t*,
                                                     std::uint32_t*, const struct ScreenEncoding&, std::uint32_t*, int);
    /// The table path for host-order 16-bit RGBA in any component order.
    void writeRow16(const float* src, std::uint8_t* dst, int count) const;

    struct Private;
    std::unique_ptr<Private> d;
};

/// `count` pixels from `src` through `reader` and then `writer`, as readRow into a row of
/// floats and writeRow from it would write them, without the caller's row: opaque runs of
/// half floats into 8-bit and host-order 16-bit RGBA layouts go eight pixels a vector where
/// the processor has AVX2.
void convertRow(const PixelReader& reader, const PixelWriter& writer, const std::uint8_t* src, std::uint8_t* dst,
                int count);

/// Opaque half-float pixels through `reader` and a host-order 16-bit RGBA `writer`, each
/// pixel's 16-bit values v then rounded to ten bits, (v * 1023 + 32767) / 65535, and stored as
/// one word, red in the low ten bits, then green and blue, alpha 3 in the top two. Answers how
/// many leading pixels it wrote: a multiple of eight, stopping at eight that hold a
/// translucent pixel, 0 where the processor lacks AVX2 or the pair is another kind; the
/// caller converts the rest.
int convertOpaqueRowToRGB10Words(const PixelReader& reader, const PixelWriter& writer, const std::uint8_t* src,
                                 std::uint32_t* dst, int count);

/// How a screen image is made from texture values as they are written: the 3 × 3 matrix (by
/// rows) from the texture space's linear values to the screen's, and a table of the screen's
/// 8-bit encoding at `steps` equal steps of its linear values, 0…1, with three spare bytes after
/// the last entry.
struct ScreenEncoding {
    const float* matrix;
    const std::uint8_t* encode;
    int steps;
};

/// convertOpaqueRowToRGB10Words, also writing each pixel it converts to `screen` as opaque
/// 8-bit RGB (0xffRRGGBB): its linear value as written, clamped to 0…1 but not yet rounded to
/// ten bits, through the encoding's matrix, clamped again and looked up at the nearest step.
/// That is within one of converting the word itself the same way. Answers how many leading
/// pixels it wrote, a multiple of sixteen; 0 where the processor lacks AVX-512.
int convertOpaqueRowToRGB10WordsAndScreen(const PixelReader& reader, const PixelWriter& writer, const std::uint8_t* src,
                                          std::uint32_t* dst, const ScreenEncoding& screen, std::uint32_t* screenDst,
                                          int count);

} // namespace CIEngine
