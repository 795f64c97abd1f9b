/*
 * Hosts the edited picture: it picks a Metal or an OpenGL drawing surface, gets a renderer for the
 * current asset, and turns notifications into redraws and mode flags. awakeFromNib sets the view
 * up once, while the observers are registered afresh whenever it enters a window.
 * establishMetalRenderer or contextEstablished stores a block that makes the renderer; depending
 * on the loading mode it is made at once, on an allocation queue, or after the window has become
 * key. Each way ends in setupWithRenderer, which announces the renderer or shows an alert. Delayed
 * blocks check a shared flag, so they do nothing once the view has gone.
 */
#include "LumoraExtension/workspace/ImageView2.h"

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/raw/RAWExtract.h"
#include "LumoraExtension/render/DisplayLayerImageView.h"
#include "LumoraExtension/render/ImageAnimationLayer.h"
#include "LumoraExtension/render/ImageOpenGLLayer.h"
#include "LumoraExtension/render/MetalRenderer.h"
#include "LumoraExtension/render/MetalSupport.h"
#include "LumoraExtension/render/OVMetalLayer.h"
#include "LumoraExtension/render/RendererCache.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "LumoraExtension/workspace/ImageViewEditController.h"
#include "LumoraExtension/workspace/ImageViewPanelColumn.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSTrackingArea.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/coreimage/CIImage.h"
#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

// Notifications are matched by these exact strings, so a sender has to use the same text, spaces
// included.
const QString kOverlaysChanged = QStringLiteral("Overlays Changed Notification");
const QString kShowOriginal = QStringLiteral("Show Original Notification");
const QString kGeometryChanged = QStringLiteral("Geometry Changed Notification");
const QString kEnteringInteractive = QStringLiteral("Entering Interactive Mode Notification");
const QString kExitingInteractive = QStringLiteral("Exiting Interactive Mode Notification");
const QString kSliderStarted = QStringLiteral("Interactive Slider Started Notification");
const QString kSliderEnded = QStringLiteral("Interactive Slider Ended Notification");
const QString kInCropToolStarted = QStringLiteral("In Crop Tool Started Notification");
const QString kInCropToolEnded = QStringLiteral("In Crop Tool Ended Notification");
const QString kRAWPropertiesLoaded = QStringLiteral("RAW Properties Loaded Notification");
const QString kRendererAllocated = QStringLiteral("Renderer Allocated Notification");
const QString kCancelEdits = QStringLiteral("Cancel Edits Notification");
// A key in the shared defaults suite, not a notification name; viewWillAppear reads and observes
// it.
const QString kViewerBrightness = QStringLiteral("viewerBrightness");
const QString kSupportedCamerasPage = QStringLiteral("https://www.orvane.com/lumora/supported-cameras");

// Deadline on the dispatch clock: after(0.5) becomes 500,000,000 nanoseconds from now. The cast
// drops fractions of a nanosecond.
dispatch_time_t after(double seconds)
{
    return dispatch_time(DISPATCH_TIME_NOW, std::int64_t(seconds * double(NSEC_PER_SEC)));
}

/// Opens the supported-camera page from the unsupported-image alert.
class SupportedCamerasHelp : public NSAlertDelegate {
public:
    bool alertShowHelp(NSAlert*) override
    {
        QUrl url(kSupportedCamerasPage);
        QUrlQuery query;
        const NSOperatingSystemVersion version = NSProcessInfo::processInfo().operatingSystemVersion();
        query.addQueryItem(QStringLiteral("os"), QString::number(version.minorVersion));
        url.setQuery(query);
        NSWorkspace::sharedWorkspace().openURL(url);
        // True tells the alert that the help request has been dealt with here.
        return true;
    }
};

} // namespace

/// What the display layers see of the view. They hold it weakly; the view outlives none of
/// their calls, and cuts the link when it goes.
class ImageView2::LayerBridge : public DisplayLayerImageView {
public:
    explicit LayerBridge(ImageView2* view) : m_view(view) {}
    // Called from the view's destructor. From then on the getters return null and the drawing
    // calls do nothing, even if a layer still holds the bridge.
    void detach() { m_view = nullptr; }

