/*
 * Builds and guards the state that renders draw on: source filters, operation queues, contexts,
 * pixel buffers and the last-render record. Set-up decodes the original, copies or decodes it
 * again for the other consumers, and publishes the result under m_stateMutex; the getters take the
 * same lock and return references that outlive a rebuild. Pixel buffers and the processor context
 * have mutexes of their own, and the last-render record is swapped atomically. In shared-filter
 * mode the consumers use one filter and one context, so work on them has to hold the lock from
 * lockRendererIfNeeded.
 */
#include "LumoraExtension/render/Renderer.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/raw/RAWExtract.h"
#include "LumoraExtension/render/MetalRenderer.h"
#include "LumoraExtension/render/MetalSupport.h"
#include "LumoraExtension/render/RenderRegistration.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/render/RendererUtilities.h"
#include "LumoraExtension/render/filters/OwnFilters.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "platform/coreimage/CIBuiltIns.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/dispatch/NSOperationQueue.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/UniformTypeIdentifiers.h"
#include "platform/imageio/CGImageSource.h"

#include <QFileInfo>

namespace {

// Has to run before a renderer's set-up starts making filters. Threads that arrive during the
// first call wait until it is done.
void ensureRendererRegistrations()
{
    static std::once_flag once;
    std::call_once(once, [] {
        CIEnsureBuiltInsRegistered();
        ensureOwnFiltersRegistered();
        ensureRenderClassesRegistered();
    });
}

// Set-up takes a non-empty list as the sign of a RAW original; a missing filter gives an empty
// list and so counts as not RAW.
QStringList supportedDecoderVersions(const CIFilterPtr& filter)
{
    if (!filter)
        return {};
    return filter->valueForKey(kCISupportedDecoderVersionsKey).toStringList();
}

const Renderer::LastRenderPtr& emptyLastRender()
{
    static const Renderer::LastRenderPtr empty = std::make_shared<const Renderer::LastRender>();
    return empty;
}

} // namespace

// ---- RendererLock ----

RendererLock::RendererLock(std::shared_ptr<std::mutex> mutex) : m_mutex(std::move(mutex))
{
    // A null mutex leaves m_lock empty, which is how a renderer that does not share its filter
    // gets a lock object that holds nothing.
    if (m_mutex)
        m_lock = std::unique_lock<std::mutex>(*m_mutex);
}

// Not defaulted: a memberwise move would replace m_mutex first and could destroy the old mutex
// while m_lock still holds it. Releasing first unlocks it while it is alive.
RendererLock& RendererLock::operator=(RendererLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_lock = std::move(other.m_lock);
        m_mutex = std::move(other.m_mutex);
    }
    return *this;
}

RendererLock::~RendererLock() { release(); }

// Unlocks before dropping the reference that may be the mutex's last. A second call finds nothing
// held and does no harm, so the destructor can follow an explicit release.
void RendererLock::release()
{
    if (m_lock.owns_lock())
        m_lock.unlock();
    m_lock = std::unique_lock<std::mutex>();
    m_mutex.reset();
}

// ---- Classes and colour spaces ----

QString Renderer::rendererClassToUse()
{
    return MetalSupport::sharedMetalSupport().usingMetal() ? MetalRenderer::staticClassName()
                                                           : macOSRenderer::staticClassName();
}

RendererPtr Renderer::rendererWithClassName(const QString& className, const EditModelPtr& model, const QUrl& url,
                                            const QByteArray& rawImageData, const QString& uti, bool minimalRenderer,
                                            bool forExport)
{
    if (className == MetalRenderer::staticClassName())
        return std::make_shared<MetalRenderer>(model, url, rawImageData, uti, minimalRenderer, forExport);
    if (className == macOSRenderer::staticClassName())
        return std::make_shared<macOSRenderer>(model, url, rawImageData, uti, minimalRenderer, forExport);
    return nullptr;
}

CGColorSpaceRef Renderer::outputColorSpace() { return P3ColorSpace(); }

CGColorSpaceRef Renderer::workingColorSpace() { return linearSRGBColorSpace(); }

