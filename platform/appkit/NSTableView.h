#pragma once

#include "platform/appkit/NSClipView.h"
#include "platform/appkit/NSDragging.h"
#include "platform/appkit/NSSelector.h"
#include "platform/appkit/NSView.h"
#include "platform/foundation/NSIndexSet.h"

#include <QHash>
#include <QVariant>
#include <functional>
#include <map>
#include <vector>

class NSImageView;
class NSPasteboard;
class NSPasteboardItem;
class NSTableView;
class NSTextField;

// NSTableViewDropOperation is declared with the other dragging types.

enum NSTableViewAnimationOptions : unsigned {
    NSTableViewAnimationEffectNone = 0,
    NSTableViewAnimationEffectFade = 1,
    NSTableViewAnimationEffectGap = 2,
    NSTableViewAnimationSlideUp = 0x10,
    NSTableViewAnimationSlideDown = 0x20,
    NSTableViewAnimationSlideLeft = 0x30,
    NSTableViewAnimationSlideRight = 0x40,
};

enum NSTableViewSelectionHighlightStyle : long {
    NSTableViewSelectionHighlightStyleNone = -1,
    NSTableViewSelectionHighlightStyleRegular = 0,
    NSTableViewSelectionHighlightStyleSourceList = 1,
};

/// One column: an identifier, a width and a title.
class NSTableColumn {
public:
    explicit NSTableColumn(QString identifier = QString()) : m_identifier(std::move(identifier)) {}
    QString identifier() const { return m_identifier; }
    double width() const { return m_width; }
    void setWidth(double width) { m_width = width; }
    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    bool isEditable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }

private:
    QString m_identifier;
    QString m_title;
    double m_width = 100;
    bool m_editable = true;
};

