/*
 * Shows rows from a data source and delegate in a scrolling table, holding views mainly for rows
 * near the visible area. m_heights keeps a height per row, and m_offsets turns these into running
 * tops that hit testing, drawing positions and scrolling all read. A change to rows updates
 * m_rows, m_selection, m_hidden and m_heights by index, then calls recomputeOffsets(),
 * relocateRows() and tile(), in that order, because each step reads what the one before it wrote.
 * tile() recycles rows that left the range through enqueueRow() and builds new ones through
 * realizeRow(). Clicks and type-select pass a proposed selection through the delegate before
 * selectRowIndexes() applies it.
 */
#include "platform/appkit/NSTableView.h"

#include "platform/appkit/NSAnimationContext.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSViewFrameAnimation.h"
#include "platform/appkit/NSWindow.h"

#include <QHelpEvent>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace {

// Rows kept realized beyond the visible ones, so a small scroll reuses nothing.
constexpr long kOverscanRows = 2;
// Type-select keeps adding to its string while keys come this close together (seconds).
constexpr double kTypeSelectPause = 1.0;

} // namespace

// ---- NSTableRowView -------------------------------------------------------------------------

NSTableRowView::NSTableRowView(const NSRect& frame) : NSView(frame) {}

// Returns early on an unchanged value because selectRowIndexes() calls this for every realized
// row, and only rows whose state flips need a repaint.
void NSTableRowView::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

// A frame with zero width means no triangle: drawRect() tests the width, not a separate flag.
void NSTableRowView::setDisclosure(const NSRect& frame, bool expanded)
{
    if (m_disclosure == frame && m_expanded == expanded)
        return;
    m_disclosure = frame;
    m_expanded = expanded;
    update();
}

// Draws nothing itself. drawRect() calls it before the selection, so whatever is painted here lies
// under the highlight.
void NSTableRowView::drawBackgroundInRect(const NSRect&) {}

// Fills the whole bounds whatever the dirty rectangle is. An emphasized row gets blue, any other a
// light gray.
void NSTableRowView::drawSelectionInRect(const NSRect&)
{
    NSGraphicsContext* context = NSGraphicsContext::currentContext();
    if (!context)
        return;
    if (m_emphasized)
        CGContextSetRGBFillColor(context->CGContext(), 0.0, 0.39, 0.88, 1);
    else
        CGContextSetRGBFillColor(context->CGContext(), 0.86, 0.86, 0.86, 1);
    const NSRect b = bounds();
    CGContextFillRect(context->CGContext(), CGRect{{b.origin.x, b.origin.y}, {b.size.width, b.size.height}});
}

// Paints back to front: background, then selection, then the disclosure triangle, which must come
// last to stay visible on a selected row.
void NSTableRowView::drawRect(const NSRect& dirtyRect)
{
    drawBackgroundInRect(dirtyRect);
    if (m_selected && m_highlightStyle != NSTableViewSelectionHighlightStyleNone)
        drawSelectionInRect(dirtyRect);
    if (m_disclosure.size.width > 0) {
        NSGraphicsContext* context = NSGraphicsContext::currentContext();
        const CGContextRef& cg = context->CGContext();
        // White stands out against the selection fill. With the highlight style None no fill is
        // drawn, so a selected row keeps the gray triangle.
        const double gray = m_selected && m_highlightStyle != NSTableViewSelectionHighlightStyleNone ? 1.0 : 0.45;
        CGContextSetRGBFillColor(cg, gray, gray, gray, 1);
        const NSRect& r = m_disclosure;
        // The triangle is centered in the disclosure frame and has a fixed size. For a 16 by 16
        // frame at the origin the center is (8, 8): expanded gives (4, 6), (12, 6), (8, 12),
        // collapsed gives (6, 4), (12, 8), (6, 12).
        const double cx = r.origin.x + r.size.width / 2, cy = r.origin.y + r.size.height / 2, s = 4;
        CGContextBeginPath(cg);
        if (m_expanded) { // pointing down (the row view is flipped)
            CGContextMoveToPoint(cg, cx - s, cy - s / 2);
            CGContextAddLineToPoint(cg, cx + s, cy - s / 2);
            CGContextAddLineToPoint(cg, cx, cy + s);
        } else {
            CGContextMoveToPoint(cg, cx - s / 2, cy - s);
            CGContextAddLineToPoint(cg, cx + s, cy);
            CGContextAddLineToPoint(cg, cx - s / 2, cy + s);
        }
        CGContextClosePath(cg);
        CGContextFillPath(cg);
    }
}

// ---- NSTableCellView ------------------------------------------------------------------------

NSTableCellView::NSTableCellView(const NSRect& frame) : NSView(frame) {}

// realizeRow() calls this for each NSTableCellView the delegate returns, even when there is no
// data source and the value is therefore invalid.
void NSTableCellView::setObjectValue(const QVariant& value)
{
    m_objectValue = value;
    // An invalid value is stored but leaves the text alone, so text the delegate has already put
    // in the field survives.
    if (m_textField && value.isValid())
        m_textField->setStringValue(value.toString());
}

// ---- NSTableView ----------------------------------------------------------------------------

NSTableView::NSTableView(const NSRect& frame) : NSView(frame) {}

NSTableView::~NSTableView() = default;

// A realized row holds one cell per column, so existing rows can't be kept when a column is added;
// the reload rebuilds them.
void NSTableView::addTableColumn(NSTableColumn* column)
{
    m_columns.emplace_back(column);
    reloadData();
}

NSTableColumn* NSTableView::tableColumnWithIdentifier(const QString& identifier) const
{
    const long index = columnWithIdentifier(identifier);
    return index < 0 ? nullptr : m_columns[size_t(index)].get();
}

