/*
 * Builds the view tree on QWidget: each view keeps a frame in its superview's points, with y going
 * up unless the superview is flipped, and derives whole-pixel widget geometry from it. setFrame()
 * pushes the frame to Qt through applyQtGeometry(), while resizeEvent() and moveEvent() take
 * changes made by Qt back through adoptQtGeometry(). Qt's parent links are the tree, so
 * conversions, scale, appearance and the responder chain walk up them, and layout and notices walk
 * down through subviews(). Qt input is translated into an NSEvent and normally given to the
 * window, or handled by the view itself when there is none.
 */
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSViewInteraction.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSLayoutConstraint.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSViewController.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/graphics/NSAppearance.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

LM_DEFINE_NOTIFICATION(NSView, NSViewFrameDidChangeNotification);
LM_DEFINE_NOTIFICATION(NSView, NSViewBoundsDidChangeNotification);

namespace {
// The provider is built on first use, so setting it does not depend on the order in which files
// initialize their statics.
NSView::AppearanceProvider& appearanceProvider()
{
    static NSView::AppearanceProvider provider;
    return provider;
}
} // namespace

void NSView::registerActions(NSActionTable&) {}

NSView::NSView(const NSRect& frame) : QWidget(nullptr), m_frame(frame)
{
    // There is no parent yet, so the superview height counts as 0 and the position is provisional.
    // addSubview() works it out again against the real superview.
    applyQtGeometry();
}

NSView::~NSView()
{
    // Constraints are shared and may outlive the view, so they must drop their pointer to it. All
    // of this runs while the QWidget part is still whole, which is why superview() and window()
    // can still be used.
    for (const auto& constraint : std::as_const(m_constraints))
        constraint->setHolder(nullptr);
    // Constraints up the tree that name this view must not reach it any more.
    for (NSView* ancestor = superview(); ancestor; ancestor = ancestor->superview())
        for (const auto& constraint : std::as_const(ancestor->m_constraints))
            constraint->forgetView(this);
    if (NSWindow* w = window())
        if (w->firstResponder() == this)
            w->makeFirstResponder(nullptr);
    // A controller outliving its view (a window torn down under it) must not reach it.
    if (m_viewController && m_viewController->isViewLoaded() && m_viewController->view() == this)
        m_viewController->setView(nullptr);
}

// Geometry -------------------------------------------------------------------------------------

QRect NSView::qtRectForFrame(const NSRect& frame, double height, bool flipped)
{
    // Round the edges, not the origin and size, so adjacent frames stay adjacent.
    const double left = std::round(frame.origin.x);
    // Two frames spanning 0 to 10.5 and 10.5 to 21 both round the shared edge to 11, so their
    // widgets meet without a gap or overlap.
    const double right = std::round(frame.origin.x + frame.size.width);
    double top, bottom;
    if (flipped) {
        top = std::round(frame.origin.y);
        bottom = std::round(frame.origin.y + frame.size.height);
    } else {
        // Qt counts y down from the top. In a superview 100 high, a frame at y 10 with height 20
        // gets its top at 70 and its bottom at 90.
        top = std::round(height - (frame.origin.y + frame.size.height));
        bottom = std::round(height - frame.origin.y);
    }
    return QRect(int(left), int(top), int(std::max(0.0, right - left)), int(std::max(0.0, bottom - top)));
}

NSRect NSView::frameForQtRect(const QRect& rect, double height, bool flipped)
{
    // Undoes the mirroring in qtRectForFrame(): top 70 and height 20 in a height of 100 give y 10
    // again. It adds y and height because QRect::bottom() is one pixel short of the real edge.
    const double y = flipped ? rect.y() : height - (double(rect.y()) + rect.height());
    return NSMakeRect(rect.x(), y, rect.width(), rect.height());
}

NSView* NSView::superview() const
{
    // Only a view parent is a superview; the content view's parent is the window's host.
    return dynamic_cast<NSView*>(parentWidget());
}

double NSView::superviewHeight() const
{
    // A superview's frame is used rather than its widget height, because the frame is in unscaled
    // points and keeps its fractions.
    if (const NSView* super = superview())
        return super->m_frame.size.height;
    const QWidget* parent = parentWidget();
    return parent ? parent->height() : 0;
}

bool NSView::superviewFlipped() const
{
    const NSView* super = superview();
    return super && super->isFlipped();
}

QRect NSView::qtRectInSuperview() const
{
    // The frame is in the superview's points; the superview's widget shows them at its
    // effective scale, and this view's own scale enlarges its size on top.
    const NSView* super = superview();
    const double outer = super ? super->effectiveContentScale() : 1;
    const double inner = outer * m_contentScale;
    // With a superview scale of 2 and an own scale of 1.5, a frame at x 10 that is 100 wide lands
    // at pixel 20 and is 300 wide. The origin ignores the view's own scale, since it is a place in
    // the superview.
    const NSRect scaled{{m_frame.origin.x * outer, m_frame.origin.y * outer},
                        {m_frame.size.width * inner, m_frame.size.height * inner}};
    return qtRectForFrame(scaled, superviewHeight() * outer, superviewFlipped());
}

