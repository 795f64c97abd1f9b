/*
 * Keeps an ordered list of shared items and shows it through a QMenu made on first use. Edits to
 * the list only mark the QMenu stale; the next qMenu() call or opening brings it up to date.
 * Opening runs in a fixed order: the delegate may refill the menu, the items are validated, then
 * the QMenu is matched to the result. Clicks and key equivalents meet in validateItem and end in
 * NSApplication::sendAction. Items own their submenus, while the pointers back from item to menu
 * and from menu to supermenu are raw.
 */
#include "platform/appkit/NSMenu.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"

#include "platform/foundation/NSNotificationCenter.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

namespace {

// Tells the menu when the pointer leaves its items, which Qt has no signal for: the menu
// is left, or the pointer moves while no item is active.
class LeaveWatcher : public QObject {
public:
    // Being a child of the QMenu, the watcher is deleted with it, and ~NSMenu deletes the QMenu,
    // so the raw owner pointer holds as long as the watcher lives.
    LeaveWatcher(QMenu* menu, NSMenu* owner) : QObject(menu), m_menu(menu), m_owner(owner) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Leave)
            m_owner->itemHighlightedFromQt(nullptr);
        else if (event->type() == QEvent::MouseMove)
            QMetaObject::invokeMethod(m_menu, [menu = m_menu, owner = m_owner] {
                // The filter sees the move before the QMenu does, so activeAction() would still be
                // the old one if read at once. The queued call reads it after the menu has handled
                // the move, and is dropped if the menu is destroyed first.
                if (!menu->activeAction())
                    owner->itemHighlightedFromQt(nullptr);
            }, Qt::QueuedConnection);
        // Returning false passes the event on, so the QMenu still tracks the pointer itself.
        return false;
    }

private:
    QMenu* m_menu;
    NSMenu* m_owner;
};

// The first visible item (here or in submenus) matching the key; a matching disabled item
// ends the search too, so a shadowed key never reaches a later item.
NSMenuItemPtr findKeyEquivalent(NSMenu* menu, NSEvent* event, bool& found)
{
    // Depth first in list order. Both "no match" and "matched but disabled" return nullptr;
    // `found` tells them apart, which is why the recursion tests it and not the returned item.
    for (const NSMenuItemPtr& item : menu->itemArray()) {
        if (item->isHidden())
            continue;
        // An item with a submenu is not compared itself; its own key equivalent is passed over and
        // just its contents are searched.
        if (item->hasSubmenu()) {
            NSMenuItemPtr inner = findKeyEquivalent(item->submenu().get(), event, found);
            if (found)
                return inner;
            continue;
        }
        if (!item->matchesKeyEquivalent(*event))
            continue;
        found = true;
        // The item is validated first: a disabled item never fires.
        const bool enabled = menu->autoenablesItems() ? NSMenu::validateItem(item.get()) : item->isEnabled();
        // Stored on the item as well, so a menu showing it greys or ungreys along with the key
        // press.
        item->setEnabled(enabled);
        return enabled ? item : nullptr;
    }
    return nullptr;
}

/// While a window runs modally only the responders of its chain (its first responder and the
/// next ones, the window, its delegate) answer menu items, as on the platform: an item whose
/// target is elsewhere, another window's or the application's, is disabled.
bool worksWhenModal(const NSResponder* target)
{
    const NSWindow* modal = NSApplication::sharedApplication()->modalWindow();
    if (!modal)
        return true;
    // As long as the router's chain, against a loop of next responders.
    constexpr int kMaxChainLength = 512;
    int steps = 0;
    for (const NSResponder* r = modal->firstResponder(); r && steps < kMaxChainLength; r = r->nextResponder(), ++steps)
        if (r == target)
            return true;
    // The delegate need not be a responder, and then the cast gives nullptr. Without the test for
    // a null target, that nullptr would equal a null target and count as a match.
    return target == modal || (target && dynamic_cast<const NSResponder*>(modal->delegate()) == target);
}

// Base coordinates grow upwards from the bottom of the content host, Qt's grow downwards from its
// top. In a host 400 high, base y 100 becomes 300 before mapping to the screen.
QPoint globalFromBase(NSWindow* window, const NSPoint& base)
{
    QWidget* host = window->contentHost();
    return host->mapToGlobal(QPoint(int(base.x), int(host->height() - base.y)));
}

} // namespace

NSMenu::NSMenu(const QString& title) : m_title(title) {}