// Returns the first match when identifiers repeat, and -1 when there is none, which
// tableColumnWithIdentifier() turns into null.
long NSTableView::columnWithIdentifier(const QString& identifier) const
{
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i]->identifier() == identifier)
            return long(i);
    return -1;
}

// The default height counts only for rows whose delegate height is below 1, but the stored heights
// don't say which those are, so every row is asked again.
void NSTableView::setRowHeight(double height)
{
    m_rowHeight = height;
    recomputeHeights();
    tile();
}

// The vertical spacing is part of each stored row height, so the heights have to be rebuilt before
// tile() can use them.
void NSTableView::setIntercellSpacing(const NSSize& spacing)
{
    m_intercellSpacing = spacing;
    recomputeHeights();
    tile();
}

void NSTableView::setSelectionHighlightStyle(NSTableViewSelectionHighlightStyle style)
{
    m_highlightStyle = style;
    for (auto& [row, entry] : m_rows)
        entry.rowView->setSelectionHighlightStyle(style);
}

void NSTableView::registerViewBuilder(const QString& identifier, ViewBuilder builder)
{
    m_builders.insert(identifier, std::move(builder));
}

// Takes a recycled view first and calls a registered builder only when the pool for this
// identifier is empty. The result is null when no usable builder exists.
NSView* NSTableView::makeViewWithIdentifier(const QString& identifier, NSObject* owner)
{
    auto pool = m_reusePool.find(identifier);
    if (pool != m_reusePool.end() && !pool->empty()) {
        NSView* view = pool->back();
        pool->pop_back();
        if (auto* cell = dynamic_cast<NSTableCellView*>(view))
            cell->prepareForReuse();
        // The view is still hidden from its time in the pool; realizeRow() shows it again once it
        // has its new frame.
        return view;
    }
    const auto builder = m_builders.constFind(identifier);
    if (builder == m_builders.constEnd() || !*builder)
        return nullptr;
    NSView* view = (*builder)(owner);
    if (view) {
        // The identifier is the key under which enqueueRow() files the view later. A view without
        // one is deleted there instead of being reused.
        view->setIdentifier(identifier);
        ++m_cellViewsMade;
    }
    return view;
}

// ---- data -----------------------------------------------------------------------------------

long NSTableView::countRowsFromDataSource()
{
    // A missing data source or a negative answer counts as zero rows, so the vectors sized from
    // this never get a negative length.
    return m_dataSource ? std::max(0L, m_dataSource->numberOfRowsInTableView(this)) : 0;
}

QVariant NSTableView::objectValueForRow(NSTableColumn* column, long row)
{
    return m_dataSource ? m_dataSource->objectValueForTableColumn(this, column, row) : QVariant();
}

NSView* NSTableView::makeCellView(NSTableColumn* column, long row)
{
    return m_delegate ? m_delegate->viewForTableColumn(this, column, row) : nullptr;
}

NSTableRowView* NSTableView::makeRowView(long row)
{
    return m_delegate ? m_delegate->rowViewForRow(this, row) : nullptr;
}

// Zero stands for "no opinion": rowRectHeight() replaces it with the table's own row height.
double NSTableView::delegateHeightOfRow(long row) { return m_delegate ? m_delegate->heightOfRow(this, row) : 0; }
bool NSTableView::delegateIsGroupRow(long row) { return m_delegate && m_delegate->isGroupRow(this, row); }

// Without a delegate the proposal is accepted unchanged. The delegate may return a different set,
// even an empty one, so callers must use the result and not what they proposed.
NSIndexSet NSTableView::delegateProposedSelection(const NSIndexSet& proposed)
{
    return m_delegate ? m_delegate->selectionIndexesForProposedSelection(this, proposed) : proposed;
}

void NSTableView::delegateSelectionDidChange()
{
    if (m_delegate)
        m_delegate->tableViewSelectionDidChange(this);
}

// Editing is allowed when there is no delegate; the column's own editable flag is checked
// separately in editColumn().
bool NSTableView::delegateShouldEdit(NSTableColumn* column, long row)
{
    return !m_delegate || m_delegate->shouldEditTableColumn(this, column, row);
}

// A pooled row view still carries the state of the row it showed before, so these properties are
// set each time a row is realized.
void NSTableView::configureRowView(NSTableRowView* rowView, long row)
{
    rowView->setSelected(m_selection.containsIndex(row));
    rowView->setGroupRowStyle(delegateIsGroupRow(row));
    rowView->setSelectionHighlightStyle(m_highlightStyle);
}

// Drops every realized row, then asks for the new count. Selected and hidden rows are kept by
// index, not by content: going from 10 rows to 4 turns a selection of {2, 7} into {2}. The heights
// come after the count because they are sized from it, and after m_hidden because the offsets skip
// hidden rows.
void NSTableView::reloadData()
{
    clearAllRowViews();
    m_numberOfRows = countRowsFromDataSource();
    NSIndexSet kept;
    for (long row : m_selection)
        if (row < m_numberOfRows)
            kept.addIndex(row);
    m_selection = kept;
    NSIndexSet hidden;
    for (long row : m_hidden)
        if (row < m_numberOfRows)
            hidden.addIndex(row);
    m_hidden = hidden;
    recomputeHeights();
    tile();
}

// The column set is ignored: the whole row is recycled and tile() builds it again if it is in
// range. Rows without views need nothing, as they read fresh data when realized. Heights are not
// asked again here.
void NSTableView::reloadDataForRowIndexes(const NSIndexSet& rows, const NSIndexSet&)
{
    for (long row : rows) {
        auto it = m_rows.find(row);
        if (it == m_rows.end())
            continue;
        enqueueRow(it->second);
        m_rows.erase(it);
    }
    tile();
}

