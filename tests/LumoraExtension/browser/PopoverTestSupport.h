#pragma once

#include "LumoraExtension/browser/FilteringViewController.h"
#include "LumoraExtension/library/FinderTagsManager.h"
#include "platform/appkit/NSWindow.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPoint>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <memory>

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

/// A shown window holding a small view for a popover to point at, and a filter popover set to
/// show there without animation.
struct FilterPopoverHost {
    NSWindow* window = nullptr;
    NSView* anchor = nullptr;
    std::unique_ptr<FilteringViewController> controller;

    /// NO when the window never came on screen.
    bool open()
    {
        window = new NSWindow(NSMakeRect(200, 500, 600, 200));
        anchor = new NSView(NSMakeRect(20, 160, 40, 30));
        window->contentView()->addSubview(anchor);
        window->makeKeyAndOrderFront(nullptr);
        controller = std::make_unique<FilteringViewController>();
        controller->awakeFromNib();
        controller->popover()->setAnimates(false);
        return QTest::qWaitForWindowExposed(window);
    }
    ~FilterPopoverHost()
    {
        controller.reset();
        delete window;
    }
};

/// The Finder tags Red, Green and Blue, in that order.
inline void useThreeFinderTags()
{
    FinderTagsManager::sharedManager().parseFinderTagDictionary({ QVariantMap { { "n", "Red" }, { "l", 6 } },
        QVariantMap { { "n", "Green" }, { "l", 2 } }, QVariantMap { { "n", "Blue" }, { "l", 4 } } });
}

} // namespace lumora::test
