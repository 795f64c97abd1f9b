/*
 * Renders image graphs into pixels: new CGImages, bitmaps owned by the caller, and pixel buffers.
 * The public entry points check their arguments, settle on a pixel format and colour space, and
 * pass a rectangle to Private::renderInto, which runs an evaluator over the graph and encodes the
 * tiles it delivers straight into the target rows. Renders on one context share its tile cache,
 * its table of pixel writers and its abandoned flag. Engine settings are read from the options
 * once, in the constructor. Once the flag is set, renderInto fails for the rest of the context's
 * life.
 */
#include "platform/coreimage/CIContext.h"

#include "platform/coreimage/CIEvaluator.h"
#include "platform/coreimage/CINode.h"
#include "platform/coreimage/CIPixelTransfer.h"
#include "platform/coreimage/CITileCache.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSLog.h"
#include "platform/graphics/PixelMemory.h"

#include <QByteArray>

#include <map>
#include <new>
#include <mutex>
#include <thread>
#include <tuple>

using namespace CIEngine;

namespace {

constexpr std::size_t kDefaultCacheBytes = std::size_t(1) << 30;

// Sets ok to false for a pixel format that has no layout here; the layout returned with it is
// empty and must not be used. A format added here also needs a case in the format switch of the
// pixel buffer render.
PixelLayout layoutForPixelBuffer(OSType format, bool* ok)
{
    *ok = true;
    switch (format) {
    case kCVPixelFormatType_32BGRA:
        return pixelLayoutForFormat(kCIFormatBGRA8);
    case kCVPixelFormatType_32RGBA:
        return pixelLayoutForFormat(kCIFormatRGBA8);
    case kCVPixelFormatType_32ARGB:
        return pixelLayoutForFormat(kCIFormatARGB8);
    case kCVPixelFormatType_64RGBAHalf:
        return pixelLayoutForFormat(kCIFormatRGBAh);
    case kCVPixelFormatType_128RGBAFloat:
        return pixelLayoutForFormat(kCIFormatRGBAf);
    default:
        *ok = false;
        return {};
    }
}

} // namespace

// State behind the const render methods. The mutable members change during a render although the
// context itself counts as unchanged.
struct CIContext::Private {
    EvaluatorOptions engine;
    bool cacheEnabled = true;
    mutable TileCache cache{kDefaultCacheBytes};
    mutable std::atomic<bool> abandoned{false};

    // Writers build conversion tables once; keep them per layout and colour space.
    mutable std::mutex writersMutex;
    // The key is format, component type, premultiplication and the address of the colour space.
    // The format has to be part of it because layouts such as BGRA8 and RGBA8 can agree in the
    // other parts and differ only in component order.
    mutable std::map<std::tuple<int, int, bool, const void*>, std::shared_ptr<PixelWriter>> writers;
    // Without this reference a released space could leave its address to a new one, and the lookup
    // would then return a writer built for the old space.
    mutable std::map<std::tuple<int, int, bool, const void*>, CGColorSpaceRef> writerSpaces; // keeps spaces alive

    // Finds or builds the writer under one lock, so two renders that ask for the same key at once
    // build it a single time and share it. Entries stay until the context is destroyed.
    std::shared_ptr<PixelWriter> writer(CIFormat format, const PixelLayout& layout, const CGColorSpaceRef& space) const
    {
        const auto key = std::make_tuple(static_cast<int>(format), static_cast<int>(layout.type), layout.premultiplied,
                                         static_cast<const void*>(space.get()));
        std::lock_guard lock(writersMutex);
        auto it = writers.find(key);
        if (it != writers.end())
            return it->second;
        auto w = std::make_shared<PixelWriter>(layout, space);
        writers.emplace(key, w);
        writerSpaces.emplace(key, space);
        return w;
    }

    static bool failAbandoned(NSError* error)
    {
        setError(error, NSError::withDescription(kCIContextErrorDomain, kCIContextErrorAbandoned,
                                                 QStringLiteral("the context's renders were abandoned")));
        return false;
    }