// Every test has to pass: an old system, a decoder version containing ".dng", no active luminance
// noise reduction key, and the embedded profile's name in the DNG properties. The output image is
// requested last, once the other tests have passed.
bool Renderer::isProRAWFilterOnOldOS(const CIFilterPtr& filter)
{
    if (!filter)
        return false;
    const NSOperatingSystemVersion os = NSProcessInfo::processInfo().operatingSystemVersion();
    // Versions 10.15 and 11.0.1 go on to the next test; 11.1 and later leave here.
    if (!(os.majorVersion < 11 || (os.majorVersion == 11 && os.minorVersion == 0)))
        return false;
    const QString version = filter->valueForKey(kCIInputDecoderVersionKey).toString();
    if (version.isEmpty() || !version.contains(QStringLiteral(".dng")))
        return false;
    if (filter->valueForKey(kCIActiveKeys).toStringList().contains(kCIInputLuminanceNoiseReductionAmountKey))
        return false;
    const CIImagePtr output = filter->outputImage();
    if (!output)
        return false;
    const QVariantMap dng = output->properties().value(QStringLiteral("{DNG}")).toMap();
    return dng.value(QStringLiteral("ProfileName")).toString() == QStringLiteral("Apple Embedded Color Profile");
}

// ---- Set-up ----

Renderer::Renderer(const EditModelPtr& model, const QUrl& url, const QByteArray& imageData, const QString& uti,
                   bool minimalRenderer, bool forExport, bool lowMemoryDevice)
    : m_lastRender(emptyLastRender())
{
    ensureRendererRegistrations();
    // Runs before the subclass constructor's body, so set-up cannot count on the contexts being
    // installed. Although rebuild is false, the original is decoded, because there is no
    // main-thread filter yet.
    setupRendererWithModel(model, url, imageData, uti, minimalRenderer, forExport, false, lowMemoryDevice);
    m_sharedDefaults = &NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite);
}

Renderer::~Renderer()
{
    // In shared-filter mode the four getters return the same context, so it is simply cleared
    // repeatedly. Contexts that were not installed are null and passed over.
    for (const CIContextPtr& context : {ciContext(), ciExportContext(), histogramCIContext(), curveHistogramCIContext()})
        if (context)
            context->clearCaches();
    std::lock_guard lock(m_pixelBufferMutex);
    m_pixelBuffer.reset();
    m_spareScreenBuffers.clear();
    m_histogramPixelBuffer.reset();
    m_curveHistogramPixelBuffer.reset();
}

// In low-memory mode the caller gets the same object back, so an input set by one consumer is seen
// by the others; the renderer lock keeps their uses apart.
CIFilterPtr Renderer::copyOrReuseFilter(const CIFilterPtr& filter, bool lowMemoryDevice)
{
    if (!filter)
        return nullptr;
    return lowMemoryDevice ? filter : filter->copy();
}

NSOperationQueuePtr Renderer::_queueWithName(const QString& name)
{
    auto queue = std::make_shared<NSOperationQueue>(name);
    // One operation at a time is what lets a queue's operations use that queue's source filter
    // without a lock between them.
    queue->setMaxConcurrentOperationCount(1);
    queue->setQualityOfService(NSQualityOfServiceUserInitiated);
    return queue;
}