/// The view behind a row's cells; it draws the row's selection under them.
class NSTableRowView : public NSView {
    LM_RESPONDER_NO_ACTIONS(NSTableRowView, NSView)
public:
    explicit NSTableRowView(const NSRect& frame = {});
    bool isFlipped() const override { return true; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isGroupRowStyle() const { return m_groupRowStyle; }
    void setGroupRowStyle(bool group) { m_groupRowStyle = group; update(); }
    NSTableViewSelectionHighlightStyle selectionHighlightStyle() const { return m_highlightStyle; }
    void setSelectionHighlightStyle(NSTableViewSelectionHighlightStyle style) { m_highlightStyle = style; update(); }
    bool isEmphasized() const { return m_emphasized; }
    void setEmphasized(bool emphasized) { m_emphasized = emphasized; update(); }

    /// Fills with the selection colour; not called with highlight style none.
    virtual void drawSelectionInRect(const NSRect& dirtyRect);
    virtual void drawBackgroundInRect(const NSRect& dirtyRect);
    void drawRect(const NSRect& dirtyRect) override;

    // Internal: the outline's disclosure triangle, drawn above the selection.
    void setDisclosure(const NSRect& frame, bool expanded);

private:
    bool m_selected = false;
    bool m_groupRowStyle = false;
    bool m_emphasized = true;
    bool m_expanded = false;
    NSRect m_disclosure;
    NSTableViewSelectionHighlightStyle m_highlightStyle = NSTableViewSelectionHighlightStyleRegular;
};

/// The usual cell: an optional text field and image view, and the row's object value.
class NSTableCellView : public NSView {
    LM_RESPONDER_NO_ACTIONS(NSTableCellView, NSView)
public:
    explicit NSTableCellView(const NSRect& frame = {});
    bool isFlipped() const override { return true; }
    NSTextField* textField() const { return m_textField; }
    void setTextField(NSTextField* field) { m_textField = field; }
    NSImageView* imageView() const { return m_imageView; }
    void setImageView(NSImageView* view) { m_imageView = view; }
    QVariant objectValue() const { return m_objectValue; }
    virtual void setObjectValue(const QVariant& value);
    /// Called before a cell from the reuse pool is handed out again.
    virtual void prepareForReuse() {}

private:
    NSTextField* m_textField = nullptr;
    NSImageView* m_imageView = nullptr;
    QVariant m_objectValue;
};

/// Every method optional.
class NSTableViewDataSource {
public:
    virtual ~NSTableViewDataSource() = default;
    virtual long numberOfRowsInTableView(NSTableView*) { return 0; }
    virtual QVariant objectValueForTableColumn(NSTableView*, NSTableColumn*, long /*row*/) { return {}; }
    virtual std::shared_ptr<NSPasteboardItem> pasteboardWriterForRow(NSTableView*, long /*row*/) { return nullptr; }
    virtual bool writeRowsWithIndexes(NSTableView*, const NSIndexSet&, NSPasteboard*) { return false; }
    virtual NSDragOperation validateDrop(NSTableView*, const NSDraggingInfo* /*info*/, long /*row*/, NSTableViewDropOperation)
    {
        return NSDragOperationNone;
    }
    virtual bool acceptDrop(NSTableView*, const NSDraggingInfo* /*info*/, long /*row*/, NSTableViewDropOperation) { return false; }
    /// A drag of `rows` starts (images may still be replaced) and ends.
    virtual void draggingSessionWillBegin(NSTableView*, NSDraggingSession*, NSPoint /*screenPoint*/, const NSIndexSet& /*rows*/) {}
    virtual void draggingSessionEnded(NSTableView*, NSDraggingSession*, NSPoint /*screenPoint*/, NSDragOperation) {}
};

/// Every method optional.
class NSTableViewDelegate {
public:
    virtual ~NSTableViewDelegate() = default;
    virtual NSView* viewForTableColumn(NSTableView*, NSTableColumn*, long /*row*/) { return nullptr; }
    virtual NSTableRowView* rowViewForRow(NSTableView*, long /*row*/) { return nullptr; }
    /// Below 1: the table's rowHeight.
    virtual double heightOfRow(NSTableView*, long /*row*/) { return 0; }
    virtual bool isGroupRow(NSTableView*, long /*row*/) { return false; }
    virtual NSIndexSet selectionIndexesForProposedSelection(NSTableView*, const NSIndexSet& proposed) { return proposed; }
    virtual void tableViewSelectionDidChange(NSTableView*) {}
    virtual bool shouldEditTableColumn(NSTableView*, NSTableColumn*, long /*row*/) { return true; }
    virtual QString toolTipForCell(NSTableView*, NSRect* /*rect*/, NSTableColumn*, long /*row*/, NSPoint /*mouse*/)
    {
        return {};
    }
    /// Empty: the cell's text field's text.
    virtual QString typeSelectStringForTableColumn(NSTableView*, NSTableColumn*, long /*row*/) { return {}; }
};

/// A view-based table: a flipped document view of rows whose row and cell views exist only
/// for the rows in (or near) the visible rectangle; views leaving it go back to reuse pools
/// by identifier. Row heights may vary (the delegate's heightOfRow:), rows may be hidden;
/// positions are prefix sums, rowAtPoint: a binary search.
class NSTableView : public NSView, public NSClipViewTiling, public NSMaskedDraggingSource {
    LM_RESPONDER_NO_ACTIONS(NSTableView, NSView)
public:
    explicit NSTableView(const NSRect& frame = {});
    ~NSTableView() override;
    bool isFlipped() const override { return true; }
    bool acceptsFirstResponder() const override { return true; }

    NSTableViewDataSource* dataSource() const { return m_dataSource; }
    void setDataSource(NSTableViewDataSource* source) { m_dataSource = source; }
    NSTableViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(NSTableViewDelegate* delegate) { m_delegate = delegate; }

