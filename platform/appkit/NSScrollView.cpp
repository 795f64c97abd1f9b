#include "platform/appkit/NSScrollView.h"

#include "platform/appkit/NSAnimationContext.h"
#include "platform/appkit/NSClipView.h"
#include "platform/appkit/NSEvent.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kLegacyScrollerWidth = 15;

NSPoint visibleCentre(const NSClipView* clip)
{
    const NSRect bounds = clip->boundsRect();
    return {bounds.origin.x + bounds.size.width / 2, bounds.origin.y + bounds.size.height / 2};
}

const char* const kKnobStyleProperty = "lumoraKnobStyle";

/// Scrollers as the desktop's own are: a track without arrow buttons and a rounded knob.
/// Painted with plain fills: the application style's gradients went through the painter's
/// span fills, which fan out to the thread pool for anything taller than a few dozen rows,
/// and waking those threads made the scroller most of a scrolled frame's painting.
class ScrollerStyle final : public QProxyStyle {
public:
    static ScrollerStyle* shared()
    {
        // Owned by the application object, so it goes before the application's base style.
        static QPointer<ScrollerStyle> style;
        if (!style) {
            style = new ScrollerStyle;
            style->setParent(qApp);
        }
        return style;
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override
    {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar)
            return QProxyStyle::subControlRect(control, option, sub, widget);
        const QRect r = bar->rect;
        const bool vertical = bar->orientation == Qt::Vertical;
        const int length = vertical ? r.height() : r.width();
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        int knob = length;
        if (range > 0) {
            const int minimum = std::min(length, pixelMetric(PM_ScrollBarSliderMin, option, widget));
            knob = int(std::clamp<qint64>(qint64(length) * bar->pageStep / (range + bar->pageStep), minimum, length));
        }
        const int start = range > 0 ? sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                              length - knob, bar->upsideDown)
                                    : 0;
        const auto along = [&](int from, int size) {
            return vertical ? QRect(r.x(), r.y() + from, r.width(), size) : QRect(r.x() + from, r.y(), size, r.height());
        };
        switch (sub) {
        case SC_ScrollBarGroove: return r;
        case SC_ScrollBarSlider: return along(start, knob);
        case SC_ScrollBarSubPage: return along(0, start);
        case SC_ScrollBarAddPage: return along(start + knob, length - start - knob);
        default: return {}; // no arrow buttons, no first/last buttons
        }
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_ScrollBarSliderMin)
            return 24;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const auto knobStyle = NSScrollerKnobStyle(widget ? widget->property(kKnobStyleProperty).toInt() : 0);
        const bool vertical = bar->orientation == Qt::Vertical;
        const QColor track = bar->palette.color(QPalette::Window);
        const QColor text = bar->palette.color(QPalette::WindowText);
        const bool pressed = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_Sunken);
        QColor knob;
        if (knobStyle == NSScrollerKnobStyleDark) {
            knob = QColor(0, 0, 0, pressed ? 160 : 128);
        } else if (knobStyle == NSScrollerKnobStyleLight) {
            knob = QColor(255, 255, 255, pressed ? 200 : 160);
        } else {
            // Knob and track opaque: the fills are plain copies of one colour.
            const double mix = pressed ? 0.6 : 0.4;
            knob = QColor::fromRgbF(float(track.redF() + (text.redF() - track.redF()) * mix),
                                    float(track.greenF() + (text.greenF() - track.greenF()) * mix),
                                    float(track.blueF() + (text.blueF() - track.blueF()) * mix));
            painter->fillRect(bar->rect, track);
            const QColor edge = track.lightness() > 128 ? track.darker(110) : track.lighter(130);
            const QRect r = bar->rect;
            painter->fillRect(vertical ? QRect(r.topLeft(), QSize(1, r.height())) : QRect(r.topLeft(), QSize(r.width(), 1)),
                              edge);
        }
        if (bar->maximum <= bar->minimum)
            return;
        const QRect slider = subControlRect(CC_ScrollBar, option, SC_ScrollBarSlider, widget);
        // Inset across the track, a little along it; rounded ends as wide as the knob.
        const QRect k = vertical ? slider.adjusted(4, 2, -3, -2) : slider.adjusted(2, 4, -2, -3);
        const int thickness = vertical ? k.width() : k.height();
        const int length = vertical ? k.height() : k.width();
        if (thickness <= 0 || length <= 0)
            return;
        const int cap = std::min(thickness / 2, length / 2);
        const QRect body = vertical ? k.adjusted(0, cap, 0, -cap) : k.adjusted(cap, 0, -cap, 0);
        painter->save();
        if (!body.isEmpty())
            painter->fillRect(body, knob);
        // Each end clipped to its own rows, so a translucent knob is covered once everywhere.
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(knob);
        const QRectF round = vertical ? QRectF(k.x(), 0, thickness, thickness) : QRectF(0, k.y(), thickness, thickness);
        for (int end = 0; end < 2; ++end) {
            const QRect rows = vertical ? QRect(k.x(), end ? body.bottom() + 1 : k.y(), k.width(), cap)
                                        : QRect(end ? body.right() + 1 : k.x(), k.y(), cap, k.height());
            const QRectF disc = vertical
                ? round.translated(0, end ? k.bottom() + 1 - thickness : k.y())
                : round.translated(end ? k.right() + 1 - thickness : k.x(), 0);
            painter->setClipRect(rows);
            painter->drawEllipse(disc);
        }
        painter->restore();
    }