// Takes the current filters under the lock, decodes and configures without it, then publishes
// under the lock again. Getters on other threads are therefore not held up by a slow decode.
void Renderer::setupRendererWithModel(const EditModelPtr& model, const QUrl& givenURL, const QByteArray& imageData,
                                      const QString& uti, bool minimalRenderer, bool forExport, bool rebuild,
                                      bool lowMemoryDevice)
{
    const QUrl url = (givenURL.isEmpty() && model) ? model->originalURL() : givenURL;
    const bool low = lowMemoryDevice;
    bool canBeCopied = false;

    // The new state is built aside and swapped in at once: operations still running keep
    // the filters, queues and lock they captured.
    CIFilterPtr mainThread, renderQueueFilter, histogram, curves, sampling, exportFilter;
    bool decoded = false;
    {
        std::lock_guard lock(m_stateMutex);
        mainThread = m_mainThreadRAWFilter;
        histogram = m_histogramQueueRAWFilter;
        curves = m_curvesHistogramQueueRAWFilter;
        sampling = m_renderQueueRAWSamplingFilter;
        renderQueueFilter = m_renderQueueRAWFilter;
        // A rebuild drops the old export filter. If no new one is made below, exportRAWFilter
        // later copies it from the new main-thread filter instead of exporting the old source.
        exportFilter = rebuild ? nullptr : m_exportRAWFilter;
    }
    // A minimal renderer has no main-thread filter, so it decodes again on each set-up, even with
    // rebuild false.
    if (rebuild || !mainThread) {
        decoded = true;
        renderQueueFilter = rawFilterWithURL(url, imageData, uti, &canBeCopied);
        if (!minimalRenderer) {
            // With a copyable filter only the main-thread and histogram copies are made now;
            // curves and sampling stay null until lazilyCopiedFilter is asked for them. A filter
            // that may not be copied is decoded once per consumer: five times here and in the line
            // above, and a sixth time for export below.
            if (low || canBeCopied) {
                mainThread = copyOrReuseFilter(renderQueueFilter, low);
                histogram = copyOrReuseFilter(renderQueueFilter, low);
                curves = low ? copyOrReuseFilter(renderQueueFilter, low) : nullptr;
                sampling = low ? copyOrReuseFilter(renderQueueFilter, low) : nullptr;
            } else {
                mainThread = rawFilterWithURL(url, imageData, uti, nullptr);
                histogram = rawFilterWithURL(url, imageData, uti, nullptr);
                curves = rawFilterWithURL(url, imageData, uti, nullptr);
                sampling = rawFilterWithURL(url, imageData, uti, nullptr);
            }
        } else {
            // A null main-thread filter also keeps the curves and sampling getters from making
            // copies later, since that is the filter they copy.
            mainThread = histogram = curves = sampling = nullptr;
        }
    }
    // A screen renderer with a freshly decoded, copyable filter skips this and leaves the export
    // copy to its first use.
    if (forExport || low || !canBeCopied)
        exportFilter = (low || canBeCopied) ? copyOrReuseFilter(renderQueueFilter, low)
                                            : rawFilterWithURL(url, imageData, uti, nullptr);

    const bool isRAW = !supportedDecoderVersions(renderQueueFilter).isEmpty();
    const CGRect extent = renderQueueFilter ? CIImageExtent(renderQueueFilter->outputImage()) : CGRectZero;
    // Read before any render sets the filter's orientation to a model's.
    const int fileOrientation = renderQueueFilter ? renderQueueFilter->valueForKey(kCIInputImageOrientationKey).toInt() : 1;
    if (isRAW && model && model->rftAdjustment()) {
        const QString version = model->rftAdjustment()->rawVersion();
        // QString::toInt gives 0 for text that is not a whole number, so an empty version or one
        // like "8.dng" leaves the filters' own decoder in place, while "8" is set on them all.
        // They must agree, or a histogram or export could be developed differently from the
        // screen.
        if (version.toInt() > 0) {
            for (const CIFilterPtr& filter : {mainThread, renderQueueFilter, histogram, exportFilter, curves, sampling})
                if (filter)
                    filter->setValue(version, kCIInputDecoderVersionKey);
        }
    }
    // Reads the decoder version from the filter, so it has to come after the model's version has
    // been set.
    const bool oldOSProRAW = isProRAWFilterOnOldOS(renderQueueFilter);

    NSOperationQueuePtr renderQueue = _queueWithName(QStringLiteral("Render Queue"));
    NSOperationQueuePtr exportQueue = _queueWithName(QStringLiteral("Export Queue"));
    NSOperationQueuePtr histogramQueue, curveHistogramQueue;
    if (!minimalRenderer) {
        histogramQueue = _queueWithName(QStringLiteral("Histogram Queue"));
        curveHistogramQueue = _queueWithName(QStringLiteral("Curves Histogram Queue"));
    }

    {
        std::lock_guard lock(m_stateMutex);
        // Work in progress keeps the old mutex alive through its RendererLock, so it can be
        // replaced here while it is held.
        m_renderLock = std::make_shared<std::mutex>();
        m_mainThreadRAWFilter = mainThread;
        m_renderQueueRAWFilter = renderQueueFilter;
        m_histogramQueueRAWFilter = histogram;
        m_curvesHistogramQueueRAWFilter = curves;
        m_renderQueueRAWSamplingFilter = sampling;
        m_exportRAWFilter = exportFilter;
        m_imageExtent = extent;
        // Without a new decode the filter's orientation may already be one that a render set from
        // a model, so the recorded value is kept. EXIF orientations run from 1 to 8; a missing
        // value reads as 0 and becomes 1.
        if (decoded) {
            m_fileOrientation = fileOrientation >= 1 && fileOrientation <= 8 ? fileOrientation : 1;
            m_originalURL = url;
        }
        m_renderQueue = renderQueue;
        m_exportQueue = exportQueue;
        m_histogramQueue = histogramQueue;
        m_curveHistogramQueue = curveHistogramQueue;
        // Set with the filters, so a lazy copy made from them records matching flags.
        m_isRAW = isRAW;
        m_oldOSProRAW = oldOSProRAW;
        for (const CIFilterPtr& filter : {mainThread, renderQueueFilter, histogram, curves, sampling, exportFilter})
            if (filter)
                rememberSourceFlagsLocked(filter, {isRAW, oldOSProRAW});
    }
    m_shareFilter = low;
    m_minimalRenderer = minimalRenderer;

    // The map is sized from the filters just installed.
    if (decoded)
        loadDisparityData(url, imageData);
}

