/*
 * Measures the photo through the renderer and paints the counts as bars into a bitmap that becomes
 * the layer's contents. A render announced for the view's window, a new renderer or model, or
 * opening the panel leads to processNewViewerImage, which asks the renderer for counts; the answer
 * is stored under m_dataLock and a redraw is queued on the main thread. Measuring needs a
 * renderer, an edit model and the disclosed state, which may arrive in any order. Drawing also
 * updates the clip indicators, and the same counts give the black and white points.
 */
#include "LumoraExtension/workspace/HistogramView.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/LevelsCurvesAdjustment.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/workspace/ClipIndicatorView.h"
#include "LumoraExtension/workspace/ThemeDrawing.h"
#include "platform/appkit/NSAnimationContext.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSWindow.h"
#include "platform/display/CAAnimation.h"
#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/CGColorSpace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const QString kNewRenderedImage = QStringLiteral("New Rendered Image For Viewer");
const QString kRendererAllocated = QStringLiteral("Renderer Allocated Notification");
const QString kShowOriginal = QStringLiteral("Show Original Notification");
const QString kFirstHistogramDrawn = QStringLiteral("First Output Histogram Drawn Notification");
const QString kScaleFactorKey = QStringLiteral("scaleFactor");
const QString kHorizontalCenterKey = QStringLiteral("horizontalCenter");
constexpr double kLongSide = 512;
constexpr double kRetryDelay = 0.2;
// A topmost-channel value outside 0 to 3: drawBars then leaves luminance out and draws the three
// colours, unless it draws the topmost channel alone.
constexpr qint32 kNoLuminance = 10;
// While the renderer shows hot pixels in this mode, processNewViewerImage measures nothing.
constexpr qint32 kMultichannelModeHiddenHere = 6;
constexpr qint32 kCurvesInputHistogram = 1;

// This order is shared by m_data, m_minMax, the colour tables and the clip indicators; changing it
// means changing them all.
enum Channel { Luminance = 0, Red = 1, Green = 2, Blue = 3 };

const QString kChannelColors[4] = {QStringLiteral("Luminance Channel Color"), QStringLiteral("Red Channel Color"),
                                   QStringLiteral("Green Channel Color"), QStringLiteral("Blue Channel Color")};
const QString kSingleChannelColors[4]
    = {QStringLiteral("Single Luminance Channel Color"), QStringLiteral("Single Red Channel Color"),
       QStringLiteral("Single Green Channel Color"), QStringLiteral("Single Blue Channel Color")};

// Reads one 64-bit count out of raw bytes, or 0 when the bucket lies past the end. With 2048
// bytes, bucket 255 is the last one read, and 256 gives 0. An empty array therefore acts as a
// channel of zeros.
quint64 countAt(const QByteArray& data, quint32 bucket)
{
    quint64 value = 0;
    if ((bucket + 1) * sizeof(quint64) <= std::size_t(data.size()))
        std::memcpy(&value, data.constData() + bucket * sizeof(quint64), sizeof(value));
    return value;
}

} // namespace

// Deferred blocks and renderer answers keep a weak reference to the m_alive flag and test it
// before touching the view, since the view may be gone by the time they run.
HistogramView::HistogramView(const NSRect& frame) : NSView(frame), m_alive(std::make_shared<bool>(true)) {}

HistogramView::~HistogramView()
{
    *m_alive = false;
}

void HistogramView::awakeFromNib()
{
    // A second call would register each observer twice and handle every render twice.
    if (!m_observers.isEmpty())
        return;
    // The view paints by setting its layer's contents in updateLayer, so it needs a layer.
    setWantsLayer(true);
    layer()->setBackgroundColor(themeColor(QStringLiteral("Tool Background Color")));
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    m_observers.append(center.addObserverForName(kNewRenderedImage, nullptr, nullptr,
                                                 [this](const NSNotification& n) { newRenderedImage(n); }));
    m_observers.append(center.addObserverForName(kRendererAllocated, nullptr, nullptr, [this](const NSNotification& n) {
        if (window() && n.object == static_cast<const void*>(window()))
            setRenderer(objectFromVariant<Renderer>(n.userInfo.value(QStringLiteral("renderer"))));
    }));
    m_observers.append(center.addObserverForName(kShowOriginal, nullptr, nullptr, [this](const NSNotification& n) {
        // The flag is just recorded here; it takes effect with the next histogram request.
        if (window() && n.object == static_cast<const void*>(window()))
            m_showOriginal = n.userInfo.value(QStringLiteral("showOriginal")).toBool();
    }));
}

