#include "LumoraExtension/render/RendererUtilities.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIContext.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/PixelMemory.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

QVariantMap bufferAttributes()
{
    return {
        {kCVPixelBufferIOSurfacePropertiesKey, QVariantMap()},
        {kCVImageBufferCGColorSpaceKey, QVariant::fromValue(P3ColorSpace())},
        {kCVPixelBufferOpenGLCompatibilityKey, true},
        {kCVPixelBufferMetalCompatibilityKey, true},
    };
}

/// Memory of screen buffers that are gone. A straighten drag asks for a buffer of another
/// size at every step (the crop refits to each angle), and fresh memory for each was faulted
/// in by the render's threads as they wrote it: a sixth of the step.
class ScreenBufferMemory {
public:
    static ScreenBufferMemory& shared()
    {
        // Never destroyed: buffers may die during exit.
        static auto* memory = new ScreenBufferMemory;
        return *memory;
    }

    /// The smallest kept memory of at least `bytes` and at most twice that, else fresh memory
    /// with a third to spare, so that the somewhat larger buffers of a drag going back fit too.
    std::pair<void*, std::size_t> take(std::size_t bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            auto best = m_kept.end();
            for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
                if (it->second >= bytes && it->second / 2 <= bytes
                    && (best == m_kept.end() || it->second < best->second))
                    best = it;
            if (best != m_kept.end()) {
                const auto found = *best;
                m_kept.erase(best);
                return found;
            }
        }
        const std::size_t capacity = bytes + bytes / 3;
        return {pixelmemory::allocate(capacity), capacity};
    }

    void giveBack(void* memory, std::size_t capacity)
    {
        std::pair<void*, std::size_t> dropped{nullptr, 0};
        {
            std::lock_guard lock(m_mutex);
            m_kept.emplace_back(memory, capacity);
            // The image on screen, the one being rendered and one a histogram reads: the
            // oldest beyond those goes back to the system's pool.
            if (m_kept.size() > kKept) {
                dropped = m_kept.front();
                m_kept.erase(m_kept.begin());
            }
        }
        if (dropped.first)
            pixelmemory::release(dropped.first, dropped.second);
    }

private:
    static constexpr std::size_t kKept = 3;
    std::mutex m_mutex;
    std::vector<std::pair<void*, std::size_t>> m_kept; // oldest first
};

} // namespace

CVPixelBufferRef RendererUtilities::pixelBufferForWidth(qint64 width, qint64 height, OSType pixelFormat)
{
    const QVariantMap attributes = bufferAttributes();
    CVPixelBufferRef buffer;
    // Negative sizes would wrap around to huge unsigned ones.
    const CVReturn status = (width < 0 || height < 0)
        ? kCVReturnInvalidSize
        : CVPixelBufferCreate(std::size_t(width), std::size_t(height), pixelFormat, attributes, &buffer);
    if (status != kCVReturnSuccess) {
        NSLog(QStringLiteral("error from CVPixelBufferCreate = %1").arg(status));
        return nullptr;
    }
    return buffer;
}

CVPixelBufferRef RendererUtilities::screenPixelBuffer(qint64 width, qint64 height)
{
    constexpr OSType format = kCVPixelFormatType_64RGBAHalf;
    constexpr qint64 kLargest = qint64(1) << 20; // the largest side a buffer may have
    if (width <= 0 || height <= 0 || width > kLargest || height > kLargest)
        return pixelBufferForWidth(width, height, format);
    // Rows aligned as CVPixelBufferCreate aligns them.
    const std::size_t bytesPerRow = (std::size_t(width) * CVPixelFormatBytesPerPixel(format) + 63) / 64 * 64;
    const std::size_t bytes = bytesPerRow * std::size_t(height);
    ScreenBufferMemory& pool = ScreenBufferMemory::shared();
    // Named copies, not a structured binding: clang before 16 cannot capture one in a lambda.
    const auto taken = pool.take(bytes);
    void* const memory = taken.first;
    const auto capacity = taken.second;
    if (!memory)
        return pixelBufferForWidth(width, height, format);
    CVPixelBufferRef buffer;
    const CVReturn status = CVPixelBufferCreateWithBytes(
        std::size_t(width), std::size_t(height), format, memory, bytesPerRow,
        [&pool, capacity](void* base) { pool.giveBack(base, capacity); }, bufferAttributes(), &buffer);
    if (status != kCVReturnSuccess) {
        pool.giveBack(memory, capacity);
        NSLog(QStringLiteral("error from CVPixelBufferCreateWithBytes = %1").arg(status));
        return nullptr;
    }
    return buffer;
}

CIImagePtr RendererUtilities::pixelBuffer(const CVPixelBufferRef& buffer, const CIImagePtr& image,
                                          const std::shared_ptr<CIContext>& ciContext, NSError* error)
{
    if (!buffer || !image || !ciContext)
        return nullptr;
    const CGRect extent = image->extent();
    CIImagePtr moved = image;
    if (!CGRectIsInfinite(extent) && !CGRectIsNull(extent))
        moved = image->imageByApplyingTransform(CGAffineTransformMakeTranslation(-extent.origin.x, -extent.origin.y));
    const double brightness = NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite).floatForKey(kViewerBrightnessKey);
    const CIImagePtr background =
        CIImage::imageWithColor(CIColor::colorWithRed(brightness, brightness, brightness, 1.0));
    const CIImagePtr composited = moved->imageByCompositingOverImage(background);
    if (!ciContext->render(composited, buffer, error))
        return nullptr;
    return CIImage::imageWithCVPixelBuffer(buffer);
}
