/*
 * Shows one item's view at a time and keeps a Qt tab bar in step with the item list. m_items and
 * m_selected are the truth; refreshTabBar copies them to the bar and showSelected copies them to
 * the subviews. User clicks come back through the bar's currentChanged signal into
 * selectTabViewItem, where every new selection is made and the delegate is asked. Items point back
 * at their tab view, so label and view changes reach it through noteItemChanged.
 */
#include "platform/appkit/NSTabView.h"

#include <QSignalBlocker>
#include <QTabBar>

NSTabViewItem::~NSTabViewItem()
{
    // A view never shown is the item's to delete; a shown one belongs to the widget tree.
    if (m_view && !m_view->parentWidget())
        delete m_view;
}

void NSTabViewItem::setLabel(const QString& label)
{
    m_label = label;
    if (m_tabView)
        m_tabView->noteItemChanged(this);
}

void NSTabViewItem::setView(NSView* view)
{
    if (m_view == view)
        return;
    // Only a view this tab view is showing or has shown is taken out; one placed elsewhere is left
    // there.
    if (m_view && m_tabView && m_view->superview() == m_tabView)
        m_view->removeFromSuperview();
    m_view = view;
    if (m_tabView)
        m_tabView->noteItemChanged(this);
}

void NSTabView::registerActions(NSActionTable& table)
{
    table.action("selectNextTabViewItem:", &NSTabView::selectNextTabViewItem);
    table.action("selectPreviousTabViewItem:", &NSTabView::selectPreviousTabViewItem);
    table.action("takeSelectedTabViewItemFromSender:", &NSTabView::takeSelectedTabViewItemFromSender);
}

NSTabView::NSTabView(const NSRect& frame) : NSView(frame)
{
    m_tabBar = new QTabBar(this);
    m_tabBar->setDrawBase(false);
    // The bar has already moved when this runs; selectTabViewItem puts it back if the delegate
    // refuses.
    QObject::connect(m_tabBar, &QTabBar::currentChanged, this, [this](int index) {
        if (!m_refreshing)
            selectTabViewItemAtIndex(index);
    });
    refreshTabBar();
}

NSTabView::~NSTabView()
{
    // Items are shared and may outlive the tab view, so their raw back pointers have to be
    // cleared.
    for (const NSTabViewItemPtr& item : std::as_const(m_items))
        item->setTabView(nullptr);
}

void NSTabView::setTabViewType(NSTabViewType type)
{
    m_type = type;
    refreshTabBar();
    showSelected();
}

void NSTabView::addTabViewItem(const NSTabViewItemPtr& item) { insertTabViewItem(item, numberOfTabViewItems()); }

void NSTabView::insertTabViewItem(const NSTabViewItemPtr& item, long index)
{
    if (!item || m_items.contains(item))
        return;
    // An item belongs to one tab view at a time, so it leaves the old one first, which may select
    // another item there.
    if (NSTabView* previous = item->tabView())
        previous->removeTabViewItem(item);
    // An index outside the list goes to the nearest end: with 3 items, 10 appends and -1 inserts
    // at the front.
    m_items.insert(qBound(0L, index, numberOfTabViewItems()), item);
    item->setTabView(this);
    if (NSView* view = item->view(); view && view->superview() == nullptr)
        view->setHidden(true);
    refreshTabBar();
    if (m_delegate)
        m_delegate->tabViewDidChangeNumberOfTabViewItems(this);
    // The delegate can refuse this too, in which case nothing is selected.
    if (!m_selected)
        selectTabViewItem(item);
}

void NSTabView::removeTabViewItem(const NSTabViewItemPtr& item)
{
    const long index = indexOfTabViewItem(item.get());
    if (index < 0)
        return;
    m_items.removeAt(index);
    if (NSView* view = item->view(); view && view->superview() == this) {
        view->removeFromSuperview();
        // Without a parent the view is the item's to delete again, as the item's destructor
        // expects.
        view->setParent(nullptr);
    }
    item->setTabView(nullptr);
    refreshTabBar();
    if (m_delegate)
        m_delegate->tabViewDidChangeNumberOfTabViewItems(this);
    if (m_selected == item) {
        // Dropped before the next selection, so nothing stays selected if the list is empty or the
        // delegate refuses.
        m_selected.reset();
        if (!m_items.isEmpty())
            selectTabViewItemAtIndex(qMin(index, numberOfTabViewItems() - 1));
    }
}

NSTabViewItemPtr NSTabView::tabViewItemAtIndex(long index) const
{
    return index >= 0 && index < numberOfTabViewItems() ? m_items.at(index) : nullptr;
}

long NSTabView::indexOfTabViewItem(const NSTabViewItem* item) const
{
    for (long i = 0; i < numberOfTabViewItems(); ++i)
        if (m_items.at(i).get() == item)
            return i;
    return -1;
}

