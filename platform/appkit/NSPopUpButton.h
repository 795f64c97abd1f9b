#pragma once

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSMenu.h"
#include "platform/foundation/NSNotificationCenter.h"

/// A button showing the selected item of its menu; a click opens the menu over it. Choosing
/// an item without an action of its own selects it and sends the button's action; an item
/// with its own action sends that one.
class NSPopUpButton : public NSButton {
    LM_RESPONDER(NSPopUpButton, NSButton)
public:
    explicit NSPopUpButton(const NSRect& frame = {}, bool pullsDown = false);

    std::shared_ptr<NSMenu> menu() const override { return m_menu; }
    void setMenu(std::shared_ptr<NSMenu> menu);
    bool pullsDown() const { return m_pullsDown; }
    void setPullsDown(bool pullsDown) { m_pullsDown = pullsDown; syncTitle(); }

    void addItemWithTitle(const QString& title);
    void addItemsWithTitles(const QStringList& titles);
    void insertItemWithTitle(const QString& title, long index);
    void removeItemAtIndex(long index);
    void removeAllItems();
    QList<NSMenuItemPtr> itemArray() const { return m_menu->itemArray(); }
    long numberOfItems() const { return m_menu->numberOfItems(); }
    NSMenuItem* itemAtIndex(long index) const { return m_menu->itemAtIndex(index); }
    NSMenuItem* itemWithTitle(const QString& title) const { return m_menu->itemWithTitle(title); }
    NSMenuItem* lastItem() const { return numberOfItems() ? itemAtIndex(numberOfItems() - 1) : nullptr; }
    long indexOfItemWithTag(long tag) const { return m_menu->indexOfItemWithTag(tag); }
    long indexOfItemWithTitle(const QString& title) const { return m_menu->indexOfItemWithTitle(title); }
    QStringList itemTitles() const;

    void selectItem(NSMenuItem* item);
    void selectItemAtIndex(long index);
    /// NO when no item has the tag (the selection stays).
    bool selectItemWithTag(long tag);
    void selectItemWithTitle(const QString& title);
    NSMenuItem* selectedItem() const;
    long indexOfSelectedItem() const;
    QString titleOfSelectedItem() const;
    long selectedTag() const;

    void mouseDown(NSEvent* event) override;
    void performClick(NSObject* sender) override;
    /// Offers the key to the menu's enabled items (submenus too); the matching item is
    /// chosen as a click on it would, so a pop-up keeping a selection selects it first.
    bool performKeyEquivalent(NSEvent* event) override;
    /// The item's choice, as the opened menu reports it.
    void popUpItemChosen(NSObject* sender);
    void drawRect(const NSRect& dirtyRect) override;

private:
    void adopt(NSMenuItem* item);
    void syncTitle();
    /// The shown title follows a retitled entry of the menu.
    void observeMenu();
    NSObserverToken m_menuChanges;
    std::shared_ptr<NSMenu> m_menu;
    NSMenuItem* m_selected = nullptr;
    bool m_pullsDown = false;
};
