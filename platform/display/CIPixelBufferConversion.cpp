/*
 * Converts a rectangle of a half-float pixel buffer into another colour space and format without
 * going through a CIContext render. LockedPart checks the rectangle and holds the buffer locked,
 * and bufferConverter supplies a reader and writer shared between calls. The two free functions
 * then run the rows in bands straight into the caller's memory, while CIPixelBufferRows keeps the
 * same pair open so that its caller can ask for rows itself. Its open has to succeed before a row
 * is asked for. A false result means the image or part did not fit, and the caller takes another
 * path, as renderInto does with a full render.
 */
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
    // The two spaces and the format are the key bufferConverter searches by; the source layout is
    // not part of it because the reader is fixed to half-float RGBA.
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
    // Held while a missing converter is built as well, so two threads asking for the same one do
    // not both pay for its table.
    std::lock_guard lock(mutex);
    for (const auto& converter : made)
        if (converter->source == from && converter->output == to && converter->format == format)
            return converter;
    // The oldest built goes first, however recently it was used: a hit does not move its entry. A
    // seventh combination drops the first from the list, and callers still holding it keep it
    // alive through their shared pointer.
    if (made.size() >= 6)
        made.erase(made.begin());
    made.push_back(std::make_shared<const BufferConverter>(from, to, format));
    return made.back();
}

} // namespace

namespace {

/// `part` of a half-float pixel-buffer image, its buffer locked for reading: null `buffer`
/// for any other image or a part outside the buffer.
struct LockedPart {
    CVPixelBufferRef buffer;
    const std::uint8_t* first = nullptr; // the part's top-left pixel
    std::size_t rowBytes = 0;
    int width = 0, height = 0;

    LockedPart(const CIImage& image, const CGRect& part)
    {
        const CVPixelBufferRef candidate = image.pixelBuffer();
        // The 8 bytes a pixel in the offsets below and the reader's layout both depend on this
        // format.
        if (!candidate || CVPixelBufferGetPixelFormatType(candidate) != kCVPixelFormatType_64RGBAHalf)
            return;
        const auto bufferWidth = long(CVPixelBufferGetWidth(candidate));
        const auto bufferHeight = long(CVPixelBufferGetHeight(candidate));
        // Rounding expects whole coordinates: an origin of 10.4 is read as 10, so a caller with a
        // fractional origin moves the image first.
        const long x = std::lround(part.origin.x), y = std::lround(part.origin.y);
        const long w = std::lround(part.size.width), h = std::lround(part.size.height);
        // Keeps the start offset inside the buffer: with 100 buffer rows, y 10 and h 20 start at
        // row 70 from the top and end at row 89.
        if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > bufferWidth || y + h > bufferHeight)
            return;
        if (CVPixelBufferLockBaseAddress(candidate, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess)
            return;
        const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(candidate));
        if (!base) {
            // Unlocked by hand, since the destructor unlocks only once `buffer` is set.
            CVPixelBufferUnlockBaseAddress(candidate, kCVPixelBufferLock_ReadOnly);
            return;
        }
        // Set only after the lock has succeeded: it marks the part as usable and the lock as owed.
        buffer = candidate;
        rowBytes = CVPixelBufferGetBytesPerRow(candidate);
        // The part's top row (y up) is the buffer's row height - (y + h) from the top.
        first = base + std::size_t(bufferHeight - (y + h)) * rowBytes + std::size_t(x) * 8;
        width = int(w);
        height = int(h);
    }
    ~LockedPart()
    {
        if (buffer)
            CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    }
    // A copy would unlock the same buffer a second time.
    LockedPart(const LockedPart&) = delete;
    LockedPart& operator=(const LockedPart&) = delete;
};

} // namespace

