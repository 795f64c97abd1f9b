#pragma once

#include <QPoint>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace lumora::test {

/// A real click through the window system at `at` of `widget` (its centre by default): a
/// control's press runs a tracking loop until the release, so the release comes from a timer.
inline void clickWidget(QWidget* widget, QPoint at = QPoint(-1, -1))
{
    if (!widget)
        return;
    QWidget* top = widget->window();
    QWindow* handle = top->windowHandle();
    if (!handle)
        return;
    if (at.x() < 0)
        at = widget->rect().center();
    const QPoint inWindow = widget->mapTo(top, at);
    QTimer::singleShot(10, [handle, inWindow] { QTest::mouseRelease(handle, Qt::LeftButton, {}, inWindow); });
    QTest::mousePress(handle, Qt::LeftButton, {}, inWindow);
    QTest::qWait(30);
}

} // namespace lumora::test
