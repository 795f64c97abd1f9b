#include "app/foundation/NSToolbarContextMenu.h"

#include <QMenu>
#include <QToolBar>

void disableTextOnlyMode(QToolBar* toolbar)
{
    if (!toolbar)
        return;
    QMenu* menu = toolbar->findChild<QMenu*>(QStringLiteral("toolbarDisplayModeMenu"));
    if (!menu)
        return;
    for (QAction* action : menu->actions()) {
        if (action->property("action").toString() == QStringLiteral("changeToolbarDisplayMode:")
            && action->data().toInt() == 3) {
            menu->removeAction(action);
            delete action;
            return;
        }
    }
}