    // Expects checked arguments: non-empty bounds, and a base with room for bounds.height rows
    // spaced rowBytes apart. Tiles go directly into that memory, so a render that fails midway can
    // leave part of it written. The format serves only to look up the writer; sizes come from the
    // layout.
    bool renderInto(const CIImagePtr& image, const PixelRect& bounds, CIFormat format, const PixelLayout& layout,
                    const CGColorSpaceRef& space, std::uint8_t* base, std::ptrdiff_t rowBytes, NSError* error) const
    {
        const std::size_t bpp = layout.bytesPerPixel();
        const std::shared_ptr<PixelWriter> w = writer(format, layout, space);
        auto consume = [&](const TileView& tile) {
            for (int y = tile.rect.y; y < tile.rect.maxY(); ++y) {
                // Image y runs up while bitmap rows run down, so the topmost line lands in row 0.
                // With bounds y = 10 and height 5, maxY is 15: y = 14 goes to row 0 and y = 10 to
                // row 4. The second term moves right by the tile's distance from the left edge of
                // the bounds.
                std::uint8_t* row = base + static_cast<std::ptrdiff_t>(bounds.maxY() - 1 - y) * rowBytes
                    + static_cast<std::ptrdiff_t>(tile.rect.x - bounds.x) * static_cast<std::ptrdiff_t>(bpp);
                w->writeRow(tile.row(y), row, tile.rect.width);
            }
        };
        if (abandoned.load())
            return failAbandoned(error);
        // Each render works on its own copy of the settings, but the copy points at the shared
        // cache and flag, so abandonRenders reaches renders that are already running.
        EvaluatorOptions options = engine;
        options.cache = cacheEnabled ? &cache : nullptr;
        options.abandoned = &abandoned;
        if (!image || !image->node()) {
            // Nothing to draw: transparent pixels.
            const TileBuffer blank(PixelRect{bounds.x, bounds.y, bounds.width, 1});
            blank.view().clear();
            for (int y = bounds.y; y < bounds.maxY(); ++y)
                consume(blank.view().relabelled(bounds.x, y));
            return true;
        }
        // No exception leaves the engine: running out of memory fails the render.
        QString failure;
        try {
            const Evaluator evaluator(image->node(), options);
            evaluator.renderTiles(bounds, consume);
            // Asked only after the tiles are done, because sources are read while rendering.
            failure = evaluator.sourceFailure();
            // Cells made while the render was being abandoned hold blanks, not pixels.
            if (abandoned.load()) {
                // abandonRenders clears the cache too, but this render may have stored cells after
                // that, so they are dropped here again.
                cache.clear();
                return failAbandoned(error);
            }
        } catch (const std::bad_alloc&) {
            const QString message =
                QStringLiteral("out of memory rendering %1 x %2 pixels").arg(bounds.width).arg(bounds.height);
            NSLog(QStringLiteral("CIContext: %1").arg(message));
            setError(error, NSError::withDescription(kCIContextErrorDomain, kCIContextErrorOutOfMemory, message));
            return false;
        }
        // By now tiles may already have been written, so the caller must discard the target when
        // this returns false.
        if (!failure.isEmpty()) {
            NSLog(QStringLiteral("CIContext: cannot render: %1").arg(failure));
            setError(error, NSError::withDescription(kCIContextErrorDomain, kCIContextErrorUnreadableSource, failure));
            return false;
        }
        return true;
    }
};

