/*
 * Shows the shared manager's tasks as table rows inside a transient popover and lets the user
 * pause or cancel them. The controller keeps no task list of its own: row count and row contents
 * are read from the manager when the table asks, and an update notification just triggers a full
 * reload. Drawing a row stores its task in the button cells, and a click finds the task again from
 * there. awakeFromNib creates the popover and the observer, so neither works before it has run.
 * Both actions change the task, let the manager schedule again and then reload the table.
 */
#include "LumoraExtension/browser/BackgroundTaskViewController.h"

#include "LumoraExtension/browser/TableCellViewButton.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/BackgroundTask.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSClipView.h"
#include "platform/appkit/NSPopover.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/display/CALayer.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/NSColor.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

// The order is shared with the widths below, with loadView, where the first three columns get text
// cells and the last two button cells, and with the switch in viewForTableColumn. Moving a column
// means changing all of them.
const QString kColumnIdentifiers[] = { QStringLiteral("BGTM_Activity"), QStringLiteral("BGTM_Name"),
    QStringLiteral("BGTM_Remaining"), QStringLiteral("BGTM_Pause"), QStringLiteral("BGTM_Cancel") };
// The widths add up to 506, which leaves 34 of the table's 540 free.
const double kColumnWidths[] = { 150, 190, 110, 28, 28 };

QColor themeColor(const char* key, const QColor& fallback)
{
    // A key the theme does not define gives a null colour, and then the fallback is used.
    const NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(QString::fromLatin1(key));
    return color ? color->qtColor() : fallback;
}

NSView* makeTextCell()
{
    auto* cell = new NSTableCellView(NSMakeRect(0, 0, 150, 20));
    NSTextField* field = NSTextField::labelWithString(QString());
    field->setFrame(NSMakeRect(2, 2, 146, 16));
    cell->addSubview(field);
    // Adding the field as a subview is not enough: viewForTableColumn reaches it through
    // textField(), so it must be registered here too.
    cell->setTextField(field);
    return cell;
}

NSView* makeButtonCell()
{
    auto* cell = new TableCellViewButton(NSMakeRect(0, 0, 28, 20));
    // Image, target and action stay empty here because they depend on the row; viewForTableColumn
    // sets them each time it hands out the cell.
    NSButton* button = NSButton::buttonWithImage(nullptr, nullptr, SEL());
    button->setBordered(false);
    button->setFrame(NSMakeRect(4, 0, 20, 20));
    cell->addSubview(button);
    cell->setButton(button);
    return cell;
}

// Pause: two bars; resume: a triangle; cancel: a cross in a ring.
void drawButtonArtwork(QPainter& painter, const QString& name, const QSizeF& size)
{
    // The shapes are fractions of the given size. At 32 pixels the pause bars run from about 9 to
    // 14 and from 18 to 23, which is symmetric about the middle at 16.
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink(230, 230, 230);
    const double w = size.width(), h = size.height();
    if (name == QLatin1String("background_pause")) {
        painter.fillRect(QRectF(w * 0.28, h * 0.22, w * 0.16, h * 0.56), ink);
        painter.fillRect(QRectF(w * 0.56, h * 0.22, w * 0.16, h * 0.56), ink);
    } else if (name == QLatin1String("background_resume")) {
        QPainterPath path;
        path.moveTo(w * 0.3, h * 0.2);
        path.lineTo(w * 0.78, h * 0.5);
        path.lineTo(w * 0.3, h * 0.8);
        path.closeSubpath();
        painter.fillPath(path, ink);
    } else {
        // Any name other than the two above ends up as the cancel cross. The pen width is in
        // bitmap pixels and does not scale with the size.
        painter.setPen(QPen(ink, 1.6));
        painter.drawEllipse(QRectF(w * 0.12, h * 0.12, w * 0.76, h * 0.76));
        painter.drawLine(QPointF(w * 0.35, h * 0.35), QPointF(w * 0.65, h * 0.65));
        painter.drawLine(QPointF(w * 0.65, h * 0.35), QPointF(w * 0.35, h * 0.65));
    }
}

} // namespace

void BackgroundTaskViewController::registerActions(NSActionTable& table)
{
    table.action(SEL("cancelTask:"), &BackgroundTaskViewController::cancelTask);
    table.action(SEL("suspendTask:"), &BackgroundTaskViewController::suspendTask);
}

BackgroundTaskViewController::BackgroundTaskViewController() = default;

