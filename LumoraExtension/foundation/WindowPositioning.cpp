#include "LumoraExtension/foundation/WindowPositioning.h"

#include "platform/foundation/NSLog.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

// Qt's screen coordinates grow downwards: "top above y = 0" becomes "top at or below 0".

int positionAndRunModalPanel(QDialog* panel, QWidget* window)
{
    if (!panel)
        return QDialog::Rejected;
    if (window) {
        const QRect frame = window->frameGeometry();
        const int x = frame.x() + (frame.width() - panel->width()) / 2;
        const int top = frame.y() + 100;
        if (top >= 0)
            panel->move(x, top);
    }
    panel->setWindowModality(Qt::ApplicationModal);
    return panel->exec();
}

void positionPanelAtBottomCenter(QWidget* panel, QWidget* window)
{
    if (!panel)
        return;
    if (window) {
        const QRect frame = window->frameGeometry();
        const int x = frame.x() + (frame.width() - panel->width()) / 2 - 150;
        const int bottom = frame.y() + frame.height() - frame.height() / 10;
        const int top = bottom - panel->height();
        if (top >= 0)
            panel->move(x, top);
    }
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void dumpResponderChain(QWidget* view)
{
    if (!view)
        return;
    QWidget* window = view->window();
    for (QWidget* responder = window ? window->focusWidget() : nullptr; responder; responder = responder->parentWidget())
        NSLog(QStringLiteral("responder = %1").arg(QString::fromLatin1(responder->metaObject()->className())));
    NSLog(QString());
}
