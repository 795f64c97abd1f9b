/*
 * Keeps a toolbar item's state and carries it to the view that shows it. Setters store a value,
 * then either push it to the view through syncView or tell the toolbar, if there is one, that the
 * row must change. A click on an image item goes from its button through ImageItemTarget to
 * performAction, which reports the selection and then sends the action. Validation runs the other
 * way: validate finds who would answer the action, asks it, and feeds the answer to setEnabled.
 */
#include "platform/appkit/NSToolbarItem.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSToolbar.h"

namespace {

const SEL kValidateToolbarItem("validateToolbarItem:");
const SEL kValidateUserInterfaceItem("validateUserInterfaceItem:");

/// Sends the item's action for the button made for an image item.
class ImageItemTarget : public NSResponder {
    LM_RESPONDER(ImageItemTarget, NSResponder)
public:
    explicit ImageItemTarget(NSToolbarItem* item) : m_item(item) {}
    void toolbarItemClicked(NSObject*) { m_item->performAction(); }

private:
    NSToolbarItem* m_item;
};

} // namespace

void ImageItemTarget::registerActions(NSActionTable& table)
{
    table.action(SEL("toolbarItemClicked:"), &ImageItemTarget::toolbarItemClicked);
}

namespace {
/// One click target per image item, kept beside its button.
struct ImageButton : NSButton {
    // The target is a member of the button, so the two share one lifetime and the item need not
    // keep it.
    explicit ImageButton(NSToolbarItem* item) : target(item) { setTarget(&target); }
    ImageItemTarget target;
};
} // namespace

NSToolbarItem::NSToolbarItem(const QString& itemIdentifier)
    : m_identifier(itemIdentifier)
{
}

NSToolbarItem::~NSToolbarItem()
{
    // A view no toolbar holds is the item's.
    if (m_view && !m_view->parentWidget())
        delete m_view.data();
    if (m_imageButton && !m_imageButton->parentWidget())
        delete m_imageButton.data();
}

bool NSToolbarItem::isSpace() const
{
    return m_identifier == NSToolbarFlexibleSpaceItemIdentifier || m_identifier == NSToolbarSpaceItemIdentifier
        || m_identifier == NSToolbarSidebarTrackingSeparatorItemIdentifier;
}

// Validators set the same label, image and state again after every event: a value that is
// already there changes nothing, so that validating an unchanged window neither relays out nor
// repaints the row.

void NSToolbarItem::setLabel(const QString& label)
{
    if (m_label == label)
        return;
    m_label = label;
    if (m_toolbar)
        m_toolbar->itemLayoutChanged(this);
}

void NSToolbarItem::setToolTip(const QString& toolTip)
{
    m_toolTip = toolTip;
    syncView();
}

void NSToolbarItem::setImage(NSImagePtr image)
{
    m_image = std::move(image);
    syncView();
}

void NSToolbarItem::setView(NSView* view)
{
    // Without this return, setting the same unparented view again would delete it and then store
    // the dead pointer.
    if (m_view == view)
        return;
    if (m_view && !m_view->parentWidget())
        delete m_view.data();
    m_view = view;
    if (m_toolbar)
        m_toolbar->itemChanged(this);
}

void NSToolbarItem::setMinSize(const NSSize& size)
{
    if (m_minSize.width == size.width && m_minSize.height == size.height)
        return;
    m_minSize = size;
    if (m_toolbar)
        m_toolbar->itemLayoutChanged(this);
}

void NSToolbarItem::setMaxSize(const NSSize& size)
{
    if (m_maxSize.width == size.width && m_maxSize.height == size.height)
        return;
    m_maxSize = size;
    if (m_toolbar)
        m_toolbar->itemLayoutChanged(this);
}

void NSToolbarItem::setAction(SEL action)
{
    m_action = action;
    // Only a custom control takes the action directly. The image button keeps toolbarItemClicked:
    // and reaches the current action through performAction.
    if (auto* control = dynamic_cast<NSControl*>(m_view.data()))
        control->setAction(action);
}

