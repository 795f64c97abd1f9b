#pragma once

#include "platform/appkit/NSResponder.h"
#include "platform/appkit/NSUserInterfaceValidation.h"
#include "platform/foundation/NSGeometry.h"
#include "platform/foundation/NSObject.h"

#include "platform/appkit/NSImage.h"
#include <QList>
#include <QPointer>
#include <QString>
#include <memory>

class NSToolbar;
class NSToolbarItem;
class NSView;

using NSToolbarItemPtr = std::shared_ptr<NSToolbarItem>;

inline const QString NSToolbarFlexibleSpaceItemIdentifier = QStringLiteral("NSToolbarFlexibleSpaceItem");
inline const QString NSToolbarSpaceItemIdentifier = QStringLiteral("NSToolbarSpaceItem");
inline const QString NSToolbarSidebarTrackingSeparatorItemIdentifier =
    QStringLiteral("NSToolbarSidebarTrackingSeparatorItemIdentifier");

/// What a target implements to validate toolbar items (validateToolbarItem:). Responders
/// that also register "validateToolbarItem:" in their action table are asked.
class NSToolbarItemValidation {
public:
    virtual ~NSToolbarItemValidation() = default;
    virtual bool validateToolbarItem(NSToolbarItem* item) = 0;
};

/// One toolbar entry: an image button, a custom view (a button, a popup), or a space. The
/// item holds its view until a toolbar shows it; setting the image of an item whose view is
/// a button shows it on the button, so validators that swap images are seen.
class NSToolbarItem : public NSObject, public NSValidatedUserInterfaceItem {
    LM_OBJECT(NSToolbarItem)
public:
    explicit NSToolbarItem(const QString& itemIdentifier);
    ~NSToolbarItem() override;

    QString itemIdentifier() const { return m_identifier; }
    QString label() const { return m_label; }
    void setLabel(const QString& label);
    /// The customization palette's name; the label when unset.
    QString paletteLabel() const { return m_paletteLabel.isEmpty() ? m_label : m_paletteLabel; }
    void setPaletteLabel(const QString& label) { m_paletteLabel = label; }
    QString toolTip() const { return m_toolTip; }
    void setToolTip(const QString& toolTip);
    long tag() const override { return m_tag; }
    void setTag(long tag) { m_tag = tag; }
    NSImagePtr image() const { return m_image; }
    virtual void setImage(NSImagePtr image);

    /// The custom view; the item owns it while no toolbar shows it.
    NSView* view() const { return m_view; }
    void setView(NSView* view);
    NSSize minSize() const { return m_minSize; }
    void setMinSize(const NSSize& size);
    NSSize maxSize() const { return m_maxSize; }
    void setMaxSize(const NSSize& size);

    SEL action() const override { return m_action; }
    void setAction(SEL action);
    NSResponder* target() const { return m_target.get(); }
    const NSWeakResponder& weakTarget() const { return m_target; }
    void setTarget(NSResponder* target);
    bool isEnabled() const { return m_enabled; }
    virtual void setEnabled(bool enabled);
    bool autovalidates() const { return m_autovalidates; }
    void setAutovalidates(bool autovalidates) { m_autovalidates = autovalidates; }
    bool isBordered() const { return m_bordered; }
    void setBordered(bool bordered) { m_bordered = bordered; }
    long visibilityPriority() const { return m_visibilityPriority; }
    void setVisibilityPriority(long priority) { m_visibilityPriority = priority; }
    bool isNavigational() const { return m_navigational; }
    void setNavigational(bool navigational) { m_navigational = navigational; }

    /// The toolbar showing the item; nullptr while it is in none.
    NSToolbar* toolbar() const { return m_toolbar; }
    /// Flexible space, space or the sidebar tracking separator.
    bool isSpace() const;

    /// validate: asks the target (the item's, else the chain's for the action):
    /// validateToolbarItem:, else validateUserInterfaceItem:, else enabled when someone
    /// answers the action. Items that do not autovalidate keep their state.
    virtual void validate();
    /// Sends the action as a click would; NO when nobody took it.
    bool performAction();

    // Internal: the toolbar keeps these.
    void setToolbar(NSToolbar* toolbar) { m_toolbar = toolbar; }
    /// The button made for an image item (nullptr until shown).
    NSView* shownView();

protected:
    /// Pushes enabled state, image and tool tip to the shown view.
    void syncView();

private:
    QString m_identifier;
    QString m_label;
    QString m_paletteLabel;
    QString m_toolTip;
    long m_tag = 0;
    NSImagePtr m_image;
    QPointer<NSView> m_view;
    QPointer<NSView> m_imageButton;
    NSSize m_minSize;
    NSSize m_maxSize;
    SEL m_action;
    NSWeakResponder m_target;
    bool m_enabled = true;
    bool m_autovalidates = true;
    bool m_bordered = false;
    bool m_navigational = false;
    long m_visibilityPriority = 0;
    NSToolbar* m_toolbar = nullptr;
};

/// Items shown together under one label (back and forward).
class NSToolbarItemGroup : public NSToolbarItem {
    LM_OBJECT(NSToolbarItemGroup)
public:
    explicit NSToolbarItemGroup(const QString& itemIdentifier) : NSToolbarItem(itemIdentifier) {}

    QList<NSToolbarItemPtr> subitems() const { return m_subitems; }
    void setSubitems(const QList<NSToolbarItemPtr>& subitems);
    /// Validates the subitems; the group is enabled while one of them is.
    void validate() override;

private:
    QList<NSToolbarItemPtr> m_subitems;
};
