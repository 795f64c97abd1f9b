#pragma once

#include "platform/graphics/CGColorSpace.h"

#include <QString>
#include <QVariantMap>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

/// Core Video pixel buffers: a block of pixel memory with a format code, reached through
/// the base address only while locked. Thread-safe locking; counts nest.
using OSType = std::uint32_t;
using CVReturn = std::int32_t;
using CVOptionFlags = std::uint64_t;
using CVPixelBufferLockFlags = CVOptionFlags;

inline constexpr CVReturn kCVReturnSuccess = 0;
inline constexpr CVReturn kCVReturnError = -6660;
inline constexpr CVReturn kCVReturnInvalidArgument = -6661;
inline constexpr CVReturn kCVReturnAllocationFailed = -6662;
inline constexpr CVReturn kCVReturnInvalidPixelFormat = -6680;
inline constexpr CVReturn kCVReturnInvalidSize = -6681;
inline constexpr CVReturn kCVReturnPixelBufferNotOpenGLCompatible = -6683;

inline constexpr CVPixelBufferLockFlags kCVPixelBufferLock_ReadOnly = 1;

constexpr OSType CVFourCC(const char (&code)[5])
{
    return (OSType(std::uint8_t(code[0])) << 24) | (OSType(std::uint8_t(code[1])) << 16)
        | (OSType(std::uint8_t(code[2])) << 8) | OSType(std::uint8_t(code[3]));
}

/// 8-bit B, G, R, A in memory, premultiplied.
inline constexpr OSType kCVPixelFormatType_32BGRA = CVFourCC("BGRA");
inline constexpr OSType kCVPixelFormatType_32RGBA = CVFourCC("RGBA");
inline constexpr OSType kCVPixelFormatType_32ARGB = 0x00000020;
/// Half-float R, G, B, A, 8 bytes a pixel.
inline constexpr OSType kCVPixelFormatType_64RGBAHalf = CVFourCC("RGhA");
/// Float R, G, B, A, 16 bytes a pixel.
inline constexpr OSType kCVPixelFormatType_128RGBAFloat = CVFourCC("RGfA");
inline constexpr OSType kCVPixelFormatType_OneComponent8 = CVFourCC("L008");
/// One 16-bit component a pixel (host order).
inline constexpr OSType kCVPixelFormatType_OneComponent16 = CVFourCC("L016");
inline constexpr OSType kCVPixelFormatType_OneComponent32Float = CVFourCC("L00f");
/// 14-bit Bayer mosaics, one 16-bit sample a pixel, the cell's top-left colour first.
inline constexpr OSType kCVPixelFormatType_14Bayer_GRBG = CVFourCC("grb4");
inline constexpr OSType kCVPixelFormatType_14Bayer_RGGB = CVFourCC("rgg4");
inline constexpr OSType kCVPixelFormatType_14Bayer_BGGR = CVFourCC("bgg4");
inline constexpr OSType kCVPixelFormatType_14Bayer_GBRG = CVFourCC("gbr4");

/// Attribute and attachment keys.
inline const QString kCVPixelBufferIOSurfacePropertiesKey = QStringLiteral("IOSurfaceProperties");
inline const QString kCVPixelBufferOpenGLCompatibilityKey = QStringLiteral("OpenGLCompatibility");
inline const QString kCVPixelBufferMetalCompatibilityKey = QStringLiteral("MetalCompatibility");
inline const QString kCVPixelBufferBytesPerRowAlignmentKey = QStringLiteral("BytesPerRowAlignment");
/// Value: a CGColorSpaceRef in a QVariant.
inline const QString kCVImageBufferCGColorSpaceKey = QStringLiteral("CGColorSpace");

class CVPixelBuffer;
using CVPixelBufferRef = std::shared_ptr<CVPixelBuffer>;

/// Bytes per pixel of a supported format; 0 for formats this stand-in does not know.
std::size_t CVPixelFormatBytesPerPixel(OSType format);
/// "BGRA"-style text of a format code (or its hex value when not printable).
QString CVPixelFormatName(OSType format);

/// A new buffer with zeroed memory, rows aligned to 64 bytes (or the attributes' alignment).
/// The attributes' colour space becomes an attachment.
CVReturn CVPixelBufferCreate(std::size_t width, std::size_t height, OSType format,
    const QVariantMap& attributes, CVPixelBufferRef* out);
/// A buffer over foreign memory (not copied); `release` (may be empty) runs when the buffer
/// is destroyed.
CVReturn CVPixelBufferCreateWithBytes(std::size_t width, std::size_t height, OSType format, void* base,
    std::size_t bytesPerRow, std::function<void(void*)> release, const QVariantMap& attributes,
    CVPixelBufferRef* out);

/// Locks nest; each lock needs one unlock with the same flags. A read-only lock forbids
/// writing by convention (the memory is not protected).
CVReturn CVPixelBufferLockBaseAddress(const CVPixelBufferRef& buffer, CVPixelBufferLockFlags flags);
/// kCVReturnError when the buffer is not locked.
CVReturn CVPixelBufferUnlockBaseAddress(const CVPixelBufferRef& buffer, CVPixelBufferLockFlags flags);
/// The first byte of the top row while locked; nullptr while unlocked.
void* CVPixelBufferGetBaseAddress(const CVPixelBufferRef& buffer);
bool CVPixelBufferIsLocked(const CVPixelBufferRef& buffer);
std::size_t CVPixelBufferGetWidth(const CVPixelBufferRef& buffer);
std::size_t CVPixelBufferGetHeight(const CVPixelBufferRef& buffer);
std::size_t CVPixelBufferGetBytesPerRow(const CVPixelBufferRef& buffer);
std::size_t CVPixelBufferGetDataSize(const CVPixelBufferRef& buffer);
OSType CVPixelBufferGetPixelFormatType(const CVPixelBufferRef& buffer);

/// Attachments: any QVariant by key; the colour space under kCVImageBufferCGColorSpaceKey.
void CVBufferSetAttachment(const CVPixelBufferRef& buffer, const QString& key, const QVariant& value);
QVariant CVBufferGetAttachment(const CVPixelBufferRef& buffer, const QString& key);
void CVBufferRemoveAttachment(const CVPixelBufferRef& buffer, const QString& key);
CGColorSpaceRef CVImageBufferGetColorSpace(const CVPixelBufferRef& buffer);

class CVPixelBuffer {
public:
    CVPixelBuffer(std::size_t width, std::size_t height, OSType format, std::uint8_t* base,
        std::size_t bytesPerRow, std::function<void(void*)> release);
    ~CVPixelBuffer();
    CVPixelBuffer(const CVPixelBuffer&) = delete;
    CVPixelBuffer& operator=(const CVPixelBuffer&) = delete;

    std::size_t width() const { return m_width; }
    std::size_t height() const { return m_height; }
    OSType format() const { return m_format; }
    std::size_t bytesPerRow() const { return m_bytesPerRow; }
    std::uint8_t* memory() const { return m_base; }

    std::atomic<int> lockCount { 0 };
    std::mutex attachmentsMutex;
    QVariantMap attachments;

private:
    std::size_t m_width;
    std::size_t m_height;
    OSType m_format;
    std::uint8_t* m_base;
    std::size_t m_bytesPerRow;
    std::function<void(void*)> m_release;
};
