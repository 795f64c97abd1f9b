#pragma once

#include "platform/coreimage/CIFormat.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGGeometry.h"

#include <cstddef>
#include <cstdint>

class CIImage;

/// `part` (y up, whole pixels) of an image that is a half-float pixel buffer (a screen
/// render's output), written in `format` and `space` by the engine's own reader and writer in
/// one pass, bands of rows in parallel: the values a render gives, without its float tiles.
/// False, writing nothing, for any other image or a part outside the buffer. Thread-safe.
bool CIConvertPixelBufferImage(const CIImage& image, const CGRect& part, const CGColorSpaceRef& space, CIFormat format,
                               std::uint8_t* bits, std::ptrdiff_t rowBytes);
