#pragma once

#include "platform/appkit/NSToolbarItem.h"
#include "platform/appkit/NSToolbarView.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QPointer>
#include <QStringList>
#include <QVariantMap>

class NSToolbar;
class NSWindow;

using NSToolbarPtr = std::shared_ptr<NSToolbar>;

inline const QString NSToolbarWillAddItemNotification = QStringLiteral("NSToolbarWillAddItemNotification");
inline const QString NSToolbarDidRemoveItemNotification = QStringLiteral("NSToolbarDidRemoveItemNotification");
/// userInfo key of both notifications: the item, an NSObjectPtr.
inline const QString NSToolbarItemKey = QStringLiteral("item");

enum NSToolbarDisplayMode : int {
    NSToolbarDisplayModeDefault = 0,
    NSToolbarDisplayModeIconAndLabel = 1,
    NSToolbarDisplayModeIconOnly = 2,
    NSToolbarDisplayModeLabelOnly = 3,
};

enum NSToolbarSizeMode : int {
    NSToolbarSizeModeDefault = 0,
    NSToolbarSizeModeRegular = 1,
    NSToolbarSizeModeSmall = 2,
};

/// The toolbar's delegate makes the items and lists the identifiers.
class NSToolbarDelegate {
public:
    virtual ~NSToolbarDelegate() = default;
    /// toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar: — nullptr leaves it out.
    virtual NSToolbarItemPtr toolbarItemForItemIdentifier(NSToolbar* toolbar, const QString& identifier,
                                                          bool willBeInserted) = 0;
    virtual QStringList toolbarDefaultItemIdentifiers(NSToolbar* toolbar) = 0;
    virtual QStringList toolbarAllowedItemIdentifiers(NSToolbar* toolbar) { return toolbarDefaultItemIdentifiers(toolbar); }
    virtual QStringList toolbarSelectableItemIdentifiers(NSToolbar*) { return {}; }
    /// The notification's userInfo holds the item under "item".
    virtual void toolbarWillAddItem(const NSNotification&) {}
    virtual void toolbarDidRemoveItem(const NSNotification&) {}
};

/// A window's toolbar: the delegate's items in a row above the content, with flexible and
/// fixed spaces, a label under each item (display mode), a context menu choosing the display
/// mode ("changeToolbarDisplayMode:", tags 1–3) and, when customization is allowed, the
/// customization sheet. With autosave, the item identifiers and the display mode are kept in
/// the standard defaults under "NSToolbar Configuration <identifier>" and read back by the
/// next toolbar of that identifier.
///
/// validateVisibleItems runs after every user event in the window, coalesced; the toolbar's own
/// views and what a validation does never ask for another.
class NSToolbar : public NSObject {
    LM_OBJECT(NSToolbar)
public:
    explicit NSToolbar(const QString& identifier);
    ~NSToolbar() override;

    QString identifier() const { return m_identifier; }
    NSToolbarDelegate* delegate() const { return m_delegate; }
    /// Setting the delegate loads the items (the autosaved set, else the defaults).
    void setDelegate(NSToolbarDelegate* delegate);

    const QList<NSToolbarItemPtr>& items() const { return m_items; }
    /// The items shown: all of them unless the toolbar is hidden.
    QList<NSToolbarItemPtr> visibleItems() const;
    NSToolbarItem* itemWithIdentifier(const QString& identifier) const;
    void insertItemWithItemIdentifier(const QString& identifier, long index);
    void removeItemAtIndex(long index);

    NSToolbarDisplayMode displayMode() const { return m_displayMode; }
    void setDisplayMode(NSToolbarDisplayMode mode);
    NSToolbarSizeMode sizeMode() const { return m_sizeMode; }
    void setSizeMode(NSToolbarSizeMode mode) { m_sizeMode = mode; }
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible);
    bool allowsUserCustomization() const { return m_allowsCustomization; }
    void setAllowsUserCustomization(bool allows);
    bool autosavesConfiguration() const { return m_autosaves; }
    void setAutosavesConfiguration(bool autosaves);
    bool showsBaselineSeparator() const { return m_showsBaselineSeparator; }
    void setShowsBaselineSeparator(bool shows) { m_showsBaselineSeparator = shows; }

    /// The selected one of the selectable items: its button shows on, the others off.
    QString selectedItemIdentifier() const { return m_selectedIdentifier; }
    void setSelectedItemIdentifier(const QString& identifier);

    /// Validates every visible item (validate on each).
    void validateVisibleItems();

    /// "TB Item Identifiers", "TB Display Mode", "TB Size Mode", "TB Is Shown".
    QVariantMap configurationDictionary() const;
    /// Rebuilds the items from a configuration; identifiers the delegate no longer allows
    /// are dropped.
    void setConfigurationFromDictionary(const QVariantMap& configuration);
    static QString autosaveKey(const QString& identifier);

    /// Shows the customization sheet on the window (a list of the allowed items to tick).
    void runCustomizationPalette(NSObject* sender);
    bool customizationPaletteIsRunning() const { return m_paletteRunning; }

    /// The row of items, made with the toolbar; shown by the window the toolbar is set on.
    NSToolbarView* toolbarView() const { return m_view; }
    NSWindow* window() const { return m_window; }

    // Internal: items report changes, windows attach.
    /// The item's view changed: the row takes the new one.
    void itemChanged(NSToolbarItem* item);
    /// The item's label or size changed: the row is laid out again, its views kept.
    void itemLayoutChanged(NSToolbarItem* item);
    /// The item's label is dimmed while the item is disabled, as its view is.
    void itemEnabledChanged(NSToolbarItem* item);
    void attachToWindow(NSWindow* window);
    void scheduleValidation();
    bool isValidating() const { return m_validating; }
    /// A click on an item: a selectable one becomes the selected item.
    void selectableItemClicked(NSToolbarItem* item);

private:
    void loadItems();
    void insertItem(NSToolbarItemPtr item, long index, bool notify);
    void autosave() const;

    QString m_identifier;
    NSToolbarDelegate* m_delegate = nullptr;
    QList<NSToolbarItemPtr> m_items;
    NSToolbarDisplayMode m_displayMode = NSToolbarDisplayModeDefault;
    NSToolbarSizeMode m_sizeMode = NSToolbarSizeModeDefault;
    bool m_visible = true;
    bool m_allowsCustomization = false;
    bool m_autosaves = false;
    bool m_showsBaselineSeparator = true;
    bool m_loading = false;
    bool m_validationScheduled = false;
    bool m_validating = false;
    bool m_paletteRunning = false;
    QString m_selectedIdentifier;
    QPointer<NSToolbarView> m_view;
    QPointer<NSWindow> m_window;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    friend class NSToolbarView;
};

/// The toolbar of a window: set shows it above the content (replacing one shown before).
NSToolbarPtr windowToolbar(const NSWindow* window);
void setWindowToolbar(NSWindow* window, NSToolbarPtr toolbar);
