#pragma once

#include "platform/appkit/NSGestureRecognizer.h"
#include "platform/appkit/NSView.h"
#include "platform/display/CAAnimation.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/graphics/CGGeometry.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class CGLContext;
class CGLPixelFormat;
class CIContext;
class CIImage;
class EditModel;
class ImageAnimationLayer;
class ImageOpenGLLayer;
class ImageViewEditController;
class ImageViewPanelColumn;
class NSCursor;
class NSEvent;
class NSError;
class ToolOverlayDrawingProtocol;
class NSImage;
class NSTrackingArea;
class NSUserDefaults;
class OVMetalLayer;
class PHAsset;
class Renderer;

/// The editor's view of the edited image: it owns the drawing surface (a Metal layer or an
/// OpenGL layer), obtains a renderer for the edit model, asks it for a new image whenever the
/// edit, the zoom or the display options change, and draws the result at the current zoom
/// and pan. While a slider is dragged it may render at reduced resolution when rendering is
/// too slow; it can overlay clipped pixels.
///
/// Geometry is y up, in view points unless a name says pixels; device pixels are points
/// times the window's backing scale factor.
///
/// Threads: every field is read and written on the main thread. The renderer is made on the
/// serial queue "Renderer Allocation" (or at once with immediate loading) and renders on its
/// own queue; their results come back through the main queue. Per view at most one render
/// is in flight and one waits, the latest request replacing a waiting one; a request that
/// is not forced and equals the one in flight or the last one done is not sent.
class ImageView2 : public NSView, public NSGestureRecognizerDelegate, public CAAnimationDelegate {
    LM_RESPONDER(ImageView2, NSView)
public:
    explicit ImageView2(const NSRect& frame = {});
    ~ImageView2() override;

    /// Sets up the drawing surface, the zoom-animation layer, the tracking area and the
    /// gestures. Called by the interface-file builder, or by the constructor's owner.
    void awakeFromNib() override;

    // ---- Wiring ----

    std::shared_ptr<EditModel> editModel() const { return m_editModel; }
    /// Stores the model and redisplays.
    void setEditModel(const std::shared_ptr<EditModel>& model);
    std::shared_ptr<Renderer> renderer() const { return m_renderer; }
    /// Weak: the controller clears itself before it goes away.
    ImageViewEditController* editController() const { return m_editController; }
    void setEditController(ImageViewEditController* controller) { m_editController = controller; }
    ImageViewPanelColumn* adjustmentUIController() const { return m_adjustmentUIController; }
    void setAdjustmentUIController(ImageViewPanelColumn* column) { m_adjustmentUIController = column; }
    std::shared_ptr<PHAsset> currentAsset() const { return m_currentAsset; }
    void setCurrentAsset(const std::shared_ptr<PHAsset>& asset) { m_currentAsset = asset; }
    std::shared_ptr<NSImage> placeholderImage() const { return m_placeholderImage; }
    /// Shown until the first render arrives.
    void setPlaceholderImage(const std::shared_ptr<NSImage>& image);
    bool deferredLoading() const { return m_deferredLoading; }
    /// Renderer creation waits for the window to become key.
    void setDeferredLoading(bool deferred);
    bool immediateLoading() const { return m_immediateLoading; }
    /// The renderer is made as soon as possible, synchronously on the main thread.
    void setImmediateLoading(bool immediate) { m_immediateLoading = immediate; }

    /// Registers the observers; runs when the view enters a window, and may be called again.
    void viewWillAppear();
    /// Removes them; runs when the view leaves its window.
    void viewWillDisappear();

    // ---- Rendering ----

    /// The last rendered image (after the clipped-pixel filter), or null.
    std::shared_ptr<CIImage> image() const { return m_image; }
    /// The pixel size of the renderer's whole extent; zero until known.
    CGSize imageFullSize() const { return m_imageFullSize; }
    bool showOriginal() const { return m_showOriginal; }
    /// The Metal layer when drawing through Metal, else the view's own OpenGL layer.
    CALayerPtr drawLayer() const;
    std::shared_ptr<OVMetalLayer> metalLayer() const { return m_metalLayer; }
    std::shared_ptr<ImageOpenGLLayer> openGLLayer() const { return m_openGLLayer; }
    std::shared_ptr<ImageAnimationLayer> imageAnimationLayer() const { return m_imageAnimationLayer; }
    bool usingMetal() const { return m_usingMetal; }
    int imageOrientation() const { return m_imageOrientation; }
    CGRect cropRectForCurrentRender() const { return m_cropRectForCurrentRender; }