    std::shared_ptr<EditModel> editModel() const override { return m_view ? m_view->m_editModel : nullptr; }
    std::shared_ptr<CIImage> placeholderImage() const override
    {
        return m_view ? m_view->m_placeholderCIImage : nullptr;
    }
    void drawImage(const std::shared_ptr<CIContext>& context) override
    {
        if (m_view)
            m_view->drawImage(context);
    }
    void contextEstablished(const std::shared_ptr<const CGLContext>& context,
                            const std::shared_ptr<const CGLPixelFormat>& pixelFormat) override
    {
        if (m_view)
            m_view->contextEstablished(context, pixelFormat);
    }
    void doZoom(double scale, CGPoint zoomLocation, bool needsDisplay) override
    {
        if (m_view)
            m_view->_doZoom(scale, zoomLocation, needsDisplay);
    }

private:
    // Not owning; it stays valid only until detach, which is why each call tests it first.
    ImageView2* m_view;
};

void ImageView2::registerActions(NSActionTable& table)
{
    table.action<ImageView2>(SEL("startSlowFilter:"), &ImageView2::startSlowFilter);
    table.action<ImageView2>(SEL("stopSlowFilter:"), &ImageView2::stopSlowFilter);
}

// The bridge only stores the pointer here, so handing out `this` before the view is complete does
// no harm. m_alive is shared with delayed blocks, which keep a weak reference and test both that
// the flag exists and that it is still true.
ImageView2::ImageView2(const NSRect& frame)
    : NSView(frame)
    , m_sharedDefaults(&NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite))
    , m_bridge(std::make_shared<LayerBridge>(this))
    , m_alive(std::make_shared<bool>(true))
{
}

ImageView2::~ImageView2()
{
    *m_alive = false;
    // The links from outside are cut before any other clean-up: first the flag for queued blocks,
    // then the bridge for the layers, then the observers, whose handlers use the bare `this`.
    m_bridge->detach();
    viewWillDisappear();
    // A histogram still running would keep the renderer, its decoded photo and its caches
    // for seconds after the editor closed.
    if (m_renderer)
        m_renderer->abandonHistograms();
    m_brightnessObservation.reset();
    if (m_imageAnimationLayer)
        m_imageAnimationLayer->removeAllAnimations();
}

void ImageView2::awakeFromNib()
{
    // A second call must not add another set of layers, tracking areas and gesture recognizers.
    if (m_setUp)
        return;
    m_setUp = true;
    setupLayer();
    m_displayCenter = CGPointMake(0.5, 0.5);
    m_imageOrientation = 1;
    m_cropRectForCurrentRender = CGRectZero;

    // The whole view, following its size: entering and leaving decide the clip rectangle.
    m_trackingArea = NSTrackingArea::make(bounds(),
                                          NSTrackingMouseEnteredAndExited | NSTrackingActiveInKeyWindow
                                              | NSTrackingInVisibleRect | NSTrackingEnabledDuringMouseDrag,
                                          this);
    addTrackingArea(m_trackingArea);

    auto doubleTap = std::make_shared<NSClickGestureRecognizer>();
    doubleTap->setNumberOfClicksRequired(2);
    auto pan = std::make_shared<NSPanGestureRecognizer>();
    auto pinch = std::make_shared<NSMagnificationGestureRecognizer>();
    m_doubleTapGestureRecognizer = doubleTap;
    m_panGestureRecognizer = pan;
    m_pinchGestureRecognizer = pinch;
    // The handlers use `this` without the alive check that the delayed blocks make, so the
    // recognizers must not fire after the view has gone.
    doubleTap->setHandler([this](NSGestureRecognizer* r) { doubleTapGesture(r); });
    pan->setHandler([this](NSGestureRecognizer* r) { panGesture(r); });
    pinch->setHandler([this](NSGestureRecognizer* r) { pinchGesture(r); });
    for (const auto& recognizer : {m_doubleTapGestureRecognizer, m_panGestureRecognizer, m_pinchGestureRecognizer}) {
        recognizer->setDelegate(this);
        addGestureRecognizer(recognizer);
    }
    // Already in a window: the observers that need the drawing surface start now.
    if (window())
        viewWillAppear();
}

