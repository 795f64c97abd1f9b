/*
 * Holds the state of one menu entry and mirrors it into a QAction once the menu has asked for one.
 * Setters store the value first and then push it; before the action exists they just store, and
 * qAction() brings everything over when it creates it. The action's triggered and hovered signals
 * go back to the holding menu, which validates, sends and tracks the highlight. Key equivalents
 * take two separate paths: matchesKeyEquivalent compares them with events, while shortcutText only
 * renders them for display.
 */
#include "platform/appkit/NSMenuItem.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSMenu.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPixmap>

namespace {

// The modifiers that count in a key match; other flag bits in an event or a mask are dropped
// before comparing.
constexpr NSEventModifierFlags kKeyMask
    = NSEventModifierFlagShift | NSEventModifierFlagControl | NSEventModifierFlagOption | NSEventModifierFlagCommand;

// ASCII letters only. Any other character, an accented letter included, is matched by the symbol
// rule, exactly and without regard to Shift.
bool isLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Strings that are not a single character pass through unchanged.
QString keyName(const QString& key)
{
    if (key.size() != 1)
        return key;
    const char16_t c = key.at(0).unicode();
    switch (c) {
    case NSCarriageReturnCharacter: return QStringLiteral("Return");
    case NSEnterCharacter: return QStringLiteral("Enter");
    case NSEscapeCharacter: return QStringLiteral("Esc");
    case NSDeleteCharacter:
    case NSBackspaceCharacter: return QStringLiteral("Backspace");
    case NSDeleteFunctionKey: return QStringLiteral("Del");
    case NSTabCharacter: return QStringLiteral("Tab");
    case u' ': return QStringLiteral("Space");
    case NSUpArrowFunctionKey: return QStringLiteral("Up");
    case NSDownArrowFunctionKey: return QStringLiteral("Down");
    case NSLeftArrowFunctionKey: return QStringLiteral("Left");
    case NSRightArrowFunctionKey: return QStringLiteral("Right");
    case NSHomeFunctionKey: return QStringLiteral("Home");
    case NSEndFunctionKey: return QStringLiteral("End");
    case NSPageUpFunctionKey: return QStringLiteral("PgUp");
    case NSPageDownFunctionKey: return QStringLiteral("PgDown");
    default: break;
    }
    // Covers F1 to F35: NSF1FunctionKey + 4 gives "F5", and + 34 gives "F35".
    if (c >= NSF1FunctionKey && c <= NSF1FunctionKey + 34)
        return QStringLiteral("F%1").arg(int(c - NSF1FunctionKey) + 1);
    return key.toUpper();
}

} // namespace

NSMenuItem::NSMenuItem(const QString& title, SEL action, const QString& keyEquivalent)
    : m_title(title), m_action(action), m_keyEquivalent(keyEquivalent)
{
}

NSMenuItem::~NSMenuItem()
{
    // The link is cleared only while it still names this item's menu, so a submenu since attached
    // under another menu keeps its new supermenu.
    if (m_submenu && m_submenu->supermenu() == m_menu)
        m_submenu->setSupermenu(nullptr);
    // The QMenu that parents the action may have deleted it already; the QPointer is then null and
    // the delete does nothing.
    delete m_qAction.data();
}

std::shared_ptr<NSMenuItem> NSMenuItem::separatorItem()
{
    auto item = std::make_shared<NSMenuItem>();
    item->m_separator = true;
    // validateItem also answers false for separators and update() skips them, so this stays false
    // through a validation.
    item->m_enabled = false;
    return item;
}

// An unchanged title posts no notification. Otherwise the action is synced first, so observers
// find it already showing the new title.
void NSMenuItem::setTitle(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    syncQAction();
    if (m_menu)
        m_menu->itemChanged(this);
}

void NSMenuItem::setKeyEquivalent(const QString& key)
{
    m_keyEquivalent = key;
    syncQAction();
}

void NSMenuItem::setKeyEquivalentModifierMask(NSEventModifierFlags mask)
{
    m_keyMask = mask & NSEventModifierFlagDeviceIndependentFlagsMask;
    syncQAction();
}

void NSMenuItem::setState(NSControlStateValue state)
{
    if (state == m_state)
        return;
    m_state = state;
    syncQAction();
}

// Validation calls this for the items on each opening, so it returns early when nothing changed
// and touches just the one property instead of a full sync.
void NSMenuItem::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (m_qAction)
        m_qAction->setEnabled(enabled);
}

// Hiding also takes the item, and whatever its submenu holds, out of the key equivalent search.
void NSMenuItem::setHidden(bool hidden)
{
    m_hidden = hidden;
    if (m_qAction)
        m_qAction->setVisible(!hidden);
}

void NSMenuItem::setToolTip(const QString& toolTip)
{
    m_toolTip = toolTip;
    syncQAction();
}

void NSMenuItem::setImage(const QImage& image)
{
    m_image = image;
    syncQAction();
}

void NSMenuItem::setSubmenu(std::shared_ptr<NSMenu> submenu)
{
    if (m_submenu && m_submenu->supermenu() == m_menu)
        m_submenu->setSupermenu(nullptr);
    m_submenu = std::move(submenu);
    // m_menu is nullptr while the item is in no menu; NSMenu::insertItem sets the link when the
    // item is added.
    if (m_submenu)
        m_submenu->setSupermenu(m_menu);
    syncQAction();
}