    void addTableColumn(NSTableColumn* column);
    const std::vector<std::unique_ptr<NSTableColumn>>& tableColumns() const { return m_columns; }
    NSTableColumn* tableColumnWithIdentifier(const QString& identifier) const;
    long columnWithIdentifier(const QString& identifier) const;

    double rowHeight() const { return m_rowHeight; }
    void setRowHeight(double height);
    NSSize intercellSpacing() const { return m_intercellSpacing; }
    void setIntercellSpacing(const NSSize& spacing);
    NSTableViewSelectionHighlightStyle selectionHighlightStyle() const { return m_highlightStyle; }
    void setSelectionHighlightStyle(NSTableViewSelectionHighlightStyle style);
    bool allowsMultipleSelection() const { return m_allowsMultiple; }
    void setAllowsMultipleSelection(bool allows) { m_allowsMultiple = allows; }
    bool allowsEmptySelection() const { return m_allowsEmpty; }
    void setAllowsEmptySelection(bool allows) { m_allowsEmpty = allows; }
    bool allowsTypeSelect() const { return m_allowsTypeSelect; }
    void setAllowsTypeSelect(bool allows) { m_allowsTypeSelect = allows; }

    /// Cell views: the reuse pool's first view of `identifier`, else one from the builder
    /// registered for it (nullptr when there is none).
    using ViewBuilder = std::function<NSView*(NSObject* owner)>;
    void registerViewBuilder(const QString& identifier, ViewBuilder builder);
    NSView* makeViewWithIdentifier(const QString& identifier, NSObject* owner);

    virtual long numberOfRows() const { return m_numberOfRows; }
    virtual void reloadData();
    void reloadDataForRowIndexes(const NSIndexSet& rows, const NSIndexSet& columns);
    void beginUpdates();
    void endUpdates();
    void insertRowsAtIndexes(const NSIndexSet& rows, unsigned animation = NSTableViewAnimationEffectNone);
    void removeRowsAtIndexes(const NSIndexSet& rows, unsigned animation = NSTableViewAnimationEffectNone);
    void moveRowAtIndex(long from, long to);
    /// Asks the delegate again; inside an animation group the rows move over its duration.
    void noteHeightOfRowsWithIndexesChanged(const NSIndexSet& rows);
    void noteNumberOfRowsChanged();
    void hideRowsAtIndexes(const NSIndexSet& rows, unsigned animation = NSTableViewAnimationEffectNone);
    void unhideRowsAtIndexes(const NSIndexSet& rows, unsigned animation = NSTableViewAnimationEffectNone);
    NSIndexSet hiddenRowIndexes() const { return m_hidden; }

    NSRect rectOfRow(long row) const;
    /// -1 outside every (shown) row.
    long rowAtPoint(const NSPoint& point) const;
    long columnAtPoint(const NSPoint& point) const;
    virtual NSRect frameOfCellAtColumn(long column, long row) const;
    /// The rows whose rectangles meet `rect`, as [location, location + length).
    std::pair<long, long> rowsInRect(const NSRect& rect) const;
    NSRect visibleRect() const;
    void scrollRowToVisible(long row);

    /// Only rows that are on screen have views (nullptr otherwise unless `make`).
    NSTableRowView* rowViewAtRow(long row, bool makeIfNecessary);
    NSView* viewAtColumn(long column, long row, bool makeIfNecessary);
    void enumerateAvailableRowViews(const std::function<void(NSTableRowView*, long row)>& block) const;
    /// Cell views alive now, pooled ones included (to check reuse).
    long numberOfCellViewsMade() const { return m_cellViewsMade; }

    NSIndexSet selectedRowIndexes() const { return m_selection; }
    long selectedRow() const { return m_selection.lastIndex(); }
    void selectRowIndexes(const NSIndexSet& rows, bool extendSelection);
    void deselectRow(long row);
    void deselectAll(NSObject* sender);
    bool isRowSelected(long row) const { return m_selection.containsIndex(row); }
    /// The row of the last click (-1 for a click below the rows), kept until the next.
    long clickedRow() const { return m_clickedRow; }
    long clickedColumn() const { return m_clickedColumn; }

