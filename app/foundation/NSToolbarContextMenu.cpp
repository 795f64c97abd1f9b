/*
 * Takes one entry out of the toolbar view's menu, matching on action and tag together, and does
 * nothing when the toolbar, its view or the menu is absent.
 */
#include "app/foundation/NSToolbarContextMenu.h"

#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSToolbar.h"

void disableTextOnlyMode(NSToolbar* toolbar)
{
    if (!toolbar || !toolbar->toolbarView())
        return;
    const std::shared_ptr<NSMenu> menu = toolbar->toolbarView()->menu();
    if (!menu)
        return;
    for (const NSMenuItemPtr& item : menu->itemArray()) {
        if (item->action() == SEL("changeToolbarDisplayMode:") && item->tag() == 3) {
            menu->removeItem(item.get());
            return;
        }
    }
}