void HistogramView::newRenderedImage(const NSNotification& notification)
{
    if (window()) {
        if (notification.object == static_cast<const void*>(window()))
            processNewViewerImage();
        return;
    }
    // Not in a window yet: the latest render waits for one, in a single retry per view, so a
    // windowless editor that hears every window's renders keeps one chain, not one per render.
    m_pendingNotification = std::make_shared<NSNotification>(notification);
    // A retry already waiting will pick up the notification stored above, which has replaced any
    // older one.
    if (m_retryScheduled)
        return;
    m_retryScheduled = true;
    const std::weak_ptr<bool> alive = m_alive;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, std::int64_t(kRetryDelay * NSEC_PER_SEC)), dispatch_get_main_queue(),
                   [this, alive] {
                       const auto a = alive.lock();
                       if (!a || !*a)
                           return;
                       // Cleared before the call below, so that newRenderedImage can schedule
                       // another retry if there is still no window.
                       m_retryScheduled = false;
                       // Moving the pointer out empties the slot first, because the call below may
                       // fill it again.
                       const std::shared_ptr<NSNotification> pending = std::move(m_pendingNotification);
                       if (pending)
                           newRenderedImage(*pending);
                   });
}

void HistogramView::setupBuckets()
{
    // A count of 0 means not set up yet. Once chosen, the values stay until the count is 0 again.
    if (m_bucketCount != 0)
        return;
    // Both layouts have buckets of the same width: 1.0 / 256 equals 2.0 / 512. The extended range
    // adds buckets above 1.0 and does not make the lower ones finer.
    m_bucketCount = m_showExtendedRange ? 512 : 256;
    m_maxValue = m_showExtendedRange ? 2.0 : 1.0;
    m_floatHistogram = m_showExtendedRange;
}

void HistogramView::setRenderer(const std::shared_ptr<Renderer>& renderer)
{
    m_renderer = renderer;
    // The image size and the buckets are settled before processNewViewerImage, which builds its
    // request from them.
    m_imageFullSize = renderer ? renderer->imageExtent().size : CGSizeZero;
    setupBuckets();
    requestRedraw();
    if (!m_editModel.expired() && renderer && m_disclosed)
        processNewViewerImage();
}

void HistogramView::setEditModel(const std::shared_ptr<EditModel>& model)
{
    m_editModel = model;
    // The renderer and the model may come in either order; whichever arrives second starts the
    // first measurement.
    if (!m_renderer.expired() && m_disclosed && model)
        processNewViewerImage();
}

void HistogramView::setDisclosed(bool disclosed)
{
    m_disclosed = disclosed;
    // Images rendered while the panel was closed were not measured, so opening it asks again. The
    // bucket count is 0 until a renderer has been set.
    if (disclosed && m_bucketCount != 0 && !m_editModel.expired())
        processNewViewerImage();
}

void HistogramView::invalidate()
{
    if (m_disclosed && !m_editModel.expired() && !m_renderer.expired())
        processNewViewerImage();
}

void HistogramView::clear()
{
    const std::lock_guard<std::mutex> lock(m_dataLock);
    // Leaves null arrays, which hasHistogramData reports as no data and updateLayer takes as
    // nothing to draw.
    for (QByteArray& data : m_data)
        data = QByteArray();
}

QByteArray HistogramView::redHistogramData() const
{
    // The lock covers copying the array out, since an answer may replace it from the renderer's
    // queue. The caller gets its own value and needs no lock.
    const std::lock_guard<std::mutex> lock(m_dataLock);
    return m_data[Red];
}

QByteArray HistogramView::greenHistogramData() const
{
    const std::lock_guard<std::mutex> lock(m_dataLock);
    return m_data[Green];
}

QByteArray HistogramView::blueHistogramData() const
{
    const std::lock_guard<std::mutex> lock(m_dataLock);
    return m_data[Blue];
}

QByteArray HistogramView::lumaHistogramData() const
{
    const std::lock_guard<std::mutex> lock(m_dataLock);
    return m_data[Luminance];
}

