// Rows dragged out of a table and drops onto it.
#include "platform/appkit/NSTableView.h"

#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSPasteboard.h"

#include <cmath>

#include <QPainter>

namespace {

// How far the pointer moves, in points, before a press on a row becomes a drag.
constexpr double kDragThreshold = 4;
// The band a drop line takes, in points: the line and the circle at its start.
constexpr double kDropLineBand = 8;

// Drawn over the rows (a plain widget, so the table's subviews stay its rows).
class DropIndicator : public QWidget {
public:
    explicit DropIndicator(QWidget* parent) : QWidget(parent)
    {
        // The indicator covers rows while a drop is being aimed; without this attribute it would
        // take mouse events meant for the views below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    bool line = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0, 100, 225), 2));
        // The pen is 2 wide and centred on its path, so insetting by 1 keeps the whole outline
        // inside the widget.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (line) {
            // In a band 8 high the middle is 4: the circle spans 1 to 7 both ways, and the line
            // starts at x 7, where the circle ends.
            const double middle = height() / 2.0;
            painter.drawEllipse(QRectF(1, middle - 3, 6, 6));
            painter.drawLine(QPointF(7, middle), QPointF(width(), middle));
        } else {
            painter.drawRoundedRect(box, 4, 4);
        }
    }
};

} // namespace

void NSTableView::showDropIndicator(long row, NSTableViewDropOperation operation)
{
    // With 3 rows, "above" is valid for rows 0 to 3, since 3 means after the last row, but "on"
    // only for 0 to 2. Other positions hide the indicator, and do not create one just to hide it.
    if (row < 0 || row > m_numberOfRows || (operation == NSTableViewDropOn && row == m_numberOfRows)) {
        if (m_dropIndicator)
            m_dropIndicator->hide();
        return;
    }
    if (!m_dropIndicator)
        m_dropIndicator = new DropIndicator(this);
    auto* indicator = static_cast<DropIndicator*>(m_dropIndicator);
    indicator->line = operation == NSTableViewDropAbove;
    NSRect rect;
    if (indicator->line) {
        // Above row n is its top edge; above the row count, the last row's bottom edge.
        const NSRect edge = row < m_numberOfRows ? rectOfRow(row) : rectOfRow(m_numberOfRows - 1);
        const double y = row < m_numberOfRows ? edge.origin.y : edge.origin.y + edge.size.height;
        // The band is centred on the edge: for an edge at y 48 it runs from 44 to 52, and the line
        // painted at its middle lands on 48.
        rect = NSMakeRect(0, y - kDropLineBand / 2, bounds().size.width, kDropLineBand);
    } else {
        rect = rectOfRow(row);
    }
    indicator->setGeometry(widgetRectForRect(rect));
    // Row views created since the last call would otherwise be stacked above the indicator.
    indicator->raise();
    indicator->show();
    // A change of shape alone, with geometry and visibility unchanged, would not cause a repaint.
    indicator->update();
}

// ---- source ----------------------------------------------------------------------------------

void NSTableView::draggingSessionWillBeginAtPoint(NSDraggingSession* session, const NSPoint& screenPoint)
{
    dataSourceDraggingWillBegin(session, screenPoint);
}

void NSTableView::draggingSessionEndedAtPoint(NSDraggingSession* session, const NSPoint& screenPoint,
                                              NSDragOperation operation)
{
    dataSourceDraggingEnded(session, screenPoint, operation);
    // Cleared only after the data source has been told, so draggedRowIndexes still answers during
    // that call.
    m_draggedRows = NSIndexSet();
}

std::shared_ptr<NSPasteboardItem> NSTableView::dataSourceWriterForRow(long row)
{
    return m_dataSource ? m_dataSource->pasteboardWriterForRow(this, row) : nullptr;
}

bool NSTableView::dataSourceWriteRows(const NSIndexSet& rows, NSPasteboard* pasteboard)
{
    return m_dataSource && m_dataSource->writeRowsWithIndexes(this, rows, pasteboard);
}

void NSTableView::dataSourceDraggingWillBegin(NSDraggingSession* session, const NSPoint& screenPoint)
{
    if (m_dataSource)
        m_dataSource->draggingSessionWillBegin(this, session, screenPoint, m_draggedRows);
}

void NSTableView::dataSourceDraggingEnded(NSDraggingSession* session, const NSPoint& screenPoint,
                                          NSDragOperation operation)
{
    if (m_dataSource)
        m_dataSource->draggingSessionEnded(this, session, screenPoint, operation);
}

