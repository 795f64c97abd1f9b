/*
 * Works out how large the image is drawn and which part of it shows, and turns commands, clicks,
 * drags, the wheel and gestures into changes of those two values. m_scale is device pixels per
 * image pixel; m_displayCenter is the image point at the middle of the view, as a fraction of
 * width and height. Apart from the animation that ends a pinch, zooming goes through _doZoom,
 * which stores the scale before it clamps the centre, because the clamp reads m_scale. While
 * m_zoomToFit is set, drags and scrolls do not pan, and layout fits the image again after a
 * resize.
 */
#include "LumoraExtension/workspace/ImageView2.h"

#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/foundation/ImageFunctions.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/render/ImageAnimationLayer.h"
#include "LumoraExtension/render/OVMetalLayer.h"
#include "LumoraExtension/workspace/ZoomSupport.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSWindow.h"
#include "platform/display/CAAnimation.h"
#include "platform/display/CAMediaTimingFunction.h"

#include <algorithm>
#include <cmath>

namespace {

const QString kZoomFactorChanged = QStringLiteral("Zoom Factor Changed");
const QString kScaleFactorKey = QStringLiteral("scaleFactor");
// The wheel and the pinch stop at eight device pixels per image pixel; the menu steps come from
// ZoomSupport instead.
constexpr double kMaximumScale = 8;

CGPoint cg(const NSPoint& p) { return CGPointMake(p.x, p.y); }
NSPoint ns(const CGPoint& p) { return NSMakePoint(p.x, p.y); }
CGRect cg(const NSRect& r) { return CGRectMake(r.origin.x, r.origin.y, r.size.width, r.size.height); }

/// The wheel's acceleration: deltas beyond one notch grow with their square.
double accelerated(double v)
{
    if (v > 1)
        return v * v;
    // Squaring loses the sign, so it is put back: -3 gives -9, while 0.5 stays 0.5 and slow
    // scrolling remains fine.
    if (v < -1)
        return -v * v;
    return v;
}

} // namespace

// ---- Geometry helpers ----

double ImageView2::backingScale() const
{
    if (NSWindow* win = window())
        return win->backingScaleFactor();
    // Outside a window there is no NSWindow to ask, so Qt's pixel ratio for the widget is used.
    return devicePixelRatioF();
}

CGSize ImageView2::viewPixelSize() const
{
    const double s = backingScale();
    return CGSizeMake(bounds().size.width * s, bounds().size.height * s);
}

CGSize ImageView2::orientedImageSize() const
{
    const CGSize size = currentImageSize();
    const CGRect crop = currentCropRect();
    // A crop without area counts as no crop. A real crop keeps the size as it comes; otherwise an
    // orientation rotated from the file's swaps the sides, so 4000 by 3000 becomes 3000 by 4000.
    const bool cropped = crop.size.width > 0 && crop.size.height > 0;
    if (!cropped && m_editModel
        && orientationRotatedFromOrientation(m_editModel->tiffOrientation(), m_editModel->fileOrientation()))
        return swapSize(size);
    return size;
}

// Takes the tighter axis but at most 1, so a small image is not enlarged to fill the view. A 4000
// by 3000 image in a view of 1000 by 600 pixels gives min(1, 0.25, 0.2) = 0.2. An empty image
// gives 1, which avoids dividing by zero.
double ImageView2::_zoomToFitScaleFactor() const
{
    const CGSize size = orientedImageSize();
    if (size.width <= 0 || size.height <= 0)
        return 1;
    const CGSize view = viewPixelSize();
    return std::min({1.0, view.width / size.width, view.height / size.height});
}

// For an image larger than the view, keeps the view's edges inside the image. With 2000 scaled
// pixels behind a view 1000 wide, half is 500 and the centre is held between 0.25 and 0.75.
CGPoint ImageView2::_clampDisplayCenter(CGPoint p) const
{
    const CGSize s = scaleSize(orientedImageSize(), m_scale);
    const CGSize view = viewPixelSize();
    const auto clampAxis = [](double value, double extent, double half) {
        if (extent <= 0)
            return value;
        return std::min((extent - half) / extent, std::max(value, half / extent));
    };
    return CGPointMake(clampAxis(p.x, s.width, view.width / 2), clampAxis(p.y, s.height, view.height / 2));
}