// Items may outlive the menu through other shared pointers, so their back pointers are cleared
// first. Deleting the QMenu also deletes the QActions and the watcher parented to it; the QPointer
// is null, and the delete harmless, if Qt has already destroyed it.
NSMenu::~NSMenu()
{
    for (const NSMenuItemPtr& item : std::as_const(m_items))
        item->setMenu(nullptr);
    delete m_qMenu.data();
}

void NSMenu::setTitle(const QString& title)
{
    m_title = title;
    if (m_qMenu)
        m_qMenu->setTitle(title);
}

// An item that is not in this menu gives index -1 and posts nothing.
void NSMenu::itemChanged(NSMenuItem* item)
{
    const long index = indexOfItem(item);
    if (index >= 0)
        NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("NSMenuDidChangeItemNotification"), this,
                                                                   {{QStringLiteral("NSMenuItemIndex"), qlonglong(index)}});
}

// The -1 of a failed search falls out of range here and becomes nullptr, which itemWithTag and
// itemWithTitle rely on.
NSMenuItem* NSMenu::itemAtIndex(long index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index].get() : nullptr;
}

NSMenuItem* NSMenu::itemWithTag(long tag) const { return itemAtIndex(indexOfItemWithTag(tag)); }

NSMenuItem* NSMenu::itemWithTitle(const QString& title) const { return itemAtIndex(indexOfItemWithTitle(title)); }

long NSMenu::indexOfItem(const NSMenuItem* item) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == item)
            return long(i);
    return -1;
}

long NSMenu::indexOfItemWithTag(long tag) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (m_items[i]->tag() == tag)
            return long(i);
    return -1;
}

// The comparison is exact and case-sensitive; with duplicate titles the first one wins.
long NSMenu::indexOfItemWithTitle(const QString& title) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (m_items[i]->title() == title)
            return long(i);
    return -1;
}

// Passing nullptr finds the first item that has no submenu.
long NSMenu::indexOfItemWithSubmenu(const NSMenu* submenu) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (m_items[i]->submenu().get() == submenu)
            return long(i);
    return -1;
}

void NSMenu::addItem(NSMenuItemPtr item) { insertItem(std::move(item), long(m_items.size())); }

// The menu keeps the ownership; the returned pointer is good while the item stays in the menu or
// is held elsewhere.
NSMenuItem* NSMenu::addItemWithTitle(const QString& title, SEL action, const QString& keyEquivalent)
{
    auto item = std::make_shared<NSMenuItem>(title, action, keyEquivalent);
    addItem(item);
    return item.get();
}

void NSMenu::insertItem(NSMenuItemPtr item, long index)
{
    if (!item)
        return;
    // An item belongs to one menu at a time, so it leaves the old one first, which also deletes
    // its QAction. If the old menu is this one, `index` counts in the list after the removal:
    // moving A in [A, B, C] to index 2 gives [B, C, A].
    if (NSMenu* old = item->menu())
        old->removeItem(item.get());
    item->setMenu(this);
    if (item->submenu())
        item->submenu()->setSupermenu(this);
    // Out-of-range positions go to the nearest end: with three items, -1 inserts at 0 and 99 at 3.
    m_items.insert(std::clamp<qsizetype>(index, 0, m_items.size()), std::move(item));
    m_qMenuDirty = true;
}

NSMenuItem* NSMenu::insertItemWithTitle(const QString& title, SEL action, const QString& keyEquivalent, long index)
{
    auto item = std::make_shared<NSMenuItem>(title, action, keyEquivalent);
    insertItem(item, index);
    return item.get();
}

void NSMenu::removeItem(NSMenuItem* item) { removeItemAtIndex(indexOfItem(item)); }

void NSMenu::removeItemAtIndex(long index)
{
    if (index < 0 || index >= m_items.size())
        return;
    // The local pointer keeps the item alive until the end, as the list may have held the last
    // reference.
    NSMenuItemPtr item = m_items.takeAt(index);
    if (m_highlighted == item.get())
        m_highlighted = nullptr;
    item->setMenu(nullptr);
    // Deleting the QAction also takes it out of the QMenu at once. The item's QPointer turns null,
    // so a menu that takes the item later makes a new action under its own QMenu.
    if (QAction* action = item->existingQAction())
        delete action;
    m_qMenuDirty = true;
}

// Removing from the end spares shifting the remaining items.
void NSMenu::removeAllItems()
{
    while (!m_items.isEmpty())
        removeItemAtIndex(long(m_items.size()) - 1);
}

void NSMenu::setSubmenu(std::shared_ptr<NSMenu> submenu, NSMenuItem* forItem)
{
    if (forItem)
        forItem->setSubmenu(std::move(submenu));
}