void NSToolbarItem::setTarget(NSResponder* target)
{
    m_target = target;
    if (auto* control = dynamic_cast<NSControl*>(m_view.data()))
        control->setTarget(target);
}

void NSToolbarItem::setEnabled(bool enabled)
{
    const bool changed = enabled != m_enabled;
    m_enabled = enabled;
    // Runs even when the flag is unchanged, so a control whose own state has drifted is brought
    // back in line.
    syncView();
    if (changed && m_toolbar)
        m_toolbar->itemEnabledChanged(this);
}

NSView* NSToolbarItem::shownView()
{
    // A custom view wins over the image button; a space without one yields nullptr.
    if (m_view || isSpace())
        return m_view;
    if (!m_imageButton) {
        auto* button = new ImageButton(this);
        button->setAction(SEL("toolbarItemClicked:"));
        button->setBezelStyle(NSBezelStyleTexturedRounded);
        button->setImagePosition(NSImageOnly);
        button->setFrame(NSMakeRect(0, 0, 32, 28));
        m_imageButton = button;
        // Must follow the assignment to m_imageButton, which is where syncView looks for the
        // button to fill in.
        syncView();
    }
    return m_imageButton;
}

void NSToolbarItem::syncView()
{
    // Only what differs is set: each set marks the control for drawing.
    const auto sync = [this](NSControl* control, bool image, bool toolTip) {
        if (control->isEnabled() != m_enabled)
            control->setEnabled(m_enabled);
        if (auto* button = dynamic_cast<NSButton*>(control); button && image && button->image() != m_image)
            button->setImage(m_image);
        if (toolTip && control->toolTip() != m_toolTip)
            control->setToolTip(m_toolTip);
    };
    if (m_imageButton)
        sync(static_cast<NSButton*>(m_imageButton.data()), true, true);
    // A custom control keeps its own image and tool tip while the item has none, whereas the image
    // button mirrors even empty values.
    if (auto* control = dynamic_cast<NSControl*>(m_view.data()))
        sync(control, m_image != nullptr, !m_toolTip.isEmpty());
}

bool NSToolbarItem::performAction()
{
    if (!m_enabled)
        return false;
    // Selection comes before the action and does not depend on it: an item without an action is
    // still reported, then NO is returned.
    if (m_toolbar)
        m_toolbar->selectableItemClicked(this);
    if (!m_action)
        return false;
    return NSApplication::sharedApplication()->sendAction(m_action, m_target, this);
}

void NSToolbarItem::validate()
{
    if (!m_autovalidates || isSpace() || !m_action)
        return;
    NSResponder* target = NSApplication::sharedApplication()->targetForAction(m_action, m_target.get(), this);
    bool enabled = false;
    if (target) {
        // Both the registered selector and the interface are needed; with only one of them the
        // question falls through to validateUserInterfaceItem:.
        if (target->respondsToSelector(kValidateToolbarItem))
            if (auto* validator = dynamic_cast<NSToolbarItemValidation*>(target)) {
                setEnabled(validator->validateToolbarItem(this));
                return;
            }
        // A target that registers neither validator enables the item; with no target at all,
        // enabled stays false.
        enabled = target->respondsToSelector(kValidateUserInterfaceItem) ? target->validateUserInterfaceItem(this)
                                                                          : true;
    }
    setEnabled(enabled);
}

void NSToolbarItemGroup::setSubitems(const QList<NSToolbarItemPtr>& subitems)
{
    m_subitems = subitems;
    if (toolbar())
        toolbar()->itemChanged(this);
}

void NSToolbarItemGroup::validate()
{
    if (!autovalidates())
        return;
    bool any = false;
    for (const NSToolbarItemPtr& item : m_subitems) {
        item->validate();
        // Validation is a separate statement, so later subitems are still validated once one is
        // enabled. Results off, on, off leave the group on.
        any = any || item->isEnabled();
    }
    // An empty group keeps the state it had instead of being disabled.
    if (!m_subitems.isEmpty())
        setEnabled(any);
}
