/*
 * Connects a cell, which holds the value and draws, with mouse tracking and action sending.
 * mouseDown() calls trackMouse(), which runs a nested event loop while an application-wide filter
 * turns mouse events into NSEvents for the handler. The left release ends the loop, and a release
 * inside the control leads through clickFinished() to sendAction(). Painting gives the cell a Qt
 * painter and custom drawing a separate graphics context laid over it. Handlers can delete the
 * control, so the tracking code checks guarded pointers before touching it again.
 */
#include "platform/appkit/NSControl.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSWindow.h"

#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace {

// One flag for all controls; trackMouse() saves and restores it.
bool g_tracking = false;

/// Catches every mouse event of the application while a control tracks a press.
class TrackingFilter : public QObject {
public:
    TrackingFilter(NSControl* control, const std::function<void(const NSEvent&)>& handle, QEventLoop* loop)
        : m_control(control), m_handle(handle), m_loop(loop)
    {
    }
    NSEvent mouseUp;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseMove && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonPress
            && type != QEvent::MouseButtonDblClick)
            return false;
        // Window-level deliveries pass: Qt hands them on to the widget, where they are taken.
        if (!watched->isWidgetType())
            return false;
        if (!m_control)
            return true;
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
            return true; // another button while tracking: ignored, as the platform does
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Only the left button ends the gesture, so releasing another one is swallowed and
        // tracking goes on.
        if (type == QEvent::MouseButtonRelease && mouse->button() != Qt::LeftButton)
            return true;
        // Locations relative to the control, whatever widget Qt picked.
        const QPointF local = m_control->mapFromGlobal(mouse->globalPosition());
        QMouseEvent relative(type, local, mouse->globalPosition(), mouse->button(), mouse->buttons(),
                             mouse->modifiers());
        NSEvent converted;
        if (NSEvent::fromQt(&relative, m_control, m_control->window(), &converted))
            m_handle(converted);
        if (type == QEvent::MouseButtonRelease) {
            // Kept before the loop is told to quit, because trackMouse() returns it once exec() is
            // back.
            mouseUp = converted;
            m_loop->quit();
        }
        return true;
    }

private:
    QPointer<NSControl> m_control;
    // A reference is enough: the filter lives on the stack of trackMouse(), whose caller keeps the
    // function alive for the whole call.
    const std::function<void(const NSEvent&)>& m_handle;
    QEventLoop* m_loop;
};

} // namespace

// A null cell is replaced by a plain one, and setCell() ignores null, so the forwarding calls can
// use m_cell without a test.
NSControl::NSControl(const NSRect& frame, std::unique_ptr<NSCell> cell)
    : NSView(frame)
    , m_cell(cell ? std::move(cell) : std::make_unique<NSCell>())
{
    m_cell->setControlView(this);
}

NSControl::~NSControl() = default;

void NSControl::setCell(std::unique_ptr<NSCell> cell)
{
    if (!cell)
        return;
    m_cell = std::move(cell);
    m_cell->setControlView(this);
    setNeedsDisplay(true);
}

bool NSControl::sendAction(SEL action, NSResponder* target)
{
    if (!action)
        return false;
    NSApplication* application = NSApplication::sharedApplication();
    if (!application)
        return false;
    // An explicit target wins over the stored one. In both cases the control is the sender.
    if (target)
        return application->sendAction(action, target, this);
    return application->sendAction(action, m_target, this);
}

void NSControl::performClick(NSObject*)
{
    if (!isEnabled())
        return;
    sendAction(m_action, nullptr);
}

void NSControl::setEnabled(bool enabled)
{
    m_cell->setEnabled(enabled);
}

void NSControl::setObjectValue(const QVariant& value)
{
    m_cell->setObjectValue(value);
}

void NSControl::setStringValue(const QString& value)
{
    m_cell->setStringValue(value);
}

void NSControl::setDoubleValue(double value)
{
    m_cell->setDoubleValue(value);
}

