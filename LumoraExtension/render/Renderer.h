#pragma once

#include "LumoraExtension/model/EditModel.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/CVPixelBuffer.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class CIContext;
class DepthAdjustment;
class LinearComboFilter;
class NSError;
class NSOperation;
class NSOperationQueue;
class NSUserDefaults;
class RAWExtract;
class WatermarkImageGenerator;
class Renderer;
using CIContextPtr = std::shared_ptr<CIContext>;
using NSOperationPtr = std::shared_ptr<NSOperation>;
using NSOperationQueuePtr = std::shared_ptr<NSOperationQueue>;
using RendererPtr = std::shared_ptr<Renderer>;

/// Completion of a screen, export or prefetch render: the image (nil when nothing was
/// rendered), the edit model it was rendered from, no error, and whether it finished.
using RenderCompletion =
    std::function<void(const CIImagePtr& image, const EditModelPtr& editModel, const NSError* error, bool finished)>;
/// Completion of a region render: an 8-bit bitmap of the region, or null.
using ROIRenderCompletion = std::function<void(const CGContextRef& bitmap, const NSError* error, bool success)>;
/// Completion of point mapping: the point in the decoded original's space.
using PointInOriginalCompletion = std::function<void(bool success, CGPoint point)>;
/// Completion of an export or thumbnail render: a bitmap image, or null.
using CGImageRenderCompletion = std::function<void(const CGImageRef& image, const NSError* error, bool success)>;
/// Completion of a histogram: red, green, blue and luminance as bucketCount 64-bit unsigned
/// counts each (null data when nothing was measured), the pixel count, an unused 0 and
/// whether the measurement succeeded.
using HistogramCompletion =
    std::function<void(const QByteArray& red, const QByteArray& green, const QByteArray& blue,
                       const QByteArray& luminance, qint64 pixelCount, qint64 unused, bool success)>;

/// Holds the renderer lock from construction until release() or destruction; holds nothing
/// when the renderer does not share its source filter. It keeps the very mutex it locked,
/// so a rebuild that replaces the renderer's lock meanwhile cannot unbalance it.
class RendererLock {
public:
    RendererLock() = default;
    explicit RendererLock(std::shared_ptr<std::mutex> mutex);
    RendererLock(RendererLock&& other) noexcept = default;
    RendererLock& operator=(RendererLock&& other) noexcept;
    ~RendererLock();
    void release();
    bool holdsLock() const { return m_lock.owns_lock(); }

private:
    std::shared_ptr<std::mutex> m_mutex;
    std::unique_lock<std::mutex> m_lock;
};

/// Turns the edit of one photo into images through Core Image.
///
/// A renderer decodes its original into one source filter per consumer (main thread, screen
/// renders, viewer histograms, curves and levels histograms, region sampling, export) and
/// runs its work on four one-at-a-time operation queues, so that no filter is used by two
/// threads at once. Every request builds its graph anew from the edit model: the linear
/// stage (the source filter with the RAW parameters and the adjustments' linear filters)
/// and the post-linear stage (the adjustments' filters, the crop, the depth effect, the
/// post-crop filters).
///
/// Only subclasses make contexts: MetalRenderer on a Metal device, macOSRenderer on OpenGL
/// or the processor; rendererClassToUse chooses one.
///
/// Threads: the source filters, queues, lock, pixel buffers and the last-render record may
/// be replaced while operations run (a rebuild, a render on another queue). Request
/// operations therefore fetch the source filter, context and queue they use through the
/// getters when they are queued and keep those references; a rebuild leaves them alive and
/// untouched until the operations finish. The last-render record is one immutable snapshot
/// swapped atomically.
class Renderer : public NSObject {
    LM_OBJECT(Renderer)
public:
    /// The last screen render, replaced as a whole.
    struct LastRender {
        CIImagePtr image;
        /// A copy of the rendered model.
        EditModelPtr model;
        CGRect clipRect = CGRectZero;
        AdjustmentPtr adjustment;
        bool wasOriginal = false;
        bool usedPixelBuffer = false;
    };
    using LastRenderPtr = std::shared_ptr<const LastRender>;

    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;
    /// Clears the contexts' caches and releases the pixel buffers.
    ~Renderer() override;

    // ---- Classes, colour spaces and the subclass choice ----