// The two surfaces are attached differently: the Metal layer becomes a sublayer of the view's
// backing layer, while the OpenGL layer replaces the view's own layer. doSetNeedsDisplayInRect
// relies on this difference. The animation layer goes on top of whichever was chosen.
void ImageView2::setupLayer()
{
    if (MetalSupport::sharedMetalSupport().usingMetal()) {
        m_metalLayer = OVMetalLayer::layer();
        setWantsLayer(true);
        layer()->addSublayer(m_metalLayer);
        m_metalLayer->updateLayerFrame(*this);
        // Has to be set before the first drawLayer call below, which uses it to choose between the
        // two layers.
        m_usingMetal = true;
    } else {
        m_openGLLayer = ImageOpenGLLayer::layer();
        m_openGLLayer->setImageView(m_bridge);
        setLayer(m_openGLLayer);
        m_usingMetal = false;
        m_metalLayer = nullptr;
    }
    drawLayer()->setNeedsDisplay();
    m_imageAnimationLayer = ImageAnimationLayer::layer();
    drawLayer()->addSublayer(m_imageAnimationLayer);
    m_imageAnimationLayer->setImageView(m_bridge);

    const std::weak_ptr<bool> alive = m_alive;
    // One more redraw a second after set-up, in addition to the request made above.
    dispatch_after(after(1), dispatch_get_main_queue(), [this, alive] {
        if (const auto a = alive.lock(); a && *a) {
            setNeedsDisplay(true);
            if (m_usingMetal)
                scheduleMetalDraw();
        }
    });
}

CALayerPtr ImageView2::drawLayer() const
{
    if (m_usingMetal)
        return m_metalLayer;
    return m_openGLLayer;
}

// Marks both the view and its drawing surface. The Metal path goes through scheduleMetalDraw
// instead of marking the layer.
void ImageView2::doSetNeedsDisplay()
{
    setNeedsDisplay(true);
    if (m_usingMetal)
        scheduleMetalDraw();
    else if (m_openGLLayer)
        m_openGLLayer->setNeedsDisplay();
}

void ImageView2::doSetNeedsDisplayInRect(const NSRect& rect)
{
    // A partial redraw is possible only when the OpenGL layer is the view's own layer; in the
    // other cases the whole picture is redrawn.
    if (m_usingMetal || !m_openGLLayer || layer() != m_openGLLayer) {
        doSetNeedsDisplay();
        return;
    }
    // The hosted OpenGL layer is asked for the same part.
    setNeedsDisplayInRect(rect);
}

// Only stores the model and redraws. The renderer set-up methods return early without a model, so
// it has to be set before they are called.
void ImageView2::setEditModel(const std::shared_ptr<EditModel>& model)
{
    m_editModel = model;
    doSetNeedsDisplay();
}

void ImageView2::setPlaceholderImage(const std::shared_ptr<NSImage>& image)
{
    // The Core Image copy is what the layers get through the bridge. It becomes null for a null
    // image and also for one that yields no bitmap, so an old placeholder never lingers.
    m_placeholderImage = image;
    const CGImageRef bitmap = image ? image->CGImageForProposedRect() : nullptr;
    m_placeholderCIImage = bitmap ? CIImage::imageWithCGImage(bitmap) : nullptr;
}

void ImageView2::setDeferredLoading(bool deferred)
{
    m_deferredLoading = deferred;
    // Whether the window's becoming key is watched follows the flag.
    if (window())
        viewWillAppear();
}