bool NSMenu::validateItem(NSMenuItem* item)
{
    static const SEL validateMenuItem("validateMenuItem:");
    static const SEL validateUserInterfaceItem("validateUserInterfaceItem:");
    if (!item || item->isSeparatorItem())
        return false;
    const SEL action = item->action();
    // Without an action an item is enabled just for opening its submenu.
    if (!action)
        return item->hasSubmenu();
    // A destroyed target differs from one never set. Its pointer reads as nil, and without this
    // test the action would be looked up as if the item had no target.
    if (item->weakTarget().isDeleted())
        return false;
    NSApplication* app = NSApplication::sharedApplication();
    NSResponder* target = app->targetForAction(action, item->target(), item);
    if (!target || !worksWhenModal(target))
        return false;
    if (target->respondsToSelector(validateMenuItem))
        return target->validateMenuItem(item);
    if (target->respondsToSelector(validateUserInterfaceItem))
        return target->validateUserInterfaceItem(item);
    return true;
}

void NSMenu::update()
{
    // With autoenabling off, the enabled flags set by hand stay as they are.
    if (!m_autoenables)
        return;
    // Validators may change the item list (refilling): walk a snapshot.
    const QList<NSMenuItemPtr> items = m_items;
    // The snapshot keeps removed items alive, and the menu() test skips those an earlier validator
    // took out. Items added during the walk are not validated in this pass.
    for (const NSMenuItemPtr& item : items)
        if (!item->isSeparatorItem() && item->menu() == this)
            item->setEnabled(validateItem(item.get()));
}

NSMenuItem* NSMenu::highlightedItem() const { return m_open ? m_highlighted : nullptr; }

bool NSMenu::performKeyEquivalent(NSEvent* event)
{
    const NSMenuItemPtr item = enabledItemForKeyEquivalent(event); // kept: the action may remove it
    if (!item)
        return false;
    NSApplication::sharedApplication()->sendAction(item->action(), item->weakTarget(), item.get());
    return true;
}

NSMenuItemPtr NSMenu::enabledItemForKeyEquivalent(NSEvent* event)
{
    if (!event || event->type() != NSEventTypeKeyDown)
        return nullptr;
    bool found = false;
    return findKeyEquivalent(this, event, found);
}

void NSMenu::performActionForItemAtIndex(long index)
{
    NSMenuItem* item = itemAtIndex(index);
    if (!item || item->isSeparatorItem() || item->hasSubmenu())
        return;
    // Holds the item through validation and the action, as either may remove it from the menu.
    const NSMenuItemPtr keep = m_items[index];
    if (m_autoenables && !validateItem(keep.get())) {
        keep->setEnabled(false);
        return;
    }
    NSApplication::sharedApplication()->sendAction(keep->action(), keep->weakTarget(), keep.get());
}

QMenu* NSMenu::qMenu()
{
    if (!m_qMenu) {
        m_qMenu = new QMenu();
        m_qMenu->setTitle(m_title);
        m_qMenu->setToolTipsVisible(true);
        m_qMenu->installEventFilter(new LeaveWatcher(m_qMenu, this));
        // The QMenu is the context object of both connections, so they end with it.
        QObject::connect(m_qMenu, &QMenu::aboutToShow, m_qMenu, [this] { menuWillOpenFromQt(); });
        QObject::connect(m_qMenu, &QMenu::aboutToHide, m_qMenu, [this] { menuDidCloseFromQt(); });
        m_qMenuDirty = true;
    }
    if (m_qMenuDirty)
        rebuildQMenu();
    return m_qMenu;
}

void NSMenu::rebuildQMenu()
{
    if (!m_qMenu)
        return;
    // Cleared before the loop, so that a change made while the actions are being built marks the
    // menu stale again.
    m_qMenuDirty = false;
    const QList<QAction*> current = m_qMenu->actions();
    QList<QAction*> wanted;
    wanted.reserve(m_items.size());
    // qAction() reuses an item's existing action and syncs it, so the items are refreshed even
    // when the early return below leaves the list alone. Syncing also builds the submenus' QMenus,
    // and so the whole tree.
    for (const NSMenuItemPtr& item : std::as_const(m_items))
        wanted.append(item->qAction(m_qMenu));
    if (current == wanted)
        return;
    // removeAction only detaches; the actions stay alive and those still wanted are added back in
    // the new order.
    for (QAction* action : current)
        m_qMenu->removeAction(action);
    m_qMenu->addActions(wanted);
}

