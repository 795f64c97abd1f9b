#pragma once

#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGGeometry.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class QImage;

/// Pixel layout flags, combined with |: one alpha info, one byte order, optionally float.
/// As on the platform, the default byte order is big-endian: 16-bit and float components
/// in host order need kCGBitmapByteOrder16Little / kCGBitmapByteOrder32Little, and 8-bit
/// components with kCGBitmapByteOrder32Little lie in memory in reverse (ARGB → B, G, R, A).
using CGBitmapInfo = std::uint32_t;

enum CGImageAlphaInfo : std::uint32_t {
    kCGImageAlphaNone = 0, // RGB
    kCGImageAlphaPremultipliedLast = 1, // RGBA, colour multiplied by alpha
    kCGImageAlphaPremultipliedFirst = 2, // ARGB, colour multiplied by alpha
    kCGImageAlphaLast = 3, // RGBA
    kCGImageAlphaFirst = 4, // ARGB
    kCGImageAlphaNoneSkipLast = 5, // RGBX
    kCGImageAlphaNoneSkipFirst = 6, // XRGB
    kCGImageAlphaOnly = 7, // A
};

inline constexpr CGBitmapInfo kCGBitmapAlphaInfoMask = 0x1F;
inline constexpr CGBitmapInfo kCGBitmapFloatInfoMask = 0xF00;
inline constexpr CGBitmapInfo kCGBitmapFloatComponents = 1u << 8;
inline constexpr CGBitmapInfo kCGBitmapByteOrderMask = 0x7000;
inline constexpr CGBitmapInfo kCGBitmapByteOrderDefault = 0u << 12;
inline constexpr CGBitmapInfo kCGBitmapByteOrder16Little = 1u << 12;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Little = 2u << 12;
inline constexpr CGBitmapInfo kCGBitmapByteOrder16Big = 3u << 12;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Big = 4u << 12;
inline constexpr CGBitmapInfo kCGBitmapByteOrder16Host = kCGBitmapByteOrder16Little;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Host = kCGBitmapByteOrder32Little;
inline constexpr CGBitmapInfo kCGImageByteOrderMask = kCGBitmapByteOrderMask;
inline constexpr CGBitmapInfo kCGImageByteOrderDefault = kCGBitmapByteOrderDefault;
inline constexpr CGBitmapInfo kCGImageByteOrder16Little = kCGBitmapByteOrder16Little;
inline constexpr CGBitmapInfo kCGImageByteOrder32Little = kCGBitmapByteOrder32Little;
inline constexpr CGBitmapInfo kCGImageByteOrder16Big = kCGBitmapByteOrder16Big;
inline constexpr CGBitmapInfo kCGImageByteOrder32Big = kCGBitmapByteOrder32Big;

/// The memory behind an image: bytes kept alive by an owner, never written through.
class CGDataProvider;
using CGDataProviderRef = std::shared_ptr<const CGDataProvider>;

/// Shares the byte array (implicitly shared: no copy).
CGDataProviderRef CGDataProviderCreateWithData(const QByteArray& data);
/// Wraps foreign memory; `release` (may be empty) runs when the last user lets go.
CGDataProviderRef CGDataProviderCreateWithBytes(
    const void* bytes, std::size_t length, std::function<void()> release);
const std::uint8_t* CGDataProviderGetBytePtr(const CGDataProviderRef& provider);
std::size_t CGDataProviderGetLength(const CGDataProviderRef& provider);
/// A copy of the bytes.
QByteArray CGDataProviderCopyData(const CGDataProviderRef& provider);

class CGDataProvider {
public:
    CGDataProvider(const std::uint8_t* bytes, std::size_t length, std::shared_ptr<const void> owner)
        : m_bytes(bytes)
        , m_length(length)
        , m_owner(std::move(owner))
    {
    }
    const std::uint8_t* bytes() const { return m_bytes; }
    std::size_t length() const { return m_length; }
    const std::shared_ptr<const void>& owner() const { return m_owner; }

private:
    const std::uint8_t* m_bytes;
    std::size_t m_length;
    std::shared_ptr<const void> m_owner;
};

/// The shape of a bitmap in memory. Rows run top to bottom.
struct CGBitmapLayout {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t bitsPerComponent = 8;
    std::size_t bitsPerPixel = 32;
    std::size_t bytesPerRow = 0;
    CGBitmapInfo bitmapInfo = kCGImageAlphaPremultipliedLast;
    CGColorSpaceRef colorSpace;
};

/// Checks a layout: 8 or 16-bit integer or 32-bit float components (float needs
/// kCGBitmapFloatComponents; 16-bit float is not supported), bits per pixel equal to the
/// components of the space plus alpha (or skip) times the component size, rows long
/// enough, a colour space except for alpha-only. Answers a reason on failure.
bool CGBitmapLayoutIsValid(const CGBitmapLayout& layout, QString* reason = nullptr);