bool HistogramView::hasHistogramData() const
{
    const std::lock_guard<std::mutex> lock(m_dataLock);
    // Tests for null, not for empty: a channel that was answered with an empty, non-null array
    // counts as present.
    return std::all_of(m_data.begin(), m_data.end(), [](const QByteArray& d) { return !d.isNull(); });
}

void HistogramView::setClipIndicators(ClipIndicatorView* luminance, ClipIndicatorView* red, ClipIndicatorView* green,
                                      ClipIndicatorView* blue)
{
    m_clipIndicators = {luminance, red, green, blue};
}

void HistogramView::requestRedraw()
{
    setNeedsDisplay(true);
}

// The settings of one request for the histogram of what enters the curves, kept so that a repeat
// can be recognised. The renderer pointer is compared and never followed. The model is filled in
// for the kept request and left null in one made just for comparing.
struct HistogramView::CurvesInputRequest {
    const Renderer* renderer = nullptr;
    EditModelPtr model;
    CGSize size = CGSizeZero;
    bool floatHistogram = false;
    quint32 bucketCount = 0;
    double maxValue = 0;
    bool linear = false;
    bool original = false;

    /// The same settings, and `live` renders the same image up to its first curves: it equals
    /// the kept copy but for those curves' knots. Only that adjustment is copied to compare.
    bool asksSameAs(const CurvesInputRequest& other, const EditModel& live) const
    {
        // Any difference counts, and the numbers are compared exactly, so a changed bucket layout
        // or renderer always leads to a new measurement.
        if (renderer != other.renderer || !CGSizeEqualToSize(size, other.size) || floatHistogram != other.floatHistogram
            || bucketCount != other.bucketCount || maxValue != other.maxValue || linear != other.linear
            || original != other.original)
            return false;
        // The kept request must have its model: it comes from curvesInputRequest(true).
        const EditModel& kept = *other.model;
        // A model with an empty URL cannot be identified, so it never matches and is measured each
        // time.
        if (live.originalURL().isEmpty() || live.originalURL() != kept.originalURL()
            || live.tiffOrientation() != kept.tiffOrientation() || live.fileOrientation() != kept.fileOrientation()
            || live.editJPEGAsOriginal() != kept.editJPEGAsOriginal())
            return false;
        const QList<AdjustmentPtr>& mine = live.adjustments();
        const QList<AdjustmentPtr>& theirs = kept.adjustments();
        // Adjustments are compared pairwise by position, so an added, removed or reordered one
        // makes the requests differ.
        if (mine.size() != theirs.size())
            return false;
        const AdjustmentPtr curves = live.firstCurvesAdjustment();
        for (qsizetype i = 0; i < mine.size(); ++i) {
            if (mine[i] && mine[i] == curves) {
                const auto identity = std::dynamic_pointer_cast<LevelsCurvesAdjustment>(mine[i]->copy());
                if (!identity)
                    return false;
                // The kept copy already has default knots, so giving this copy the same ones takes
                // the knots out of the comparison. Every other setting that isEqual looks at still
                // counts.
                identity->setCurvePoints(LevelsCurvesAdjustment::defaultCurves());
                if (!NSObject::isEqual(identity.get(), theirs[i].get()))
                    return false;
            } else if (!NSObject::isEqual(mine[i].get(), theirs[i].get())) {
                return false;
            }
        }
        return true;
    }
};

std::shared_ptr<HistogramView::CurvesInputRequest> HistogramView::curvesInputRequest(bool withModel) const
{
    const EditModelPtr model = m_editModel.lock();
    // Null means that the input of the curves is not what is being shown. processNewViewerImage
    // then has nothing to compare and measures every image.
    if (m_whichHistogramImage != kCurvesInputHistogram || !model || !model->firstCurvesAdjustment())
        return nullptr;
    auto request = std::make_shared<CurvesInputRequest>();
    request->renderer = m_renderer.lock().get();
    // Copying the whole model is left out when the request is just for comparing, which happens
    // with every new image.
    if (withModel) {
        request->model = model->copy();
        const auto curves = std::dynamic_pointer_cast<LevelsCurvesAdjustment>(request->model->firstCurvesAdjustment());
        if (!curves)
            return nullptr;
        // Changes the copy alone; the live model keeps the user's knots.
        curves->setCurvePoints(LevelsCurvesAdjustment::defaultCurves());
    }
    // These fields repeat the values that requestHistogramWithCompletion passes to the renderer. A
    // new setting that alters the counts belongs here and in asksSameAs too, or a stale histogram
    // would be kept.
    request->size = histogramSizeForImageSize(m_imageFullSize);
    request->floatHistogram = m_floatHistogram;
    request->bucketCount = m_bucketCount;
    request->maxValue = m_maxValue;
    request->linear = m_linearHistogramData;
    request->original = m_showOriginal;
    return request;
}