// An answer below 1 means the default height. With a row height of 17 and a spacing of 2, an
// answer of 0 gives 19 and an answer of 30 gives 32.
double NSTableView::rowRectHeight(double asked) const
{
    return (asked >= 1 ? asked : m_rowHeight) + m_intercellSpacing.height;
}

// Asks the delegate once for every row, not just the visible ones, since the total height and each
// row's top depend on all the rows above.
void NSTableView::recomputeHeights()
{
    m_heights.assign(size_t(m_numberOfRows), 0);
    for (long row = 0; row < m_numberOfRows; ++row) {
        const double asked = delegateHeightOfRow(row);
        m_heights[size_t(row)] = rowRectHeight(asked);
    }
    recomputeOffsets();
}

// Builds the running sum of heights. Entry i is the top of row i and the extra last entry is the
// total height. Hidden rows add nothing but keep their entry: heights 20, 30, 20 with row 1 hidden
// give 0, 20, 20, 40.
void NSTableView::recomputeOffsets()
{
    m_offsets.assign(size_t(m_numberOfRows) + 1, 0);
    auto hidden = m_hidden.begin();
    for (long row = 0; row < m_numberOfRows; ++row) {
        bool isHidden = false;
        // m_hidden is walked in step with the rows, which relies on it iterating in ascending
        // order and avoids a lookup per row.
        while (hidden != m_hidden.end() && *hidden < row)
            ++hidden;
        if (hidden != m_hidden.end() && *hidden == row)
            isHidden = true;
        m_offsets[size_t(row) + 1] = m_offsets[size_t(row)] + (isHidden ? 0 : m_heights[size_t(row)]);
    }
}

// ---- geometry -------------------------------------------------------------------------------

NSRect NSTableView::rectOfRow(long row) const
{
    // Callers may pass an index out of range and get an empty rectangle. The second test covers
    // offsets that don't yet reach the bottom edge of this row.
    if (row < 0 || row >= m_numberOfRows || size_t(row) + 1 >= m_offsets.size())
        return {};
    // The height is the distance to the next top, so a hidden row comes out with height 0 although
    // its real height stays in m_heights.
    const double y = m_offsets[size_t(row)];
    return {{0, y}, {frame().size.width, m_offsets[size_t(row) + 1] - y}};
}

long NSTableView::rowAtPoint(const NSPoint& point) const
{
    if (m_numberOfRows == 0 || point.y < 0 || point.y >= m_offsets.back() || point.x < 0 ||
        point.x >= frame().size.width)
        return -1;
    // The last row whose top is at or above the point; hidden rows have no height.
    const auto it = std::upper_bound(m_offsets.begin(), m_offsets.end(), point.y);
    // With tops 0, 20, 20, 40 and y = 20, the first larger entry is at index 3, so the answer is
    // row 2 and the hidden row 1 is passed over.
    return long(it - m_offsets.begin()) - 1;
}

// Row 0 is used only to get the horizontal position, which is the same in every row. Half the
// spacing on either side belongs to the cell, so neighboring columns meet without a gap.
long NSTableView::columnAtPoint(const NSPoint& point) const
{
    for (long c = 0; c < long(m_columns.size()); ++c) {
        const NSRect cell = frameOfCellAtColumn(c, 0);
        if (point.x >= cell.origin.x - m_intercellSpacing.width / 2 &&
            point.x < cell.origin.x + cell.size.width + m_intercellSpacing.width / 2)
            return c;
    }
    return -1;
}

// The result is in table coordinates and is inset by half the spacing on each side. With a spacing
// of 4 and a first column of width 100 that isn't the last, the column spans 0 to 104 and its cell
// 2 to 102.
NSRect NSTableView::frameOfCellAtColumn(long column, long row) const
{
    const NSRect rowRect = rectOfRow(row);
    double x = 0;
    for (long c = 0; c < column && c < long(m_columns.size()); ++c)
        x += m_columns[size_t(c)]->width() + m_intercellSpacing.width;
    // The last column takes what is left of the width.
    double width = column + 1 >= long(m_columns.size()) ? frame().size.width - x : m_columns[size_t(column)]->width() + m_intercellSpacing.width;
    // Earlier columns can be wider than the table together, which leaves a negative rest for the
    // last one; it then gets width 0.
    width = std::max(0.0, width);
    return {{x + m_intercellSpacing.width / 2, rowRect.origin.y + m_intercellSpacing.height / 2},
            {std::max(0.0, width - m_intercellSpacing.width), std::max(0.0, rowRect.size.height - m_intercellSpacing.height)}};
}

// Returns the first row and a count. A rectangle outside the rows is clamped to the nearest one,
// so the count is 0 only for an empty table or an empty rectangle.
std::pair<long, long> NSTableView::rowsInRect(const NSRect& rect) const
{
    if (m_numberOfRows == 0 || rect.size.height <= 0)
        return {0, 0};
    const double top = std::max(0.0, rect.origin.y), bottom = rect.origin.y + rect.size.height;
    // The two searches differ so that a row merely touching an edge is left out. For tops 0, 20,
    // 40, 60 and a rectangle from 20 to 40, both come out as row 1, giving {1, 1}.
    long first = long(std::upper_bound(m_offsets.begin(), m_offsets.end(), top) - m_offsets.begin()) - 1;
    long last = long(std::lower_bound(m_offsets.begin(), m_offsets.end(), bottom) - m_offsets.begin()) - 1;
    first = std::clamp(first, 0L, m_numberOfRows - 1);
    last = std::clamp(last, first, m_numberOfRows - 1);
    return {first, last - first + 1};
}

