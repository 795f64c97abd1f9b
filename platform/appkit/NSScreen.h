#pragma once

#include <QMargins>

#include "platform/foundation/NSGeometry.h"

#include <QList>
#include <QRect>

class QScreen;

/// A display. Frames are global, in points, y up from the bottom left of the primary screen,
/// as windows use them; Qt's geometry (y down from the virtual desktop's top left) is only
/// their source. Without any screen (a headless run) every frame is zero and the scale is 1.
class NSScreen {
public:
    /// The screen that holds the key window; here the primary screen. Null without screens.
    static const NSScreen* mainScreen();
    /// Every screen, the primary one first.
    static QList<const NSScreen*> screens();

    NSRect frame() const;
    /// The frame less the panels and docks the desktop reserves, and less the window manager's
    /// decoration of a window: a window's frame here is its client area, so a frame equal to the
    /// visible frame has its title bar and borders on the screen too.
    NSRect visibleFrame() const;
    /// The decoration the window manager puts around a window (title bar, borders), as last
    /// seen on a shown window; none until one was seen, and none without a window manager.
    static QMargins windowDecoration();
    static void noteWindowDecoration(const QMargins& margins);
    double backingScaleFactor() const;
    QScreen* qtScreen() const { return m_screen; }

    /// Qt geometry of a screen → its y-up frame, given the primary screen's Qt geometry.
    static NSRect frameFromQtGeometry(const QRect& geometry, const QRect& primaryGeometry);
    /// The inverse for a global y-up rectangle: Qt's y-down global coordinates (not rounded).
    static NSRect qtRectFromFrame(const NSRect& frame, const QRect& primaryGeometry);

    explicit NSScreen(QScreen* screen) : m_screen(screen) {}

private:
    QScreen* m_screen = nullptr;
};
