/*
 * Builds the photo grid's main menu and its contextual menu from tables of titles, action names,
 * tags and keys. Both share the rating and photo commands, so a change to those helpers shows in
 * both. Items are told apart by action and, where several share one action, by tag.
 * makeGridMenus() also hands back the submenus for tags, presets and ratings, so its caller can
 * reach them without searching.
 */
#include "app/browser/GridMenus.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"

#include <QAction>

namespace grid {

namespace {

// One menu row. The defaults let a table leave out trailing fields, but a key given without
// modifiers means Command plus that key; a bare key needs an explicit 0.
struct Entry {
    const char* title;
    const char* action;
    long tag = 0;
    const char* key = "";
    NSEventModifierFlags modifiers = NSEventModifierFlagCommand;
};

NSMenuItem* add(NSMenu& menu, const Entry& entry)
{
    // The title in the tables is a lookup key for localizedString(), so rewording one there also
    // changes which translation is found.
    NSMenuItem* item = menu.addItemWithTitle(localizedString(QLatin1String(entry.title)), SEL(entry.action),
                                             QLatin1String(entry.key));
    item->setTag(entry.tag);
    // Set separately, since the call that adds the item takes the key without its modifiers.
    item->setKeyEquivalentModifierMask(entry.modifiers);
    return item;
}

// Adds the holder row to the parent and hangs a new, empty menu with the same title on it. Callers
// fill the returned menu after it is attached.
std::shared_ptr<NSMenu> submenu(NSMenu& parent, const Entry& holder)
{
    NSMenuItem* item = add(parent, holder);
    auto menu = std::make_shared<NSMenu>(localizedString(QLatin1String(holder.title)));
    parent.setSubmenu(menu, item);
    return menu;
}

std::shared_ptr<NSMenu> ratingMenu(NSMenu& parent)
{
    auto rating = submenu(parent, {"Rating", ""});
    // All rows share changeRating:, so the tag carries the choice: -1 rejects, 0 to 5 set that
    // rating, and 10 and -10, outside the range of ratings, mark the steps up and down. The
    // modifiers are 0, so pressing "3" alone picks three stars.
    const Entry entries[] = {
        {"Rejected", "changeRating:", -1, "x", 0}, {"Unrated", "changeRating:", 0, "0", 0},
        {"1 Star", "changeRating:", 1, "1", 0},    {"2 Stars", "changeRating:", 2, "2", 0},
        {"3 Stars", "changeRating:", 3, "3", 0},   {"4 Stars", "changeRating:", 4, "4", 0},
        {"5 Stars", "changeRating:", 5, "5", 0},   {"Increase Rating", "changeRating:", 10, "]", 0},
        {"Decrease Rating", "changeRating:", -10, "[", 0},
    };
    for (const Entry& entry : entries)
        add(*rating, entry);
    return rating;
}

// Appends the commands common to both menus, in table order. `menus` receives the three submenus
// created here, and may be null when the caller doesn't need them.
void photoCommands(NSMenu& menu, GridMenus* menus)
{
    add(menu, {"Flag", "changeFlag:", 0, "f", 0});
    add(menu, {"Add to Favorites", "changeFavorite:"});
    // This submenu and the two for presets get no rows here.
    auto tags = submenu(menu, {"Tags", "changeTag:"});
    auto presetsAdd = submenu(menu, {"Apply Preset Add Menu Item", "applyPreset_add:"});
    auto presetsReplace = submenu(menu, {"Apply Preset Replace Menu Item", "applyPreset_replace:"});
    const Entry entries[] = {
        {"Apply Auto Enhance", "applyAutoEnhance:"},
        {"Revert Menu Item", "revertToOriginal:"},
        {"Download Menu Item", "downloadAsset:"},
        {"Rebuild Thumbnails Menu Item", "rebuildThumbnails:"},
        {"Export Menu Item", "exportClicked:", 0, "e", NSEventModifierFlagCommand | NSEventModifierFlagShift},
        {"Export Original Menu Item", "exportOriginalClicked:"},
        {"Reveal In Finder Menu Item", "revealInFinder:", 0, "r", NSEventModifierFlagCommand | NSEventModifierFlagShift},
        {"Reveal in Browser", "revealInBrowser:"},
        {"Move to Trash Menu Item", "moveToTrash:"},
        {"Remove from Album", "removeItemsFromAlbum:"},
        {"Split RAW+JPEG", "splitRAWPlusJPEG:"},
        {"Edit With", "editWith:"},
        {"Open with exiftool", "openWithExiftool:"},
    };
    for (const Entry& entry : entries)
        add(menu, entry);
    if (menus) {
        menus->tagsMenu = tags;
        menus->applyPresetsAdd = presetsAdd;
        menus->applyPresetsReplace = presetsReplace;
    }
}

} // namespace

GridMenus makeGridMenus()
{
    GridMenus menus;
    menus.mainMenu = std::make_shared<NSMenu>(QStringLiteral("Main Menu"));
    auto edit = submenu(*menus.mainMenu, {"Edit", ""});
    // Entry is spelled out for each element because the loop cannot deduce a type from nested bare
    // braces.
    for (const Entry& entry : {Entry{"Copy Adjustments", "copyAdjustments:", 0, "c", NSEventModifierFlagCommand | NSEventModifierFlagShift},
                               Entry{"Paste Adjustments Add Menu Item", "pasteAdjustmentsWithAdd:", 0, "v",
                                     NSEventModifierFlagCommand | NSEventModifierFlagOption},
                               Entry{"Paste Adjustments Replace Menu Item", "pasteAdjustmentsWithReplace:"},
                               Entry{"Invert Selection", "invertSelection:", 0, "i", NSEventModifierFlagCommand | NSEventModifierFlagShift}})
        add(*edit, entry);
    auto photo = submenu(*menus.mainMenu, {"Photo", ""});
    // Added before the other photo commands, so Rating is the first row of the Photo menu.
    menus.ratingMenu = ratingMenu(*photo);
    photoCommands(*photo, &menus);
    auto view = submenu(*menus.mainMenu, {"View", ""});
    // The three sort rows share sortChanged: and differ by tag: 0 for file name, 1 for newest
    // first, 2 for oldest first. Keep each tag with its title when reordering rows.
    for (const Entry& entry : {Entry{"Show Viewer", "viewerToolbarItemPressed:"}, Entry{"Hide Thumbs", "hideThumbnailsPicked:"},
                               Entry{"Thumbnail Size", "thumbnailSizePressed:"},
                               Entry{"Filter", "filterToolbarItemPressed:", 0, "f", NSEventModifierFlagCommand | NSEventModifierFlagOption},
                               Entry{"File Name", "sortChanged:", 0}, Entry{"Newest (Creation Date)", "sortChanged:", 1},
                               Entry{"Oldest (Creation Date)", "sortChanged:", 2}})
        add(*view, entry);
    return menus;
}

std::shared_ptr<NSMenu> makeGridContextualMenu()
{
    auto menu = std::make_shared<NSMenu>();
    menu->setIdentifier(QStringLiteral("CollectionViewContextualMenuIdentifier"));
    ratingMenu(*menu);
    // Null, because the contextual menu returns no separate handles to its submenus.
    photoCommands(*menu, nullptr);
    // The same four actions as in the Edit menu, listed here without key equivalents; there, three
    // of them have one.
    for (const Entry& entry : {Entry{"Copy Adjustments", "copyAdjustments:"}, Entry{"Paste Adjustments Add Menu Item", "pasteAdjustmentsWithAdd:"},
                               Entry{"Paste Adjustments Replace Menu Item", "pasteAdjustmentsWithReplace:"},
                               Entry{"Invert Selection", "invertSelection:"}})
        add(*menu, entry);
    return menu;
}

} // namespace grid
