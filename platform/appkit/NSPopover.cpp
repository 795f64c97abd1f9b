#include "platform/appkit/NSPopover.h"

#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSScreen.h"
#include "platform/appkit/NSViewController.h"
#include "platform/graphics/NSAppearance.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

/// The view around a popover's content: a rounded panel in the popover's appearance.
class PopoverFrameView : public NSView {
public:
    using NSView::NSView;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const bool dark = effectiveAppearance() && effectiveAppearance()->isDark();
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            painter.fillPath(path, dark ? QColor(50, 50, 52) : QColor(246, 246, 246));
            painter.setPen(dark ? QColor(90, 90, 94) : QColor(190, 190, 190));
            painter.drawPath(path);
        }
        NSView::paintEvent(event);
    }
};

} // namespace

/// Watches presses and Escape for a shown popover.
class PopoverClickWatcher : public QObject {
public:
    explicit PopoverClickWatcher(NSPopover* popover) : m_popover(popover) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType() || !m_popover->isShown())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            // Qt sends the press to the widget under the pointer; judge once, at the top.
            auto* mouse = static_cast<QMouseEvent*>(event);
            QWidget* target = QApplication::widgetAt(mouse->globalPosition().toPoint());
            if (!target)
                target = widget;
            if (target != widget && !widget->isAncestorOf(target))
                return false;
            return m_popover->handleOutsidePress(target);
        }
        // Escape closes it from its own window and from the window it points into, which keeps
        // the keyboard while a popover opened from a toolbar or a button is up.
        const NSView* anchor = m_popover->positioningView();
        const bool ownWindow = m_popover->window() && widget->window() == m_popover->window();
        const bool anchorWindow = anchor && widget->window() == anchor->QWidget::window();
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape
            && (ownWindow || anchorWindow) && m_popover->behavior() != NSPopoverBehaviorApplicationDefined) {
            m_popover->performClose(nullptr);
            return true;
        }
        return false;
    }

private:
    NSPopover* m_popover;
};

void NSPopover::registerActions(NSActionTable& table)
{
    table.action(SEL("performClose:"), &NSPopover::performClose);
}

NSPopover::NSPopover() = default;

NSPopover::~NSPopover()
{
    if (m_watcher)
        qApp->removeEventFilter(m_watcher.get());
    // The controller keeps its view.
    if (m_controller && m_controller->isViewLoaded() && m_window) {
        NSView* view = m_controller->view();
        view->hide();
        view->setParent(nullptr);
    }
    delete m_window;
}

void NSPopover::setContentViewController(NSViewController* controller)
{
    m_controller = controller;
    if (m_window && controller)
        m_window->setContentView(controller->view());
}

NSSize NSPopover::contentSize() const
{
    if (m_contentSize.width > 0 && m_contentSize.height > 0)
        return m_contentSize;
    if (m_controller)
        return m_controller->view()->frame().size;
    return {};
}

void NSPopover::setContentSize(const NSSize& size)
{
    m_contentSize = size;
    if (isShown() && m_positioningView)
        showRelativeToRect(m_positioningRect, m_positioningView, NSRectEdgeMinY);
}

void NSPopover::setAppearance(std::shared_ptr<const NSAppearance> appearance)
{
    m_appearance = std::move(appearance);
    if (m_frameView)
        m_frameView->setAppearance(m_appearance);
}

bool NSPopover::isShown() const
{
    return m_window && m_window->isVisible();
}

NSRect NSPopover::frameForPopover(const NSSize& size, const NSRect& anchor, NSRectEdge edge, const NSRect& visible,
                                  double gap)
{
    const auto place = [&](NSRectEdge side) {
        const double midX = anchor.origin.x + anchor.size.width / 2;
        const double midY = anchor.origin.y + anchor.size.height / 2;
        switch (side) {
        case NSRectEdgeMinY:
            return NSMakeRect(midX - size.width / 2, anchor.origin.y - gap - size.height, size.width, size.height);
        case NSRectEdgeMaxY:
            return NSMakeRect(midX - size.width / 2, anchor.origin.y + anchor.size.height + gap, size.width,
                              size.height);
        case NSRectEdgeMinX:
            return NSMakeRect(anchor.origin.x - gap - size.width, midY - size.height / 2, size.width, size.height);
        case NSRectEdgeMaxX:
        default:
            return NSMakeRect(anchor.origin.x + anchor.size.width + gap, midY - size.height / 2, size.width,
                              size.height);
        }
    };
    const auto fits = [&](const NSRect& r) {
        return visible.size.width <= 0
            || (r.origin.x >= visible.origin.x && r.origin.y >= visible.origin.y
                && r.origin.x + r.size.width <= visible.origin.x + visible.size.width
                && r.origin.y + r.size.height <= visible.origin.y + visible.size.height);
    };
    NSRect frame = place(edge);
    if (!fits(frame)) {
        const NSRectEdge opposite = NSRectEdge((int(edge) + 2) % 4);
        const NSRect flipped = place(opposite);
        const bool vertical = edge == NSRectEdgeMinY || edge == NSRectEdgeMaxY;
        const auto overflowsAlongEdge = [&](const NSRect& r) {
            return vertical ? (r.origin.y < visible.origin.y || r.origin.y + r.size.height > visible.origin.y + visible.size.height)
                            : (r.origin.x < visible.origin.x || r.origin.x + r.size.width > visible.origin.x + visible.size.width);
        };
        if (overflowsAlongEdge(frame) && !overflowsAlongEdge(flipped))
            frame = flipped;
    }
    if (visible.size.width > 0) {
        // Slide along the edge to stay on the screen.
        frame.origin.x = std::clamp(frame.origin.x, visible.origin.x,
                                    std::max(visible.origin.x, visible.origin.x + visible.size.width - frame.size.width));
        frame.origin.y = std::clamp(frame.origin.y, visible.origin.y,
                                    std::max(visible.origin.y, visible.origin.y + visible.size.height - frame.size.height));
    }
    return frame;
}