    /// In-place editing: the cell's text field edits, its text selected when `select`.
    void editColumn(long column, long row, NSEvent* event, bool select);
    long editedRow() const { return m_editedRow; }

    /// The tooltip the delegate gives for the cell under `point`.
    QString toolTipAtPoint(const NSPoint& point);

    /// For drags onto the table: the row and operation a drop at `point` (view coordinates)
    /// proposes before the data source validates it: on a row's middle half, else above the
    /// nearer edge; below the last row, above numberOfRows.
    virtual void proposedDropAtPoint(const NSPoint& point, long* row, NSTableViewDropOperation* operation) const;
    void setDropRow(long row, NSTableViewDropOperation operation);
    long dropRow() const { return m_dropRow; }
    NSTableViewDropOperation dropOperation() const { return m_dropOperation; }

    /// Drags onto the table (for its registered types) propose a drop through
    /// proposedDropAtPoint:, which the data source validates and may retarget with
    /// setDropRow:dropOperation:; the drop is then accepted at the row it last set.
    NSDragOperation draggingEntered(NSDraggingInfo* info) override;
    NSDragOperation draggingUpdated(NSDraggingInfo* info) override;
    void draggingExited(NSDraggingInfo* info) override;
    bool performDragOperation(NSDraggingInfo* info) override;
    void concludeDragOperation(NSDraggingInfo* info) override;

    /// A press on a row followed by a drag of a few points drags the selected rows (the
    /// pressed one alone when it is not selected), written by the data source's
    /// pasteboardWriterForRow:, else by writeRowsWithIndexes:toPasteboard:, each image the row
    /// as shown, allowing what setDraggingSourceOperationMask:forLocal: set. Subclasses
    /// replacing the images call these first.
    void draggingSessionWillBeginAtPoint(NSDraggingSession* session, const NSPoint& screenPoint) override;
    void draggingSessionEndedAtPoint(NSDraggingSession* session, const NSPoint& screenPoint,
                                     NSDragOperation operation) override;
    /// The rows of the drag under way from this table (empty otherwise).
    NSIndexSet draggedRowIndexes() const { return m_draggedRows; }

    /// Sent through the application after a click (action) or a double click (doubleAction),
    /// once the selection has changed; clickedRow tells which row.
    NSResponder* target() const { return m_target; }
    void setTarget(NSResponder* target) { m_target = target; }
    SEL action() const { return m_action; }
    void setAction(SEL action) { m_action = action; }
    SEL doubleAction() const { return m_doubleAction; }
    void setDoubleAction(SEL action) { m_doubleAction = action; }

    /// Labels in cells (text fields neither editable nor selectable) take no clicks: the
    /// table does, so a click on a row's text selects the row.
    NSView* hitTest(const NSPoint& point) override;
    void mouseDown(NSEvent* event) override;
    void mouseDragged(NSEvent* event) override;
    void mouseUp(NSEvent* event) override;
    void keyDown(NSEvent* event) override;
    void clipViewBoundsDidChange(NSClipView* clipView) override;
    void setFrame(const NSRect& frame) override;
    void viewDidMoveToSuperview() override;