// The delegate comes first because it may replace the items, and validation must see the new ones.
// Building comes last, since validators may retitle or refill.
void NSMenu::menuWillOpenFromQt()
{
    m_open = true;
    m_highlighted = nullptr;
    if (m_delegate) {
        m_delegate->menuNeedsUpdate(this);
        m_delegate->menuWillOpen(this);
    }
    update();
    // Even with an unchanged list each item is synced: that reaches the submenus through their
    // qMenu(), which rebuilds those a validator refilled.
    if (m_qMenuDirty)
        rebuildQMenu();
    else
        for (const NSMenuItemPtr& item : std::as_const(m_items))
            item->syncQAction();
}

void NSMenu::menuDidCloseFromQt()
{
    m_open = false;
    m_highlighted = nullptr;
    if (m_delegate)
        m_delegate->menuDidClose(this);
}

void NSMenu::itemHighlightedFromQt(NSMenuItem* item)
{
    // The watcher reports nullptr on every move outside the items; this test lets the delegate
    // hear of it once.
    if (item == m_highlighted)
        return;
    m_highlighted = item;
    if (m_delegate)
        m_delegate->menuWillHighlightItem(this, item);
}

// With a window and an event the menu opens at the event's location, with just a view at the top
// left of its widget, and otherwise at the global origin. exec() blocks until the menu closes.
void NSMenu::popUpContextMenu(const std::shared_ptr<NSMenu>& menu, NSEvent* event, NSView* view)
{
    if (!menu)
        return;
    const std::shared_ptr<NSMenu> keep = menu; // alive while it shows
    QPoint global;
    NSWindow* window = view ? view->window() : (event ? event->window() : nullptr);
    if (window && event)
        global = globalFromBase(window, event->locationInWindow());
    else if (view)
        global = view->mapToGlobal(QPoint(0, 0));
    keep->qMenu()->exec(global);
}

namespace {

/// Whether `view` lies in the window's own content: no window of its own (a sheet's dialog)
/// stands between them. A window embedded in another program's still has its content.
bool liesInContentOf(const NSView* view, const NSWindow* window)
{
    // The walk up ends at `window`, or at the top of the widget tree, which also counts as inside.
    for (const QWidget* above = view; above && above != window; above = above->parentWidget())
        if (above->isWindow())
            return false;
    return true;
}

} // namespace

bool NSMenu::popUpMenuPositioningItem(NSMenuItem* item, const NSPoint& location, NSView* view)
{
    QPoint global;
    NSWindow* window = view ? view->window() : nullptr;
    if (window && liesInContentOf(view, window)) {
        global = globalFromBase(window, view->convertPointToView(location, nullptr));
    } else if (view) {
        // A view outside any window's content (a file panel's accessory, also in a sheet's
        // dialog hung from a window, whose base coordinates do not reach it): through its own
        // widget.
        const double height = view->bounds().size.height;
        // An unflipped view counts y from its bottom: in a view 300 high, y 20 becomes 280 for Qt.
        global = view->mapToGlobal(QPoint(int(location.x), int(view->isFlipped() ? location.y : height - location.y)));
    } else {
        QScreen* primary = QGuiApplication::primaryScreen();
        const QRect p = primary ? primary->geometry() : QRect();
        // Without a view, y counts upwards from the bottom of the primary screen: on a screen at 0
        // and 1080 high, y 100 becomes 980.
        global = QPoint(int(location.x), int(p.y() + p.height() - location.y));
    }
    // qMenu() must run before existingQAction(), since it is what creates the actions of a menu
    // not shown before. An item of another menu is ignored, and the menu then opens with its top
    // left at the location.
    QMenu* menu = qMenu();
    QAction* at = item && item->menu() == this ? item->existingQAction() : nullptr;
    // exec() returns the chosen action, or nullptr when the menu was dismissed, so true means that
    // something was picked.
    return menu->exec(global, at) != nullptr;
}

void NSMenu::cancelTracking()
{
    if (m_qMenu)
        m_qMenu->hide();
}

std::shared_ptr<NSObject> NSMenu::copyObject() const { return copy(); }

// The copy starts closed and without a QMenu. Adding each copied item through addItem sets its
// back pointer and its submenu's supermenu, which NSMenuItem::copy leaves unset.
std::shared_ptr<NSMenu> NSMenu::copy() const
{
    auto menu = std::make_shared<NSMenu>(m_title);
    menu->m_identifier = m_identifier;
    menu->m_delegate = m_delegate;
    menu->m_autoenables = m_autoenables;
    for (const NSMenuItemPtr& item : m_items)
        menu->addItem(item->copy());
    return menu;
}