BackgroundTaskViewController::~BackgroundTaskViewController()
{
    // The observer's callback captures this, so it has to go before the object does.
    NSNotificationCenter::defaultCenter().removeObserver(m_observer);
    if (m_popover)
        m_popover->close();
    if (m_tableView) {
        // The table holds plain pointers to this controller; clearing them keeps a late query from
        // reaching a destroyed object.
        m_tableView->setDataSource(nullptr);
        m_tableView->setDelegate(nullptr);
    }
}

NSImagePtr BackgroundTaskViewController::buttonImageNamed(const QString& name)
{
    // Images are drawn on first use and kept for the life of the process, so reloading the table
    // does not draw them again.
    static QHash<QString, NSImagePtr> images;
    if (NSImagePtr image = images.value(name))
        return image;
    // 32 pixels are shown at 16 points below, two pixels per point, which keeps the artwork sharp
    // on high-density displays.
    QImage bitmap(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it must be cleared before drawing.
    bitmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the bitmap is converted; a QImage should not be
        // read while a painter is still active on it.
        QPainter painter(&bitmap);
        drawButtonArtwork(painter, name, QSizeF(bitmap.size()));
    }
    NSImagePtr image = NSImage::imageWithCGImage(CGImageCreateWithQImage(bitmap), NSMakeSize(16, 16));
    images.insert(name, image);
    return image;
}

void BackgroundTaskViewController::loadView()
{
    auto* root = new NSView(NSMakeRect(0, 0, 540, 220));
    m_tableViewScrollView = new NSScrollView(NSMakeRect(0, 0, 540, 220));
    m_tableViewScrollView->setHasVerticalScroller(true);
    m_tableView = new NSTableView(NSMakeRect(0, 0, 540, 220));
    // The count has to match both column arrays.
    for (int i = 0; i < 5; ++i) {
        auto* column = new NSTableColumn(kColumnIdentifiers[i]);
        column->setWidth(kColumnWidths[i]);
        m_tableView->addTableColumn(column);
        // The builder runs later, when the table needs a new cell, so it captures the index by
        // value.
        m_tableView->registerViewBuilder(
            kColumnIdentifiers[i], [i](NSObject*) { return i < 3 ? makeTextCell() : makeButtonCell(); });
    }
    m_tableView->setRowHeight(22);
    m_tableView->setSelectionHighlightStyle(NSTableViewSelectionHighlightStyleNone);
    m_tableView->setDataSource(this);
    m_tableView->setDelegate(this);
    m_tableViewScrollView->setDocumentView(m_tableView);
    root->addSubview(m_tableViewScrollView);
    setView(root);
}

void BackgroundTaskViewController::awakeFromNib()
{
    NSViewController::awakeFromNib();
    m_popover = std::make_unique<NSPopover>();
    m_popover->setContentViewController(this);
    m_popover->setBehavior(NSPopoverBehaviorTransient);

    const QColor background = themeColor("Help HUD Background Color", QColor(55, 55, 55));
    // The call to view() loads the view if needed and so fills m_tableViewScrollView and
    // m_tableView, which are null until then. Asking for a layer comes before using it.
    view()->setWantsLayer(true);
    if (const CALayerPtr layer = view()->layer())
        layer->setBackgroundColor(background);
    m_tableViewScrollView->setDrawsBackground(false);
    // The clip view and the table lie over the root view, so they get the same colour for the
    // popover to look uniform.
    for (NSView* part :
        std::initializer_list<NSView*> { m_tableViewScrollView->contentView(), m_tableView }) {
        part->setWantsLayer(true);
        if (const CALayerPtr layer = part->layer())
            layer->setBackgroundColor(background);
    }

    // Removing the old token first keeps a second call from leaving two observers and reloading
    // twice for each update.
    NSNotificationCenter::defaultCenter().removeObserver(m_observer);
    m_observer = NSNotificationCenter::defaultCenter().addObserverForName(kBackgroundTaskUpdatedNotification,
        nullptr, nullptr,
        [this](const NSNotification& notification) { backgroundTaskUpdated(notification); });
}

long BackgroundTaskViewController::numberOfRowsInTableView(NSTableView*)
{
    return long(BackgroundTaskManager::sharedBGTaskManager().taskCount());
}