// Outside a clip view the whole table counts as visible, so tile() then realizes every row that
// isn't hidden.
NSRect NSTableView::visibleRect() const
{
    if (auto* clip = dynamic_cast<NSClipView*>(superview()))
        return clip->documentVisibleRect();
    return bounds();
}

// Scrolls no further than needed. Hidden rows and rows out of range have no height and are
// ignored.
void NSTableView::scrollRowToVisible(long row)
{
    auto* clip = dynamic_cast<NSClipView*>(superview());
    const NSRect rect = rectOfRow(row);
    if (!clip || rect.size.height <= 0)
        return;
    // A row above the view is aligned to its top, one below to its bottom. With 100 to 300 showing
    // and a row from 290 to 320, the new origin is 320 - 200 = 120.
    NSRect bounds = clip->boundsRect();
    if (rect.origin.y < bounds.origin.y)
        bounds.origin.y = rect.origin.y;
    else if (rect.origin.y + rect.size.height > bounds.origin.y + bounds.size.height)
        bounds.origin.y = rect.origin.y + rect.size.height - bounds.size.height;
    clip->scrollToPoint(bounds.origin);
}

// ---- tiling ---------------------------------------------------------------------------------

void NSTableView::enqueueRow(RowEntry& entry)
{
    // Empties the entry but leaves it in m_rows; callers erase it or swap the map. A null cell
    // stands for a column that had nothing to show.
    for (NSView* cell : entry.cells) {
        if (!cell)
            continue;
        if (cell->identifier().isEmpty()) {
            delete cell;
            continue;
        }
        cell->setHidden(true);
        m_reusePool[cell->identifier()].push_back(cell);
    }
    entry.cells.clear();
    if (entry.rowView) {
        entry.rowView->setHidden(true);
        // Only row views the table made itself carry this identifier and go back to the pool; row
        // views with another identifier are released.
        if (entry.rowView->identifier() == QLatin1String("NSTableViewRowViewKey"))
            m_rowViewPool.push_back(entry.rowView);
        else
            entry.rowView->deleteLater();
        entry.rowView = nullptr;
    }
}

void NSTableView::clearAllRowViews()
{
    for (auto& [row, entry] : m_rows)
        enqueueRow(entry);
    m_rows.clear();
}

// Returns the entry for a row, building its views on first use. The row must be in range and
// m_offsets up to date, because the frames are read from them.
NSTableView::RowEntry& NSTableView::realizeRow(long row)
{
    RowEntry& entry = m_rows[row];
    if (entry.rowView)
        return entry;
    NSTableRowView* rowView = makeRowView(row);
    // The delegate may supply its own row view. Otherwise one comes from the pool, and a new one
    // is made only when the pool is empty.
    if (!rowView) {
        if (!m_rowViewPool.empty()) {
            rowView = m_rowViewPool.back();
            m_rowViewPool.pop_back();
        } else {
            rowView = new NSTableRowView;
            rowView->setIdentifier(QStringLiteral("NSTableViewRowViewKey"));
        }
    }
    entry.rowView = rowView;
    if (rowView->superview() != this)
        addSubview(rowView);
    rowView->setFrame(rectOfRow(row));
    configureRowView(rowView, row);
    for (long c = 0; c < long(m_columns.size()); ++c) {
        NSTableColumn* column = m_columns[size_t(c)].get();
        NSView* cell = makeCellView(column, row);
        if (!cell) {
            // Without a cell from the delegate the data source's value is shown as a plain label.
            // An invalid value leaves the cell null.
            const QVariant value = objectValueForRow(column, row);
            if (value.isValid()) {
                cell = NSTextField::labelWithString(value.toString());
            }
        } else if (auto* cellView = dynamic_cast<NSTableCellView*>(cell)) {
            cellView->setObjectValue(objectValueForRow(column, row));
        }
        if (cell) {
            if (cell->superview() != rowView)
                rowView->addSubview(cell);
            const NSRect frame = frameOfCellAtColumn(c, row);
            const NSRect rowRect = rectOfRow(row);
            // Cells are children of the row view, so the row's top is taken off: a cell at y = 101
            // in a row starting at 100 is placed at 1.
            cell->setFrame({{frame.origin.x, frame.origin.y - rowRect.origin.y}, frame.size});
            cell->setHidden(false);
        }
        // Null cells are stored too, which keeps the position in the vector equal to the column
        // index that viewAtColumn() and relocateRows() use.
        entry.cells.push_back(cell);
    }
    // tile() skips hidden rows, but rowViewAtRow() can ask for one; its view must then stay
    // hidden.
    rowView->setHidden(m_hidden.containsIndex(row));
    return entry;
}

