#pragma once

// Decoded description of a bitmap layout, shared by images, contexts and conversion.

#include "platform/graphics/CGImage.h"

#include <QString>

namespace cgbitmap {

struct Format {
    std::size_t colorComponents = 0; // 0 for alpha-only
    std::size_t channels = 0; // stored channels a pixel, skip included
    std::size_t bitsPerComponent = 8;
    std::size_t bytesPerPixel = 0;
    bool isFloat = false;
    bool hasAlpha = false; // a real alpha channel (not skip)
    bool premultiplied = false;
    bool littleEndian = false; // multi-byte components
    /// Byte offset inside a pixel of each logical colour component, of alpha and of skip
    /// (-1 when absent), in component units.
    int colorIndex[4] = { -1, -1, -1, -1 };
    int alphaIndex = -1;
    int skipIndex = -1;
};

/// Parses and checks a layout; false with a reason for an unsupported one.
bool parse(const CGBitmapLayout& layout, Format* format, QString* reason);

/// Minimum bytes a bitmap of this layout occupies.
inline std::size_t minimumLength(const CGBitmapLayout& layout)
{
    if (layout.width == 0 || layout.height == 0)
        return 0;
    return (layout.height - 1) * layout.bytesPerRow + (layout.width * layout.bitsPerPixel + 7) / 8;
}

} // namespace cgbitmap