    /// "MetalRenderer" when Metal is used, else "macOSRenderer".
    static QString rendererClassToUse();
    /// A renderer of the named class through its standard initializer; nullptr for another
    /// name.
    static RendererPtr rendererWithClassName(const QString& className, const EditModelPtr& model, const QUrl& url,
                                             const QByteArray& rawImageData, const QString& uti,
                                             bool minimalRenderer, bool forExport);
    /// Display P3.
    static CGColorSpaceRef outputColorSpace();
    /// Linear sRGB.
    static CGColorSpaceRef workingColorSpace();
    /// A ProRAW file decoded by a system older than 11.1, whose RAW filter cannot treat it
    /// fully. NO for a missing filter.
    static bool isProRAWFilterOnOldOS(const CIFilterPtr& filter);

    // ---- Set-up ----

    /// (Re)creates the source filters, the queues and the lock. A nil url means the model's
    /// originalURL. An original that cannot be opened leaves every source filter nil.
    void setupRendererWithModel(const EditModelPtr& model, const QUrl& url, const QByteArray& imageData,
                                const QString& uti, bool minimalRenderer, bool forExport, bool rebuild,
                                bool lowMemoryDevice);
    /// One decode of the original: from data with the type hint when both are given, else
    /// from url; nil when neither. `canBeCopied` (may be null) says whether the filter may
    /// be copied for other consumers.
    CIFilterPtr rawFilterWithURL(const QUrl& url, const QByteArray& data, const QString& uti, bool* canBeCopied);
    /// The filter itself in low-memory mode, else a copy.
    static CIFilterPtr copyOrReuseFilter(const CIFilterPtr& filter, bool lowMemoryDevice);
    /// A new queue running one operation at a time, user-initiated.
    static NSOperationQueuePtr _queueWithName(const QString& name);

    /// Takes the renderer lock in low-memory mode; otherwise holds nothing.
    [[nodiscard]] RendererLock lockRendererIfNeeded() const;
    void unlockRendererIfNeeded(RendererLock& lock) const { lock.release(); }

    // ---- Fields ----

    bool hotPixelsEnabled() const { return m_hotPixelsEnabled; }
    void setHotPixelsEnabled(bool enabled) { m_hotPixelsEnabled = enabled; }
    /// 6 shows the disparity map in place of the photo.
    qint32 hotPixelsMultichannelMode() const { return m_hotPixelsMultichannelMode; }
    void setHotPixelsMultichannelMode(qint32 mode) { m_hotPixelsMultichannelMode = mode; }
    qint32 hotPixelsLuminanceMode() const { return m_hotPixelsLuminanceMode; }
    void setHotPixelsLuminanceMode(qint32 mode) { m_hotPixelsLuminanceMode = mode; }

    bool isRAW() const { return m_isRAW; }
    bool canApplyDepth() const { return m_canApplyDepth; }
    bool oldOSProRAW() const { return m_oldOSProRAW; }
    bool shareFilter() const { return m_shareFilter; }
    bool minimalRenderer() const { return m_minimalRenderer; }
    /// The render source filter's output extent; the zero rectangle without one.
    CGRect imageExtent() const;
    NSUserDefaults& sharedDefaults() const;

    /// While a drag refits the crop at every step (straighten), each step would resample the
    /// whole source at a new scale. Screen renders below `scale` then read the source resampled
    /// once at `scale` and scale the rest of the way at the screen's size; 0 ends the hold.
    /// Ordinary photos only: a RAW develops at the scale asked.
    void setHeldSourceScale(double scale) { m_heldSourceScale = scale > 0 && scale <= 1 ? scale : 0; }
    double heldSourceScale() const { return m_heldSourceScale; }

    CIFilterPtr mainThreadRAWFilter() const;
    CIFilterPtr renderQueueRAWFilter() const;
    CIFilterPtr histogramQueueRAWFilter() const;
    /// These three copy mainThreadRAWFilter on first use (nil stays nil).
    CIFilterPtr curvesHistogramQueueRAWFilter();
    CIFilterPtr renderQueueRAWSamplingFilter();
    CIFilterPtr exportRAWFilter();
    /// Decodes the export filter's source ahead, on the export queue (so never beside an
    /// export's use of it). Where that filter is a decode of its own rather than a copy of the
    /// screen's, a finish would otherwise start with decoding the whole photo.
    void prepareExportSourceAhead();

    NSOperationQueuePtr renderQueue() const;
    NSOperationQueuePtr exportQueue() const;
    /// Nil for a minimal renderer.
    NSOperationQueuePtr histogramQueue() const;
    NSOperationQueuePtr curveHistogramQueue() const;
    /// The editor showing the histograms is gone: waiting histograms are cancelled and the
    /// running one stops within a node, since its operation holds the renderer, and with it
    /// the decoded photo and the caches, until it ends. Screen and export work go on (a save
    /// on leaving renders through them).
    void abandonHistograms();

