#pragma once

#include "platform/coreimage/CIFormat.h"
#include "platform/coreimage/CIImage.h"
#include "platform/foundation/NSObject.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/CVPixelBuffer.h"

#include <QVariantMap>
#include <memory>

class CIContext;
using CIContextPtr = std::shared_ptr<CIContext>;
class MTLDevice;
class CGLContext;
class CGLPixelFormat;
class CGContext;
class NSError;

/// Errors of renders: a source without pixels (a file that does not decode; the
/// description says why) and a render larger than memory allows.
inline const QString kCIContextErrorDomain = QStringLiteral("CIContextErrorDomain");
enum : qint64 { kCIContextErrorUnreadableSource = 1, kCIContextErrorOutOfMemory = 2, kCIContextErrorAbandoned = 3 };

/// What a context was made on. Every context renders on the processor; the binding is
/// recorded so that callers and tests can tell the Metal, OpenGL and processor paths apart.
enum class CIContextDevice { Processor, MetalDevice, OpenGLContext, CoreGraphicsContext };

/// Context options. Colour spaces are CGColorSpaceRef values; a null space (or an invalid
/// QVariant) for the output space means no colour matching at the output.
inline const QString kCIContextOutputColorSpace = QStringLiteral("output_color_space");
/// Only extended linear sRGB (or linear sRGB) is supported as working space.
inline const QString kCIContextWorkingColorSpace = QStringLiteral("working_color_space");
inline const QString kCIContextWorkingFormat = QStringLiteral("working_format");
/// bool: fewer worker threads, so that the render does not crowd the screen's.
inline const QString kCIContextPriorityRequestLow = QStringLiteral("priority_request_low");
/// bool: accepted; every context renders on the processor.
inline const QString kCIContextUseSoftwareRenderer = QStringLiteral("software_renderer");
/// bool (default true): keep the pixels of expensive nodes between renders.
inline const QString kCIContextCacheIntermediates = QStringLiteral("cache_intermediates");
/// Engine settings of this system, for tests and benchmarks.
/// int: output tile edge in pixels (default 256; 0 = one tile).
inline const QString kCIContextLumoraTileSize = QStringLiteral("lumora_tile_size");
/// int: worker threads (default 0 = all).
inline const QString kCIContextLumoraThreadCount = QStringLiteral("lumora_thread_count");
/// bool (default true): fuse chains of per-pixel kernels.
inline const QString kCIContextLumoraFusion = QStringLiteral("lumora_fusion");
/// integer: bytes the cache may hold (default 1 GiB).
inline const QString kCIContextLumoraCacheLimit = QStringLiteral("lumora_cache_limit");

/// Renders images: pulls the tiles a rectangle needs through the graph in parallel, fuses
/// per-pixel kernels, caches expensive nodes, and converts from the working space (extended
/// linear sRGB, premultiplied float) to the output format and colour space at the end.
///
/// Thread-safe: several threads may render with one context at once. Rectangles are in
/// the image's coordinates (y up); bitmap rows run top to bottom, so the first row of a
/// bitmap is the top of the rectangle.
class CIContext : public NSObject {
    LM_OBJECT(CIContext)
public:
    explicit CIContext(const QVariantMap& options);
    ~CIContext() override;

    static CIContextPtr contextWithOptions(const QVariantMap& options = {});
    /// A context "on" a Metal device (which may be null, as a nil device would be).
    static CIContextPtr contextWithMTLDevice(std::shared_ptr<const MTLDevice> device,
                                             const QVariantMap& options = {});
    /// A context "on" an OpenGL context; `colorSpace` is recorded, the options' colour
    /// spaces decide the conversions.
    static CIContextPtr contextWithCGLContext(std::shared_ptr<const CGLContext> context,
                                              std::shared_ptr<const CGLPixelFormat> pixelFormat,
                                              const CGColorSpaceRef& colorSpace, const QVariantMap& options = {});
    /// A context "on" a Core Graphics context (null: no current graphics context).
    static CIContextPtr contextWithCGContext(std::shared_ptr<CGContext> context, const QVariantMap& options = {});

    CIContextDevice device() const { return m_device; }
    const std::shared_ptr<const MTLDevice>& mtlDevice() const { return m_mtlDevice; }
    const std::shared_ptr<const CGLContext>& cglContext() const { return m_cglContext; }
    const std::shared_ptr<const CGLPixelFormat>& cglPixelFormat() const { return m_cglPixelFormat; }
    const CGColorSpaceRef& cglColorSpace() const { return m_cglColorSpace; }
    const std::shared_ptr<CGContext>& cgContext() const { return m_cgContext; }

    /// An 8-bit RGBA image of `fromRect` in the output colour space; nullptr for a missing
    /// image or an empty or unbounded rectangle.
    CGImageRef createCGImage(const CIImagePtr& image, const CGRect& fromRect) const;
    /// With kCIFormatRGBA8, RGBA16 or RGBAf (other formats answer nullptr) in `colorSpace`
    /// (nil: the output colour space). `deferred` is accepted: the pixels are rendered at
    /// once, which gives the same pixels.
    ///
    /// Every render fails (nullptr or false) when a source the rectangle reads has no pixels
    /// (a file that does not decode), with `error` saying why: transparent pixels are never
    /// handed over as the picture.
    CGImageRef createCGImage(const CIImagePtr& image, const CGRect& fromRect, CIFormat format,
                             const CGColorSpaceRef& colorSpace, bool deferred = false, NSError* error = nullptr) const;
    /// Renders `bounds` into memory in `format`; `colorSpace` nil means no colour matching.
    /// False for bad arguments (nothing written) or an unreadable source (what was written
    /// is not the picture).
    bool render(const CIImagePtr& image, void* bitmap, std::ptrdiff_t rowBytes, const CGRect& bounds,
                CIFormat format, const CGColorSpaceRef& colorSpace, NSError* error = nullptr) const;
    /// Renders the rectangle (0, 0, width, height) into the buffer, in its attached colour
    /// space or else the output colour space.
    bool render(const CIImagePtr& image, const CVPixelBufferRef& buffer, NSError* error = nullptr) const;
    bool render(const CIImagePtr& image, const CVPixelBufferRef& buffer, const CGRect& bounds,
                const CGColorSpaceRef& colorSpace, NSError* error = nullptr) const;

    /// Drops every cached pixel.
    void clearCaches() const;
    /// Ends the renders running in this context within a node's work, fails every later one
    /// and drops the cache: for a context whose owner goes away while work it queued runs on,
    /// which would otherwise keep filling the cache for nobody.
    void abandonRenders() const;
    bool rendersAbandoned() const;
    /// Bytes held by the cache now.
    std::size_t cachedBytes() const;
    /// Gives the tile memory that every context's renders keep for their next tiles back to
    /// the system, on all threads: for when a large piece of work has ended (an editor
    /// closing). Later renders take fresh memory again.
    static void releasePooledTiles();

    const CGColorSpaceRef& workingColorSpace() const;
    const CGColorSpaceRef& outputColorSpace() const { return m_outputColorSpace; }
    const QVariantMap& options() const { return m_options; }

private:
    struct Private;
    std::unique_ptr<Private> d;
    QVariantMap m_options;
    CGColorSpaceRef m_outputColorSpace;
    CIContextDevice m_device = CIContextDevice::Processor;
    std::shared_ptr<const MTLDevice> m_mtlDevice;
    std::shared_ptr<const CGLContext> m_cglContext;
    std::shared_ptr<const CGLPixelFormat> m_cglPixelFormat;
    CGColorSpaceRef m_cglColorSpace;
    std::shared_ptr<CGContext> m_cgContext;
};