NSView* BackgroundTaskViewController::viewForTableColumn(
    NSTableView* tableView, NSTableColumn* column, long row)
{
    const BackgroundTaskPtr task = BackgroundTaskManager::sharedBGTaskManager().taskAtIndex(row);
    // The column is found by pointer; -1 remains if it is not one of the table's columns, and the
    // cell data then stays empty.
    long position = -1;
    for (size_t i = 0; i < tableView->tableColumns().size(); ++i)
        if (tableView->tableColumns()[i].get() == column)
            position = long(i);

    QString identifier, text;
    NSImagePtr image;
    SEL action;
    // The list may have shrunk since the table asked for its row count, so a null task is expected
    // here and leaves text, image and action empty.
    if (task && position >= 0 && position < 5) {
        identifier = kColumnIdentifiers[position];
        switch (position) {
        case 0:
            text = task->name();
            break;
        case 1:
            // Cancelled is tested first, so a task that is both cancelled and suspended reads as
            // cancelled.
            text = task->cancelled() ? localizedString(QStringLiteral("Item Name Cancelled"))
                : task->suspended()  ? localizedString(QStringLiteral("Item Name Suspended"))
                                     : task->currentItem();
            break;
        case 2:
            // The number is put in by text replacement: with 12 items left, a translation like
            // "%ld left" becomes "12 left".
            text = localizedString(QStringLiteral("Remaining items"))
                       .replace(QLatin1String("%ld"), QString::number(task->remaining()));
            break;
        case 3:
            // For a task the user may not suspend, image and action stay empty, which also clears
            // what a reused cell had before.
            if (task->userSuspendable()) {
                image = buttonImageNamed(task->suspended() ? QStringLiteral("background_resume")
                                                           : QStringLiteral("background_pause"));
                action = SEL("suspendTask:");
            }
            break;
        case 4:
            if (task->userCancellable()) {
                image = buttonImageNamed(QStringLiteral("background_cancel"));
                action = SEL("cancelTask:");
            }
            break;
        }
    }

    // The view may be a reused cell from another row, so everything that depends on the row is set
    // again below, empty values included.
    NSView* view = tableView->makeViewWithIdentifier(identifier, nullptr);
    if (auto* buttonCell = dynamic_cast<TableCellViewButton*>(view)) {
        // taskOfButton reads this task back on a click, which ties the button to the task drawn
        // rather than to whatever now sits at that row.
        buttonCell->setTask(task);
        if (NSButton* button = buttonCell->button()) {
            button->setImage(image);
            button->setAction(action);
            button->setTag(row);
            button->setTarget(this);
        }
    } else if (auto* cell = dynamic_cast<NSTableCellView*>(view)) {
        if (NSTextField* field = cell->textField()) {
            // Empty text shows as waiting, for example when a running task has no current item
            // yet.
            field->setStringValue(text.isEmpty() ? localizedString(QStringLiteral("Waiting")) : text);
            const NSColorPtr paused = ThemeManager::sharedThemeManager().colorForKey(
                QStringLiteral("Background Tasks Paused Text Color"));
            // The paused colour needs both a suspended task and a theme that defines it; otherwise
            // the text is white.
            field->setTextColor(task && task->suspended() && paused ? paused : NSColor::whiteColor());
        }
    }
    return view;
}

void BackgroundTaskViewController::backgroundTaskUpdated(const NSNotification&)
{
    // The table is null until loadView has run.
    if (m_tableView)
        m_tableView->reloadData();
}

BackgroundTaskPtr BackgroundTaskViewController::taskOfButton(NSObject* sender) const
{
    // The row's task as it was drawn, and only while the manager still lists it.
    auto* button = dynamic_cast<NSButton*>(sender);
    auto* cell = button ? dynamic_cast<TableCellViewButton*>(button->superview()) : nullptr;
    const BackgroundTaskPtr task = cell ? cell->task() : nullptr;
    BackgroundTaskManager& manager = BackgroundTaskManager::sharedBGTaskManager();
    // The tag is the row at drawing time. With two tasks left, a button tagged 2 is refused, and
    // so is one whose task is no longer listed.
    if (!task || button->tag() < 0 || button->tag() >= manager.taskCount() || !manager.tasks().contains(task))
        return nullptr;
    return task;
}

void BackgroundTaskViewController::suspendTask(NSObject* sender)
{
    const BackgroundTaskPtr task = taskOfButton(sender);
    if (!task || !task->userSuspendable())
        return;
    // One button serves both directions: it flips the current state, and the reload at the end
    // swaps the pause and resume images.
    task->suspend(!task->suspended());
    // Scheduling comes after the change so that the manager works with the new state.
    BackgroundTaskManager::sharedBGTaskManager().scheduleTask();
    backgroundTaskUpdated(NSNotification());
}

void BackgroundTaskViewController::cancelTask(NSObject* sender)
{
    const BackgroundTaskPtr task = taskOfButton(sender);
    if (!task || !task->userCancellable())
        return;
    task->cancel(true);
    BackgroundTaskManager& manager = BackgroundTaskManager::sharedBGTaskManager();
    // The local shared pointer keeps the task alive while the manager drops it from its list.
    manager.unregisterBackgroundTask(task);
    manager.scheduleTask();
    backgroundTaskUpdated(NSNotification());
}
