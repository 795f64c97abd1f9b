#include "platform/appkit/NSToolbar.h"

#include "platform/appkit/NSToolbarView.h"

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSControl.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QApplication>
#include <QEvent>
#include <QMenuBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char* const kToolbarProperty = "lumoraToolbar";
const QString kItemIdentifiersKey = QStringLiteral("TB Item Identifiers");
const QString kDisplayModeKey = QStringLiteral("TB Display Mode");
const QString kSizeModeKey = QStringLiteral("TB Size Mode");
const QString kIsShownKey = QStringLiteral("TB Is Shown");

/// Schedules toolbar validation after each user event in the toolbar's window. The toolbar's
/// own views are left out (a view it shows is no change of the window's state), and so is
/// whatever happens while it validates: neither may start the next validation.
class ValidationTrigger : public QObject {
public:
    ValidationTrigger(NSToolbar* toolbar, std::shared_ptr<bool> alive)
        : m_toolbar(toolbar), m_alive(std::move(alive))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == NSControl::trackingEndedEventType()) {
            schedule(watched, true);
            return false;
        }
        switch (event->type()) {
        // A click on a toolbar button is a user event like any other.
        case QEvent::MouseButtonRelease:
        case QEvent::KeyRelease:
        case QEvent::WindowActivate:
            schedule(watched, true);
            break;
        case QEvent::Show:
            schedule(watched, false);
            break;
        default:
            break;
        }
        return false;
    }

private:
    void schedule(QObject* watched, bool ownViewsCount)
    {
        if (!*m_alive || !watched->isWidgetType() || m_toolbar->isValidating())
            return;
        auto* widget = static_cast<QWidget*>(watched);
        NSWindow* window = m_toolbar->window();
        if (!window || widget->window() != window)
            return;
        if (!ownViewsCount && m_toolbar->toolbarView() && m_toolbar->toolbarView()->isAncestorOf(widget))
            return;
        m_toolbar->scheduleValidation();
    }

    NSToolbar* m_toolbar;
    std::shared_ptr<bool> m_alive;
};

NSToolbarItemPtr makeStandardItem(const QString& identifier)
{
    if (identifier == NSToolbarFlexibleSpaceItemIdentifier || identifier == NSToolbarSpaceItemIdentifier
        || identifier == NSToolbarSidebarTrackingSeparatorItemIdentifier)
        return std::make_shared<NSToolbarItem>(identifier);
    return nullptr;
}

} // namespace

// NSToolbar ---------------------------------------------------------------------------------

NSToolbar::NSToolbar(const QString& identifier)
    : m_identifier(identifier)
    , m_view(new NSToolbarView(this))
{
}

NSToolbar::~NSToolbar()
{
    *m_alive = false;
    for (const NSToolbarItemPtr& item : m_items)
        item->setToolbar(nullptr);
    m_items.clear();
    delete m_view.data();
}

QString NSToolbar::autosaveKey(const QString& identifier)
{
    return QStringLiteral("NSToolbar Configuration ") + identifier;
}

void NSToolbar::setDelegate(NSToolbarDelegate* delegate)
{
    m_delegate = delegate;
    loadItems();
}

void NSToolbar::setAutosavesConfiguration(bool autosaves)
{
    m_autosaves = autosaves;
    if (autosaves && m_delegate) {
        const QVariantMap saved = NSUserDefaults::standardUserDefaults().objectForKey(autosaveKey(m_identifier)).toMap();
        if (!saved.isEmpty())
            setConfigurationFromDictionary(saved);
    }
}

void NSToolbar::setAllowsUserCustomization(bool allows)
{
    m_allowsCustomization = allows;
    if (m_view)
        m_view->buildMenu();
}

void NSToolbar::loadItems()
{
    QStringList identifiers;
    QVariantMap saved;
    if (m_autosaves)
        saved = NSUserDefaults::standardUserDefaults().objectForKey(autosaveKey(m_identifier)).toMap();
    if (!saved.isEmpty()) {
        setConfigurationFromDictionary(saved);
        return;
    }
    if (m_delegate)
        identifiers = m_delegate->toolbarDefaultItemIdentifiers(this);
    setConfigurationFromDictionary({{kItemIdentifiersKey, identifiers}});
}

