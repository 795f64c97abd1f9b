/*
 * Lays a toolbar's items out in one row and keeps that row in step with the NSToolbar it points
 * to. rebuild() turns the toolbar's items into slots, each pairing an item with the views and the
 * label shown for it, and layout(), sizeHint() and the update methods then work from those slots.
 * Slots hold plain pointers, so they are good only while the items and views they name are alive.
 * The context menu sends its actions back to this view, which hands the display mode and the
 * customization request on to the toolbar.
 */
#include "platform/appkit/NSToolbarView.h"

#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSToolbar.h"

#include <QLabel>
#include <QSet>

#include <utility>

namespace {

constexpr double kPadding = 6;
constexpr double kItemGap = 8;
constexpr double kSpaceWidth = 16;
constexpr double kLabelHeight = 16;
constexpr double kDefaultItemHeight = 28;

const SEL kChangeDisplayMode("changeToolbarDisplayMode:");
const SEL kCustomize("runToolbarCustomizationPalette:");

// Starts from the view's current size, raises it to the item's minimum and then caps it by the
// maximum, so the maximum wins where the two conflict. A maximum of zero means no cap on that
// axis. A 20 by 0 view with a minimum of 32 by 0 comes out as 32 by 28, the height being the
// default.
NSSize itemSize(const NSToolbarItem* item, const NSView* view)
{
    NSSize size = view ? view->frame().size : NSSize{};
    if (item->minSize().width > 0 || item->minSize().height > 0)
        size = {std::max(size.width, item->minSize().width), std::max(size.height, item->minSize().height)};
    if (item->maxSize().width > 0)
        size.width = std::min(size.width, item->maxSize().width);
    if (item->maxSize().height > 0)
        size.height = std::min(size.height, item->maxSize().height);
    if (size.height <= 0)
        size.height = kDefaultItemHeight;
    return size;
}

} // namespace

void NSToolbarView::registerActions(NSActionTable& table)
{
    table.action(kChangeDisplayMode, &NSToolbarView::changeToolbarDisplayMode);
    table.action(kCustomize, &NSToolbarView::runToolbarCustomizationPalette);
    table.action(SEL("toolbarCustomizationDone:"), &NSToolbarView::toolbarCustomizationDone);
    table.answers(SEL("validateMenuItem:"));
}

// The starting height is 56: a default item (28), a label (16) and the padding above and below
// (12).
NSToolbarView::NSToolbarView(NSToolbar* toolbar)
    : NSView(NSMakeRect(0, 0, 600, kDefaultItemHeight + kLabelHeight + 2 * kPadding))
    , m_toolbar(toolbar)
{
    setObjectName(QStringLiteral("toolbarView"));
    setAutoFillBackground(true);
    buildMenu();
}

NSToolbarView::~NSToolbarView()
{
    // Item views belong to their items, not to the row.
    for (const Slot& slot : m_slots)
        for (NSView* view : slot.views)
            if (view && view->parentWidget() == this) {
                // Without a parent the view is no longer a child that Qt deletes with the row. The
                // labels stay children and do go with it. A view that has since moved to another
                // parent is left alone.
                view->hide();
                view->setParent(nullptr);
            }
}

void NSToolbarView::buildMenu()
{
    auto menu = std::make_shared<NSMenu>(QStringLiteral("Toolbar"));
    // The tag is the display mode itself, so the action can cast it back and validation can
    // compare it.
    const struct {
        const char* title;
        int tag;
    } modes[] = {{"Icon and Text", NSToolbarDisplayModeIconAndLabel},
                 {"Icon Only", NSToolbarDisplayModeIconOnly},
                 {"Text Only", NSToolbarDisplayModeLabelOnly}};
    for (const auto& mode : modes) {
        NSMenuItem* item = menu->addItemWithTitle(QString::fromLatin1(mode.title), kChangeDisplayMode, QString());
        item->setTag(mode.tag);
        item->setTarget(this);
    }
    if (m_toolbar && m_toolbar->allowsUserCustomization()) {
        menu->addItem(NSMenuItem::separatorItem());
        NSMenuItem* item = menu->addItemWithTitle(QStringLiteral("Customize Toolbar…"), kCustomize, QString());
        item->setTarget(this);
    }
    setMenu(menu);
}

