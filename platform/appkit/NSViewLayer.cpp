// Layer-backed and layer-hosting views, and the view's animator.
#include "platform/appkit/NSAnimationContext.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSLayoutConstraint.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"

#include "platform/display/CAAnimation.h"
#include "platform/graphics/CGImage.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

namespace {

// Visits every layer of a tree, the root first.
void forEachLayer(CALayer& layer, const std::function<void(CALayer&)>& visit)
{
    visit(layer);
    for (const CALayerPtr& sublayer : layer.sublayers())
        forEachLayer(*sublayer, visit);
}

} // namespace

void NSView::setWantsLayer(bool wants)
{
    if (m_wantsLayer == wants)
        return;
    m_wantsLayer = wants;
    if (m_layerHosting)
        return; // a hosted layer stays what it is
    if (wants) {
        m_layer = makeBackingLayer();
        if (m_layer) {
            m_layer->setDelegate(this);
            m_layer->setHost(this);
            m_layerContentsStale = true;
            syncLayerGeometry();
        }
    } else if (m_layer) {
        m_layer->setDelegate(nullptr);
        m_layer->setHost(nullptr);
        m_layer.reset();
    }
    update();
}

void NSView::setLayer(const CALayerPtr& layer)
{
    if (m_layer == layer)
        return;
    if (m_layer) {
        if (m_layer->delegate() == this)
            m_layer->setDelegate(nullptr);
        m_layer->setHost(nullptr);
    }
    m_layer = layer;
    m_layerHosting = layer != nullptr;
    if (m_layer) {
        m_layer->setHost(this);
        syncLayerGeometry();
        placeLayerWidgets();
    }
    update();
}

CALayerPtr NSView::makeBackingLayer()
{
    return CALayer::layer();
}

void NSView::syncLayerGeometry()
{
    if (!m_layer)
        return;
    const CGRect bounds{{0, 0}, {m_frame.size.width, m_frame.size.height}};
    // A new size or scale makes the drawing stale; the same ones (Qt resends them) do not.
    const double scale = devicePixelRatioF() * effectiveContentScale();
    // Geometry events that change nothing (a grab delivers the pending ones of every hidden
    // view in the window, thousands in a grid) have nothing to sync and nothing to place.
    if (m_layer->bounds() == bounds && m_layer->contentsScale() == scale && m_layer->anchorPoint() == CGPoint{0, 0}
        && m_layer->position() == CGPoint{0, 0} && (m_layerHosting || m_layer->isGeometryFlipped() == isFlipped()))
        return;
    // The view's own changes never animate its layer.
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    if (!(m_layer->bounds() == bounds) || m_layer->contentsScale() != scale)
        m_layerContentsStale = true;
    m_layer->setAnchorPoint({0, 0});
    m_layer->setBounds(bounds);
    m_layer->setPosition({0, 0});
    m_layer->setContentsScale(scale);
    if (!m_layerHosting)
        m_layer->setGeometryFlipped(isFlipped()); // sublayers in the view's own coordinates
    CATransaction::commit();
    placeLayerWidgets();
}

std::optional<CAActionPtr> NSView::actionForLayer(CALayer&, const QString&)
{
    // A view's layer animates only inside a group that allows implicit animation.
    if (NSAnimationContext::isInsideGroup() && NSAnimationContext::currentContext().allowsImplicitAnimation())
        return std::nullopt;
    return CAActionPtr();
}

void NSView::layerTreeNeedsRepaint(CALayer&)
{
    update();
    placeLayerWidgets();
}

void NSView::layerTreeNeedsRepaintInRect(CALayer& root, CGRect rect)
{
    // As paintLayerTree maps the tree: y up from the bottom edge, in points the content scale enlarges.
    const double scale = effectiveContentScale();
    const QTransform toWidget
        = root.transformToSuperlayer() * QTransform(scale, 0, 0, -scale, 0, m_frame.size.height * scale);
    const QRectF area = toWidget.mapRect(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height));
    update(area.toAlignedRect().adjusted(-1, -1, 1, 1));
    placeLayerWidgets();
}