QVariantMap NSToolbar::configurationDictionary() const
{
    QStringList identifiers;
    for (const NSToolbarItemPtr& item : m_items)
        identifiers << item->itemIdentifier();
    return {{kItemIdentifiersKey, identifiers},
            {kDisplayModeKey, int(m_displayMode)},
            {kSizeModeKey, int(m_sizeMode)},
            {kIsShownKey, m_visible ? 1 : 0}};
}

void NSToolbar::setConfigurationFromDictionary(const QVariantMap& configuration)
{
    m_loading = true;
    while (!m_items.isEmpty())
        removeItemAtIndex(long(m_items.size()) - 1);
    const QStringList allowed = m_delegate ? m_delegate->toolbarAllowedItemIdentifiers(this) : QStringList();
    const QStringList defaults = m_delegate ? m_delegate->toolbarDefaultItemIdentifiers(this) : QStringList();
    for (const QString& identifier : configuration.value(kItemIdentifiersKey).toStringList()) {
        // A saved identifier the program no longer offers is dropped.
        if (!makeStandardItem(identifier) && !allowed.contains(identifier) && !defaults.contains(identifier))
            continue;
        insertItemWithItemIdentifier(identifier, long(m_items.size()));
    }
    if (configuration.contains(kDisplayModeKey))
        m_displayMode = NSToolbarDisplayMode(std::clamp(configuration.value(kDisplayModeKey).toInt(), 0, 3));
    if (configuration.contains(kSizeModeKey))
        m_sizeMode = NSToolbarSizeMode(std::clamp(configuration.value(kSizeModeKey).toInt(), 0, 2));
    if (configuration.contains(kIsShownKey))
        m_visible = configuration.value(kIsShownKey).toInt() != 0;
    m_loading = false;
    if (m_view) {
        m_view->setHidden(!m_visible);
        m_view->rebuild();
    }
}

QList<NSToolbarItemPtr> NSToolbar::visibleItems() const
{
    return m_visible ? m_items : QList<NSToolbarItemPtr>();
}

NSToolbarItem* NSToolbar::itemWithIdentifier(const QString& identifier) const
{
    for (const NSToolbarItemPtr& item : m_items)
        if (item->itemIdentifier() == identifier)
            return item.get();
    return nullptr;
}

void NSToolbar::insertItemWithItemIdentifier(const QString& identifier, long index)
{
    NSToolbarItemPtr item = makeStandardItem(identifier);
    if (!item && m_delegate)
        item = m_delegate->toolbarItemForItemIdentifier(this, identifier, true);
    if (!item)
        return;
    insertItem(std::move(item), index, true);
}

void NSToolbar::insertItem(NSToolbarItemPtr item, long index, bool notify)
{
    if (notify) {
        const NSNotification notification{NSToolbarWillAddItemNotification, static_cast<const void*>(this),
                                          {{NSToolbarItemKey, QVariant::fromValue<NSObjectPtr>(item)}}};
        if (m_delegate)
            m_delegate->toolbarWillAddItem(notification);
        NSNotificationCenter::defaultCenter().postNotification(notification);
    }
    item->setToolbar(this);
    m_items.insert(std::clamp(index, 0L, long(m_items.size())), item);
    if (!m_loading) {
        if (m_view)
            m_view->rebuild();
        autosave();
    }
}

void NSToolbar::removeItemAtIndex(long index)
{
    if (index < 0 || index >= long(m_items.size()))
        return;
    NSToolbarItemPtr item = m_items.takeAt(index);
    if (m_view)
        m_view->rebuild();
    item->setToolbar(nullptr);
    const NSNotification notification{NSToolbarDidRemoveItemNotification, static_cast<const void*>(this),
                                      {{NSToolbarItemKey, QVariant::fromValue<NSObjectPtr>(item)}}};
    if (m_delegate)
        m_delegate->toolbarDidRemoveItem(notification);
    NSNotificationCenter::defaultCenter().postNotification(notification);
    if (!m_loading)
        autosave();
}