bool NSToolbarView::validateMenuItem(NSMenuItem* item)
{
    if (item->action() == kChangeDisplayMode) {
        NSToolbarDisplayMode mode = m_toolbar->displayMode();
        // The default mode has no entry of its own. It ticks "Icon and Text", which matches
        // rebuild(): that mode shows both views and labels.
        if (mode == NSToolbarDisplayModeDefault)
            mode = NSToolbarDisplayModeIconAndLabel;
        item->setState(item->tag() == mode ? NSControlStateValueOn : NSControlStateValueOff);
        return true;
    }
    if (item->action() == kCustomize)
        return m_toolbar->allowsUserCustomization() && !m_toolbar->customizationPaletteIsRunning();
    return true;
}

void NSToolbarView::changeToolbarDisplayMode(NSObject* sender)
{
    // The mode travels in the sender's tag, and clamping keeps the cast in range: a tag of 7
    // becomes 3. A sender without a tag changes nothing.
    if (auto* item = dynamic_cast<NSValidatedUserInterfaceItem*>(sender))
        m_toolbar->setDisplayMode(NSToolbarDisplayMode(std::clamp(int(item->tag()), 0, 3)));
}

void NSToolbarView::runToolbarCustomizationPalette(NSObject* sender)
{
    m_toolbar->runCustomizationPalette(sender);
}

void NSToolbarView::toolbarCustomizationDone(NSObject*)
{
    // The callback is moved to a local before it runs, so it may store a new m_paletteDone without
    // replacing the function being executed.
    if (auto done = std::move(m_paletteDone))
        done();
}

QWidget* NSToolbarView::labelForItem(const NSToolbarItem* item) const
{
    // Only the toolbar's own items have slots, so a part of a group finds no label here.
    for (const Slot& slot : m_slots)
        if (slot.item == item)
            return slot.label;
    return nullptr;
}

void NSToolbarView::rebuild()
{
    // Views and labels that stay are kept as they are: hiding and showing them again would
    // move the row under the pointer and re-create what a click is landing on.
    QList<Slot> old = std::exchange(m_slots, {});
    const NSToolbarDisplayMode mode = m_toolbar->displayMode();
    const bool showLabels = mode != NSToolbarDisplayModeIconOnly;
    const bool showViews = mode != NSToolbarDisplayModeLabelOnly;
    QSet<NSView*> shown;
    for (const NSToolbarItemPtr& item : m_toolbar->items()) {
        Slot slot;
        slot.item = item.get();
        QList<NSToolbarItem*> parts;
        // A group with subitems puts all its parts' views into one slot, above a single label. An
        // empty group is treated like a plain item.
        if (auto* group = dynamic_cast<NSToolbarItemGroup*>(item.get()); group && !group->subitems().isEmpty())
            for (const NSToolbarItemPtr& sub : group->subitems())
                parts << sub.get();
        else
            parts << item.get();
        for (NSToolbarItem* part : parts) {
            NSView* view = part->shownView();
            if (!view)
                continue;
            if (showViews) {
                if (view->parentWidget() != this)
                    addSubview(view);
                if (view->isHidden())
                    view->show();
                shown.insert(view);
            }
            // In text-only mode the view is recorded here but not in the shown set, so the pass
            // over the old slots below takes it out of the row.
            slot.views << view;
        }
        if (!item->isSpace() && showLabels && !item->label().isEmpty()) {
            for (Slot& before : old)
                if (before.item == item.get() && before.label) {
                    // Taking the label out of the old slot saves it from the delete below.
                    slot.label = std::exchange(before.label, nullptr);
                    break;
                }
            if (!slot.label)
                slot.label = makeLabel();
            if (slot.label->text() != item->label())
                slot.label->setText(item->label());
            if (slot.label->isEnabled() != item->isEnabled())
                slot.label->setEnabled(item->isEnabled());
        }
        m_slots << slot;
    }
    // Whatever the old slots still hold has left the row. Views are only detached, since their
    // items own them, while leftover labels belong to the row and are deleted.
    for (const Slot& slot : old) {
        for (NSView* view : slot.views)
            if (view && view->parentWidget() == this && !shown.contains(view)) {
                view->hide();
                view->setParent(nullptr);
            }
        delete slot.label;
    }
    layout();
    updateGeometry();
}

QLabel* NSToolbarView::makeLabel()
{
    auto* label = new QLabel(this);
    label->setAlignment(Qt::AlignCenter);
    QFont small = label->font();
    // A 10 point font becomes 8.5 points.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    // Qt keeps a child hidden when it is created under a parent that is already visible, so it
    // must be shown explicitly.
    label->show();
    return label;
}