RendererLock Renderer::lockRendererIfNeeded() const
{
    if (!m_shareFilter)
        return RendererLock();
    // Only the pointer is fetched under m_stateMutex. The renderer mutex is locked after that one
    // is released, so waiting for a long render does not block the getters.
    std::shared_ptr<std::mutex> mutex;
    {
        std::lock_guard lock(m_stateMutex);
        mutex = m_renderLock;
    }
    return RendererLock(std::move(mutex));
}

// ---- Fields ----

CGRect Renderer::imageExtent() const
{
    std::lock_guard lock(m_stateMutex);
    return m_imageExtent;
}

NSUserDefaults& Renderer::sharedDefaults() const
{
    // The member is still null while the base constructor runs set-up; a call made then looks the
    // suite up directly.
    return m_sharedDefaults ? *m_sharedDefaults : NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite);
}

CIFilterPtr Renderer::mainThreadRAWFilter() const
{
    std::lock_guard lock(m_stateMutex);
    return m_mainThreadRAWFilter;
}

CIFilterPtr Renderer::renderQueueRAWFilter() const
{
    std::lock_guard lock(m_stateMutex);
    return m_renderQueueRAWFilter;
}

CIFilterPtr Renderer::histogramQueueRAWFilter() const
{
    std::lock_guard lock(m_stateMutex);
    return m_histogramQueueRAWFilter;
}

// Testing, copying and storing happen under one lock, so two callers arriving together get the
// same copy and a rebuild cannot change the source in between. The copy records the current flags
// because they were published together with the main-thread filter.
CIFilterPtr Renderer::lazilyCopiedFilter(CIFilterPtr Renderer::*field)
{
    std::lock_guard lock(m_stateMutex);
    if (!(this->*field) && m_mainThreadRAWFilter) {
        this->*field = m_mainThreadRAWFilter->copy();
        if (this->*field)
            rememberSourceFlagsLocked(this->*field, currentSourceFlagsLocked());
    }
    return this->*field;
}

Renderer::SourceFlags Renderer::sourceFlagsOf(const void* object) const
{
    std::lock_guard lock(m_stateMutex);
    if (object) {
        // Only a live entry can match, so a reused address of a freed object cannot.
        for (const auto& [owner, flags] : m_sourceFlags)
            if (owner.lock().get() == object)
                return flags;
    }
    // Null, or an object with no live entry, gets the flags of the latest set-up.
    return currentSourceFlagsLocked();
}

void Renderer::rememberSourceFlags(const std::shared_ptr<const void>& object, SourceFlags flags) const
{
    std::lock_guard lock(m_stateMutex);
    rememberSourceFlagsLocked(object, flags);
}

void Renderer::rememberSourceFlagsLocked(const std::shared_ptr<const void>& object, SourceFlags flags) const
{
    // Drops dead entries and any earlier entry for this object, so each object has at most one. In
    // low-memory mode the filters passed by set-up are one object and end up as a single entry. A
    // null object only clears out the dead ones.
    std::erase_if(m_sourceFlags, [&](const auto& entry) {
        return entry.first.expired() || entry.first.lock() == object;
    });
    if (object)
        m_sourceFlags.emplace_back(object, flags);
}