private:
    ScrollerStyle() : QProxyStyle(QApplication::style()->name()) {}
};

} // namespace

NSScrollView::NSScrollView(const NSRect& frame) : NSView(frame)
{
    m_vertical = new QScrollBar(Qt::Vertical, this);
    m_horizontal = new QScrollBar(Qt::Horizontal, this);
    for (QScrollBar* bar : {m_vertical, m_horizontal}) {
        bar->setStyle(ScrollerStyle::shared());
        bar->hide();
        QObject::connect(bar, &QScrollBar::valueChanged, bar, [this] { scrollerMoved(); });
    }
    setContentView(new NSClipView);
    updateOpaqueness();
}

NSScrollView::~NSScrollView() = default;

void NSScrollView::setContentView(NSClipView* clipView)
{
    if (!clipView || clipView == m_clipView)
        return;
    NSView* document = m_clipView ? m_clipView->documentView() : nullptr;
    if (m_clipView) {
        m_clipView->setDocumentView(nullptr);
        m_clipView->removeFromSuperview();
        m_clipView->deleteLater();
    }
    m_clipView = clipView;
    addSubview(clipView, NSWindowBelow, nullptr);
    clipView->setDocumentView(document);
    tile();
}

NSView* NSScrollView::documentView() const { return m_clipView->documentView(); }

void NSScrollView::setDocumentView(NSView* view)
{
    m_clipView->setDocumentView(view);
    tile();
}

NSRect NSScrollView::documentVisibleRect() const { return m_clipView->documentVisibleRect(); }

NSSize NSScrollView::contentSize() const { return m_clipView->frame().size; }

void NSScrollView::setHasVerticalScroller(bool has)
{
    m_hasVertical = has;
    tile();
}

void NSScrollView::setHasHorizontalScroller(bool has)
{
    m_hasHorizontal = has;
    tile();
}

void NSScrollView::setAutohidesScrollers(bool autohides)
{
    m_autohides = autohides;
    tile();
}

void NSScrollView::setScrollerStyle(NSScrollerStyle style)
{
    m_scrollerStyle = style;
    tile();
}

void NSScrollView::setScrollerKnobStyle(NSScrollerKnobStyle style)
{
    m_knobStyle = style;
    applyKnobStyle(m_vertical);
    applyKnobStyle(m_horizontal);
}

void NSScrollView::applyKnobStyle(QScrollBar* bar)
{
    // Dark knobs suit light content, light knobs dark content; the default follows the palette.
    bar->setProperty(kKnobStyleProperty, int(m_knobStyle));
    bar->update();
}

