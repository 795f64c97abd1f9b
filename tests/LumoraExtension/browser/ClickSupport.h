#pragma once

#include <QAction>
#include <QApplication>
#include <QMenu>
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

/// Presses a pop-up button and clicks the item titled `title` in the menu it opens; NO when
/// no menu opened or it had no such item (the menu is then closed).
inline bool pickFromPopup(QWidget* popup, const QString& title)
{
    bool picked = false;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        watch.stop();
        for (QAction* action : menu->actions())
            if (action->text().remove(QLatin1Char('&')) == title && action->isEnabled()) {
                picked = true;
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        menu->close();
    });
    watch.start();
    QTest::mousePress(popup, Qt::LeftButton, {}, popup->rect().center());
    QTest::mouseRelease(popup, Qt::LeftButton, {}, popup->rect().center());
    QTest::qWait(20);
    return picked;
}

} // namespace lumora::test