CIFilterPtr Renderer::curvesHistogramQueueRAWFilter() { return lazilyCopiedFilter(&Renderer::m_curvesHistogramQueueRAWFilter); }

CIFilterPtr Renderer::renderQueueRAWSamplingFilter() { return lazilyCopiedFilter(&Renderer::m_renderQueueRAWSamplingFilter); }

CIFilterPtr Renderer::exportRAWFilter() { return lazilyCopiedFilter(&Renderer::m_exportRAWFilter); }

NSOperationQueuePtr Renderer::renderQueue() const
{
    std::lock_guard lock(m_stateMutex);
    return m_renderQueue;
}

NSOperationQueuePtr Renderer::exportQueue() const
{
    std::lock_guard lock(m_stateMutex);
    return m_exportQueue;
}

NSOperationQueuePtr Renderer::histogramQueue() const
{
    std::lock_guard lock(m_stateMutex);
    return m_histogramQueue;
}

NSOperationQueuePtr Renderer::curveHistogramQueue() const
{
    std::lock_guard lock(m_stateMutex);
    return m_curveHistogramQueue;
}

// ---- Contexts ----

void Renderer::abandonHistograms()
{
    // Waiting operations are cancelled before the running ones are told to stop, so that the next
    // in line does not start in between.
    for (const NSOperationQueuePtr& queue : {histogramQueue(), curveHistogramQueue()})
        if (queue)
            queue->cancelAllOperations();
    // A histogram context shared with the screen or an export is theirs too.
    const CIContextPtr screen = ciContext();
    // In shared-filter mode the histogram getters return the screen's context, so the loop below
    // abandons nothing and only the queue cancellation takes effect.
    const CIContextPtr exporting = ciExportContext();
    for (const CIContextPtr& context : {histogramCIContext(), curveHistogramCIContext()})
        if (context && context != screen && context != exporting)
            context->abandonRenders();
}

CIContextPtr Renderer::ciContext() const { return m_ciContext; }

CIContextPtr Renderer::ciExportContext() const { return m_shareFilter ? m_ciContext : m_ciExportContext; }

CIContextPtr Renderer::histogramCIContext() const { return m_shareFilter ? m_ciContext : m_histogramCIContext; }

CIContextPtr Renderer::curveHistogramCIContext() const
{
    return m_shareFilter ? m_ciContext : m_curveHistogramCIContext;
}

CIContextPtr Renderer::cpuContext()
{
    // Held while the context is made, so simultaneous first callers share one context.
    std::lock_guard lock(m_cpuContextMutex);
    if (!m_cpuContext) {
        // No current graphics context exists off screen; the context only renders.
        m_cpuContext = CIContext::contextWithCGContext(nullptr, {
                                                                    {kCIContextOutputColorSpace, QVariant::fromValue(outputColorSpace())},
                                                                    {kCIContextWorkingColorSpace, QVariant::fromValue(workingColorSpace())},
                                                                    {kCIContextUseSoftwareRenderer, true},
                                                                });
    }
    return m_cpuContext;
}

// Metal settles the choice first. After that a stored 1 means the processor context, and any other
// value except 2 means the export context. A stored 2 or no stored value falls through to the GPU
// check, which answers false in this class and so gives the export context.
CIContextPtr Renderer::exportContext()
{
    if (MetalSupport::sharedMetalSupport().shouldUseMetal())
        return ciExportContext();
    const NSUserDefaults& defaults = sharedDefaults();
    if (defaults.hasObjectForKey(kUseCPUForExportDefaultsKey)) {
        const qint64 choice = defaults.integerForKey(kUseCPUForExportDefaultsKey);
        if (choice != 2)
            return choice == 1 ? cpuContext() : ciExportContext();
    }
    return useCPUForExportBecauseOfBadGPU() ? cpuContext() : ciExportContext();
}

// ---- Pixel buffers ----

CVPixelBufferRef Renderer::pixelBuffer() const
{
    std::lock_guard lock(m_pixelBufferMutex);
    return m_pixelBuffer;
}