void NSPopover::ensureWindow()
{
    if (m_window)
        return;
    m_window = new NSPanel(NSMakeRect(0, 0, 200, 100), NSWindowStyleMaskBorderless);
    m_window->setWindowFlag(Qt::FramelessWindowHint);
    m_window->setReleasedWhenClosed(false);
    m_watcher = std::make_unique<PopoverClickWatcher>(this);
    qApp->installEventFilter(m_watcher.get());
}

void NSPopover::post(const QString& name, void (NSPopoverDelegate::*method)(const NSNotification&))
{
    const NSNotification notification{name, static_cast<const void*>(this), {}};
    if (m_delegate)
        (m_delegate->*method)(notification);
    NSNotificationCenter::defaultCenter().postNotification(notification);
}

void NSPopover::showRelativeToRect(const NSRect& rect, NSView* view, NSRectEdge preferredEdge)
{
    if (!view || !m_controller || !view->window())
        return;
    ensureWindow();
    const bool wasShown = isShown();
    NSView* content = m_controller->view();
    const NSSize size = contentSize();
    if (m_window->contentView() != content) {
        m_window->setContentView(content);
        // The content lives inside the frame view, which fills the window.
        if (!m_frameView) {
            m_frameView = new PopoverFrameView(NSMakeRect(0, 0, size.width, size.height));
            m_frameView->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
        }
        m_frameView->setParent(content->parentWidget());
        m_frameView->setFrame(NSMakeRect(0, 0, size.width, size.height));
        m_frameView->show();
        m_frameView->addSubview(content);
        content->setFrame(NSMakeRect(0, 0, size.width, size.height));
        content->notifyWindowChange(nullptr, m_window);
    }
    // Views hold appearances as mutable pointers; appearances never change once made.
    m_frameView->setAppearance(m_appearance);
    m_positioningView = view;
    m_positioningRect = rect;
    NSWindow* parent = view->window();
    const NSRect anchor = parent->convertRectToScreen(view->convertRectToView(rect, nullptr));
    const NSScreen* screen = parent->screen();
    const NSRect visible = screen ? screen->visibleFrame() : NSRect{};
    if (!wasShown)
        post(NSPopoverWillShowNotification, &NSPopoverDelegate::popoverWillShow);
    m_window->setFrame(m_window->frameRectForContentRect(frameForPopover(size, anchor, preferredEdge, visible)));
    m_frameView->setFrame(NSMakeRect(0, 0, size.width, size.height));
    content->setFrame(NSMakeRect(0, 0, size.width, size.height));
    if (!wasShown) {
        m_controller->viewWillAppear();
        m_window->orderFront(nullptr);
        m_window->raise();
        // Showing lays the window's content area out at its final height; frames are y-up,
        // so the frame view and the content are placed again against that height.
        m_frameView->setFrame(NSMakeRect(0, 0, size.width, size.height));
        content->setFrame(NSMakeRect(0, 0, size.width, size.height));
        m_controller->viewDidAppear();
        post(NSPopoverDidShowNotification, &NSPopoverDelegate::popoverDidShow);
    }
}

void NSPopover::performClose(NSObject*)
{
    if (!isShown())
        return;
    if (m_delegate && !m_delegate->popoverShouldClose(this))
        return;
    close();
}

void NSPopover::close()
{
    if (!isShown() || m_closing)
        return;
    m_closing = true;
    post(NSPopoverWillCloseNotification, &NSPopoverDelegate::popoverWillClose);
    if (m_controller)
        m_controller->viewWillDisappear();
    m_window->orderOut(nullptr);
    if (m_controller)
        m_controller->viewDidDisappear();
    m_closing = false;
    post(NSPopoverDidCloseNotification, &NSPopoverDelegate::popoverDidClose);
}

bool NSPopover::handleOutsidePress(QWidget* widget)
{
    if (m_behavior == NSPopoverBehaviorApplicationDefined || !widget)
        return false;
    if (widget->window() == m_window)
        return false; // inside the popover
    if (widget->window()->windowType() == Qt::Popup)
        return false; // a menu open over it, such as one of its own pop-up buttons'
    const bool onOpener = m_positioningView
        && (widget == m_positioningView.data() || m_positioningView->isAncestorOf(widget));
    performClose(nullptr);
    // The opener's click only closes: it must not reach the control and open it again.
    return onOpener && !isShown();
}