void HistogramView::processNewViewerImage()
{
    const std::shared_ptr<Renderer> renderer = m_renderer.lock();
    if (renderer && renderer->hotPixelsEnabled() && renderer->hotPixelsMultichannelMode() == kMultichannelModeHiddenHere)
        return;
    if (!m_disclosed || m_disableHistogram || !renderer || m_editModel.expired())
        return;
    // The curves' input does not change with their knots: while a knot is dragged every new
    // image would measure the same pixels again, in a render beside the screen's.
    if (m_lastCurvesInput) {
        const std::shared_ptr<const CurvesInputRequest> now = curvesInputRequest(false);
        const EditModelPtr live = m_editModel.lock();
        if (now && live && now->asksSameAs(*m_lastCurvesInput, *live))
            return;
    }
    // Taken before the request goes out, with the model copied, so later edits cannot change what
    // it is compared with.
    const std::shared_ptr<const CurvesInputRequest> input = curvesInputRequest(true);
    const std::weak_ptr<bool> alive = m_alive;
    requestHistogramWithCompletion([this, alive, input](bool success) {
        // The answer arrives on the renderer's queue, so the work on m_lastCurvesInput and the
        // redraw moves to the main thread.
        dispatch_async_main_queue([this, alive, input, success] {
            if (const auto a = alive.lock(); a && *a) {
                // A failed request is forgotten so that the next image tries again. If a newer
                // request has taken its place, the pointers differ and the newer one stays.
                if (!success && m_lastCurvesInput == input)
                    m_lastCurvesInput.reset();
                requestRedraw();
            }
        });
    });
    // Set after the call, because requestHistogramWithCompletion resets it at its start.
    m_lastCurvesInput = input;
}

CGSize HistogramView::histogramSizeForImageSize(CGSize size)
{
    // An unknown size gives zero here, and the divisions below never see a zero side.
    if (size.width <= 0 || size.height <= 0)
        return CGSizeZero;
    // The longer side becomes 512 and the other follows in proportion: 6000 by 4000 gives 512 by
    // about 341, and a square gives 512 by 512.
    if (size.width > size.height)
        return CGSizeMake(kLongSide, size.height / size.width * kLongSide);
    return CGSizeMake(size.width / size.height * kLongSide, kLongSide);
}

void HistogramView::requestHistogramWithCompletion(std::function<void(bool)> completion)
{
    // Whatever this one measures, it is no longer the last viewer image's request.
    m_lastCurvesInput.reset();
    const std::shared_ptr<Renderer> renderer = m_renderer.lock();
    // Without a renderer the completion is called at once, on the caller's thread, with false.
    if (!renderer) {
        if (completion)
            completion(false);
        return;
    }
    const CGSize size = histogramSizeForImageSize(m_imageFullSize);
    ++m_requestCount;
    const std::weak_ptr<bool> alive = m_alive;
    // The answer comes on the renderer's queue; the view outlives it only while alive.
    renderer->histogramAtSize(size, m_editModel.lock(), m_floatHistogram, m_bucketCount, qint8(m_maxValue),
                              m_whichHistogramImage, m_linearHistogramData, m_showOriginal, true,
                              [this, alive, completion](const QByteArray& red, const QByteArray& green,
                                                        const QByteArray& blue, const QByteArray& luminance,
                                                        qint64 pixels, qint64, bool success) {
                                  const auto a = alive.lock();
                                  if (!a || !*a)
                                      return;
                                  m_lastHistogramRequestSucceeded = success;
                                  // Counts are stored before the completion runs, so a redraw it
                                  // asks for finds them. After a failure the previous histogram
                                  // stays.
                                  if (success)
                                      storeHistogram(red, green, blue, luminance, pixels);
                                  if (completion)
                                      completion(success);
                              });
}