    /// Re-renders (or, while the full size is not known yet, fits the view first).
    void invalidateImage();
    /// The renderer now decodes another original (a RAW+JPEG pair switched): its size is
    /// read again and the view fits it.
    void rendererOriginalChanged();
    /// Drops the drawing layer's Core Image context so that it is made again for the
    /// window's colour profile.
    void profileChanged();
    /// Action methods: the stronger reduction during drags on and off.
    void startSlowFilter(NSObject* sender);
    void stopSlowFilter(NSObject* sender);
    /// The OpenGL layer made its context: the renderer is made for it.
    void contextEstablished(const std::shared_ptr<const CGLContext>& context,
                            const std::shared_ptr<const CGLPixelFormat>& pixelFormat);
    /// Draws the current image (or the placeholder) through `context`.
    void drawImage(const std::shared_ptr<CIContext>& context);
    /// Marks the view for display; on OpenGL its layer too.
    void doSetNeedsDisplay();
    /// The same where only `rect` (view points) of the frame changes, as under a moving tool
    /// overlay: the image is drawn again (the same image costs no new pixels) and only that
    /// part of the window is repainted. Through Metal the whole view is drawn.
    void doSetNeedsDisplayInRect(const NSRect& rect);

    bool previewMode() const { return m_previewMode; }
    bool interactiveMode() const { return m_interactiveMode; }
    bool checkFrameRateForLowResRendering() const { return m_checkFrameRateForLowResRendering; }
    bool switchToLowResRendering() const { return m_switchToLowResRendering; }
    bool downResMore() const { return m_downResMore; }
    bool geometryChangedImageNotValid() const { return m_geometryChangedImageNotValid; }
    bool setupRenderer() const { return m_setupRenderer; }
    bool sentFirstNotification() const { return m_sentFirstNotification; }
    bool receivedInitialImageAlready() const { return m_receivedInitialImageAlready; }

    // ---- Crop-tool state (read by the render and the draw) ----

    bool cropToolEnabled() const { return m_cropToolEnabled; }
    void setCropToolEnabled(bool enabled) { m_cropToolEnabled = enabled; }
    /// 1 crop, 2 straighten.
    int whichCropTool() const { return m_whichCropTool; }
    void setWhichCropTool(int tool) { m_whichCropTool = tool; }
    /// NO between "In Crop Tool Started Notification" and "In Crop Tool Ended Notification"
    /// of this window: zoom commands, double clicks, pinches and pans then do nothing.
    bool zoomToolsEnabled() const { return m_zoomToolsEnabled; }

    // ---- Zoom and pan ----

    /// Device pixels of the rendered image per pixel of the current image (1 = actual size).
    double scale() const { return m_scale; }
    bool zoomToFit() const { return m_zoomToFit; }
    double lastScale() const { return m_lastScale; }
    /// The image point at the view's centre, as fractions of the image rectangle.
    CGPoint displayCenter() const { return m_displayCenter; }
    void setDisplayCenter(CGPoint center) { m_displayCenter = center; }
    bool inTouchMode() const { return m_inTouchMode; }
    bool animationRunning() const { return m_animationRunning; }
    /// Device pixels: the image at the current scale, and the last draw's rectangles.
    CGRect imageRect() const { return m_imageRect; }
    CGRect sourceRect() const { return m_sourceRect; }
    CGRect destRect() const { return m_destRect; }
    /// The pointer is over the view (the whole image renders so that panning needs none).
    bool mouseInView() const { return m_mouseInView; }

    double _zoomToFitScaleFactor() const;
    bool canZoomIn() const;
    bool canZoomOut() const;
    void doZoomIn();
    void doZoomOut();
    void doZoomToFit(bool needsDisplay);
    void doZoomToActualSize(bool needsDisplay);
    double zoomScaleFactorToUse();
    /// Zooms about the event's location, or the pointer's without an event.
    void _doZoom(double scale, const NSEvent* event, bool needsDisplay);
    /// Zooms keeping the image point under `zoomLocation` (window content coordinates) fixed.
    void _doZoom(double scale, CGPoint zoomLocation, bool needsDisplay);
    void _animateZoom(double scale, CGPoint zoomLocation, bool quickZoom);
    CGPoint _clampDisplayCenter(CGPoint center) const;
    /// A view point as a pixel of the current (cropped) image at scale 1.
    CGPoint _viewPointToImagePixel(CGPoint point) const;