// Brings the table's size and its set of realized rows in line with the offsets and the scroll
// position. It can be called at any time, since it defers itself inside an update block and
// ignores calls made from within itself.
void NSTableView::tile()
{
    if (m_updateDepth > 0) {
        m_pendingTile = true;
        return;
    }
    if (m_tiling)
        return;
    // Resizing below can lead back here through setFrame() or a change of the clip view's bounds.
    // The flag stops that inner pass from changing m_rows while this one is working on it.
    m_tiling = true;
    auto* clip = dynamic_cast<NSClipView*>(superview());
    const double height = m_offsets.empty() ? 0 : m_offsets.back();
    const double width = clip ? clip->boundsSize().width : frame().size.width;
    if (!(frame().size == NSSize{width, height})) {
        const bool widthChanged = frame().size.width != width;
        NSView::setFrameSize({width, height});
        if (clip)
            clip->reconstrain();
        // A new width moves the cells too: one made while the table was narrow (a panel
        // sliding in or out) would otherwise keep that width once the table is wide again. A
        // new height alone leaves the rows' own animations (row heights) running.
        if (widthChanged)
            relocateRows(false);
        else
            for (auto& [row, entry] : m_rows)
                entry.rowView->setFrame(rectOfRow(row));
    }
    // Read only after the resize and reconstrain(), as both can affect which part of the table is
    // showing.
    const NSRect visible = visibleRect();
    auto [first, count] = rowsInRect(visible);
    // With first = 10 and count = 5 the last visible row is 14, and the overscan widens the range
    // to 8 through 16. A count of 0 makes last -1 here, which is why realizing rows below depends
    // on the count.
    long last = first + count - 1;
    first = std::max(0L, first - kOverscanRows);
    last = std::min(m_numberOfRows - 1, last + kOverscanRows);
    // Recycling comes before realizing so that the views just released can serve the rows that
    // scroll in.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (it->first < first || it->first > last || it->first >= m_numberOfRows) {
            enqueueRow(it->second);
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    if (count > 0)
        for (long row = first; row <= last; ++row)
            if (!m_hidden.containsIndex(row))
                realizeRow(row);
    m_tiling = false;
}

// Gives each realized row and its cells the frames that follow from the current offsets, so
// recomputeOffsets() has to run first. Rows without views are left to tile().
void NSTableView::relocateRows(bool animated)
{
    const double width = frame().size.width;
    for (auto& [row, entry] : m_rows) {
        NSRect target = rectOfRow(row);
        target.size.width = width;
        moveViewFrame(entry.rowView, target, animated);
        for (long c = 0; c < long(entry.cells.size()); ++c) {
            NSView* cell = entry.cells[size_t(c)];
            if (!cell)
                continue;
            const NSRect f = frameOfCellAtColumn(c, row);
            moveViewFrame(cell, {{f.origin.x, f.origin.y - target.origin.y}, f.size}, animated);
        }
    }
}

void NSTableView::clipViewBoundsDidChange(NSClipView*) { tile(); }

// tile() compares its target with the frame set here, so it may see no change in width and leave
// existing cells where they are. The extra relocateRows() moves them. A resize coming from tile()
// itself skips both.
void NSTableView::setFrame(const NSRect& frame)
{
    const bool resized = !(frame.size == this->frame().size);
    NSView::setFrame(frame);
    if (resized && !m_tiling) {
        tile();
        relocateRows(false);
    }
}

// The new superview may be a clip view, which changes both the width to fill and the part that is
// visible.
void NSTableView::viewDidMoveToSuperview()
{
    NSView::viewDidMoveToSuperview();
    tile();
}

// Only renames the rows that have views; frames stay as they are until relocateRows(), which lets
// them animate from the old place. With from = 5, a delta of 2 turns row 5 into 7, while a delta
// of -2 turns it into 3 and recycles rows 3 and 4.
void NSTableView::shiftRowViews(long from, long delta)
{
    // A second map is filled because renaming in place could overwrite an entry that hasn't been
    // moved yet.
    std::map<long, RowEntry> shifted;
    for (auto& [row, entry] : m_rows) {
        if (row >= from)
            shifted[row + delta] = std::move(entry);
        else if (delta < 0 && row >= from + delta)
            enqueueRow(entry); // rows the shift lands on are gone
        else
            shifted[row] = std::move(entry);
    }
    m_rows.swap(shifted);
}

// ---- updates --------------------------------------------------------------------------------

void NSTableView::beginUpdates() { ++m_updateDepth; }

// Blocks nest, and only the outermost end runs the postponed tile(), once however many changes
// asked for it. An end without a matching begin is ignored.
void NSTableView::endUpdates()
{
    if (m_updateDepth == 0)
        return;
    if (--m_updateDepth == 0 && m_pendingTile) {
        m_pendingTile = false;
        tile();
    }
}

void NSTableView::insertRowRange(long at, long count, bool animated)
{
    // An index past the end appends, and a negative one inserts at the top.
    at = std::clamp(at, 0L, m_numberOfRows);
    if (count <= 0)
        return;
    // Views, selection and hidden rows all shift by the same amount, so each stays with the row it
    // belonged to.
    shiftRowViews(at, count);
    m_selection.shiftIndexesStartingAtIndex(at, count);
    m_hidden.shiftIndexesStartingAtIndex(at, count);
    m_numberOfRows += count;
    std::vector<double> added(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) {
        // The delegate is asked using the new numbering, so its data must already contain the
        // inserted rows.
        const double asked = delegateHeightOfRow(at + i);
        added[size_t(i)] = rowRectHeight(asked);
    }
    m_heights.insert(m_heights.begin() + at, added.begin(), added.end());
    recomputeOffsets();
    relocateRows(animated);
    tile();
}

void NSTableView::removeRowRange(long at, long count, bool animated)
{
    // A range reaching past the end is cut short: removing 5 rows at 8 from a table of 10 removes
    // 2.
    count = std::min(count, m_numberOfRows - at);
    if (at < 0 || count <= 0)
        return;
    const bool hadSelection = !m_selection.isEmpty();
    // Views of the removed rows are recycled first, which leaves the gap empty before
    // shiftRowViews() moves later rows into it.
    for (auto it = m_rows.lower_bound(at); it != m_rows.end() && it->first < at + count;) {
        enqueueRow(it->second);
        it = m_rows.erase(it);
    }
    shiftRowViews(at + count, -count);
    m_selection.shiftIndexesStartingAtIndex(at + count, -count);
    m_hidden.shiftIndexesStartingAtIndex(at + count, -count);
    m_heights.erase(m_heights.begin() + at, m_heights.begin() + at + count);
    m_numberOfRows -= count;
    recomputeOffsets();
    // Rows below slide up into the gap.
    relocateRows(animated);
    tile();
    // The delegate hears of it only when the removal emptied the selection. A selection that
    // merely shrinks or moves to other indexes isn't reported.
    if (hadSelection && m_selection.isEmpty())
        delegateSelectionDidChange();
}