void Renderer::setPixelBuffer(const CVPixelBufferRef& buffer)
{
    std::lock_guard lock(m_pixelBufferMutex);
    m_pixelBuffer = buffer;
}

// The caller's reference raises the use count, so the next call cannot hand out the same buffer
// until that reference and those of the images reading it are gone.
CVPixelBufferRef Renderer::takeScreenPixelBuffer(qint64 width, qint64 height)
{
    // Two spares cover the image on screen and the one a histogram still reads.
    constexpr std::size_t kMaxSpares = 2;
    const auto fits = [&](const CVPixelBufferRef& buffer) {
        return buffer && qint64(CVPixelBufferGetWidth(buffer)) == width
            && qint64(CVPixelBufferGetHeight(buffer)) == height
            && CVPixelBufferGetPixelFormatType(buffer) == kCVPixelFormatType_64RGBAHalf;
    };
    std::lock_guard lock(m_pixelBufferMutex);
    // Only this lock hands buffers out, so a count of one cannot grow while it is held.
    const auto unused = [](const CVPixelBufferRef& buffer) { return buffer.use_count() == 1; };
    if (fits(m_pixelBuffer) && unused(m_pixelBuffer))
        return m_pixelBuffer;
    CVPixelBufferRef chosen;
    for (auto it = m_spareScreenBuffers.begin(); it != m_spareScreenBuffers.end(); ++it) {
        if (fits(*it) && unused(*it)) {
            chosen = std::move(*it);
            // Erasing invalidates the iterator, so the loop has to end right after it.
            m_spareScreenBuffers.erase(it);
            break;
        }
    }
    if (!chosen)
        chosen = RendererUtilities::screenPixelBuffer(width, height);
    // Nothing has been changed yet, so a failed allocation leaves the current buffer and the
    // spares as they were.
    if (!chosen)
        return nullptr;
    // The current buffer has the right size but is still in use, so it becomes the newest spare.
    // With A current and B, C as spares, all in use, a new D becomes current, the list grows to B,
    // C, A, and B is dropped. Whoever still holds B keeps it alive.
    if (fits(m_pixelBuffer)) {
        m_spareScreenBuffers.push_back(std::move(m_pixelBuffer));
        if (m_spareScreenBuffers.size() > kMaxSpares)
            m_spareScreenBuffers.erase(m_spareScreenBuffers.begin());
    } else {
        // Another size: the old ones will not be wanted again soon.
        m_spareScreenBuffers.clear();
    }
    m_pixelBuffer = chosen;
    return chosen;
}

CVPixelBufferRef Renderer::histogramPixelBuffer() const
{
    std::lock_guard lock(m_pixelBufferMutex);
    return m_histogramPixelBuffer;
}

void Renderer::setHistogramPixelBuffer(const CVPixelBufferRef& buffer)
{
    std::lock_guard lock(m_pixelBufferMutex);
    m_histogramPixelBuffer = buffer;
}

CVPixelBufferRef Renderer::curveHistogramPixelBuffer() const
{
    std::lock_guard lock(m_pixelBufferMutex);
    return m_curveHistogramPixelBuffer;
}

void Renderer::setCurveHistogramPixelBuffer(const CVPixelBufferRef& buffer)
{
    std::lock_guard lock(m_pixelBufferMutex);
    m_curveHistogramPixelBuffer = buffer;
}

// ---- Last render and saved histogram inputs ----

Renderer::LastRenderPtr Renderer::lastRender() const
{
    LastRenderPtr record = m_lastRender.load();
    // The fallback lets callers read fields without a null check. A reader that holds an older
    // record keeps it whole while a newer one is stored.
    return record ? record : emptyLastRender();
}

void Renderer::setLastRender(LastRenderPtr record) { m_lastRender.store(record ? std::move(record) : emptyLastRender()); }

// Kept under m_stateMutex and not in the last-render record, so this image need not belong to the
// same render as lastRender().
CIImagePtr Renderer::lastCurvesHistogramInputImage() const
{
    std::lock_guard lock(m_stateMutex);
    return m_lastCurvesHistogramInputImage;
}

CIImagePtr Renderer::lastLevelsHistogramInputImage() const
{
    std::lock_guard lock(m_stateMutex);
    return m_lastLevelsHistogramInputImage;
}