// Finds the scaled image's pixel at the view's origin, adds the point in device pixels and divides
// by the scale. With a 4000 by 3000 image at 0.5, a 1000 by 800 view, backing scale 1 and the
// centre at 0.5, c is (500, 350), so view point (100, 50) is image pixel (1200, 800).
CGPoint ImageView2::_viewPointToImagePixel(CGPoint point) const
{
    CGSize s = scaleSize(currentImageSize(), m_scale);
    if (m_editModel && m_editModel->rotatedFromFile())
        s = swapSize(s);
    const CGSize view = viewPixelSize();
    const double bs = backingScale();
    const CGPoint c = CGPointMake(s.width * m_displayCenter.x - view.width / 2, s.height * m_displayCenter.y - view.height / 2);
    return CGPointMake((point.x * bs + c.x) / m_scale, (point.y * bs + c.y) / m_scale);
}

// ---- Zoom commands ----

bool ImageView2::canZoomIn() const
{
    return m_zoomToolsEnabled && ZoomSupport::canZoomInWithZoomToFitScaleFactor(_zoomToFitScaleFactor(), m_scale);
}

bool ImageView2::canZoomOut() const
{
    // The fitted size is the bottom of the range, so ZoomSupport is not asked there.
    if (!m_zoomToolsEnabled || m_zoomToFit)
        return false;
    return ZoomSupport::canZoomOutWithZoomToFitScaleFactor(_zoomToFitScaleFactor(), m_scale);
}

void ImageView2::doZoomIn()
{
    if (!m_zoomToolsEnabled)
        return;
    const double next = ZoomSupport::zoomInScaleFactorWithZoomToFitScaleFactor(_zoomToFitScaleFactor(), m_scale);
    // A step of 0.01 or less counts as no step. The cast gives the null a type, which selects the
    // overload that finds the zoom location itself.
    if (next - m_scale > 0.01)
        _doZoom(next, static_cast<const NSEvent*>(nullptr), true);
    invalidateImage();
}

void ImageView2::doZoomOut()
{
    if (!m_zoomToolsEnabled)
        return;
    const double next = ZoomSupport::zoomOutScaleFactorWithZoomToFitScaleFactor(_zoomToFitScaleFactor(), m_scale);
    // The image already rendered holds the pixels a smaller scale needs.
    if (next - m_scale < -0.01)
        _doZoom(next, static_cast<const NSEvent*>(nullptr), true);
}

void ImageView2::doZoomToFit(bool needsDisplay)
{
    if (m_zoomToolsEnabled)
        fitToView(needsDisplay);
}

// Does not look at m_zoomToolsEnabled, because layout needs it too. Clearing m_lastScale makes the
// next toggle from scale 1 go to the fitted size and not to an earlier magnification.
void ImageView2::fitToView(bool needsDisplay)
{
    m_lastScale = 0;
    _doZoom(_zoomToFitScaleFactor(), static_cast<const NSEvent*>(nullptr), needsDisplay);
}

void ImageView2::doZoomToActualSize(bool needsDisplay)
{
    if (!m_zoomToolsEnabled)
        return;
    _doZoom(zoomScaleFactorToUse(), static_cast<const NSEvent*>(nullptr), needsDisplay);
    invalidateImage();
}

// Toggles between actual size and the last magnification, and changes state while doing so: at 3
// it stores 3 in m_lastScale and returns 1, and the next call at 1 returns 3. If nothing above 1
// was stored, a call at 1 returns the fitted scale; a scale below 1 returns 1.
double ImageView2::zoomScaleFactorToUse()
{
    if (m_scale > 1) {
        m_lastScale = m_scale;
        return 1;
    }
    if (m_scale == 1)
        return m_lastScale > 1 ? m_lastScale : _zoomToFitScaleFactor();
    return 1;
}

void ImageView2::_doZoom(double scale, const NSEvent* event, bool needsDisplay)
{
    // The location is in window coordinates: the event's, else the pointer's present position,
    // else the middle of the view when there is no window.
    CGPoint location;
    if (event)
        location = cg(event->locationInWindow());
    else if (NSWindow* win = window())
        location = cg(win->mouseLocationOutsideOfEventStream());
    else
        location = cg(convertPointToView(NSMakePoint(bounds().size.width / 2, bounds().size.height / 2), nullptr));
    _doZoom(scale, location, needsDisplay);
}