void NSTableView::insertRowsAtIndexes(const NSIndexSet& rows, unsigned animation)
{
    beginUpdates();
    // Ascending order makes each index the row's final position: for {2, 3}, row 2 goes in first
    // and the next one lands right behind it.
    for (long row : rows)
        insertRowRange(row, 1, animation != NSTableViewAnimationEffectNone);
    endUpdates();
}

void NSTableView::removeRowsAtIndexes(const NSIndexSet& rows, unsigned animation)
{
    beginUpdates();
    // Going from the highest index down keeps the lower ones valid: for {2, 5}, removing 5 first
    // leaves row 2 where it was.
    for (auto it = rows.indexes().rbegin(); it != rows.indexes().rend(); ++it)
        removeRowRange(*it, 1, animation != NSTableViewAnimationEffectNone);
    endUpdates();
}

// The target is the row's index after the move. Views, selection, hidden state and height go along
// with the row, so neither the delegate nor the data source is asked for anything about it.
void NSTableView::moveRowAtIndex(long from, long to)
{
    if (from < 0 || from >= m_numberOfRows || to < 0 || to >= m_numberOfRows || from == to)
        return;
    std::map<long, RowEntry> moved;
    // Maps an old index to its new one. Moving 1 to 3 sends 1 to 3, 2 to 1 and 3 to 2, and leaves
    // the rest alone.
    const auto place = [&](long row) {
        if (row == from)
            return to;
        if (from < to && row > from && row <= to)
            return row - 1;
        if (to < from && row >= to && row < from)
            return row + 1;
        return row;
    };
    for (auto& [row, entry] : m_rows)
        moved[place(row)] = std::move(entry);
    m_rows.swap(moved);
    NSIndexSet selection, hidden;
    for (long row : m_selection)
        selection.addIndex(place(row));
    for (long row : m_hidden)
        hidden.addIndex(place(row));
    m_selection = selection;
    m_hidden = hidden;
    const double height = m_heights[size_t(from)];
    m_heights.erase(m_heights.begin() + from);
    // Inserting after the erase puts the height at its final index: {10, 20, 30, 40} with 0 moved
    // to 2 becomes {20, 30, 10, 40}.
    m_heights.insert(m_heights.begin() + to, height);
    recomputeOffsets();
    relocateRows(true);
    tile();
}

// Asks again only for the given rows, but all offsets are rebuilt because every row below a
// changed one moves.
void NSTableView::noteHeightOfRowsWithIndexesChanged(const NSIndexSet& rows)
{
    for (long row : rows) {
        if (row < 0 || row >= m_numberOfRows)
            continue;
        const double asked = delegateHeightOfRow(row);
        m_heights[size_t(row)] = rowRectHeight(asked);
    }
    recomputeOffsets();
    // The change is animated only when the caller has opened an animation group; otherwise the
    // rows jump to their new places.
    relocateRows(NSAnimationContext::isInsideGroup());
    tile();
}

// Assumes that rows came or went at the end. Going from 5 to 8 inserts rows 5, 6 and 7, and
// existing rows are neither reloaded nor renumbered.
void NSTableView::noteNumberOfRowsChanged()
{
    const long count = countRowsFromDataSource();
    if (count == m_numberOfRows)
        return;
    if (count > m_numberOfRows)
        insertRowsAtIndexes(NSIndexSet::indexSetWithIndexesInRange(m_numberOfRows, count - m_numberOfRows));
    else
        removeRowsAtIndexes(NSIndexSet::indexSetWithIndexesInRange(count, m_numberOfRows - count));
}

// Hidden rows keep their index, selection and stored height, and lose only their share of the
// offsets, so rows below close the gap.
void NSTableView::hideRowsAtIndexes(const NSIndexSet& rows, unsigned animation)
{
    for (long row : rows) {
        if (row < 0 || row >= m_numberOfRows)
            continue;
        m_hidden.addIndex(row);
        if (auto it = m_rows.find(row); it != m_rows.end())
            it->second.rowView->setHidden(true);
    }
    recomputeOffsets();
    relocateRows(animation != NSTableViewAnimationEffectNone);
    tile();
}

// Rows that already have a view are shown at once; the others get one from tile() if they fall in
// its range.
void NSTableView::unhideRowsAtIndexes(const NSIndexSet& rows, unsigned animation)
{
    for (long row : rows) {
        m_hidden.removeIndex(row);
        if (auto it = m_rows.find(row); it != m_rows.end())
            it->second.rowView->setHidden(false);
    }
    recomputeOffsets();
    relocateRows(animation != NSTableViewAnimationEffectNone);
    tile();
}

NSTableRowView* NSTableView::rowViewAtRow(long row, bool makeIfNecessary)
{
    if (auto it = m_rows.find(row); it != m_rows.end())
        return it->second.rowView;
    if (!makeIfNecessary || row < 0 || row >= m_numberOfRows)
        return nullptr;
    // The row may lie outside the range tile() maintains, in which case the next tile() recycles
    // the view again.
    return realizeRow(row).rowView;
}

