#pragma once

#include "platform/appkit/NSResponder.h"
#include "platform/appkit/NSWindow.h"

#include <QList>
#include <QTest>
#include <QTimer>

namespace shell_test {

/// Records each "clicked:" with the sender's highlighted state when it came.
class Clicks : public NSResponder {
    LM_RESPONDER(Clicks, NSResponder)
public:
    void clicked(NSObject* sender);
    int count = 0;
    QList<bool> highlighted;
};

/// A press and, 20 ms later, a release over the middle of `widget`, through the window system.
inline void pressAndRelease(NSWindow& window, QWidget* widget, int clicks = 1)
{
    QWindow* handle = window.windowHandle();
    const QPoint inWindow = widget->mapTo(&window, widget->rect().center());
    for (int i = 0; i < clicks; ++i) {
        QTimer::singleShot(10, [handle, inWindow] { QTest::mouseRelease(handle, Qt::LeftButton, {}, inWindow); });
        QTest::mousePress(handle, Qt::LeftButton, {}, inWindow);
        QTest::qWait(20);
    }
    QTest::qWait(30);
}

} // namespace shell_test