    // ---- Events ----

    bool acceptsFirstResponder() const override { return true; }
    void mouseDown(NSEvent* event) override;
    void mouseDragged(NSEvent* event) override;
    void scrollWheel(NSEvent* event) override;
    void mouseEntered(NSEvent* event) override;
    void mouseExited(NSEvent* event) override;
    void panGesture(NSGestureRecognizer* recognizer);
    void pinchGesture(NSGestureRecognizer* recognizer);
    void doubleTapGesture(NSGestureRecognizer* recognizer);
    /// The view handles mouse presses and drags itself: its recognizers take only the
    /// gestures of touch devices.
    bool gestureRecognizerShouldAttemptToRecognizeWithEvent(NSGestureRecognizer* recognizer, NSEvent* event) override;
    void animationDidStart(CAAnimation& animation) override;
    void animationDidStop(CAAnimation& animation, bool finished) override;

    void setFrame(const NSRect& frame) override;
    void setFrameSize(const NSSize& size) override;
    void layout() override;
    void viewDidEndLiveResize() override;
    void viewDidMoveToWindow() override;
    void drawRect(const NSRect& dirtyRect) override;

    // ---- Test and benchmark hooks ----

    /// The clock that times renders, in seconds; the dispatch clock by default.
    using FrameClock = std::function<double()>;
    static void setFrameClock(FrameClock clock);
    /// Screen renders asked of the renderer so far, and the size and render scale of the last.
    int renderRequestCount() const { return m_renderRequestCount; }
    CGSize lastRequestedRenderSize() const { return m_lastRequestedSize; }
    double lastRequestedRenderScale() const { return m_lastRequestedScale; }
    CGRect lastRequestedClipRect() const { return m_lastRequestedClip; }
    /// Frames drawn with a rendered image (not the placeholder), and the image of the last.
    int drawnImageCount() const { return m_drawnImageCount; }
    std::shared_ptr<CIImage> lastDrawnImage() const { return m_lastDrawnImage; }
    /// The edit the last drawn image was rendered from, and its render's size.
    std::shared_ptr<EditModel> lastDrawnModel() const { return m_lastDrawnModel; }
    CGSize lastDrawnRenderSize() const { return m_lastDrawnRenderSize; }
    /// A render is asked for this turn or with the renderer / one waits behind it.
    bool renderInFlight() const { return m_renderScheduled || m_inFlight.has_value(); }
    bool renderPending() const { return m_pending.has_value(); }
    /// Whether a notification's sender (compared by identity) is this view's window or one of
    /// its views: a slider of this window's editor, not another window's.
    bool isInMyWindow(const void* object) const;

private:
    /// One screen render as asked of the renderer.
    struct RenderRequest {
        /// A copy of the model at the time of asking, so later edits do not change it.
        std::shared_ptr<EditModel> model;
        CGSize size = CGSizeZero;
        CGRect clipRect = CGRectZero;
        double renderScale = 1;
        bool force = false;
        bool originalOnly = false;
        bool applyCrop = true;
        bool previewMode = false;
        /// The renderer's held source scale when asked: an image read from a held source
        /// is not the one asked once the hold ends.
        double heldSourceScale = 0;
        double startTime = 0;
        /// Same model, size, clip, scale, original flag and held source scale.
        bool asksSameAs(const RenderRequest& other) const;
    };
    class LayerBridge;

    void setupLayer();
    void registerObservers();
    void buildRendererBlock(std::function<std::shared_ptr<Renderer>()> make);
    void runRendererBlock();
    void initializeRenderer();
    void establishMetalRenderer();
    void becameKey();
    void setupWithRenderer(const std::shared_ptr<Renderer>& renderer);
    void showUnsupportedImageAlert();
    void postRendererNotifications();
    void rawDataForAsset(QByteArray& data, QString& uti) const;

    /// The crop the render applies (the crop tool showing the whole image applies none).
    CGRect currentCropRect() const;
    CGSize currentImageSize() const;
    /// Zooms to the fit scale; the commands and the view's own re-fitting share it.
    void fitToView(bool needsDisplay);
    bool _hasCrop();
    CGSize _currentImageSize();
    double _scaleForCrop(double scale);
    CGRect _calculateImageRect();
    bool _inInteractiveResize() const;
    void _renderImage(bool force);
    void _renderImageNow(bool force);
    void sendRender(RenderRequest request);
    void renderFinished(const RenderRequest& request, const std::shared_ptr<CIImage>& image,
                        const std::shared_ptr<EditModel>& model, bool success, double framesPerSecond);
    void scheduleMetalDraw();
    void metalDraw();
    void drawImageInRect(const std::shared_ptr<CIImage>& image, CGRect inRect, CGRect fromRect,
                         const std::shared_ptr<CIContext>& context);