bool CIConvertPixelBufferImage(const CIImage& image, const CGRect& part, const CGColorSpaceRef& space, CIFormat format,
                               std::uint8_t* bits, std::ptrdiff_t rowBytes)
{
    const LockedPart locked(image, part);
    if (!locked.buffer)
        return false;
    const std::shared_ptr<const BufferConverter> converter = bufferConverter(image.colorSpace(), space, format);
    // The bands borrow `locked` and `converter` by reference, so both must outlive the last band.
    runDisplayBands(0, locked.height, 8, [&](int first, int last) {
        for (long row = first; row < last; ++row)
            CIEngine::convertRow(converter->reader, converter->writer, locked.first + std::size_t(row) * locked.rowBytes,
                                 bits + row * rowBytes, locked.width);
    });
    return true;
}

bool CIConvertPixelBufferImageInOrder(const CIImage& image, const CGRect& part, const CGColorSpaceRef& space,
                                      CIFormat format, std::uint8_t* bits, std::ptrdiff_t rowBytes, int bandRows,
                                      const std::function<void(int first, int last)>& converted)
{
    const LockedPart locked(image, part);
    if (!locked.buffer)
        return false;
    const std::shared_ptr<const BufferConverter> converter = bufferConverter(image.colorSpace(), space, format);
    // The lock is still held while `converted` runs, so a slow callback keeps the buffer locked
    // longer.
    runDisplayBandsInOrder(
        0, locked.height, bandRows,
        [&](int first, int last) {
            for (long row = first; row < last; ++row)
                CIEngine::convertRow(converter->reader, converter->writer,
                                     locked.first + std::size_t(row) * locked.rowBytes, bits + row * rowBytes,
                                     locked.width);
        },
        converted);
    return true;
}

struct CIPixelBufferRows::State {
    State(const CIImage& image, const CGRect& part) : locked(image, part) {}
    LockedPart locked;
    std::shared_ptr<const BufferConverter> converter;
};

// Defined here, where State is complete, because the unique_ptr has to be able to delete it.
CIPixelBufferRows::CIPixelBufferRows() = default;
CIPixelBufferRows::~CIPixelBufferRows() = default;

bool CIPixelBufferRows::open(const CIImage& image, const CGRect& part, const CGColorSpaceRef& space)
{
    // An object serves one part for its whole life: a second open is refused and the first part
    // stays open.
    if (d)
        return false;
    auto state = std::make_unique<State>(image, part);
    if (!state->locked.buffer)
        return false;
    state->converter = bufferConverter(image.colorSpace(), space, kCIFormatRGBA16);
    // Stored last, so a failed open leaves the object closed and the local state releases what it
    // took.
    d = std::move(state);
    return true;
}

// Needs an open part, a row below its height and `first + count` within its width; none of this is
// checked here. `out` takes four components a pixel.
void CIPixelBufferRows::convert16(int row, int first, int count, std::uint16_t* out) const
{
    CIEngine::convertRow(d->converter->reader, d->converter->writer,
                         d->locked.first + std::size_t(row) * d->locked.rowBytes + std::size_t(first) * 8,
                         reinterpret_cast<std::uint8_t*>(out), count);
}

// `first` moves only the source, so the caller advances `out` itself. In a row of 100 with 32
// pixels done, it passes `out + 32` and 32; an answer of 10 makes 42 done, and convert16 supplies
// the other 58.
int CIPixelBufferRows::convertOpaqueWords(int row, std::uint32_t* out, int first) const
{
    return CIEngine::convertOpaqueRowToRGB10Words(d->converter->reader, d->converter->writer,
                                                  d->locked.first + std::size_t(row) * d->locked.rowBytes
                                                      + std::size_t(first) * 8,
                                                  out, d->locked.width - first);
}

// Starts at the part's left edge, with `out` and `screen` both pointing at that column. The count
// answered is where convertOpaqueWords carries on.
int CIPixelBufferRows::convertOpaqueWordsAndScreen(int row, std::uint32_t* out, const CIEngine::ScreenEncoding& encoding,
                                                   std::uint32_t* screen) const
{
    return CIEngine::convertOpaqueRowToRGB10WordsAndScreen(d->converter->reader, d->converter->writer,
                                                           d->locked.first + std::size_t(row) * d->locked.rowBytes, out,
                                                           encoding, screen, d->locked.width);
}