void HistogramView::storeHistogram(const QByteArray& red, const QByteArray& green, const QByteArray& blue,
                                   const QByteArray& luminance, qint64 pixelCount)
{
    m_pixelCount = pixelCount;
    const std::lock_guard<std::mutex> lock(m_dataLock);
    // The arguments come as red, green, blue, luminance, but storage follows the Channel order
    // with luminance first.
    m_data = {luminance, red, green, blue};
}

// ---- Black and white points ----

void HistogramView::histogramMinMax(std::array<CGPoint, 4>& points, bool recalculate)
{
    // Without recalculation the points are those of the last calculation. In each point x is the
    // black bucket and y the white bucket of that channel.
    if (recalculate)
        calculateMinMaxWithBucketCount(m_bucketCount, m_maxValue);
    for (int c = 0; c < 4; ++c)
        points[c] = CGPointMake(m_minMax[c][0], m_minMax[c][1]);
}

void HistogramView::calculateMinMaxWithBucketCount(quint32 bucketCount, double)
{
    NSUserDefaults& shared = NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite);
    const double black = shared.floatForKey(QStringLiteral("Auto Clip Black"));
    const double white = shared.floatForKey(QStringLiteral("Auto Clip White"));
    const double pixels = double(m_pixelCount.load());
    // The setting is a percentage of pixels that may be clipped. With 174592 pixels and 0.1, the
    // share is 0.00101 and tb is 176. The small addend means that a setting of 0 still lets one
    // pixel go at this size. The lower bound of 0 matters because converting a negative double to
    // unsigned is undefined.
    const auto tb = quint64(std::max(0.0, std::trunc(pixels * (black / 100 + 0.00001))));
    const auto tw = quint64(std::max(0.0, std::trunc(pixels * (white / 100 + 0.00001))));
    std::array<QByteArray, 4> data;
    {
        // The arrays are copied under the lock so that the counting below runs without holding up
        // an arriving answer.
        const std::lock_guard<std::mutex> lock(m_dataLock);
        data = m_data;
    }
    for (int c = 0; c < 4; ++c) {
        // A missing channel reads as empty: its points are the range's ends.
        double low = 0;
        quint64 sum = 0;
        for (quint32 i = 0; i < bucketCount; ++i) {
            sum += countAt(data[c], i);
            if (sum > tb) {
                // The black point is one bucket below the one that takes the sum past tb. With
                // counts 50, 100, 200 and tb 176 the sums are 50, 150, 350, so bucket 2 passes and
                // low is 1.
                low = i == 0 ? 0 : double(i - 1);
                break;
            }
        }
        double high = 255;
        sum = 0;
        // Counts down with a signed index, since an unsigned one would never fall below 0 and end
        // the loop.
        for (qint64 j = qint64(bucketCount) - 1; j >= 0; --j) {
            sum += countAt(data[c], quint32(j));
            if (sum > tw) {
                // The mirror of the black point: one bucket above the one that passes tw, held to
                // the last bucket. Passing at 200 gives 201, and at 255 of 256 it stays 255.
                high = double(std::min<qint64>(j + 1, qint64(bucketCount) - 1));
                break;
            }
        }
        m_minMax[c] = {low, high};
    }
}

// ---- Drawing ----

double HistogramView::backingScaleFactor() const
{
    if (NSWindow* win = window())
        return win->backingScaleFactor();
    return devicePixelRatioF();
}

void HistogramView::setScaleFactor(double factor)
{
    if (factor == m_scaleFactor)
        return;
    m_scaleFactor = factor;
    requestRedraw();
}

void HistogramView::setHorizontalCenter(double centre)
{
    m_horizontalCenter = centre;
    requestRedraw();
}

double HistogramView::zoomToFitFactor() const
{
    // The factor at which all buckets fill the width less 2 points: 240 points and 256 buckets
    // give 238 / 256, about 0.93. Before the buckets are set up it is 1, which also avoids
    // dividing by 0.
    return m_bucketCount ? (bounds().size.width - 2) / m_bucketCount : 1;
}

