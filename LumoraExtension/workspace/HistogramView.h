#pragma once

#include "platform/appkit/NSView.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class ClipIndicatorView;
class EditModel;
class Renderer;

/// The red, green, blue and luminance histograms of the edited image. The renderer counts
/// the buckets on a rendition whose long side is 512; the view draws them as bars into one
/// bitmap that becomes its layer's contents, tells its clip indicators which channels reach
/// the top of the range, and computes black and white points for automatic levels.
///
/// Threads: set up and drawn on the main thread; the renderer's answer arrives on its
/// histogram queue and stores the counts under a lock, then a redraw is queued on the main
/// queue.
class HistogramView : public NSView {
    LM_RESPONDER_NO_ACTIONS(HistogramView, NSView)
public:
    explicit HistogramView(const NSRect& frame = {});
    ~HistogramView() override;

    /// Layer-backed on the theme's tool background; observes new viewer images, renderer
    /// allocations and show-original.
    void awakeFromNib() override;

    std::shared_ptr<Renderer> renderer() const { return m_renderer.lock(); }
    /// Weak. Fixes the bucket layout on the first renderer, redraws and measures.
    void setRenderer(const std::shared_ptr<Renderer>& renderer);
    std::shared_ptr<EditModel> editModel() const { return m_editModel.lock(); }
    /// Weak.
    void setEditModel(const std::shared_ptr<EditModel>& model);
    bool disclosed() const { return m_disclosed; }
    void setDisclosed(bool disclosed);
    bool disableHistogram() const { return m_disableHistogram; }
    void setDisableHistogram(bool disable) { m_disableHistogram = disable; }
    quint32 bucketCount() const { return m_bucketCount; }
    double maxValue() const { return m_maxValue; }
    bool floatHistogram() const { return m_floatHistogram; }
    bool showExtendedRange() const { return m_showExtendedRange; }
    void setShowExtendedRange(bool show) { m_showExtendedRange = show; }
    /// 0 the viewer image, 1 the curves input, 2 the levels input.
    qint32 whichHistogramImage() const { return m_whichHistogramImage; }
    void setWhichHistogramImage(qint32 which) { m_whichHistogramImage = which; }
    bool linearHistogramData() const { return m_linearHistogramData; }
    void setLinearHistogramData(bool linear) { m_linearHistogramData = linear; }
    bool showOriginal() const { return m_showOriginal; }
    void setShowOriginal(bool show) { m_showOriginal = show; }
    /// Drawn last: 0 luminance, 1 red, 2 green, 3 blue; 10 the colour channels alone.
    qint32 topmostChannel() const { return m_topmostChannel; }
    void setTopmostChannel(qint32 channel) { m_topmostChannel = channel; }
    bool onlyDrawTopmostChannel() const { return m_onlyDrawTopmostChannel; }
    void setOnlyDrawTopmostChannel(bool only) { m_onlyDrawTopmostChannel = only; }
    bool drawGrid() const { return m_drawGrid; }
    void setDrawGrid(bool grid) { m_drawGrid = grid; }
    CGPoint inset() const { return m_inset; }
    void setInset(CGPoint inset) { m_inset = inset; }
    double offset() const { return m_offset; }
    void setOffset(double offset) { m_offset = offset; }
    CGSize imageFullSize() const { return m_imageFullSize; }
    qint64 pixelCount() const { return m_pixelCount.load(); }
    QByteArray redHistogramData() const;
    QByteArray greenHistogramData() const;
    QByteArray blueHistogramData() const;
    QByteArray lumaHistogramData() const;
    /// All four channels are present.
    bool hasHistogramData() const;
    bool lastHistogramRequestSucceeded() const { return m_lastHistogramRequestSucceeded.load(); }
    bool firstHistogramNotificationSent() const { return m_firstHistogramNotificationSent; }
    /// Columns per bucket; every redraw starts again from one.
    double scaleFactor() const { return m_scaleFactor; }
    void setScaleFactor(double factor);
    /// Centre of the visible columns; 0 until the first draw sets it.
    double horizontalCenter() const { return m_horizontalCenter; }
    void setHorizontalCenter(double centre);
    CGPoint startDragPoint() const { return m_startDragPoint; }

    void setClipIndicators(ClipIndicatorView* luminance, ClipIndicatorView* red, ClipIndicatorView* green,
                           ClipIndicatorView* blue);