double NSView::effectiveContentScale() const
{
    double scale = 1;
    for (const NSView* v = this; v; v = v->superview())
        scale *= v->m_contentScale;
    return scale;
}

void NSView::setContentScale(double scale)
{
    // Written as a negation so that NaN is turned away along with zero and negative scales.
    if (!(scale > 0) || scale == m_contentScale)
        return;
    m_contentScale = scale;
    contentScaleChanged();
}

void NSView::contentScaleChanged()
{
    applyQtGeometry();
    m_layerContentsStale = true;
    syncLayerGeometry();
    update();
    // The effective scale is a product over all ancestors, so every descendant has to place its
    // widget and refresh its layer again too.
    for (NSView* sub : subviews())
        sub->contentScaleChanged();
}

QRect NSView::widgetRectForRect(const NSRect& rect) const
{
    const double s = effectiveContentScale();
    const NSRect scaled{{rect.origin.x * s, rect.origin.y * s}, {rect.size.width * s, rect.size.height * s}};
    // The result lies inside this widget, so the mirroring uses the view's own height and
    // orientation, not the superview's.
    return qtRectForFrame(scaled, m_frame.size.height * s, isFlipped());
}

NSRect NSView::rectForWidgetRect(const QRect& rect) const
{
    const double s = effectiveContentScale();
    const double h = m_frame.size.height;
    // The inverse of widgetRectForRect(), except that nothing is rounded: at scale 2 a pixel
    // rectangle 5 wide is 2.5 points wide.
    const double y = isFlipped() ? rect.y() / s : h - (double(rect.y()) + rect.height()) / s;
    return NSMakeRect(rect.x() / s, y, rect.width() / s, rect.height() / s);
}

NSPoint NSView::pointForWidgetPosition(const QPointF& position) const
{
    const double s = effectiveContentScale();
    const double y = position.y() / s;
    return {position.x() / s, isFlipped() ? y : m_frame.size.height - y};
}

void NSView::applyQtGeometry()
{
    const QRect rect = qtRectInSuperview();
    if (rect == geometry())
        return;
    // setGeometry() can deliver the resize and move events before it returns, and these call
    // adoptQtGeometry(). The flag makes that call do nothing, so the rounded pixels don't
    // overwrite the exact frame.
    m_applyingGeometry = true;
    setGeometry(rect);
    m_applyingGeometry = false;
}

void NSView::adoptQtGeometry()
{
    // Someone moved the widget through Qt (a layout, the window's host): take the new
    // geometry as the frame, unless it is just the rounding of the current one.
    if (m_applyingGeometry)
        return;
    // A frame 10.4 wide shows as a 10 pixel widget. Reading that back would lose the 0.4, so equal
    // pixels leave the frame untouched.
    if (geometry() == qtRectInSuperview())
        return;
    const NSView* super = superview();
    const double outer = super ? super->effectiveContentScale() : 1;
    const double inner = outer * m_contentScale;
    const NSRect scaled = frameForQtRect(geometry(), superviewHeight() * outer, superviewFlipped());
    // Takes the scales out in the way qtRectInSuperview() put them in: the origin is divided by
    // the outer scale, the size by the outer scale times the view's own.
    setFrame({{scaled.origin.x / outer, scaled.origin.y / outer},
              {scaled.size.width / inner, scaled.size.height / inner}});
}

void NSView::setFrame(const NSRect& frame)
{
    const NSSize oldSize = m_frame.size;
    const bool moved = !(frame == m_frame);
    // The new frame must be stored before the subviews are visited, because they read their
    // superview's size from it. The old size is kept aside for the autoresizing.
    m_frame = frame;
    applyQtGeometry();
    if (!(oldSize == frame.size)) {
        if (m_autoresizesSubviews)
            resizeSubviewsWithOldSize(oldSize);
        // Unflipped subviews hang from the bottom edge: a new height moves their widgets.
        for (NSView* sub : subviews())
            sub->applyQtGeometry();
        if (!m_constraints.isEmpty()) {
            // Constraints are solved at once, so the subviews are in place when setFrame()
            // returns, unless this view is already in the middle of a layout.
            m_needsLayout = true;
            layoutSubtreeIfNeeded();
        }
        // A controller's view also asks for a later pass, so the controller hears of the layout
        // even when the view has no constraints.
        if (window() && m_viewController)
            setNeedsLayout(true);
        syncLayerGeometry();
    }
    // Posted last, when the subviews have already followed. Setting an equal frame posts nothing.
    if (moved && m_postsFrameChanges)
        NSNotificationCenter::defaultCenter().postNotificationName(NSViewFrameDidChangeNotification, this);
}