void HistogramView::updateLayer()
{
    m_scaleFactor = 1.0;
    // The bitmap is measured in pixels: 240 by 98 points at a scale of 2 becomes 480 by 196.
    const double s = std::trunc(backingScaleFactor());
    const auto width = std::size_t(std::max(0.0, std::trunc(bounds().size.width * s)));
    const auto height = std::size_t(std::max(0.0, std::trunc(bounds().size.height * s)));
    static const CGColorSpaceRef srgb = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    const CGContextRef context
        = CGBitmapContextCreate(nullptr, width, height, 8, 0, srgb, CGBitmapInfo(kCGImageAlphaPremultipliedLast));
    // No bitmap can be made for a view without area; the layer then keeps its old contents.
    if (!context)
        return;
    // A centre of 0 means not chosen yet, so the middle of the drawable width is taken: 128 for a
    // view 258 wide with no inset.
    if (m_horizontalCenter == 0)
        m_horizontalCenter = (bounds().size.width - 2 - 2 * m_inset.x) / 2;
    if (!redHistogramData().isNull() && m_disclosed && !m_disableHistogram) {
        drawBars(context, s);
        if (!m_firstHistogramNotificationSent && m_whichHistogramImage == 0) {
            // Set before the block is queued, so the notification is sent once per view even if
            // another draw comes first.
            m_firstHistogramNotificationSent = true;
            const std::weak_ptr<bool> alive = m_alive;
            // Posted after this layer update has finished, so observers do not run in the middle
            // of drawing. The window is looked up when the block runs.
            dispatch_async_main_queue([this, alive] {
                if (const auto a = alive.lock(); a && *a)
                    NSNotificationCenter::defaultCenter().postNotificationName(kFirstHistogramDrawn,
                                                                               static_cast<const void*>(window()));
            });
        }
    }
    if (m_drawGrid)
        drawGridLines(context);
    CATransaction::begin();
    // Replacing a layer's contents would otherwise cross-fade; with actions disabled the new
    // histogram appears at once.
    CATransaction::setDisableActions(true);
    layer()->setContents(CGBitmapContextCreateImage(context));
    CATransaction::commit();
}