    /// Measures again when disclosed with a model and a renderer.
    void invalidate();
    /// Drops the data.
    void clear();
    /// Asks the renderer for the counts; `completion` gets the outcome on the renderer's queue
    /// (at once, with NO, without a renderer). A failure keeps the previous data.
    void requestHistogramWithCompletion(std::function<void(bool success)> completion);
    /// Keeps a measurement: the four channels' counts and the pixels measured.
    void storeHistogram(const QByteArray& red, const QByteArray& green, const QByteArray& blue,
                        const QByteArray& luminance, qint64 pixelCount);
    /// Requests sent to a renderer so far, and whether a render notification waits for a window.
    int histogramRequestCount() const { return m_requestCount; }
    bool retryPending() const { return m_retryScheduled; }
    /// The measurement size: the image's long side becomes 512.
    static CGSize histogramSizeForImageSize(CGSize size);
    /// Black (x) and white (y) points in bucket units: luminance, red, green, blue.
    void histogramMinMax(std::array<CGPoint, 4>& points, bool recalculate);
    void calculateMinMaxWithBucketCount(quint32 bucketCount, double maxValue);

    bool wantsUpdateLayer() const override { return true; }
    void updateLayer() override;
    CAAnimationPtr defaultAnimationForKey(const QString& key) const override;
    QVariant animatableValueForKey(const QString& key) const override;
    void setAnimatableValue(const QVariant& value, const QString& key) override;

    void mouseDown(NSEvent* event) override;
    void mouseDragged(NSEvent* event) override;
    void scrollWheel(NSEvent* event) override;
    void magnifyWithEvent(NSEvent* event) override;

protected:
    /// The window's backing scale factor (the widget's without a window).
    virtual double backingScaleFactor() const;

private:
    /// What a histogram of the curves' input was asked with: the settings and a copy of the
    /// edit whose first curves carry the identity, since their own knots come after the
    /// measured image. Null for the other kinds.
    struct CurvesInputRequest;
    /// The current request; with the edit's copy only when asked for it.
    std::shared_ptr<CurvesInputRequest> curvesInputRequest(bool withModel) const;

    void processNewViewerImage();
    void newRenderedImage(const NSNotification& notification);
    void setupBuckets();
    double zoomToFitFactor() const;
    void drawBars(const CGContextRef& context, double s);
    void drawGridLines(const CGContextRef& context);
    void requestRedraw();

    std::weak_ptr<Renderer> m_renderer;
    std::weak_ptr<EditModel> m_editModel;
    // The last viewer image's curves-input request, while it is under way or was counted: a
    // new image that asks the same (a knot dragged) measures nothing new. Main thread.
    std::shared_ptr<const CurvesInputRequest> m_lastCurvesInput;
    bool m_disclosed = false;
    bool m_disableHistogram = false;
    quint32 m_bucketCount = 0;
    double m_maxValue = 1;
    bool m_floatHistogram = false;
    bool m_showExtendedRange = false;
    qint32 m_whichHistogramImage = 0;
    bool m_linearHistogramData = false;
    bool m_showOriginal = false;
    qint32 m_topmostChannel = 0;
    bool m_onlyDrawTopmostChannel = false;
    bool m_drawGrid = false;
    CGPoint m_inset = CGPointZero;
    double m_offset = 0;
    CGSize m_imageFullSize = CGSizeZero;
    std::atomic<qint64> m_pixelCount{0};
    mutable std::mutex m_dataLock;
    // Luminance, red, green, blue.
    std::array<QByteArray, 4> m_data;
    std::atomic<bool> m_lastHistogramRequestSucceeded{false};
    bool m_firstHistogramNotificationSent = false;
    double m_scaleFactor = 1;
    double m_horizontalCenter = 0;
    CGPoint m_startDragPoint = CGPointZero;
    std::array<QPointer<ClipIndicatorView>, 4> m_clipIndicators;
    std::array<std::array<double, 2>, 4> m_minMax{};
    /// The latest render notification waiting for the view to get a window, and whether
    /// its retry is scheduled: one per view.
    std::shared_ptr<NSNotification> m_pendingNotification;
    bool m_retryScheduled = false;
    int m_requestCount = 0;
    QList<NSObserverToken> m_observers;
    std::shared_ptr<bool> m_alive;
};