void NSView::setFrameOrigin(const NSPoint& origin) { setFrame({origin, m_frame.size}); }

void NSView::setFrameSize(const NSSize& size) { setFrame({m_frame.origin, size}); }

void NSView::resizeSubviewsWithOldSize(const NSSize& oldSize)
{
    for (NSView* sub : subviews())
        sub->resizeWithOldSuperviewSize(oldSize);
}

namespace {

// Spreads a change of the superview's extent evenly over the flexible parts of one axis.
void resizeAxis(double& origin, double& extent, double oldSuper, double newSuper, bool minFlexible,
                bool sizeFlexible, bool maxFlexible)
{
    const double delta = newSuper - oldSuper;
    // If the superview grows from 200 to 260 and both the near margin and the size are flexible,
    // each takes 30. A flexible far margin takes its share too, but needs no line of its own: it
    // is simply the space left over.
    const int parts = int(minFlexible) + int(sizeFlexible) + int(maxFlexible);
    if (delta == 0 || parts == 0)
        return;
    const double share = delta / parts;
    if (minFlexible)
        origin += share;
    // A shrinking superview can bring the extent down to zero but not below it.
    if (sizeFlexible)
        extent = std::max(0.0, extent + share);
}

} // namespace

void NSView::resizeWithOldSuperviewSize(const NSSize& oldSize)
{
    const NSView* super = superview();
    if (!super || m_autoresizingMask == NSViewNotSizable)
        return;
    // Both axes are worked out on a copy, so setFrame() runs once, and only if something changed.
    NSRect frame = m_frame;
    const NSSize newSize = super->m_frame.size;
    const unsigned mask = m_autoresizingMask;
    resizeAxis(frame.origin.x, frame.size.width, oldSize.width, newSize.width, mask & NSViewMinXMargin,
               mask & NSViewWidthSizable, mask & NSViewMaxXMargin);
    resizeAxis(frame.origin.y, frame.size.height, oldSize.height, newSize.height, mask & NSViewMinYMargin,
               mask & NSViewHeightSizable, mask & NSViewMaxYMargin);
    if (!(frame == m_frame))
        setFrame(frame);
}

// Tree --------------------------------------------------------------------------------------------

QList<NSView*> NSView::subviews() const
{
    // The list is a copy in Qt's child order, which raise() and stackUnder() keep from back to
    // front. hitTest() depends on that order. Children that are windows of their own are left out.
    QList<NSView*> result;
    for (QObject* child : children()) {
        auto* view = dynamic_cast<NSView*>(child);
        if (view && !view->isWindow())
            result.append(view);
    }
    return result;
}

void NSView::addSubview(NSView* view) { addSubview(view, NSWindowAbove, nullptr); }

void NSView::addSubview(NSView* view, NSWindowOrderingMode place, NSView* relativeTo)
{
    // Adding a view to itself or to one of its own descendants would make a cycle in the tree, so
    // it is ignored, as null is.
    if (!view || view == this || isDescendantOf(view))
        return;
    NSWindow* oldWindow = view->window();
    NSWindow* newWindow = window();
    if (oldWindow != newWindow)
        view->viewWillMoveToWindow(newWindow);
    view->viewWillMoveToSuperview(this);
    const double oldScale = view->effectiveContentScale();
    // Qt hides a widget while giving it a new parent, and that arrives in setVisible(). The flag
    // keeps it from being recorded as the view's own hidden state.
    view->m_reparenting = true;
    view->setParent(this);
    view->m_reparenting = false;
    const QList<NSView*> siblings = subviews();
    if (relativeTo && relativeTo->superview() == this && relativeTo != view) {
        if (place == NSWindowBelow) {
            view->stackUnder(relativeTo);
        } else {
            // Qt stacks under a widget only: go under the one above the reference.
            const qsizetype at = siblings.indexOf(relativeTo);
            // With siblings A, B and C, placing a view above A means stacking it under B. If
            // nothing is above the reference, the view goes to the front.
            NSView* above = nullptr;
            for (qsizetype i = at + 1; i < siblings.size(); ++i)
                if (siblings[i] != view) {
                    above = siblings[i];
                    break;
                }
            if (above)
                view->stackUnder(above);
            else
                view->raise();
        }
    } else if (place == NSWindowBelow) {
        // Below without a usable reference means behind everything, so the view goes under the
        // first sibling other than itself.
        for (NSView* sibling : siblings)
            if (sibling != view) {
                view->stackUnder(sibling);
                break;
            }
    } else {
        view->raise();
    }
    if (view->effectiveContentScale() != oldScale)
        view->contentScaleChanged(); // into or out of a magnified document
    else
        view->applyQtGeometry();
    // Qt leaves a widget hidden after the change of parent, so it is shown again unless the view
    // was hidden on purpose. Calling QWidget's version leaves m_hidden as it is.
    if (!view->m_hidden)
        view->QWidget::setVisible(true);
    view->viewDidMoveToSuperview();
    if (oldWindow != newWindow)
        view->notifyWindowChange(oldWindow, newWindow);
    if (!m_constraints.isEmpty())
        setNeedsLayout(true);
}