    double backingScale() const;
    CGSize viewPixelSize() const;
    /// `_currentImageSize`, its sides exchanged when the user turned the image a quarter turn
    /// from the file and no crop applies.
    CGSize orientedImageSize() const;
    void panBy(CGPoint pixelDelta);

    std::shared_ptr<EditModel> m_editModel;
    std::shared_ptr<Renderer> m_renderer;
    ImageViewEditController* m_editController = nullptr;
    ImageViewPanelColumn* m_adjustmentUIController = nullptr;
    std::shared_ptr<PHAsset> m_currentAsset;
    std::shared_ptr<NSImage> m_placeholderImage;
    std::shared_ptr<CIImage> m_placeholderCIImage;
    std::shared_ptr<CIImage> m_image;
    int m_imageOrientation = 1;
    bool m_orientationSet = false;
    CGSize m_imageFullSize = CGSizeZero;
    CGRect m_cropRectForCurrentRender = CGRectZero;
    double m_cropScaleFactor = 1;
    double m_cropToolScale = 1;
    CGRect m_imageRect = CGRectZero;
    CGRect m_sourceRect = CGRectZero;
    CGRect m_destRect = CGRectZero;
    bool m_showOriginal = false;
    bool m_previewMode = false;
    bool m_interactiveMode = false;
    bool m_checkFrameRateForLowResRendering = false;
    bool m_switchToLowResRendering = false;
    bool m_downResMore = false;
    bool m_geometryChangedImageNotValid = false;
    bool m_usingMetal = false;
    std::shared_ptr<OVMetalLayer> m_metalLayer;
    std::shared_ptr<ImageOpenGLLayer> m_openGLLayer;
    std::shared_ptr<ImageAnimationLayer> m_imageAnimationLayer;
    bool m_deferredLoading = false;
    bool m_immediateLoading = false;
    bool m_initialKeyWindowReceived = false;
    bool m_setupRenderer = false;
    std::function<void()> m_initializeRendererBlock;
    std::function<std::shared_ptr<Renderer>()> m_makeRenderer;
    dispatch_queue_t m_rendererAllocationQueue;
    bool m_sentFirstNotification = false;
    bool m_receivedInitialImageAlready = false;
    NSUserDefaults* m_sharedDefaults = nullptr;
    bool m_setUp = false;
    bool m_metalDrawScheduled = false;

    bool m_cropToolEnabled = false;
    int m_whichCropTool = 0;
    bool m_zoomToolsEnabled = true;

    double m_scale = 1;
    bool m_zoomToFit = true;
    double m_lastScale = 0;
    CGPoint m_displayCenter{0.5, 0.5};
    CGPoint m_startDragPoint = CGPointZero;
    CGPoint m_dragDelta = CGPointZero;
    CGPoint m_lastTranslation = CGPointZero;
    double m_initialScale = 1;
    CGPoint m_pinchPoint = CGPointZero;
    CGPoint m_saveZoomLocation = CGPointZero;
    bool m_inTouchMode = false;
    bool m_animationRunning = false;
    bool m_mouseInView = false;
    std::shared_ptr<NSGestureRecognizer> m_doubleTapGestureRecognizer;
    std::shared_ptr<NSGestureRecognizer> m_panGestureRecognizer;
    std::shared_ptr<NSGestureRecognizer> m_pinchGestureRecognizer;
    std::shared_ptr<NSTrackingArea> m_trackingArea;

    // One render with the renderer, one waiting; what the last finished one asked.
    std::optional<RenderRequest> m_inFlight;
    std::optional<RenderRequest> m_pending;
    // Requests of one main-queue turn become one render of the state at its end.
    bool m_renderScheduled = false;
    bool m_scheduledForce = false;
    std::shared_ptr<const RenderRequest> m_lastDone;
    int m_renderRequestCount = 0;
    CGSize m_lastRequestedSize = CGSizeZero;
    double m_lastRequestedScale = 0;
    CGRect m_lastRequestedClip = CGRectZero;
    int m_drawnImageCount = 0;
    std::shared_ptr<CIImage> m_lastDrawnImage;
    std::shared_ptr<EditModel> m_lastDrawnModel;
    CGSize m_lastDrawnRenderSize = CGSizeZero;

