#pragma once

#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSNibAwakening.h"
#include "platform/foundation/NSGeometry.h"

#include <QList>
#include <QPointer>
#include <memory>

class NSEvent;
class NSMenu;
class NSView;
class QMenu;

/// A menu's delegate; every method is optional.
class NSMenuDelegate {
public:
    virtual ~NSMenuDelegate() = default;
    virtual void menuNeedsUpdate(NSMenu*) {}
    virtual void menuWillOpen(NSMenu*) {}
    virtual void menuDidClose(NSMenu*) {}
    /// nullptr when the pointer leaves the menu's items.
    virtual void menuWillHighlightItem(NSMenu*, NSMenuItem*) {}
};

/// A menu over a QMenu made on demand. Each time it opens the delegate is told, and (with
/// autoenablesItems) every item is validated once against its target or the responder
/// chain: validateMenuItem:, else validateUserInterfaceItem:, else enabled when a target
/// answers the action. Validators may retitle, check and refill submenus before it shows.
class NSMenu : public NSObject, public NSNibAwakening {
    LM_OBJECT(NSMenu)
public:
    explicit NSMenu(const QString& title = QString());
    ~NSMenu() override;

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }
    NSMenuDelegate* delegate() const { return m_delegate; }
    void setDelegate(NSMenuDelegate* delegate) { m_delegate = delegate; }
    bool autoenablesItems() const { return m_autoenables; }
    void setAutoenablesItems(bool value) { m_autoenables = value; }
    /// The menu whose item has this menu as submenu.
    NSMenu* supermenu() const { return m_supermenu; }

    /// Announces that the item's title changed ("NSMenuDidChangeItemNotification", the menu as
    /// object, "NSMenuItemIndex" its index), so a pop-up showing the item shows the new title.
    void itemChanged(NSMenuItem* item);

    const QList<NSMenuItemPtr>& itemArray() const { return m_items; }
    long numberOfItems() const { return long(m_items.size()); }
    NSMenuItem* itemAtIndex(long index) const;
    NSMenuItem* itemWithTag(long tag) const;
    NSMenuItem* itemWithTitle(const QString& title) const;
    long indexOfItem(const NSMenuItem* item) const;
    long indexOfItemWithTag(long tag) const;
    long indexOfItemWithTitle(const QString& title) const;
    long indexOfItemWithSubmenu(const NSMenu* submenu) const;
    void addItem(NSMenuItemPtr item);
    NSMenuItem* addItemWithTitle(const QString& title, SEL action, const QString& keyEquivalent);
    void insertItem(NSMenuItemPtr item, long index);
    NSMenuItem* insertItemWithTitle(const QString& title, SEL action, const QString& keyEquivalent, long index);
    void removeItem(NSMenuItem* item);
    void removeItemAtIndex(long index);
    void removeAllItems();
    void setSubmenu(std::shared_ptr<NSMenu> submenu, NSMenuItem* forItem);

    /// Validates every item now (what opening does).
    void update();
    /// The item under the pointer while open; nullptr otherwise.
    NSMenuItem* highlightedItem() const;
    /// Finds the item (here or in submenus) for a key equivalent, validates it, and sends
    /// its action when enabled. YES only when an enabled item fired.
    bool performKeyEquivalent(NSEvent* event);
    /// The item performKeyEquivalent would fire, validated but not fired; nullptr when no
    /// item matches or the matching one is disabled.
    NSMenuItemPtr enabledItemForKeyEquivalent(NSEvent* event);
    /// Validates and sends the item's action as a click would.
    void performActionForItemAtIndex(long index);

    /// Shows the menu at the event's location in `view` (a contextual menu) and returns
    /// once it closed.
    static void popUpContextMenu(const std::shared_ptr<NSMenu>& menu, NSEvent* event, NSView* view);
    /// Shows the menu with its top left at `location` in `view` (nullptr: global y-up).
    bool popUpMenuPositioningItem(NSMenuItem* item, const NSPoint& location, NSView* view);
    void cancelTracking();

    /// A deep copy: items and submenus are copied, targets and delegate kept.
    std::shared_ptr<NSObject> copyObject() const override;
    std::shared_ptr<NSMenu> copy() const;

    /// The Qt menu showing this one, made on first use.
    QMenu* qMenu();
    /// Internal: validation and Qt wiring.
    static bool validateItem(NSMenuItem* item);
    void menuWillOpenFromQt();
    void menuDidCloseFromQt();
    void itemHighlightedFromQt(NSMenuItem* item);
    void rebuildQMenu();
    void setSupermenu(NSMenu* menu) { m_supermenu = menu; }

private:
    QString m_title;
    QString m_identifier;
    NSMenuDelegate* m_delegate = nullptr;
    bool m_autoenables = true;
    NSMenu* m_supermenu = nullptr;
    QList<NSMenuItemPtr> m_items;
    QPointer<QMenu> m_qMenu;
    NSMenuItem* m_highlighted = nullptr;
    bool m_open = false;
    bool m_qMenuDirty = true;
};

using NSMenuPtr = std::shared_ptr<NSMenu>;
