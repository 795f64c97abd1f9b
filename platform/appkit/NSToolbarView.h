#pragma once

#include "platform/appkit/NSView.h"

#include <QList>
#include <functional>

class NSMenuItem;
class NSToolbar;
class NSToolbarItem;
class QLabel;

/// The row of a toolbar's items: a view laid out left to right, flexible spaces sharing
/// what is left; its menu is the display-mode menu.
class NSToolbarView : public NSView {
    LM_RESPONDER(NSToolbarView, NSView)
public:
    explicit NSToolbarView(NSToolbar* toolbar);
    ~NSToolbarView() override;

    NSToolbar* toolbar() const { return m_toolbar; }
    /// Takes the toolbar's items and display mode; the views of items that stay are left
    /// where they are.
    void rebuild();
    /// Shows the item's label and size again, without touching the other items.
    void updateItem(NSToolbarItem* item);
    /// Dims or brightens the item's label with its enabled state; nothing else moves.
    void updateItemEnabled(NSToolbarItem* item);
    void layout() override;
    bool isFlipped() const override { return true; }
    QSize sizeHint() const override;
    /// The label shown under an item (nullptr in icon-only mode or for spaces).
    QWidget* labelForItem(const NSToolbarItem* item) const;

    void changeToolbarDisplayMode(NSObject* sender);
    void runToolbarCustomizationPalette(NSObject* sender);
    void toolbarCustomizationDone(NSObject* sender);
    bool validateMenuItem(NSMenuItem* item) override;
    /// The display-mode menu (and "Customize Toolbar…" when allowed).
    void buildMenu();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class NSToolbar;
    QLabel* makeLabel();
    struct Slot {
        NSToolbarItem* item = nullptr;
        QList<NSView*> views;
        QLabel* label = nullptr;
    };
    NSToolbar* m_toolbar;
    QList<Slot> m_slots;
    std::function<void()> m_paletteDone;
};