/// Converts a whole bitmap into another layout and colour space, row bands in parallel.
/// Source and destination must have the same width and height and must not overlap.
/// Premultiplied and straight alpha, skip bytes, byte orders and component sizes are all
/// honoured; a destination without alpha drops it (colour not composited), a source without
/// alpha gives opaque pixels. Integer outputs round to nearest and clamp.
bool CGColorConvertBitmap(const void* source, const CGBitmapLayout& sourceLayout, void* destination,
    const CGBitmapLayout& destinationLayout, NSError* error = nullptr);

/// An immutable bitmap. Cheap to share: held by CGImageRef.
class CGImage;
using CGImageRef = std::shared_ptr<const CGImage>;

/// A new image over the provider's bytes (not copied), or nullptr when the layout is not
/// valid or the provider holds fewer than (height − 1) × bytesPerRow + the last row's
/// bytes. `decode` arrays are not supported and must be nullptr.
CGImageRef CGImageCreate(std::size_t width, std::size_t height, std::size_t bitsPerComponent,
    std::size_t bitsPerPixel, std::size_t bytesPerRow, const CGColorSpaceRef& space, CGBitmapInfo bitmapInfo,
    const CGDataProviderRef& provider, const CGFloat* decode = nullptr, bool shouldInterpolate = true,
    CGColorRenderingIntent intent = kCGRenderingIntentDefault);
/// The same over a byte array (shared, not copied).
CGImageRef CGImageCreateWithData(std::size_t width, std::size_t height, std::size_t bitsPerComponent,
    std::size_t bitsPerPixel, std::size_t bytesPerRow, const CGColorSpaceRef& space, CGBitmapInfo bitmapInfo,
    const QByteArray& data);
/// The part of the image inside `rect` (pixel coordinates, y down from the top row as the
/// platform does for this call), sharing the pixels. The rectangle is made integral and
/// clipped to the image; nullptr when nothing is left.
CGImageRef CGImageCreateWithImageInRect(const CGImageRef& image, CGRect rect);
/// The same pixels reinterpreted in another space with the same number of components.
CGImageRef CGImageCreateCopyWithColorSpace(const CGImageRef& image, const CGColorSpaceRef& space);
/// A new image with the pixels converted to `space` and the given layout (bytes per row
/// chosen here), or nullptr with an error.
CGImageRef CGImageCreateByConverting(const CGImageRef& image, const CGColorSpaceRef& space,
    std::size_t bitsPerComponent, CGBitmapInfo bitmapInfo, NSError* error = nullptr);

std::size_t CGImageGetWidth(const CGImageRef& image);
std::size_t CGImageGetHeight(const CGImageRef& image);
std::size_t CGImageGetBitsPerComponent(const CGImageRef& image);
std::size_t CGImageGetBitsPerPixel(const CGImageRef& image);
std::size_t CGImageGetBytesPerRow(const CGImageRef& image);
CGBitmapInfo CGImageGetBitmapInfo(const CGImageRef& image);
CGImageAlphaInfo CGImageGetAlphaInfo(const CGImageRef& image);
CGBitmapInfo CGImageGetByteOrderInfo(const CGImageRef& image);
CGColorSpaceRef CGImageGetColorSpace(const CGImageRef& image);
CGDataProviderRef CGImageGetDataProvider(const CGImageRef& image);
bool CGImageGetShouldInterpolate(const CGImageRef& image);
CGColorRenderingIntent CGImageGetRenderingIntent(const CGImageRef& image);
/// The first byte of the top row; nullptr for nullptr.
const std::uint8_t* CGImageGetDataPointer(const CGImageRef& image);
/// The image's layout, for CGColorConvertBitmap.
CGBitmapLayout CGImageGetLayout(const CGImageRef& image);

/// The pixels as a QImage without colour conversion, the QImage's colour space set from the
/// image's ICC data: 8-bit → ARGB32 / ARGB32_Premultiplied / RGB32, 16-bit → RGBA64(_Premultiplied),
/// float → RGBA32FPx4(_Premultiplied), grey 8/16 → Grayscale8/16. A null QImage for nullptr.
QImage CGImageCopyQImage(const CGImageRef& image);
/// An image of a QImage's pixels (copied). `space` nullptr takes the QImage's colour space
/// when it has ICC data, else sRGB. Indexed and other formats are converted to 8 or 16-bit RGBA first.
CGImageRef CGImageCreateWithQImage(const QImage& image, const CGColorSpaceRef& space = nullptr);

class CGImage {
public:
    CGImage(const CGBitmapLayout& layout, CGDataProviderRef provider, std::size_t offset,
        bool shouldInterpolate, CGColorRenderingIntent intent)
        : m_layout(layout)
        , m_provider(std::move(provider))
        , m_offset(offset)
        , m_shouldInterpolate(shouldInterpolate)
        , m_intent(intent)
    {
    }
    const CGBitmapLayout& layout() const { return m_layout; }
    const CGDataProviderRef& provider() const { return m_provider; }
    const std::uint8_t* data() const { return m_provider->bytes() + m_offset; }
    bool shouldInterpolate() const { return m_shouldInterpolate; }
    CGColorRenderingIntent intent() const { return m_intent; }

private:
    CGBitmapLayout m_layout;
    CGDataProviderRef m_provider;
    std::size_t m_offset;
    bool m_shouldInterpolate;
    CGColorRenderingIntent m_intent;
};