    // Hooks of the outline view.
    virtual QVariant objectValueForRow(NSTableColumn* column, long row);
    virtual NSView* makeCellView(NSTableColumn* column, long row);
    virtual NSTableRowView* makeRowView(long row);
    virtual double delegateHeightOfRow(long row);
    virtual bool delegateIsGroupRow(long row);
    virtual NSIndexSet delegateProposedSelection(const NSIndexSet& proposed);
    virtual void delegateSelectionDidChange();
    virtual bool delegateShouldEdit(NSTableColumn* column, long row);
    virtual long countRowsFromDataSource();
    virtual void configureRowView(NSTableRowView* rowView, long row);
    // Drag hooks of the outline view: the writer of a dragged row, the data source's session
    // calls, and a drop proposed at a point, validated, accepted and cleared.
    virtual std::shared_ptr<NSPasteboardItem> dataSourceWriterForRow(long row);
    virtual bool dataSourceWriteRows(const NSIndexSet& rows, NSPasteboard* pasteboard);
    virtual void dataSourceDraggingWillBegin(NSDraggingSession* session, const NSPoint& screenPoint);
    virtual void dataSourceDraggingEnded(NSDraggingSession* session, const NSPoint& screenPoint,
                                         NSDragOperation operation);
    virtual NSDragOperation validateDropAtPoint(NSDraggingInfo* info, const NSPoint& point);
    virtual bool acceptValidatedDrop(NSDraggingInfo* info);
    virtual void clearDropTarget();
    /// Shows where a drop lands: a row outlined (on), a line at its top edge (above), none
    /// for a row below 0.
    void showDropIndicator(long row, NSTableViewDropOperation operation);

protected:
    bool event(QEvent* event) override;
    /// Recomputes the document height and the row views on screen.
    void tile();
    void recomputeHeights();
    /// A row's rectangle height for the delegate's answer (below 1: rowHeight).
    double rowRectHeight(double asked) const;
    void recomputeOffsets();
    void relocateRows(bool animated);
    void clearAllRowViews();
    void shiftRowViews(long from, long delta);
    /// Bulk forms of the row changes, for the outline's expand and collapse: rows
    /// [at, at + count) come or go with one pass over the row structures.
    void insertRowRange(long at, long count, bool animated);
    void removeRowRange(long at, long count, bool animated);

    struct RowEntry {
        NSTableRowView* rowView = nullptr;
        std::vector<NSView*> cells;
    };
    void enqueueRow(RowEntry& entry);
    RowEntry& realizeRow(long row);

    NSResponder* m_target = nullptr;
    SEL m_action;
    SEL m_doubleAction;
    NSTableViewDataSource* m_dataSource = nullptr;
    NSTableViewDelegate* m_delegate = nullptr;
    std::vector<std::unique_ptr<NSTableColumn>> m_columns;
    QHash<QString, ViewBuilder> m_builders;
    QHash<QString, std::vector<NSView*>> m_reusePool;
    std::vector<NSTableRowView*> m_rowViewPool;
    std::map<long, RowEntry> m_rows;
    std::vector<double> m_heights;
    std::vector<double> m_offsets; // n + 1 prefix sums of the shown rows' heights
    NSIndexSet m_hidden;
    NSIndexSet m_selection;
    long m_numberOfRows = 0;
    long m_clickedRow = -1;
    long m_clickedColumn = -1;
    long m_editedRow = -1;
    long m_selectionAnchor = -1;
    long m_cellViewsMade = 0;
    long m_dropRow = -1;
    NSTableViewDropOperation m_dropOperation = NSTableViewDropOn;
    // A press that may become a drag: where (view points), and the row whose selection a
    // plain press on a multiple selection collapses to once it ends without a drag.
    NSPoint m_pressPoint;
    long m_pressRow = -1;
    long m_collapseToRow = -1;
    bool m_dragStarted = false;
    NSIndexSet m_draggedRows;
    QWidget* m_dropIndicator = nullptr;
    int m_updateDepth = 0;
    bool m_pendingTile = false;
    bool m_tiling = false;
    double m_rowHeight = 24;
    NSSize m_intercellSpacing{3, 2};
    NSTableViewSelectionHighlightStyle m_highlightStyle = NSTableViewSelectionHighlightStyleRegular;
    bool m_allowsMultiple = false;
    bool m_allowsEmpty = true;
    bool m_allowsTypeSelect = true;
    QString m_typeSelectBuffer;
    double m_typeSelectTime = -10;
};
