#include "platform/appkit/NSPanel.h"

#include <QVBoxLayout>

NSPanel::NSPanel(const NSRect& contentRect, unsigned styleMask) : NSWindow(contentRect, styleMask)
{
    setWindowFlag(Qt::Tool, true);
    // The window's constructor built its menu bar before this class could say it has none;
    // without that bar the frame is sized again around the same content.
    updateMenuBar();
    setFrame(frameRectForContentRect(contentRect), false);
}

void NSPanel::setFloatingPanel(bool floating)
{
    m_floating = floating;
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, floating);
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