void HistogramView::drawBars(const CGContextRef& context, double s)
{
    const quint32 n = m_bucketCount;
    const double pixels = double(m_pixelCount.load());
    const double bw = bounds().size.width, bh = bounds().size.height;
    const double w = bw - 2 * m_inset.x - 2;
    const double h = bh - 2 * m_inset.y - 2;

    setThemeDrawingColor(context, QStringLiteral("Histogram Background Curve Color"));
    // In grid mode the bitmap stays transparent here, so the layer's background colour shows
    // behind the bars.
    if (!m_drawGrid)
        CGContextFillRect(context, CGRectMake(0, 0, (bw - 2) * s, (bh - 2) * s));

    // Channels are painted in list order, so the last lies on top. With red (1) topmost the order
    // is 2, 3, 0, 1; with luminance (0) it is 1, 2, 3, 0.
    QList<int> channels;
    const qint32 top = m_topmostChannel;
    if (m_onlyDrawTopmostChannel)
        channels = {top == kNoLuminance ? int(Luminance) : int(std::clamp(top, 0, 3))};
    else if (top == kNoLuminance)
        channels = {Red, Green, Blue};
    else
        for (int k = 1; k <= 4; ++k)
            channels.append((std::clamp(top, 0, 3) + k) % 4);

    std::array<QByteArray, 4> data;
    {
        // All four channels are copied under one lock, so they come from the same measurement.
        const std::lock_guard<std::mutex> lock(m_dataLock);
        data = m_data;
    }
    // The first bucket that counts as clipped: 255 of 256 in the standard range. In the extended
    // range it is 255 of 512, so everything from there up to 511 counts.
    const quint32 clipBucket = m_showExtendedRange ? n / 2 - 1 : n - 1;
    std::array<bool, 4> clipped{};
    bool bandHandled = false;
    for (const int channel : channels) {
        const auto columns = qint64(std::trunc(m_scaleFactor * n));
        if (columns <= 0 || n == 0)
            continue;
        // Columns from left up to right are the visible ones. A width w of 238 centred on 119
        // shows 0 to 237 of 256 columns.
        const auto left = qint64(std::trunc(m_horizontalCenter - w / 2));
        const qint64 right = std::min(qint64(std::trunc(double(left) + w)), columns);
        for (quint32 b = clipBucket; b < n; ++b)
            if (countAt(data[channel], b) != 0)
                clipped[channel] = true;
        setThemeDrawingColor(context, m_onlyDrawTopmostChannel ? kSingleChannelColors[channel] : kChannelColors[channel]);

        // Each column spans n units and each bucket `columns` units; a column sums the
        // buckets it overlaps in proportion.
        qint64 bandColumn = -1;
        // The position in the buckets carries over from column to column, so columns left of the
        // visible part are walked too, though not painted. With 256 buckets on 128 columns, each
        // column takes two whole buckets; on 512 columns, each bucket gives half its count to two
        // columns, so the total is kept.
        quint32 bucket = 0;
        double bucketUsed = 0;
        for (qint64 x = 0; x < columns; ++x) {
            double value = 0;
            double need = n;
            while (need > 0 && bucket < n) {
                const double available = double(columns) - bucketUsed;
                const double take = std::min(need, available);
                value += double(countAt(data[channel], bucket)) * take / double(columns);
                // Marks the column in which at least half of the clip bucket has been used; the
                // extended-range band starts there.
                if (bucket == clipBucket && bandColumn < 0 && (bucketUsed + take) / double(columns) >= 0.5)
                    bandColumn = x;
                need -= take;
                bucketUsed += take;
                if (bucketUsed >= double(columns)) {
                    ++bucket;
                    bucketUsed = 0;
                }
            }
            if (m_showExtendedRange && !bandHandled && bandColumn > 0) {
                // The band is painted once, during the first channel that reaches it, so later
                // bars lie over it and are not covered by a second band.
                bandHandled = true;
                const double e = m_inset.x - (m_horizontalCenter - (bw - 2) / 2) + double(bandColumn);
                if (e != bw - 3) {
                    setThemeDrawingColor(context, QStringLiteral("Histogram Extended Range Color"));
                    CGContextFillRect(context, CGRectMake(e * s + s, s, 2 * w * s, h * s));
                    // The band changed the fill colour, so the channel's own colour is set again
                    // for its remaining bars.
                    setThemeDrawingColor(context, m_onlyDrawTopmostChannel ? kSingleChannelColors[channel]
                                                                           : kChannelColors[channel]);
                }
            }
            // Nothing was measured: no bar has a height.
            if (x < left || x >= right || pixels <= 0)
                continue;
            // A bucket holding 150 / 4000 of the pixels reaches the full view height.
            double barHeight = std::trunc(bh / 150 * 4000 * value / pixels) * s;
            // A bar cut down to 0 still gets one point if it holds any pixels. For scale, in a
            // view 98 points high a column with 1% of the pixels comes to 26 points, which is 52
            // pixels at a scale of 2.
            if (value > 0 && barHeight == 0)
                barHeight = s;
            // Large counts are cut off at the top of the drawing area and do not rescale the other
            // bars.
            barHeight = std::min(barHeight, (h - m_inset.y) * s - 2);
            // Positions are turned from points into pixels, with one extra point left free at the
            // left edge.
            const double bx = (double(x - left) + m_inset.x) * s + s;
            const double by = m_inset.y * s + (m_drawGrid ? s : 0);
            CGContextFillRect(context, CGRectMake(bx, by, s, barHeight));
        }
    }
    // The luminance indicator lights when any of the three colours is clipped; luminance's own
    // counts do not decide it.
    if (m_clipIndicators[Luminance])
        m_clipIndicators[Luminance]->setClipped(clipped[Red] || clipped[Green] || clipped[Blue]);
    for (const int c : {Red, Green, Blue})
        if (m_clipIndicators[c])
            m_clipIndicators[c]->setClipped(clipped[c]);
}