CIContext::CIContext(const QVariantMap& options) : d(std::make_unique<Private>()), m_options(options)
{
    // A missing key and a null value differ: missing gives sRGB, while a null or unconvertible
    // value leaves the space null, which means no matching at the output.
    if (options.contains(kCIContextOutputColorSpace)) {
        const QVariant v = options.value(kCIContextOutputColorSpace);
        m_outputColorSpace = v.canConvert<CGColorSpaceRef>() ? v.value<CGColorSpaceRef>() : CGColorSpaceRef();
    } else {
        m_outputColorSpace = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    }
    if (options.contains(kCIContextWorkingColorSpace)) {
        const CGColorSpaceRef working = options.value(kCIContextWorkingColorSpace).value<CGColorSpaceRef>();
        // The requested space is not kept, so this only warns; renders use the engine's own
        // working space either way.
        if (working && !CGColorSpaceIsLinear(working))
            NSLog(QStringLiteral("CIContext: only a linear sRGB working space is supported; using extended linear sRGB"));
    }
    // Zero passes through and means one tile; only negative sizes fall back to 256.
    d->engine.tileSize = options.value(kCIContextLumoraTileSize, 256).toInt();
    if (d->engine.tileSize < 0)
        d->engine.tileSize = 256;
    d->engine.threads = std::max(0, options.value(kCIContextLumoraThreadCount, 0).toInt());
    // Low priority counts only when no thread count was given. With 8 hardware threads it gives 4.
    // The lower bound of 1 matters because hardware_concurrency may answer 0 or 1, and a halved
    // result of 0 would mean all threads.
    if (d->engine.threads == 0 && options.value(kCIContextPriorityRequestLow).toBool())
        d->engine.threads = std::max(1u, std::thread::hardware_concurrency() / 2);
    d->engine.fuse = options.value(kCIContextLumoraFusion, true).toBool();
    d->cacheEnabled = options.value(kCIContextCacheIntermediates, true).toBool();
    // Clamped while still signed: a negative limit cast to size_t would become an enormous one.
    if (options.contains(kCIContextLumoraCacheLimit))
        d->cache.setLimit(static_cast<std::size_t>(std::max<qlonglong>(0, options.value(kCIContextLumoraCacheLimit).toLongLong())));
}

// Defined here because unique_ptr needs the complete Private to destroy it, and the header only
// declares it.
CIContext::~CIContext() = default;

CIContextPtr CIContext::contextWithOptions(const QVariantMap& options) { return std::make_shared<CIContext>(options); }

CIContextPtr CIContext::contextWithMTLDevice(std::shared_ptr<const MTLDevice> device, const QVariantMap& options)
{
    // The binding is filled in after construction and does not affect rendering. A null device
    // still marks the context as a Metal one, so device() and mtlDevice() answer separate
    // questions.
    auto context = std::make_shared<CIContext>(options);
    context->m_device = CIContextDevice::MetalDevice;
    context->m_mtlDevice = std::move(device);
    return context;
}

CIContextPtr CIContext::contextWithCGLContext(std::shared_ptr<const CGLContext> cglContext,
                                              std::shared_ptr<const CGLPixelFormat> pixelFormat,
                                              const CGColorSpaceRef& colorSpace, const QVariantMap& options)
{
    auto context = std::make_shared<CIContext>(options);
    context->m_device = CIContextDevice::OpenGLContext;
    context->m_cglContext = std::move(cglContext);
    context->m_cglPixelFormat = std::move(pixelFormat);
    context->m_cglColorSpace = colorSpace;
    return context;
}

CIContextPtr CIContext::contextWithCGContext(std::shared_ptr<CGContext> cgContext, const QVariantMap& options)
{
    auto context = std::make_shared<CIContext>(options);
    context->m_device = CIContextDevice::CoreGraphicsContext;
    context->m_cgContext = std::move(cgContext);
    return context;
}

const CGColorSpaceRef& CIContext::workingColorSpace() const { return CIEngine::workingColorSpace(); }

CGImageRef CIContext::createCGImage(const CIImagePtr& image, const CGRect& fromRect) const
{
    return createCGImage(image, fromRect, kCIFormatRGBA8, m_outputColorSpace);
}