    // ---- Contexts ----

    CIContextPtr ciContext() const;
    /// ciContext in low-memory mode, else the renderer's own (which may be nil).
    CIContextPtr ciExportContext() const;
    CIContextPtr histogramCIContext() const;
    CIContextPtr curveHistogramCIContext() const;
    /// A processor context (software renderer, P3 output, linear sRGB working), made on
    /// first use.
    CIContextPtr cpuContext();
    bool useCPUForExportBecauseOfBadGPU() const { return false; }
    /// The context that converts exports, after the Metal decision and "Use CPU for Export
    /// Defaults Key". Re-evaluates the Metal decision.
    CIContextPtr exportContext();

    // ---- Pixel buffers (owned; replaced as a whole) ----

    CVPixelBufferRef pixelBuffer() const;
    void setPixelBuffer(const CVPixelBufferRef& buffer);
    /// A buffer of that size for the next whole-image screen render, made current. Images of
    /// earlier renders read their buffer while it is shown or measured, so a buffer still held
    /// by anyone but the renderer is never drawn over: a free one is reused, else a new one made.
    CVPixelBufferRef takeScreenPixelBuffer(qint64 width, qint64 height);
    CVPixelBufferRef histogramPixelBuffer() const;
    void setHistogramPixelBuffer(const CVPixelBufferRef& buffer);
    CVPixelBufferRef curveHistogramPixelBuffer() const;
    void setCurveHistogramPixelBuffer(const CVPixelBufferRef& buffer);

    // ---- The last-render record ----

    /// Never null: an empty record before the first render.
    LastRenderPtr lastRender() const;
    void setLastRender(LastRenderPtr record);
    /// Single fields of lastRender(); read the record once when several must agree.
    CIImagePtr lastImageRendered() const { return lastRender()->image; }
    bool lastImageRenderedUsedPixelBuffer() const { return lastRender()->usedPixelBuffer; }

    /// The input of the curves and of the levels filter, saved by the last graph that
    /// stopped before them.
    CIImagePtr lastCurvesHistogramInputImage() const;
    CIImagePtr lastLevelsHistogramInputImage() const;

    // ---- Filter graph ----

    /// The linear stage: the source filter with the RAW parameters, scale, draft mode and
    /// the linear-space filter; its output, or the saved input of the stop-before filter,
    /// scaled. Nil without a source filter.
    CIImagePtr _imageWithLinearFiltersApplied(const EditModelPtr& model, CGSize outputSize, bool originalOnly,
                                              const AdjustmentPtr& stopBeforeAdjustment, const CIFilterPtr& rawFilter,
                                              double renderScale, bool previewMode);
    /// The post-linear stage: the adjustments' filters in order (crop, depth effect and the
    /// stop-before rule included), the post-crop filters, the final crop. Nil for a nil
    /// input. applyHotPixels is not used. With `keepUpstream` (renders of whole frames, not
    /// requests that trace `image` through the answer's graph), the input of an adjustment
    /// that changes from request to request is kept, and the answer may then read an earlier
    /// image alike to `image` instead of `image` itself.
    CIImagePtr _image(const CIImagePtr& image, const EditModelPtr& model, CGSize outputSize, bool originalOnly,
                      const AdjustmentPtr& stopBeforeAdjustment, bool applyHotPixels, double scaleFactor,
                      bool applyCrop, bool previewMode, bool keepUpstream = false);
    void _applyRAWParameters(const EditModelPtr& model, bool originalOnly, const CIFilterPtr& rawFilter) const;
    /// scale and stopBeforeAdjustment are not used.
    std::shared_ptr<LinearComboFilter> _linearFilterWithAdjustmentsApplied(const EditModelPtr& model, double scale,
                                                                         const AdjustmentPtr& stopBeforeAdjustment,
                                                                         double linearScale, bool originalOnly) const;
    /// The clamping adjustments leave the linear stage: an old-system ProRAW file, or local
    /// tone mapping in use.
    bool runClampingFiltersAfterLinear(const EditModelPtr& model) const;
    /// Lanczos when highQuality, else an affine scale.
    static CIFilterPtr _scaleFilter(double factor, bool highQuality);
    /// The filter applied to image (its input cleared afterwards); "CICrop" is passed over
    /// when applyCrop is NO. scaleFactor is not used.
    CIImagePtr _applyFilter(const CIFilterPtr& filter, const CIImagePtr& image, double scaleFactor, bool applyCrop,
                            bool alignToOrigin) const;
    /// Scales image to cover rect's size and crops the centre of it at the origin. The image
    /// itself for an empty image or rectangle.
    CIImagePtr scaleImage(const CIImagePtr& image, CGRect rect, bool previewMode) const;
    static bool stopProcessingForAdjustment(const AdjustmentPtr& stopBeforeAdjustment, const CIFilterPtr& filter);
    CIImagePtr _saveInputImageFromAdjustment(const AdjustmentPtr& adjustment,
                                             const std::shared_ptr<LinearComboFilter>& linearSpaceFilter,
                                             const EditModelPtr& model);
    /// filterClass: "Curves" or "Levels".
    static CIImagePtr _saveInputImageForAdjustment(const AdjustmentPtr& adjustment, const QString& filterClass,
                                                   const std::shared_ptr<LinearComboFilter>& linearSpaceFilter,
                                                   const EditModelPtr& model);