bool NSMenuItem::isHighlighted() const { return m_menu && m_menu->highlightedItem() == this; }

bool NSMenuItem::matchesKeyEquivalent(const NSEvent& event) const
{
    if (m_keyEquivalent.isEmpty() || m_separator)
        return false;
    QString key = m_keyEquivalent;
    NSEventModifierFlags mask = m_keyMask & kKeyMask;
    const NSEventModifierFlags flags = event.modifierFlags() & kKeyMask;
    const QString chars = event.charactersIgnoringModifiers();
    // For letters the case is ignored in the text and carried by Shift instead, which must match
    // exactly. "V" with Command needs Command-Shift-V, while "v" with Command does not match that
    // event, so both can stand in one menu.
    if (key.size() == 1 && isLetter(key.at(0))) {
        // A capital letter stands for the letter with Shift.
        if (key.at(0).isUpper())
            mask |= NSEventModifierFlagShift;
        return chars.compare(key, Qt::CaseInsensitive) == 0 && flags == mask;
    }
    // Symbols already carry their Shift ("+" is Shift-=), so Shift is not compared.
    return chars == key && (flags & ~NSEventModifierFlagShift) == (mask & ~NSEventModifierFlagShift);
}

// Command is written as "Ctrl" and Control as "Meta", following Qt's names for the keys. "V" with
// a mask of Command gains Shift from its capital and yields "Ctrl+Shift+V".
QString NSMenuItem::shortcutText() const
{
    if (m_keyEquivalent.isEmpty())
        return QString();
    NSEventModifierFlags mask = m_keyMask;
    if (m_keyEquivalent.size() == 1 && isLetter(m_keyEquivalent.at(0)) && m_keyEquivalent.at(0).isUpper())
        mask |= NSEventModifierFlagShift;
    QStringList parts;
    if (mask & NSEventModifierFlagControl)
        parts << QStringLiteral("Meta");
    if (mask & NSEventModifierFlagCommand)
        parts << QStringLiteral("Ctrl");
    if (mask & NSEventModifierFlagOption)
        parts << QStringLiteral("Alt");
    if (mask & NSEventModifierFlagShift)
        parts << QStringLiteral("Shift");
    parts << keyName(m_keyEquivalent);
    return parts.join(QLatin1Char('+'));
}

std::shared_ptr<NSObject> NSMenuItem::copyObject() const { return copy(); }

// Fields are set directly, not through setters, as the copy has no action to sync. It shares the
// target and starts without a menu or QAction; a copied submenu gets its supermenu when the copy
// is inserted.
std::shared_ptr<NSMenuItem> NSMenuItem::copy() const
{
    auto item = std::make_shared<NSMenuItem>(m_title, m_action, m_keyEquivalent);
    item->m_target = m_target;
    item->m_tag = m_tag;
    item->m_keyMask = m_keyMask;
    item->m_state = m_state;
    item->m_enabled = m_enabled;
    item->m_hidden = m_hidden;
    item->m_separator = m_separator;
    item->m_alternate = m_alternate;
    item->m_indentation = m_indentation;
    item->m_representedObject = m_representedObject;
    item->m_identifier = m_identifier;
    item->m_toolTip = m_toolTip;
    item->m_image = m_image;
    if (m_submenu)
        item->m_submenu = m_submenu->copy();
    return item;
}

QAction* NSMenuItem::qAction(QObject* parent)
{
    if (!m_qAction) {
        // `parent` counts only when the action is created; later calls return the same action
        // whatever they pass. The lambdas may capture `this` because the item's destructor deletes
        // the action, and the connections with it.
        m_qAction = new QAction(parent);
        // The index is looked up at click time, as items may have moved since the action was made.
        QObject::connect(m_qAction, &QAction::triggered, m_qAction, [this] {
            if (m_menu)
                m_menu->performActionForItemAtIndex(m_menu->indexOfItem(this));
        });
        QObject::connect(m_qAction, &QAction::hovered, m_qAction, [this] {
            if (m_menu)
                m_menu->itemHighlightedFromQt(this);
        });
    }
    // Runs on each call, so a rebuild of the menu refreshes reused actions too.
    syncQAction();
    return m_qAction;
}

void NSMenuItem::syncQAction()
{
    QAction* action = m_qAction;
    if (!action)
        return;
    action->setSeparator(m_separator);
    // The shortcut is only shown: key equivalents are matched by the window, so that
    // validation runs first. Qt shows text after a tab as the shortcut column.
    const QString shortcut = shortcutText();
    action->setText(shortcut.isEmpty() ? m_title : m_title + QLatin1Char('\t') + shortcut);
    // Any state but Off makes the action checkable and only On checks it, so a third state shows
    // as checkable but unchecked.
    action->setCheckable(m_state != NSControlStateValueOff);
    action->setChecked(m_state == NSControlStateValueOn);
    action->setEnabled(m_enabled);
    action->setVisible(!m_hidden);
    action->setToolTip(m_toolTip);
    action->setIcon(m_image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(m_image)));
    // qMenu() creates the submenu's QMenu if needed and rebuilds it when stale, so syncing an item
    // brings its submenu up to date even if the pointer below is unchanged.
    QMenu* submenu = m_submenu ? m_submenu->qMenu() : nullptr;
    if (action->menu() != submenu)
        action->setMenu(submenu);
}