void HistogramView::drawGridLines(const CGContextRef& context)
{
    const double g = backingScaleFactor();
    CGRect q = CGRectMake(m_inset.x * g, m_inset.y * g, (bounds().size.width - 2 * m_inset.x) * g,
                          (bounds().size.height - 2 * m_inset.y) * g);
    q.origin.x += m_offset * g;
    setThemeDrawingColor(context, QStringLiteral("Histogram Grid Color"));
    const double sf = m_scaleFactor;
    const double qx = std::trunc(q.origin.x);
    // Grid lines are filled rectangles one point thick, so they stay sharp at any whole backing
    // scale.
    CGContextFillRect(context, CGRectMake(qx * sf, q.origin.y, g, q.size.height - g));
    // Inner lines sit at the quarters, moved back by their thickness: a grid 480 pixels wide at
    // origin 0, with a scale of 2 and a zoom of 1, has them at 118, 238 and 358.
    for (int k = 1; k <= 3; ++k)
        CGContextFillRect(context, CGRectMake(std::trunc(q.origin.x + k * q.size.width / 4) * sf - g, q.origin.y + g, g,
                                              q.size.height - 2 * g));
    CGContextFillRect(context, CGRectMake(std::trunc(q.origin.x + q.size.width) * sf - g, q.origin.y, g, q.size.height - g));
    CGContextFillRect(context, CGRectMake(qx + g, q.origin.y, q.size.width - 2 * g, g));
    for (int k = 1; k <= 3; ++k)
        CGContextFillRect(context, CGRectMake(qx + g, q.origin.y + k * q.size.height / 4 - g, q.size.width - 2 * g, g));
    CGContextFillRect(context, CGRectMake(qx, q.origin.y + q.size.height - g, q.size.width, g));
}

// ---- Zoom animation and events ----

CAAnimationPtr HistogramView::defaultAnimationForKey(const QString& key) const
{
    // A key the animator can drive has to be handled here, in animatableValueForKey and in
    // setAnimatableValue alike.
    if (key == kScaleFactorKey || key == kHorizontalCenterKey)
        return CABasicAnimation::animationWithKeyPath(key);
    return NSView::defaultAnimationForKey(key);
}

QVariant HistogramView::animatableValueForKey(const QString& key) const
{
    if (key == kScaleFactorKey)
        return m_scaleFactor;
    if (key == kHorizontalCenterKey)
        return m_horizontalCenter;
    return NSView::animatableValueForKey(key);
}

void HistogramView::setAnimatableValue(const QVariant& value, const QString& key)
{
    // Goes through the setters, so each changed step of an animation asks for a redraw.
    if (key == kScaleFactorKey)
        setScaleFactor(value.toDouble());
    else if (key == kHorizontalCenterKey)
        setHorizontalCenter(value.toDouble());
    else
        NSView::setAnimatableValue(value, key);
}

void HistogramView::mouseDown(NSEvent* event)
{
    if (!event || m_bucketCount == 0)
        return;
    if (event->clickCount() == 2) {
        const double fit = zoomToFitFactor();
        const double half = bounds().size.width / 2;
        // Centre and scale are set in one group so that they animate together.
        NSAnimationContext::runAnimationGroup([&](NSAnimationContext&) {
            if (m_scaleFactor == 1.0) {
                animator().setValue(half, kHorizontalCenterKey);
                animator().setValue(fit, kScaleFactorKey);
            } else {
                animator().setValue(1.0, kScaleFactorKey);
                animator().setValue(half, kHorizontalCenterKey);
            }
        });
        requestRedraw();
        return;
    }
    // A null view means that the point is converted from window coordinates.
    const NSPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    m_startDragPoint = CGPointMake(p.x, p.y);
    NSView::mouseDown(event);
}

void HistogramView::mouseDragged(NSEvent* event)
{
    if (!event || m_bucketCount == 0 || m_scaleFactor == zoomToFitFactor())
        return;
    const NSPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    m_startDragPoint = CGPointMake(p.x, p.y);
    requestRedraw();
}

void HistogramView::scrollWheel(NSEvent*)
{
    if (m_bucketCount != 0 && m_scaleFactor != zoomToFitFactor())
        requestRedraw();
}

void HistogramView::magnifyWithEvent(NSEvent* event)
{
    // Magnification has a meaning for magnify events alone, so other types are turned away before
    // it is read.
    if (!event || m_bucketCount == 0 || event->type() != NSEventTypeMagnify)
        return;
    const double fit = zoomToFitFactor();
    // The limits are 1 and the fitting factor, whichever way round they fall, because std::clamp
    // needs the lower one first: a fit of 0.93 allows 0.93 to 1, and a fit of 1.5 allows 1 to 1.5.
    m_scaleFactor = std::clamp(m_scaleFactor + event->magnification(), std::min(fit, 1.0), std::max(fit, 1.0));
}