    /// Called with every filter as the graph applies it (the source filter once its inputs
    /// are set), on the thread building the graph: for diagnostics and tests.
    using FilterTrace = std::function<void(const CIFilterPtr& filter)>;
    void setFilterTrace(FilterTrace trace);

    // ---- Depth effect ----

    /// Loads the auxiliary disparity map of the original (url, else data) and prepares it.
    void loadDisparityData(const QUrl& url, const QByteArray& data);
    /// Normalises and sizes a disparity map (nil: none) and makes it the renderer's.
    void prepareDisparityMap(const CIImagePtr& map);
    /// The prepared map: grey, normalised to 0..1, at the photo's size, in the file's
    /// orientation. Nil without one.
    CIImagePtr upsampledDisparityImage() const;
    CIImagePtr normalizedDisparityImage(const CIImagePtr& map) const;
    CIImagePtr upsampleImage(const CIImagePtr& map) const;
    CIImagePtr disparityImage(const CIImagePtr& map, double scale, const EditModelPtr& model) const;
    CIImagePtr _adjustDisparityImage(const std::shared_ptr<DepthAdjustment>& depthAdjustment,
                                     const CIImagePtr& map) const;
    /// bias is not used.
    CIImagePtr adjustDisparityImage(const CIImagePtr& map, double slope, double bias) const;
    /// scaleFactor is not used.
    CIImagePtr blurImage(const CIImagePtr& image, const CIImagePtr& map, double scaleFactor,
                         const std::shared_ptr<DepthAdjustment>& depthAdjustment) const;
    CIImagePtr adjustImageWithDepth(const CIImagePtr& image, const CIImagePtr& map,
                                    const std::shared_ptr<DepthAdjustment>& depthAdjustment,
                                    const QList<CIFilterPtr>& configuredFilters) const;

    // ---- Screen, region and point renders ----

    void renderCIImageAtSize(CGSize size, const EditModelPtr& editModel, CGRect clipRect, double renderScale,
                             bool forceRender, bool originalOnly, qint64 bitsPerChannel,
                             const AdjustmentPtr& uptoAdjustment, bool applyHotPixels, bool applyCrop,
                             bool previewMode, bool forExport, bool shouldCache, bool ignoreCache, bool prefetch,
                             bool async, RenderCompletion completion);
    /// The screen form: forExport NO, shouldCache YES.
    void renderCIImageAtSize(CGSize size, const EditModelPtr& editModel, CGRect clipRect, double renderScale,
                             bool forceRender, bool originalOnly, qint64 bitsPerChannel,
                             const AdjustmentPtr& uptoAdjustment, bool applyHotPixels, bool applyCrop,
                             bool previewMode, bool ignoreCache, bool prefetch, bool async,
                             RenderCompletion completion);
    void _renderImageAtSize(CGSize size, const EditModelPtr& editModel, CGRect clipRect, double renderScale,
                            bool forceRender, bool originalOnly, qint64 bitsPerChannel,
                            const AdjustmentPtr& uptoAdjustment, bool applyHotPixels, bool applyCrop,
                            bool previewMode, bool forExport, bool shouldCache, bool ignoreCache, bool prefetch,
                            bool async, RenderCompletion completion);
    void renderROIImageAtSize(CGSize size, const EditModelPtr& editModel, CGRect clipRect,
                              const AdjustmentPtr& uptoAdjustment, ROIRenderCompletion completion);
    void _asyncROIRenderImage(CGSize size, const EditModelPtr& editModel, CGRect clipRect,
                              const AdjustmentPtr& uptoAdjustment, ROIRenderCompletion completion);
    /// Synchronous; must not be called on renderQueue.
    void calculatePointInOriginalSpace(CGPoint point, const EditModelPtr& editModel, bool applyCrop,
                                       PointInOriginalCompletion completion);