void ImageView2::profileChanged()
{
    // Both branches drop the Core Image context before asking for a redraw, so that the next draw
    // does not find the one used with the previous profile.
    if (m_usingMetal && m_metalLayer) {
        m_metalLayer->setCiContext(nullptr);
        m_metalLayer->setNeedsDisplay();
        m_metalLayer->setWindowColorspace(nullptr); // the window's space; the stand-in windows have none
        doSetNeedsDisplay();
    } else if (m_openGLLayer) {
        m_openGLLayer->setCiContext(nullptr);
        m_openGLLayer->setNeedsDisplay();
    }
}

void ImageView2::startSlowFilter(NSObject*)
{
    m_downResMore = true;
}

void ImageView2::stopSlowFilter(NSObject*)
{
    m_downResMore = false;
}

// ---- Observers ----

void ImageView2::viewDidMoveToWindow()
{
    NSView::viewDidMoveToWindow();
    if (window())
        viewWillAppear();
    else
        viewWillDisappear();
}

void ImageView2::viewWillAppear()
{
    // Dropping the old observers first lets this be called repeatedly, as awakeFromNib,
    // setDeferredLoading and viewDidMoveToWindow do, without handlers running twice. It also
    // releases those filtered on a previous window.
    viewWillDisappear();
    if (!window())
        return;
    registerObservers();
    // Unlike the window observers, this observation survives viewWillDisappear and ends in the
    // destructor; the last test keeps a return to a window from adding a second one.
    if (m_usingMetal && m_metalLayer && !m_brightnessObservation) {
        const std::weak_ptr<bool> alive = m_alive;
        const auto apply = [this, alive](const QVariant& value) {
            // The change is applied on the main queue, where the flag and the Metal layer are
            // checked again, since the view may have gone between the change and this block.
            dispatch_async_main_queue([this, alive, brightness = value.toDouble()] {
                if (const auto a = alive.lock(); a && *a && m_metalLayer) {
                    m_metalLayer->viewerBrightnessChanged(brightness);
                    doSetNeedsDisplay();
                }
            });
        };
        m_brightnessObservation
            = m_sharedDefaults->addObserverForKey(kViewerBrightness, [apply](const QString&, const QVariant& v) { apply(v); });
        // The observer reports changes, so the current value is applied here once to start from.
        m_metalLayer->viewerBrightnessChanged(m_sharedDefaults->floatForKey(kViewerBrightness));
    }
}

void ImageView2::viewWillDisappear()
{
    m_observers.clear();
}

bool ImageView2::isInMyWindow(const void* object) const
{
    // Senders are compared by identity only: the slider is one of this window's views.
    NSWindow* win = window();
    if (!object || !win || !win->contentView())
        return false;
    NSView* content = win->contentView();
    // A view can arrive as its NSView pointer or as its QWidget base pointer. Once cast to void
    // these may be different addresses of the same object, so both are compared, here and in the
    // loop below.
    if (object == static_cast<const void*>(content) || object == static_cast<const void*>(static_cast<QWidget*>(content)))
        return true;
    const QList<NSView*> views = content->findChildren<NSView*>();
    for (NSView* view : views)
        if (object == static_cast<const void*>(view) || object == static_cast<const void*>(static_cast<QWidget*>(view)))
            return true;
    return false;
}