void NSView::removeFromSuperview()
{
    // A content view has a parent widget but no superview, and can be removed as well. The view is
    // not deleted: with no Qt parent left, its lifetime is up to the caller.
    NSView* super = superview();
    if (!super && !parentWidget())
        return;
    NSWindow* oldWindow = window();
    if (oldWindow)
        viewWillMoveToWindow(nullptr);
    viewWillMoveToSuperview(nullptr);
    if (oldWindow) {
        // The first responder is given up while the parent links still stand, if it is this view
        // or lies anywhere below it. Otherwise keys would keep going to a view that has left the
        // window.
        NSResponder* first = oldWindow->firstResponder();
        auto* firstView = dynamic_cast<NSView*>(first);
        if (firstView && (firstView == this || firstView->isDescendantOf(this)))
            oldWindow->makeFirstResponder(nullptr);
    }
    m_reparenting = true;
    setParent(nullptr);
    m_reparenting = false;
    viewDidMoveToSuperview();
    if (oldWindow)
        notifyWindowChange(oldWindow, nullptr);
}

bool NSView::isDescendantOf(const NSView* view) const
{
    // A view counts as its own descendant. A null argument matches nothing.
    for (const NSView* v = this; v; v = v->superview())
        if (v == view)
            return true;
    return false;
}

NSWindow* NSView::window() const
{
    if (auto* top = dynamic_cast<NSWindow*>(QWidget::window()))
        return top;
    // A window embedded in another program's window (the editing host's) is still ours.
    for (QWidget* above = parentWidget(); above; above = above->parentWidget())
        if (auto* embedded = dynamic_cast<NSWindow*>(above))
            return embedded;
    return nullptr;
}

void NSView::notifyWindowChange(NSWindow* oldWindow, NSWindow* newWindow)
{
    if (oldWindow == newWindow)
        return;
    // The caller has already sent this view its will-move notice. For each subview both notices
    // are sent from here, so a parent hears of the new window before its children do.
    viewDidMoveToWindow();
    for (NSView* sub : subviews()) {
        sub->viewWillMoveToWindow(newWindow);
        sub->notifyWindowChange(oldWindow, newWindow);
    }
}

void NSView::viewWillMoveToWindow(NSWindow*) {}
void NSView::viewDidMoveToWindow() {}
void NSView::viewWillMoveToSuperview(NSView*) {}
void NSView::viewDidMoveToSuperview() {}

// Conversions ---------------------------------------------------------------------------------------

NSPoint NSView::toBase(const NSPoint& point) const
{
    NSPoint p = point;
    for (const NSView* v = this; v; v = v->superview()) {
        // Mirrors y only where a view and its superview differ in orientation. In a flipped view
        // 50 high at y 20 of an unflipped superview, y 5 becomes 45 and then 65. Above the topmost
        // view the space counts as unflipped.
        const bool sameOrientation = v->isFlipped() == v->superviewFlipped();
        const double s = v->m_contentScale;
        const double y = sameOrientation ? p.y : v->m_frame.size.height - p.y;
        p = {v->m_frame.origin.x + p.x * s, v->m_frame.origin.y + y * s};
    }
    return p;
}

NSPoint NSView::fromBase(const NSPoint& point) const
{
    const NSView* super = superview();
    // Recursion reaches the topmost view first and then undoes toBase() one level at a time on the
    // way back down.
    const NSPoint p = super ? super->fromBase(point) : point;
    const double dy = (p.y - m_frame.origin.y) / m_contentScale;
    const bool sameOrientation = isFlipped() == superviewFlipped();
    return {(p.x - m_frame.origin.x) / m_contentScale, sameOrientation ? dy : m_frame.size.height - dy};
}

NSPoint NSView::convertPointToView(const NSPoint& point, const NSView* view) const
{
    // Every conversion goes through the space around the topmost view, so the two views must share
    // a root for the result to mean anything. A null view stands for that space itself.
    const NSPoint base = toBase(point);
    return view ? view->fromBase(base) : base;
}

NSPoint NSView::convertPointFromView(const NSPoint& point, const NSView* view) const
{
    const NSPoint base = view ? view->toBase(point) : point;
    return fromBase(base);
}

namespace {
NSRect rectFromCorners(const NSPoint& a, const NSPoint& b)
{
    // Changing orientation swaps top and bottom: y 10 to 30 in a view 100 high becomes 90 to 70.
    // Sorting the corners turns that into origin 70 and height 20 instead of a negative height.
    return NSMakeRect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(a.x - b.x), std::fabs(a.y - b.y));
}
} // namespace

NSRect NSView::convertRectToView(const NSRect& rect, const NSView* view) const
{
    const NSPoint far{rect.origin.x + rect.size.width, rect.origin.y + rect.size.height};
    return rectFromCorners(convertPointToView(rect.origin, view), convertPointToView(far, view));
}