    // ---- Export and thumbnail renders ----

    void renderCGImageAtSize(CGSize size, const EditModelPtr& editModel, const CGColorSpaceRef& colorSpace,
                             double renderScale, qint64 finalSize, qint64 bitsPerChannel,
                             const std::shared_ptr<WatermarkImageGenerator>& watermarkGenerator,
                             CGImageRenderCompletion completion);
    /// finalSize 0.
    void renderCGImageAtSize(CGSize size, const EditModelPtr& editModel, const CGColorSpaceRef& colorSpace,
                             double renderScale, qint64 bitsPerChannel,
                             const std::shared_ptr<WatermarkImageGenerator>& watermarkGenerator,
                             CGImageRenderCompletion completion);

    // ---- Histograms ----

    /// whichHistogramImage: 0 the rendered image, 1 the curves input, 2 the levels input.
    void histogramAtSize(CGSize size, const EditModelPtr& editModel, bool floatHistogram, quint32 bucketCount,
                         qint8 maxValue, qint32 whichHistogramImage, bool linearData, bool originalOnly,
                         bool applyCrop, HistogramCompletion completion);
    bool _operationsAfterMeInTheQueue(const NSOperationPtr& operation, const NSOperationQueuePtr& queue) const;

protected:
    /// The base initializer: set-up with rebuild NO, then the shared defaults suite.
    Renderer(const EditModelPtr& model, const QUrl& url, const QByteArray& imageData, const QString& uti,
             bool minimalRenderer, bool forExport, bool lowMemoryDevice);

    // Subclasses install their contexts once, while constructing.
    void setCIContext(const CIContextPtr& context) { m_ciContext = context; }
    void setCIExportContext(const CIContextPtr& context) { m_ciExportContext = context; }
    void setHistogramCIContext(const CIContextPtr& context) { m_histogramCIContext = context; }
    void setCurveHistogramCIContext(const CIContextPtr& context) { m_curveHistogramCIContext = context; }

private:
    /// What the decode behind a source filter was. Kept per filter and per linear-stage
    /// image, so that a graph built across a rebuild that changes the original's type
    /// follows the filter it was given rather than the renderer's new flags.
    struct SourceFlags {
        bool isRAW = false;
        bool oldOSProRAW = false;
    };
    /// The flags recorded for a live filter or image; the current ones for anything else.
    SourceFlags sourceFlagsOf(const void* object) const;
    void rememberSourceFlags(const std::shared_ptr<const void>& object, SourceFlags flags) const;
    /// Both under m_stateMutex.
    SourceFlags currentSourceFlagsLocked() const { return {m_isRAW, m_oldOSProRAW}; }
    void rememberSourceFlagsLocked(const std::shared_ptr<const void>& object, SourceFlags flags) const;
    static bool clampingFiltersAfterLinear(const EditModelPtr& model, bool oldOSProRAW);
    static std::shared_ptr<LinearComboFilter> linearFilterWithAdjustmentsApplied(const EditModelPtr& model,
                                                                                 double linearScale,
                                                                                 bool originalOnly, bool oldOSProRAW);

    CIFilterPtr lazilyCopiedFilter(CIFilterPtr Renderer::*field);
    /// A copy of `model` to render. A model that no editor has set up (a batch export of a
    /// photo never opened) still holds the defaults, orientation 1 for file and user: it
    /// takes the original's orientation, so that it renders whole and upright.
    EditModelPtr modelForRender(const EditModelPtr& model) const;
    /// An error naming the original and why its pixels could not be had.
    NSError unreadableOriginalError(const QString& reason) const;
    /// For a context's failed render: the unreadable-original error when the context says a
    /// source had no pixels, else `otherwise`.
    NSError drawError(const NSError& contextError, const NSError& otherwise) const;
    void trace(const CIFilterPtr& filter) const;
    /// filter applied to image, its input cleared afterwards, traced.
    CIImagePtr applied(const CIFilterPtr& filter, const CIImagePtr& image) const;
    /// mainThreadRAWFilter, or for a minimal renderer the render source filter: the size
    /// the disparity map is prepared for.
    CIFilterPtr disparityReferenceFilter() const;