NSView* NSTableView::viewAtColumn(long column, long row, bool makeIfNecessary)
{
    if (!rowViewAtRow(row, makeIfNecessary))
        return nullptr;
    // The check above guarantees an entry for this row, so the lookup doesn't add an empty one to
    // the map.
    const RowEntry& entry = m_rows[row];
    return column >= 0 && column < long(entry.cells.size()) ? entry.cells[size_t(column)] : nullptr;
}

// Visits rows in ascending order, including overscan and hidden ones that have views. The block
// must not trigger changes to m_rows while the loop is running.
void NSTableView::enumerateAvailableRowViews(const std::function<void(NSTableRowView*, long)>& block) const
{
    for (const auto& [row, entry] : m_rows)
        block(entry.rowView, row);
}

// ---- selection and events -------------------------------------------------------------------

void NSTableView::selectRowIndexes(const NSIndexSet& rows, bool extendSelection)
{
    // Rows out of range are dropped silently. The delegate isn't asked for approval here;
    // mouseDown() and keyDown() do that before they call.
    NSIndexSet next = extendSelection ? m_selection : NSIndexSet();
    for (long row : rows)
        if (row >= 0 && row < m_numberOfRows)
            next.addIndex(row);
    // In single selection the newest request wins: extending {3} by {1} ends with {1}, not {3}.
    if (!m_allowsMultiple && next.count() > 1)
        next = NSIndexSet::indexSetWithIndex(rows.isEmpty() ? next.lastIndex() : rows.lastIndex());
    // An unchanged set ends here, so the delegate is notified only of real changes.
    if (next == m_selection)
        return;
    m_selection = next;
    for (auto& [row, entry] : m_rows)
        entry.rowView->setSelected(m_selection.containsIndex(row));
    delegateSelectionDidChange();
}

// Works on a copy, because selectRowIndexes() compares the new set with m_selection and would see
// no difference if that had been edited directly.
void NSTableView::deselectRow(long row)
{
    if (!m_selection.containsIndex(row))
        return;
    NSIndexSet next = m_selection;
    next.removeIndex(row);
    selectRowIndexes(next, false);
}

void NSTableView::deselectAll(NSObject*) { selectRowIndexes({}, false); }

// Plain labels give their clicks to the table, so that pressing on a cell's text selects the row.
// Editable or selectable fields keep theirs.
NSView* NSTableView::hitTest(const NSPoint& point)
{
    NSView* hit = NSView::hitTest(point);
    auto* field = dynamic_cast<NSTextField*>(hit);
    return field && !field->isEditable() && !field->isSelectable() ? this : hit;
}

// Works out the proposed selection from the modifiers, lets the delegate adjust it, applies it and
// only then sends the action, so the target sees the new selection and the clicked row and column.
void NSTableView::mouseDown(NSEvent* event)
{
    NSWindow* win = window();
    if (win)
        win->makeFirstResponder(this);
    const NSPoint point = convertPointFromView(event->locationInWindow(), nullptr);
    const long row = rowAtPoint(point);
    m_clickedRow = row;
    m_clickedColumn = row >= 0 ? columnAtPoint(point) : -1;
    const NSEventModifierFlags flags = event->modifierFlags();
    m_pressPoint = point;
    m_pressRow = row;
    m_dragStarted = false;
    m_collapseToRow = -1;
    NSIndexSet proposed;
    if (row >= 0 && m_selection.count() > 1 && m_selection.containsIndex(row)
        && !(flags & (NSEventModifierFlagCommand | NSEventModifierFlagShift))) {
        // The press may start a drag of the whole selection: collapse only when it ends
        // without one.
        m_collapseToRow = row;
    } else if (row < 0) {
        // a click below the rows clears the selection where that is allowed
    } else if (m_allowsMultiple && (flags & NSEventModifierFlagCommand)) {
        proposed = m_selection;
        if (proposed.containsIndex(row))
            proposed.removeIndex(row);
        else
            proposed.addIndex(row);
    } else if (m_allowsMultiple && (flags & NSEventModifierFlagShift) && m_selectionAnchor >= 0) {
        // The range runs between the anchor and the clicked row in either direction. With the
        // anchor at 5, a click on 2 gives a start of 2 and a length of 4, rows 2 to 5, and the
        // anchor stays put.
        proposed = NSIndexSet::indexSetWithIndexesInRange(std::min(m_selectionAnchor, row),
                                                          std::abs(row - m_selectionAnchor) + 1);
    } else {
        // Also reached when multiple selection is off, whatever the modifiers, or when Shift is
        // held before there is an anchor.
        proposed = NSIndexSet::indexSetWithIndex(row);
    }
    if (m_collapseToRow < 0 && (!proposed.isEmpty() || m_allowsEmpty)) {
        const NSIndexSet accepted = delegateProposedSelection(proposed);
        // Tested again because the delegate can turn a non-empty proposal into an empty set.
        if (!accepted.isEmpty() || m_allowsEmpty) {
            // Shift extends from the last row a click really selected.
            if (row >= 0 && accepted.containsIndex(row) && !(flags & NSEventModifierFlagShift))
                m_selectionAnchor = row;
            selectRowIndexes(accepted, false);
        }
    }
    // A double action takes the place of both the normal action and editing. Without one, a double
    // click still sends the normal action and then starts editing.
    const bool doubleClick = event->clickCount() == 2;
    if (doubleClick && m_doubleAction) {
        if (NSApp)
            NSApp->sendAction(m_doubleAction, m_target, this);
        return;
    }
    if (m_action && NSApp)
        NSApp->sendAction(m_action, m_target, this);
    if (doubleClick && row >= 0 && m_clickedColumn >= 0)
        editColumn(m_clickedColumn, row, event, true);
}

