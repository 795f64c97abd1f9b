#pragma once

#include "ShellTestSupport.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSTextField.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace shell_test {

/// The push buttons and check boxes of a window (pop-ups and other controls left out).
inline QList<NSButton*> buttonsOf(QWidget* window)
{
    QList<NSButton*> buttons;
    // The controls have no meta-objects of their own: findChildren would answer every widget.
    for (QWidget* widget : window->findChildren<QWidget*>())
        if (auto* button = dynamic_cast<NSButton*>(widget); button && !dynamic_cast<NSPopUpButton*>(button))
            buttons << button;
    return buttons;
}

/// The button of a window titled `title`, or nullptr.
inline NSButton* buttonTitled(QWidget* window, const QString& title)
{
    for (NSButton* button : buttonsOf(window))
        if (button->title() == title)
            return button;
    return nullptr;
}

/// Opens the pop-up with a click and clicks the item titled `title` in the menu that opens.
inline bool chooseFromPopup(NSPopUpButton* popup, const QString& title)
{
    bool chosen = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        poll.stop();
        for (QAction* action : menu->actions()) {
            if (action->text().remove(QLatin1Char('&')) == title) {
                chosen = true;
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        menu->close();
    });
    poll.start();
    QTest::mousePress(popup, Qt::LeftButton, {}, popup->rect().center());
    QTest::mouseRelease(popup, Qt::LeftButton, {}, popup->rect().center());
    QTest::qWait(20);
    return chosen;
}

/// The text fields' strings of a window, in view order.
inline QStringList textsOf(QWidget* window)
{
    QStringList texts;
    for (QWidget* widget : window->findChildren<QWidget*>())
        if (auto* field = dynamic_cast<NSTextField*>(widget); field && !field->stringValue().isEmpty())
            texts << field->stringValue();
    return texts;
}

/// Answers every application-modal window that comes up with a click on the button titled
/// `button`, noting the texts each showed.
class ModalAnswerer {
public:
    explicit ModalAnswerer(QString button)
        : m_button(std::move(button))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start();
    }
    int answered = 0;
    QList<QStringList> texts;

private:
    void answer()
    {
        NSWindow* modal = NSApplication::sharedApplication()->modalWindow();
        if (!modal || modal == m_last.data())
            return;
        const QList<NSButton*> buttons = buttonsOf(modal);
        for (NSButton* candidate : buttons) {
            if (candidate->title() != m_button)
                continue;
            m_last = modal;
            texts << textsOf(modal);
            ++answered;
            QPointer<NSButton> button = candidate;
            QTimer::singleShot(0, [button] {
                if (button)
                    button->performClick(nullptr);
            });
            return;
        }
    }

    QString m_button;
    QTimer m_timer;
    QPointer<NSWindow> m_last;
};

inline void saveScreenshot(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        widget->grab().save(folder + QLatin1Char('/') + name);
}

} // namespace shell_test
