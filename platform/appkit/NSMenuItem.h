#pragma once

#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSResponder.h"
#include "platform/appkit/NSUserInterfaceValidation.h"
#include "platform/foundation/NSObject.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <memory>

class NSMenu;
class QAction;

/// A menu entry: title, action with an optional target (nil: the responder chain), key
/// equivalent with its modifier mask, tag, state, represented object and submenu. The Qt
/// action that shows it is made by the menu and kept in step with every setter.
class NSMenuItem : public NSObject, public NSValidatedUserInterfaceItem {
    LM_OBJECT(NSMenuItem)
public:
    NSMenuItem(const QString& title = QString(), SEL action = SEL(), const QString& keyEquivalent = QString());
    ~NSMenuItem() override;

    static std::shared_ptr<NSMenuItem> separatorItem();
    bool isSeparatorItem() const { return m_separator; }

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    SEL action() const override { return m_action; }
    void setAction(SEL action) { m_action = action; }
    NSResponder* target() const { return m_target.get(); }
    const NSWeakResponder& weakTarget() const { return m_target; }
    void setTarget(NSResponder* target) { m_target = target; }
    long tag() const override { return m_tag; }
    void setTag(long tag) { m_tag = tag; }
    /// A capital letter implies Shift.
    QString keyEquivalent() const { return m_keyEquivalent; }
    void setKeyEquivalent(const QString& key);
    NSEventModifierFlags keyEquivalentModifierMask() const { return m_keyMask; }
    void setKeyEquivalentModifierMask(NSEventModifierFlags mask);
    NSControlStateValue state() const { return m_state; }
    void setState(NSControlStateValue state);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    QVariant representedObject() const { return m_representedObject; }
    void setRepresentedObject(const QVariant& object) { m_representedObject = object; }
    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }
    QString toolTip() const { return m_toolTip; }
    void setToolTip(const QString& toolTip);
    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    long indentationLevel() const { return m_indentation; }
    void setIndentationLevel(long level) { m_indentation = level; }
    bool isAlternate() const { return m_alternate; }
    void setAlternate(bool alternate) { m_alternate = alternate; }

    std::shared_ptr<NSMenu> submenu() const { return m_submenu; }
    void setSubmenu(std::shared_ptr<NSMenu> submenu);
    bool hasSubmenu() const { return m_submenu != nullptr; }
    /// The menu holding the item; nullptr when in none.
    NSMenu* menu() const { return m_menu; }
    bool isHighlighted() const;

    /// Whether the event is this item's key equivalent (Shift implied by a capital).
    bool matchesKeyEquivalent(const NSEvent& event) const;
    /// "⌘⇧V"-style shortcut text as Qt's menus show it ("Ctrl+Shift+V").
    QString shortcutText() const;

    /// A deep copy (the submenu too); the copy belongs to no menu.
    std::shared_ptr<NSObject> copyObject() const override;
    std::shared_ptr<NSMenuItem> copy() const;

    // Internal: the menu keeps these.
    void setMenu(NSMenu* menu) { m_menu = menu; }
    QAction* qAction(QObject* parent);
    QAction* existingQAction() const { return m_qAction; }
    void syncQAction();

private:
    QString m_title;
    SEL m_action;
    NSWeakResponder m_target;
    long m_tag = 0;
    QString m_keyEquivalent;
    NSEventModifierFlags m_keyMask = NSEventModifierFlagCommand;
    NSControlStateValue m_state = NSControlStateValueOff;
    bool m_enabled = true;
    bool m_hidden = false;
    bool m_separator = false;
    bool m_alternate = false;
    long m_indentation = 0;
    QVariant m_representedObject;
    QString m_identifier;
    QString m_toolTip;
    QImage m_image;
    std::shared_ptr<NSMenu> m_submenu;
    NSMenu* m_menu = nullptr;
    QPointer<QAction> m_qAction;
};

using NSMenuItemPtr = std::shared_ptr<NSMenuItem>;