// Starts editing only if the column, the delegate and the field itself all permit it; otherwise
// nothing takes focus.
void NSTableView::editColumn(long column, long row, NSEvent*, bool select)
{
    if (column < 0 || column >= long(m_columns.size()) || row < 0 || row >= m_numberOfRows)
        return;
    NSTableColumn* tableColumn = m_columns[size_t(column)].get();
    if (!tableColumn->isEditable() || !delegateShouldEdit(tableColumn, row))
        return;
    scrollRowToVisible(row);
    // The field is either the text field of a cell view or the cell itself. The row is built on
    // demand if scrolling hasn't already done so.
    NSView* cell = viewAtColumn(column, row, true);
    NSTextField* field = nullptr;
    if (auto* cellView = dynamic_cast<NSTableCellView*>(cell))
        field = cellView->textField();
    else
        field = dynamic_cast<NSTextField*>(cell);
    if (!field || !field->isEditable())
        return;
    m_editedRow = row;
    if (select)
        field->selectText(this);
    else if (NSWindow* win = window())
        win->makeFirstResponder(field);
}

// Jumps to the first row whose text begins with the recently typed characters, ignoring case.
// Command combinations are left to the base class.
void NSTableView::keyDown(NSEvent* event)
{
    const QString characters = event->characters();
    const bool printable = !characters.isEmpty() && characters.at(0).isPrint() &&
                           !(event->modifierFlags() & NSEventModifierFlagCommand);
    if (m_allowsTypeSelect && printable && !m_columns.empty()) {
        // Typing "b" and then "e" 0.4 seconds later searches for "be"; after more than a second
        // the second key searches for "e" alone.
        if (event->timestamp() - m_typeSelectTime > kTypeSelectPause)
            m_typeSelectBuffer.clear();
        m_typeSelectTime = event->timestamp();
        m_typeSelectBuffer += characters;
        NSTableColumn* column = m_columns.front().get();
        // The search begins at the selected row itself, so a longer string can keep matching it,
        // and wraps around: with 5 rows and row 3 selected, the order is 3, 4, 0, 1, 2.
        const long start = std::max(0L, selectedRow());
        for (long i = 0; i < m_numberOfRows; ++i) {
            const long row = (start + i) % m_numberOfRows;
            if (m_hidden.containsIndex(row))
                continue;
            QString text = m_delegate ? m_delegate->typeSelectStringForTableColumn(this, column, row) : QString();
            if (text.isEmpty())
                text = objectValueForRow(column, row).toString();
            // The text on screen is the last resort and is read only from rows that have views;
            // the search doesn't create any.
            if (text.isEmpty()) {
                NSView* cell = viewAtColumn(0, row, false);
                if (auto* cellView = dynamic_cast<NSTableCellView*>(cell); cellView && cellView->textField())
                    text = cellView->textField()->stringValue();
            }
            if (text.startsWith(m_typeSelectBuffer, Qt::CaseInsensitive)) {
                const NSIndexSet accepted = delegateProposedSelection(NSIndexSet::indexSetWithIndex(row));
                selectRowIndexes(accepted, false);
                scrollRowToVisible(row);
                return;
            }
        }
        // The key is consumed even when no row matches, so it doesn't travel further up the
        // responder chain.
        return;
    }
    NSView::keyDown(event);
}

// A point in no row or column gives an empty string. The delegate gets a pointer to a local
// rectangle, so changes it makes there aren't used.
QString NSTableView::toolTipAtPoint(const NSPoint& point)
{
    const long row = rowAtPoint(point), column = columnAtPoint(point);
    if (!m_delegate || row < 0 || column < 0)
        return {};
    NSRect rect = frameOfCellAtColumn(column, row);
    return m_delegate->toolTipForCell(this, &rect, m_columns[size_t(column)].get(), row, point);
}

bool NSTableView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const NSPoint point{double(help->pos().x()), double(help->pos().y())};
        const QString tip = toolTipAtPoint(point);
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, this);
        // Reported as handled even without text; event() has already hidden any tip left from
        // another cell.
        return true;
    }
    return NSView::event(event);
}

// Decides whether a drop goes between rows or onto one. The row index counts insertion places for
// a drop above, so it can equal the number of rows.
void NSTableView::proposedDropAtPoint(const NSPoint& point, long* row, NSTableViewDropOperation* operation) const
{
    // A pointer left of the table is treated as being at its left edge, so it still finds the row
    // at its height.
    const long hit = rowAtPoint({std::max(0.0, point.x), point.y});
    if (hit < 0) {
        *row = point.y < 0 ? 0 : m_numberOfRows;
        *operation = NSTableViewDropAbove;
        return;
    }
    const NSRect rect = rectOfRow(hit);
    // The outer quarters mean "between" and the middle half means "on". For a row from 40 to 60
    // the quarter is 5: below 45 is above this row, from 55 on is above the next, and the rest is
    // on it.
    const double quarter = rect.size.height / 4;
    if (point.y < rect.origin.y + quarter) {
        *row = hit;
        *operation = NSTableViewDropAbove;
    } else if (point.y >= rect.origin.y + rect.size.height - quarter) {
        *row = hit + 1;
        *operation = NSTableViewDropAbove;
    } else {
        *row = hit;
        *operation = NSTableViewDropOn;
    }
}

// The target is stored before the indicator is updated, so both refer to the same row and
// operation.
void NSTableView::setDropRow(long row, NSTableViewDropOperation operation)
{
    m_dropRow = row;
    m_dropOperation = operation;
    showDropIndicator(row, operation);
}
