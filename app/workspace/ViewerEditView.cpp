#include "app/workspace/ViewerEditView.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/FinderTagsManager.h"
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

NSMenuItem* addItem(NSMenu& menu, const char* key, const char* action, NSResponder* target = nullptr)
{
    NSMenuItem* item = menu.addItemWithTitle(localizedString(QLatin1String(key)), SEL(action), QString());
    if (target)
        item->setTarget(target);
    return item;
}

void addSubmenu(NSMenu& menu, const char* key, const char* action, long tag = 0)
{
    NSMenuItem* item = addItem(menu, key, action);
    item->setTag(tag);
    menu.setSubmenu(std::make_shared<NSMenu>(localizedString(QLatin1String(key))), item);
}

} // namespace

std::shared_ptr<NSMenu> ViewerEditView::makeContextualMenu(NSResponder* viewer)
{
    auto menu = std::make_shared<NSMenu>(QStringLiteral("Viewer"));
    addItem(*menu, "Edit Image", "editToolbarItemPressed:", viewer);
    addItem(*menu, "Edit in New Window", "editInNewWindow:", viewer);
    menu->addItem(NSMenuItem::separatorItem());
    addItem(*menu, "Flag", "changeFlag:");
    addSubmenu(*menu, "Tags", "changeTag:", kTagsItemTag);
    addSubmenu(*menu, "Apply Preset Add Menu Item", "applyPreset_add:");
    addSubmenu(*menu, "Apply Preset Replace Menu Item", "applyPreset_replace:");
    addItem(*menu, "Apply Auto Enhance", "applyAutoEnhance:");
    addItem(*menu, "Revert Menu Item", "revertToOriginal:");
    menu->addItem(NSMenuItem::separatorItem());
    addItem(*menu, "Copy Adjustments", "copyAdjustments:");
    addItem(*menu, "Paste Adjustments Add Menu Item", "pasteAdjustmentsWithAdd:");
    addItem(*menu, "Paste Adjustments Replace Menu Item", "pasteAdjustmentsWithReplace:");
    menu->addItem(NSMenuItem::separatorItem());
    addItem(*menu, "Export Menu Item", "exportClicked:");
    addItem(*menu, "Export Original Menu Item", "exportOriginalClicked:");
    addItem(*menu, "Reveal In Finder Menu Item", "revealInFinder:");
    return menu;
}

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
    // The tags are the user's current list, for the viewed photo alone.
    if (NSMenuItem* tags = copy->itemWithTag(kTagsItemTag); tags && tags->submenu()) {
        NSMenu* submenu = tags->submenu().get();
        FinderTagsManager::sharedManager().updateTagsMenu(submenu, m_menuTarget, SEL("changeTags:"), true, {}, {});
        for (const auto& entry : submenu->itemArray())
            entry->setRepresentedObject(true);
    }
    return copy;
}