    // Clipped-pixel display, set from the main thread and read by the image view.
    std::atomic<bool> m_hotPixelsEnabled{false};
    std::atomic<qint32> m_hotPixelsMultichannelMode{0};
    std::atomic<qint32> m_hotPixelsLuminanceMode{0};

    std::atomic<bool> m_isRAW{false};
    std::atomic<bool> m_canApplyDepth{false};
    std::atomic<bool> m_oldOSProRAW{false};
    std::atomic<bool> m_shareFilter{false};
    std::atomic<bool> m_minimalRenderer{false};
    std::atomic<double> m_heldSourceScale{0};

    // Guards the source filters, queues, lock, extent, disparity map and the saved
    // histogram inputs: set-up may replace them while queue threads read them.
    mutable std::mutex m_stateMutex;
    CIFilterPtr m_mainThreadRAWFilter;
    CIFilterPtr m_renderQueueRAWFilter;
    CIFilterPtr m_histogramQueueRAWFilter;
    CIFilterPtr m_curvesHistogramQueueRAWFilter;
    CIFilterPtr m_renderQueueRAWSamplingFilter;
    CIFilterPtr m_exportRAWFilter;
    NSOperationQueuePtr m_renderQueue;
    NSOperationQueuePtr m_exportQueue;
    NSOperationQueuePtr m_histogramQueue;
    NSOperationQueuePtr m_curveHistogramQueue;
    std::shared_ptr<std::mutex> m_renderLock;
    CGRect m_imageExtent = CGRectZero;
    /// The original's EXIF orientation, as its decode reported it, and where it came from.
    int m_fileOrientation = 1;
    QUrl m_originalURL;
    CIImagePtr m_upsampledDisparityImage;
    CIImagePtr m_lastCurvesHistogramInputImage;
    CIImagePtr m_lastLevelsHistogramInputImage;
    // Weak, so the table keeps no filter or image alive; expired entries go on each insert.
    mutable std::vector<std::pair<std::weak_ptr<const void>, SourceFlags>> m_sourceFlags;
    std::shared_ptr<RAWExtract> m_extractor;
    FilterTrace m_filterTrace;

    // Set by the subclass while constructing; read-only afterwards.
    CIContextPtr m_ciContext;
    CIContextPtr m_ciExportContext;
    CIContextPtr m_histogramCIContext;
    CIContextPtr m_curveHistogramCIContext;
    mutable std::mutex m_cpuContextMutex;
    CIContextPtr m_cpuContext;

    /// The image entering one adjustment of the post-linear stage, kept while only that
    /// adjustment or later ones change from render to render (a slider or a curve knot
    /// being dragged): the adjustments ahead of it are not run again. See _image.
    struct UpstreamImage {
        CIImagePtr input;                 ///< the linear stage's image it was made from
        QList<AdjustmentPtr> ahead;       ///< copies of the adjustments before it
        bool previewMode = false;
        double scaleFactor = 0;
        bool isRAW = false;
        bool clampingAfter = false;
        CIImagePtr image;                 ///< its pixels kept by the context
    };
    /// What one kind of post-linear stage (a size, a mode) was last asked for.
    struct PostLinearRequest {
        CIImagePtr input;
        QList<AdjustmentPtr> adjustments; ///< copies
        bool previewMode = false;
        double scaleFactor = 0;
    };
    /// The kept image for this request, or the index of the adjustment whose input to keep
    /// now (-1: none); records the request. Both under m_upstreamMutex.
    CIImagePtr upstreamImageFor(const CIImagePtr& input, const QList<AdjustmentPtr>& adjustments, bool previewMode,
                                double scaleFactor, bool isRAW, bool clampingAfter, qsizetype* start,
                                qsizetype* keepAt);
    std::mutex m_upstreamMutex;
    std::vector<UpstreamImage> m_upstreamImages;       ///< most recent first
    std::vector<PostLinearRequest> m_postLinearRequests; ///< most recent first

    mutable std::mutex m_pixelBufferMutex;
    CVPixelBufferRef m_pixelBuffer;
    /// Earlier screen buffers, kept for reuse once their images are gone.
    std::vector<CVPixelBufferRef> m_spareScreenBuffers;
    CVPixelBufferRef m_histogramPixelBuffer;
    CVPixelBufferRef m_curveHistogramPixelBuffer;

    std::atomic<LastRenderPtr> m_lastRender;

    NSUserDefaults* m_sharedDefaults = nullptr;
    /// Never set or read.
    QString m_gpuName;
};
