/*
 * Shows a list of names in a table, lets the user drag rows into a new order, and hands the list
 * with an exit code to a handler. The window is built on the first presentation and reused
 * afterwards. A drag carries the row's name on the pasteboard, and the drop looks that name up in
 * m_list, which also feeds the table's rows. All three buttons end in exitReorderWithCode, which
 * closes the window and queues the handler.
 */
#include "LumoraExtension/panels/ReorderAdjustmentsController.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "LumoraExtension/shell/KeySheetWindow.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"

ReorderAdjustmentsController::ReorderAdjustmentsController() = default;

ReorderAdjustmentsController::~ReorderAdjustmentsController()
{
    // A sheet still attached to its parent must be ended before m_window is destroyed. The handler
    // is not called from here.
    if (m_window && m_window->sheetParent())
        m_window->sheetParent()->endSheet(m_window.get(), kCancel);
}

void ReorderAdjustmentsController::awakeFromNib()
{
    // Every presentation calls this method, so a second pass must keep the existing window and
    // table.
    if (m_window)
        return;
    auto* table = new NSTableView(NSMakeRect(0, 0, 260, 0));
    auto* column = new NSTableColumn(QStringLiteral("adjustmentName"));
    column->setWidth(256);
    table->addTableColumn(column);
    table->setRowHeight(22);
    table->setDataSource(this);
    table->setDelegate(this);
    table->registerForDraggedTypes({kDragType});
    // Tall enough for every adjustment the column has, so that none hides below the list's
    // edge; a longer list scrolls, with its scroller in sight.
    const double listHeight = kRowsInSight * (table->rowHeight() + table->intercellSpacing().height) + 4;
    table->setFrame(NSMakeRect(0, 0, 260, listHeight));
    // The extra 80 points are 60 below the list for the buttons and 20 above it.
    m_window = std::make_unique<KeySheetWindow>(NSMakeRect(0, 0, 300, listHeight + 80));
    NSView* content = m_window->contentView();
    auto* scroll = new NSScrollView(NSMakeRect(20, 60, 260, listHeight));
    scroll->setHasVerticalScroller(true);
    scroll->setDocumentView(table);
    content->addSubview(scroll);
    m_table = table;

    // shared_from_this needs a std::shared_ptr owner, so this cannot run from the constructor. The
    // click handlers hold a weak pointer because the controller owns the window and, through it,
    // the buttons; a strong one would form a cycle.
    const std::weak_ptr<ReorderAdjustmentsController> weak
        = std::static_pointer_cast<ReorderAdjustmentsController>(shared_from_this());
    const struct {
        NSRect frame;
        const char* key;
        long code;
    } buttons[] = {{NSMakeRect(20, 16, 80, 28), "Restore", kRestore},
                   {NSMakeRect(112, 16, 80, 28), "Cancel", kCancel},
                   {NSMakeRect(200, 16, 80, 28), "Save", kSave}};
    for (const auto& entry : buttons) {
        auto* button = new PanelButton(entry.frame);
        button->setTitle(localizedString(QString::fromLatin1(entry.key)));
        const long code = entry.code;
        button->setClickHandler(weak, [weak, code] {
            if (auto self = weak.lock())
                self->exitReorderWithCode(code);
        });
        button->setObjectName(QString::fromLatin1(entry.key));
        content->addSubview(button);
    }
}

void ReorderAdjustmentsController::reorderAdjustments(const QStringList& names, NSWindow* window,
                                                      CompletionHandler handler)
{
    awakeFromNib();
    m_presentingWindow = window;
    m_handler = std::move(handler);
    // The list must be in place before reloadData, since the table takes its row count and cells
    // from it.
    m_list = names;
    m_table->reloadData();
    if (window)
        window->beginSheet(m_window.get(), {});
    else
        m_window->makeKeyAndOrderFront(nullptr);
}

void ReorderAdjustmentsController::exitReorderWithCode(long code)
{
    // Mirrors the two ways of presenting: a sheet is ended on its parent, a free-standing window
    // is just ordered out.
    if (NSWindow* parent = m_window ? m_window->sheetParent() : nullptr)
        parent->endSheet(m_window.get(), code);
    else if (m_window)
        m_window->orderOut(nullptr);
    // Emptying m_handler first means a second exit reports nothing. The queued block holds its own
    // copies of the handler and the list, so it does not depend on the controller still existing.
    // On cancel the list still carries the user's moves, so the handler has to go by the code.
    CompletionHandler handler = std::exchange(m_handler, {});
    if (!handler)
        return;
    const QStringList names = m_list;
    dispatch_async(dispatch_get_main_queue(), [handler, code, names] { handler(code, names); });
}

long ReorderAdjustmentsController::numberOfRowsInTableView(NSTableView* table)
{
    return table == m_table.data() ? long(m_list.size()) : 0;
}

NSView* ReorderAdjustmentsController::viewForTableColumn(NSTableView* table, NSTableColumn* column, long row)
{
    if (table != m_table.data() || row < 0 || row >= m_list.size())
        return nullptr;
    auto* cell = new NSTableCellView(NSMakeRect(0, 0, column ? column->width() : 256, 22));
    auto* field = NSTextField::labelWithString(m_list[row]);
    field->setFrame(NSMakeRect(4, 1, (column ? column->width() : 256) - 8, 20));
    cell->addSubview(field);
    cell->setTextField(field);
    return cell;
}

std::shared_ptr<NSPasteboardItem> ReorderAdjustmentsController::pasteboardWriterForRow(NSTableView* table, long row)
{
    if (table != m_table.data() || row < 0 || row >= m_list.size())
        return nullptr;
    auto item = NSPasteboardItem::item();
    item->setStringForType(m_list[row], kDragType);
    return item;
}

NSDragOperation ReorderAdjustmentsController::validateDrop(NSTableView* table, const NSDraggingInfo* info, long,
                                                           NSTableViewDropOperation operation)
{
    // Accepts only drops into a gap between rows, and only drags that started in this same table.
    if (table != m_table.data() || operation != NSTableViewDropAbove || !info
        || info->draggingSourceView() != m_table.data())
        return NSDragOperationNone;
    return NSDragOperationMove;
}

bool ReorderAdjustmentsController::moveNameToRow(const QString& name, long row)
{
    const long from = long(m_list.indexOf(name));
    // `row` is a gap, not a row index, so it may equal the list's size, which means after the last
    // name.
    if (from < 0 || row < 0 || row > m_list.size())
        return false;
    // Taking the name out shifts later rows up by one. With five names, moving index 1 to gap 4
    // gives index 3, while moving index 3 to gap 1 stays at 1.
    const long to = from < row ? row - 1 : row;
    if (m_table) {
        // The table's row and the list's entry move by the same pair of indexes, so both stay in
        // step without a reload.
        m_table->beginUpdates();
        m_table->moveRowAtIndex(from, to);
        m_table->endUpdates();
    }
    m_list.move(from, to);
    return true;
}

bool ReorderAdjustmentsController::acceptDrop(NSTableView* table, const NSDraggingInfo* info, long row,
                                              NSTableViewDropOperation operation)
{
    if (validateDrop(table, info, row, operation) == NSDragOperationNone || !info->draggingPasteboard())
        return false;
    bool moved = false;
    for (const NSPasteboardItemPtr& item : info->draggingPasteboard()->pasteboardItems())
        if (item && moveNameToRow(item->stringForType(kDragType), row))
            moved = true;
    return moved;
}