void NSToolbarView::updateItem(NSToolbarItem* item)
{
    for (Slot& slot : m_slots) {
        if (slot.item != item)
            continue;
        const bool wantsLabel = !item->isSpace() && m_toolbar->displayMode() != NSToolbarDisplayModeIconOnly
                             && !item->label().isEmpty();
        // A label that has to appear or go changes the slot itself, so the row is rebuilt. The
        // return must follow at once, because rebuild() replaces the list that the slot refers
        // into.
        if (wantsLabel != (slot.label != nullptr)) {
            rebuild();
            return;
        }
        if (slot.label && slot.label->text() != item->label())
            slot.label->setText(item->label());
        layout();
        updateGeometry();
        return;
    }
    // A group's part: its size counts in the group's slot.
    layout();
    updateGeometry();
}

void NSToolbarView::updateItemEnabled(NSToolbarItem* item)
{
    for (const Slot& slot : m_slots)
        if (slot.item == item && slot.label && slot.label->isEnabled() != item->isEnabled())
            slot.label->setEnabled(item->isEnabled());
}

void NSToolbarView::resizeEvent(QResizeEvent* event)
{
    NSView::resizeEvent(event);
    // The row follows the window's width: its flexible spaces take what a wider window gives.
    layout();
}

QSize NSToolbarView::sizeHint() const
{
    double height = 0;
    const bool showViews = m_toolbar->displayMode() != NSToolbarDisplayModeLabelOnly;
    for (const Slot& slot : m_slots)
        for (NSView* view : slot.views)
            height = std::max(height, itemSize(slot.item, view).height);
    // Text-only rows count no view height. With 28 point items the hint is 28 + 16 + 12 = 56 with
    // labels, 40 with icons only and 28 with text only.
    if (!showViews || height <= 0)
        height = showViews ? kDefaultItemHeight : 0;
    if (m_toolbar->displayMode() != NSToolbarDisplayModeIconOnly)
        height += kLabelHeight;
    return QSize(200, int(std::ceil(height + 2 * kPadding)));
}

void NSToolbarView::layout()
{
    NSView::layout();
    const bool showViews = m_toolbar->displayMode() != NSToolbarDisplayModeLabelOnly;
    const double width = bounds().size.width;
    // Widths first: a slot is as wide as its views or its label; flexible spaces share the rest.
    QList<double> widths;
    double fixed = kPadding;
    int flexible = 0;
    for (const Slot& slot : m_slots) {
        double w = 0;
        if (slot.item->itemIdentifier() == NSToolbarFlexibleSpaceItemIdentifier) {
            ++flexible;
        } else if (slot.item->isSpace()) {
            w = kSpaceWidth;
        } else {
            if (showViews)
                for (NSView* view : slot.views)
                    w += itemSize(slot.item, view).width;
            // Views sharing a slot stand 3 points apart; the placing pass below must use the same
            // gap.
            if (slot.views.size() > 1)
                w += 3 * (slot.views.size() - 1);
            if (slot.label)
                w = std::max(w, double(slot.label->sizeHint().width()));
        }
        widths << w;
        fixed += w + kItemGap;
    }
    // In a row 400 wide with a flexible space between two 40 wide items, the fixed part is 6 + 48
    // + 8 + 48 = 110 and the space gets 290. The second item then starts at 352. A row too narrow
    // gives the spaces zero, never a negative width.
    const double share = flexible ? std::max(0.0, (width - fixed) / flexible) : 0;
    double x = kPadding;
    const double rowHeight = sizeHint().height() - 2 * kPadding;
    for (qsizetype i = 0; i < m_slots.size(); ++i) {
        const Slot& slot = m_slots[i];
        const double w = slot.item->itemIdentifier() == NSToolbarFlexibleSpaceItemIdentifier ? share : widths[i];
        if (showViews) {
            double viewsWidth = 0;
            for (NSView* view : slot.views)
                viewsWidth += itemSize(slot.item, view).width;
            viewsWidth += 3 * std::max<qsizetype>(0, slot.views.size() - 1);
            // Views are centred when the label is the wider part: a 32 wide view over a 60 wide
            // label starts 14 points into the slot.
            double vx = x + (w - viewsWidth) / 2;
            for (NSView* view : slot.views) {
                const NSSize size = itemSize(slot.item, view);
                view->setFrame(NSMakeRect(vx, kPadding, size.width, size.height));
                vx += size.width + 3;
            }
        }
        // Labels sit on the row's bottom line, whatever the height of the view above: with a 44
        // point row they start at 6 + 44 - 16 = 34. In text-only mode they start at the top
        // padding.
        if (slot.label)
            slot.label->setGeometry(int(x), int(kPadding + (showViews ? rowHeight - kLabelHeight : 0)), int(std::ceil(w)),
                                    int(kLabelHeight));
        x += w + kItemGap;
    }
}