// Changes the scale while keeping the image point under zoomLocation where it is on screen.
// zoomLocation is in window coordinates when the view has a window, and is used unconverted when
// it has none.
void ImageView2::_doZoom(double newScale, CGPoint zoomLocation, bool needsDisplay)
{
    // The old scale is saved because the centre is worked out from the geometry before the zoom.
    const double old = m_scale;
    const double fit = _zoomToFitScaleFactor();
    m_scale = newScale;
    // The flag follows from the scale, so any route that lands within 0.001 of the fitted scale
    // switches panning off and refitting on.
    m_zoomToFit = std::abs(newScale - fit) < 0.001;
    if (needsDisplay) {
        setNeedsLayout(true);
        doSetNeedsDisplay();
    }
    CGPoint center = m_displayCenter;
    if (m_zoomToFit) {
        center = CGPointMake(0.5, 0.5);
    } else {
        const CGPoint p = window() ? cg(convertPointFromView(ns(zoomLocation), nullptr)) : zoomLocation;
        const double bs = backingScale();
        const CGSize current = currentImageSize();
        const CGSize s = scaleSize(current, old);
        // d is the part of the view that the image covers. A location outside it has no image
        // point to hold, so the old centre is kept and just clamped.
        const CGRect d = centerRect1InsideRect2PreservingRect1AspectRatio(CGRectMakeWithSize(s), cg(bounds()));
        if (old > 0 && CGRectContainsPoint(d, p) && current.width > 0 && current.height > 0) {
            const CGPoint c = CGPointMake(m_displayCenter.x * s.width / bs, m_displayCenter.y * s.height / bs);
            // q is the image point under the pointer, in points of the old scaled image. With
            // backing scale 1, a 4000-pixel image at 0.5, a 1000-point view filled by d and the
            // centre at 0.5, c is 1000, and a pointer at 750 gives q = 1250.
            const CGPoint q = CGPointMake(p.x - d.origin.x + (c.x - d.size.width / 2),
                                          p.y - d.origin.y + (c.y - d.size.height / 2));
            const CGPoint off = subtractPoint(q, c);
            const double k = newScale / old;
            // The point moves to q * k, and taking off its old distance from the centre gives the
            // new centre. Going from 0.5 to 1 in that example, 1250 * 2 - 250 = 2250, which is
            // 0.5625 of 4000.
            const CGPoint pixels = CGPointMake((q.x * k - off.x) * bs, (q.y * k - off.y) * bs);
            center = CGPointMake(pixels.x / (current.width * newScale), pixels.y / (current.height * newScale));
        }
        center = _clampDisplayCenter(center);
    }
    m_displayCenter = center;
    // Posted on each call, even with needsDisplay false or an unchanged scale. The window is the
    // sender, so observers can tell editors apart.
    NSNotificationCenter::defaultCenter().postNotificationName(kZoomFactorChanged, static_cast<const void*>(window()),
                                                               {{QStringLiteral("scale"), newScale}});
}

void ImageView2::_animateZoom(double target, CGPoint zoomLocation, bool quickZoom)
{
    if (!m_imageAnimationLayer)
        return;
    m_imageAnimationLayer->setLocationInView(zoomLocation);
    // Animation is off while the layer takes its final scale, so this assignment does not animate
    // by itself. The explicit animation below covers the change, and the layer is already at the
    // target when it ends.
    m_imageAnimationLayer->setDoAnimate(false);
    m_imageAnimationLayer->setScaleFactor(target);
    m_imageAnimationLayer->setDoAnimate(true);
    CATransaction::begin();
    auto animation = CABasicAnimation::animationWithKeyPath(kScaleFactorKey);
    animation->setFromValue(m_scale);
    animation->setToValue(target);
    animation->setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut));
    animation->setDuration(quickZoom ? 0.3 : 0.6);
    // As delegate, this view gets the start and stop calls that keep m_animationRunning current.
    animation->setDelegate(this);
    m_imageAnimationLayer->addAnimation(animation, kScaleFactorKey);
    CATransaction::commit();
}

void ImageView2::animationDidStart(CAAnimation&)
{
    m_animationRunning = true;
}

void ImageView2::animationDidStop(CAAnimation&, bool)
{
    m_animationRunning = false;
}

// ---- Panning ----

void ImageView2::panBy(CGPoint pixelDelta)
{
    // An empty image rectangle would make the divisions below divide by zero.
    if (m_imageRect.size.width <= 0 || m_imageRect.size.height <= 0)
        return;
    // Turns device pixels into a fraction of the image: 100 pixels over a width of 4000 move the
    // centre by 0.025.
    const CGPoint moved = CGPointMake(m_displayCenter.x + pixelDelta.x / m_imageRect.size.width,
                                      m_displayCenter.y + pixelDelta.y / m_imageRect.size.height);
    m_displayCenter = _clampDisplayCenter(moved);
    doSetNeedsDisplay();
}