NSRect NSView::convertRectFromView(const NSRect& rect, const NSView* view) const
{
    const NSPoint far{rect.origin.x + rect.size.width, rect.origin.y + rect.size.height};
    return rectFromCorners(convertPointFromView(rect.origin, view), convertPointFromView(far, view));
}

bool NSView::mouseInRect(const NSPoint& point, const NSRect& rect) const
{
    // Flipped views include the top edge, unflipped ones the bottom edge.
    const bool inX = point.x >= rect.origin.x && point.x < rect.origin.x + rect.size.width;
    // One edge is left out in either orientation, so a point on the line between two adjacent
    // rectangles belongs to just one of them.
    const bool inY = isFlipped() ? point.y >= rect.origin.y && point.y < rect.origin.y + rect.size.height
                                 : point.y > rect.origin.y && point.y <= rect.origin.y + rect.size.height;
    return inX && inY;
}

NSView* NSView::hitTest(const NSPoint& point)
{
    // The point is in the superview's coordinates. A hidden view hides its whole subtree from the
    // search.
    if (isHidden())
        return nullptr;
    const double s = m_contentScale;
    // The frame's size is in the view's own points, so it is scaled to compare with a point in the
    // superview. A subview reaching outside its parent cannot be hit there, because the parent
    // already turns the point away.
    const bool inX = point.x >= m_frame.origin.x && point.x < m_frame.origin.x + m_frame.size.width * s;
    const bool inY = point.y >= m_frame.origin.y && point.y < m_frame.origin.y + m_frame.size.height * s;
    if (!inX || !inY)
        return nullptr;
    const double dy = (point.y - m_frame.origin.y) / s;
    const NSPoint local{(point.x - m_frame.origin.x) / s,
                        isFlipped() == superviewFlipped() ? dy : m_frame.size.height - dy};
    const QList<NSView*> subs = subviews();
    // Goes from front to back, so where siblings overlap the topmost one wins, and the deepest
    // view under the point is returned.
    for (auto it = subs.crbegin(); it != subs.crend(); ++it)
        if (NSView* hit = (*it)->hitTest(local))
            return hit;
    return this;
}

bool NSView::acceptsFirstMouse(NSEvent*) const { return false; }

// Drawing ---------------------------------------------------------------------------------------------

void NSView::drawRect(const NSRect&) {}

namespace {

// A hosted layer drawn by a widget of its own (an OpenGL layer) draws again when its view is
// asked to, whichever widget presents it: one that keeps its last frame would otherwise not
// run the layer's draw, and what the view's owner draws with it (a tool's marker) would lag.
void redisplayHostedWidgetLayer(bool hosting, const CALayerPtr& layer)
{
    if (hosting && layer && layer->widgetContent())
        layer->setNeedsDisplay();
}

/// The same for a part of the view, `rect` given in the layer's space.
void redisplayHostedWidgetLayerInRect(bool hosting, const CALayerPtr& layer, CGRect rect)
{
    if (hosting && layer && layer->widgetContent())
        layer->setNeedsDisplayInRect(rect);
}

} // namespace

void NSView::setNeedsDisplay(bool needsDisplay)
{
    // Passing false does not cancel a redraw that was already asked for.
    if (!needsDisplay)
        return;
    m_layerContentsStale = true;
    redisplayHostedWidgetLayer(m_layerHosting, m_layer);
    update();
}

void NSView::setNeedsDisplayInRect(const NSRect& rect)
{
    m_layerContentsStale = true;
    // The hosted layer fills the bounds, y up.
    const double y = isFlipped() ? m_frame.size.height - rect.origin.y - rect.size.height : rect.origin.y;
    redisplayHostedWidgetLayerInRect(m_layerHosting, m_layer, CGRectMake(rect.origin.x, y, rect.size.width, rect.size.height));
    // The extra pixel on each side covers edges that rounding to whole pixels would leave out.
    update(widgetRectForRect(rect).adjusted(-1, -1, 1, 1));
}

void NSView::display() { repaint(); }

void NSView::paintEvent(QPaintEvent* event)
{
    // A view with a layer is painted through its layer tree and does not reach the drawRect() call
    // below.
    if (m_layer) {
        paintLayerTree(event);
        return;
    }
    const QRect dirty = event->rect();
    const NSRect dirtyRect = rectForWidgetRect(dirty);
    const double scale = effectiveContentScale();
    // Drawn at the pixels it covers, so a magnified view stays sharp.
    NSGraphicsContext context(m_frame.size.width, m_frame.size.height, devicePixelRatioF() * scale, isFlipped());
    // The context lives on this stack frame, so it is current only during drawRect() and must be
    // cleared before the function returns.
    NSGraphicsContext::setCurrentContext(&context);
    drawRect(dirtyRect);
    NSGraphicsContext::setCurrentContext(nullptr);
    // The drawing goes to an image first. The painter is opened only if something was drawn, and
    // copies no more than the dirty part.
    if (context.hasDrawn()) {
        QPainter painter(this);
        painter.setClipRect(dirty);
        painter.drawImage(QRectF(0, 0, m_frame.size.width * scale, m_frame.size.height * scale), context.image());
    }
}