void NSToolbar::setDisplayMode(NSToolbarDisplayMode mode)
{
    if (m_displayMode == mode)
        return;
    m_displayMode = mode;
    if (m_view)
        m_view->rebuild();
    autosave();
}

void NSToolbar::setVisible(bool visible)
{
    m_visible = visible;
    if (m_view)
        m_view->setHidden(!visible);
    autosave();
}

void NSToolbar::autosave() const
{
    if (m_autosaves && !m_loading)
        NSUserDefaults::standardUserDefaults().setObject(configurationDictionary(), autosaveKey(m_identifier));
}

void NSToolbar::setSelectedItemIdentifier(const QString& identifier)
{
    m_selectedIdentifier = identifier;
    const QStringList selectable = m_delegate ? m_delegate->toolbarSelectableItemIdentifiers(this) : QStringList();
    for (const NSToolbarItemPtr& item : m_items) {
        if (!selectable.contains(item->itemIdentifier()))
            continue;
        if (auto* button = dynamic_cast<NSButton*>(item->shownView()))
            button->setState(item->itemIdentifier() == identifier ? NSControlStateValueOn : NSControlStateValueOff);
    }
}

void NSToolbar::selectableItemClicked(NSToolbarItem* item)
{
    if (m_delegate && m_delegate->toolbarSelectableItemIdentifiers(this).contains(item->itemIdentifier()))
        setSelectedItemIdentifier(item->itemIdentifier());
}

void NSToolbar::validateVisibleItems()
{
    m_validationScheduled = false;
    if (m_validating)
        return;
    m_validating = true;
    for (const NSToolbarItemPtr& item : visibleItems())
        item->validate();
    m_validating = false;
}

void NSToolbar::scheduleValidation()
{
    if (m_validationScheduled)
        return;
    m_validationScheduled = true;
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(0, m_view, [this, alive] {
        if (auto flag = alive.lock(); flag && *flag)
            validateVisibleItems();
    });
}

void NSToolbar::itemChanged(NSToolbarItem*)
{
    if (m_view && !m_loading)
        m_view->rebuild();
}

void NSToolbar::itemLayoutChanged(NSToolbarItem* item)
{
    if (m_view && !m_loading)
        m_view->updateItem(item);
}

void NSToolbar::itemEnabledChanged(NSToolbarItem* item)
{
    if (m_view && !m_loading)
        m_view->updateItemEnabled(item);
}

void NSToolbar::attachToWindow(NSWindow* window)
{
    m_window = window;
    if (window) {
        auto* trigger = new ValidationTrigger(this, m_alive);
        trigger->setParent(m_view);
        qApp->installEventFilter(trigger);
        scheduleValidation();
    }
}

