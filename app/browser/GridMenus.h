#pragma once

#include <memory>

class NSMenu;

namespace grid {

/// The menus of the grid's commands, as the interface file defines them. The Rating submenu
/// holds tags -1, 0 to 5, 10 and -10; "0" to "5" without a modifier rate, "x" rejects, "]" and
/// "[" raise and lower, "f" flags (the grid view passes such keys on to the menu).
struct GridMenus {
    std::shared_ptr<NSMenu> mainMenu;
    std::shared_ptr<NSMenu> ratingMenu;
    std::shared_ptr<NSMenu> tagsMenu;
    std::shared_ptr<NSMenu> applyPresetsAdd;
    std::shared_ptr<NSMenu> applyPresetsReplace;
};

/// A main menu whose items have no target: they go along the responder chain.
GridMenus makeGridMenus();
/// The grid's contextual menu, recognised by its identifier.
std::shared_ptr<NSMenu> makeGridContextualMenu();

} // namespace grid