void NSView::paintLayerTree(QPaintEvent* event)
{
    if (!m_layerHosting && m_layerContentsStale) {
        m_layerContentsStale = false;
        if (wantsUpdateLayer()) {
            updateLayer();
        } else {
            NSGraphicsContext context(m_frame.size.width, m_frame.size.height, m_layer->contentsScale(), isFlipped());
            NSGraphicsContext::setCurrentContext(&context);
            drawRect(bounds());
            NSGraphicsContext::setCurrentContext(nullptr);
            CATransaction::begin();
            CATransaction::setDisableActions(true);
            m_layer->setContents(context.hasDrawn() ? CGImageCreateWithQImage(context.image()) : nullptr);
            CATransaction::commit();
        }
    }
    QPainter painter(this);
    painter.setClipRect(event->rect());
    // The layer's space is y up from the view's bottom edge, in points the content scale enlarges.
    const double scale = effectiveContentScale();
    m_layer->renderInPainter(painter, QTransform(scale, 0, 0, -scale, 0, m_frame.size.height * scale));
}

namespace {

/// The views waiting for their layer-drawn widgets to be placed, for one posted call that
/// places them all: a call posted per view woke the event loop with a system call each time,
/// once for every cell a scrolled grid fills. Tied to the application that runs the call.
struct PendingLayerWidgets {
    QPointer<QCoreApplication> application;
    std::vector<QPointer<NSView>> views;
};

PendingLayerWidgets& pendingLayerWidgets()
{
    static PendingLayerWidgets pending;
    return pending;
}

} // namespace

void NSView::placeLayerWidgets()
{
    if (!m_layer || m_layerWidgetsPending)
        return;
    // Coalesced: a layer change runs this for every property set.
    m_layerWidgetsPending = true;
    PendingLayerWidgets& pending = pendingLayerWidgets();
    if (!pending.views.empty() && pending.application && pending.application == QCoreApplication::instance()) {
        pending.views.emplace_back(this);
        return;
    }
    // No call is on its way (or it went with an application that is gone).
    pending.views.clear();
    pending.views.emplace_back(this);
    pending.application = QCoreApplication::instance();
    // Defined here, the call may reach into each view.
    QTimer::singleShot(0, pending.application, [] {
        std::vector<QPointer<NSView>> views;
        views.swap(pendingLayerWidgets().views);
        for (const QPointer<NSView>& guard : views) {
            NSView* view = guard.data();
            if (!view)
                continue;
            view->m_layerWidgetsPending = false;
            if (!view->m_layer)
                continue;
            const double scale = view->effectiveContentScale();
            const QTransform toWidget(scale, 0, 0, -scale, 0, view->m_frame.size.height * scale);
            forEachLayer(*view->m_layer, [&](CALayer& layer) {
                CALayerWidgetContent* content = layer.widgetContent();
                QWidget* widget = content ? content->contentWidget() : nullptr;
                if (!widget)
                    return;
                if (widget->parentWidget() != view) {
                    widget->setParent(view);
                    widget->lower(); // under the subviews, as the layer is
                }
                const CGRect box = layer.convertRectToLayer(layer.bounds(), view->m_layer.get());
                const QRectF rect = toWidget.mapRect(QRectF(box.origin.x, box.origin.y, box.size.width, box.size.height));
                widget->setGeometry(rect.toAlignedRect());
                widget->setVisible(!layer.isHidden());
            });
        }
    });
}

// Animation -------------------------------------------------------------------------------

CAAnimationPtr NSView::defaultAnimationForKey(const QString& key) const
{
    if (key == QLatin1String("frame") || key == QLatin1String("alphaValue") || key == QLatin1String("frameOrigin") ||
        key == QLatin1String("frameSize"))
        return CABasicAnimation::animationWithKeyPath(key);
    return nullptr;
}

QVariant NSView::animatableValueForKey(const QString& key) const
{
    if (key == QLatin1String("frame"))
        return QVariant::fromValue(CGRect{{m_frame.origin.x, m_frame.origin.y}, {m_frame.size.width, m_frame.size.height}});
    if (key == QLatin1String("alphaValue"))
        return m_alphaValue;
    return {};
}

