#include "platform/appkit/NSPopUpButton.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSMenuItem.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace {
const SEL kChosen("popUpItemChosen:");
}

void NSPopUpButton::registerActions(NSActionTable& table)
{
    table.action(kChosen, &NSPopUpButton::popUpItemChosen);
}

NSPopUpButton::NSPopUpButton(const NSRect& frame, bool pullsDown)
    : NSButton(frame)
    , m_menu(std::make_shared<NSMenu>())
    , m_pullsDown(pullsDown)
{
    m_menu->setAutoenablesItems(false);
    setAlignment(NSTextAlignmentLeft);
    observeMenu();
}

void NSPopUpButton::observeMenu()
{
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    center.removeObserver(m_menuChanges);
    m_menuChanges = center.addObserverForName(QStringLiteral("NSMenuDidChangeItemNotification"), m_menu.get(), nullptr,
                                              [this](const NSNotification& notification) {
                                                  const long index = notification.userInfo.value(QStringLiteral("NSMenuItemIndex")).toLongLong();
                                                  NSMenuItem* shown = m_pullsDown ? itemAtIndex(0) : m_selected;
                                                  if (shown && itemAtIndex(index) == shown)
                                                      syncTitle();
                                              });
}

void NSPopUpButton::setMenu(std::shared_ptr<NSMenu> menu)
{
    m_menu = menu ? std::move(menu) : std::make_shared<NSMenu>();
    observeMenu();
    m_selected = nullptr;
    for (const NSMenuItemPtr& item : m_menu->itemArray())
        adopt(item.get());
    if (numberOfItems())
        selectItemAtIndex(0);
    syncTitle();
}

void NSPopUpButton::adopt(NSMenuItem* item)
{
    if (item && !item->isSeparatorItem() && !item->action()) {
        item->setAction(kChosen);
        item->setTarget(this);
    }
}

void NSPopUpButton::addItemWithTitle(const QString& title)
{
    insertItemWithTitle(title, numberOfItems());
}

void NSPopUpButton::addItemsWithTitles(const QStringList& titles)
{
    for (const QString& title : titles)
        addItemWithTitle(title);
}

void NSPopUpButton::insertItemWithTitle(const QString& title, long index)
{
    // A title already there moves instead of appearing twice, as the platform does.
    const long existing = m_menu->indexOfItemWithTitle(title);
    if (existing >= 0)
        removeItemAtIndex(existing);
    NSMenuItem* item = m_menu->insertItemWithTitle(title, kChosen, QString(), std::min(index, numberOfItems()));
    item->setTarget(this);
    if (!m_selected)
        selectItem(item);
}

void NSPopUpButton::removeItemAtIndex(long index)
{
    NSMenuItem* item = itemAtIndex(index);
    if (!item)
        return;
    const bool wasSelected = item == m_selected;
    m_menu->removeItemAtIndex(index);
    if (wasSelected) {
        m_selected = nullptr;
        if (numberOfItems())
            selectItemAtIndex(std::min(index, numberOfItems() - 1));
    }
    syncTitle();
}

void NSPopUpButton::removeAllItems()
{
    m_menu->removeAllItems();
    m_selected = nullptr;
    syncTitle();
}

QStringList NSPopUpButton::itemTitles() const
{
    QStringList titles;
    for (const NSMenuItemPtr& item : m_menu->itemArray())
        titles << item->title();
    return titles;
}

void NSPopUpButton::selectItem(NSMenuItem* item)
{
    if (item && m_menu->indexOfItem(item) < 0)
        return;
    if (m_selected && !m_pullsDown)
        m_selected->setState(NSControlStateValueOff);
    m_selected = item;
    if (m_selected && !m_pullsDown)
        m_selected->setState(NSControlStateValueOn);
    syncTitle();
}

void NSPopUpButton::selectItemAtIndex(long index)
{
    selectItem(index >= 0 ? itemAtIndex(index) : nullptr);
}

bool NSPopUpButton::selectItemWithTag(long tag)
{
    NSMenuItem* item = m_menu->itemWithTag(tag);
    if (!item)
        return false;
    selectItem(item);
    return true;
}

void NSPopUpButton::selectItemWithTitle(const QString& title)
{
    selectItem(m_menu->itemWithTitle(title));
}

NSMenuItem* NSPopUpButton::selectedItem() const
{
    return m_selected;
}

long NSPopUpButton::indexOfSelectedItem() const
{
    return m_selected ? m_menu->indexOfItem(m_selected) : -1;
}

QString NSPopUpButton::titleOfSelectedItem() const
{
    return m_selected ? m_selected->title() : QString();
}

long NSPopUpButton::selectedTag() const
{
    return m_selected ? m_selected->tag() : -1;
}

void NSPopUpButton::syncTitle()
{
    if (m_pullsDown)
        setTitle(numberOfItems() ? itemAtIndex(0)->title() : QString());
    else
        setTitle(titleOfSelectedItem());
}

void NSPopUpButton::popUpItemChosen(NSObject* sender)
{
    auto* item = dynamic_cast<NSMenuItem*>(sender);
    if (!item)
        return;
    if (!m_pullsDown)
        selectItem(item);
    sendAction(action(), nullptr);
}

void NSPopUpButton::performClick(NSObject*)
{
    if (!isEnabled())
        return;
    // The selected item sits over the button, as the platform opens its pop-ups.
    m_menu->popUpMenuPositioningItem(m_pullsDown ? nullptr : m_selected, NSMakePoint(0, bounds().size.height), this);
}

bool NSPopUpButton::performKeyEquivalent(NSEvent* event)
{
    if (!event || !isEnabled() || isHiddenOrHasHiddenAncestor())
        return false;
    const std::shared_ptr<NSMenu> menu = m_menu; // the action may replace the menu
    const NSMenuItemPtr item = menu->enabledItemForKeyEquivalent(event);
    if (!item)
        return false;
    // An item added to the menu itself has no action: it is chosen as the pop-up's own items are.
    if (!item->action()) {
        popUpItemChosen(item.get());
        return true;
    }
    // Selected before the action runs, so the action reads the new selection.
    if (!m_pullsDown && item->menu() == menu.get())
        selectItem(item.get());
    NSApplication::sharedApplication()->sendAction(item->action(), item->weakTarget(), item.get());
    return true;
}

void NSPopUpButton::mouseDown(NSEvent*)
{
    performClick(this);
}

void NSPopUpButton::drawRect(const NSRect&)
{
    QPainter* painter = NSCell::currentPainter();
    if (!painter)
        return;
    QStyleOptionComboBox option;
    option.initFrom(this);
    option.rect = rect();
    option.currentText = title();
    option.editable = false;
    if (!isEnabled()) {
        // The control, not the widget, is disabled, so the widget's palette still reads as active.
        option.state &= ~QStyle::State_Enabled;
        option.palette.setCurrentColorGroup(QPalette::Disabled);
    }
    painter->save();
    painter->setPen(option.palette.color(QPalette::Text));
    style()->drawComplexControl(QStyle::CC_ComboBox, &option, painter, this);
    style()->drawControl(QStyle::CE_ComboBoxLabel, &option, painter, this);
    painter->restore();
}