CGImageRef CIContext::createCGImage(const CIImagePtr& image, const CGRect& fromRect, CIFormat format,
                                    const CGColorSpaceRef& colorSpace, bool, NSError* error) const
{
    if (!image)
        return nullptr;
    const PixelRect bounds = pixelRectCovering(fromRect);
    // The pixel size is checked as well as the rectangle, since a finite rectangle can still be
    // too large to be a bitmap.
    if (bounds.isEmpty() || CGRectIsInfinite(fromRect) || bounds.width >= kUnbounded || bounds.height >= kUnbounded) {
        NSLog(QStringLiteral("CIContext: cannot make an image of an empty or unbounded rectangle"));
        return nullptr;
    }
    std::size_t bitsPerComponent = 8;
    // The accepted formats share premultiplied alpha in last place; the cases below add only
    // component size, byte order and the float flag.
    CGBitmapInfo info = kCGImageAlphaPremultipliedLast;
    switch (format) {
    case kCIFormatRGBA8:
        break;
    case kCIFormatRGBA16:
        bitsPerComponent = 16;
        info |= kCGBitmapByteOrder16Host;
        break;
    case kCIFormatRGBAf:
        bitsPerComponent = 32;
        info |= kCGBitmapFloatComponents | kCGBitmapByteOrder32Host;
        break;
    default:
        NSLog(QStringLiteral("CIContext: no image of format %1").arg(static_cast<int>(format)));
        return nullptr;
    }
    CGColorSpaceRef space = colorSpace ? colorSpace : m_outputColorSpace;
    // Must be decided before the fallback below. With no space at all, the writer gets null and
    // converts nothing, while the finished image is still labelled sRGB.
    const bool matching = space != nullptr;
    if (!space)
        space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB); // the values are not matched, but images need a space
    const std::size_t bpp = CIFormatBytesPerPixel(format);
    const std::size_t rowBytes = static_cast<std::size_t>(bounds.width) * bpp;
    const std::size_t total = rowBytes * static_cast<std::size_t>(bounds.height);
    if (total > static_cast<std::size_t>(std::numeric_limits<qsizetype>::max() / 2))
        return nullptr;
    // A fresh image's memory of its own, in huge pages: a full-size render otherwise spends
    // much of its time faulting the new pixels in.
    std::uint8_t* pixels = nullptr;
    // The provider holds the memory that pixels points into, so it has to outlive the render; the
    // image then takes it over.
    const CGDataProviderRef provider = pixelmemory::provider(total, &pixels);
    if (!provider) {
        NSLog(QStringLiteral("CIContext: out of memory for a %1 x %2 image").arg(bounds.width).arg(bounds.height));
        return nullptr;
    }
    if (!d->renderInto(image, bounds, format, pixelLayoutForFormat(format), matching ? space : nullptr, pixels,
                       static_cast<std::ptrdiff_t>(rowBytes), error))
        return nullptr;
    // Four components per pixel: 8, 16 or 32 bits each give 32, 64 or 128 bits per pixel.
    return CGImageCreate(static_cast<std::size_t>(bounds.width), static_cast<std::size_t>(bounds.height),
                         bitsPerComponent, bitsPerComponent * 4, rowBytes, space, info, provider);
}

// Unlike createCGImage, this accepts a null image and fills the rectangle with transparent pixels,
// and a null colour space does not fall back to the output space.
bool CIContext::render(const CIImagePtr& image, void* bitmap, std::ptrdiff_t rowBytes, const CGRect& bounds,
                       CIFormat format, const CGColorSpaceRef& colorSpace, NSError* error) const
{
    if (!bitmap || !CIFormatIsValid(format))
        return false;
    const PixelRect rect = pixelRectCovering(bounds);
    // Rows may be longer than the pixels need but not shorter: 100 RGBA8 pixels need at least 400
    // bytes. This also refuses negative strides.
    if (rect.isEmpty() || CGRectIsInfinite(bounds)
        || rowBytes < static_cast<std::ptrdiff_t>(CIFormatBytesPerPixel(format)) * rect.width)
        return false;
    return d->renderInto(image, rect, format, pixelLayoutForFormat(format), colorSpace,
                         static_cast<std::uint8_t*>(bitmap), rowBytes, error);
}

