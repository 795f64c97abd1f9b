/*
 * Manages pixel memory behind shared handles: one path allocates zeroed memory, the other wraps
 * memory the caller supplies, and both end in an object that runs a release callback when its last
 * handle goes. Creation reports bad formats and sizes through status codes and leaves the output
 * handle null. A nesting lock count gates access to the base address, while attachments are
 * guarded separately by a mutex.
 */
#include "platform/graphics/CVPixelBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

CVPixelBuffer::CVPixelBuffer(std::size_t width, std::size_t height, OSType format, std::uint8_t* base,
    std::size_t bytesPerRow, std::function<void(void*)> release)
    : m_width(width)
    , m_height(height)
    , m_format(format)
    , m_base(base)
    , m_bytesPerRow(bytesPerRow)
    , m_release(std::move(release))
{
}

CVPixelBuffer::~CVPixelBuffer()
{
    // Runs when the last reference goes, whatever the lock count; an empty callback leaves foreign
    // memory to its owner.
    if (m_release)
        m_release(m_base);
}

std::size_t CVPixelFormatBytesPerPixel(OSType format)
{
    switch (format) {
    case kCVPixelFormatType_32BGRA:
    case kCVPixelFormatType_32RGBA:
    case kCVPixelFormatType_32ARGB:
    case kCVPixelFormatType_OneComponent32Float:
        return 4;
    case kCVPixelFormatType_64RGBAHalf:
        return 8;
    case kCVPixelFormatType_128RGBAFloat:
        return 16;
    case kCVPixelFormatType_OneComponent8:
        return 1;
    case kCVPixelFormatType_OneComponent16:
    case kCVPixelFormatType_14Bayer_GRBG:
    case kCVPixelFormatType_14Bayer_RGGB:
    case kCVPixelFormatType_14Bayer_BGGR:
    case kCVPixelFormatType_14Bayer_GBRG:
        return 2;
    default:
        return 0;
    }
}

QString CVPixelFormatName(OSType format)
{
    QString text;
    // Reads from the high byte down, so 0x42475241 gives "BGRA". One unprintable byte discards the
    // text so far: the code 0x20 comes out as "0x00000020".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((format >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E)
            return QStringLiteral("0x%1").arg(format, 8, 16, QLatin1Char('0'));
        text.append(QLatin1Char(c));
    }
    return text;
}

namespace {

void attachColorSpace(const CVPixelBufferRef& buffer, const QVariantMap& attributes)
{
    const auto it = attributes.constFind(kCVImageBufferCGColorSpaceKey);
    if (it != attributes.constEnd())
        buffer->attachments.insert(kCVImageBufferCGColorSpaceKey, it.value());
}

} // namespace

CVReturn CVPixelBufferCreate(std::size_t width, std::size_t height, OSType format,
    const QVariantMap& attributes, CVPixelBufferRef* out)
{
    if (!out)
        return kCVReturnInvalidArgument;
    *out = nullptr;
    const std::size_t bpp = CVPixelFormatBytesPerPixel(format);
    if (bpp == 0)
        return kCVReturnInvalidPixelFormat;
    // Each side may be up to 2^20 = 1048576 pixels, so at 16 bytes a pixel a row takes at most 16
    // MiB before padding.
    if (width == 0 || height == 0 || width > (1u << 20) || height > (1u << 20))
        return kCVReturnInvalidSize;
    std::size_t alignment = 64;
    // A missing, zero or non-numeric attribute keeps the 64, so the division below never has a
    // zero divisor.
    const auto a = attributes.constFind(kCVPixelBufferBytesPerRowAlignmentKey);
    if (a != attributes.constEnd() && a.value().toULongLong() > 0)
        alignment = std::size_t(a.value().toULongLong());
    // Rounds up to a multiple of any number, not just powers of two: 100 BGRA pixels take 400
    // bytes, (400 + 63) / 64 = 7, so a row is 448 bytes.
    const std::size_t bytesPerRow = (width * bpp + alignment - 1) / alignment * alignment;
    const std::size_t size = bytesPerRow * height;
    // calloc hands large blocks over as fresh zero pages without writing them: a screen-sized
    // buffer is then touched first by the render that fills it, on all of its threads, not by
    // one serial clear here. The block is aligned by hand, as calloc takes no alignment.
    void* block = std::calloc(1, size + 64);
    if (!block)
        return kCVReturnAllocationFailed;
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block);
    // Moves up to the next multiple of 64, by at most 63 bytes, which the 64 spare bytes cover.
    // The release callback captures `block` because free() needs calloc's own pointer, not the
    // moved one.
    auto* memory = reinterpret_cast<std::uint8_t*>((address + 63) / 64 * 64);
    *out = std::make_shared<CVPixelBuffer>(width, height, format, memory, bytesPerRow, [block](void*) { std::free(block); });
    attachColorSpace(*out, attributes);
    return kCVReturnSuccess;
}