void NSView::setAlphaValue(double alpha)
{
    m_alphaValue = std::clamp(alpha, 0.0, 1.0);
    // Qt composites a widget and its children translucently only through an effect.
    if (m_alphaValue >= 1.0) {
        // An opaque view needs no effect, and removing it spares the detour through an offscreen
        // image. Qt deletes the old effect when it is replaced or cleared.
        setGraphicsEffect(nullptr);
    } else {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(effect);
        }
        effect->setOpacity(m_alphaValue);
    }
    update();
}

void NSView::setHidden(bool hidden)
{
    // The state is kept even without a parent, and addSubview() applies it later. Showing a widget
    // that has no parent would open it as a window.
    m_hidden = hidden;
    if (parentWidget())
        QWidget::setVisible(!hidden);
}

void NSView::setVisible(bool visible)
{
    // A view outside any superview may be shown on its own (a grab, a test) without
    // counting as unhidden; inside one, Qt's show and hide are setHidden:.
    if (parentWidget() && !m_reparenting)
        m_hidden = !visible;
    QWidget::setVisible(visible);
}

bool NSView::isHiddenOrHasHiddenAncestor() const
{
    for (const NSView* v = this; v; v = v->superview())
        if (v->isHidden())
            return true;
    return false;
}

// Layout ------------------------------------------------------------------------------------------------

void NSView::setNeedsLayout(bool needsLayout)
{
    m_needsLayout = needsLayout;
    // Requests made before the timer fires share one pass. Clearing the need does not stop the
    // timer; it then finds nothing to do for this view but still visits the subviews.
    if (!needsLayout || m_layoutScheduled)
        return;
    m_layoutScheduled = true;
    // A zero delay runs the layout once control is back in the event loop. Passing the view as
    // context makes Qt drop the call if the view is destroyed first.
    QTimer::singleShot(0, this, [this] {
        m_layoutScheduled = false;
        layoutSubtreeIfNeeded();
    });
}

void NSView::layout() { NSLayoutConstraint::applyConstraints(m_constraints); }

void NSView::layoutSubtreeIfNeeded()
{
    if (m_needsLayout && !m_inLayout) {
        // Cleared before the work starts, so a request made during layout survives it. The second
        // flag stops re-entry, which happens when layout() changes this view's own frame and
        // setFrame() asks for a layout.
        m_needsLayout = false;
        m_inLayout = true;
        if (m_viewController)
            m_viewController->viewWillLayout();
        layout();
        if (m_viewController)
            m_viewController->viewDidLayout();
        m_inLayout = false;
    }
    // Subviews come after their superview has placed them, and are visited even if the superview
    // itself needed nothing.
    for (NSView* sub : subviews())
        sub->layoutSubtreeIfNeeded();
}

void NSView::addConstraint(std::shared_ptr<NSLayoutConstraint> constraint)
{
    if (!constraint || m_constraints.contains(constraint))
        return;
    // A constraint has one holder at a time, so it leaves its old view first. The parameter is a
    // copy of the shared pointer, which keeps the constraint alive during the move.
    if (NSView* old = constraint->holder(); old && old != this)
        old->removeConstraint(constraint);
    constraint->setHolder(this);
    m_constraints.append(std::move(constraint));
    m_needsLayout = true;
    layoutSubtreeIfNeeded();
}

void NSView::addConstraints(const QList<std::shared_ptr<NSLayoutConstraint>>& constraints)
{
    // Each addition lays out at once, so the passes before the last one see only part of the list.
    for (const auto& constraint : constraints)
        addConstraint(constraint);
}

void NSView::removeConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint)
{
    // Only a constraint held here is released. No layout is requested, so the frames stay where
    // the last pass put them.
    if (m_constraints.removeOne(constraint))
        constraint->setHolder(nullptr);
}

bool NSView::inLiveResize() const
{
    const NSWindow* w = window();
    return w && w->inLiveResize();
}

void NSView::viewWillStartLiveResize() {}
void NSView::viewDidEndLiveResize() {}

void NSView::notifyLiveResize(bool starting)
{
    if (starting)
        viewWillStartLiveResize();
    else
        viewDidEndLiveResize();
    for (NSView* sub : subviews())
        sub->notifyLiveResize(starting);
}

// Key view loop ---------------------------------------------------------------------------------------------

