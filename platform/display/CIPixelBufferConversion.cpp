#include "platform/display/CIPixelBufferConversion.h"
#include "platform/display/DisplayBands.h"

#include "platform/coreimage/CIImage.h"
#include "platform/coreimage/CIPixelTransfer.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace {

/// The engine's reader of half-float buffers in one space and writer of a format in another,
/// made once per pair of spaces and format: building the reader's table costs more than a frame.
struct BufferConverter {
    CGColorSpaceRef source, output;
    CIFormat format;
    CIEngine::PixelReader reader;
    CIEngine::PixelWriter writer;
    BufferConverter(const CGColorSpaceRef& from, const CGColorSpaceRef& to, CIFormat into)
        : source(from)
        , output(to)
        , format(into)
        , reader(CIEngine::pixelLayoutForFormat(kCIFormatRGBAh), from)
        , writer(CIEngine::pixelLayoutForFormat(into), to)
    {
    }
};

/// Shared by the main thread and the stand-in GPU's worker; a converter in use is never dropped.
std::shared_ptr<const BufferConverter> bufferConverter(const CGColorSpaceRef& from, const CGColorSpaceRef& to,
                                                       CIFormat format)
{
    static std::mutex mutex;
    static std::vector<std::shared_ptr<const BufferConverter>> made;
    std::lock_guard lock(mutex);
    for (const auto& converter : made)
        if (converter->source == from && converter->output == to && converter->format == format)
            return converter;
    if (made.size() >= 6)
        made.erase(made.begin());
    made.push_back(std::make_shared<const BufferConverter>(from, to, format));
    return made.back();
}

} // namespace

bool CIConvertPixelBufferImage(const CIImage& image, const CGRect& part, const CGColorSpaceRef& space, CIFormat format,
                               std::uint8_t* bits, std::ptrdiff_t rowBytes)
{
    const CVPixelBufferRef buffer = image.pixelBuffer();
    if (!buffer || CVPixelBufferGetPixelFormatType(buffer) != kCVPixelFormatType_64RGBAHalf)
        return false;
    const auto width = long(CVPixelBufferGetWidth(buffer)), height = long(CVPixelBufferGetHeight(buffer));
    const long x = std::lround(part.origin.x), y = std::lround(part.origin.y);
    const long w = std::lround(part.size.width), h = std::lround(part.size.height);
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > width || y + h > height)
        return false;
    if (CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess)
        return false;
    const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    if (!base) {
        CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
        return false;
    }
    const std::size_t sourceRowBytes = CVPixelBufferGetBytesPerRow(buffer);
    const std::shared_ptr<const BufferConverter> converter = bufferConverter(image.colorSpace(), space, format);
    // The part's top row (y up) is the buffer's row height - (y + h) from the top.
    const long firstRow = height - (y + h);
    runDisplayBands(0, int(h), 8, [&](int first, int last) {
        for (long row = first; row < last; ++row)
            CIEngine::convertRow(converter->reader, converter->writer,
                                 base + std::size_t(firstRow + row) * sourceRowBytes + std::size_t(x) * 8,
                                 bits + row * rowBytes, int(w));
    });
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    return true;
}

struct CIPixelBufferRows::State {
    CVPixelBufferRef buffer = nullptr;
    const std::uint8_t* first = nullptr; // the part's top-left pixel
    std::size_t rowBytes = 0;
    int width = 0;
    std::shared_ptr<const BufferConverter> converter;
};

CIPixelBufferRows::CIPixelBufferRows() = default;

CIPixelBufferRows::~CIPixelBufferRows()
{
    if (d && d->buffer)
        CVPixelBufferUnlockBaseAddress(d->buffer, kCVPixelBufferLock_ReadOnly);
}

bool CIPixelBufferRows::open(const CIImage& image, const CGRect& part, const CGColorSpaceRef& space)
{
    const CVPixelBufferRef buffer = image.pixelBuffer();
    if (d || !buffer || CVPixelBufferGetPixelFormatType(buffer) != kCVPixelFormatType_64RGBAHalf)
        return false;
    const auto width = long(CVPixelBufferGetWidth(buffer)), height = long(CVPixelBufferGetHeight(buffer));
    const long x = std::lround(part.origin.x), y = std::lround(part.origin.y);
    const long w = std::lround(part.size.width), h = std::lround(part.size.height);
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > width || y + h > height)
        return false;
    if (CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess)
        return false;
    const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    if (!base) {
        CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
        return false;
    }
    d = std::make_unique<State>();
    d->buffer = buffer;
    d->rowBytes = CVPixelBufferGetBytesPerRow(buffer);
    d->first = base + std::size_t(height - (y + h)) * d->rowBytes + std::size_t(x) * 8;
    d->width = int(w);
    d->converter = bufferConverter(image.colorSpace(), space, kCIFormatRGBA16);
    return true;
}

void CIPixelBufferRows::convert16(int row, int first, int count, std::uint16_t* out) const
{
    CIEngine::convertRow(d->converter->reader, d->converter->writer,
                         d->first + std::size_t(row) * d->rowBytes + std::size_t(first) * 8,
                         reinterpret_cast<std::uint8_t*>(out), count);
}

int CIPixelBufferRows::convertOpaqueWords(int row, std::uint32_t* out) const
{
    return CIEngine::convertOpaqueRowToRGB10Words(d->converter->reader, d->converter->writer,
                                                  d->first + std::size_t(row) * d->rowBytes, out, d->width);
}
