#pragma once

#include "platform/coreimage/CIFormat.h"
#include "platform/coreimage/CIPixelTransfer.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGGeometry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class CIImage;

/// `part` (y up, whole pixels) of an image that is a half-float pixel buffer (a screen
/// render's output), written in `format` and `space` by the engine's own reader and writer in
/// one pass, bands of rows in parallel: the values a render gives, without its float tiles.
/// False, writing nothing, for any other image or a part outside the buffer. Thread-safe.
bool CIConvertPixelBufferImage(const CIImage& image, const CGRect& part, const CGColorSpaceRef& space, CIFormat format,
                               std::uint8_t* bits, std::ptrdiff_t rowBytes);

/// As CIConvertPixelBufferImage, the same bytes, in bands of `bandRows` rows: each band (rows
/// of the part, 0 its top) is handed to `converted` on the calling thread in order from the
/// top as soon as it and every band above it are written, while the workers go on with the
/// ones below. False, writing nothing and handing nothing on, for any other image or a part
/// outside the buffer.
bool CIConvertPixelBufferImageInOrder(const CIImage& image, const CGRect& part, const CGColorSpaceRef& space,
                                      CIFormat format, std::uint8_t* bits, std::ptrdiff_t rowBytes, int bandRows,
                                      const std::function<void(int first, int last)>& converted);

/// The rows of `part` (y up, whole pixels) of a half-float pixel-buffer image, converted on
/// demand into `space` by the engine's reader and 16-bit writer: for renders into textures,
/// which pack the components themselves, a band at a time. The buffer stays locked while open.
class CIPixelBufferRows {
public:
    CIPixelBufferRows();
    ~CIPixelBufferRows();
    CIPixelBufferRows(const CIPixelBufferRows&) = delete;
    CIPixelBufferRows& operator=(const CIPixelBufferRows&) = delete;

    /// False, leaving it closed, for any other image or a part outside the buffer.
    bool open(const CIImage& image, const CGRect& part, const CGColorSpaceRef& space);
    /// `count` pixels of the part's row `row` (0 is the top) from column `first` as 16-bit
    /// premultiplied RGBA, the values CIConvertPixelBufferImage gives. Thread-safe.
    void convert16(int row, int first, int count, std::uint16_t* out) const;
    /// The row's leading opaque pixels as 10-bit texture words (red in the low bits, alpha 3
    /// on top), each component the 16-bit value rounded, (v * 1023 + 32767) / 65535. Answers
    /// how many it wrote, perhaps none; convert16 gives the rest. Thread-safe.
    int convertOpaqueWords(int row, std::uint32_t* out) const { return convertOpaqueWords(row, out, 0); }
    /// The same from column `first` on, into `out` from there.
    int convertOpaqueWords(int row, std::uint32_t* out, int first) const;
    /// convertOpaqueWords for the row's leading opaque pixels in runs of sixteen, each also
    /// written to `screen` as opaque 8-bit RGB through `encoding` from its value before the
    /// rounding to ten bits (within one of converting its word). Answers how many it wrote,
    /// perhaps none (always none without AVX-512). Thread-safe.
    int convertOpaqueWordsAndScreen(int row, std::uint32_t* out, const CIEngine::ScreenEncoding& encoding,
                                    std::uint32_t* screen) const;

private:
    struct State;
    std::unique_ptr<State> d;
};