void NSView::setNextKeyView(NSView* view)
{
    // The old neighbour's back link is cleared only if it still points here, since another view
    // may have become its predecessor. Passing null ends the chain at this view.
    if (m_nextKeyView && m_nextKeyView->m_previousKeyView == this)
        m_nextKeyView->m_previousKeyView = nullptr;
    m_nextKeyView = view;
    if (view)
        view->m_previousKeyView = this;
}

namespace {
template <typename Step> NSView* validKeyView(const NSView* start, Step step)
{
    // At most once round the loop.
    int guard = 0;
    // Coming back to the start ends a closed loop, and the start itself is never returned. The
    // counter ends chains that circle without it, such as A to B to C and back to B.
    for (NSView* v = step(start); v && v != start && guard < 1000; v = step(v), ++guard)
        if (v->acceptsFirstResponder() && !v->isHiddenOrHasHiddenAncestor() && v->isEnabled())
            return v;
    return nullptr;
}
} // namespace

NSView* NSView::nextValidKeyView() const
{
    return validKeyView(this, [](const NSView* v) { return v->nextKeyView(); });
}

NSView* NSView::previousValidKeyView() const
{
    return validKeyView(this, [](const NSView* v) { return v->previousKeyView(); });
}

// Appearance ------------------------------------------------------------------------------------------------

void NSView::setAppearance(std::shared_ptr<const NSAppearance> appearance)
{
    // A null appearance makes the view inherit again.
    m_appearance = std::move(appearance);
    notifyAppearanceChanged();
}

std::shared_ptr<const NSAppearance> NSView::effectiveAppearance() const
{
    // The nearest view with an appearance of its own decides. Only if there is none up to the top
    // is the provider asked, or the application when no provider is set.
    for (const NSView* v = this; v; v = v->superview())
        if (v->m_appearance)
            return v->m_appearance;
    const AppearanceProvider& provider = appearanceProvider();
    return provider ? provider() : NSAppearance::effectiveApplicationAppearance();
}

void NSView::setDefaultAppearanceProvider(AppearanceProvider provider) { appearanceProvider() = std::move(provider); }

void NSView::viewDidChangeEffectiveAppearance() {}

void NSView::notifyAppearanceChanged()
{
    viewDidChangeEffectiveAppearance();
    // A subview with its own appearance shields its whole subtree, because nothing it inherits has
    // changed.
    for (NSView* sub : subviews())
        if (!sub->m_appearance)
            sub->notifyAppearanceChanged();
}

// Responder chain -------------------------------------------------------------------------------------------

NSResponder* NSView::nextResponder() const
{
    // The controller comes before an explicitly set responder, and that before the superview. At
    // the top only the window's content view leads on to the window; for another topmost view the
    // chain ends here.
    if (m_viewController)
        return m_viewController;
    if (NSResponder* explicitNext = NSResponder::nextResponder())
        return explicitNext;
    if (NSView* super = superview())
        return super;
    NSWindow* w = window();
    return w && w->contentView() == this ? w : nullptr;
}

bool NSView::becomeFirstResponder()
{
    // Taking Qt's focus triggers focusInEvent(), which asks the window for first responder and may
    // lead back here. The test ends that round.
    if (!hasFocus())
        setFocus(Qt::OtherFocusReason);
    return true;
}

NSUndoManager* NSView::undoManager() const
{
    if (NSWindow* w = window())
        return w->undoManager();
    return NSResponder::undoManager();
}

std::shared_ptr<NSMenu> NSView::menuForEvent(NSEvent*) { return m_menu; }

bool NSView::performKeyEquivalent(NSEvent* event)
{
    // Searched depth first in child order, and the first view that takes the key ends the search.
    // Hidden subviews are passed over with everything below them.
    for (NSView* sub : subviews())
        if (!sub->isHidden() && sub->performKeyEquivalent(event))
            return true;
    return false;
}

void NSView::rightMouseDown(NSEvent* event)
{
    if (std::shared_ptr<NSMenu> contextual = menuForEvent(event)) {
        NSMenu::popUpContextMenu(contextual, event, this);
        return;
    }
    NSResponder::rightMouseDown(event);
}

// Qt events --------------------------------------------------------------------------------------------------

