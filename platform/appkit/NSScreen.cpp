#include "platform/appkit/NSScreen.h"

#include <QGuiApplication>
#include <QHash>
#include <QScreen>

#include <memory>

namespace {

// One wrapper per QScreen for the process; screens that go away keep their (dead) entry,
// which is never handed out again because screens() only lists live ones.
const NSScreen* wrapperFor(QScreen* screen)
{
    static QHash<QScreen*, std::shared_ptr<NSScreen>> wrappers;
    auto& entry = wrappers[screen];
    if (!entry)
        entry = std::make_shared<NSScreen>(screen);
    return entry.get();
}

QRect primaryGeometry()
{
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry() : QRect();
}

} // namespace

const NSScreen* NSScreen::mainScreen()
{
    if (!qGuiApp)
        return nullptr;
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? wrapperFor(primary) : nullptr;
}

QList<const NSScreen*> NSScreen::screens()
{
    QList<const NSScreen*> result;
    if (!qGuiApp)
        return result;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        result.append(wrapperFor(primary));
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary)
            result.append(wrapperFor(screen));
    return result;
}

NSRect NSScreen::frameFromQtGeometry(const QRect& geometry, const QRect& primary)
{
    // Qt's geometry is y down from the virtual desktop's origin; the primary screen's
    // bottom edge is y = 0 for AppKit.
    const double primaryBottom = primary.y() + primary.height();
    return NSMakeRect(geometry.x(), primaryBottom - (geometry.y() + geometry.height()), geometry.width(),
                      geometry.height());
}

NSRect NSScreen::qtRectFromFrame(const NSRect& frame, const QRect& primary)
{
    const double primaryBottom = primary.y() + primary.height();
    return NSMakeRect(frame.origin.x, primaryBottom - (frame.origin.y + frame.size.height), frame.size.width,
                      frame.size.height);
}

NSRect NSScreen::frame() const
{
    if (!m_screen)
        return {};
    return frameFromQtGeometry(m_screen->geometry(), primaryGeometry());
}

namespace {
QMargins& decoration()
{
    static QMargins margins;
    return margins;
}
} // namespace

QMargins NSScreen::windowDecoration() { return decoration(); }

void NSScreen::noteWindowDecoration(const QMargins& margins)
{
    // A frame thicker than a screen's quarter is no decoration but a window manager's mistake.
    if (margins.left() >= 0 && margins.top() >= 0 && margins.right() >= 0 && margins.bottom() >= 0
        && margins.top() + margins.bottom() < 256 && margins.left() + margins.right() < 256)
        decoration() = margins;
}

NSRect NSScreen::visibleFrame() const
{
    if (!m_screen)
        return {};
    const QRect available = m_screen->availableGeometry();
    const QRect inside = available.marginsRemoved(decoration());
    return frameFromQtGeometry(inside.isValid() ? inside : available, primaryGeometry());
}

double NSScreen::backingScaleFactor() const
{
    return m_screen ? m_screen->devicePixelRatio() : 1.0;
}