void ImageView2::mouseDown(NSEvent* event)
{
    if (!event)
        return;
    if (event->clickCount() == 2) {
        if (!m_zoomToolsEnabled)
            return;
        // Goes to 1 from any other scale, and from exactly 1 to the fitted scale. Unlike
        // doubleTapGesture, it does not return to an earlier magnification.
        const double target = m_scale == 1 ? _zoomToFitScaleFactor() : 1;
        _doZoom(target, event, true);
        invalidateImage();
        return;
    }
    const CGPoint p = cg(convertPointFromView(event->locationInWindow(), nullptr));
    if (CGRectContainsPoint(cg(bounds()), p) && m_pickerStarted) {
        handleMouseEventWhilePicking(p);
    } else if (CGRectContainsPoint(cg(bounds()), p)) {
        m_startDragPoint = p;
        m_dragDelta = CGPointZero;
    }
}

void ImageView2::mouseDragged(NSEvent* event)
{
    if (event && m_pickerStarted) {
        handleMouseEventWhilePicking(cg(convertPointFromView(event->locationInWindow(), nullptr)));
        return;
    }
    if (!event || m_zoomToFit)
        return;
    const CGPoint p = cg(convertPointFromView(event->locationInWindow(), nullptr));
    // The start point is left alone while the pointer is outside, so the first drag event back
    // inside pans by the whole distance since the last one inside.
    if (!CGRectContainsPoint(cg(bounds()), p))
        return;
    // Start minus current, because the centre must move against the pointer for the image to
    // follow it. Storing p next makes each event count just its own step.
    const CGPoint delta = subtractPoint(m_startDragPoint, p);
    m_startDragPoint = p;
    m_dragDelta = delta;
    panBy(scalePoint(delta, backingScale()));
}

void ImageView2::scrollWheel(NSEvent* event)
{
    if (!event)
        return;
    // A wheel counts in notches, a touchpad in points.
    const bool precise = event->hasPreciseScrollingDeltas();
    const double dx = precise ? event->scrollingDeltaX() : event->deltaX();
    const double dy = precise ? event->scrollingDeltaY() : event->deltaY();
    // A mouse has no pinch: Ctrl with the wheel zooms about the pointer, a notch (or 40 points
    // of a touchpad) by a quarter, between the fitted size and the pinch's largest scale.
    if (event->modifierFlags() & NSEventModifierFlagCommand) {
        if (!m_zoomToolsEnabled || dy == 0)
            return;
        const double fit = _zoomToFitScaleFactor();
        const double steps = precise ? dy / 40.0 : dy;
        // With a scale of 0.5, a touchpad delta of 80 is two steps, giving 0.5 * 1.5625 = 0.78125.
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires.
        const double next = std::clamp(m_scale * std::pow(1.25, steps), fit, std::max(fit, kMaximumScale));
        // At either limit the clamp returns the present scale, and nothing needs to be drawn
        // again.
        if (std::fabs(next - m_scale) < 1e-9)
            return;
        _doZoom(next, cg(event->locationInWindow()), true);
        invalidateImage();
        return;
    }
    if (m_zoomToFit)
        return;
    const double bs = backingScale();
    panBy(CGPointMake(accelerated(-dx * bs), accelerated(dy * bs)));
}

void ImageView2::mouseEntered(NSEvent*)
{
    updateCursor();
}

void ImageView2::mouseExited(NSEvent*)
{
    if (m_pickerStarted)
        restoreLastCursor();
    m_mouseInView = false;
}

bool ImageView2::gestureRecognizerShouldAttemptToRecognizeWithEvent(NSGestureRecognizer* recognizer, NSEvent*)
{
    // Mouse presses and drags are the view's own (double click, drag to pan); the click and
    // pan recognizers would act on them a second time.
    return recognizer == m_pinchGestureRecognizer.get();
}