bool NSScrollView::isVerticalScrollerShown() const { return m_vertical->isVisibleTo(this); }
bool NSScrollView::isHorizontalScrollerShown() const { return m_horizontal->isVisibleTo(this); }

void NSScrollView::tile()
{
    if (!m_clipView)
        return;
    m_tiling = true;
    const NSSize size = frame().size;
    const bool overlay = m_scrollerStyle == NSScrollerStyleOverlay;
    bool showV = false, showH = false;
    scrollersNeeded(&showV, &showH);
    const double vw = showV && !overlay ? kLegacyScrollerWidth : 0;
    const double hh = showH && !overlay ? kLegacyScrollerWidth : 0;
    // The clip sits at the top (y up: above the horizontal scroller).
    m_clipView->setFrame({{0, hh}, {std::max(0.0, size.width - vw), std::max(0.0, size.height - hh)}});
    const int W = int(std::lround(size.width)), H = int(std::lround(size.height));
    m_vertical->setGeometry(W - kLegacyScrollerWidth, 0, kLegacyScrollerWidth, H - (showH ? kLegacyScrollerWidth : 0));
    m_horizontal->setGeometry(0, H - kLegacyScrollerWidth, W - (showV ? kLegacyScrollerWidth : 0), kLegacyScrollerWidth);
    m_vertical->setVisible(showV);
    m_horizontal->setVisible(showH);
    m_vertical->raise();
    m_horizontal->raise();
    m_clipView->reconstrain();
    m_tiling = false;
    reflectScrolledClipView(m_clipView);
}

void NSScrollView::scrollersNeeded(bool* vertical, bool* horizontal) const
{
    *vertical = m_hasVertical;
    *horizontal = m_hasHorizontal;
    if (!m_autohides)
        return;
    const NSSize size = frame().size;
    const NSSize document = m_clipView->documentSize();
    const double magnification = m_clipView->magnification();
    const bool overlay = m_scrollerStyle == NSScrollerStyleOverlay;
    // Legacy scrollers take room from the clip, which can make the other axis overflow.
    bool showV = false, showH = false;
    for (int pass = 0; pass < 2; ++pass) {
        const double w = size.width - (showV && !overlay ? kLegacyScrollerWidth : 0);
        const double h = size.height - (showH && !overlay ? kLegacyScrollerWidth : 0);
        showV = m_hasVertical && document.height * magnification > h + 0.5;
        showH = m_hasHorizontal && document.width * magnification > w + 0.5;
    }
    *vertical = showV;
    *horizontal = showH;
}

void NSScrollView::reflectScrolledClipView(NSClipView* clipView)
{
    if (clipView != m_clipView || m_reflecting)
        return;
    m_reflecting = true;
    const NSRect bounds = clipView->boundsRect();
    const NSSize document = clipView->documentSize();
    const double maxX = std::max(0.0, document.width - bounds.size.width);
    const double maxY = std::max(0.0, document.height - bounds.size.height);
    m_horizontal->setRange(0, int(std::lround(maxX)));
    m_horizontal->setPageStep(int(std::lround(bounds.size.width)));
    m_horizontal->setValue(int(std::lround(bounds.origin.x)));
    m_vertical->setRange(0, int(std::lround(maxY)));
    m_vertical->setPageStep(int(std::lround(bounds.size.height)));
    // Scrollers count from the top; an unflipped document's origin counts from the bottom.
    m_vertical->setValue(int(std::lround(clipView->isFlipped() ? bounds.origin.y : maxY - bounds.origin.y)));
    m_reflecting = false;
    // A document that grew or shrank may need its scrollers shown or hidden.
    bool showV = false, showH = false;
    scrollersNeeded(&showV, &showH);
    if (!m_tiling && (showV != m_vertical->isVisibleTo(this) || showH != m_horizontal->isVisibleTo(this)))
        tile();
}

void NSScrollView::scrollerMoved()
{
    if (m_reflecting)
        return;
    const NSRect bounds = m_clipView->boundsRect();
    const double maxY = std::max(0.0, m_clipView->documentSize().height - bounds.size.height);
    const double y = m_vertical->value();
    m_clipView->scrollToPoint({double(m_horizontal->value()), m_clipView->isFlipped() ? y : maxY - y});
}