bool NSView::forwardToWindow(QEvent* qtEvent)
{
    NSWindow* w = window();
    NSEvent event;
    // The only case that returns false: an event with no NSEvent counterpart is left unaccepted,
    // except for keys, which their handlers accept anyway.
    if (!NSEvent::fromQt(qtEvent, this, w, &event))
        return false;
    // Views of the window's frame outside its content (the toolbar row) take their own
    // mouse events, unless a sheet or modal window blocks the window.
    const bool mouse = qtEvent->type() == QEvent::MouseButtonPress || qtEvent->type() == QEvent::MouseButtonRelease
        || qtEvent->type() == QEvent::MouseButtonDblClick || qtEvent->type() == QEvent::MouseMove;
    NSView* content = w ? w->contentView() : nullptr;
    if (w && mouse && content && this != content && !isDescendantOf(content)) {
        NSApplication* app = NSApplication::sharedApplication();
        // Reporting the event as handled swallows the click, so Qt does not offer it to the
        // widgets behind.
        if (w->attachedSheet() || w->ignoresMouseEvents() || (app && app->modalWindow() && app->modalWindow() != w))
            return true;
        // These views bypass the window's sendEvent(), so making the window key on a click has to
        // be done here.
        if (event.type() == NSEventTypeLeftMouseDown && !w->isKeyWindow() && w->canBecomeKeyWindow())
            w->makeKeyWindow();
        // Clearing the window sends the event on to the switch below, which delivers it straight
        // to this view.
        w = nullptr;
    }
    if (w) {
        w->sendEvent(&event);
        return true;
    }
    // A view outside any window handles its own events.
    switch (event.type()) {
    case NSEventTypeRightMouseDown: rightMouseDown(&event); break;
    case NSEventTypeLeftMouseDown: mouseDown(&event); break;
    case NSEventTypeLeftMouseUp: mouseUp(&event); break;
    case NSEventTypeLeftMouseDragged: mouseDragged(&event); break;
    case NSEventTypeKeyDown: keyDown(&event); break;
    case NSEventTypeKeyUp: keyUp(&event); break;
    // Other kinds of event are dropped, yet still count as handled.
    default: break;
    }
    return true;
}

void NSView::mousePressEvent(QMouseEvent* event) { event->setAccepted(forwardToWindow(event)); }
void NSView::mouseReleaseEvent(QMouseEvent* event) { event->setAccepted(forwardToWindow(event)); }
void NSView::mouseMoveEvent(QMouseEvent* event)
{
    // A held button keeps every move on the pressed widget: the window tells the others.
    if (event->buttons() != Qt::NoButton && window())
        trackPointerAcrossWindow(window(), event->globalPosition().toPoint(), event->buttons(), event->modifiers());
    else
        trackPointer(event, rect().contains(event->position().toPoint()));
    // Plain moves are the tracking areas' to deliver when the view has any.
    if (event->buttons() == Qt::NoButton && m_interaction && !m_interaction->trackingAreas.isEmpty()) {
        // Areas of the views around this one cover it too (a tab view's edge over the tab's
        // view), and Qt stops at the first widget that takes the move.
        for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
            // Ancestors without tracking areas are skipped, but the climb goes on past them to the
            // top.
            auto* view = dynamic_cast<NSView*>(up);
            if (!view || !view->m_interaction || view->m_interaction->trackingAreas.isEmpty())
                continue;
            // Each ancestor has its own local space, so the position is mapped from the screen for
            // each one.
            const QPointF local = view->mapFromGlobal(event->globalPosition());
            view->trackPointerAt(local, view->rect().contains(local.toPoint()), Qt::NoButton, event->modifiers(), true);
        }
        // The move ends here and is not also sent to the window, which would deliver it a second
        // time.
        event->accept();
        return;
    }
    event->setAccepted(forwardToWindow(event));
}
void NSView::mouseDoubleClickEvent(QMouseEvent* event) { event->setAccepted(forwardToWindow(event)); }
void NSView::wheelEvent(QWheelEvent* event) { event->setAccepted(forwardToWindow(event)); }

void NSView::keyPressEvent(QKeyEvent* event)
{
    forwardToWindow(event);
    // Accepted whatever the outcome, so Qt does not pass the key on to the parent widget as well;
    // passing it along is the responder chain's work.
    event->accept();
}

void NSView::keyReleaseEvent(QKeyEvent* event)
{
    forwardToWindow(event);
    event->accept();
}

void NSView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    trackPointer(event, true);
}

void NSView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    trackPointer(event, false);
}

void NSView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Comes first, so the frame already matches the widget when the layer and the tracking areas
    // are brought up to date.
    adoptQtGeometry();
    syncLayerGeometry();
    if (m_interaction && !m_interaction->trackingAreas.isEmpty())
        updateTrackingAreas();
}

void NSView::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    adoptQtGeometry();
}

void NSView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    NSWindow* w = window();
    // Focus gained through Qt, by a click or the Tab key, also becomes the window's first
    // responder. The last test avoids asking again when the window itself gave the focus.
    if (w && acceptsFirstResponder() && w->firstResponder() != this)
        w->makeFirstResponder(this);
}

void NSView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only a view inside a window reports to its controller, so one shown on its own goes
    // unnoticed. hideEvent() keeps the same rule.
    if (m_viewController && window()) {
        m_viewController->noteViewAppearance(true, false);
        m_viewController->noteViewAppearance(true, true);
    }
}

void NSView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_viewController && window()) {
        m_viewController->noteViewAppearance(false, false);
        m_viewController->noteViewAppearance(false, true);
    }
}

void NSView::contextMenuEvent(QContextMenuEvent* event)
{
    // Right clicks arrive as rightMouseDown: through the window; this one only stops Qt
    // from offering its own menu.
    event->accept();
}