// Turns a press into a drag once the pointer has moved far enough. The data source is first asked
// for a writer per row, and rows without one are left out; only when no row has one is the bulk
// write tried. If that yields nothing either, no session begins.
void NSTableView::mouseDragged(NSEvent* event)
{
    // One drag per press; the drag loop's own pointer moves come back here while it runs.
    if (m_pressRow < 0 || m_dragStarted)
        return;
    const NSPoint point = convertPointFromView(event->locationInWindow(), nullptr);
    // A move of (3, 2) is about 3.6 points and still a press; (3, 3) is about 4.2 and starts a
    // drag.
    if (std::hypot(point.x - m_pressPoint.x, point.y - m_pressPoint.y) < kDragThreshold)
        return;
    // Set before the data source is asked, so a press it refuses is not offered again on each
    // further move. Dropping the pending collapse keeps the multiple selection when the button
    // comes up.
    m_dragStarted = true;
    m_collapseToRow = -1;
    // With rows 2, 3 and 5 selected, a press on 3 drags all three, while a press on 4 drags row 4
    // alone and leaves the selection as it is.
    const NSIndexSet rows = m_selection.containsIndex(m_pressRow) ? m_selection : NSIndexSet::indexSetWithIndex(m_pressRow);

    QList<NSDraggingItemPtr> items;
    for (long row : rows)
        if (NSPasteboardItemPtr writer = dataSourceWriterForRow(row)) {
            auto item = std::make_shared<NSDraggingItem>(writer);
            item->setDraggingFrame(rectOfRow(row), NSDraggingItem::imageOfViewRect(this, rectOfRow(row)));
            items << item;
        }
    if (items.isEmpty()) {
        // The older form writes every row at once: one dragged thing showing all the rows.
        std::shared_ptr<NSPasteboard> scratch = NSPasteboard::pasteboardWithUniqueName();
        if (!dataSourceWriteRows(rows, scratch.get()))
            return;
        // Rows are stacked top down: the first and last bound them all.
        NSRect all = rectOfRow(rows.firstIndex());
        const NSRect last = rectOfRow(rows.lastIndex());
        // If the first row starts at 48 and the last at 96 with height 24, the height is 96 + 24 -
        // 48 = 72. Unselected rows in between are part of the image.
        all.size.height = last.origin.y + last.size.height - all.origin.y;
        for (const NSPasteboardItemPtr& written : scratch->pasteboardItems()) {
            auto item = std::make_shared<NSDraggingItem>(written);
            // The list is empty only for the first item, so that one carries the picture and the
            // rest get a null image instead of repeating it.
            item->setDraggingFrame(all, items.isEmpty() ? NSDraggingItem::imageOfViewRect(this, all) : QImage());
            items << item;
        }
        if (items.isEmpty())
            return;
    }
    // Must be set before the session begins, because dataSourceDraggingWillBegin passes these rows
    // on.
    m_draggedRows = rows;
    beginDraggingSession(items, event, this);
}

void NSTableView::mouseUp(NSEvent*)
{
    // Taken and reset before selecting, so the press state is already clear when the selection
    // hooks run. mouseDragged resets it too, so a press that became a drag changes no selection
    // here.
    const long row = m_collapseToRow;
    m_collapseToRow = -1;
    m_pressRow = -1;
    if (row >= 0 && row < m_numberOfRows) {
        m_selectionAnchor = row;
        selectRowIndexes(delegateProposedSelection(NSIndexSet::indexSetWithIndex(row)), false);
    }
}

// ---- destination -----------------------------------------------------------------------------

NSDragOperation NSTableView::validateDropAtPoint(NSDraggingInfo* info, const NSPoint& point)
{
    long row = -1;
    NSTableViewDropOperation operation = NSTableViewDropOn;
    proposedDropAtPoint(point, &row, &operation);
    // Stored before validation so that the data source can replace it from within validateDrop.
    setDropRow(row, operation);
    const NSDragOperation answer = m_dataSource ? m_dataSource->validateDrop(this, info, row, operation)
                                                : NSDragOperationNone;
    if (answer == NSDragOperationNone)
        clearDropTarget();
    // Reads the members, not the local proposal: if "on 2" was proposed and the data source set
    // "above 3", the info receives "above 3". After a refusal it receives row -1.
    info->setDropTarget({m_dropRow, m_dropOperation});
    return answer;
}

bool NSTableView::acceptValidatedDrop(NSDraggingInfo* info)
{
    // A negative row means no target is set, and the drop is refused without asking the data
    // source.
    return m_dataSource && m_dropRow >= 0 && m_dataSource->acceptDrop(this, info, m_dropRow, m_dropOperation);
}

void NSTableView::clearDropTarget() { setDropRow(-1, NSTableViewDropOn); }

NSDragOperation NSTableView::draggingEntered(NSDraggingInfo* info) { return draggingUpdated(info); }

NSDragOperation NSTableView::draggingUpdated(NSDraggingInfo* info)
{
    return validateDropAtPoint(info, convertPointFromView(info->draggingLocation(), nullptr));
}

void NSTableView::draggingExited(NSDraggingInfo*) { clearDropTarget(); }

bool NSTableView::performDragOperation(NSDraggingInfo* info)
{
    // On success the target stays set until concludeDragOperation clears it.
    const bool accepted = acceptValidatedDrop(info);
    if (!accepted)
        clearDropTarget(); // no conclusion follows a refusal
    return accepted;
}

void NSTableView::concludeDragOperation(NSDraggingInfo*) { clearDropTarget(); }