    std::shared_ptr<LayerBridge> m_bridge;
    QList<NSObserverToken> m_observers;
    std::shared_ptr<class NSUserDefaultsKeyObservation> m_brightnessObservation;
    /// Checked by the blocks that come back on the main queue after the view is gone.
    std::shared_ptr<bool> m_alive;

    // ==== Pickers, crop-tool notifications and the tool delegate (ImageView2Pickers.cpp) ====
public:
    /// A colour picker of this window is active: clicks and drags sample the image.
    bool pickerStarted() const { return m_pickerStarted; }
    /// The eyedropper, its tip at the bottom-left pixel (the hot spot).
    static std::shared_ptr<NSImage> eyedropperCursorImage();
    std::shared_ptr<NSCursor> eyedropperCursor() const { return m_eyedropperCursor; }
    /// The active picker's cursor, and the one to restore when the pointer leaves or the pick ends.
    std::shared_ptr<NSCursor> currentCursor() const { return m_currentCursor; }
    std::shared_ptr<NSCursor> lastCursor() const { return m_lastCursor; }
    /// The panel drawing over the image after each draw at fit, or null. Strong.
    std::shared_ptr<ToolOverlayDrawingProtocol> toolDelegate() const { return m_toolDelegate; }
    void setToolDelegate(std::shared_ptr<ToolOverlayDrawingProtocol> delegate) { m_toolDelegate = std::move(delegate); }

    /// The pixel of a view point, as the pickers post it ("transformedImagePoint" in the
    /// original's pixels, "transformedImagePoint_UserSpace" and "fileTransformedImagePoint"
    /// in the current image's, "masterImageSize"). `completion` runs, synchronously, only
    /// when the renderer could map the point.
    void samplePoint(CGPoint viewPoint, const std::function<void(const QVariantMap& pixelInfo)>& completion);
    /// The colour of the 6 × 6 pixels around a view point, components 0…1, handed to
    /// `completion` on the main queue; success NO and zeros when the area does not render.
    void samplePointColor(CGPoint viewPoint,
                          std::function<void(bool success, double red, double green, double blue, double alpha)> completion);
    /// Renders a region of the image at the current image size, up to an adjustment (or all).
    void renderROIImageRect(CGRect rect, const std::shared_ptr<class Adjustment>& uptoAdjustment,
                            std::function<void(const CGContextRef& bitmap, const NSError* error, bool success)> completion);
    /// Stand-ins for the renderer's point mapping (the pixel to the original's, answered
    /// synchronously) and area render, for tests that need a renderer's failures; an empty
    /// function leaves that call to the renderer.
    using PointMappingForTesting = std::function<void(CGPoint pixel, std::function<void(bool success, CGPoint original)>)>;
    using AreaRenderForTesting = std::function<void(
        CGRect rect, std::function<void(const CGContextRef& bitmap, const NSError* error, bool success)> completion)>;
    void setPickerRenderingForTesting(PointMappingForTesting mapping, AreaRenderForTesting area)
    {
        m_pointMappingForTesting = std::move(mapping);
        m_areaRenderForTesting = std::move(area);
    }

    void mouseUp(NSEvent* event) override;
    /// Escape closes the panel column's overlay strip; every key then goes on up the chain.
    void keyDown(NSEvent* event) override;
    void handleMouseEventWhilePicking(CGPoint viewPoint);
    /// The pointer came over the view: the picker's cursor shows, and off fit the whole
    /// image renders so that panning finds it.
    void updateCursor();

private:
    void registerPickerObservers();
    void pickerStartedNotification(const NSNotification& notification);
    void setToolRecognizersEnabled(bool enabled);
    /// The pointer left, or the pick ended: the cursor from before comes back.
    void restoreLastCursor();
    /// Step after each draw: the tool delegate draws over the image at fit.
    void drawToolDelegate(const std::shared_ptr<CIContext>& context);
    bool isWindowOf(const void* sender) const;

    bool m_pickerStarted = false;
    bool m_inCropTool = false;
    std::shared_ptr<NSCursor> m_eyedropperCursor;
    std::shared_ptr<NSCursor> m_currentCursor;
    std::shared_ptr<NSCursor> m_lastCursor;
    std::shared_ptr<ToolOverlayDrawingProtocol> m_toolDelegate;
    PointMappingForTesting m_pointMappingForTesting;
    AreaRenderForTesting m_areaRenderForTesting;
    // ==== end of the pickers' block ====
};