// An observer registered with the window as its object hears only that sender. Those registered
// with null hear every sender and have to decide in the handler whether the notification concerns
// this view. The handlers are delivered on the main queue.
void ImageView2::registerObservers()
{
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    const void* win = static_cast<const void*>(window());
    const dispatch_queue_t main = dispatch_get_main_queue();
    auto observe = [&](const QString& name, const void* object, std::function<void(const NSNotification&)> block) {
        // The tokens are collected so that viewWillDisappear can end all these observations
        // together.
        m_observers.append(center.addObserverForName(name, object, main, std::move(block)));
    };

    observe(kOverlaysChanged, win, [this](const NSNotification&) {
        // The hot pixel settings are copied to the renderer before the render below, so that it
        // already uses them. Without a renderer or a controller the copy is skipped, but the
        // render is still requested.
        if (m_renderer && m_editController) {
            m_renderer->setHotPixelsEnabled(m_editController->hotPixelsEnabled());
            m_renderer->setHotPixelsLuminanceMode(m_editController->hotPixelsLuminanceMode());
            m_renderer->setHotPixelsMultichannelMode(m_editController->hotPixelsMultichannelMode());
        }
        _renderImage(true);
    });
    observe(kShowOriginal, win, [this](const NSNotification& n) {
        m_showOriginal = n.userInfo.value(QStringLiteral("showOriginal")).toBool();
        invalidateImage();
    });
    observe(kGeometryChanged, nullptr, [this](const NSNotification& n) {
        // Accepts this window, or the crop panel of this view's adjustment controller when that
        // controller edits the same model. Changes made to another photo are ignored.
        const bool mine = n.object == static_cast<const void*>(window())
            || (m_adjustmentUIController && m_adjustmentUIController->isCropPanel(n.object)
                && m_adjustmentUIController->editModel() == m_editModel);
        if (!mine)
            return;
        // Set before invalidating, so that the work this starts already sees that the geometry has
        // changed.
        m_geometryChangedImageNotValid = true;
        invalidateImage();
    });
    observe(kEnteringInteractive, win, [this](const NSNotification&) {
        m_interactiveMode = true;
        // Each interactive session starts at normal resolution, with the frame rate check switched
        // on. A choice of low resolution made in an earlier session does not carry over.
        m_switchToLowResRendering = false;
        m_checkFrameRateForLowResRendering = true;
    });
    observe(kExitingInteractive, win, [this](const NSNotification&) {
        m_interactiveMode = false;
        m_checkFrameRateForLowResRendering = false;
        invalidateImage();
    });
    observe(kSliderStarted, nullptr, [this](const NSNotification& n) {
        // The sender is the slider itself and not the window, so its membership is looked up among
        // the window's views.
        if (isInMyWindow(n.object))
            m_previewMode = true;
    });
    observe(kSliderEnded, nullptr, [this](const NSNotification& n) {
        if (isInMyWindow(n.object))
            m_previewMode = false;
    });
    observe(kInCropToolStarted, win, [this](const NSNotification&) { m_zoomToolsEnabled = false; });
    observe(kInCropToolEnded, win, [this](const NSNotification&) { m_zoomToolsEnabled = true; });
    registerPickerObservers();
    if (m_deferredLoading) {
        // Waits half a second after the window becomes key, then calls becameKey if the view still
        // exists.
        const auto whenKey = [this] {
            const std::weak_ptr<bool> alive = m_alive;
            dispatch_after(after(0.5), dispatch_get_main_queue(), [this, alive] {
                if (const auto a = alive.lock(); a && *a)
                    becameKey();
            });
        };
        observe(NSWindow::NSWindowDidBecomeKeyNotification, win, [whenKey](const NSNotification&) { whenKey(); });
        // A window made key before the editor moved in announces nothing more: without this
        // the image would never load.
        if (window() && window()->isKeyWindow())
            whenKey();
    }
}

// ---- Renderer creation and set-up ----

void ImageView2::rawDataForAsset(QByteArray& data, QString& uti) const
{
    // Cleared first, so that each early return leaves both outputs empty. The renderers are then
    // made with empty data instead of leftovers from the caller.
    data.clear();
    uti.clear();
    // Photos keeps a RAW original's bytes in the asset's info; files are read by path.
    if (!m_currentAsset || isURLAsset(m_currentAsset))
        return;
    const auto services = LibraryServices::shared();
    const auto info = services ? services->assetInfoForAsset(m_currentAsset, true) : nullptr;
    if (!info)
        return;
    data = info->rawImageData();
    uti = info->uti();
}

void ImageView2::buildRendererBlock(std::function<std::shared_ptr<Renderer>()> make)
{
    // The first block stays: a later call changes nothing, even if it brings another model or
    // context.
    if (m_initializeRendererBlock)
        return;
    // Copied before the capture below moves `make` away. The immediate path in runRendererBlock
    // calls this copy directly, without the change of threads.
    m_makeRenderer = make;
    const std::weak_ptr<bool> alive = m_alive;
    // The block makes the renderer on the allocation queue and hands it to the main thread,
    // where every field of the view is set.
    m_initializeRendererBlock = [this, alive, make = std::move(make)] {
        // Made without touching the view's fields, because this runs off the main thread. If the
        // view has gone by the time the inner block runs, the renderer is simply released.
        const std::shared_ptr<Renderer> renderer = make();
        dispatch_async_main_queue([this, alive, renderer] {
            if (const auto a = alive.lock(); a && *a)
                setupWithRenderer(renderer);
        });
    };
}