void ImageView2::panGesture(NSGestureRecognizer* recognizer)
{
    auto* pan = dynamic_cast<NSPanGestureRecognizer*>(recognizer);
    if (!pan)
        return;
    switch (pan->state()) {
    case NSGestureRecognizerStateBegan:
        m_lastTranslation = CGPointZero;
        m_inTouchMode = true;
        return;
    case NSGestureRecognizerStateEnded:
        m_inTouchMode = false;
        invalidateImage();
        return;
    default:
        break;
    }
    if (m_zoomToFit || m_imageRect.size.width <= 0 || m_imageRect.size.height <= 0)
        return;
    // The recognizer reports the total movement since the gesture began, so the previous total is
    // subtracted to get this step.
    const NSPoint translation = pan->translationInView(this);
    const CGPoint t = CGPointMake(-translation.x, translation.y);
    const CGPoint delta = scalePoint(subtractPoint(t, m_lastTranslation), backingScale());
    CGPoint center = CGPointMake(m_displayCenter.x + delta.x / m_imageRect.size.width,
                                 m_displayCenter.y - delta.y / m_imageRect.size.height);
    const CGSize view = viewPixelSize();
    const CGSize shown = scaleSize(orientedImageSize(), m_scale);
    if (shown.width < view.width)
        center.x = 0.5;
    if (shown.height < view.height)
        center.y = 0.5;
    m_displayCenter = _clampDisplayCenter(center);
    m_lastTranslation = t;
    doSetNeedsDisplay();
}

void ImageView2::pinchGesture(NSGestureRecognizer* recognizer)
{
    auto* pinch = dynamic_cast<NSMagnificationGestureRecognizer*>(recognizer);
    if (!pinch || !m_zoomToolsEnabled)
        return;
    const double fit = _zoomToFitScaleFactor();
    switch (pinch->state()) {
    case NSGestureRecognizerStateBegan:
        m_initialScale = m_scale;
        m_inTouchMode = true;
        return;
    case NSGestureRecognizerStateEnded:
    case NSGestureRecognizerStateCancelled:
        m_inTouchMode = false;
        // A pinch may shrink the image a little below the fitted size; letting go animates it
        // back.
        if (fit > m_scale)
            _animateZoom(fit, CGPointZero, true);
        else if (m_scale > kMaximumScale)
            _animateZoom(kMaximumScale, m_pinchPoint, true);
        invalidateImage();
        return;
    default:
        break;
    }
    // Magnification counts from the start of the gesture, so it multiplies the scale saved then:
    // 0.5 with magnification 0.5 gives 0.75. The floor is three quarters of the fitted scale, so a
    // fit of 0.4 allows 0.3 until the fingers lift.
    const double next = std::min(kMaximumScale, std::max(0.75 * fit, (pinch->magnification() + 1) * m_initialScale));
    if (next == m_scale)
        return;
    m_pinchPoint = cg(pinch->locationInView(this));
    m_saveZoomLocation = m_pinchPoint;
    _doZoom(next, m_pinchPoint, true);
}

void ImageView2::doubleTapGesture(NSGestureRecognizer* recognizer)
{
    if (!recognizer || !m_zoomToolsEnabled)
        return;
    const CGPoint location = cg(recognizer->locationInView(nullptr));
    // Called first for its side effect: above 1 it stores the magnification that a later double
    // tap returns to. Between the fitted size and 1 the answer is then replaced by the fitted
    // scale.
    double target = zoomScaleFactorToUse();
    if (!m_zoomToFit && m_scale < 1)
        target = _zoomToFitScaleFactor();
    _doZoom(target, location, true);
    invalidateImage();
}

// ---- Size and layout ----

void ImageView2::setFrame(const NSRect& frame)
{
    const NSSize old = this->frame().size;
    NSView::setFrame(frame);
    // A plain move keeps the scale valid, so just a new size asks for layout; the Metal layer
    // follows the frame in both cases.
    if (!(old == frame.size))
        setNeedsLayout(true);
    if (m_metalLayer)
        m_metalLayer->updateLayerFrame(*this);
}

void ImageView2::setFrameSize(const NSSize& size)
{
    NSView::setFrameSize(size);
}

void ImageView2::layout()
{
    NSView::layout();
    // Re-fitting marks the view for layout again: only a changed fit scale zooms.
    if (m_zoomToFit && std::abs(m_scale - _zoomToFitScaleFactor()) > 0.001)
        fitToView(true);
    else
        doSetNeedsDisplay();
}

void ImageView2::viewDidEndLiveResize()
{
    NSView::viewDidEndLiveResize();
    invalidateImage();
    // The view's size is part of the clamp, so a centre that was valid before the resize may now
    // lie out of range.
    m_displayCenter = _clampDisplayCenter(m_displayCenter);
    doSetNeedsDisplay();
}
