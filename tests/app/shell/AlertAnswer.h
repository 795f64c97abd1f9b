#pragma once

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"

#include <QApplication>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <algorithm>

namespace lumora::test {

/// What a modal alert showed.
struct ShownAlert {
    QStringList buttonTitles; // the first button first
    QStringList texts;
    int windowHeight = 0;
};

/// Once the alert is up, notes what it shows and clicks the button at `index` as a person
/// would (0: the first button, the rightmost).
inline void clickWhenShown(int index, ShownAlert* shown)
{
    QTimer::singleShot(30, [index, shown] {
        QWidget* panel = QApplication::activeModalWidget();
        if (!panel) {
            clickWhenShown(index, shown);
            return;
        }
        QList<NSButton*> buttons;
        // The stand-in's views carry no meta-object of their own: find them by their C++ type.
        for (QWidget* child : panel->findChildren<QWidget*>())
            if (auto* button = dynamic_cast<NSButton*>(child); button && button->isVisible())
                buttons << button;
        // Laid out right to left: the first button is rightmost.
        std::sort(buttons.begin(), buttons.end(),
                  [](NSButton* a, NSButton* b) { return a->frame().origin.x > b->frame().origin.x; });
        for (NSButton* button : buttons)
            shown->buttonTitles << button->title();
        for (QWidget* child : panel->findChildren<QWidget*>())
            if (auto* field = dynamic_cast<NSTextField*>(child); field && field->isVisible() && !field->stringValue().isEmpty())
                shown->texts << field->stringValue();
        shown->windowHeight = panel->height();
        QPointer<NSButton> target = buttons.value(index);
        if (!target)
            return;
        // Pressed now, released from the loop: the button tracks the mouse between the two.
        QTimer::singleShot(0, [target] {
            if (target)
                QTest::mouseRelease(target, Qt::LeftButton, {}, target->rect().center());
        });
        QTest::mousePress(target, Qt::LeftButton, {}, target->rect().center());
    });
}

} // namespace lumora::test