void NSToolbar::runCustomizationPalette(NSObject*)
{
    if (!m_allowsCustomization || m_paletteRunning || !m_delegate)
        return;
    auto* palette = new NSPanel(NSMakeRect(0, 0, 320, 80), NSWindowStyleMaskTitled | NSWindowStyleMaskDocModalWindow);
    palette->setReleasedWhenClosed(true);
    NSView* content = palette->contentView();
    const QStringList allowed = m_delegate->toolbarAllowedItemIdentifiers(this);
    QList<NSButton*> boxes;
    for (const QString& identifier : allowed) {
        if (makeStandardItem(identifier))
            continue;
        const NSToolbarItemPtr sample = m_delegate->toolbarItemForItemIdentifier(this, identifier, false);
        auto* box = NSButton::checkboxWithTitle(sample ? sample->paletteLabel() : identifier, nullptr, SEL());
        box->setIdentifier(identifier);
        box->setState(itemWithIdentifier(identifier) ? NSControlStateValueOn : NSControlStateValueOff);
        content->addSubview(box);
        boxes << box;
    }
    auto* done = NSButton::buttonWithTitle(QStringLiteral("Done"), nullptr, SEL());
    done->setKeyEquivalent(QStringLiteral("\r"));
    done->setIdentifier(QStringLiteral("toolbarCustomizationDone"));
    content->addSubview(done);
    const double rowHeight = 22;
    const double height = 20 + boxes.size() * rowHeight + 48;
    palette->setContentSize(NSMakeSize(320, height));
    double y = height - 20 - rowHeight;
    for (NSButton* box : boxes) {
        box->setFrameOrigin(NSMakePoint(20, y));
        y -= rowHeight;
    }
    done->setFrame(NSMakeRect(320 - 20 - 84, 12, 84, 28));
    m_paletteRunning = true;
    std::weak_ptr<bool> alive = m_alive;
    // Done applies the ticks: unticked items go, ticked new ones join at the end.
    auto apply = [this, alive, boxes, palette] {
        if (auto flag = alive.lock(); !flag || !*flag)
            return;
        for (NSButton* box : boxes) {
            const QString identifier = box->identifier();
            const bool present = itemWithIdentifier(identifier) != nullptr;
            if (box->state() == NSControlStateValueOn && !present)
                insertItemWithItemIdentifier(identifier, long(m_items.size()));
            else if (box->state() != NSControlStateValueOn && present)
                for (long i = 0; i < long(m_items.size()); ++i)
                    if (m_items[i]->itemIdentifier() == identifier) {
                        removeItemAtIndex(i);
                        break;
                    }
        }
        m_paletteRunning = false;
        if (m_window)
            m_window->endSheet(palette, NSModalResponseOK);
        else
            palette->close();
    };
    QObject::connect(palette, &QObject::destroyed, m_view, [this, alive] {
        if (auto flag = alive.lock(); flag && *flag)
            m_paletteRunning = false;
    });
    m_view->m_paletteDone = apply;
    done->setTarget(m_view);
    done->setAction(SEL("toolbarCustomizationDone:"));
    if (m_window)
        m_window->beginSheet(palette, [palette](NSModalResponse) { palette->close(); });
    else
        palette->makeKeyAndOrderFront(nullptr);
}

// Window attachment ---------------------------------------------------------------------------

NSToolbarPtr windowToolbar(const NSWindow* window)
{
    if (!window)
        return nullptr;
    return std::static_pointer_cast<NSToolbar>(window->property(kToolbarProperty).value<NSObjectPtr>());
}

void setWindowToolbar(NSWindow* window, NSToolbarPtr toolbar)
{
    if (!window)
        return;
    if (NSToolbarPtr previous = windowToolbar(window)) {
        if (previous == toolbar)
            return;
        if (NSToolbarView* view = previous->toolbarView()) {
            view->hide();
            view->setParent(nullptr);
        }
        previous->attachToWindow(nullptr);
    }
    window->setProperty(kToolbarProperty, toolbar ? QVariant::fromValue<NSObjectPtr>(toolbar) : QVariant());
    if (!toolbar)
        return;
    auto* layout = qobject_cast<QVBoxLayout*>(window->layout());
    NSToolbarView* view = toolbar->toolbarView();
    if (layout && view) {
        // Below the menu bar, above the tabs and the content.
        int index = 0;
        if (QMenuBar* bar = window->qtMenuBar())
            index = std::max(0, layout->indexOf(bar) + 1);
        layout->insertWidget(index, view);
        view->setHidden(!toolbar->isVisible());
        // The content keeps its size: the window grows downwards by the toolbar's height,
        // its top edge staying where it is.
        if (toolbar->isVisible()) {
            const double height = view->sizeHint().height();
            NSRect frame = window->frame();
            frame.origin.y -= height;
            frame.size.height += height;
            window->setFrame(frame, window->isVisible());
        }
    }
    toolbar->attachToWindow(window);
}