double NSScrollView::magnification() const { return m_clipView->magnification(); }

void NSScrollView::setMagnification(double magnification)
{
    setMagnification(magnification, visibleCentre(m_clipView));
}

void NSScrollView::setMagnification(double magnification, const NSPoint& centeredAtPoint)
{
    const double value = std::clamp(magnification, m_minMagnification, m_maxMagnification);
    const NSRect bounds = m_clipView->boundsRect();
    const double old = m_clipView->magnification();
    // The point stays at its place in the clip: its distance from the origin scales by old/new.
    const double ratio = old / value;
    const NSPoint origin{centeredAtPoint.x - (centeredAtPoint.x - bounds.origin.x) * ratio,
                         centeredAtPoint.y - (centeredAtPoint.y - bounds.origin.y) * ratio};
    m_clipView->setMagnificationAndOrigin(value, origin);
    tile();
}

void NSScrollView::setMinMagnification(double value)
{
    m_minMagnification = value;
    if (magnification() < value)
        setMagnification(value);
}

void NSScrollView::setMaxMagnification(double value)
{
    m_maxMagnification = value;
    if (magnification() > value)
        setMagnification(value);
}

void NSScrollView::Animator::setMagnification(double magnification)
{
    setMagnification(magnification, visibleCentre(m_view->contentView()));
}

void NSScrollView::Animator::setMagnification(double magnification, const NSPoint& centeredAtPoint)
{
    NSScrollView* view = m_view;
    const double target = std::clamp(magnification, view->minMagnification(), view->maxMagnification());
    QPointer<NSScrollView> guard(view); // the view may go before the animation ends
    NSAnimationContext::animate(view, QStringLiteral("magnification"), view->magnification(), target,
                                [guard, centeredAtPoint](const QVariant& value) {
                                    if (guard)
                                        guard->setMagnification(value.toDouble(), centeredAtPoint);
                                });
}

void NSScrollView::scrollWheel(NSEvent* event)
{
    double dx = event->scrollingDeltaX(), dy = event->scrollingDeltaY();
    if (!event->hasPreciseScrollingDeltas()) {
        dx *= m_lineScroll;
        dy *= m_lineScroll;
    }
    // Positive deltas move the content right and down, showing what lies left and above.
    const NSRect bounds = m_clipView->boundsRect();
    const double m = m_clipView->magnification();
    const double y = m_clipView->isFlipped() ? bounds.origin.y - dy / m : bounds.origin.y + dy / m;
    m_clipView->scrollToPoint({bounds.origin.x - dx / m, y});
}

void NSScrollView::magnifyWithEvent(NSEvent* event)
{
    if (!m_allowsMagnification) {
        NSView::magnifyWithEvent(event);
        return;
    }
    NSView* document = documentView();
    const NSPoint at = document ? document->convertPointFromView(event->locationInWindow(), nullptr) : NSPoint{};
    setMagnification(magnification() * (1 + event->magnification()), at);
}

void NSScrollView::setFrame(const NSRect& frame)
{
    NSView::setFrame(frame);
    tile();
}

void NSScrollView::setDrawsBackground(bool draws)
{
    m_drawsBackground = draws;
    updateOpaqueness();
    update();
}

void NSScrollView::updateOpaqueness()
{
    // Covering itself with an opaque colour, it spares the window filling its own background
    // beneath: a screen-sized fill on every scrolled frame. A layer-backed scroll view draws
    // its background into the layer only when that goes stale, so the window's stays.
    setAttribute(Qt::WA_OpaquePaintEvent, m_drawsBackground && !layer() && palette().base().isOpaque());
}

CALayerPtr NSScrollView::makeBackingLayer()
{
    setAttribute(Qt::WA_OpaquePaintEvent, false); // from now on it draws into the layer only when stale
    return NSView::makeBackingLayer();
}

void NSScrollView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        updateOpaqueness();
    NSView::changeEvent(event);
}

void NSScrollView::drawRect(const NSRect&)
{
    if (!m_drawsBackground)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
}
