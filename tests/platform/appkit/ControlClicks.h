#pragma once

#include <QGuiApplication>
#include <QPoint>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

/// A click on a control as a person makes it. A control's mouse-down returns only once the
/// button is up again, so the release is queued before the press.
inline void clickWidget(QWidget* widget, QPoint position = QPoint(), Qt::KeyboardModifiers modifiers = {})
{
    if (position.isNull())
        position = widget->rect().center();
    QPointer<QWidget> target(widget);
    QTimer::singleShot(0, [target, position, modifiers] {
        if (target)
            QTest::mouseRelease(target, Qt::LeftButton, modifiers, position);
    });
    QTest::mousePress(widget, Qt::LeftButton, modifiers, position);
    QTest::qWait(1);
}

/// Stacking of top-level windows (what a click outside a popover hits) needs a window system.
inline bool runningOnX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}
