#include "platform/appkit/NSPanel.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>

/// Keeps a floating panel above the application's other windows. The stay-on-top hint is only
/// a request to a window manager; with none (a bare X server) a window mapped later covers the
/// panel, and a modal panel hidden that way leaves the application looking hung.
class NSPanel::StayAbove : public QObject {
public:
    explicit StayAbove(NSPanel* panel) : QObject(panel), m_panel(panel) { qApp->installEventFilter(this); }
    ~StayAbove() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || watched == m_panel)
            return false;
        // Only document windows: menus, tooltips, alerts and other panels belong above it.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->isWindow() || widget->windowType() != Qt::Window)
            return false;
        // The show event comes before the window is mapped: raise once the map has gone out.
        QMetaObject::invokeMethod(this, [panel = QPointer<NSPanel>(m_panel)] {
            if (panel && panel->isVisible() && panel->isFloatingPanel())
                panel->raise();
        }, Qt::QueuedConnection);
        return false;
    }

private:
    NSPanel* m_panel;
};

NSPanel::NSPanel(const NSRect& contentRect, unsigned styleMask) : NSWindow(contentRect, styleMask)
{
    setWindowFlag(Qt::Tool, true);
    // The window's constructor built its menu bar before this class could say it has none;
    // without that bar the frame is sized again around the same content.
    updateMenuBar();
    setFrame(frameRectForContentRect(contentRect), false);
}

NSPanel::~NSPanel() = default;

void NSPanel::setFloatingPanel(bool floating)
{
    m_floating = floating;
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, floating);
    if (floating && !m_stayAbove)
        m_stayAbove = new StayAbove(this);
    else if (!floating && m_stayAbove) {
        delete m_stayAbove;
        m_stayAbove = nullptr;
    }
    if (visible)
        show(); // changing a window flag hides the window
}

void NSPanel::embedChooser(QWidget* chooser)
{
    chooser->setParent(contentView(), Qt::Widget);
    auto* layout = new QVBoxLayout(contentView());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chooser);
    chooser->show();
    const QSize size = chooser->sizeHint();
    setContentSize(NSMakeSize(size.width(), size.height()));
}