bool CIContext::render(const CIImagePtr& image, const CVPixelBufferRef& buffer, NSError* error) const
{
    if (!buffer)
        return false;
    CGColorSpaceRef space = CVImageBufferGetColorSpace(buffer);
    if (!space)
        space = m_outputColorSpace;
    return render(image, buffer,
                  CGRectMake(0, 0, static_cast<double>(CVPixelBufferGetWidth(buffer)),
                             static_cast<double>(CVPixelBufferGetHeight(buffer))),
                  space, error);
}

bool CIContext::render(const CIImagePtr& image, const CVPixelBufferRef& buffer, const CGRect& bounds,
                       const CGColorSpaceRef& colorSpace, NSError* error) const
{
    if (!buffer)
        return false;
    bool ok = false;
    // Checked before the buffer is locked, so a refusal has nothing to unlock.
    const PixelLayout layout = layoutForPixelBuffer(CVPixelBufferGetPixelFormatType(buffer), &ok);
    if (!ok) {
        NSLog(QStringLiteral("CIContext: cannot render into pixel format %1")
                  .arg(CVPixelFormatName(CVPixelBufferGetPixelFormatType(buffer))));
        return false;
    }
    // For example, bounds of 100 x 80 at the origin on a 60 x 50 buffer give the target (0, 30,
    // 60, 50): the top 50 lines, with y = 79 in row 0. Bounds smaller than the buffer leave its
    // remaining pixels untouched.
    const PixelRect rect = pixelRectCovering(bounds);
    const int width = static_cast<int>(CVPixelBufferGetWidth(buffer));
    const int height = static_cast<int>(CVPixelBufferGetHeight(buffer));
    // The buffer shows `bounds` from its top-left corner; clip to what fits.
    const PixelRect target{rect.x, rect.maxY() - std::min(rect.height, height), std::min(rect.width, width),
                           std::min(rect.height, height)};
    if (target.isEmpty())
        return false;
    // Flag 0 locks for writing, not just reading. After this the code must reach the unlock below,
    // which is why a null base is folded into the result instead of returning early.
    if (CVPixelBufferLockBaseAddress(buffer, 0) != kCVReturnSuccess)
        return false;
    auto* base = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    // Has to agree with the layout, because it keys the writer table: with the wrong format, a
    // BGRA buffer could get a cached RGBA writer. 32RGBA is the case left to the default.
    CIFormat format = kCIFormatRGBA8;
    switch (CVPixelBufferGetPixelFormatType(buffer)) {
    case kCVPixelFormatType_32BGRA: format = kCIFormatBGRA8; break;
    case kCVPixelFormatType_32ARGB: format = kCIFormatARGB8; break;
    case kCVPixelFormatType_64RGBAHalf: format = kCIFormatRGBAh; break;
    case kCVPixelFormatType_128RGBAFloat: format = kCIFormatRGBAf; break;
    default: break;
    }
    const bool done = base && d->renderInto(image, target, format, layout, colorSpace, base,
                                            static_cast<std::ptrdiff_t>(CVPixelBufferGetBytesPerRow(buffer)), error);
    CVPixelBufferUnlockBaseAddress(buffer, 0);
    return done;
}

// Drops tiles only; the pixel writers stay.
void CIContext::clearCaches() const { d->cache.clear(); }

void CIContext::releasePooledTiles() { CIEngine::releasePooledBlocks(); }

void CIContext::abandonRenders() const
{
    // The flag goes up before the cache is emptied, so a render that starts after the clearing is
    // refused and cannot fill it again. Nothing here lowers the flag, so a context cannot be
    // revived.
    d->abandoned.store(true);
    d->cache.clear();
}

bool CIContext::rendersAbandoned() const { return d->abandoned.load(); }

std::size_t CIContext::cachedBytes() const { return d->cache.bytes(); }