void NSControl::setAttributedStringValue(const NSAttributedString& value)
{
    m_cell->setAttributedStringValue(value);
}

void NSControl::sizeToFit()
{
    const NSSize size = m_cell->cellSize();
    setFrameSize(size);
}

void NSControl::drawRect(const NSRect&)
{
    m_cell->drawWithFrame(bounds(), this);
}

void NSControl::paintEvent(QPaintEvent*)
{
    // The cell draws with Qt's painter (styles and text), custom drawing goes to the y-up
    // graphics context, composited over it.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inside a magnified document the cell draws enlarged, still in its own points.
    const double magnified = effectiveContentScale();
    painter.scale(magnified, magnified);
    // The painter in use is put back at the end, so a control painted while another is painting
    // does not leave the outer one with a dead pointer.
    QPainter* previous = NSCell::s_painter;
    NSCell::s_painter = &painter;
    {
        // Pixels per point for the context's image: a device ratio of 2 at magnification 1.5 gives
        // 3.
        const double scale = devicePixelRatioF() * magnified;
        NSGraphicsContext context(bounds().size.width, bounds().size.height, scale, isFlipped());
        NSGraphicsContext::setCurrentContext(&context);
        drawRect(bounds());
        NSGraphicsContext::setCurrentContext(nullptr);
        // An untouched context is not composited, which spares controls drawn by their cell alone
        // an image copy.
        if (context.hasDrawn())
            painter.drawImage(QRectF(0, 0, bounds().size.width, bounds().size.height), context.image());
    }
    NSCell::s_painter = previous;
}

bool NSControl::isTracking()
{
    return g_tracking;
}

QEvent::Type NSControl::trackingEndedEventType()
{
    // The static registers the number once, so each call returns the same type and observers can
    // compare against it.
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

NSEvent NSControl::trackMouse(const std::function<void(const NSEvent& event)>& handle)
{
    if (!(QApplication::mouseButtons() & Qt::LeftButton))
        return NSEvent(); // the button is already up: nothing to track
    QEventLoop loop;
    TrackingFilter filter(this, handle, &loop);
    qApp->installEventFilter(&filter);
    // Saved rather than assumed false: when a loop nested in another one ends, the flag must stay
    // true for the outer.
    const bool wasTracking = g_tracking;
    g_tracking = true;
    QPointer<NSControl> self(this);
    loop.exec();
    g_tracking = wasTracking;
    qApp->removeEventFilter(&filter);
    // The handler may have deleted the control, so the closing event is sent only through the
    // guarded pointer.
    if (self) {
        QEvent ended(trackingEndedEventType());
        QCoreApplication::sendEvent(self.data(), &ended);
    }
    return filter.mouseUp;
}

void NSControl::trackEvent(const NSEvent&, bool inside, bool released)
{
    // Dragging out of the control removes the highlight, dragging back in restores it, and the
    // release always removes it.
    setHighlighted(inside && !released);
}

void NSControl::clickFinished()
{
    sendAction(m_action, nullptr);
}

void NSControl::mouseDown(NSEvent* event)
{
    if (!isEnabled())
        return;
    QPointer<NSControl> self(this);
    setHighlighted(true);
    // Starts true because the press landed here. If the button is already up, trackMouse() returns
    // without calling the handler and the press still counts as a click.
    bool inside = true;
    trackMouse([&](const NSEvent& tracked) {
        if (!self)
            return;
        const NSPoint point = convertPointFromView(tracked.locationInWindow(), nullptr);
        inside = mouseInRect(point, bounds());
        trackEvent(tracked, inside, tracked.type() == NSEventTypeLeftMouseUp);
    });
    // A trackEvent() override can destroy the control, and after that no member may be touched.
    if (!self)
        return;
    setHighlighted(false);
    (void)event;
    // The last tracked position decides: releasing outside cancels the click.
    if (inside)
        clickFinished();
}