// Chooses when the renderer is made. Immediate loading takes precedence and finishes before
// returning; deferred loading does nothing here and leaves the start to becameKey; otherwise the
// work goes to the allocation queue now.
void ImageView2::runRendererBlock()
{
    if (!m_initializeRendererBlock)
        return;
    if (m_immediateLoading) {
        // Made and set up here and now: the caller forces a display right after.
        if (!m_setupRenderer && !m_rendererAllocationQueue) {
            // Nothing is dispatched to this queue. Its existence marks the allocation as started,
            // so a later initializeRenderer returns without making a second renderer.
            m_rendererAllocationQueue = dispatch_queue_create(QStringLiteral("Renderer Allocation"));
            setupWithRenderer(m_makeRenderer());
        }
        return;
    }
    if (!m_deferredLoading)
        initializeRenderer();
}

void ImageView2::initializeRenderer()
{
    // The queue doubles as the "already started" mark, so repeated calls, for instance from
    // becameKey, dispatch the block only once.
    if (m_rendererAllocationQueue || !m_initializeRendererBlock)
        return;
    m_rendererAllocationQueue = dispatch_queue_create(QStringLiteral("Renderer Allocation"));
    dispatch_async(m_rendererAllocationQueue, m_initializeRendererBlock);
}

void ImageView2::establishMetalRenderer()
{
    if (!m_editModel)
        return;
    m_renderer = nullptr;
    std::shared_ptr<Renderer> cached;
    if (m_currentAsset) {
        // A cached renderer of another kind fails the cast; it stays in the cache and a new Metal
        // renderer is made.
        cached = std::dynamic_pointer_cast<MetalRenderer>(RendererCache::sharedCache().rendererForAsset(m_currentAsset));
        // Taken out of the cache while this view uses it, so that another lookup for the same
        // asset does not hand out the same renderer.
        if (cached)
            RendererCache::sharedCache().setRenderer(nullptr, m_currentAsset);
    }
    QByteArray data;
    QString uti;
    rawDataForAsset(data, uti);
    // The block holds its own reference to the model, along with the bytes read above. It can
    // therefore run on another queue without reading fields that the main thread may change.
    const std::shared_ptr<EditModel> model = m_editModel;
    buildRendererBlock([cached, model, data, uti]() -> std::shared_ptr<Renderer> {
        if (cached)
            return cached;
        return std::make_shared<MetalRenderer>(model, QUrl(), MetalSupport::sharedMetalSupport().deviceToUse(),
                                               QVariantMap{}, data, uti, false, false);
    });
    runRendererBlock();
}

// The OpenGL counterpart of establishMetalRenderer, called by the layer through the bridge once it
// has a context. The block captures the context and pixel format, which the new renderer needs.
void ImageView2::contextEstablished(const std::shared_ptr<const CGLContext>& context,
                                    const std::shared_ptr<const CGLPixelFormat>& pixelFormat)
{
    if (!m_editModel)
        return;
    QByteArray data;
    QString uti;
    rawDataForAsset(data, uti);
    const std::shared_ptr<EditModel> model = m_editModel;
    buildRendererBlock([model, context, pixelFormat, data, uti]() -> std::shared_ptr<Renderer> {
        return std::make_shared<macOSRenderer>(model, QUrl(), context, pixelFormat, QVariantMap{}, data, uti, false,
                                               false);
    });
    runRendererBlock();
}

