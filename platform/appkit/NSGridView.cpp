#include "platform/appkit/NSGridView.h"

void NSGridRow::setHidden(bool hidden)
{
    m_hidden = hidden;
    for (NSView* view : m_views)
        if (view)
            view->setHidden(hidden);
    if (m_grid)
        m_grid->layout();
}

void NSGridRow::setHeight(double height)
{
    m_height = std::max(0.0, height);
    if (m_grid)
        m_grid->layout();
}

NSGridView::NSGridView(const NSRect& frame)
    : NSView(frame)
{
}

NSGridView::~NSGridView()
{
    qDeleteAll(m_rows);
}

NSGridView* NSGridView::gridViewWithViews(const QList<QList<NSView*>>& rows)
{
    auto* grid = new NSGridView();
    for (const QList<NSView*>& row : rows)
        grid->addRowWithViews(row);
    return grid;
}

long NSGridView::numberOfColumns() const
{
    long columns = 0;
    for (const NSGridRow* row : m_rows)
        columns = std::max(columns, row->numberOfCells());
    return columns;
}

NSGridRow* NSGridView::rowAtIndex(long index) const
{
    return index >= 0 && index < numberOfRows() ? m_rows[index] : nullptr;
}

NSGridRow* NSGridView::addRowWithViews(const QList<NSView*>& views)
{
    auto* row = new NSGridRow;
    row->m_grid = this;
    row->m_views = views;
    for (NSView* view : views)
        if (view)
            addSubview(view);
    m_rows << row;
    layout();
    return row;
}

void NSGridView::removeRowAtIndex(long index)
{
    NSGridRow* row = rowAtIndex(index);
    if (!row)
        return;
    for (NSView* view : row->m_views)
        if (view)
            view->removeFromSuperview();
    delete m_rows.takeAt(index);
    layout();
}

double NSGridView::fittingHeight() const
{
    double height = 0;
    bool first = true;
    for (const NSGridRow* row : m_rows) {
        if (row->m_hidden)
            continue;
        double rowHeight = row->m_height;
        if (rowHeight <= 0)
            for (NSView* view : row->m_views)
                if (view)
                    rowHeight = std::max(rowHeight, view->frame().size.height);
        height += rowHeight + (first ? 0 : m_rowSpacing);
        first = false;
    }
    return height;
}

void NSGridView::layout()
{
    NSView::layout();
    const long columns = numberOfColumns();
    QList<double> widths(columns, 0.0);
    for (const NSGridRow* row : m_rows)
        for (long c = 0; c < row->numberOfCells(); ++c)
            if (NSView* view = row->m_views[c])
                widths[c] = std::max(widths[c], view->frame().size.width);
    double y = 0;
    bool first = true;
    for (const NSGridRow* row : m_rows) {
        if (row->m_hidden)
            continue;
        if (!first)
            y += m_rowSpacing;
        first = false;
        double rowHeight = row->m_height;
        if (rowHeight <= 0)
            for (NSView* view : row->m_views)
                if (view)
                    rowHeight = std::max(rowHeight, view->frame().size.height);
        double x = 0;
        for (long c = 0; c < row->numberOfCells(); ++c) {
            if (NSView* view = row->m_views[c]) {
                const NSSize size = view->frame().size;
                view->setFrame(NSMakeRect(x, y + (rowHeight - size.height) / 2, size.width, size.height));
            }
            x += widths[c] + m_columnSpacing;
        }
        y += rowHeight;
    }
}
