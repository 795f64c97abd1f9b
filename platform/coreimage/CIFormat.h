#pragma once

#include <cstddef>

/// Pixel formats of bitmaps rendered by a context or wrapped as images. All are
/// premultiplied: colour multiplied by alpha. Integer formats hold 0…1, clamped.
enum CIFormat : int {
    kCIFormatRGBA8 = 1,  ///< R, G, B, A bytes
    kCIFormatBGRA8 = 2,  ///< B, G, R, A bytes
    kCIFormatARGB8 = 3,  ///< A, R, G, B bytes
    kCIFormatABGR8 = 4,  ///< A, B, G, R bytes
    kCIFormatRGBA16 = 5, ///< 16-bit R, G, B, A, host order
    kCIFormatRGBAh = 6,  ///< half-float R, G, B, A
    kCIFormatRGBAf = 7,  ///< float R, G, B, A
};

/// Bytes per pixel; 0 for values that are not formats.
std::size_t CIFormatBytesPerPixel(CIFormat format);
bool CIFormatIsValid(int format);
