#include "app/workspace/ViewerEditView.h"

#include "app/shell/document/GridServices.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"

namespace {

void markFromViewer(NSMenuItem* item)
{
    item->setRepresentedObject(true);
    if (const auto submenu = item->submenu())
        for (const auto& child : submenu->itemArray())
            markFromViewer(child.get());
}

} // namespace

std::shared_ptr<NSMenu> ViewerEditView::menuForEvent(NSEvent*)
{
    if (!menu())
        return nullptr;
    auto copy = menu()->copy();
    QList<NSMenuItem*> rejected;
    for (const auto& shared : copy->itemArray()) {
        NSMenuItem* item = shared.get();
        if (m_menuDelegate && m_menuDelegate->validateContextualMenuItem(item))
            markFromViewer(item);
        else
            rejected << item;
    }
    // A separator goes only when it follows removed commands, so no two separators meet.
    bool flag = true;
    for (NSMenuItem* item : rejected) {
        const bool hasAction = !item->action().isNull();
        if (hasAction || !flag)
            copy->removeItem(item);
        flag = !hasAction;
    }
    return copy;
}