CVReturn CVPixelBufferCreateWithBytes(std::size_t width, std::size_t height, OSType format, void* base,
    std::size_t bytesPerRow, std::function<void(void*)> release, const QVariantMap& attributes,
    CVPixelBufferRef* out)
{
    if (!out)
        return kCVReturnInvalidArgument;
    *out = nullptr;
    const std::size_t bpp = CVPixelFormatBytesPerPixel(format);
    if (bpp == 0)
        return kCVReturnInvalidPixelFormat;
    if (!base)
        return kCVReturnInvalidArgument;
    // Rows may have padding but may not be shorter than their pixels. On this and the earlier
    // error returns `release` is not called, so the memory stays the caller's.
    if (width == 0 || height == 0 || bytesPerRow < width * bpp)
        return kCVReturnInvalidSize;
    *out = std::make_shared<CVPixelBuffer>(
        width, height, format, static_cast<std::uint8_t*>(base), bytesPerRow, std::move(release));
    attachColorSpace(*out, attributes);
    return kCVReturnSuccess;
}

CVReturn CVPixelBufferLockBaseAddress(const CVPixelBufferRef& buffer, CVPixelBufferLockFlags)
{
    if (!buffer)
        return kCVReturnInvalidArgument;
    // The flags are ignored: read-only and writing locks share one count.
    ++buffer->lockCount;
    return kCVReturnSuccess;
}

CVReturn CVPixelBufferUnlockBaseAddress(const CVPixelBufferRef& buffer, CVPixelBufferLockFlags)
{
    if (!buffer)
        return kCVReturnInvalidArgument;
    int count = buffer->lockCount.load();
    // A failed exchange reloads `count`, so the loop retries or stops at 0 and never goes
    // negative. After a success `count` still holds the old value: if two threads unlock a count
    // of 1, one succeeds and the other gets kCVReturnError.
    while (count > 0 && !buffer->lockCount.compare_exchange_weak(count, count - 1)) { }
    return count > 0 ? kCVReturnSuccess : kCVReturnError;
}

void* CVPixelBufferGetBaseAddress(const CVPixelBufferRef& buffer)
{
    if (!buffer || buffer->lockCount.load() <= 0)
        return nullptr;
    return buffer->memory();
}

bool CVPixelBufferIsLocked(const CVPixelBufferRef& buffer)
{
    return buffer && buffer->lockCount.load() > 0;
}

std::size_t CVPixelBufferGetWidth(const CVPixelBufferRef& buffer)
{
    return buffer ? buffer->width() : 0;
}

std::size_t CVPixelBufferGetHeight(const CVPixelBufferRef& buffer)
{
    return buffer ? buffer->height() : 0;
}

std::size_t CVPixelBufferGetBytesPerRow(const CVPixelBufferRef& buffer)
{
    return buffer ? buffer->bytesPerRow() : 0;
}

std::size_t CVPixelBufferGetDataSize(const CVPixelBufferRef& buffer)
{
    return buffer ? buffer->bytesPerRow() * buffer->height() : 0;
}

OSType CVPixelBufferGetPixelFormatType(const CVPixelBufferRef& buffer)
{
    return buffer ? buffer->format() : 0;
}

void CVBufferSetAttachment(const CVPixelBufferRef& buffer, const QString& key, const QVariant& value)
{
    if (!buffer)
        return;
    std::lock_guard lock(buffer->attachmentsMutex);
    buffer->attachments.insert(key, value);
}

QVariant CVBufferGetAttachment(const CVPixelBufferRef& buffer, const QString& key)
{
    if (!buffer)
        return {};
    std::lock_guard lock(buffer->attachmentsMutex);
    // Returns a copy made under the lock, so the caller can use it while others change the map; an
    // absent key gives an invalid QVariant.
    return buffer->attachments.value(key);
}

void CVBufferRemoveAttachment(const CVPixelBufferRef& buffer, const QString& key)
{
    if (!buffer)
        return;
    std::lock_guard lock(buffer->attachmentsMutex);
    buffer->attachments.remove(key);
}

CGColorSpaceRef CVImageBufferGetColorSpace(const CVPixelBufferRef& buffer)
{
    // With no colour space attached, or a value that does not convert, this gives a
    // default-constructed CGColorSpaceRef.
    return CVBufferGetAttachment(buffer, kCVImageBufferCGColorSpaceKey).value<CGColorSpaceRef>();
}
