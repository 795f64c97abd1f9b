#pragma once

#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSTableView.h"
#include "platform/foundation/NSObject.h"

#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class KeySheetWindow;
class NSWindow;

/// The sheet in which the user drags the panel column's adjustment names into a new order.
/// Rows are dragged within its own table only; a dropped name that is not in the list is
/// ignored. The result (0 cancel, 1 save, 2000 factory order) and the list reach the handler a
/// main-queue turn after the sheet closed. Held by std::shared_ptr. Main thread only.
class ReorderAdjustmentsController : public NSObject, public NSTableViewDataSource, public NSTableViewDelegate {
    LM_OBJECT(ReorderAdjustmentsController)
public:
    static inline const QString kDragType = QStringLiteral("com.orvane.adjustment");
    static constexpr long kCancel = 0;
    static constexpr long kSave = 1;
    static constexpr long kRestore = 2000;
    /// Rows the list shows without scrolling: every adjustment that has a panel.
    static constexpr int kRowsInSight = 17;
    using CompletionHandler = std::function<void(long code, const QStringList& names)>;

    ReorderAdjustmentsController();
    ~ReorderAdjustmentsController() override;

    void awakeFromNib();
    void reorderAdjustments(const QStringList& names, NSWindow* window, CompletionHandler handler);
    void cancel(NSObject*) { exitReorderWithCode(kCancel); }
    void save(NSObject*) { exitReorderWithCode(kSave); }
    void restore(NSObject*) { exitReorderWithCode(kRestore); }
    void exitReorderWithCode(long code);
    /// Moves `name` to the gap before `row` (as a drop there does); NO for a name not listed.
    bool moveNameToRow(const QString& name, long row);

    // NSTableViewDataSource / NSTableViewDelegate
    long numberOfRowsInTableView(NSTableView* table) override;
    NSView* viewForTableColumn(NSTableView* table, NSTableColumn* column, long row) override;
    std::shared_ptr<NSPasteboardItem> pasteboardWriterForRow(NSTableView* table, long row) override;
    NSDragOperation validateDrop(NSTableView* table, const NSDraggingInfo* info, long row,
                                 NSTableViewDropOperation operation) override;
    bool acceptDrop(NSTableView* table, const NSDraggingInfo* info, long row, NSTableViewDropOperation operation) override;

    const QStringList& adjustmentReorderList() const { return m_list; }
    KeySheetWindow* reorderWindow() const { return m_window.get(); }
    NSTableView* adjustmentReorderTableView() const { return m_table.data(); }

private:
    std::unique_ptr<KeySheetWindow> m_window;
    QPointer<NSTableView> m_table;
    QPointer<NSWindow> m_presentingWindow;
    QStringList m_list;
    CompletionHandler m_handler;
};