long NSTabView::indexOfTabViewItemWithIdentifier(const QVariant& identifier) const
{
    for (long i = 0; i < numberOfTabViewItems(); ++i)
        if (m_items.at(i)->identifier() == identifier)
            return i;
    return -1;
}

void NSTabView::selectTabViewItem(const NSTabViewItemPtr& item)
{
    // Selecting the current item again stops here, without delegate calls. Null covers the
    // out-of-range indexes and unknown identifiers passed on by the other select methods.
    if (!item || item == m_selected || indexOfTabViewItem(item.get()) < 0)
        return;
    if (m_delegate && !m_delegate->tabViewShouldSelectTabViewItem(this, item.get())) {
        refreshTabBar(); // the bar may have moved ahead of the refusal
        return;
    }
    if (m_delegate)
        m_delegate->tabViewWillSelectTabViewItem(this, item.get());
    // Must be set before the two calls below, since both read it.
    m_selected = item;
    showSelected();
    refreshTabBar();
    if (m_delegate)
        m_delegate->tabViewDidSelectTabViewItem(this, item.get());
}

void NSTabView::selectTabViewItemAtIndex(long index) { selectTabViewItem(tabViewItemAtIndex(index)); }

void NSTabView::selectTabViewItemWithIdentifier(const QVariant& identifier)
{
    selectTabViewItemAtIndex(indexOfTabViewItemWithIdentifier(identifier));
}

void NSTabView::selectNextTabViewItem(NSObject*)
{
    const long index = indexOfTabViewItem(m_selected.get());
    // With nothing selected the index is -1, so this picks the first item, while
    // selectPreviousTabViewItem does nothing.
    if (index + 1 < numberOfTabViewItems())
        selectTabViewItemAtIndex(index + 1);
}

void NSTabView::selectPreviousTabViewItem(NSObject*)
{
    const long index = indexOfTabViewItem(m_selected.get());
    if (index > 0)
        selectTabViewItemAtIndex(index - 1);
}

void NSTabView::takeSelectedTabViewItemFromSender(NSObject* sender)
{
    // The sender's tag is the item index. Other kinds of sender are ignored, and a tag out of
    // range selects nothing.
    if (const auto* view = dynamic_cast<const NSView*>(sender))
        selectTabViewItemAtIndex(view->tag());
}

NSRect NSTabView::contentRect() const
{
    NSRect content = bounds();
    if (m_type == NSTopTabsBezelBorder && m_tabBar) {
        const double bar = m_tabBar->sizeHint().height();
        // A view 300 high with a bar 24 high leaves 276 for the content; a view lower than its bar
        // leaves 0.
        content.size.height = qMax(0.0, content.size.height - bar);
    }
    return content;
}

void NSTabView::layout()
{
    NSView::layout();
    if (m_tabBar && m_type == NSTopTabsBezelBorder)
        m_tabBar->setGeometry(0, 0, width(), m_tabBar->sizeHint().height());
    if (m_selected && m_selected->view())
        m_selected->view()->setFrame(contentRect());
}

void NSTabView::noteItemChanged(NSTabViewItem* item)
{
    refreshTabBar();
    if (m_selected.get() == item)
        showSelected();
}

void NSTabView::showSelected()
{
    for (const NSTabViewItemPtr& item : std::as_const(m_items)) {
        NSView* view = item->view();
        if (!view)
            continue;
        if (item == m_selected) {
            // Views join the widget tree when first selected; later switches just hide and show
            // them.
            if (view->superview() != this)
                addSubview(view);
            view->setFrame(contentRect());
            view->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
            view->setHidden(false);
        } else if (view->superview() == this) {
            // Hidden but kept as a subview, ready for the next time its item is selected.
            view->setHidden(true);
        }
    }
}

void NSTabView::refreshTabBar()
{
    if (!m_tabBar)
        return;
    m_refreshing = true;
    // Adding or removing tabs can change the bar's current tab by itself. Unblocked, that would
    // arrive as a user's choice and change the selection.
    const QSignalBlocker block(m_tabBar);
    // Tabs are matched by count and then relabelled in order, so inserting or removing in the
    // middle needs no tab moved.
    while (m_tabBar->count() > numberOfTabViewItems())
        m_tabBar->removeTab(m_tabBar->count() - 1);
    while (m_tabBar->count() < numberOfTabViewItems())
        m_tabBar->addTab(QString());
    for (long i = 0; i < numberOfTabViewItems(); ++i)
        m_tabBar->setTabText(int(i), m_items.at(i)->label());
    m_tabBar->setCurrentIndex(int(indexOfTabViewItem(m_selected.get())));
    m_tabBar->setVisible(m_type == NSTopTabsBezelBorder);
    if (m_type == NSTopTabsBezelBorder)
        m_tabBar->setGeometry(0, 0, width(), m_tabBar->sizeHint().height());
    m_refreshing = false;
}