// Takes at least two calls to start the renderer. The first only records that the window became
// key and asks again half a second later; the second starts the allocation, provided the block
// exists. With the delay in registerObservers, that is about one second after the window became
// key. While there is no block yet, it keeps asking every half second for as long as the window
// stays key.
void ImageView2::becameKey()
{
    if (m_initialKeyWindowReceived && m_initializeRendererBlock) {
        if (!m_setupRenderer) {
            initializeRenderer();
            if (const CALayerPtr layer = drawLayer())
                layer->setNeedsDisplay();
        }
        return;
    }
    m_initialKeyWindowReceived = true;
    const std::weak_ptr<bool> alive = m_alive;
    dispatch_after(after(0.5), dispatch_get_main_queue(), [this, alive] {
        // A window that lost key status in the meantime ends the polling; its next key
        // notification starts it again.
        if (const auto a = alive.lock(); a && *a && window() && window()->isKeyWindow())
            becameKey();
    });
}

void ImageView2::setupWithRenderer(const std::shared_ptr<Renderer>& renderer)
{
    m_renderer = renderer;
    // Set even when the renderer turns out unusable, so neither becameKey nor the immediate path
    // tries again after the alert.
    m_setupRenderer = true;
    // An empty image extent counts as a failure just like a missing renderer: the alert appears
    // and no notification is posted.
    if (!m_renderer || CGRectEqualToRect(m_renderer->imageExtent(), CGRectZero)) {
        showUnsupportedImageAlert();
        return;
    }
    if (gRunningInExtension) {
        const std::weak_ptr<bool> alive = m_alive;
        // In the extension the announcement waits 0.4 seconds. The notifications go out on each
        // set-up, but taking the keyboard focus and redrawing from this block happen only the
        // first time.
        dispatch_after(after(0.4), dispatch_get_main_queue(), [this, alive] {
            const auto a = alive.lock();
            if (!a || !*a)
                return;
            postRendererNotifications();
            if (!m_sentFirstNotification) {
                m_sentFirstNotification = true;
                if (window())
                    window()->makeFirstResponder(this);
                doSetNeedsDisplay();
            }
        });
    } else {
        postRendererNotifications();
        m_sentFirstNotification = true;
        doSetNeedsDisplay();
    }
}

void ImageView2::postRendererNotifications()
{
    if (!m_renderer)
        return;
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    // Looked up when posting, so the notifications carry the window the view is in now, which is
    // what observers filtering on a window compare with.
    const void* win = static_cast<const void*>(window());
    // Posted before the renderer itself, so observers of the RAW properties are served before
    // those that start work with the new renderer.
    center.postNotificationName(kRAWPropertiesLoaded, win,
                                {{QStringLiteral("rawFilter"), variantFromObject(m_renderer->mainThreadRAWFilter())}});
    center.postNotificationName(kRendererAllocated, win, {{QStringLiteral("renderer"), variantFromObject(m_renderer)}});
}

void ImageView2::showUnsupportedImageAlert()
{
    // Static because the alert gets a plain pointer to it, and the sheet is still open after this
    // method has returned.
    static SupportedCamerasHelp help;
    auto alert = std::make_shared<NSAlert>();
    alert->setMessageText(localizedString(RAWExtract::canRun() ? QStringLiteral("Unsupported RAW Alert")
                                                               : QStringLiteral("Unsupported RAW Alert No Extended Support")));
    alert->setIcon(nullptr);
    alert->setShowsHelp(true);
    alert->setDelegate(&help);
    const std::weak_ptr<bool> alive = m_alive;
    // The alert lives until it is dismissed.
    alert->beginSheetModalForWindow(window(), [this, alive, alert](NSModalResponse) mutable {
        if (const auto a = alive.lock(); a && *a) {
            const void* column = m_adjustmentUIController ? m_adjustmentUIController->notificationObject() : nullptr;
            NSNotificationCenter::defaultCenter().postNotificationName(kCancelEdits, column);
        }
        // The handler holds the alert that holds the handler. The reset below ends that, while
        // this empty block keeps one more reference so that the alert is not destroyed while its
        // own handler is still running.
        dispatch_async_main_queue([alert] {});
        alert.reset();
    });
}