void NSView::setAnimatableValue(const QVariant& value, const QString& key)
{
    if (key == QLatin1String("frame")) {
        const CGRect r = value.value<CGRect>();
        setFrame(NSMakeRect(r.origin.x, r.origin.y, r.size.width, r.size.height));
    } else if (key == QLatin1String("alphaValue")) {
        setAlphaValue(value.toDouble());
    }
}

namespace {

void animateViewKey(NSView* view, const QString& key, const QVariant& to)
{
    if (!view)
        return;
    const CAAnimationPtr animation = view->defaultAnimationForKey(key);
    const QVariant from = view->animatableValueForKey(key);
    if (!animation || !from.isValid()) {
        view->setAnimatableValue(to, key);
        return;
    }
    QPointer<NSView> guard(view);
    NSAnimationContext::animate(
        view, key, from, to,
        [guard, key](const QVariant& value) {
            if (guard)
                guard->setAnimatableValue(value, key);
        },
        animation->duration(), animation->timingFunction());
}

} // namespace

void NSViewAnimator::setFrame(const NSRect& frame)
{
    animateViewKey(m_view, QStringLiteral("frame"),
                   QVariant::fromValue(CGRect{{frame.origin.x, frame.origin.y}, {frame.size.width, frame.size.height}}));
}

void NSViewAnimator::setFrameOrigin(const NSPoint& origin)
{
    if (m_view)
        setFrame({origin, m_view->frame().size});
}

void NSViewAnimator::setFrameSize(const NSSize& size)
{
    if (m_view)
        setFrame({m_view->frame().origin, size});
}

void NSViewAnimator::setAlphaValue(double alpha)
{
    animateViewKey(m_view, QStringLiteral("alphaValue"), alpha);
}

void NSViewAnimator::setHidden(bool hidden)
{
    NSView* view = m_view;
    if (!view || view->isHidden() == hidden)
        return;
    const double alpha = view->alphaValue();
    QPointer<NSView> guard(view);
    if (!hidden) {
        view->setAlphaValue(0);
        view->setHidden(false);
        NSAnimationContext::animate(view, QStringLiteral("alphaValue"), 0.0, alpha, [guard](const QVariant& value) {
            if (guard)
                guard->setAlphaValue(value.toDouble());
        });
        return;
    }
    NSAnimationContext::animate(view, QStringLiteral("alphaValue"), alpha, 0.0, [guard, alpha](const QVariant& value) {
        if (!guard)
            return;
        const double v = value.toDouble();
        if (v <= 0) {
            guard->setHidden(true);
            guard->setAlphaValue(alpha);
        } else {
            guard->setAlphaValue(v);
        }
    });
}

void NSViewAnimator::setValue(const QVariant& value, const QString& key)
{
    animateViewKey(m_view, key, value);
}

void NSLayoutConstraint::Animator::setConstant(double constant)
{
    if (!m_constraint)
        return;
    std::weak_ptr<NSObject> weak = m_constraint->weak_from_this();
    NSLayoutConstraint* raw = m_constraint;
    const bool shared = !weak.expired();
    NSAnimationContext::animate(raw, QStringLiteral("constant"), raw->constant(), constant,
                                [weak, raw, shared](const QVariant& value) {
                                    // A constraint not held by a shared pointer cannot be watched:
                                    // it then moves as long as its owner keeps it.
                                    if (shared && weak.expired())
                                        return;
                                    raw->setConstant(value.toDouble());
                                });
}

void NSWindow::Animator::setFrame(const NSRect& frame, bool display)
{
    if (!m_window)
        return;
    QPointer<NSWindow> guard(m_window);
    const NSRect from = m_window->frame();
    const auto toVariant = [](const NSRect& r) {
        return QVariant::fromValue(CGRect{{r.origin.x, r.origin.y}, {r.size.width, r.size.height}});
    };
    NSAnimationContext::animate(m_window, QStringLiteral("frame"), toVariant(from), toVariant(frame),
                                [guard, display](const QVariant& value) {
                                    if (!guard)
                                        return;
                                    const CGRect r = value.value<CGRect>();
                                    guard->setFrame(NSMakeRect(r.origin.x, r.origin.y, r.size.width, r.size.height),
                                                    display);
                                });
}
